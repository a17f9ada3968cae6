// The self-check's section "de-esser".

#include "SelfTest.h"

#include "Mastering.h"

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

// Measures what the de-esser does to a synthetic voice by running the same samples through the
// processing chain with different settings and comparing energy in frequency bands. Each run gets
// a fresh engine, so no filter or detector state carries over, and one helper turns a stretch of
// output into a band level. Mostly it is the difference between two runs that is judged, over
// windows shifted by the engine's latency so that they land on the esses. The last part writes the
// voice to disk and asks the sibilance finder about it as a chapter.
std::vector<float> lk::SelfTest::runChain (const TestVoice& voice, const strip::Params& params)
{
    // Processing works in place, so the samples are copied; the same voice is needed unchanged by
    // the later runs.
    std::vector<float> out (voice.samples);

    if (out.empty())
        return out;

    auto engine = std::make_unique<strip::Engine>();
    engine->prepare (voice.rate, 1);
    engine->params = params;
    // The coefficients are worked out from the parameters, so this comes after they are set and
    // before the first block.
    engine->updateCoefficients();
    engine->monitorOn = false;

    for (size_t at = 0; at < out.size(); at += 512)
    {
        float* channels[] = { out.data() + at };
        // The last block is usually short: 1984500 samples make 3875 blocks of 512 and one of 500.
        // The output keeps the input's length, so a delay in the chain shows as a shift within it.
        engine->process (channels, 1, (int) std::min<size_t> (512, out.size() - at));
    }

    return out;
}

// Sums the power of the FFT bins in one band over a windowed stretch of samples. The sum is not
// scaled by the length, so results can only be compared between stretches of equal length.
double lk::SelfTest::bandDb (const std::vector<float>& samples, int from, int to, double rate,
                         double loHz, double hiHz)
{
    const auto len = std::max (16, to - from);
    int n = 1;
    // The size is rounded up to a power of two for the FFT: 80 ms at 44100 is 3528 samples, which
    // gives 4096 and bins about 10.8 Hz apart.
    while (n < len)
        n <<= 1;

    std::vector<std::complex<double>> x ((size_t) n);
    for (int j = 0; j < n; ++j)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * j / (n - 1));
        const auto at = (juce::int64) from + j;
        // Positions past the stretch, or outside the samples, count as zero, so a range that runs
        // over either end is padded and never read out of bounds.
        const auto v = (j < len && at >= 0 && at < (juce::int64) samples.size()) ? (double) samples[(size_t) at] : 0.0;
        x[(size_t) j] = { v * w, 0.0 };
    }

    strip::FFT fft;
    fft.init (n);
    fft.run (x.data(), false);

    auto sum = 0.0;
    // For real input the upper half of the spectrum mirrors the lower, so the bins up to n / 2
    // hold all there is. The band includes its low edge and excludes its high one, so adjoining
    // bands don't share a bin.
    for (int k = 0; k <= n / 2; ++k)
    {
        const auto f = k * rate / n;
        if (f >= loHz && f < hiHz)
            sum += std::norm (x[(size_t) k]);
    }

    // The tiny addend keeps the logarithm finite: an empty band reads -300 dB.
    return 10.0 * std::log10 (sum + 1e-30);
}

