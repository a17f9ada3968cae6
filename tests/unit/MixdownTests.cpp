// Mixdown and flat copies: the flat copy's replace of an older copy, its
// sidecar, the mixed lane, and the render's stops and odd indices.

#include <gtest/gtest.h>

#include "FileWriting.h"
#include "Mastering.h"
#include "Mixdown.h"
#include "Session.h"
#include "UnitHelpers.h"

#include <cmath>

#include <sys/stat.h>

namespace
{

// The peak is 0.25 and the two lanes below never overlap, so a mix of them stays far under full
// scale.
float tone (int i) { return 0.25f * std::sin (0.02f * (float) i); }

/** Lays a file on a lane at pos as its own take. */
void lay (lk::Track& track, const juce::File& file, juce::int64 pos)
{
    // The length is read before the reader is moved into the take, since the pointer is null
    // afterwards. A failed ASSERT returns from this helper only, so the calling test goes on with
    // an empty lane.
    auto reader = lkunit::openReader (file);
    ASSERT_NE (reader, nullptr);
    const auto length = reader->lengthInSamples;
    const auto take = track.chapter.addTake (file, std::move (reader), nullptr);
    track.chapter.placeAt (pos, take, 0, length);
}

// A new session already holds one track, so a single addTrack gives two. The voice fills 0 to 3000
// and the door 4000 to 5000, which makes every full render 5000 samples long with a silent gap of
// 1000.
struct TwoLanes
{
    TwoLanes()
    {
        session.addTrack();
        lay (session.track (0), lkunit::writeWav (temp.folder.getChildFile ("voice.wav"), 3000, tone), 0);
        lay (session.track (1), lkunit::writeWav (temp.folder.getChildFile ("door.wav"), 1000, tone), 4000);
    }

    // Members are destroyed in reverse order, so the session goes before the folder its takes were
    // laid from. Keep temp declared first.
    lkunit::TempFolder temp;
    lk::Session session;
};

} // namespace

TEST (FlatCopy, ReplacesAnOlderCopyInOneStepAndWritesItsSidecar)
{
    TwoLanes f;
    const auto dest = f.temp.folder.getChildFile ("flat.wav");
    // Plain text cannot open as audio, so the reader opened on dest further down proves that the
    // old copy was replaced.
    dest.replaceWithText ("the copy from last week");

    // Two adjacent mastered segments stay two entries.
    auto& voice = f.session.track (0).chapter;
    voice.markRangeMastered (0, 1000);
    voice.markRangeMastered (1000, 1500);
    f.session.setSelectedForMastering (0);

    // Starts as true so that the check for false shows the call wrote it.
    bool limited = true;
    juce::String error;
    double lastProgress = -1.0;
    ASSERT_TRUE (lk::saveFlatSession (f.session, dest, limited, error, [&] (double p) { lastProgress = p; return true; })) << error;
    EXPECT_FALSE (limited);
    // The last progress call must give exactly 1.0, not a value rounded near it.
    EXPECT_EQ (lastProgress, 1.0);
    EXPECT_FALSE (lk::writingFileFor (dest).exists());

    auto reader = lkunit::openReader (dest);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 5000);

    const auto sidecarText = lk::sidecarFor (dest).loadFileAsString();
    EXPECT_FALSE (sidecarText.containsChar ('\n'));
    const auto sidecar = juce::JSON::parse (sidecarText);
    EXPECT_EQ ((double) sidecar["rate"], 44100.0);

    // The pointer is into the parsed sidecar, which must outlive it.
    const auto* mastered = sidecar["mastered"].getArray();
    ASSERT_NE (mastered, nullptr);
    // Merged, the ranges would be one entry from 0 to 1500. The ends are exclusive: 1000 closes
    // the first entry and opens the second.
    ASSERT_EQ (mastered->size(), 2);
    EXPECT_EQ ((int) (*mastered)[0]["from"], 0);
    EXPECT_EQ ((int) (*mastered)[0]["to"], 1000);
    EXPECT_EQ ((int) (*mastered)[1]["from"], 1000);
    EXPECT_EQ ((int) (*mastered)[1]["to"], 1500);

    // With no mastering lane chosen the sidecar describes the focused one.
    f.session.setSelectedForMastering (-1);
    f.session.focused = 1;
    ASSERT_TRUE (lk::saveFlatSession (f.session, dest, limited, error, {})) << error;
    const auto focusedSidecar = juce::JSON::parse (lk::sidecarFor (dest).loadFileAsString());
    ASSERT_NE (focusedSidecar["mastered"].getArray(), nullptr);
    // A lane with nothing mastered still gets the key, holding an empty array, so the pointer is
    // not null while the size is 0.
    EXPECT_EQ (focusedSidecar["mastered"].getArray()->size(), 0);
}

