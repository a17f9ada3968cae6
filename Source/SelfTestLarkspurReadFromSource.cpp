// The self-check's section "how the window wires the Larkspur stages (read from the source, not run)".

#include "SelfTest.h"

// Checks the window's wiring by searching the text of MainComponent's source, without running any
// of it. Functions are cut out as strings and tested for snippets that must be present, absent or
// in a given order. The snippets are matched literally, so renaming a variable or changing the
// spacing there can fail a check although the behaviour is the same.
void lk::SelfTest::larkspurReadFromSource()
{
    heading ("how the window wires the Larkspur stages (read from the source, not run)");

    // Without the source file there is nothing to search, so the section reports that and ends
    // before any check.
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
        // indexOf gives -1 for a missing snippet, hence the two tests against 0. Only the first
        // occurrence of each is compared.
        const auto a = text.indexOf (first);
        const auto b = text.indexOf (second);
        return a >= 0 && b >= 0 && a < b;
    };

    const auto posted = preview.indexOf ("callAsync");
    // Keeps only the text from callAsync on, so a gate call made before the render is posted does
    // not count; without callAsync the whole function is searched.
    const auto completion = posted > 0 ? preview.substring (posted) : preview;

    check (before (completion, "larkspurPreview.finished (ticket)", "recorder.audition"),
           "a finished render asks the gate before it may play");
    // Text that is missing altogether would pass the three negative tests, so the two positive
    // ones are what make an empty cut fail.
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
    check (open.contains ("larkspurSettings.find")
               && before (open, "larkspurSettings[(int) m] = chosen", "applyLarkspurEffect"),
           "a window opens on the last-applied settings, and only Apply remembers new ones");
    check (save.contains ("\"larkspurEffects\"") && load.contains ("\"larkspurEffects\""),
           "they are kept in the preferences file (per machine), not the project");

    const auto k = menu.indexOf ("fxLarkspurBase + i");
    check (k > 0 && before (menu, "fxLarkspurBase + i", "fxMaster") && menu.contains ("rules.effect()"),
           "the Effects menu lists the stages first, opened by the same rule as any effect");

    // Looks at 200 characters before the stage items and 120 after, limited to the text. If the
    // items were not found, the check above has already failed.
    const auto around = menu.substring (juce::jmax (0, k - 200), juce::jmin (menu.length(), k + 120));
    check (! around.contains ("anyRaw") && ! around.contains ("rules.master()"), "and mastered audio does not grey them out");
}

