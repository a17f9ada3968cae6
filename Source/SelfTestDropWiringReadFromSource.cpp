// The self-check's section "how the window uses them (read from the source, not run)".

#include "SelfTest.h"

//==============================================================================
// 62 how the window uses the drop operations (read from the source, not run)
void lk::SelfTest::dropWiringReadFromSource()
{
    heading ("how the window uses them (read from the source, not run)");

    // What follows matches literal text, so renaming or respacing code in MainComponent.cpp can
    // fail a check even when the behaviour is the same. Update the snippets along with that file.
    const auto file = sourceFile ("MainComponent.cpp");

    // Without the source file there is nothing to search, so the whole section ends here.
    if (! file.existsAsFile())
    {
        sourceNotHere();
        return;
    }

    const auto s = file.loadFileAsString();
    const auto cut = [&s] (const juce::String& marker) { return cutFunction (s, marker, { "\njuce::String MainComponent::" }); };

    // Counts matches that do not overlap, since each search resumes after the whole snippet: "aa"
    // occurs twice in "aaaa", not three times.
    const auto count = [] (const juce::String& text, const juce::String& snippet)
    {
        int n = 0;

        for (int at = text.indexOf (snippet); at >= 0; at = text.indexOf (at + snippet.length(), snippet))
            ++n;

        return n;
    };

    // Compares first occurrences only. A snippet that is absent gives false, so a call that has
    // been removed fails the check instead of slipping past it.
    const auto before = [] (const juce::String& text, const juce::String& first, const juce::String& second)
    {
        const auto a = text.indexOf (first), b = text.indexOf (second);
        return a >= 0 && b >= 0 && a < b;
    };

    // A "does not contain" check would also pass on empty text. For that reason dropped, drag,
    // outside, clip, open and quit are each also checked for something they must contain.
    const auto dropped = cut ("void MainComponent::filesDropped");
    const auto drag = cut ("void MainComponent::noteDragOver");
    const auto outside = cut ("void MainComponent::openDroppedChapter");
    const auto clip = cut ("void MainComponent::dropClip");
    const auto open = cut ("void MainComponent::openFile");
    const auto quit = cut ("bool MainComponent::askBeforeQuitting");
    const auto placing = cut ("void MainComponent::placeDropped");
    // Joined so that a snippet may sit in either dropClip or placeDropped, and moving it from one
    // to the other does not fail a check.
    const auto clipPath = clip + placing;

    check (dropped.contains ("dropMakesClip") && ! dropped.contains ("ripples()"),
           "the drop routes through dropMakesClip and no longer asks ripples()");
    check (drag.contains ("dropMakesClip") && ! drag.contains ("ripples()"),
           "and so does the drag highlight, so the two cannot disagree");
    check (before (dropped, "abandonPanelEdits", "dropClip ("), "a drop discards an open right-click visit before anything lands");

    // Searches the whole file, not one function, so a direct comparison added anywhere in it is
    // caught.
    const auto reads = count (s, "result ==") + count (s, "result !=");
    check (reads == 0, "nothing in the window reads a dialog's result directly any more: " + juce::String (reads) + " site(s)");
    check (outside.contains ("askTwoWay") && before (outside, "\"Open it\"", "\"Cancel\""),
           "the drop box goes through askTwoWay with Open it first");
    // Two of each are expected because the text holds both platforms' calls, whichever one this
    // build uses.
    check (count (quit, "askThreeWay (") == 2 && ! quit.contains ("askTwoWay") && count (quit, "{ \"Save\", ") == 2,
           "the close question goes through askThreeWay, Save first, in both platforms' orders");
    check (! clip.contains ("askTwoWay") && ! clip.contains ("instead of what is here"),
           "a lane drop raises no \"open this instead?\" box");
    check (clip.contains ("planImport") && clipPath.contains ("placeClip") && open.contains ("planImport")
               && open.contains ("replaceLane"),
           "the clip path and the open path both use the one rate rule");
    check (! open.contains ("chapter().setSampleRate") && ! open.contains ("chapter().clear()"),
           "and opening no longer sets one lane's rate or clears its history");

    // "openName =" also matches the start of "openName ==", so comparisons are subtracted. Three
    // assignments and two comparisons would count as 5 - 2 = 3.
    const auto titles = count (s, "openName =") - count (s, "openName ==");
    check (titles == 3, "the title is set in exactly three places -- the title editor, loading a saved session or project, "
                        "and Save naming a session nobody had named -- and no import path sets it: " + juce::String (titles));

    bool untouched = true;

    // Nothing is subtracted here, so even a comparison with openName in one of these pieces fails
    // the check.
    for (auto* piece : { &dropped, &clip, &outside, &open, &clipPath })
        untouched = untouched && ! piece->contains ("openName =");

    check (untouched, "none of the four ways a file comes in touches it");
    check (! clipPath.contains ("setRecordTrack") && ! clipPath.contains ("setSelectedForMastering")
               && ! clipPath.contains (".placement ="),
           "and a clip drop does not touch the record target, the mastering lane or the placement");
}

