// The recorder's audio callback driven offline, as a device would drive it:
// playback of a chapter through the read-ahead buffer, the live mastering
// chain and the stretcher at 1.5x, 256-frame blocks, directly (44.1 kHz
// device) and through the converters (48 kHz device, 44.1 kHz session).
// Worst case and 99th percentile against 10 % of the block's duration, and
// the heap allocations made inside the measured callbacks.

#include "AllocationCounter.h"
#include "Bench.h"
#include "BenchTakes.h"

#include "Recorder.h"

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <chrono>
#include <thread>

namespace
{

// One block lasts 5.80 ms at 44.1 kHz and 5.33 ms at 48 kHz, which makes the 10 % budget about 580
// us and 533 us.
constexpr int blockSize = 256;
constexpr int warmUpBlocks = 200;
// With the warm-up, 4200 blocks at 44.1 kHz are 24.4 s of output. At 1.5x that uses about 36.6 s
// of the chapter, so playback from 10 s ends near 47 s, short of the 90 s written.
constexpr int measuredBlocks = 4000;

juce::File writeVoice (const juce::File& folder, double seconds)
{
    const auto file = folder.getChildFile ("callback voice.wav");
    // Both callback benches use this file name, so an earlier file is removed before the new one
    // is written.
    file.deleteFile();
    const auto frames = (int) (seconds * 44100.0);
    juce::AudioBuffer<float> audio (1, frames);
    juce::Random random (11);

    for (int i = 0; i < frames; ++i)
    {
        const auto t = i / 44100.0;
        // The envelope swings between 0 and 1 three times a second, so the level rises and falls
        // as in speech.
        const auto syllable = 0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 3.0 * t);
        audio.setSample (0, i, (float) (syllable * (0.2 * std::sin (juce::MathConstants<double>::twoPi * 140.0 * t)
                                                    + 0.05 * std::sin (juce::MathConstants<double>::twoPi * 2100.0 * t)))
                                   + 0.002f * (random.nextFloat() - 0.5f));
    }

    auto writer = lk::bench::createWavWriter (file, 44100.0, 1);

    // An empty File stands for failure here; the caller finds out through the null check on its
    // reader.
    if (writer == nullptr)
        return {};

    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

/** Runs the calling thread at a real-time priority, as a device's audio
    thread runs, when the system allows it; false when it does not. */
bool runAsAudioThread()
{
    sched_param param {};
    // The wanted priority of 80 is lowered to the system's highest where that is smaller, since a
    // value out of range would be refused.
    param.sched_priority = juce::jmin (80, sched_get_priority_max (SCHED_FIFO));
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
}

void callbackBlocks (const juce::File& scratch, double deviceRate, const char* name)
{
    lk::Session session;
    auto& chapter = session.track (0).chapter;
    chapter.setSampleRate (44100.0);
    chapter.channels = 1;

    const auto file = writeVoice (scratch, 90.0);
    auto reader = lk::bench::openReader (file);

    if (reader == nullptr)
    {
        std::printf ("%-32s could not write its test chapter\n", name);
        return;
    }

    const auto length = reader->lengthInSamples;
    auto peaks = std::make_unique<lk::Peaks>();
    // The peaks are built while the reader is still owned here; addTake below takes both over.
    peaks->buildFrom (*reader);
    const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
    chapter.replaceRange (0, 0, take, 0, length, false);

    {
        // The inner scope destroys the recorder before the take's file is deleted, and before the
        // session it was built on goes away.
        lk::Recorder recorder (session);
        recorder.takesFolder = scratch;
        recorder.prepareForDevice (deviceRate, 1, 2, blockSize);
        recorder.preview.setPending (strip::Params());
        recorder.setPreviewing (true);
        recorder.speed = 1.5;
        recorder.setCursor ((juce::int64) (10.0 * 44100.0));
        recorder.play();
        // Gives the read-ahead thread time to fill its buffer before the first callback asks for
        // audio.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));

        juce::AudioBuffer<float> in (1, blockSize), out (2, blockSize);
        in.clear();
        const juce::AudioIODeviceCallbackContext context;
        std::vector<double> micros;
        // Room for all results is reserved up front, so storing a time does not reallocate in the
        // middle of the run.
        micros.reserve (measuredBlocks);
        double total = 0.0;
        // The priority is raised only for the block loop, after the setup and the wait are over.
        const auto realtime = runAsAudioThread();
        std::size_t allocations = 0;

        // The loop also ends as soon as the recorder leaves the playing state, so fewer blocks
        // than planned, or none, may have been measured.
        for (int b = 0; b < warmUpBlocks + measuredBlocks && recorder.state.load() == lk::Playing; ++b)
        {
            // The allocation counter is read outside the two clock readings, so reading it adds
            // nothing to the block's time.
            const auto before = lk::allocations::count();
            const auto start = std::chrono::steady_clock::now();
            recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2,
                                                       blockSize, context);
            const auto us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
            const auto after = lk::allocations::count();

            if (b >= warmUpBlocks)
            {
                micros.push_back (us);
                total += us;
                allocations += after - before;
            }

            // About four times real time, so the read-ahead thread keeps the
            // buffer full as it would for a device.
            std::this_thread::sleep_for (std::chrono::microseconds (1000));
        }

        // SCHED_OTHER goes with priority 0, which the empty braces supply. Without this step the
        // thread would keep its real-time priority after the bench.
        sched_param normal {};
        pthread_setschedparam (pthread_self(), SCHED_OTHER, &normal);
        recorder.stop();

        if (micros.empty())
        {
            std::printf ("%-32s playback stopped before anything was measured\n", name);
            return;
        }

        std::sort (micros.begin(), micros.end());
        const auto worst = micros.back();
        // For 4000 blocks the index is 3999 * 0.99 cut to 3959, which leaves 40 blocks at or above
        // this time, the worst among them.
        const auto p99 = micros[(size_t) ((double) (micros.size() - 1) * 0.99)];
        const auto blockSeconds = blockSize / deviceRate;
        const auto budget = blockSeconds * 1e6 * 0.10;

        // The wall time passed on is the sum of the callbacks alone; the sleeps between them are
        // left out.
        lk::bench::report (name, (double) micros.size() * blockSeconds, total * 1e-6,
                           juce::String::formatted ("per callback: worst %.1f us, p99 %.1f us, budget %.1f us (10%% of %.2f ms): %s; "
                                                    "allocations %d%s",
                                                    worst, p99, budget, blockSeconds * 1e3,
                                                    worst < budget && p99 < budget ? "within" : "OVER", (int) allocations,
                                                    realtime ? "" : " (not at real-time priority)"));
    }

    file.deleteFile();
}

const lk::bench::Register direct ("callback direct 44.1k 256", [] (const juce::File& scratch)
{
    callbackBlocks (scratch, 44100.0, "callback direct 44.1k 256");
});

const lk::bench::Register converted ("callback converted 48k 256", [] (const juce::File& scratch)
{
    callbackBlocks (scratch, 48000.0, "callback converted 48k 256");
});

} // namespace
