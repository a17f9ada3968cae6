// The self-check's section "how the window does it (read from the source, not run)".

#include "SelfTest.h"

//==============================================================================
// 64 how the window converts a dropped clip (read from the source, not run). A
// drop while any job runs, a conversion among them, is ignored without a box:
// the footer already says what is running.
void lk::SelfTest::poolDropReadFromSource()
{
    heading ("how the window does it (read from the source, not run)");

    // Nothing of the window is run here, only its text is searched; without the source file the
    // whole section is reported as unavailable and skipped.
    const auto file = sourceFile ("MainComponent.cpp");

    if (! file.existsAsFile())
    {
        sourceNotHere();
        return;
    }

    const auto s = file.loadFileAsString();
    // The checks below are text searches in these four cuts, so renaming a variable or
    // reformatting a matched line in the window's source changes the outcome even when the
    // behaviour stays the same.
    const auto d = cutFunction (s, "void MainComponent::dropClip");
    const auto f = cutFunction (s, "void MainComponent::filesDropped");
    const auto footer = cutFunction (s, "void MainComponent::paintFooter");
    const auto tick = cutFunction (s, "void MainComponent::timerCallback");

    const auto part = [] (const juce::String& text, int start, int end)
    {
        // indexOf gives -1 for text that is not found. A negative start is taken as 0, and an end
        // at or before the start gives an empty string.
        start = juce::jmax (0, start);
        return end > start ? text.substring (start, end) : juce::String();
    };

    const auto i = d.indexOf ("if (! drop.plan.convert)");
    const auto j = d.indexOf ("pool.addJob");
    const auto k = d.indexOf ("callAsync");
    // The branch is taken to end at the first closing brace indented by four spaces after its if.
    // Without the if, no end is looked for and the cut is empty.
    const auto atOnce = part (d, i, i < 0 ? -1 : d.indexOf (i, "\n    }\n"));
    const auto pooled = part (d, j, k);
    const auto back = k <= 0 ? d : d.substring (k);

    check (i > 0 && j > i && ! atOnce.contains ("jobName") && ! atOnce.contains ("converting") && ! atOnce.contains ("pool."),
           "a drop with nothing to convert is placed at once, with no job and no indicator");

    const auto shown = d.indexOf ("converting = "), named = d.indexOf ("jobName = ");
    // Both positions must lie below j, so this fails too when pool.addJob is not found: j is then
    // -1, and nothing at 0 or above is smaller.
    check (shown >= 0 && named >= 0 && shown < j && named < j,
           "a conversion is made a job, and shown, before it is handed to the pool");
    // The search for prepareDrop guards the list of absences: without callAsync the cut is empty,
    // and an empty text would otherwise pass them all.
    check (pooled.contains ("prepareDrop") && ! pooled.contains ("placeClip") && ! pooled.contains ("placeDropped")
               && ! pooled.contains ("applyImportRate") && ! pooled.contains ("self->session"),
           "on the pool: the copy, the conversion and the peaks -- and no edit to the session");

    const auto cleared = back.indexOf ("jobName.clear()"), way = back.indexOf ("if (! ok)");
    check (back.contains ("converting.clear()") && cleared >= 0 && way >= 0 && cleared < way,
           "when it comes back, the indicator goes first, before any way out -- so it cannot linger after a refusal or an error");

    const auto recheck = back.indexOf ("dropNoLongerFits"), placed = back.indexOf ("placeDropped");
    check (recheck >= 0 && placed >= 0 && recheck < placed, "and the re-check comes before the clip goes in");

    const auto busy = f.indexOf ("jobName.isNotEmpty()"), routed = f.indexOf ("dropClip (");
    check (busy > 0 && routed >= 0 && busy < routed && ! f.contains ("was still being converted"),
           "a drop while a conversion runs is ignored before it reaches dropClip, without a box over the footer that says so");

    const auto p1 = footer.indexOf ("if (converting.isNotEmpty())"), p2 = footer.indexOf ("if (jobName.isNotEmpty())");
    const auto banner = part (footer, p1, p2);
    check (p1 > 0 && p1 < p2 && banner.contains ("\"Converting \"") && ! banner.contains ("jobProgress")
               && ! banner.contains ("fillRoundedRectangle"),
           "the footer says \"Converting\" with moving dots -- no percentage, no bar");
    check (tick.contains ("if (converting.isNotEmpty())"), "and the timer keeps the dots moving while it runs");
}

