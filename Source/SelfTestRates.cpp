// The self-check's sections: Rate converters and the playback stretcher.

#include "SelfTest.h"

#include "Import.h"
#include "Resampling.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace lk
{

// Measures audio rate handling by synthesising signals whose correct result is known, running them
// through the code under test and comparing the output with figures worked out beforehand. The
// playback section first pushes a whole buzz through a stretcher at several speeds, then imitates
// a live player block by block. The conversion section compares block-wise streaming with a
// one-shot conversion, and both tones and constant input with their ideal output. The last section
// takes a real file on disk through the whole conversion. No section uses another's data, and each
// measurement ends in a check whose message carries the measured value.
void SelfTest::playbackSpeed()
{
    heading ("proof-listening speed");

    constexpr double rate = 44100.0;
    // Twelve seconds at 44.1 kHz. Every expected length below is this count divided by the speed,
    // so 1.5x should give 352800 samples.
    constexpr int sourceLength = 529200;

    auto fixed = [] (double value, int decimals)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, value);
        return juce::String (text);
    };

    // A 110 Hz buzz with five harmonics under a level that swells five times a second.
    std::vector<float> source ((size_t) sourceLength);

    for (int i = 0; i < sourceLength; ++i)
    {
        const auto t = i / rate;
        // Taking the absolute value of a 2.5 Hz sine gives two peaks per cycle, hence five swells
        // a second. The level moves between 0.105 and 0.3, so there is no silent stretch in which
        // a fault could hide.
        const auto envelope = 0.3 * (0.35 + 0.65 * std::abs (std::sin (juce::MathConstants<double>::twoPi * 2.5 * t)));
        double tone = 0.0;

        for (int h = 1; h <= 6; ++h)
            tone += std::sin (juce::MathConstants<double>::twoPi * 110.0 * h * t) / h;

        source[(size_t) i] = (float) (envelope * tone);
    }

    // Plays the whole source through a fresh stretcher the way the recorder does.
    auto render = [&] (const std::vector<float>& input, double speed)
    {
        // A new stretcher for each render keeps audio left from one speed out of the next, which
        // the exact comparisons further down depend on.
        Stretcher stretcher;
        stretcher.prepare (rate, 1, 512);

        std::vector<float> result;
        float block[512];
        float* out[] = { block };
        const auto length = (int) input.size();
        int position = 0;

        auto take = [&]
        {
            // The block is reused by each pull, so its samples are copied out at once, and only as
            // many as the pull reported.
            const auto got = stretcher.pull (out, 1, 512);
            result.insert (result.end(), block, block + got);
            return got;
        };

        // At normal speed input and output advance together: one block in, one pull out. Faster
        // speeds consume more than they produce, so there the stretcher is asked how much input it
        // wants.
        if (speed <= 1.005)
        {
            while (position < length)
            {
                const float* in[] = { input.data() + position };
                const auto n = juce::jmin (512, length - position);
                stretcher.process (in, n, speed);
                position += n;
                take();
            }

            return result;
        }

        // The loop stops when the source is used up and nothing is drained afterwards. A render
        // can therefore end a little short, and the length checks have to tolerate that.
        while (position < length)
        {
            const auto need = stretcher.inputFor (512, speed);
            int fed = 0;

            if (need > 0)
            {
                // The request may exceed what is left near the end, so it is clamped to keep the
                // read inside the input.
                fed = juce::jmin (need, length - position);
                const float* in[] = { input.data() + position };
                stretcher.process (in, fed, speed);
                position += fed;
            }
            else
            {
                // No new input is wanted, but the stretcher is still run so that it can make
                // output from what it already holds.
                stretcher.process (nullptr, 0, speed);
            }

            // With nothing fed and nothing produced the position would stand still and the loop
            // would spin forever.
            if (take() == 0 && fed == 0)
                break;
        }

        return result;
    };

    auto largestStep = [] (const std::vector<float>& x)
    {
        double step = 0.0;

        // A badly joined splice shows up as a jump between neighbouring samples, so the largest
        // such jump serves as a click detector.
        for (size_t i = 1; i < x.size(); ++i)
            step = juce::jmax (step, (double) std::abs (x[i] - x[i - 1]));

        return step;
    };

    auto rms = [] (const std::vector<float>& x)
    {
        double sum = 0.0;

        for (auto v : x)
            sum += (double) v * v;

        // The divisor is at least one, so an empty render gives a level of 0 instead of a division
        // by zero.
        return std::sqrt (sum / (double) juce::jmax ((size_t) 1, x.size()));
    };

    {
        const auto same = render (source, 1.0);
        const auto n = juce::jmin (same.size(), source.size());
        double worst = 0.0;

        for (size_t i = 0; i < n; ++i)
            worst = juce::jmax (worst, (double) std::abs (same[i] - source[i]));

        // The comparison is exact, with no rounding allowance. Only the length has slack: the
        // output may be missing fewer than 2048 samples at the end.
        check (worst == 0.0 && (int) n > sourceLength - 2048,
               "at 1x the audio is untouched, sample for sample (worst " + fixed (worst, 8) + " over "
                   + juce::String ((int) n) + ")");
    }

    const double speeds[] = { 1.5, 2.0, 3.0 };
    std::vector<std::vector<float>> renders;

    for (auto s : speeds)
        renders.push_back (render (source, s));

    for (size_t k = 0; k < 3; ++k)
    {
        const auto expected = sourceLength / speeds[k];
        const auto error = ((double) renders[k].size() - expected) * 100.0 / expected;
        // Two percent at 3x is 3528 samples out of 176400, or 80 ms. That leaves room for start-up
        // and an undrained tail but not for a wrong ratio.
        check (std::abs (error) < 2.0,
               fixed (speeds[k], 1) + "x comes out " + fixed ((double) renders[k].size() / rate, 2) + " s instead of "
                   + fixed (12.0, 2) + " (" + fixed (error, 2) + "% off the ratio)");
    }

    for (size_t k = 0; k < 3; ++k)
    {
        const auto& out = renders[k];

        // The correlation below reads up to index 44100 + 44099 = 88199, so 88200 samples is
        // exactly the least it needs.
        if (out.size() < 88200)
        {
            check (false, "not enough output to measure the pitch");
            continue;
        }

        // Autocorrelation one second in: the first lag that beats every earlier one.
        int bestLag = 110;
        double bestSum = 0.0;

        // Lags 110 to 735 cover about 401 Hz down to 60 Hz. The buzz repeats every 400.9 samples,
        // while two periods, about 802, lie outside the range and cannot be mistaken for the
        // pitch. A shift up to 330 Hz at 3x, a lag near 134, would still be found.
        for (int lag = 110; lag <= 735; ++lag)
        {
            double sum = 0.0;

            for (int j = 0; j <= 44099 - lag; ++j)
                sum += (double) out[(size_t) (44100 + j)] * out[(size_t) (44100 + lag + j)];

            // The strict comparison keeps the shorter lag on a tie.
            if (sum > bestSum)
            {
                bestSum = sum;
                bestLag = lag;
            }
        }

        const auto pitch = rate / bestLag;
        const auto cents = 1200.0 * std::log2 (pitch / 110.0);
        // Lags are whole samples, so even a perfect result is slightly off: 401 gives 109.98 Hz,
        // about 0.4 cents flat. The limit accepts lags 392 to 410, whereas sped-up pitch at 1.5x
        // would be about 702 cents sharp.
        check (std::abs (cents) < 40.0,
               fixed (speeds[k], 1) + "x still sounds at " + fixed (pitch, 1) + " Hz, not " + fixed (110.0 * speeds[k], 1)
                   + " Hz (" + general (cents) + " cents off)");
    }

    {
        const auto sourceStep = largestStep (source);
        const auto renderStep = largestStep (render (source, 1.5));
        // The source's own steepest step is the yardstick, because a buzz with harmonics already
        // moves quickly between samples. A join may exceed it by 60 percent at most.
        check (renderStep <= 1.6 * sourceStep,
               "no join steps further than the source does on its own (" + fixed (renderStep, 4) + " against "
                   + fixed (sourceStep, 4) + ")");
    }

    {
        const auto change = 20.0 * std::log10 (rms (render (source, 1.5)) / rms (source));
        // 1.5 dB is a factor of about 1.19 in RMS, so overlaps that cancel or double up over much
        // of the render would fail.
        check (std::abs (change) < 1.5, "and so does the level (" + fixed (change, 2) + " dB)");
    }

    {
        // Below 1x plays at 1x and above 3x at 3x: two seconds of the source show it.
        const std::vector<float> shortSource (source.begin(), source.begin() + 88200);
        // Comparing the vectors tests length and every sample at once. 0.5 and 1.0 share the
        // fixed-block path in render, and 5.0 and 3.0 share the on-demand path, so only the speed
        // handed to the stretcher differs within each pair.
        const auto limitsHold = Stretcher::slowest == 1.0 && Stretcher::fastest == 3.0
                             && render (shortSource, 0.5) == render (shortSource, 1.0)
                             && render (shortSource, 5.0) == render (shortSource, 3.0);
        check (limitsHold, "the range is 1x to 3x");
    }

    // The recorder's way of feeding it, at every buffer size it may meet.
    bool withinLimit = true, neverDry = true, startsFast = true;
    juce::String limitDetail, dryDetail, startDetail;

    for (auto blockSize : { 32, 64, 128, 256, 512, 640, 1024, 2048 })
    {
        for (auto speed : { 1.1, 1.5, 2.0, 2.5, 3.0 })
        {
            Stretcher stretcher;
            stretcher.prepare (rate, 1, blockSize);

            // The limit at the top speed of 3x: 512 samples give 1536 * 2 + 2 = 3074. It depends
            // on the block size alone, while the next limit follows the current speed.
            const auto capacity = (int) std::ceil (3.0 * blockSize) * 2 + 2;
            const auto cost = (int) std::ceil (blockSize * speed);
            // For 512 samples at 1.5x the cost is 768, so one request may reach 1538.
            const auto mayAsk = juce::jmin (2 * cost + 2, capacity);
            const auto what = juce::String (blockSize) + " samples at " + fixed (speed, 1) + "x";

            std::vector<float> block ((size_t) blockSize);
            float* out[] = { block.data() };
            int position = 0, shortBlocks = 0;
            bool running = false;

            for (int b = 0; b < 2000; ++b)
            {
                const auto need = stretcher.inputFor (blockSize, speed);

                // Leaving the block loop here ends this combination only. The other sizes and
                // speeds still run, and the detail text keeps the last failure found.
                if (need > capacity || need > 2 * cost + 2)
                {
                    withinLimit = false;
                    limitDetail = what + " asked for " + juce::String (need) + ", over the " + juce::String (mayAsk)
                                + " it may";
                    break;
                }

                if (need > 0)
                {
                    const auto n = juce::jmin (need, sourceLength - position);

                    if (n <= 0)
                        break;

                    const float* in[] = { source.data() + position };
                    stretcher.process (in, n, speed);
                    position += n;
                }
                else
                {
                    stretcher.process (nullptr, 0, speed);
                }

                // Availability is read before the pull, since pulling uses the audio up. Capping
                // the pull at the block size keeps it inside the buffer.
                const auto available = stretcher.available();
                stretcher.pull (out, 1, juce::jmin (available, blockSize));

                // Short blocks are forgiven and counted until the first full one. From then on a
                // single short block is a dropout and fails the check.
                if (! running)
                {
                    if (available < blockSize)
                        ++shortBlocks;
                    else
                        running = true;
                }
                else if (available < blockSize)
                {
                    neverDry = false;
                    dryDetail = what + " dried up: " + juce::String (available) + " of " + juce::String (blockSize);
                    break;
                }

                if (position >= sourceLength)
                    break;
            }

            // 30 ms is 1323 samples, so 1324 is the first count over it. At 512 two short blocks
            // pass (1024) and three fail (1536), while at 2048 even one is too many.
            if (shortBlocks * blockSize >= 1324)
            {
                startsFast = false;
                startDetail = what + " took " + fixed (shortBlocks * 1000.0 * blockSize / rate, 1) + " ms to get going";
            }
        }
    }

    check (withinLimit, withinLimit ? juce::String ("no block ever asks for more than twice what the ratio costs, at any buffer size from 32 to 2048")
                                    : "a block asked for too much: " + limitDetail);
    check (neverDry, neverDry ? juce::String ("and once it is running every block comes out full, so nothing plays back as silence")
                              : "it ran dry: " + dryDetail);
    check (startsFast, startsFast ? juce::String ("with under 30 ms to get going, which is the gap between pressing play and hearing it")
                                  : "it took too long to start: " + startDetail);
}

