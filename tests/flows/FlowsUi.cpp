// The window's flows under a real display (tests/gui.sh runs this under Xvfb with a
// window manager): files dropped on each lane and off them, at the session's rate and
// at another one; the right-click edit bar as one undo step per visit, and clicking
// away from it; the export panel writing WAV and MP3 through its own file chooser
// (the file read back with ffprobe), and the verdict on a mastered chapter's head and
// tail; the mastering strip's live preview and Apply.
// With MARL_SHOT_DIR set to a folder, pictures of the edit bar, the export panel's
// result and the strip while it previews are written there.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Controls.h"
#include "MainComponent.h"
#include "Menus.h"
#include "Peaks.h"
#include "ProjectFiles.h"
#include "StrandedEvents.h"
#include "TakeReading.h"
#include "Theme.h"

#include "../gui/DisplayTest.h"
#include "../gui/WindowFixture.h"
#include "../unit/LyingFiles.h"
#include "../unit/Narration.h"

namespace
{

//==============================================================================
using namespace displaytest;

/** Writes a mono 24-bit tone of n samples at a rate. */
juce::File writeTone (const juce::File& file, double rate, int n, float level = 0.3f, bool withPauses = true)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> audio (1, n);

    for (int i = 0; i < n; ++i)
        audio.setSample (0, i, level * std::sin ((float) i * 0.05f) * (! withPauses || i % 44100 < 30000 ? 1.0f : 0.01f));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 24, {}, 0));

    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, n);

    return file;
}

/** Writes a mono 24-bit file at 44.1 kHz whose sample i is f (i). */
juce::File writeSamples (const juce::File& file, int n, const std::function<float (int)>& f)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> audio (1, n);

    for (int i = 0; i < n; ++i)
        audio.setSample (0, i, f (i));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 24, {}, 0));

    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, n);

    return file;
}

/** Lays a file of n samples over the start of a lane, as a take recorded there would be. */
void layFile (lk::MainComponent& main, int lane, const juce::File& file, int n)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto& chapter = main.getSession().track (lane).chapter;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    auto peaks = std::make_unique<lk::Peaks>();
    peaks->buildFrom (*reader);
    const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
    chapter.replaceRange (0, 0, take, 0, n, false);
}

/** Lays a tone over the start of a lane, as a take recorded there would be. */
void layTone (lk::MainComponent& main, int lane, int n, bool withPauses = true)
{
    layFile (main, lane, writeTone (main.getWorkingFolder().getChildFile ("take" + juce::String (lane + 1) + ".wav"), 44100.0, n,
                                    0.3f, withPauses),
             n);
}

/** The alert on screen: its title, its text and its buttons. */
struct Shown
{
    juce::String title, text;
    juce::StringArray buttons;
};

Shown alertShown (int waitMs = 5000)
{
    Shown s;

    if (! pumpUntil ([] { return showingAlert() != nullptr; }, waitMs))
        return s;

    auto* alert = showingAlert();
    s.title = alert->getName();

    for (auto* child : alert->getChildren())
    {
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            s.buttons.add (b->getButtonText());
        else if (auto* label = dynamic_cast<juce::Label*> (child))
            s.text << label->getText();
    }

    return s;
}

/** Presses a button of the alert on screen with a real click. */
bool answerAlert (const juce::String& button)
{
    auto* alert = showingAlert();

    if (alert == nullptr)
        return false;

    auto* b = findChild<juce::TextButton> (*alert, [&button] (juce::TextButton& t) { return t.getButtonText() == button; });

    if (b == nullptr || ! pressThroughPeer (*b))
        return false;

    return pumpUntil ([] { return showingAlert() == nullptr; }, 3000);
}

/** A real click in the middle of a component; true when it was made and until holds after it. */
bool press (juce::Component& c, const Until& until = {}, const Settle& settle = {})
{
    return clickOn (c, c.getLocalBounds().getCentre(), until, settle) && (until == nullptr || until());
}

/** A real click (or wheel notch) at a screen point; true when it was made and until holds after it. */
bool clickThen (juce::Point<int> screen, const Until& until = {}, const Settle& settle = {}, int button = 1)
{
    return clickAt (screen, until, settle, button) && (until == nullptr || until());
}

/** What ffprobe says of a file's first audio stream: "codec,rate,channels[,bit rate]". */
juce::String probe (const juce::File& file)
{
    juce::ChildProcess p;

    if (! p.start (juce::StringArray { "ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                       "stream=codec_name,sample_rate,channels,bit_rate", "-of", "csv=p=0",
                                       file.getFullPathName() }))
        return {};

    const auto out = p.readAllProcessOutput().trim();
    p.waitForProcessToFinish (10000);
    return out;
}

//==============================================================================
class Flows : public MainWindowTest
{
protected:
    void SetUp() override
    {
        openWindow (false);
        pumpFor (200);
        keepProgramSize();

        outside = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("flows-files");
        outside.deleteRecursively();
        outside.createDirectory();
    }

    void TearDown() override
    {
        dismissAlerts();
        closeWindow();
        pumpFor (50);
        lk::MainComponent::projectsFolder().deleteRecursively();
        outside.deleteRecursively();
    }

    /** A window point in the middle of a lane's waveform. */
    juce::Point<int> inLane (int lane, int x = -1) const
    {
        auto& wave = *main->getLane (lane);
        const auto local = juce::Point<int> (x < 0 ? wave.getWidth() / 2 : x, wave.getHeight() / 2);
        return main->getLocalPoint (&wave, local);
    }

    void twoLanes()
    {
        main->getSession().addTrack();
        main->rebuildLanes();
        pumpFor (100);
    }

    /** Session undo steps after the window's timer has taken the edits. */
    size_t undoSteps()
    {
        main->getSession().noticeEdits();
        return main->getSession().undoSteps.size();
    }

    juce::File outside;
};

//==============================================================================
TEST_F (Flows, dropsAreWantedOnlyForAudioFilesAndProjects)
{
    writeTone (outside.getChildFile ("a.WAV"), 44100.0, 100);
    outside.getChildFile ("notes.txt").replaceWithText ("x");
    outside.getChildFile ("plain").createDirectory();

    struct Case { juce::StringArray files; bool wanted; };
    const Case cases[] = {
        { {}, false },
        { { outside.getChildFile ("notes.txt").getFullPathName() }, false },
        { { outside.getChildFile ("plain").getFullPathName() }, false },
        { { outside.getChildFile ("a.WAV").getFullPathName() }, true },
        { { outside.getChildFile ("notes.txt").getFullPathName(), outside.getChildFile ("b.flac").getFullPathName() }, true },
    };

    for (auto& c : cases)
        EXPECT_EQ (main->isInterestedInFileDrag (c.files), c.wanted) << c.files.joinIntoString (" ");
}

TEST_F (Flows, aFileDroppedOnEachLaneIsAClipThereAtTheSessionsRate)
{
    twoLanes();
    layTone (*main, 0, 44100);
    const auto door = writeTone (outside.getChildFile ("door.wav"), 44100.0, 22050);

    for (int lane = 0; lane < 2; ++lane)
    {
        const auto before = main->getSession().track (lane).chapter.length();
        const auto other = lk::Chapter::textOf (main->getSession().track (1 - lane).chapter.snapshot());
        const auto steps = undoSteps();
        const auto p = inLane (lane);
        main->fileDragMove ({ door.getFullPathName() }, p.x, p.y);
        EXPECT_EQ (main->getDropLane(), lane);
        main->filesDropped ({ door.getFullPathName() }, p.x, p.y);

        EXPECT_TRUE (main->isIdle()) << "a file at the session's rate needs no job";
        EXPECT_GT (main->getSession().track (lane).chapter.length(), before) << "lane " << lane;
        EXPECT_EQ (lk::Chapter::textOf (main->getSession().track (1 - lane).chapter.snapshot()), other);
        EXPECT_EQ (main->getSession().focused, lane);
        EXPECT_EQ (undoSteps(), steps + 1) << "the placement is one undo step of its own";
        EXPECT_FALSE (main->isDragHovering());
        EXPECT_EQ (showingAlert(), nullptr);
    }
}

TEST_F (Flows, aFileAtAnotherRateIsConvertedOnThePoolAndCheckedAgainOnReturn)
{
    twoLanes();
    layTone (*main, 0, 44100);
    const auto bed = writeTone (outside.getChildFile ("bed48.wav"), 48000.0, 48000 * 20);
    const auto p = inLane (1);

    main->filesDropped ({ bed.getFullPathName() }, p.x, p.y);
    EXPECT_EQ (main->getJobName(), "Converting bed48.wav");
    EXPECT_EQ (main->getConvertingName(), "bed48.wav");

    ASSERT_TRUE (pumpUntil ([this] { return main->isIdle(); }, 60000));
    EXPECT_TRUE (main->getConvertingName().isEmpty());
    EXPECT_EQ (main->getSession().track (1).chapter.rate, 44100.0);
    const auto placed = main->getSession().track (1).chapter.length();
    EXPECT_GE (placed, 44100 * 20 - 64) << "twenty seconds at the session's rate, not at 48 kHz";

    // The lane goes while the next conversion runs: the re-check leaves it out and says so.
    main->filesDropped ({ bed.getFullPathName() }, p.x, p.y);
    ASSERT_EQ (main->getJobName(), "Converting bed48.wav");
    const auto lane0 = lk::Chapter::textOf (main->getSession().track (0).chapter.snapshot());
    ASSERT_TRUE (main->getSession().removeTrack (1, true));
    main->rebuildLanes();

    ASSERT_TRUE (pumpUntil ([this] { return main->isIdle(); }, 60000));
    const auto box = alertShown();
    EXPECT_EQ (box.title, "Nothing was added");
    EXPECT_TRUE (box.text.contains ("no longer there")) << box.text;
    EXPECT_EQ (main->getSession().trackCount(), 1);
    EXPECT_EQ (lk::Chapter::textOf (main->getSession().track (0).chapter.snapshot()), lane0);
}

