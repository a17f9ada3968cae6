// The self-check's sections: The voice-processing engine, roll-off and noise floor.

#include "SelfTest.h"

#include "Mastering.h"

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <vector>

namespace lk
{

// Runs the voice through a new engine in place, on a copy, in blocks of 512 samples. The output
// has the input's length and still carries the engine's latency, so a caller must shift its
// measuring windows. The last block may be short: 1984500 samples make 3875 full blocks and one of
// 500.
std::vector<float> SelfTest::runChain (const TestVoice& voice, const strip::Params& params)
{
    std::vector<float> out (voice.samples);

    if (out.empty())
        return out;

    auto engine = std::make_unique<strip::Engine>();
    engine->prepare (voice.rate, 1);
    // The settings go in after prepare, and updateCoefficients has to follow them so that the
    // engine runs on these values and not on its defaults.
    engine->params = params;
    engine->updateCoefficients();
    engine->monitorOn = false;

    for (size_t at = 0; at < out.size(); at += 512)
    {
        float* channels[] = { out.data() + at };
        engine->process (channels, 1, (int) std::min<size_t> (512, out.size() - at));
    }

    return out;
}

// Sums the spectral power between loHz and hiHz for one stretch of samples, in dB. The sum is not
// scaled for length or window, so a single result means little; callers subtract two results taken
// over the same window, and the scale cancels. loHz is included and hiHz is not, so adjoining
// bands share no bin.
double SelfTest::bandDb (const std::vector<float>& samples, int from, int to, double rate,
                         double loHz, double hiHz)
{
    // The minimum of 16 keeps the divisor n - 1 in the window above zero even when to is not
    // beyond from. The length is then rounded up to a power of two: 3528 samples, or 80 ms at
    // 44100 Hz, become 4096.
    const auto len = std::max (16, to - from);
    int n = 1;
    while (n < len)
        n <<= 1;

    std::vector<std::complex<double>> x ((size_t) n);
    for (int j = 0; j < n; ++j)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * j / (n - 1));
        const auto at = (juce::int64) from + j;
        // Positions before the start, past the end or in the padding read as zero, so a window may
        // hang over either end of the samples.
        const auto v = (j < len && at >= 0 && at < (juce::int64) samples.size()) ? (double) samples[(size_t) at] : 0.0;
        x[(size_t) j] = { v * w, 0.0 };
    }

    strip::FFT fft;
    fft.init (n);
    fft.run (x.data(), false);

    auto sum = 0.0;
    // The input is real, so the upper half of the spectrum mirrors the lower and bins 0 to n / 2
    // are enough.
    for (int k = 0; k <= n / 2; ++k)
    {
        const auto f = k * rate / n;
        if (f >= loHz && f < hiHz)
            sum += std::norm (x[(size_t) k]);
    }

    // The small term keeps the logarithm finite: a band with no power gives -300 dB, not minus
    // infinity.
    return 10.0 * std::log10 (sum + 1e-30);
}

