// The self-check's section "a clip recorded at another rate".

#include "SelfTest.h"

#include "Import.h"

#include <cmath>
#include <memory>
#include <vector>

// Writes one second of a 1 kHz sine at 48 kHz, has resampleFile() turn it into a 44.1 kHz file,
// then reopens the result and measures its rate, length and pitch. The three readings are needed
// together: a file that was only relabelled would show the right rate but keep its 48000 frames
// and sound lower. The steps sit in a lambda called on the spot, so an early return skips the
// remaining checks and still reaches the removal of the folder.
void lk::SelfTest::aClipAtAnotherRate()
{
    heading ("a clip recorded at another rate");

    const auto folder = makeTempFolder ("lk-cliprate");
    const auto clip = folder.getChildFile ("door at 48k.wav");
    const auto converted = folder.getChildFile ("door at 44k.wav");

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

            // The writer owns the stream once it has been created, so the unique_ptr must let go
            // here or the stream would be deleted twice.
            stream.release();
            std::vector<float> tone (48000);

            for (int n = 0; n < 48000; ++n)
                tone[(size_t) n] = 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float) n / 48000.0f);

            const float* channels[] = { tone.data() };
            // The WAV is complete only when the writer is destroyed at the end of this block,
            // which is why the block closes before resampleFile() opens the file.
            writer->writeFromFloatArrays (channels, 1, 48000);
        }

        juce::String error;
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
        // The range is 44100 frames give or take 63.
        check (length >= 44037 && length <= 44163,
               "and it is still one second long -- 44100 frames, not 48000: " + juce::String (length));

        juce::AudioBuffer<float> half (1, 22050);
        half.clear();
        // Half a second, starting a quarter of a second in, keeps the count clear of both ends of
        // the file.
        reader->read (&half, 0, 22050, 11025, true, false);
        int crossings = 0;

        for (int i = 1; i < 22050; ++i)
            if ((half.getSample (0, i - 1) < 0.0f) != (half.getSample (0, i) < 0.0f))
                ++crossings;

        // A sine crosses zero twice per cycle, so 1000 Hz gives about 1000 crossings in half a
        // second; 1000 * 44100 / 48000 = 918.75 Hz would give about 919, below the lower bound.
        check (crossings >= 961 && crossings <= 1039,
               "and still a 1 kHz tone rather than the 918 Hz one that reading it at the wrong rate would give: "
                   + juce::String (crossings) + " zero crossings in half a second");
    }();

    folder.deleteRecursively();
}

