// Dropped and opened files: what is refused and why, where a clip lands, where
// copies and caches go, and how a flat copy's sidecar is read back.

#include <gtest/gtest.h>

#include "Import.h"
#include "FileWriting.h"
#include "LyingFiles.h"
#include "Session.h"
#include "UnitHelpers.h"

#include <cmath>

#include <sys/stat.h>

namespace
{

using lkunit::bogusFlac;
using lkunit::handMadeWav;

/** The window's drop path: plan, prepare, re-check, place. The position, or -1 with the error. */
juce::int64 drop (lk::Session& session, int lane, const juce::File& file, juce::int64 at, const juce::File& folder,
                  juce::String& error)
{
    double fileRate = 0.0;

    if (auto reader = lk::readerForRegularFile (file))
        fileRate = reader->sampleRate;

    lk::DropRequest request;
    request.file = file;
    request.folder = folder;
    request.plan = lk::planImportFor (session, fileRate);
    request.track = lane;
    request.at = at;

    lk::PreparedImport prepared;

    if (! lk::prepareDrop (request, prepared, error))
        return -1;

    error = lk::dropNoLongerFits (session, request, prepared, false, false);

    if (error.isNotEmpty())
        return -1;

    if (request.plan.adoptRate)
        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (request.plan.rate);

    return lk::placeClip (session, lane, prepared, at);
}

float tone (int i) { return 0.5f * std::sin (0.03f * (float) i); }

} // namespace

TEST (Import, BadFilesAreRefusedWithASentenceAndNothingIsPlaced)
{
    lkunit::TempFolder temp;
    const auto outside = temp.folder.getChildFile ("outside");
    const auto sessionFolder = temp.folder.getChildFile ("session");
    outside.createDirectory();

    const auto good = lkunit::writeWav (outside.getChildFile ("good.wav"), 44100, tone);
    juce::MemoryBlock goodBytes;
    good.loadFileAsData (goodBytes);

    auto cutTo = [&] (const juce::String& name, size_t bytes)
    {
        const auto file = outside.getChildFile (name);
        file.replaceWithData (goodBytes.getData(), juce::jmin (bytes, goodBytes.getSize()));
        return file;
    };

    juce::MemoryBlock noise (4096);
    juce::Random random (11);

    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    const auto notAudio = " is not an audio file this can read.";
    const auto cutShort = " is cut short: it holds less audio than its header says.";
    const auto noAudio = " holds no audio.";

    struct Case
    {
        juce::File file;
        juce::String sentence;
    };

    const Case cases[] = {
        { [&] { auto f = outside.getChildFile ("notes.wav"); f.replaceWithText ("Chapter one, take two: fluffed the opening."); return f; }(), notAudio },
        { [&] { auto f = outside.getChildFile ("empty.wav"); f.create(); return f; }(), notAudio },
        { [&] { auto f = outside.getChildFile ("noise.aif"); f.replaceWithData (noise.getData(), noise.getSize()); return f; }(), notAudio },
        { [&] { auto f = outside.getChildFile ("noise.mp3"); f.replaceWithData (noise.getData(), noise.getSize()); return f; }(), notAudio },
        { [&] { auto f = outside.getChildFile ("notes.mp3"); f.replaceWithText (juce::String::repeatedString ("Take two. ", 300)); return f; }(), notAudio },
        { cutTo ("header only.wav", 30), " is damaged: its header does not say how its samples are stored." },
        { cutTo ("half a take.wav", goodBytes.getSize() / 2), cutShort },
        { handMadeWav (outside.getChildFile ("no channels.wav"), 0, 44100, 16, 400, 400), " is damaged: its header gives it no channels." },
        { handMadeWav (outside.getChildFile ("no rate.wav"), 1, 0, 16, 400, 400), " says it runs at 0 Hz, a rate no audio interface uses." },
        { handMadeWav (outside.getChildFile ("huge header.wav"), 2, 44100, 16, 0xfffffff0u, 400), cutShort },
        { handMadeWav (outside.getChildFile ("no frames.wav"), 1, 44100, 16, 0, 0), noAudio },
        { bogusFlac (outside.getChildFile ("a day of silence.flac")),
          " is cut short: its audio ends at 0:00.1, before the 432:51:04.7 its header counts." },
        { lkunit::rf64ClaimingExabytes (outside.getChildFile ("exabytes.wav")), cutShort },
        { lkunit::mp3ClaimingDays (outside.getChildFile ("half a second.mp3")),
          lkunit::mp3ClaimingDaysSentence (outside.getChildFile ("half a second.mp3")) },
        { handMadeWav (outside.getChildFile ("one hertz.wav"), 1, 1, 16, 4000, 4000),
          " says it runs at 1 Hz, a rate no audio interface uses." },
        { handMadeWav (outside.getChildFile ("two megahertz.wav"), 1, 2000000, 16, 4000, 4000),
          " says it runs at 2000000 Hz, a rate no audio interface uses." },
        { [&] { auto f = outside.getChildFile ("a pipe.wav"); ::mkfifo (f.getFullPathName().toRawUTF8(), 0600); return f; }(),
          notAudio },
        { outside.getChildFile ("missing.wav"), notAudio },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        lk::Session session;
        juce::String error;

        EXPECT_EQ (drop (session, 0, c.file, 4410, sessionFolder, error), -1);
        EXPECT_EQ (error, c.file.getFileName() + c.sentence);
        EXPECT_EQ (session.track (0).chapter.length(), 0);
        EXPECT_TRUE (session.track (0).chapter.takes.empty());

        // Opening onto a lane refuses the same way and leaves the lane alone.
        lk::PreparedImport prepared;
        EXPECT_FALSE (lk::prepareImport (c.file, lk::planImportFor (session, 44100.0), sessionFolder, prepared, error));
        EXPECT_EQ (error, c.file.getFileName() + c.sentence);
        lk::replaceLane (session, 0, prepared, c.file);
        EXPECT_EQ (session.track (0).chapter.length(), 0);
    }
}

