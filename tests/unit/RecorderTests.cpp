// The recorder driven by hand, without a device: refusals, take names,
// dropout accounting, the pre-roll's hand-over, the recording note, keeping a
// take the device cut off, the audition player, the watchdog's rule, and the
// transport's requests to the audio thread, and a callback that allocates
// nothing on any of its paths.

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Recorder.h"
#include "ProjectFiles.h"
#include "UnitHelpers.h"

#include <chrono>
#include <thread>

namespace
{

// Drives a recorder by hand: each block() call is one audio callback made on the test's own
// thread, so a test decides exactly how many frames arrive and can read the recorder's state
// between any two blocks. The usual order is to fill the chapter, set the cursor, call punch() or
// play(), feed blocks, then finishTake() or stop(). Positions and lengths count chapter frames at
// 44100 Hz.
struct Rig
{
    Rig()
    {
        // Rate and channel count are fixed before session.prepare, so a test can state its sums in
        // plain frames: 2 * 44100 is two seconds into the chapter.
        for (auto& t : session.tracks)
        {
            t->chapter.setSampleRate (44100.0);
            t->chapter.channels = 1;
        }

        session.prepare (1, 512);
        recorder.takesFolder = temp.folder;
        // Messages are collected in order rather than just flagged, so a test can insist on
        // exactly one and compare its wording. The lambda holds this, so a Rig must stay where it
        // was built.
        recorder.onError = [this] (const juce::String& s) { errors.add (s); };
    }

    /** One callback of n frames, one input at a constant level, one output. */
    void block (int n, float level = 0.25f)
    {
        // A new AudioBuffer does not clear its samples, so both are set before the call. n is free
        // to exceed the 512 the session was prepared with; the dropout test passes 1000 and
        // 140000.
        juce::AudioBuffer<float> in (1, n), out (1, n);
        in.clear();
        juce::FloatVectorOperations::fill (in.getWritePointer (0), level, n);
        out.clear();
        recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 1, n, context);
    }

    lk::Chapter& chapter()    { return session.track (0).chapter; }

    // Order matters: the recorder is built from the session, so the session must be declared
    // first. Destruction runs the other way, so the recorder goes before both the session and the
    // folder it writes to.
    lkunit::TempFolder temp;
    lk::Session session;
    lk::Recorder recorder { session };
    juce::StringArray errors;
    juce::AudioIODeviceCallbackContext context;
};

// Opens the file afresh, so it measures what reached the disk rather than what the recorder
// believes it wrote. A file that cannot be opened gives -1, which no real length, not even an
// empty file's 0, can be mistaken for.
juce::int64 fileLength (const juce::File& file)
{
    auto reader = lkunit::openReader (file);
    return reader != nullptr ? reader->lengthInSamples : -1;
}

} // namespace

