// The self-check's opening group: peak pyramid and WAV read-back.

#include "SelfTest.h"

#include "Peaks.h"

#include <cmath>
#include <memory>
#include <vector>

// Checks the waveform summary against sines whose levels are known, first from samples in memory
// and then from a WAV written and read back. The second path ends by handing the reader and its
// pyramid to a chapter, as opening a file does.
void lk::SelfTest::peakPyramidAndWavReadBack()
{
    {
        Peaks peaks;
        peaks.reset (1);

        std::vector<float> tone (44100);

        for (int i = 0; i < 44100; ++i)
            tone[(size_t) i] = 0.5f * std::sin ((float) i * 2764.6016f / 44100.0f);

        const float* data[] = { tone.data() };
        peaks.append (data, 1, 44100);

        Bin bin;
        peaks.read (0, 0, 44100, &bin, 1);
        // A sine's RMS is its peak divided by sqrt(2), so 0.5 gives 0.3535 and the 0.25 tone
        // further down gives 0.1767.
        const auto rms = std::sqrt ((double) bin.meanSquare);
        check (std::abs (rms - 0.3535) < 0.01,
               "the pyramid's mean-square reads a half-scale sine at " + juce::String (rms, 4));
        check (bin.max > 0.49f && bin.min < -0.49f, "and its peaks at full excursion");
    }

    const auto file = juce::File::createTempFile (".wav");

    {
        juce::AudioBuffer<float> audio (1, 88200);

        for (int i = 0; i < 88200; ++i)
            audio.setSample (0, i, 0.25f * std::sin ((float) i * 1382.3008f / 44100.0f));

        writeWav24 (file, audio, 44100.0);
    }

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        check (reader != nullptr, "a written wav reads back");

        if (reader != nullptr)
        {
            auto peaks = std::make_unique<Peaks>();
            peaks->buildFrom (*reader);
            check (peaks->total.load() == 88200, "its pyramid covers every sample");

            Bin bin;
            peaks->read (0, 0, 88200, &bin, 1);
            const auto rms = std::sqrt ((double) bin.meanSquare);
            check (std::abs (rms - 0.1767) < 0.01, "and reads a quarter-scale sine at " + juce::String (rms, 4));

            Chapter chapter;
            // Both pointers are moved into the chapter and are empty afterwards, so everything
            // read from them has to come before this line.
            const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
            chapter.replaceRange (0, 0, take, 0, 88200, false);
            check (chapter.length() == 88200, "and opening it makes a chapter of that length");
        }
    }

    // The chapter that took over the reader has gone out of scope by now, so it no longer holds
    // the file open.
    file.deleteFile();
}