TEST_F (Flows, offTheLanesTheFileReplacesTheFocusedTrackAfterAskingWhenThereIsAudio)
{
    const auto first = writeTone (outside.getChildFile ("first48.wav"), 48000.0, 48000);
    const auto off = juce::Point<int> (main->getWidth() / 2, 30);

    // Nothing recorded anywhere: it opens at once and gives the session its rate.
    main->filesDropped ({ first.getFullPathName() }, off.x, off.y);
    ASSERT_TRUE (pumpUntil ([this] { return main->getOpeningName().isEmpty() && main->getSession().track (0).chapter.length() > 0; }, 10000));
    EXPECT_EQ (showingAlert(), nullptr);
    EXPECT_EQ (main->getSession().track (0).chapter.rate, 48000.0);
    EXPECT_EQ (main->getSession().track (0).chapter.length(), 48000);

    // Now the session holds audio: the question comes first, naming the track.
    const auto second = writeTone (outside.getChildFile ("second.wav"), 44100.0, 44100);
    main->filesDropped ({ second.getFullPathName() }, off.x, off.y);
    const auto box = alertShown();
    EXPECT_EQ (box.title, "Replace track 1?");
    EXPECT_TRUE (box.text.contains ("track 1 (Narration)")) << box.text;
    EXPECT_TRUE (box.text.contains ("It will be converted")) << box.text;
    ASSERT_TRUE (answerAlert ("Open it"));

    ASSERT_TRUE (pumpUntil ([this] { return main->getOpeningName().isEmpty() && main->getSession().track (0).chapter.length() != 48000; }, 10000));
    EXPECT_EQ (main->getSession().track (0).chapter.rate, 48000.0);
    EXPECT_NEAR ((double) main->getSession().track (0).chapter.length(), 48000.0, 64.0)
        << "one second, converted to the session's 48 kHz";
    EXPECT_EQ (main->getRecorder().cursor.load(), 0);
}

