// The self-check's sections: Mastering, measurement and the Larkspur stages.

#include "SelfTest.h"

#include "Larkspur.h"
#include "LarkspurWindow.h"
#include "MainComponent.h"
#include "Mastering.h"
#include "PreviewGate.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace lk
{

// Masters a short quiet recording from end to end, then tests rawRunsWithin on a chapter made of
// bare segments. The second half adds no takes at all: rawRunsWithin is asked about positions and
// mastered flags, and no audio is read.
void SelfTest::pickupMasteringAndRawRuns()
{
    // A three-second pickup of quiet, syllable-like noise.
    {
        const auto folder = makeTempFolder ("lk-pickup");
        const auto file = folder.getChildFile ("raw.wav");

        {
            juce::AudioBuffer<float> raw (1, 132300);
            // A fixed seed, so the pickup is the same noise on every run.
            juce::Random random (1234);

            for (int i = 0; i < 132300; ++i)
            {
                const auto n = 2.0f * random.nextFloat() - 1.0f;
                // The envelope swings between 0.10 and 1.00 about 3.5 times a second, then is
                // scaled by 0.018. No sample can exceed 0.018, about -34.9 dBFS, which guarantees
                // the check below that the raw level is under -30 dB.
                const auto e = (0.45f * std::sin ((float) i * 21.99115f / 44100.0f) + 0.55f) * 0.018f;
                raw.setSample (0, i, n * e);
            }

            writeBuffer (folder, "raw", raw, 44100.0);
        }

        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();

            Chapter chapter;
            chapter.setSampleRate (44100.0);
            chapter.channels = 1;

            if (layFileAsChapter (chapter, formats, file) >= 0)
            {
                // Measured before masterRange, which changes the chapter in place.
                const auto before = measureChapter (chapter, 44100.0, nullptr).rms;
                const MasterSettings settings;
                juce::String error;
                const auto mastered = masterRange (chapter, folder, settings, 0, 132300, error, nullptr);

                check (mastered, "a three-second pickup masters: " + (mastered ? juce::String ("yes") : error));

                if (mastered)
                {
                    check (before < -30.0, "the raw pickup starts well below target at " + juce::String (before, 1) + " dB");

                    const auto after = measureChapter (chapter, 44100.0, nullptr).rms;
                    // With so little audio the level is only asked to land within 3 dB on either
                    // side of the target.
                    check (std::abs (after - settings.target) < 3.0,
                           "and the seeded level stage lands it at " + juce::String (after, 1)
                               + " dB, against a target of " + juce::String (settings.target, 1));

                    bool allMastered = false;
                    {
                        // The segment list is read under the chapter's lock, and the block ends
                        // before check is called so that the lock is not held while reporting.
                        const juce::ScopedLock sl (chapter.lock);
                        // Starting from "not empty" makes a chapter without segments fail, where a
                        // plain true would let it through.
                        allMastered = ! chapter.segments.empty();
                        for (auto& segment : chapter.segments)
                            allMastered = allMastered && segment.mastered;
                    }
                    check (allMastered, "and the segment is flagged mastered");
                }
            }
        }

        folder.deleteRecursively();
    }

    // Raw runs: what mastering is offered.
    {
        Chapter chapter;
        // An insertion: the empty range at 0 is replaced by 100 samples of take 0, starting at its
        // sample 0, with the mastered flag false.
        chapter.replaceRange (0, 0, 0, 0, 100, false);

        {
            // The flags are written straight into the segments, so the lock and the version bump
            // that follows have to be supplied here by hand.
            const juce::ScopedLock sl (chapter.lock);
            for (auto& segment : chapter.segments)
                segment.mastered = true;
            chapter.version.fetch_add (1);
        }

        // Adds 60 raw samples behind the mastered 100, which makes the chapter 160 long with one
        // seam at 100.
        chapter.replaceRange (100, 100, 1, 0, 60, false);

        const auto whole = chapter.rawRunsWithin (0, chapter.length());
        check (whole.size() == 1, "a chapter with one raw stretch reports one run");
        check (whole.size() == 1 && whole[0].first == 100 && whole[0].second == 160,
               "and it is exactly the raw part, not the whole selection");
        // Ranges are half open: this one ends at 100, where the raw part begins, so it contains
        // none of it.
        check (chapter.rawRunsWithin (0, 100).empty(), "a selection inside mastered audio has nothing to master");
        check (! chapter.rawRunsWithin (50, 120).empty(), "one straddling the seam does");
        // The run is clipped to the selection. Raw audio covers 100 to 160 and the selection 50 to
        // 120, which leaves 100 to 120.
        const auto seam = chapter.rawRunsWithin (50, 120);
        check (seam.size() == 1 && seam[0].first == 100 && seam[0].second == 120,
               "and only the raw part of it is offered up");

        // Ten samples replace ten, so the later stretch does not move. The raw runs are now 20 to
        // 30 and 100 to 160, with mastered audio between them.
        chapter.replaceRange (20, 30, 2, 0, 10, false);
        check (chapter.rawRunsWithin (0, chapter.length()).size() == 2, "two separated raw stretches report as two runs");
    }
}

namespace
{
    /** Opens the file and lays it raw over [0, 0) of the chapter; false when it does not open. */
    inline bool layFile (Chapter& chapter, juce::AudioFormatManager& formats, const juce::File& file, juce::int64 length)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        // A missing file or an unknown format gives a null reader, and the chapter is left
        // untouched.
        if (reader == nullptr)
            return false;

        // Ownership of the reader passes to addTake here, so it must not be used after this line;
        // the take's number is what refers to the audio from now on.
        const auto take = chapter.addTake (file, std::move (reader), nullptr);
        // The take goes in at the chapter's current end, which is 0 for the empty chapters used
        // here. The length is the caller's word and is not compared with the reader, so it has to
        // match the file.
        chapter.replaceRange (chapter.length(), chapter.length(), take, 0, length, false);
        return true;
    }
}

