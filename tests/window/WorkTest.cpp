// The main window at work, under a real display (tests/gui.sh runs this under Xvfb
// with a window manager): the tick driven tick by tick (the stuck-mouse count, the
// device and disk watchdogs, the autosave's pace), the keys with and without a job
// running, the track rules, fades and crossfades through the one-job runner, a
// re-measure that finishes after its chapter changed, and a mixdown with its undo
// and redo, the panel opened and pressed with real X clicks.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "FileWriting.h"
#include "MainComponent.h"
#include "Peaks.h"
#include "StripPanel.h"
#include "Theme.h"
#include "TrackPanels.h"

#include "../gui/DisplayTest.h"
#include "../gui/WindowFixture.h"

#include <atomic>
#include <cmath>

namespace
{

using namespace displaytest;

/** Writes a mono 24-bit tone of n samples at the given pitch step into folder. */
juce::File writeTone (const juce::File& folder, const juce::String& name, int n, float step = 0.05f)
{
    const auto file = folder.getChildFile (name);
    juce::AudioBuffer<float> audio (1, n);

    for (int i = 0; i < n; ++i)
        audio.setSample (0, i, 0.3f * std::sin ((float) i * step));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 24, {}, 0));

    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, n);

    return file;
}

/** Lays a tone at the end of a lane, as a take recorded there would be. */
void layTone (lk::MainComponent& main, int lane, int n, float step = 0.05f)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    static int counter = 0;
    main.getWorkingFolder().createDirectory();
    const auto file = writeTone (main.getWorkingFolder(), "tone" + juce::String (++counter) + ".wav", n, step);
    auto& chapter = main.getSession().track (lane).chapter;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    auto peaks = std::make_unique<lk::Peaks>();
    peaks->buildFrom (*reader);
    const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
    chapter.replaceRange (chapter.length(), chapter.length(), take, 0, n, false);
}

juce::String alertTitle()
{
    auto* alert = showingAlert();
    return alert != nullptr ? alert->getName() : juce::String();
}

/** Holds the pool's one worker until released, so what is queued behind it waits. */
struct PoolBlocker
{
    explicit PoolBlocker (juce::ThreadPool& pool)
    {
        pool.addJob ([this] { while (! released.load()) juce::Thread::sleep (2); });
    }

    ~PoolBlocker()   { released = true; }

    std::atomic<bool> released { false };
};

//==============================================================================
class Work : public MainWindowTest
{
protected:
    void SetUp() override
    {
        openWindow (false);
        pumpFor (200);
        keepProgramSize();
    }

    void TearDown() override
    {
        dismissAlerts();
        closeWindow();
        lk::MainComponent::projectsFolder().deleteRecursively();
    }

    /** The tick as the timer runs it, with the timer itself held so only these count. */
    void ticks (int n)
    {
        main->stopTimer();

        for (int i = 0; i < n; ++i)
            main->timerCallback();
    }

    bool jobDone (int ms = 20000)
    {
        return pumpUntil ([this] { return main->isIdle(); }, ms);
    }
};

//==============================================================================
TEST_F (Work, theDeviceWatchdogStopsPlaybackOnceAndSaysSo)
{
    ticks (1);
    dismissAlerts();

    // Stopped with a silent device: nothing to say.
    main->getRecorder().lastCallbackMs = juce::Time::getMillisecondCounter() - 5000;
    ticks (1);
    pumpFor (100);
    EXPECT_EQ (showingAlert(), nullptr);

    // Playing, and the last callback 2.5 s ago: stopped, one alert, the clock cleared.
    main->getRecorder().state = lk::Playing;
    main->getRecorder().lastCallbackMs = juce::Time::getMillisecondCounter() - 2500;
    ticks (1);
    EXPECT_EQ (main->getRecorder().state.load(), lk::Stopped);
    EXPECT_EQ (main->getRecorder().lastCallbackMs.load(), 0u);
    ASSERT_TRUE (pumpUntil ([] { return showingAlert() != nullptr; }, 3000));
    EXPECT_EQ (alertTitle(), "The audio device stopped");
    pumpFor (600);
    screenshot ("work-device-stopped.png");
    dismissAlerts();

    // The device stays silent: no second alert.
    main->getRecorder().state = lk::Playing;
    ticks (3);
    pumpFor (200);
    EXPECT_EQ (showingAlert(), nullptr);
    main->getRecorder().state = lk::Stopped;

    // 1999 ms is not yet a stall.
    main->getRecorder().state = lk::Playing;
    main->getRecorder().lastCallbackMs = juce::Time::getMillisecondCounter() - 1500;
    ticks (1);
    EXPECT_EQ (main->getRecorder().state.load(), lk::Playing);
    main->getRecorder().state = lk::Stopped;
}

