// The main window's macro flows: the Macro Maker and its requests, a step's
// settings window, importing a macro file, and running a saved macro over the
// selection or the whole track as one job and one session undo step.
//
// Threads: message thread, but for the macro job on the pool, which holds the
// chapter, a copy of the stages and the range taken at the click and reaches the
// window only through a weak reference and `jobProgress`.

#include "MainComponent.h"


namespace lk
{

namespace
{

/** Each of the macro's plug-in steps matched against the plug-ins known now. */
void resolveAgainst (Macro& macro, const juce::Array<juce::PluginDescription>& known)
{
    for (auto& step : macro.steps)
        MacroStore::resolveStep (step, known);
}

// Names match whatever their case or outer spaces, so "Warm Voice" and " warm voice " are one
// macro. adoptImported uses this both to find a clash and to test each numbered name, so the two
// checks cannot disagree.
bool sameName (const juce::String& a, const juce::String& b)
{
    return a.trim().equalsIgnoreCase (b.trim());
}

} // namespace

//==============================================================================
void MainComponent::resolveSavedMacros()
{
    // One list of plug-ins serves the whole pass, so all the saved macros are matched against the
    // same set, in place.
    const auto known = pluginHost.sortedTypes();

    for (auto& macro : macroStore.macros)
        resolveAgainst (macro, known);
}

void MainComponent::showMacroMaker()
{
    // A non-empty `jobName` doubles as the busy flag: runMacro fills it before its job starts and
    // clears it when the result comes back.
    if (recorder.state.load() != Stopped || jobName.isNotEmpty())
        return;

    // The window is built on the first call and its callbacks are set once. Later calls reuse it,
    // so a draft is not lost by hiding it.
    if (macroMaker == nullptr)
    {
        macroMaker = std::make_unique<MacroMakerWindow> (pluginHost, macroStore);
        macroMaker->setBackgroundColour (juce::Colour (0xff17181c));

        auto& maker = macroMaker->maker();
        maker.onScan = [this] { scanForPlugins(); };
        maker.onEditStep = [this] (int step) { editMacroStep (step); };
        maker.onSavedChanged = [this] { lastSignature.clear(); };
        maker.onImport = [this] { importMacro(); };

        // Hiding the Macro Maker ends any window that edits one of its steps.
        macroMaker->onClose = [this]
        {
            // A `pluginStep` or `stageStep` of 0 or more is the index of the draft step a window
            // is editing. Below zero, that window does not belong to the macro and is left open.
            if (pluginStep >= 0)
                closePluginWindow();

            if (stageStep >= 0)
                closeLarkspurWindow();
        };
    }

    // Done on each showing, not only the first, because plug-ins or saved macros may have changed
    // while the window was hidden.
    macroMaker->maker().refreshLists();
    macroMaker->setVisible (true);
    macroMaker->toFront (true);
}

// Opens the settings of one step in the draft. A built-in stage goes to openLarkspur with its
// index, a missing plug-in opens nothing, and any other step gets a fresh plug-in instance whose
// window writes back to the draft on Apply.
void MainComponent::editMacroStep (int step)
{
    if (macroMaker == nullptr || step < 0 || jobName.isNotEmpty())
        return;

    auto& draft = macroMaker->maker().draft();

    // With three steps, 0 to 2 pass and 3 stops here, before the index is used on the vector.
    if (step >= (int) draft.steps.size())
        return;

    const auto& chosenStep = draft.steps[(size_t) step];

    if (chosenStep.isLarkspur)
    {
        openLarkspur (chosenStep.module, step);
        return;
    }

    if (chosenStep.missing)
        return;

    // Any earlier settings window goes first, while `pluginStep` still names the step it was
    // editing. The new index is set only further down.
    closePluginWindow();
    closeLarkspurWindow();

    // The step's own state, never the settings last applied to the plug-in on its own.
    const auto description = chosenStep.description;
    const auto savedState = chosenStep.state;
    // The focused track's rate, with the focus clamped into range and a floor of 8000: a chapter
    // at 48000 gives 48000, one at 0 gives 8000. With no tracks there is no chapter to ask, so
    // 44100 stands in.
    const auto rate = session.trackCount() > 0
                          ? juce::jmax (8000.0, session.track (juce::jlimit (0, session.trackCount() - 1, session.focused)).chapter.rate)
                          : 44100.0;
    auto instance = openInstance (description, rate);

    if (instance == nullptr)
        return;

    // A step with no stored state leaves the plug-in at its own defaults. This must come before
    // the instance is moved into the window below.
    if (savedState.getSize() > 0)
        instance->setStateInformation (savedState.getData(), (int) savedState.getSize());

    // Set only once the instance exists, so a plug-in that fails to open leaves no step marked as
    // being edited. The callbacks below read both members when they fire, not now.
    shownPlugin = description;
    pluginStep = step;

    auto& maker = macroMaker->maker();
    maker.editingStep = step;
    maker.chainList.repaint();
    maker.refreshButtons();

    const auto what = recorder.selectionEnd > recorder.selectionStart ? juce::String ("the selection")
                                                                      : juce::String ("the whole track");
    pluginWindow = std::make_unique<PluginWindow> (std::move (instance), description, what);

    if (auto* holder = pluginWindow->holder)
    {
        holder->applyNote = "Apply keeps these settings in this step of the macro";
        holder->applyTip = "Keep these settings in this step. No audio is changed";
        holder->cancelButton.setTooltip ("Close and leave the step's settings as they were");
    }

    pluginWindow->setCanApply (true, {});

    // The draft is changed before the window closes, since the index is still needed here. The
    // copy in `at` makes both calls speak of the same step. Only the draft is written; nothing is
    // put in `macroStore`.
    pluginWindow->onApply = [this] (juce::MemoryBlock chosen)
    {
        if (pluginStep >= 0 && macroMaker != nullptr)
        {
            const auto at = pluginStep;
            MacroStepEdit::applied (macroMaker->maker().draft(), at, chosen);
            macroMaker->maker().stepChanged (at);
        }

        closePluginWindow();
    };

    // Leaving without Apply tells the draft so, then closes by the same route as Apply.
    pluginWindow->onClose = [this]
    {
        if (pluginStep >= 0 && macroMaker != nullptr)
            MacroStepEdit::cancelled (macroMaker->maker().draft(), pluginStep);

        closePluginWindow();
    };

    // Preview passes the settings now in the window, so they can be heard before Apply, without
    // this callback touching the draft.
    pluginWindow->onPreview = [this] (juce::MemoryBlock chosen) { previewOnePlugin (shownPlugin, std::move (chosen)); };
    pluginWindow->onStopPreview = [this] { stopPluginPreview(); };
    refreshButtons();
}

//==============================================================================
void MainComponent::importMacro()
{
    if (recorder.state.load() != Stopped || jobName.isNotEmpty())
        return;

    // Kept in a member because launchAsync returns at once and the chooser has to live until its
    // callback runs.
    chooser = std::make_unique<juce::FileChooser> ("Import a macro",
                                                   juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                                   "*.json");
    juce::WeakReference<MainComponent> weak (this);

    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [weak] (const juce::FileChooser& fc)
    {
        auto* self = weak.get();
        const auto file = fc.getResult();

        // An empty path means the dialog was cancelled, which ends the import without a message.
        if (self == nullptr || file.getFullPathName().isEmpty())
            return;

        Macro macro;
        juce::String error;

        if (! MacroStore::importFrom (file, self->pluginHost.sortedTypes(), macro, error))
        {
            self->showAlert (juce::MessageBoxIconType::WarningIcon, "That could not be imported", error);
            return;
        }

        // The macro is already read in here but not yet stored, so Cancel in the question below
        // leaves the saved macros as they were.
        const auto missing = macro.missingSteps();

        if (missing.isEmpty())
        {
            self->adoptImported (std::move (macro));
            return;
        }

        const auto one = missing.size() == 1;
        askTwoWay (juce::MessageBoxIconType::WarningIcon, macro.name + " uses plugins this computer does not have",
                   "Missing: " + missing.joinIntoString (", ") + ".\n\nIf you import it, "
                       + (one ? "that step stays" : "those steps stay")
                       + " in the chain, marked as missing, and the macro will not run until you install "
                       + (one ? "the plugin" : "the plugins") + " and scan.",
                   "Import anyway", "Cancel",
                   [weak, macro]
                   {
                       // Checked again because the answer may come after the window has gone. The
                       // lambda holds its own copy of the macro for the same reason.
                       if (auto* main = weak.get())
                           main->adoptImported (macro);
                   },
                   [] {});
    });
}

