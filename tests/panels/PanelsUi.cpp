// The panels on a real display (tests/gui.sh runs this under Xvfb with a window
// manager): the edit bar, the mastering strip, the export panel and the device
// panel in windows of their own, driven by real X clicks, wheel notches and keys
// (xdotool). A smooth wheel, which X does not make, goes through the window's
// peer. The device panel runs once with no device and once over a real JACK
// server (tests/jack.sh starts one on the dummy backend; the tests that need it
// are chosen with GTEST_FILTER).
//
// With MARL_SHOT_DIR naming a folder, screenshots of the screen are kept there.

#include <gtest/gtest.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "DevicePanel.h"
#include "DisplayTest.h"
#include "EditBar.h"
#include "ExportPanel.h"
#include "SettingsPane.h"
#include "StripPanel.h"
#include "Theme.h"

namespace
{

//==============================================================================
using displaytest::pumpFor;
using displaytest::pumpUntil;
using displaytest::screenshot;
using displaytest::Until;

// The expected state gets up to 3 s; with none given, a quarter second.
const displaytest::Settle settle { 3000, 50, 250 };

::testing::AssertionResult xdotool (const juce::StringArray& arguments, const Until& until = {})
{
    return displaytest::xdotool (arguments, until, settle);
}

::testing::AssertionResult clickOn (juce::Component& c, juce::Point<int> local, const Until& until = {}, int button = 1)
{
    return displaytest::clickOn (c, local, until, settle, button);
}

::testing::AssertionResult clickOn (juce::Component& c, const Until& until = {})
{
    return clickOn (c, c.getLocalBounds().getCentre(), until);
}

::testing::AssertionResult pressKey (const juce::String& key, const Until& until = {})
{
    return displaytest::pressKey (key, until, settle);
}

/** A plain window holding one component as its content, not owning it. */
struct TestWindow : public juce::DocumentWindow
{
    TestWindow (const juce::String& name, juce::Component& content, int x, int y)
        : juce::DocumentWindow (name, lk::pal().window, 0, false)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&content, true);
        setTopLeftPosition (x, y);
        // On the desktop once it has its size and place, as the program's windows are.
        addToDesktop();
        setVisible (true);
        toFront (true);
    }

    void closeButtonPressed() override {}
};

// 400 ms for the window manager to place and focus the window.
bool waitForShowing (juce::Component& c)
{
    return displaytest::waitForShowing (c, 400);
}

/** A smooth (trackpad) wheel event through the peer, the path the platform's events take. */
void smoothWheel (juce::Component& target, juce::Point<int> local, float deltaY)
{
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    details.isSmooth = true;
    auto* peer = target.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto inPeer = peer->globalToLocal (target.localPointToGlobal (local).toFloat());
    peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, inPeer, juce::Time::currentTimeMillis(), details);
    pumpFor (20);
}

/** Keeps the real pointer out of the way between tests. */
class OnScreen : public ::testing::Test
{
protected:
    void SetUp() override   { xdotool ({ "mousemove", "1270", "1010" }); }
};

//==============================================================================
/** An edit bar with every callback writing one word into a log. */
struct LoggedBar
{
    explicit LoggedBar (bool selection) : bar (2.5, 0.0, selection)
    {
        auto log = [this] (const char* word) { return [this, word] { events.add (word); }; };
        bar.onCut = log ("cut");
        bar.onCopy = log ("copy");
        bar.onPaste = log ("paste");
        bar.onExport = log ("export");
        bar.onDelete = log ("delete");
        bar.onRoomTone = log ("room tone");
        bar.onRerecord = log ("re-record");
        bar.onDone = log ("done");
        bar.onArm = [this] (lk::EditBar::Dial d) { events.add ("arm " + juce::String ((int) d)); };
        bar.onTurn = [this] (lk::EditBar::Dial d, int steps) { events.add ("turn " + juce::String ((int) d) + " " + juce::String (steps)); };
        bar.onDialClick = [this] (lk::EditBar::Dial d) { events.add ("click " + juce::String ((int) d)); };
        bar.onKey = [this] (const juce::KeyPress& k) { events.add ("key " + juce::String (k.getKeyCode())); return true; };
    }

    /** The events since the last call, joined by ", ". */
    juce::String take()
    {
        const auto s = events.joinIntoString (", ");
        events.clear();
        return s;
    }

    Until logged (int n) const   { return [this, n] { return events.size() >= n; }; }

    juce::Point<int> dial (int row) const   { return bar.dialCell (row).getCentre(); }

    lk::EditBar bar;
    juce::StringArray events;
};