TEST_F (Work, aTakeWhoseDeviceFallsSilentIsKeptUpToTheStall)
{
    ticks (1);
    main->getRecorder().takesFolder = main->getWorkingFolder();
    main->getRecorder().prepareForDevice (44100.0, 1, 2, 512);
    main->getRecorder().punch (false);
    ASSERT_EQ (main->getRecorder().state.load(), lk::Recording);

    juce::AudioBuffer<float> in (1, 512), out (2, 512);
    const juce::AudioIODeviceCallbackContext context;

    for (int block = 0; block < 40; ++block)
    {
        for (int i = 0; i < 512; ++i)
            in.setSample (0, i, 0.2f * std::sin ((float) (block * 512 + i) * 0.05f));

        main->getRecorder().audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2,
                                                         512, context);
        pumpFor (2);
    }

    // The interface is pulled out: no callback for 2.1 s.
    main->getRecorder().lastCallbackMs = juce::Time::getMillisecondCounter() - 2100;
    ticks (1);
    EXPECT_EQ (main->getRecorder().state.load(), lk::Stopped);
    EXPECT_FALSE (main->getRecorder().keepPending.load());
    EXPECT_GT (main->getSession().track (0).chapter.length(), 15000);
    ASSERT_TRUE (pumpUntil ([] { return showingAlert() != nullptr; }, 3000));
    EXPECT_EQ (alertTitle(), "The audio device stopped");
    pumpFor (600);
    screenshot ("work-take-kept.png");
}

TEST_F (Work, aRollInLeftOpenByATransportThatStoppedIsClosedAsOneStep)
{
    layTone (*main, 0, 88200);
    ticks (1);
    main->getRecorder().takesFolder = main->getWorkingFolder();
    main->getRecorder().prepareForDevice (44100.0, 1, 2, 512);
    main->getRecorder().setCursor (44100);
    main->getRecorder().punch (true);
    ASSERT_TRUE (main->getRecorder().takeGestureOpen);
    auto& chapter = main->getSession().track (0).chapter;
    ASSERT_TRUE (chapter.gestureOpen);

    // The transport stops under the pre-roll with nothing recorded.
    main->getRecorder().abandonTake();
    main->getRecorder().takeGestureOpen = true;
    chapter.beginGesture();
    main->getRecorder().state = lk::Stopped;
    ticks (1);
    EXPECT_FALSE (main->getRecorder().takeGestureOpen);
    EXPECT_FALSE (chapter.gestureOpen);
}

TEST_F (Work, theDiskIsLookedAtEveryTwentiethTickWhileATakeRecords)
{
    ticks (1);
    main->getRecorder().state = lk::Recording;
    ticks (19);
    EXPECT_EQ (main->getDiskTicks(), 19);
    ticks (1);
    EXPECT_EQ (main->getDiskTicks(), 0);   // looked, and the test volume has room: the take goes on
    EXPECT_EQ (main->getRecorder().state.load(), lk::Recording);
    ticks (5);
    main->getRecorder().state = lk::Playing;
    ticks (1);
    EXPECT_EQ (main->getDiskTicks(), 0);
    main->getRecorder().state = lk::Stopped;
    pumpFor (100);
    EXPECT_EQ (showingAlert(), nullptr);
}

TEST_F (Work, anEditIsAutosavedOnTheTwentiethQuietTickAfterIt)
{
    ticks (3);
    const auto chapterFile = main->getWorkingFolder().getChildFile ("chapter.json");
    chapterFile.deleteFile();
    layTone (*main, 0, 44100);

    ticks (20);
    EXPECT_FALSE (chapterFile.existsAsFile());
    ticks (1);
    EXPECT_TRUE (chapterFile.existsAsFile());

    // Editing on every tick: saved on the 100th dirty tick, without a pause.
    chapterFile.deleteFile();

    for (int t = 0; t < 99; ++t)
    {
        main->getSession().track (0).chapter.replaceRange (0, 0, -1, 0, 10, false);
        ticks (1);
    }

    EXPECT_FALSE (chapterFile.existsAsFile());
    main->getSession().track (0).chapter.replaceRange (0, 0, -1, 0, 10, false);
    ticks (1);
    EXPECT_TRUE (chapterFile.existsAsFile());
}

