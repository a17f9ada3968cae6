// The keymap panel and the manual as a person uses them, under a virtual display
// with a window manager: real X mouse clicks and key presses (xdotool) on a real
// window. Set MARL_SHOT_DIR to a folder to keep a screenshot of the screen with
// the armed panel and with the manual open.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "DisplayTest.h"
#include "KeymapPanel.h"
#include "Manual.h"
#include "Theme.h"

namespace
{

//==============================================================================
using displaytest::pumpFor;
using displaytest::pumpUntil;
using displaytest::screenshot;
using displaytest::Until;

// The expected state may take up to 10 s to arrive on a loaded machine; with none
// given, a quarter second.
const displaytest::Settle settle { 10000, 50, 250 };

::testing::AssertionResult clickAt (juce::Point<int> screen, const Until& until = {})
{
    return displaytest::clickAt (screen, until, settle);
}

::testing::AssertionResult clickOn (juce::Component& c, juce::Point<int> local, const Until& until = {})
{
    return displaytest::clickOn (c, local, until, settle);
}

::testing::AssertionResult pressKey (const juce::String& key, const Until& until = {})
{
    return displaytest::pressKey (key, until, settle);
}

//==============================================================================
/** The window's content: the panel, and below it a text field to click away into.
    Keys the panel does not use arrive here. */
struct Host : public juce::Component
{
    explicit Host (lk::Keymap& keymap) : panel (keymap)
    {
        addAndMakeVisible (panel);
        addAndMakeVisible (field);
        panel.onChange = [this] { ++changes; };
        setSize (460, 556);
    }

    void resized() override
    {
        panel.setBounds (0, 0, getWidth(), 516);
        field.setBounds (8, 520, getWidth() - 16, 28);
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        reachedParent.add (key);
        return true;
    }

    lk::KeymapPanel panel;
    juce::TextEditor field;
    int changes = 0;
    juce::Array<juce::KeyPress> reachedParent;
};

struct TestWindow : public juce::DocumentWindow
{
    TestWindow (const juce::String& name, juce::Component* content, int x, int y)
        : juce::DocumentWindow (name, lk::pal().page, 0)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (content, true);
        setTopLeftPosition (x, y);
        setVisible (true);
    }

    void closeButtonPressed() override {}
};

// Half a second for the window manager to place and focus the window: the first
// gesture after it is often a key, which reaches only a focused window.
bool waitForShowing (juce::Component& c)
{
    return displaytest::waitForShowing (c, 500);
}

/** The number of pixels in the panel's header that have the accent's hue. */
int accentPixelsInHeader (lk::KeymapPanel& panel)
{
    const auto image = panel.createComponentSnapshot ({ 16, 10, panel.getWidth() - 32, 18 }, false);
    const auto accent = lk::pal().accent;
    int n = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            n += (c.getRed() > 150 && std::abs (c.getHue() - accent.getHue()) < 0.03f && c.getSaturation() > 0.4f) ? 1 : 0;
        }

    return n;
}

juce::String saved (const lk::Keymap& keymap)
{
    return juce::JSON::toString (keymap.toVar(), true);
}

juce::KeyPress plain (int code)
{
    return juce::KeyPress (code, juce::ModifierKeys(), 0);
}

int occurrences (const juce::String& text, const juce::String& word)
{
    int n = 0;

    for (auto i = text.indexOf (word); i >= 0; i = text.indexOf (i + word.length(), word))
        ++n;

    return n;
}

Until armedOn (const lk::KeymapPanel& panel, int row)   { return [&panel, row] { return panel.armed == row; }; }
Until disarmed (const lk::KeymapPanel& panel)           { return [&panel] { return panel.armed < 0; }; }

juce::Point<int> rowCentre (const lk::KeymapPanel& panel, int row)
{
    return panel.rowBounds (row).getCentre();
}

} // namespace