TEST_F (OnScreen, theEditBarArmsTurnsRepairsAndDisarmsFromRealEvents)
{
    LoggedBar logged (true);
    auto& bar = logged.bar;
    TestWindow window ("Edit", bar, 200, 150);
    ASSERT_TRUE (waitForShowing (bar));

    // Arm Volume, turn it with the wheel's notches, one each way.
    ASSERT_TRUE (clickOn (bar, logged.dial (0), [&] { return bar.armed == lk::EditBar::Volume; }));
    EXPECT_EQ (logged.take(), "arm 1");
    EXPECT_TRUE (bar.hasKeyboardFocus (false)) << "a dial click gives the panel the keys";

    ASSERT_TRUE (clickOn (bar, logged.dial (0), logged.logged (1), 4));
    ASSERT_TRUE (clickOn (bar, logged.dial (0), logged.logged (2), 5));
    EXPECT_EQ (logged.take(), "turn 1 1, turn 1 -1");

    // A trackpad: 0.25 is 1.5 steps, which rounds away from zero; 0.05 rounds to nothing.
    smoothWheel (bar, logged.dial (0), 0.25f);
    smoothWheel (bar, logged.dial (0), -0.25f);
    smoothWheel (bar, logged.dial (0), 0.05f);
    EXPECT_EQ (logged.take(), "turn 1 2, turn 1 -2");

    // The arm moves to Spacing with one call; the wheel then turns Spacing.
    ASSERT_TRUE (clickOn (bar, logged.dial (1), [&] { return bar.armed == lk::EditBar::Spacing; }));
    ASSERT_TRUE (clickOn (bar, logged.dial (3), logged.logged (3)));
    EXPECT_EQ (logged.take(), "arm 2, arm 0, click 4") << "a Plosive click disarms first";

    // Esc disarms and is used up; with nothing armed it goes to the owner.
    ASSERT_TRUE (clickOn (bar, logged.dial (1), logged.logged (1)));
    ASSERT_TRUE (pressKey ("Escape", [&] { return bar.armed == 0; }));
    EXPECT_EQ (logged.take(), "arm 2, arm 0");
    ASSERT_TRUE (pressKey ("Escape", logged.logged (1)));
    ASSERT_TRUE (pressKey ("space", logged.logged (2)));
    EXPECT_EQ (logged.take(), "key 27, key 32");

    // The wheel does nothing with no dial armed, even over a dial.
    ASSERT_TRUE (clickOn (bar, logged.dial (0), {}, 4));
    smoothWheel (bar, logged.dial (1), 0.5f);
    EXPECT_EQ (logged.take(), "");

    // Noise while Volume is armed: the disarm, then the repair step; again, one more step.
    ASSERT_TRUE (clickOn (bar, logged.dial (0), logged.logged (1)));
    ASSERT_TRUE (clickOn (bar, logged.dial (2), logged.logged (3)));
    ASSERT_TRUE (clickOn (bar, logged.dial (2), logged.logged (4)));
    EXPECT_EQ (logged.take(), "arm 1, arm 0, click 3, click 3");

    // Clicking the armed dial again disarms it; a warning goes with any arm or disarm.
    ASSERT_TRUE (clickOn (bar, logged.dial (0), logged.logged (1)));
    bar.warning = "at the -3.5 dB ceiling -- any louder and the master fails ACX";
    ASSERT_TRUE (clickOn (bar, logged.dial (0), logged.logged (2)));
    EXPECT_EQ (logged.take(), "arm 1, arm 0");
    EXPECT_TRUE (bar.warning.isEmpty());

    // Between the cells nothing happens.
    ASSERT_TRUE (clickOn (bar, { 110, 140 }));
    EXPECT_EQ (logged.take(), "");
    screenshot ("editbar.png");
}

TEST_F (OnScreen, everyEditBarActionCallsItsOwnCallbackThenEndsTheVisit)
{
    LoggedBar logged (true);
    auto& bar = logged.bar;
    bar.canPaste = true;
    bar.pasteButton.setEnabled (true);
    TestWindow window ("Edit", bar, 200, 150);
    ASSERT_TRUE (waitForShowing (bar));

    const std::pair<juce::TextButton*, const char*> actions[] = {
        { &bar.cutButton, "cut, done" },           { &bar.copyButton, "copy, done" },
        { &bar.pasteButton, "paste, done" },       { &bar.exportButton, "export, done" },
        { &bar.deleteButton, "delete, done" },     { &bar.roomToneButton, "room tone, done" },
        { &bar.rerecordButton, "re-record, done" }, { &bar.applyButton, "done" },
    };

    for (const auto& [button, expected] : actions)
    {
        const auto words = juce::StringArray::fromTokens (expected, ",", "").size();
        ASSERT_TRUE (clickOn (*button, logged.logged (words))) << button->getButtonText();
        EXPECT_EQ (logged.take(), juce::String (expected)) << button->getButtonText();
    }
}