TEST_F (Work, aNewTitleIsAutosavedAsAnEditIs)
{
    ticks (3);
    layTone (*main, 0, 44100);
    ticks (21);
    const auto chapterFile = main->getWorkingFolder().getChildFile ("chapter.json");
    const auto savedTitle = [&] { return juce::JSON::parse (chapterFile.loadFileAsString())["title"].toString(); };
    ASSERT_EQ (savedTitle(), main->chapterTitle());

    // Renamed as a person does it: a click on the title, the new one typed, Return.
    ASSERT_TRUE (clickAtSynced (main->localPointToGlobal (juce::Point<int> (lk::MainComponent::markSpan() + 60, 24))));
    ASSERT_TRUE (pumpUntil ([&] { return main->isRenaming(); }, 10000));
    xdotool ({ "type", "--delay", "20", "Chapter Nine" });
    xdotool ({ "key", "Return" });
    ASSERT_TRUE (pumpUntil ([&] { return ! main->isRenaming(); }, 5000));
    ASSERT_EQ (main->chapterTitle(), "Chapter Nine");

    // Saved on the twentieth quiet tick after it, as any edit is; a crash then keeps it.
    ticks (20);
    EXPECT_NE (savedTitle(), "Chapter Nine");
    ticks (1);
    EXPECT_EQ (savedTitle(), "Chapter Nine");

    // The same title again is no edit: nothing is written.
    ASSERT_TRUE (chapterFile.deleteFile());
    main->setChapterTitle ("Chapter Nine");
    ticks (40);
    EXPECT_FALSE (chapterFile.existsAsFile());
}

TEST_F (Work, anAutosaveThatCannotWriteSaysSoOnceAndKeepsTrying)
{
    ticks (3);
    dismissAlerts();
    layTone (*main, 0, 44100);
    ticks (21);
    const auto folder = main->getWorkingFolder();
    const auto chapterFile = folder.getChildFile ("chapter.json");
    ASSERT_TRUE (chapterFile.existsAsFile());

    // The working folder is put aside and a file takes its name: nothing can be written
    // there, for root either, as on a full disk. The take stays open where it went.
    const auto aside = folder.getSiblingFile (folder.getFileName() + " aside");
    auto breakFolder = [&] { return folder.moveFileTo (aside) && folder.replaceWithText ("not a folder"); };
    auto mendFolder = [&] { return folder.deleteFile() && aside.moveFileTo (folder); };

    auto editAndWaitASecond = [&]
    {
        main->getSession().track (0).chapter.replaceRange (0, 0, -1, 0, 10, false);
        ticks (21);
    };

    ASSERT_TRUE (breakFolder());
    editAndWaitASecond();
    ASSERT_TRUE (pumpUntil ([] { return showingAlert() != nullptr; }, 3000));
    EXPECT_EQ (alertTitle(), "The chapter is not being saved");
    const auto text = showingAlert()->getDescription(); // its title, then its message
    EXPECT_TRUE (text.contains ("edits made since the last save are not saved")) << text;
    EXPECT_TRUE (text.contains ("(" + folder.getFullPathName() + ")")) << text;
    pumpFor (600);
    screenshot ("work-autosave-failed.png");
    dismissAlerts();

    // It goes on trying, every few seconds and after every new edit, without saying it again.
    ticks (10);
    editAndWaitASecond();
    pumpFor (300);
    EXPECT_EQ (showingAlert(), nullptr);

    // The fault goes: a tick within the next few seconds saves what was edited, with
    // nothing more done; the ticks in between take no time over the failing save.
    ASSERT_TRUE (mendFolder());
    ASSERT_TRUE (chapterFile.deleteFile());
    EXPECT_TRUE (pumpUntil ([&] { ticks (1); return chapterFile.existsAsFile(); }, 10000));
    pumpFor (300);
    EXPECT_EQ (showingAlert(), nullptr);

    // A failure after a save that wrote is said again.
    ASSERT_TRUE (breakFolder());
    editAndWaitASecond();
    EXPECT_TRUE (pumpUntil ([] { return showingAlert() != nullptr; }, 3000));
    EXPECT_EQ (alertTitle(), "The chapter is not being saved");
    dismissAlerts();
    EXPECT_TRUE (mendFolder());
}

TEST_F (Work, aMasterThatFailsLeavesTheHistoryAsItWas)
{
    ticks (3);
    dismissAlerts();
    layTone (*main, 0, 44100 * 2);
    ticks (21);
    auto& session = main->getSession();
    const auto steps = session.undoSteps.size();
    const auto before = lk::Chapter::textOf (session.track (0).chapter.snapshot());

    // The working folder is put aside and a file takes its name, so the render has
    // nowhere to go (the take stays open where it went).
    const auto folder = main->getWorkingFolder();
    const auto aside = folder.getSiblingFile (folder.getFileName() + " aside");
    ASSERT_TRUE (folder.moveFileTo (aside) && folder.replaceWithText ("not a folder"));

    ASSERT_TRUE (clickOn (main->getMasterButton(), { 20, 10 },
                          [this] { return main->getOpenPanel<lk::StripPanel>() != nullptr; }, { 3000, 100 }));
    auto& apply = main->getOpenPanel<lk::StripPanel>()->applyButton;
    ASSERT_TRUE (clickOn (apply, apply.getLocalBounds().getCentre(), [] { return showingAlert() != nullptr; }, { 20000, 100 }));
    EXPECT_EQ (alertTitle(), "Could not master");
    screenshot ("work-master-failed.png");
    dismissAlerts();

    // The ticks that take an edit as a step find none: Undo offers what it offered before.
    ticks (2);
    EXPECT_EQ (session.undoSteps.size(), steps);
    EXPECT_EQ (lk::Chapter::textOf (session.track (0).chapter.snapshot()), before);
    EXPECT_TRUE (folder.deleteFile() && aside.moveFileTo (folder));
}

