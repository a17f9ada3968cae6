// The self-check's sections: Room tone, range repairs, repeated audio and fades.

#include "SelfTest.h"

#include "Fades.h"
#include "Mastering.h"
#include "RoomTone.h"

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace lk
{

// Makes a noisy take, lays two seconds of generated tone at its start and measures that tone for
// three things that would give it away: repeating, changing level and clicking.
void SelfTest::roomToneLaidIn()
{
    const auto folder = makeTempFolder ("lk-tone");

    {
        juce::AudioBuffer<float> noise (1, 264600);
        juce::Random random (99);

        for (int i = 0; i < noise.getNumSamples(); ++i)
        {
            // Six seconds of noise, quiet except for the third second, which is 100 times (40 dB)
            // louder. If any of the loud second were used for the tone, the level and step checks
            // below would be likely to see it. The fixed seed gives the same noise on each run.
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
        // An empty target range, 0 to 0, makes this an insert: the whole take of 264600 samples
        // goes in at the start.
        chapter->replaceRange (0, 0, take, 0, 264600, false);

        juce::String error;
        const auto laid = insertRoomTone (*chapter, folder, 0, 88200, error);
        check (laid, "room tone can be laid in: " + (laid ? juce::String ("yes") : error));

        if (laid)
        {
            juce::AudioBuffer<float> tone (1, 88200);
            // The tone was laid in at 0, so these 88200 samples are the tone alone and none of the
            // original take.
            chapter->read (tone, 88200, 0);
            const auto* x = tone.getReadPointer (0);

            double product = 0.0, energy = 0.0;
            // Correlates the tone with itself half a second (22050 samples) earlier. Dividing by
            // the energy of the earlier part makes a half-second loop come out near 1, while
            // unrelated noise comes out near 0.
            for (int j = 22050; j < 88200; ++j)
            {
                product += (double) x[j] * (double) x[j - 22050];
                energy += (double) x[j - 22050] * (double) x[j - 22050];
            }

            const auto r = energy > 0.0 ? std::abs (product / energy) : 0.0;
            check (r < 0.2, "and it does not repeat: correlation at a half-second lag is " + juce::String (r, 3));

            double largest = 0.0, smallest = 1.0e300;
            // Twenty windows of 4410 samples, 0.1 s each, cover the two seconds. The 8 dB limit
            // compares the loudest window with the quietest, a ratio of about 2.5.
            for (int w = 0; w < 20; ++w)
            {
                double sum = 0.0;
                for (int j = w * 4410; j < (w + 1) * 4410; ++j)
                    sum += (double) x[j] * (double) x[j];

                const auto rms = std::sqrt (sum / 4410.0);
                largest = std::max (largest, rms);
                smallest = std::min (smallest, rms);
            }

            // The floor of 1e-12 keeps the division finite when one window is pure silence.
            const auto spread = largest > 0.0 ? 20.0 * std::log10 (largest / std::max (smallest, 1e-12)) : 0.0;
            check (spread < 8.0, "and it does not wander: level spread is " + juce::String (spread, 1) + " dB");

            float step = 0.0f;
            // The quiet noise stays within 0.002 either way, so its own steps are at most 0.004.
            // The loud second could step by up to 0.4, and the limit of 0.05 lies between the two.
            for (int k = 1; k < 88200; ++k)
                step = std::max (step, std::abs (x[k] - x[k - 1]));

            check (step < 0.05f, "and no sample-to-sample step big enough to click ("
                                     + juce::String ((double) step, 4) + ")");
        }
    }

    folder.deleteRecursively();
}

// Cuts, pastes, gain nudges and pause changes on one chapter, in sequence. Each step starts from
// what the last one left, so the positions and lengths used further down hold only if the earlier
// edits were undone or put back exactly.
void SelfTest::cutPasteAndGestures()
{
    const auto folder = makeTempFolder ("lk-edit");

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        // Each take is one second: 0.75 s at a constant level that identifies it, then 0.25 s of
        // noise within 0.0006 as a pause. The generator is seeded anew in each call, so the pauses
        // are identical and only the level differs.
        auto makeTake = [&] (const juce::String& name, float level)
        {
            const auto file = folder.getChildFile (name);
            std::vector<float> samples (44100, level);
            juce::Random random (42);

            for (int i = 33075; i < 44100; ++i)
                samples[(size_t) i] = (2.0f * random.nextFloat() - 1.0f) * 0.0006f;

            writeFloatWav (file, samples.data(), 44100, 44100.0);
            return chapter.addTake (file, std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)),
                                    nullptr);
        };

        // Reads one sample from the middle of the given second, which lies in the constant part,
        // so the value names the take: 0.1 for a, 0.2 for b, 0.3 for d.
        auto sampleAt = [&chapter] (juce::int64 second)
        {
            juce::AudioBuffer<float> one (1, 1);
            one.clear();
            chapter.read (one, 1, second * 44100 + 22050);
            return one.getSample (0, 0);
        };

        auto worstDifference = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
        {
            float worst = 0.0f;
            for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
                worst = std::max (worst, std::abs (a.getSample (0, i) - b.getSample (0, i)));
            return worst;
        };

        const auto a = makeTake ("a.wav", 0.1f);
        const auto b = makeTake ("b.wav", 0.2f);
        const auto d = makeTake ("d.wav", 0.3f);
        chapter.replaceRange (0, 0, a, 0, 44100, false);
        chapter.replaceRange (44100, 44100, b, 0, 44100, false);
        chapter.replaceRange (88200, 88200, d, 0, 44100, false);
        check (chapter.length() == 132300, "three takes make three seconds");

        // Lifted before the cut, because the replaceRange below takes this second out of the
        // chapter. The clip is a list of segments, so its length is the sum of their len.
        const auto clip = chapter.extract (44100, 88200);
        juce::int64 clipLength = 0;
        for (auto& s : clip)
            clipLength += s.len;

        check (clipLength == 44100, "the middle second lifts out whole");
        // Take -1 with length 0 puts nothing in place of the range, which makes this a cut: what
        // follows moves up by 44100 samples.
        chapter.replaceRange (44100, 88200, -1, 0, 0, false);
        check (chapter.length() == 88200, "and the chapter is a second shorter");
        check (std::abs (sampleAt (1) - 0.3f) < 0.01f, "and the third take has closed the gap");

        // Start equal to end makes the splice an insert, here at the very end. The order is now a,
        // d, b, so the middle second reads 0.3 and the last one 0.2.
        chapter.splice (chapter.length(), chapter.length(), clip);
        check (chapter.length() == 132300, "pasting it at the end restores the length");
        check (std::abs (sampleAt (2) - 0.2f) < 0.01f, "and it is the audio that was cut, where it was put");
        check (std::abs (sampleAt (0) - 0.1f) < 0.01f && std::abs (sampleAt (1) - 0.3f) < 0.01f,
               "and everything else is where it was left");

        juce::AudioBuffer<float> before (1, 132300), after (1, 132300);
        chapter.read (before, 132300, 0);
        const auto fresh = chapter.extract (44100, 88200);
        chapter.replaceRange (44100, 88200, -1, 0, 0, false);
        // Puts the second just cut straight back in the same place. All three seconds are compared
        // before and after, so a shift or a fade left at either edge would show.
        chapter.splice (44100, 44100, fresh);
        chapter.read (after, 132300, 0);
        const auto worst = worstDifference (before, after);
        check (worst < 0.000001f, "cut and paste in place changes nothing (worst " + juce::String ((double) worst, 8) + ")");

        const auto count = (int) chapter.snapshot().size();
        // The cuts so far fell on take boundaries, so three takes should still be three segments.
        // More would mean that edits leave splinters behind.
        check (count == 3, "and the list does not grow with every edit (" + juce::String (count) + " segments)");

        const auto len0 = chapter.length();
        // The gesture joins eight changes into one undo step. 8 x 0.5 dB is 4 dB, and the single
        // undo must bring the gain back to 0 and not to 3.5.
        chapter.beginGesture();
        for (int i = 0; i < 8; ++i)
            chapter.adjustGain (0, 44100, 0.5);
        chapter.endGesture();

        const auto nudged = gainDbAt (chapter, 100);
        check (std::abs (nudged - 4.0) < 0.01, "eight nudges inside a gesture add up (" + juce::String (nudged, 2) + " dB)");
        chapter.undo();
        check (std::abs (gainDbAt (chapter, 100)) < 0.01, "and one undo takes all eight back");
        check (chapter.length() == len0, "without disturbing anything else");

        juce::String error;
        juce::AudioBuffer<float> atPause (1, 2048), again (1, 2048);

        // The pause is the last quarter of the first take, so L is 44100 - 33075 = 11025. Both
        // setGapLength calls below get these same segments, along with the current and the wanted
        // length.
        const auto pause = chapter.extract (33075, 44100);
        juce::int64 L = 0;
        for (auto& s : pause)
            L += s.len;

        chapter.read (atPause, 2048, 33075);
        const auto stretched = setGapLength (chapter, folder, 33075, pause, L, L + 17640, error);
        check (stretched, "a pause stretches: " + (stretched ? juce::String ("yes") : error));

        if (stretched)
        {
            check (std::abs (chapter.length() - len0 - 17640) < 4, "and the chapter gets longer by exactly that much");

            error.clear();
            // The current length passed in is the one just asked for, 11025 + 17640 = 28665. The
            // stretch may be off by up to 3 samples, but the way back has to restore the length
            // exactly.
            const auto shrunk = setGapLength (chapter, folder, 33075, pause, L + 17640, L, error);
            check (shrunk, "and shrinks back: " + (shrunk ? juce::String ("yes") : error));
            check (chapter.length() == len0, "to exactly the length it was (" + juce::String (chapter.length()) + ")");

            chapter.read (again, 2048, 33075);
            const auto w = worstDifference (atPause, again);
            check (w < 0.000001f, "and to exactly the audio it was, sample for sample (worst "
                                      + juce::String ((double) w, 8) + ")");
        }

        const auto len1 = chapter.length();
        chapter.read (atPause, 2048, 22050);
        error.clear();
        // There is no pause here: 22050 is in the middle of the constant part. An empty segment
        // list and a current length of 0 ask for 13230 samples, 0.3 s, to be grown from nothing.
        const auto grown = setGapLength (chapter, folder, 22050, {}, 0, 13230, error);
        check (grown, "a pause can be grown from nothing at a cursor: " + (grown ? juce::String ("yes") : error));

        if (grown)
        {
            const auto growth = chapter.length() - len1;
            check (std::abs (growth - 13230) < 4, "and the chapter grows by exactly what was asked for ("
                                                      + juce::String (growth) + " of " + juce::String (13230) + ")");

            error.clear();
            // Going back to 0 must remove all that was put in, so the length is compared exactly
            // and the 2048 samples from the cursor on must match those read before the pause was
            // grown.
            const auto removed = setGapLength (chapter, folder, 22050, {}, 13230, 0, error);
            check (removed, "scrolling it back to nothing is allowed: " + (removed ? juce::String ("yes") : error));
            check (chapter.length() == len1, "and leaves the chapter exactly as long as it was ("
                                                 + juce::String (chapter.length()) + " of " + juce::String (len1) + ")");

            chapter.read (again, 2048, 22050);
            const auto w = worstDifference (atPause, again);
            check (w < 0.000001f, "with the audio either side untouched, sample for sample (worst "
                                      + juce::String ((double) w, 8) + ")");
        }
    }

    folder.deleteRecursively();
}