TEST_F (OnScreen, atTheCursorOnlySpacingArmsAndTheSelectionButtonsAreDead)
{
    LoggedBar logged (false);
    auto& bar = logged.bar;
    TestWindow window ("Edit", bar, 200, 150);
    ASSERT_TRUE (waitForShowing (bar));

    ASSERT_TRUE (clickOn (bar, logged.dial (0)));
    ASSERT_TRUE (clickOn (bar, logged.dial (2)));
    ASSERT_TRUE (clickOn (bar, logged.dial (3)));
    ASSERT_TRUE (clickOn (bar.cutButton));
    ASSERT_TRUE (clickOn (bar.deleteButton));
    EXPECT_EQ (logged.take(), "");

    ASSERT_TRUE (clickOn (bar, logged.dial (1), logged.logged (1)));
    ASSERT_TRUE (clickOn (bar, logged.dial (1), logged.logged (2), 5));
    ASSERT_TRUE (clickOn (bar.rerecordButton, logged.logged (4)));
    EXPECT_EQ (logged.take(), "arm 2, turn 2 -1, re-record, done");
}

//==============================================================================
TEST_F (OnScreen, theStripReportsEveryGestureAndDefaultsOnce)
{
    lk::StripPanel strip;
    strip.setSize (1100, 168);
    juce::StringArray events;
    auto log = [&events] (const char* word) { return [&events, word] { events.add (word); }; };
    strip.onChange = log ("change");
    strip.onApply = log ("apply");
    strip.onCancel = log ("cancel");
    strip.onPlayFromCursor = log ("play");
    strip.onPlayFromStart = log ("play from start");
    auto logged = [&events] (int n) { return [&events, n] { return events.size() >= n; }; };

    TestWindow window ("Strip", strip, 40, 100);
    ASSERT_TRUE (waitForShowing (strip));

    // The Roll-off lamp: a click in its header lights it and its knob.
    ASSERT_TRUE (clickOn (*strip.rollOffModule, { 40, 12 }, logged (1)));
    EXPECT_TRUE (strip.rollOffModule->on);
    EXPECT_FLOAT_EQ (strip.rollHzKnob->getAlpha(), 1.0f);

    // A knob turned by a wheel notch; a Listening choice; the same choice again is nothing.
    ASSERT_TRUE (clickOn (*strip.ceilingKnob, strip.ceilingKnob->getLocalBounds().getCentre(), logged (2), 5));
    EXPECT_LT (strip.ceilingKnob->value, -3.5);
    auto& listening = *strip.listening;
    ASSERT_TRUE (clickOn (listening, { listening.getWidth() * 5 / 6, 30 }, logged (3)));
    EXPECT_EQ (strip.listeningChoice(), 2);
    ASSERT_TRUE (clickOn (listening, { listening.getWidth() * 5 / 6, 30 }));
    EXPECT_EQ (events.size(), 3);

    strip.playing = true;
    strip.repaint();
    pumpFor (100);
    screenshot ("strip.png");

    // Defaults: every control back first, then one report.
    ASSERT_TRUE (clickOn (strip.defaultsButton, logged (4)));
    pumpFor (200);
    EXPECT_EQ (events.size(), 4);
    EXPECT_FALSE (strip.rollOffModule->on);
    EXPECT_DOUBLE_EQ (strip.ceilingKnob->value, -3.5);
    EXPECT_EQ (strip.listeningChoice(), 2) << "Defaults leave the Listening choice alone";

    ASSERT_TRUE (clickOn (strip.playButton, logged (5)));
    ASSERT_TRUE (clickOn (strip.playFromStartButton, logged (6)));
    ASSERT_TRUE (clickOn (strip.cancelButton, logged (7)));
    ASSERT_TRUE (clickOn (strip.applyButton, logged (8)));
    EXPECT_EQ (events.joinIntoString (", "), "change, change, change, change, play, play from start, cancel, apply");
}

