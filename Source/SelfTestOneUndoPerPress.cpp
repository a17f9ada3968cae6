// The self-check's section "one press, one undo".

#include "SelfTest.h"

#include "MasterSettings.h"
#include "Mastering.h"

#include <cmath>
#include <memory>
#include <vector>

// Checks that a command made of several edits is taken back by a single undo. The first block
// masters a synthetic chapter, drops in three raw patches, masters again and undoes once,
// comparing samples from before and after. The second works on segments alone: a gesture wraps a
// truncate and a replace, and one undo has to reverse both.
void lk::SelfTest::oneUndoPerPress()
{
    heading ("one press, one undo");

    const auto folder = makeTempFolder ("lk-undo");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    {
        std::vector<float> take (529200);
        // A fixed seed gives the same noise on each run.
        juce::Random random (71);
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (int i = 0; i < 529200; ++i)
        {
            const auto t = i / 44100.0;
            // Twelve seconds in which a 150 Hz tone with three overtones sounds for 1.3 s of every
            // 2, like phrases with pauses. The faint noise added below runs through the pauses
            // too, so they are not digital silence.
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
        // Mastered before the patches go in, so that the raw runs counted later are the patches
        // and nothing else.
        check (masterRawWithin (chapter, masters, settings, 0, chapter.length(), error, nullptr), "a chapter masters");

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
                // Swaps 0.6 s for 0.6 s, so the chapter's length holds. The patches start at 2, 5
                // and 8 seconds, and the mastered audio left between them keeps them three
                // separate runs.
                chapter.replaceRange (88200 + 132300 * k, 114660 + 132300 * k, take, 0, 26460, false);
            }
        }

        const auto runs = chapter.rawRunsWithin (0, chapter.length());
        check (runs.size() == 3, "three pickups make three raw runs: " + juce::String ((int) runs.size()));

        const auto n = (int) std::min<juce::int64> (chapter.length(), 529200);
        juce::AudioBuffer<float> before (1, std::max (1, n));
        before.clear();
        // Captured after the patches and before the second mastering, the state that undo has to
        // return to.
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

        // No tolerance: undo has to bring back the earlier audio itself, not something close to
        // it.
        check (worst == 0.0f, "and the chapter is exactly what it was before the press: " + juce::String (worst, 9));
    }

    {
        Chapter chapter;
        // No audio is added for take 0; only the segment list is exercised here.
        chapter.replaceRange (0, 0, 0, 0, 1000, false);
        check (chapter.length() == 1000, "a chapter of one take");

        // Joins the next two edits into one undo step. The length goes 1000, 400, 650, and if they
        // were separate steps a single undo would stop at 400.
        chapter.beginGesture();
        chapter.truncate (400);
        chapter.replaceRange (400, 400, 1, 0, 250, false);
        {
            const juce::ScopedLock sl (chapter.lock);
            // Ends the gesture, under the chapter's lock, before the undo is asked for.
            chapter.gestureOpen = false;
        }
        check (chapter.length() == 650, "a roll-in shortens then adds: " + juce::String (chapter.length()));

        chapter.undo();
        check (chapter.length() == 1000, "and ONE undo brings the whole thing back: " + juce::String (chapter.length()));
        check (shape (chapter) == "[0:0+1000]", "with the tail restored rather than half of it: " + shape (chapter));
    }

    folder.deleteRecursively();
}