// Stores an imported macro. A free name goes straight in; a taken one is put to the user, whose
// answer replaces the saved macro, adds this one under a numbered name, or drops it.
void MainComponent::adoptImported (Macro macro)
{
    const auto clash = std::any_of (macroStore.macros.begin(), macroStore.macros.end(),
                                    [&macro] (const Macro& saved) { return sameName (saved.name, macro.name); });

    juce::WeakReference<MainComponent> weak (this);

    // Captures only the weak reference and takes the macro by value, so copies of it can sit in
    // the dialog's callbacks and run after adoptImported has returned.
    const auto adopt = [weak] (Macro chosen)
    {
        auto* self = weak.get();

        if (self == nullptr)
            return;

        self->macroStore.put (chosen);
        self->resolveSavedMacros();
        self->lastSignature.clear();

        if (self->macroMaker != nullptr)
        {
            auto& maker = self->macroMaker->maker();
            maker.refreshLists();

            // `pluginStep` is an index into the draft, so the imported macro is not loaded while a
            // plug-in window is editing a step there. It is still saved and listed.
            if (self->macroMaker->isVisible() && self->pluginStep < 0)
                maker.loadSaved (chosen.name);
        }
    };

    if (! clash)
    {
        adopt (std::move (macro));
        return;
    }

    const auto keepBoth = [weak, macro, adopt]
    {
        auto* self = weak.get();

        if (self == nullptr)
            return;

        auto renamed = macro;

        // The first free name of "Name (2)" to "Name (999)".
        for (int n = 2; n <= 999; ++n)
        {
            // With "Warm" and "warm (2)" saved, importing "Warm" tries "Warm (2)", finds it taken,
            // and settles on "Warm (3)". The store is read when the button is pressed, so names
            // added meanwhile count.
            const auto candidate = macro.name + " (" + juce::String (n) + ")";
            const auto taken = std::any_of (self->macroStore.macros.begin(), self->macroStore.macros.end(),
                                            [&candidate] (const Macro& saved) { return sameName (saved.name, candidate); });

            if (! taken)
            {
                renamed.name = candidate;
                adopt (renamed);
                return;
            }
        }

        // Every one taken: nothing is saved over, and the user is told why nothing came in.
        self->showAlert (juce::MessageBoxIconType::WarningIcon, "That could not be imported",
                         "Every name from " + macro.name + " (2) to " + macro.name
                             + " (999) is taken already. Rename or delete one of those macros, then import it again.");
    };

    // The actions stand in the same order as the button labels, so the two lists have to be
    // changed together.
    askThreeWay (juce::MessageBoxIconType::QuestionIcon, "There is already a macro called " + macro.name,
                 "Replace it with the imported one, or keep both?", { "Replace", "Keep both", "Cancel" },
                 { [adopt, macro] { adopt (macro); }, keepBoth, [] {} }, 2);
}

