// The self-check's section "catching repeated capture periods".

#include "SelfTest.h"

#include "Mastering.h"

#include <cmath>
#include <vector>

// Builds synthetic takes in a temporary folder and runs repeatedAudioFraction on each, checking
// both that it catches repeats and that it stays quiet otherwise. One generated signal, clean,
// feeds the unaltered, repeated and tiny takes, so it has to be filled before those blocks run.
// Each block writes its own WAV and passes the period length in samples, usually 480.
void lk::SelfTest::repeatedAudio()
{
    heading ("catching repeated capture periods");
    const auto folder = makeTempFolder ("lk-repeat");

    // A failed write comes back as an empty juce::File, which the existsAsFile test on the first
    // take turns into a failed check.
    auto writeTake = [&folder] (const juce::String& name, const std::vector<float>& samples)
    {
        const auto file = folder.getChildFile (name);
        juce::AudioBuffer<float> audio (1, (int) samples.size());
        audio.copyFrom (0, 0, samples.data(), (int) samples.size());
        return writeWav24 (file, audio, 44100.0) ? file : juce::File();
    };

    std::vector<float> clean (529200);
    {
        // The fixed seed gives the same noise, and so the same take, on every run.
        juce::Random random (20261005);
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (size_t i = 0; i < clean.size(); ++i)
        {
            const auto t = (double) i / 44100.0;
            // Swings between 0.35 and 1.0, so the tone's level never drops to silence, which is
            // tested separately.
            const auto envelope = 0.35 + 0.65 * std::abs (std::sin (twoPi * 2.3 * t));
            const auto tone = std::sin (twoPi * 118.0 * t) + std::sin (twoPi * 236.0 * t) / 2.0
                            + std::sin (twoPi * 354.0 * t) / 3.0 + std::sin (twoPi * 472.0 * t) / 4.0
                            + std::sin (twoPi * 590.0 * t) / 5.0 + std::sin (twoPi * 708.0 * t) / 6.0;
            const auto noise = 0.0008 * (random.nextDouble() - 0.5);
            // The six partials sum to at most 2.45, so the peak stays under about 0.62 and cannot
            // clip.
            clean[i] = (float) (0.25 * envelope * tone + noise);
        }
    }

    juce::String error;

    {
        const auto file = writeTake ("clean.wav", clean);
        const auto fraction = repeatedAudioFraction (file, 480, error);
        check (file.existsAsFile() && fraction < 0.005,
               "a real recording reports no repeats (" + juce::String (fraction * 100.0, 2) + "%)");
    }

    {
        std::vector<float> repeated;
        repeated.reserve (594720);

        // 529200 samples hold 1102 whole periods of 480, with 240 left over. Every eighth is
        // written twice: period 8 starts at sample 3360 and is followed by its own copy. That adds
        // 137 copies, giving 1239 periods or 594720 samples, with about 11% of the joins repeated,
        // well above the 5% threshold.
        for (int period = 1; period <= 1102; ++period)
        {
            const auto* from = clean.data() + (size_t) (period - 1) * 480;
            repeated.insert (repeated.end(), from, from + 480);

            if (period % 8 == 0)
                repeated.insert (repeated.end(), from, from + 480);
        }

        const auto file = writeTake ("repeated.wav", repeated);
        const auto caught = repeatedAudioFraction (file, 480, error);
        check (caught > 0.05, "and a take with one period in eight repeated is caught ("
                                  + juce::String (caught * 100.0, 1) + "% of the joins)");

        // The copies lie 480 samples apart, so neighbouring blocks of 441 do not line up with
        // them.
        const auto wrong = repeatedAudioFraction (file, 441, error);
        check (wrong < 0.005, "while looking at the wrong period finds nothing (" + juce::String (wrong * 100.0, 2)
                                  + "%), so the test is specific to the device rather than to the audio");
    }

    {
        const auto file = writeTake ("silence.wav", std::vector<float> (529200, 0.0f));
        check (repeatedAudioFraction (file, 480, error) < 0.005,
               "a silent take is not reported, because silence really is the same from one period to the next");
    }

    {
        // Exactly one period long, so there is no second period to compare, and the result must be
        // exactly zero rather than merely small.
        const auto file = writeTake ("tiny.wav", std::vector<float> (clean.begin(), clean.begin() + 480));
        check (repeatedAudioFraction (file, 480, error) == 0.0, "a take shorter than a few periods is left alone");
    }

    folder.deleteRecursively();
}

