// The main window under a real display (tests/gui.sh runs this under Xvfb with a
// window manager): the main component in a window of its own at 1280 x 800, its
// layout measured from the live components, the button states, the meter drawn
// from a test signal, the Settings dialog on each tab and the quit question
// answered with real X clicks. With JACK_DEFAULT_SERVER set (tests/jack.sh), the
// device test opens JACK's dummy backend.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Controls.h"
#include "FolderListing.h"
#include "KeymapPanel.h"
#include "MainComponent.h"
#include "Peaks.h"
#include "ProjectFiles.h"
#include "Theme.h"

#include "../gui/DisplayTest.h"
#include "../gui/WindowFixture.h"
#include "../unit/WithoutReadOverride.h"

namespace
{

//==============================================================================
using namespace displaytest;


//==============================================================================
/** The main component in a window on the desktop, at the size the program opens it. */
class Window : public MainWindowTest
{
protected:
    // A fresh window is opened for every test of this fixture. The message loop runs for 200 ms
    // after the opening, so that what the opening posted is handled before keepProgramSize() deals
    // with the size; the layout tests below count on exactly 1280 x 800.
    void SetUp() override
    {
        openWindow (false);
        pumpFor (200);
        keepProgramSize();
    }

    // Several quit tests call closeWindow() themselves to look at the disk afterwards, so the call
    // here must also do for a window that is closed already. Closing still writes into the working
    // folder or removes it, as those tests check, so the projects folder is deleted after it.
    void TearDown() override
    {
        dismissAlerts();
        closeWindow();
        lk::MainComponent::projectsFolder().deleteRecursively();
    }
};

//==============================================================================
TEST_F (Window, laysItsControlsOutAt1280By800)
{
    // The origin is dropped because the component's place inside its window depends on the frame;
    // the size is what the numbers below rest on.
    ASSERT_EQ (main->getBounds().withZeroOrigin(), juce::Rectangle<int> (0, 0, 1280, 800));

    // Master is as wide as its longer caption needs, measured in the buttons' face, and
    // Test sits 8 px to its left; everything else is where the layout puts it.
    const auto masterW = lk::buttonWidthFor ({ "Master", "Master selection" }, 104);
    // Export starts at x 1152 and Master ends 10 px before it, at 1142. With a Master 130 px wide,
    // for example, masterX is 1012 and Test, 84 px wide and 8 px further left, starts at 920.
    const auto masterX = 1152 - 10 - masterW;

    // The bounds are relative to each control's own parent. That is why the one lane is expected
    // at 0, 0: it sits in the viewport's content, while the viewport itself is at 18, 108 in the
    // window. The name is there for the failure messages.
    struct Expected { const char* name; juce::Component* control; juce::Rectangle<int> bounds; };
    // The rows hang together, so a change to one often moves others. The meter takes the rightmost
    // 120 px (1160 to 1280), the lanes run from 18 to 1142, which leaves 18 px before the meter,
    // and Export ends at 1260, 20 px from the window's edge.
    const Expected table[] = {
        { "gear", &main->getGearButton(), { 1226, 13, 34, 34 } },
        { "help", &main->getHelpButton(), { 1188, 13, 34, 34 } },
        { "meter", main->getMeterStrip(), { 1160, 60, 120, 560 } },
        { "Immersion Mode", &main->getImmersionButton(), { 18, 79, 136, 24 } },
        { "Mix down", &main->getMixDownButton(), { 160, 79, 92, 24 } },
        { "Add track", &main->getAddTrackButton(), { 1038, 79, 104, 24 } },
        { "record", &main->getRecordButton(), { 20, 644, 56, 56 } },
        { "play", &main->getPlayButton(), { 90, 650, 44, 44 } },
        { "Punch & roll", &main->getPunchButton(), { 344, 650, 150, 44 } },
        { "Pre-roll", &main->getPreRollKnob(), { 502, 646, 76, 52 } },
        { "Undo", &main->getUndoButton(), { 592, 650, 64, 44 } },
        { "Redo", &main->getRedoButton(), { 660, 650, 64, 44 } },
        { "Delete", &main->getDeleteButton(), { 738, 650, 80, 44 } },
        { "Select all", &main->getSelectAllButton(), { 822, 650, 96, 44 } },
        { "Save", &main->getSaveButton(), { 1000, 650, 80, 44 } },
        { "Open", &main->getOpenButton(), { 1088, 650, 80, 44 } },
        { "Test", &main->getTestButton(), { masterX - 8 - 84, 740, 84, 44 } },
        { "Master", &main->getMasterButton(), { masterX, 740, masterW, 44 } },
        { "Export", &main->getExportButton(), { 1152, 740, 108, 44 } },
        { "lanes", &main->getLanesViewport(), { 18, 108, 1124, 468 } },
        { "overview", main->getOverview(), { 18, 584, 1124, 18 } },
        { "the one lane", main->getLane (0), { 0, 0, 1124, 468 } },
    };

    for (auto& e : table)
    {
        EXPECT_EQ (e.control->getBounds(), e.bounds) << e.name;
        EXPECT_TRUE (e.control->isVisible()) << e.name;
        EXPECT_FALSE (e.control->getWantsKeyboardFocus()) << e.name << " must leave the keys to the window";
    }

    // The other half of the check in the loop: the controls refuse the focus and the main
    // component accepts it, so a shortcut still reaches the window after a button has been
    // clicked.
    EXPECT_TRUE (main->getWantsKeyboardFocus());
    EXPECT_FALSE (main->getTrackHead (0)->isVisible()) << "one lane has no head";
    EXPECT_EQ (main->getOverview()->inset, 0);

    // A second track brings the heads, and the overview moves in by the head column.
    main->getAddTrackButton().triggerClick();
    // triggerClick() posts the click instead of carrying it out, so the second lane exists only
    // after the message loop has run. Reading the lanes straight after the call would still find
    // one.
    ASSERT_TRUE (pumpUntil ([&] { return main->getNumLanes() == 2; }, 2000));
    // The inset of 104 px is the 96 px head and an 8 px gap. The lanes lose the same 104 px, 1124
    // - 104 = 1020, and share the height with 8 px between them: (468 - 8) / 2 = 230, so the
    // second one starts at 230 + 8 = 238.
    EXPECT_EQ (main->getOverview()->inset, 104);
    EXPECT_EQ (main->getTrackHead (0)->getBounds(), juce::Rectangle<int> (0, 0, 96, 230));
    EXPECT_EQ (main->getLane (0)->getBounds(), juce::Rectangle<int> (104, 0, 1020, 230));
    EXPECT_EQ (main->getLane (1)->getBounds(), juce::Rectangle<int> (104, 238, 1020, 230));

    // Four tracks in 468 px keep 159 px lanes and scroll, 9 px narrower.
    main->getAddTrackButton().triggerClick();
    main->getAddTrackButton().triggerClick();
    // Both posted clicks are waited for together, which takes the count from two lanes to four.
    ASSERT_TRUE (pumpUntil ([&] { return main->getNumLanes() == 4; }, 2000));
    EXPECT_FALSE (main->getAddTrackButton().isEnabled()) << "four is the most";
    // An even share of the height would be (468 - 3 * 8) / 4 = 111 px, less than the 159 px the
    // lanes keep. They therefore stand 159 + 8 = 167 px apart and need 4 * 159 + 3 * 8 = 660 px.
    // The width is what the scroll bar and the heads leave: 1124 - 9 - 104 = 1011.
    EXPECT_EQ (main->getLane (3)->getBounds(), juce::Rectangle<int> (104, 3 * 167, 1011, 159));
    EXPECT_EQ (main->getLanesViewport().getViewedComponent()->getWidth(), 1124 - 9);

    // A narrow window squeezes the later controls rather than overlapping earlier ones.
    main->setSize (600, 700);
    // getRight() is the first column past a control, so this allows an overlap of one pixel, while
    // Select all must start at or after Delete's end. The gear keeps its distance from the right
    // edge: 600 - 54 = 546, as 1280 - 54 = 1226 in the wide window.
    EXPECT_LE (main->getPunchButton().getRight(), main->getPreRollKnob().getX() + 1);
    EXPECT_GE (main->getSelectAllButton().getX(), main->getDeleteButton().getRight());
    EXPECT_EQ (main->getGearButton().getBounds(), juce::Rectangle<int> (546, 13, 34, 34));
}

TEST_F (Window, everyCaptionATextButtonCanShowFitsIt)
{
    auto& m = *main;
    layLaneTone (m, 0, 44100);
    m.getSession().noticeEdits();

    // The caption is measured in the same font the buttons use, against the width left once the
    // inset is taken off both sides. Changing either the font or the inset in the program moves
    // this check along with it.
    const auto fits = [] (juce::TextButton& b)
    {
        const auto room = (float) (b.getWidth() - 2 * lk::buttonTextInset);
        return lk::textWidth (b.getButtonText(), lk::buttonFont()) <= room;
    };

    // Every button with a written caption belongs here. A new one has to be added by hand, or a
    // caption too long for it goes unnoticed.
    juce::TextButton* buttons[] = { &m.getPunchButton(), &m.getUndoButton(), &m.getRedoButton(), &m.getDeleteButton(), &m.getSelectAllButton(),
                                    &m.getSaveButton(), &m.getOpenButton(), &m.getTestButton(), &m.getMasterButton(), &m.getExportButton(),
                                    &m.getImmersionButton(), &m.getMixDownButton(), &m.getAddTrackButton() };

    // The order matters: the selection made in the second pass is still there after the loop, and
    // both the picture and the footer checks that follow are taken with the longer caption
    // showing.
    for (const auto selection : { false, true })
    {
        if (selection)
            m.getRecorder().setSelection (1000, 2000);

        // Called directly so that captions and states are brought up to date at once; the checks
        // then do not depend on the message loop having run.
        m.refreshButtons();
        EXPECT_EQ (m.getMasterButton().getButtonText(), selection ? "Master selection" : "Master");

        for (auto* b : buttons)
            EXPECT_TRUE (fits (*b)) << b->getButtonText() << " in " << b->getWidth() << " px";
    }

    pumpFor (300);
    screenshot ("footer-with-selection.png");

    // The footer keeps its order and gaps from the right edge, and nothing overlaps.
    EXPECT_EQ (m.getExportButton().getRight(), 1260);
    EXPECT_EQ (m.getExportButton().getX() - m.getMasterButton().getRight(), 10);
    EXPECT_EQ (m.getMasterButton().getX() - m.getTestButton().getRight(), 8);
    // The bounds are taken while the caption is "Master selection" and compared after it has gone
    // back to "Master". They can agree only because the width is reserved for the longer of the
    // two captions; fitting the button to its present text would shift it, and Test with it.
    const auto masterBounds = m.getMasterButton().getBounds();
    m.getRecorder().clearSelection();
    m.refreshButtons();
    EXPECT_EQ (m.getMasterButton().getBounds(), masterBounds) << "the button does not move as a selection comes and goes";
}

TEST_F (Window, buttonStatesFollowIdleBusyAndTheSelection)
{
    auto& m = *main;

    // One button and whether it is enabled in each of four states. The states are reached one
    // after the other and add up: the selection is made over the audio laid before, and the job
    // begins while both are there.
    struct Row { const char* name; juce::Button* button; bool empty, withAudio, selected, busy; };
    // Immersion and Mix down are off in every column because the session has a single track
    // throughout the table; the part after it adds a second one. In the last column the buttons
    // that would change or read the chapter are off, and playing, selecting and opening remain.
    const Row table[] = {
        { "Punch & roll", &m.getPunchButton(),     true,  true,  true,  false },
        { "Undo",         &m.getUndoButton(),      false, true,  true,  false },
        { "Redo",         &m.getRedoButton(),      false, false, false, false },
        { "Delete",       &m.getDeleteButton(),    false, false, true,  false },
        { "Save",         &m.getSaveButton(),      false, true,  true,  false },
        { "Test",         &m.getTestButton(),      false, true,  true,  false },
        { "Export",       &m.getExportButton(),    false, true,  true,  false },
        { "Master",       &m.getMasterButton(),    false, true,  true,  false },
        { "Immersion",    &m.getImmersionButton(), false, false, false, false },
        { "Mix down",     &m.getMixDownButton(),   false, false, false, false },
        { "record",       &m.getRecordButton(), true, true,  true,  false },
        { "play",         &m.getPlayButton(), true,  true,  true,  true },
        { "Select all",   &m.getSelectAllButton(), true,  true,  true,  true },
        { "Open",         &m.getOpenButton(),      true,  true,  true,  true },
    };

    // The column is passed as a pointer to a member of Row, so one loop serves all four states.
    // The caller first puts the window into the state and then names its column; the buttons are
    // refreshed in here, before the reading.
    const auto expectColumn = [&] (const char* state, bool Row::* column)
    {
        m.refreshButtons();

        for (auto& row : table)
            EXPECT_EQ (row.button->isEnabled(), row.*column) << row.name << " " << state;
    };

    expectColumn ("with empty lanes", &Row::empty);
    EXPECT_EQ (m.getTestButton().getTooltip(), "Nothing to measure yet");
    EXPECT_EQ (m.getImmersionButton().getTooltip(), "Add a track to record against one");
    EXPECT_EQ (m.getMixDownButton().getTooltip(), "Nothing to mix: there is one track");

    layLaneTone (m, 0, 44100);
    m.getSession().noticeEdits();
    expectColumn ("with audio", &Row::withAudio);
    EXPECT_EQ (m.getTestButton().getTooltip(), "Measure the chapter against the ACX levels");
    EXPECT_EQ (m.getMasterButton().getButtonText(), "Master");

    m.getRecorder().setSelection (1000, 2000);
    expectColumn ("with a selection", &Row::selected);
    EXPECT_EQ (m.getMasterButton().getButtonText(), "Master selection");

    // beginJob() and endJob() go in pairs. With the job left open, the checks below would find the
    // buttons held back by it and not by what they are about.
    m.beginJob ("Mastering");
    expectColumn ("while a job runs", &Row::busy);
    m.endJob();

    // With two tracks, Immersion Mode and Mix down are offered.
    m.getSession().addTrack();
    m.refreshButtons();
    EXPECT_TRUE (m.getImmersionButton().isEnabled());
    EXPECT_TRUE (m.getMixDownButton().isEnabled());
    EXPECT_EQ (m.getMixDownButton().getTooltip(), "Sum tracks together and carry on with one");

    // A take under way keeps the record button (stop and keep) and says so with the play key.
    m.getRecorder().state.store (lk::Recording);
    // The state is set by hand, with no take behind it, which is enough for the button's look. It
    // is put back to Stopped at the end of the test, so that closing the window does not find a
    // recording to finish.
    m.refreshButtons();
    EXPECT_TRUE (m.getRecordButton().isEnabled());
    EXPECT_TRUE (m.getRecordButton().getTooltip().startsWith ("Stop, and keep the take"));
    EXPECT_TRUE (m.getRecordButton().getTooltip().endsWith ("(" + m.getKeymap().describe (lk::playStop) + ")"));
    m.getRecorder().state.store (lk::Stopped);
}

TEST_F (Window, tooltipsNameTheirKeysAndThePlaySpeed)
{
    auto& m = *main;
    // Two spaces stand between the text and the bracketed key. The expected key is asked of the
    // keymap instead of being written out, so the test holds whatever key Undo is given by
    // default.
    EXPECT_EQ (m.getUndoButton().getTooltip(), "Undo  (" + m.getKeymap().describe (lk::undo) + ")");
    // The two escaped bytes are the UTF-8 form of the multiplication sign. They have to go through
    // fromUTF8(), since a juce::String made from a plain char pointer takes it for ASCII.
    EXPECT_TRUE (m.getPlayButton().getTooltip().endsWith (juce::String::fromUTF8 ("up to 3\xc3\x97")));

    // The wheel's movement is added to the speed: one whole step from 1.0 gives 2.0. The 25 steps
    // of 0.1 that follow would bring it to 4.5, and the speed stops at its upper limit of 3.0.
    m.getPlayButton().onWheel (1.0f);
    EXPECT_DOUBLE_EQ (m.getRecorder().speed.load(), 2.0);
    EXPECT_TRUE (m.getPlayButton().getTooltip().contains (juce::String::fromUTF8 ("proofing at 2.0\xc3\x97")));

    for (int i = 0; i < 25; ++i)
        m.getPlayButton().onWheel (0.1f);

    EXPECT_DOUBLE_EQ (m.getRecorder().speed.load(), 3.0);
    m.getPlayButton().onMiddleClick();
    EXPECT_DOUBLE_EQ (m.getRecorder().speed.load(), 1.0);

    // An empty key press takes the binding away. The tooltips hold the key as text, so they are
    // rebuilt before the check, and the two spaces and the brackets must go along with the key.
    m.getKeymap().set (lk::undo, {});
    m.refreshTooltips();
    EXPECT_EQ (m.getUndoButton().getTooltip(), "Undo") << "an unbound key leaves the text alone";
}

TEST_F (Window, theMeterPaintsItsMarksAndThePeakHoldOfATestSignal)
{
    auto& m = *main;
    auto& meter = *m.getMeterStrip();
    const auto& p = lk::pal();

    // Half full scale (-6 dB) on both channels through the recorder's own callback.
    m.getRecorder().prepareForDevice (44100.0, 2, 2, 512);
    // The recorder is driven directly on the test's thread, in blocks of the size it was prepared
    // for. This needs no audio device and makes the level known exactly.
    juce::AudioBuffer<float> in (2, 512), out (2, 512);
    const juce::AudioIODeviceCallbackContext context;

    // 40 blocks of 512 samples are 20,480 samples, a little under half a second at 44,100 Hz.
    for (int block = 0; block < 40; ++block)
    {
        // The sine's phase is counted from the first block, not from the start of each one, so it
        // runs on smoothly over the joins. A step of 0.0627 radians per sample is about 440 Hz at
        // this rate.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                in.setSample (c, i, 0.5f * std::sin ((float) (block * 512 + i) * 0.0627f));

        m.getRecorder().audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512, context);
    }