// Treats a low thump mixed with a higher tone and measures each by itself before and after, so the
// cut in one and the survival of the other can be told apart. A second treatment elsewhere then
// checks that the length holds and that audio is left.
void SelfTest::dePlosive()
{
    const auto folder = makeTempFolder ("lk-plosive");
    const auto file = folder.getChildFile ("pop.wav");

    {
        std::vector<float> pop (88200);
        for (size_t i = 0; i < pop.size(); ++i)
        {
            const auto t = (double) i / 44100.0;
            // The two constants are 2 pi times 40 and 2 pi times 700: a 40 Hz thump at 0.35 and a
            // 700 Hz voice at 0.3.
            pop[i] = (float) (0.35 * std::sin (251.327412 * t) + 0.3 * std::sin (4398.22971 * t));
        }

        writeFloatWav (file, pop.data(), (int) pop.size(), 44100.0);
    }

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        if (layFileAsChapter (chapter, formats, file) >= 0)
        {
            // Measures one frequency between 0.5 s and 1.0 s by correlating with both a sine and a
            // cosine, so the result does not depend on phase, which a filter may shift. The 22050
            // samples hold 20 whole cycles at 40 Hz and 350 at 700 Hz, so neither tone leaks into
            // the other's figure. The untreated signal gives about 0.35 and 0.3.
            auto amplitudeAt = [&chapter] (double w)
            {
                juce::AudioBuffer<float> stretch (1, 22050);
                chapter.read (stretch, 22050, 22050);
                double s = 0.0, c = 0.0;

                for (int k = 0; k < 22050; ++k)
                {
                    const auto u = (double) k / 44100.0;
                    const auto x = (double) stretch.getSample (0, k);
                    s += x * std::sin (w * u);
                    c += x * std::cos (w * u);
                }

                return 2.0 * std::sqrt (s * s + c * c) / 22050.0;
            };

            const auto thump = 251.327412, voice = 4398.22971;
            const auto thumpBefore = amplitudeAt (thump), voiceBefore = amplitudeAt (voice);
            check (thumpBefore > 0.2 && voiceBefore > 0.2, "the test signal has a thump and a voice in it ("
                                                               + juce::String (thumpBefore, 2) + " / "
                                                               + juce::String (voiceBefore, 2) + ")");

            juce::String error;
            // The treated range is exactly the stretch amplitudeAt reads. From 0.35 the thump must
            // fall below about 0.12, and from 0.3 the voice must stay above about 0.24.
            const auto ran = deplosiveRange (chapter, folder, 22050, 44100, 1.0, error);
            check (ran, "de-plosive runs: " + (ran ? juce::String ("yes") : error));

            if (ran)
            {
                const auto thumpAfter = amplitudeAt (thump), voiceAfter = amplitudeAt (voice);
                check (thumpAfter < 0.35 * thumpBefore, "the thump is cut from " + juce::String (thumpBefore, 3)
                                                            + " to " + juce::String (thumpAfter, 3));
                check (voiceAfter > 0.8 * voiceBefore, "and the voice survives it (" + juce::String (voiceBefore, 3)
                                                           + " to " + juce::String (voiceAfter, 3) + ")");
                check (chapter.length() == 88200, "and the chapter is the length it was ("
                                                      + juce::String (chapter.length()) + ")");
            }

            error.clear();
            // This range begins after the first has ended, so it runs on a chapter that already
            // contains a treated stretch.
            const auto second = deplosiveRange (chapter, folder, 55125, 77175, 0.5, error);
            check (second, "a second stretch treats too: " + (second ? juce::String ("yes") : error));
            check (chapter.length() == 88200, "and the chapter is STILL the length it was ("
                                                  + juce::String (chapter.length()) + ")");

            juce::AudioBuffer<float> inside (1, 512);
            // 4096 samples into the second treated range, 55125 + 4096. The 0.3 voice alone has an
            // RMS of about 0.21, so 0.05 tells audio from a hole.
            chapter.read (inside, 512, 59221);
            const auto rms = (double) inside.getRMSLevel (0, 0, 512);
            check (rms > 0.05, "and there is still audio in it (" + juce::String (rms, 3) + ")");
        }
    }

    folder.deleteRecursively();
}