TEST (FlatCopy, AFailedReplaceKeepsTheOldCopyAndTheNewRender)
{
    TwoLanes f;

    // A folder comes to stand where the copy should go while it is rendered (one there
    // before is refused at once): the rename onto it fails.
    const auto dest = f.temp.folder.getChildFile ("flat.wav");
    // The first progress call makes the folder, after the check at the start has passed; later
    // calls find it there and leave it. The text inside shows afterwards that the folder was not
    // emptied or swapped.
    const auto madeFolder = [dest] (double)
    {
        if (! dest.isDirectory())
            dest.createDirectory() && dest.getChildFile ("keep.txt").replaceWithText ("older work");

        return true;
    };

    bool limited = true;
    juce::String error;
    EXPECT_FALSE (lk::saveFlatSession (f.session, dest, limited, error, madeFolder));
    EXPECT_EQ (error, "Could not write " + dest.getFullPathName() + ".");
    EXPECT_EQ (dest.getChildFile ("keep.txt").loadFileAsString(), "older work");

    // The render was complete before the rename failed, so it stays under its writing name at its
    // full 5000 samples and the work is not lost.
    auto rendered = lkunit::openReader (lk::writingFileFor (dest));
    ASSERT_NE (rendered, nullptr);
    EXPECT_EQ (rendered->lengthInSamples, 5000);
}