    ASSERT_GT (m.getRecorder().peakHold[0].load(), 0.4f);

    const auto scale = lk::MeterStrip::scaleFor (meter.getHeight());
    EXPECT_EQ (scale.top, 54);
    EXPECT_EQ (scale.height, 488);

    const auto picture = meter.createComponentSnapshot (meter.getLocalBounds(), false, 1.0f);
    const auto b = scale.bottom();
    const auto h = scale.height;
    const auto x = 56 + 8;
    // Rows count downwards, so the hold's height is taken off the bottom of the scale. The row is
    // computed from the value the recorder really holds and cut to a whole number, as a sampled
    // sine need not touch 0.5 exactly. With x at 64, the second channel's bar is looked at 22 px
    // further right.
    const auto holdY = b - (int) (lk::MeterStrip::fractionOf (m.getRecorder().peakHold[0].load()) * (float) h);

    // The fractions 0.8 and 0.94 fit a scale of 1 + dB / 100: -20 dB gives 0.8 * 488 = 390 px
    // above the bottom, and -6 dB gives 0.94 * 488 = 458 px.
    EXPECT_EQ (picture.getPixelAt (x, b - (int) (0.8f * (float) h)), p.faint) << "the -20 dB mark";
    // A hold at about -6 dB lands on this mark or right beside it, so the pixel may have the
    // colour of either. For that reason just the empty well is ruled out here, where the -20 dB
    // mark is compared with its exact colour.
    EXPECT_NE (picture.getPixelAt (x, b - (int) (0.94f * (float) h)), p.well) << "the -6 dB mark";
    EXPECT_EQ (picture.getPixelAt (x, holdY), p.text) << "the peak hold, below -1 dB";
    EXPECT_EQ (picture.getPixelAt (x + 22, holdY), p.text) << "on the second channel too";
    EXPECT_NE (picture.getPixelAt (x, b - 20), p.well) << "the bar";
    EXPECT_EQ (picture.getPixelAt (x, scale.top + 4), p.well) << "nothing above the level";
    EXPECT_EQ (picture.getPixelAt (x, scale.top + 2), p.well);

    // A click on the strip clears the holds.
    clickAtSynced (meter.getScreenBounds().getCentre());
    // No further block is fed to the recorder, so a hold that has been cleared stays at zero and
    // the second picture can be taken without haste.
    ASSERT_TRUE (pumpUntil ([&] { return m.getRecorder().peakHold[0].load() == 0.0f; }, 3000));
    const auto after = meter.createComponentSnapshot (meter.getLocalBounds(), false, 1.0f);
    EXPECT_NE (after.getPixelAt (x, holdY), p.text);
}