TEST_F (Work, theTickKeepsTheLivePreviewOnTheMasteringLaneWhileTheStripIsOpen)
{
    main->getSession().addTrack();
    main->rebuildLanes();
    layTone (*main, 0, 44100);
    layTone (*main, 1, 44100);
    ticks (1);

    const auto routedTo = [this] (int lane)
    {
        return main->getRecorder().previewLane.load() == lane && main->getRecorder().sessionSource->splitTrack.load() == lane;
    };

    main->showStrip();
    ASSERT_NE (main->getOpenPanel<lk::StripPanel>(), nullptr);
    EXPECT_TRUE (routedTo (0));

    // The lane chosen for mastering changes under the open strip: the next tick follows it.
    main->getSession().masteringTrack = 1;
    ticks (1);
    EXPECT_TRUE (routedTo (1));

    // While playing, what is heard stays where it was; it follows once the transport rests.
    main->getSession().masteringTrack = 0;
    main->getRecorder().state = lk::Playing;
    ticks (2);
    EXPECT_TRUE (routedTo (1));
    main->getRecorder().state = lk::Stopped;
    ticks (1);
    EXPECT_TRUE (routedTo (0));

    // A take sets it back to the whole mix; the tick puts it back on the lane once stopped.
    main->getRecorder().setSplitLane (-1);
    main->getRecorder().state = lk::Recording;
    ticks (1);
    EXPECT_TRUE (routedTo (-1));
    main->getRecorder().state = lk::Stopped;
    ticks (1);
    EXPECT_TRUE (routedTo (0));

    // A Music lane is never the mastering lane, even when chosen.
    main->getSession().track (1).kind = lk::Music;
    main->getSession().masteringTrack = 1;
    main->getSession().focused = 1;
    ticks (1);
    EXPECT_TRUE (routedTo (0));

    // With the strip closed the tick leaves the whole mix alone.
    main->closeStrip();
    ticks (3);
    EXPECT_TRUE (routedTo (-1));
    EXPECT_FALSE (main->getRecorder().preview.enabled.load());
}

TEST_F (Work, theCommandSignatureSaysWhichPanelIsOpen)
{
    layTone (*main, 0, 44100);
    ticks (1);

    // Positions 3 to 6: the strip, the export panel, a plug-in window, a stage window.
    const auto panels = [this] { return main->commandSignature().substring (2, 6); };
    EXPECT_EQ (panels(), "0000");

    main->showStrip();
    ASSERT_NE (main->getOpenPanel<lk::StripPanel>(), nullptr);
    EXPECT_EQ (panels(), "1000");
    main->closeStrip();
    EXPECT_EQ (panels(), "0000");

    main->showExport();
    ASSERT_NE (main->getOpenPanel<lk::ExportPanel>(), nullptr);
    EXPECT_EQ (panels(), "0100");
    // The transport row's controls start 18 px into the 104 px row above the 76 px footer:
    // the panel covers them whole, none shows cut off above it.
    EXPECT_LE (main->getOpenPanel<lk::ExportPanel>()->getY(), main->getHeight() - 76 - 104 + 18);
    EXPECT_LT (main->getOpenPanel<lk::ExportPanel>()->getY(), main->getRecordButton().getY());
    const auto withPanel = main->commandSignature();
    main->closeExport();
    EXPECT_NE (main->commandSignature(), withPanel) << "closing a panel tells the menu bar";
    EXPECT_EQ (panels(), "0000");

    main->openLarkspur (lk::larkspur::Module (0), -1);
    ASSERT_NE (main->getOpenPanel<lk::LarkspurWindow>(), nullptr);
    EXPECT_EQ (panels(), "0001");
    main->closeLarkspurWindow();
    EXPECT_EQ (panels(), "0000");
    pumpFor (100);
}

TEST_F (Work, aButtonLostOutsideTheWindowIsReleasedOnTheThirdTick)
{
    layTone (*main, 0, 44100);
    ticks (1);
    auto* peer = main->getPeer();
    ASSERT_NE (peer, nullptr);
    auto& lane = *main->getLane (0);
    const auto at = peer->globalToLocal (lane.localPointToGlobal (juce::Point<int> (300, 60)).toFloat());

    // JUCE sees a press; the X server, which knows better, has no button down.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                            juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                            juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
    ASSERT_TRUE (juce::Desktop::getInstance().getMainMouseSource().isDragging());

    ticks (2);
    EXPECT_EQ (main->getStuckTicks(), 2);
    EXPECT_TRUE (juce::Desktop::getInstance().getMainMouseSource().isDragging());
    ticks (1);
    EXPECT_EQ (main->getStuckTicks(), 0);
    EXPECT_FALSE (juce::Desktop::getInstance().getMainMouseSource().isDragging());
}