// Writes takes with and without repeated blocks and checks the fraction repeatedAudioFraction
// reports for a given period length. The repeated take is built from the samples of the unrepeated
// one.
void SelfTest::repeatedAudio()
{
    heading ("catching repeated capture periods");
    const auto folder = makeTempFolder ("lk-repeat");

    auto writeTake = [&folder] (const juce::String& name, const std::vector<float>& samples)
    {
        const auto file = folder.getChildFile (name);
        juce::AudioBuffer<float> audio (1, (int) samples.size());
        audio.copyFrom (0, 0, samples.data(), (int) samples.size());
        // A failed write comes back as an empty juce::File.
        return writeWav24 (file, audio, 44100.0) ? file : juce::File();
    };

    std::vector<float> clean (529200);
    {
        juce::Random random (20261005);
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (size_t i = 0; i < clean.size(); ++i)
        {
            const auto t = (double) i / 44100.0;
            // Twelve seconds of six harmonics on 118 Hz, under an envelope that swings between
            // 0.35 and 1. The faint noise, within 0.0004, keeps neighbouring periods from matching
            // exactly even where the tone changes little.
            const auto envelope = 0.35 + 0.65 * std::abs (std::sin (twoPi * 2.3 * t));
            const auto tone = std::sin (twoPi * 118.0 * t) + std::sin (twoPi * 236.0 * t) / 2.0
                            + std::sin (twoPi * 354.0 * t) / 3.0 + std::sin (twoPi * 472.0 * t) / 4.0
                            + std::sin (twoPi * 590.0 * t) / 5.0 + std::sin (twoPi * 708.0 * t) / 6.0;
            const auto noise = 0.0008 * (random.nextDouble() - 0.5);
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

        // 1102 periods of 480 samples use 528960 of the 529200 available, and each eighth one is
        // written twice. That adds 137 periods: (1102 + 137) x 480 = 594720, the size reserved
        // above. Only whole periods are inserted, so the repeats stay on the 480 grid. They make
        // up about 137 of 1238 joins, some 11%, against the limit of 5%.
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

        // The copies lie 480 samples apart, so in pieces of 441 samples no piece is followed by
        // its own copy.
        const auto wrong = repeatedAudioFraction (file, 441, error);
        check (wrong < 0.005, "while looking at the wrong period finds nothing (" + juce::String (wrong * 100.0, 2)
                                  + "%), so the test is specific to the device rather than to the audio");
    }

    {
        const auto file = writeTake ("silence.wav", std::vector<float> (529200, 0.0f));
        // Neighbouring periods are all equal here, so a plain comparison would report every join.
        check (repeatedAudioFraction (file, 480, error) < 0.005,
               "a silent take is not reported, because silence really is the same from one period to the next");
    }

    {
        const auto file = writeTake ("tiny.wav", std::vector<float> (clean.begin(), clean.begin() + 480));
        // 480 samples are a single period, with no next one to compare. The result must be exactly
        // 0, not merely small.
        check (repeatedAudioFraction (file, 480, error) == 0.0, "a take shorter than a few periods is left alone");
    }

    folder.deleteRecursively();
}

// Three separate cases on chapters laid from one ten-second tone file: the edges of a gain change,
// a pause closed and reopened, and mastering again after a pickup. makeChapter builds a new
// chapter for each, so an edit in one case does not reach the next.
void SelfTest::auditFindings()
{
    heading ("what the audit turned up");
    const auto folder = makeTempFolder ("lk-audit");
    const auto toneFile = folder.getChildFile ("tone.wav");

    {
        std::vector<float> tone (441000);
        // A steady 220 Hz sine at 0.25 (1382.3 is 2 pi x 220), so a change in level or a break in
        // the wave comes from the edit and not from the material.
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = (float) (0.25 * std::sin ((double) i * 1382.300767579509 / 44100.0));

        writeFloatWav (toneFile, tone.data(), (int) tone.size(), 44100.0);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto makeChapter = [&]
    {
        auto chapter = std::make_unique<Chapter>();
        chapter->setSampleRate (44100.0);
        chapter->channels = 1;
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (toneFile));

        // If the file cannot be read, the chapter comes back empty rather than null, so callers
        // can use the pointer without testing it.
        if (reader != nullptr)
        {
            const auto take = chapter->addTake (toneFile, std::move (reader), nullptr);
            chapter->replaceRange (0, 0, take, 0, 441000, false);
        }

        return chapter;
    };

    // The edges of a volume adjustment.
    {
        auto chapter = makeChapter();
        const auto g = chapter->adjustGain (132300, 264600, 0.5);
        // The returned gain is taken as dB: 0.5 dB on 0.25 asks for about 0.265. A negative gain
        // counts as 0, because the untouched tone beside the range would then be the louder of the
        // two.
        const auto asked = 0.25 * std::pow (10.0, (g < 0.0 ? 0.0 : g) / 20.0);

        juce::AudioBuffer<float> whole (1, 441000);
        whole.clear();
        chapter->read (whole, 441000, 0);
        const auto* x = whole.getReadPointer (0);

        float P = 0.0f;
        int M = 119070;

        // Scans 0.3 s (13230 samples) on each side of the edge at 132300. A window of 201 samples
        // is just over one 220 Hz cycle, about 200.5 samples, so the peak does not depend on where
        // in the cycle the window starts. M keeps the start of the loudest window for the message.
        for (int m = 119070; m < 145530; ++m)
        {
            float peak = 0.0f;
            for (int i = m; i <= m + 200; ++i)
                peak = std::max (peak, std::abs (x[i]));

            if (peak > P)
            {
                P = peak;
                M = m;
            }
        }

        // Silence is given -100, since its logarithm is not finite. The limit of 0.15 dB allows a
        // swell of about 1.7%.
        auto value = P > 0.0f ? 20.0 * std::log10 ((double) P / asked) : -100.0;
        if (value < -100.0)
            value = -100.0;

        check (value < 0.15, "a volume adjustment does not swell at its edges: " + juce::String (value, 2)
                                 + " dB above the level asked for, " + juce::String ((M - 132300) / 44100.0, 3)
                                 + " s from the boundary");
    }

    // Pause spacing down to nothing and up again.
    {
        auto chapter = makeChapter();
        // The second from 4 s to 5 s plays the part of the pause, though it holds the same tone.
        // The reference is the two seconds that follow it.
        const auto pause = chapter->extract (176400, 220500);
        juce::AudioBuffer<float> reference (1, 88200), now (1, 88200);
        chapter->read (reference, 88200, 220500);

        juce::String error;
        juce::int64 current = 44100;

        // Goes down in steps of 4410 samples. The tenth step reaches 0 and the last two ask for 0
        // again, so scrolling on at the bottom is tried as well. current moves only on success, so
        // the next call is told the length that was last reached and not the one last asked for.
        for (int k = 1; k <= 12; ++k)
        {
            const auto target = std::max ((juce::int64) 0, (juce::int64) 44100 - k * 4410);

            if (setGapLength (*chapter, folder, 176400, pause, current, target, error))
                current = target;
        }

        check (current == 0, "the pause scrolls down to nothing: " + juce::String (current));

        const auto up = setGapLength (*chapter, folder, 176400, pause, current, 4410, error);
        check (up, "and back up again: " + (up ? juce::String ("yes") : error));

        // With the pause back at 4410 samples, the audio that used to start at 220500 now starts
        // at 176400 + 4410 = 180810.
        chapter->read (now, 88200, 180810);
        float worst = 0.0f;
        for (int i = 0; i < 88200; ++i)
            worst = std::max (worst, std::abs (now.getSample (0, i) - reference.getSample (0, i)));

        check (worst < 0.02f, "and the narration after the pause is untouched: worst sample off by "
                                  + juce::String ((double) worst, 5));
    }

    // Mastering after a pickup masters the pickup alone.
    {
        auto chapter = makeChapter();
        const auto masters = folder.getChildFile ("masters");
        masters.createDirectory();

        auto allMastered = [&chapter]
        {
            // The segment list is read under the chapter's lock. One raw segment is enough for
            // false, and an empty list gives true.
            const juce::ScopedLock sl (chapter->lock);

            for (const auto& s : chapter->segments)
                if (! s.mastered)
                    return false;

            return true;
        };

        juce::String error;
        const auto first = masterRawWithin (*chapter, masters, MasterSettings(), 0, chapter->length(), error, {});
        check (first, "a chapter masters: " + (first ? juce::String ("yes") : error));
        check (allMastered(), "and nothing is left raw afterwards");

        juce::AudioBuffer<float> once (1, 88200), twice (1, 88200);
        once.clear();
        // Kept for comparison with the second pass. These two seconds end well before the pickup
        // at 5 s, so it should not affect them.
        chapter->read (once, 88200, 0);

        const auto pickupFile = folder.getChildFile ("pickup.wav");

        {
            std::vector<float> pickup (44100);

            for (size_t i = 0; i < pickup.size(); ++i)
                pickup[i] = (float) (0.18 * std::sin ((double) i * 1193.8052083641214 / 44100.0));

            writeFloatWav (pickupFile, pickup.data(), (int) pickup.size(), 44100.0);
        }

        if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (pickupFile) })
        {
            const auto take = chapter->addTake (pickupFile, std::move (reader), nullptr);
            // Range and take are both 44100 samples long, so the pickup replaces 5 s to 6 s
            // without moving what comes after.
            chapter->replaceRange (220500, 264600, take, 0, 44100, false);
        }

        check (! allMastered(), "a pickup leaves something raw, so Master lights up again");

        // Given the whole chapter again and not the pickup's range, so the function has to find
        // the raw part by itself.
        const auto second = masterRawWithin (*chapter, masters, MasterSettings(), 0, chapter->length(), error, {});
        check (second, "and it masters again: " + (second ? juce::String ("yes") : error));
        check (allMastered(), "with nothing raw left");

        twice.clear();
        chapter->read (twice, 88200, 0);
        float worst = 0.0f;

        for (int i = 0; i < 88200; ++i)
            worst = std::max (worst, std::abs (twice.getSample (0, i) - once.getSample (0, i)));

        // Exact equality, with no tolerance: even a rounding difference from rendering the same
        // audio twice would fail.
        check (worst == 0.0f, "and the audio mastered the first time is untouched the second: worst "
                                  + juce::String ((double) worst, 9));
    }

    folder.deleteRecursively();
}