void lk::SelfTest::deEsser()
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

    // The runs compared below start from this block and change only de-esser fields, so a
    // difference between their outputs comes from the de-esser.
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
        // One engine is used for all three settings, so the coefficients are updated after each
        // change before the latency is asked for. A latency that moved with the switch would shift
        // the audio whenever the stage was turned on or off.
        engine->updateCoefficients();
        const auto lOff = engine->latency();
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
        // State of two second-order filters in series. The first has hb1 = -2 * hb0, which blocks
        // DC and makes it a high-pass; the second has lb1 = 2 * lb0, which blocks the top of the
        // spectrum and makes it a low-pass. The state lives outside the loop because each sample
        // needs what the previous ones left.
        double h1 = 0.0, h2 = 0.0, l1 = 0.0, l2 = 0.0;
        const double hb0 = 0.600745474803036, hb1 = -1.201490949606072, ha1 = -1.035171209745167,
                     ha2 = 0.36781068946697665;
        const double lb0 = 0.21320719693934953, lb1 = 0.42641439387869906, la1 = -0.3391511849457509,
                     la2 = 0.19197997270314895;

        for (size_t i = 0; i < voice.samples.size(); ++i)
        {
            const auto t = (double) i / 44100.0;
            // X is the position within the current second: vowel up to 0.7, ess up to 0.82, then
            // pause.
            const auto X = std::fmod (t, 1.0);
            auto v = 0.0;

            if (X < 0.7)
            {
                // The 40 harmonics of 120 Hz end at 4800 Hz, so the vowel puts no partial of its
                // own in the 5000 to 9000 Hz band where the esses are measured. The offset of 0.7
                // * n spreads the phases, so the partials don't all start together.
                for (int n = 1; n <= 40; ++n)
                    v += (0.22 / (n * n)) * 1.6 * std::sin (0.7 * n + twoPi * 120.0 * n * t);
                // The vowel fades over 25 ms at both ends, since 40 * 0.025 is 1; a hard edge
                // would click and spill energy into the ess band.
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
                // The half sine lasts the 0.12 s of the ess and is loudest at 0.76, the centre of
                // the 0.72 to 0.8 window measured later.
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

    // The lambda below captures this by reference, so the latency has to be stored before the
    // first call.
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
            // Windows past the end of the output stop the loop, and if none fitted the answer is 0
            // and not a division by zero.
            if (to >= (int) offOut.size())
                break;
            // The level of a minus the level of b in the same window, averaged over the seconds: a
            // negative result means a is quieter.
            sum += bandDb (a, from, to, voice.rate, lo, hi) - bandDb (b, from, to, voice.rate, lo, hi);
            ++count;
        }
        return count > 0 ? sum / count : 0.0;
    };

    // The early and late averages use the same band and differ only in time. The last window ends
    // at about 41.8 s, inside the 45 s of voice.
    const auto eStart = series (onOut, offOut, 3, 9, 5000.0, 9000.0);
    const auto eLate = series (onOut, offOut, 32, 41, 5000.0, 9000.0);
    const auto body = series (onOut, offOut, 3, 41, 300.0, 3000.0);

    check (eStart < -3.0, "an ess comes down by " + juce::String (-eStart, 1) + " dB where 8 was asked for");
    check (std::abs (body) < 1.0, "while the voice under it moves by " + juce::String (body, 2)
                                      + " dB, so the whole voice is not ducking with it");
    // The late figure has to pass on its own and also stay within 2.5 dB of the early one, so an
    // effect that fades or builds up over time fails.
    check (eLate < -3.0 && std::abs (eLate - eStart) < 2.5,
           "and it is still working forty-five seconds in (" + juce::String (-eLate, 1) + " dB, against "
               + juce::String (-eStart, 1) + " at the start)");

    {
        const auto soloOut = runChain (voice, soloed);
        // One ess, in the sixth second, is enough here. Two bands of the same output are compared,
        // so the overall level of the solo signal doesn't matter.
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
        // Reductions are negative, so being greater than eStart means less reduction: if eStart
        // were -6, eHigh would have to be above -4.5.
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

        // Rate and length are read before the reader is moved into the take, since the pointer is
        // null afterwards.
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
    // Zero is the finder's answer for no esses found, so a positive result has to be established
    // before the range is judged.
    check (hz > 0.0, "the chapter can be asked where the esses are");
    check (hz >= 3500.0 && hz <= 7000.0, "and it finds them at " + juce::String ((int) std::lround (hz))
                                             + " Hz, under a 5-9 kHz band");

    // The copy keeps the rate and the length of the voice, and every sample is then replaced by
    // two steady tones at 220 and 440 Hz. Nothing is left up where the esses were, so the finder
    // has to return exactly 0.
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