//==============================================================================
TEST (KeymapPanel, RealKeysAndClicks)
{
    lk::Keymap keymap;
    auto* host = new Host (keymap);
    TestWindow window ("Shortcuts", host, 100, 80);
    ASSERT_TRUE (waitForShowing (*host));

    // A second window to click into: the panel loses the focus to another application window.
    auto* other = new juce::TextEditor();
    other->setSize (240, 60);
    TestWindow otherWindow ("Elsewhere", other, 700, 80);
    ASSERT_TRUE (waitForShowing (*other));
    window.toFront (true);
    pumpFor (300);

    auto& panel = host->panel;
    EXPECT_EQ (accentPixelsInHeader (panel), 0) << "the header rests in dim";

    // Click to arm: the header turns to the armed instructions, in the accent colour.
    ASSERT_TRUE (clickOn (panel, rowCentre (panel, lk::record), armedOn (panel, lk::record)));
    EXPECT_EQ (panel.armed, (int) lk::record);
    EXPECT_TRUE (panel.hasKeyboardFocus (false));
    EXPECT_GT (accentPixelsInHeader (panel), 20);
    screenshot ("keymap-armed.png");

    // The next key binds, and moves off the action that had it.
    ASSERT_TRUE (pressKey ("t", disarmed (panel)));
    EXPECT_EQ (panel.armed, -1);
    EXPECT_EQ (host->changes, 1);
    EXPECT_EQ (keymap.describe (lk::record), "T");
    EXPECT_EQ (keymap.keys[lk::roomTone].getKeyCode(), 0);
    EXPECT_EQ (keymap.find (plain ('t')), lk::record);
    EXPECT_EQ (accentPixelsInHeader (panel), 0);

    // Esc backs out: nothing changes and the owner is not told.
    const auto before = saved (keymap);
    ASSERT_TRUE (clickOn (panel, rowCentre (panel, lk::playStop), armedOn (panel, lk::playStop)));
    EXPECT_EQ (panel.armed, (int) lk::playStop);
    ASSERT_TRUE (pressKey ("Escape", disarmed (panel)));
    EXPECT_EQ (panel.armed, -1);
    EXPECT_EQ (saved (keymap), before);
    EXPECT_EQ (host->changes, 1);

    // With nothing armed the panel leaves keys alone: they go on to its parent.
    ASSERT_TRUE (pressKey ("q", [host] { return host->reachedParent.size() > 0; }));
    ASSERT_EQ (host->reachedParent.size(), 1);
    EXPECT_EQ (host->reachedParent[0].getKeyCode(), 'q');
    EXPECT_EQ (saved (keymap), before);

    // A second click on the armed row disarms it; a click outside the rows too.
    ASSERT_TRUE (clickOn (panel, rowCentre (panel, lk::playStop), armedOn (panel, lk::playStop)));
    ASSERT_TRUE (clickOn (panel, rowCentre (panel, lk::playStop), disarmed (panel)));
    EXPECT_EQ (panel.armed, -1);
    ASSERT_TRUE (clickOn (panel, rowCentre (panel, lk::zoomIn), armedOn (panel, lk::zoomIn)));
    ASSERT_TRUE (clickOn (panel, { 30, 490 }, disarmed (panel)));
    EXPECT_EQ (panel.armed, -1);

    // Delete unbinds, and so does backspace.
    ASSERT_TRUE (clickOn (panel, rowCentre (panel, lk::punchAndRoll), armedOn (panel, lk::punchAndRoll)));
    ASSERT_TRUE (pressKey ("Delete", disarmed (panel)));
    EXPECT_EQ (panel.armed, -1);
    EXPECT_EQ (keymap.describe (lk::punchAndRoll), "");
    EXPECT_EQ (keymap.find (plain ('`')), lk::none);
    EXPECT_EQ (host->changes, 2);

    ASSERT_TRUE (clickOn (panel, rowCentre (panel, lk::keepTake), armedOn (panel, lk::keepTake)));
    ASSERT_TRUE (pressKey ("BackSpace", disarmed (panel)));
    EXPECT_EQ (keymap.describe (lk::keepTake), "");
    EXPECT_EQ (host->changes, 3);
    // Forward delete itself is left where it was.
    EXPECT_EQ (keymap.describe (lk::deleteSelection), "delete");

    // A key with a modifier binds as it was pressed; command is Ctrl here.
    ASSERT_TRUE (clickOn (panel, rowCentre (panel, lk::undo), armedOn (panel, lk::undo)));
    ASSERT_TRUE (pressKey ("ctrl+z", disarmed (panel)));
    EXPECT_EQ (keymap.describe (lk::undo), "ctrl Z");
    EXPECT_EQ (keymap.find (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)), lk::undo);
    EXPECT_EQ (keymap.find (plain (',')), lk::none);
    EXPECT_EQ (host->changes, 4);

    // Focus loss disarms: into another control of the window, and into another window.
    const auto kept = saved (keymap);
    ASSERT_TRUE (clickOn (panel, rowCentre (panel, lk::zoomIn), armedOn (panel, lk::zoomIn)));
    EXPECT_EQ (panel.armed, (int) lk::zoomIn);
    ASSERT_TRUE (clickOn (host->field, { 20, 14 }, disarmed (panel)));
    EXPECT_TRUE (host->field.hasKeyboardFocus (false));
    EXPECT_EQ (panel.armed, -1);

    ASSERT_TRUE (clickOn (panel, rowCentre (panel, lk::zoomOut), armedOn (panel, lk::zoomOut)));
    EXPECT_EQ (panel.armed, (int) lk::zoomOut);
    ASSERT_TRUE (clickOn (*other, { 40, 30 }, disarmed (panel)));
    EXPECT_EQ (panel.armed, -1);
    ASSERT_TRUE (pressKey ("x"));
    EXPECT_EQ (saved (keymap), kept) << "a key typed into the other window binds nothing";
    EXPECT_EQ (host->changes, 4);

    // "Put the keys back" restores all fourteen, disarms and tells the owner once.
    ASSERT_TRUE (clickOn (panel, rowCentre (panel, lk::selectAll), armedOn (panel, lk::selectAll)));
    EXPECT_EQ (panel.armed, (int) lk::selectAll);
    ASSERT_TRUE (clickOn (panel.resetButton, panel.resetButton.getLocalBounds().getCentre(), disarmed (panel)));
    EXPECT_EQ (panel.armed, -1);
    EXPECT_EQ (saved (keymap), "{}");
    EXPECT_EQ (host->changes, 5);
    EXPECT_EQ (keymap.describe (lk::record), "R");

    // The panel kept the focus through the button: the next armed row hears the next key.
    ASSERT_TRUE (clickOn (panel, rowCentre (panel, lk::fitSelection), armedOn (panel, lk::fitSelection)));
    ASSERT_TRUE (pressKey ("g", disarmed (panel)));
    EXPECT_EQ (keymap.describe (lk::fitSelection), "G");
    EXPECT_EQ (host->changes, 6);
}