TEST_F (Flows, aSurroundFileOpensAndDropsFoldedIntoStereoAndSaysSoEachTime)
{
    // A 5.1 WAV whose voice is in its centre alone, the rest silent.
    const auto file = outside.getChildFile ("dialogue 5.1.wav");
    {
        juce::AudioBuffer<float> audio (6, 44100);
        audio.clear();

        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (2, i, 0.3f * std::sin ((float) i * 0.05f));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0,
                                                                              juce::AudioChannelSet::create5point1(), 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    const auto said = "dialogue 5.1.wav has 6 channels; they were folded into stereo.";
    auto& chapter = main->getSession().track (0).chapter;

    // Opened into the empty session: the lane holds the voice on both sides.
    main->openFile (file, 0);
    auto box = alertShown (10000);
    EXPECT_EQ (box.title, "Folded into stereo");
    EXPECT_TRUE (box.text.contains (said)) << box.text;
    pumpFor (300);
    screenshot ("open-folded.png");
    ASSERT_TRUE (answerAlert ("OK"));
    EXPECT_EQ (showingAlert(), nullptr) << "said once";

    ASSERT_EQ (chapter.length(), 44100);
    EXPECT_EQ (chapter.channels, 2);
    juce::AudioBuffer<float> out (2, 44100);
    chapter.read (out, 44100, 0);
    EXPECT_NEAR (out.getMagnitude (0, 0, 44100), 0.3f * 0.7071f, 1.0e-3f);
    EXPECT_NEAR (out.getMagnitude (1, 0, 44100), 0.3f * 0.7071f, 1.0e-3f);

    // Dropped on the lane as a clip, it is said again, once.
    const auto p = inLane (0);
    main->filesDropped ({ file.getFullPathName() }, p.x, p.y);
    box = alertShown (10000);
    EXPECT_EQ (box.title, "Folded into stereo");
    EXPECT_TRUE (box.text.contains (said)) << box.text;
    ASSERT_TRUE (answerAlert ("OK"));
    EXPECT_EQ (showingAlert(), nullptr) << "said once";
    EXPECT_GE (chapter.length(), 2 * 44100) << "the clip lands where it was dropped";
}

TEST_F (Flows, aFileWhoseChunksOrFramesLieIsRefusedByOpenWithoutAHang)
{
    layTone (*main, 0, 44100);
    const auto before = lk::Chapter::textOf (main->getSession().track (0).chapter.snapshot());

    // A file no reader opens is refused before any job; one whose header cannot be
    // believed, by the job that reads it.
    const struct { juce::File file; juce::String title; const char* sentence; } cases[] = {
        { lkunit::wavWithLyingChunk (outside.getChildFile ("lying list.wav"), false), "Cannot open that",
          " is damaged: a part of it claims more bytes than the file holds." },
        { lkunit::wavWithLyingChunk (outside.getChildFile ("lying cues.wav"), true), "Cannot open that",
          " is damaged: a part of it claims more bytes than the file holds." },
        { lkunit::flacClaimingHours (outside.getChildFile ("hours.flac")), "Could not open hours.flac",
          " is cut short: its audio ends at 0:03.0, before the " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName().toStdString());
        main->openFile (c.file, 0);

        // Refused within seconds, where the window once froze for good.
        const auto box = alertShown (10000);
        EXPECT_EQ (box.title, c.title);
        EXPECT_TRUE (box.text.contains (c.file.getFileName() + c.sentence)) << box.text.toStdString();

        if (c.file.hasFileExtension (".flac"))
        {
            pumpFor (300);
            screenshot ("open-lying-flac.png");
        }

        dismissAlerts();
        EXPECT_EQ (lk::Chapter::textOf (main->getSession().track (0).chapter.snapshot()), before) << "the lane is as it was";
    }
}

TEST_F (Flows, aProjectFolderOpensAsTheProjectAndTwoFilesPlaceOnlyTheFirst)
{
    layTone (*main, 0, 44100);
    const auto project = outside.getChildFile ("Chapter Two.marlproj");

    {
        lk::Session other;
        other.addTrack();
        juce::String error;
        ASSERT_TRUE (lk::saveSession (other, project, "Chapter Two", error)) << error;
    }

    const auto a = writeTone (outside.getChildFile ("a.wav"), 44100.0, 4410);
    const auto b = writeTone (outside.getChildFile ("b.wav"), 44100.0, 4410);
    const auto p = inLane (0);

    // While playing, the project is refused rather than put over what is playing.
    main->getRecorder().state.store (lk::Playing);
    main->filesDropped ({ a.getFullPathName(), project.getFullPathName() }, p.x, p.y);
    EXPECT_EQ (alertShown().title, "Nothing was opened");
    dismissAlerts();
    main->getRecorder().state.store (lk::Stopped);
    EXPECT_EQ (main->getSession().trackCount(), 1);

    // The lane holds audio, which the project would replace: it asks first.
    main->filesDropped ({ a.getFullPathName(), project.getFullPathName() }, p.x, p.y);
    EXPECT_EQ (alertShown().title, "Open Chapter Two?");
    ASSERT_TRUE (answerAlert ("Open it"));
    pumpFor (200);
    EXPECT_EQ (main->getSession().trackCount(), 2) << "the project's two lanes";
    EXPECT_EQ (main->getSession().track (0).chapter.length(), 0) << "and no clip";
    EXPECT_EQ (main->chapterTitle(), "Chapter Two");
    dismissAlerts();

    layTone (*main, 0, 44100);
    const auto before = main->getSession().track (0).chapter.length();
    const auto q = inLane (0, 40);
    main->filesDropped ({ a.getFullPathName(), b.getFullPathName() }, q.x, q.y);
    const auto box = alertShown();
    EXPECT_EQ (box.title, "Only one file was added");
    EXPECT_TRUE (box.text.contains ("Only a.wav was used")) << box.text;
    EXPECT_GE (main->getSession().track (0).chapter.length(), before) << "laid over what is there, nothing moved";
    EXPECT_NE (lk::Chapter::textOf (main->getSession().track (0).chapter.snapshot()).indexOf ("[1:"), -1)
        << "the dropped file is a take of the lane";
}

//==============================================================================
class EditBarFlow : public Flows
{
protected:
    lk::EditBar* openBar (juce::int64 from, juce::int64 to)
    {
        main->getRecorder().setSelection (from, to);

        // A right click inside the selection keeps it.
        const auto middle = (from + to) / 2;
        const auto x = 14 + (int) ((double) (middle - main->getTimeline().viewStart) / main->getTimeline().samplesPerPixel);
        const auto p = main->localPointToGlobal (inLane (0, x));
        clickAt (p, [this] { return main->getOpenPanel<lk::EditBar>() != nullptr && main->getOpenPanel<lk::EditBar>()->isShowing(); }, { 3000, 300 }, 3);
        return main->getOpenPanel<lk::EditBar>();
    }

    juce::Point<int> dialCentre (lk::EditBar& bar, int row) const
    {
        return bar.localPointToGlobal (bar.dialCell (row).getCentre());
    }

    static float gainAt (const lk::Chapter& chapter, juce::int64 pos)
    {
        juce::int64 at = 0;

        for (auto& s : chapter.snapshot())
        {
            if (pos < at + s.len)
                return s.gain;

            at += s.len;
        }

        return 0.0f;
    }
};

TEST_F (EditBarFlow, theBarOpensInsideTheWindowWhereverTheLaneIsClicked)
{
    layTone (*main, 0, 44100 * 3);
    auto& wave = *main->getLane (0);
    const struct { const char* where; juce::Point<int> inWave; } places[] = {
        { "the middle", { wave.getWidth() / 2, wave.getHeight() / 2 } },
        { "the right edge", { wave.getWidth() - 6, wave.getHeight() / 2 } },
        { "the bottom right corner", { wave.getWidth() - 6, wave.getHeight() - 6 } },
        { "the top left corner", { 16, 6 } },
    };

    for (const auto& place : places)
    {
        const auto click = main->getLocalPoint (&wave, place.inWave);
        ASSERT_TRUE (clickThen (main->localPointToGlobal (click),
                                [this] { return main->getOpenPanel<lk::EditBar>() != nullptr && main->getOpenPanel<lk::EditBar>()->isShowing(); }, { 3000, 300 }, 3))
            << place.where;

        auto* box = main->getEditBarVisit().getBox();
        ASSERT_NE (box, nullptr) << place.where;
        EXPECT_EQ (box->getParentComponent(), main) << place.where << ": a child of the window, not a desktop window";
        EXPECT_FALSE (box->isOnDesktop()) << place.where;
        EXPECT_TRUE (main->getLocalBounds().contains (box->getBounds())) << place.where << ": " << box->getBounds().toString();
        EXPECT_TRUE (box->getLocalBounds().contains (main->getOpenPanel<lk::EditBar>()->getBoundsInParent())) << place.where;
        EXPECT_TRUE (box->getBounds().expanded (24).contains (click)) << place.where << ": the box points at the click";
        screenshot (juce::String ("edit-bar-at-") + juce::String (place.where).replaceCharacter (' ', '-') + ".png");

        // Away from the box, on the side of the lane it does not cover (the click goes on to the lane).
        const auto away = main->getLocalPoint (&wave, juce::Point<int> (box->getBounds().getCentreX() < main->getWidth() / 2
                                                                            ? wave.getWidth() - 40 : 40,
                                                                        wave.getHeight() / 2));
        ASSERT_FALSE (box->getBounds().contains (away)) << place.where;
        ASSERT_TRUE (clickThen (main->localPointToGlobal (away), [this] { return main->getOpenPanel<lk::EditBar>() == nullptr; }, { 3000, 200 }))
            << place.where;
    }
}

TEST_F (EditBarFlow, clickingAwayAbandonsTheVisitExactly)
{
    layTone (*main, 0, 44100 * 3);
    const auto& chapter = main->getSession().track (0).chapter;
    const auto steps = undoSteps();
    const auto shape = lk::Chapter::textOf (chapter.snapshot());

    auto* bar = openBar (44100, 88200);
    ASSERT_NE (bar, nullptr);
    EXPECT_TRUE (main->panelIsOpen());
    screenshot ("edit-bar.png");

    ASSERT_TRUE (clickThen (dialCentre (*bar, 0), [bar] { return bar->armed == lk::EditBar::Volume; }, { 2000, 100 }));
    ASSERT_TRUE (clickThen (dialCentre (*bar, 0), [&chapter] { return std::abs (gainAt (chapter, 60000) - 1.0f) > 0.01f; },
                          { 2000, 100 }, 4));
    ASSERT_TRUE (clickThen (dialCentre (*bar, 0), {}, { 0, 0, 300 }, 4));
    EXPECT_NEAR (gainAt (chapter, 60000), std::pow (10.0f, 1.0f / 20.0f), 0.01f) << "two notches of half a dB";
    EXPECT_TRUE (main->getEditBarVisit().gestureOpen());

    // Away from the bar: the call-out goes, and the timer puts everything back.
    ASSERT_TRUE (clickThen (main->localPointToGlobal (juce::Point<int> (640, 700)),
                          [this] { return main->getOpenPanel<lk::EditBar>() == nullptr && ! main->getEditBarVisit().gestureOpen(); }, { 3000, 200 }));
    EXPECT_EQ (lk::Chapter::textOf (chapter.snapshot()), shape);
    EXPECT_FLOAT_EQ (gainAt (chapter, 60000), 1.0f);
    EXPECT_EQ (undoSteps(), steps) << "no step is left behind";
    EXPECT_FALSE (main->panelIsOpen());
}

TEST_F (EditBarFlow, spaceOverTheBarPlaysTheSelectionToItsEndAndStopsIt)
{
    layTone (*main, 0, 44100 * 3);
    auto* bar = openBar (44100, 88200);
    ASSERT_NE (bar, nullptr);

    ASSERT_TRUE (pressKey ("space", [this] { return main->getRecorder().state.load() == lk::Playing; }, { 3000, 100 }));
    EXPECT_EQ (main->getRecorder().playhead.load(), 44100) << "from the selection's start";
    EXPECT_EQ (main->getRecorder().stopAt.load(), 88200) << "and only to its end";
    EXPECT_NE (main->getOpenPanel<lk::EditBar>(), nullptr) << "the visit goes on while it plays";

    ASSERT_TRUE (pressKey ("space", [this] { return main->getRecorder().state.load() == lk::Stopped; }, { 3000, 100 }));
    EXPECT_NE (main->getOpenPanel<lk::EditBar>(), nullptr) << "and after it stops";
}

TEST_F (EditBarFlow, aVisitEndedWithApplyIsOneUndoStep)
{
    layTone (*main, 0, 44100 * 3);
    auto& chapter = main->getSession().track (0).chapter;
    const auto shape = lk::Chapter::textOf (chapter.snapshot());
    const auto steps = undoSteps();

    auto* bar = openBar (44100, 88200);
    ASSERT_NE (bar, nullptr);
    ASSERT_TRUE (clickThen (dialCentre (*bar, 0), [bar] { return bar->armed == lk::EditBar::Volume; }, { 2000, 100 }));
    ASSERT_TRUE (clickThen (dialCentre (*bar, 0), [&chapter] { return gainAt (chapter, 60000) > 1.01f; }, { 2000, 100 }, 4));

    // Plosive then Noise: both dials hold what is applied, rendered in turn from the baseline.
    ASSERT_TRUE (clickThen (dialCentre (*bar, 3), [bar] { return bar->values[lk::EditBar::Plosive] == "30%"; }, { 3000, 100 }));
    ASSERT_TRUE (clickThen (dialCentre (*bar, 2), [bar] { return bar->values[lk::EditBar::Noise] == "-6 dB"; }, { 3000, 100 }));
    EXPECT_EQ (main->getEditBarVisit().deplosiveAmount(), 0.3);
    EXPECT_EQ (main->getEditBarVisit().denoiseAmount(), 6.0);
    const auto takes = (int) chapter.takes.size();
    EXPECT_GE (takes, 3) << "the two renders of the last click are takes of the chapter";

    ASSERT_TRUE (press (bar->applyButton, [this] { return main->getOpenPanel<lk::EditBar>() == nullptr; }, { 3000, 200 }));
    EXPECT_FALSE (main->getEditBarVisit().gestureOpen());
    EXPECT_NE (lk::Chapter::textOf (chapter.snapshot()), shape);
    EXPECT_EQ (undoSteps(), steps + 1) << "the whole visit is one step";

    main->doUndo();
    EXPECT_EQ (lk::Chapter::textOf (chapter.snapshot()), shape) << "and one undo takes it all back";
}

TEST_F (EditBarFlow, aDeleteAfterTurningVolumeIsOneStepWithIt)
{
    layTone (*main, 0, 44100 * 3);
    auto& chapter = main->getSession().track (0).chapter;
    const auto shape = lk::Chapter::textOf (chapter.snapshot());
    const auto steps = undoSteps();

    auto* bar = openBar (44100, 88200);
    ASSERT_NE (bar, nullptr);
    ASSERT_TRUE (clickThen (dialCentre (*bar, 0), [bar] { return bar->armed == lk::EditBar::Volume; }, { 2000, 100 }));
    ASSERT_TRUE (clickThen (dialCentre (*bar, 0), [&chapter] { return gainAt (chapter, 60000) > 1.01f; }, { 2000, 100 }, 4));
    ASSERT_TRUE (press (bar->deleteButton, [this] { return main->getOpenPanel<lk::EditBar>() == nullptr; }, { 3000, 200 }));

    EXPECT_EQ (chapter.length(), 44100 * 2);
    EXPECT_EQ (undoSteps(), steps + 1);
    main->doUndo();
    EXPECT_EQ (lk::Chapter::textOf (chapter.snapshot()), shape);
}

TEST_F (EditBarFlow, aPauseThatCannotBeLengthenedLeavesTheChapterAndTheDialAsTheyWere)
{
    // Speech with no pause anywhere: there is no room tone to lengthen a pause with.
    layTone (*main, 0, 44100 * 3, false);
    auto& chapter = main->getSession().track (0).chapter;
    const auto shape = lk::Chapter::textOf (chapter.snapshot());

    auto* bar = openBar (44100, 48510);
    ASSERT_NE (bar, nullptr);
    ASSERT_TRUE (clickThen (dialCentre (*bar, 1), [bar] { return bar->armed == lk::EditBar::Spacing; }, { 2000, 100 }));
    ASSERT_TRUE (clickThen (dialCentre (*bar, 1), [bar] { return bar->values[lk::EditBar::Spacing] == "no room tone"; },
                            { 3000, 100 }, 4));

    EXPECT_EQ (lk::Chapter::textOf (chapter.snapshot()), shape);
    EXPECT_EQ (main->getEditBarVisit().gapSteps(), 0) << "the step count is back where it was";
    EXPECT_EQ (main->getEditBarVisit().gapNow(), -1);

    // Shortening needs no room tone: the next notch down takes 0.1 s out of the middle.
    ASSERT_TRUE (clickThen (dialCentre (*bar, 1), [&chapter] { return chapter.length() == 44100 * 3 - 4410; },
                            { 3000, 100 }, 5));
    EXPECT_EQ (bar->values[lk::EditBar::Spacing], "0.00 s");
    EXPECT_EQ (main->getRecorder().selectionStart, main->getRecorder().selectionEnd) << "nothing left of the pause to select";

    // From the shortened pause, a turn past its first length fails after the pause was
    // put back: the chapter stays shortened, as the dial says.
    const auto shortened = lk::Chapter::textOf (chapter.snapshot());
    bar->onTurn (lk::EditBar::Spacing, 2);
    EXPECT_EQ (bar->values[lk::EditBar::Spacing], "no room tone");
    EXPECT_EQ (lk::Chapter::textOf (chapter.snapshot()), shortened);
    EXPECT_EQ (main->getEditBarVisit().gapSteps(), -1);
    EXPECT_EQ (main->getEditBarVisit().gapNow(), 0);
}

TEST_F (EditBarFlow, aDropThrowsAnOpenVisitAwayUnlessAJobRunsAndIsRefusedWhilePlaying)
{
    layTone (*main, 0, 44100 * 3);
    auto& chapter = main->getSession().track (0).chapter;
    const auto shape = lk::Chapter::textOf (chapter.snapshot());
    const auto door = writeTone (outside.getChildFile ("door.wav"), 44100.0, 4410);
    const auto p = inLane (0);

    const auto turnVolumeUp = [this]
    {
        main->getRecorder().setSelection (44100, 88200);
        main->runMenuItem (lk::MainComponent::fxRepairs);
        pumpUntil ([this] { return main->getOpenPanel<lk::EditBar>() != nullptr; }, 3000);
        main->getOpenPanel<lk::EditBar>()->onArm (lk::EditBar::Volume);
        main->getOpenPanel<lk::EditBar>()->onTurn (lk::EditBar::Volume, 4);
    };

    // While a job runs the drop is ignored, without a word, and the visit stays.
    turnVolumeUp();
    ASSERT_TRUE (main->getEditBarVisit().gestureOpen());
    main->beginJob ("Exporting");
    main->filesDropped ({ door.getFullPathName() }, p.x, p.y);
    pumpFor (300);
    EXPECT_TRUE (main->getEditBarVisit().gestureOpen());
    EXPECT_EQ (showingAlert(), nullptr);
    main->endJob();

    // While playing it is refused, and the visit is thrown away first.
    main->getRecorder().state.store (lk::Playing);
    main->filesDropped ({ door.getFullPathName() }, p.x, p.y);
    EXPECT_FALSE (main->getEditBarVisit().gestureOpen());
    EXPECT_EQ (lk::Chapter::textOf (chapter.snapshot()), shape);
    EXPECT_EQ (alertShown().title, "Nothing was added");
    main->getRecorder().state.store (lk::Stopped);
    dismissAlerts();
    pumpUntil ([this] { return main->getOpenPanel<lk::EditBar>() == nullptr; }, 3000);
}

TEST_F (EditBarFlow, raisingMasteredAudioStopsAtTheLimitersCeiling)
{
    layTone (*main, 0, 44100 * 3);
    auto& chapter = main->getSession().track (0).chapter;
    chapter.markRangeMastered (0, chapter.length());
    main->getRecorder().setSelection (0, 44100);
    main->runMenuItem (lk::MainComponent::fxRepairs);
    ASSERT_TRUE (pumpUntil ([this] { return main->getOpenPanel<lk::EditBar>() != nullptr; }, 3000));
    auto& bar = *main->getOpenPanel<lk::EditBar>();
    bar.onArm (lk::EditBar::Volume);

    // The tone peaks at 0.3 (-10.5 dB); the ceiling is -3.5 dB: 7 dB of room, then no more.
    bar.onTurn (lk::EditBar::Volume, 30);
    EXPECT_TRUE (bar.warning.startsWith ("at the -3.5 dB ceiling")) << bar.warning;
    float peak = 0.0f;
    ASSERT_TRUE (chapter.masteredPeak (0, 44100, peak));
    EXPECT_NEAR (20.0 * std::log10 (peak), -3.5, 0.1);

    bar.onTurn (lk::EditBar::Volume, -2);
    EXPECT_TRUE (bar.warning.isEmpty()) << "lowering is never held back, and clears the note";
    bar.onDone();
}

TEST_F (EditBarFlow, theMenusReachTheFlows)
{
    layTone (*main, 0, 44100 * 2);
    main->getRecorder().setSelection (100, 44100);

    main->runMenuItem (lk::MainComponent::fxRepairs);
    ASSERT_TRUE (pumpUntil ([this] { return main->getOpenPanel<lk::EditBar>() != nullptr && main->getOpenPanel<lk::EditBar>()->isShowing(); }, 3000));
    EXPECT_TRUE (main->getOpenPanel<lk::EditBar>()->hasSelection);
    EXPECT_TRUE (main->panelIsOpen());
    main->getOpenPanel<lk::EditBar>()->onDone();
    pumpFor (200);
    EXPECT_EQ (main->getOpenPanel<lk::EditBar>(), nullptr);

    main->runMenuItem (lk::MainComponent::fileExportChapter);
    ASSERT_NE (main->getOpenPanel<lk::ExportPanel>(), nullptr);
    EXPECT_TRUE (main->panelIsOpen());
    main->closeExport();
    pumpFor (100);

    main->runMenuItem (lk::MainComponent::fxMaster);
    ASSERT_NE (main->getOpenPanel<lk::StripPanel>(), nullptr);
    EXPECT_TRUE (main->panelIsOpen());
    main->closeStrip();
    pumpFor (100);
    EXPECT_FALSE (main->panelIsOpen());
}

//==============================================================================
class ExportFlow : public Flows
{
protected:
    void SetUp() override
    {
        Flows::SetUp();

        if (juce::File ("/usr/bin/zenity").exists() || juce::File ("/usr/bin/kdialog").exists())
            GTEST_SKIP() << "the file chooser here is another program's";

        documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
        documents.createDirectory();
        layChapter();
        main->refreshButtons();
    }

    /** What the Voice lane holds for the export. */
    virtual void layChapter()   { layTone (*main, 0, 44100 * 4); }

    /** Master, and Apply: the Voice lane mastered with the strip's defaults. */
    void masterAndApply()
    {
        ASSERT_TRUE (press (main->getMasterButton(), [this] { return main->getOpenPanel<lk::StripPanel>() != nullptr; }, { 3000, 300 }));
        ASSERT_TRUE (press (main->getOpenPanel<lk::StripPanel>()->applyButton,
                            [this] { return main->getOpenPanel<lk::StripPanel>() == nullptr; }, { 3000, 100 }));
        ASSERT_TRUE (pumpUntil ([this] { return main->isIdle(); }, 60000));
        ASSERT_EQ (showingAlert(), nullptr);
    }

    /** Opens the export panel, picks the format whose segment lies at that fraction of the
        chooser's width, and exports to target with the head and tail lit at their defaults
        (0.75 and 3.50 s), waiting for the verdict; the panel stays open. */
    void exportWithHeadAndTail (int formatIndex, float across, const juce::File& target)
    {
        ASSERT_TRUE (press (main->getExportButton(), [this] { return main->getOpenPanel<lk::ExportPanel>() != nullptr; }, { 3000, 300 }));
        auto& panel = *main->getOpenPanel<lk::ExportPanel>();
        auto& format = *panel.formatChooser;
        ASSERT_TRUE (clickOn (format, { juce::roundToInt ((float) format.getWidth() * across), format.getHeight() * 3 / 4 },
                              [&format, formatIndex] { return format.selected == formatIndex; }, { 3000, 100 }));
        ASSERT_TRUE (panel.headTail->on) << "the head and tail are added or trimmed";
        EXPECT_DOUBLE_EQ (panel.headKnob->value, 0.75);
        EXPECT_DOUBLE_EQ (panel.tailKnob->value, 3.5);

        target.deleteFile();
        ASSERT_TRUE (exportThroughChooser (target.getFileName()));
        ASSERT_TRUE (pumpUntil ([this, &panel] { return main->isIdle() && panel.done; }, 60000));
        pumpFor (100);
    }

    /** Presses the panel's Export and answers the chooser with its own name, or with the
        name typed over it when one is given. */
    ::testing::AssertionResult exportThroughChooser (const juce::String& offered, std::function<void()> open = {},
                                                     const juce::String& typed = {})
    {
        if (open != nullptr)
            open();
        else if (! press (main->getOpenPanel<lk::ExportPanel>()->exportButton, [] { return showing<juce::FileChooserDialogBox>() != nullptr; },
                          { 5000, 500 }))
            return ::testing::AssertionFailure() << "xdotool failed";

        pumpUntil ([] { return showing<juce::FileChooserDialogBox>() != nullptr; }, 5000);

        auto* box = showing<juce::FileChooserDialogBox>();

        if (box == nullptr)
            return ::testing::AssertionFailure() << "no chooser opened";

        pumpFor (300);
        auto* nameBox = findChild<juce::TextEditor> (*box, [&offered] (juce::TextEditor& t) { return t.getText() == offered; });

        if (nameBox == nullptr)
            return ::testing::AssertionFailure() << "the chooser does not offer " << offered;

        if (typed.isNotEmpty())
        {
            if (! clickOn (*nameBox, { 10, nameBox->getHeight() / 2 }, [nameBox] { return nameBox->hasKeyboardFocus (true); })
                || ! pressKey ("ctrl+a")
                || ! xdotool ({ "type", "--delay", "2", typed }, [nameBox, typed] { return nameBox->getText() == typed; },
                              { 10000, 100 }))
                return ::testing::AssertionFailure() << "could not type " << typed << " (the box holds "
                                                     << nameBox->getText() << ")";
        }

        // The chooser lists its folder on a thread of its own; a press that comes before
        // it is ready is lost, so it is pressed again until the chooser goes.
        for (int attempt = 0; attempt < 4 && showing<juce::FileChooserDialogBox>() != nullptr; ++attempt)
        {
            auto* shown = showing<juce::FileChooserDialogBox>();
            auto* save = findChild<juce::TextButton> (*shown, [] (juce::TextButton& b) { return b.getButtonText() == "Save"; });

            if (save == nullptr || ! pressThroughPeer (*save))
                return ::testing::AssertionFailure() << "the chooser has no Save button";

            pumpUntil ([] { return showing<juce::FileChooserDialogBox>() == nullptr; }, 1500);
        }

        if (showing<juce::FileChooserDialogBox>() != nullptr)
            screenshot ("chooser-stuck.png");

        return showing<juce::FileChooserDialogBox>() == nullptr ? ::testing::AssertionSuccess()
                                                               : ::testing::AssertionFailure() << "the chooser stayed";
    }

    juce::File documents;
};

TEST_F (ExportFlow, writesAWavAndAnMp3FromThePanelAndShowsTheVerdict)
{
    ASSERT_TRUE (press (main->getExportButton(), [this] { return main->getOpenPanel<lk::ExportPanel>() != nullptr; }, { 3000, 300 }));
    EXPECT_TRUE (main->panelIsOpen());
    EXPECT_FALSE (main->getExportButton().isEnabled()) << "a panel at the bottom makes the window not ready";
    auto* panel = main->getOpenPanel<lk::ExportPanel>();
    EXPECT_EQ (panel->title, "Untitled chapter");
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 632, 1280, 168)) << "as tall as the strip, over the transport row";

    struct Case { int format; const char* ext; const char* codec; };
    const Case cases[] = { { 0, ".wav", "pcm_s24le,44100,1,1058400" }, { 2, ".mp3", "mp3,44100,1,320000" } };

    for (auto& c : cases)
    {
        panel->formatChooser->selected = c.format;
        const auto target = documents.getChildFile (juce::String ("Untitled chapter") + c.ext);
        target.deleteFile();

        ASSERT_TRUE (exportThroughChooser (target.getFileName()));
        ASSERT_TRUE (pumpUntil ([this] { return main->isIdle(); }, 60000));
        pumpFor (100);

        EXPECT_TRUE (panel->done) << c.ext;
        EXPECT_TRUE (panel->okButton.isVisible());
        EXPECT_FALSE (panel->exportButton.isVisible());
        EXPECT_EQ (panel->exportedPath, target.getFullPathName());
        EXPECT_GT (panel->result.rms, -200.0) << "the written file is measured";
        EXPECT_EQ (probe (target), juce::String (c.codec));
        EXPECT_EQ (main->exportSettings().format, c.format) << "the choice is kept";

        if (c.format == 2)
            screenshot ("export-result.png");

        // OK closes it; the button opens a fresh one for the next format.
        ASSERT_TRUE (press (panel->okButton, [this] { return main->getOpenPanel<lk::ExportPanel>() == nullptr; }, { 3000, 200 }));
        ASSERT_TRUE (press (main->getExportButton(), [this] { return main->getOpenPanel<lk::ExportPanel>() != nullptr; }, { 3000, 300 }));
        panel = main->getOpenPanel<lk::ExportPanel>();
    }

    const auto saved = lk::MainComponent::supportFolder().getChildFile ("settings.json").loadFileAsString();
    EXPECT_TRUE (saved.contains ("\"format\": 2")) << saved;
}

