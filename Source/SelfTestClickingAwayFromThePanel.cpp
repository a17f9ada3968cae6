// The self-check's section "clicking away from the right-click panel".

#include "SelfTest.h"

#include "MainComponent.h"

//==============================================================================
// 52 clicking away from the right-click panel: a gesture left open folds every
// later edit into one step, and the rule that tells the timer a panel was left.
void lk::SelfTest::clickingAwayFromThePanel()
{
    heading ("clicking away from the right-click panel");

    {
        // No takes are added, since lengths are all that is compared here; the take numbers 0, 1
        // and 2 just label the segments. The first insert comes before the gesture, so it is an
        // undo step of its own.
        Chapter a;
        a.replaceRange (0, 0, 0, 0, 1000, false);
        a.beginGesture();
        a.replaceRange (100, 200, 1, 0, 50, false);
        a.replaceRange (400, 400, 2, 0, 30, false);
        // 1000 samples less 100 plus 50 make 950, and the insert of 30 makes 980. One undo has to
        // land on 1000, not on 950.
        const auto len0 = a.length();
        a.undo();
        const auto len1 = a.length();

        check (len1 != len0, "undo does something");
        check (len1 == 1000, "with the gesture left open, one undo takes BOTH edits back to the start: "
                                 + juce::String (len1) + " -- which is why the panel has to close it");
    }

    {
        Chapter b;
        b.replaceRange (0, 0, 0, 0, 1000, false);
        b.beginGesture();
        b.replaceRange (100, 200, 1, 0, 50, false);

        {
            // The gesture is closed here by clearing its flag under the chapter's lock, not
            // through endGesture. The length is then 950, the next insert makes it 980 as a step
            // of its own, and undo returns to 950.
            const juce::ScopedLock sl (b.lock);
            b.gestureOpen = false;
        }

        const auto lenMid = b.length();
        b.replaceRange (400, 400, 2, 0, 30, false);
        b.undo();
        const auto lenEnd = b.length();

        check (lenEnd == lenMid, "closed properly, the same undo takes back only the later edit: " + juce::String (lenEnd)
                                     + " against " + juce::String (lenMid));
    }

    // The first argument says an edit step is open, the second that the panel is still up. All
    // four combinations are tried, and only open without a panel may answer true.
    check (MainComponent::panelAbandoned (true, false), "an edit step still open with the panel gone is an abandoned panel");
    check (! MainComponent::panelAbandoned (true, true), "the same step with the panel still up is just somebody thinking");
    check (! MainComponent::panelAbandoned (false, false), "and a panel that went out through Apply has nothing left to close");
    check (! MainComponent::panelAbandoned (false, true) && ! MainComponent::panelAbandoned (false, false),
           "nor has one that never edited anything");
}