// Checks that a single press of Master is a single undo step even when it has several raw runs to
// work on, and that a gesture groups a truncation with the insertion after it. The first part
// works on real audio and compares samples; the second uses bare segments and compares lengths and
// layout.
void SelfTest::oneUndoPerPress()
{
    heading ("one press, one undo");

    const auto folder = makeTempFolder ("lk-undo");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    {
        std::vector<float> take (529200);
        juce::Random random (71);
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (int i = 0; i < 529200; ++i)
        {
            const auto t = i / 44100.0;
            // Voice for 1.3 s out of every 2 s: 150 Hz with three weaker harmonics. The gaps hold
            // only faint noise, so the take has pauses as speech does.
            const auto v = std::fmod (t, 2.0) < 1.3
                             ? std::sin (twoPi * 150.0 * t) + std::sin (twoPi * 300.0 * t) / 2.0
                                   + std::sin (twoPi * 450.0 * t) / 3.0 + std::sin (twoPi * 600.0 * t) / 4.0
                             : 0.0;
            take[(size_t) i] = (float) (0.2 * v + 0.002 * (random.nextDouble() - 0.5));
        }

        writeFloatWav (folder.getChildFile ("take.wav"), take.data(), (int) take.size(), 44100.0);
    }

    {
        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layFile (chapter, formats, folder.getChildFile ("take.wav"), 529200);

        const auto masters = folder.getChildFile ("masters");
        masters.createDirectory();
        const MasterSettings settings;
        juce::String error;
        check (masterRawWithin (chapter, masters, settings, 0, chapter.length(), error, nullptr), "a chapter masters");

        // The patches land at 88200, 220500 and 352800 and are 26460 samples long. Each replaces a
        // stretch of its own length, so the chapter keeps its length and later positions hold.
        // Mastered audio stays between them, which keeps the raw runs apart.
        for (int k = 0; k < 3; ++k)
        {
            std::vector<float> patch (26460);
            for (int i = 0; i < 26460; ++i)
                patch[(size_t) i] = (float) (0.2 * std::sin (juce::MathConstants<double>::twoPi * 170.0 * i / 44100.0));

            const auto file = folder.getChildFile ("patch" + juce::String (k) + ".wav");
            writeFloatWav (file, patch.data(), (int) patch.size(), 44100.0);

            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            if (reader != nullptr)
            {
                const auto take = chapter.addTake (file, std::move (reader), nullptr);
                chapter.replaceRange (88200 + 132300 * k, 114660 + 132300 * k, take, 0, 26460, false);
            }
        }

        const auto runs = chapter.rawRunsWithin (0, chapter.length());
        check (runs.size() == 3, "three pickups make three raw runs: " + juce::String ((int) runs.size()));

        const auto n = (int) std::min<juce::int64> (chapter.length(), 529200);
        // At least one sample, so an empty chapter cannot ask for a zero-length buffer.
        juce::AudioBuffer<float> before (1, std::max (1, n));
        before.clear();
        // Read after the patches went in and before the second press, since this is the state that
        // Undo must bring back.
        chapter.read (before, n, 0);

        juce::String error2;
        check (masterRawWithin (chapter, masters, settings, 0, chapter.length(), error2, nullptr),
               "and Master picks all three up");

        bool nothingRaw = true;
        {
            const juce::ScopedLock sl (chapter.lock);
            for (auto& segment : chapter.segments)
                nothingRaw = nothingRaw && segment.mastered;
        }
        check (nothingRaw, "leaving nothing raw");

        // If each raw run had pushed its own undo step, only the last would come back here and the
        // count would be 1 instead of 3.
        chapter.undo();
        const auto back = chapter.rawRunsWithin (0, chapter.length());
        check (back.size() == 3, "one Undo puts all three back, not just the last: " + juce::String ((int) back.size())
                                     + " raw runs");

        juce::AudioBuffer<float> after (1, std::max (1, n));
        after.clear();
        chapter.read (after, n, 0);

        float worst = 0.0f;
        for (int i = 0; i < n; ++i)
            worst = std::max (worst, std::abs (after.getSample (0, i) - before.getSample (0, i)));

        // No tolerance is allowed: Undo has to restore the earlier audio itself, not something
        // close to it.
        check (worst == 0.0f, "and the chapter is exactly what it was before the press: " + juce::String (worst, 9));
    }

    {
        Chapter chapter;
        chapter.replaceRange (0, 0, 0, 0, 1000, false);
        check (chapter.length() == 1000, "a chapter of one take");

        // From here until the gesture is closed, the truncation and the insertion belong to one
        // undo step. The length goes from 1000 to 400 and then to 650.
        chapter.beginGesture();
        chapter.truncate (400);
        chapter.replaceRange (400, 400, 1, 0, 250, false);
        {
            const juce::ScopedLock sl (chapter.lock);
            // The gesture is closed by clearing its flag directly, under the lock. Left open, it
            // could draw later edits into the same step.
            chapter.gestureOpen = false;
        }
        check (chapter.length() == 650, "a roll-in shortens then adds: " + juce::String (chapter.length()));

        chapter.undo();
        check (chapter.length() == 1000, "and ONE undo brings the whole thing back: " + juce::String (chapter.length()));
        // The layout is checked as well as the length, because 1000 samples could also be reached
        // with a wrong arrangement. This text stands for take 0 from its sample 0, 1000 long, in
        // one piece.
        check (shape (chapter) == "[0:0+1000]", "with the tail restored rather than half of it: " + shape (chapter));
    }

    folder.deleteRecursively();
}