//==============================================================================
/** Three reads, each a voice of a few partials whose loudness moves like syllables:
    room tone at about -60 dB before the first and after the last, and between them
    pauses cleaned to about -110 dB, far under it and a seventh of the chapter. */
class MasteredExportFlow : public ExportFlow
{
protected:
    static constexpr int length = 44100 * 12;

    void layChapter() override
    {
        auto random = std::make_shared<juce::Random> (51);
        const auto reads = writeSamples (main->getWorkingFolder().getChildFile ("reads.wav"), length, [random] (int i)
        {
            const auto t = i / 44100.0;
            const auto noise = random->nextFloat() * 2.0f - 1.0f;
            const auto into = std::fmod (t - 0.8, 3.2);

            if (t < 0.8 || t >= 0.8 + 3 * 3.2 - 0.9)
                return noise * 0.0017f;

            if (into >= 2.3)
                return noise * 0.0000055f;

            // Each read starts and dies away over 60 ms, as words do.
            const auto edges = juce::jmin (1.0, into / 0.06, (2.3 - into) / 0.06);
            const auto syllables = 0.6 + 0.4 * std::sin (juce::MathConstants<double>::twoPi * 4.0 * into);
            return (float) (0.1 * edges * syllables * (std::sin (i * 0.031) + 0.5 * std::sin (i * 0.067) + 0.3 * std::sin (i * 0.113)));
        });
        layFile (*main, 0, reads, length);
    }
};