TEST (Import, AnEightChannelFileArrivesFoldedIntoStereo)
{
    lkunit::TempFolder temp;

    // Channel 0 at full level and the other seven at half, under the framework's 8-channel
    // mask: L R C LFE Ls Rs Lc Rc. Centre and LFE are the same on both sides.
    const auto file = lkunit::writeWav (temp.folder.getChildFile ("surround.wav"), 1000, tone, 44100.0, 8);
    const auto k = (float) (1.0 / std::sqrt (2.0));

    lk::Session session;
    juce::String error;
    ASSERT_EQ (drop (session, 0, file, 0, temp.folder, error), 0) << error;

    const auto& chapter = session.track (0).chapter;
    EXPECT_EQ (chapter.channels, 2);
    EXPECT_EQ (chapter.length(), 1000);

    juce::AudioBuffer<float> out (2, 1000);
    chapter.read (out, 1000, 0);
    EXPECT_NEAR (out.getSample (0, 100), (1.0f + 1.5f * k) * tone (100), 1e-6f);
    EXPECT_NEAR (out.getSample (1, 100), (0.5f + 1.5f * k) * tone (100), 1e-6f);
}

TEST (Import, ADropSnapsToANearbyClipEdgeOnly)
{
    lkunit::TempFolder temp;
    const auto clip = lkunit::writeWav (temp.folder.getChildFile ("clip.wav"), 4410, tone);

    struct Case
    {
        juce::int64 at, lands;
    };

    // Radius 11025 samples at 44.1 kHz; the first clip lies at [44100, 48510).
    const Case cases[] = {
        { 48510 + 8820, 48510 },    // 0.2 s after its end: exactly at the end
        { 48510 + 11025, 48510 },   // the radius itself still snaps
        { 48510 + 11026, 48510 + 11026 },
        { 44100 - 3000, 44100 },    // before its start
        { 11000, 11000 },           // near the lane's head: silence offers no edge
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.at);
        lk::Session session;
        session.track (0).placement = lk::Spot;
        juce::String error;
        ASSERT_EQ (drop (session, 0, clip, 44100, temp.folder, error), 44100) << error;
        EXPECT_EQ (drop (session, 0, clip, c.at, temp.folder, error), c.lands) << error;
    }
}

