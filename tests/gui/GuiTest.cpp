// The questions and the shared controls under a real display (tests/gui.sh runs
// this under Xvfb with a window manager). The questions are answered with real X
// mouse clicks and key presses (xdotool); the controls get mouse events through
// the window's peer, the path every mouse event of the program takes.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Controls.h"
#include "DisplayTest.h"
#include "Splash.h"
#include "Theme.h"

namespace
{

//==============================================================================
using displaytest::buttonOf;
using displaytest::pressKey;
using displaytest::pumpFor;
using displaytest::pumpUntil;
using displaytest::showingAlert;
using displaytest::xdotool;

/** Waits for the question's box, then lets the window manager place and focus it. */
juce::AlertWindow* waitForAlert()
{
    // The 5 s run in coreTime(), so a busy machine gets longer by the wall clock. Null means no
    // box came up, and answer() reports that as its own failure.
    if (! pumpUntil ([] { return showingAlert() != nullptr; }, 5000))
        return nullptr;

    pumpFor (300);
    // The box is looked up again because it may have gone during the 300 ms pause; a pointer kept
    // from before the pause could dangle. So null is possible here too.
    return showingAlert();
}

/** How the user answers: a button's text, or a key (with the box focused by a click on
    an empty spot of it first, as a person's keys reach only a focused window). */
struct Press
{
    // A case fills one of these two and leaves the other empty. If both were filled, answer()
    // would click the button and ignore the key.
    juce::String button;
    juce::String key;

    juce::String describe() const   { return button.isNotEmpty() ? "a click on \"" + button + "\"" : "the key " + key; }
};

::testing::AssertionResult answer (const Press& press)
{
    auto* alert = waitForAlert();

    if (alert == nullptr)
        return ::testing::AssertionFailure() << "no box appeared";

    if (press.button.isNotEmpty())
    {
        // buttonOf compares the whole text and looks only at the box's direct children, so a
        // changed label shows up as a missing button.
        auto* b = buttonOf (*alert, press.button);

        if (b == nullptr)
            return ::testing::AssertionFailure() << "the box has no button \"" << press.button << "\"";

        // Success here means only that xdotool ran. Whether the box took the click is for ranOnly
        // to find out.
        if (! displaytest::clickAtSynced (b->getScreenBounds().getCentre()))
            return ::testing::AssertionFailure() << "xdotool could not click";
    }
    else
    {
        // Half the box's width across and 8 px below its top edge: a box 400 wide at (100, 50) is
        // clicked at (300, 58).
        const auto spot = alert->getScreenBounds().getTopLeft() + juce::Point<int> (alert->getWidth() / 2, 8);

        // The click must come before the key, and when the click fails the key is not sent at all,
        // so it cannot land in some other window.
        if (! displaytest::clickAtSynced (spot) || ! pressKey (press.key))
            return ::testing::AssertionFailure() << "xdotool could not press " << press.key;
    }

    return ::testing::AssertionSuccess();
}

/** The three counted answers of one question. The actions share the counts, so a box
    left open by a failed check can still answer safely after the test. */
struct Answers
{
    // Declared before counts, because members are initialised in this order and counts refers into
    // the array made here.
    std::shared_ptr<std::array<int, 3>> shared = std::make_shared<std::array<int, 3>> (std::array<int, 3> { 0, 0, 0 });
    const std::array<int, 3>& counts = *shared;

    std::function<void()> action (int i)
    {
        // The action holds its own share of the array, so it can run after the Answers that made
        // it has gone. The index must be 0, 1 or 2, as it is not checked.
        return [counter = shared, i] { ++(*counter)[(size_t) i]; };
    }