TEST_F (MasteredExportFlow, aMasteredChapterExportedWithItsHeadAndTailIsJudgedOnThem)
{
    ASSERT_NO_FATAL_FAILURE (masterAndApply());

    for (auto& segment : main->getSession().track (0).chapter.snapshot())
        ASSERT_TRUE (segment.mastered);

    // Export WAV 24 with the head and tail lit at 0.75 and 3.50 s.
    const auto target = documents.getChildFile ("Untitled chapter.wav");
    ASSERT_NO_FATAL_FAILURE (exportWithHeadAndTail (0, 0.1f, target));
    auto& panel = *main->getOpenPanel<lk::ExportPanel>();
    screenshot ("export-mastered-verdict.png");

    // The verdict speaks of the head and tail the file holds, and the card agrees with it.
    const auto& r = panel.result;
    const auto verdict = lk::acxVerdict (r);
    EXPECT_TRUE (r.edgesMeasured);
    EXPECT_FALSE (verdict.startsWith ("The head is")) << verdict << " (head " << r.head << " s)";
    EXPECT_FALSE (verdict.startsWith ("The tail is")) << verdict << " (tail " << r.tail << " s)";
    EXPECT_NEAR (r.head, 0.75, 0.1);
    EXPECT_NEAR (r.tail, 3.5, 0.25);
    EXPECT_LE (r.headFloor, -60.0) << "room tone, not speech";

    // The tail starts at the last read, where the de-noiser and gate start to let go: for a
    // few tenths of a second it holds the room tone as it was recorded, whose peaks may
    // reach over -50 dB, and the head and tail card then says so, as a measure of the file
    // by ffmpeg's decoding does. Once they have let go the tail is room tone only.
    juce::MemoryBlock decoded;
    ASSERT_TRUE (lkunit::decodeToFloats (lkunit::findProgram ("ffmpeg"), target, documents.getChildFile ("decoded.f32"), decoded));
    const auto* samples = static_cast<const float*> (decoded.getData());
    const auto n = decoded.getSize() / sizeof (float);
    const auto headEnd = (size_t) std::lround (r.head * 44100.0), tailStart = n - (size_t) std::lround (r.tail * 44100.0);
    const auto settled = tailStart + (size_t) (0.35 * 44100.0);
    ASSERT_LT (settled, n);
    const auto head = lkunit::levelsOf (samples, headEnd, 1), tail = lkunit::levelsOf (samples + tailStart, n - tailStart, 1);
    const auto settledTail = lkunit::levelsOf (samples + settled, n - settled, 1);
    EXPECT_LE (tail.rmsDb, -60.0) << "room tone, not speech";
    EXPECT_LE (settledTail.rmsDb, -60.0);
    EXPECT_LE (settledTail.peakDb, -50.0) << "the tail holds room tone only once the gate has let go";

    const auto cards = lk::acxCards (r);
    ASSERT_EQ (cards.size(), 4u);
    EXPECT_EQ (cards[3].passes, head.peakDb <= -50.0 && tail.peakDb <= -50.0)
        << "the head and tail card: head " << r.headFloor << " dB, peak " << r.headPeak << " dB; tail " << r.tailFloor
        << " dB, peak " << r.tailPeak << " dB; the file's own: head peak " << head.peakDb << " dB, tail peak " << tail.peakDb << " dB";
}