// Each case gets its own Rig, so the error count starts at zero and nothing from one refusal can
// hide the next.
TEST (Recorder, RefusedTakesMakeNothingAndSayWhy)
{
    {
        // A device with no input.
        Rig rig;
        rig.recorder.prepareForDevice (44100.0, 0, 2, 512);
        // Take index -1 puts 1000 frames in the chapter with no take behind them, which gives it a
        // length without needing a wav file.
        rig.chapter().replaceRange (0, 0, -1, 0, 1000, false);
        // With the cursor at 400 of 1000 frames, a roll-in that went ahead would cut the last 600.
        // The unchanged length below shows that the refusal comes before the cut.
        rig.recorder.setCursor (400);
        rig.recorder.punch (true);

        ASSERT_EQ (rig.errors.size(), 1);
        EXPECT_EQ (rig.errors[0], "There is no input to record from. Choose your interface or microphone as the Input under Settings, then try again.");
        EXPECT_EQ (rig.recorder.state.load(), lk::Stopped);
        EXPECT_EQ (rig.chapter().length(), 1000) << "a refused roll-in leaves the tail where it was";
        EXPECT_FALSE (rig.chapter().gestureOpen);
        // Directories are counted too, so neither an empty take nor a recording note may be left
        // behind.
        EXPECT_EQ (rig.temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
    {
        // A takes folder that cannot be made: a file stands in its place.
        Rig rig;
        // A plain file at the folder's path makes creating the folder fail on any system, whatever
        // rights the test runs with. Its text is read back below to show that the refused punch
        // did not replace it.
        const auto blocker = rig.temp.folder.getChildFile ("takes");
        blocker.replaceWithText ("in the way");
        rig.recorder.takesFolder = blocker;
        rig.recorder.punch (false);

        ASSERT_EQ (rig.errors.size(), 1);
        EXPECT_EQ (rig.errors[0], "The take could not be started: nothing can be written to " + blocker.getFullPathName()
                                      + ". Check the disk is there and is not read-only.");
        EXPECT_EQ (rig.recorder.state.load(), lk::Stopped);
        EXPECT_EQ (blocker.loadFileAsString(), "in the way");
    }
    {
        // No takes folder at all.
        Rig rig;
        rig.recorder.takesFolder = juce::File();
        rig.recorder.punch (false);
        ASSERT_EQ (rig.errors.size(), 1);
        EXPECT_TRUE (rig.errors[0].startsWith ("The take could not be started"));
    }
}

// Puts a foreign file under the name the first take would use, then records twice to see both the
// way round it and the name that follows.
TEST (Recorder, TakeNamesNeverOverwriteAFile)
{
    Rig rig;
    const auto existing = rig.temp.folder.getChildFile ("take1.wav");
    existing.replaceWithText ("somebody else's");

    rig.recorder.punch (false);
    rig.block (512);
    rig.recorder.finishTake();
    EXPECT_EQ (existing.loadFileAsString(), "somebody else's");
    EXPECT_EQ (rig.recorder.takeFile.getFileName(), "take1(2).wav");

    rig.recorder.punch (false);
    rig.block (512);
    rig.recorder.finishTake();
    // The suffix does not use up a number: with take1.wav and take1(2).wav on the disk, the next
    // name is take2.wav.
    EXPECT_EQ (rig.recorder.takeFile.getFileName(), "take2.wav");
    // Two blocks of 512 make 1024, so the file that was already there added nothing to the
    // chapter.
    EXPECT_EQ (rig.chapter().length(), 1024);
}

TEST (Recorder, RefusedBlocksAreCountedReportedAndLeaveNoGap)
{
    Rig rig;
    // These 300 frames make a position in the chapter differ from an offset in the take. The first
    // loss must be reported at 1300, not at 1000.
    rig.chapter().replaceRange (0, 0, -1, 0, 300, false);
    rig.recorder.setCursor (300);

    // Starting at -1 means a callback that was not called cannot pass for one that reported zero.
    juce::int64 lost = -1, first = -1;
    int count = -1, shortTakes = 0, taken = 0;
    // Each report overwrites the one before, so the checks see the last one. It has to carry the
    // totals for the whole take, not just for its latest dropout.
    rig.recorder.onDropouts = [&] (juce::int64 l, double, juce::int64 f, juce::int32 c) { lost = l; first = f; count = c; };
    rig.recorder.onShortTake = [&] (juce::int64, juce::int64, double) { ++shortTakes; };
    rig.recorder.onTake = [&] (juce::File) { ++taken; };

    // A block bigger than the whole queue can never be taken: a dropout.
    const int tooBig = 140000;
    // Accepted and refused blocks alternate so that both counts can be told apart. The two
    // refusals side by side are one dropout and the third, after an accepted block, is the second:
    // 3 * 140000 = 420000 frames lost in 2 dropouts.
    rig.recorder.punch (false);
    rig.block (1000);
    rig.block (tooBig);
    rig.block (tooBig);      // the same run of refusals
    rig.block (1000);
    rig.block (tooBig);      // a second dropout
    rig.block (1000);
    rig.recorder.finishTake();

    EXPECT_EQ (lost, 3 * tooBig);
    EXPECT_EQ (first, 300 + 1000) << "the chapter position of the first refused block";
    EXPECT_EQ (count, 2);
    EXPECT_EQ (taken, 1);
    EXPECT_EQ (shortTakes, 0) << "what was accepted all reached the disk";
    EXPECT_EQ (fileLength (rig.recorder.takeFile), 3000) << "only the accepted blocks, back to back";
    // 300 frames before the take and 3000 accepted ones. The 420000 refused frames leave no
    // silence in the chapter.
    EXPECT_EQ (rig.chapter().length(), 3300);
}

// Stops the pre-roll just short of the punch point, then sends one block that straddles it, to pin
// down what happens to the frames on either side.
TEST (Recorder, TheBlockInWhichThePreRollEndsIsTheTakesFirst)
{
    Rig rig;
    rig.chapter().replaceRange (0, 0, -1, 0, 5 * 44100, false);
    rig.recorder.preRollSeconds = 1;
    rig.recorder.setCursor (2 * 44100);
    rig.recorder.punch (true);

    ASSERT_EQ (rig.recorder.state.load(), lk::PreRoll);
    EXPECT_EQ (rig.recorder.playhead.load(), 44100) << "playback starts a second before the punch point";
    EXPECT_EQ (rig.chapter().length(), 2 * 44100) << "the roll-in cut everything after the punch point";

    for (int b = 0; b < 86; ++b)        // 44032 samples: 68 short of the punch point
        rig.block (512);

    EXPECT_EQ (rig.recorder.state.load(), lk::PreRoll);
    EXPECT_EQ (rig.recorder.framesRecorded.load(), 0);

    // The punch point lies 68 frames into this block, yet all 512 frames belong to the take. The
    // playhead is therefore counted from the punch point, 88200 + 512 = 88712, and not from the
    // pre-roll's start, which would give 44100 + 87 * 512 = 88644.
    rig.block (512);
    EXPECT_EQ (rig.recorder.state.load(), lk::Recording);
    EXPECT_EQ (rig.recorder.framesRecorded.load(), 512) << "the whole block, at full level";
    EXPECT_EQ (rig.recorder.playhead.load(), 2 * 44100 + 512);

    rig.recorder.finishTake();
    EXPECT_EQ (rig.chapter().length(), 2 * 44100 + 512);
    // The cursor stays at the punch point after a roll-in and does not move to the end of the
    // take.
    EXPECT_EQ (rig.recorder.cursor.load(), 2 * 44100);

    // The cut and the take are one undo step.
    rig.chapter().undo();
    EXPECT_EQ (rig.chapter().length(), 5 * 44100);
}

// The pre-roll plays what exists before the punch point, up to its length in
// chapter frames whatever the device's rate, and hands over when that much has
// played, so the take starts at the punch point and not late.
TEST (Recorder, ThePreRollShortensAtTheStartAndCountsChapterFrames)
{
    // punchAt and playsFrom are chapter frames, with playsFrom the larger of 0 and punchAt -
    // 44100: 88200 gives 44100, while 22050 would go negative and gives 0.
    const struct { double deviceRate; juce::int64 punchAt, playsFrom; } cases[] = {
        { 44100.0, 2 * 44100,  44100 },     // a whole second before the punch point
        { 44100.0, 22050,      0 },         // half a second in: only that half plays
        { 44100.0, 1,          0 },
        { 48000.0, 2 * 44100,  44100 },     // a second of the 44.1 kHz chapter, not 48000 frames
        { 48000.0, 13230,      0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.deviceRate, 0) + " Hz device, punch at " + juce::String (c.punchAt));
        Rig rig;
        rig.chapter().replaceRange (0, 0, -1, 0, 5 * 44100, false);
        // The chapter is filled before the device is prepared, because it is the audio already
        // there that holds the working rate at 44100 when the device runs at 48000.
        rig.recorder.prepareForDevice (c.deviceRate, 1, 1, 512);
        ASSERT_EQ (rig.recorder.workRate, 44100.0) << "a chapter with audio keeps its rate";
        rig.recorder.preRollSeconds = 1;
        rig.recorder.setCursor (c.punchAt);
        rig.recorder.punch (true);

        ASSERT_EQ (rig.recorder.state.load(), lk::PreRoll);
        EXPECT_EQ (rig.recorder.playhead.load(), c.playsFrom);

        // Device frames until the hand-over: the pre-roll's chapter frames at the device's rate.
        const auto expected = (double) (c.punchAt - c.playsFrom) * c.deviceRate / 44100.0;
        juce::int64 fed = 0;

        // The limit of 192000 frames ends the loop if the hand-over does not come, so the
        // assertion after it reports a failure instead of the test hanging.
        while (rig.recorder.state.load() == lk::PreRoll && fed < 4 * 48000)
        {
            rig.block (512);
            fed += 512;
        }

        ASSERT_EQ (rig.recorder.state.load(), lk::Recording);
        // The count moves only in steps of 512, so it cannot match exactly. With a punch at 1, a
        // single frame is expected but at least one whole block is fed.
        EXPECT_NEAR ((double) fed, expected, 3 * 512) << "the hand-over comes when the pre-roll has played";

        for (int b = 0; b < 20; ++b)
            rig.block (512);

        // The recorder's own count is used rather than blocks times 512: on a 48000 Hz device
        // fewer chapter frames are recorded than device frames are fed, and the chapter grows by
        // chapter frames.
        const auto recorded = rig.recorder.framesRecorded.load();
        rig.recorder.finishTake();
        EXPECT_EQ (rig.chapter().length(), c.punchAt + recorded) << "the take starts at the punch point";
    }
}

// Follows the note through both ways a take can end. It must exist as soon as punch() returns,
// before any audio arrives, and be gone after either finishTake() or abandonTake().
TEST (Recorder, TheRecordingNoteComesAndGoes)
{
    Rig rig;
    const auto note = rig.temp.folder.getChildFile ("recording.json");

    rig.recorder.punch (false);
    ASSERT_TRUE (note.existsAsFile());
    // Reading the note back through interruptedTake checks that it names the take in progress, not
    // merely that a file is there.
    EXPECT_EQ (lk::projectfiles::interruptedTake (rig.temp.folder).take, rig.recorder.takeFile);
    rig.block (512);
    rig.recorder.finishTake();
    EXPECT_FALSE (note.exists());

    rig.recorder.punch (false);
    // Copied while the take is rolling, so the check below does not depend on what abandonTake()
    // leaves in takeFile.
    const auto abandoned = rig.recorder.takeFile;
    rig.block (512);
    rig.recorder.abandonTake();
    EXPECT_FALSE (note.exists());
    EXPECT_FALSE (abandoned.exists());
    // Only the first take's 512 frames remain; the abandoned take added nothing.
    EXPECT_EQ (rig.chapter().length(), 512);
}

// Calls audioDeviceStopped() in the middle of a take, which leaves keepPending raised and the
// audio not yet in the chapter. The two cases then reach the keep from different calls, and each
// must add the 1000 frames exactly once.
TEST (Recorder, ATakeTheDeviceCutOffIsKeptOnceWhateverComesNext)
{
    {
        // The next punch keeps it before it starts its own take.
        Rig rig;
        rig.recorder.punch (false);
        rig.block (1000);
        rig.recorder.audioDeviceStopped();
        ASSERT_TRUE (rig.recorder.keepPending.load());
        const auto first = rig.recorder.takeFile;

        rig.recorder.punch (false);
        EXPECT_FALSE (rig.recorder.keepPending.load());
        // Checked before any new block is fed, so these 1000 frames can only come from the
        // interrupted take. The new take's 500 then make 1500.
        EXPECT_EQ (rig.chapter().length(), 1000);
        EXPECT_NE (rig.recorder.takeFile, first);
        rig.block (500);
        rig.recorder.finishTake();
        EXPECT_EQ (rig.chapter().length(), 1500);
        ASSERT_EQ (rig.chapter().takes.size(), 2u);
        // The interrupted take is first in the list, so it was added before the one whose punch
        // rescued it.
        EXPECT_EQ (rig.chapter().takes[0]->file, first);
    }
    {
        // A stop keeps it too, rather than dropping its live peaks.
        Rig rig;
        rig.recorder.punch (false);
        rig.block (1000);
        rig.recorder.audioDeviceStopped();
        rig.recorder.finishTake();
        EXPECT_EQ (rig.chapter().length(), 1000);

        // And a late keep from the window finds nothing more to add.
        rig.recorder.keepWhatWasRecorded (true);
        EXPECT_EQ (rig.chapter().length(), 1000);
        EXPECT_EQ (rig.chapter().takes.size(), 1u);
    }
}

// Plays a 1000-frame mono buffer through a stereo output in blocks of 512, first with the
// audition's lock held and then with it free.
TEST (Recorder, TheAuditionNeverWaitsForItsLock)
{
    Rig rig;
    juce::AudioBuffer<float> rendered (1, 1000);
    juce::FloatVectorOperations::fill (rendered.getWritePointer (0), 0.5f, 1000);
    rig.recorder.audition (rendered);
    ASSERT_TRUE (rig.recorder.isAuditioning());

    juce::AudioBuffer<float> out (2, 512);
    juce::AudioBuffer<float> in (1, 512);
    in.clear();

    auto run = [&]
    {
        out.clear();
        rig.recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, rig.context);
    };

    {
        // A SpinLock cannot be taken twice by the same thread, and the callback runs on this one.
        // If it waited for the lock it would spin here forever, so returning at all shows that it
        // only tries. The inner scope frees the lock before the next run().
        const juce::SpinLock::ScopedLockType held (rig.recorder.auditionLock);
        run();
        EXPECT_EQ (out.getMagnitude (0, 512), 0.0f) << "a busy lock gives one silent block";
        // The position has not moved, so the silent block delays the audition without skipping any
        // of it.
        EXPECT_EQ (rig.recorder.auditionPos.load(), 0);
    }

    run();
    EXPECT_EQ (out.getSample (0, 0), 0.5f);
    EXPECT_EQ (out.getSample (1, 511), 0.5f) << "a mono audition is heard in both ears";
    // The first block used 512 of the 1000 frames, leaving 488 for this one. Index 487 is the last
    // audible sample and the rest of the block stays silent.
    run();
    EXPECT_EQ (out.getSample (0, 487), 0.5f);
    EXPECT_EQ (out.getSample (0, 488), 0.0f) << "the audition ends with its buffer";
    EXPECT_FALSE (rig.recorder.isAuditioning());

    // Only while stopped, and never an empty buffer.
    rig.recorder.audition (juce::AudioBuffer<float> (1, 0));
    EXPECT_FALSE (rig.recorder.isAuditioning());
}