    int total() const   { return counts[0] + counts[1] + counts[2]; }
};

/** Closes any box a failed check left open, so the next test's clicks reach their window. */
class Questions : public ::testing::Test
{
protected:
    void TearDown() override
    {
        while (auto* alert = showingAlert())
        {
            alert->exitModalState (0);
            // The box goes only once the message loop has run. Without this pump the loop would
            // find the same box again and again.
            pumpFor (50);
        }
    }
};

::testing::AssertionResult ranOnly (const Answers& answers, int expected)
{
    // Both must hold: an action has run and no box shows. With the box gone, the next question's
    // waitForAlert cannot pick up the old one.
    if (! pumpUntil ([&] { return answers.total() > 0 && showingAlert() == nullptr; }, 5000))
        return ::testing::AssertionFailure() << "no answer ran, or the box stayed";

    pumpFor (100); // a second, wrong run would show here

    // The counts must match exactly. With expected 1 only { 0, 1, 0 } passes; { 0, 2, 0 } fails as
    // action 1 having run 2 times.
    for (int i = 0; i < 3; ++i)
        if (answers.counts[(size_t) i] != (i == expected ? 1 : 0))
            return ::testing::AssertionFailure() << "action " << i << " ran " << answers.counts[(size_t) i] << " times";

    return ::testing::AssertionSuccess();
}

//==============================================================================
// Every question the program asks, with its buttons in this platform's order.

struct TwoWayQuestion
{
    const char* title;
    const char* message;
    const char* first;
    const char* second;
};

// The button texts serve twice: they label the box and are what answer() searches for. An empty
// message, as in the third row, is a valid question.
const TwoWayQuestion twoWayQuestions[] = {
    { "Marl Zor did not close properly",
      "There is a chapter from 21 Dec 2026 4:05:09pm that was still open.\n\nUntitled chapter\n\nYour recordings are "
      "safe either way -- they are already on disk. This puts the edits back as well.",
      "Pick up where I left off", "Start fresh" },
    { "Replace track 2?", "take one.wav replaces what is on track 2, Music.", "Open it", "Cancel" },
    { "Delete this track?", "", "Delete", "Cancel" },
    { "Open Chapter 7?", "It replaces the session open here, every track of it. Anything here since your last Save is "
      "discarded.", "Open it", "Cancel" },
};

// Each of the four questions is asked three times, once for each press, which makes twelve boxes
// shown one after the other.
TEST_F (Questions, everyTwoWayQuestionRunsTheAnswerOfTheButtonPressedAndEscIsTheSecond)
{
    for (const auto& q : twoWayQuestions)
    {
        const Press presses[] = { { q.first, {} }, { q.second, {} }, { {}, "Escape" } };
        // Matched with presses by position: the first button runs action 0, while the second
        // button and Escape both run action 1.
        const int expected[] = { 0, 1, 1 };

        for (int i = 0; i < 3; ++i)
        {
            // Fresh counts for each asking, so that a total of one can only come from this box.
            Answers answers;
            lk::askTwoWay (juce::MessageBoxIconType::QuestionIcon, q.title, q.message, q.first, q.second,
                           answers.action (0), answers.action (1));
            EXPECT_EQ (answers.total(), 0) << "nothing runs before the box answers";
            // This one ends the test, because a box left unanswered would be taken for the next
            // question's. TearDown then closes it.
            ASSERT_TRUE (answer (presses[i])) << q.title;
            EXPECT_TRUE (ranOnly (answers, expected[i])) << q.title << ", " << presses[i].describe();
        }
    }
}

// The icon is found by its pixels: the box is drawn into an image, and each pixel left of the text
// and above the buttons that differs enough from the face colour widens a rectangle, whose edges
// are then checked.
TEST_F (Questions, theBoxsIconIsDrawnWholeInsideIt)
{
    // A failure alert, a note and a question, each as the program shows it.
    const auto showAlert = [] (juce::MessageBoxIconType icon)
    {
        // waitForAlert looks for a juce::AlertWindow, so this test relies on the message coming up
        // as JUCE's own box and not as a system dialog.
        juce::NativeMessageBox::showAsync (juce::MessageBoxOptions().withIconType (icon).withTitle ("Could not export")
                                               .withMessage ("The disk is full.").withButton ("OK"), nullptr);
    };
    const std::function<void()> shows[] = {
        [&] { showAlert (juce::MessageBoxIconType::WarningIcon); },
        [&] { showAlert (juce::MessageBoxIconType::InfoIcon); },
        [] { lk::askTwoWay (juce::MessageBoxIconType::QuestionIcon, "Save before closing?",
                            "The chapter has changes that are not saved yet.", "Save", "Cancel", {}, {}); },
    };

    for (const auto& show : shows)
    {
        show();
        auto* alert = waitForAlert();
        ASSERT_NE (alert, nullptr);

        // The icon's pixels, in the box's icon column above its buttons, are the ones the face does not have.
        const auto image = alert->createComponentSnapshot (alert->getLocalBounds(), false);
        // The face colour is sampled 6 px in from the right edge at half height, so that spot has
        // to stay free of text and decoration. In a box of 400 by 160 it is (394, 80).
        const auto face = image.getPixelAt (alert->getWidth() - 6, alert->getHeight() / 2);
        // Starts at the full height, so a box without buttons would be searched to its bottom;
        // each button found can only move the limit up.
        int buttonsTop = image.getHeight();

        for (auto* child : alert->getChildren())
            if (dynamic_cast<juce::Button*> (child) != nullptr)
                buttonsTop = std::min (buttonsTop, child->getY());

        juce::Rectangle<int> drawn;

        for (int y = 4; y < buttonsTop; ++y)
            for (int x = 4; x < 80; ++x) // inside the box's own 2 px outline
            {
                const auto c = image.getPixelAt (x, y);
                // The sum of the three channel differences, from 0 to 765. A pixel 20 off in each
                // channel gives 60 and still counts as face; 21 off in each gives 63 and counts as
                // icon. This keeps faint shading out.
                const auto off = std::abs (c.getRed() - face.getRed()) + std::abs (c.getGreen() - face.getGreen())
                               + std::abs (c.getBlue() - face.getBlue());

                if (off > 60)
                    drawn = drawn.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : drawn.getUnion ({ x, y, 1, 1 });
            }

        // The name is copied and the box closed before the checks, since a failed ASSERT leaves
        // the test at once and the messages need the title after the box has gone.
        const auto title = alert->getName();
        alert->exitModalState (0);
        pumpFor (100);

        ASSERT_FALSE (drawn.isEmpty()) << title;
        // The search starts at 4 and the icon must start at 8 or later, so anything drawn in
        // columns 4 to 7 fails here. The next check does the same for the rows.
        EXPECT_GE (drawn.getX(), 8) << title << ": " << drawn.toString();
        EXPECT_GE (drawn.getY(), 8) << title << ": " << drawn.toString();
        EXPECT_LE (drawn.getRight(), 80) << title << ": " << drawn.toString();
        // getBottom() is one past the last drawn row. With the buttons at 120 it may be 115 at
        // most, so the icon's last row is 114 or higher up.
        EXPECT_LT (drawn.getBottom(), buttonsTop - 4) << title << ": clear of the buttons";
    }
}

TEST_F (Questions, theCloseQuestionRunsSaveCloseOrCancelAndAnythingElseIsCancel)
{
    // This platform's order: Save, Close without saving, Cancel; fallback Cancel.
    const std::array<juce::String, 3> buttons { "Save", "Close without saving", "Cancel" };
    // These values index the button texts, the actions and the counts alike, so their order must
    // stay that of the buttons array.
    enum { save, discard, stay };

    struct Case { Press press; int expected; };
    // The letter s answers because Save is the only button starting with it. Escape runs the
    // fallback, which is the last argument of askThreeWay, 2, the same as stay.
    const Case cases[] = { { { "Save", {} }, save },
                           { { "Close without saving", {} }, discard },
                           { { "Cancel", {} }, stay },
                           { { {}, "Escape" }, stay },
                           { { {}, "s" }, save } };

    for (const auto& c : cases)
    {
        Answers answers;
        lk::askThreeWay (juce::MessageBoxIconType::QuestionIcon, "Save before closing?", "Save keeps this session.",
                         buttons, { answers.action (save), answers.action (discard), answers.action (stay) }, 2);
        ASSERT_TRUE (answer (c.press));
        EXPECT_TRUE (ranOnly (answers, c.expected)) << c.press.describe();
    }
}

TEST_F (Questions, aCMeantForCancelDoesNotThrowTheSessionAway)
{
    Answers answers;
    lk::askThreeWay (juce::MessageBoxIconType::QuestionIcon, "Save before closing?", "Save keeps this session.",
                     { "Save", "Close without saving", "Cancel" },
                     { answers.action (0), answers.action (1), answers.action (2) }, 2);
    // This holds although the box stays open, because answer() reports only that the key was sent.
    ASSERT_TRUE (answer ({ {}, "c" }));
    // A fixed wait, as there is no state to wait for: the test shows that nothing happens.
    pumpFor (400);
    EXPECT_EQ (answers.total(), 0) << "two buttons start with C, so the letter answers nothing";
    EXPECT_NE (showingAlert(), nullptr);

    // The same box is answered a second time, which shows that the ignored letter left it working
    // and that Cancel runs just once.
    ASSERT_TRUE (answer ({ {}, "Escape" }));
    EXPECT_TRUE (ranOnly (answers, 2));
}

//==============================================================================
/** A window on the desktop holding the controls, and mouse events sent through its peer. */
class ControlsWindow : public juce::Component
{
public:
    ControlsWindow()
    {
        addAndMakeVisible (knob);
        knob.setBounds (20, 20, 80, 100);

        addAndMakeVisible (module);
        // The module is handed pointers to knobs this window owns. They are declared before the
        // module, so they are destroyed after it.
        module.add (&moduleKnobA);
        module.add (&moduleKnobB);
        module.setBounds (20, 150, 312, 120);

        addAndMakeVisible (chooser);
        chooser.setBounds (360, 20, 300, 50);

        addAndMakeVisible (help);
        help.setBounds (360, 100, 34, 34);

        setSize (700, 300);
        addToDesktop (0);
        // The window covers x 40 to 740 and y 40 to 340, well away from where SetUp parks the real
        // pointer.
        setTopLeftPosition (40, 40);
        setVisible (true);
    }

