// The self-check's opening group: pickup mastering and raw runs.

#include "SelfTest.h"

#include "MasterSettings.h"
#include "Mastering.h"

#include <cmath>

// Covers mastering of a short recording and the search for stretches that still need it. The first
// part masters three seconds of quiet noise and compares the level before and after, then looks at
// the flag on every segment. The second part sets such flags by hand on a chapter without audio
// and checks which ranges rawRunsWithin reports.
void lk::SelfTest::pickupMasteringAndRawRuns()
{
    // A three-second pickup of quiet, syllable-like noise.
    {
        const auto folder = makeTempFolder ("lk-pickup");
        const auto file = folder.getChildFile ("raw.wav");

        {
            juce::AudioBuffer<float> raw (1, 132300);
            juce::Random random (1234);

            for (int i = 0; i < 132300; ++i)
            {
                const auto n = 2.0f * random.nextFloat() - 1.0f;
                // The envelope swings between 0.1 and 1.0 times 0.018 at 3.5 Hz. Together with the
                // noise that comes to about -43.6 dB RMS, well under the -30 checked below.
                const auto e = (0.45f * std::sin ((float) i * 21.99115f / 44100.0f) + 0.55f) * 0.018f;
                raw.setSample (0, i, n * e);
            }

            // The name given here has to agree with the raw.wav path above, which is the file laid
            // into the chapter.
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
                // Measured first, because masterRange changes this same chapter.
                const auto before = measureChapter (chapter, 44100.0, nullptr).rms;
                const MasterSettings settings;
                juce::String error;
                const auto mastered = masterRange (chapter, folder, settings, 0, 132300, error, nullptr);

                check (mastered, "a three-second pickup masters: " + (mastered ? juce::String ("yes") : error));

                if (mastered)
                {
                    check (before < -30.0, "the raw pickup starts well below target at " + juce::String (before, 1) + " dB");

                    const auto after = measureChapter (chapter, 44100.0, nullptr).rms;
                    check (std::abs (after - settings.target) < 3.0,
                           "and the seeded level stage lands it at " + juce::String (after, 1)
                               + " dB, against a target of " + juce::String (settings.target, 1));

                    bool allMastered = false;
                    {
                        const juce::ScopedLock sl (chapter.lock);
                        // Starting from "not empty" keeps a chapter without segments from passing
                        // as fully mastered.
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
        chapter.replaceRange (0, 0, 0, 0, 100, false);

        {
            const juce::ScopedLock sl (chapter.lock);
            for (auto& segment : chapter.segments)
                segment.mastered = true;
            // The flags were written directly into the segments, so the version is advanced by
            // hand, still under the lock.
            chapter.version.fetch_add (1);
        }

        chapter.replaceRange (100, 100, 1, 0, 60, false);

        const auto whole = chapter.rawRunsWithin (0, chapter.length());
        check (whole.size() == 1, "a chapter with one raw stretch reports one run");
        // The size is tested again because && stops there, so whole[0] is not touched when the
        // list is empty.
        check (whole.size() == 1 && whole[0].first == 100 && whole[0].second == 160,
               "and it is exactly the raw part, not the whole selection");
        // Ranges stop before their end position: 0 to 100 only touches the raw part that starts at
        // 100.
        check (chapter.rawRunsWithin (0, 100).empty(), "a selection inside mastered audio has nothing to master");
        check (! chapter.rawRunsWithin (50, 120).empty(), "one straddling the seam does");
        const auto seam = chapter.rawRunsWithin (50, 120);
        // The run 100 to 160 is clipped to the selection 50 to 120, leaving 100 to 120.
        check (seam.size() == 1 && seam[0].first == 100 && seam[0].second == 120,
               "and only the raw part of it is offered up");

        // Ten mastered samples give way to ten raw ones, so the length stays 160 and the runs are
        // 20 to 30 and 100 to 160.
        chapter.replaceRange (20, 30, 2, 0, 10, false);
        check (chapter.rawRunsWithin (0, chapter.length()).size() == 2, "two separated raw stretches report as two runs");
    }
}