// Feeds the rule a state and two millisecond counts, so no device, clock or waiting is needed.
TEST (Recorder, TheWatchdogRule)
{
    // A last time of 0 is not dead even while playing, and the limit itself counts as dead: 1999
    // ms passes, 2000 ms does not. The times are unsigned 32-bit, so subtraction works across the
    // wrap: from 0xFFFFFF00 to 2000 is 256 + 2000 = 2256 ms, and to 0xFFFFFF10 just 16 ms.
    const struct { int state; juce::uint32 last, now; bool dead; } cases[] = {
        { lk::Stopped,   1,           100000,     false },
        { lk::Paused,    1,           100000,     false },
        { lk::Playing,   0,           100000,     false },
        { lk::Recording, 98001,       100000,     false },   // 1999 ms
        { lk::Recording, 98000,       100000,     true },    // 2000 ms
        { lk::PreRoll,   98000,       100000,     true },
        { lk::Playing,   98000,       100000,     true },
        { lk::Recording, 0xFFFFFF00u, 2000,       true },    // across the counter's wrap
        { lk::Recording, 0xFFFFFF00u, 0xFFFFFF10u, false },
    };

    for (auto& c : cases)
        EXPECT_EQ (lk::Recorder::deviceLooksDead (c.state, c.last, c.now), c.dead) << c.state << " " << c.last << " " << c.now;

    EXPECT_TRUE (lk::looksBuiltIn ("MacBook Zor Microphone"));
    EXPECT_TRUE (lk::looksBuiltIn ("HDA Intel PCH: ALC257 Analog (hw:0,0) Built-in"));
    EXPECT_FALSE (lk::looksBuiltIn ("Scarlett 2i2 USB"));
}