//==============================================================================
/** A narration spoken by espeak-ng, 0.75 s into pink room tone at -62 dB (sox's) and
    3.5 s before its end: room tone near the floor ACX allows. */
class NarrationExportFlow : public ExportFlow
{
protected:
    void layChapter() override
    {
        const auto folder = main->getWorkingFolder();
        const auto words = lkunit::spokenWords (lkunit::softEdgedNarrations()[1], folder);
        const auto length = 33075 + (int) words.size() + 154350;
        const auto room = lkunit::roomTone ("pinknoise", length, -62.0, folder);

        if (words.empty() || (int) room.size() != length)
            return;

        const auto reads = writeSamples (folder.getChildFile ("narration.wav"), length, [&] (int i)
        {
            const auto into = i - 33075;
            return (into >= 0 && into < (int) words.size() ? words[(size_t) into] : 0.0f) + room[(size_t) i];
        });
        layFile (*main, 0, reads, length);
    }
};

TEST_F (NarrationExportFlow, aMasteredNarrationOverRoomToneNearTheFloorMeetsACXAsAnMp3)
{
    ASSERT_GT (main->getSession().track (0).chapter.length(), 0) << "espeak-ng and sox (scripts/deps) make the narration";

    ASSERT_NO_FATAL_FAILURE (masterAndApply());

    // Export MP3 320 with the head and tail lit at 0.75 and 3.50 s.
    const auto target = documents.getChildFile ("Untitled chapter.mp3");
    ASSERT_NO_FATAL_FAILURE (exportWithHeadAndTail (2, 0.5f, target));
    auto& panel = *main->getOpenPanel<lk::ExportPanel>();
    screenshot ("export-narration-mp3-verdict.png");

    // The verdict on the program's own file, and the file by ffmpeg's decoding: room
    // tone only in the first half second and the last three.
    const auto& r = panel.result;
    EXPECT_EQ (lk::acxVerdict (r), "Meets ACX specifications")
        << "head " << r.head << " s (" << r.headFloor << " dB, peak " << r.headPeak << " dB), tail " << r.tail << " s ("
        << r.tailFloor << " dB, peak " << r.tailPeak << " dB)";
    EXPECT_NEAR (r.tail, 3.5, 0.2);
    EXPECT_EQ (probe (target), juce::String ("mp3,44100,1,320000"));

    juce::MemoryBlock decoded;
    ASSERT_TRUE (lkunit::decodeToFloats (lkunit::findProgram ("ffmpeg"), target, documents.getChildFile ("decoded.f32"), decoded));
    const auto* samples = static_cast<const float*> (decoded.getData());
    const auto n = decoded.getSize() / sizeof (float);
    ASSERT_GT (n, (size_t) (44100 * 5));
    EXPECT_LE (lkunit::levelsOf (samples, 22050, 1).peakDb, -50.0);
    EXPECT_LE (lkunit::levelsOf (samples + n - 3 * 44100, 3 * 44100, 1).peakDb, -50.0);
}

TEST_F (ExportFlow, aFailedExportSaysWhyAndGoesBackToTheOptions)
{
    main->showExport();
    ASSERT_NE (main->getOpenPanel<lk::ExportPanel>(), nullptr);
    main->getOpenPanel<lk::ExportPanel>()->formatChooser->selected = 0;
    // A name longer than a file name may be here: nothing can be made under it.
    documents.getChildFile ("Untitled chapter.wav").deleteFile();
    const auto tooLong = juce::String::repeatedString ("a", 260) + ".wav";

    ASSERT_TRUE (exportThroughChooser ("Untitled chapter.wav", {}, tooLong));
    ASSERT_TRUE (pumpUntil ([this] { return main->isIdle(); }, 30000));

    const auto box = alertShown();
    EXPECT_EQ (box.title, "Could not export");
    EXPECT_TRUE (box.text.contains ("is too long: a file name may have at most 255 bytes.")) << box.text;
    pumpFor (500);
    screenshot ("export-name-too-long.png");
    dismissAlerts();

    auto& panel = *main->getOpenPanel<lk::ExportPanel>();
    EXPECT_FALSE (panel.running);
    EXPECT_FALSE (panel.done);
    EXPECT_TRUE (panel.exportButton.isVisible());
    EXPECT_TRUE (panel.cancelButton.isVisible());
    EXPECT_TRUE (panel.formatChooser->isVisible());
    EXPECT_FALSE (documents.getChildFile ("Untitled chapter.wav").exists());

    ASSERT_TRUE (press (panel.cancelButton, [this] { return main->getOpenPanel<lk::ExportPanel>() == nullptr; }, { 3000, 200 }));
}

TEST_F (ExportFlow, theNameTypedFollowsTheChosenFormat)
{
    // MP3 chosen, a .wav name typed: the file is named for what it holds, and a file
    // that already has that name is asked about before it is replaced.
    const auto typed = documents.getChildFile ("Spoken.wav");
    const auto written = documents.getChildFile ("Spoken.mp3");
    typed.deleteFile();

    for (const auto there : { false, true })
    {
        SCOPED_TRACE (there ? "over an MP3 of that name" : "a new name");
        written.deleteFile();

        if (there)
        {
            ASSERT_TRUE (written.replaceWithText ("an older file"));
        }

        main->showExport();
        ASSERT_NE (main->getOpenPanel<lk::ExportPanel>(), nullptr);
        main->getOpenPanel<lk::ExportPanel>()->formatChooser->selected = 2;
        ASSERT_TRUE (exportThroughChooser ("Untitled chapter.mp3", {}, typed.getFileName()));

        if (there)
        {
            EXPECT_EQ (alertShown().title, "Replace Spoken.mp3?");
            pumpFor (500);
            screenshot ("export-replace-mp3.png");
            ASSERT_TRUE (answerAlert ("Replace"));
        }

        ASSERT_TRUE (pumpUntil ([this] { return main->getOpenPanel<lk::ExportPanel>() != nullptr && main->getOpenPanel<lk::ExportPanel>()->done; }, 60000));
        EXPECT_EQ (main->getOpenPanel<lk::ExportPanel>()->exportedPath, written.getFullPathName());
        EXPECT_EQ (probe (written), juce::String ("mp3,44100,1,320000"));
        EXPECT_FALSE (typed.exists()) << "no MP3 under a .wav name";

        ASSERT_TRUE (press (main->getOpenPanel<lk::ExportPanel>()->okButton, [this] { return main->getOpenPanel<lk::ExportPanel>() == nullptr; }, { 3000, 200 }));
    }
}

TEST_F (ExportFlow, aSelectionIsWrittenExactlyAsItPlays)
{
    // 1 s 0.5 in: the name carries the minute and the second it starts at.
    main->getRecorder().setSelection (66150, 66150 + 30000);
    const auto target = documents.getChildFile ("Untitled chapter 0-01.wav");

    ASSERT_TRUE (exportThroughChooser (target.getFileName(),
                                       [this] { main->runMenuItem (lk::MainComponent::fileExportSelection); }));
    ASSERT_TRUE (pumpUntil ([this] { return main->isIdle(); }, 30000));
    EXPECT_EQ (showingAlert(), nullptr);

    EXPECT_EQ (probe (target), "pcm_s24le,44100,1,1058400");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (target));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 30000);
}

namespace
{
    /** Runs a program to its end; its exit code (-1 when it did not start or end), what
        it printed into output. */
    int runToEnd (const juce::StringArray& command, juce::String& output)
    {
        juce::ChildProcess process;

        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return -1;

        output = process.readAllProcessOutput();
        return process.waitForProcessToFinish (120000) ? (int) process.getExitCode() : -1;
    }

