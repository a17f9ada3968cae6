// The self-check's section "a device that stops without saying so".

#include "SelfTest.h"

//==============================================================================
void lk::SelfTest::aDeviceThatStopsSilently()
{
    heading ("a device that stops without saying so");

    // deviceLooksDead() is given the time as an argument, so these four cases run on invented
    // clock readings in milliseconds and need no waiting.
    const juce::uint32 now = 1000000;
    // The last callback is almost 1000000 ms old here, and still the stopped state alone rules out
    // a fault.
    check (! Recorder::deviceLooksDead (Stopped, 1, now),
           "an idle program with no callbacks is not a fault: nothing is rolling and nothing is being lost");
    // A last-callback time of 0 means that none has come yet; taken as a real time it would look
    // like a very long silence.
    check (! Recorder::deviceLooksDead (Recording, 0, now),
           "and a device that has never called yet is not one either -- that is the moment before the first block, not a dead interface");
    check (! Recorder::deviceLooksDead (Recording, now - 333, now),
           "a third of a second of nothing is a hitch, not a death. No buffer size anybody uses is close to it");
    // Together with the case before it, this puts the limit somewhere above 333 ms and at or below
    // 2000 ms.
    check (Recorder::deviceLooksDead (Recording, now - 2000, now),
           "two seconds of nothing while recording is tens of thousands of missed blocks, and that is the device gone");

    const auto folder = makeTempFolder ("lk-quiet");
    const juce::AudioIODeviceCallbackContext context;

    auto makeSession = []
    {
        auto session = sessionAt (44100.0, 1);
        // Matches the one-channel, 512-frame buffers that feed() hands to the callback.
        session->prepare (1, 512);
        return session;
    };

    auto sessionA = makeSession();
    auto recorderA = recorderInto (*sessionA, folder);
    recorderA->preRollSeconds = 1;

    juce::AudioBuffer<float> out (1, 512), in (1, 512);
    out.clear();

    // Stands in for the device by calling the audio callback directly on this thread, without
    // pacing: 200 blocks are 102400 frames, about 2.3 s of audio at 44.1 kHz, delivered as fast as
    // they can be processed.
    auto feed = [&] (Recorder& recorder, int blocks, float level)
    {
        for (int b = 0; b < blocks; ++b)
        {
            juce::FloatVectorOperations::fill (in.getWritePointer (0), level, 512);
            recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 1, 512, context);
        }
    };

    recorderA->punch (false);
    feed (*recorderA, 200, 0.2f);
    check (recorderA->state.load() == Recording, "a take is running");
    check (recorderA->msSinceCallback() < 2000, "and the device has just called, so nothing is suspected");

    // This stop also puts the take into the chapter before it returns, unlike audioDeviceStopped()
    // below, which leaves that to a later step.
    recorderA->stopForDeadDevice();
    check (recorderA->state.load() == Stopped, "the transport stops claiming to be recording something that is not arriving");
    const auto lengthA = sessionA->track (0).chapter.length();
    check (lengthA > 0, "and the take is in the chapter rather than thrown away: " + juce::String (lengthA) + " frames of what did arrive");
    // An elapsed time of 0 is short of the silence that counts as a dead device, so the next poll
    // finds nothing to report.
    check (recorderA->msSinceCallback() == 0, "the clock is reset, so one dead device is reported once rather than twenty times a second");

    {
        auto sessionB = makeSession();
        auto recorderB = recorderInto (*sessionB, folder);

        recorderB->punch (false);
        feed (*recorderB, 100, 0.15f);
        recorderB->audioDeviceStopped();
        check (recorderB->state.load() == Stopped, "a device that announces itself going also stops the take");
        check (sessionB->track (0).chapter.length() == 0,
               "and cannot put it in the chapter itself, because it is not on a thread that may");

        auto keepLater = [&]
        {
            // exchange() reads the flag and clears it in one step, so a take is kept once however
            // often this is called; the second call finds false and does nothing.
            if (recorderB->keepPending.exchange (false))
                recorderB->keepWhatWasRecorded (true);
        };

        keepLater();
        const auto first = sessionB->track (0).chapter.length();
        check (first > 0, "so the window does it a moment later, and the reading is in the chapter rather than an orphan wav in the session folder: "
                              + juce::String (first) + " frames");

        keepLater();
        check (sessionB->track (0).chapter.length() == first, "and asking twice does not put it in twice");

        // The recorder works on a reference to the session, so it has to be destroyed first; the
        // same order is kept for the first pair at the end.
        recorderB.reset();
        sessionB.reset();
    }

    folder.deleteRecursively();
    recorderA.reset();
    sessionA.reset();
}

