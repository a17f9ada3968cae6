// The self-check's sections: The panels.

#include "SelfTest.h"

#include "DevicePanel.h"
#include "EditBar.h"
#include "MainComponent.h"
#include "TrackPanels.h"

#include <memory>

namespace lk
{

// Checks the rules behind the panels: how a wanted buffer size is matched to a device, how each
// panel is left, and what happens to an edit step when its panel disappears. The snapping and
// abandonment rules are called directly as plain functions, while the panels are built, laid out
// and clicked through their own button handlers. The undo cases run on bare chapters to show what
// an open gesture does to later edits. The last section reads the program's source text and checks
// which calls the timer makes, and in what order.
void SelfTest::audioResponseSnapping()
{
    heading ("audio response, snapped to what the device offers");

    const auto fast = latencyTargets[0], normal = latencyTargets[1], safe = latencyTargets[2];
    const juce::Array<int> ordinary { 32, 64, 128, 256, 512, 1024, 2048 };
    const juce::Array<int> coarse { 144, 288, 576, 1152 };
    const juce::Array<int> tie { 100, 200 };
    const juce::Array<int> single { 480 };
    const juce::Array<int> none;

    check (nearestBufferSize (fast, ordinary) == 128 && nearestBufferSize (normal, ordinary) == 256
               && nearestBufferSize (safe, ordinary) == 1024,
           "on an ordinary interface the three land exactly on 128, 256 and 1024");
    // For a target of 128 the nearest of 144, 288, 576 and 1152 is 144, 16 away. In the same way
    // 256 goes to 288, 32 away, and 1024 goes to 1152, 128 away.
    check (nearestBufferSize (fast, coarse) == 144, "an interface whose smallest is 144 gives 144 for Fast, not a claim of 128");
    check (nearestBufferSize (normal, coarse) == 288, "and 288 for Normal");
    check (nearestBufferSize (safe, coarse) == 1152, "and 1152 for Safe");

    {
        const int sizes[3] = { nearestBufferSize (fast, single), nearestBufferSize (normal, single), nearestBufferSize (safe, single) };
        // All three sizes are equal here, so 480 matches every choice, and the lowest index, 0,
        // has to be the one returned.
        check (sizes[0] == 480 && sizes[1] == 480 && sizes[2] == 480 && choiceForBufferSize (480, sizes) == 0,
               "an interface offering one size gives that size for all three, and the panel says so rather than "
               "lighting three different buttons");
    }

    // 150 lies exactly 50 from both 100 and 200, so distance alone cannot decide.
    const auto first = nearestBufferSize (150, tie);
    const auto second = nearestBufferSize (150, tie);
    const auto third = nearestBufferSize (150, tie);
    check (first == 100 && second == third,
           "a tie goes to the smaller, every time -- the lower latency of two equally close answers, and repeatable");

    // With an empty list there is nothing to snap to, and the target itself comes back unchanged.
    check (nearestBufferSize (fast, none) == 128 && nearestBufferSize (normal, none) == 256 && nearestBufferSize (safe, none) == 1024,
           "and a device that reports no sizes at all is taken at its word");
    check (fast < normal && normal < safe, "Fast, Normal and Safe are in that order");
    check (safe > 2 * normal, "and Safe is a real safety valve rather than one step down from Normal (" + juce::String (safe)
                                  + " against " + juce::String (normal) + ")");
}

void SelfTest::panelsHaveAWayOut()
{
    heading ("the panels can be got out of");

    {
        auto bar = std::make_unique<EditBar> (2.5, 0.0, true);
        // Setting the size is what makes the component lay out its children, so this has to come
        // before the button's bounds are read.
        bar->setBounds (bar->getX(), bar->getY(), 432, 220);

        juce::TextButton* apply = nullptr;

        for (auto* child : bar->getChildren())
        {
            // Children come back as plain components, so the button is found by casting and then
            // by its label. Changing the wording on the button makes this lookup fail.
            if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == "Apply")
            {
                apply = b;
                break;
            }
        }

        check (apply != nullptr, "the right-click panel has an Apply button");

        if (apply != nullptr)
        {
            const auto b = apply->getBounds();
            // Bounds are relative to the panel: the button must start in the lowest 60 of the 220
            // pixels and leave at least 6 below it. The width limit of 216 is half of 432.
            check (b.getY() > 160 && b.getBottom() <= 214, "along the bottom of the panel: " + b.toString());
            check (b.getWidth() > 216, "across it rather than tucked into a corner: " + juce::String (b.getWidth()) + " of " + "432");
            check (bar->getHeight() == 220,
                   "and the panel grew to make room for it rather than taking the dials' space: " + juce::String ("220") + " px");

            int done = 0;
            bar->onDone = [&done] { ++done; };
            // The handler is called directly, with no mouse event involved. Counting the exits
            // catches a second call as well as none.
            apply->onClick();
            check (done == 1, "pressing it takes the same exit the action buttons take, which is what finishes a repair "
                              "that is waiting to be rendered");
        }
    }

