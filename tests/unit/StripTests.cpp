// The voice-processing engine on material like narration: what it must do to a
// voice, to the room under it and to clicks in the pauses, and the promises its
// callers rely on (exact latency, bit-identical and block-size-free renders, no
// allocation while processing).

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Mastering.h"
#include "Strip.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <vector>

namespace
{

// The sample rate of the material and the default for run(). Figures written out elsewhere rest on
// it, such as the 2271-sample delay and the 221 samples that make up 5 ms.
constexpr double rate = 44100.0;
constexpr double twoPi = 6.283185307179586476925;

/** Narration-like test material: voiced phrases (a buzz on a gliding pitch) with pauses, over steady room noise. */
struct Narration
{
    // The three vectors have equal length and share one index. The masks are in input time, so a
    // reader of delayed output has to add the engine's latency to the index.
    std::vector<float> samples;
    std::vector<bool> voiced;   // per sample: inside a phrase (with a margin at its edges)
    std::vector<bool> pause;    // per sample: well inside a pause
};

// Equal arguments give equal samples, which the bit-for-bit tests need. The length is cut to a
// whole sample: 3.0 s gives 132300.
Narration makeNarration (double seconds, double noiseRms, unsigned seed = 1)
{
    Narration n;
    const auto count = (size_t) (seconds * rate);
    n.samples.resize (count);
    n.voiced.resize (count);
    n.pause.resize (count);

    std::mt19937 random (seed);
    std::normal_distribution<double> gauss (0.0, 1.0);
    auto phase = 0.0;

    for (size_t i = 0; i < count; ++i)
    {
        const auto t = (double) i / rate;
        const auto x = std::fmod (t, 3.0); // 2 s phrase, 1 s pause
        auto v = 0.0;

        if (x < 2.0)
        {
            // The pitch swings between 110 and 150 Hz, 0.8 times a second.
            const auto pitch = 130.0 + 20.0 * std::sin (twoPi * 0.8 * t);
            // The phase is summed up step by step instead of being computed from t, so the gliding
            // pitch leaves no jump in the wave. It stands still during a pause and goes on from
            // there in the next phrase.
            phase += twoPi * pitch / rate;
            // Twenty harmonics falling off as 1/h give a buzz whose highest partial reaches 3000
            // Hz at the top of the glide.
            for (int h = 1; h <= 20; ++h)
                v += std::sin (h * phase) / h;
            // The inner factor fades each phrase in and out over 50 ms: at x = 0.01 it is 0.2, and
            // from x = 0.05 it is held at 1. Without the fades the phrase edges would be clicks
            // themselves.
            v *= 0.1 * std::min (1.0, 20.0 * std::min (x, 2.0 - x));
        }

        // Phrases lose 300 ms at both ends, and pauses 250 ms after the voice and 100 ms before
        // the next phrase. Samples in between are in neither mask, so stages that are still
        // opening or closing there are not judged.
        n.voiced[i] = x > 0.3 && x < 1.7;
        n.pause[i] = x > 2.25 && x < 2.9;
        // One noise value is drawn for every sample, voiced or not, so the room runs on unchanged
        // under the phrases.
        n.samples[i] = (float) (v + noiseRms * gauss (random));
    }

    return n;
}

/** Clicks in the left channel's pauses and a loud stretch in the right, so that
    every stage of the engine has something to do. */
void addClicksAndALoudStretch (Narration& left, Narration& right)
{
    // The first click is at 2.5 s and the step is the 3 s cycle, so each one lands at x = 2.5,
    // inside a pause.
    for (size_t i = (size_t) (2.5 * rate); i < left.samples.size(); i += (size_t) (3.0 * rate))
        left.samples[i] += 0.4f;
    // This is 1.0 to 1.3 s into the third phrase. The loop does not look at the vector's length,
    // so the right channel must last at least 7.3 s.
    for (size_t i = (size_t) (7.0 * rate); i < (size_t) (7.3 * rate); ++i)
        right.samples[i] *= 9.0f;
}

// Only what differs from the defaults of strip::Params is set here. The other stages follow those
// defaults, so a changed default changes what the tests built on this cover.
strip::Params everythingOn()
{
    strip::Params p;
    p.rollOffMode = 2;
    p.deessOn = true;
    p.volumeOn = true;
    return p;
}

/** Runs channels through a fresh engine in blocks of the given sizes (cycled); returns the engine for its readouts. */
std::unique_ptr<strip::Engine> run (const strip::Params& params, std::vector<std::vector<float>>& audio,
                                    const std::vector<int>& blockSizes = { 512 }, double sampleRate = rate)
{
    // Every call starts with new state, so two runs can be compared without one leaving anything
    // behind for the other.
    auto engine = std::make_unique<strip::Engine>();
    engine->params = params;
    engine->updateCoefficients();
    engine->prepare (sampleRate, (int) audio.size());

    // Channel 0 sets the length for both, so the second channel must be at least as long, and
    // audio must hold one or two channels.
    const auto length = audio[0].size();
    size_t at = 0;

    // The sizes repeat until the audio runs out. The list must not be empty, because of the
    // modulo, and its sizes must add up to more than 0, or the loop would not end.
    for (size_t b = 0; at < length; ++b)
    {
        // The last block is cut to what is left: 132300 samples in blocks of 333 end with one of
        // 99.
        const auto count = std::min<size_t> ((size_t) blockSizes[b % blockSizes.size()], length - at);
        // The engine writes over the caller's samples, so a test that needs its input afterwards
        // must keep a copy. Mono passes a null second pointer along with a channel count of 1.
        float* channels[2] = { audio[0].data() + at, audio.size() > 1 ? audio[1].data() + at : nullptr };
        engine->process (channels, (int) audio.size(), (int) count);
        at += count;
    }

    return engine;
}

/** RMS in dB of the samples (shifted back by `delay`) where the mask holds. */
double maskedRmsDb (const std::vector<float>& out, const std::vector<bool>& mask, int delay)
{
    // Input sample i comes out at i + delay, so the mask is read at i and the audio at i + delay.
    // Passing a delay of 0 measures the input itself over the same stretch.
    double sum = 0.0;
    size_t count = 0;

    // The last `delay` input samples have not come out when the render ends, so they are left out
    // of the sum.
    for (size_t i = 0; i + (size_t) delay < out.size(); ++i)
        if (mask[i])
        {
            const auto v = (double) out[i + (size_t) delay];
            sum += v * v;
            ++count;
        }

    // The lower limit of 1 prevents 0 / 0 when the mask selects nothing, and 1e-30 keeps the
    // logarithm finite. An empty mask or pure silence reads -300 dB.
    return 10.0 * std::log10 (sum / (double) std::max<size_t> (1, count) + 1e-30);
}

} // namespace

//==============================================================================
TEST (StripEngine, LatencyAtTheCommonRates)
{
    struct Case { double rate; int withoutSpectral; int allOn; };
    // The smaller figure is 51.5 ms at each rate, cut to whole samples: 0.0515 * 44100 = 2271.15.
    // De-click and de-noise together add 16896 samples at 44.1 and 48 kHz and twice that, 33792,
    // at 88.2 and 96 kHz.
    const Case cases[] = { { 44100, 2271, 19167 }, { 48000, 2472, 19368 }, { 88200, 4542, 38334 }, { 96000, 4944, 38736 } };

    for (auto& c : cases)
    {
        strip::Engine engine;
        engine.prepare (c.rate, 2);
        EXPECT_EQ (engine.latency(), c.allOn) << c.rate;

        // The engine is not prepared again in this loop. Switching stages has to show in latency()
        // after updateCoefficients() alone.
        engine.params.declickOn = false;
        engine.params.denoiseOn = false;
        engine.updateCoefficients();
        EXPECT_EQ (engine.latency(), c.withoutSpectral) << c.rate;

        // The de-esser and the gate never change the timing.
        engine.params.deessOn = true;
        engine.params.gateOn = false;
        engine.updateCoefficients();
        EXPECT_EQ (engine.latency(), c.withoutSpectral) << c.rate;

        // With both repairs already off, the look-ahead is the only delay left, so nothing remains
        // without it.
        engine.params.lookAhead = false;
        engine.updateCoefficients();
        EXPECT_EQ (engine.latency(), 0) << c.rate;
    }
}

