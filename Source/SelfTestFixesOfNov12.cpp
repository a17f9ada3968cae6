// The self-check's section "fixes from the review of 12 November".

#include "SelfTest.h"

#include "Keymap.h"
#include "ProjectFiles.h"
#include "WindowRules.h"

#include <cmath>
#include <limits>
#include <memory>

// 51 review fixes: saving rendered audio, refused takes, the recording note and
// crash recovery, the latency trim, a device change under a take, block counts.
void lk::SelfTest::fixesOfNov12()
{
    std::puts ("\n-- fixes from the review of 12 November");

    // Every group works in its own subfolder or file names under this one folder, which goes at
    // the end.
    const auto temp = makeTempFolder ("lk-nov12");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // A 220 Hz sine at 0.2, mono, 24-bit.
    auto toneWriter = [] (const juce::File& file, double rate, double seconds)
    {
        // The folder is made first so that callers can name a file in a project that does not
        // exist yet. The tone writer takes a folder and a bare name, hence the stripped extension.
        file.getParentDirectory().createDirectory();
        return writeTone (file.getParentDirectory(), file.getFileNameWithoutExtension(), rate, seconds, 0.2f, -1.0f, 220.0);
    };

    // Puts the whole file at the chapter's end; a file that does not open changes nothing.
    auto appendTake = [&formats] (Chapter& chapter, const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return;

        // The length is read before the reader is moved into the chapter, because the pointer is
        // null afterwards.
        const auto n = reader->lengthInSamples;
        const auto index = chapter.addTake (file, std::move (reader), nullptr);
        const auto end = chapter.length();
        // The range from end to end is empty, so the take is added and nothing already there is
        // replaced.
        chapter.replaceRange (end, end, index, 0, n, false);
    };

    juce::String message1, message2;

    // Whole blocks of the sine through the audio callback, its phase running on.
    auto feedRecorder = [] (Recorder& recorder, double seconds)
    {
        // Only whole blocks are fed, so the take comes out a little short: one second is 86
        // blocks, or 44032 samples, and three seconds are 258 blocks, or 132096.
        const auto blocks = (int) (seconds * 44100.0 / 512.0);
        juce::AudioBuffer<float> in (1, 512), out (2, 512);

        for (int k = 0; k < blocks; ++k)
        {
            // The phase comes from the sample's number since the start of the call, 512 * k + i,
            // so there is no jump from one block to the next. 1382.3008 is 2 pi times 220.
            for (int i = 0; i < 512; ++i)
                in.setSample (0, i, 0.2f * std::sin ((float) (512 * k + i) * 1382.3008f / 44100.0f));

            out.clear();
            recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2,
                                                       512, {});
            // The loop delivers blocks much faster than a device would, so it waits on the take's
            // writer after each one.
            waitForTakeWriter (recorder);
        }
    };

    auto samePath = [] (const juce::File& a, const juce::File& b)
    {
        // Compares the paths alone, ignoring case; the files need not exist.
        return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
    };

    auto namesATake = [] (const projectfiles::Interrupted& note)
    {
        // The file must hold something too: one of 44 bytes or fewer does not count as a take.
        return note.take.existsAsFile() && note.take.getSize() > 44;
    };

    // Group 1: saving with rendered audio.
    {
        const auto working = temp.getChildFile ("Session one.marlproj");
        const auto take1 = toneWriter (working.getChildFile ("take1.wav"), 44100.0, 1.0);
        const auto appData = temp.getChildFile ("app data");
        // This file lies outside the working project, which is what sets it apart from take1 in
        // both saves below.
        const auto render = toneWriter (appData.getChildFile ("masters").getChildFile ("739284615-0001.wav"), 44100.0, 1.0);

        Chapter a;
        a.setSampleRate (44100.0);
        a.channels = 1;
        appendTake (a, take1);
        appendTake (a, render);

        // The record goes out to JSON text and back, so what is saved has the form of a parsed
        // file and not of live objects.
        const auto record = juce::JSON::parse (juce::JSON::toString (a.toVar ("x")));
        const auto first = temp.getChildFile ("First.marlproj");
        const auto whole = temp.getChildFile ("Whole.marlproj");

        std::map<juce::String, juce::String> copied;
        juce::String error;
        // The empty last argument names no folder of rendered audio. The save must still succeed,
        // with only take1 copied.
        const auto wrote = projectfiles::write (record, first, working, {}, copied, error, nullptr, {});
        check (wrote && first.getChildFile ("take1.wav").existsAsFile() && ! first.getChildFile ("739284615-0001.wav").existsAsFile(),
               "a project saved without being told about rendered audio leaves it where it was");

        // A second map, so that nothing entered during the first save can affect what this one
        // copies.
        std::map<juce::String, juce::String> fresh;
        error.clear();
        const auto wroteWhole = projectfiles::write (record, whole, working, {}, fresh, error, nullptr,
                                                     { appData.getChildFile ("masters") });
        check (wroteWhole && whole.getChildFile ("739284615-0001.wav").existsAsFile(),
               "told where the rendered audio is, Save copies it into the project: " + error);

        // These folders go after the second save has copied from them and before the project is
        // opened.
        appData.deleteRecursively();
        working.deleteRecursively();

        Chapter loaded;
        juce::String title;
        error.clear();
        const auto read = loadChapter (loaded, whole, title, error);
        // The chapter still in memory supplies the expected length: two takes of 44100 make 88200.
        check (read && loaded.length() == a.length(),
               "so it opens with the session and the application-data folder both gone -- another machine, a restored backup: "
                   + (read ? juce::String (loaded.length()) + " samples" : error));
    }

    // Group 2: the start rule (the window's disk watchdog is checked with the window).
    check (! Recorder::roomToStartTake (1) && ! Recorder::roomToStartTake (104857599)
               && Recorder::roomToStartTake (0) && Recorder::roomToStartTake (104857600)
               && Recorder::roomToStartTake ((juce::int64) 1 << 40),
           "a take needs room to start; a volume that will not say how much it has is not refused");
    // The limit is 31457280 bytes, and one byte less is too full. Zero means the free space is not
    // known and stops nothing. The last condition ties the two rules together: with so little room
    // that a running take would be stopped, a new one may not start.
    check (windowrules::diskTooFullToGoOn (1) && windowrules::diskTooFullToGoOn (31457279)
               && ! windowrules::diskTooFullToGoOn (0) && ! windowrules::diskTooFullToGoOn (31457280)
               && windowrules::diskNearlyFull < 104857600 && Recorder::roomToStartTake (windowrules::diskNearlyFull - 1) == false,
           "and a take in progress is stopped while there is still room to close it");

    // Groups 3 and 4: refused and kept takes, and the recording note.
    {
        const auto noInput = temp.getChildFile ("no input");
        noInput.createDirectory();
        const auto earlier = toneWriter (noInput.getChildFile ("earlier.wav"), 44100.0, 2.0);

        auto session = std::make_unique<Session>();
        auto& chapter = session->track (0).chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        // Two seconds of audio, 88200 samples, so that there is something to lose after the
        // cursor.
        appendTake (chapter, earlier);

        auto recorder = std::make_unique<Recorder> (*session);
        recorder->takesFolder = noInput;
        recorder->onError = [&message1] (const juce::String& m) { message1 = m; };
        // The second argument is the number of inputs, here none.
        recorder->prepareForDevice (44100.0, 0, 2, 512);
        // The cursor stands half way through the clip, so anything cut from there on would show in
        // the chapter's length.
        recorder->cursor = 44100;
        recorder->punch (true);

        check (recorder->state.load() == Stopped && message1.isNotEmpty(),
               "no input on the device: the take is refused and says why, where it used to show RECORDING over nothing");
        check (chapter.length() == 88200,
               "and the roll-in's tail is still there -- refused before anything was deleted: " + juce::String (chapter.length()));
        check (! namesATake (projectfiles::interruptedTake (noInput)), "nothing is left behind saying a take was running");

        // Emptied so that the next check sees only a message from the second press.
        message1.clear();
        recorder->prepareForDevice (44100.0, 1, 2, 512);
        // Start and end are made equal, which leaves no selection; the cursor then moves to the
        // end of the chapter, so the new take adds to it.
        recorder->selectionStart = recorder->selectionEnd = recorder->cursor.load();
        recorder->cursor = juce::jmax ((juce::int64) 0, chapter.length());
        recorder->punch (false);

        check (recorder->state.load() == Recording && message1.isEmpty(), "with an input, the same press records");
        check (noInput.getChildFile ("recording.json").existsAsFile(), "and a note is left beside the take while it runs");

        feedRecorder (*recorder, 1.0);
        recorder->finishTake();
        // The take feeds 44032 samples onto 88200, which would make 132232. The check accepts down
        // to 128201, leaving room for up to 4031 samples of trimming.
        check (chapter.length() >= 128201 && ! noInput.getChildFile ("recording.json").exists(),
               "kept, the take is in the chapter and the note is gone: " + juce::String (chapter.length()));

        const auto inTheWay = temp.getChildFile ("in the way");
        // An ordinary file now has the name that the takes folder needs as its parent, so that
        // folder cannot be created.
        inTheWay.replaceWithText ("x", false, false, "\r\n");
        auto session2 = std::make_unique<Session>();
        auto recorder2 = std::make_unique<Recorder> (*session2);
        recorder2->onError = [&message2] (const juce::String& m) { message2 = m; };
        recorder2->takesFolder = inTheWay.getChildFile ("Session");
        recorder2->prepareForDevice (44100.0, 1, 2, 512);
        recorder2->punch (false);
        check (recorder2->state.load() == Stopped && message2.isNotEmpty(),
               "nowhere to write the take: refused and said, not RECORDING into nothing");

        // Each recorder was built on a reference to its session, so it is destroyed before that
        // session.
        recorder2.reset();
        session2.reset();
        recorder.reset();
        session.reset();
    }

    // Group 5: crash recovery puts the take back once.
    {
        const auto folder = temp.getChildFile ("Session crashed.marlproj");
        const auto take1 = toneWriter (folder.getChildFile ("take1.wav"), 44100.0, 2.0);
        const auto take2 = toneWriter (folder.getChildFile ("take2.wav"), 44100.0, 3.0);

        {
            Chapter chapter;
            chapter.setSampleRate (44100.0);
            chapter.channels = 1;
            appendTake (chapter, take1);
            // Cuts the two-second take to one second, the state a punch at 44100 leaves on disk
            // while the new take is still running. The block then ends, and only the saved files
            // remain.
            chapter.truncate (44100);
            juce::String error;
            saveChapter (chapter, folder, "crashed", error);
        }

        // The take's file, its position and its lane go into the note; the position comes back as
        // note.at and the lane as note.track.
        projectfiles::noteRecording (folder, take2, 44100, 44100, 0);
        const auto note = projectfiles::interruptedTake (folder);
        check (note.take.existsAsFile() && note.take.getSize() >= 45 && samePath (note.take, take2) && note.at == 44100,
               "the note names the take and where it was going");

        Chapter chapter;
        juce::String title, error;
        loadChapter (chapter, folder, title, error);
        check (chapter.length() == 44100, "recovered as before, the chapter stops at the punch");

        const auto restored = projectfiles::restoreInterruptedTake (chapter, note, true);
        const auto length = chapter.length();
        // The chapter's 44100 samples plus the three-second take's 132300 make 176400.
        check (restored && length == 176400,
               "and the take that was running is put back after it: " + juce::String (length) + " samples");

        // The same note object is handed in again and still names an existing take. The second
        // call must refuse all the same, so holding a copy of the note is not enough to add the
        // take twice.
        const auto again = projectfiles::restoreInterruptedTake (chapter, note, true);
        check (! again && ! namesATake (projectfiles::interruptedTake (folder)) && chapter.length() == length,
               "once, not twice: the note is gone and the take is not doubled");
    }

    // Group 6: which sessions recovery offers.
    {
        const auto root = temp.getChildFile ("Project files");
        const auto first = root.getChildFile ("Session first.marlproj");
        const auto take = toneWriter (first.getChildFile ("take1.wav"), 48000.0, 2.0);
        // The folder now holds a take and a note but no saved chapter.
        projectfiles::noteRecording (first, take, 0, 0, 0);

        check (samePath (projectfiles::findRecoverable (root, {}), first),
               "a session whose only work is an interrupted first take is offered back, where it used to be passed over "
               "for having no chapter.json");

        {
            // No sample rate is set here, so the 48000 checked below has to come from the take.
            Chapter chapter;
            const auto restored = projectfiles::restoreInterruptedTake (chapter, projectfiles::interruptedTake (first), true);
            // Two seconds at 48000 are 96000 samples; converted to 44100 they would be 88200.
            check (restored && chapter.length() == 96000 && std::abs (chapter.rate - 48000.0) <= 1.0,
                   "and it comes back whole, at the rate it was recorded at: " + juce::String (chapter.length()) + " at "
                       + juce::String (chapter.rate, 0));
        }

        const auto declined = root.getChildFile ("Session declined.marlproj");
        const auto declinedTake = toneWriter (declined.getChildFile ("take1.wav"), 44100.0, 1.0);

        {
            Chapter chapter;
            chapter.setSampleRate (44100.0);
            appendTake (chapter, declinedTake);
            juce::String error;
            saveChapter (chapter, declined, "declined", error);
        }

        // With the first session gone, the second is the only one left to offer, so the answer
        // cannot depend on which of them is preferred.
        first.deleteRecursively();
        check (samePath (projectfiles::findRecoverable (root, {}), declined), "a crashed session is offered");

        projectfiles::closeSession (declined);
        // An empty path is how findRecoverable says there is nothing to offer. The take's file
        // must outlive the closing.
        check (projectfiles::findRecoverable (root, {}).getFullPathName().isEmpty() && declinedTake.existsAsFile(),
               "and once declined it is not offered again, with its takes left where they are");
    }

    // Group 7: a clip lane.
    {
        const auto folder = temp.getChildFile ("Session foley.marlproj");
        const auto take = toneWriter (folder.getChildFile ("take1.wav"), 44100.0, 1.0);
        projectfiles::noteRecording (folder, take, 132300, 132300, 2);
        const auto note = projectfiles::interruptedTake (folder);

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        // The last argument is false here, where the recoveries above pass true. The chapter
        // starts empty, so 132300 samples of gap and 44100 of take give 176400; a take slid to the
        // start would give 44100.
        const auto restored = projectfiles::restoreInterruptedTake (chapter, note, false);
        check (note.track == 2 && restored && chapter.length() == 176400,
               "a take that was running on a clip lane is placed at its own position, three seconds in, not slid to the "
               "start: " + juce::String (chapter.length()));
    }

    // Group 8: the latency trim, from fixed figures.
    check (Recorder::latencyTrim (96, 64, 256, 44100.0, 44100.0, 441000) == 416,
           "input latency, output latency and one buffer, at the session's rate");
    // The session's rate comes before the device's: 480 + 448 + 512 = 1440, and 1440 x 44100 /
    // 48000 = 1323.
    check (Recorder::latencyTrim (480, 448, 512, 44100.0, 48000.0, 441000) == 1323,
           "converted when the interface runs at another rate: 1440 device samples are 1323 of the session's");
    // The sum would be 80512, and the cap is a quarter of 44100, which is 11025.
    check (Recorder::latencyTrim (40000, 40000, 512, 44100.0, 44100.0, 441000) == 11025,
           "a driver reporting nonsense cannot take more than a quarter of a second");
    // The same figures gave 416 for a long take, but half of a 300-sample take is 150, and the
    // smaller limit wins.
    check (Recorder::latencyTrim (0, 0, 0, 44100.0, 44100.0, 441000) <= 0
               && Recorder::latencyTrim (96, 64, 256, 44100.0, 44100.0, 300) == 150,
           "nor more than half the take, and nothing at all when there is nothing to go by");

    // Group 9: the device changes under a take.
    {
        const auto swap = temp.getChildFile ("swap");
        swap.createDirectory();
        auto session = std::make_unique<Session>();
        auto recorder = std::make_unique<Recorder> (*session);
        recorder->takesFolder = swap;
        recorder->prepareForDevice (44100.0, 1, 2, 512);
        recorder->punch (false);
        feedRecorder (*recorder, 3.0);
        recorder->audioDeviceStopped();
        // The new rate is in force before the take is kept. 132096 samples are 2.995 seconds at
        // 44100 but only 2.752 at 48000, so taking the rate from the present device would fail the
        // check.
        recorder->prepareForDevice (48000.0, 1, 2, 512);

        // The exchange reads the flag and clears it in one step, so a pending take is kept once.
        if (recorder->keepPending.exchange (false))
            recorder->keepWhatWasRecorded (true);

        const auto rate = session->trackCount() > 0 ? session->track (0).chapter.rate : 44100.0;
        // The divisor is held to at least 1, so a chapter with no rate set cannot cause a division
        // by zero.
        const auto seconds = session->trackCount() > 0 ? (double) session->track (0).chapter.length() / juce::jmax (1.0, rate)
                                                       : 0.0;
        check (std::abs (rate - 44100.0) <= 1.0 && std::abs (seconds - 3.0) <= 0.1,
               "three seconds read at 44.1 is three seconds of chapter after the device changes under it: "
                   + juce::String (seconds, 2) + " s at " + juce::String (rate, 0));

        recorder.reset();
        session.reset();
    }

    // Block counts from a 48 kHz device into a 44.1 kHz session, carried across blocks.
    {
        // Passed to every call and updated there; it holds the part of a sample that one block
        // could not deliver.
        double carry = 0.0;
        juce::int64 sum = 0;
        int smallest = std::numeric_limits<int>::max(), largest = 0;

        for (int b = 0; b < 1000; ++b)
        {
            // 512 x 44100 / 48000 is 470.4, so five blocks owe 2352 samples: three of 470 and two
            // of 471.
            const auto count = Recorder::workSamplesFor (512, 44100.0, 48000.0, carry);
            sum += count;
            smallest = juce::jmin (smallest, count);
            largest = juce::jmax (largest, count);
        }

        check (std::abs (sum - 470400) < 2 && smallest == 470 && largest == 471,
               "a thousand blocks of 512 at 48 kHz are 470400 samples at 44.1, not the 470000 that rounding each block "
               "made of them: " + juce::String (sum));

        double even = 0.0;
        bool exact = true;

        // 512 x 44100 / 88200 is exactly 256, so the carry must stay at exactly zero, with no
        // tolerance.
        for (int b = 0; b < 100; ++b)
            exact = exact && Recorder::workSamplesFor (512, 44100.0, 88200.0, even) == 256 && even == 0.0;

        check (exact, "and a block that divides evenly is left exactly as it was");
    }

    // Group 10: the keys while Master or Export runs.
    {
        using windowrules::KeyAnswer;
        const auto allAre = [] (std::initializer_list<Action> actions, KeyAnswer answer)
        {
            // One wrong answer fails the whole list. The true passed to keyAnswer says that Master
            // or Export is running.
            for (const auto a : actions)
                if (windowrules::keyAnswer ((int) a, true) != answer)
                    return false;

            return true;
        };

        check (allAre ({ playStop, keepTake, abandonTake, zoomIn, zoomOut, fitChapter, fitSelection }, KeyAnswer::run),
               "while Master or Export runs, the keys that listen and look still work");
        check (allAre ({ punchAndRoll, record, deleteSelection, roomTone, Action::selectAll, undo, redo }, KeyAnswer::swallow),
               "and the keys that edit or record are swallowed until it has finished");
        // Passing differs from swallowing: a key bound to no action must remain available to
        // whatever else handles it.
        check (windowrules::keyAnswer ((int) none, true) == KeyAnswer::pass,
               "a key that is not one of ours is still passed on");
    }

    temp.deleteRecursively();
}