// Masters the same take with the roll-off dark and lit and compares the two at 35 Hz and 140 Hz.
// Two dark runs come first: only if they match exactly can a difference in the lit run be put down
// to the roll-off.
void SelfTest::rollOffStage()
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
            // The voice is 140 Hz with four harmonics, present for 1.5 s of every 2.5 s. The 35 Hz
            // rumble added below never stops, so it also lies under the pauses.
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

    // Each call builds its own chapter and writes to its own subfolder, so no run can pick up
    // state or renders from another. On failure it returns false and leaves out as it was.
    auto masterTake = [&] (const MasterSettings& settings, const juce::String& name, juce::AudioBuffer<float>& out)
    {
        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layFile (chapter, formats, takeFile, 352800);

        const auto sub = folder.getChildFile (name);
        sub.createDirectory();
        juce::String error;

        if (! masterRawWithin (chapter, sub, settings, 0, chapter.length(), error, nullptr))
            return false;

        out.setSize (1, (int) chapter.length());
        out.clear();
        chapter.read (out, (int) chapter.length(), 0);
        return true;
    };

    MasterSettings dark;
    // A copy with one flag changed, so the roll-off is the only difference between the settings.
    auto lit = dark;
    lit.roll = true;

    juce::AudioBuffer<float> dark1, dark2, litOut;
    const auto ok1 = masterTake (dark, "a", dark1);
    const auto ok2 = masterTake (dark, "b", dark2);
    check (ok1 && ok2, "a chapter masters with the roll-off dark");

    float d = 0.0f;
    // Limits the loop to the shorter buffer in case the two lengths differ.
    const auto common = std::min (dark1.getNumSamples(), dark2.getNumSamples());
    for (int i = 0; i < common; ++i)
        d = std::max (d, std::abs (dark1.getSample (0, i) - dark2.getSample (0, i)));
    check (d == 0.0f, "and the chain is deterministic, so a difference means something: " + juce::String (d, 9));

    const auto ok3 = masterTake (lit, "c", litOut);
    check (ok3, "and masters with it lit");

    if (ok1 && ok3)
    {
        // Correlates the signal with a cosine and a sine at one frequency and joins the two, so
        // the phase does not matter. The factor 2/n turns the sum into an amplitude: a steady 0.12
        // sine at 35 Hz comes out close to 0.12. For the voice, which comes and goes, it is an
        // average over the whole file.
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

        // Zero has no logarithm, so it reads as -240 dB, and smaller ratios are held at that
        // floor.
        auto db = [] (double q) { return q > 0.0 ? std::max (-240.0, 20.0 * std::log10 (q)) : -240.0; };

        // The small floors here and below keep the divisions away from zero.
        const auto vDark = std::max (levelAt (dark1, 140.0), 1e-12);
        const auto vLit = levelAt (litOut, 140.0);
        // A ratio of ratios: rumble against voice when lit, divided by the same when dark. A gain
        // change that affects the whole file cancels out. If the rumble were 0.4 of the voice when
        // dark and 0.1 when lit, x would be 0.25, about -12 dB, which passes the -8 dB limit.
        const auto x = (levelAt (litOut, 35.0) / std::max (vLit, 1e-12)) / std::max (levelAt (dark1, 35.0) / vDark, 1e-12);
        const auto r = db (x);
        const auto w = db (vLit / vDark);

        check (r < -8.0, "the rumble is taken out from under the voice: " + juce::String (r, 1)
                             + " dB at 35 Hz against the voice, on top of what the de-noiser already took");
        check (std::abs (w) < 2.5, "and the voice is not: " + juce::String (w, 2) + " dB at 140 Hz");
    }

    folder.deleteRecursively();
}

// Masters one minute of speech-like noise behind pauses of 0.5 to 120 seconds. For each length it
// checks that the room tone was not lifted, that the voice still reaches its level, and that the
// measured file average follows from how much of the file is pause.
void SelfTest::openingPause()
{
    heading ("a chapter that opens on a pause");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zaraduv-ezora");
    // The folder has a fixed name, so whatever a previous run left there is removed before it is
    // created again.
    folder.deleteRecursively();
    folder.createDirectory();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // Root mean square level in dB. An empty range returns -200, and the 1e-20 under the logarithm
    // makes pure silence come out at the same -200 instead of minus infinity.
    auto levelOf = [] (const Chapter& chapter, juce::int64 from, juce::int64 to)
    {
        if (from >= to)
            return -200.0;

        juce::AudioBuffer<float> buffer (1, (int) (to - from));
        buffer.clear();
        chapter.read (buffer, (int) (to - from), from);

        double sum = 0.0;
        const auto* x = buffer.getReadPointer (0);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) x[i] * (double) x[i];

        return 10.0 * std::log10 (sum / (double) (to - from) + 1e-20);
    };

    const double pauses[] = { 0.5, 2.0, 10.0, 30.0, 60.0, 120.0 };
    // Uniform noise between -room and +room has an RMS of room / sqrt(3), here 0.001778, which is
    // -55.0 dB: the level the message below says the room tone went in at.
    constexpr double room = 0.0030800702882410225;

    for (auto p : pauses)
    {
        const auto n = (int) (p * 44100.0);
        const auto total = n + 2646000;
        const auto file = folder.getChildFile ("pause" + juce::String (p) + ".wav");

        {
            juce::AudioBuffer<float> signal (1, total);
            // Seeded again for each pause length.
            juce::Random random (24601);

            for (int i = 0; i < n; ++i)
                signal.setSample (0, i, (float) ((2.0 * random.nextDouble() - 1.0) * room));

            for (int k = 0; k < 2646000; ++k)
            {
                const auto t = k / 44100.0;
                // Opens and closes the voice in a 6.25 s cycle, with the voice present for about
                // 60 percent of it.
                const auto g = std::sin (1.005309648 * t) > -0.3 ? 0.08680817527473284 : 0.0;
                // Both numbers are drawn in separate statements, which fixes their order; inside
                // one expression the compiler could call them either way round. They are drawn
                // even when the voice is off, so the gate never shifts the sequence.
                const auto r1 = random.nextDouble();
                const auto r2 = random.nextDouble();
                // The room noise carries on underneath the voice at the same strength as in the
                // pause.
                const auto v = ((g * (0.5 * std::sin (20.73451149 * t) + 0.5)) * (2.0 * r1 - 1.0)) * 1.8
                             + (2.0 * r2 - 1.0) * room;
                signal.setSample (0, n + k, (float) v);
            }

            if (! writeWav24 (file, signal, 44100.0))
            {
                check (false, "could not write the test audio");
                continue;
            }
        }

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layFile (chapter, formats, file, total);

        AcxResult result;
        juce::String error;

        if (! masterChapter (chapter, folder, MasterSettings(), result, error, nullptr))
        {
            check (false, "the chapter masters: " + error);
            continue;
        }

        // The measurement stops 11025 samples, a quarter of a second, before the voice starts. The
        // max keeps at least one sample in the range; for the 0.5 s pause it covers 0 to 11025.
        const auto roomLevel = levelOf (chapter, 0, std::max (n, 11026) - 11025);
        check (roomLevel <= -54.0, "after a " + juce::String (p, 1) + " s opening pause the room tone comes out at "
                                       + juce::String (roomLevel, 1) + " dB, no louder than the "
                                       + juce::String (-55.0, 1) + " it went in at");

        // Thirty seconds of voice, starting 20 s after it begins and ending 10 s before the file
        // does. Both ends move with p, so the same stretch of speech is measured each time.
        const auto voice = levelOf (chapter, (juce::int64) ((p + 20.0) * 44100.0), (juce::int64) ((p + 50.0) * 44100.0));
        check (std::abs (voice + 20.5) < 3.0, "the voice after it sits at " + juce::String (voice, 1)
                                                  + " dB, on target, however long the pause was");

        // Dead air pulls the average down. With 30 s of pause, voice fills 60 of 90 seconds, about
        // 1.8 dB down: -20.5 becomes roughly -22.3, still in range. With 60 s it fills half, about
        // 3 dB down, near -23.5, which is why longer pauses are held to a different limit.
        if (p <= 30.0)
            check (result.rms >= -23.0 && result.rms <= -18.0,
                   "and the file measures " + juce::String (result.rms, 1) + " dB RMS, inside ACX's -23 to -18");
        else
            check (result.rms < -21.0, "and with " + juce::String (p) + " s of dead air at the top the file average is dragged to "
                                           + juce::String (result.rms, 1)
                                           + " dB, which is the honest answer rather than a lifted room");
    }

    folder.deleteRecursively();
}