//==============================================================================
namespace
{
    /** The open manual windows, newest last. */
    juce::Array<juce::DialogWindow*> manualWindows()
    {
        juce::Array<juce::DialogWindow*> found;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* w = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
                if (w->getName() == "How Marl works" && dynamic_cast<lk::Manual*> (w->getContentComponent()) != nullptr)
                    found.add (w);

        return found;
    }
}

TEST (Manual, OpensAsItsWindowNamingTheUsersKeys)
{
    lk::Keymap keymap;
    keymap.set (lk::record, juce::KeyPress ('k', juce::ModifierKeys(), 'k'));
    keymap.set (lk::punchAndRoll, juce::KeyPress (juce::KeyPress::F5Key));
    keymap.set (lk::playStop, juce::KeyPress ('p', juce::ModifierKeys::ctrlModifier, 0));

    lk::Manual::show (keymap);
    ASSERT_TRUE (pumpUntil ([] { return manualWindows().size() == 1; }, 5000));
    auto* window = manualWindows().getFirst();
    ASSERT_TRUE (waitForShowing (*window));

    auto* manual = dynamic_cast<lk::Manual*> (window->getContentComponent());
    ASSERT_NE (manual, nullptr);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "the manual is read beside the program";
    EXPECT_EQ (manual->pageComponent->getWidth(), 560);
    EXPECT_GT (manual->pageComponent->getHeight(), 640) << "the page scrolls";

    ASSERT_EQ (manual->blocks.size(), 36u);
    const auto& recording = manual->blocks[6].text;
    EXPECT_TRUE (recording.startsWith ("Press K to record, or F5 to punch and roll. The pre-roll knob")) << recording;
    EXPECT_TRUE (recording.contains ("seconds. Placing the cursor anywhere in the waveform and pressing K will allow"));
    EXPECT_TRUE (recording.contains ("Selecting a misread line and pressing K will record a new line"));
    EXPECT_TRUE (recording.endsWith ("Hit ctrl P to stop recording and/or to play back a line.")) << recording;
    EXPECT_TRUE (manual->blocks[10].text.contains ("escape to return. Noise and Plosive are buttons"));
    EXPECT_TRUE (manual->blocks[10].text.endsWith ("ctrl P plays the selection while the panel is open, so you can hear the result."));
    screenshot ("manual.png");

    // Scrolled down to the boxed note, the page still draws every block it shows.
    manual->viewport.setViewPosition (0, manual->pageComponent->getHeight() - 640);
    pumpFor (300);
    screenshot ("manual-end.png");

    // A key changed later shows in the next manual opened, not in this one; each show
    // opens another window.
    keymap.keys[lk::record] = juce::KeyPress();
    lk::Manual::show (keymap);
    ASSERT_TRUE (pumpUntil ([] { return manualWindows().size() == 2; }, 5000));
    auto* second = dynamic_cast<lk::Manual*> (manualWindows().getLast()->getContentComponent());
    EXPECT_EQ (manual->blocks[6].text, recording);
    EXPECT_EQ (second->blocks[6].text.indexOf ("(unassigned)"), 6);
    EXPECT_EQ (occurrences (second->blocks[6].text, "(unassigned)"), 3) << "in the three places of Record";

    // Escape closes the window it is pressed in.
    auto* secondWindow = manualWindows().getLast();
    ASSERT_TRUE (waitForShowing (*secondWindow));
    ASSERT_TRUE (clickOn (*second, { 300, 300 }));
    ASSERT_TRUE (pressKey ("Escape", [] { return manualWindows().size() == 1; }));
    EXPECT_EQ (manualWindows().size(), 1);
    EXPECT_EQ (manualWindows().getFirst(), window);

    // The window manager's close button in the title bar does the same, and the closed
    // window is deleted with its manual.
    juce::Component::SafePointer<juce::Component> first (window);
    const auto frameIfKnown = window->getPeer()->getFrameSizeIfPresent();
    ASSERT_TRUE ((bool) frameIfKnown) << "the window manager has framed the window";
    const auto frame = *frameIfKnown;
    const auto closeButton = window->getScreenBounds().getTopRight() + juce::Point<int> (-frame.getRight() - 10, -frame.getTop() / 2);
    ASSERT_TRUE (clickAt (closeButton, [&first] { return first == nullptr; }));
    EXPECT_EQ (first, nullptr) << "a closed manual is deleted";
}

