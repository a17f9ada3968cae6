// The self-check's section "the device edge follows the session's rate".

#include "SelfTest.h"

#include <cmath>
#include <memory>

//==============================================================================
void lk::SelfTest::deviceEdgeFollowsSessionRate()
{
    heading ("the device edge follows the session's rate");

    const auto folder = makeTempFolder ("lk-followrate");
    auto session = std::make_unique<Session>();

    // Changes the chapters and tells the recorder nothing, which is how the checks below open a
    // gap between the session's rate and workRate.
    auto setRate = [&] (double rate, bool oneChannel)
    {
        for (auto& track : session->tracks)
        {
            track->chapter.setSampleRate (rate);

            if (oneChannel)
                track->chapter.channels = 1;
        }
    };

    setRate (44100.0, true);
    auto recorder = recorderInto (*session, folder);

    layTake (session->track (0).chapter, writeBuffer (folder, "seed", constantAudio (1, 44100, 0.1f, 0.0f), 44100.0), 44100);

    // The device runs at 48000 while the session is at 44100, so workRate shows which of the two
    // was taken. With equal rates the check could not tell.
    recorder->prepareForDevice (48000.0, 1, 2, 512);
    // Reads workRate each time it is called, so every message reports the value at that moment.
    const auto rate = [&] { return general (recorder->workRate); };
    check (std::abs (recorder->workRate - 44100.0) < 1.0, "the edge is built at the session's rate, not the interface's: " + rate());

    recorder->followSessionRate();
    check (std::abs (recorder->workRate - 44100.0) < 1.0, "and asking again while they agree changes nothing");

    // The chapters move to 48000 but workRate stays at 44100 until followSessionRate is called.
    setRate (48000.0, false);
    check (std::abs (recorder->workRate - 44100.0) < 1.0,
           "a session opened at 48 kHz leaves the edge converting from a rate the session no longer has -- which is the bug");

    // Called directly, so the test does not have to wait for a timer.
    recorder->followSessionRate();
    check (std::abs (recorder->workRate - 48000.0) < 1.0, "the timer catches it and the edge follows: " + rate());

    recorder->punch (false);
    check (recorder->state.load() == Recording, "a take starts");

    // The gap is reopened mid-take: chapters at 44100, workRate at 48000. This call must leave it
    // open. After abandonTake the same call compares the rates again and closes it.
    setRate (44100.0, false);
    recorder->followSessionRate();
    check (std::abs (recorder->workRate - 48000.0) < 1.0, "a rate change during a take is ignored until the take ends: " + rate());

    recorder->abandonTake();
    recorder->followSessionRate();
    check (std::abs (recorder->workRate - 44100.0) < 1.0, "and is picked up as soon as it has: " + rate());

    using Follow = Recorder::RateFollow;
    // followDecision is called without a recorder, so each combination can be tried directly. The
    // first argument is the rate to follow, the second the one in use, then the transport state
    // and whether a device is open.
    check (Recorder::followDecision (48000.0, 44100.0, Stopped, true) == Follow::rebuild,
           "with a device open and the rates apart, the edge is rebuilt");
    check (Recorder::followDecision (48000.0, 44100.0, Stopped, false) == Follow::remember,
           "with no device open there is nothing to rebuild, so the rate is just remembered");
    check (Recorder::followDecision (44100.0, 44100.0, Stopped, true) == Follow::nothing
               && Recorder::followDecision (44100.0, 44100.0, Stopped, false) == Follow::nothing,
           "rates that agree are left alone");
    // Gaps of 0.5 and 0.6 Hz, one in each direction, count as agreement, so rounding in a stored
    // rate does not cause a rebuild.
    check (Recorder::followDecision (44100.5, 44100.0, Stopped, true) == Follow::nothing
               && Recorder::followDecision (44100.0, 44100.6, Stopped, false) == Follow::nothing,
           "as are rates that agree to within a fraction of a hertz");
    check (Recorder::followDecision (48000.0, 44100.0, Recording, true) == Follow::nothing
               && Recorder::followDecision (48000.0, 44100.0, Recording, false) == Follow::nothing
               && Recorder::followDecision (48000.0, 44100.0, PreRoll, true) == Follow::nothing,
           "and nothing is rebuilt while a take is running, whatever the rates say");
    // Taken at face value, zero would be 44100 Hz away from the rate in use and would ask for a
    // rebuild.
    check (Recorder::followDecision (0.0, 44100.0, Stopped, true) == Follow::nothing
               && Recorder::followDecision (0.0, 44100.0, Stopped, false) == Follow::nothing,
           "a rate of nothing is not a rate to follow");

    // workRate comes in at 44100 and followSessionRate is not called here, so reaching 48000 has
    // to come from stopping and preparing again.
    setRate (48000.0, false);
    recorder->audioDeviceStopped();
    recorder->prepareForDevice (48000.0, 1, 2, 512);
    check (std::abs (recorder->workRate - 48000.0) < 1.0,
           "detaching the callback and putting it back rebuilds the edge at the new rate: " + rate());

    folder.deleteRecursively();
    // The recorder was built on the session, so it goes first.
    recorder.reset();
    session.reset();
}

