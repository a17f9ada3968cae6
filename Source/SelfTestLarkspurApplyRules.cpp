// The self-check's section "Larkspur Apply: selection or track, mastered flag carried, one Undo".

#include "SelfTest.h"

#include "Larkspur.h"

// Applies the limiter to a four-second tone twice, each time in a fresh session, and compares
// peaks and prints taken before Apply, after it and after Undo. The first pass works on a
// selection in the middle, the second on a whole chapter whose first half is marked mastered. Both
// passes drop the same tone file, so the folder is deleted only at the end.
void lk::SelfTest::larkspurApplyRules()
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
        // Samples 0 to 35280 and 97020 to the end stay 8820 samples, 0.2 seconds, away from the
        // selection at 44100 to 88200, so the crossfades at its ends cannot reach the figures
        // compared.
        const auto a = peakRms (chapter, 0, 35280);
        const auto c = peakRms (chapter, 97020, 176400);

        juce::String error;
        larkspur::applyLarkspur (chapter, fx, larkspur::Module::Limiter, settings, 44100, 88200, error, {});

        const auto a2 = peakRms (chapter, 0, 35280);
        const auto inside = peakRms (chapter, 52920, 79380).first;
        const auto c2 = peakRms (chapter, 97020, 176400);

        // Exact equality is meant: untouched samples give the same peak and RMS, so there is no
        // tolerance.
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
        // Marking must come before the runs and the print are taken, because both are the
        // reference for later; it leaves one raw run, 88200 to 176400.
        chapter.markRangeMastered (0, 88200);
        const auto rawBefore = chapter.rawRunsWithin (0, chapter.length());
        const auto before = wholePrint (chapter);

        juce::String error;
        const auto applied = larkspur::applyLarkspur (chapter, fx, larkspur::Module::Limiter, settings,
                                                      0, chapter.length(), error, {});
        const auto rawAfter = chapter.rawRunsWithin (0, chapter.length());

        check (applied && peakRms (chapter, 4410, 83790).first <= -3.499,
               "the whole track, mastered half included: it ran over the mastered audio too -- not skipped, not refused");
        check (rawAfter == rawBefore && rawAfter.size() == 1 && rawAfter[0].first == 88200 && rawAfter[0].second == 176400,
               "and the mastered flag is carried: the mastered half is still mastered, the raw half still raw");

        chapter.undo();
        check (wholePrint (chapter) == before, "one Undo restores it exactly -- audio and mastered pattern -- for a mixed run too");
    }

    folder.deleteRecursively();
}