TEST_F (Work, theTickGivesTheKeysBackToTheWindowButNotFromAFieldInIt)
{
    clickOn (main->getUndoButton(), { 10, 10 }, {}, { 0, 0, 300 });
    ASSERT_TRUE (pumpUntil ([this] { return main->getPeer() != nullptr && main->getPeer()->isFocused(); }, 3000));

    main->giveAwayKeyboardFocus();
    ticks (1);
    EXPECT_TRUE (main->hasKeyboardFocus (false));

    // A text field inside the window keeps the keys while it is being typed into.
    juce::TextEditor field;
    main->addAndMakeVisible (field);
    field.setBounds (300, 20, 200, 24);
    field.grabKeyboardFocus();
    ticks (2);
    EXPECT_TRUE (field.hasKeyboardFocus (false));
    main->removeChildComponent (&field);
}

TEST_F (Work, keysThatEditAreSwallowedWhileAJobRunsAndTheOthersStillWork)
{
    layTone (*main, 0, 88200);
    main->getLane (0)->fitAll();
    clickOn (*main->getLane (0), { 200, 80 }, {}, { 0, 0, 300 });
    ticks (1);

    // Idle: "a" selects the whole lane.
    pressKey ("a", [this] { return main->getRecorder().selectionEnd > 0; }, { 2000, 50 });
    EXPECT_EQ (main->getRecorder().selectionEnd, 88200);

    // Busy: "a" and "," are swallowed; "=" and "0" still zoom and fit.
    main->getRecorder().setSelection (1000, 1000);
    main->beginJob ("Exporting");
    const auto undoSteps = main->getSession().undoSteps.size();
    const auto spp = main->getTimeline().samplesPerPixel;
    pressKey ("a", {}, { 0, 0, 300 });
    pressKey ("comma", {}, { 0, 0, 300 });
    EXPECT_EQ (main->getRecorder().selectionEnd, 1000);
    EXPECT_EQ (main->getSession().undoSteps.size(), undoSteps);
    EXPECT_EQ (main->getSession().trackCount(), 1);

    pressKey ("equal", [this, spp] { return main->getTimeline().samplesPerPixel != spp; }, { 2000, 50 });
    EXPECT_NEAR (main->getTimeline().samplesPerPixel, spp * 0.6, spp * 0.01);
    const auto zoomedIn = main->getTimeline().samplesPerPixel;
    pressKey ("minus", [this, zoomedIn] { return main->getTimeline().samplesPerPixel != zoomedIn; }, { 2000, 50 });
    EXPECT_NEAR (main->getTimeline().samplesPerPixel, spp, spp * 1.0e-9);   // in and out again is where it was
    main->zoomBy (0.6);
    pressKey ("0", [this, spp] { return std::abs (main->getTimeline().samplesPerPixel - spp) < spp * 0.01; }, { 2000, 50 });
    EXPECT_NEAR (main->getTimeline().samplesPerPixel, spp, spp * 0.01);

    // What the key table answers, key by key.
    EXPECT_TRUE (main->keyPressed (juce::KeyPress ('r')));           // swallowed: no take, no alert
    EXPECT_FALSE (main->keyPressed (juce::KeyPress (juce::KeyPress::F12Key)));
    pumpFor (200);
    EXPECT_EQ (showingAlert(), nullptr);
    EXPECT_EQ (main->getRecorder().state.load(), lk::Stopped);

    main->endJob();
    EXPECT_FALSE (main->keyPressed (juce::KeyPress (juce::KeyPress::F12Key)));
    EXPECT_TRUE (main->keyPressed (juce::KeyPress ('a')));
    EXPECT_EQ (main->getRecorder().selectionEnd, 88200);
}