// The comparison is exact, not near. A stage that is off must pass its samples on untouched, since
// even a gain that is off by one rounding step would fail here.
TEST (StripEngine, WithEveryStageOffTheOutputIsTheInputDelayedExactly)
{
    auto narration = makeNarration (3.0, 0.002);

    for (auto lookAhead : { true, false })
    {
        auto params = lk::stagesOffParams();
        params.lookAhead = lookAhead;
        std::vector<std::vector<float>> audio { narration.samples };
        auto engine = run (params, audio, { 333 });
        const auto delay = (size_t) engine->latency();
        EXPECT_EQ (delay, lookAhead ? 2271u : 0u);

        // An ASSERT ends the test at the first wrong sample. With EXPECT a shifted signal would
        // print a failure for nearly every one of the 132300 samples.
        for (size_t i = 0; i + delay < audio[0].size(); ++i)
            ASSERT_EQ (audio[0][i + delay], narration.samples[i]) << "sample " << i;
    }
}

TEST (StripEngine, ListenRawIsTheDelayedInputAndLeavesTheMeterAlone)
{
    auto narration = makeNarration (4.0, 0.002);
    auto params = everythingOn();
    params.listenRaw = true;

    std::vector<std::vector<float>> audio { narration.samples };
    for (auto& s : audio[0])
        s *= 4.0f; // loud enough that the limiter would clip if it were applied

    // The copy is taken after the boost and before run() writes over the audio, so it is exactly
    // what the engine was given.
    const auto input = audio[0];
    auto engine = run (params, audio);
    const auto delay = (size_t) engine->latency();

    // The delay starts out filled with zeros, so exact silence comes before the first input
    // sample.
    for (size_t i = 0; i < delay; ++i)
        ASSERT_EQ (audio[0][i], 0.0f);
    for (size_t i = 0; i + delay < audio[0].size(); ++i)
        ASSERT_EQ (audio[0][i + delay], input[i]);

    // The raw path goes around the limiter and the loudness monitor, so neither the clip count nor
    // the block count may move, although the signal is far too loud.
    EXPECT_EQ (engine->safetyClips, 0);
    EXPECT_EQ (engine->monitor.blockCount.load(), 0);
}

TEST (StripEngine, RendersAreBitIdenticalWhateverTheBlockSize)
{
    // Different seeds and noise levels keep the channels from being copies of each other, so a
    // mix-up between them would show.
    auto left = makeNarration (20.0, 0.003, 7);
    auto right = makeNarration (20.0, 0.002, 8);

    addClicksAndALoudStretch (left, right);

    for (auto gateMode : { 0, 1 })
    {
        auto params = everythingOn();
        params.gateMode = gateMode;

        // All three copies are made before the first render, because run() replaces what it is
        // given.
        std::vector<std::vector<float>> a { left.samples, right.samples }, b = a, c = a;
        auto ea = run (params, a, { 512 });
        // Equal block sizes check that a render can be repeated at all. The uneven list after it,
        // from 1 to 32768 samples, checks that no stage ties its work to block edges.
        auto eb = run (params, b, { 512 });
        auto ec = run (params, c, { 1, 4097, 300, 64, 32768, 7, 1000 });

        for (int ch = 0; ch < 2; ++ch)
        {
            // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 are equal as numbers
            // but have different bits.
            EXPECT_EQ (0, std::memcmp (a[(size_t) ch].data(), b[(size_t) ch].data(), a[0].size() * sizeof (float)))
                << "same blocks, channel " << ch;
            EXPECT_EQ (0, std::memcmp (a[(size_t) ch].data(), c[(size_t) ch].data(), a[0].size() * sizeof (float)))
                << "other blocks, channel " << ch;
        }

        // The readouts must not depend on the blocks either, so counters and meters have to follow
        // samples and not calls to process().
        EXPECT_EQ (ea->safetyClips, ec->safetyClips);
        EXPECT_EQ (ea->declick.repaired.load(), ec->declick.repaired.load());
        EXPECT_EQ (ea->monitor.floorDb(), ec->monitor.floorDb());
        EXPECT_EQ (ea->monitor.rmsDb(), ec->monitor.rmsDb());
    }
}

TEST (StripEngine, ProcessAllocatesNothingAfterPrepare)
{
    auto narration = makeNarration (9.0, 0.0005);
    // Both times are 2.6 s into a 3 s cycle, in the second and third pause. The first pause is
    // left without a click, as the de-click repairs nothing during its first two seconds.
    for (auto t : { 5.6, 8.6 }) // clicks in pauses, so the repair path runs too
    {
        const auto at = (size_t) (t * rate);
        narration.samples[at] += 0.25f;
        narration.samples[at + 1] -= 0.2f;
        narration.samples[at + 2] += 0.1f;
    }

    for (auto params : { everythingOn(), strip::Params() })
    {
        std::vector<std::vector<float>> audio { narration.samples, narration.samples };

        strip::Engine engine;
        engine.params = params;
        engine.params.gateMode = 1;
        engine.updateCoefficients();
        engine.prepare (rate, 2);
        engine.seedLevel (-24.0, -60.0);

        // The count is taken after prepare() and seedLevel(), so whatever those two allocate is
        // allowed. Everything from here to the check has to manage with the memory it already has.
        const auto allocationsBefore = lk::allocations::count();

        // Only whole blocks are run: 396900 samples make 775 blocks, and the last 100 samples are
        // not used.
        for (size_t at = 0; at + 512 <= audio[0].size(); at += 512)
        {
            float* channels[] = { audio[0].data() + at, audio[1].data() + at };
            engine.process (channels, 2, 512);
        }

        // Changing settings and resetting belong to the measured stretch as well, because callers
        // may do both while audio is running.
        engine.params.deessHz = 7000.0;
        engine.params.rollOffHz = 90.0;
        engine.updateCoefficients();
        engine.reset();

        EXPECT_EQ (lk::allocations::count() - allocationsBefore, 0u);
        // This shows that the costly repair path did run, otherwise the count above would prove
        // little. It is read after reset(), so the repair count has to survive a reset.
        EXPECT_GT (engine.declick.repaired.load(), 0);
    }
}

TEST (StripEngine, ChannelCountsThatDifferFromThePreparedOne)
{
    auto narration = makeNarration (2.0, 0.002);

    // More channels than prepared: only the prepared one is touched.
    {
        std::vector<float> a = narration.samples, b = narration.samples;
        strip::Engine engine;
        engine.prepare (rate, 1);
        float* channels[] = { a.data(), b.data() };
        engine.process (channels, 2, (int) a.size());
        // The second channel must keep its samples exactly, while the prepared one must have
        // changed.
        EXPECT_EQ (b, narration.samples);
        EXPECT_NE (a, narration.samples);
    }

    // Fewer channels than prepared: the missing one follows channel 0, so mono on a stereo engine
    // gives what a mono engine gives.
    {
        auto params = everythingOn();
        std::vector<std::vector<float>> mono { narration.samples };
        run (params, mono);

        std::vector<float> a = narration.samples;
        strip::Engine engine;
        engine.params = params;
        engine.updateCoefficients();
        engine.prepare (rate, 2);
        // Blocks of 512 match the default of run(), so the two renders differ only in the number
        // of channels prepared.
        for (size_t at = 0; at < a.size(); at += 512)
        {
            float* channels[] = { a.data() + at };
            engine.process (channels, 1, (int) std::min<size_t> (512, a.size() - at));
        }

        EXPECT_EQ (a, mono[0]);
    }

    // An empty block reports an empty meter.
    {
        strip::Engine engine;
        engine.prepare (rate, 1);
        float sample = 0.5f;
        float* channels[] = { &sample };
        // With a count of 0 the peak reads the meter's bottom of -240 dB and the gains read 0 dB,
        // meaning no change. The sample behind the pointer must stay as it was.
        const auto meters = engine.process (channels, 1, 0);
        EXPECT_EQ (meters.inputPeakDb, -240.0f);
        EXPECT_EQ (meters.gateGainDb, 0.0f);
        EXPECT_EQ (meters.limiterGainDb, 0.0f);
        EXPECT_EQ (sample, 0.5f);
    }
}