TEST (Import, CopiesComeIntoTheSessionFolderAndCachesStayThere)
{
    lkunit::TempFolder temp;
    const auto outside = temp.folder.getChildFile ("Desktop");
    const auto sessionFolder = temp.folder.getChildFile ("Session.marlproj");
    outside.createDirectory();
    sessionFolder.createDirectory();
    const auto dropped = lkunit::writeWav (outside.getChildFile ("door.wav"), 2000, tone);
    const auto inside = lkunit::writeWav (sessionFolder.getChildFile ("take1.wav"), 2000, tone);

    lk::Session session;
    session.addTrack();
    juce::String error;
    ASSERT_EQ (drop (session, 0, dropped, 0, sessionFolder, error), 0) << error;
    ASSERT_EQ (drop (session, 1, dropped, 0, sessionFolder, error), 0) << error;
    ASSERT_EQ (drop (session, 1, inside, 20000, sessionFolder, error), 20000) << error;

    // Each drop from outside is a copy of its own under a free name; a file already
    // inside is used where it is.
    EXPECT_EQ (session.track (0).chapter.takes[0]->file, sessionFolder.getChildFile ("door.wav"));
    const auto secondCopy = session.track (1).chapter.takes[0]->file;
    EXPECT_TRUE (secondCopy.isAChildOf (sessionFolder));
    EXPECT_NE (secondCopy, session.track (0).chapter.takes[0]->file);
    EXPECT_EQ (session.track (1).chapter.takes[1]->file, inside);
    EXPECT_FALSE (sessionFolder.getChildFile ("take1 (2).wav").exists());

    EXPECT_TRUE (lk::Peaks::cacheFileFor (sessionFolder.getChildFile ("door.wav")).existsAsFile());
    EXPECT_FALSE (lk::Peaks::cacheFileFor (dropped).exists());

    // With no session folder nothing is copied and nothing is written beside the file.
    lk::Session loose;
    ASSERT_EQ (drop (loose, 0, dropped, 0, {}, error), 0) << error;
    EXPECT_EQ (loose.track (0).chapter.takes[0]->file, dropped);
    EXPECT_FALSE (lk::Peaks::cacheFileFor (dropped).exists());
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFiles), 1);

    // A file that needs converting has nowhere to go without a session folder.
    const auto other = lkunit::writeWav (outside.getChildFile ("bed 48k.wav"), 4800, tone, 48000.0);
    EXPECT_EQ (drop (loose, 0, other, 0, {}, error), -1);
    EXPECT_EQ (error, "Could not write beside the project.");
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST (Import, TheReCheckNamesWhyADropNoLongerFits)
{
    lkunit::TempFolder temp;
    const auto file = lkunit::writeWav (temp.folder.getChildFile ("bed.wav"), 4800, tone, 48000.0);

    lk::Session session;
    lk::DropRequest request;
    request.file = file;
    request.folder = temp.folder;
    request.plan = lk::planImportFor (session, 48000.0);
    request.track = 0;

    lk::PreparedImport prepared;
    juce::String error;
    ASSERT_TRUE (lk::prepareDrop (request, prepared, error)) << error;

    auto gone = request;
    gone.track = 1;

    lk::PreparedImport nothing;

    EXPECT_EQ (lk::dropNoLongerFits (session, request, prepared, false, false), "");
    EXPECT_EQ (lk::dropNoLongerFits (session, gone, prepared, true, true), "The track bed.wav was dropped on is no longer there.");
    EXPECT_EQ (lk::dropNoLongerFits (session, request, prepared, true, true), "A take was started while bed.wav was being converted.");
    EXPECT_EQ (lk::dropNoLongerFits (session, request, prepared, false, true),
               "The editing panel was open on that track when bed.wav finished converting.");
    EXPECT_EQ (lk::dropNoLongerFits (session, request, nothing, false, false), "The session changed while bed.wav was being converted.");

    // Meanwhile another file gave the session 44.1 kHz: 48 kHz audio would play at the wrong speed.
    session.track (0).chapter.replaceRange (0, 0, -1, 0, 100, false);
    EXPECT_EQ (lk::dropNoLongerFits (session, request, prepared, false, false),
               "The session changed while bed.wav was being converted.");
    EXPECT_EQ (lk::placeClip (session, 0, nothing, 0), -1);
}