    /** The samples of a WAV as ints, channel after channel; empty when it cannot be read. */
    std::vector<int> samplesOf (const juce::File& wav, int& channels)
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (wav), true));

        if (reader == nullptr)
            return {};

        channels = (int) reader->numChannels;
        const auto n = (int) reader->lengthInSamples;
        std::vector<int> samples ((size_t) (channels * n));
        std::vector<int*> dest;

        for (int c = 0; c < channels; ++c)
            dest.push_back (samples.data() + (size_t) c * (size_t) n);

        return reader->read (dest.data(), channels, 0, n, false) ? samples : std::vector<int>();
    }
}

TEST_F (ExportFlow, aFileFromAnotherWriterExportsAsTheCommandLineExportsIt)
{
    // Six seconds of syllables and pauses, written by another program as a user would
    // bring it. sox's lowest FLAC level writes blocks of 1152, which the framework's
    // reader gave silence after a seek into.
    const auto source = outside.getChildFile ("speech.wav");
    {
        juce::String output;
        ASSERT_EQ (runToEnd ({ "ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                               "aevalsrc='(0.2*sin(2*PI*140*t)+0.1*sin(2*PI*280*t)+0.04*sin(2*PI*1800*t))"
                               "*gt(sin(2*PI*0.45*t)+0.3,0)*(0.6+0.4*sin(2*PI*4*t))':s=44100:d=6",
                               "-c:a", "pcm_s16le", source.getFullPathName() }, output), 0) << output;
    }

    // "{in}" and "{out}" stand for the files. Where another tool decodes the file exactly
    // as it should read, the export of that decoding is the window's too.
    struct Row { const char* file; juce::StringArray writer, exactDecoder; };
    const Row rows[] = {
        { "sox 1152.flac", { "sox", "{in}", "-C", "0", "{out}" },
          { "ffmpeg", "-v", "error", "-nostdin", "-y", "-i", "{in}", "-c:a", "pcm_s16le", "{out}" } },
        // MP3 decoders differ by their rounding and the delay they keep: the command line's
        // export is the measure.
        { "lame 128.mp3", { "lame", "--quiet", "-b", "128", "{in}", "{out}" }, {} },
    };

    const auto filled = [] (juce::StringArray command, const juce::File& in, const juce::File& out)
    {
        command.set (command.indexOf ("{in}"), in.getFullPathName());
        command.set (command.indexOf ("{out}"), out.getFullPathName());
        return command;
    };

    const auto sameSamples = [] (const juce::File& a, const juce::File& b) -> ::testing::AssertionResult
    {
        int channelsA = 0, channelsB = 0;
        const auto x = samplesOf (a, channelsA), y = samplesOf (b, channelsB);

        if (x.empty() || channelsA != channelsB || x.size() != y.size())
            return ::testing::AssertionFailure() << x.size() << " samples in " << channelsA << " channels against "
                                                 << y.size() << " in " << channelsB;

        const auto differ = std::mismatch (x.begin(), x.end(), y.begin());
        return differ.first == x.end() ? ::testing::AssertionSuccess()
                                       : ::testing::AssertionFailure() << "first different at sample " << (differ.first - x.begin());
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.file);
        const auto file = outside.getChildFile (row.file);
        juce::String output;
        ASSERT_EQ (runToEnd (filled (row.writer, source, file), output), 0) << output;

        // The command line's export, with its fixed settings.
        const auto fromCommandLine = outside.getChildFile (juce::String (row.file) + " command line.wav");
        ASSERT_EQ (runToEnd ({ MARL_PROGRAM_PATH, "--exportwav", file.getFullPathName(), fromCommandLine.getFullPathName() },
                             output), 0) << output;

        // Opened over the lane, then exported from the panel with the same settings: WAV
        // 24-bit, mono, 44.1 kHz, the head and tail brought to 0.75 and 3.5 s.
        const auto fileLength = [&file]
        {
            const auto reader = lk::openTakeReader (file);
            return reader != nullptr ? reader->lengthInSamples : (juce::int64) -1;
        }();
        ASSERT_GE (fileLength, 6 * 44100);

        main->openFile (file, 0);
        ASSERT_TRUE (pumpUntil ([&] { return main->getSession().track (0).chapter.length() == fileLength; }, 20000))
            << "the lane holds " << main->getSession().track (0).chapter.length() << " samples of " << fileLength;
        dismissAlerts();
        main->exportSettings() = lk::ExportSettings { 0, true, 0.75, 3.5, 44100.0 };

        ASSERT_TRUE (press (main->getExportButton(), [this] { return main->getOpenPanel<lk::ExportPanel>() != nullptr; }, { 3000, 300 }));
        auto* panel = main->getOpenPanel<lk::ExportPanel>();
        const auto target = documents.getChildFile (panel->fileName());
        target.deleteFile();
        ASSERT_TRUE (exportThroughChooser (target.getFileName()));
        ASSERT_TRUE (pumpUntil ([this] { return main->getOpenPanel<lk::ExportPanel>() != nullptr && main->getOpenPanel<lk::ExportPanel>()->done; }, 60000));
        pumpFor (300);
        screenshot ("export-of-an-outside-file.png");

        EXPECT_TRUE (sameSamples (target, fromCommandLine)) << "the window's export against the command line's";

        if (! row.exactDecoder.isEmpty())
        {
            const auto decoded = outside.getChildFile (juce::String (row.file) + " decoded.wav");
            const auto fromDecoded = outside.getChildFile (juce::String (row.file) + " decoded exported.wav");
            ASSERT_EQ (runToEnd (filled (row.exactDecoder, file, decoded), output), 0) << output;
            ASSERT_EQ (runToEnd ({ MARL_PROGRAM_PATH, "--exportwav", decoded.getFullPathName(), fromDecoded.getFullPathName() },
                                 output), 0) << output;
            EXPECT_TRUE (sameSamples (target, fromDecoded)) << "the window's export against the export of " << row.exactDecoder[0]
                                                            << "'s decoding";
        }

        ASSERT_TRUE (press (panel->okButton, [this] { return main->getOpenPanel<lk::ExportPanel>() == nullptr; }, { 3000, 200 }));
    }
}

//==============================================================================
/** The export flow in the window with its menu bar, as the program's window has it. */
class ExportThenMenus : public ExportFlow
{
protected:
    void SetUp() override
    {
        ExportFlow::SetUp();

        if (IsSkipped())
            return;

        model = std::make_unique<lk::Menus> ([m = main] (int index) { return m->buildMenu (index); },
                                             [m = main] (int id) { m->runMenuItem (id); });
        main->setMenus (model.get());
        window->setMenuBar (model.get());
        keepProgramSize();
        pumpFor (200);
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 3000);
        ExportFlow::TearDown();
    }

    /** The screen centre of the bar's first title, "File" (the bar lays its titles out by their measured widths). */
    juce::Point<int> fileTitleCentre() const
    {
        auto* bar = dynamic_cast<juce::MenuBarComponent*> (window->getMenuBarComponent());
        const auto font = juce::LookAndFeel::getDefaultLookAndFeel().getMenuBarFont (*bar, 0, "File");
        const auto width = font.getStringWidth ("File") + bar->getHeight();
        return bar->localPointToGlobal (juce::Point<int> (width / 2, bar->getHeight() / 2));
    }

    /** The screen centre of the bar's title at index, as the bar's look and feel lays the titles out. */
    juce::Point<int> titleCentre (int index) const
    {
        auto* bar = dynamic_cast<juce::MenuBarComponent*> (window->getMenuBarComponent());
        const auto names = model->getMenuBarNames();
        auto& look = bar->getLookAndFeel();
        int x = 0;

        for (int i = 0; i < index; ++i)
            x += look.getMenuBarItemWidth (*bar, i, names[i]);

        return bar->localPointToGlobal (juce::Point<int> (x + look.getMenuBarItemWidth (*bar, index, names[index]) / 2,
                                                          bar->getHeight() / 2));
    }

    /** Exports through the chooser and closes the verdict with its OK. */
    void exportAndCloseTheVerdict()
    {
        main->showExport();
        ASSERT_NE (main->getOpenPanel<lk::ExportPanel>(), nullptr);
        main->getOpenPanel<lk::ExportPanel>()->formatChooser->selected = 0;
        documents.getChildFile ("Untitled chapter.wav").deleteFile();

        ASSERT_TRUE (exportThroughChooser ("Untitled chapter.wav"));
        ASSERT_TRUE (pumpUntil ([this] { return main->getOpenPanel<lk::ExportPanel>() != nullptr && main->getOpenPanel<lk::ExportPanel>()->done; }, 60000));
        pumpFor (300);
        ASSERT_TRUE (press (main->getOpenPanel<lk::ExportPanel>()->okButton, [this] { return main->getOpenPanel<lk::ExportPanel>() == nullptr; }, { 3000, 300 }));
    }
};

