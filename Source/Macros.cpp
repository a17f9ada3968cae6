#include "Macros.h"

#include "Chapter.h"
#include "FileWriting.h"
#include "JsonText.h"

#include <sys/stat.h>

#include <algorithm>

namespace lk
{

namespace
{

larkspur::Module heldToAStage (larkspur::Module module) noexcept
{
    return (larkspur::Module) juce::jlimit (0, larkspur::numModules - 1, (int) module);
}

/** The stage whose key this is, exactly as written; false for any other text. */
bool stageForKey (const juce::String& key, larkspur::Module& module)
{
    for (int m = 0; m < larkspur::numModules; ++m)
    {
        if (larkspur::keyOf ((larkspur::Module) m) == key)
        {
            module = (larkspur::Module) m;
            return true;
        }
    }

    return false;
}

juce::var stepToVar (const MacroStep& step)
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);

    if (step.isLarkspur)
    {
        const auto module = heldToAStage (step.module);
        object->setProperty ("larkspur", larkspur::keyOf (module));
        object->setProperty ("name", larkspur::nameOf (module));
        object->setProperty ("bypassed", step.bypassed);
        object->setProperty ("settings", step.settings.toVar (module));
    }
    else
    {
        object->setProperty ("plugin", step.plugin);
        object->setProperty ("name", step.name);
        object->setProperty ("bypassed", step.bypassed);
        object->setProperty ("state", step.state.toBase64Encoding());
    }

    return result;
}

/** One element of "steps"; false when it cannot be part of a whole macro. */
bool stepFromVar (const juce::var& element, MacroStep& step)
{
    auto* object = element.getDynamicObject();

    // var::isObject() holds for arrays too; a step must be a real object.
    if (object == nullptr || element.isArray())
        return false;

    if (object->hasProperty ("larkspur"))
    {
        larkspur::Module module;

        if (! stageForKey (object->getProperty ("larkspur").toString(), module))
            return false;

        step = MacroStore::larkspurStep (module);
        step.bypassed = (bool) object->getProperty ("bypassed");
        step.settings = larkspur::Settings::fromVar (module, object->getProperty ("settings"));
        return true;
    }

    // An object or array would read as JUCE's text for it ("Object 0x..."), not as a name.
    for (auto* key : { "plugin", "name", "state" })
        if (object->hasProperty (key) && ! object->getProperty (key).isString())
            return false;

    step = MacroStep();
    step.plugin = object->getProperty ("plugin").toString();
    step.name = object->getProperty ("name").toString();
    step.bypassed = (bool) object->getProperty ("bypassed");

    const auto stateText = object->getProperty ("state").toString();

    if (stateText.isNotEmpty() && ! jsontext::decodeState (stateText, step.state))
        return false;

    step.missing = true;
    return step.plugin.isNotEmpty();
}

/** The value as JUCE's multi-line JSON with "\r\n" line ends, put in place through a
    temporary sibling so a failed write leaves the old file whole. */
bool writeJson (const juce::var& value, const juce::File& file)
{
    const auto text = juce::JSON::toString (value).replace ("\r\n", "\n").replace ("\n", "\r\n");

    // Never a file the next read would refuse as damage.
    if ((juce::int64) text.getNumBytesAsUTF8() > wholefile::settingsBytes)
        return false;

    return replaceWithText (file, writingFileFor (file), text.toStdString(), true, 8);
}

/** A known plug-in's id as the last part of its identifier string shows it. */
juce::String idOf (const juce::PluginDescription& d)
{
    return juce::String::toHexString (d.uniqueId != 0 ? d.uniqueId : d.deprecatedUid);
}

/** Loads and frees every live plug-in of the plug-in stages, in order. */
bool everyPluginLoads (const Chapter& chapter, PluginHost& host, const std::vector<Macro::Stage>& stages,
                       juce::String& error)
{
    for (auto& stage : stages)
    {
        if (stage.isLarkspur)
            continue;

        for (auto& slot : stage.slots)
        {
            if (slot.bypassed)
                continue;

            juce::String why;

            if (host.instantiate (slot.description, chapter.rate, 512, why) == nullptr)
            {
                error = slot.description.name + " would not load: " + (why.isNotEmpty() ? why : juce::String ("It would not load."));
                return false;
            }
        }
    }

    return true;
}

} // namespace

