// The look without a display: the answer mapping of the questions, the label fit,
// the lockup's measure, the look's button painter, the knob's reading and the
// module's layout, the splash's clock and the picture modes' images, and the windows'
// renderer against the framework's.

#include <gtest/gtest.h>

#include "Controls.h"
#include "Splash.h"
#include "Theme.h"
#include "WindowRenderer.h"

namespace
{

using Actions = std::array<std::function<void()>, 3>;

/** Which of three counted actions ran for one answer. */
struct Ran
{
    std::array<int, 3> counts { 0, 0, 0 };

    // Each action captures this, so the Ran object must stay alive and in place for as long as the
    // actions can be called.
    Actions actions()
    {
        return { [this] { ++counts[0]; }, [this] { ++counts[1]; }, [this] { ++counts[2]; } };
    }

    /** The one action that ran, -1 for none, -2 for more than one. */
    int which() const
    {
        // An action that ran once gives its index. A second action that ran, or one action that
        // ran twice, gives -2, and no later count can turn that back into an index.
        int found = -1;

        for (int i = 0; i < 3; ++i)
            if (counts[(size_t) i] != 0)
                found = (found == -1 && counts[(size_t) i] == 1) ? i : -2;

        return found;
    }
};

TEST (Questions, theOneMappingNamesThePressedButton)
{
    // pressed is the expected index of the button in the order shown, counted from 0, with -1 for
    // an answer that names no button.
    struct Case { int raw, buttons; bool remapped; int pressed; };

    // In the remapped rows a raw answer r above 0 means button r - 1, and 0 means the last button.
    // So 2 of 3 gives 1 and 0 of 3 gives 2. A raw answer equal to the number of buttons is out of
    // range in both mappings: 3 of 3 gives -1, not 2.
    static const Case cases[] = {
        // JUCE's Linux alert window: 1, 0 for two buttons; 1, 2, 0 for three; Esc is 0.
        { 1, 2, true, 0 }, { 0, 2, true, 1 }, { 2, 2, true, -1 }, { -1, 2, true, -1 },
        { 1, 3, true, 0 }, { 2, 3, true, 1 }, { 0, 3, true, 2 }, { 3, 3, true, -1 }, { -1, 3, true, -1 },
        // A box that reports the index itself.
        { 0, 2, false, 0 }, { 1, 2, false, 1 }, { 2, 2, false, -1 },
        { 0, 3, false, 0 }, { 2, 3, false, 2 }, { 3, 3, false, -1 }, { -1, 3, false, -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lk::pressedButton (c.raw, c.buttons, c.remapped), c.pressed)
            << "raw " << c.raw << " of " << c.buttons << (c.remapped ? " (remapped)" : "");
}

TEST (Questions, twoWayRunsOnlyTheAnswerOfTheButtonAndACautiousOneOtherwise)
{
    struct Case { int raw; bool remapped; int action; };

    // Any answer that names no button runs the second action, the cautious one.
    static const Case cases[] = { { 0, false, 0 }, { 1, false, 1 }, { 7, false, 1 }, { -1, false, 1 },
                                  { 1, true, 0 },  { 0, true, 1 },  { 5, true, 1 },  { -1, true, 1 } };

    for (const auto& c : cases)
    {
        // A fresh Ran for each case starts its counts at zero, so a run from an earlier case
        // cannot hide a missing one here.
        Ran ran;
        auto actions = ran.actions();
        lk::answerTwoWay (c.raw, c.remapped, actions[0], actions[1]);
        EXPECT_EQ (ran.which(), c.action) << "raw " << c.raw << (c.remapped ? " (remapped)" : "");
    }

    // An empty action selected by the answer runs nothing and is no error.
    int second = 0;
    // Raw 0 without remapping selects the first action, which is an empty std::function here.
    // Calling that would throw std::bad_function_call, so it has to be skipped, and the second
    // action must not step in for it.
    lk::answerTwoWay (0, false, {}, [&] { ++second; });
    EXPECT_EQ (second, 0);
}

TEST (Questions, threeWayRunsTheButtonsActionOrTheFallback)
{
    // fallback is the index of the action to run when the answer names no button, and action is
    // the index expected to run, -1 for none.
    struct Case { int raw; bool remapped; int fallback; int action; };

    // A fallback outside 0 to 2 is allowed and means that nothing runs: raw 3 with fallback 3 and
    // raw -1 with fallback 7 both expect -1. The fallback counts only for an answer without a
    // button, so raw 0 with fallback 1 still runs action 0.
    static const Case cases[] = {
        { 0, false, 1, 0 }, { 1, false, 1, 1 }, { 2, false, 1, 2 }, { 3, false, 1, 1 }, { -1, false, 1, 1 },
        { 3, false, 3, -1 }, { -1, false, 7, -1 },
        // Linux, with the order Save, Close without saving, Cancel and fallback 2: Esc is Cancel.
        { 1, true, 2, 0 }, { 2, true, 2, 1 }, { 0, true, 2, 2 }, { 9, true, 2, 2 }, { -1, true, 2, 2 },
    };

    for (const auto& c : cases)
    {
        Ran ran;
        lk::answerThreeWay (c.raw, c.remapped, ran.actions(), c.fallback);
        EXPECT_EQ (ran.which(), c.action) << "raw " << c.raw << " fallback " << c.fallback;
    }

    // Each nullptr makes an empty std::function, so the selected action 0 exists as a slot but has
    // no target to call.
    Actions someEmpty { nullptr, nullptr, nullptr };
    lk::answerThreeWay (0, false, someEmpty, 1); // nothing to run, and no error
}

TEST (Questions, theCloseQuestionsOrdersGiveEachButtonItsOwnMeaning)
{
    // Position of Save, Cancel, Close without saving, and the fallback, per order.
    struct Order { const char* name; int save, stay, discard, fallback; };
    // The fallback equals the position of Cancel in both orders, 1 in the first and 2 in the
    // second, so an unclear answer keeps the window open and neither saves nor discards.
    static const Order orders[] = { { "Mac order", 0, 1, 2, 1 }, { "Windows order", 0, 2, 1, 2 } };

    for (const auto& order : orders)
    {
        // -1 and 3 name no button of three and take the fallback path; 0 to 2 each name one.
        for (const auto answer : { -1, 0, 1, 2, 3 })
        {
            int saves = 0, stays = 0, discards = 0;
            Actions actions;
            // The actions are placed by the order's positions, so the same answer can mean
            // different things: answer 1 is Cancel in the first order and Close without saving in
            // the second.
            actions[(size_t) order.save] = [&] { ++saves; };
            actions[(size_t) order.stay] = [&] { ++stays; };
            actions[(size_t) order.discard] = [&] { ++discards; };
            lk::answerThreeWay (answer, false, actions, order.fallback);

            // The choice is worked out a second time through the two helper functions and compared
            // with what ran. In the second order answer 3 gives no button, then fallback 2, which
            // is Cancel, so stays must be 1.
            const auto used = lk::threeWayChoice (lk::pressedButton (answer, 3, false), order.fallback);
            // The sum shows that exactly one action ran, and the next check that it was the right
            // one. Either alone would let a double run or a wrong action through.
            EXPECT_EQ (saves + stays + discards, 1) << order.name << " answer " << answer;
            EXPECT_EQ (used == order.save ? saves : used == order.stay ? stays : discards, 1)
                << order.name << " answer " << answer;
        }
    }
}

//==============================================================================
TEST (Theme, aLabelIsSpacedCapitalsWhenItFitsAndPlainCapitalsWhenNot)
{
    // U+2009 is the thin space, which the spaced form puts between its letters but not after the
    // last one.
    const auto thin = juce::String::charToString ((juce::juce_wchar) 0x2009);
    // 400 px is far more than four letters need, so the spaced form is taken at the full height
    // asked for.
    const auto wide = lk::fitLabel ("Gain", 400, 10.0f);
    EXPECT_EQ (wide.text, "G" + thin + "A" + thin + "I" + thin + "N");
    EXPECT_FLOAT_EQ (wide.font.getHeight(), 10.0f);
    EXPECT_TRUE (wide.font.isBold());

    // Just too narrow for the spaced form at any of its four sizes: plain capitals,
    // at the largest size of at least 7 that fits.
    const auto spacedSmallest = lk::textWidth (lk::fitLabel ("Threshold", 1000, 8.5f).text, lk::uiFont (8.5f, true));
    const auto plainFull = lk::textWidth ("THRESHOLD", lk::uiFont (10.0f, true));
    // The narrow case needs a width that takes the plain form at 10 but not the spaced form at
    // 8.5. A font where no such width exists stops the test here instead of failing below for a
    // confusing reason.
    ASSERT_LT (std::ceil (plainFull), spacedSmallest) << "the fixture needs the plain form narrower";
    // The label width is a whole number, so the measured width is rounded up, with one more pixel
    // as slack.
    const auto narrow = lk::fitLabel ("Threshold", (int) std::ceil (plainFull) + 1, 10.0f);
    EXPECT_EQ (narrow.text, "THRESHOLD");
    EXPECT_FLOAT_EQ (narrow.font.getHeight(), 10.0f);

    // Nothing fits in 3 px. The text still comes back whole, at the lower limit of 7, and is
    // neither cut nor emptied.
    const auto tiny = lk::fitLabel ("Gain", 3, 10.0f);
    EXPECT_EQ (tiny.text, "GAIN");
    EXPECT_FLOAT_EQ (tiny.font.getHeight(), 7.0f);

    // The width is made to fit the plain form at 8. The rounding and the extra pixel may also let
    // 8.5 fit, so the height is checked as a range.
    const auto shrunk = lk::fitLabel ("Gain", (int) std::ceil (lk::textWidth ("GAIN", lk::uiFont (8.0f, true))) + 1, 10.0f);
    EXPECT_EQ (shrunk.text, "GAIN");
    EXPECT_GE (shrunk.font.getHeight(), 8.0f);
    EXPECT_LE (shrunk.font.getHeight(), 8.5f);
}

TEST (Theme, textWidthIsTheGlyphsBoundingBoxAndFollowsTheFont)
{
    EXPECT_EQ (lk::textWidth ({}, lk::uiFont (12.0f, false)), 0.0f);
    const auto small = lk::textWidth ("Marl", lk::uiFont (10.0f, true));
    const auto big = lk::textWidth ("Marl", lk::uiFont (20.0f, true));
    EXPECT_GT (small, 0.0f);
    // Twice the font height should give about twice the width. The tolerance is a tenth of the
    // small width, which is 5 percent of the expected large one.
    EXPECT_NEAR (big, 2.0f * small, 0.1f * small);
    EXPECT_GT (lk::textWidth ("Marl", lk::uiFont (20.0f, true)), lk::textWidth ("Marl", lk::uiFont (20.0f, false)));
}

TEST (Theme, theLockupTakesTheWidthItSaysWhateverItDraws)
{
    // The image only gives the Graphics something to draw on; its pixels are not looked at.
    juce::Image image (juce::Image::ARGB, 600, 200, true);
    juce::Graphics g (image);

    // The area is just 5 px wide, so a result taken from the area or cut to it would not match.
    // Opacity 0 and every value of mark must return the same width too, since a caller places
    // things by lockupWidth without drawing first.
    for (const auto size : { 20.0f, 46.0f })
        for (const auto lead : { 0.0f, 46.0f, 70.0f })
            for (const auto mark : { 0.0f, 0.5f, 3.0f })
                for (const auto opacity : { 0.0f, 1.0f })
                    EXPECT_FLOAT_EQ (lk::drawLockup (g, { 10.0f, 0.0f, 5.0f, 200.0f }, size, mark, opacity, lead),
                                     lk::lockupWidth (size, lead));

    // The strapline's tracking makes it the wider line at both sizes.
    EXPECT_GT (lk::lockupWidth (46.0f, 0.0f), lk::textWidth ("Marl", lk::uiFont (46.0f, true)));
}

TEST (Theme, thePictureModesDrawAtTheirSizes)
{
    const auto sheet = lk::splashSheet();
    EXPECT_EQ (sheet.getWidth(), 1624);
    EXPECT_EQ (sheet.getHeight(), 528);
    EXPECT_EQ (sheet.getPixelAt (4, 4), juce::Colour (0xff121316));

    const auto mark = lk::markPicture();
    // The text width depends on the font in use, so the expected picture width is worked out from
    // lockupWidth and rounded up to whole pixels, while the height is fixed.
    EXPECT_EQ (mark.getWidth(), (int) std::ceil (lk::lockupWidth (20.0f, 46.0f)) + 20 + 40);
    EXPECT_EQ (mark.getHeight(), 60);
}

TEST (Theme, theLooksButtonIsLitByTheAccentOrTheToggleAndFlatWhenDisabled)
{
    lk::LookAndFeel look;
    const auto& p = lk::pal();

    // accent gives the button the accent as its own background colour; toggled and enabled are the
    // button's states.
    struct Case { const char* what; bool accent, toggled, enabled; };
    static const Case cases[] = { { "neutral", false, false, true }, { "accent colour", true, false, true },
                                  { "toggled on", false, true, true }, { "disabled accent", true, true, false } };

    for (const auto& c : cases)
    {
        juce::TextButton button ("x");
        button.setBounds (0, 0, 80, 30);
        // The state is set without a notification, as only the painting is under test.
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setEnabled (c.enabled);

        if (c.accent)
            button.setColour (juce::TextButton::buttonColourId, p.accent);

        juce::Image image (juce::Image::ARGB, 80, 30, true);
        juce::Graphics g (image);
        // The look is called directly and not installed on the button, so a button without a
        // colour of its own passes on the framework's default. The last two arguments say that it
        // is neither hovered nor pressed.
        look.drawButtonBackground (g, button, button.findColour (juce::TextButton::buttonColourId), false, false);
        const auto middle = image.getPixelAt (40, 24); // below the sheen

        // Disabled is tested first because that case is also accented and toggled, and must win
        // over both. It is flat, so its colour is compared exactly; the lit buttons have a
        // gradient and get a range.
        if (! c.enabled)
            EXPECT_EQ (middle, p.panelBottom) << c.what;
        else if (c.accent)
            EXPECT_GT (middle.getRed(), 200) << c.what;
        else if (c.toggled)
            EXPECT_NEAR (middle.getRed(), p.accentDark.getRed(), 20) << c.what;
        else
            EXPECT_LT (middle.getRed(), 60) << c.what;
    }
}

TEST (Theme, aPressedButtonHasNoSheenAndAnEmptyScrollbarOnlyItsTrack)
{
    lk::LookAndFeel look;
    juce::TextButton button ("x");
    button.setBounds (0, 0, 80, 30);
    button.setColour (juce::TextButton::buttonColourId, lk::pal().accent);

    // The pixel at y 5 against the lit gradient alone at that height.
    const auto sheenLift = [&] (bool down)
    {
        juce::Image image (juce::Image::ARGB, 80, 30, true);
        juce::Graphics g (image);
        look.drawButtonBackground (g, button, lk::pal().accent, false, down);
        // A pressed button is painted from a darkened accent, so the comparison must start from
        // the same darker base or the darkening would hide a sheen.
        const auto base = down ? lk::darkerBy (lk::pal().accent, 0.22f) : lk::pal().accent;
        // The gradient runs from the centre of the top row at 0.5 to the centre of the bottom row
        // at 29.5, a length of 29. Row 5 has its centre at 5.5, hence the position 5 / 29, about
        // 0.17.
        const juce::ColourGradient gradient (lk::brighterBy (base, 0.16f), 0.5f, 0.5f, lk::darkerBy (base, 0.14f), 0.5f, 29.5f, false);
        const auto plain = gradient.getColourAtPosition (5.0 / 29.0);
        return (int) image.getPixelAt (40, 5).getBlue() - (int) plain.getBlue();
    };

    EXPECT_GT (sheenLift (false), 8) << "the sheen lightens a button at rest";
    // Up to 3 levels either way are allowed for rounding in the gradient.
    EXPECT_LE (std::abs (sheenLift (true)), 3) << "a pressed button has no sheen";

    juce::ScrollBar bar (true);
    // The thumb starts at 20, so a size of 40 covers y 20 to 60. Row 30 then lies on the thumb and
    // row 80 on the bare track.
    const auto scrollbar = [&] (int thumbSize)
    {
        juce::Image image (juce::Image::ARGB, 12, 100, true);
        juce::Graphics g (image);
        look.drawScrollbar (g, bar, 0, 0, 12, 100, true, 20, thumbSize, true, false);
        return image;
    };

    const auto empty = scrollbar (0), withThumb = scrollbar (40);
    EXPECT_EQ (empty.getPixelAt (6, 30), empty.getPixelAt (6, 80)) << "no thumb: the track alone, all along";
    EXPECT_NE (withThumb.getPixelAt (6, 30), empty.getPixelAt (6, 30)) << "with a thumb, the thumb shows where it lies";
    EXPECT_EQ (withThumb.getPixelAt (6, 80), empty.getPixelAt (6, 80));
}

//==============================================================================
TEST (Controls, aKnobReadsItsValueAsTheOwnerSetsIt)
{
    lk::Knob gain ("Gain", -12.0, 12.0, 0.0, " dB", 1);
    int changes = 0;
    gain.onChange = [&] { ++changes; };

    // The range is -12 to 12, so -2.6 is kept as it is. With no decimals the text rounds to -3 and
    // is not cut to -2.
    gain.setValue (-2.6);
    EXPECT_EQ (gain.valueText(), "-2.6 dB");
    gain.decimals = 0;
    EXPECT_EQ (gain.valueText(), "-3 dB");
    // 40 is above the maximum and is clamped to 12.
    gain.setValue (40.0);
    EXPECT_EQ (gain.value, 12.0);
    EXPECT_EQ (changes, 0) << "the owner's setter never reports a change";

    // A knob made from a list has the index of the choice as its value, so three names give a
    // maximum of 2. This one starts at index 1, and 1.6 reads as the nearest choice, index 2.
    lk::Knob mode ("Mode", juce::StringArray { "Soft", "Medium", "Hard" }, 0);
    EXPECT_EQ (mode.value, 1.0);
    EXPECT_EQ (mode.defaultValue, 1.0);
    EXPECT_EQ (mode.max, 2.0);
    mode.setValue (1.6);
    EXPECT_EQ (mode.valueText(), "Hard");

    lk::Knob fixed ("Fixed", 3.0, 3.0, 3.0, {}, 0);
    fixed.setValue (9.0);
    EXPECT_EQ (fixed.value, 3.0) << "a knob whose range is one point never moves";
}

/** How many pixels of a painted knob are close to the accent (the value arc's colour). */
int accentPixels (lk::Knob& knob)
{
    // The size must be set before painting and match the image, or part of the knob would be
    // missing from the count.
    knob.setSize (60, 80);
    juce::Image image (juce::Image::ARGB, 60, 80, true);
    {
        // The Graphics ends with this block, so the drawing is finished before the pixels are
        // read.
        juce::Graphics g (image);
        knob.paintEntireComponent (g, false);
    }

    const auto accent = lk::pal().accent;
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Each pixel adds 1 or 0. It must be nearly opaque and within 11 levels of the accent
            // in each channel, which leaves out most of the blended pixels at the arc's edge.
            count += c.getAlpha() > 200 && std::abs (c.getRed() - accent.getRed()) < 12
                     && std::abs (c.getGreen() - accent.getGreen()) < 12 && std::abs (c.getBlue() - accent.getBlue()) < 12;
        }

    return count;
}

TEST (Controls, theValueArcShowsOnlyAboveTheMinimum)
{
    lk::Knob knob ("Gain", 0.0, 10.0, 0.0, " dB", 1);
    EXPECT_EQ (accentPixels (knob), 0) << "at the minimum no arc, not even a dot of its rounded end";

    // Value 10 is the whole arc and 5 is half of it. The half is only held between a third and two
    // thirds of the full count, since the rounded ends and blended edges do not scale with the
    // value.
    knob.setValue (10.0);
    const auto full = accentPixels (knob);
    knob.setValue (5.0);
    const auto half = accentPixels (knob);
    // A least count for the full arc keeps the ratios below from being met by a few stray pixels.
    EXPECT_GT (full, 50);
    EXPECT_GT (half, full / 3);
    EXPECT_LT (half, full * 2 / 3);

    // With minimum and maximum equal, the value's share of the range would be 0 / 0, so this case
    // needs an answer of its own: no arc.
    lk::Knob fixed ("Fixed", 3.0, 3.0, 3.0, {}, 0);
    EXPECT_EQ (accentPixels (fixed), 0) << "a one-point range paints an empty arc";
}

TEST (Controls, aModuleLaysItsKnobsOutInColumnsBelowTheHeader)
{
    // The knobs are declared before the module, so the module is destroyed first and does not hold
    // pointers to knobs that are gone.
    lk::Knob a ("A", 0.0, 1.0, 0.5, {}, 1), b ("B", 0.0, 1.0, 0.5, {}, 1), c ("C", 0.0, 1.0, 0.5, {}, 1);
    lk::Module module ("De-esser", true);
    module.add (&a);
    module.add (&b);
    module.add (&c);
    // Column i starts at 6 + 100 * i, and the 2 px inset puts the knobs at 8, 108 and 208 with a
    // width of 96. They begin at y 30 and end at 116, 4 px above the bottom.
    module.setBounds (0, 0, 312, 120);

    // Area 300 wide from x = 6: three columns of 100, each knob inset 2 px at its sides.
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (8, 30, 96, 86));
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (108, 30, 96, 86));
    EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (208, 30, 96, 86));

    // The knobs start at y 30, so nothing is left for them here, and the height must stop at 0
    // instead of going negative.
    module.setBounds (0, 0, 312, 30);
    EXPECT_EQ (a.getHeight(), 0) << "a module 30 px tall has no room for its knobs";

    int toggles = 0;
    module.onToggle = [&] { ++toggles; };
    // Switching the module off dims its knobs; the second one is looked at here.
    module.setOn (false);
    EXPECT_FLOAT_EQ (b.getAlpha(), 0.4f);
    EXPECT_EQ (toggles, 0) << "the owner's setter never reports a toggle";
}