// Covers the converter in both its one-shot and streaming forms: matching output, pass-through,
// level and waveform accuracy, exact lengths, aliasing, silence and constant input.
void SelfTest::resampling()
{
    heading ("sample-rate conversion");

    auto fixed = [] (double value, int decimals)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, value);
        return juce::String (text);
    };

    // Converts k output samples of x the offline way: one buffer spanning every
    // input the filter reaches, silence outside x.
    auto offline = [] (const Resampler& converter, const std::vector<float>& x, int k)
    {
        // Output sample 0 sits at input position 0, but the filter also reads half its width
        // before that, so the buffer starts at a negative input position.
        const auto first = (int64_t) std::floor (0.0 * converter.ratio) - converter.half;
        // The span runs from that start to the filter's reach past the last output's position, k -
        // 1 times the ratio, plus two spare samples. Pass-through has no filter, so it needs just
        // k samples from position 0.
        const auto span = converter.isPassThrough()
                              ? (int64_t) k
                              : (int64_t) std::floor ((k - 1) * converter.ratio) + converter.half - first + 2;
        const auto origin = converter.isPassThrough() ? (int64_t) 0 : first;

        juce::AudioBuffer<float> in (1, (int) span);
        in.clear();

        for (int j = 0; j < (int) span; ++j)
        {
            const auto at = origin + j;

            // Positions before or after x keep the zero from the clear, which supplies the silence
            // at both ends.
            if (at >= 0 && at < (int64_t) x.size())
                in.setSample (0, j, x[(size_t) at]);
        }

        juce::AudioBuffer<float> out (1, juce::jmax (1, k));
        out.clear();
        converter.process (in, origin, 0, k, out, 0);
        return out;
    };

    std::vector<float> streamInput (8192);

    for (int i = 0; i < 8192; ++i)
        streamInput[(size_t) i] = (float) (0.9 * std::sin (juce::MathConstants<double>::twoPi * 950.0 * i / 48000.0));

    {
        Resampler converter (48000.0, 44100.0, 48);
        const auto n = (int) converter.outputLength (8192);
        const auto whole = offline (converter, streamInput, n);

        StreamResampler stream (48000.0, 44100.0, 1);
        // 512 input samples become 470.4 at this ratio, rounded up to 471, plus 4 spare, so a
        // block that yields slightly more than average still fits.
        const auto blockRoom = stream.converter.isPassThrough() ? 512 : (int) std::ceil (512.0 * 44100.0 / 48000.0) + 4;
        juce::AudioBuffer<float> blockOut (1, blockRoom);
        juce::AudioBuffer<float> input (1, 8192);
        input.copyFrom (0, 0, streamInput.data(), 8192);

        std::vector<float> streamed ((size_t) (n + blockRoom));
        int count = 0;

        auto collect = [&] (int produced)
        {
            // The count goes up even when the store is full, so an overlong stream is reported at
            // its true length without writing past the end. Each block must be collected before
            // the next push reuses the output buffer.
            for (int i = 0; i < produced; ++i, ++count)
                if (count < (int) streamed.size())
                    streamed[(size_t) count] = blockOut.getSample (0, i);
        };

        for (int start = 0; start < 8192; start += 512)
            collect (stream.push (input, start, 512, blockOut));

        // The last outputs need input beyond sample 8192, so they can only be made once the stream
        // is told where the input ends.
        collect (stream.finish (8192, blockOut));

        check (count >= n - 2, "streaming produces the same number of samples as offline: " + juce::String (count)
                                   + " against " + juce::String (n));

        double worst = 0.0;
        int worstAt = 0;

        for (int i = 0; i < juce::jmin (count, n, (int) streamed.size()); ++i)
        {
            const auto d = (double) std::abs (streamed[(size_t) i] - whole.getSample (0, i));

            if (d > worst)
            {
                worst = d;
                worstAt = i;
            }
        }

        check (worst < 0.000001,
               "and the same samples, including the tail past the end of the input, where the buffer's leftovers used "
               "to be read instead of silence: worst difference " + general (worst) + " at sample "
                   + juce::String (worstAt) + " of " + juce::String (n));
    }

    {
        Resampler same (44100.0, 44100.0, 48);
        // Equal rates must skip filtering altogether: no filter reach and no coefficient table,
        // which is what makes the exact comparison below possible.
        check (same.isPassThrough() && same.half == 0 && same.table.empty(), "44.1 to 44.1 is recognised as nothing to do");

        // The fixed seed gives the same noise on every run, so a failure can be repeated.
        juce::Random random (1234);
        juce::AudioBuffer<float> noise (1, 4096), out (1, 4096);
        out.clear();

        for (int i = 0; i < 4096; ++i)
            noise.setSample (0, i, 2.0f * random.nextFloat() - 1.0f);

        same.process (noise, 0, 0, 4096, out, 0);
        bool identical = true;

        for (int i = 0; i < 4096; ++i)
            identical = identical && out.getSample (0, i) == noise.getSample (0, i);

        check (identical, "and the audio comes through bit for bit unchanged");
        check (same.outputLength (123456) == 123456, "with the length untouched");
    }

    struct Tone { double inRate, outRate, hz; };

    for (auto tone : { Tone { 48000.0, 44100.0, 1000.0 }, Tone { 48000.0, 44100.0, 10000.0 },
                       Tone { 96000.0, 44100.0, 1000.0 }, Tone { 44100.0, 48000.0, 1000.0 } })
    {
        Resampler converter (tone.inRate, tone.outRate, 48);
        const auto length = (int) (0.5 * tone.inRate);
        std::vector<float> x ((size_t) length);

        for (int i = 0; i < length; ++i)
            x[(size_t) i] = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * tone.hz * i / tone.inRate));

        const auto k = (int) converter.outputLength (length);
        const auto out = offline (converter, x, k);
        double peak = 0.0, worst = 0.0;

        // The first and last 400 outputs are skipped because the filter mixes in the silence
        // around the tone there. With fewer than 801 outputs nothing would be left to measure, so
        // the peak stays 0, the level becomes -100 dB and the check fails.
        if (k >= 801)
        {
            for (int i = 400; i <= k - 401; ++i)
            {
                const auto v = (double) out.getSample (0, i);
                // The ideal wave is computed at the output rate with no offset, so a delay of even
                // a fraction of a sample counts as an error, not just a wrong level.
                const auto ideal = 0.5 * std::sin (juce::MathConstants<double>::twoPi * tone.hz * i / tone.outRate);
                peak = juce::jmax (peak, std::abs (v));
                worst = juce::jmax (worst, std::abs (v - ideal));
            }
        }

        // Doubling the peak makes the tone's 0.5 amplitude read as 0 dB. The 0.02 dB limit is
        // about 0.23 percent.
        const auto level = peak > 0.0 ? juce::jmax (-100.0, 20.0 * std::log10 (2.0 * peak)) : -100.0;
        check (std::abs (level) <= 0.02, general (tone.hz) + " Hz through " + general (tone.inRate) + " to "
                                             + general (tone.outRate) + ": level " + fixed (level, 3) + " dB");
        check (worst <= 0.0005, "   and it is the same wave, not just the same pitch: worst sample off by " + fixed (worst, 6));
    }

    // 60 * 48000 must give exactly 60 * 44100. A rounding slip of one sample in the length
    // calculation would fail.
    check (Resampler (48000.0, 44100.0, 48).outputLength (2880000) == 2646000, "a minute at 48 kHz is exactly a minute at 44.1");
    check (Resampler (44100.0, 48000.0, 48).outputLength (2646000) == 2880000, "and the same the other way round");

    {
        // 30 kHz fits in a 96 kHz input but lies above 22.05 kHz, the highest frequency the output
        // can hold. Unfiltered, it would reappear at 44100 - 30000 = 14100 Hz.
        Resampler converter (96000.0, 44100.0, 48);
        std::vector<float> x (48000);

        for (int i = 0; i < 48000; ++i)
            x[(size_t) i] = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 30000.0 * i / 96000.0));

        const int k = 22050;
        const auto out = offline (converter, x, k);
        double peak = 0.0;

        for (int i = 400; i <= k - 401; ++i)
            peak = juce::jmax (peak, (double) std::abs (out.getSample (0, i)));

        // The floor of 1e-12 avoids the logarithm of zero when the tone is removed completely, and
        // the result is then held at -100 dB. Passing at -70 dB means a peak under about 0.00016.
        const auto level = juce::jmax (20.0 * std::log10 (juce::jmax (2.0 * peak, 1e-12)), -100.0);
        check (level < -70.0, "a 30 kHz tone does not fold back into the chapter as a 14 kHz whistle: " + fixed (level, 1) + " dB");
    }

    {
        Resampler converter (48000.0, 44100.0, 48);
        const auto span = (int) std::floor (1999 * converter.ratio) + 2 * converter.half + 2;
        const auto out = offline (converter, std::vector<float> ((size_t) span, 0.0f), 2000);
        // A zero range alone would also accept a constant offset, so the magnitude has to be zero
        // as well.
        check (out.findMinMax (0, 0, 2000).getLength() == 0.0f && out.getMagnitude (0, 0, 2000) == 0.0f,
               "silence stays silent");
    }

    {
        // The constant reaches past the filter on both sides.
        Resampler converter (48000.0, 44100.0, 48);
        const int k = 3000;
        // This case fills its own buffer from the filter's first input onward, because the offline
        // helper would surround the constant with silence and bend the level at the ends.
        const auto first = -(int64_t) converter.half;
        const auto span = (int) ((int64_t) std::floor ((k - 1) * converter.ratio) + converter.half - first + 2);
        juce::AudioBuffer<float> in (1, span), out (1, k);

        for (int j = 0; j < span; ++j)
            in.setSample (0, j, 0.25f);

        out.clear();
        converter.process (in, first, 0, k, out, 0);
        double deviation = 0.0;

        // The ratio is 160/147, so output positions cycle through 147 different fractions between
        // input samples. These 2600 outputs visit each one many times, and a filter phase whose
        // weights do not sum to one would show up.
        for (int i = 200; i <= 2799; ++i)
            deviation = juce::jmax (deviation, std::abs ((double) out.getSample (0, i) - 0.25));

        check (deviation < 0.00001, "a steady level stays steady at every sub-sample position: off by at most " + fixed (deviation, 8));
    }
}

