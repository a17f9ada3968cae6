// The self-check's section "mixdown: the limiter at -1 dB catches the sum; nothing is turned down".

#include "SelfTest.h"

#include "Mixdown.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

// Renders three small sessions with renderMixdown and compares each file, sample by sample, with a
// plain sum of the same lanes. The sessions cover a short bang over quiet narration, a mix that
// stays under the ceiling, and a two-second swell. The lambdas at the top make the tones and do
// the comparing, and the checks demand equality with the sum wherever the limiter should be idle.
// The limiter's settings and the message text are checked as well. Each session has its own block,
// so it is closed before the folder is deleted at the end.
void lk::SelfTest::mixdownLimitsInsteadOfTrimming()
{
    heading ("mixdown: the limiter at -1 dB catches the sum; nothing is turned down");

    const auto folder = makeTempFolder ("lk-mixdown");
    // -1 dB as a linear level, about 0.8913; peaks are compared in linear form.
    const auto ceiling = std::pow (10.0f, -1.0f / 20.0f);

    // Writes a sine whose level is asked for at each sample index, and returns the file for
    // dropOnto.
    auto signal = [&folder] (const juce::String& name, int samples, double hz, std::function<float (int)> amplitude)
    {
        juce::AudioBuffer<float> audio (1, samples);

        for (int i = 0; i < samples; ++i)
            audio.setSample (0, i, (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / 44100.0) * amplitude (i));

        return writeBuffer (folder, name, audio, 44100.0);
    };

    auto constant = [] (float a) { return [a] (int) { return a; }; };

    // The largest absolute sample over every channel from index from up to, but not including, to.
    // The range is clamped to the buffer, and an empty buffer gives 0, which is why callers also
    // check that the mix has channels.
    auto peakOf = [] (const juce::AudioBuffer<float>& x, int from = 0, int to = std::numeric_limits<int>::max())
    {
        float peak = 0.0f;

        for (int c = 0; c < x.getNumChannels(); ++c)
            for (int i = std::max (0, from); i < std::min (to, x.getNumSamples()); ++i)
                peak = std::max (peak, std::abs (x.getSample (c, i)));

        return peak;
    };

    auto dB = [] (double p)
    {
        const auto v = p > 0.0 ? 20.0 * std::log10 (p) : -100.0;
        return v > -100.0 ? v : -100.0;
    };

    // The first and last index where the two differ over what both hold; -1 when nowhere.
    auto differing = [] (const juce::AudioBuffer<float>& m, const juce::AudioBuffer<float>& p, bool last)
    {
        // Samples or channels that one buffer has and the other lacks are not compared, and an
        // empty buffer gives -1 like a perfect match. Callers therefore check the lengths and
        // channel count separately.
        const auto n = std::min (m.getNumSamples(), p.getNumSamples());
        const auto channels = std::min (m.getNumChannels(), p.getNumChannels());
        int found = -1;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                if (m.getSample (c, i) != p.getSample (c, i))
                    if (found < 0 || (last ? i > found : i < found))
                        found = i;

        return found;
    };

    // Compares the first channel exactly, with the sample at last included. A buffer too short to
    // hold that sample counts as different, so a mix that failed to load can't pass.
    auto sameUpTo = [] (const juce::AudioBuffer<float>& m, const juce::AudioBuffer<float>& p, int last)
    {
        if (m.getNumChannels() == 0 || p.getNumChannels() == 0 || m.getNumSamples() <= last || p.getNumSamples() <= last)
            return false;

        for (int i = 0; i <= last; ++i)
            if (m.getSample (0, i) != p.getSample (0, i))
                return false;

        return true;
    };

    // Passes when the mix never rises above the sum, the dip only shrinks and is under
    // 0.1 dB within limit windows; the label tail says how it went.
    auto smooth = [] (const juce::AudioBuffer<float>& m, const juce::AudioBuffer<float>& p, int start, int limit,
                      juce::String& tail)
    {
        // 441 samples are 10 ms at 44100 Hz, so both buffers must hold 300 ms after start.
        const auto end = start + 30 * 441;

        if (m.getNumChannels() == 0 || p.getNumChannels() == 0 || m.getNumSamples() < end || p.getNumSamples() < end)
        {
            tail = "the mix is too short to measure";
            return false;
        }

        const auto dips = dipDb (m, p, start);
        auto ok = true;
        int settled = -1;

        for (size_t w = 0; w < dips.size(); ++w)
        {
            // A dip below zero would mean the mix is louder than the sum. Each window may exceed
            // the one before by at most 0.01 dB, so a second dip fails the test.
            ok = ok && dips[w] > -0.001 && (w == 0 || dips[w] <= dips[w - 1] + 0.01);

            if (settled < 0 && dips[w] < 0.1)
                settled = (int) w;
        }

        // settled counts windows from zero, so window 4 reads as 50 ms. If no window settles it
        // stays -1 and the label says 0 ms, but the return below is then false.
        tail = juce::String (dips[0], 2) + " dB under in the first 10 ms, within 0.1 dB by " + juce::String (settled * 10 + 10) + " ms";
        return ok && settled >= 0 && settled < limit;
    };

    {
        const auto p = mixdownParams();
        check (p.limiterCeiling == -1.0 && p.limiterHold == 10.0 && p.limiterRelease == 20.0 && p.limiterOn && p.lookAhead
                   && ! p.levelOn && ! p.compOn && ! p.gateOn && ! p.denoiseOn && ! p.declickOn && ! p.deessOn
                   && p.rollOffMode == 0 && ! p.autoMakeup && ! p.volumeOn && p.compMakeup == 0.0 && p.outputGainDb == 0.0,
               "mixdown runs the chain's limiter alone, ceiling -1 dB, hold 10 / release 20 ms: no leveller, compressor, gate, de-noise, de-click, de-esser, roll-off, makeup or rider");
    }

    {
        Session session;

        while (session.trackCount() < 3)
            session.addTrack();

        session.track (1).kind = SFX;
        session.track (2).kind = SFX;

        // Three seconds of narration at 0.1, and a 50 ms bang at 0.95. Dropped on two lanes at the
        // same place, the bang adds up to 1.9, so the sum can approach 2.0 from sample 66150 to
        // 68355.
        const auto quiet = signal ("quiet", 132300, 220.0, constant (0.1f));
        const auto bang = signal ("bang", 2205, 90.0, constant (0.95f));
        dropOnto (session, 0, quiet, 0, folder);
        dropOnto (session, 1, bang, 66150, folder);
        dropOnto (session, 2, bang, 66150, folder);

        const std::vector<int> chosen { 0, 1, 2 };
        const auto floatPeak = peakOf (floatSum (session, chosen, 1.0f));
        check (floatPeak > 1.8f, "the quiet narration plus the two bangs sums to " + juce::String (dB (floatPeak), 2) + " dBFS");

        // The reference for every comparison below: the same lanes summed at gain 1, without the
        // limiter.
        const auto plain = plainSum (session, chosen, folder, 1.0f);
        MixResult result;
        juce::String error;
        const auto ok = renderMixdown (session, chosen, folder.getChildFile ("mix1.wav"), result, error, {});
        const auto mix = readWav (folder.getChildFile ("mix1.wav"));

        check (ok && result.limited && mix.getNumSamples() == plain.getNumSamples() && mix.getNumChannels() > 0,
               "it mixes, the limiter reports it acted, and the mix is exactly as long as the sum");
        // The upper bound holds for the whole file. The lower one looks at the bang alone and
        // proves the limiter brought it to the ceiling and not far beneath it.
        check (mix.getNumChannels() > 0 && peakOf (mix) <= 1.0001f * ceiling && peakOf (mix, 66150, 68355) >= 0.995f * ceiling,
               "the loud peak is capped at -1 dB: " + juce::String (dB (peakOf (mix)), 3) + " dBFS");

        // 65885 is 265 samples, about 6 ms, before the bang. The limiter looks 5 ms ahead, so it
        // may start changing samples just after this point but not before. The comparison with e
        // also rules out -1, a mix that was never limited.
        const auto e = differing (mix, plain, false);
        check (sameUpTo (mix, plain, 65885) && e > 65885,
               "the narration before the bang is bit-for-bit the sum; the first changed sample is "
                   + juce::String ((66150.0 - e) * 1000.0 / 44100.0, 2) + " ms before the bang (the limiter's 5 ms lookahead)");

        // Shows that the equality test can fail. With a sum of 1.9 this gain is about 0.497, so
        // the whole narration would be written some 6 dB down.
        const auto g = 0.944f / floatPeak;
        const auto trimmed = plainSum (session, chosen, folder, g);
        check (! sameUpTo (trimmed, plain, 65885),
               "(the old global trim fails that same test: it wrote every sample of the narration "
                   + juce::String (g > 0.0f ? -dB (g) : 100.0, 1) + " dB quieter because of one bang)");

        juce::String tail;
        // Starts at the sample where the bang ends. A limit of 13 means the dip must be under 0.1
        // dB by the thirteenth window, 130 ms.
        const auto comesBack = smooth (mix, plain, 68355, 13, tail);
        check (comesBack, "after the bang the narration comes back smoothly, never louder than the sum: " + tail);

        const auto d = differing (mix, plain, true);
        // 90405 is 22050 samples, half a second, after the bang. The last difference must come
        // before that and before the final sample.
        check (mix.getNumSamples() > 0 && d < mix.getNumSamples() - 1 && d < 90405,
               "and bit-for-bit the sum again " + juce::String ((juce::int64) std::lround ((d - 68355) * 1000.0 / 44100.0))
                   + " ms after the bang ends, to the end of the file");
    }

    {
        Session session;

        while (session.trackCount() < 2)
            session.addTrack();

        session.track (1).kind = Music;
        session.track (1).gain = 0.7f;
        // With the fader, the most these can add up to is 0.4 + 0.4 * 0.7 = 0.68, about -3.3 dB,
        // so the limiter has nothing to catch.
        dropOnto (session, 0, signal ("a", 88200, 220.0, constant (0.4f)), 0, folder);
        dropOnto (session, 1, signal ("b", 88200, 330.0, constant (0.4f)), 0, folder);

        const std::vector<int> chosen { 0, 1 };
        const auto plain = plainSum (session, chosen, folder, 1.0f);
        check (peakOf (plain) < ceiling, "two lanes (one at its fader, 0.7) that peak at " + juce::String (dB (peakOf (plain)), 2) + " dBFS");

        MixResult result;
        juce::String error;
        renderMixdown (session, chosen, folder.getChildFile ("mix2.wav"), result, error, {});
        const auto mix = readWav (folder.getChildFile ("mix2.wav"));
        check (mix.getNumSamples() == plain.getNumSamples() && mix.getNumChannels() > 0 && differing (mix, plain, false) < 0,
               "a mix that never reaches -1 dB is written bit-for-bit as summed, faders included");
        check (! result.limited, "and the limiter reports it did nothing, so no message is shown");
    }

    {
        Session session;

        while (session.trackCount() < 2)
            session.addTrack();

        session.track (1).kind = Music;
        // Five seconds of voice at 0.08, with a 0.9 swell from sample 44100 to 132300. Together
        // they can reach 0.98, above the ceiling of about 0.891.
        dropOnto (session, 0, signal ("voice", 220500, 200.0, constant (0.08f)), 0, folder);
        dropOnto (session, 1, signal ("swell", 88200, 110.0, constant (0.9f)), 44100, folder);

        const std::vector<int> chosen { 0, 1 };
        const auto plain = plainSum (session, chosen, folder, 1.0f);
        MixResult result;
        juce::String error;
        renderMixdown (session, chosen, folder.getChildFile ("mix3.wav"), result, error, {});
        const auto mix = readWav (folder.getChildFile ("mix3.wav"));

        // Leaves out the first and last 4410 samples (100 ms) of the swell, so its edges don't
        // count towards the held level.
        const auto bed = peakOf (mix, 48510, 127890);
        check (result.limited && mix.getNumChannels() > 0 && peakOf (mix) <= 1.0001f * ceiling && bed >= 0.99f * ceiling,
               "two seconds of a loud bed under the voice: held at -1 dB the whole way (" + juce::String (dB (bed), 3) + " dBFS)");

        const auto n = mix.getNumSamples();
        // Sample 1000 comes before the swell, where a shift in time would show; sample 0 of a sine
        // is zero and would prove little.
        check (n == 220500 && plain.getNumSamples() == n && mix.getNumChannels() > 0 && plain.getNumChannels() > 0
                   && mix.getSample (0, n - 1) == plain.getSample (0, n - 1) && mix.getSample (0, 1000) == plain.getSample (0, 1000),
               "the length is exactly the mix's, the first and last samples are the sum's: no latency shift, no tail cut off");

        const auto b = differing (mix, plain, true);
        const auto ms = (b - 132300) * 1000.0 / 44100.0;
        // b must lie after the swell's end, so the limiter's release really was heard there, and
        // be over within half a second.
        check (b > 132300 && ms < 500.0,
               "after the loud passage the voice is the sum again, bit for bit, " + juce::String (ms, 1) + " ms after it ends");

        juce::String tail;
        // A limit of 11 allows 110 ms for the dip to fall under 0.1 dB.
        const auto noPumping = smooth (mix, plain, 132300, 11, tail);
        check (noPumping,
               "and it does not pump: the voice after it comes straight back, never louder and never dipping again -- " + tail);
    }

    check (mixdownLimitedTitle() == "Mixed down" && mixdownLimitedMessage() == "Final mixdown contained clipping. Mixdown limited to -1 dB.",
           "the message is Zember's, word for word: \"Mixed down\" / \"Final mixdown contained clipping. Mixdown limited to -1 dB.\" -- no figure added");

    folder.deleteRecursively();
}

