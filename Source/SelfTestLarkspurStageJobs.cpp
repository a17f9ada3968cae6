// The self-check's section "each Larkspur stage, applied, does its own job".

#include "SelfTest.h"

#include "Larkspur.h"

#include <cmath>

// Builds one six-second file with material for every stage, then applies each stage to it in turn
// with default settings. Every stage gets a new session, so it meets the unprocessed file and a
// single Undo must lead back to it. A stage passes if the audio changed measurably and the length
// did not.
void lk::SelfTest::larkspurStageJobs()
{
    heading ("each Larkspur stage, applied, does its own job");

    const auto folder = makeTempFolder ("lk-stagejob");
    const auto file = folder.getChildFile ("everything.wav");
    const auto fx = folder.getChildFile ("fx");
    const int length = 264600;

    {
        // Something for every stage: a swelling voice with esses, hum, noise, clicks and a burst past full scale.
        juce::AudioBuffer<float> audio (1, length);
        std::uint64_t state = 11;
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (int n = 0; n < length; ++n)
        {
            const auto t = n / 44100.0;
            const auto voiceOn = std::fmod (t, 1.5) < 1.0;
            const auto voice = voiceOn ? 0.09 * std::sin (twoPi * 170.0 * t) * (0.6 + 0.4 * std::sin (twoPi * 4.0 * t)) : 0.0;
            const auto sibilance = voiceOn && std::fmod (t, 0.5) < 0.08 ? 0.05 * std::sin (twoPi * 7000.0 * t) : 0.0;
            const auto hum = 0.004 * std::sin (twoPi * 40.0 * t);
            // A 48-bit generator with a fixed seed, so the noise is the same on every run. The
            // upper 32 bits become a value from 0 up to 1, then noise within 0.003 of zero.
            state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1);
            const auto u = (double) (std::uint32_t) (state >> 16) / 4294967296.0;
            const auto noise = 0.003 * (2.0 * u - 1.0);
            audio.setSample (0, n, (float) (((sibilance + voice) + hum) + noise));
        }

        // At 1.2, 2.6 and 4.3 seconds the voice is off, so each click stands alone in a pause.
        for (const int click : { 52920, 114660, 189630 })
        {
            audio.setSample (0, click, 0.5f);
            audio.setSample (0, click + 1, -0.4f);
        }

        // Half a second from 4.5 seconds on: the voice peak of 0.09 becomes 0.81, and the
        // sibilance adds up to 0.45.
        for (int n = 198450; n <= 220499; ++n)
            audio.setSample (0, n, audio.getSample (0, n) * 9.0f);

        writeWav24 (file, audio, 44100.0);
    }

    const larkspur::Settings settings;

    for (int m = 0; m < larkspur::numModules; ++m)
    {
        const auto module = (larkspur::Module) m;
        Session session;
        dropOnto (session, 0, file, 0, folder);
        auto& chapter = session.track (0).chapter;

        const auto before = wholePrint (chapter);
        juce::AudioBuffer<float> a (1, length), b (1, length);
        a.clear();
        // Read back from the chapter, not taken from the generated buffer, so rounding in the file
        // is not counted as the stage's work.
        chapter.read (a, length, 0);

        juce::String error;
        const auto applied = larkspur::applyLarkspur (chapter, fx, module, settings, 0, chapter.length(), error, {});

        b.clear();
        chapter.read (b, length, 0);
        double largest = 0.0;

        for (int i = 0; i < length; ++i)
            largest = std::max (largest, std::abs ((double) b.getSample (0, i) - (double) a.getSample (0, i)));

        // The threshold of 0.0001 is -80 dBFS. The floor of 1e-12 keeps the logarithm finite when
        // nothing changed.
        check (applied && chapter.length() == length && wholePrint (chapter) != before && largest > 0.0001,
               larkspur::nameOf (module) + " ran, changed the audio (largest change "
                   + juce::String (20.0 * std::log10 (std::max (largest, 1e-12)), 1) + " dBFS), and kept the length"
                   + (error.isNotEmpty() ? ": " + error : juce::String()));

        chapter.undo();
        check (wholePrint (chapter) == before, "  and one Undo puts it back exactly");
    }

    folder.deleteRecursively();
}