// Tests the de-esser on a synthetic voice by comparing a run with it against a run without it, so
// that the rest of the chain cancels out. It covers latency, the reduction of the ess band early
// and late in the voice, the effect on the lower band, soloing and a badly placed frequency. The
// second half writes the voice to disk and asks findSibilantHz about it. The order matters: the
// early runs supply offOut, f and eStart, which later checks reuse.
void SelfTest::deEsser()
{
    heading ("de-esser");

    const strip::Params defaults;
    check (! defaults.deessOn, "the de-esser is the one stage that starts switched off");

    // The blocks the case runs; every field is written from the engine's defaults.
    strip::Params latencyOff;
    auto latencyOn = latencyOff;
    latencyOn.deessOn = true;
    auto latencySolo = latencyOff;
    latencySolo.listenEsses = true;

    // Each setting is copied from an earlier one so that a pair differs only in what is being
    // tested: on adds the de-esser to off, and tooHigh differs from on by its frequency alone.
    auto off = latencyOff;
    off.volumeOn = true;
    auto on = off;
    on.deessOn = true;
    on.deessHz = 6500.0;
    on.deessAmount = 8.0;
    auto soloed = off;
    soloed.listenEsses = true;
    soloed.deessHz = 6500.0;
    auto tooHigh = on;
    tooHigh.deessHz = 10000.0;

    {
        auto engine = std::make_unique<strip::Engine>();
        engine->prepare (44100.0, 1);
        engine->params = latencyOff;
        engine->updateCoefficients();
        const auto lOff = engine->latency();
        // One engine is used for all three readings, so the coefficients must be updated after
        // each change before the latency is read.
        engine->params = latencyOn;
        engine->updateCoefficients();
        const auto lOn = engine->latency();
        engine->params = latencySolo;
        engine->updateCoefficients();
        const auto lSolo = engine->latency();

        check (lOn == lOff && lSolo == lOff,
               "and costs no latency, on (" + juce::String (lOn) + "), off (" + juce::String (lOff)
                   + ") or soloed (" + juce::String (lSolo) + ")");
    }

    // 45 s of voice: every second a vowel, an ess of band-passed noise and a pause, over faint noise.
    TestVoice voice;
    voice.rate = 44100.0;
    voice.samples.resize (1984500);
    {
        juce::Random random (24601);
        const auto twoPi = 2.0 * juce::MathConstants<double>::pi;
        // The state of the two filters is kept outside the loop, since each sample needs what the
        // previous one left behind. The coefficients show their kind: hb1 is minus twice hb0,
        // which cancels a constant input, and lb1 is twice lb0, which cancels the highest
        // frequency. Together they pass a band between.
        double h1 = 0.0, h2 = 0.0, l1 = 0.0, l2 = 0.0;
        const double hb0 = 0.600745474803036, hb1 = -1.201490949606072, ha1 = -1.035171209745167,
                     ha2 = 0.36781068946697665;
        const double lb0 = 0.21320719693934953, lb1 = 0.42641439387869906, la1 = -0.3391511849457509,
                     la2 = 0.19197997270314895;

        for (size_t i = 0; i < voice.samples.size(); ++i)
        {
            const auto t = (double) i / 44100.0;
            // X is the position within the current second: the vowel runs to 0.7, the ess to 0.82,
            // and the rest is a pause holding only the faint noise.
            const auto X = std::fmod (t, 1.0);
            auto v = 0.0;

            if (X < 0.7)
            {
                // The harmonics of 120 Hz stop at 40 times that, 4800 Hz, which keeps the vowel
                // below the 5000 Hz edge of the ess band measured later.
                for (int n = 1; n <= 40; ++n)
                    v += (0.22 / (n * n)) * 1.6 * std::sin (0.7 * n + twoPi * 120.0 * n * t);
                // Fades the vowel in and out over 25 ms, since 40 times 0.025 is 1. An abrupt edge
                // would spread energy into the ess band.
                v *= std::min (1.0, 40.0 * std::min (X, 0.7 - X));
            }
            else if (X < 0.82)
            {
                const auto w = 2.0 * random.nextDouble() - 1.0;
                const auto hp = hb0 * w + h1;
                h1 = hb1 * w - ha1 * hp + h2;
                h2 = hb0 * w - ha2 * hp;
                const auto lp = lb0 * hp + l1;
                l1 = lb1 * hp - la1 * lp + l2;
                l2 = lb0 * hp - la2 * lp;
                // Half a sine over 0.12 s starts and ends the ess at zero and peaks at 0.76, the
                // middle of the window from 0.72 to 0.8 that series measures.
                v = lp * 0.9 * std::sin (juce::MathConstants<double>::pi * (X - 0.7) / 0.12);
            }

            v += 0.0008 * (2.0 * random.nextDouble() - 1.0);
            voice.samples[i] = (float) v;
        }
    }

    const auto offOut = runChain (voice, off);
    const auto onOut = runChain (voice, on);
    check (! offOut.empty() && onOut.size() == offOut.size(),
           "switched on, the chain still returns the same number of samples");

    // The output lags the input by this many samples. One value serves all the runs because the
    // check above requires the latency to stay the same with the de-esser on or soloed.
    int f = 0;
    {
        auto engine = std::make_unique<strip::Engine>();
        engine->prepare (voice.rate, 1);
        engine->params = off;
        engine->updateCoefficients();
        f = engine->latency();
    }

    // The middle 80 ms of each second's ess, shifted by the latency.
    auto series = [&] (const std::vector<float>& a, const std::vector<float>& b, int firstSecond, int lastSecond,
                       double lo, double hi)
    {
        auto sum = 0.0;
        int count = 0;
        for (int k = firstSecond; k <= lastSecond; ++k)
        {
            const auto from = f + (int) ((k + 0.72) * voice.rate);
            const auto to = f + (int) ((k + 0.8) * voice.rate);
            // Stops before a window that would reach past the output, where bandDb would read
            // zeros. The mean then covers just the windows that were measured.
            if (to >= (int) offOut.size())
                break;
            // Both runs are measured over identical samples, so the difference is the gain change
            // in dB, negative when the first run is quieter.
            sum += bandDb (a, from, to, voice.rate, lo, hi) - bandDb (b, from, to, voice.rate, lo, hi);
            ++count;
        }
        return count > 0 ? sum / count : 0.0;
    };

    // Seconds 3 to 9 against 32 to 41 show whether the reduction fades as the detector runs on.
    // The 300 to 3000 Hz figure uses the same ess windows, so it would drop too if the whole
    // signal were turned down.
    const auto eStart = series (onOut, offOut, 3, 9, 5000.0, 9000.0);
    const auto eLate = series (onOut, offOut, 32, 41, 5000.0, 9000.0);
    const auto body = series (onOut, offOut, 3, 41, 300.0, 3000.0);

    check (eStart < -3.0, "an ess comes down by " + juce::String (-eStart, 1) + " dB where 8 was asked for");
    check (std::abs (body) < 1.0, "while the voice under it moves by " + juce::String (body, 2)
                                      + " dB, so the whole voice is not ducking with it");
    check (eLate < -3.0 && std::abs (eLate - eStart) < 2.5,
           "and it is still working forty-five seconds in (" + juce::String (-eLate, 1) + " dB, against "
               + juce::String (-eStart, 1) + " at the start)");

    {
        const auto soloOut = runChain (voice, soloed);
        // The ess in second 5 is used, from 5.72 to 5.8 s. Here two bands of one output are
        // compared, not one band of two outputs.
        const auto from = f + (int) (5.72 * voice.rate);
        const auto to = f + (int) (5.8 * voice.rate);
        const auto S = bandDb (soloOut, from, to, voice.rate, 5000.0, 9000.0)
                     - bandDb (soloOut, from, to, voice.rate, 300.0, 3000.0);
        check (S > 20.0, "soloed, the detector's band is " + juce::String ((int) std::lround (S))
                             + " dB above the body of the voice");
    }

    {
        const auto highOut = runChain (voice, tooHigh);
        const auto eHigh = series (highOut, offOut, 3, 20, 5000.0, 9000.0);
        // Reductions are negative, so less reduction is a larger number: with eStart at -6, eHigh
        // would have to be above -4.5.
        check (eHigh > eStart + 1.5, "set an octave too high it does much less (" + juce::String (-eHigh, 1)
                                         + " dB), so the setting is worth having");
    }

    // The sibilance finder, over the voice as written to disk and read back.
    auto folder = makeTempFolder ("lk-sibilance");

    auto writeMono = [] (const juce::File& file, const std::vector<float>& samples, double rate)
    {
        juce::AudioBuffer<float> audio (1, (int) samples.size());
        audio.copyFrom (0, 0, samples.data(), (int) samples.size());
        return writeWav24 (file, audio, rate);
    };

    // Everything after this needs the file, so a failed write is reported as a failed check, the
    // folder is removed and the test ends.
    if (! writeMono (folder.getChildFile ("voice.wav"), voice.samples, voice.rate))
    {
        check (false, "a voice could be written for the sibilance scan");
        folder.deleteRecursively();
        return;
    }

    // The finder is asked of a chapter, as the strip asks it.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto chapterOf = [&formats] (Chapter& chapter, const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return false;

        // Rate and length are read before addTake, because moving the reader away leaves this
        // pointer null.
        chapter.rate = reader->sampleRate;
        chapter.channels = 1;
        const auto length = reader->lengthInSamples;
        const auto take = chapter.addTake (file, std::move (reader), nullptr);
        chapter.replaceRange (0, 0, take, 0, length, false);
        return true;
    };

    Chapter voiced;

    if (! chapterOf (voiced, folder.getChildFile ("voice.wav")))
    {
        check (false, "the written voice reads back for the sibilance scan");
        folder.deleteRecursively();
        return;
    }

    const auto hz = findSibilantHz (voiced);
    // Zero is the finder's answer for no esses, as the plain voice further down expects, so a
    // positive result has to be confirmed before its range means anything.
    check (hz > 0.0, "the chapter can be asked where the esses are");
    check (hz >= 3500.0 && hz <= 7000.0, "and it finds them at " + juce::String ((int) std::lround (hz))
                                             + " Hz, under a 5-9 kHz band");

    // Copying the voice keeps its rate and length, and every sample is then overwritten with
    // steady tones at 220 and 440 Hz, so nothing is left of the esses.
    TestVoice flat = voice;
    for (size_t i = 0; i < flat.samples.size(); ++i)
    {
        const auto twoPiI = 2.0 * juce::MathConstants<double>::pi * (double) i / flat.rate;
        flat.samples[i] = (float) (0.3 * std::sin (220.0 * twoPiI) + 0.1 * std::sin (440.0 * twoPiI));
    }

    writeMono (folder.getChildFile ("flat.wav"), flat.samples, flat.rate);
    Chapter plain;

    if (chapterOf (plain, folder.getChildFile ("flat.wav")))
        check (findSibilantHz (plain) == 0.0,
               "and on a voice with no esses in it, it says so instead of guessing");

    folder.deleteRecursively();
}