TEST_F (Window, theSettingsDialogOpensOnEachTab)
{
    // The last two rows ask for tabs that do not exist: 7 is brought down to the last tab and -1
    // up to the first. Hence the separate field for the tab that is shown.
    struct Case { int asked, shown; const char* name; };
    const Case cases[] = { { 0, 0, "Audio" }, { 1, 1, "Shortcuts" }, { 2, 2, "About" }, { 7, 2, "About" }, { -1, 0, "Audio" } };

    for (auto& c : cases)
    {
        main->showDeviceSettings (c.asked);
        auto* dialog = showing<juce::DialogWindow>();
        // The dialog may not be up when showDeviceSettings() returns, so the pointer is looked up
        // afresh on every turn of the wait and is valid once the assertion has passed.
        ASSERT_TRUE (pumpUntil ([&] { return (dialog = showing<juce::DialogWindow>()) != nullptr; }, 5000));
        EXPECT_EQ (dialog->getName(), "Settings");
        EXPECT_FALSE (dialog->isResizable());

        juce::TabbedComponent* tabs = nullptr;
        // A search through the whole tree of components, as the tabs may be nested at any depth.
        // It is a std::function and not a plain auto lambda because it calls itself by name. It
        // does not go further down inside a tabbed component it has found.
        std::function<void (juce::Component&)> find = [&] (juce::Component& parent)
        {
            for (auto* child : parent.getChildren())
            {
                if (auto* t = dynamic_cast<juce::TabbedComponent*> (child))
                    tabs = t;
                else
                    find (*child);
            }
        };
        find (*dialog);
        ASSERT_NE (tabs, nullptr);
        EXPECT_EQ (tabs->getNumTabs(), 3);
        EXPECT_EQ (tabs->getCurrentTabIndex(), c.shown) << "asked for " << c.asked;
        EXPECT_EQ (tabs->getCurrentTabName(), c.name);

        // The picture is optional and is taken of the Shortcuts tab alone. An earlier file is
        // deleted first, because a FileOutputStream opened on an existing file appends to it. The
        // doubled brackets around the File keep the line from being read as the declaration of a
        // function.
        if (auto* path = std::getenv ("MARL_SETTINGS_SHOT"); path != nullptr && c.asked == 1)
        {
            pumpFor (300);
            juce::File (path).deleteFile();
            juce::FileOutputStream stream ((juce::File (path)));
            juce::PNGImageFormat().writeImageToStream (dialog->createComponentSnapshot (dialog->getLocalBounds()), stream);
        }

        // Escape closes it, as a person's key reaches the dialog once a click has focused
        // it. On the Shortcuts tab that click arms a row, whose Escape disarms it first.
        pumpFor (300);
        clickAtSynced (dialog->getContentComponent()->getScreenBounds().getTopLeft() + juce::Point<int> (545, 300));
        pumpFor (300);

        for (int press = 0; press < (c.shown == 1 ? 2 : 1); ++press)
        {
            xdotool ({ "key", "Escape" });
            pumpFor (300);
        }

        EXPECT_TRUE (pumpUntil ([] { return showing<juce::DialogWindow>() == nullptr; }, 5000)) << "Escape closes it, on " << c.name;

        // A dialog that Escape failed to close is deleted here. Otherwise the next case would find
        // it through showing() and test the wrong tab, and one failure would turn into several.
        if (auto* left = showing<juce::DialogWindow>())
            delete left;
    }

}

TEST_F (Window, rebindingOnTheShortcutsTabReachesTheTooltipsAndIsSaved)
{
    main->showDeviceSettings (1);
    juce::DialogWindow* dialog = nullptr;
    ASSERT_TRUE (pumpUntil ([&] { return (dialog = showing<juce::DialogWindow>()) != nullptr; }, 5000));
    pumpFor (300);

    lk::KeymapPanel* panel = nullptr;
    // The same kind of recursive search as for the tabs above, this time for the panel itself,
    // whose rowBounds() tells where to click without any fixed coordinates.
    std::function<void (juce::Component&)> find = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* k = dynamic_cast<lk::KeymapPanel*> (child))
                panel = k;
            else
                find (*child);
        }
    };
    find (*dialog);
    ASSERT_NE (panel, nullptr);

    // A click on the Undo row arms it; the next key becomes Undo's.
    clickAtSynced (panel->localPointToGlobal (panel->rowBounds (lk::undo).getCentre()));
    pumpFor (300);
    xdotool ({ "key", "u" });
    // The key travels through the X server, so its arrival is waited for. The failure message
    // prints the binding Undo has instead.
    ASSERT_TRUE (pumpUntil ([&] { return main->getKeymap().describe (lk::undo) == "U"; }, 3000)) << main->getKeymap().describe (lk::undo);

    EXPECT_EQ (main->getUndoButton().getTooltip(), "Undo  (U)");
    // The file is read as soon as the keymap shows the new key, and nothing here asks for a save.
    // The rebinding itself must therefore have written the preferences.
    const auto saved = juce::JSON::parse (lk::MainComponent::supportFolder().getChildFile ("settings.json"));
    EXPECT_EQ (saved["keys"]["8"].toString(), "U");

    // Deleted by hand, because the test leaves the dialog open and the window it belongs to is
    // about to be closed.
    delete dialog;
}

TEST_F (Window, theTitleIsRenamedInPlace)
{
    const auto span = lk::MainComponent::markSpan();
    // Opens the title's editor with a click 60 px to the right of the mark and types into it,
    // leaving the editor open so that the caller decides between Return and Escape. The typed text
    // must replace the old title: the second and third calls find "Act 1 Scene 2" in the editor,
    // and the first expects nothing but its own words.
    const auto rename = [&] (const juce::String& keys)
    {
        clickAtSynced (main->localPointToGlobal (juce::Point<int> (span + 60, 24)));
        pumpUntil ([&] { return main->isRenaming(); }, 10000);
        pumpFor (200);

        if (keys.isNotEmpty())
            xdotool ({ "type", "--delay", "20", keys });

        pumpFor (200);
    };

    rename ("Act 1: Scene 2?");
    ASSERT_TRUE (main->isRenaming());
    xdotool ({ "key", "Return" });
    ASSERT_TRUE (pumpUntil ([&] { return ! main->isRenaming(); }, 3000));
    // The colon and the question mark are dropped and everything else is kept, spaces included:
    // "Act 1: Scene 2?" becomes "Act 1 Scene 2".
    EXPECT_EQ (main->chapterTitle(), "Act 1 Scene 2") << "what a file name cannot hold is taken out";

    rename ("Anything");
    xdotool ({ "key", "Escape" });
    ASSERT_TRUE (pumpUntil ([&] { return ! main->isRenaming(); }, 3000));
    EXPECT_EQ (main->chapterTitle(), "Act 1 Scene 2") << "Escape leaves it";

    rename ("   ");
    xdotool ({ "key", "Return" });
    ASSERT_TRUE (pumpUntil ([&] { return ! main->isRenaming(); }, 3000));
    EXPECT_EQ (main->chapterTitle(), "Act 1 Scene 2") << "only spaces leave it";
}

TEST_F (Window, theLogoOpensTheAboutPageAndTheFooterLightsTheReadouts)
{
    // The pointing hand over the logo, and a click on it opens "About Marl".
    const auto logo = juce::Point<int> (40, 30);
    // The click also leaves the pointer over the logo, which is what the check of the cursor
    // further down relies on.
    clickAtSynced (main->localPointToGlobal (logo));
    juce::DialogWindow* about = nullptr;
    ASSERT_TRUE (pumpUntil ([&] { return (about = showing<juce::DialogWindow>()) != nullptr; }, 5000));
    EXPECT_EQ (about->getName(), "About Marl");
    EXPECT_TRUE (about->isResizable());
    EXPECT_EQ (main->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    delete about;

    // Fresh readouts within the limits light good, one outside lights bad; stale ones are outlined.
    const auto& p = lk::pal();
    // Every call takes a new picture, so it reads the lamp as it is at that moment. The x is the
    // 20 px margin plus the 60 px label plus half a lamp, and then 184 + 8 = 192 px for each
    // column: 85, 277 and 469. The y is 736 + 26 = 762.
    const auto lampAt = [&] (int column)
    {
        const auto picture = main->createComponentSnapshot (main->getLocalBounds(), false, 1.0f);
        // After the 60 px "ACX" label, three 184 px columns 8 px apart; each lamp is 10 px
        // across at its column's left edge, centred in the footer's inner 52 px.
        return picture.getPixelAt (80 + 5 + column * 192, 736 + 26);
    };

    EXPECT_EQ (lampAt (0), p.outline);
    // A copy is changed and handed back with the flag that marks it as fresh. The first two values
    // lie exactly on their limits, so the test would notice a comparison that leaves the limit
    // itself out.
    auto readouts = main->getReadouts();
    readouts.rms = -23.0;
    readouts.peak = -3.0;
    readouts.floor = -59.0;
    main->showReadouts (readouts, true);
    EXPECT_EQ (lampAt (0), p.good) << "an RMS of exactly -23 is within";
    EXPECT_EQ (lampAt (1), p.good) << "a peak of exactly -3 is within";
    EXPECT_EQ (lampAt (2), p.bad) << "a floor of -59 is not";
}

/** How many pixels of the window as the screen shows it differ from a full paint of
    it by more than 40 levels in a colour channel: what a repaint that missed a change
    leaves behind (a stale digit, lamp or icon is 100 levels and more off). The edges
    of anti-aliased shapes differ by a few levels between the window's own painting
    and a snapshot, up to 17 on the bright lamp, which is not what this looks for.
    -1 when the screen cannot be read. */
int pixelsOffAFullPaint (lk::MainComponent& main, juce::Rectangle<int>* where = nullptr)
{
    // The grab is made by a separate program, which reads what the X server holds and not what the
    // component would draw. The test's thread waits for it, so no message is handled between the
    // grab and the snapshot below, and both show the window in the same state.
    const auto file = juce::File::createTempFile (".png");
    juce::ChildProcess grab;

    if (! grab.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() })
        || ! grab.waitForProcessToFinish (10000))
        return -1;

    const auto screen = juce::ImageFileFormat::loadFrom (file);
    file.deleteFile();

    // No good picture gives -1, the same as a grab that could not be made. Callers wait for
    // exactly 0, so they take it as not settled yet and try again until their time runs out.
    if (! screen.isValid())
        return -1;

    // The window's place on the screen turns one picture's coordinates into the other's: the pixel
    // x, y of the snapshot is at.x + x, at.y + y on the screen. The snapshot is made at scale 1.0
    // so that the two match pixel for pixel.
    const auto at = main.getScreenPosition();
    const auto painted = main.createComponentSnapshot (main.getLocalBounds(), true, 1.0f);
    int off = 0;

    // The part of the window the screen shows (a window wider than the screen runs off it).
    const auto shown = juce::Rectangle<int> (screen.getWidth(), screen.getHeight()).getIntersection (main.getScreenBounds()) - at;

    for (int y = shown.getY(); y < shown.getBottom(); ++y)
        for (int x = shown.getX(); x < shown.getRight(); ++x)
        {
            const auto a = screen.getPixelAt (at.x + x, at.y + y), b = painted.getPixelAt (x, y);
            // The channels are compared one by one and the largest difference counts. 200 against
            // 150 in red alone is 50 and is counted; 17 in all three channels is not.
            const auto d = juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                       std::abs (a.getBlue() - b.getBlue()));
            if (d > 40)
            {
                ++off;

                // The rectangle grows to cover each differing pixel and is not cleared here, so
                // what an earlier call put into it stays until the caller empties it.
                if (where != nullptr)
                    *where = where->isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : where->getUnion ({ x, y, 1, 1 });
            }
        }

    return off;
}

