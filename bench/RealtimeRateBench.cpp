// The audio callback's share of rate conversion and faster playback: the
// stream converter per 512-frame block and the stretcher per 512-sample
// output block, stereo. Worst case and 99th percentile against the block's
// duration; the budget is 5 % of it.

#include "Bench.h"

#include "Resampling.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include <pthread.h>
#include <sched.h>

namespace
{

constexpr int blockSize = 512;
constexpr int measuredBlocks = 20000;
constexpr int warmUpBlocks = 200;

double microsecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
}

/** Runs the measuring thread at a real-time priority while it lives, as an
    audio callback would run, so that the worst block shows the code rather
    than the scheduler; without the right to do so it measures as it is.
*/
struct AudioThreadPriority
{
    AudioThreadPriority()
    {
        pthread_getschedparam (pthread_self(), &oldPolicy, &oldParam);
        sched_param param {};
        param.sched_priority = juce::jmin (80, sched_get_priority_max (SCHED_FIFO));
        raised = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
    }

    ~AudioThreadPriority()
    {
        if (raised)
            pthread_setschedparam (pthread_self(), oldPolicy, &oldParam);
    }

    const char* note() const   { return raised ? "real-time priority" : "normal priority"; }

    int oldPolicy = 0;
    sched_param oldParam {};
    bool raised = false;
};

/** The per-block times of one run: a fresh object fed the same blocks every time. */
using Run = std::function<std::vector<double>()>;

/** Runs the same sequence of blocks several times. Every run does the same
    work block for block, so the fastest time each block took is its own cost
    and what lies above it is the machine (another process, the hypervisor).
    Worst and 99th percentile are taken over those per-block costs; the worst
    single measurement is printed beside them.
*/
void measure (const char* name, double blockSeconds, const Run& run)
{
    constexpr int runs = 3;
    std::vector<double> fastest;
    double rawWorst = 0.0, total = 0.0;
    const AudioThreadPriority priority;

    for (int r = 0; r < runs; ++r)
    {
        const auto micros = run();

        for (auto us : micros)
            rawWorst = juce::jmax (rawWorst, us);

        if (r == 0)
        {
            fastest = micros;

            for (auto us : micros)
                total += us;
        }
        else
        {
            for (size_t i = 0; i < fastest.size(); ++i)
                fastest[i] = juce::jmin (fastest[i], micros[i]);
        }
    }

    std::sort (fastest.begin(), fastest.end());
    const auto worst = fastest.back();
    const auto p99 = fastest[(size_t) ((double) (fastest.size() - 1) * 0.99)];
    const auto budget = blockSeconds * 1e6 * 0.05;

    lk::bench::report (name, (double) fastest.size() * blockSeconds, total * 1e-6,
                       juce::String::formatted ("per block: worst %.1f us, p99 %.1f us, budget %.1f us (5%% of %.2f ms): %s"
                                                " (fastest of %d runs; single worst %.1f us; %s)",
                                                worst, p99, budget, blockSeconds * 1e3,
                                                worst < budget && p99 < budget ? "within" : "OVER",
                                                runs, rawWorst, priority.note()));
}

/** A stereo test signal: a voice-like buzz with a little noise. */
void fill (juce::AudioBuffer<float>& buffer, juce::int64 offset, double rate, juce::Random& random)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto t = (double) (offset + i) / rate;
        const auto v = (float) (0.2 * std::sin (juce::MathConstants<double>::twoPi * 140.0 * t)
                              + 0.1 * std::sin (juce::MathConstants<double>::twoPi * 420.0 * t))
                     + 0.01f * (random.nextFloat() - 0.5f);
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, 0.9f * v);
    }
}

void streamBlocks (double inRate, double outRate, const char* name)
{
    measure (name, blockSize / inRate, [=]
    {
        lk::StreamResampler converter (inRate, outRate, 2);
        juce::AudioBuffer<float> in (2, blockSize);
        juce::AudioBuffer<float> out (2, (int) std::ceil (blockSize * outRate / inRate) + 4);
        juce::Random random (3);
        std::vector<double> micros;
        micros.reserve (measuredBlocks);

        for (int b = 0; b < warmUpBlocks + measuredBlocks; ++b)
        {
            fill (in, (juce::int64) b * blockSize, inRate, random);
            const auto start = std::chrono::steady_clock::now();
            converter.push (in, 0, blockSize, out);
            const auto us = microsecondsSince (start);

            if (b >= warmUpBlocks)
                micros.push_back (us);
        }

        return micros;
    });
}

void stretchBlocks (double speed, const char* name)
{
    constexpr double rate = 44100.0;

    measure (name, blockSize / rate, [=]
    {
        lk::Stretcher stretcher;
        stretcher.prepare (rate, 2, blockSize);

        // The recorder's read buffer: enough source for the largest request.
        juce::AudioBuffer<float> source (2, stretcher.maxIn);
        juce::AudioBuffer<float> out (2, blockSize);
        juce::Random random (5);
        std::vector<double> micros;
        micros.reserve (measuredBlocks);
        juce::int64 position = 0;

        for (int b = 0; b < warmUpBlocks + measuredBlocks; ++b)
        {
            const auto need = juce::jmin (stretcher.inputFor (blockSize, speed), source.getNumSamples());
            juce::AudioBuffer<float> view (source.getArrayOfWritePointers(), 2, juce::jmax (1, need));

            if (need > 0)
                fill (view, position, rate, random);

            const auto start = std::chrono::steady_clock::now();
            stretcher.process (need > 0 ? source.getArrayOfReadPointers() : nullptr, need, speed);
            stretcher.pull (out.getArrayOfWritePointers(), 2, blockSize);
            const auto us = microsecondsSince (start);

            position += need;

            if (b >= warmUpBlocks)
                micros.push_back (us);
        }

        return micros;
    });
}

const lk::bench::Register streamDown ("stream 48k->44.1k 512", [] (const juce::File&)
{
    streamBlocks (48000.0, 44100.0, "stream 48k->44.1k 512");
});

const lk::bench::Register streamUp ("stream 44.1k->48k 512", [] (const juce::File&)
{
    streamBlocks (44100.0, 48000.0, "stream 44.1k->48k 512");
});

const lk::bench::Register stretch15 ("stretcher 1.5x 512", [] (const juce::File&) { stretchBlocks (1.5, "stretcher 1.5x 512"); });
const lk::bench::Register stretch2 ("stretcher 2x 512", [] (const juce::File&) { stretchBlocks (2.0, "stretcher 2x 512"); });
const lk::bench::Register stretch3 ("stretcher 3x 512", [] (const juce::File&) { stretchBlocks (3.0, "stretcher 3x 512"); });

} // namespace