TEST_F (ExportThenMenus, afterTheVerdictsOkOneClickOnAMenuTitleOpensItsMenu)
{
    const auto menuOpen = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; };

    for (int round = 0; round < 4; ++round)
    {
        // The last rounds in the smallest window.
        SCOPED_TRACE ("round " + juce::String (round + 1));

        if (round == 2)
        {
            window->setContentComponentSize (560, 600);
            ASSERT_TRUE (pumpUntil ([this] { return main->getWidth() == 560 && main->getHeight() == 600; }, 5000));
        }

        exportAndCloseTheVerdict();
        ASSERT_FALSE (HasFatalFailure());
        ASSERT_FALSE (menuOpen());

        ASSERT_TRUE (clickAt (fileTitleCentre(), menuOpen, { 3000, 300 }));
        EXPECT_TRUE (menuOpen()) << "the first click on File after OK opens the menu";
        screenshot ("menu-after-export-ok.png");
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (pumpUntil ([menuOpen] { return ! menuOpen(); }, 3000));
        pumpFor (200);
    }
}

// The tester's lost click: the tooltip looks at the pointer every 123 ms by a round
// trip to the X server, and a click that reached the program just before is read in
// with the reply, into Xlib's queue. The framework reads X only when the socket has
// data, so in the quiet window after the verdict the click waited there until the
// pointer moved again, and then came late, with the next click.
TEST_F (ExportThenMenus, aClickReadInWithAnotherRequestsReplyStillOpensItsMenu)
{
    const auto menuOpen = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; };

    exportAndCloseTheVerdict();

    if (HasFatalFailure())
        return;

    pumpFor (300);

    for (const auto title : { 0, 1, 3 })
    {
        SCOPED_TRACE ("title " + model->getMenuBarNames()[title]);
        ASSERT_FALSE (menuOpen());

        // xdotool has made its click by the time it ends; the look at the pointer reads it in.
        ASSERT_TRUE (clickAt (titleCentre (title)));
        juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
        ASSERT_GT (lk::StrandedEvents::waiting(), 0) << "the click is not waiting in Xlib's queue: nothing to show";

        // Handed over at once, without a pump: no other traffic on the socket can have
        // brought it in (here other X traffic comes about every 30 ms, and would).
        lk::StrandedEvents::handOver();
        EXPECT_EQ (lk::StrandedEvents::waiting(), 0);
        EXPECT_TRUE (menuOpen()) << "the click that waited in Xlib's queue opens the menu";

        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (pumpUntil ([menuOpen] { return ! menuOpen(); }, 3000));
        pumpFor (200);
    }
}

//==============================================================================
/** A window of one plain component that counts the presses reaching it, beside the
    program's own watch, its timer running. Once it shows nothing in it paints or
    moves, so no other X traffic arrives to bring a waiting event in. */
class StrandedClick : public ::testing::Test
{
protected:
    struct Target : public juce::Component
    {
        void mouseDown (const juce::MouseEvent&) override   { ++presses; }
        int presses = 0;
    };

    void SetUp() override
    {
        target.setBounds (200, 200, 300, 200);
        target.addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
        target.setVisible (true);
        ASSERT_TRUE (pumpUntil ([this] { return target.isShowing() && target.getPeer() != nullptr; }, 5000));

        // A first click gives the window the focus, so the one under test changes nothing
        // about the window that the window manager would answer.
        ASSERT_TRUE (clickOn (target, centre(), [this] { return target.presses == 1; }));
        ASSERT_TRUE (pumpUntil ([this] { return target.getPeer()->isFocused(); }, 5000));
        pumpFor (300);
    }

    void TearDown() override
    {
        target.removeFromDesktop();
    }

    juce::Point<int> centre() const   { return target.getLocalBounds().getCentre(); }

    Target target;
    lk::StrandedEvents watch;
};

// The watch, running as the program runs it, hands over a click that a round trip read
// into Xlib's queue; without it the click waits there for the next X event, which in
// this quiet window never comes.
TEST_F (StrandedClick, theWatchHandsAWaitingClickToItsWindow)
{
    // No pump between the click and the look at the pointer, whose reply reads it in.
    ASSERT_TRUE (clickOn (target, centre()));
    juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    ASSERT_GT (lk::StrandedEvents::waiting(), 0) << "the click is not waiting in Xlib's queue: nothing to show";
    ASSERT_EQ (target.presses, 1);

    EXPECT_TRUE (pumpUntil ([this] { return target.presses == 2; }, 2000)) << "the waiting click reaches its window";
    EXPECT_EQ (lk::StrandedEvents::waiting(), 0);
}

//==============================================================================
TEST_F (Flows, theStripPreviewsTheMasteringLaneAndApplyIsOneUndoStep)
{
    twoLanes();
    layTone (*main, 0, 44100 * 6);
    layTone (*main, 1, 44100 * 2);
    main->getSession().track (1).kind = lk::Music;
    main->getSession().focused = 1;
    main->refreshButtons();
    const auto steps = undoSteps();

    ASSERT_TRUE (press (main->getMasterButton(), [this] { return main->getOpenPanel<lk::StripPanel>() != nullptr; }, { 3000, 300 }));
    auto& strip = *main->getOpenPanel<lk::StripPanel>();
    EXPECT_EQ (strip.getBounds(), juce::Rectangle<int> (0, 632, 1280, 168));
    EXPECT_TRUE (main->getRecorder().preview.enabled.load());
    EXPECT_EQ (main->getRecorder().previewLane.load(), 0) << "the Voice lane, not the focused Music one";
    EXPECT_TRUE (main->panelIsOpen());

    // A knob and the Listening choice reach the pending block; the roll-off waits for Apply.
    strip.cAmtKnob->setValue (3.0);
    strip.rollOffModule->setOn (true);
    strip.listening->selected = 1;
    strip.onChange();

    lk::enterSpinning (main->getRecorder().preview.settingsLock);
    const auto block = main->getRecorder().preview.pending;
    main->getRecorder().preview.settingsLock.exit();

    EXPECT_DOUBLE_EQ (block.compRatio, 4.0);
    EXPECT_TRUE (block.listenRaw);
    EXPECT_FALSE (block.listenEsses);
    EXPECT_DOUBLE_EQ (block.rollOffHz, 70.0);
    EXPECT_EQ (block.rollOffMode, 0);
    EXPECT_DOUBLE_EQ (block.gateRelease, 300.0);
    EXPECT_FALSE (main->getRecorder().preview.rollOffOn.load()) << "the applied roll-off is off still";
    EXPECT_TRUE (main->getRecorder().preview.settingsChanged.load());

    // Playing through the strip: its button says Stop.
    ASSERT_TRUE (press (strip.playButton, [&strip] { return strip.playing; }, { 3000, 300 }));
    EXPECT_EQ (strip.playButton.getButtonText(), "Stop");
    screenshot ("strip-previewing.png");
    ASSERT_TRUE (press (strip.playButton, [&strip] { return ! strip.playing; }, { 3000, 100 }));

    const auto shape = lk::Chapter::textOf (main->getSession().track (0).chapter.snapshot());
    ASSERT_TRUE (press (strip.applyButton, [this] { return main->getOpenPanel<lk::StripPanel>() == nullptr; }, { 3000, 100 }));
    EXPECT_FALSE (main->getRecorder().preview.enabled.load());
    EXPECT_EQ (main->getRecorder().previewLane.load(), -1);
    EXPECT_TRUE (main->masterSettings().roll);
    EXPECT_EQ (main->masterSettings().cAmt, 3);

    ASSERT_TRUE (pumpUntil ([this] { return main->isIdle(); }, 60000));
    EXPECT_EQ (showingAlert(), nullptr);

    bool allMastered = true;

    for (auto& s : main->getSession().track (0).chapter.snapshot())
        allMastered = allMastered && s.mastered;

    EXPECT_TRUE (allMastered);
    EXPECT_EQ (undoSteps(), steps + 1) << "the mastering is one step";
    main->doUndo();
    EXPECT_EQ (lk::Chapter::textOf (main->getSession().track (0).chapter.snapshot()), shape);

    // Applied settings are kept for the next start.
    const auto saved = juce::JSON::parse (lk::MainComponent::supportFolder().getChildFile ("settings.json"));
    EXPECT_TRUE ((bool) saved["rollOffOn"]);
    EXPECT_EQ ((int) saved["compAmount"], 3);
}

TEST_F (Flows, cancelKeepsNothingAndTheStripDoesNotOpenWhilePlaying)
{
    layTone (*main, 0, 44100 * 2);
    main->getRecorder().state.store (lk::Playing);
    main->showStrip();
    EXPECT_EQ (main->getOpenPanel<lk::StripPanel>(), nullptr);
    main->getRecorder().state.store (lk::Stopped);

    const auto before = main->masterSettings().nrDb;
    main->showStrip();
    ASSERT_NE (main->getOpenPanel<lk::StripPanel>(), nullptr);
    main->getOpenPanel<lk::StripPanel>()->nrDbKnob->setValue (before + 4.0);
    main->getOpenPanel<lk::StripPanel>()->onChange();
    ASSERT_TRUE (press (main->getOpenPanel<lk::StripPanel>()->cancelButton, [this] { return main->getOpenPanel<lk::StripPanel>() == nullptr; }, { 3000, 100 }));
    EXPECT_EQ (main->masterSettings().nrDb, before);
    EXPECT_FALSE (main->getRecorder().preview.enabled.load());
    EXPECT_TRUE (main->isIdle());
}

} // namespace

int main (int argc, char** argv)
{
    return displaytest::runAllTests<lk::LookAndFeel> (argc, argv);
}