TEST_F (Work, aTracksKindChangesOnlyWhileItIsEmptyAndItsGainLandsOnHundredths)
{
    clickOn (main->getAddTrackButton(), { 20, 10 }, [this] { return main->getSession().trackCount() == 2; }, { 3000, 100 });
    ASSERT_EQ (main->getSession().trackCount(), 2);
    EXPECT_TRUE (main->getTrackHead (0)->isVisible() && main->getTrackHead (1)->isVisible());
    main->addTrack();
    ASSERT_EQ (main->getSession().trackCount(), 3);

    // Audio on track 2: its kind stays, and the alert says why.
    layTone (*main, 1, 4410);
    main->headButton (1, lk::TrackHead::Button::Kind);
    EXPECT_EQ (main->getSession().track (1).kind, lk::Voice);
    ASSERT_TRUE (pumpUntil ([] { return showingAlert() != nullptr; }, 3000));
    EXPECT_EQ (alertTitle(), "There is audio on this track");
    dismissAlerts();

    // Empty track 3, armed: Music sends the record target to the first Voice track.
    main->focusLane (2);
    ASSERT_EQ (main->getSession().recordTrack, 2);
    main->headButton (2, lk::TrackHead::Button::Kind);
    EXPECT_EQ (main->getSession().track (2).kind, lk::Music);
    EXPECT_EQ (main->getSession().recordTrack, 0);

    for (int press = 0; press < 3; ++press)
        main->headButton (2, lk::TrackHead::Button::Kind);

    EXPECT_EQ (main->getSession().track (2).kind, lk::Voice);
    EXPECT_EQ (main->getSession().recordTrack, 0);
    EXPECT_EQ (main->getLane (2)->hint, "Press R to record, or drop audio here");

    // The wheel over a head, notch by notch: whole hundredths, never past 2.00.
    auto& head = *main->getTrackHead (0);
    const auto level = head.layout().level.getCentre();

    for (int notch = 0; notch < 3; ++notch)
        clickOn (head, level, {}, { 0, 0, 150 }, 4);

    const auto g = main->getSession().track (0).gain;
    EXPECT_GT (g, 1.0f);
    EXPECT_FLOAT_EQ (g * 100.0f, std::round (g * 100.0f));
    EXPECT_FLOAT_EQ (head.level, g);

    for (int i = 0; i < 50; ++i)
        main->nudgeGain (0, 0.05f);

    EXPECT_FLOAT_EQ (main->getSession().track (0).gain, 2.0f);
    EXPECT_TRUE (main->getSession().undoSteps.empty() || ! main->getSession().newestUndo()->isRemoval());
}

TEST_F (Work, deletingATrackAsksAndIsOneUndoStep)
{
    main->addTrack();
    layTone (*main, 1, 4410);
    ticks (1);
    auto* second = &main->getSession().track (1);

    main->removeTrack (1);
    ASSERT_TRUE (pumpUntil ([] { return showingAlert() != nullptr; }, 3000));
    EXPECT_EQ (alertTitle(), "Delete this track?");
    auto* yes = buttonOf (*showingAlert(), "Delete");
    ASSERT_NE (yes, nullptr);
    clickOn (*yes, yes->getLocalBounds().getCentre(), [this] { return main->getSession().trackCount() == 1; }, { 3000, 100 });
    ASSERT_EQ (main->getSession().trackCount(), 1);
    EXPECT_EQ (main->getNumLanes(), 1);
    ASSERT_NE (main->getSession().newestUndo(), nullptr);
    EXPECT_TRUE (main->getSession().newestUndo()->isRemoval());

    main->doUndo();
    ASSERT_EQ (main->getSession().trackCount(), 2);
    EXPECT_EQ (&main->getSession().track (1), second);
    EXPECT_EQ (main->getNumLanes(), 2);

    // The only track left cannot go.
    main->doRedo();
    ASSERT_EQ (main->getSession().trackCount(), 1);
    main->removeTrack (0);
    ASSERT_TRUE (pumpUntil ([] { return showingAlert() != nullptr; }, 3000));
    EXPECT_EQ (alertTitle(), "That is the only track");
}

TEST_F (Work, fadesAndCrossfadesRunThroughTheOneJobRunner)
{
    layTone (*main, 0, 44100);
    ticks (1);
    auto& chapter = main->getSession().track (0).chapter;
    const auto takes = chapter.takes.size();

    main->getRecorder().setSelection (2000, 22000);
    main->runMenuItem (lk::MainComponent::fxFadeIn);
    EXPECT_EQ (main->getJobName(), "Fade in");
    main->doFade (false);                       // a second job asked for meanwhile: nothing
    EXPECT_EQ (main->getJobName(), "Fade in");
    ASSERT_TRUE (jobDone());
    EXPECT_EQ (chapter.takes.size(), takes + 1);
    EXPECT_EQ (chapter.length(), 44100);
    EXPECT_DOUBLE_EQ (main->getJobProgress(), 0.0);
    EXPECT_TRUE (pumpUntil ([this] { return main->readoutsAreFresh(); }, 10000));
    EXPECT_EQ (showingAlert(), nullptr);

    // Playing: the transport stops and nothing is queued.
    main->getRecorder().state = lk::Playing;
    main->doFade (false);
    EXPECT_EQ (main->getRecorder().state.load(), lk::Stopped);
    EXPECT_TRUE (main->isIdle());

    // A one-sample fade fails and says so under the job's name.
    main->getRecorder().setSelection (100, 101);
    main->doFade (true);
    ASSERT_TRUE (jobDone());
    ASSERT_TRUE (pumpUntil ([] { return showingAlert() != nullptr; }, 3000));
    EXPECT_EQ (alertTitle(), "Fade in did not run");
    dismissAlerts();

    // No join inside the selection: said at once, and no job.
    main->getRecorder().setSelection (30000, 40000);
    main->doCrossfade();
    EXPECT_TRUE (main->isIdle());
    ASSERT_TRUE (pumpUntil ([] { return showingAlert() != nullptr; }, 3000));
    EXPECT_EQ (alertTitle(), "Nothing to crossfade");
    dismissAlerts();

    // Two clips meeting at 44100: the crossfade runs and the lane keeps its length.
    layTone (*main, 0, 44100, 0.09f);
    main->getRecorder().setSelection (40000, 48000);
    main->runMenuItem (lk::MainComponent::fxCrossfade);
    EXPECT_EQ (main->getJobName(), "Crossfade");
    ASSERT_TRUE (jobDone());
    EXPECT_EQ (chapter.length(), 88200);
    pumpFor (100);
    EXPECT_EQ (showingAlert(), nullptr);

    // What plays steps nowhere further than the tones themselves do (0.3 x 0.09 a sample at
    // most): neither at the crossfade's ends, where its take meets the clips it came from,
    // nor across it.
    juce::AudioBuffer<float> played (2, 88200);
    chapter.read (played, 88200, 0);
    float largestStep = 0.0f;

    for (int i = 1; i < 88200; ++i)
        largestStep = std::max (largestStep, std::abs (played.getSample (0, i) - played.getSample (0, i - 1)));

    EXPECT_LT (largestStep, 1.5f * 0.3f * 0.09f);
    main->getRecorder().setSelection (36000, 52000);
    ticks (2);
    screenshot ("work-crossfaded.png");
}