//==============================================================================
juce::StringArray Macro::missingSteps() const
{
    juce::StringArray names;

    for (auto& step : steps)
        if (! step.isLarkspur && step.missing)
            names.add (step.name.isNotEmpty() ? step.name : juce::String ("(unnamed plugin)"));

    return names;
}

std::vector<PluginSlot> Macro::slots() const
{
    std::vector<PluginSlot> result;

    for (auto& step : steps)
        if (! step.isLarkspur && ! step.missing)
            result.push_back ({ step.description, step.state, step.bypassed });

    return result;
}

std::vector<Macro::Stage> Macro::stages() const
{
    std::vector<Stage> result;
    Stage chain;
    bool chainIsLive = false;

    // A run of nothing but bypassed plug-ins is no stage at all.
    auto endChain = [&]
    {
        if (chainIsLive)
            result.push_back (std::move (chain));

        chain = Stage();
        chainIsLive = false;
    };

    for (auto& step : steps)
    {
        if (step.isLarkspur)
        {
            endChain();

            if (! step.bypassed)
            {
                Stage stage;
                stage.isLarkspur = true;
                stage.module = heldToAStage (step.module);
                stage.settings = step.settings;
                result.push_back (std::move (stage));
            }

            continue;
        }

        if (step.missing)
            continue;

        // Bypassed slots stay in the chain so it keeps its order; the render skips them.
        chain.slots.push_back ({ step.description, step.state, step.bypassed });
        chainIsLive = chainIsLive || ! step.bypassed;
    }

    endChain();
    return result;
}

bool Macro::hasStepThatWouldRun() const
{
    return std::any_of (steps.begin(), steps.end(), [] (const MacroStep& s) { return s.wouldRun(); });
}

juce::var Macro::toVar() const
{
    juce::Array<juce::var> list;

    for (auto& step : steps)
        list.add (stepToVar (step));

    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty ("name", name);
    object->setProperty ("steps", list);
    return result;
}

bool Macro::fromVar (const juce::var& record, Macro& out)
{
    auto* object = record.getDynamicObject();

    if (object == nullptr || record.isArray() || ! object->getProperty ("name").isString()
        || ! object->getProperty ("steps").isArray())
        return false;

    out.name = object->getProperty ("name").toString().trim();
    out.steps.clear();

    if (out.name.isEmpty())
        return false;

    for (auto& element : *object->getProperty ("steps").getArray())
    {
        MacroStep step;

        if (! stepFromVar (element, step))
            return false;

        out.steps.push_back (std::move (step));
    }

    return true;
}

//==============================================================================
MacroRun MacroRun::decide (const Macro& macro, bool hasAudio, bool panelOpen)
{
    MacroRun answer;

    if (! hasAudio)
    {
        answer.verdict = nothingRecorded;
        answer.title = "Nothing to run " + macro.name + " over";
        answer.message = "There is nothing recorded yet. Record or open a chapter, then choose the macro again.";
        return answer;
    }

    if (panelOpen)
    {
        answer.verdict = MacroRun::panelOpen;
        answer.title = macro.name + " was not run";
        answer.message = "Close the panel at the bottom first.";
        return answer;
    }

    const auto missing = macro.missingSteps();

    if (! missing.isEmpty())
    {
        const auto one = missing.size() == 1;
        const juce::String pronoun (one ? "it" : "them");
        answer.verdict = pluginsMissing;
        answer.title = macro.name + " was not run";
        answer.message = juce::String (one ? "A plugin it uses is" : "Plugins it uses are")
                       + " not on this computer: " + missing.joinIntoString (", ")
                       + ".\n\nInstall " + pronoun + " and scan, and the macro will find " + pronoun
                       + ". Nothing was changed.";
        return answer;
    }

    if (! macro.hasStepThatWouldRun())
    {
        answer.verdict = nothingToDo;
        answer.title = macro.name + " has nothing to do";
        answer.message = "Every step in it is bypassed. Open it in the Macro Maker to change that.";
    }

    return answer;
}

