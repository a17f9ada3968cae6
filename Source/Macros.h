// Macros: named chains of Larkspur stages and plug-ins with their own settings,
// their JSON form, the store that keeps them in "Macros.json", the rule that
// says whether one may run, and the run that makes a whole macro one undo step.
//
// Threads: macros, steps and stages are plain values; copy them to hand them to
// another thread. The store lives on the message thread. runMacroStages runs on
// the job pool's worker (or the message thread in the checks) over a copy of the
// stages made before it starts; like a chain render it loads plug-ins, so the
// message thread must not wait for it (VST3 instances are made there).

#pragma once

#include "Larkspur.h"
#include "Plugins.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace lk
{

class Chapter;

//==============================================================================
/** One step of a macro: a built-in stage with its settings, or a plug-in with its
    saved state. Copied deeply. */
struct MacroStep
{
    bool isLarkspur = false;
    larkspur::Module module = larkspur::Module::RollOff;
    larkspur::Settings settings;                // stage steps; only the module's own fields matter
    juce::String plugin;                        // plug-in steps: PluginDescription::createIdentifierString
    juce::String name;
    bool bypassed = false;
    juce::MemoryBlock state;                    // plug-in steps; empty means the plug-in's defaults
    bool missing = false;                       // plug-in steps: nothing known here matches `plugin`
    juce::PluginDescription description;        // plug-in steps: what `plugin` resolved to

    /** Not bypassed, and either a stage or a plug-in that is here. */
    bool wouldRun() const noexcept              { return ! bypassed && (isLarkspur || ! missing); }
};

//==============================================================================
/** A named chain of steps in running order. */
struct Macro
{
    /** One unit of a run: a built-in stage, or consecutive plug-in steps as one chain. */
    struct Stage
    {
        bool isLarkspur = false;
        larkspur::Module module = larkspur::Module::RollOff;   // held to 0..7
        larkspur::Settings settings;
        std::vector<PluginSlot> slots;
    };

    juce::String name;
    std::vector<MacroStep> steps;

    /** The names of the plug-in steps marked missing, in step order, bypassed or not. */
    juce::StringArray missingSteps() const;

    /** One slot per plug-in step that is not missing, bypassed ones included. */
    std::vector<PluginSlot> slots() const;

    /** What a run does, in order: each live stage step alone, and each run of
        neighbouring plug-in steps with a live slot as one chain. */
    std::vector<Stage> stages() const;

    /** True when at least one step would run. */
    bool hasStepThatWouldRun() const;

    /** The macro's JSON record: {"name", "steps"}. */
    juce::var toVar() const;

    /** Reads a JSON record into out; false (out then not to be used) when the record
        is not a whole macro: no name or steps, an unknown stage key, a plug-in step
        without an identifier, or a state that does not decode. Plug-in steps come
        back marked missing until MacroStore::resolveStep matches them. */
    static bool fromVar (const juce::var& record, Macro& out);
};

//==============================================================================
/** Whether a macro may run now, and when not, what the narrator is told. */
struct MacroRun
{
    enum Verdict : int
    {
        run = 0,
        nothingRecorded = 1,
        panelOpen = 2,
        pluginsMissing = 3,
        nothingToDo = 4
    };

    int verdict = run;
    juce::String title, message;               // both empty for run

    /** The first reason that applies: nothing recorded, a panel open at the bottom,
        plug-ins missing (bypassed or not), no step that would run; else run. */
    static MacroRun decide (const Macro& macro, bool hasAudio, bool panelOpen);
};

//==============================================================================
/**
    The saved macros: names trimmed and unique ignoring case, sorted by name
    ignoring case (the order the Macros menu numbers them in), kept in
    folder/"Macros.json". Every change is written at once, through a temporary
    sibling renamed into place; a change whose write fails is taken back, so what
    the menu shows is what the next start will find.

    Message thread only.
*/
class MacroStore
{
public:
    static constexpr const char* fileName = "Macros.json";

    /** Remembers the folder and reads folder/"Macros.json": a missing file gives no
        macros; of two macros with one name the first is kept. Plug-in steps stay
        missing until resolved. A file that cannot be read at all (no regular file,
        too big, not JSON, no "macros" list) is moved aside as "Macros.json.unreadable"
        and gives no macros; a damaged macro in it is skipped and the others load, the
        file as it was copied aside under that name first and then written again with
        what was read. Either way `unreadable` says so, for the window to tell once. */
    void initialise (const juce::File& supportFolder);

    /** Adds the macro, or replaces the one of the same name (taking the new
        capitals), then saves. False for an empty name or a failed save. */
    bool put (const Macro& macro);

    /** Deletes the macro of that name and saves; false when there is none or the save fails. */
    bool remove (const juce::String& name);

    /** Writes folder/"Macros.json"; false without a folder, when the write fails, or
        when initialise found a file it could neither read nor keep aside (nothing is
        written over that). */
    bool save() const;

    /** The index of the first macro named so (trimmed, case ignored), or -1. */
    int find (const juce::String& name) const;

    /** Stable sort by name, case ignored. */
    void sort();

    /** Writes one macro's record alone to file; false when it could not be written. */
    static bool exportTo (const Macro& macro, const juce::File& file);

    /** Reads a macro file and resolves every step against known (in sortedTypes order);
        false with the sentence in error when it is gone or is not a whole macro. */
    static bool importFrom (const juce::File& file, const juce::Array<juce::PluginDescription>& known,
                            Macro& out, juce::String& error);

    /** Matches a plug-in step to the first known plug-in with its identifier, else to
        one with the same format, name and id installed elsewhere; else marks it
        missing. A stage step is never missing. */
    static void resolveStep (MacroStep& step, const juce::Array<juce::PluginDescription>& known);

    /** A fresh step for the stage: its defaults and its name, not bypassed. */
    static MacroStep larkspurStep (larkspur::Module module);

    juce::File folder;
    std::vector<Macro> macros;

    /** What initialise found and could not read in full, and where it was kept. */
    UnreadableFile unreadable;
};

//==============================================================================
/** How a macro step's settings window ends, shared by the window and its checks. */
struct MacroStepEdit
{
    /** Writes the chosen plug-in state into step of the draft when it exists. */
    static void applied (Macro& draft, int step, const juce::MemoryBlock& chosen);

    /** Writes the chosen stage settings into step of the draft when it exists and is a stage step. */
    static void applied (Macro& draft, int step, const larkspur::Settings& chosen);

    /** Cancel: the step keeps the settings it had, so nothing is written. */
    static void cancelled (const Macro& draft, int step) noexcept;
};

//==============================================================================
/** Runs the stages over [from, to) of the chapter in order, as ONE undo step: the
    stages' own steps are folded together after a good run, and taken back (with
    the redo history cleared) when any stage fails. With more than one stage every
    live plug-in is loaded once first, so one that will not load stops the run
    before anything is written. pluginFailed says whether a plug-in was the cause.
    progress (may be empty) gets the fraction of the whole run; false stops it. */
bool runMacroStages (Chapter& chapter, const juce::File& folder, PluginHost& host,
                     const std::vector<Macro::Stage>& stages, juce::int64 from, juce::int64 to,
                     juce::String& error, bool& pluginFailed, std::function<bool (double)> progress);

} // namespace lk