//==============================================================================
TEST (Splash, itLeavesOnTheFirstTickAt1point4sAndIsGoneEighteenTicksLater)
{
    // The splash deletes itself at the end of its fade, and the SafePointer then turns null. A
    // plain pointer would dangle.
    juce::Component::SafePointer<lk::Splash> splash (new lk::Splash());
    splash->stopTimer(); // the test drives the clock
    // While held is true the splash does not leave by the clock, so it is released before the
    // first tick.
    splash->held = false;
    int ticks = 0;

    // The pointer is tested before it is used, as any tick may delete the splash. The limit of 200
    // ends the loop if it never leaves.
    while (splash != nullptr && ! splash->fadingOut && ticks < 200)
    {
        splash->timerCallback();
        ++ticks;
    }

    // 84 ticks make 1.4 s at 60 ticks a second.
    EXPECT_EQ (ticks, 84);

    while (splash != nullptr && ticks < 200)
    {
        splash->timerCallback();
        ++ticks;
    }

    // The tick that starts the fade, number 84, counts as the first of the eighteen, so the last
    // one is 84 + 17 = 101.
    EXPECT_EQ (ticks, 101);
    EXPECT_EQ (splash.getComponent(), nullptr);
}

TEST (Splash, whileHeldItStaysFullyDrawnAndAClickSendsItAway)
{
    juce::Component::SafePointer<lk::Splash> splash (new lk::Splash());
    splash->stopTimer();

    // 300 ticks are far beyond the 84 after which a splash that is not held begins to fade.
    for (int i = 0; i < 300; ++i)
        splash->timerCallback();

    // The lines below use the pointer, so the test must stop here if the splash is gone.
    ASSERT_NE (splash.getComponent(), nullptr);
    EXPECT_FALSE (splash->fadingOut);
    EXPECT_EQ (splash->fade, 0.0f);

    // The time spent held counts, so no new wait of 84 ticks begins after the release.
    splash->held = false;
    splash->timerCallback();
    EXPECT_TRUE (splash->fadingOut) << "the hold released, it fades on the next tick";

    // Only the clock decides the rest: the click while fading changes nothing more.
    juce::Component::SafePointer<lk::Splash> clicked (new lk::Splash());
    clicked->stopTimer();
    // The event is built by hand and passed straight to the handler, so no real mouse or message
    // loop is needed.
    clicked->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f,
                                          0.0f, 0.0f, 0.0f, clicked.getComponent(), clicked.getComponent(),
                                          juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false));
    EXPECT_TRUE (clicked->fadingOut) << "a click sends it away even while held";

    // The click starts the fade without a tick of its own, so up to 18 ticks are allowed here,
    // where the clock's own start needs 17 more. The null test stops the loop once the splash has
    // deleted itself.
    for (int i = 0; i < 18 && clicked != nullptr; ++i)
        clicked->timerCallback();

    EXPECT_EQ (clicked.getComponent(), nullptr);
    // The first splash has had just one tick of its fade and still exists, so the test has to
    // delete it.
    delete splash.getComponent();
}

