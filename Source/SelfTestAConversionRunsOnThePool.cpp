// The self-check's section "a lane drop that has to be converted runs on the pool".

#include "SelfTest.h"

#include "Import.h"

#include <cmath>
#include <memory>

// Takes a lane drop through the stages the window uses: planning on the message thread,
// prepareDrop() on a pool thread, then dropNoLongerFits() and placeClip() back on the message
// thread. Lane 0 holds 44.1 kHz narration that fixes the session's rate, and a two-minute 48 kHz
// file goes to lane 1, so a conversion is unavoidable. Fingerprints taken before the drop show
// that the other lane is untouched and that one undo restores the target. The later blocks reuse
// the same request to try each reason for refusing a prepared drop, and then the drops that need
// no conversion.
void lk::SelfTest::aConversionRunsOnThePool()
{
    heading ("a lane drop that has to be converted runs on the pool");

    const auto root = makeTempFolder ("lk-pooldrop");
    const auto sessionFolder = root.getChildFile ("session");
    sessionFolder.createDirectory();

    const auto narration = writeTone (root, "narration", 44100.0, 3.0, 0.2f, -1.0f, 220.0);
    const auto bed = writeTone (root, "bed48", 48000.0, 120.0, 0.3f, -1.0f, 1000.0);
    const auto door = writeTone (root, "door441", 44100.0, 0.5, 0.4f, -1.0f, 1000.0);
    const auto first = writeTone (root, "first48", 48000.0, 1.0, 0.4f, -1.0f, 1000.0);

    // Gives 0.0 for a file that is missing or that no registered format can read, so a caller can
    // tell failure from a real rate.
    auto fileRate = [] (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);
        return reader != nullptr ? reader->sampleRate : 0.0;
    };

    Session session;

    while (session.trackCount() < 3)
        session.addTrack();

    session.track (1).kind = Music;
    session.track (2).kind = SFX;
    // This must come before the plan is made: the first audio gives the session its rate, and
    // without it the 48 kHz bed would set the rate instead of being converted.
    dropOnto (session, 0, narration, 0, root);

    check (session.track (0).chapter.rate == 44100.0 && session.track (0).chapter.length() > 0,
           "a session at 44.1 kHz with narration on track one");

    // These prints are taken before the drop and compared after it; each covers the edit list,
    // rate, channels and the first 4096 samples, not the whole audio.
    const auto one = fingerprint (session.track (0).chapter);
    const auto two = fingerprint (session.track (1).chapter);

    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    check (messages != nullptr && messages->isThisTheMessageThread(),
           "(this test runs on the message thread, the one the window lives on)");

    // From t0 to t1 is the work the message thread does itself: reading the file's rate, planning
    // and queueing the job. From t1 to t2 it only waits.
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    DropRequest request;
    request.file = bed;
    request.folder = sessionFolder;
    request.plan = planImportFor (session, fileRate (bed));
    request.track = 1;
    request.at = 44100;
    check (request.plan.convert && ! request.plan.adoptRate && request.plan.rate == 44100.0,
           "two minutes at 48 kHz onto track two needs converting to 44.1 -- the branch that goes to the pool");

    // Only these two flags are touched by both threads at once. They are atomic; prepared, import
    // and error are plain and may be read only after done has been seen true or the pool has been
    // emptied. Starting onMessageThread at true makes the thread check fail if the job never ran.
    std::atomic<bool> onMessageThread { true }, done { false };
    bool prepared = false;
    PreparedImport import;
    juce::String error;

    juce::ThreadPool pool (1);
    pool.addJob ([&]
    {
        onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        prepared = prepareDrop (request, import, error);
        // This store has to stay last: it publishes the plain results written above it to the
        // waiting thread.
        done = true;
    });

    const auto t1 = juce::Time::getMillisecondCounterHiRes();
    int turns = 0;

    // The wait gives up after 6000 sleeps of 10 ms, about a minute at the least.
    while (! done && turns < 6000)
    {
        juce::Thread::sleep (10);
        ++turns;
    }

    const auto t2 = juce::Time::getMillisecondCounterHiRes();

    // Nothing the job writes is read while it may still be writing it.
    if (! done)
        pool.removeAllJobs (false, -1);

    check (prepared, "the conversion finished: " + (prepared ? juce::String ("ok") : error));
    check (! onMessageThread, "and it ran on the pool, not on the window's thread");
    // The total must be more than three times the window's part: with 20 ms spent before t1, the
    // conversion has to end later than 60 ms after t0.
    check (t1 - t0 < 100.0 && t2 - t0 > 3.0 * (t1 - t0),
           "the window's part took " + juce::String (t1 - t0, 1) + " ms; the conversion took " + juce::String (t2 - t0)
               + " ms, all of it off the window's thread");
    // Five turns mean the job was still running after four sleeps, at least 40 ms, which is why
    // the bed is two minutes long rather than a short clip.
    check (turns > 4, "and the window's thread went round " + juce::String (turns) + " times while it ran, instead of standing still");

    check (dropNoLongerFits (session, request, import, false, false).isEmpty(), "nothing changed meanwhile, so the re-check lets it in");

    if (request.plan.adoptRate)
        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (request.plan.rate);

    // The path is kept before import is handed to placeClip(), so the folder check further down
    // does not depend on what that call leaves in it.
    const auto convertedFile = import.file;
    const auto position = placeClip (session, 1, import, 44100);
    check (position == 44100, "the clip lands where it was dropped: sample " + juce::String (position));
    check (session.track (1).chapter.rate == 44100.0 && session.sampleRate() == 44100.0, "at the session's rate");

    // The clip starts at 1 s, so the half second from 2.3 s lies well inside the tone.
    const auto hz = playedHz (session, 1, 2.3);
    check (std::abs (hz - 1000.0) < 4.0, "at normal pitch: " + juce::String (hz, 1) + " Hz for a 1 kHz tone");

    const auto length = session.track (1).chapter.length();
    // 44100 samples of lead-in plus 120 s * 44100 = 5292000 samples of audio make 5336100; the
    // tolerance leaves room for rounding in the resampler.
    check (std::abs (length - 5336100) < 64, "and the length it should be at this rate: " + juce::String ((double) length / 44100.0, 3) + " s");
    check (fingerprint (session.track (0).chapter) == one, "track one is exactly as it was");
    check (convertedFile.isAChildOf (sessionFolder), "the converted audio is in the session folder");

    session.track (1).chapter.undo();
    check (fingerprint (session.track (1).chapter) == two, "one Undo puts track two back exactly");

    {
        PreparedImport doorImport;
        // Source and target rates are equal, so the refusals below cannot be put down to a
        // conversion.
        ImportPlan same;
        same.sourceRate = 44100.0;
        same.rate = 44100.0;
        juce::String doorError;
        prepareImport (door, same, root, doorImport, doorError);

        // Joins the prints of both lanes, so that one comparison shows whether either was altered
        // by the questions asked in between.
        auto both = [&session] { return fingerprint (session.track (0).chapter) + fingerprint (session.track (1).chapter); };
        const auto before = both();

        check (dropNoLongerFits (session, request, doorImport, false, false).isEmpty(),
               "audio at the session's rate, nothing in the way: it fits");

        // Each case changes one condition of a request that has just been accepted, so the refusal
        // can only come from that condition. Index 7 plays the part of a lane removed while the
        // job ran.
        auto gone = request;
        gone.track = 7;
        check (dropNoLongerFits (session, gone, doorImport, false, false).contains ("no longer there"),
               "the track it was dropped on has gone: left out, and said");
        check (dropNoLongerFits (session, request, doorImport, true, false).contains ("take"),
               "a take started meanwhile: left out, and said");
        check (dropNoLongerFits (session, request, doorImport, false, true).contains ("editing panel"),
               "the right-click panel open on that track: left out, and said");

        {
            // This session takes 48 kHz from its first file, while the prepared audio is at 44.1
            // kHz; placed there it would play too fast, at 48000 / 44100 of its speed.
            Session other;
            dropOnto (other, 0, first, 0, root);
            auto firstLane = request;
            firstLane.track = 0;
            check (other.track (0).chapter.rate == 48000.0
                       && dropNoLongerFits (other, firstLane, doorImport, false, false).contains ("session changed"),
                   "the session's rate changed meanwhile: left out rather than put in at the wrong speed");
        }

        check (both() == before, "and none of those changed anything");
    }

    check (! planImportFor (session, fileRate (door)).convert,
           "a clip at the session's rate needs no conversion, so it is placed at once, as in drop 26");

    {
        // The rate is also tested for being above zero, because an unreadable file would otherwise
        // pass as one that needs no conversion.
        Session empty;
        const auto rate = fileRate (first);
        const auto plan = planImportFor (empty, rate);
        check (! sessionHoldsAudio (empty) && rate > 0.0 && ! plan.convert,
               "and so is the first file into an empty session: it gives the session its rate rather than being converted");
    }

    // Nothing has been laid on lane 2 so far. The half-second clip is 22050 samples long and is
    // dropped at 22050, so the lane grows by 22050 + 22050 = 44100.
    const auto before = session.track (2).chapter.length();
    const auto placed = dropOnto (session, 2, door, 22050, root);
    check (placed && session.track (2).chapter.length() == before + 44100, "a matching-rate drop still lands at once, where it was dropped");

    root.deleteRecursively();
}