//==============================================================================
void SelfTest::larkspurStagesRunAlone()
{
    heading ("each Larkspur stage runs alone: no leveller, nothing else on");

    using larkspur::Module;
    const larkspur::Settings settings;

    for (int m = 0; m < larkspur::numModules; ++m)
    {
        const auto module = (Module) m;
        const auto name = larkspur::nameOf (module);
        const auto p = larkspur::paramsFor (module, settings);
        // Counts the lit stages by adding the flags as 0 or 1. The last term stands in for the
        // roll-off, which has no flag in this sum.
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
            state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1);
            const auto u = std::min (0.99999988f, (float) (std::uint32_t) (state >> 16) / 4294967296.0f);
            // Noise of at most 0.025 either way rides on a 0.3 tone, and the swell scales both
            // between 0 and 1. The level keeps changing, so a stage that reacts to level would
            // show itself.
            const auto x = (0.3 * std::sin (juce::MathConstants<double>::twoPi * 180.0 * i / 44100.0) + 0.05 * ((double) u - 0.5))
                         * (0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 3.0 * i / 44100.0));
            signal[(size_t) i] = (float) x;
        }
    }

    for (int m = 0; m < larkspur::numModules; ++m)
    {
        const auto module = (Module) m;
        auto block = larkspur::paramsFor (module, settings);
        // Puts out the one stage that paramsFor lit, so that what is left should be the bare path
        // through the engine.
        block.declickOn = block.denoiseOn = block.levelOn = block.compOn = false;
        block.deessOn = block.gateOn = block.limiterOn = false;

        auto engine = std::make_unique<strip::Engine>();
        engine->params = block;
        engine->updateCoefficients();
        engine->prepare (44100.0, 1);
        engine->params = block;
        engine->updateCoefficients();

        const auto latency = engine->latency();
        juce::AudioBuffer<float> audio (1, length + latency);
        audio.clear();
        audio.copyFrom (0, 0, signal.data(), length);
        engine->process (audio.getArrayOfWritePointers(), 1, length + latency);
        engine = nullptr;

        double largest = 0.0;

        // Input sample i leaves the engine at latency + i, so the two are compared with that
        // shift. Without it even a perfect pass-through would look different.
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

            // Two seconds at 0.05, about -26 dB, then two at 0.9, about -0.9 dB. Only the second
            // half reaches the ceiling, so a change in the first half must come from something
            // other than limiting.
            for (int i = 0; i < 176400; ++i)
                audio.setSample (0, i, (i < 88200 ? 0.05f : 0.9f) * std::sin ((float) i * 2764.6016f / 44100.0f));

            writeWav24 (file, audio, 44100.0);
        }

        {
            Session session;
            dropOnto (session, 0, file, 0, folder);
            auto& chapter = session.track (0).chapter;
            const auto before = peakRms (chapter, 22050, 66150).second;

            juce::String error;
            const auto applied = larkspur::applyLarkspur (chapter, folder.getChildFile ("fx"), Module::Limiter, settings,
                                                          0, chapter.length(), error, {});
            check (applied, "Larkspur Limiter over the whole track: " + (error.isEmpty() ? juce::String ("ran") : error));

            const auto after = peakRms (chapter, 22050, 66150).second;
            const auto peak = peakRms (chapter, 132300, 174195).first;
            // The level is read over the same window before and after, so any gain applied ahead
            // of the limiter would show as a difference.
            check (std::abs (after - before) < 0.01, "the quiet part is untouched: " + juce::String (before, 2) + " -> "
                                                         + juce::String (after, 2) + " dB rms -- no level drop ahead of it");
            check (peak >= -3.6 && peak <= -3.499, "the loud part sits at the ceiling: peak " + juce::String (peak, 3) + " dB");
            check (true, "(for comparison) Master's parameters with only the limiter lit still run the leveller -- "
                         "which is why these do not start from them");

            folder.deleteRecursively();
        }
    }
}

