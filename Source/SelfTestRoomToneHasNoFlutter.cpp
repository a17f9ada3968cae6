// The self-check's section "room tone has no flutter in it".

#include "SelfTest.h"

#include "RoomTone.h"

#include <cmath>
#include <memory>
#include <vector>

// Generates room tone from a take of speech-like bursts over faint noise and measures how steady
// its level is. The tone is cut into short windows, each turned into decibels, and those levels
// are examined for overall spread and for a regular pulse at 8 Hz. A final peak check makes sure
// that the steadiness does not come from silence or from voice leaking in.
void lk::SelfTest::roomToneHasNoFlutter()
{
    heading ("room tone has no flutter in it");
    const auto folder = makeTempFolder ("lk-tone");
    const auto file = folder.getChildFile ("take.wav");

    {
        juce::uint64 state = 5150;
        auto draw = [&state]
        {
            // A 48-bit linear congruential generator; masking keeps the low 48 bits, which
            // unsigned overflow leaves correct. Dropping 16 bits and dividing by 2^32 gives values
            // from 0 up to but not including 1.
            state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1);
            return (double) (juce::uint32) (state >> 16) / 4294967296.0;
        };

        const auto twoPi = juce::MathConstants<double>::twoPi;
        std::vector<float> take (1323000);

        for (size_t i = 0; i < take.size(); ++i)
        {
            const auto t = (double) i / 44100.0;
            // Voice for 1.6 seconds out of every 3 leaves pauses of 1.4 seconds, ten of them in
            // the 30-second take, holding only noise within 0.0025.
            const auto v = std::fmod (t, 3.0) < 1.6
                               ? std::sin (twoPi * 150.0 * t) + std::sin (twoPi * 300.0 * t) / 2.0
                                     + std::sin (twoPi * 450.0 * t) / 3.0 + std::sin (twoPi * 600.0 * t) / 4.0
                                     + std::sin (twoPi * 750.0 * t) / 5.0
                               : 0.0;
            take[i] = (float) (0.2 * v + 0.0025 * (2.0 * draw() - 1.0));
        }

        writeFloatWav (file, take.data(), (int) take.size(), 44100.0);
    }

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader != nullptr)
        {
            const auto take = chapter.addTake (file, std::move (reader), nullptr);
            chapter.replaceRange (0, 0, take, 0, 1323000, false);
        }

        juce::AudioBuffer<float> tone;
        // Asks for 264600 samples, six seconds at 44.1 kHz.
        const auto made = makeRoomTone (chapter, 264600, tone, chapter.length() / 2);
        check (made && tone.getNumSamples() > 0, "room tone is generated from the pauses");

        if (made && tone.getNumSamples() >= 44100)
        {
            const auto* x = tone.getReadPointer (0);
            // Windows of 220 samples last about 5 ms, short enough to follow a pulse of 8 Hz. Six
            // seconds give 1202 of them.
            const auto n = tone.getNumSamples() / 220;
            std::vector<double> levels ((size_t) n);

            for (int k = 0; k < n; ++k)
            {
                double sum = 0.0;
                for (int i = 220 * k; i < 220 * k + 220; ++i)
                    sum += (double) x[i] * (double) x[i];

                // The lower limit turns a window of pure zeros into -200 dB instead of minus
                // infinity.
                levels[(size_t) k] = 10.0 * std::log10 (std::max (sum / 220.0, 1e-20));
            }

            double s = 0.0, a = 0.0;

            if (n >= 201)
            {
                // Leaves out 100 windows, about half a second, at each end, so fades there would
                // not count as movement. Of 1202 windows 1002 remain.
                const auto m = n - 200;
                double mu = 0.0;
                for (int k = 100; k <= n - 101; ++k)
                    mu += levels[(size_t) k];
                mu /= m;

                double spread = 0.0, S = 0.0, C = 0.0;
                for (int k = 100; k <= n - 101; ++k)
                {
                    const auto d = levels[(size_t) k] - mu;
                    spread += d * d;
                    // Taken as 200 windows per second, one cycle at 8 Hz spans 25 windows.
                    S += d * std::sin (juce::MathConstants<double>::twoPi * 8.0 * k / 200.0);
                    C += d * std::cos (juce::MathConstants<double>::twoPi * 8.0 * k / 200.0);
                }

                s = std::sqrt (spread / m);
                // Amplitude in dB of the pulse at that rate: levels swinging 0.5 dB either side of
                // the mean would give about 0.5.
                a = 2.0 * std::sqrt (S * S + C * C) / m;
            }

            float p = 0.0f;
            for (int i = 0; i < tone.getNumSamples(); ++i)
                p = std::max (p, std::abs (x[i]));

            check (s < 1.0, "its level holds steady: " + juce::String (s, 2) + " dB of movement, where the Hann window gave 1.15");
            check (a < 0.25, "and none of what is left sits at the grain rate: " + juce::String (a, 3) + " dB at "
                                 + juce::String (8) + " Hz");
            check (p > 0.0002f && p < 0.05f, "and it is still room tone: peak " + juce::String ((double) p, 5));
        }
    }

    folder.deleteRecursively();
}