//==============================================================================
void MacroStore::initialise (const juce::File& supportFolder)
{
    folder = supportFolder;
    macros.clear();
    unreadable = {};

    if (folder.getFullPathName().isEmpty())
        return;

    const auto file = folder.getChildFile (fileName);
    struct stat info;

    // No file (not even a link of that name), or a folder no file is written over: no
    // macros, and that is not an error.
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || S_ISDIR (info.st_mode))
        return;

    juce::var root;
    const auto* list = jsontext::readObject (file, wholefile::settingsBytes, root) ? root["macros"].getArray() : nullptr;

    // Nothing in it can be read (no regular file, too big, not JSON, no list of macros):
    // it goes aside whole before anything could be written over it, and the store starts
    // empty. The window tells the user where it went.
    if (list == nullptr)
    {
        unreadable = { file, moveAside (file, ".unreadable") };
        return;
    }

    bool skipped = false;

    for (auto& record : *list)
    {
        Macro macro;

        if (! Macro::fromVar (record, macro))
            skipped = true;
        else if (find (macro.name) < 0)
            macros.push_back (std::move (macro));
    }

    sort();

    // A damaged macro is left out and the others load; the file as it was is copied aside
    // first, then written again with what was read, so the next start finds it whole.
    if (skipped)
    {
        unreadable = { file, keepCopyBeside (file, ".unreadable"), true };

        if (! unreadable.mustBeLeftAlone())
            save();
    }
}

bool MacroStore::put (const Macro& macro)
{
    Macro copy (macro);
    copy.name = macro.name.trim();

    if (copy.name.isEmpty())
        return false;

    auto before = macros;
    const auto at = find (copy.name);

    if (at >= 0)
    {
        macros[(size_t) at].name = copy.name;
        macros[(size_t) at].steps = std::move (copy.steps);
    }
    else
    {
        macros.push_back (std::move (copy));
    }

    sort();

    if (save())
        return true;

    // What is not on the disk is not kept either, or it would vanish at the next start.
    macros = std::move (before);
    return false;
}

bool MacroStore::remove (const juce::String& name)
{
    const auto at = find (name);

    if (at < 0)
        return false;

    auto before = macros;
    macros.erase (macros.begin() + at);

    if (save())
        return true;

    macros = std::move (before);
    return false;
}

bool MacroStore::save() const
{
    // A file that could be neither read nor kept aside is never written over.
    if (folder.getFullPathName().isEmpty() || unreadable.mustBeLeftAlone())
        return false;

    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return false;

    juce::Array<juce::var> list;

    for (auto& macro : macros)
        list.add (macro.toVar());

    auto* object = new juce::DynamicObject();
    juce::var root (object);
    object->setProperty ("macros", list);
    return writeJson (root, folder.getChildFile (fileName));
}

int MacroStore::find (const juce::String& name) const
{
    const auto wanted = name.trim();

    for (size_t i = 0; i < macros.size(); ++i)
        if (macros[i].name.equalsIgnoreCase (wanted))
            return (int) i;

    return -1;
}

void MacroStore::sort()
{
    std::stable_sort (macros.begin(), macros.end(), [] (const Macro& a, const Macro& b)
    {
        return a.name.compareIgnoreCase (b.name) < 0;
    });
}

bool MacroStore::exportTo (const Macro& macro, const juce::File& file)
{
    return writeJson (macro.toVar(), file);
}

bool MacroStore::importFrom (const juce::File& file, const juce::Array<juce::PluginDescription>& known,
                             Macro& out, juce::String& error)
{
    error.clear();

    if (! file.existsAsFile())
    {
        error = "That file is not there any more.";
        return false;
    }

    juce::var record;

    if (! jsontext::readObject (file, wholefile::settingsBytes, record) || ! Macro::fromVar (record, out))
    {
        error = "That file is not a macro, or it has been damaged.";
        return false;
    }

    // A step whose plug-in is not here stays in its place, marked missing.
    for (auto& step : out.steps)
        resolveStep (step, known);

    return true;
}