TEST_F (Work, aMeasurementOfAChapterThatChangedMeanwhileIsNotCalledCurrent)
{
    layTone (*main, 0, 44100);
    main->addTrack();
    layTone (*main, 1, 44100);
    main->getSession().focused = 0;

    {
        PoolBlocker blocker (main->getJobPool());
        main->remeasure (false);
        main->getSession().track (0).chapter.replaceRange (0, 1000, -1, 0, 0, false);
    }

    pumpFor (1500);
    EXPECT_FALSE (main->readoutsAreFresh());

    {
        // The measured track is deleted and forgotten before its measurement runs.
        PoolBlocker blocker (main->getJobPool());
        main->getSession().focused = 1;
        main->remeasure (false);
        main->getSession().removeTrack (1, true);
        main->getSession().forgetHistory();
        main->rebuildLanes();
        main->addTrack();
    }

    pumpFor (1500);
    EXPECT_FALSE (main->readoutsAreFresh());

    main->getSession().focused = 0;
    main->remeasure (false);
    EXPECT_TRUE (pumpUntil ([this] { return main->readoutsAreFresh(); }, 10000));
    EXPECT_GT (main->getReadouts().rms, -100.0);
}

template <typename Panel>
Panel* panelIn (juce::CallOutBox* box)
{
    if (box != nullptr)
        for (auto* child : box->getChildren())
            if (auto* p = dynamic_cast<Panel*> (child))
                return p;

    return nullptr;
}

TEST_F (Work, theImmersionPanelOpensFromItsButtonAndGivesWayToTheMixdownPanel)
{
    main->addTrack();
    ticks (1);
    ASSERT_TRUE (main->getImmersionButton().isEnabled());

    clickOn (main->getImmersionButton(), { 30, 10 }, [this] { return main->getTrackCallOut() != nullptr; }, { 3000, 300 });
    auto* panel = panelIn<lk::ImmersionPanel> (main->getTrackCallOut());
    ASSERT_NE (panel, nullptr);

    // Switched on, with track 2 playing along: the heads show it.
    clickOn (panel->toggle, panel->toggle.getLocalBounds().getCentre(), [this] { return main->getSession().immersion; }, { 2000, 100 });
    ASSERT_TRUE (main->getSession().immersion);
    ASSERT_FALSE (panel->playChips.empty());
    auto& chip = *panel->playChips.back();
    clickOn (chip, chip.getLocalBounds().getCentre(), [this] { return main->getSession().track (1).playsWhileRecording; }, { 2000, 100 });
    EXPECT_TRUE (main->getTrackHead (1)->playsWhileRecording);
    screenshot ("work-immersion.png");

    clickOn (panel->okButton, panel->okButton.getLocalBounds().getCentre(), [this] { return main->getTrackCallOut() == nullptr; },
             { 3000, 100 });
    EXPECT_EQ (main->getTrackCallOut(), nullptr);

    // Open again, then Mix down: one panel at a time.
    clickOn (main->getImmersionButton(), { 30, 10 }, [this] { return main->getTrackCallOut() != nullptr; }, { 3000, 300 });
    ASSERT_NE (panelIn<lk::ImmersionPanel> (main->getTrackCallOut()), nullptr);
    main->showMixdown();
    EXPECT_TRUE (pumpUntil ([this] { return panelIn<lk::MixdownPanel> (main->getTrackCallOut()) != nullptr; }, 2000));
    pumpFor (300);
    int boxes = 0;

    for (auto* child : main->getChildren())
        boxes += dynamic_cast<juce::CallOutBox*> (child) != nullptr ? 1 : 0;

    EXPECT_EQ (boxes, 1);
}