TEST_F (Window, theTickRepaintsOnlyWhatChangedAndTheScreenKeepsUp)
{
    auto& m = *main;
    auto& r = m.getRecorder();
    layLaneTone (m, 0, 44100 * 4);
    m.getSession().noticeEdits();
    m.getLane (0)->repaint();

    // The pointer off the window, so no tooltip or hover comes and goes under the test.
    xdotool ({ "mousemove", "1275", "1020" });
    // One tick by hand takes in the tone and the changes made so far. The wait then gives the
    // repaints time to reach the screen, so that the ticks counted below start from a window at
    // rest.
    m.timerCallback();
    juce::Rectangle<int> where;
    ASSERT_TRUE (pumpUntil ([&] { return pixelsOffAFullPaint (m) == 0; }, 10000))
        << pixelsOffAFullPaint (m, &where) << " pixels differ from a full paint after the window settled, in "
        << where.toString();

    // No message loop runs between these ticks, so the window's own timer cannot slip in and
    // getTickRepaints() tells of the tick made just before.
    for (int tick = 0; tick < 5; ++tick)
    {
        m.timerCallback();
        EXPECT_TRUE (m.getTickRepaints().isEmpty()) << "at rest a tick repaints nothing, tick " << tick;
    }

    // Starting or stopping playback may change the clock as well as the buttons, so those cases
    // are allowed the union of the two areas.
    const auto areas = m.faceAreas();
    const auto transport = areas.clock.getUnion (areas.transportButtons);

    // The change to make and the area its repaint must stay within. An empty area means that the
    // tick must ask for no repaint of the window's face at all.
    struct Case { const char* what; std::function<void()> change; juce::Rectangle<int> within; };
    // The cases build on one another and cannot be shuffled: the transport has to start before it
    // can stop, and readouts have to be fresh before they go stale. The new title comes while
    // playback runs, which is why the check after painting makes an allowance for the clock.
    const Case cases[] = {
        { "the clock moving", [&] { r.playhead = 44100 * 75; }, areas.clock },
        { "the input lamp lighting", [&] { r.meterLevel[0] = 0.5f; }, areas.lamp },
        { "fresh readouts", [&]
          {
              auto readouts = m.getReadouts();
              readouts.rms = -20.0;
              readouts.peak = -2.0;
              readouts.floor = -65.0;
              m.showReadouts (readouts, true);
          }, areas.footer },
        { "the transport starting", [&] { m.playClicked(); }, transport },
        { "a new title", [&] { m.setChapterTitle ("Chapter 9"); }, areas.title },
        { "the transport stopping", [&] { m.stopPlayback(); }, transport },
        { "the readouts going stale", [&] { m.showReadouts (m.getReadouts(), false); }, areas.footer },
        { "the lanes' view moving on", [&] { m.getTimeline().viewStart = 44100; }, {} },   // the overview's own
    };

    for (auto& c : cases)
    {
        c.change();
        m.timerCallback();
        // Both sides must agree: a change with an area has to repaint something, and one without
        // has to repaint nothing. The next check then makes sure that the repaint does not spill
        // over its area, for a whole window repainted on every tick would pass this one.
        EXPECT_EQ (m.getTickRepaints().isEmpty(), c.within.isEmpty()) << c.what;
        EXPECT_TRUE (c.within.isEmpty() || c.within.contains (m.getTickRepaints().getBounds()))
            << c.what << " repaints " << m.getTickRepaints().getBounds().toString();
        EXPECT_TRUE (pumpUntil ([&] { return pixelsOffAFullPaint (m) == 0; }, 10000))
            << c.what << ": the screen still differs from a full paint in " << pixelsOffAFullPaint (m, &where)
            << " pixels, in " << where.toString();
        // Once painted, nothing is repainted again; only a running transport's clock may
        // have moved on meanwhile, as it does on a machine slow to paint.
        m.timerCallback();
        // The wait above ran the message loop, so a clock that is running may show a new time by
        // now. This lets such a repaint pass, though just while the transport is not stopped and
        // just inside the clock's area.
        const auto clockMoving = r.state.load() != lk::Stopped && areas.clock.contains (m.getTickRepaints().getBounds());
        EXPECT_TRUE (m.getTickRepaints().isEmpty() || clockMoving)
            << c.what << ", once painted, is not repainted again; it repaints " << m.getTickRepaints().getBounds().toString();
    }

    // The level was set by hand for the lamp's case, with no callback to bring it down again.
    r.meterLevel[0] = 0.0f;
}

TEST_F (Window, theLanesKeepUpWithThePlayheadAndTheGrowingTakeWithNoStaleColumn)
{
    auto& m = *main;
    auto& r = m.getRecorder();
    auto& lane = *m.getLane (0);
    constexpr int toneLength = 44100 * 4;
    layLaneTone (m, 0, toneLength);
    m.getSession().noticeEdits();
    lane.repaint();

    xdotool ({ "mousemove", "1275", "1020" });
    juce::Rectangle<int> where;
    // Waits until the screen matches a full paint. The rectangle is emptied first, so that a
    // failure names the pixels of this step and not those of an earlier one. The second count, in
    // the message, is made when the wait has failed and fills the rectangle again.
    const auto screenKeepsUp = [&] (const juce::String& what)
    {
        where = {};
        EXPECT_TRUE (pumpUntil ([&] { return pixelsOffAFullPaint (m) == 0; }, 10000))
            << what << ": the screen differs from a full paint in " << pixelsOffAFullPaint (m, &where)
            << " pixels, in " << where.toString();
    };

    screenKeepsUp ("settled");

    // While playing, the playhead steps by parts of a column, whole columns and a jump
    // back; each old line must go and each new one show. None of them turns the page.
    const auto column = lane.view.samplesPerPixel;
    // Turns a distance in screen columns into a sample position, counted from one second into the
    // tone. At 100 samples per pixel, 0.4 columns is sample 44,140 and 3.5 columns is 44,450, so
    // fractions land inside a column.
    const auto at = [&] (double columns) { return (juce::int64) (44100.0 + columns * column); };
    m.playClicked();
    ASSERT_EQ (r.state.load(), (int) lk::Playing);

    // From 0.0 to 0.4 the position moves by less than a column, the next steps cross one or more,
    // and from 40.0 to 10.0 it goes backwards. A repaint that covers just the strip ahead of the
    // old line would leave that line standing in the last step.
    for (const auto columns : { 0.0, 0.4, 1.0, 2.0, 3.5, 40.0, 10.0 })
    {
        r.playhead = at (columns);
        screenKeepsUp ("the playhead " + juce::String (columns) + " columns on");
    }

    m.stopPlayback();
    screenKeepsUp ("the playhead gone at a stop");

    // A take rolling on at the chapter's end: its peaks grow by pieces that end inside a
    // column and inside a bin, and the playhead follows them.
    auto live = std::make_unique<lk::Peaks>();
    // The peaks are made for one channel. The raw pointer is kept because ownership goes to the
    // recorder a few lines down; it may be used until takePeaks is reset at the end of the test.
    live->reset (1);
    auto* peaks = live.get();
    // The take is faked by setting the recorder's fields. The state comes last, so that the punch
    // point, the playhead and the peaks are all in place by the time the window sees a recording.
    r.punchPoint = toneLength;
    r.playhead = toneLength;
    r.takePeaks = std::move (live);
    r.state = lk::Recording;
    screenKeepsUp ("recording starting");

    std::vector<float> sound;
    juce::int64 recorded = 0;

    // The pieces add up to 10.7 columns and mostly end between two columns. At 100 samples per
    // pixel they end at 30, 80, 180, 450, 1050 and 1070 samples, so the column drawn last often
    // has to be drawn again when more sound arrives.
    for (const auto columns : { 0.3, 0.5, 1.0, 2.7, 6.0, 0.2 })
    {
        const auto n = (int) (columns * column);
        sound.resize ((size_t) n);

        // The position counts from the start of the take, so the wave runs on from piece to piece.
        // Its height changes every 20,000 samples, from 0.2 to 0.4 to 0.6 and round again, which
        // gives the columns different heights once the take is long enough.
        for (int i = 0; i < n; ++i)
            sound[(size_t) i] = 0.6f * std::sin ((float) (recorded + i) * 0.05f) * (float) (1 + (recorded + i) / 20000 % 3) / 3.0f;

        const float* channels[] = { sound.data() };
        // The peaks are added before the playhead moves to the take's new end, the punch point
        // plus what has been recorded. The playhead thus never stands beyond the peaks there are.
        peaks->append (channels, 1, n);
        recorded += n;
        r.playhead = toneLength + recorded;
        screenKeepsUp ("the take " + juce::String (recorded) + " samples long");
    }

    // The recording ends before its peaks are freed, so the lane is not asked to draw a take whose
    // peaks are gone. The pointer kept above is not valid after this.
    r.state = lk::Stopped;
    r.takePeaks.reset();
    r.playhead = 0;
}

TEST_F (Window, thePlayButtonPausesResumesAndPlaysTheSelection)
{
    auto& m = *main;
    layLaneTone (m, 0, 44100 * 4);
    m.getRecorder().setCursor (1000);

    m.playClicked();
    EXPECT_EQ (m.getRecorder().state.load(), (int) lk::Playing);
    // The playhead is moved by hand to a place that is neither the start nor the cursor's 1000.
    // Resuming from 5000 can then not be mistaken for starting over from the cursor.
    m.getRecorder().playhead.store (5000);
    m.playClicked();
    EXPECT_EQ (m.getRecorder().state.load(), (int) lk::Paused);
    EXPECT_EQ (m.getRecorder().playhead.load(), 5000) << "the playhead stays where it was";
    m.playClicked();
    EXPECT_EQ (m.getRecorder().state.load(), (int) lk::Playing);
    EXPECT_EQ (m.getRecorder().playhead.load(), 5000) << "and resumes from there";
    m.getRecorder().spaceKey();
    EXPECT_EQ (m.getRecorder().state.load(), (int) lk::Stopped) << "the space key stops instead";

    // Playing a selection moves the cursor to its start and sets the stopping point to its end,
    // here 20,000 and 30,000, in place of the cursor set at the beginning.
    m.getRecorder().setSelection (20000, 30000);
    m.playClicked();
    EXPECT_EQ (m.getRecorder().state.load(), (int) lk::Playing);
    EXPECT_EQ (m.getRecorder().cursor.load(), 20000);
    EXPECT_EQ (m.getRecorder().stopAt.load(), 30000) << "a selection plays to its end only";
    m.getRecorder().spaceKey();
}