TEST (Manual, BlocksAreLaidOutAsTheirKindsSay)
{
    const lk::Keymap keymap;
    lk::Manual manual (keymap);
    EXPECT_EQ (manual.getWidth(), 576);
    EXPECT_EQ (manual.getHeight(), 640);
    const auto& heights = manual.pageComponent->heights;
    ASSERT_EQ (heights.size(), manual.blocks.size());
    EXPECT_EQ (manual.blocks[6].text.substring (0, 40), "Press R to record, or ~ to punch and rol");
    EXPECT_TRUE (manual.blocks[6].text.endsWith ("Hit space to stop recording and/or to play back a line."));

    // The page height is the running layout: 30 px above, each block with its spaces, 30 below.
    int y = 30;

    for (size_t i = 0; i < heights.size(); ++i)
    {
        const auto kind = manual.blocks[i].kind;
        EXPECT_GT (heights[i], 0) << "block " << i;
        y += lk::Manual::spaceAbove (kind) + heights[i] + lk::Manual::spaceAfter (kind);
    }

    EXPECT_EQ (manual.pageComponent->getHeight(), y + 30);

    // A one-line note box is one line of its font tall.
    EXPECT_EQ (manual.blocks[31].kind, (int) lk::Manual::Block::noteBox);
    EXPECT_EQ (heights[31], (int) std::ceil (lk::uiFont (12.0f, false).getHeight()));
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    displaytest::letXErrorsPassAsTheProgramDoes();
    ::testing::InitGoogleTest (&argc, argv);
    testlimit::limitEachTest (displaytest::displayTestLimit);
    return RUN_ALL_TESTS();
}