TEST (Recorder, PlaybackAsksTheAudioThreadToResetWhatItUses)
{
    // beginPlaybackAt runs on the message thread while a block may be inside
    // the stretcher or the chain: it only raises requests, and the next block
    // carries them out.
    Rig rig;
    rig.chapter().replaceRange (0, 0, -1, 0, 200000, false);
    rig.recorder.prepareForDevice (44100.0, 1, 2, 512);
    // The preview and a speed other than 1 are both needed, so that the stretcher and the chain
    // are each in use when playback is moved.
    rig.recorder.setPreviewing (true);
    rig.recorder.speed = 2.0;
    rig.recorder.play();

    juce::AudioBuffer<float> in (1, 512), out (2, 512);
    in.clear();

    for (int b = 0; b < 20; ++b)
        rig.recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, rig.context);

    // Without output waiting in the stretcher, the comparison of outFill below would hold even if
    // beginPlaybackAt had reset it.
    ASSERT_GT (rig.recorder.playbackStretcher().outFill, 0);
    // Kept only to compare addresses. The engine it points to may be swapped out, so it must not
    // be read through later.
    const auto* liveEngine = rig.recorder.preview.engine.get();
    const auto fill = rig.recorder.playbackStretcher().outFill;

    rig.recorder.beginPlaybackAt (100000);
    EXPECT_EQ (rig.recorder.playbackStretcher().outFill, fill) << "the stretcher is not touched from the message thread";
    EXPECT_TRUE (rig.recorder.stretcherResetPending.load());
    EXPECT_EQ (rig.recorder.preview.engine.get(), liveEngine) << "the warm-up ran on the spare engine";
    EXPECT_TRUE (rig.recorder.preview.spareReady.load());

    // One callback is enough to serve both requests: it clears the stretcher's flag and swaps the
    // spare engine in.
    rig.recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, rig.context);
    EXPECT_FALSE (rig.recorder.stretcherResetPending.load());
    EXPECT_NE (rig.recorder.preview.engine.get(), liveEngine) << "the warmed engine was swapped in by the audio thread";
    EXPECT_FALSE (rig.recorder.preview.spareReady.load());
    rig.recorder.stop();
}