    // The peer goes while the controls are still alive, since members are destroyed only after
    // this body has run.
    ~ControlsWindow() override  { removeFromDesktop(); }

    void paint (juce::Graphics& g) override   { g.fillAll (lk::pal().window); }

    /** One mouse event at a point of a child, with these buttons and keys held. */
    void send (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods)
    {
        // A point goes from the child to the screen and back into the window. For the knob at (20,
        // 20), its point (40, 60) is (60, 80) in the window, wherever the window sits on the
        // screen.
        auto* peer = getPeer();
        // A failure here leaves only send(), not the test that called it, but the test is still
        // marked as failed.
        ASSERT_NE (peer, nullptr);
        const auto inPeer = peer->globalToLocal (target.localPointToGlobal (local).toFloat());

        // As the X11 peer does with each event's state: the keys held are global.
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                nextTime());
        // Lets work that the event posted to the message loop run before the next event or check.
        pumpFor (5);
    }

    void click (juce::Component& target, juce::Point<int> local)
    {
        // The move comes first so that the target is under the mouse before the button goes down;
        // the last event, with nothing held, is the release.
        send (target, local, {});
        send (target, local, juce::ModifierKeys::leftButtonModifier);
        send (target, local, {});
    }

    /** Press, move up by dy in steps of 5 px (down when negative), release. Returns the drag events sent. */
    int dragUp (juce::Component& target, juce::Point<int> from, int dy, bool shift)
    {
        const auto held = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier
                                              | (shift ? juce::ModifierKeys::shiftModifier : 0));
        send (target, from, {});
        send (target, from, held);
        int moves = 0;