//==============================================================================
TEST (StripDenoise, LowersTheRoomByItsAmountAndLeavesTheVoiceAlone)
{
    const auto narration = makeNarration (24.0, 0.003);

    for (auto reduction : { 6.0, 12.0, 18.0 })
    {
        auto params = lk::stagesOffParams();
        params.denoiseOn = true;
        params.denoiseReduction = reduction;

        std::vector<std::vector<float>> audio { narration.samples };
        auto engine = run (params, audio);
        const auto delay = engine->latency();

        // The material opens on speech; judge everything after the first pause has been heard.
        std::vector<bool> latePause = narration.pause, lateVoice = narration.voiced;
        // The first 3 s hold the first phrase and the first pause. Clearing both masks there
        // leaves the figures to the time after the de-noiser has heard the room alone.
        for (size_t i = 0; i < (size_t) (3.0 * rate); ++i)
            latePause[i] = lateVoice[i] = false;

        // Output and input are measured over the same moments, one with the delay and one without,
        // so the difference is what the stage did. For a reduction of 12 the pause must drop by
        // 9.5 to 14.5 dB.
        const auto pauseDrop = maskedRmsDb (audio[0], latePause, delay) - maskedRmsDb (narration.samples, latePause, 0);
        const auto voiceMove = maskedRmsDb (audio[0], lateVoice, delay) - maskedRmsDb (narration.samples, lateVoice, 0);

        EXPECT_NEAR (pauseDrop, -reduction, 2.5) << "reduction " << reduction;
        EXPECT_LT (std::abs (voiceMove), 1.0) << "reduction " << reduction;
        // A noise RMS of 0.003 is about -50.5 dB, which the learned room tone must meet within 3
        // dB.
        EXPECT_NEAR (engine->denoise.roomToneDb.load(), 20.0 * std::log10 (0.003), 3.0);
    }
}

TEST (StripDenoise, NoReductionIsAPureDelayAndTheRoomToneWaitsForAFrame)
{
    const auto narration = makeNarration (4.0, 0.003);

    // A negative amount has to behave like 0. Taken as it stands it would raise the room instead
    // of lowering it.
    for (auto reduction : { 0.0, -6.0 })
    {
        auto params = lk::stagesOffParams();
        params.denoiseOn = true;
        params.denoiseReduction = reduction;
        params.lookAhead = true;

        std::vector<std::vector<float>> audio { narration.samples };
        auto engine = run (params, audio);
        const auto delay = (size_t) engine->latency();

        for (size_t i = 0; i + delay < audio[0].size(); ++i)
            ASSERT_EQ (audio[0][i + delay], narration.samples[i]);
    }

    strip::Denoise denoise;
    denoise.prepare (rate, 1);
    // -200 is the readout for a room that has not been learned yet, so callers can tell it from a
    // measured level.
    EXPECT_EQ (denoise.roomToneDb.load(), -200.0f);

    // Digital silence never becomes the profile.
    for (int i = 0; i < 44100; ++i)
    {
        double x = 0.0;
        denoise.process (&x, 1);
    }
    EXPECT_EQ (denoise.roomToneDb.load(), -200.0f);

    // After the silence, 4096 samples of real signal, about 93 ms, must be enough for a first room
    // tone.
    for (int i = 0; i < 4096; ++i)
    {
        double x = narration.samples[(size_t) i];
        denoise.process (&x, 1);
    }
    EXPECT_GT (denoise.roomToneDb.load(), -200.0f);
}

//==============================================================================
TEST (StripDeclick, RemovesClicksInPausesAndLeavesSpeechAlone)
{
    auto narration = makeNarration (30.0, 0.0005, 3);
    auto clicked = narration.samples;

    // A mouth click in the middle of every pause from the third second on: a short, sharp double spike.
    std::vector<size_t> clicks;
    // The clicks sit at 5.6, 8.6 and so on up to 26.6 s, eight in all, each 2.6 s into its cycle
    // and so inside a pause.
    for (auto t = 5.6; t < 29.0; t += 3.0)
    {
        const auto at = (size_t) (t * rate);
        clicks.push_back (at);
        clicked[at] += 0.25f;
        clicked[at + 1] -= 0.2f;
        clicked[at + 2] += 0.1f;
    }

    auto params = lk::stagesOffParams();
    params.declickOn = true;

    std::vector<std::vector<float>> audio { clicked };
    auto engine = run (params, audio);
    const auto delay = (size_t) engine->latency();

    // Each click must count at least once. Up to twice is accepted, so 8 clicks allow 8 to 16
    // repairs, and a stage that repairs ordinary material goes over the limit.
    EXPECT_GE (engine->declick.repaired.load(), (int64_t) clicks.size());
    EXPECT_LE (engine->declick.repaired.load(), (int64_t) clicks.size() * 2);

    for (auto at : clicks)
    {
        auto before = 0.0, after = 0.0;
        // The search covers 64 samples to either side, about 1.5 ms, so a click that was only
        // moved or smeared a little is still found.
        for (size_t i = at - 64; i < at + 64; ++i)
        {
            before = std::max (before, (double) std::abs (clicked[i]));
            after = std::max (after, (double) std::abs (audio[0][i + delay]));
        }

        // A click of about 0.25 has to come out below about 0.075.
        EXPECT_LT (after, before * 0.3) << "click at " << at;
    }

    // The phrases come out as they went in.
    for (size_t i = 0; i + delay < audio[0].size(); ++i)
    {
        if (narration.voiced[i])
        {
            // The clicks lie outside the voiced mask, so the input here is plain narration. The
            // small tolerance allows for rounding, not for a repair.
            ASSERT_NEAR (audio[0][i + delay], clicked[i], 1e-6) << "sample " << i;
        }
    }
}

TEST (StripDeclick, SilenceAndTheFirstTwoSecondsAreNeverRepaired)
{
    // Silence in, silence out.
    {
        strip::DeClick declick;
        declick.prepare (rate, 1);
        // The stage is run directly, one double at a time. Silence has no level to measure a click
        // against, so a division by that level or a threshold of 0 would show here as a repair or
        // a NaN.
        for (int i = 0; i < 10 * 44100; ++i)
        {
            double x = 0.0;
            declick.process (&x, 1);
            ASSERT_EQ (x, 0.0);
        }
        EXPECT_EQ (declick.repaired.load(), 0);
    }

    // A loud click 1 s after a reset, in quiet room noise, is left alone.
    {
        // The narration only lends its length, since the loop below replaces every sample with a
        // very quiet sine.
        auto narration = makeNarration (4.0, 0.0005);
        auto samples = narration.samples;
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = (float) (0.0005 * std::sin ((double) i));
        // Sample 44100 is exactly 1 s in, within the two seconds after a start in which the stage
        // only listens. At 0.8 against a background of 0.0005 it would otherwise be an obvious
        // click.
        samples[44100] = 0.8f;

        auto params = lk::stagesOffParams();
        params.declickOn = true;
        std::vector<std::vector<float>> audio { samples };
        auto engine = run (params, audio);
        EXPECT_EQ (engine->declick.repaired.load(), 0);
    }
}

