// The self-check's section "macros: several whole edits as one undo step, or none".

#include "SelfTest.h"

#include "Larkspur.h"
#include "Macros.h"
#include "Plugins.h"

#include <cmath>
#include <limits>
#include <vector>

// Puts whole-chapter limiter edits on a tone and checks that foldUndos joins several undo steps
// into one and dropUndos takes them back without leaving a Redo. Both are given a count, found by
// subtracting an earlier undoPushCount from the current one. The later parts build macros by hand,
// try one whose plugin cannot load, and import one from JSON. They share the chapter, so each part
// relies on the one before leaving it at p0.
void lk::SelfTest::macroUndoFolding()
{
    heading ("macros: several whole edits as one undo step, or none");

    const auto folder = makeTempFolder ("macro-fold");
    const auto fx = folder.getChildFile ("fx");
    fx.createDirectory();

    Session session;
    dropOnto (session, 0, writeTone (folder, "loud", 44100.0, 4.0, 0.9f, -1.0f, 1000.0), 0, folder);
    auto& chapter = session.tracks[0]->chapter;

    const auto p0 = wholePrint (chapter);
    const auto c0 = chapter.undoPushCount();

    // The ceilings differ so that the second edit still has something to do: audio already held at
    // -6 dB is pushed down again to -12 dB.
    larkspur::Settings l6, l12;
    l6.limiterCeiling = -6.0;
    l12.limiterCeiling = -12.0;

    // The result and the error are dropped on purpose of brevity here; an edit that did not run
    // shows up in the prints and push counts compared below.
    auto wholeEdit = [&] (const larkspur::Settings& settings)
    {
        juce::String error;
        larkspur::applyLarkspur (chapter, fx, larkspur::Module::Limiter, settings, 0, chapter.length(), error, {});
    };

    wholeEdit (l6);
    const auto p1 = wholePrint (chapter);
    wholeEdit (l12);
    const auto p2 = wholePrint (chapter);
    const auto c2 = chapter.undoPushCount();
    check (c2 - c0 == 2 && p1 != p0 && p2 != p1, "two whole edits run one after the other are two undo steps, left alone");

    // Two edits have been pushed since c0, so this folds two steps.
    chapter.foldUndos (chapter.undoPushCount() - c0);
    check (wholePrint (chapter) == p2, "folding them changes nothing that can be heard");

    // Without the fold, one Undo would stop at p1, the state between the two edits.
    chapter.undo();
    check (wholePrint (chapter) == p0, "and then ONE Undo goes back past both, to before the first");

    chapter.redo();
    check (wholePrint (chapter) == p2, "and one Redo brings both back");

    // Leaves a step that could be redone, so the later check for an empty Redo starts from a
    // chapter that had one.
    chapter.undo();
    check (chapter.canRedo(), "(there is something to redo into)");

    const auto c3 = chapter.undoPushCount();
    wholeEdit (l6);
    wholeEdit (l12);
    chapter.dropUndos (chapter.undoPushCount() - c3);
    check (wholePrint (chapter) == p0 && ! chapter.canRedo(),
           "dropping two steps puts the chapter back as it was, and Redo is cleared");

    // No edit happens between the two readings, so the count is 0 and both calls must do nothing.
    const auto c5 = chapter.undoPushCount();
    chapter.foldUndos (chapter.undoPushCount() - c5);
    chapter.dropUndos (0);
    check (wholePrint (chapter) == p0 && chapter.undoPushCount() == c5,
           "folding or dropping nothing -- a macro that failed before it wrote -- touches nothing");

    auto namedStep = [] (const juce::String& name, bool bypassed)
    {
        MacroStep step;
        step.plugin = "VST3-" + name + "-1-2";
        step.name = name;
        step.description.name = name;
        // The saved state is the first byte of the name, so A, B and C each carry a different one
        // and a mix-up between steps would show.
        step.state = juce::MemoryBlock (name.toRawUTF8(), 1);
        step.bypassed = bypassed;
        return step;
    };

    Macro abc;
    abc.steps = { namedStep ("A", false), namedStep ("B", true), namedStep ("C", false) };

    {
        const auto stages = abc.stages();
        // Binding the result to a const reference keeps the temporary vector alive to the end of
        // the block. The empty test avoids indexing stages[0] when there is none.
        const auto& slots = stages.empty() ? std::vector<PluginSlot>() : stages[0].slots;
        check (stages.size() == 1 && slots.size() == 3 && slots[0].description.name == "A" && slots[1].bypassed
                   && slots[2].description.name == "C" && slots[2].state == juce::MemoryBlock ("C", 1),
               "a macro's steps run as one chain, in order, each with its own saved settings and its bypass");
    }

    // B was bypassed from the start, so this leaves no step active.
    abc.steps[0].bypassed = abc.steps[2].bypassed = true;
    check (abc.stages().empty(), "and a macro whose steps are all bypassed has nothing to run");

    {
        Macro nowhere;
        nowhere.steps = { namedStep ("Nowhere", false) };
        nowhere.steps[0].description.pluginFormatName = "VST3";
        // The path lies in the temporary folder and no such file is created there, so loading has
        // to fail.
        nowhere.steps[0].description.fileOrIdentifier = folder.getChildFile ("nowhere.vst3").getFullPathName();

        PluginHost host;
        bool pluginFailed = false;
        juce::String error;
        const auto c6 = chapter.undoPushCount();
        const auto ran = runMacroStages (chapter, fx, host, nowhere.stages(), 0, chapter.length(), error, pluginFailed, {});
        // pluginFailed must be set as well as the false return. The unchanged print and push count
        // show that no edit and no empty undo step was left behind.
        check (! ran && pluginFailed && error.contains ("Nowhere") && wholePrint (chapter) == p0 && chapter.undoPushCount() == c6,
               "a macro whose plugin will not load stops before anything is written, and names it: " + error);
    }

    {
        const auto withStage = folder.getChildFile ("with-stage.json");
        withStage.replaceWithText ("{\"name\": \"Tidy\", \"steps\": [{\"larkspur\": \"limiter\", \"name\": \"Limiter\", "
                                   "\"bypassed\": false, \"settings\": {\"ceiling\": -7.5}}, {\"plugin\": \"VST3-A-1-2\", "
                                   "\"name\": \"A\", \"bypassed\": false, \"state\": \"\"}]}");
        Macro t;
        juce::String error;
        const auto imported = MacroStore::importFrom (withStage, {}, t, error);
        check (imported && t.steps.size() == 2 && t.steps[0].isLarkspur && t.steps[0].module == larkspur::Module::Limiter
                   && ! t.steps[0].missing,
               "a macro made in Tally Zor with an Larkspur stage in it imports, the stage first, as it was " + error);

        // When the import failed this falls back to 0.0, which is 7.5 away from the expected value
        // and cannot pass as close.
        const auto x = imported && ! t.steps.empty() ? t.steps[0].settings.limiterCeiling : 0.0;
        // The tolerance is about 1.7e-15, one part in 2^52 of 7.5. A NaN or infinity goes to the
        // last branch, where the comparison is false.
        const auto close = std::isfinite (x) ? (std::abs (x + 7.5) <= std::numeric_limits<double>::min()
                                                || std::abs (x + 7.5) <= std::max (7.5, std::abs (x)) * std::ldexp (1.0, -52))
                                             : x == -7.5;
        check (imported && close, "with the stage's own settings: ceiling " + juce::String (x, 1));

        check (imported && t.steps.size() == 2 && ! t.steps[1].isLarkspur && t.steps[1].missing
                   && t.missingSteps().joinIntoString (",") == "A" && MacroRun::decide (t, true, false).verdict != MacroRun::run,
               "and its plugin step, not on this machine, is still marked missing and still stops it running");
    }

    folder.deleteRecursively();
}

