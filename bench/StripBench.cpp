// The voice-processing engine: offline speed with every stage on (and what each
// stage costs), and the live preview's per-block time on the audio thread.

#include "Bench.h"

#include "Mastering.h"
#include "Strip.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

/** Speech-like narration: voiced phrases with pauses over room noise, and a click now and then. */
std::vector<float> narration (double rate, double seconds)
{
    // The length is cut to whole samples: 120 s at 44100 Hz gives 5,292,000.
    std::vector<float> out ((size_t) (rate * seconds));
    // The fixed seed gives the same noise and clicks on each call, so the figures of different
    // runs can be compared.
    juce::Random random (77);
    const auto twoPi = 2.0 * juce::MathConstants<double>::pi;
    auto phase = 0.0;

    for (size_t i = 0; i < out.size(); ++i)
    {
        const auto t = (double) i / rate;
        const auto x = std::fmod (t, 2.3);
        auto v = 0.0;

        if (x < 1.6)
        {
            const auto pitch = 120.0 + 25.0 * std::sin (twoPi * 0.7 * t);
            // The pitch moves between 95 and 145 Hz, so the phase is summed sample by sample;
            // taken as pitch times t, the heard pitch would swing wider as t grows. The 24th
            // partial peaks at 3480 Hz, well under half the sample rate.
            phase += twoPi * pitch / rate;
            for (int n = 1; n <= 24; ++n)
                v += std::sin (n * phase) / n * (1.0 + 0.6 * std::sin (twoPi * (0.9 + 0.1 * n) * t));
            // The inner minimum fades the phrase in and out over 1/30 s, so that its edges make no
            // clicks of their own. The last factor swings the loudness between 0.2 and 1 three
            // times a second.
            v *= 0.08 * std::min (1.0, 30.0 * std::min (x, 1.6 - x)) * (0.6 + 0.4 * std::sin (twoPi * 3.0 * t));
        }
        else if (std::fmod (t, 4.6) > 1.9 && std::fmod (t, 4.6) < 1.9005)
        {
            // As 4.6 is twice 2.3, this falls 1.9 s into every other cycle, inside the pause. It
            // lasts 0.5 ms, about 22 samples at 44100 Hz.
            v = 0.3 * (2.0 * random.nextDouble() - 1.0);
        }

        v += 0.001 * (2.0 * random.nextDouble() - 1.0);
        out[i] = (float) v;
    }

    return out;
}

strip::Params everyStageOn()
{
    // Only these three are set; the other stages rely on the defaults of strip::Params. A stage
    // that is off by default has to be switched on here, or clearing it below changes nothing and
    // its cost comes out near zero.
    strip::Params p;
    p.rollOffMode = 1;
    p.deessOn = true;
    p.volumeOn = true;
    return p;
}

/** Wall seconds to run the audio (mono) through an engine with these parameters, in 8192-sample blocks. */
double timeEngine (const strip::Params& params, const std::vector<float>& audio, double rate, bool rollOffFirst)
{
    // Each call builds a new engine, so no state passes from one run to the next. The parameters
    // go in before updateCoefficients and prepare, the order the preview below keeps too.
    auto engine = std::make_unique<strip::Engine>();
    engine->params = params;
    engine->updateCoefficients();
    engine->prepare (rate, 1);

    lk::RollOff rollOff;
    rollOff.prepare (rate, 1);

    // Processing overwrites its input, so each run works on a copy. Copying and preparing stay
    // ahead of the clock.
    std::vector<float> work (audio);
    const auto start = lk::bench::now();

    for (size_t at = 0; at < work.size(); at += 8192)
    {
        float* channels[] = { work.data() + at };
        // The last block may be short: 5,292,000 samples make 645 full blocks and one of 8160.
        const auto count = (int) std::min<size_t> (8192, work.size() - at);

        if (rollOffFirst)
            rollOff.process (channels, 1, count);

        engine->process (channels, 1, count);
    }

    return lk::bench::now() - start;
}