//==============================================================================
TEST (PreviewChain, SettingsWaitForAFreeLockAndTheRollOffIsClamped)
{
    lk::PreviewChain chain;
    chain.prepare (44100.0, 1);
    chain.enabled = true;

    juce::AudioBuffer<float> block (1, 256);
    block.clear();
    auto run = [&] { chain.process (block.getArrayOfWritePointers(), 1, 256); };

    strip::Params changed;
    changed.limiterCeiling = -6.0;

    {
        // As with the audition, the lock is held by the thread that runs the block, so a chain
        // that waited for it would hang. The pending settings are written under the lock, and the
        // flag is raised after them.
        const juce::SpinLock::ScopedLockType held (chain.settingsLock);
        chain.pending = changed;
        chain.settingsChanged = true;
        run();
        EXPECT_NE (chain.engine->params.limiterCeiling, -6.0) << "a held lock leaves the old settings";
        // The flag stays up when the lock is busy. That is what makes the next block try again, so
        // the change arrives late rather than being lost.
        EXPECT_TRUE (chain.settingsChanged.load());
    }

    run();
    EXPECT_EQ (chain.engine->params.limiterCeiling, -6.0);
    EXPECT_FALSE (chain.settingsChanged.load());

    // The roll-off is held between 20 and 200 Hz: 10 becomes 20, 500 becomes 200 and 120 passes
    // unchanged.
    for (auto [asked, got] : { std::pair<double, double> { 10.0, 20.0 }, { 500.0, 200.0 }, { 120.0, 120.0 } })
    {
        chain.pendingRollOffHz = asked;
        chain.rollOffChanged = true;
        run();
        EXPECT_DOUBLE_EQ (chain.rollOff.hz, got) << asked;
    }
}

TEST (PreviewChain, DisabledIsUntouchedAndMonoIsHeardInBothEars)
{
    lk::PreviewChain chain;
    chain.prepare (44100.0, 1);

    juce::AudioBuffer<float> block (2, 512);
    // A fixed seed gives the same noise on every run. The samples lie within 0.15 of zero and
    // differ between the channels, which the last check depends on.
    juce::Random random (4);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            block.setSample (c, i, 0.3f * (random.nextFloat() - 0.5f));

    juce::AudioBuffer<float> before;
    // A real copy is needed because process() works in place on the block.
    before.makeCopyOf (block);
    chain.process (block.getArrayOfWritePointers(), 2, 512);

    // Comparing bytes rather than values near each other means a disabled chain may not even
    // rewrite a sample with a rounding difference.
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (block.getReadPointer (c), before.getReadPointer (c), 512 * sizeof (float)), 0);

    chain.enabled = true;

    // The chain was prepared for one channel but is given two. The channels went in different, so
    // finding them identical afterwards shows that one signal was written to both.
    for (int b = 0; b < 8; ++b)
        chain.process (block.getArrayOfWritePointers(), 2, 512);

    EXPECT_EQ (std::memcmp (block.getReadPointer (0), block.getReadPointer (1), 512 * sizeof (float)), 0);
}

TEST (PreviewChain, ALevelSeedReachesTheEngineAWarmUpHandsOver)
{
    // The warm-up settles a spare engine that the audio thread swaps in, so a
    // seed given only to the live engine would be lost at the next play.
    lk::PreviewChain chain;
    chain.prepare (44100.0, 1);
    chain.enabled = true;
    chain.setPending (lk::MasterSettings(), false, false);
    chain.seedLevel (-40.0, -60.0);

    // The gap from -40 up to -20.5 is 19.5 dB, which as a linear gain is about 9.44.
    const auto seededGain = std::pow (10.0, 19.5 / 20.0); // target -20.5 against -40
    // No block has been processed yet, so seedLevel must have reached the live engine directly.
    EXPECT_NEAR (chain.engine->levelRider.gain, seededGain, 1e-9);

    juce::AudioBuffer<float> leadIn (1, 64), block (1, 64);
    leadIn.clear();
    block.clear();
    chain.warmUp (leadIn);
    ASSERT_TRUE (chain.spareReady.load());

    // The swap has to be proved before the gain is read again; otherwise the check could be
    // looking at the engine that was seeded directly.
    const auto* before = chain.engine.get();
    chain.process (block.getArrayOfWritePointers(), 1, 64);
    ASSERT_NE (chain.engine.get(), before) << "the warmed engine is the one playing";

    // The tolerance is wider than above because this engine has run audio since it was seeded, and
    // the rider may have moved very slightly.
    EXPECT_NEAR (chain.engine->levelRider.gain, seededGain, 1e-6);
    EXPECT_DOUBLE_EQ (chain.engine->levelRider.floor, -60.0);

    // And an engine made for another device later carries it as well.
    chain.prepare (48000.0, 1);
    EXPECT_NEAR (chain.engine->levelRider.gain, seededGain, 1e-9);
}

