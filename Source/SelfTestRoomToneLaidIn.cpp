// The self-check's opening group: room tone.

#include "SelfTest.h"

#include "RoomTone.h"

#include <cmath>
#include <memory>

// Writes six seconds of noise with one loud second in it, lays two seconds of room tone at the
// start of a chapter made from it, and reads those two seconds back. Three measurements follow:
// likeness to itself half a second later, level from window to window, and the largest jump
// between neighbouring samples. Everything after the insertion depends on its success.
void lk::SelfTest::roomToneLaidIn()
{
    const auto folder = makeTempFolder ("lk-tone");

    {
        juce::AudioBuffer<float> noise (1, 264600);
        juce::Random random (99);

        for (int i = 0; i < noise.getNumSamples(); ++i)
        {
            // The second between 2 s and 3 s is a hundred times louder, 40 dB, so tone drawn from
            // it would stand out against the quiet rest.
            const auto amplitude = (i > 88200 && i < 132300) ? 0.2f : 0.002f;
            noise.setSample (0, i, (2.0f * random.nextFloat() - 1.0f) * amplitude);
        }

        writeBuffer (folder, "noise", noise, 44100.0);
    }

    const auto file = folder.getChildFile ("noise.wav");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader != nullptr)
    {
        auto chapter = std::make_unique<Chapter>();
        chapter->setSampleRate (44100.0);
        chapter->channels = 1;
        const auto take = chapter->addTake (file, std::move (reader), nullptr);
        chapter->replaceRange (0, 0, take, 0, 264600, false);

        juce::String error;
        const auto laid = insertRoomTone (*chapter, folder, 0, 88200, error);
        check (laid, "room tone can be laid in: " + (laid ? juce::String ("yes") : error));

        if (laid)
        {
            juce::AudioBuffer<float> tone (1, 88200);
            chapter->read (tone, 88200, 0);
            const auto* x = tone.getReadPointer (0);

            double product = 0.0, energy = 0.0;
            for (int j = 22050; j < 88200; ++j)
            {
                product += (double) x[j] * (double) x[j - 22050];
                energy += (double) x[j - 22050] * (double) x[j - 22050];
            }

            // An exact repeat after 22050 samples gives 1, while unrelated noise gives a value
            // near 0.
            const auto r = energy > 0.0 ? std::abs (product / energy) : 0.0;
            check (r < 0.2, "and it does not repeat: correlation at a half-second lag is " + juce::String (r, 3));

            double largest = 0.0, smallest = 1.0e300;
            // Twenty windows of 4410 samples, 100 ms each, cover the whole two seconds.
            for (int w = 0; w < 20; ++w)
            {
                double sum = 0.0;
                for (int j = w * 4410; j < (w + 1) * 4410; ++j)
                    sum += (double) x[j] * (double) x[j];

                const auto rms = std::sqrt (sum / 4410.0);
                largest = std::max (largest, rms);
                smallest = std::min (smallest, rms);
            }

            // The limit of 8 dB lets the loudest window be about 2.5 times the quietest.
            const auto spread = largest > 0.0 ? 20.0 * std::log10 (largest / std::max (smallest, 1e-12)) : 0.0;
            check (spread < 8.0, "and it does not wander: level spread is " + juce::String (spread, 1) + " dB");

            float step = 0.0f;
            // Noise within 0.002 can step by at most 0.004, so a jump of 0.05 would point to a bad
            // join or to loud material.
            for (int k = 1; k < 88200; ++k)
                step = std::max (step, std::abs (x[k] - x[k - 1]));

            check (step < 0.05f, "and no sample-to-sample step big enough to click ("
                                     + juce::String ((double) step, 4) + ")");
        }
    }

    folder.deleteRecursively();
}