//==============================================================================
TEST (StripLimiter, ASingleFullScaleSampleLeavesAtTheCeilingAfterTheLookAhead)
{
    auto params = lk::stagesOffParams();
    params.limiterOn = true;
    params.limiterCeiling = -1.0;
    params.limiterHold = 10.0;
    params.limiterRelease = 20.0;

    std::vector<std::vector<float>> audio { std::vector<float> (20000, 0.0f) };
    // A single sample is the hardest peak to meet: the gain has to be all the way down at that one
    // moment.
    audio[0][1000] = 1.0f;
    auto engine = run (params, audio);

    EXPECT_EQ (engine->latency(), 2271);
    // The ceiling of -1 dB is a factor of 0.89125, and the limiter aims a hair below it, at
    // 0.99999 times that, or about 0.89124.
    EXPECT_NEAR (audio[0][1000 + 2271], 0.99999 * std::pow (10.0, -1.0 / 20.0), 1e-6);
    EXPECT_EQ (engine->safetyClips, 0);

    // The gain starts falling 5 ms (221 samples) before the peak leaves: a steady tone shows it.
    std::vector<std::vector<float>> tone { std::vector<float> (20000, 0.1f) };
    tone[0][1000] = 1.0f;
    run (params, tone);
    // The peak leaves at 3271, so the gain may start down at 3050. Sample 3049 must still be
    // exactly 0.1, and sample 3060 must already be lower.
    EXPECT_EQ (tone[0][1000 + 2271 - 221 - 1], 0.1f);
    EXPECT_LT (tone[0][1000 + 2271 - 221 + 10], 0.1f);
}

TEST (StripLimiter, LoudNoiseNeverPassesTheCeiling)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<std::vector<float>> audio { std::vector<float> (200000), std::vector<float> (200000) };
    for (auto& channel : audio)
        for (auto& s : channel)
            s = (float) (3.0 * u (random));

    auto engine = run (strip::Params(), audio, { 480 });
    // No ceiling is set in this test, so -3.5 dB is the default of strip::Params. If that default
    // changes, this figure has to follow.
    const auto ceiling = 0.99999 * std::pow (10.0, -3.5 / 20.0);

    for (auto& channel : audio)
        for (auto s : channel)
            ASSERT_LE (std::abs ((double) s), ceiling + 1e-7);

    // The smoothed gain has to do all the work, without falling back on the clip at the end.
    EXPECT_EQ (engine->safetyClips, 0);
}

// The range and not the ratio sets the final level when the signal is far below the threshold. The
// constant input of -80 dB must end at -90 dB for all three ratios.
TEST (StripGate, AFarQuieterSignalEndsExactlyItsRangeDown)
{
    for (auto ratio : { 2.0, 6.0, 20.0 })
    {
        auto params = lk::stagesOffParams();
        params.gateOn = true;
        params.gateRatio = ratio;
        params.gateRange = 10.0;

        // The 100000 samples last about 2.3 s, which gives the gate time to settle before the last
        // sample is read.
        std::vector<std::vector<float>> audio { std::vector<float> (100000, 0.0001f) };
        run (params, audio);
        EXPECT_NEAR (20.0 * std::log10 (audio[0].back() / 0.0001), -10.0, 1e-4) << "ratio " << ratio;
    }
}

TEST (StripCompressor, SoftKneeAtTheThresholdAndNoReductionAtRatioOne)
{
    // A steady tone whose 10 ms mean square sits exactly at the threshold.
    auto params = lk::stagesOffParams();
    params.compOn = true;
    params.compThreshold = -20.4;
    // The mean square of a sine is half its amplitude squared, hence the factor 2. For -20.4 dB
    // the mean square is about 0.00912 and the amplitude about 0.135.
    const auto amplitude = std::sqrt (2.0 * std::pow (10.0, -20.4 / 10.0));

    std::vector<std::vector<float>> audio { std::vector<float> (88200) };
    for (size_t i = 0; i < audio[0].size(); ++i)
        audio[0][i] = (float) (amplitude * std::sin (twoPi * 441.0 * (double) i / rate));

    {
        auto copy = audio;
        // The engine is driven by hand because run() drops the meters that process() returns.
        auto engine = std::make_unique<strip::Engine>();
        engine->params = params;
        engine->updateCoefficients();
        engine->prepare (rate, 1);
        strip::Meters meters;
        for (size_t at = 0; at < copy[0].size(); at += 4410)
        {
            float* channels[] = { copy[0].data() + at };
            // Each block overwrites the reading, so the check sees the last of 20 blocks, when the
            // compressor has settled.
            meters = engine->process (channels, 1, 4410);
        }
        // A hard knee would do nothing to a level exactly at the threshold. The reduction of 0.919
        // dB therefore comes from the soft knee, which starts to act below it.
        EXPECT_NEAR (meters.compReductionDb, -0.919, 0.01);
    }

    {
        // At ratio 1 the gain must be exactly 1 at any level, so the output has to match bit for
        // bit. A knee of width 0 must not upset that, for instance through a division by the
        // width.
        params.compKnee = 0.0;
        params.compRatio = 1.0;
        auto copy = audio;
        auto engine = run (params, copy);
        const auto delay = (size_t) engine->latency();
        for (size_t i = 0; i + delay < copy[0].size(); ++i)
            ASSERT_EQ (copy[0][i + delay], audio[0][i]);
    }
}

TEST (StripLeveler, RisesAtSixDecibelsASecondUpToItsRange)
{
    for (auto range : { 24.0, 6.0 })
    {
        strip::Leveler rider;
        rider.prepare (rate);
        rider.range = range;

        // The rider takes power, not amplitude, hence the division by 10. Its target is -20.5 dB
        // and this input is at -30.5 dB.
        const auto power = std::pow (10.0, (-20.5 - 10.0) / 10.0); // 10 dB below target
        auto gain = 1.0;
        auto atOneSecond = 0.0;
        for (int i = 0; i < 5 * 44100; ++i)
        {
            // process() returns the gain as a linear factor, which is turned into decibels only
            // for the checks.
            gain = rider.process (power);
            if (i == 44100)
                atOneSecond = 20.0 * std::log10 (gain);
        }

        // With a range of 6 dB the limit is reached at about the same second, so the speed is
        // judged only where there is room to go on rising.
        if (range > 10.0)
        {
            EXPECT_NEAR (atOneSecond, 6.0, 0.1);
        }
        // The gain stops at the smaller of what is needed and what is allowed: 10 dB for a range
        // of 24, and 6 dB for a range of 6.
        EXPECT_NEAR (20.0 * std::log10 (gain), std::min (10.0, range), 1e-6);
    }
}

TEST (StripEngine, ASeededLevelRiderStartsAtItsGain)
{
    strip::Engine engine;
    engine.params = lk::stagesOffParams();
    engine.params.levelOn = true;
    engine.updateCoefficients();
    engine.prepare (rate, 1);
    // A level of -30.5 dB is 10 dB under the rider's target, so the gain must stand at +10 dB from
    // the first block. The call comes after prepare(), as in the allocation test.
    engine.seedLevel (-30.5, -60.0);

    // 64 samples are too short to climb: from 0 dB at 6 dB a second the gain would reach only
    // about 0.009 dB.
    std::vector<float> block (64, 0.001f);
    float* channels[] = { block.data() };
    const auto meters = engine.process (channels, 1, 64);
    EXPECT_NEAR (meters.levelGainDb, 10.0, 1e-4);
}

//==============================================================================
TEST (StripAcxMonitor, SilenceAndResets)
{
    strip::AcxMonitor monitor;
    for (int i = 0; i < 2 * 17640; ++i)
        monitor.process (0.0, 0.0, 0.0);

    // Silence gives the meter's bottom values instead of a minus infinity, and it adds nothing to
    // the measured time.
    EXPECT_EQ (monitor.rmsDb(), -200.0);
    EXPECT_NEAR (monitor.peakDb(), -240.0, 1e-9);
    EXPECT_EQ (monitor.floorDb(), -200.0);
    EXPECT_EQ (monitor.seconds(), 0.0);

    for (int i = 0; i < 2 * 17640; ++i)
        monitor.process (0.01, 0.1, 0.1 * std::sin (i * 0.1));
    // The silence before must not count. Averaged in, it would halve the mean power and the
    // reading would be near -23 dB.
    EXPECT_NEAR (monitor.rmsDb(), -20.0, 0.01);
    EXPECT_NEAR (monitor.peakDb(), -20.0, 0.01);

    // A reset is carried out by the next sample, totals and all.
    monitor.requestReset();
    // requestReset() only leaves a request, so the old totals are dropped when this sample
    // arrives.
    monitor.process (0.0, 0.0, 0.0);
    EXPECT_EQ (monitor.blockCount.load(), 0);
    EXPECT_EQ (monitor.rmsDb(), -200.0);
}