        // The last step is cut short to end exactly at dy: 12 gives 5, 10, 12 and three moves, and
        // -12 gives -5, -10, -12. A dy of 0 sends no drag event.
        for (int moved = 0; std::abs (moved) < std::abs (dy);)
        {
            moved += dy > 0 ? juce::jmin (5, dy - moved) : -juce::jmin (5, moved - dy);
            // Screen y grows downwards, so moving up means subtracting.
            send (target, from - juce::Point<int> (0, moved), held);
            ++moves;
        }

        // The release is at the point of the last move. It adds no distance, so the value and the
        // number of changes stay those of the drag events.
        send (target, from - juce::Point<int> (0, dy), {});
        return moves;
    }

    // Sends one wheel event without a press. A positive deltaY raises a knob's value, a negative
    // one lowers it.
    void wheel (juce::Component& target, juce::Point<int> local, float deltaY)
    {
        juce::MouseWheelDetails details;
        details.deltaX = 0.0f;
        details.deltaY = deltaY;
        details.isReversed = false;
        details.isSmooth = false;
        details.isInertial = false;
        const auto inPeer = getPeer()->globalToLocal (target.localPointToGlobal (local).toFloat());
        getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, inPeer, nextTime(), details);
        pumpFor (5);
    }

    // The expected values in the knob tests follow from this range of 0 to 10 and default of 2,
    // and must change with them.
    lk::Knob knob { "Gain", 0.0, 10.0, 2.0, " dB", 1 };
    lk::Knob moduleKnobA { "Amount", 0.0, 1.0, 0.5, {}, 2 };
    lk::Knob moduleKnobB { "Frequency", 2000.0, 10000.0, 6000.0, " Hz", 0 };
    // The module starts switched on, which is why the first header click in its test turns it off.
    lk::Module module { "De-esser", true };
    lk::Segmented chooser { "Format", { "24-bit", "32-bit float", "MP3" }, 0, true };
    lk::HelpButton help;