TEST (Preferences, areReadOnceAtTheStartAndWrittenWhole)
{
    const auto file = lk::MainComponent::supportFolder().getChildFile ("settings.json");

    // Where the old file goes when it could not be read in full. The cases expect it to exist
    // exactly when the user has been told.
    const auto keptBeside = file.getSiblingFile ("settings.json.unreadable");

    // told: the file could not be read in full, so it is kept beside and the user hears it once.
    struct Case { juce::MemoryBlock bytes; std::function<bool (const lk::MainComponent&)> holds; const char* what; bool told; };
    // The bytes are taken without a terminating zero, so the file holds the text and nothing after
    // it.
    const auto bytesOf = [] (const juce::String& t) { return juce::MemoryBlock (t.toRawUTF8(), t.getNumBytesAsUTF8()); };
    // JUCE's own base64 form starts with the block's size and a dot, so these three bytes are
    // written as "3." and some characters. The last case uses the same form with sizes that do not
    // fit what follows.
    const juce::MemoryBlock someState ("\x01\x02\x03", 3);
    const auto defaults = [] (const lk::MainComponent& m) { return m.exportSettings().format == 2 && m.exportSettings().exportRate == 44100.0
                                                                   && m.getPluginStates().empty() && ! m.hasSeenManual(); };
    // The first cases are sound JSON with unusual values, which are converted and not refused: 4.9
    // is cut down to 4, not rounded to 5. The later ones lose something in the reading, and those
    // are the ones the user is told of. Each row's function looks at the finished component, so it
    // sees values after conversion.
    const Case cases[] = {
        { bytesOf ("{\"format\": 4.9}"), [] (auto& m) { return m.exportSettings().format == 4; }, "a format of 4.9 is 4", false },
        { bytesOf ("{\"mono\": 0.5}"), [] (auto& m) { return m.exportSettings().mono; }, "a mono of 0.5 is on", false },
        { bytesOf ("{\"mono\": \"0\"}"), [] (auto& m) { return ! m.exportSettings().mono; }, "a mono of \"0\" is off", false },
        { bytesOf ("{\"compAmount\": 9, \"exportRate\": 0}"), [] (auto& m) { return m.masterSettings().cAmt == 9 && m.exportSettings().exportRate == 0.0; },
          "no range is checked here", false },
        { bytesOf ("{\"seenManual\": true}"), [] (auto& m) { return m.hasSeenManual() && m.exportSettings().format == 2 && m.masterSettings().target == -20.5
                                                                    && ! m.getHelpButton().isPulsing(); },
          "only the keys present change; a seen manual does not pulse", false },
        { bytesOf ("{\"larkspurEffects\": {\"nothing\": {}, \"gate\": {}}, \"pluginSettings\": {\"a\": \"\", \"c\": \"" + someState.toBase64Encoding() + "\"}}"),
          [] (auto& m) { return m.getStageSettings().size() == 1 && m.getStageSettings().count (6) == 1 && m.getPluginStates().size() == 1
                                 && m.getPluginStates().count ("c") == 1; },
          "only the gate stage, and the one state there is", false },

        // Damaged files: what can be read is, value by value; the rest keeps its default.
        { bytesOf ("[1, 2]"), [] (auto& m) { return ! m.hasSeenManual() && m.getHelpButton().isPulsing(); }, "not an object: the defaults", true },
        { bytesOf ("{\"format\": 0, \"mono\": fal"), defaults, "cut off part way", true },
        { bytesOf (""), defaults, "empty", true },
        { [] { juce::MemoryBlock b; b.setSize (4096, true); return b; }(), defaults, "nothing but NUL bytes", true },
        { bytesOf (juce::String::repeatedString ("{\"a\":", 100000) + "1" + juce::String::repeatedString ("}", 100000)), defaults,
          "nested 100,000 deep", true },
        { bytesOf ("{\"format\": \"mp3\", \"exportRate\": [], \"ceiling\": -3, \"keys\": 7, \"device\": {}}"),
          [] (auto& m) { return m.exportSettings().format == 2 && m.exportSettings().exportRate == 44100.0 && m.masterSettings().ceiling == -3.0; },
          "wrong types keep their defaults, the rest is read", true },
        { bytesOf ("{\"pluginSettings\": {\"x\": \"-1.AAAA\", \"y\": \"2000000000.AAAA\", \"z\": {}, \"c\": \"" + someState.toBase64Encoding() + "\"}}"),
          [] (auto& m) { return m.getPluginStates().size() == 1 && m.getPluginStates().count ("c") == 1; },
          "states whose sizes lie are dropped before anything is allocated", true },
    };

    for (auto& c : cases)
    {
        // Both names are cleared first, so that a copy kept by the case before cannot pass for
        // this one's.
        keptBeside.deleteFile();
        file.deleteFile();
        // The content is written as raw bytes, since some cases are not text at all and the copy
        // kept aside is compared byte for byte.
        ASSERT_TRUE (file.create().wasOk() && file.appendData (c.bytes.getData(), c.bytes.getSize()));

        {
            // The preferences are read as the component is built, so building it is the whole
            // test. It is gone again before the alert is looked at, which means that the alert has
            // to outlive the window that asked for it.
            lk::MainComponent main;
            EXPECT_TRUE (c.holds (main)) << c.what;
        }

        const auto alert = showingAlert();
        EXPECT_EQ (alert != nullptr && alert->getName() == "Preferences reset", c.told) << c.what;
        EXPECT_EQ (keptBeside.existsAsFile(), c.told) << c.what;

        if (c.told)
        {
            juce::MemoryBlock kept;
            keptBeside.loadFileAsData (kept);
            EXPECT_TRUE (kept == c.bytes) << c.what << ": the old file is kept byte for byte";
            EXPECT_TRUE (alert != nullptr && showingAlert() != nullptr) << c.what;

            // Of all the cases just the one nested 100,000 deep is this large: 5 characters to
            // open and 1 to close each level, and the number in the middle, make 600,001 bytes.
            // One picture of the alert is enough.
            if (c.bytes.getSize() > 100000)
            {
                pumpFor (300);
                screenshot ("preferences-reset.png");
            }
        }

        dismissAlerts();
        lk::MainComponent::projectsFolder().deleteRecursively();
    }

    keptBeside.deleteFile();

    // A write carries every key but "device" (no device state here), with \r\n line ends,
    // and reads back to the same members; the de-esser is never written.
    file.deleteFile();
    {
        lk::MainComponent main;
        // The values differ from the defaults, so reading them back proves that they were written.
        // The de-esser is switched on for the opposite reason: it must be off again in the next
        // component, as it has no place in the file.
        main.exportSettings().format = 0;
        main.exportSettings().head = 1.25;
        main.masterSettings().ceiling = -4.0;
        main.masterSettings().deess = true;
        main.markManualSeen();
        main.savePreferences();
    }
    lk::MainComponent::projectsFolder().deleteRecursively();

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // With every \r\n pair taken out, a line feed still left would be one that had no carriage
    // return before it.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    const auto written = juce::JSON::parse (text);
    EXPECT_EQ (written.getDynamicObject()->getProperties().size(), written.hasProperty ("device") ? 25 : 24);
    EXPECT_FALSE (text.contains ("deess"));

    lk::MainComponent again;
    EXPECT_EQ (again.exportSettings().format, 0);
    EXPECT_DOUBLE_EQ (again.exportSettings().head, 1.25);
    EXPECT_DOUBLE_EQ (again.masterSettings().ceiling, -4.0);
    EXPECT_FALSE (again.masterSettings().deess);
    EXPECT_TRUE (again.hasSeenManual());
    file.deleteFile();
}

/** The titles of every alert showing, in the desktop's order. */
juce::StringArray alertTitles()
{
    juce::StringArray titles;
    auto& desktop = juce::Desktop::getInstance();

    // The desktop's list holds windows of every kind. Alerts that exist but are not showing are
    // passed over, so one that has been dismissed and not yet deleted is not counted.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (alert->isShowing())
                titles.add (alert->getName());

    return titles;
}

/** While this lives, a thread lets go of any read that waits on one of the FIFOs for
    longer than the limit (by opening it for writing), so a reader that waits on one
    fails its test instead of hanging the run. */
class FifoWatch
{
public:
    explicit FifoWatch (juce::Array<juce::File> watched, int limitMs = 20000)
        : fifos (std::move (watched)),
          thread ([this, limitMs]
          {
              // The limit is counted from the moment the thread starts. Until then it does nothing
              // but sleep and look at the flag, so a start that does not wait on a file is left
              // undisturbed.
              const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

              while (! done.load())
              {
                  if (juce::Time::getMillisecondCounter() > until)
                  {
                      for (auto& fifo : fifos)
                      {
                          // Opening a FIFO for writing without blocking succeeds just when someone
                          // has it open for reading or is waiting to, and fails at once otherwise.
                          // A valid descriptor is therefore the sign of a waiting reader. Opening
                          // it lets that reader's open() return, and closing it gives the reader
                          // an end of file.
                          const auto fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

                          if (fd >= 0)
                          {
                              ::close (fd);
                              waited.store (true);
                          }
                      }
                  }

                  std::this_thread::sleep_for (std::chrono::milliseconds (20));
              }
          })
    {
    }

    ~FifoWatch()
    {
        // The flag has to be set before the join, or the thread would loop for ever. The join
        // itself cannot be left out: destroying a std::thread that is still joinable ends the
        // program. It waits for about one sleep of 20 ms at most.
        done.store (true);
        thread.join();
    }

    /** True when a read had to be let go. */
    bool hadToLetGo() const     { return waited.load(); }

private:
    juce::Array<juce::File> fifos;
    std::atomic<bool> done { false }, waited { false };
    // Kept as the last member. Members are built in the order they are declared, and the thread
    // starts running at once and uses the list and both flags, which must exist by then.
    std::thread thread;
};