// The strip opened over a chapter that is not varied: a seed left from an earlier
// opening must not start the level rider where that chapter was.
TEST (PreviewChain, AClearedSeedLeavesTheLevelRiderAtRestNowAndLater)
{
    lk::PreviewChain chain;
    chain.prepare (44100.0, 1);
    chain.setPending (lk::MasterSettings(), false, false);
    // Read from the engine before seeding instead of written as a number, so the test still holds
    // if the rest gain changes.
    const auto restGain = chain.engine->levelRider.gain;

    chain.seedLevel (-40.0, -60.0);
    // Makes sure the seed really moved the rider. If it had not, the return to rest below would
    // prove nothing.
    ASSERT_GT (std::abs (chain.engine->levelRider.gain - restGain), 0.1);

    chain.clearLevelSeed();
    EXPECT_DOUBLE_EQ (chain.engine->levelRider.gain, restGain);
    EXPECT_FALSE (chain.seedPending.load());

    // Since prepare() gives a remembered seed to the engine it makes, clearing has to forget the
    // stored seed as well as reset the live engine.
    chain.prepare (48000.0, 1);
    EXPECT_DOUBLE_EQ (chain.engine->levelRider.gain, restGain) << "nor does an engine made later";
}

// Sends the settings through setPending and one block, then reads the engine's parameters to check
// the mapping: a cAmt of 3 arrives as a ratio of 4, and gLevel as the gate's threshold.
TEST (PreviewChain, MasteringSettingsArriveMappedWithTheListeningSwitch)
{
    lk::PreviewChain chain;
    chain.prepare (44100.0, 1);
    chain.enabled = true;

    lk::MasterSettings settings;
    settings.cAmt = 3;
    settings.ceiling = -6.0;
    settings.gLevel = -30.0;

    // One chain serves all three rounds, so a listening switch must also go off again: raw is on
    // in the second round and has to be off in the third.
    for (auto [raw, esses] : { std::pair<bool, bool> { false, false }, { true, false }, { false, true } })
    {
        chain.setPending (settings, raw, esses);
        EXPECT_TRUE (chain.settingsChanged.load());

        juce::AudioBuffer<float> block (1, 64);
        block.clear();
        // setPending only stores the settings and raises the flag. The engine's parameters change
        // when a block is processed, so they can be read only after this.
        chain.process (block.getArrayOfWritePointers(), 1, 64);

        const auto& p = chain.engine->params;
        EXPECT_DOUBLE_EQ (p.limiterCeiling, -6.0);
        EXPECT_DOUBLE_EQ (p.gateThreshold, -30.0);
        EXPECT_EQ (p.gateMode, 1);
        EXPECT_TRUE (p.volumeOn) << "the engine's own default leaves the volume rider off";
        EXPECT_DOUBLE_EQ (p.gateRelease, 300.0);
        EXPECT_EQ (chain.engine->params.listenRaw, raw);
        EXPECT_EQ (chain.engine->params.listenEsses, esses);
        EXPECT_DOUBLE_EQ (chain.engine->params.compRatio, 4.0);
    }
}

// Walks one recorder through pausing playback, finishing a take that is marked as paused, and
// stopping during a take. Each part starts from the state the one before it left.
TEST (Recorder, PausedHoldsThePlayheadAndAPausedTakeIsStillKept)
{
    Rig rig;
    rig.chapter().replaceRange (0, 0, -1, 0, 100000, false);
    rig.recorder.play();
    rig.block (512);
    ASSERT_EQ (rig.recorder.playhead.load(), 512);

    rig.recorder.pause();
    EXPECT_EQ (rig.recorder.state.load(), lk::Paused);
    EXPECT_EQ (rig.recorder.pausedFrom.load(), lk::Playing);
    rig.block (512);
    rig.block (512);
    EXPECT_EQ (rig.recorder.playhead.load(), 512) << "no playback is read while paused";
    rig.recorder.play();
    EXPECT_EQ (rig.recorder.state.load(), lk::Paused) << "play() starts only from stopped";
    rig.recorder.resume();
    EXPECT_EQ (rig.recorder.state.load(), lk::Playing);
    rig.block (512);
    EXPECT_EQ (rig.recorder.playhead.load(), 1024) << "resuming goes on from where it paused";
    rig.recorder.pause();
    rig.recorder.spaceKey();
    EXPECT_EQ (rig.recorder.state.load(), lk::Stopped);
    EXPECT_EQ (rig.recorder.pausedFrom.load(), 0);

    // A take paused while it records still counts as rolling when it is finished.
    rig.recorder.setCursor (100000);
    rig.recorder.punch (false);
    rig.block (700);
    // Set by hand because pause() leaves a rolling take alone, so the public calls do not lead to
    // this state.
    rig.recorder.state = lk::Paused;
    rig.recorder.pausedFrom = lk::Recording;
    rig.recorder.resume();
    EXPECT_EQ (rig.recorder.state.load(), lk::Paused) << "a paused take is never resumed as playback";
    rig.recorder.pause();
    EXPECT_EQ (rig.recorder.pausedFrom.load(), lk::Recording);
    rig.recorder.finishTake();
    // 100000 frames were there and the take adds 700. Finishing has to look at pausedFrom, since
    // the state itself says Paused and not Recording.
    EXPECT_EQ (rig.chapter().length(), 100700);

    // And stop() during a take keeps it rather than leaving its writer open.
    rig.recorder.punch (false);
    rig.block (300);
    rig.recorder.stop();
    EXPECT_EQ (rig.recorder.state.load(), lk::Stopped);
    EXPECT_EQ (rig.recorder.takeWriter, nullptr);
    // 100700 + 300: the take that stop() ended is in the chapter, with its writer closed.
    EXPECT_EQ (rig.chapter().length(), 101000);
}

