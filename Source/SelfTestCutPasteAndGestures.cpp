// The self-check's opening group: cut, paste and edit gestures.

#include "SelfTest.h"

#include "Mastering.h"

#include <cmath>
#include <memory>
#include <vector>

// Runs cut, paste, gain gestures and pause stretching on one chapter made of three takes, checking
// lengths and samples after each step. The steps build on each other: each one starts from the
// state the previous one left, so the order of takes and the lengths quoted later depend on all
// the edits before. Most edits are undone or reversed, and the proof is that the chapter returns
// to the same length and the same audio.
void lk::SelfTest::cutPasteAndGestures()
{
    const auto folder = makeTempFolder ("lk-edit");

    {
        // The chapter, with the readers it was given, is destroyed at the end of this block,
        // before the folder is deleted.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        auto makeTake = [&] (const juce::String& name, float level)
        {
            const auto file = folder.getChildFile (name);
            std::vector<float> samples (44100, level);
            juce::Random random (42);

            // The first 33075 samples, 0.75 s, keep the constant level; the last 11025, 0.25 s,
            // become faint noise that serves as the pause stretched later. The seed is the same
            // for each take, so their pauses are identical.
            for (int i = 33075; i < 44100; ++i)
                samples[(size_t) i] = (2.0f * random.nextFloat() - 1.0f) * 0.0006f;

            writeFloatWav (file, samples.data(), 44100, 44100.0);
            return chapter.addTake (file, std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)),
                                    nullptr);
        };

        auto sampleAt = [&chapter] (juce::int64 second)
        {
            juce::AudioBuffer<float> one (1, 1);
            one.clear();
            // Reads the middle of the given second, where a take still has its constant level:
            // second 1 gives sample 66150, which is 22050 into its take and well before the noise
            // at 33075.
            chapter.read (one, 1, second * 44100 + 22050);
            return one.getSample (0, 0);
        };

        auto worstDifference = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
        {
            // Only the length both buffers share is compared, and the largest single difference is
            // returned, so one wrong sample is enough to fail a check.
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

        // What is lifted out is a list of segments and not a buffer of audio, so its length is the
        // sum over them.
        const auto clip = chapter.extract (44100, 88200);
        juce::int64 clipLength = 0;
        for (auto& s : clip)
            clipLength += s.len;

        check (clipLength == 44100, "the middle second lifts out whole");
        // Take -1 with length 0 puts nothing in place of the range, which makes this a plain
        // delete: 132300 becomes 88200.
        chapter.replaceRange (44100, 88200, -1, 0, 0, false);
        check (chapter.length() == 88200, "and the chapter is a second shorter");
        check (std::abs (sampleAt (1) - 0.3f) < 0.01f, "and the third take has closed the gap");

        // The pasted range is empty and sits at the end, so nothing is replaced. The order of the
        // takes is now a, d, b, which is why second 1 is expected to read 0.3 and second 2 to read
        // 0.2.
        chapter.splice (chapter.length(), chapter.length(), clip);
        check (chapter.length() == 132300, "pasting it at the end restores the length");
        check (std::abs (sampleAt (2) - 0.2f) < 0.01f, "and it is the audio that was cut, where it was put");
        check (std::abs (sampleAt (0) - 0.1f) < 0.01f && std::abs (sampleAt (1) - 0.3f) < 0.01f,
               "and everything else is where it was left");

        juce::AudioBuffer<float> before (1, 132300), after (1, 132300);
        chapter.read (before, 132300, 0);
        // The clip has to be lifted before the delete; it then goes back at 44100 through an empty
        // range, exactly where the cut closed up.
        const auto fresh = chapter.extract (44100, 88200);
        chapter.replaceRange (44100, 88200, -1, 0, 0, false);
        chapter.splice (44100, 44100, fresh);
        chapter.read (after, 132300, 0);
        const auto worst = worstDifference (before, after);
        check (worst < 0.000001f, "cut and paste in place changes nothing (worst " + juce::String ((double) worst, 8) + ")");

        // The cuts fell on the joins between takes, so three takes have to remain three segments
        // after all the cutting and pasting.
        const auto count = (int) chapter.snapshot().size();
        check (count == 3, "and the list does not grow with every edit (" + juce::String (count) + " segments)");

        const auto len0 = chapter.length();
        // Eight steps of 0.5 dB add up to 4 dB on the first second. Since they share one gesture,
        // a single undo has to bring the gain at sample 100 back to 0 and not to 3.5.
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

        // This is the noise at the end of the first take, so L comes to 11025 samples. The
        // segments are kept because both calls below are given the original pause.
        const auto pause = chapter.extract (33075, 44100);
        juce::int64 L = 0;
        for (auto& s : pause)
            L += s.len;

        chapter.read (atPause, 2048, 33075);
        // The pause goes from 11025 to 28665 samples, 0.4 s longer. The two lengths passed are the
        // one it has now and the one wanted.
        const auto stretched = setGapLength (chapter, folder, 33075, pause, L, L + 17640, error);
        check (stretched, "a pause stretches: " + (stretched ? juce::String ("yes") : error));

        if (stretched)
        {
            check (std::abs (chapter.length() - len0 - 17640) < 4, "and the chapter gets longer by exactly that much");

            error.clear();
            // The current length is now L + 17640, while the segments are still those of the
            // untouched pause. The growth had a few samples of tolerance; the way back has none,
            // in length or in audio.
            const auto shrunk = setGapLength (chapter, folder, 33075, pause, L + 17640, L, error);
            check (shrunk, "and shrinks back: " + (shrunk ? juce::String ("yes") : error));
            check (chapter.length() == len0, "to exactly the length it was (" + juce::String (chapter.length()) + ")");

            chapter.read (again, 2048, 33075);
            const auto w = worstDifference (atPause, again);
            check (w < 0.000001f, "and to exactly the audio it was, sample for sample (worst "
                                      + juce::String ((double) w, 8) + ")");
        }

        const auto len1 = chapter.length();
        // Position 22050 is in the middle of the constant level, where there is no pause. The
        // audio there is kept for comparison before the gap opens.
        chapter.read (atPause, 2048, 22050);
        error.clear();
        // With no segments and a current length of 0, the gap is opened from nothing: 13230
        // samples are 0.3 s.
        const auto grown = setGapLength (chapter, folder, 22050, {}, 0, 13230, error);
        check (grown, "a pause can be grown from nothing at a cursor: " + (grown ? juce::String ("yes") : error));

        if (grown)
        {
            const auto growth = chapter.length() - len1;
            check (std::abs (growth - 13230) < 4, "and the chapter grows by exactly what was asked for ("
                                                      + juce::String (growth) + " of " + juce::String (13230) + ")");

            error.clear();
            const auto removed = setGapLength (chapter, folder, 22050, {}, 13230, 0, error);
            check (removed, "scrolling it back to nothing is allowed: " + (removed ? juce::String ("yes") : error));
            check (chapter.length() == len1, "and leaves the chapter exactly as long as it was ("
                                                 + juce::String (chapter.length()) + " of " + juce::String (len1) + ")");

            // The 2048 samples from the insertion point on have to be the ones that followed it
            // before the gap was opened.
            chapter.read (again, 2048, 22050);
            const auto w = worstDifference (atPause, again);
            check (w < 0.000001f, "with the audio either side untouched, sample for sample (worst "
                                      + juce::String ((double) w, 8) + ")");
        }
    }

    folder.deleteRecursively();
}