TEST (SupportFiles, aDamagedOrHostileOneIsToldOnceAndTheWindowStartsOnDefaults)
{
    const auto support = lk::MainComponent::supportFolder();
    support.createDirectory();

    // make puts the file of a case in place, as text, a FIFO or a link, and title is the one alert
    // that the start must show for it.
    struct Case
    {
        const char* what;
        const char* name;
        std::function<void (const juce::File&)> make;
        const char* title;
    };

    // The assertions in these makers end the maker alone and not the test, since a fatal assertion
    // just returns from the function it stands in. The failure is still recorded.
    const auto fifo = [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); };
    const auto toZero = [] (const juce::File& f) { ASSERT_EQ (::symlink ("/dev/zero", f.getFullPathName().toRawUTF8()), 0); };
    // Returns a function that writes the text. The string is captured by value, because the one
    // passed in is a temporary that is gone by the time the case runs.
    const auto text = [] (juce::String t) { return [t] (const juce::File& f) { ASSERT_TRUE (f.replaceWithText (t)); }; };
    // 50,000 pairs of 3 and 4 characters, 350,000 in all: a small file, and still deep enough to
    // exhaust the stack of a parser that calls itself for every level.
    const auto deep = juce::String::repeatedString ("<a>", 50000) + juce::String::repeatedString ("</a>", 50000);

    const Case cases[] = {
        { "a plug-in list nested 50,000 deep", "plugins.xml", text ("<KNOWNPLUGINS>" + deep + "</KNOWNPLUGINS>"), "Plugin list reset" },
        { "a plug-in list that is a FIFO", "plugins.xml", fifo, "Plugin list reset" },
        { "a plug-in list that leads to /dev/zero", "plugins.xml", toZero, "Plugin list reset" },
        { "a device state nested 50,000 deep", "settings.json",
          text ("{\"seenManual\": 1, \"device\": \"<DEVICESETUP>" + deep + "</DEVICESETUP>\"}"), "Preferences reset" },
        { "preferences that are a FIFO", "settings.json", fifo, "Preferences reset" },
        { "preferences that lead to /dev/zero", "settings.json", toZero, "Preferences reset" },
        { "macros cut off part way", "Macros.json", text ("{\"macros\": [{\"name\": \"Cut\", \"steps\": [{\"lark"), "Macros could not be read" },
        { "macros that are a FIFO", "Macros.json", fifo, "Macros could not be read" },
        { "macros that lead to /dev/zero", "Macros.json", toZero, "Macros could not be read" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = support.getChildFile (c.name);
        const auto kept = support.getChildFile (juce::String (c.name) + ".unreadable");
        ::unlink (file.getFullPathName().toRawUTF8());
        ::unlink (kept.getFullPathName().toRawUTF8());
        c.make (file);

        {
            // Declared before the component, so it is destroyed after it and watches the closing
            // as well as the start. Both names are on the list because the FIFO goes by the second
            // one once it has been moved aside.
            FifoWatch watch ({ file, kept });
            lk::MainComponent main;
            EXPECT_FALSE (watch.hadToLetGo()) << "the start waited on the file";

            // On defaults: no plug-ins, no macros, the manual not yet seen (unless the file
            // that said so was read).
            EXPECT_EQ (main.getPluginHost().knownPlugins.getNumTypes(), 0);
            EXPECT_TRUE (main.getMacroStore().macros.empty());
            EXPECT_EQ (main.hasSeenManual(), juce::String (c.what).startsWith ("a device state")) << "the rest is read";
        }

        ASSERT_TRUE (pumpUntil ([] { return ! alertTitles().isEmpty(); }, 5000));
        EXPECT_EQ (alertTitles(), juce::StringArray (c.title)) << "told once, with nothing else";

        if (auto* alert = showingAlert())
        {
            EXPECT_TRUE (alert->getDescription().contains (kept.getFullPathName())) << alert->getDescription();
        }

        // lstat() looks at the link itself. stat() would follow it to /dev/zero and say nothing
        // about whether the link was kept.
        struct stat info;
        EXPECT_EQ (::lstat (kept.getFullPathName().toRawUTF8(), &info), 0) << "kept aside as " << kept.getFileName();

        // For the preferences that were a FIFO or a link, the thing kept aside must still be one.
        // A copy made by reading it would be a regular file. The device state is left out, as it
        // is a regular file to begin with.
        if (juce::String (c.name) == "settings.json" && std::strcmp (c.what, "a device state nested 50,000 deep") != 0)
        {
            EXPECT_TRUE (S_ISFIFO (info.st_mode) || S_ISLNK (info.st_mode)) << "moved aside as it is, never read";
        }

        dismissAlerts();
        lk::MainComponent::projectsFolder().deleteRecursively();

        // The next start has nothing to say: by the time messages posted after it have
        // gone round three times, any alert it asked for would be up.
        bool settled = false;
        {
            lk::MainComponent again;
            // The callbacks run in the wait below, when the second component is gone already, so
            // the flag lives outside the block. Each callback posts the next one, which goes to
            // the end of the queue, behind whatever the start had posted by then.
            juce::MessageManager::callAsync ([&settled]
            {
                juce::MessageManager::callAsync ([&settled] { juce::MessageManager::callAsync ([&settled] { settled = true; }); });
            });
        }

        ASSERT_TRUE (pumpUntil ([&settled] { return settled; }, 5000));
        EXPECT_TRUE (alertTitles().isEmpty()) << alertTitles().joinIntoString (", ");
        dismissAlerts();
        lk::MainComponent::projectsFolder().deleteRecursively();

        ::unlink (kept.getFullPathName().toRawUTF8());
        ::unlink (file.getFullPathName().toRawUTF8());
    }
}

TEST (SupportFiles, preferencesThatCannotBeReadAreMovedAsideOrNeverWrittenOver)
{
    const auto support = lk::MainComponent::supportFolder();
    support.createDirectory();
    const auto file = support.getChildFile ("settings.json");
    const auto kept = support.getChildFile ("settings.json.unreadable");
    const auto path = file.getFullPathName().toStdString();
    // A file keeps its inode number when it is renamed, and a copy gets a new one, so comparing
    // the numbers tells the two apart. 0 stands for a name that does not exist.
    const auto inodeOf = [] (const juce::File& f)
    {
        struct stat info;
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : (ino_t) 0;
    };

    struct Case
    {
        const char* what;
        bool unreadable;        // readable by its owner alone, and the window started as another user
        bool folderLocked;      // nor may that user change the support folder
    };

    const Case cases[] = {
        { "preferences left readable only by root", true, false },
        { "preferences of 900 MB (a sparse file)", false, false },
        { "preferences readable only by root, in a folder only root may change", true, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file.replaceWithText ("{\"seenManual\": true, \"format\": 1}"));

        if (c.unreadable)
        {
            ASSERT_EQ (::chmod (path.c_str(), 0), 0);
        }
        else
        {
            // The file is made longer without writing anything, so it takes up hardly any disk.
            // Its beginning is still the JSON written above; what stands in the way of reading it
            // is the size of 900 * 1,048,576 = 943,718,400 bytes.
            ASSERT_EQ (::truncate (path.c_str(), (off_t) 900 << 20), 0);
        }

        if (c.folderLocked)
        {
            // Without write permission on the folder, no name in it can be added, renamed or
            // removed. The file can then be neither moved aside nor replaced.
            ASSERT_EQ (::chmod (support.getFullPathName().toRawUTF8(), 0555), 0);
        }

        const auto before = inodeOf (file);

        {
            // Built before the component, so that the start runs under the files' permissions. The
            // thread gets its capabilities back at the end of the block, and the chmod, the
            // readings and the clean-up after it run with them.
            lkunit::WithoutReadOverride asAnotherUser;

            // Asked just for the cases whose file has no permissions. The large file can be opened
            // by anyone, so there the answer would be no and the case would be skipped for
            // nothing.
            if (c.unreadable && ! asAnotherUser.permissionsHoldFor (path.c_str()))
                GTEST_SKIP() << "this thread reads a file no one may read: its permissions cannot be made to hold";

            lk::MainComponent main;
            EXPECT_FALSE (main.hasSeenManual()) << "on defaults";
            ASSERT_TRUE (pumpUntil ([] { return ! alertTitles().isEmpty(); }, 5000));
            EXPECT_EQ (alertTitles(), juce::StringArray ("Preferences reset")) << "told once, with nothing else";

            if (auto* alert = showingAlert())
            {
                const auto said = alert->getDescription();
                // The alert must name the place where the old file is to be found now: its own
                // path when the folder is locked, and the name beside it when it could be moved.
                EXPECT_TRUE (said.contains (c.folderLocked ? file.getFullPathName() : kept.getFullPathName())) << said;
                EXPECT_EQ (said.contains ("nothing is written over it"), c.folderLocked) << said;
            }

            dismissAlerts();
        }

        ::chmod (support.getFullPathName().toRawUTF8(), 0755);

        if (c.folderLocked)
        {
            // Neither read nor kept: it is just as it was, and nothing was put beside it.
            EXPECT_EQ (inodeOf (file), before);
            EXPECT_EQ (file.loadFileAsString(), "{\"seenManual\": true, \"format\": 1}");
            EXPECT_EQ (inodeOf (kept), (ino_t) 0);
        }
        else
        {
            // The very file is kept (renamed, not copied), and a new one written in its place.
            EXPECT_EQ (inodeOf (kept), before);
            EXPECT_NE (inodeOf (file), (ino_t) 0);
            EXPECT_NE (inodeOf (file), before);
            // Less than 1 MiB shows that the file now under the name is a newly written one and
            // not the 900 MB file.
            EXPECT_LT (file.getSize(), (juce::int64) 1 << 20);

            bool settled = false;
            {
                // The second start runs under the same permissions as the first, so the new file
                // has to be readable without root's override if nothing is to be told.
                lkunit::WithoutReadOverride asAnotherUser;
                lk::MainComponent again;
                juce::MessageManager::callAsync ([&settled]
                {
                    juce::MessageManager::callAsync ([&settled] { juce::MessageManager::callAsync ([&settled] { settled = true; }); });
                });
            }

            ASSERT_TRUE (pumpUntil ([&settled] { return settled; }, 5000));
            EXPECT_TRUE (alertTitles().isEmpty()) << "told once: " << alertTitles().joinIntoString (", ");
            dismissAlerts();
        }

        lk::MainComponent::projectsFolder().deleteRecursively();
        ::unlink (kept.getFullPathName().toRawUTF8());
        ::unlink (path.c_str());
    }
}

TEST (SupportFiles, preferencesTooLargeToReadBackLeaveOutTheLargestPluginStates)
{
    const auto support = lk::MainComponent::supportFolder();
    support.createDirectory();
    const auto file = support.getChildFile ("settings.json");
    file.deleteFile();

    const auto plugin = [] (const char* name)
    {
        juce::PluginDescription d;
        d.name = name;
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = juce::String ("/usr/lib/vst3/") + name + ".vst3";
        d.uniqueId = juce::String (name).hashCode();
        return d;
    };

    // The seed is fixed, so the same size gives the same bytes again. That lets the check further
    // down build the expected state anew instead of keeping it.
    const auto state = [] (size_t bytes)
    {
        juce::MemoryBlock block (bytes);
        juce::Random (3).fillBitsRandomly (block.getData(), block.getSize());
        return block;
    };

    // Three states of some megabytes each, as reverbs holding their impulses keep them:
    // together they are more than the preferences are read back at.
    const juce::PluginDescription plugins[] = { plugin ("Large"), plugin ("Middle"), plugin ("Small") };
    // 30 MiB in all, which grow by a third as base64 text to about 40 MiB. Without the largest it
    // is 18 MiB, or about 24 MiB of text. The limit on the file has to lie between the two for
    // this test to mean what it says.
    const size_t sizes[] = { (size_t) 12 << 20, (size_t) 10 << 20, (size_t) 8 << 20 };

    {
        lk::MainComponent main;

        for (int i = 0; i < 3; ++i)
        {
            main.applyOnePlugin (plugins[i], state (sizes[i]));
            dismissAlerts();
        }

        // Leaving out concerns the file alone: the component in memory still holds the state that
        // was too large to be written with the others.
        EXPECT_EQ (main.getPluginStates().size(), 3u) << "this run keeps every one";
    }

    dismissAlerts();
    EXPECT_LE (file.getSize(), lk::wholefile::settingsBytes);

    bool settled = false;
    {
        lk::MainComponent again;
        const auto& states = again.getPluginStates();
        // Looked up with count(), as at() would throw for a missing state. The two assertions that
        // follow stop the test before at() is used on a state that is not there.
        EXPECT_EQ (states.count (plugins[0].createIdentifierString()), 0u) << "the largest was left out";
        ASSERT_EQ (states.count (plugins[1].createIdentifierString()), 1u);
        ASSERT_EQ (states.count (plugins[2].createIdentifierString()), 1u);
        EXPECT_TRUE (states.at (plugins[2].createIdentifierString()) == state (sizes[2]));
        juce::MessageManager::callAsync ([&settled]
        {
            juce::MessageManager::callAsync ([&settled] { juce::MessageManager::callAsync ([&settled] { settled = true; }); });
        });
    }

    ASSERT_TRUE (pumpUntil ([&settled] { return settled; }, 5000));
    // Other alerts are let pass here, unlike in the tests above, which want none. What must not
    // happen is that the program refuses a file it wrote itself.
    EXPECT_FALSE (alertTitles().contains ("Preferences reset")) << alertTitles().joinIntoString (", ");
    dismissAlerts();
    lk::MainComponent::projectsFolder().deleteRecursively();
    file.deleteFile();
}