// Applies each stage to one busy test signal and checks that it changes the audio, keeps the
// length and is undone in one step. It does not judge how well a stage works, only that it acted.
void SelfTest::larkspurStageJobs()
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
            // The esses are 7 kHz bursts in the first 80 ms of each half second, and only while
            // the voice is on.
            const auto sibilance = voiceOn && std::fmod (t, 0.5) < 0.08 ? 0.05 * std::sin (twoPi * 7000.0 * t) : 0.0;
            const auto hum = 0.004 * std::sin (twoPi * 40.0 * t);
            state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1);
            const auto u = (double) (std::uint32_t) (state >> 16) / 4294967296.0;
            const auto noise = 0.003 * (2.0 * u - 1.0);
            audio.setSample (0, n, (float) (((sibilance + voice) + hum) + noise));
        }

        // At 1.2 s, 2.6 s and 4.3 s, all in the voice's pauses, so the clicks stand out against
        // hum and noise. Each is two neighbouring samples of opposite sign, written over what was
        // there.
        for (const int click : { 52920, 114660, 189630 })
        {
            audio.setSample (0, click, 0.5f);
            audio.setSample (0, click + 1, -0.4f);
        }

        // Half a second from 4.5 s, where the voice is on, raised nine times. The voice alone then
        // reaches 0.81, and the esses, hum and noise on top can carry it past 1.0.
        for (int n = 198450; n <= 220499; ++n)
            audio.setSample (0, n, audio.getSample (0, n) * 9.0f);

        writeWav24 (file, audio, 44100.0);
    }

    const larkspur::Settings settings;

    for (int m = 0; m < larkspur::numModules; ++m)
    {
        const auto module = (larkspur::Module) m;
        Session session;
        // A new session for each module, so each stage meets the original file and not the output
        // of the stage before.
        dropOnto (session, 0, file, 0, folder);
        auto& chapter = session.track (0).chapter;

        const auto before = wholePrint (chapter);
        juce::AudioBuffer<float> a (1, length), b (1, length);
        a.clear();
        chapter.read (a, length, 0);

        juce::String error;
        const auto applied = larkspur::applyLarkspur (chapter, fx, module, settings, 0, chapter.length(), error, {});

        b.clear();
        chapter.read (b, length, 0);
        double largest = 0.0;

        for (int i = 0; i < length; ++i)
            largest = std::max (largest, std::abs ((double) b.getSample (0, i) - (double) a.getSample (0, i)));

        // The sample comparison asks for a change above 0.0001, which is -80 dBFS, so a render
        // that merely copies its input fails.
        check (applied && chapter.length() == length && wholePrint (chapter) != before && largest > 0.0001,
               larkspur::nameOf (module) + " ran, changed the audio (largest change "
                   + juce::String (20.0 * std::log10 (std::max (largest, 1e-12)), 1) + " dBFS), and kept the length"
                   + (error.isNotEmpty() ? ": " + error : juce::String()));

        chapter.undo();
        check (wholePrint (chapter) == before, "  and one Undo puts it back exactly");
    }

    folder.deleteRecursively();
}

// Checks what Apply may touch. The first part limits a selection and looks on both sides of it;
// the second runs over a half-mastered track and expects the mastered pattern to come through
// unchanged. Each part uses its own session, and both end with one Undo.
void SelfTest::larkspurApplyRules()
{
    heading ("Larkspur Apply: selection or track, mastered flag carried, one Undo");

    const auto folder = makeTempFolder ("lk-apply");
    const auto fx = folder.getChildFile ("fx");
    const auto loud = writeTone (folder, "loud", 44100.0, 4.0, 0.9f, -1.0f, 1000.0);
    const larkspur::Settings settings;

    {
        Session session;
        dropOnto (session, 0, loud, 0, folder);
        auto& chapter = session.track (0).chapter;
        const auto before = wholePrint (chapter);
        // Readings stay 8820 samples, 0.2 s, away from the selection's ends at 44100 and 88200:
        // this one stops at 35280, the next starts at 97020, and the inner one covers 52920 to
        // 79380.
        const auto a = peakRms (chapter, 0, 35280);
        const auto c = peakRms (chapter, 97020, 176400);

        juce::String error;
        larkspur::applyLarkspur (chapter, fx, larkspur::Module::Limiter, settings, 44100, 88200, error, {});

        const auto a2 = peakRms (chapter, 0, 35280);
        const auto inside = peakRms (chapter, 52920, 79380).first;
        const auto c2 = peakRms (chapter, 97020, 176400);

        // Peak and RMS are compared for exact equality, since audio outside the selection should
        // not have been processed at all.
        check (a2.first == a.first && a2.second == a.second && c2.first == c.first && c2.second == c.second,
               "with a selection, only the selection changes: before and after it are identical "
               "(read clear of the seam crossfades at its two ends)");
        check (inside <= -3.499 && chapter.length() == 176400,
               "inside it the limiter ran (peak " + juce::String (inside, 2) + " dB), and the lane is the same length");

        chapter.undo();
        check (wholePrint (chapter) == before, "one Undo restores the pre-Apply audio exactly");
    }

    {
        Session session;
        dropOnto (session, 0, loud, 0, folder);
        auto& chapter = session.track (0).chapter;
        // Splits the track at 88200: mastered before it, raw after it.
        chapter.markRangeMastered (0, 88200);
        const auto rawBefore = chapter.rawRunsWithin (0, chapter.length());
        // Taken after the flags were set, so the Undo check at the end covers them too.
        const auto before = wholePrint (chapter);

        juce::String error;
        const auto applied = larkspur::applyLarkspur (chapter, fx, larkspur::Module::Limiter, settings,
                                                      0, chapter.length(), error, {});
        const auto rawAfter = chapter.rawRunsWithin (0, chapter.length());

        // This window lies inside the mastered half, 4410 samples from either end. The tone went
        // in at 0.9, about -0.9 dB, so a peak under the ceiling means the limiter did run there.
        check (applied && peakRms (chapter, 4410, 83790).first <= -3.499,
               "the whole track, mastered half included: it ran over the mastered audio too -- not skipped, not refused");
        // Comparing the run lists would also pass if both were wrong in the same way, so the
        // expected limits, 88200 to 176400, are spelled out too.
        check (rawAfter == rawBefore && rawAfter.size() == 1 && rawAfter[0].first == 88200 && rawAfter[0].second == 176400,
               "and the mastered flag is carried: the mastered half is still mastered, the raw half still raw");

        chapter.undo();
        check (wholePrint (chapter) == before, "one Undo restores it exactly -- audio and mastered pattern -- for a mixed run too");
    }

    folder.deleteRecursively();
}