TEST (Recorder, PlayStartsFromTheSelectionOrTheCursorAndOnlyWhenStopped)
{
    // A stopAt of -1 means that playback has no set end and runs on through the chapter.
    struct Case { juce::int64 cursor, selStart, selEnd, from, stopAt; const char* what; };
    const Case cases[] = {
        { 3000, 0,     0,     3000,  -1,    "no selection: from the cursor, to the end" },
        { 3000, 20000, 30000, 20000, 30000, "a selection: the cursor goes to its start and it stops at its end" },
        { 3000, 20000, 20000, 3000,  -1,    "an empty selection is no selection" },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.chapter().replaceRange (0, 0, -1, 0, 100000, false);
        rig.recorder.setCursor (c.cursor);
        // Writing the fields directly leaves the cursor where setCursor put it, so a move from
        // 3000 to 20000 can only be the work of play().
        rig.recorder.selectionStart = c.selStart;
        rig.recorder.selectionEnd = c.selEnd;
        rig.recorder.play();

        EXPECT_EQ (rig.recorder.state.load(), lk::Playing) << c.what;
        EXPECT_EQ (rig.recorder.cursor.load(), c.from) << c.what;
        EXPECT_EQ (rig.recorder.playhead.load(), c.from) << c.what;
        EXPECT_EQ (rig.recorder.stopAt.load(), c.stopAt) << c.what;
    }

    Rig rig;
    rig.chapter().replaceRange (0, 0, -1, 0, 100000, false);
    rig.recorder.setSelection (1000, 1600);
    rig.recorder.play();

    // The selection is 600 frames long, so three blocks of 256 are enough to pass its end. The
    // limit of 8 keeps a missed stop from looping forever.
    for (int i = 0; i < 8 && rig.recorder.state.load() == lk::Playing; ++i)
        rig.block (256);

    EXPECT_EQ (rig.recorder.state.load(), lk::Stopped) << "the selection's end stops playback";

    // Paused part way and resumed, the selection still stops at its end.
    rig.recorder.play();
    rig.block (256);
    rig.recorder.pause();
    rig.recorder.resume();
    // The resumed playback keeps the selection's end at 1600; a stopAt reset to -1 here would let
    // it run on into the rest of the chapter.
    EXPECT_EQ (rig.recorder.stopAt.load(), 1600);

    for (int i = 0; i < 8 && rig.recorder.state.load() == lk::Playing; ++i)
        rig.block (256);

    EXPECT_EQ (rig.recorder.state.load(), lk::Stopped) << "a resumed selection stops at its end too";

    rig.recorder.setCursor (5000);
    rig.recorder.punch (false);
    rig.recorder.play();
    rig.recorder.pause();
    EXPECT_EQ (rig.recorder.state.load(), lk::Recording) << "a take is neither restarted as playback nor paused as if it were";
    rig.recorder.stop();
}

TEST (Recorder, PreparingAgainWhileTheReadAheadMixesIsSafe)
{
    // The read-ahead thread mixes the session through its scratch buffer and
    // grows it to its own chunk size; a device that restarts (or a second
    // prepare from the window) must not resize it under the reader's feet.
    lkunit::TempFolder temp;
    const auto file = lkunit::writeWav (temp.folder.getChildFile ("long.wav"), 441000,
                                        [] (int i) { return 0.2f * std::sin ((float) i * 0.01f); });
    lk::Session session;
    auto& chapter = session.track (0).chapter;
    chapter.setSampleRate (44100.0);
    auto reader = lkunit::openReader (file);
    // The length is taken now because the reader is moved into the chapter on the next line and is
    // null afterwards.
    const auto n = reader->lengthInSamples;
    const auto take = chapter.addTake (file, std::move (reader), nullptr);
    chapter.replaceRange (0, 0, take, 0, n, false);

    lk::Recorder recorder (session);
    recorder.takesFolder = temp.folder;

    // The input count and block size change from round to round, and the multiplier scatters the
    // start points: round 1 starts at 7919 and round 51 at 403869 - 400000 = 3869. All stay below
    // 400000, well inside the 441000-frame chapter.
    for (int i = 0; i < 400; ++i)
    {
        recorder.prepareForDevice (44100.0, i % 2, 2, (i % 3 == 0) ? 256 : 512);
        recorder.setCursor ((i * 7919) % 400000);
        recorder.beginPlaybackAt (recorder.cursor.load());
        // Gives the read-ahead thread a moment to start mixing, so the next prepare has a chance
        // of landing in the middle of its work.
        juce::Thread::sleep (1);
    }

    // After all that the mix that reaches the device is still the chapter, sample for sample.
    const juce::int64 from = 123457;
    const int blockSize = 512;
    recorder.prepareForDevice (44100.0, 1, 2, blockSize);
    recorder.beginPlaybackAt (from);
    // The state is set directly because play() would choose its own start from the cursor or the
    // selection, not from the position given above.
    recorder.state = lk::Playing;

    juce::AudioBuffer<float> in (1, blockSize), out (2, blockSize), expected (1, blockSize);
    in.clear();
    const juce::AudioIODeviceCallbackContext context;

    for (int b = 0; b < 20; ++b)
    {
        // The callback does not wait for audio that has not been read yet. Waiting here, for up to
        // two seconds, means a difference below is a fault in the mix and not a matter of timing.
        ASSERT_TRUE (recorder.bufferedSource->waitForNextAudioBlockReady (juce::AudioSourceChannelInfo (&out, 0, blockSize), 2000))
            << "the read-ahead thread still fills the buffer, block " << b;

        out.clear();
        recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2,
                                                   blockSize, context);
        const auto at = from + b * blockSize;
        chapter.read (expected, blockSize, at);

        // Exact equality is fair here: device and chapter share a rate, the speed is untouched and
        // the preview is off, so nothing should alter a sample.
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (out.getSample (0, i), expected.getSample (0, i)) << "at " << at + i;
    }

    EXPECT_EQ (recorder.playhead.load(), from + 20 * blockSize);
    recorder.stop();
}