TEST_F (Window, quittingWithEmptyLanesAsksNothingAndLeavesNoFolder)
{
    // A copy of the path, since it is needed after the window that gave it has been closed.
    const auto folder = main->getWorkingFolder();
    ASSERT_TRUE (folder.isDirectory()) << "the working folder is made at the start";

    bool quit = false;
    // The answer false means that there is nothing to ask and the caller may quit at once. The
    // function handed over is then not called, so the caller must not wait for it.
    EXPECT_FALSE (main->askBeforeQuitting ([&] { quit = true; }));
    pumpFor (300);
    EXPECT_EQ (showing<juce::AlertWindow>(), nullptr);
    EXPECT_FALSE (quit);

    closeWindow();
    EXPECT_FALSE (folder.exists());
}

TEST_F (Window, quittingWithEmptyLanesKeepsAFileWhoseNameCannotBeRead)
{
    // A lone 0x80 in a name, with enough after it that reading it the framework's
    // way would overrun.
    const auto folder = main->getWorkingFolder();
    // The path is kept as plain bytes and used with system calls, because a juce::String is meant
    // to hold valid text. The space after \x80 is needed too: it ends the escape, which would
    // otherwise take in the letter a as another hex digit.
    const auto odd = folder.getFullPathName().toStdString() + "/\x80 a file of someone else's, named in Latin-1";
    const auto fd = ::open (odd.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE (fd, 0);
    ::close (fd);

    EXPECT_FALSE (main->askBeforeQuitting ([] {}));
    closeWindow();
    EXPECT_EQ (::access (odd.c_str(), F_OK), 0) << "the file stays";
    EXPECT_TRUE (folder.getChildFile ("closed").existsAsFile());
    // Deleted with the program's own function, so that the framework's recursive delete in
    // TearDown() does not come upon the odd name.
    lk::deleteFolder (folder);
}

TEST_F (Window, aTakeRecordedThenUndoneIsNotDeletedAtQuit)
{
    const auto folder = main->getWorkingFolder();
    layLaneTone (*main, 0, 4410);
    main->getSession().noticeEdits();
    // The undo leaves the lanes empty, so quitting asks nothing, as with a session never used. The
    // difference is the take's file on disk, and because of it the folder must stay and be marked
    // as closed.
    main->getSession().undo();
    ASSERT_EQ (main->getSession().track (0).chapter.length(), 0);

    EXPECT_FALSE (main->askBeforeQuitting ([] {}));
    closeWindow();
    EXPECT_TRUE (folder.getChildFile ("take1.wav").existsAsFile()) << "a take of the session stays";
    EXPECT_TRUE (folder.getChildFile ("closed").existsAsFile());
}

/** Records a take through the recorder's own callback, as a device would drive it. */
void recordSomething (lk::MainComponent& m, int blocks)
{
    // The recorder has to be prepared before it is punched in, and punched in before the first
    // block arrives. 60 blocks of 512 samples are 30,720 samples, about 0.7 seconds. The take is
    // left running, so the caller decides how it ends.
    m.getRecorder().prepareForDevice (44100.0, 1, 2, 512);
    m.getRecorder().punch (false);
    juce::AudioBuffer<float> in (1, 512), out (2, 512);
    const juce::AudioIODeviceCallbackContext context;

    for (int block = 0; block < blocks; ++block)
    {
        for (int i = 0; i < 512; ++i)
            in.setSample (0, i, 0.2f * std::sin ((float) (block * 512 + i) * 0.05f));

        m.getRecorder().audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
        // A short run of the message loop between the blocks, so that they do not all arrive in
        // one burst with no time for anything else.
        pumpFor (2);
    }
}

/** The quit question as a person meets it; the alert's button in this platform's place. */
::testing::AssertionResult clickAnswer (const juce::String& text)
{
    juce::AlertWindow* alert = nullptr;

    if (! pumpUntil ([&] { return (alert = showing<juce::AlertWindow>()) != nullptr; }, 5000))
        return ::testing::AssertionFailure() << "no question appeared";

    pumpFor (300);
    // Looked up again because messages ran for 300 ms in between, and the pointer found before may
    // no longer be good.
    alert = showing<juce::AlertWindow>();

    if (alert->getName() != "Save before closing?")
        return ::testing::AssertionFailure() << "the question is titled " << alert->getName();

    // The buttons are gathered in the order of the alert's children and compared as a whole, so a
    // missing, extra or misplaced one fails before anything is clicked.
    juce::StringArray order;

    for (auto* child : alert->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            order.add (b->getButtonText());

    if (order != juce::StringArray { "Save", "Close without saving", "Cancel" })
        return ::testing::AssertionFailure() << "buttons " << order.joinIntoString (", ");

    return clickButtonOf (*alert, text);
}

TEST_F (Window, quittingDuringTheFirstTakeKeepsItAndAsks)
{
    recordSomething (*main, 60);
    ASSERT_EQ (main->getRecorder().state.load(), (int) lk::Recording);

    // A counter instead of a flag, so that being told to quit twice would show.
    int quits = 0;
    ASSERT_TRUE (main->askBeforeQuitting ([&] { ++quits; })) << "the first take counts as audio at stake";
    EXPECT_EQ (main->getRecorder().state.load(), (int) lk::Stopped);
    EXPECT_GT (main->getSession().track (0).chapter.length(), 0) << "the take went into its chapter first";
    // The answer is true again, as the question is still open, and the second function is not
    // called: after Cancel the count must be 0 for both requests.
    EXPECT_TRUE (main->askBeforeQuitting ([&] { ++quits; })) << "a second request while it shows is ignored";

    EXPECT_TRUE (clickAnswer ("Cancel"));
    EXPECT_EQ (quits, 0);
    EXPECT_FALSE (main->isQuitQuestionShowing());

    // Cancel stays; the next close without the question keeps the session.
    const auto folder = main->getWorkingFolder();
    closeWindow();
    EXPECT_TRUE (folder.getChildFile ("take1.wav").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("chapter.json").existsAsFile());
    // The marker holds the time of closing as ISO 8601 text with nothing after it. fromISO8601()
    // gives the time 0 for text that it cannot read, so a value above 0 shows that the text was
    // sound.
    const auto closed = folder.getChildFile ("closed").loadFileAsString();
    EXPECT_FALSE (closed.endsWithChar ('\n'));
    EXPECT_GT (juce::Time::fromISO8601 (closed).toMilliseconds(), 0) << closed;
}

TEST_F (Window, closeWithoutSavingThrowsTheSessionAway)
{
    recordSomething (*main, 40);
    const auto folder = main->getWorkingFolder();

    int quits = 0;
    ASSERT_TRUE (main->askBeforeQuitting ([&] { ++quits; }));
    EXPECT_TRUE (clickAnswer ("Close without saving"));
    EXPECT_EQ (quits, 1);
    // The answer just notes what is to become of the session. The folder itself goes when the
    // window closes, and so it is checked after closeWindow().
    EXPECT_EQ (main->getLeaving(), lk::MainComponent::Leaving::discard);

    closeWindow();
    EXPECT_FALSE (folder.exists()) << "nothing but the session's own files was in it";
}

TEST_F (Window, saveWritesTheProjectAgainAndThenQuits)
{
    layLaneTone (*main, 0, 8000);
    const auto project = lk::MainComponent::projectsFolder().getChildFile ("Chapter 7.marlproj");
    project.createDirectory();
    project.getChildFile ("chapter.json").replaceWithText ("{}");
    // The window is given a project that it already has, so that Save has somewhere to write
    // without asking for a name. The empty object in chapter.json must be replaced by the real
    // chapter, which the reading at the end proves.
    main->holdProject (project);

    int quits = 0;
    ASSERT_TRUE (main->askBeforeQuitting ([&] { ++quits; }));
    EXPECT_TRUE (clickAnswer ("Save"));
    EXPECT_TRUE (pumpUntil ([&] { return quits == 1; }, 5000)) << "quits once the project is written";
    // The session is discarded after a save as well, because by then the project folder holds
    // everything that the working folder did.
    EXPECT_EQ (main->getLeaving(), lk::MainComponent::Leaving::discard);

    closeWindow();
    // Read back with a fresh session and not through the window, so that the 8000 samples must
    // come from the disk.
    lk::Session reopened;
    juce::String title, error;
    EXPECT_TRUE (lk::loadSession (reopened, project, title, error)) << error;
    EXPECT_EQ (reopened.track (0).chapter.length(), 8000);
}

TEST_F (Window, aProjectFolderOpensIntoTheWindowWithItsLanes)
{
    // A two-track project, saved the way Save writes one.
    const auto project = lk::MainComponent::projectsFolder().getChildFile ("Chapter 9.marlproj");
    {
        lk::Session saved;
        saved.addTrack();
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        project.createDirectory();
        const auto file = writeLaneTone (project, "take1.wav", 6000);
        auto& chapter = saved.track (1).chapter;
        // Lays the take's 6000 samples into the second track's empty chapter. The first track
        // stays empty, so a project whose tracks came back in the wrong order would be noticed.
        chapter.replaceRange (0, 0, chapter.addTake (file, std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)), nullptr),
                              0, 6000, false);
        juce::String error;
        ASSERT_TRUE (lk::saveSession (saved, project, "Chapter 9", error)) << error;
    }

    const auto oldWorking = main->getWorkingFolder();
    main->openProjectFolder (project);

    EXPECT_EQ (main->getProjectFolder(), project);
    EXPECT_EQ (main->chapterTitle(), "Chapter 9");
    ASSERT_EQ (main->getSession().trackCount(), 2);
    ASSERT_EQ (main->getNumLanes(), 2) << "the lanes follow the opened session";
    EXPECT_TRUE (main->getTrackHead (1)->isVisible());
    EXPECT_EQ (main->getSession().track (1).chapter.length(), 6000);
    EXPECT_FALSE (oldWorking.exists()) << "the empty session it replaced is gone";
    EXPECT_TRUE (main->getWorkingFolder().isDirectory());
    EXPECT_EQ (lk::projectfiles::rememberedProject (main->getWorkingFolder()), project);

    // A folder that is no project leaves the window as it was.
    main->openProjectFolder (lk::MainComponent::projectsFolder().getChildFile ("nothing here"));
    pumpFor (300);
    EXPECT_EQ (main->getSession().trackCount(), 2);
    EXPECT_EQ (main->getNumLanes(), 2);

    // The program stops during the first take after the open, before any edit. What is
    // on disk then (the working folder as the take is being written) is picked up: the
    // project's chapter comes back with the take laid into it, each take its own file.
    main->getSession().recordTrack = 1;
    recordSomething (*main, 40);
    const auto take = main->getRecorder().takeFile;
    EXPECT_FALSE (take.getFileName().equalsIgnoreCase ("take1.wav")) << "the name of the project's own take";
    // The copy below stands for a crash, so it needs some of the take on disk. The size is waited
    // for because the file is written while the recording goes on.
    ASSERT_TRUE (pumpUntil ([&] { return take.getSize() > 8192; }, 5000));
    const auto crashed = lk::MainComponent::projectsFolder().getChildFile ("Crashed.marlproj");
    // The folder is copied with the take still open and unfinished, as a stopped program would
    // leave it. The take is abandoned after that, so that the window is free to adopt the copy.
    ASSERT_TRUE (main->getWorkingFolder().copyDirectoryTo (crashed));
    main->getRecorder().abandonTake();
    {
        // A new window starts empty: the folder alone must hold the project's chapter.
        lk::Session onDisk;
        juce::String title, error;
        ASSERT_TRUE (lk::loadSession (onDisk, crashed, title, error)) << "the opened chapter was written at the open";
        EXPECT_EQ (onDisk.track (1).chapter.length(), 6000);
    }

    main->adoptSaved (crashed, false);
    pumpFor (300);

    ASSERT_EQ (main->getSession().trackCount(), 2);
    EXPECT_EQ (main->chapterTitle(), "Chapter 9");
    const auto& chapter = main->getSession().track (1).chapter;
    ASSERT_EQ (chapter.takes.size(), 2u) << "the project's take and the recovered one";
    // The two takes lie in different folders: the first is still read from the project and the
    // second from the folder that was picked up. The chapter's new length is not given as an exact
    // number, since it depends on how much of the take had reached the disk.
    EXPECT_EQ (chapter.takes[0]->file, project.getChildFile ("take1.wav"));
    EXPECT_EQ (chapter.takes[1]->file, crashed.getChildFile (take.getFileName()));
    EXPECT_GT (chapter.length(), 6000);
    EXPECT_EQ (main->getProjectFolder(), project) << "Save still writes the project it came from";
}