// Generates room tone from a take with voiced stretches and pauses, then measures how the tone's
// level moves over time, both overall and at 8 Hz, the grain rate named in the check below. A
// regular pulse at that rate is what would be heard as flutter.
void SelfTest::roomToneHasNoFlutter()
{
    heading ("room tone has no flutter in it");
    const auto folder = makeTempFolder ("lk-tone");
    const auto file = folder.getChildFile ("take.wav");

    {
        juce::uint64 state = 5150;
        // Keeps 48 bits of state and returns the upper 32 of them divided by 2^32, a value from 0
        // up to but not including 1. The product may wrap at 64 bits, which leaves the low 48 bits
        // correct. With the fixed start value the noise is the same on each run.
        auto draw = [&state]
        {
            state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1);
            return (double) (juce::uint32) (state >> 16) / 4294967296.0;
        };

        const auto twoPi = juce::MathConstants<double>::twoPi;
        std::vector<float> take (1323000);

        for (size_t i = 0; i < take.size(); ++i)
        {
            const auto t = (double) i / 44100.0;
            // Thirty seconds in cycles of 3 s: 1.6 s of harmonics on 150 Hz, then 1.4 s of pause.
            // The noise, within 0.0025, runs through both, so the pauses hold it alone.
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
        const auto made = makeRoomTone (chapter, 264600, tone, chapter.length() / 2);
        check (made && tone.getNumSamples() > 0, "room tone is generated from the pauses");

        if (made && tone.getNumSamples() >= 44100)
        {
            const auto* x = tone.getReadPointer (0);
            // Windows of 220 samples last about 5 ms, which gives some 200 levels a second. 264600
            // samples would make 1202 windows.
            const auto n = tone.getNumSamples() / 220;
            std::vector<double> levels ((size_t) n);

            for (int k = 0; k < n; ++k)
            {
                double sum = 0.0;
                for (int i = 220 * k; i < 220 * k + 220; ++i)
                    sum += (double) x[i] * (double) x[i];

                // The floor of 1e-20, or -200 dB, keeps the logarithm finite when a window is all
                // zeros.
                levels[(size_t) k] = 10.0 * std::log10 (std::max (sum / 220.0, 1e-20));
            }

            double s = 0.0, a = 0.0;

            // Leaves out 100 windows, about half a second, at each end, so the start and end of
            // the tone do not count. That leaves m = n - 200, for example 1002 of 1202, and the
            // guard keeps m from being zero in the divisions below.
            if (n >= 201)
            {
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
                    // One term of a Fourier sum, picking out the part of the level curve that
                    // swings at 8 Hz, with 200 windows counted as a second. The mean is already
                    // taken off, so the steady level does not add to it.
                    S += d * std::sin (juce::MathConstants<double>::twoPi * 8.0 * k / 200.0);
                    C += d * std::cos (juce::MathConstants<double>::twoPi * 8.0 * k / 200.0);
                }

                // s is the standard deviation of the level, which covers movement of every kind. a
                // is the size of the 8 Hz swing alone, so a small but regular pulse can fail the
                // second check while passing the first.
                s = std::sqrt (spread / m);
                a = 2.0 * std::sqrt (S * S + C * C) / m;
            }

            float p = 0.0f;
            for (int i = 0; i < tone.getNumSamples(); ++i)
                p = std::max (p, std::abs (x[i]));

            check (s < 1.0, "its level holds steady: " + juce::String (s, 2) + " dB of movement, where the Hann window gave 1.15");
            check (a < 0.25, "and none of what is left sits at the grain rate: " + juce::String (a, 3) + " dB at "
                                 + juce::String (8) + " Hz");
            // The noise in the pauses peaks at 0.0025, inside these limits. A peak near 0 would
            // mean silence, and one above 0.05 would mean that some of the voice got in.
            check (p > 0.0002f && p < 0.05f, "and it is still room tone: peak " + juce::String ((double) p, 5));
        }
    }

    folder.deleteRecursively();
}