// Measures lk::RollOff from the outside, by feeding it test signals and analysing what comes back.
// measureTone supplies the gain at one frequency and, on request, the level of the harmonics,
// which a linear filter should not create. The remaining cases use an impulse, a constant and loud
// noise to check that the filter settles, removes DC and stays bounded. Each case prepares its own
// filter, so no state carries over.
void SelfTest::inputFilter()
{
    heading ("the low roll-off, and whether it distorts");

    const auto rate = 44100.0;
    const auto twoPi = 2.0 * juce::MathConstants<double>::pi;

    // The gain of the roll-off at hz (snapped to a 32768-point bin), and optionally its harmonics.
    auto measureTone = [&] (double hz, double amplitude, lk::RollOff::Slope slope, double* harmonics)
    {
        const auto step = rate / 32768.0;
        // Snapping to a bin fits a whole number of cycles into the 32768 samples analysed, so no
        // window is needed and nothing leaks into the harmonics. A request for 80 Hz is bin 59,
        // about 79.4 Hz. The minimum of bin 1 avoids a tone of zero frequency.
        const auto k = std::max (1.0, (double) std::lround (hz / step));
        const auto f = k * step;

        // 76868 is 44100 plus 32768: one second for the filter to settle, which is ignored, then
        // exactly the stretch that amplitudeAt analyses.
        std::vector<float> y (76868);
        for (size_t n = 0; n < y.size(); ++n)
            y[n] = (float) (amplitude * std::sin ((double) n * twoPi * f / rate));

        lk::RollOff filter;
        filter.slope = slope;
        filter.prepare (rate, 1);
        float* channels[] = { y.data() };
        filter.process (channels, 1, (int) y.size());

        auto amplitudeAt = [&] (double freq)
        {
            std::complex<double> sum;
            const auto w = twoPi * freq / rate;
            for (int n = 44100; n < 76868; ++n)
                sum += (double) y[(size_t) n] * std::complex<double> (std::cos (w * n), -std::sin (w * n));
            // Correlating with a single frequency gives half the amplitude times the sample count,
            // so doubling and dividing by 32768 returns the amplitude of the tone.
            return std::abs (sum) * 2.0 / 32768.0;
        };

        const auto a = amplitudeAt (f);

        if (harmonics != nullptr)
        {
            auto sumSquares = 0.0;
            // Harmonics 2 to 5 are combined as a root of summed squares, relative to the
            // fundamental. Those above 19845 Hz are left out, and all of them fall on whole bins
            // because f does.
            for (int h = 2; h <= 5 && h * f <= 19845.0; ++h)
                sumSquares += std::pow (amplitudeAt (h * f), 2.0);
            *harmonics = std::sqrt (sumSquares) / std::max (a, 1e-12);
        }

        const auto ratio = a / amplitude;
        // The gain is held at -100 dB or above, and a ratio of zero takes the same value without
        // reaching the logarithm.
        return ratio > 0.0 ? std::max (-100.0, 20.0 * std::log10 (ratio)) : -100.0;
    };

    for (auto hz : { 200, 500, 1000, 4000 })
    {
        const auto g = measureTone (hz, 0.5, lk::RollOff::Standard, nullptr);
        check (std::abs (g) < 0.5, juce::String (hz) + " Hz passes through untouched: " + juce::String (g, 2) + " dB");
    }

    {
        const auto g = measureTone (110, 0.5, lk::RollOff::Standard, nullptr);
        check (g > -3.0, "110 Hz -- the bottom of a deep male narrator -- keeps its weight: " + juce::String (g, 2) + " dB");
    }

    {
        const auto g = measureTone (80, 0.5, lk::RollOff::Standard, nullptr);
        check (std::abs (g + 3.0) < 0.6, "it is 3 dB down at the 80 Hz it claims: " + juce::String (g, 2) + " dB");
    }

    // The two tones snap to bins 30 and 15, so they are exactly one octave apart and their
    // difference can be read directly as the slope.
    const auto g40 = measureTone (40, 0.5, lk::RollOff::Standard, nullptr);
    const auto g20 = measureTone (20, 0.5, lk::RollOff::Standard, nullptr);
    check (g40 > -16.0 && g40 < -9.0, "an octave below, it is about twelve down: " + juce::String (g40, 1) + " dB");
    check (g20 - g40 < -9.0, "and it keeps falling at twelve an octave: " + juce::String (g20 - g40, 1)
                                 + " dB across the next one");

    {
        const auto gentle = measureTone (40, 0.5, lk::RollOff::Standard, nullptr);
        const auto steep = measureTone (40, 0.5, lk::RollOff::Steep, nullptr);
        check (steep < gentle - 8.0, "the steeper setting really is steeper: " + juce::String (steep, 1)
                                         + " dB against " + juce::String (gentle, 1));
    }

    for (auto hz : { 100, 150, 250 })
    {
        auto ratio = 0.0;
        measureTone (hz, 0.89, lk::RollOff::Steep, &ratio);
        const auto d = std::max (20.0 * std::log10 (std::max (ratio, 1e-12)), -240.0);
        // -100 dB means harmonics below one hundred-thousandth of the tone. Silence in the
        // harmonics reads -240, the limit set by the 1e-12 in the line above.
        check (d < -100.0, "a loud " + juce::String (hz) + " Hz tone comes through clean: " + juce::String (d, 1)
                               + " dB of harmonics");
    }

    {
        std::vector<float> impulse (44100, 0.0f);
        impulse[0] = 0.9f;
        lk::RollOff filter;
        filter.prepare (rate, 1);
        float* channels[] = { impulse.data() };
        filter.process (channels, 1, (int) impulse.size());

        auto largest = 0.0;
        for (int i = 22050; i < 44100; ++i)
            largest = std::max (largest, (double) std::abs (impulse[(size_t) i]));
        // The comparison with zero is exact, so a tail that is inaudible but still decaying half a
        // second after the impulse fails.
        check (largest == 0.0, "it settles to true zero rather than drifting or ringing on: " + juce::String (largest, 12));
    }

    {
        std::vector<float> dc (88200, 0.4f);
        lk::RollOff filter;
        filter.prepare (rate, 1);
        float* channels[] = { dc.data() };
        filter.process (channels, 1, (int) dc.size());

        auto largest = 0.0;
        // The first second is left out because the step from silence to 0.4 passes through the
        // filter before the output settles.
        for (int i = 44100; i < 88200; ++i)
            largest = std::max (largest, (double) std::abs (dc[(size_t) i]));
        check (largest < 0.000001, "a DC offset is taken out entirely: " + juce::String (largest, 9));
    }

    {
        juce::Random random (4242);
        juce::AudioBuffer<float> block (2, 4096);
        lk::RollOff filter;
        filter.slope = lk::RollOff::Steep;
        filter.prepare (rate, 2);
        auto peak = 0.0;
        auto finite = true;

        // The filter keeps its state across the 400 calls and both channels, so a slow growth has
        // time to show. Fresh noise each time avoids testing one repeated block.
        for (int fill = 0; fill < 400; ++fill)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 4096; ++i)
                    block.setSample (ch, i, (float) (0.7 * (2.0 * random.nextDouble() - 1.0)));

            filter.process (block.getArrayOfWritePointers(), 2, 4096);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 4096; ++i)
                {
                    const auto v = (double) block.getSample (ch, i);
                    // Finiteness needs its own flag: std::max keeps the old peak when it is
                    // compared with a NaN, so the peak alone would not show one.
                    finite = finite && std::isfinite (v);
                    peak = std::max (peak, std::abs (v));
                }
        }

        check (finite && peak < 2.0, "thirty seconds of loud noise through it stays bounded: peak " + juce::String (peak, 3));
    }
}

