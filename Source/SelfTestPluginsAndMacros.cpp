// The self-check's section "plugins and macros".

#include "SelfTest.h"

#include "Macros.h"
#include "MainComponent.h"
#include "Menus.h"
#include "Plugins.h"

#include <vector>

// Takes one three-step macro through its life: saved, reloaded, replaced, deleted, exported,
// imported, judged fit to run or not, and edited. The macro m is never changed and serves as the
// reference; later parts work on copies of it or on what comes back from disk. A step is stored
// with its plugin's identifier and has to be matched against a list of known plugins, either
// through resolveStep or inside importFrom, before its description can be used. The last part
// reads the program's source as text to check how the window's functions use these rules.
void lk::SelfTest::pluginsAndMacros()
{
    heading ("plugins and macros");

    // Name, path and id are the parts that the matching checks vary one at a time, so each made-up
    // plugin spells them out.
    auto describePlugin = [] (const char* name, const char* maker, const char* file, int uid)
    {
        juce::PluginDescription d;
        d.pluginFormatName = "VST3";
        d.name = name;
        d.manufacturerName = maker;
        d.fileOrIdentifier = file;
        d.uniqueId = uid;
        d.deprecatedUid = 0;
        return d;
    };

    // The step gets the identifier, name, settings and bypass, but not the description. That is
    // filled in when the step is resolved, as it is after loading from disk.
    auto pluginStep = [] (const juce::PluginDescription& d, const void* bytes, size_t count, bool bypassed)
    {
        MacroStep step;
        step.plugin = d.createIdentifierString();
        step.name = d.name;
        step.state = juce::MemoryBlock (bytes, count);
        step.bypassed = bypassed;
        return step;
    };

    const auto d1 = describePlugin ("Noise Reduction", "Acme", "/Library/Audio/Plug-Ins/VST3/NR.vst3", 0x1111);
    const auto d2 = describePlugin ("De-Ess - Zor", "Acme", "/Library/Audio/Plug-Ins/VST3/DeEss.vst3", 0x2222);
    const auto d3 = describePlugin ("Comp", "Bolt", "/Library/Audio/Plug-Ins/VST3/Comp.vst3", 0x3333);
    juce::Array<juce::PluginDescription> known { d1, d2, d3 };

    // The array starts with a zero byte, so its length has to come from sizeof; anything that
    // treated the settings as a terminated string would lose them all.
    const unsigned char first[] = { 0x00, 0x01, 0x02, 0xFF, 0xFE, 0x00, 0x00, 0x22, 0x5C, 0x0A, 0x0D, 0x80, 0x07 };
    const unsigned char second[] = { 0xC8, 0x00, 0x00, 0x00, 0x09 };

    Macro m;
    m.name = "Narration cleanup";
    m.steps.push_back (pluginStep (d1, first, sizeof (first), false));
    m.steps.push_back (pluginStep (d2, second, sizeof (second), true));
    // A null pointer with a count of 0 makes an empty block, which stands for a plugin left at its
    // defaults. Later checks rely on this step staying empty.
    m.steps.push_back (pluginStep (d3, nullptr, 0, false));

    const auto folder = makeTempFolder ("lk-macros");
    const auto storeFile = folder.getChildFile ("Macros.json");

    // A store's initialise is given only the folder, not the known plugins, so macros loaded by a
    // store go through here before their steps are matched.
    auto resolveAll = [] (Macro& macro, const juce::Array<juce::PluginDescription>& list)
    {
        for (auto& step : macro.steps)
            MacroStore::resolveStep (step, list);
    };

    // The names come out in stored order, so comparing them with a StringArray checks the sorting
    // as well as the contents.
    auto named = [] (const MacroStore& store)
    {
        juce::StringArray names;

        for (auto& macro : store.macros)
            names.add (macro.name);

        return names;
    };

    // 1 to 3: the first store, on an empty folder.
    {
        // Each store in this section is a separate object on the same folder. What a later one
        // knows can only have come from the file, which is how a restart is imitated.
        MacroStore a;
        a.initialise (folder);
        check (a.macros.empty(), "with no Macros.json there are no macros, and that is not an error");

        const auto saved = a.put (m);
        check (saved && storeFile.existsAsFile(), "saving a macro writes Macros.json in the settings folder");

        // "zebra" goes in before "Apple", so a store that simply appended would give Narration
        // cleanup, zebra, Apple and fail the check.
        auto zebra = m, apple = m;
        zebra.name = "zebra";
        apple.name = "Apple";
        a.put (zebra);
        a.put (apple);
        check (named (a) == juce::StringArray { "Apple", "Narration cleanup", "zebra" },
               "the saved macros are kept alphabetical, capitals or not, which is the order the menu numbers them in");
    }

    // 4 to 10: a restart.
    {
        MacroStore b;
        b.initialise (folder);

        for (auto& macro : b.macros)
            resolveAll (macro, known);

        // The three names sort as Apple, Narration cleanup, zebra, so the search, typed in
        // different capitals, must give index 1.
        const auto at = b.find ("narration CLEANUP");
        check (b.macros.size() == 3 && at == 1, "a macro is found by name after a restart, capitals or not");

        // A failed search gives -1, which isPositiveAndBelow rejects, so found is null rather than
        // a pointer outside the vector. The checks that follow test it before reading through it.
        const Macro* found = juce::isPositiveAndBelow (at, (int) b.macros.size()) ? &b.macros[(size_t) at] : nullptr;
        bool sameSteps = found != nullptr && found->steps.size() == m.steps.size();

        // sameSteps is already false when found is null or the step counts differ, so the loop
        // body never reads through a null pointer or past the end.
        for (size_t i = 0; sameSteps && i < m.steps.size(); ++i)
        {
            const auto& got = found->steps[i];
            const auto& was = m.steps[i];
            sameSteps = got.plugin == was.plugin && got.name == was.name && got.bypassed == was.bypassed
                     && got.state == was.state;
        }

        check (sameSteps, "and comes back with its steps in order and each step's settings byte for byte");
        check (found != nullptr && found->steps.size() == 3 && found->steps[2].state.getSize() == 0,
               "a step left at the plugin's defaults stays empty, not damaged");
        check (found != nullptr && found->missingSteps().isEmpty() && found->steps.size() >= 2
                   && found->steps[1].description.name == "De-Ess - Zor",
               "every step is matched to its plugin on this machine, a name with dashes in it included");

        const auto slots = found != nullptr ? found->slots() : std::vector<PluginSlot>();
        // The second step is bypassed and still has a slot. Bypassed steps are passed on with
        // their flag set, unlike missing ones, which are left out.
        check (slots.size() == 3 && slots[0].state == m.steps[0].state && slots[1].bypassed && ! slots[0].bypassed
                   && slots[2].description.name == "Comp",
               "the chain handed to the apply is the steps' own settings and bypasses, in order");

        bool replaced = false;

        if (found != nullptr)
        {
            // A copy is edited because found points into b.macros, the vector that put is about to
            // change. Dropping the first of three steps leaves two, and the unchanged name makes
            // this a replacement at index 1.
            auto shorter = *found;
            shorter.steps.erase (shorter.steps.begin());
            replaced = b.put (shorter);
        }

        check (replaced && b.macros.size() == 3 && b.macros[1].steps.size() == 2,
               "saving under a name that exists replaces that macro rather than adding a second");

        // The capitals differ from the stored "Apple", so removal has to ignore case just as find
        // does. Three macros become two.
        const auto removed = b.remove ("APPLE");
        check (removed && b.macros.size() == 2 && b.find ("Apple") == -1, "a macro can be deleted");
    }

    // 11: another restart, then the files of one macro.
    MacroStore c;
    c.initialise (folder);
    check (named (c) == juce::StringArray { "Narration cleanup", "zebra" },
           "and the deletion and the replacement are both still true after a restart");

    const auto one = folder.getChildFile ("one.json");
    // This exports m itself with its three steps, not the stored macro that was cut to two above.
    check (MacroStore::exportTo (m, one), "a macro is exported to a file of its own");

    {
        // Text that does not parse gives an empty var, and getArray then returns null. The null
        // and size tests therefore come before any indexing into the steps.
        const auto parsed = juce::JSON::parse (one.loadFileAsString());
        const auto* steps = parsed["steps"].getArray();
        // The state is compared in MemoryBlock's own base64 form, which starts with the byte count
        // and is not interchangeable with ordinary base64. The isBool test also turns down a
        // bypass flag written as a number or a string.
        const auto agreed = parsed["name"].toString() == "Narration cleanup" && steps != nullptr && steps->size() == 3
                         && (*steps)[0]["plugin"].toString() == d1.createIdentifierString()
                         && (*steps)[0]["name"].toString() == "Noise Reduction"
                         && (*steps)[1]["bypassed"].isBool() && (bool) (*steps)[1]["bypassed"]
                         && (*steps)[0]["state"].toString() == m.steps[0].state.toBase64Encoding();
        check (agreed, "in the agreed form: name, then steps of plugin, name, bypassed and state");
    }

    juce::String error;

    {
        Macro again;
        const auto ok = MacroStore::importFrom (one, known, again, error);
        check (ok && again.steps.size() == 3 && again.steps[0].state == m.steps[0].state && again.missingSteps().isEmpty(),
               "and imported again with nothing lost");
    }

    Macro imported;
    // Only d3 is on the list, so the first two of the three steps cannot be matched. The import
    // still has to succeed: a plugin that is absent is not a damaged file.
    const auto importedOk = MacroStore::importFrom (one, { d3 }, imported, error);
    check (importedOk && imported.steps.size() == 3,
           "importing where plugins are missing keeps every step: none is silently dropped");
    check (imported.missingSteps() == juce::StringArray { "Noise Reduction", "De-Ess - Zor" },
           "and the missing ones are named, so the narrator can be told which");
    // slots leaves out missing steps, so three steps give one slot. That one is present and not
    // bypassed, which is enough for hasStepThatWouldRun; refusing an incomplete macro is therefore
    // left to decide.
    check (imported.steps.size() == 3 && imported.steps[0].missing && imported.steps[1].missing && ! imported.steps[2].missing
               && imported.slots().size() == 1 && imported.hasStepThatWouldRun(),
           "they stay in the chain marked missing");

    // The first flag says that something is recorded, the second that a panel is open. With true
    // and false neither stands in the way, so the verdict rests on the macro's steps alone.
    const auto verdict = MacroRun::decide (imported, true, false);
    check (verdict.verdict == MacroRun::pluginsMissing,
           "a macro with a missing step is refused outright, though one of its plugins is here");
    // An empty name would count as contained in any text, so d3's name is tested first. Line
    // breaks are flattened so that the printed result stays on one line.
    check (verdict.message.contains ("Noise Reduction") && verdict.message.contains ("De-Ess - Zor")
               && d3.name.isNotEmpty() && ! verdict.message.contains (d3.name) && verdict.message.contains ("Nothing was changed"),
           "and the refusal names the missing plugins, and only those: " + verdict.message.replace ("\n", " "));

    // The same macro is resolved a second time, now against the full list. Resolving has to clear
    // a missing flag as well as set one.
    resolveAll (imported, known);
    check (imported.missingSteps().isEmpty() && imported.slots().size() == 3,
           "a missing step comes back by itself once its plugin has been scanned");

    // Name, format and id are d1's and only the path differs. createIdentifierString includes a
    // hash of the path, so comparing whole identifiers would not find this plugin, and the import
    // below has to match on the other parts.
    const auto moved = describePlugin ("Noise Reduction", "Acme", "C:\\Program Files\\Common Files\\VST3\\NR.vst3", 0x1111);
    check (moved.createIdentifierString() != d1.createIdentifierString(),
           "(a plugin's identifier does depend on where its file is)");

    {
        Macro there;
        MacroStore::importFrom (one, { moved }, there, error);
        check (! there.steps.empty() && ! there.steps[0].missing
                   && there.steps[0].description.fileOrIdentifier == "C:\\Program Files\\Common Files\\VST3\\NR.vst3",
               "so a step also matches the same plugin installed somewhere else: same format, name and id");
    }

    {
        // The opposite case: name and format agree but the id is 0x9999 instead of 0x1111, so the
        // step must stay missing.
        const auto impostor = describePlugin ("Noise Reduction", "Acme", "/elsewhere/NR.vst3", 0x9999);
        Macro fooled;
        MacroStore::importFrom (one, { impostor }, fooled, error);
        check (! fooled.steps.empty() && fooled.steps[0].missing,
               "but not a different plugin that merely has the same name");
    }

    const auto junk = folder.getChildFile ("junk.json");

    {
        // This is valid JSON with a name but no steps, so parsing alone is not enough to accept a
        // file as a macro.
        junk.replaceWithText ("{ \"name\": \"x\" }");
        Macro refused;
        const auto ok = MacroStore::importFrom (junk, known, refused, error);
        check (! ok && error.isNotEmpty(), "a file that is not a macro is refused, with a reason");
    }

    {
        // Here the steps are present and only the settings text is bad. The whole import fails,
        // which differs from an absent plugin, where the step is kept and marked.
        junk.replaceWithText ("{ \"name\": \"x\", \"steps\": [ { \"plugin\": \"VST3-a-1-2\", \"state\": \"not base64 !!\" } ] }");
        Macro refused;
        check (! MacroStore::importFrom (junk, known, refused, error),
               "and so is one whose settings will not decode: a damaged step is not run as if it were whole");
    }

    //==========================================================================
    // When a macro may run, and how a step's settings window ends.
    auto allBypassed = m;

    for (auto& step : allBypassed.steps)
        step.bypassed = true;

    check (! allBypassed.hasStepThatWouldRun(), "a macro with every step bypassed has nothing to do, and says so rather than running");

    auto allMissing = m;
    // Nothing can match an empty list, so all three steps become missing. The bypassed second step
    // is counted too: being bypassed does not keep a step out of missingSteps.
    resolveAll (allMissing, {});
    check (! allMissing.hasStepThatWouldRun() && allMissing.missingSteps().size() == 3 && allMissing.slots().empty(),
           "nor has one whose plugins are all missing");

    auto allHere = m;
    resolveAll (allHere, known);
    // An empty message goes with the run verdict.
    check (MacroRun::decide (allHere, true, false).verdict == MacroRun::run
               && MacroRun::decide (allHere, true, false).message.isEmpty(),
           "a macro with every plugin here runs, and has nothing to say");
    check (MacroRun::decide (allMissing, true, false).verdict == MacroRun::pluginsMissing,
           "one whose plugins are all missing is refused, as it always was");
    check (MacroRun::decide (allBypassed, true, false).verdict == MacroRun::nothingToDo,
           "one with every step bypassed is refused, as it always was");

    auto oneMissing = allHere;
    // The flag is set by hand on a macro that was fully resolved, so this single step is all that
    // separates it from one that runs.
    oneMissing.steps[1].missing = true;

    {
        const auto answer = MacroRun::decide (oneMissing, true, false);
        const auto& secondName = oneMissing.steps[1].name;
        check (answer.verdict != MacroRun::run && (secondName.isEmpty() || answer.message.contains (secondName))
                   && ! answer.message.contains (oneMissing.steps[0].name + ","),
               "one missing step out of three stops the whole macro and is the one named");
    }

    oneMissing.steps[1].bypassed = true;
    check (MacroRun::decide (oneMissing, true, false).verdict != MacroRun::run,
           "and bypassing the missing step is not a way round it: the macro still does not run");

    // Both flags are put back by hand. The verdict changes at once, so decide goes by the step's
    // present state and not by an earlier answer.
    oneMissing.steps[1].missing = false;
    oneMissing.steps[1].bypassed = false;
    check (MacroRun::decide (oneMissing, true, false).verdict == MacroRun::run,
           "once the plugin is found again the same macro runs");

    check (MacroRun::decide (allHere, false, false).verdict == MacroRun::nothingRecorded
               && MacroRun::decide (allHere, true, true).verdict == MacroRun::panelOpen,
           "with nothing recorded, or a panel open at the bottom, it is refused for that reason");
    // Two reasons to refuse hold here, missing plugins and nothing recorded. The result fixes
    // which one decide reports.
    check (MacroRun::decide (allMissing, false, false).verdict == MacroRun::nothingRecorded,
           "and nothing recorded is said first, before anything about plugins");

    // The settings are copied before any edit, because the checks compare the draft with what it
    // held at this point.
    auto draft = m;
    const auto firstWas = draft.steps[0].state;
    const auto secondWas = draft.steps[1].state;
    const unsigned char chosenBytes[] = { 0x2A, 0x2A, 0x00, 0x2A };
    const juce::MemoryBlock chosen (chosenBytes, sizeof (chosenBytes));

    MacroStepEdit::cancelled (draft, 0);
    check (draft.steps[0].state == firstWas, "Cancel in a step's settings window keeps the step's previous settings");

    MacroStepEdit::applied (draft, 0, chosen);
    check (draft.steps[0].state == chosen && draft.steps[0].state != firstWas, "Apply writes the window's settings into that step");
    check (draft.steps[1].state == secondWas && draft.steps[2].state.getSize() == 0, "and into no other step");

    // The draft has three steps, so index 7 is past the end. applied has to test the range before
    // writing, and the step count must not grow.
    MacroStepEdit::applied (draft, 7, chosen);
    check (draft.steps.size() == 3, "a step that is not there is not written to");

    //==========================================================================
    // The Macros menu's rule and the menus' numbers.
    check (MenuRules::macrosReason (true).isEmpty(), "idle, the Macros menu is all open: the maker, the saved macros and Import");
    check (MenuRules::macrosReason (false).isNotEmpty(), "recording, playing or mid-job it is all greyed, and says why");

    {
        // One input and nothing else: the rule cannot ask about the chapter.
        juce::String (*rule) (bool) = &MenuRules::macrosReason;
        check (rule != nullptr, "the rules ask one question, idle or not, and nothing about the chapter");
    }

    {
        using M = MainComponent;
        // The list is kept by hand, so a new fixed command is covered only once it has been added
        // here.
        const int fixed[] = { M::fileOpen, M::fileSaveProject, M::fileExportChapter, M::fileExportSelection,
                              M::fileSettings, M::fileQuit, M::fileOpenProject, M::fileSaveProjectFile, M::editUndo,
                              M::editRedo, M::editCut, M::editCopy, M::editPaste, M::editDelete, M::editSelectAll,
                              M::editRoomTone, M::editReRecord, M::fxMaster, M::fxTestAcx, M::fxRepairs, M::fxFadeIn,
                              M::fxFadeOut, M::fxCrossfade, M::fxScanPlugins, M::fxLarkspurBase + 7, M::helpManual,
                              M::helpShortcuts, M::helpAbout, M::macroOpenMaker, M::macroImport };
        // Every fixed id must be under 1000. Plugin ids count up from 1000 and macro ids from
        // 2000, which leaves 1000 to 1999 for plugins before the two ranges would meet.
        const auto below = std::all_of (std::begin (fixed), std::end (fixed), [] (int id) { return id < M::fxPluginBase; });
        check (below && M::fxPluginBase == 1000 && M::macroBase == 2000,
               "the worked-out ids sit above every fixed one, macros above plugins");
    }

    //==========================================================================
    // The window's macro flows, read from its source.
    const auto windowText = readSource ("MainMacros.cpp") + "\n" + readSource ("MainComponent.cpp");

    // Returns the text from the marker up to the first closing brace at the start of a line. Inner
    // braces are indented and so do not end the cut. A marker or brace that is not found gives an
    // empty string.
    auto cutToBrace = [] (const juce::String& text, const juce::String& marker)
    {
        const auto from = text.indexOf (marker);

        if (from < 0)
            return juce::String();

        const auto to = text.indexOf (from + 1, "\n}\n");
        return to < 0 ? juce::String() : text.substring (from, to);
    };

    // The markers are whole signatures, so renaming even a parameter makes the cut come back
    // empty.
    const auto runCut = cutToBrace (windowText, "void MainComponent::runMacro (int index)");
    const auto editCut = cutToBrace (windowText, "void MainComponent::editMacroStep (int step)");
    const auto openCut = cutToBrace (windowText, "void MainComponent::openPlugin (int index)");

    // An empty cut contains nothing, so every "does not contain" check below would pass without
    // having read any code. This check rules that out first.
    check (runCut.isNotEmpty() && editCut.isNotEmpty() && openCut.isNotEmpty(), "(the three functions were found to read)");
    check (! runCut.contains ("pluginStates"), "running a macro never reads where a plugin's knobs were last left");
    check (! editCut.contains ("pluginStates"),
           "nor does opening a step's settings: it loads the step's own, and writes back to the step");

    //==========================================================================
    // The macro's own sources: what they read, and where the stages are applied.
    const auto macrosText = readSource ("Macros.cpp");
    const auto makerText = readSource ("MacroMaker.cpp");

    check (! macrosText.contains ("pluginStates") && ! makerText.contains ("pluginStates"),
           "nor does anything in the macro's data or its window");
    // openPlugin is the counterpart that must contain the word. If pluginStates were renamed, the
    // negative checks above would go on passing, and this one would fail and show it.
    check (openCut.contains ("pluginStates"),
           "(and the test would notice: opening a plugin on its own does read them)");
    check (runCut.contains ("runMacroStages (*lane") && runCut.contains ("macro.stages()") && ! runCut.contains ("for (")
               && ! runCut.contains ("applyPlugins ("),
           "a macro is run by the one runMacroStages call, over its own steps, and no second loop of its own");

    // True when the first and the last place the snippet is found are the same, which means it
    // occurs exactly once. Text in comments counts as well as code.
    auto once = [] (const juce::String& text, const juce::String& snippet)
    {
        return text.indexOf (snippet) >= 0 && text.indexOf (snippet) == text.lastIndexOf (snippet);
    };

    // The comparison is by exact text, spacing included, so reformatting this call or renaming one
    // of its arguments fails the check even if the behaviour stays the same.
    check (macrosText.contains ("ok = applyPlugins (chapter, folder, host, st.slots, from, to, error, part);")
               && once (macrosText, "applyPlugins ("),
           "and that hands the macro's plugins to the existing applyPlugins, in the one place");
    check (macrosText.contains ("ok = lk::larkspur::applyLarkspur (chapter, folder, st.module, st.settings, from, to, error, part);")
               && once (macrosText, "applyLarkspur ("),
           "and each Larkspur step to the existing applyLarkspur, in the one place");

    {
        const auto componentText = readSource ("MainComponent.cpp");
        check (! runCut.contains ("larkspurSettings") && ! macrosText.contains ("larkspurSettings")
                   && ! makerText.contains ("larkspurSettings"),
               "running a macro never reads where an Larkspur stage's knobs were last left, nor does its data or its window");

        // Each search starts where the one before it ended, and a miss is carried on as -1. The
        // text between f and e is the branch taken for a macro step, which must not touch
        // larkspurSettings. This m is a text position and hides the macro m inside the block.
        const auto m = componentText.indexOf ("void MainComponent::openLarkspur (larkspur::Module m, int macroStep)");
        const auto f = m < 0 ? -1 : componentText.indexOf (m, "if (forMacro)");
        const auto e = f < 0 ? -1 : componentText.indexOf (f, "else");
        check (m >= 1 && f > m && e > f && ! componentText.substring (f, e).contains ("larkspurSettings")
                   && componentText.contains ("MacroStepEdit::applied (macroMaker->maker().draft(), at, chosen)"),
               "an Larkspur step's window opens on the step's own settings and Apply writes back to the step");
        // Again the counterpart: the word has to occur where a stage is applied on its own, or its
        // absence elsewhere would prove nothing.
        check (componentText.contains ("larkspurSettings[(int) m] = chosen"),
               "(and the test would notice: applying a stage on its own does remember them)");
        // The rules were tried directly on a draft earlier; this ties the window to them, since
        // its code has to call both by name.
        check (editCut.contains ("MacroStepEdit::applied") && editCut.contains ("MacroStepEdit::cancelled"),
               "the settings window's Apply and Cancel go through the two named rules above");
    }

    // Macros.json, one.json and junk.json all lie in this folder, so one deletion clears
    // everything the section wrote.
    folder.deleteRecursively();
}

