// The self-check's section "the roll-off in the chain".

#include "SelfTest.h"

#include "MasterSettings.h"
#include "Mastering.h"

#include <cmath>
#include <vector>

// Masters the same synthetic take three times, twice with default settings and once with roll
// switched on, and compares the results. The two default runs must match exactly, which lets any
// difference in the third be put down to the roll-off. Single-frequency measurements then show
// that the 35 Hz rumble drops against the 140 Hz voice while the voice keeps its level.
void lk::SelfTest::rollOffStage()
{
    heading ("the roll-off in the chain");

    const auto folder = makeTempFolder ("lk-rolloff");
    const auto takeFile = folder.getChildFile ("take.wav");

    {
        std::vector<float> take (352800);
        juce::Random random (606);
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (int i = 0; i < 352800; ++i)
        {
            const auto t = i / 44100.0;
            // Eight seconds of a 140 Hz tone with four harmonics, sounding for 1.5 seconds out of
            // every 2.5. The rumble and the faint noise added below run on through the pauses.
            const auto voice = std::fmod (t, 2.5) < 1.5
                                 ? 0.18 * (std::sin (twoPi * 140.0 * t) + std::sin (twoPi * 280.0 * t) / 2.0
                                           + std::sin (twoPi * 420.0 * t) / 3.0 + std::sin (twoPi * 560.0 * t) / 4.0
                                           + std::sin (twoPi * 700.0 * t) / 5.0)
                                 : 0.0;
            take[(size_t) i] = (float) (voice + 0.12 * std::sin (twoPi * 35.0 * t) + 0.001 * (random.nextDouble() - 0.5));
        }

        writeFloatWav (takeFile, take.data(), (int) take.size(), 44100.0);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto masterTake = [&] (const MasterSettings& settings, const juce::String& name, juce::AudioBuffer<float>& out)
    {
        // A new Chapter and a separate subfolder for each run keep one mastering from feeding into
        // the next.
        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layFile (chapter, formats, takeFile, 352800);

        const auto sub = folder.getChildFile (name);
        sub.createDirectory();
        juce::String error;

        // On failure out is left as it was, so callers must look at the result before measuring
        // it.
        if (! masterRawWithin (chapter, sub, settings, 0, chapter.length(), error, nullptr))
            return false;

        out.setSize (1, (int) chapter.length());
        out.clear();
        chapter.read (out, (int) chapter.length(), 0);
        return true;
    };

    MasterSettings dark;
    auto lit = dark;
    // The only setting that differs between the runs.
    lit.roll = true;

    juce::AudioBuffer<float> dark1, dark2, litOut;
    const auto ok1 = masterTake (dark, "a", dark1);
    const auto ok2 = masterTake (dark, "b", dark2);
    check (ok1 && ok2, "a chapter masters with the roll-off dark");

    float d = 0.0f;
    const auto common = std::min (dark1.getNumSamples(), dark2.getNumSamples());
    for (int i = 0; i < common; ++i)
        d = std::max (d, std::abs (dark1.getSample (0, i) - dark2.getSample (0, i)));
    check (d == 0.0f, "and the chain is deterministic, so a difference means something: " + juce::String (d, 9));

    const auto ok3 = masterTake (lit, "c", litOut);
    check (ok3, "and masters with it lit");

    if (ok1 && ok3)
    {
        // Correlates the signal with a sine and a cosine, so phase does not matter. A steady sine
        // of amplitude 0.1 over whole cycles reads 0.1; one with pauses reads lower, in the same
        // proportion in each run.
        auto levelAt = [] (const juce::AudioBuffer<float>& out, double hz)
        {
            double c = 0.0, sn = 0.0;
            const auto n = out.getNumSamples();
            const auto* x = out.getReadPointer (0);
            for (int i = 0; i < n; ++i)
            {
                const auto w = juce::MathConstants<double>::twoPi * hz * i / 44100.0;
                c += x[i] * std::cos (w);
                sn += x[i] * std::sin (w);
            }
            return 2.0 * std::sqrt (c * c + sn * sn) / std::max (1, n);
        };

        auto db = [] (double q) { return q > 0.0 ? std::max (-240.0, 20.0 * std::log10 (q)) : -240.0; };

        const auto vDark = std::max (levelAt (dark1, 140.0), 1e-12);
        const auto vLit = levelAt (litOut, 140.0);
        // Rumble relative to voice, lit over dark, which cancels any overall gain the chain
        // applies. If the relation falls from 0.4 to 0.1, x is 0.25 and r about -12 dB, inside the
        // limit of -8.
        const auto x = (levelAt (litOut, 35.0) / std::max (vLit, 1e-12)) / std::max (levelAt (dark1, 35.0) / vDark, 1e-12);
        const auto r = db (x);
        // This one is not relative, so it also catches a change in the voice's own level; 2.5 dB
        // is a factor of about 1.33.
        const auto w = db (vLit / vDark);

        check (r < -8.0, "the rumble is taken out from under the voice: " + juce::String (r, 1)
                             + " dB at 35 Hz against the voice, on top of what the de-noiser already took");
        check (std::abs (w) < 2.5, "and the voice is not: " + juce::String (w, 2) + " dB at 140 Hz");
    }

    folder.deleteRecursively();
}