    Session session;
    session.addTrack();
    auto panel = std::make_unique<ImmersionPanel> (session);
    // The panel's size depends on the number of tracks, so the track is added before the size is
    // asked for.
    const auto size = ImmersionPanel::wantedSize (session.trackCount());
    panel->setBounds (panel->getX(), panel->getY(), size.first, size.second);

    juce::TextButton* ok = nullptr;

    for (auto* child : panel->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && ok == nullptr && b->getButtonText() == "OK")
            ok = b;

    check (ok != nullptr, "the Immersion panel has its OK button");

    if (ok != nullptr)
    {
        int closes = 0;
        panel->onClose = [&closes] { ++closes; };
        ok->onClick();
        check (closes == 1, "and it asks the window to close the panel");
    }

    // The panel was built on the session, so it is taken down while the session still exists.
    panel.reset();
}

//==============================================================================
// 52 clicking away from the right-click panel: a gesture left open folds every
// later edit into one step, and the rule that tells the timer a panel was left.
void SelfTest::clickingAwayFromThePanel()
{
    heading ("clicking away from the right-click panel");

    {
        Chapter a;
        // Laid before the gesture opens, these 1000 samples are a step of their own, and the undo
        // below stops here instead of emptying the chapter.
        a.replaceRange (0, 0, 0, 0, 1000, false);
        a.beginGesture();
        // Swapping 100 samples for 50 leaves 950, and the insertion of 30 at 400 makes 980. Both
        // fall inside the one open gesture, so undo goes from 980 straight back to 1000.
        a.replaceRange (100, 200, 1, 0, 50, false);
        a.replaceRange (400, 400, 2, 0, 30, false);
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
            // Clearing the flag under the chapter's lock ends the gesture, so the next edit starts
            // a new undo step. The length is 950 here, 980 after the insertion, and 950 again
            // after one undo.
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

    // The first argument says whether an edit step is open, the second whether the panel is still
    // up. These checks cover all four combinations, and only open with no panel counts as
    // abandoned.
    check (MainComponent::panelAbandoned (true, false), "an edit step still open with the panel gone is an abandoned panel");
    check (! MainComponent::panelAbandoned (true, true), "the same step with the panel still up is just somebody thinking");
    check (! MainComponent::panelAbandoned (false, false), "and a panel that went out through Apply has nothing left to close");
    check (! MainComponent::panelAbandoned (false, true) && ! MainComponent::panelAbandoned (false, false),
           "nor has one that never edited anything");
}

//==============================================================================
// 54 the timer closes an abandoned panel by abandoning it (read from the source).
// The bar renders each Noise and Plosive click at once, so the tick has no render
// of its own to fire: a visit whose bar has gone is abandoned, never rendered.
void SelfTest::timerAbandonsTheAbandonedPanel()
{
    heading ("the timer closes an abandoned panel by abandoning it");

    const auto file = sourceFile ("MainComponent.cpp");

    // The section works on source text, so where the program runs without its source it reports
    // that and stops before any check.
    if (! file.existsAsFile())
    {
        sourceNotHere();
        return;
    }

    const auto text = file.loadFileAsString();
    const auto p = text.indexOf ("void MainComponent::timerCallback()");
    check (p >= 0, "the timer is where it was");

    if (p < 0)
        return;

    // The slice runs to the next member definition that starts a line with void, or to the end of
    // the text. A member with another return type in between does not end it, and its calls would
    // be counted as the timer's.
    auto end = text.indexOf (p + 10, "\nvoid MainComponent::");
    const auto tick = text.substring (p, end < 0 ? text.length() : end);

    const auto count = [&tick] (const juce::String& snippet)
    {
        int n = 0;

        // The search resumes after each hit, so no occurrence is counted twice. It matches raw
        // text, which means that naming one of these calls in a comment inside the timer changes
        // the count too.
        for (int at = tick.indexOf (snippet); at >= 0; at = tick.indexOf (at + snippet.length(), snippet))
            ++n;

        return n;
    };

    const auto abandons = count ("abandonPanelEdits()");
    const auto ends = count ("endPanelGesture()");
    const auto renders = count ("flushPendingRender()");
    const auto a = tick.indexOf ("abandonPanelEdits()");
    const auto r = tick.indexOf ("refreshButtons()");

    check (abandons == 1, "the timer closes an abandoned panel in exactly one place: " + juce::String (abandons) + " site(s)");
    check (ends == 0, "and never ends the visit the Apply way from there -- that is the panel's own exit, which is the only "
                      "thing that knows Apply was pressed: " + juce::String (ends) + " site(s)");
    check (renders == 0, "and fires no repair render: the bar renders each click at once, so a visit whose bar has gone "
                         "is abandoned, never rendered: " + juce::String (renders) + " site(s)");
    // indexOf gives -1 for text it cannot find. Requiring a >= 0 and r > a therefore demands that
    // both calls are present as well as in this order.
    check (a >= 0 && r > a, "and the abandon runs early in the tick, before the buttons and menus are refreshed from it");
    // The match is literal, spacing and argument name included, so renaming panelGesture means
    // changing this string too.
    check (tick.contains ("panelAbandoned (panelGesture,"), "guarded by panelAbandoned, which has its own truth table above");
}

} // namespace lk