TEST (Recorder, TheCallbackAllocatesNothingOnAnyPath)
{
    // Each path of the block sequence, directly and through the converters:
    // plain playback, the stretcher with the chain, the lane split, the lane
    // split stretched, a take recorded while another track plays along, and
    // an audition. Only the calling thread's allocations count: the read-ahead
    // thread may grow the take's peaks meanwhile.
    enum Path { plain, stretched, split, splitStretched, recording, audition };
    const struct { Path path; const char* name; } paths[] = {
        { plain, "plain playback" }, { stretched, "stretched through the chain" }, { split, "the lane split" },
        { splitStretched, "the lane split, stretched" }, { recording, "recording with play-along" },
        { audition, "an audition" },
    };

    lkunit::TempFolder temp;
    const auto file = lkunit::writeWav (temp.folder.getChildFile ("voice.wav"), 441000,
                                        [] (int i) { return 0.2f * std::sin ((float) i * 0.01f); });

    // 44100 matches the chapters' rate and takes the direct route; 48000 sends the same six paths
    // through the converters.
    for (const auto deviceRate : { 44100.0, 48000.0 })
        for (const auto& c : paths)
        {
            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string ((int) deviceRate));

            lk::Session session;
            session.addTrack();

            // Both tracks hold the same ten seconds, so there is a second lane to play along with
            // the take and to split against.
            for (int t = 0; t < 2; ++t)
            {
                auto& chapter = session.track (t).chapter;
                chapter.setSampleRate (44100.0);
                chapter.channels = 1;
                auto reader = lkunit::openReader (file);
                const auto n = reader->lengthInSamples;
                const auto take = chapter.addTake (file, std::move (reader), nullptr);
                chapter.replaceRange (0, 0, take, 0, n, false);
            }

            lk::Recorder recorder (session);
            // Each path and rate gets its own takes folder, so one run's files cannot affect the
            // names or notes of another.
            const auto takes = temp.folder.getChildFile ("takes " + std::to_string ((int) deviceRate) + " " + c.name);
            recorder.takesFolder = takes;
            recorder.prepareForDevice (deviceRate, 1, 2, 256);
            recorder.setCursor (44100);

            if (c.path == recording)
            {
                session.immersion = true;
                session.track (1).playsWhileRecording = true;
                recorder.punch (false);
                // Play-along depends on the session's and the track's settings above. Without this
                // check a take recorded on its own would pass as the play-along path.
                ASSERT_TRUE (recorder.playAlong.load());
            }
            else if (c.path == audition)
            {
                // The 450 blocks below use 450 * 256 = 115200 device frames, so a buffer of 441000
                // is still playing when the measurement ends. Playback at 1.5 from 44100 also ends
                // well inside the chapter.
                juce::AudioBuffer<float> rendered (1, 441000);
                session.track (0).chapter.read (rendered, 441000, 0);
                recorder.audition (rendered);
                ASSERT_TRUE (recorder.isAuditioning());
            }
            else
            {
                recorder.preview.setPending (strip::Params());
                recorder.setPreviewing (true);
                recorder.speed = (c.path == stretched || c.path == splitStretched) ? 1.5 : 1.0;

                if (c.path == split || c.path == splitStretched)
                    recorder.setSplitLane (0);

                recorder.play();
            }

            juce::AudioBuffer<float> in (1, 256), out (2, 256);
            juce::FloatVectorOperations::fill (in.getWritePointer (0), 0.1f, 256);
            const juce::AudioIODeviceCallbackContext context;

            // The buffers are made once, outside the measured blocks, so that the test's own
            // allocations are not charged to the callback.
            auto run = [&] (int blocks)
            {
                for (int b = 0; b < blocks; ++b)
                {
                    out.clear();
                    recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(),
                                                               2, 256, context);

                    // Slower than a device, so the read-ahead thread keeps up and real audio flows.
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                }
            };

            // The first 50 blocks let buffers reach their working size and any pending swaps
            // happen, so the count covers the steady run.
            run (50);
            const auto before = lk::allocations::countOnThisThread();
            run (400);
            // Taken before the first expectation, because the test framework's own checks may
            // allocate on this thread.
            const auto made = lk::allocations::countOnThisThread() - before;

            // The checks that follow guard this zero: a path that had already stopped, recorded
            // nothing or played silence would also allocate nothing, and would prove nothing.
            EXPECT_EQ (made, 0u);

            if (c.path == audition)
            {
                EXPECT_TRUE (recorder.isAuditioning()) << "the audition ran to the end of the measurement";
            }
            else
            {
                EXPECT_NE (recorder.state.load(), (int) lk::Stopped) << "the path ran to the end of the measurement";
            }

            if (c.path == recording)
            {
                EXPECT_GT (recorder.framesRecorded.load(), 0);
            }
            else
            {
                EXPECT_GT (out.getMagnitude (0, 0, 256), 0.0f) << "the session was heard";
            }

            if (c.path == stretched || c.path == splitStretched)
            {
                EXPECT_GT (recorder.playbackStretcher().outFill, 0);
            }

            recorder.stop();
        }
}
