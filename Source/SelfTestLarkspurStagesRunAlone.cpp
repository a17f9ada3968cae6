// The self-check's section "each Larkspur stage runs alone: no leveller, nothing else on".

#include "SelfTest.h"

#include "Larkspur.h"
#include "Mastering.h"

#include <cmath>
#include <memory>
#include <vector>

//==============================================================================
void lk::SelfTest::larkspurStagesRunAlone()
{
    // Two questions are asked of the modules in turn: do the parameters light one stage only, and
    // does the engine pass audio through unchanged once that stage is dark as well. A real limiter
    // run over a quiet-then-loud file follows.
    heading ("each Larkspur stage runs alone: no leveller, nothing else on");

    using larkspur::Module;
    const larkspur::Settings settings;

    for (int m = 0; m < larkspur::numModules; ++m)
    {
        const auto module = (Module) m;
        const auto name = larkspur::nameOf (module);
        const auto p = larkspur::paramsFor (module, settings);
        // The roll-off has no flag among the seven summed here, so it is counted by its module
        // number. When Limiter passes, the sum is 0+0+0+0+0+0+1+0 = 1; for RollOff all seven flags
        // must be false and the last term supplies the 1.
        const auto on = (int) p.declickOn + (int) p.denoiseOn + (int) p.levelOn + (int) p.compOn + (int) p.deessOn
                      + (int) p.gateOn + (int) p.limiterOn + (module == Module::RollOff ? 1 : 0);

        check (on == 1 && ! p.autoMakeup && ! p.volumeOn && p.levelTrim == 0.0 && p.compMakeup == 0.0 && p.outputGainDb == 0.0,
               name + ": exactly one stage on; no automatic makeup, no output rider, no trim, makeup or output gain");

        if (module == Module::Level)
            check (p.levelOn, name + ": the leveller IS the stage");
        else
            check (! p.levelOn, name + ": the inner leveller is off");
    }

    // A 180 Hz tone with a little noise, swelling three times a second.
    const int length = 88200;
    std::vector<float> signal ((size_t) length);

    {
        std::uint64_t state = 7;

        for (int i = 0; i < length; ++i)
        {
            // Unsigned multiplication wraps modulo 2^64 and the mask keeps the low 48 bits, so
            // with the fixed seed the noise is the same on every run.
            state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1);
            // Converted to float, the largest 32-bit values round up to 4294967296 and the
            // quotient to 1.0; the cap keeps u below 1.
            const auto u = std::min (0.99999988f, (float) (std::uint32_t) (state >> 16) / 4294967296.0f);
            const auto x = (0.3 * std::sin (juce::MathConstants<double>::twoPi * 180.0 * i / 44100.0) + 0.05 * ((double) u - 0.5))
                         * (0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 3.0 * i / 44100.0));
            signal[(size_t) i] = (float) x;
        }
    }

    for (int m = 0; m < larkspur::numModules; ++m)
    {
        const auto module = (Module) m;
        auto block = larkspur::paramsFor (module, settings);
        block.declickOn = block.denoiseOn = block.levelOn = block.compOn = false;
        block.deessOn = block.gateOn = block.limiterOn = false;

        auto engine = std::make_unique<strip::Engine>();
        engine->params = block;
        engine->updateCoefficients();
        engine->prepare (44100.0, 1);
        // The block is written again after prepare, so that it and the coefficients worked out
        // from it are the last things set before process runs.
        engine->params = block;
        engine->updateCoefficients();

        const auto latency = engine->latency();
        // The output lags the input by latency samples. The extra silence at the end pushes the
        // last of the signal out, and the comparison below reads from latency + i.
        juce::AudioBuffer<float> audio (1, length + latency);
        // copyFrom fills only the first length samples, and a new buffer is not zeroed by itself.
        audio.clear();
        audio.copyFrom (0, 0, signal.data(), length);
        engine->process (audio.getArrayOfWritePointers(), 1, length + latency);
        engine = nullptr;

        double largest = 0.0;

        for (int i = 0; i < length; ++i)
            largest = std::max (largest, std::abs ((double) audio.getSample (0, latency + i) - (double) signal[(size_t) i]));

        check (largest == 0.0, larkspur::nameOf (module)
                                   + " with its own stage off too: out == in, sample for sample -- every other stage is exactly unity");
    }

    {
        const auto folder = makeTempFolder ("lk-limiter");
        const auto file = folder.getChildFile ("quietloud.wav");

        {
            juce::AudioBuffer<float> audio (1, 176400);

            for (int i = 0; i < 176400; ++i)
                audio.setSample (0, i, (i < 88200 ? 0.05f : 0.9f) * std::sin ((float) i * 2764.6016f / 44100.0f));

            writeWav24 (file, audio, 44100.0);
        }

        {
            Session session;
            dropOnto (session, 0, file, 0, folder);
            auto& chapter = session.track (0).chapter;
            // This window runs from 0.5 s to 1.5 s, well inside the quiet half, which ends at
            // sample 88200 (2 s).
            const auto before = peakRms (chapter, 22050, 66150).second;

            juce::String error;
            const auto applied = larkspur::applyLarkspur (chapter, folder.getChildFile ("fx"), Module::Limiter, settings,
                                                          0, chapter.length(), error, {});
            check (applied, "Larkspur Limiter over the whole track: " + (error.isEmpty() ? juce::String ("ran") : error));

            const auto after = peakRms (chapter, 22050, 66150).second;
            // From 3.0 s to 3.95 s: a full second after the jump to 0.9, so the limiter has
            // settled, and 2205 samples short of the end.
            const auto peak = peakRms (chapter, 132300, 174195).first;
            check (std::abs (after - before) < 0.01, "the quiet part is untouched: " + juce::String (before, 2) + " -> "
                                                         + juce::String (after, 2) + " dB rms -- no level drop ahead of it");
            check (peak >= -3.6 && peak <= -3.499, "the loud part sits at the ceiling: peak " + juce::String (peak, 3) + " dB");
            // This passes whatever happened above; it only puts a note in the report.
            check (true, "(for comparison) Master's parameters with only the limiter lit still run the leveller -- "
                         "which is why these do not start from them");

            folder.deleteRecursively();
        }
    }
}