TEST (Import, ASidecarMarksOnlyWhatItSaysAndWhatTheLaneHolds)
{
    lkunit::TempFolder temp;
    const auto opened = lkunit::writeWav (temp.folder.getChildFile ("flat.wav"), 48000, tone, 48000.0);

    struct Case
    {
        const char* sidecar;
        std::vector<std::pair<juce::int64, juce::int64>> rawRuns;   // -1 stands for the lane's end
    };

    const Case cases[] = {
        // Scaled by 44100 / 48000: [4800, 9600) becomes [4410, 8820).
        { R"({"rate":48000,"mastered":[{"from":4800,"to":9600}]})", { { 0, 4410 }, { 8820, -1 } } },
        // Out of the lane's bounds: held to [0, length].
        { R"({"mastered":[{"from":-500,"to":4800},{"from":40000,"to":1e12}]})", { { 4410, 36750 } } },
        // Not finite, not numbers, not pairs: skipped, the good entry still counts.
        { R"({"mastered":[{"from":0,"to":1e999},{"from":"0","to":"100"},[1,2],7,{"from":9600},{"from":4800.4,"to":9.6e3}]})",
          { { 0, 4410 }, { 8820, -1 } } },
        // Not an object, no array, not JSON at all: nothing marked.
        { R"([{"from":0,"to":48000}])", { { 0, -1 } } },
        { R"({"mastered":{"from":0,"to":48000}})", { { 0, -1 } } },
        { "mastered", { { 0, -1 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sidecar);
        lk::sidecarFor (opened).replaceWithText (c.sidecar);

        lk::Session session;
        session.addTrack();
        session.track (1).chapter.replaceRange (0, 0, -1, 0, 10, false);   // the session holds audio at 44.1 kHz

        const auto plan = lk::planImportFor (session, 48000.0);
        ASSERT_TRUE (plan.convert);

        lk::PreparedImport prepared;
        juce::String error;
        ASSERT_TRUE (lk::prepareImport (opened, plan, temp.folder, prepared, error)) << error;
        EXPECT_DOUBLE_EQ (prepared.rateRatio, 44100.0 / 48000.0);

        // The waveform describes the conversion, and is cached beside it in the session folder.
        ASSERT_NE (prepared.peaks, nullptr);
        EXPECT_EQ (prepared.peaks->total.load(), prepared.reader->lengthInSamples);
        EXPECT_TRUE (prepared.file.isAChildOf (temp.folder));
        EXPECT_TRUE (prepared.file.getFileName().startsWith ("flat (44100)")) << prepared.file.getFileName();
        EXPECT_TRUE (lk::Peaks::cacheFileFor (prepared.file).existsAsFile());

        lk::replaceLane (session, 0, prepared, opened);
        const auto& chapter = session.track (0).chapter;
        const auto length = chapter.length();
        ASSERT_NEAR ((double) length, 44100.0, 128.0);

        auto expected = c.rawRuns;
        for (auto& run : expected)
            if (run.second < 0)
                run.second = length;

        EXPECT_EQ (chapter.rawRunsWithin (0, length), expected);

        // The lane came in as one undo step over what was there.
        EXPECT_TRUE (chapter.canUndo());
    }
}