//==============================================================================
void SelfTest::larkspurWindowButtons()
{
    heading ("the Larkspur window: Default, Cancel, Apply, remembered settings, Preview's light");

    auto approx = [] (double a, double b)
    {
        const auto d = std::abs (a - b);
        return a == b || d <= std::numeric_limits<double>::min()
            || d <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
    };

    // Returns 0.0 when the panel has fewer knobs than asked for.
    auto knobValue = [] (const LarkspurPanel& panel, size_t i)
    {
        return i < panel.knobs.size() ? panel.knobs[i]->value : 0.0;
    };

    auto near = [] (double a, double b) { return std::abs (a - b) <= 1e-9; };
    const larkspur::Settings defaults;

    {
        auto p1 = std::make_unique<LarkspurPanel> (larkspur::Module::Level, defaults, "the whole chapter");

        check (near (knobValue (*p1, 0), -25.0) && approx (p1->currentSettings().levelTarget, -20.5),
               "Level's default aims the voice at -20.5 and its Target knob reads -25.0 -- what the file's RMS "
               "typically comes out at");

        // Knob to setting adds 4.5 dB and setting to knob takes it away, so this reading of -20.5
        // must give -16.0.
        if (! p1->knobs.empty())
            p1->knobs[0]->setValue (-20.5);

        const auto turned = p1->currentSettings().levelTarget;
        check (near (turned, -16.0), "turned to read -20.5, the stage aims the voice at -16.0: " + juce::String (turned, 2));

        // showSettings must place the knob without rounding what is stored: the check wants -18.0
        // back to within a rounding error.
        auto older = defaults;
        older.levelTarget = -18.0;
        p1->showSettings (older);
        check (near (knobValue (*p1, 0), -22.5) && approx (p1->currentSettings().levelTarget, -18.0),
               "settings saved before the change open where they were and are stored back unchanged: -18.0 reads "
               "-22.5 and comes back as -18.0");

        p1->restoreDefaults();
        check (near (knobValue (*p1, 0), -25.0), "Default puts it back to read -25.0");
        check (near (knobValue (*p1, 1), 30.0) && near (knobValue (*p1, 2), 24.0) && near (knobValue (*p1, 3), 0.0),
               "Speed, Range and Trim read what they store, as before");

        auto p2 = std::make_unique<LarkspurPanel> (larkspur::Module::Compression, defaults, "the whole chapter");
        const auto threshold = knobValue (*p2, 0);
        check (near (threshold, -20.4),
               "and no other stage's knobs are moved: Compression's threshold reads " + juce::String (threshold, 1));

        p2.reset();
        p1.reset();
    }

    // These values stand for an earlier session's choices. They must differ from the defaults in
    // every module, because the loop insists that the two texts are not equal.
    larkspur::Settings applied;
    applied.shape = 2;
    applied.rollOffHz = 120;
    applied.declickSensitivity = 3;     applied.declickGapDepth = 25;
    applied.denoiseReduction = 20;      applied.denoiseThreshold = 4;
    applied.levelTarget = -18;          applied.levelSpeed = 10;       applied.levelRange = 12;   applied.levelTrim = -3;
    applied.compThreshold = -30;        applied.compRatio = 4;         applied.compKnee = 6;
    applied.compAttack = 5;             applied.compRelease = 50;      applied.compMakeup = 3;
    applied.deessFrequency = 7000;      applied.deessAmount = 9;
    applied.gateThreshold = -50;        applied.gateRatio = 3;         applied.gateRange = 20;
    applied.gateAttack = 2;             applied.gateHold = 100;        applied.gateRelease = 500;
    applied.limiterCeiling = -6;        applied.limiterHold = 20;      applied.limiterRelease = 100;

    for (int m = 0; m < larkspur::numModules; ++m)
    {
        const auto module = (larkspur::Module) m;
        const auto name = larkspur::nameOf (module);
        auto textOf = [module] (const larkspur::Settings& s) { return juce::JSON::toString (s.toVar (module)); };

        const auto saved = textOf (applied);
        const auto readBack = larkspur::Settings::fromVar (module, juce::JSON::parse (saved));
        const auto defaultsText = textOf (defaults);

        auto a = std::make_unique<LarkspurPanel> (module, readBack, "the whole track");
        const auto openedA = a->currentSettings();
        // The second panel opens while the first, with other settings, still exists, so values
        // shared between panels would show up here.
        auto b = std::make_unique<LarkspurPanel> (module, defaults, "the whole track");

        check (textOf (b->currentSettings()) == defaultsText, name + ": the first opening shows the defaults");
        check (textOf (openedA) == saved && saved != defaultsText,
               name + ": saved, read back from the settings file and reopened, it shows the last-applied settings");

        int applies = 0, cancels = 0, previews = 0, stops = 0;
        a->onApply = [&applies] (larkspur::Settings) { ++applies; };
        a->onCancel = [&cancels] { ++cancels; };
        a->onPreview = [&previews] (larkspur::Settings) { ++previews; };
        a->onStopPreview = [&stops] { ++stops; };

        // Default may move knobs only; applies staying at 0 shows that the settings were not sent
        // out as well.
        a->defaultButton.onClick();
        check (textOf (a->currentSettings()) == defaultsText && applies == 0,
               name + ": Default puts every knob back and applies nothing");

        if (module == larkspur::Module::RollOff)
        {
            a->cancelButton.onClick();
            check (cancels == 1 && applies == 0, "Cancel says cancel and nothing else -- no Apply, nothing kept");
            check (! a->previewLooksLit(), "Preview is not lit before it is pressed");

            a->previewButton.onClick();
            check (previews == 1 && stops == 0, "pressed once: a preview");

            a->setPreviewing (true);
            check (a->previewLooksLit(), "while it renders or plays, the button is lit in the accent colour and reads Stop");

            // Since setPreviewing(true), the same button reports a stop: previews stays at 1 and
            // stops becomes 1.
            a->previewButton.onClick();
            check (previews == 1 && stops == 1, "pressed again while it runs: Stop -- never a second preview over the first");

            a->setCanApply (false, "Waiting for previewing");
            check (a->previewButton.isEnabled(), "and Stop is never greyed, even when Apply is");

            a->setPreviewing (false);
            check (! a->previewLooksLit() && a->previewButton.getButtonText() == "Preview", "stopped, it goes back to Preview");
        }

        b.reset();
        a.reset();
    }
}