//==============================================================================
TEST_F (OnScreen, theExportPanelCanExportAgainAfterAFailure)
{
    lk::ExportPanel panel;
    panel.setSize (1100, 168);
    panel.title = "Chapter 7";
    int exports = 0, oks = 0;
    panel.onExport = [&exports] { ++exports; };
    panel.onOk = [&oks] { ++oks; };

    TestWindow window ("Export", panel, 40, 100);
    ASSERT_TRUE (waitForShowing (panel));

    auto& rate = *panel.rateChooser;
    ASSERT_TRUE (clickOn (rate, { rate.getWidth() * 3 / 4, 30 }, [&] { return rate.selected == 1; }));
    ASSERT_TRUE (clickOn (*panel.headTail, { 40, 12 }, [&] { return panel.headTail->on; }));
    ASSERT_TRUE (clickOn (panel.exportButton, [&] { return exports == 1; }));

    lk::ExportSettings s;
    panel.readInto (s);
    EXPECT_DOUBLE_EQ (s.exportRate, 48000.0);
    EXPECT_DOUBLE_EQ (s.head, 0.75);
    EXPECT_DOUBLE_EQ (s.tail, 3.5);

    // The window runs the export; it fails.
    panel.showRunning ("Exporting");
    panel.progress = 0.4;
    panel.repaint();
    pumpFor (100);
    screenshot ("export-running.png");
    panel.showOptions ("The disk stopped accepting Chapter 7.mp3.");
    pumpFor (100);
    screenshot ("export-failed.png");

    ASSERT_TRUE (clickOn (panel.exportButton, [&] { return exports == 2; })) << "Export works again after the failure";

    lk::AcxResult r;
    r.rms = -19.4; r.peak = -3.5; r.floor = -62.0; r.head = 0.75; r.tail = 3.5; r.edgesMeasured = true;
    r.headFloor = r.tailFloor = -70.0; r.headPeak = r.tailPeak = -60.0;
    panel.showDone (r, "/tmp/Chapter 7.mp3");
    pumpFor (100);
    screenshot ("export-done.png");
    ASSERT_TRUE (clickOn (panel.okButton, [&] { return oks == 1; }));
}

//==============================================================================
TEST_F (OnScreen, theDevicePanelWithNoDeviceSaysSoAndOffersNoLatencyOrTone)
{
    juce::AudioDeviceManager devices;
    lk::DevicePanel panel (devices);
    TestWindow window ("Settings", panel, 100, 100);
    ASSERT_TRUE (waitForShowing (panel));
    pumpFor (900); // one poll

    EXPECT_EQ (panel.bufferSize, 0);
    EXPECT_FALSE (panel.latency->isEnabled());
    EXPECT_FALSE (panel.testButton.isEnabled());

    ASSERT_TRUE (clickOn (*panel.latency, { panel.latency->getWidth() * 5 / 6, 22 }));
    EXPECT_EQ (panel.latency->selected, 1) << "a disabled chooser does not change";
    EXPECT_EQ (devices.getCurrentAudioDevice(), nullptr);
    screenshot ("device-none.png");
}

// The Settings window's content is the program's own, so the window keeps its image
// while it rests as the program's Settings window does.
TEST_F (OnScreen, aListInTheSettingsWindowOpensAtOneClickAfterARest)
{
    juce::AudioDeviceManager devices;
    lk::SettingsPane pane;
    auto* panel = new lk::DevicePanel (devices);
    pane.tabs.addTab ("Audio", lk::pal().page, panel, true);
    pane.setSize (580, 560);
    TestWindow window ("Settings", pane, 100, 100);
    ASSERT_TRUE (waitForShowing (*panel));

    ASSERT_TRUE (displaytest::oneClickAfterARestOpensTheList (panel->outputBox));
    screenshot ("settings-output-list-after-a-rest.png");
    ASSERT_TRUE (pressKey ("Escape", [panel] { return ! panel->outputBox.isPopupActive(); }));
}

//==============================================================================
// Over a real JACK server (run by tests/jack.sh).

class DeviceOverJack : public OnScreen
{
protected:
    void SetUp() override
    {
        OnScreen::SetUp();

        for (auto* type : devices.getAvailableDeviceTypes())
            if (type->getTypeName() == "JACK")
                type->scanForDevices();

        devices.setCurrentAudioDeviceType ("JACK", true);
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.inputDeviceName = "system";
        setup.outputDeviceName = "system";
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
        const auto error = devices.setAudioDeviceSetup (setup, true);
        ASSERT_TRUE (error.isEmpty()) << error;
        ASSERT_NE (devices.getCurrentAudioDevice(), nullptr) << "JACK_DEFAULT_SERVER=" << std::getenv ("JACK_DEFAULT_SERVER");
    }

    juce::AudioDeviceManager devices;
};