const lk::bench::Register wholeEngine ("strip-engine", [] (const juce::File&)
{
    const auto rate = 44100.0;
    const auto seconds = 120.0;
    const auto audio = narration (rate, seconds);

    timeEngine (everyStageOn(), audio, rate, true); // warm up

    // The best of several runs: on a shared machine single runs pick up other processes' time.
    auto best = 1e9;
    for (int run = 0; run < 7; ++run)
        best = std::min (best, timeEngine (everyStageOn(), audio, rate, true));

    lk::bench::report ("strip-engine (all on, mono)", seconds, best, "target 150x");

    // What each stage costs inside the full chain: the full chain's time minus its time without that stage.
    struct Stage { const char* name; void (*clear) (strip::Params&); bool rollOffFirst; };
    // Each clear function works on a fresh copy of the full parameters. The first entry changes
    // none of them: its false flag leaves out the separate filter ahead of the engine instead. The
    // other entries keep that filter in both halves of the pair, so its time cancels out.
    const Stage stages[] = {
        { "  roll-off (in front)", [] (strip::Params&) {}, false },
        { "  engine roll-off",     [] (strip::Params& p) { p.rollOffMode = 0; }, true },
        { "  de-click",            [] (strip::Params& p) { p.declickOn = false; }, true },
        { "  de-noise",            [] (strip::Params& p) { p.denoiseOn = false; }, true },
        { "  level rider",         [] (strip::Params& p) { p.levelOn = false; }, true },
        { "  compressor + make-up",[] (strip::Params& p) { p.compOn = false; }, true },
        { "  de-esser",            [] (strip::Params& p) { p.deessOn = false; }, true },
        { "  gate",                [] (strip::Params& p) { p.gateOn = false; }, true },
        { "  volume rider",        [] (strip::Params& p) { p.volumeOn = false; }, true },
        { "  limiter",             [] (strip::Params& p) { p.limiterOn = false; }, true },
    };

    // Each pair runs alternately, so that both halves of a difference see the same load on the machine.
    const auto samples = seconds * rate;
    std::vector<double> costs;
    auto accounted = 0.0;

    for (auto& stage : stages)
    {
        auto params = everyStageOn();
        stage.clear (params);
        auto with = 1e9, without = 1e9;

        for (int run = 0; run < 3; ++run)
        {
            with = std::min (with, timeEngine (everyStageOn(), audio, rate, true));
            without = std::min (without, timeEngine (params, audio, rate, stage.rollOffFirst));
        }

        // Seconds become nanoseconds per sample: 0.600 s with the stage and 0.547 s without it
        // leave 0.053 s over 5,292,000 samples, about 10 ns. Timing noise can turn a cheap stage's
        // difference negative, hence the floor at zero.
        costs.push_back (std::max (0.0, with - without) / samples * 1e9);
        accounted += costs.back();
    }

    // The total comes from the best of seven full runs and the costs from their own pairs, so the
    // percentages need not add up to 100.
    const auto total = best / samples * 1e9;
    for (size_t i = 0; i < costs.size(); ++i)
        std::printf ("%-32s %7.1f ns/sample  %5.1f %%\n", stages[i].name, costs[i], costs[i] / total * 100.0);

    std::printf ("%-32s %7.1f ns/sample (all on; the rest is delay lines, meters and output)\n", "  whole chain", total);
});

const lk::bench::Register livePreview ("strip-preview", [] (const juce::File&)
{
    // The live preview: stereo, 512-sample blocks, look-ahead on, every stage on.
    const auto rate = 44100.0;
    const auto seconds = 300.0;
    const auto mono = narration (rate, seconds);

    auto engine = std::make_unique<strip::Engine>();
    engine->params = everyStageOn();
    engine->updateCoefficients();
    engine->prepare (rate, 2);
    engine->monitorOn = false;

    lk::RollOff rollOff;
    rollOff.prepare (rate, 2);

    juce::AudioBuffer<float> block (2, 512);
    std::vector<double> times;
    times.reserve (mono.size() / 512 + 1);

    // Only whole blocks are run, so that each time can be held against the same budget: 300 s
    // gives 25,839 blocks and leaves out the last 432 samples.
    for (size_t at = 0; at + 512 <= mono.size(); at += 512)
    {
        block.copyFrom (0, 0, mono.data() + at, 512);
        // The right channel is a quieter copy, so the two channels differ. Both copies are made
        // before the clock starts.
        block.copyFrom (1, 0, mono.data() + at, 512, 0.8f);

        const auto start = lk::bench::now();
        rollOff.process (block.getArrayOfWritePointers(), 2, 512);
        engine->process (block.getArrayOfWritePointers(), 2, 512);
        times.push_back (lk::bench::now() - start);
    }

    auto sorted = times;
    std::sort (sorted.begin(), sorted.end());
    const auto worst = sorted.back() * 1000.0;
    // The index is cut to a whole number: 25,838 * 0.99 = 25,579.62 picks entry 25,579, which
    // leaves 259 blocks above it.
    const auto p99 = sorted[(size_t) ((double) (sorted.size() - 1) * 0.99)] * 1000.0;
    // The playing time of one block, 11.6 ms, is what the audio thread has to compute it in; the
    // 10 % target is thus about 1.16 ms.
    const auto budget = 512.0 / rate * 1000.0;
    auto total = 0.0;
    for (auto t : times)
        total += t;

    lk::bench::report ("strip-preview (512, stereo)", seconds, total,
                       "worst " + juce::String (worst, 3) + " ms (" + juce::String (worst / budget * 100.0, 1)
                           + " %)  p99 " + juce::String (p99, 3) + " ms (" + juce::String (p99 / budget * 100.0, 1)
                           + " %) of " + juce::String (budget, 1) + " ms, target under 10 %");
});

} // namespace