private:
    juce::int64 nextTime()
    {
        // Every event a little later than the last, on the real clock so double-clicks count.
        lastTime = juce::jmax (lastTime + 1, juce::Time::currentTimeMillis());
        return lastTime;
    }

    juce::int64 lastTime = 0;
};

class Controls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The real pointer out of the way, so no X motion joins the sent events.
        xdotool ({ "mousemove", "1270", "1010" });
        // A new window for each test, so values, selections and the help button's once-only pulse
        // do not carry over.
        window = std::make_unique<ControlsWindow>();
        // When this fails, GoogleTest skips the test's body, so the tests can use the window and
        // its peer without checking them.
        ASSERT_TRUE (pumpUntil ([this] { return window->isShowing() && window->getPeer() != nullptr; }, 5000));
        pumpFor (200);
    }

    // The pump lets the window's removal be dealt with before the next test opens its own.
    void TearDown() override   { window.reset(); pumpFor (50); }

    std::unique_ptr<ControlsWindow> window;
};

TEST_F (Controls, aKnobDragsItsWholeRangeIn120PxOr500WithShiftAndClampsAtTheEnds)
{
    auto& knob = window->knob;
    int changes = 0;
    knob.onChange = [&] { ++changes; };
    const juce::Point<int> middle (40, 60);

    struct Case { double from; int dy; bool shift; double to; };
    // Up 60 of 120 px is half the range, 5.0; with shift it is 60 of 500, 1.2. From 5.0, 30 px
    // down takes off 2.5. The last two overshoot: 8.0 plus 8.33 stops at 10, and 2.0 less 4.0
    // stops at 0.
    static const Case cases[] = { { 0.0, 60, false, 5.0 }, { 0.0, 60, true, 1.2 }, { 5.0, -30, false, 2.5 },
                                  { 8.0, 100, false, 10.0 }, { 2.0, -200, true, 0.0 } };

    for (const auto& c : cases)
    {
        knob.setValue (c.from);
        changes = 0;
        const auto moves = window->dragUp (knob, middle, c.dy, c.shift);
        EXPECT_NEAR (knob.value, c.to, 1.0e-9) << "from " << c.from << " by " << c.dy << (c.shift ? " with shift" : "");
        // From 8.0 the top is reached after 24 px, yet all 20 events of the 100 px drag must call
        // onChange.
        EXPECT_EQ (changes, moves) << "every drag event reports, also at the ends";
    }
}