// Goes from the gain curves, through finding and planning a join on plain segment lists, to fades
// rendered on real lanes. The planning checks need no audio. The rendered ones use clips of
// constant level, so the gain at a position can be read straight from the sample there.
void SelfTest::fadesAndCrossfades()
{
    heading ("fades, and crossfading two clips");

    // The curves the fades use, written out here.
    auto fadeGain = [] (int i, int n, bool fadeIn)
    {
        // With fewer than two samples n - 1 would not be a usable divisor, so the gain is the
        // value the fade ends on: 1 for in, 0 for out.
        if (n < 2)
            return fadeIn ? 1.0f : 0.0f;

        const auto t = juce::jlimit (0.0, 1.0, (double) i / (double) (n - 1));
        return (float) (fadeIn ? t : 1.0 - t);
    };

    const auto halfPi = juce::MathConstants<double>::halfPi;
    auto gainIn = [halfPi] (double t) { return (float) std::sin (juce::jlimit (0.0, 1.0, t) * halfPi); };
    auto gainOut = [halfPi] (double t) { return (float) std::cos (juce::jlimit (0.0, 1.0, t) * halfPi); };

    // Five samples give the gains 0, 0.25, 0.5, 0.75 and 1, which floats hold exactly, so the
    // checks can use ==.
    constexpr int n = 5;
    check (fadeGain (0, n, true) == 0.0f, "a fade in starts at silence");
    check (fadeGain (n - 1, n, true) == 1.0f, "and reaches full level at the last sample, not one short of it");
    check (fadeGain (0, n, false) == 1.0f, "a fade out starts at full level");
    check (fadeGain (n - 1, n, false) == 0.0f, "and ends at silence");
    check (fadeGain (n / 2, n, true) == 0.5f && fadeGain (n / 2, n, false) == 0.5f,
           "halfway through a fade is half the amplitude -- a straight line");

    // Sine squared plus cosine squared is 1. Halfway through, both gains are about 0.707, not the
    // 0.5 a straight line would give.
    float worstPower = 0.0f;
    for (int i = 0; i < 1000; ++i)
    {
        const auto t = i / 999.0;
        const auto in = gainIn (t), out = gainOut (t);
        worstPower = std::max (worstPower, std::abs (in * in + out * out - 1.0f));
    }

    check (worstPower < 0.0001f, "the crossfade curves hold the power level all the way through: worst error "
                                     + juce::String ((double) worstPower, 6));
    check (gainOut (0.0) == 1.0f && gainIn (0.0) == 0.0f, "at the start of a crossfade you hear the first clip and nothing else");
    // The cosine of a rounded pi / 2 is tiny but not quite 0, hence the tolerance on that one
    // value.
    check (gainIn (1.0) == 1.0f && std::abs (gainOut (1.0)) < 1.0e-6f, "and at the end the second clip and nothing else");

    // Each triple is the take, the offset within it and the length, with take -1 for silence. The
    // cast is needed because brace initialisation does not allow narrowing from 64 to 32 bits.
    auto list = [] (std::initializer_list<std::array<juce::int64, 3>> pieces)
    {
        std::vector<Segment> segments;
        for (auto& p : pieces)
            segments.push_back ({ (juce::int32) p[0], p[1], p[2], false, 1.0f });
        return segments;
    };

    // E1 is two clips that meet at 1000. E2 is the same, but its first clip is split at 600 and
    // carries on in the next entry. E3 has 500 samples of silence between the clips, E4 has joins
    // at 1000 and 2000, and the second clip in E5 is only 60 long.
    const auto E1 = list ({ { 0, 0, 1000 }, { 1, 0, 1000 } });
    const auto E2 = list ({ { 0, 0, 600 }, { 0, 600, 400 }, { 1, 0, 1000 } });
    const auto E3 = list ({ { 0, 0, 1000 }, { -1, 0, 500 }, { 1, 0, 1000 } });
    const auto E4 = list ({ { 0, 0, 1000 }, { 1, 0, 1000 }, { 2, 0, 1000 } });
    const auto E5 = list ({ { 0, 0, 1000 }, { 1, 0, 60 } });

    {
        const auto j = fades::findJoin (E1, 900, 1100);
        check (j.found && j.joinPos == 1000 && j.leftLen == 1000 && j.rightLen == 1000,
               "the join between two butted clips is found, with both sides");
    }
    {
        // The entries meet at 600, inside the selection, but the second goes on in the same take
        // where the first stops, so it must not count towards moreThanOne either.
        const auto j = fades::findJoin (E2, 400, 800);
        check (! j.found && ! j.moreThanOne, "a clip held in two entries has no join inside it -- crossfading a music bed "
                                             "with itself is not a thing anybody asked for");
    }
    {
        const auto j = fades::findJoin (E2, 900, 1100);
        check (j.found && j.joinPos == 1000 && j.leftLen == 1000,
               "and the clip before a real join is measured whole, all 1000 of it, not just the entry nearest the join: "
                   + juce::String (j.leftLen));
    }
    check (! fades::findJoin (E1, 100, 400).found, "a selection inside one clip has no join in it");
    check (! fades::findJoin (E1, 1000, 1500).found, "nor does one that starts exactly on the join -- a boundary on the "
                                                     "edge of a selection is as likely to be the clip you are selecting away from");
    check (! fades::findJoin (E1, 500, 1000).found, "or one that ends exactly on it");
    check (! fades::findJoin (E3, 900, 1600).found, "a clip against silence is an edge, not a join: there is nothing on "
                                                    "the other side to fade into");
    {
        const auto j = fades::findJoin (E4, 900, 2100);
        check (j.moreThanOne && ! j.found, "two joins in one selection is a question, not an instruction, and it says so "
                                           "rather than picking one");
    }

    // The join is at 1000, so this selection reaches 200 to each side. The next one reaches 50 to
    // the left and 400 to the right, and the smaller figure wins.
    check (fades::planCrossfade (E1, 800, 1200).half == 200, "an even selection gives a crossfade as long as each side of it");
    check (fades::planCrossfade (E1, 950, 1400).half == 50, "a lopsided one is held to the shorter side -- a crossfade is "
                                                            "symmetrical or it is not a crossfade");
    {
        // The selection reaches 200 to the left and 60 to the right, and the right clip is 60
        // long. The expected 59 is one sample short of using up the whole clip.
        const auto plan = fades::planCrossfade (E5, 800, 1060);
        check (plan.half == 59, "and neither clip can give more than it has: " + juce::String (plan.half));
    }
    {
        const auto plan = fades::planCrossfade (E1, 999, 1001);
        auto refused = plan.half <= 0 || plan.error.isNotEmpty();

        // A half of 0 is not enough to pass: the plan must also carry an error text.
        if (refused)
            refused = fades::planCrossfade (E1, 999, 1001).error.isNotEmpty();

        check (refused, "too little of either side and it refuses with something to do about it");
    }

    // The folder name is fixed, so files left by a run that stopped early are deleted before new
    // ones are written.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-fades");
    folder.deleteRecursively();
    folder.createDirectory();
    const auto rendered = folder.getChildFile ("rendered");

    auto writeClip = [&folder] (const juce::String& name, float level)
    {
        return writeBuffer (folder, name, constantAudio (1, 44100, level, 0.0f), 44100.0);
    };

    const auto loud = writeClip ("loud", 0.5f);
    const auto quiet = writeClip ("quiet", 0.25f);
    check (loud.existsAsFile() && quiet.existsAsFile(), "two clips to fade");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto makeLane = []
    {
        auto lane = std::make_unique<Chapter>();
        lane->setSampleRate (44100.0);
        lane->channels = 1;
        return lane;
    };

    auto addClip = [&formats] (Chapter& lane, const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        return reader != nullptr ? lane.addTake (file, std::move (reader), nullptr) : -1;
    };

    auto sampleAt = [] (const Chapter& lane, juce::int64 at)
    {
        juce::AudioBuffer<float> one (1, 1);
        one.clear();
        lane.read (one, 1, at);
        return one.getSample (0, 0);
    };

    {
        auto lane = makeLane();
        const auto l = addClip (*lane, loud), q = addClip (*lane, quiet), l2 = addClip (*lane, loud);
        // Clips at 0 to 1 s, 1 to 2 s and 3 to 4 s, with a gap between 2 and 3 s. The last clip is
        // there to show whether anything after the crossfade moves.
        lane->placeAt (0, l, 0, 44100);
        lane->placeAt (44100, q, 0, 44100);
        lane->placeAt (132300, l2, 0, 44100);
        const auto before = lane->length();
        check (before == 176400, "four seconds of lane to start with: " + juce::String (before));

        juce::String error;
        // The selection reaches 11025 samples to each side of the join at 44100. The second clip
        // slides back by that much, so the two overlap from 33075 to 44100 and the second ends at
        // 77175 instead of 88200.
        const auto crossfaded = fades::applyCrossfade (*lane, rendered, 33075, 55125, error);
        check (crossfaded, "the crossfade runs: " + error);

        if (crossfaded)
        {
            check (lane->length() == before, "THE LANE IS THE SAME LENGTH IT WAS. The second clip slid back by a quarter "
                                             "second and the gap that opened at its end was left as silence, so nothing "
                                             "downstream moved: " + juce::String (lane->length()));
            check (std::abs (sampleAt (*lane, 154350) - 0.5f) < 0.01f, "and the clip two seconds further along has not budged");

            // The middle of the overlap is 33075 + 5512.5, rounded up. Both gains are about 0.7071
            // there, so the level is 0.7071 x (0.5 + 0.25) = 0.5303.
            const auto middle = sampleAt (*lane, 38588);
            check (std::abs (middle - 0.5303325f) < 0.02f, "the middle of the crossfade is both clips at equal power: "
                                                               + juce::String ((double) middle, 4) + ", wanted "
                                                               + juce::String (0.5303325, 4));
            check (middle > 0.3f, "which is to say it does NOT go to silence in the middle, which is what fading one down "
                                  "and the other up would have done");
            check (std::abs (sampleAt (*lane, 66150) - 0.25f) < 0.01f, "past the crossfade the second clip is itself again");
            // Halfway between the new end of the second clip at 77175 and its old end at 88200.
            check (std::abs (sampleAt (*lane, 82688)) < 0.00001f, "and where it used to end there is silence");

            lane->undo();
            check (std::abs (sampleAt (*lane, 38588) - 0.5f) < 0.01f && lane->length() == before,
                   "one undo takes the whole crossfade back");
        }
    }

    {
        auto lane = makeLane();
        lane->placeAt (0, addClip (*lane, loud), 0, 44100);

        juce::String error;
        // The false asks for a fade out, here over the whole clip. On a constant 0.5 a straight
        // line gives 0.5 at the start, 0.25 at sample 22050 and 0 at the last sample, 44099.
        const auto faded = fades::applyFade (*lane, rendered, 0, 44100, false, error);
        check (faded, "a fade out runs: " + error);

        if (faded)
        {
            juce::AudioBuffer<float> render (1, 44100);
            render.clear();
            lane->read (render, 44100, 0);

            check (lane->length() == 44100, "the fade is exactly as long as what it replaced, so nothing moved");
            check (std::abs (render.getSample (0, 0) - 0.5f) < 0.05f,
                   "it starts at full level: " + juce::String ((double) render.getSample (0, 0), 3));
            check (std::abs (render.getSample (0, 22050) - 0.25f) < 0.02f,
                   "is half way down in the middle: " + juce::String ((double) render.getSample (0, 22050), 3));
            check (std::abs (render.getSample (0, 44099)) < 0.01f, "and arrives at silence");
        }
    }

    {
        auto lane = makeLane();
        lane->placeAt (44100, addClip (*lane, loud), 0, 44100);

        juce::String error;
        // The clip lies from 44100 to 88200, and the fade is asked for from half a second before
        // it to half a second after it. The parts over empty lane must not turn into audio of
        // their own.
        const auto faded = fades::applyFade (*lane, rendered, 22050, 110250, true, error);
        check (faded, "a fade drawn past both ends of a clip runs: " + error);

        if (faded)
        {
            juce::int64 start = 0, end = 0;
            const auto found = lane->clipAt (66150, start, end);
            check (found && start == 44100 && end == 88200, "the clip is still one clip, with the edges it had: "
                                                                 + juce::String (start) + " to " + juce::String (end));

            juce::int64 a = 0, b = 0;
            // 33075 and 99225 are inside the range asked for but outside the clip, so silence
            // rendered into the lane as a clip would be found here.
            check (! lane->clipAt (33075, a, b), "the air before it is still air, not a second clip with a handle on it");
            check (! lane->clipAt (99225, a, b), "and so is the air after it");
            check (lane->length() == 88200, "and the lane is the length it was: " + juce::String (lane->length()));
        }
    }

    folder.deleteRecursively();
}

} // namespace lk
