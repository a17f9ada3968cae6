// The self-check's section "Larkspur stages as macro steps: their own settings, one undo for the lot".

#include "SelfTest.h"

#include "Larkspur.h"
#include "Macros.h"
#include "MainComponent.h"
#include "Plugins.h"

#include <cmath>
#include <limits>
#include <memory>

// Follows macros built from Larkspur stages through saving, editing, grouping into stages and
// running. The macro named tidy is the shared reference: it is turned into JSON and back, copied
// for the settings-window edits, and split into stages. Later groups build macros of their own and
// run them on a four-second tone, one with two limiters and one whose plugin cannot load, and look
// at audio, undo pushes and error text. The last group only compares menu ids. Each run uses its
// own session, so no edit leaks into the next group.
void lk::SelfTest::larkspurMacroSteps()
{
    heading ("Larkspur stages as macro steps: their own settings, one undo for the lot");

    const auto folder = makeTempFolder ("lk-macro");
    const auto loud = writeTone (folder, "loud", 44100.0, 4.0, 0.9f, -1.0f, 1000.0);

    auto approx = [] (double a, double b)
    {
        // Infinities must match exactly and NaN matches nothing, since the relative test below
        // would make no sense for them.
        if (! std::isfinite (a) || ! std::isfinite (b))
            return a == b;

        // The tolerance scales with the larger value: for -9.0 it is about 2e-15, so a setting
        // must survive the file almost to the last bit. The smallest normal double covers the case
        // where both values are near zero.
        const auto d = std::abs (a - b);
        return d <= std::numeric_limits<double>::min()
            || d <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
    };

    auto stageStep = [] (larkspur::Module module) { return MacroStore::larkspurStep (module); };

    auto pluginStep = [] (const juce::String& name, bool bypassed)
    {
        MacroStep step;
        step.plugin = "VST3-" + name + "-1-2";
        step.name = name;
        step.bypassed = bypassed;
        step.description.name = name;
        return step;
    };

    Macro tidy;
    tidy.name = "Tidy and hold";
    // Three different stages, each marked in its own way (ceiling, bypass, threshold), so a step
    // that comes back in the wrong place or with another's settings shows up.
    tidy.steps = { stageStep (larkspur::Module::Limiter), stageStep (larkspur::Module::Level),
                   stageStep (larkspur::Module::Gate) };
    tidy.steps[0].settings.limiterCeiling = -9.0;
    tidy.steps[1].bypassed = true;
    tidy.steps[2].settings.gateThreshold = -47.5;

    // Group 1: the file.
    Macro back;
    // The macro goes through real JSON text, not just a var, so number formatting and parsing are
    // part of what is tested.
    const auto read = Macro::fromVar (juce::JSON::parse (juce::JSON::toString (tidy.toVar())), back);
    check (read && back.steps.size() == 3 && back.steps[0].isLarkspur && back.steps[1].isLarkspur && back.steps[2].isLarkspur
               && back.steps[0].module == larkspur::Module::Limiter && back.steps[2].module == larkspur::Module::Gate,
           "Larkspur steps come back from the file as the stages they were, in order");

    // Guards the indexing below. The message strings are built even when the check fails, so
    // without it a short list would be read out of bounds; 0.0 then stands in for both values.
    const auto whole = read && back.steps.size() == 3;
    const auto ceiling = whole ? back.steps[0].settings.limiterCeiling : 0.0;
    const auto threshold = whole ? back.steps[2].settings.gateThreshold : 0.0;
    check (whole && back.steps[0].settings == tidy.steps[0].settings && back.steps[2].settings == tidy.steps[2].settings
               && approx (ceiling, -9.0) && approx (threshold, -47.5),
           "with their own settings: limiter ceiling " + juce::String (ceiling, 1) + ", gate threshold "
               + juce::String (threshold, 1));
    check (whole && back.steps[1].bypassed && ! back.steps[0].bypassed, "and their bypass");

    // Resolving against an empty second argument plays the machine without plugins. It has to
    // happen before missingSteps and decide are asked.
    for (auto& step : back.steps)
        MacroStore::resolveStep (step, {});

    check (back.missingSteps().isEmpty() && back.hasStepThatWouldRun()
               && MacroRun::decide (back, true, false).verdict == MacroRun::run,
           "an Larkspur step is never missing: a macro of nothing else runs on a machine with no plugins");

    // The quotes make the search match whole JSON keys, so the word plugin inside some other text
    // would not count.
    const auto text = juce::JSON::toString (tidy.toVar());
    check (text.contains ("\"larkspur\"") && text.contains ("limiter") && ! text.contains ("\"plugin\""),
           "the file names the stage by its key and says nothing of plugins");

    {
        Macro unknown;
        // The text is well-formed JSON with a name and a step list; the stage key is what has to
        // get it refused.
        check (! Macro::fromVar (juce::JSON::parse ("{ \"name\": \"x\", \"steps\": [ { \"larkspur\": \"sparkle\" } ] }"), unknown),
               "a stage this program has never heard of is refused, not guessed at");
    }

    // Group 2: the settings window of a step.
    {
        // A copy, so tidy keeps its original settings both as the reference here and for the
        // stages in group 3.
        auto draft = tidy;
        auto knobs = draft.steps[0].settings;
        knobs.limiterCeiling = -4.0;

        // The changed knobs already exist but are not handed over, so the step must still hold the
        // ceiling of -9.0.
        MacroStepEdit::cancelled (draft, 0);
        check (draft.steps[0].settings == tidy.steps[0].settings, "Cancel in an Larkspur step's window leaves the step as it was");

        MacroStepEdit::applied (draft, 0, knobs);
        check (approx (draft.steps[0].settings.limiterCeiling, -4.0) && draft.steps[2].settings == tidy.steps[2].settings,
               "Apply writes the knobs into that step and no other");
    }

    // Group 3: steps into stages.
    {
        // Three steps give two stages: Level is bypassed and drops out, so the gate moves from
        // step index 2 to stage index 1.
        const auto stages = tidy.stages();
        check (stages.size() == 2 && stages[0].isLarkspur && stages[0].module == larkspur::Module::Limiter
                   && stages[1].isLarkspur && stages[1].module == larkspur::Module::Gate
                   && stages[0].settings == tidy.steps[0].settings,
               "each Larkspur step is a stage with the step's settings; a bypassed one is not there at all");

        Macro mixed;
        // Five steps become three stages: the limiter, one chain holding A and the bypassed B, and
        // the gate. B keeps its slot because A runs beside it, while C stands alone and bypassed
        // and yields nothing.
        mixed.steps = { stageStep (larkspur::Module::Limiter), pluginStep ("A", false), pluginStep ("B", true),
                        stageStep (larkspur::Module::Gate), pluginStep ("C", true) };
        mixed.steps[0].settings.limiterCeiling = -9.0;

        const auto mixedStages = mixed.stages();
        check (mixedStages.size() == 3 && mixedStages[0].isLarkspur && ! mixedStages[1].isLarkspur
                   && mixedStages[1].slots.size() == 2 && mixedStages[1].slots[0].description.name == "A"
                   && mixedStages[1].slots[1].bypassed && mixedStages[2].isLarkspur,
               "plugins that sit together run as one chain between the stages around them, in order");
        check (mixedStages.size() == 3, "and a run of plugins that are all bypassed is not a stage");
    }

    // Group 4: a macro of two stages, run.
    {
        Macro twoLimiters;
        twoLimiters.steps = { stageStep (larkspur::Module::Limiter), stageStep (larkspur::Module::Limiter) };
        // The second ceiling is the lower one, so a final peak near -15 dB shows that the second
        // step ran with its own setting; the first alone would leave it near -9.
        twoLimiters.steps[0].settings.limiterCeiling = -9.0;
        twoLimiters.steps[1].settings.limiterCeiling = -15.0;

        auto one = std::make_unique<Session>();
        dropOnto (*one, 0, loud, 0, folder);
        auto& chapter = one->tracks[0]->chapter;
        const auto printBefore = wholePrint (chapter);
        const auto pushesBefore = chapter.undoPushCount();

        {
            PluginHost host;
            juce::String error;
            // Starts as true so that the check passes only if the run itself clears it. Group 5
            // starts it as false for the opposite reason.
            bool pluginFailed = true;
            double progress = 0.0;
            const auto ran = runMacroStages (chapter, folder.getChildFile ("fx"), host, twoLimiters.stages(), 0,
                                             chapter.length(), error, pluginFailed,
                                             [&progress] (double p) { progress = p; return true; });

            const auto peak = peakRms (chapter, 22050, 132300).first;
            check (ran && ! pluginFailed && std::abs (peak + 15.0) < 0.6,
                   "a macro of two Larkspur stages runs both, with each step's own ceiling: the peak is "
                       + juce::String (peak, 2) + " dB");
            // Progress holds the last value reported, so reports that ended within the first half
            // would fail.
            check (progress > 0.5 && progress <= 1.0, "and reports progress across the whole of it");
        }

        // Two pushes are counted, yet the single undo below must bring back the first print, so
        // the pushes have to be undone together.
        check (chapter.undoPushCount() == pushesBefore + 2 && wholePrint (chapter) != printBefore, "(two stages were written)");

        chapter.undo();
        check (wholePrint (chapter) == printBefore, "ONE Undo puts the chapter back: one step for the macro, not one per stage");

        chapter.redo();
        const auto peak = peakRms (chapter, 22050, 132300).first;
        check (std::abs (peak + 15.0) < 0.6, "and one Redo runs it forward again");

        {
            Session two;
            dropOnto (two, 0, loud, 0, folder);
            auto& other = two.tracks[0]->chapter;
            juce::String error;
            // A separate effects folder keeps the files of this comparison away from those of the
            // macro run.
            const auto fx2 = folder.getChildFile ("fx2");
            larkspur::applyLarkspur (other, fx2, larkspur::Module::Limiter, twoLimiters.steps[0].settings, 0, other.length(), error, {});
            larkspur::applyLarkspur (other, fx2, larkspur::Module::Limiter, twoLimiters.steps[1].settings, 0, other.length(), error, {});

            juce::AudioBuffer<float> a (1, 176400), b (1, 176400);
            // JUCE does not clear a new buffer, so any sample that read left unwritten would
            // otherwise hold random data.
            a.clear();
            b.clear();
            // This needs the redo above: after the undo alone, the chapter would hold the
            // untouched tone.
            chapter.read (a, 176400, 0);
            other.read (b, 176400, 0);
            float worst = 0.0f;

            for (int i = 0; i < 176400; ++i)
                worst = std::max (worst, std::abs (a.getSample (0, i) - b.getSample (0, i)));

            check (worst < 1e-6f, "what it wrote is what the two stages write run one after the other: worst difference "
                                      + juce::String (worst, 9));
        }
    }

    // Group 5: a plug-in that cannot be loaded.
    {
        Macro refusal;
        refusal.steps = { stageStep (larkspur::Module::Limiter), pluginStep ("Nowhere", false) };
        refusal.steps[0].settings.limiterCeiling = -9.0;
        refusal.steps[1].description.pluginFormatName = "VST3";
        // Nothing here creates this path, so loading must fail.
        refusal.steps[1].description.fileOrIdentifier = folder.getChildFile ("nowhere.vst3").getFullPathName();

        Session three;
        dropOnto (three, 0, loud, 0, folder);
        auto& chapter = three.tracks[0]->chapter;
        const auto printBefore = wholePrint (chapter);
        const auto versionBefore = chapter.version.load();
        const auto pushesBefore = chapter.undoPushCount();

        PluginHost host;
        juce::String error;
        bool pluginFailed = false;
        const auto ran = runMacroStages (chapter, folder.getChildFile ("fx"), host, refusal.stages(), 0, chapter.length(),
                                         error, pluginFailed, {});
        check (! ran && pluginFailed && error.contains ("Nowhere"),
               "a plugin in a later stage that will not load stops the macro, and is named: " + error);
        // Equal audio alone could also come from a write that was taken back, so the version and
        // the push count are compared too.
        check (wholePrint (chapter) == printBefore && chapter.version.load() == versionBefore
                   && chapter.undoPushCount() == pushesBefore,
               "before the Larkspur stage ahead of it runs: nothing written, not one edit counted");
    }

    // Group 6: the menu's numbers for the stages.
    {
        using M = MainComponent;
        // Only ids in this list are compared with the stages, so a new fixed menu item has to be
        // added here to be covered.
        const int fixed[] = { M::fileOpen, M::fileSaveProject, M::fileExportChapter, M::fileExportSelection,
                              M::fileSettings, M::fileQuit, M::fileOpenProject, M::fileSaveProjectFile, M::editUndo,
                              M::editRedo, M::editCut, M::editCopy, M::editPaste, M::editDelete, M::editSelectAll,
                              M::editRoomTone, M::editReRecord, M::fxMaster, M::fxTestAcx, M::fxRepairs, M::fxFadeIn,
                              M::fxFadeOut, M::fxCrossfade, M::fxScanPlugins, M::helpManual, M::helpShortcuts,
                              M::helpAbout, M::macroOpenMaker, M::macroImport };
        // Offset 7 is the last of eight items, ids 350 to 357. It is written by hand while the
        // loop below follows numModules, so a new stage means changing both this line and the
        // message.
        bool clear = M::fxLarkspurBase == 350 && M::fxLarkspurBase + 7 < M::fxPluginBase && M::fxPluginBase < M::macroBase;

        for (int stage = 0; stage < larkspur::numModules; ++stage)
            clear = clear && std::find (std::begin (fixed), std::end (fixed), M::fxLarkspurBase + stage) == std::end (fixed);

        check (clear, "the eight Larkspur items have ids of their own, clear of every fixed item and of both lists");
    }

    folder.deleteRecursively();
}