// Checks the meter's floor against noise whose RMS is known. Patterns of thirty pauses go through
// floorReading, which needs loud material between them so that the pauses have to be found; the
// offset and short cases feed a meter directly. Each reading starts with a new meter and a fixed
// seed.
void SelfTest::theNoiseFloorMatchesAcxCheck()
{
    heading ("the noise floor, as ACX Check measures it");

    auto floorOf = [] (const strip::AcxMonitor& meter) { return meter.floorDb(); };

    auto feedNoise = [] (strip::AcxMonitor& meter, juce::Random& random, int count, double level, double offset)
    {
        for (int i = 0; i < count; ++i)
        {
            // The factor 1.732 cancels the 1/sqrt(3) RMS of uniform noise, so level is the RMS.
            // The offset is added afterwards and is not scaled by it.
            const auto v = (2.0 * random.nextDouble() - 1.0) * level * 1.732 + offset;
            meter.process (v * v, std::abs (v), v);
        }
    };

    // Thirty seconds of room tone at the pattern's levels, each after 1.2 s of louder material.
    auto floorReading = [&] (std::function<double (int)> pattern)
    {
        auto meter = std::make_unique<strip::AcxMonitor>();
        juce::Random random (20261024);

        for (int d = 0; d < 30; ++d)
        {
            feedNoise (*meter, random, 52920, 0.1, 0.0);
            const auto level = pattern (d);

            if (level <= -300.0)
                for (int i = 0; i < 44100; ++i)
                    meter->process (0.0, 0.0, 0.0);
            else
                feedNoise (*meter, random, 44100, std::pow (10.0, level / 20.0), 0.0);
        }

        return floorOf (*meter);
    };

    const auto r1 = floorReading ([] (int) { return -62.0; });
    check (std::abs (r1 + 62.0) < 1.5, "a reading with room tone at -62 reports -62: " + juce::String (r1, 1) + " dB");

    const auto r2 = floorReading ([] (int d) { return d % 2 == 0 ? -65.0 : -55.0; });
    check (std::abs (r2 + 65.0) < 1.5, "room tone alternating -65 and -55 reports the quiet one, as ACX Check does: "
                                           + juce::String (r2, 1) + " dB");
    // Averaging -65 and -55 gives -60 in dB, or about -57.6 when the powers are averaged, so a
    // limit of -62 rejects both ways of doing it.
    check (r2 < -62.0, "and not their average, which is the answer this program gave for a week and which no other "
                       "tool agrees with");

    const auto r3 = floorReading ([] (int d) { return d == 7 || d == 15 ? -95.0 : -62.0; });
    check (r3 < -90.0, "a pause the gate took down to -95 is reported as -95, because that is the quietest half second "
                       "in the file and that is what ACX Check will say about it: " + juce::String (r3, 1) + " dB");

    // Every fifth pause, six of the thirty, is made of true zeros, and the meter must still answer
    // with the -62 of the others.
    const auto r4 = floorReading ([] (int d) { return d % 5 == 0 ? -400.0 : -62.0; });
    check (std::abs (r4 + 62.0) < 1.5, "but a gap of pure digital silence, from an edit, is skipped rather than "
                                           "reported as a floor of minus infinity: " + juce::String (r4, 1) + " dB");

    {
        auto meter = std::make_unique<strip::AcxMonitor>();
        juce::Random random (5);
        feedNoise (*meter, random, 529200, 0.00079, 0.01);
        const auto r5 = floorOf (*meter);
        check (std::abs (r5 + 62.0) < 2.0, "and a DC offset is high-passed out before the floor is taken, as "
                                               "acx-check.ny does at 10 Hz: " + juce::String (r5, 1) + " dB");
    }

    {
        auto meter = std::make_unique<strip::AcxMonitor>();
        juce::Random random (9);
        // 19845 samples are 0.45 s at 44100 Hz, just short of half a second. The wide limits ask
        // for a plausible level and not for an exact -62.
        feedNoise (*meter, random, 19845, 0.00079, 0.0);
        const auto r6 = floorOf (*meter);
        check (r6 > -200.0 && r6 < -40.0, "and audio too short for a half-second window reports the quietest block "
                                              "rather than nothing: " + juce::String (r6, 1) + " dB");
    }
}

