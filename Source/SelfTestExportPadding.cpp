// The self-check's opening group: export padding.

#include "SelfTest.h"

#include "Export.h"
#include "Mastering.h"

#include <cmath>
#include <memory>
#include <vector>

// Exports synthetic chapters with a 0.75 s head and a 3.5 s tail requested, then measures what was
// written. Two chapters hold bursts of noise between stretches of room tone, one with less room
// than asked for and one with more, so the export has to lengthen the edges in one case and
// shorten them in the other. Each result is laid back in as a chapter, so the same lambda can find
// where its sound begins and ends. A third chapter is solid noise with no pause, and the end of
// its file has to be near silence.
void lk::SelfTest::exportPadding()
{
    ExportSettings settings;
    settings.format = 1;
    settings.mono = true;
    settings.head = 0.75;
    settings.tail = 3.5;
    settings.exportRate = 44100.0;

    // Where the sound starts and stops in whole 50 ms blocks: head and tail in seconds.
    auto measureEdges = [] (const Chapter& chapter, double& head, double& tail)
    {
        head = tail = 0.0;
        const auto length = chapter.length();
        constexpr int block = 2205;
        juce::AudioBuffer<float> render (1, block);
        juce::int64 firstLoud = -1, lastLoudEnd = -1;

        // A last stretch shorter than a block is never tested for loudness, but it still counts
        // towards the tail, which is measured from the full length.
        for (juce::int64 start = 0; start + block <= length; start += block)
        {
            chapter.read (render, block, start);
            double sum = 0.0;

            for (int i = 0; i < block; ++i)
                sum += (double) render.getSample (0, i) * render.getSample (0, i);

            // sum / block is the mean square, so 10 log10 gives the RMS level in dB. The tiny
            // constant turns digital silence into -200 dB instead of minus infinity. Room tone
            // here is made at about -67 dB and the bursts peak far above the -45 dB line.
            if (10.0 * std::log10 (sum / block + 0.00000000000000000001) > -45.0)
            {
                if (firstLoud < 0)
                    firstLoud = start;

                lastLoudEnd = start + block;
            }
        }

        // With no loud block both edges stay 0, which fails the checks on 0.75 and 3.5 s.
        if (firstLoud >= 0)
        {
            head = (double) firstLoud / 44100.0;
            tail = (double) (length - lastLoudEnd) / 44100.0;
        }
    };

    // head and tail are samples of room tone around the 6 s middle part: 0.1 and 0.2 s in the
    // first case, 2.5 and 6 s in the second.
    struct PadCase { const char* words; int head; int tail; };
    const PadCase cases[] = { { "with too little", 4410, 8820 },
                              { "with too much room tone", 110250, 264600 } };

    for (auto& k : cases)
    {
        const auto folder = makeTempFolder ("lk-pad");

        {
            const auto total = k.head + 264600 + k.tail;
            std::vector<float> samples ((size_t) total);
            juce::Random random (7);

            for (int i = 0; i < total; ++i)
            {
                const auto t = (float) (i - k.head) / 44100.0f;
                auto x = (2.0f * random.nextFloat() - 1.0f) * 0.0008f;

                // The range test is needed as well as fmod: before k.head, t is negative, fmod
                // returns a negative value, and the lead-in would otherwise fill with bursts. The
                // last burst runs from 4.0 to 5.3 s of the middle part, so another 0.7 s of room
                // tone comes before k.tail starts.
                if (i >= k.head && i < k.head + 264600 && std::fmod (t, 2.0f) < 1.3f)
                {
                    const auto r2 = random.nextFloat();
                    x += (2.0f * r2 - 1.0f) * 0.22f * (float) (0.5 + 0.5 * std::sin (18.8495559 * (double) t));
                }

                samples[(size_t) i] = x;
            }

            writeFloatWav (folder.getChildFile ("padded.wav"), samples.data(), total, 44100.0);
        }

        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();

            Chapter chapter;
            chapter.setSampleRate (44100.0);
            chapter.channels = 1;

            // A negative return means the file could not be laid in, and the case then ends
            // without any check.
            if (layFileAsChapter (chapter, formats, folder.getChildFile ("padded.wav")) >= 0)
            {
                AcxResult result;
                juce::String error;
                const auto out = folder.getChildFile ("out.wav");
                const auto ok = exportChapter (chapter, out, settings, result, error, {});
                check (ok, "a chapter " + juce::String (k.words) + " exports: " + (ok ? juce::String ("yes") : error));

                Chapter exported;
                exported.setSampleRate (44100.0);
                exported.channels = 1;

                if (ok && layFileAsChapter (exported, formats, out) >= 0)
                {
                    double head = 0.0, tail = 0.0;
                    measureEdges (exported, head, tail);

                    // The slack exceeds the 50 ms grid on which the edges are found. The source
                    // heads of 0.1 and 2.5 s both lie outside it, so an export that left the head
                    // alone would fail.
                    check (std::abs (head - settings.head) < 0.2,
                           "  head came out at " + juce::String (head, 2) + " s against the "
                               + juce::String (settings.head, 2) + " asked for");
                    check (std::abs (tail - settings.tail) < 0.3,
                           "  tail came out at " + juce::String (tail, 2) + " s against the "
                               + juce::String (settings.tail, 2) + " asked for");
                }
            }
        }

        folder.deleteRecursively();
    }

    // A chapter with no pauses has no room tone to give: its tail must be silence.
    const auto folder = makeTempFolder ("lk-dense");

    {
        const int total = 352800;
        std::vector<float> samples ((size_t) total);
        juce::Random random (11);

        // Eight seconds of steady noise at about -19 dB RMS, with no quiet stretch anywhere that
        // could be borrowed as room tone.
        for (auto& x : samples)
            x = (2.0f * random.nextFloat() - 1.0f) * 0.2f;

        writeFloatWav (folder.getChildFile ("dense.wav"), samples.data(), total, 44100.0);
    }

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        if (layFileAsChapter (chapter, formats, folder.getChildFile ("dense.wav")) >= 0)
        {
            AcxResult result;
            juce::String error;
            const auto out = folder.getChildFile ("dense_out.wav");
            const auto ok = exportChapter (chapter, out, settings, result, error, {});
            check (ok, "a chapter with no pauses in it still exports: " + (ok ? juce::String ("yes") : error));

            std::unique_ptr<juce::AudioFormatReader> reader (ok ? formats.createReaderFor (out) : nullptr);

            if (reader != nullptr)
            {
                const auto n = (int) std::min<juce::int64> (reader->lengthInSamples, 88200);
                juce::AudioBuffer<float> last (1, std::max (n, 1));
                last.clear();
                // Reads the last 2 s, which lie well inside the 3.5 s tail requested, so the end
                // of the noise stays out of the measurement.
                reader->read (&last, 0, n, reader->lengthInSamples - n, true, false);

                double sum = 0.0;

                for (int i = 0; i < n; ++i)
                    sum += (double) last.getSample (0, i) * last.getSample (0, i);

                const auto level = 10.0 * std::log10 (sum / std::max (n, 1) + 0.00000000000000000001);
                // Padding made by repeating the chapter's own sound would measure near -19 dB, far
                // above this limit.
                check (level < -60.0, "and the tail it wrote is silence rather than speech (" + juce::String (level, 1) + " dB)");
            }
        }
    }

    folder.deleteRecursively();
}