//==============================================================================
void MainComponent::runMacro (int index)
{
    // The track count is tested here because the clamp below needs an upper bound of at least 0.
    if (jobName.isNotEmpty() || recorder.state.load() != Stopped || index < 0
        || index >= (int) macroStore.macros.size() || session.trackCount() == 0)
        return;

    // A copy, matched against the plug-ins known at this moment; the saved macro stays as it is.
    auto macro = macroStore.macros[(size_t) index];
    resolveAgainst (macro, pluginHost.sortedTypes());

    const auto track = juce::jlimit (0, session.trackCount() - 1, session.focused);
    // Held for the run, so the chapter outlives it whatever happens to the track.
    const auto lane = holdChapter (session.track (track));
    const auto answer = MacroRun::decide (macro, lane->length() > 0, pageIsOpen());

    if (answer.verdict != MacroRun::run)
    {
        auto message = answer.message;

        // Tracks count from 0 in code and from 1 on screen, so index 1 reads "Track 2". The hint
        // is left out when there is no other lane to choose.
        if (answer.verdict == MacroRun::nothingRecorded && session.trackCount() >= 2)
            message << "\n\nTrack " << (track + 1) << " has nothing recorded on it. Click a lane to choose a different one.";

        showAlert (juce::MessageBoxIconType::InfoIcon, answer.title, message);
        return;
    }

    // An end at or before the start counts as no selection. 1000 to 5000 runs over just that
    // range; 1000 to 1000 runs from 0 to the chapter's length.
    const auto hasSelection = recorder.selectionEnd > recorder.selectionStart;
    const auto from = hasSelection ? recorder.selectionStart : (juce::int64) 0;
    const auto to = hasSelection ? recorder.selectionEnd : lane->length();

    if (to <= from)
        return;

    const auto stages = macro.stages();
    closePluginWindow();
    closeLarkspurWindow();

    // Whatever was edited before becomes its own step, so the run is exactly one.
    session.noticeEdits();
    macroRunning = true;

    const auto name = macro.name;
    // From here the other flows in this file refuse to start, until the completion callback clears
    // the name.
    jobName = name;
    jobProgress = 0.0;
    refreshButtons();
    repaint();

    // Gathered on the message thread so the job need not touch the window. The host goes in as a
    // plain pointer, so `pluginHost` has to outlive the job.
    const auto folder = renderFolder();
    auto* host = &pluginHost;
    auto progress = progressCallback();
    juce::WeakReference<MainComponent> weak (this);

    pool.addJob ([weak, lane, folder, host, stages, from, to, progress, name, track]
    {
        juce::String error;
        bool pluginFailed = false;
        const auto ok = runMacroStages (*lane, folder, *host, stages, from, to, error, pluginFailed, progress);

        // The result returns to the message thread, where the session and the components may be
        // touched. `lane` travels along, keeping the chapter alive for the comparison below.
        juce::MessageManager::callAsync ([weak, lane, ok, error, pluginFailed, name, track]
        {
            auto* self = weak.get();

            if (self == nullptr)
                return;

            // The busy state is cleared before anything else, so refreshButtons further down sees
            // the window as idle, whether the run succeeded or failed.
            self->jobName.clear();
            self->jobProgress = 0.0;
            self->macroRunning = false;

            // A run that failed took back what its stages did: the chapter is as the
            // history already holds it, and no step is made of the change back.
            if (ok)
                self->session.noticeEdits();
            else if (track < self->session.trackCount() && &self->session.track (track).chapter == lane.get())
                self->session.takeAsSeen (track);

            // A stop raises no alert. It is recognised by this exact text, so the wording must
            // match what runMacroStages puts in `error`.
            if (! ok && error != "Stopped.")
            {
                auto text = error;

                if (pluginFailed && error.contains ("would not load"))
                    text << "\n\nIt loaded when it was scanned, so something has changed since -- it may have been moved, "
                            "or it may want a licence it cannot find.";

                text << "\n\nThe macro stopped, and the chapter is as it was. Nothing was changed.";
                self->showAlert (juce::MessageBoxIconType::WarningIcon, name + " did not run", text);
            }

            self->remeasure (false);
            self->refreshButtons();

            // `track` was fixed at the click, and lanes may have been removed during the run, so
            // it is checked against the waves there are now.
            if (track < (int) self->waves.size())
                self->waves[(size_t) track]->repaint();

            self->repaint();
        });
    });
}

} // namespace lk