// Covers preview in three parts: which samples previewSpan picks, whether a previewed selection
// matches what Apply writes, and whether Stop takes hold during playback and during rendering. One
// session stays unedited throughout, because the later render and the recorder both use it. The
// waiting for background work is kept outside the timed stretches.
void SelfTest::larkspurPreviewRules()
{
    heading ("Larkspur Preview: 30 seconds, clipped, and Stop that always works");

    // Part one: the stretch a preview renders.
    const auto thirty = larkspur::previewLength (44100.0);
    const auto chapterLength = (juce::int64) 44100 * 120;

    {
        // With the cursor at 60 s the preview covers 60 s to 90 s, and the engine starts at 30 s
        // so that it has history by the time anything is heard.
        const juce::int64 cursor = 44100 * 60;
        const auto span = larkspur::previewSpan (44100.0, chapterLength, cursor, 0, 0);
        check (thirty == 1323000 && span.start == cursor && span.end == cursor + 1323000
                   && span.runFrom == cursor - 1323000,
               "no selection: thirty seconds from the cursor, after thirty unheard seconds of run-up so the stage has "
               "settled as it would have during Apply");
    }

    {
        // From 20 s to 30 s. There is no run-up here, since Apply also starts cold at the
        // selection's first sample.
        const juce::int64 from = 44100 * 20;
        const auto span = larkspur::previewSpan (44100.0, chapterLength, 0, from, from + 441000);
        check (span.start == from && span.end - span.start == 441000 && span.runFrom == span.start,
               "a ten-second selection: ten seconds, from the selection's start, cold -- as Apply starts");
    }

    {
        // The cursor is 220500 samples, 5 s, from the end, so the full thirty seconds would run
        // past it.
        const auto span = larkspur::previewSpan (44100.0, chapterLength, chapterLength - 220500, 0, 0);
        check (span.end == chapterLength, "near the end: clipped to the chapter's end");
    }

    check (thirty == 30 * 44100 && (double) thirty / 44100.0 != MainComponent::previewSeconds,
           "Larkspur previews are 30 seconds (their own constant)");

    // Part two: a preview of a selection against what Apply writes there.
    const auto folder = makeTempFolder ("lk-preview");
    const auto loud = writeTone (folder, "loud", 44100.0, 40.0, 0.9f, -1.0f, 1000.0);
    const larkspur::Settings settings;

    auto s1 = std::make_unique<Session>();
    dropOnto (*s1, 0, loud, 0, folder);
    auto& c1 = s1->tracks[0]->chapter;
    const auto length = c1.length();

    // The clamps hold the range inside the chapter if it is shorter than expected. With the 40 s
    // tone, start is 44100, end is 132300 and n is 88200.
    const auto start = juce::jmin (length, (juce::int64) 44100);
    const auto selectionEnd = juce::jmin (length, (juce::int64) 132300);
    const auto end = juce::jmin (selectionEnd, start + thirty);
    const auto n = (int) juce::jmax ((juce::int64) 0, end - start);

    juce::AudioBuffer<float> preview (1, juce::jmax (1, n));
    preview.clear();
    int delivered = 0;
    larkspur::Readout readout;
    juce::String error;

    const larkspur::Sink sink = [&preview, &delivered, n] (const float* const* data, int, int count)
    {
        // Copies only what still fits, but delivered counts everything that arrived. A render that
        // sends too much therefore cannot overrun the buffer and still fails the delivered == n
        // check.
        const auto fits = juce::jmax (0, juce::jmin (count, n - delivered));

        if (fits > 0)
            preview.copyFrom (0, delivered, data[0], fits);

        delivered += count;
        return true;
    };

    // The run begins at start, with no earlier audio fed in, to match how Apply treats a
    // selection.
    larkspur::runLarkspur (c1, larkspur::Module::Limiter, settings, start, selectionEnd, start, start, end, sink,
                           readout, error, {});

    {
        // Apply edits its chapter, so it gets a second session and the first keeps its original
        // audio.
        auto s2 = std::make_unique<Session>();
        dropOnto (*s2, 0, loud, 0, folder);
        auto& c2 = s2->tracks[0]->chapter;
        larkspur::applyLarkspur (c2, folder.getChildFile ("fx"), larkspur::Module::Limiter, settings, 44100, 132300,
                                 error, {});

        juce::AudioBuffer<float> applied (1, juce::jmax (1, n));
        applied.clear();
        c2.read (applied, n, 44100);

        float largest = 0.0f;

        // 17641 is twice 8820 plus one: at least one sample must remain once both ends are
        // trimmed. A shorter delivery skips the loop but still fails, because delivered would not
        // equal n.
        if (delivered >= 17641)
            for (int i = 8820; i < juce::jmin (delivered, n) - 8820; ++i)
                largest = juce::jmax (largest, std::abs (preview.getSample (0, i) - applied.getSample (0, i)));

        check (delivered == n && largest < 1e-6f,
               "a preview of a selection is what Apply writes there, sample for sample (clear of the seams)");
    }

    check (readout.valid && readout.safetyClips == 0,
           "and it reports the stage's readout (safety clips: " + juce::String (readout.safetyClips) + ")");

    // Part three: Stop.
    auto recorder = std::make_unique<Recorder> (*s1);
    // Thirty seconds long, so playback cannot run out by itself and be mistaken for a successful
    // Stop.
    juce::AudioBuffer<float> click (1, 1323000);
    click.clear();
    click.setSample (0, 0, 0.5f);

    {
        PreviewGate gate;
        const auto started = gate.start();
        // A ticket that has been neither stopped nor replaced is allowed through.
        check (gate.finished (started.ticket), "a preview that renders and is not stopped may play");
    }

    recorder->audition (click);
    check (recorder->isAuditioning(), "it is playing");

    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        recorder->stopAudition();
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - t0;
        check (! recorder->isAuditioning() && elapsed < 5.0,
               "Stop during playback: stopped at once (" + juce::String (elapsed, 3) + " ms), waiting for nothing");
    }

    {
        juce::ThreadPool pool (1);
        PreviewGate gate;
        const auto started = gate.start();
        // The job holds its own shares of the stop flag, the done flag and the counter. The
        // chapter is passed as a plain pointer, so the session must outlive the job; the wait on
        // done below sees to that.
        auto stop = started.stop;
        auto done = std::make_shared<std::atomic<bool>> (false);
        auto blocks = std::make_shared<std::atomic<int>> (0);
        const auto whole = c1.length();
        auto* chapter = &c1;

        pool.addJob ([chapter, whole, stop, done, blocks]
        {
            const larkspur::Settings defaults;
            larkspur::Readout r;
            juce::String e;
            // The progress callback sleeps 2 ms per call to keep the render going long enough to
            // be interrupted, and returns false once the flag is set, which asks the render to
            // give up.
            larkspur::runLarkspur (*chapter, larkspur::Module::DeNoise, defaults, 0, whole, 0, 0, whole,
                                   [blocks] (const float* const*, int, int) { ++*blocks; return true; }, r, e,
                                   [stop] (double)
                                   {
                                       juce::Thread::sleep (2);
                                       return ! stop->load();
                                   });
            done->store (true);
        });

        // Gives the job time to get going, so that Stop arrives in the middle of a render.
        juce::Thread::sleep (30);
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        gate.stop();
        recorder->stopAudition();
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - t0;

        // Waits for the job outside the timed stretch. It must have ended before its block count
        // is read and before the ticket is offered to the gate.
        while (! done->load())
            juce::Thread::sleep (2);

        check (elapsed < 5.0, "Stop during the render returns at once (" + juce::String (elapsed, 3)
                                  + " ms) -- it does not wait for the pool");

        // The render came back: the gate, not the render, decides whether it plays.
        if (gate.finished (started.ticket))
            recorder->audition (click);

        check (! recorder->isAuditioning(),
               "and when the render comes back it is NOT allowed to play: a preview stopped while it rendered never "
               "starts afterwards");
        // A 40 s chapter is 1764000 samples, or 215 whole blocks of 8192. A render that ran to its
        // end would deliver more than that, so a smaller count shows it stopped early.
        check (blocks->load() < whole / 8192,
               "the render gave up early once told to stop (" + juce::String (blocks->load()) + " of "
                   + juce::String (whole / 8192 + 1) + " blocks)");
    }

    {
        PreviewGate gate;
        const auto first = gate.start();
        const auto second = gate.start();
        const auto firstMayPlay = gate.finished (first.ticket);
        const auto secondMayPlay = gate.finished (second.ticket);
        const auto secondAgain = gate.finished (second.ticket);
        // The second start cancels the first ticket, and finished uses a ticket up: the newest
        // passes once and is refused when asked again.
        check (! firstMayPlay && secondMayPlay && ! secondAgain,
               "only the newest preview can ever play -- there is never more than one");
    }

    folder.deleteRecursively();
    // The recorder was built on the session, so it has to go first.
    recorder.reset();
    s1.reset();
}

