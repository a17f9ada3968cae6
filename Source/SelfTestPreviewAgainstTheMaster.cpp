// The self-check's opening group: preview chain.

#include "SelfTest.h"

#include "MasterSettings.h"
#include "Mastering.h"
#include "Preview.h"

#include <cmath>
#include <memory>
#include <vector>

//==============================================================================
// 6 preview chain: what the live preview of the mastering strip is worth
// against the file that mastering writes.
void lk::SelfTest::previewAgainstTheMaster()
{
    constexpr double rate = 44100.0;
    constexpr int total = 3307500; // 75 s
    constexpr int blockSize = 512;

    const auto folder = makeTempFolder ("lk-preview");
    const auto file = folder.getChildFile ("speech.wav");

    {
        // Speech-like noise: 3.7 Hz syllables inside phrases of about 5.6 s, with
        // room noise in the pauses between them.
        std::vector<float> speech ((size_t) total);
        // A fixed seed gives the same noise on each run, so the measured differences can be
        // compared from run to run.
        juce::Random random (99);

        for (int i = 0; i < total; ++i)
        {
            const auto t = (double) i / rate;
            const auto noise = 2.0 * (double) random.nextFloat() - 1.0;
            const auto envelope = 0.5 + 0.5 * std::sin (23.24778561 * t);
            // The phrase is loud while the sine is above -0.35, about 61 percent of each cycle.
            // The pause is 50 times quieter, roughly 34 dB, but not digital silence.
            const auto phrase = std::sin (1.130973354 * t) > -0.35 ? 0.035 : 0.0007;
            speech[(size_t) i] = (float) (noise * envelope * phrase);
        }

        writeFloatWav (file, speech.data(), total, rate);
    }

    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats->createReaderFor (file));

    if (reader != nullptr)
    {
        auto chapter = std::make_unique<Chapter>();
        chapter->setSampleRate (rate);
        chapter->channels = 1;
        const auto take = chapter->addTake (file, std::move (reader), nullptr);
        chapter->replaceRange (0, 0, take, 0, total, false);

        auto original = std::make_unique<juce::AudioBuffer<float>> (1, total);
        // The unmastered audio has to be taken now: once masterChapter has run, the chapter is
        // read as the mastered result, and this copy is what goes into the preview chain.
        chapter->read (*original, total, 0);
        const auto input = measureInputLevel (*chapter, 0, total);

        // The same settings go to the mastering and to each chain. With two sets, the comparison
        // would measure the settings instead.
        const MasterSettings settings;
        AcxResult acx;
        juce::String error;
        const auto mastered = masterChapter (*chapter, folder, settings, acx, error, {});
        check (mastered, "the chapter masters: " + (mastered ? juce::String ("yes") : error));

        // A fresh chain, prepared and switched on as the window does it.
        auto makeChain = [&] (bool raw, bool reset)
        {
            auto chain = std::make_unique<PreviewChain>();
            chain->prepare (rate, 1);

            if (! chain->enabled.load())
            {
                chain->resetPending = true;
                chain->enabled = true;
            }

            // With raw set the chain is expected to hand the audio on unchanged, which the
            // five-second check below measures. The comparisons with the mastered file pass false.
            chain->setPending (settings, raw, false);

            if (reset)
                chain->resetPending = true;

            return chain;
        };

        // Plays [start, total) of the file through the chain in playback-sized blocks.
        auto play = [&] (PreviewChain& chain, int start, int end)
        {
            std::vector<float> out;
            out.reserve ((size_t) (end - start));
            juce::AudioBuffer<float> block (1, blockSize);

            for (int pos = start; pos < end; pos += blockSize)
            {
                // The last block is shorter when the length is no multiple of 512: 3307500 samples
                // leave 492. Only n samples are processed and kept, so the result has exactly end
                // - start samples.
                const auto n = juce::jmin (blockSize, end - pos);
                block.clear();
                block.copyFrom (0, 0, *original, 0, pos, n);
                chain.process (block.getArrayOfWritePointers(), 1, n);
                out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
            }

            return out;
        };

        struct Comparison
        {
            float worst = 0.0f;
            double levelDifference = 0.0, differenceLevel = 0.0;
        };

        // The preview started at a point, after a warm-up over the audio before it, against
        // the mastered chapter from that point on, aligned by the latency the chain publishes.
        auto measure = [&] (double startSeconds, double warmUpSeconds)
        {
            Comparison result;
            const auto s = (int) (startSeconds * rate);
            // The lead-in cannot begin before the file does: a start at 0 s leaves w at 0 and
            // skips the warm-up.
            const auto w = juce::jmin ((int) (warmUpSeconds * rate), s);

            auto chain = makeChain (false, false);

            // The seed is the level measured over the whole chapter before mastering, and it is
            // given only when that measurement reports the input as varied.
            if (input.varied)
                chain->seedLevel (input.level, input.speechThreshold);

            // The reset is asked for after the settings and the seed are handed over and before
            // the first audio goes in.
            chain->resetPending = true;

            if (w > 0)
            {
                juce::AudioBuffer<float> leadIn (1, w);
                // The lead-in ends exactly where playback starts: for 50 s with 30 s of warm-up it
                // is samples 882000 to 2205000.
                leadIn.copyFrom (0, 0, *original, 0, s - w, w);
                chain->warmUp (leadIn);
            }

            const auto out = play (*chain, s, total);
            const auto latency = chain->publishedLatency.load();
            // Output sample latency + k belongs to file sample s + k. The chain's delay keeps the
            // file's last few samples from coming out within this run, so there are that many
            // fewer to compare.
            const auto count = (total - s) - latency;

            if (count <= 0)
                return result;

            double sumMastered = 0.0, sumPreview = 0.0, sumDifference = 0.0;
            juce::AudioBuffer<float> block (1, 4096);

            for (int k = 0; k < count; k += 4096)
            {
                const auto n = juce::jmin (4096, count - k);
                chapter->read (block, n, s + k);
                const auto* m = block.getReadPointer (0);

                for (int i = 0; i < n; ++i)
                {
                    const auto a = (double) m[i];
                    const auto b = (double) out[(size_t) (latency + k + i)];
                    result.worst = juce::jmax (result.worst, (float) std::abs (a - b));
                    sumMastered += a * a;
                    sumPreview += b * b;
                    sumDifference += (a - b) * (a - b);
                }
            }

            // The floor of 1e-12 keeps log10 away from zero: a perfect match gives -120 dB before
            // the file's level is taken off.
            auto meanDb = [count] (double sum) { return 10.0 * std::log10 (juce::jmax (sum / count, 0.000000000001)); };
            const auto fileLevel = meanDb (sumMastered);
            // Both figures are relative to the mastered file's own level over the same stretch, so
            // -30 means 30 dB under it.
            result.levelDifference = meanDb (sumPreview) - fileLevel;
            result.differenceLevel = meanDb (sumDifference) - fileLevel;
            return result;
        };

        if (mastered)
        {
            const auto fromStart = measure (0.0, 0.0);
            // Exact equality is meant here, so even a rounding difference in one sample counts as
            // a failure. The later starts are held to levels in dB instead.
            check (fromStart.worst == 0.0f, "played from the start, the preview is the file, sample for sample");

            const auto cold = measure (50.0, 0.0);
            const auto warm = measure (50.0, 30.0);
            // Both runs start at 50 s and differ only in the lead-in. The warm one has to lie more
            // than 15 dB lower.
            check (cold.differenceLevel - 15.0 > warm.differenceLevel,
                   "the warm-up is still worth having: it puts the difference "
                       + juce::String (cold.differenceLevel - warm.differenceLevel, 1) + " dB further down than a cold start");
            check (warm.differenceLevel < -30.0,
                   "after a warm-up it is " + juce::String (-warm.differenceLevel, 1) + " dB under, which is below the room tone");
            check (std::abs (warm.levelDifference) < 0.25,
                   "and the level matches the file to " + juce::String (std::abs (warm.levelDifference), 2) + " dB");

            {
                constexpr int rawLength = 220500; // 5 s
                auto chain = makeChain (true, true);
                const auto out = play (*chain, 0, rawLength);
                const auto latency = chain->publishedLatency.load();
                const auto* in = original->getReadPointer (0);

                float worst = 0.0f;
                double sumOut = 0.0, sumIn = 0.0;

                // The chain's delay is skipped at the front, so in[k] is compared with out[latency
                // + k].
                for (int k = 0; k < rawLength - latency; ++k)
                {
                    const auto o = out[(size_t) (latency + k)];
                    worst = juce::jmax (worst, std::abs (in[k] - o));
                    sumOut += (double) o * o;
                    sumIn += (double) in[k] * in[k];
                }

                // The sums need no division by the count: both run over the same number of
                // samples, and it would cancel out.
                const auto difference = 10.0 * std::log10 (juce::jmax (sumOut, 0.000000000001))
                                      - 10.0 * std::log10 (juce::jmax (sumIn, 0.000000000001));

                check (worst < 0.000001f, "Raw passes the audio through untouched (worst " + juce::String (worst, 8) + ")");
                check (std::abs (difference) < 0.01, "and at the level it came in at, so the A/B is a fair one ("
                                                         + juce::String (difference >= 0.0 ? "+" : "")
                                                         + juce::String (difference, 3) + " dB)");
            }

            {
                auto chain = makeChain (false, false);
                juce::AudioBuffer<float> leadIn (1, 1323000); // 30 s
                leadIn.copyFrom (0, 0, *original, 0, 0, 1323000);

                // Only the warmUp call is timed, not the copying of the lead-in. It is elapsed
                // time, so other load on the machine counts towards the 2000 ms.
                const auto started = juce::Time::getMillisecondCounterHiRes();
                chain->warmUp (leadIn);
                const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;

                check (elapsed < 2000.0, "and the warm-up itself costs " + juce::String (elapsed) + " ms on this machine");
            }
        }

        error = {};
        original.reset();
        // The chapter took over the reader on speech.wav, so it goes before the folder that holds
        // the file is deleted.
        chapter.reset();
    }

    folder.deleteRecursively();
    formats.reset();
}