//==============================================================================
TEST (StripFFT, MatchesTheDefinitionAndInvertsExactly)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<double> u (-1.0, 1.0);

    // Sizes are powers of two. Size 1 is included, where the transform must hand back its input.
    for (int n = 1; n <= 2048; n *= 2)
    {
        strip::FFT fft;
        fft.init (n);
        std::vector<std::complex<double>> x ((size_t) n);
        for (auto& v : x)
            v = { u (random), u (random) };

        auto y = x;
        // The second argument chooses the direction, with false for forward, and the result
        // replaces the input.
        fft.run (y.data(), false);

        // The direct sum takes n steps for each bin, so at most 16 evenly spaced bins are checked.
        // The lower limit of 1 matters below size 16, where n / 16 is 0 and the loop would stand
        // still.
        for (int k = 0; k < n; k += std::max (1, n / 16))
        {
            std::complex<double> sum;
            // This is the definition with a negative exponent and no scaling, so the forward
            // transform has to follow the same convention.
            for (int t = 0; t < n; ++t)
                sum += x[(size_t) t] * std::polar (1.0, -twoPi * (double) k * t / n);
            ASSERT_LT (std::abs (sum - y[(size_t) k]), 1e-9 * std::max (1, n)) << n << " bin " << k;
        }

        // The inverse must return the input without a further division, so the factor 1 / n
        // belongs to the transform itself.
        fft.run (y.data(), true);
        for (int t = 0; t < n; ++t)
            ASSERT_LT (std::abs (y[(size_t) t] - x[(size_t) t]), 1e-12) << n;
    }

    // The real transform agrees with the complex one.
    strip::RealFFT real;
    real.init (1024);
    strip::FFT full;
    full.init (1024);
    std::vector<double> in (1024), back (1024);
    // A real signal of 1024 samples has 1024 / 2 + 1 = 513 distinct bins, since the others mirror
    // them. The work space holds half the length.
    std::vector<std::complex<double>> spectrum (513), work (512), reference (1024);
    for (size_t i = 0; i < in.size(); ++i)
        reference[i] = in[i] = u (random);

    real.forward (in.data(), spectrum.data(), work.data());
    full.run (reference.data(), false);
    for (int k = 0; k <= 512; ++k)
        ASSERT_LT (std::abs (spectrum[(size_t) k] - reference[(size_t) k]), 1e-10);

    real.inverse (spectrum.data(), back.data(), work.data());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR (back[i], in[i], 1e-13);
}

//==============================================================================
TEST (StripMath, LogAndExpStayWithinTwoUnitsOfTheLibraryAndLeaveItTheEdges)
{
    auto ulps = [] (double got, double want)
    {
        // The distance is counted in steps of the double format at the expected value. At 0 that
        // step is the smallest number there is, so a wanted result of 0 is not judged this way.
        const auto spacing = std::nextafter (std::abs (want), HUGE_VAL) - std::abs (want);
        return std::abs (got - want) / spacing;
    };

    std::mt19937_64 random (11);
    std::uniform_real_distribution<double> exponent (-700.0, 700.0), nearOne (-0.35, 0.45), argument (-708.0, 708.0);

    for (int i = 0; i < 200000; ++i)
    {
        // Every magnitude, and the neighbourhood of 1 where the reduction splits at sqrt 2.
        const auto x = i % 2 == 0 ? std::exp (exponent (random)) : 1.0 + nearOne (random);
        const auto want = std::log (x);
        if (want != 0.0)
        {
            ASSERT_LE (ulps (strip::naturalLog (x), want), 2.0) << x;
        }

        // Limits of 708 either way keep the result a normal double. Beyond about 709.8 it would
        // overflow, and a little below -708 it loses precision.
        const auto y = i % 2 == 0 ? argument (random) : nearOne (random);
        ASSERT_LE (ulps (strip::naturalExp (y), std::exp (y)), 2.0) << y;
    }

    // At these points the answer must match exactly, since callers may depend on a logarithm or
    // exponent of nothing being nothing.
    EXPECT_EQ (strip::naturalLog (1.0), 0.0);
    EXPECT_EQ (strip::naturalExp (0.0), 1.0);
    EXPECT_EQ (strip::naturalLog (2.0), std::log (2.0));
    EXPECT_EQ (strip::naturalLog (1.0e-300), std::log (1.0e-300));

    // Outside the polynomials' ranges the library answers.
    EXPECT_EQ (strip::naturalLog (0.0), -HUGE_VAL);
    EXPECT_EQ (strip::naturalLog (HUGE_VAL), HUGE_VAL);
    EXPECT_TRUE (std::isnan (strip::naturalLog (-1.0)));
    EXPECT_TRUE (std::isnan (strip::naturalLog (std::nan (""))));
    // This is the smallest number above 0. Its exponent bits are all zero, so a reduction that
    // reads the exponent directly would go wrong without the detour to the library.
    EXPECT_EQ (strip::naturalLog (4.9e-324), std::log (4.9e-324));
    EXPECT_EQ (strip::naturalExp (800.0), HUGE_VAL);
    EXPECT_EQ (strip::naturalExp (-800.0), 0.0);
    EXPECT_EQ (strip::naturalExp (-HUGE_VAL), 0.0);
    EXPECT_EQ (strip::naturalExp (709.0), std::exp (709.0));
    EXPECT_TRUE (std::isnan (strip::naturalExp (std::nan (""))));
}

//==============================================================================
TEST (RollOff, CoefficientsCutoffLimitsAndSettling)
{
    lk::RollOff filter;
    filter.prepare (44100.0, 1);
    // The figures hold for 44100 Hz and the default cutoff. b1 is -2 times b0, which fits a
    // high-pass that lets nothing through at 0 Hz.
    EXPECT_NEAR (filter.b0, 0.9919727398025887, 1e-15);
    EXPECT_NEAR (filter.b1, -1.9839454796051774, 1e-15);
    EXPECT_NEAR (filter.a1, -1.9838810416608386, 1e-15);
    EXPECT_NEAR (filter.a2, 0.9840099175495167, 1e-15);

    // The cutoff is held to 20..200 Hz: a lower request gives 20 and a higher one gives 200,
    // without an error.
    filter.setCutoff (10.0);
    EXPECT_EQ (filter.hz, 20.0);
    filter.setCutoff (500.0);
    EXPECT_EQ (filter.hz, 200.0);

    // A rate of 0 falls back to 44100; the channel count is clamped; a null channel is skipped.
    lk::RollOff odd;
    odd.prepare (0.0, 5);
    EXPECT_EQ (odd.rate, 44100.0);
    EXPECT_EQ (odd.channels, 2);
    // A constant is what a high-pass removes. The last value must be below 0.3, which shows that
    // channel 1 was filtered although channel 0 was null.
    std::vector<float> a (1000, 0.3f);
    float* channels[] = { nullptr, a.data() };
    odd.process (channels, 2, (int) a.size());
    EXPECT_LT (std::abs (a.back()), 0.3f);

    // Moving the corner keeps the state: no jump in a running tone.
    lk::RollOff moving;
    moving.prepare (44100.0, 1);
    std::vector<float> tone (8820);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float) (0.5 * std::sin (twoPi * 1000.0 * (double) i / 44100.0));
    float* first[] = { tone.data() };
    moving.process (first, 1, 4410);
    // The corner moves between two calls, in the middle of a running tone. Clearing the filter's
    // state here would cause a step at sample 4410.
    moving.setCutoff (120.0);
    float* second[] = { tone.data() + 4410 };
    moving.process (second, 1, 4410);
    // A sine of amplitude 0.5 at 1 kHz moves by at most about 0.071 from one sample to the next.
    // The checks around the change allow 2 percent more, so a jump would stand out.
    const auto steepestStep = 0.5 * twoPi * 1000.0 / 44100.0;
    for (size_t i = 4400; i < 4420; ++i)
        EXPECT_LT (std::abs (tone[i + 1] - tone[i]), steepestStep * 1.02);
}