TEST_F (Controls, aKnobTurnsWithTheWheelAndADoubleClickRestoresTheDefault)
{
    auto& knob = window->knob;
    int changes = 0;
    knob.onChange = [&] { ++changes; };
    knob.setValue (5.0);
    // Setting the value from code does not call onChange; only the user's input does.
    EXPECT_EQ (changes, 0);

    // 0.25 of 8 % of the range of 10 is 0.2, giving 5.2. The next event takes off 0.8, giving 4.4,
    // and the last would add 80 and stops at 10.
    window->wheel (knob, { 40, 60 }, 0.25f);
    EXPECT_NEAR (knob.value, 5.2, 1.0e-6) << "a notch moves it by 8 % of the range per unit of wheel";
    window->wheel (knob, { 40, 60 }, -1.0f);
    EXPECT_NEAR (knob.value, 4.4, 1.0e-6);
    window->wheel (knob, { 40, 60 }, 100.0f);
    EXPECT_EQ (knob.value, 10.0);
    EXPECT_EQ (changes, 3);

    // Two clicks at the same point, with only 5 ms of message loop after each of their events, are
    // near enough in time to make a double-click.
    window->click (knob, { 40, 60 });
    window->click (knob, { 40, 60 });
    EXPECT_EQ (knob.value, 2.0) << "a double-click restores the default";
    // One more than before: the two clicks report nothing by themselves, only the restored value
    // does.
    EXPECT_EQ (changes, 4);
}

TEST_F (Controls, aModuleTogglesOnlyFromItsHeaderAndDimsItsKnobs)
{
    auto& module = window->module;
    int toggles = 0;
    module.onToggle = [&] { ++toggles; };

    window->click (module, { 100, 10 });
    EXPECT_FALSE (module.on);
    EXPECT_EQ (toggles, 1);
    EXPECT_FLOAT_EQ (window->moduleKnobA.getAlpha(), 0.4f);
    EXPECT_FLOAT_EQ (window->moduleKnobB.getAlpha(), 0.4f);

    // Together with the click at y 25 further down, this pins the header's lower edge: 25 still
    // toggles and 28 does not.
    window->click (module, { 3, 28 });      // below the header, beside the knobs
    window->click (module, { 100, 80 });    // on a knob
    EXPECT_FALSE (module.on);
    EXPECT_EQ (toggles, 1);

    window->click (module, { 200, 25 });    // the header's last row
    EXPECT_TRUE (module.on);
    EXPECT_EQ (toggles, 2);
    EXPECT_FLOAT_EQ (window->moduleKnobA.getAlpha(), 1.0f);
}

TEST_F (Controls, aSegmentedChooserSelectsTheSegmentClickedAndIgnoresTheSelectedOne)
{
    auto& chooser = window->chooser;
    int changes = 0;
    chooser.onChange = [&] { ++changes; };

    struct Case { int x; int selected; int changes; };
    // Each segment is 300 / 3 = 100 px wide, so 199 is the last pixel of segment 1 and 200 the
    // first of segment 2. The last column is a running total: a click on the segment already
    // selected leaves it as it was.
    static const Case cases[] = { { 150, 1, 1 }, { 199, 1, 1 }, { 200, 2, 2 }, { 299, 2, 2 }, { 0, 0, 3 } };

    for (const auto& c : cases)
    {
        window->click (chooser, { c.x, 30 });
        EXPECT_EQ (chooser.selected, c.selected) << "click at x " << c.x;
        EXPECT_EQ (changes, c.changes) << "click at x " << c.x;
    }
}