/** The device callback driven by hand with two inputs, each at its own steady level, until
    the recorder's input meter reads above (or below) -70 dB. */
bool feedInputsUntil (lk::Recorder& recorder, float first, float second, bool loud)
{
    // Gives up with false after 4000 blocks, 2,048,000 samples or about 46 seconds of sound,
    // though they are handed over as fast as the loop runs. The comparison with loud lets the same
    // loop wait for the meter to rise or to fall. A level of 0.25 is about -12 dB, far above the
    // limit of -70.
    juce::AudioBuffer<float> in (2, 512), out (2, 512);
    in.clear();
    juce::FloatVectorOperations::fill (in.getWritePointer (0), first, 512);
    juce::FloatVectorOperations::fill (in.getWritePointer (1), second, 512);
    const juce::AudioIODeviceCallbackContext context;

    for (int block = 0; block < 4000; ++block)
    {
        recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512, context);

        if ((recorder.levelDb (0) > -70.0f) == loud)
            return true;
    }

    return false;
}

// The device pill's lamp lights with input 1's level and with nothing else: input 2
// loud and input 1 silent leaves it dark, as the take would be.
TEST_F (Window, thePillsLampFollowsInputOne)
{
    main->getRecorder().prepareForDevice (44100.0, 2, 2, 512);
    const auto header = [this] { return main->createComponentSnapshot ({ 0, 0, main->getWidth(), 80 }, true, 1.0f); };
    const auto& p = lk::pal();

    ASSERT_TRUE (feedInputsUntil (main->getRecorder(), 0.25f, 0.0f, true));
    const auto firstLoud = header();
    // Silence has to be fed until the meter has come down, since its level need not drop with the
    // first quiet block.
    ASSERT_TRUE (feedInputsUntil (main->getRecorder(), 0.0f, 0.0f, false));
    const auto silent = header();

    // The lamp: the pixels that are lit with input 1 and faint in silence.
    std::vector<juce::Point<int>> lamp;

    for (int y = 0; y < silent.getHeight(); ++y)
        for (int x = 0; x < silent.getWidth(); ++x)
            if (firstLoud.getPixelAt (x, y) == p.good && silent.getPixelAt (x, y) == p.faint)
                lamp.push_back ({ x, y });

    // The lamp is found by its change of colour and not by its place, so moving the pill does not
    // break the test. Between 9 and 64 pixels is a spot from 3 x 3 to 8 x 8, and anything larger
    // would mean that more than the lamp lights up.
    ASSERT_GE (lamp.size(), 9u) << "the lamp lights with input 1";
    EXPECT_LE (lamp.size(), 64u) << "and nothing but the lamp changes";

    // A false result is the good one here: all 4000 blocks went by with sound on input 2 and the
    // meter of input 1 stayed down.
    EXPECT_FALSE (feedInputsUntil (main->getRecorder(), 0.0f, 0.25f, true)) << "input 2 does not move the meter";
    const auto secondLoud = header();
    int lit = 0;

    for (auto pt : lamp)
        lit += secondLoud.getPixelAt (pt.x, pt.y) == p.good ? 1 : 0;

    EXPECT_EQ (lit, 0) << "the lamp stays dark with only input 2";
}

TEST_F (Window, withNoDeviceRecordingRefusesAndThePillSaysSo)
{
    if (main->getRecorder().deviceManager.getCurrentAudioDevice() != nullptr)
        GTEST_SKIP() << "a device is open here";

    EXPECT_TRUE (main->getInputName().startsWith ("no audio device: ")) << main->getInputName();

    juce::String refusal;
    main->getRecorder().onError = [&] (const juce::String& s) { refusal = s; };
    main->startTake (true);
    EXPECT_EQ (refusal, "No audio device is open. Choose your interface under Settings, then try again.");
    EXPECT_EQ (main->getRecorder().state.load(), (int) lk::Stopped);
}

TEST_F (Window, theDeviceOpensOnJackAndThePillShowsIt)
{
    if (std::getenv ("JACK_DEFAULT_SERVER") == nullptr)
        GTEST_SKIP() << "no JACK server started for this run";

    auto* device = main->getRecorder().deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr) << main->getInputName();
    EXPECT_EQ (main->getRecorder().deviceManager.getCurrentAudioDeviceType(), "JACK");
    EXPECT_FALSE (main->getInputName().startsWith ("no audio device")) << main->getInputName();
    EXPECT_EQ (main->getInputName(), main->getRecorder().inputDeviceName());
    EXPECT_DOUBLE_EQ (device->getCurrentSampleRate(), 44100.0);

    // The device runs the recorder's callback, and the pill's IN line reads its input.
    EXPECT_TRUE (pumpUntil ([&] { return main->getRecorder().lastCallbackMs.load() != 0; }, 5000));

    if (auto* path = std::getenv ("MARL_WINDOW_SHOT"))
    {
        layLaneTone (*main, 0, 44100 * 5);
        main->setChapterTitle ("Chapter 3");
        main->repaint();
        pumpFor (300);
        juce::File (path).deleteFile();
        juce::FileOutputStream stream ((juce::File (path)));
        juce::PNGImageFormat().writeImageToStream (main->createComponentSnapshot (main->getLocalBounds()), stream);
    }
}

/** A take of noise in which one device period of 256 frames in every `every`
    is handed over twice, as a failing interface does. */
juce::File writeRepeatingTake (const juce::File& file, int every)
{
    // 1000 periods of 256 frames, just under 6 seconds. With every at 50 the repeated ones are 50,
    // 100 and so on up to 950, 19 in all or 1.9 percent. With 500 it is period 500 alone, 0.1
    // percent. The two lie on either side of half a percent.
    constexpr int period = 256, periods = 1000;
    juce::Random random (every);
    juce::AudioBuffer<float> audio (1, period * periods);

    for (int p = 0; p < periods; ++p)
    {
        auto* x = audio.getWritePointer (0, p * period);

        // Period 0 is left out because nothing comes before it to copy, although 0 divides evenly
        // too. The other periods are noise between -0.15 and 0.15, so two neighbours do not match
        // by chance.
        if (p > 0 && p % every == 0)
            juce::FloatVectorOperations::copy (x, x - period, period);
        else
            for (int i = 0; i < period; ++i)
                x[i] = 0.3f * (random.nextFloat() - 0.5f);
    }

    juce::WavAudioFormat wav;
    file.deleteFile();
    // The writer takes over the stream and finishes the file when it is destroyed at the end of
    // this function, so the caller gets a complete file. An older one is deleted first, as the
    // stream would append to it.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 24, {}, 0));

    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());

    return file;
}

// The window warns of repeated audio in a take from a small fraction on: a take
// with one period in fifty repeated is warned of, one in five hundred is not.
TEST_F (Window, overJackATakeWithRepeatedAudioIsWarnedOfFromHalfAPercent)
{
    if (std::getenv ("JACK_DEFAULT_SERVER") == nullptr)
        GTEST_SKIP() << "no JACK server started for this run";

    auto* device = main->getRecorder().deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr) << main->getInputName();
    // The file's repeats are 256 frames long, so the device has to run with the same period for
    // the check to have a match to find.
    ASSERT_EQ (device->getCurrentBufferSizeSamples(), 256);

    // The case without a warning comes first: a warning from the other one would still be showing
    // and would spoil the check that there is none.
    const struct { int every; bool warned; } cases[] = { { 500, false }, { 50, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("one period in " + juce::String (c.every) + " repeated");
        const auto take = writeRepeatingTake (main->getWorkingFolder().getChildFile ("repeats.wav"), c.every);
        main->checkTakeIntegrity (take);
        ASSERT_TRUE (pumpUntil ([this] { return main->getJobPool().getNumJobs() == 0; }, 20000)) << "the check finishes";
        // The check runs in the job pool and its warning comes by way of the message loop, so an
        // empty pool is not yet the answer. A warning that is due gets up to 5 seconds, and one
        // that is not has 300 ms in which it must fail to appear.
        const auto warned = pumpUntil ([] { return showingAlert() != nullptr; }, c.warned ? 5000 : 300);
        EXPECT_EQ (warned, c.warned);
        EXPECT_EQ (main->repeatWarningShown(), c.warned);

        if (warned)
        {
            EXPECT_EQ (showingAlert()->getName(), "This take has repeated audio in it");
        }
    }
}

} // namespace

int main (int argc, char** argv)
{
    return displaytest::runAllTests<lk::LookAndFeel> (argc, argv);
}