//==============================================================================
TEST (SibilanceFinder, AnswersOnlyWhereItCan)
{
    juce::AudioBuffer<float> silence (1, 44100 * 5);
    silence.clear();
    // 0 stands for no answer, so callers must test for it before using the result as a frequency.
    EXPECT_EQ (lk::findSibilantHz (silence, 44100.0), 0.0);

    juce::AudioBuffer<float> noise (2, 44100 * 5);
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (ch, i, random.nextFloat() - 0.5f);

    EXPECT_EQ (lk::findSibilantHz (noise, 7999.0), 0.0);   // rate too low

    juce::AudioBuffer<float> shortOne (1, 16383);
    shortOne.copyFrom (0, 0, noise, 0, 0, 16383);
    EXPECT_EQ (lk::findSibilantHz (shortOne, 44100.0), 0.0); // too short

    // Alternating vowels and hisses: an answer, and never outside 3000..10000 Hz.
    juce::AudioBuffer<float> voice (1, 44100 * 20);
    for (int i = 0; i < voice.getNumSamples(); ++i)
    {
        const auto t = i / 44100.0;
        // Each half second holds 400 ms of vowel followed by 100 ms of noise.
        const auto hiss = std::fmod (t, 0.5) > 0.4;
        voice.setSample (0, i, hiss ? (float) ((random.nextFloat() - 0.5f) * 1.2f)
                                    : (float) (0.3 * std::sin (twoPi * 180.0 * t) + 0.1 * std::sin (twoPi * 540.0 * t)));
    }

    // The same samples are passed with three rates, which shifts every frequency in them along
    // with the rate. At the outer rates no answer is acceptable, but an answer out of bounds is
    // not.
    for (auto r : { 22050.0, 44100.0, 96000.0 })
    {
        const auto hz = lk::findSibilantHz (voice, r);
        if (hz != 0.0)
        {
            EXPECT_GE (hz, 3000.0) << r;
            EXPECT_LE (hz, 10000.0) << r;
        }
        else
        {
            SUCCEED();
        }
    }
    // At the rate the material was made for, an answer is required, so a finder that returns 0 for
    // everything would fail.
    EXPECT_GT (lk::findSibilantHz (voice, 44100.0), 0.0);

    // A reader that fails (leaves its block silent) is digital silence: no answer, no fault.
    EXPECT_EQ (lk::findSibilantHz (1000000, 44100.0, 1, [] (juce::int64, juce::AudioBuffer<float>&) {}), 0.0);
}

//==============================================================================
TEST (StripSlidingExtremes, TheFixedWindowFormAgreesWithTheQueue)
{
    std::mt19937 random (21);
    std::uniform_real_distribution<double> u (0.0, 1.0);

    // The windows cover the smallest case, where the result is the newest value itself, as well as
    // even and odd lengths.
    for (auto window : { 1, 2, 133, 441 })
    {
        strip::SlidingExtreme<true> queueMax;
        strip::SlidingExtreme<false> queueMin;
        strip::FixedWindowExtreme<true> blockMax;
        strip::FixedWindowExtreme<false> blockMin;
        // The queue form is told its window with every push and needs only enough room for it,
        // whereas the fixed form is given the window once.
        queueMax.setCapacity (window + 4);
        queueMin.setCapacity (window + 4);
        blockMax.setWindow (window);
        blockMin.setWindow (window);

        for (int i = 0; i < 20000; ++i)
        {
            if (i == 7777) // a clear in the middle of a block
            {
                queueMax.clear(); queueMin.clear(); blockMax.clear(); blockMin.clear();
            }

            // Runs of equal values as well as noise.
            const auto v = (i / 50) % 3 == 0 ? 0.25 : u (random);
            // The comparison starts with the first push, so the two forms must also agree while
            // the window is still filling, both at the start and after the clear.
            ASSERT_EQ (queueMax.push (v, window), blockMax.push (v)) << window << " at " << i;
            ASSERT_EQ (queueMin.push (v, window), blockMin.push (v)) << window << " at " << i;
        }
    }
}

TEST (StripEngine, UpdatingUnchangedCoefficientsMidStreamChangesNothing)
{
    auto narration = makeNarration (8.0, 0.003);
    auto params = everythingOn();
    params.gateMode = 1;

    std::vector<std::vector<float>> straight { narration.samples };
    // The reference uses the same blocks of 1024, so the repeated update is the only difference.
    run (params, straight, { 1024 });

    auto engine = std::make_unique<strip::Engine>();
    engine->params = params;
    engine->updateCoefficients();
    engine->prepare (rate, 1);

    auto audio = narration.samples;
    for (size_t at = 0; at < audio.size(); at += 1024)
    {
        // What the live preview does whenever the strip's settings are pushed again unchanged.
        engine->params = params;
        // Filter memories, envelopes and smoothed gains have to live on through this call.
        // Resetting one of them would change the samples that follow.
        engine->updateCoefficients();

        float* channels[] = { audio.data() + at };
        engine->process (channels, 1, (int) std::min<size_t> (1024, audio.size() - at));
    }

    EXPECT_EQ (audio, straight[0]);
}

//==============================================================================
namespace
{

/** Renders once with the wide (AVX2) forms and once with the two-lane ones; each lane of the
    wide forms must do exactly what the two-lane forms do, so the results must match bit for bit.
    Only a NaN may differ, in its sign or payload: the compiler may swap the operands of an add
    or a multiply, which picks which of two NaNs goes on.
*/
template <typename Render>
void expectTheSameBitsOnBothPaths (Render&& render, const std::string& what)
{
    // Whatever the process chose (MARL_STRIP_SSE2 may have kept the two-lane forms) is put back after.
    struct Restore
    {
        // useWideLanes() returns the setting it replaces, so this holds the earlier choice. The
        // destructor also puts it back when a failed ASSERT leaves the function early.
        bool wide;
        ~Restore() { strip::FFT::useWideLanes (wide); }
    } restore { strip::FFT::useWideLanes (true) };

    // render is called twice and must build its own state each time. Anything carried over from
    // the first call would look like a difference between the paths.
    const std::vector<double> wide = render();
    strip::FFT::useWideLanes (false);
    const std::vector<double> narrow = render();

    // The sizes must match before the loop, which uses one index for both vectors.
    ASSERT_EQ (wide.size(), narrow.size()) << what;
    for (size_t i = 0; i < wide.size(); ++i)
    {
        if (std::isnan (wide[i]) && std::isnan (narrow[i]))
            continue;

        // Comparing bits also tells 0.0 from -0.0, which an ordinary comparison would treat as
        // equal.
        ASSERT_EQ (0, std::memcmp (&wide[i], &narrow[i], sizeof (double)))
            << what << ", value " << i << ": " << wide[i] << " and " << narrow[i];
    }
}

/** Eight seconds of stereo narration with clicks through a de-noiser or de-click, in doubles. */
template <typename Stage>
std::vector<double> renderStereo (Stage& stage, double sampleRate)
{
    const auto count = (size_t) (8.0 * sampleRate);
    std::mt19937 random (41);
    std::normal_distribution<double> gauss (0.0, 0.003);
    std::vector<double> left (count), right (count);
    auto phase = 0.0;

    for (size_t i = 0; i < count; ++i)
    {
        const auto t = (double) i / sampleRate;
        const auto voiced = std::fmod (t, 3.0) < 2.0;
        phase += twoPi * (130.0 + 20.0 * std::sin (twoPi * 0.8 * t)) / sampleRate;
        const auto v = voiced ? 0.1 * (std::sin (phase) + 0.5 * std::sin (3.0 * phase)) : 0.0;
        // The clicks come every 1.3 s in the left channel only. Those at 2.6 and 5.2 s fall in
        // pauses, and the others except the one at the very start land within phrases.
        left[i] = v + gauss (random) + (i % (size_t) (1.3 * sampleRate) == 0 ? 0.5 : 0.0);
        right[i] = 0.8 * v + gauss (random);
    }

    for (size_t at = 0; at < count; at += 1000)
    {
        double* channels[] = { left.data() + at, right.data() + at };
        stage.process (channels, 2, (int) std::min<size_t> (1000, count - at));
    }

    // The right channel is appended to the left, so a failing index at or above the channel length
    // belongs to the right.
    left.insert (left.end(), right.begin(), right.end());
    return left;
}

} // namespace