// Runs strip::Leveler with its guard off and on over identical input, first room tone and then a
// speech-like signal. The guard must stop the lift of the room tone and yet leave the final
// levelling about the same. A last case puts silence before the room tone, to see that the jump
// between them does not release the guard.
void SelfTest::streamingGuard()
{
    heading ("the guard for a chain that cannot read ahead");

    const auto blockLength = (int) std::lround (441.0);

    auto makeRider = [blockLength] (bool guard)
    {
        strip::Leveler rider;
        rider.target = -20.5;
        rider.speed = 30.0;
        rider.range = 24.0;
        rider.floor = -80.0;
        rider.silence = -1000.0;
        rider.guard = guard;
        rider.blockLength = blockLength;
        rider.history.assign (400, 0.0);
        rider.gain = 1.0;
        rider.targetGain = 1.0;
        // The smoothing constant corresponds to 4410 samples, a tenth of a second at 44100 Hz. The
        // rise limit is a factor per sample: applied 44100 times it comes to 6 dB, so gain can
        // climb 6 dB a second.
        rider.smoothing = std::exp (-1.0 / 4410.0);
        rider.riseLimit = std::pow (10.0, 6.0 / (20.0 * 44100.0));
        return rider;
    };

    auto guardRun = [&] (bool guard, double& endDb)
    {
        auto rider = makeRider (guard);
        juce::Random random (99);
        auto lift = -200.0;

        for (int i = 0; i < 1323000; ++i)
        {
            // Room tone at -55 dB, with its power varied by at most 2.5 percent either way, so it
            // is nearly steady. It lies 34.5 dB under the target of -20.5, more than the range of
            // 24, which leaves plenty of room for an unwanted lift.
            const auto power = ((random.nextDouble() - 0.5) * 0.05 + 1.0) * std::pow (10.0, -5.5);
            // process returns a linear gain. The largest value over the thirty seconds is kept, so
            // a lift that later falls back is still caught.
            lift = std::max (lift, 20.0 * std::log10 (rider.process (power)));
        }

        auto gain = 1.0;
        for (int i = 0; i < 1764000; ++i)
        {
            // A slow sine switches between loud and quiet with a period of about 5.6 s, loud for
            // roughly 60 percent of it. Power carries h twice: loud parts are at -21 dB, close to
            // the target, and quiet ones at about -55, the level of the room tone before.
            const auto h = std::sin (1.130973354 * i / 44100.0) > -0.3 ? 1.0 : 0.02;
            gain = rider.process (h * std::pow (10.0, -2.1) * h);
        }

        // The run stops after 40 s, 7.2 periods in, where the signal is loud, so this is the gain
        // applied to speech and not to a gap.
        endDb = 20.0 * std::log10 (gain);
        return lift;
    };

    double endA = 0.0, endB = 0.0;
    // guardRun seeds its own generator, so both runs hear the same samples and the guard is the
    // only difference between them.
    const auto a = guardRun (false, endA);
    const auto b = guardRun (true, endB);

    check (a > 15.0, "without it, thirty seconds of room tone is lifted by " + juce::String (a, 1) + " dB -- which is the bug");
    check (b < 1.0, "with it, the same room tone is lifted by " + juce::String (b, 1) + " dB, which is nothing");
    check (std::abs (endB - endA) < 2.0, "and once speech has been heard the stage levels as it always did: "
                                             + juce::String (endB, 1) + " dB against " + juce::String (endA, 1));

    {
        auto rider = makeRider (true);
        // 0.45 s of zeros goes in first, and the room tone after it is perfectly constant at -55
        // dB. The start of the tone is therefore the single change in level, and the guard must
        // not take it for speech.
        for (int i = 0; i < 19845; ++i)
            rider.process (0.0);

        auto lift = -200.0;
        for (int i = 0; i < 1323000; ++i)
            lift = std::max (lift, 20.0 * std::log10 (rider.process (3.162277660168379e-06)));

        check (lift < 1.0, "and the lookahead's primed silence does not count as modulation: " + juce::String (lift, 1)
                               + " dB after silence then half a minute of room");
    }
}

} // namespace lk