TEST (FlatCopy, ACopyOverAPipeOrAFolderIsRefusedBeforeItIsRendered)
{
    TwoLanes f;
    const auto pipe = f.temp.folder.getChildFile ("pipe.wav");
    const auto folder = f.temp.folder.getChildFile ("folder.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_TRUE (folder.createDirectory());

    for (const auto& [dest, what] : { std::make_pair (pipe, "a named pipe"), std::make_pair (folder, "a folder") })
    {
        bool limited = true;
        juce::String error;
        int calls = 0;
        // The callback returns true however often it is called, so a render that did start would
        // run on and be counted instead of stopping at once.
        EXPECT_FALSE (lk::saveFlatSession (f.session, dest, limited, error, [&calls] (double) { return ++calls > 0; }));
        EXPECT_EQ (error, dest.getFullPathName() + " is " + what + ": the output must be a file.");
        EXPECT_EQ (calls, 0) << "nothing was rendered";
        EXPECT_FALSE (lk::writingFileFor (dest).exists());
    }

    struct stat info;
    // lstat looks at the entry itself without opening it; opening a pipe for reading would block
    // until something wrote to it.
    EXPECT_TRUE (::lstat (pipe.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode));
    EXPECT_TRUE (folder.isDirectory());
}

TEST (FlatCopy, AFailedRenderLeavesTheOldCopyAlone)
{
    lkunit::TempFolder temp;
    const auto dest = temp.folder.getChildFile ("flat.wav");
    dest.replaceWithText ("the copy from last week");

    // Its track holds no take, so the save fails for want of audio, before there is anything to
    // stop.
    lk::Session empty;
    bool limited = true;
    juce::String error;
    EXPECT_FALSE (lk::saveFlatSession (empty, dest, limited, error, {}));
    EXPECT_EQ (error, "There is no audio on those tracks.");
    EXPECT_EQ (dest.loadFileAsString(), "the copy from last week");
    EXPECT_FALSE (lk::writingFileFor (dest).exists());

    TwoLanes f;
    // Returning false from the progress callback stops the render.
    EXPECT_FALSE (lk::saveFlatSession (f.session, dest, limited, error, [] (double) { return false; }));
    EXPECT_EQ (error, "Stopped.");
    EXPECT_EQ (dest.loadFileAsString(), "the copy from last week");
    // A stopped render is removed, unlike a finished one whose rename failed.
    EXPECT_FALSE (lk::writingFileFor (dest).exists());
}

TEST (Mixdown, TheRenderSkipsIndicesThatNameNoTrackAndFollowsTrackOnesChannels)
{
    TwoLanes f;
    // Track 0 is not among the mixed indices below, yet its channel count decides that the file is
    // stereo.
    f.session.track (0).chapter.channels = 2;

    lk::MixResult result;
    juce::String error;
    const auto dest = f.temp.folder.getChildFile ("out").getChildFile ("mix-1.wav");
    // Of the three indices only 1 names a track. The folder "out" does not exist yet, so the
    // render has to make it.
    ASSERT_TRUE (lk::renderMixdown (f.session, { 1, 7, -1 }, dest, result, error, {})) << error;
    // The door alone is 1000 samples long but lies at 4000: the mix runs from the session's start,
    // not from the first sound.
    EXPECT_EQ (result.length, 5000);

    auto reader = lkunit::openReader (dest);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->lengthInSamples, 5000);

    // With no index left the render fails, and the length of 5000 from the call before is set back
    // to 0.
    EXPECT_FALSE (lk::renderMixdown (f.session, { 9 }, dest, result, error, {}));
    EXPECT_EQ (error, "There is no audio on those tracks.");
    EXPECT_EQ (result.length, 0);
}

TEST (Mixdown, TheMixedLaneIsOneRawSegmentWithNoHistory)
{
    TwoLanes f;
    // Each field gets a value that shows whether it is carried over: name, mute, placement and
    // playsWhileRecording are, while gain returns to 1 and kind to Voice.
    auto& target = f.session.track (0);
    target.name = "Chapter 3";
    target.mute = true;
    target.placement = lk::Spot;
    target.playsWhileRecording = true;
    target.gain = 0.3f;
    target.kind = lk::Foley;

    lk::MixResult result;
    juce::String error;
    const auto dest = f.temp.folder.getChildFile ("mix-1.wav");
    ASSERT_TRUE (lk::renderMixdown (f.session, { 0, 1 }, dest, result, error, {})) << error;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto lane = lk::mixedLane (target, dest, result.length, formats);
    ASSERT_NE (lane, nullptr);

    EXPECT_EQ (lane->name, "Chapter 3");
    EXPECT_TRUE (lane->mute);
    EXPECT_EQ (lane->placement, (int) lk::Spot);
    EXPECT_TRUE (lane->playsWhileRecording);
    EXPECT_EQ (lane->gain, 1.0f);
    EXPECT_EQ (lane->kind, (int) lk::Voice);
    EXPECT_FALSE (lane->solo);
    EXPECT_FALSE (lane->selected);
    EXPECT_EQ (lane->chapter.rate, 44100.0);
    EXPECT_EQ (lane->chapter.channels, 1);
    EXPECT_EQ (lk::Chapter::textOf (lane->chapter.snapshot()), "[0:0+5000]");
    EXPECT_FALSE (lane->chapter.snapshot()[0].mastered);
    EXPECT_FALSE (lane->chapter.canUndo());
    EXPECT_FALSE (lane->chapter.canRedo());

    // An empty mix and a file that is not there both give no lane, so callers must check for null.
    EXPECT_EQ (lk::mixedLane (target, dest, 0, formats), nullptr);
    EXPECT_EQ (lk::mixedLane (target, f.temp.folder.getChildFile ("gone.wav"), 5000, formats), nullptr);
}