TEST (StripFFT, TheWideAndTheTwoLanePathsGiveTheSameBits)
{
    // Without AVX2 both renders would take the two-lane forms and compare them with themselves.
    const auto lanesBefore = strip::FFT::useWideLanes (true);
    // The second call restores the earlier setting and returns what the first one achieved. It
    // gives false if the wide forms could not be switched on.
    const auto wideAvailable = strip::FFT::useWideLanes (lanesBefore);

    if (! wideAvailable)
        GTEST_SKIP() << "this processor has no AVX2, so there is no wide path to compare with the two-lane one";

    std::mt19937 random (23);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    // Infinities, a NaN, numbers below the normal range, a huge value and a negative zero are
    // where two forms of the same arithmetic are likeliest to differ.
    const double specials[] = { HUGE_VAL, -HUGE_VAL, std::nan (""), 4.9e-324, -2.2e-308, 1e300, -0.0 };

    for (int n = 2; n <= 8192; n *= 2)
    {
        std::vector<double> in ((size_t) n);
        for (auto& v : in)
            v = u (random);

        // A second frame with values at the edges of the arithmetic.
        auto edges = in;
        for (size_t i = 0; i < std::size (specials) && i < edges.size(); ++i)
            edges[(i * 37) % edges.size()] = specials[i];

        for (const auto* frame : { &in, &edges })
        {
            const auto label = "size " + std::to_string (n) + (frame == &edges ? " with edge values" : "");

            expectTheSameBitsOnBothPaths ([&]
            {
                strip::FFT fft;
                fft.init (n);
                std::vector<std::complex<double>> x ((size_t) n);
                // The imaginary parts are the same values in another order, so real and imaginary
                // lanes cannot be swapped unnoticed.
                for (size_t i = 0; i < x.size(); ++i)
                    x[i] = { (*frame)[i], (*frame)[(i * 7 + 3) % x.size()] };

                std::vector<double> result;
                for (auto inverse : { false, true })
                {
                    // The inverse works on the output of the forward run, and both results are
                    // kept, so a difference in either direction shows.
                    fft.run (x.data(), inverse);
                    for (auto& c : x)
                        result.insert (result.end(), { c.real(), c.imag() });
                }
                return result;
            }, label);

            expectTheSameBitsOnBothPaths ([&]
            {
                strip::RealFFT real;
                real.init (n);
                std::vector<std::complex<double>> spectrum ((size_t) n / 2 + 1), work ((size_t) n / 2);
                std::vector<double> back ((size_t) n);
                real.forward (frame->data(), spectrum.data(), work.data());
                real.inverse (spectrum.data(), back.data(), work.data());
                // The spectrum is compared along with the restored signal, as a deviation in it
                // could round away on the way back.
                for (auto& c : spectrum)
                    back.insert (back.end(), { c.real(), c.imag() });
                return back;
            }, "real " + label);
        }
    }

    // The de-noiser and the de-click on their own, in doubles: a gain a unit in the last place
    // off shows here, where the engine's float output would round it away.
    for (auto sampleRate : { rate, 96000.0 })
    {
        const auto label = std::to_string ((int) sampleRate);

        expectTheSameBitsOnBothPaths ([&]
        {
            strip::Denoise denoise;
            denoise.reduction = 18.0;
            denoise.threshold = 3.0;
            denoise.prepare (sampleRate, 2);
            return renderStereo (denoise, sampleRate);
        }, "de-noise at " + label);

        expectTheSameBitsOnBothPaths ([&]
        {
            strip::DeClick declick;
            declick.prepare (sampleRate, 2);
            return renderStereo (declick, sampleRate);
        }, "de-click at " + label);
    }

    // The whole engine, every stage on, stereo and at a high rate (larger frames).
    auto left = makeNarration (12.0, 0.003, 31);
    auto right = makeNarration (12.0, 0.002, 32);
    addClicksAndALoudStretch (left, right);

    // The samples are not made anew for 96 kHz. The 12 s of material simply pass as about 5.5 s at
    // that rate.
    for (auto sampleRate : { rate, 96000.0 })
        for (auto gateMode : { 0, 1 })
        {
            auto params = everythingOn();
            params.gateMode = gateMode;

            expectTheSameBitsOnBothPaths ([&]
            {
                std::vector<std::vector<float>> audio { left.samples, right.samples };
                run (params, audio, { 512, 77, 4096 }, sampleRate);
                // Widening a float to a double is exact, so comparing the doubles still compares
                // the engine's float bits.
                std::vector<double> result (audio[0].begin(), audio[0].end());
                result.insert (result.end(), audio[1].begin(), audio[1].end());
                return result;
            }, "engine at " + std::to_string ((int) sampleRate) + ", gate mode " + std::to_string (gateMode));
        }
}

//==============================================================================
namespace
{

/** FNV-1a over the bytes of the rendered floats: any change of any bit of any sample shows. */
uint64_t hashOf (const std::vector<std::vector<float>>& audio)
{
    // The product wraps around at 64 bits, as it does by rule for unsigned integers. Channels are
    // hashed one after another, so swapping two different channels changes the result.
    uint64_t h = 14695981039346656037ull;

    for (auto& channel : audio)
        for (auto sample : channel)
        {
            unsigned char bytes[sizeof (float)];
            std::memcpy (bytes, &sample, sizeof (float));
            for (auto b : bytes)
                h = (h ^ b) * 1099511628211ull;
        }

    return h;
}

std::string hex (uint64_t v)
{
    // The text needs 2 characters for 0x, 16 digits and the closing zero, 19 in all.
    char text[19];
    std::snprintf (text, sizeof (text), "0x%016llx", (unsigned long long) v);
    return text;
}

} // namespace

TEST (StripEngine, RendersKeepTheirRecordedBits)
{
    // The engine's exact output for a few fixed renders. A change to the engine that is meant
    // to leave its output alone (a rearrangement, a faster kernel) must keep these figures; one
    // that changes the output on purpose records the new figures here.
    auto left = makeNarration (12.0, 0.003, 51);
    auto right = makeNarration (12.0, 0.002, 52);
    addClicksAndALoudStretch (left, right);

    auto smoothGate = everythingOn();
    smoothGate.gateMode = 0;
    auto slewingGate = everythingOn();
    slewingGate.gateMode = 1;
    auto esses = everythingOn();
    esses.listenEsses = true;
    auto modern = lk::masterParams (lk::MasterSettings());
    modern.rollOffMode = 1;

    struct Case { const char* name; strip::Params params; bool stereo; double sampleRate; uint64_t hash; };
    // The figures depend on the seeds, the added clicks, the block sizes and the rate as much as
    // on the engine. Changing the shared material helpers above changes them too.
    const Case cases[] = {
        { "every stage on, smooth gate",         smoothGate,                              true,  rate,    0x2743f198853e8084ull },
        { "every stage on, slewing gate",        slewingGate,                             true,  rate,    0xdcd98914fd2c1e52ull },
        { "mastering defaults",                  lk::masterParams (lk::MasterSettings()), true,  rate,    0x3ae8759ae92c1c38ull },
        { "mastering with the Modern roll-off",  modern,                                  false, rate,    0xec84ab14f616ad55ull },
        { "esses soloed",                        esses,                                   false, rate,    0x4429e282550fc9c3ull },
        { "every stage on at 96 kHz",            slewingGate,                             true,  96000.0, 0x4cdfe9c51d9a7844ull },
    };

    for (auto& c : cases)
    {
        std::vector<std::vector<float>> audio { left.samples };
        // The mono cases use the left channel only, which has the clicks but not the loud stretch.
        if (c.stereo)
            audio.push_back (right.samples);

        run (c.params, audio, { 512, 77, 4096 }, c.sampleRate);
        // Both hashes are compared as text, so a failure prints the new figure in the form used in
        // the table.
        EXPECT_EQ (hex (hashOf (audio)), hex (c.hash)) << c.name;
    }
}