TEST_F (Controls, theHelpButtonPulsesOnceEndsOnAClickAndNeverAgain)
{
    auto& help = window->help;
    int clicks = 0;
    help.onClick = [&] { ++clicks; };
    const juce::Point<int> centre (17, 17);

    // This click reaches onClick but must not use up the pulse, which startPulse below still has
    // to be able to start.
    window->click (help, centre);
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (help.pulseCount, -1) << "a click before any pulse changes nothing";
    EXPECT_FALSE (help.isPulsing());

    help.startPulse();
    EXPECT_TRUE (help.isPulsing());
    // Waits until the pulse is well up, so the click has a visible level to bring back to 0.
    ASSERT_TRUE (pumpUntil ([&] { return help.pulseLevel > 0.5f; }, 5000));

    window->click (help, centre);
    EXPECT_EQ (clicks, 2);
    EXPECT_EQ (help.pulseCount, lk::HelpButton::finishedCount);
    EXPECT_EQ (help.pulseLevel, 0.0f);
    EXPECT_FALSE (help.isPulsing());

    help.startPulse();
    EXPECT_FALSE (help.isPulsing()) << "once over, the pulse never starts again";
    EXPECT_EQ (help.pulseCount, lk::HelpButton::finishedCount);
}

TEST_F (Controls, theHelpButtonsPulseSwellsThreeTimesAndEndsByItself)
{
    auto& help = window->help;
    help.startPulse();

    int swells = 0;
    bool high = false;
    float highest = 0.0f;

    // The condition doubles as the sampler: pumpUntil calls it after every 10 ms pump, and it ends
    // the wait when the pulse stops.
    pumpUntil ([&]
    {
        highest = juce::jmax (highest, help.pulseLevel);

        // Two thresholds keep one swell from counting twice. Levels 0.85, 0.7, 0.9 are one swell;
        // only after a level below 0.2 does the next one above 0.8 count as another.
        if (! high && help.pulseLevel > 0.8f)
        {
            high = true;
            ++swells;
        }
        else if (high && help.pulseLevel < 0.2f)
        {
            high = false;
        }

        return ! help.isPulsing();
    }, 20000);

    EXPECT_FALSE (help.isPulsing());
    EXPECT_EQ (help.pulseCount, lk::HelpButton::finishedCount);
    EXPECT_EQ (help.pulseLevel, 0.0f);
    EXPECT_EQ (swells, 3);
    EXPECT_GT (highest, 0.95f);
}

//==============================================================================
TEST (Splash, onTheDesktopItWaitsWhileHeldAndAClickSendsItAway)
{
    // The splash deletes itself, so nothing here does; the SafePointer turns null when that
    // happens, which the last check waits for.
    juce::Component::SafePointer<lk::Splash> splash (new lk::Splash());
    splash->addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    splash->centreWithSize (splash->getWidth(), splash->getHeight());
    splash->setVisible (true);

    pumpFor (1800); // past 1.4 s of ticks, but still held
    // Ends the test if the splash has already gone, since the lines below use it.
    ASSERT_NE (splash.getComponent(), nullptr);
    EXPECT_FALSE (splash->fadingOut);

    auto* peer = splash->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto now = juce::Time::currentTimeMillis();

    // Move, press and release go out with no turn of the message loop between them, and fadingOut
    // is read before the loop runs again, while the splash still exists.
    for (const auto& [mods, time] : { std::pair { juce::ModifierKeys(), now },
                                      std::pair { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), now + 1 },
                                      std::pair { juce::ModifierKeys(), now + 2 } })
    {
        juce::ModifierKeys::currentModifiers = mods;
        // The point is in the window's own coordinates, so it must lie inside the splash whatever
        // its place on the screen.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 400.0f, 200.0f }, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    EXPECT_TRUE (splash->fadingOut) << "a click sends it away even while it is held";
    EXPECT_TRUE (pumpUntil ([&] { return splash == nullptr; }, 5000)) << "it deletes itself at the end of its fade";
}

} // namespace

int main (int argc, char** argv)
{
    // The tests' result becomes the exit code, so a failed check makes the whole run fail.
    return displaytest::runAllTests<lk::LookAndFeel> (argc, argv);
}
