// The self-check's section "exporting a selection".

#include "SelfTest.h"

#include "Export.h"

#include <cmath>
#include <memory>
#include <vector>

// Raises the gain over part of a 6 s test chapter, exports just that part and compares the file
// with two references: what the chapter plays over the range, and the untouched take on disk. The
// first shows that the export matches playback, the second that the gain really reached the file.
// Two edge cases follow on the same chapter: an empty range, which must be refused without leaving
// a file, and a range running past the end, which must stop there.
void lk::SelfTest::exportSelectionRange()
{
    heading ("exporting a selection");

    const auto folder = makeTempFolder ("lk-clip");
    const auto takeFile = folder.getChildFile ("take.wav");

    {
        const int total = 264600;
        std::vector<float> samples ((size_t) total);
        // Seeded with a constant, so each run tests identical samples.
        juce::Random random (20261007);

        for (int i = 0; i < total; ++i)
        {
            const auto t = (double) i / 44100.0;
            samples[(size_t) i] = (float) (0.3 * (std::sin (823.0972752405258 * t) + 0.5 * std::sin (1646.1945504810517 * t)
                                                  + std::sin (2469.2918257215774 * t) / 3.0
                                                  + 0.25 * std::sin (3292.3891009621034 * t)
                                                  + std::sin (4115.486376202629 * t) / 5.0)
                                           + (random.nextDouble() - 0.5) * 0.001);
        }

        writeFloatWav (takeFile, samples.data(), total, 44100.0);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    {
        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layFileAsChapter (chapter, formats, takeFile);

        check (chapter.length() == 264600, "the test chapter is the length it should be");

        // 1.5 s to 3.25 s at 44.1 kHz. The end is exclusive: 143325 - 66150 = 77175 samples, the
        // length expected of the file below.
        const juce::int64 from = 66150, to = 143325;
        // g is what the chapter reports for the change, and the lift is checked against it, not
        // against the 4.0 requested.
        const auto g = chapter.adjustGain (from, to, 4.0);

        juce::String error;
        const auto clip = folder.getChildFile ("clip.wav");
        const auto ok = exportRange (chapter, from, to, clip, error);
        check (ok, "the selection exports: " + (ok ? juce::String ("yes") : error));

        if (ok)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (clip));
            check (reader != nullptr, "and the file that came out can be read back");

            if (reader != nullptr)
            {
                const auto length = reader->lengthInSamples;
                check (length == 77175, "it is exactly as long as the selection, with nothing added at either end: "
                                            + juce::String (length) + " of " + "77175");
                check (std::abs (reader->sampleRate - 44100.0) < 1.0, "and at the chapter's own rate");

                const auto n = (int) std::min<juce::int64> (length, 77175);
                juce::AudioBuffer<float> file (1, std::max (n, 1)), played (1, std::max (n, 1)), take (1, std::max (n, 1));
                file.clear();
                take.clear();
                reader->read (&file, 0, n, 0, true, false);
                // The file starts at its own sample 0, while the chapter is read from the start of
                // the selection; both then cover the same audio.
                chapter.read (played, n, from);

                double worst = 0.0;

                for (int i = 0; i < n; ++i)
                    worst = std::max (worst, (double) std::abs (file.getSample (0, i) - played.getSample (0, i)));

                // The limit sits just above 2^-23 (about 1.19e-7), so a difference of one 24-bit
                // step passes and two steps do not.
                check (worst <= 1.2020928955078125e-07,
                       "and it is the audio the chapter plays over that range, to the bit: worst " + juce::String (worst, 9));

                {
                    std::unique_ptr<juce::AudioFormatReader> original (formats.createReaderFor (takeFile));

                    // Taken from the original recording at the same offset, before any gain. If it
                    // cannot be opened, take stays silent and the lift check fails.
                    if (original != nullptr)
                        original->read (&take, 0, n, from, true, false);
                }

                double fileRms = 0.0, takeRms = 0.0;

                // The averages leave out 0.25 s at each end, so a gain ramp at the selection's
                // edges would not skew them. At least 22051 samples are needed for one to remain;
                // the full 77175 leave 55125.
                if (n >= 22051)
                {
                    double fileSum = 0.0, takeSum = 0.0;

                    for (int i = 11025; i < n - 11025; ++i)
                    {
                        fileSum += (double) file.getSample (0, i) * file.getSample (0, i);
                        takeSum += (double) take.getSample (0, i) * take.getSample (0, i);
                    }

                    fileRms = std::sqrt (fileSum / (double) (n - 22050));
                    takeRms = std::sqrt (takeSum / (double) (n - 22050));
                }

                // The floor avoids dividing by zero. A lift of 4 dB is a ratio of about 1.585.
                const auto ratio = fileRms / std::max (takeRms, 0.000000001);
                // A silent file gives a ratio of 0, whose logarithm is minus infinity, so it is
                // reported as -100 dB.
                auto lift = ratio > 0.0 ? 20.0 * std::log10 (ratio) : -100.0;

                if (lift < -100.0)
                    lift = -100.0;

                check (std::abs (lift - g) < 0.1, "the lift on the selection came through: " + juce::String (lift, 2)
                                                      + " dB against the " + juce::String (g, 2)
                                                      + " dB the chapter says it carries");
            }
        }

        const auto nothing = folder.getChildFile ("nothing.wav");
        check (! exportRange (chapter, from, from, nothing, error), "a selection of nothing is refused rather than written");
        check (! nothing.existsAsFile(), "and no file is left behind when it is");

        const auto length = chapter.length();
        const auto tail = folder.getChildFile ("tail.wav");

        // Starts 1000 samples before the end and asks for 50000 beyond it, so 1000 real samples
        // are all there is to write.
        if (! exportRange (chapter, length - 1000, length + 50000, tail, error))
        {
            check (false, "a selection running past the end exports: " + error);
        }
        else
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (tail));
            // -1 stands for a file that cannot be read back, so that case fails the length check
            // too.
            const auto tailLength = reader != nullptr ? reader->lengthInSamples : (juce::int64) -1;
            check (tailLength == 1000, "a selection running past the end stops at the end: " + juce::String (tailLength));
        }

        // The readers were closed with their inner blocks, so none still holds a file in the
        // folder.
        folder.deleteRecursively();
    }
}