//==============================================================================
/** A picture of noise in the given format (the alpha noisy too where it has one). */
juce::Image noise (juce::Image::PixelFormat format, int w, int h, juce::int64 seed)
{
    // The software image type keeps the pixels in plain memory on every platform. The image is not
    // cleared, as the loop below writes every pixel.
    juce::Image image (format, w, h, false, juce::SoftwareImageType());
    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    juce::Random random (seed);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt()));

    return image;
}

// Both images must have the same size and format, as the size and pixel stride of the first are
// used for both.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);

    // The rows are compared one at a time and only over their pixels, because a row in memory may
    // end in padding that is not part of the picture.
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            return false;

    return true;
}

TEST (Theme, theWindowsRendererDrawsPicturesAsTheFrameworksDoes)
{
    // A window's frame as the framework hands it over: an ARGB image with what the last
    // frame left in it, an origin and a list of rectangles to paint.
    const auto target = noise (juce::Image::ARGB, 96, 64, 1);
    const auto rgb = noise (juce::Image::RGB, 50, 37, 2);
    const auto argb = noise (juce::Image::ARGB, 50, 37, 3);

    struct Case
    {
        const char* what;
        juce::RectangleList<int> clip;
        // Runs twice per case, once with each renderer, so it must draw the same thing both times.
        std::function<void (juce::Graphics&)> draw;
    };

    // Three separate areas with gaps between them. The last one reaches x 100 and y 75, beyond the
    // 96 by 64 frame, so clipping to the frame is tested as well.
    juce::RectangleList<int> rows;
    rows.add ({ 0, 0, 96, 9 });
    rows.add ({ 10, 20, 30, 5 });
    rows.add ({ 60, 15, 40, 60 });

    // The cases go from plain copies to drawing that must blend or resample. At (-20, 40) only
    // picture columns 20 to 49 and rows 0 to 23 land in the frame. The part of a picture has equal
    // source and target sizes, 30 by 20, so it is not scaled. With the origin at (9, -4), the
    // picture placed at (1, 8) lands at (10, 4).
    const Case cases[] = {
        { "an opaque picture, whole", { { 0, 0, 96, 64 } }, [&] (juce::Graphics& g) { g.drawImageAt (rgb, 7, 5); } },
        { "through several rectangles", rows, [&] (juce::Graphics& g) { g.drawImageAt (rgb, 30, 4); } },
        { "partly off the frame", { { 0, 0, 96, 64 } }, [&] (juce::Graphics& g) { g.drawImageAt (rgb, -20, 40); } },
        { "a part of a picture", rows,
          [&] (juce::Graphics& g) { g.drawImage (rgb, 12, 3, 30, 20, 15, 9, 30, 20); } },
        { "a nearly whole offset", rows,
          [&] (juce::Graphics& g) { g.drawImageTransformed (rgb, juce::AffineTransform::translation (10.06f, 3.0f)); } },
        { "a part-pixel offset at low quality", rows,
          [&] (juce::Graphics& g)
          {
              // Low quality takes the nearest pixel without mixing neighbours, so a fractional
              // offset still copies whole pixels, and both renderers must round it the same way.
              g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
              g.drawImageTransformed (rgb, juce::AffineTransform::translation (10.6f, -3.4f));
          } },
        { "a half-pixel offset", rows,
          [&] (juce::Graphics& g) { g.drawImageTransformed (rgb, juce::AffineTransform::translation (10.5f, 3.0f)); } },
        { "scaled", rows,
          [&] (juce::Graphics& g) { g.drawImageTransformed (rgb, juce::AffineTransform::scale (1.5f).translated (2.0f, 1.0f)); } },
        { "at half opacity", rows, [&] (juce::Graphics& g) { g.setOpacity (0.5f); g.drawImageAt (rgb, 7, 5); } },
        { "with an origin and a clip", rows,
          [&] (juce::Graphics& g) { g.setOrigin ({ 9, -4 }); g.reduceClipRegion (3, 2, 60, 40); g.drawImageAt (rgb, 1, 8); } },
        { "clipped to a path", rows,
          [&] (juce::Graphics& g)
          {
              // The ellipse leaves pixels at its edge partly covered, so the clip is no longer a
              // list of whole-pixel rectangles.
              juce::Path round;
              round.addEllipse (5.0f, 3.0f, 70.0f, 50.0f);
              g.reduceClipRegion (round);
              g.drawImageAt (rgb, 7, 5);
          } },
        { "a picture with alpha", rows, [&] (juce::Graphics& g) { g.drawImageAt (argb, 7, 5); } },
    };

    for (const auto& c : cases)
    {
        const auto origin = juce::Point<int> (0, 0);
        // Copying an Image object shares its pixels, so createCopy is needed to give each renderer
        // a frame of its own and leave target unchanged for the last check.
        auto framework = target.createCopy(), ours = target.createCopy();

        {
            // The context must outlive the Graphics that draws through it, so it is declared
            // first. Both end with the block, before the pixels are compared.
            juce::LowLevelGraphicsSoftwareRenderer context (framework, origin, c.clip);
            juce::Graphics g (context);
            c.draw (g);
        }

        {
            lk::WindowRenderer context (ours, origin, c.clip);
            juce::Graphics g (context);
            c.draw (g);
        }

        EXPECT_TRUE (samePixels (framework, ours)) << c.what;
        // Two renderers that both drew nothing would also match, so the result must differ from
        // the untouched frame.
        EXPECT_FALSE (samePixels (framework, target)) << c.what << ": the case draws something";
    }
}

} // namespace