TEST_F (Work, aMixdownFromItsPanelIsOneStepThatUndoesAndRedoes)
{
    main->addTrack();
    main->addTrack();
    layTone (*main, 0, 44100);
    layTone (*main, 2, 22050, 0.02f);
    main->getSession().track (2).kind = lk::SFX;
    ticks (1);

    auto* first = &main->getSession().track (0);
    auto* middle = &main->getSession().track (1);
    auto* third = &main->getSession().track (2);

    clickOn (main->getMixDownButton(), { 30, 10 }, [this] { return main->getTrackCallOut() != nullptr; }, { 3000, 300 });
    auto* box = main->getTrackCallOut();
    ASSERT_NE (box, nullptr);

    lk::MixdownPanel* panel = nullptr;

    for (auto* child : box->getChildren())
        if (auto* p = dynamic_cast<lk::MixdownPanel*> (child))
            panel = p;

    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->chosen(), (std::vector<int> { 0, 2 }));   // the two that hold audio
    screenshot ("work-mixdown-panel.png");

    clickOn (panel->mixButton, panel->mixButton.getLocalBounds().getCentre(),
             [this] { return ! main->isIdle() || main->getSession().trackCount() == 2; }, { 3000, 0 });
    ASSERT_TRUE (jobDone());
    ASSERT_EQ (main->getSession().trackCount(), 2);
    EXPECT_EQ (main->getNumLanes(), 2);
    EXPECT_EQ (&main->getSession().track (1), middle);
    EXPECT_EQ (main->getRecorder().cursor.load(), 0);
    EXPECT_EQ (main->getSession().track (0).chapter.length(), 44100);
    auto* mixed = &main->getSession().track (0);
    ASSERT_NE (main->getSession().newestUndo(), nullptr);
    EXPECT_TRUE (main->getSession().newestUndo()->isMix());
    EXPECT_TRUE (pumpUntil ([this] { return main->getTrackCallOut() == nullptr; }, 2000));
    pumpFor (300);
    screenshot ("work-mixed.png");

    main->doUndo();
    ASSERT_EQ (main->getSession().trackCount(), 3);
    EXPECT_EQ (&main->getSession().track (0), first);
    EXPECT_EQ (&main->getSession().track (1), middle);
    EXPECT_EQ (&main->getSession().track (2), third);
    EXPECT_EQ (main->getNumLanes(), 3);

    main->doRedo();
    ASSERT_EQ (main->getSession().trackCount(), 2);
    EXPECT_EQ (&main->getSession().track (0), mixed);
}

TEST_F (Work, aFlatCopyIsEveryTrackAndReplacesAnOldCopyWhole)
{
    main->addTrack();
    layTone (*main, 0, 44100);
    layTone (*main, 1, 66150, 0.02f);
    main->getSession().focused = 0;
    ticks (1);

    const auto dest = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                          .getChildFile ("Untitled chapter working.wav");
    dest.getParentDirectory().createDirectory();
    dest.replaceWithText ("an old copy");

    // The save window suggests the name; Return takes it, and the overwrite question
    // that follows is answered with its first button.
    main->runMenuItem (lk::MainComponent::fileSaveProject);
    ASSERT_TRUE (pumpUntil ([this] { return main->getFileChooser() != nullptr; }, 3000));
    pumpFor (800);
    xdotool ({ "key", "--clearmodifiers", "Return" });

    if (pumpUntil ([] { return showingAlert() != nullptr; }, 2000))
    {
        screenshot ("work-flat-overwrite.png");
        auto* alert = showingAlert();
        auto* first = dynamic_cast<juce::Button*> (alert->getChildComponent (0));

        for (auto* child : alert->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && first == nullptr)
                first = b;

        ASSERT_NE (first, nullptr);
        first->triggerClick();
    }

    ASSERT_TRUE (pumpUntil ([this, &dest] { return main->getJobName() == "Saving" || dest.getSize() > 1000; }, 5000));
    ASSERT_TRUE (jobDone());
    pumpFor (200);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (dest));
    ASSERT_NE (reader, nullptr) << "the old copy is still there";
    EXPECT_EQ (reader->lengthInSamples, 66150);
    EXPECT_TRUE (lk::sidecarFor (dest).existsAsFile());
    EXPECT_FALSE (lk::writingFileFor (dest).exists());
    EXPECT_EQ (showingAlert(), nullptr);   // nothing to say when the limiter did not act
    EXPECT_EQ (main->getSession().trackCount(), 2);
    dest.deleteFile();
    lk::sidecarFor (dest).deleteFile();
}

} // namespace

int main (int argc, char** argv)
{
    return displaytest::runAllTests<lk::LookAndFeel> (argc, argv);
}