void MacroStore::resolveStep (MacroStep& step, const juce::Array<juce::PluginDescription>& known)
{
    if (step.isLarkspur)
    {
        step.missing = false;
        return;
    }

    auto take = [&step] (const juce::PluginDescription& d)
    {
        step.description = d;
        step.missing = false;
    };

    for (auto& d : known)
    {
        if (d.createIdentifierString() == step.plugin)
        {
            take (d);
            return;
        }
    }

    // Format, name, file hash and id; the name may hold dashes of its own, and the
    // hash follows the file, so the same plug-in installed elsewhere still matches.
    const auto& id = step.plugin;
    const auto first = id.indexOfChar ('-');
    const auto last = id.lastIndexOfChar ('-');
    const auto beforeLast = last > 0 ? id.substring (0, last).lastIndexOfChar ('-') : -1;

    if (first >= 0 && beforeLast > first)
    {
        const auto format = id.substring (0, first);
        const auto name = id.substring (first + 1, beforeLast);
        const auto uid = id.substring (last + 1);

        for (auto& d : known)
        {
            if (d.pluginFormatName == format && d.name == name && idOf (d) == uid)
            {
                take (d);
                return;
            }
        }
    }

    step.description = juce::PluginDescription();
    step.missing = true;
}

MacroStep MacroStore::larkspurStep (larkspur::Module module)
{
    MacroStep step;
    step.isLarkspur = true;
    step.module = module;
    step.name = larkspur::nameOf (module);
    return step;
}

//==============================================================================
void MacroStepEdit::applied (Macro& draft, int step, const juce::MemoryBlock& chosen)
{
    if (juce::isPositiveAndBelow (step, (int) draft.steps.size()) && ! draft.steps[(size_t) step].isLarkspur)
        draft.steps[(size_t) step].state = chosen;
}

void MacroStepEdit::applied (Macro& draft, int step, const larkspur::Settings& chosen)
{
    if (juce::isPositiveAndBelow (step, (int) draft.steps.size()) && draft.steps[(size_t) step].isLarkspur)
        draft.steps[(size_t) step].settings = chosen;
}

void MacroStepEdit::cancelled (const Macro&, int) noexcept
{
}

//==============================================================================
bool runMacroStages (Chapter& chapter, const juce::File& folder, PluginHost& host,
                     const std::vector<Macro::Stage>& stages, juce::int64 from, juce::int64 to,
                     juce::String& error, bool& pluginFailed, std::function<bool (double)> progress)
{
    pluginFailed = false;

    if (from >= to || stages.empty())
    {
        error = "There is nothing for it to do.";
        return false;
    }

    // Found before anything runs, so a plug-in that has gone costs nothing, not even a redo.
    if (stages.size() > 1 && ! everyPluginLoads (chapter, host, stages, error))
    {
        pluginFailed = true;
        return false;
    }

    // A gesture left open would swallow the stages' steps, and they could not be counted.
    chapter.endGesture();
    const auto pushesBefore = chapter.undoPushCount();

    const auto n = (double) stages.size();
    bool ok = true;

    for (size_t k = 0; k < stages.size() && ok; ++k)
    {
        const auto& st = stages[k];

        std::function<bool (double)> part = [&progress, k, n] (double p)
        {
            return progress == nullptr || progress (((double) k + juce::jlimit (0.0, 1.0, p)) / n);
        };

        if (st.isLarkspur)
        {
            ok = lk::larkspur::applyLarkspur (chapter, folder, st.module, st.settings, from, to, error, part);
        }
        else
        {
            ok = applyPlugins (chapter, folder, host, st.slots, from, to, error, part);
            pluginFailed = ! ok;
        }
    }

    // Each stage that changed the chapter pushed one step: take them all back, or make them one.
    // Nothing else edits the chapter while a job runs over it, so the count stays the run's own.
    const auto edits = chapter.undoPushCount() - pushesBefore;

    if (! ok)
    {
        chapter.dropUndos (edits);
        return false;
    }

    chapter.foldUndos (edits);
    return true;
}

} // namespace lk