TEST (StripEngine, RepairsRunOutsideGiveTheOneEngineOutput)
{
    // A render may run de-click and de-noise on threads of their own and hand their doubles to
    // processRepaired(), or to processFront() and processBack() on two engines: the output and
    // the meter must be the one engine's, to the bit, in both gate modes.
    auto left = makeNarration (10.0, 0.003, 61);
    auto right = makeNarration (10.0, 0.002, 62);
    addClicksAndALoudStretch (left, right);

    for (auto gateMode : { 0, 1 })
        for (int channels : { 1, 2 })
        {
            auto params = everythingOn();
            params.rollOffMode = 0;
            params.gateMode = gateMode;
            const auto label = "gate mode " + std::to_string (gateMode) + ", " + std::to_string (channels) + " channels";

            std::vector<std::vector<float>> whole { left.samples };
            if (channels > 1)
                whole.push_back (right.samples);
            // Both copies are taken before the reference render writes over `whole`.
            auto split = whole, halves = whole;

            auto one = run (params, whole, { 1000 });

            auto rest = params;
            // The repairs are switched off in these engines because they are done outside. Left
            // on, they would run twice and add their delay twice.
            rest.declickOn = rest.denoiseOn = false;
            strip::Engine engine, front, back;
            for (auto* e : { &engine, &front, &back })
            {
                e->params = rest;
                e->updateCoefficients();
                e->prepare (rate, channels);
            }

            strip::DeClick declick;
            declick.prepare (rate, channels);
            // A higher sensitivity gives a lower threshold: 5 becomes 6, and 8 becomes 3. The
            // mapping has to equal the engine's own, or the outside repairs would differ from the
            // reference.
            declick.threshold = 11.0 - params.declickSensitivity;
            declick.gapDepth = params.declickGapDepth;
            strip::Denoise denoise;
            denoise.prepare (rate, channels);
            denoise.reduction = params.denoiseReduction;
            denoise.threshold = params.denoiseThreshold;

            // The gate buffers hold 1000 values, the largest block used below. They are passed on
            // as bare pointers, so a larger block would need larger buffers.
            std::vector<double> work[2], gateEnvelope (1000), gateState (1000);

            for (size_t at = 0; at < split[0].size(); at += 1000)
            {
                const auto n = (int) std::min<size_t> (1000, split[0].size() - at);
                // Both work buffers are filled even for mono, where std::min (1, 0) picks channel
                // 0 again, because the handoff below carries two signals.
                for (int c = 0; c < 2; ++c)
                    work[c].assign (split[(size_t) std::min (c, channels - 1)].begin() + (long) at,
                                    split[(size_t) std::min (c, channels - 1)].begin() + (long) at + n);

                double* const x[2] = { work[0].data(), work[1].data() };
                // De-click comes first, so the de-noiser gets a signal without clicks. Both write
                // in place, and swapping them would change the result.
                declick.process (x, channels, n);
                denoise.process (x, channels, n);

                const double* const repaired[2] = { work[0].data(), work[1].data() };
                float* out[2] = { split[0].data() + at, channels > 1 ? split[1].data() + at : nullptr };
                // This call reads the repaired doubles through const pointers and has to come
                // before the two halves, which work in the same buffers.
                engine.processRepaired (repaired, out, channels, n);

                // The same repaired doubles through the two halves, handed over in place.
                strip::Engine::Handoff handoff;
                handoff.signal[0] = work[0].data();
                handoff.signal[1] = work[1].data();
                handoff.gateEnvelope = gateEnvelope.data();
                handoff.gateState = gateState.data();
                // The front half leaves its signal and the two gate buffers in the handoff, and
                // the back half reads them. The order is fixed for each block, and both must get
                // the same n.
                front.processFront (handoff, n);
                float* halvesOut[2] = { halves[0].data() + at, channels > 1 ? halves[1].data() + at : nullptr };
                back.processBack (handoff, halvesOut, channels, n);
            }

            // The outside stages carry their own delay, so a caller who splits the work has to add
            // all three figures to line up the output.
            EXPECT_EQ (one->latency(), engine.latency() + declick.latency() + denoise.latency()) << label;
            for (int c = 0; c < channels; ++c)
            {
                EXPECT_EQ (0, std::memcmp (whole[(size_t) c].data(), split[(size_t) c].data(), whole[0].size() * sizeof (float)))
                    << label << ", channel " << c;
                EXPECT_EQ (0, std::memcmp (whole[(size_t) c].data(), halves[(size_t) c].data(), whole[0].size() * sizeof (float)))
                    << label << ", two halves, channel " << c;
            }

            // The front engine is left out, because the meter and the clip count are read from the
            // engine that finishes the signal.
            for (auto* e : { &engine, &back })
            {
                EXPECT_EQ (one->monitor.rmsDb(), e->monitor.rmsDb()) << label;
                EXPECT_EQ (one->monitor.floorDb(), e->monitor.floorDb()) << label;
                EXPECT_EQ (one->safetyClips, e->safetyClips) << label;
            }
            // Without a repair the comparison would not show that the outside de-click does the
            // same as the inner one.
            EXPECT_GT (declick.repaired.load(), 0) << label;
        }
}

TEST (StripEngine, TheRepairedSignalGoesOnInDoublePrecision)
{
    // What the repairs hand on below single precision still reaches the output: the same
    // signal rounded to floats first comes out different wherever a gain carries the
    // difference across a rounding step.
    auto params = lk::stagesOffParams();
    params.lookAhead = false;
    // The trim supplies a gain other than 1. With no gain both signals would round to the same
    // floats and no difference could appear.
    params.levelTrim = 3.5;

    std::mt19937 random (71);
    std::uniform_real_distribution<double> u (-0.5, 0.5);
    std::vector<double> fine (4096), rounded (4096);
    for (size_t i = 0; i < fine.size(); ++i)
    {
        fine[i] = u (random);
        // Going through float drops the lower bits, which imitates a handover in single precision.
        rounded[i] = (double) (float) fine[i];
    }

    auto render = [&] (const std::vector<double>& repaired)
    {
        strip::Engine engine;
        engine.params = params;
        engine.updateCoefficients();
        engine.prepare (rate, 1);
        std::vector<float> out (repaired.size(), 0.0f);
        const double* const in[] = { repaired.data() };
        float* const chans[] = { out.data() };
        engine.processRepaired (in, chans, 1, (int) out.size());
        return out;
    };

    const auto fromFine = render (fine), fromRounded = render (rounded);
    size_t differ = 0;
    for (size_t i = 0; i < fromFine.size(); ++i)
    {
        // The two outputs may differ only by the last step of a float, so the values stay within
        // 1e-6 of each other.
        ASSERT_NEAR (fromFine[i], fromRounded[i], 1e-6f) << i;
        differ += fromFine[i] != fromRounded[i] ? 1 : 0;
    }

    // More than 409 of the 4096 samples must differ. If the engine narrowed its input to float
    // first, the two renders would be equal and the count would be 0.
    EXPECT_GT (differ, fine.size() / 10);
}