// Writes a one-second 1 kHz tone at 48 kHz, converts the file to 44.1 kHz and reads it back,
// checking rate, length and pitch separately because a file can have one right and another wrong.
void SelfTest::aClipAtAnotherRate()
{
    heading ("a clip recorded at another rate");

    const auto folder = makeTempFolder ("lk-cliprate");
    const auto clip = folder.getChildFile ("door at 48k.wav");
    const auto converted = folder.getChildFile ("door at 44k.wav");

    // The steps run in a lambda so that an early return still reaches the folder's deletion. Its
    // locals, including the reader, are destroyed first, so the converted file is closed by then.
    [&]
    {
        {
            std::unique_ptr<juce::FileOutputStream> stream (clip.createOutputStream (32768));

            if (stream != nullptr && ! stream->openedOk())
                stream.reset();

            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (stream != nullptr ? wav.createWriterFor (stream.get(), 48000.0, 1, 24, {}, 0)
                                                                               : nullptr);
            check (writer != nullptr, "a one-second effect at 48 kHz");

            if (writer == nullptr)
                return;

            // The writer owns the stream once it has been created, so the pointer lets go to avoid
            // a double delete. If creation fails, the return above leaves the stream with its
            // pointer, which frees it.
            stream.release();
            std::vector<float> tone (48000);

            for (int n = 0; n < 48000; ++n)
                tone[(size_t) n] = 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float) n / 48000.0f);

            const float* channels[] = { tone.data() };
            writer->writeFromFloatArrays (channels, 1, 48000);
        }

        juce::String error;
        // The writer's scope has closed by now, which finishes the WAV header and flushes the
        // data. Converting any earlier could read an incomplete clip.
        const auto convertedOk = resampleFile (clip, converted, 44100.0, error);
        check (convertedOk, "converts to the chapter's rate: " + error);

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (converted));
        check (reader != nullptr, "and the converted file reads");

        if (reader == nullptr)
            return;

        check (std::abs (reader->sampleRate - 44100.0) < 1.0, "at 44100: " + general (reader->sampleRate));
        const auto length = reader->lengthInSamples;
        // The window is 44100 plus or minus 63 frames. A file merely relabelled with the new rate
        // would still have 48000 and fail.
        check (length >= 44037 && length <= 44163,
               "and it is still one second long -- 44100 frames, not 48000: " + juce::String (length));

        juce::AudioBuffer<float> half (1, 22050);
        half.clear();
        // Reads the middle half second, from frame 11025, to stay clear of the edges where the
        // filter meets silence.
        reader->read (&half, 0, 22050, 11025, true, false);
        int crossings = 0;

        for (int i = 1; i < 22050; ++i)
            if ((half.getSample (0, i - 1) < 0.0f) != (half.getSample (0, i) < 0.0f))
                ++crossings;

        // A sine crosses zero twice per cycle, so 1 kHz gives about 1000 crossings in half a
        // second. At 918 Hz there would be about 918, below the lower limit of 961.
        check (crossings >= 961 && crossings <= 1039,
               "and still a 1 kHz tone rather than the 918 Hz one that reading it at the wrong rate would give: "
                   + juce::String (crossings) + " zero crossings in half a second");
    }();

    folder.deleteRecursively();
}

} // namespace lk