TEST_F (DeviceOverJack, itShowsTheDeviceTheDriversAndTheOneBufferSizeJackOffers)
{
    lk::DevicePanel panel (devices);
    TestWindow window ("Settings", panel, 100, 100);
    ASSERT_TRUE (waitForShowing (panel));

    // Both of this system's drivers are offered, JACK chosen.
    ASSERT_TRUE (panel.typeBox.isVisible());
    juce::StringArray drivers;

    for (int i = 0; i < panel.typeBox.getNumItems(); ++i)
        drivers.add (panel.typeBox.getItemText (i));

    EXPECT_TRUE (drivers.contains ("ALSA") && drivers.contains ("JACK")) << drivers.joinIntoString (", ");
    EXPECT_EQ (panel.typeBox.getText(), "JACK");
    EXPECT_EQ (panel.outputBox.getText(), "system");
    EXPECT_EQ (panel.inputBox.getText(), "system");
    EXPECT_EQ (panel.outputBox.getY(), 54) << "the Driver row pushes the rest down";

    // The server runs with 256-sample periods, the only size it offers: Fast is lit.
    EXPECT_EQ (panel.bufferSize, 256);
    EXPECT_TRUE (panel.latency->isEnabled() && panel.testButton.isEnabled());
    EXPECT_EQ (panel.latency->selected, 0);

    // Safe asks for the nearest size there is, which is the same one: Fast stays lit.
    ASSERT_TRUE (clickOn (*panel.latency, { panel.latency->getWidth() * 5 / 6, 22 }));
    pumpFor (300);
    EXPECT_EQ (devices.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 256);
    EXPECT_EQ (panel.latency->selected, 0);

    ASSERT_TRUE (clickOn (panel.testButton));
    pumpFor (300);
    screenshot ("device-jack.png");

    // No input: the output stays, the device stays open.
    panel.inputBox.setSelectedId (1, juce::sendNotificationSync);
    pumpFor (300);
    EXPECT_TRUE (devices.getAudioDeviceSetup().inputDeviceName.isEmpty());
    EXPECT_EQ (devices.getAudioDeviceSetup().outputDeviceName, "system");
    ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (panel.inputBox.getSelectedId(), 1);

    // The device closes behind the panel's back: the broadcast says so.
    devices.closeAudioDevice();
    ASSERT_TRUE (pumpUntil ([&] { return panel.bufferSize == 0; }, 3000));
    EXPECT_FALSE (panel.latency->isEnabled() || panel.testButton.isEnabled());
    screenshot ("device-closed.png");

    // Choosing an input again from the panel opens the device with both.
    for (int i = 0; i < panel.inputBox.getNumItems(); ++i)
        if (panel.inputBox.getItemText (i) == "system")
            panel.inputBox.setSelectedItemIndex (i, juce::sendNotificationSync);

    ASSERT_TRUE (pumpUntil ([&] { return panel.bufferSize == 256; }, 3000));
    EXPECT_TRUE (panel.latency->isEnabled() && panel.testButton.isEnabled());
    EXPECT_EQ (devices.getAudioDeviceSetup().inputDeviceName, "system");
    EXPECT_EQ (devices.getAudioDeviceSetup().outputDeviceName, "system");
}

TEST_F (DeviceOverJack, thePollCatchesAChangeThatSentNoBroadcast)
{
    lk::DevicePanel panel (devices);
    TestWindow window ("Settings", panel, 100, 100);
    ASSERT_TRUE (waitForShowing (panel));
    pumpFor (900);

    // Stale on purpose, as if the device had changed without a word: the next poll
    // sees the same signature and leaves it; a new signature refreshes.
    panel.bufferSize = 1;
    pumpFor (900);
    EXPECT_EQ (panel.bufferSize, 1) << "no change, no refresh";

    panel.signature = "something else";
    ASSERT_TRUE (pumpUntil ([&] { return panel.bufferSize == 256; }, 2000));

    // With a list open under the mouse the poll waits; once it closes, it refreshes.
    ASSERT_TRUE (clickOn (panel.outputBox, [&] { return panel.outputBox.isPopupActive(); }));
    ASSERT_TRUE (panel.outputBox.isPopupActive());
    pumpFor (300);
    screenshot ("device-list-open.png");
    panel.bufferSize = 1;
    panel.signature = "something else";
    pumpFor (1600);
    EXPECT_EQ (panel.bufferSize, 1) << "not refreshed while the list is open";

    ASSERT_TRUE (pressKey ("Escape", [&] { return ! panel.outputBox.isPopupActive(); }));
    EXPECT_TRUE (pumpUntil ([&] { return panel.bufferSize == 256; }, 2000));
}

} // namespace

int main (int argc, char** argv)
{
    return displaytest::runAllTests<lk::LookAndFeel> (argc, argv);
}