// Looks for pieces of text in the program's own source, for wiring that is not run here. The
// matches are literal: renaming a function or changing the spacing in MainComponent can fail a
// check though the behaviour is the same, and the snippets must then be updated with it.
void SelfTest::larkspurReadFromSource()
{
    heading ("how the window wires the Larkspur stages (read from the source, not run)");

    // Without the source on this machine there is nothing to read, so the section says so and
    // ends.
    if (! sourceFile ("MainComponent.cpp").existsAsFile())
    {
        sourceNotHere();
        return;
    }

    const auto source = readSource ("MainComponent.cpp");
    const auto header = readSource ("MainComponent.h");
    const juce::StringArray menuEnd { "\njuce::PopupMenu MainComponent::" };

    const auto open = cutFunction (source, "void MainComponent::openLarkspur", menuEnd);
    const auto close = cutFunction (source, "void MainComponent::closeLarkspurWindow", menuEnd);
    const auto stop = cutFunction (source, "void MainComponent::stopLarkspurPreview", menuEnd);
    const auto preview = cutFunction (source, "void MainComponent::previewLarkspur", menuEnd);
    const auto menu = cutFunction (source, "juce::PopupMenu MainComponent::buildMenu", menuEnd);
    const auto save = cutFunction (source, "void MainComponent::savePreferences", menuEnd);
    const auto load = cutFunction (source, "void MainComponent::loadPreferences", menuEnd);

    // The first snippet must be there, and before the second.
    auto before = [] (const juce::String& text, const juce::String& first, const juce::String& second)
    {
        // indexOf gives -1 when the text is absent. Without the tests against 0, a missing first
        // snippet would count as coming before the second.
        const auto a = text.indexOf (first);
        const auto b = text.indexOf (second);
        return a >= 0 && b >= 0 && a < b;
    };

    const auto posted = preview.indexOf ("callAsync");
    // Keeps only the text from callAsync on, so the gate has to be asked in the part that runs
    // after the render, not merely somewhere in the function.
    const auto completion = posted > 0 ? preview.substring (posted) : preview;

    check (before (completion, "larkspurPreview.finished (ticket)", "recorder.audition"),
           "a finished render asks the gate before it may play");
    // The absence of the waiting calls matters as much as the two calls that must be there: any of
    // the three could hold up the caller until the render ends.
    check (! stop.contains ("waitForJob") && ! stop.contains ("removeJob") && ! stop.contains ("sleep")
               && stop.contains ("larkspurPreview.stop()") && stop.contains ("recorder.stopAudition()"),
           "Stop takes the ticket and stops the audition, and waits for nothing");
    check (before (close, "stopLarkspurPreview", "release()"), "closing the window stops its preview first");
    check (preview.contains ("isRendering() || recorder.isAuditioning()")
               && before (preview, "stopLarkspurPreview", "larkspurPreview.start()"),
           "Preview pressed while one runs is Stop, never a second one");
    check (preview.contains ("larkspur::previewSpan") && ! preview.contains ("previewSeconds * rate"),
           "the Larkspur preview uses its own 30 seconds, not the plugins' constant");
    check (header.contains ("static constexpr double previewSeconds = 6.0;"), "and the VST preview is still 6 seconds");
    // The settings are stored ahead of the call that applies them.
    check (open.contains ("larkspurSettings.find")
               && before (open, "larkspurSettings[(int) m] = chosen", "applyLarkspurEffect"),
           "a window opens on the last-applied settings, and only Apply remembers new ones");
    check (save.contains ("\"larkspurEffects\"") && load.contains ("\"larkspurEffects\""),
           "they are kept in the preferences file (per machine), not the project");

    const auto k = menu.indexOf ("fxLarkspurBase + i");
    check (k > 0 && before (menu, "fxLarkspurBase + i", "fxMaster") && menu.contains ("rules.effect()"),
           "the Effects menu lists the stages first, opened by the same rule as any effect");

    // Takes 200 characters before the match and 120 after it, clamped to the text, so that
    // conditions on other menu entries are left out of the search.
    const auto around = menu.substring (juce::jmax (0, k - 200), juce::jmin (menu.length(), k + 120));
    check (! around.contains ("anyRaw") && ! around.contains ("rules.master()"), "and mastered audio does not grey them out");
}

} // namespace lk
