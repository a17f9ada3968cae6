// Macros: the JSON record and what it refuses (damaged and hostile plug-in
// states among them), the run verdicts and their words, how steps become
// stages, matching steps to known plug-ins, the store on disk, and runs of
// built-in stages as one undo step. Runs through plug-ins are in
// tests/plugins/MacroRunTests.cpp.

#include "UnitHelpers.h"

#include "Chapter.h"
#include "FileWriting.h"
#include "Macros.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

using lk::Macro;
using lk::MacroRun;
using lk::MacroStep;
using lk::MacroStepEdit;
using lk::MacroStore;
using lk::larkspur::Module;

// The identifier is built in the four-piece form the store matches on: pluginStep ("A") gives
// "VST3-A-1-2". The description gets the name alone, which stagesOf later reads to tell one slot
// of a chain from another.
MacroStep pluginStep (const juce::String& name, bool bypassed = false, bool missing = false)
{
    MacroStep step;
    step.plugin = "VST3-" + name + "-1-2";
    step.name = name;
    step.description.name = name;
    step.bypassed = bypassed;
    step.missing = missing;
    return step;
}

// Ids go in as numbers but appear in hexadecimal in the identifier JUCE builds, so a uid of 0x1111
// ends the string as "-1111". A deprecatedUid of 0 stands for a plug-in without one.
juce::PluginDescription describe (const juce::String& format, const juce::String& name, const juce::String& file,
                                  int uid, int deprecatedUid = 0)
{
    juce::PluginDescription d;
    d.pluginFormatName = format;
    d.name = name;
    d.fileOrIdentifier = file;
    d.uniqueId = uid;
    d.deprecatedUid = deprecatedUid;
    return d;
}

// Text that is not JSON is not caught here: JSON::parse gives a void var for it, so fromVar has to
// refuse that as it refuses any other wrong shape.
bool readsAsMacro (const juce::String& json, Macro& out)
{
    return Macro::fromVar (juce::JSON::parse (json), out);
}

//==============================================================================
TEST (MacroRecord, RefusesWhatIsNotAWholeMacro)
{
    struct Case { const char* json; bool whole; };

    // Names are judged after trimming, so "  x  " passes and "   " does not. Stage keys must match
    // in case, so "limiter" passes and "Limiter" does not. The step with state "0." fails for want
    // of a plug-in identifier, since that state is itself a valid empty one. One bad step refuses
    // the whole macro.
    const Case cases[] = {
        { R"({"name": "x", "steps": []})", true },
        { R"({"name": "  x  ", "steps": [{"larkspur": "limiter"}]})", true },
        { R"({"name": "x"})", false },
        { R"({"steps": []})", false },
        { R"({"name": "   ", "steps": []})", false },
        { R"({"name": "x", "steps": {}})", false },
        { R"({"name": "x", "steps": "none"})", false },
        { R"([{"name": "x", "steps": []}])", false },
        { R"({"name": "x", "steps": [1]})", false },
        { R"({"name": "x", "steps": [[]]})", false },
        { R"({"name": "x", "steps": [{"larkspur": "Limiter"}]})", false },
        { R"({"name": "x", "steps": [{"larkspur": "sparkle"}]})", false },
        { R"({"name": "x", "steps": [{"larkspur": 7}]})", false },
        { R"({"name": "x", "steps": [{"plugin": ""}]})", false },
        { R"({"name": "x", "steps": [{"name": "A", "state": "0."}]})", false },
        { R"({"name": "x", "steps": [{"plugin": "VST3-A-1-2"}]})", true },
        { R"({"name": "x", "steps": [{"plugin": "VST3-A-1-2", "state": ""}]})", true },
        { R"({"name": "x", "steps": [{"plugin": "VST3-A-1-2", "state": "not base64 !!"}]})", false },
    };

    for (auto& c : cases)
    {
        Macro macro;
        EXPECT_EQ (readsAsMacro (c.json, macro), c.whole) << c.json;
    }
}

TEST (MacroRecord, AStateMustBeTheSizeItSaysAndNoBigger)
{
    // The byte count before the dot is checked against the characters after it
    // before anything is allocated: JUCE's own reader would size the block from
    // the count alone ("-1." is 2^64 bytes).
    struct Case { const char* state; bool decodes; };

    // JUCE's coding puts 6 bits in a character, so 3 bytes take exactly 4 characters, 2 take 3 and
    // 1 takes 2. "3.AAA" is therefore one short, "3.AAAAA" one over, and "4.AAAA" would need 6.
    // "+1.AA" and " 1.AA" have the right length and fail on the count's form; "2.A@A" has the
    // right length and fails on a character outside the alphabet.
    const Case cases[] = {
        { "0.", true },
        { "3.AAAA", true },
        { "-1.AAAA", false },
        { "-1.", false },
        { "18446744073709551615.AAAA", false },
        { "4294967296.", false },
        { "2147483647.AAAA", false },
        { "99999999999.AA", false },
        { "300000000.", false },
        { "3.AAA", false },
        { "3.AAAAA", false },
        { "4.AAAA", false },
        { "1e3.AA", false },
        { "+1.AA", false },
        { " 1.AA", false },
        { ".", false },
        { ".AAAA", false },
        { "2.A@A", false },
        { "2.A A", false },
        { "not base64 !!", false },
    };

    for (auto& c : cases)
    {
        Macro macro;
        // The state is pasted into the JSON unescaped, which holds as long as no case contains a
        // quote or a backslash.
        const auto json = juce::String (R"({"name": "x", "steps": [{"plugin": "VST3-A-1-2", "state": ")") + c.state + "\"}]}";
        EXPECT_EQ (readsAsMacro (json, macro), c.decodes) << c.state;
    }

    // Every state JUCE writes reads back byte for byte.
    juce::Random random (7);

    // Sizes 0 to 69 go through each remainder of 3 many times, so the last characters carry a full
    // group, one byte or two bytes. Size 0 covers the empty block, written as "0.".
    for (int size = 0; size < 70; ++size)
    {
        juce::MemoryBlock bytes ((size_t) size);

        for (int i = 0; i < size; ++i)
            bytes[i] = (char) random.nextInt (256);

        Macro macro;
        const auto json = juce::String (R"({"name": "x", "steps": [{"plugin": "VST3-A-1-2", "state": ")")
                        + bytes.toBase64Encoding() + "\"}]}";
        // This has to be an ASSERT: after a refusal there may be no steps[0] for the next line to
        // read.
        ASSERT_TRUE (readsAsMacro (json, macro)) << size;
        EXPECT_EQ (macro.steps[0].state, bytes) << size;
    }
}

TEST (MacroRecord, ComesBackAsItWentThroughTheFile)
{
    Macro macro;
    macro.name = "Room";
    macro.steps.push_back (MacroStore::larkspurStep (Module::Limiter));
    // -7.25 has an exact binary form, so the value can be compared with == after its trip through
    // text.
    macro.steps[0].settings.limiterCeiling = -7.25;
    // A built-in step's name is not kept from the record: it comes back below as "Larkspur
    // Limiter", whatever was set here.
    macro.steps[0].name = "whatever the window called it";
    // The name holds hyphens of its own, the same character that separates the pieces of the
    // identifier, so this step shows that both strings survive whole.
    macro.steps.push_back (pluginStep ("De-Ess - Zor", true));
    // A zero byte, a quote, a backslash, line breaks and bytes above 0x7F would each be cut short
    // or altered if the state were handled as plain text anywhere on the way.
    const char bytes[] = { 0, '"', '\\', '\n', '\r', (char) 0x80, (char) 0xFF };
    macro.steps[1].state = juce::MemoryBlock (bytes, sizeof (bytes));
    macro.steps.push_back (pluginStep ("Empty"));
    macro.steps.push_back (MacroStore::larkspurStep ((Module) 12));

    Macro back;
    ASSERT_TRUE (Macro::fromVar (juce::JSON::parse (juce::JSON::toString (macro.toVar())), back));
    ASSERT_EQ (back.steps.size(), 4u);
    EXPECT_EQ (back.name, "Room");

    EXPECT_TRUE (back.steps[0].isLarkspur);
    EXPECT_EQ (back.steps[0].module, Module::Limiter);
    EXPECT_EQ (back.steps[0].settings.limiterCeiling, -7.25);
    EXPECT_EQ (back.steps[0].name, "Larkspur Limiter");
    EXPECT_FALSE (back.steps[0].missing);

    EXPECT_FALSE (back.steps[1].isLarkspur);
    EXPECT_EQ (back.steps[1].plugin, "VST3-De-Ess - Zor-1-2");
    EXPECT_EQ (back.steps[1].name, "De-Ess - Zor");
    EXPECT_TRUE (back.steps[1].bypassed);
    EXPECT_EQ (back.steps[1].state, macro.steps[1].state);
    EXPECT_TRUE (back.steps[1].missing);          // until it is resolved
    EXPECT_EQ (back.steps[2].state.getSize(), 0u);

    // A stage outside the eight is written as the last one, never as an empty key.
    EXPECT_EQ (back.steps[3].module, Module::Limiter);
}

//==============================================================================
TEST (MacroRun, DecidesInOrderWithTheWordsForOneOrSeveral)
{
    Macro runs;
    runs.name = "Room";
    runs.steps = { pluginStep ("A"), MacroStore::larkspurStep (Module::Gate) };

    auto oneMissing = runs;
    // This step is bypassed as well as missing, and the verdict below is still pluginsMissing:
    // bypassing a step does not excuse its plug-in from being installed.
    oneMissing.steps.insert (oneMissing.steps.begin(), pluginStep ("Verb", true, true));

    auto twoMissing = oneMissing;
    // An empty name must still give the user something to read, hence "(unnamed plugin)" in the
    // expected message.
    twoMissing.steps.push_back (pluginStep ("", false, true));

    auto allBypassed = runs;
    for (auto& s : allBypassed.steps)
        s.bypassed = true;

    auto empty = runs;
    empty.steps.clear();

    struct Case { const Macro* macro; bool audio, panel; int verdict; const char* title; const char* message; };

    // The order of the checks shows in cases where several reasons hold at once. twoMissing
    // without audio and with the panel open answers nothingRecorded; with audio it answers
    // panelOpen; with the panel closed too, pluginsMissing. A macro with no steps gets the same
    // words as one whose steps are all bypassed.
    const Case cases[] = {
        { &runs, true, false, MacroRun::run, "", "" },
        { &twoMissing, false, true, MacroRun::nothingRecorded, "Nothing to run Room over",
          "There is nothing recorded yet. Record or open a chapter, then choose the macro again." },
        { &twoMissing, true, true, MacroRun::panelOpen, "Room was not run", "Close the panel at the bottom first." },
        { &oneMissing, true, false, MacroRun::pluginsMissing, "Room was not run",
          "A plugin it uses is not on this computer: Verb.\n\nInstall it and scan, and the macro will find it. Nothing was changed." },
        { &twoMissing, true, false, MacroRun::pluginsMissing, "Room was not run",
          "Plugins it uses are not on this computer: Verb, (unnamed plugin).\n\nInstall them and scan, and the macro will "
          "find them. Nothing was changed." },
        { &allBypassed, true, false, MacroRun::nothingToDo, "Room has nothing to do",
          "Every step in it is bypassed. Open it in the Macro Maker to change that." },
        { &empty, true, false, MacroRun::nothingToDo, "Room has nothing to do",
          "Every step in it is bypassed. Open it in the Macro Maker to change that." },
    };

    for (auto& c : cases)
    {
        const auto answer = MacroRun::decide (*c.macro, c.audio, c.panel);
        EXPECT_EQ (answer.verdict, c.verdict) << c.title;
        EXPECT_EQ (answer.title, c.title);
        EXPECT_EQ (answer.message, c.message);
    }
}

//==============================================================================
/** Steps as letters: S a stage, s a bypassed stage, P a plug-in, p a bypassed one,
    m a missing one. Stages as text: "S" a stage, a chain as its slots' letters. */
juce::String stagesOf (const juce::String& steps)
{
    Macro macro;
    int n = 0;

    for (auto c : steps)
    {
        // The letter comes from the step's place among all steps, stages included. In "SPPS" the
        // first stage uses up A, so the plug-ins are B and C and the result reads "S BC S".
        const auto name = juce::String::charToString ((juce::juce_wchar) ('A' + n++));

        if (c == 'S' || c == 's')
        {
            macro.steps.push_back (MacroStore::larkspurStep (Module::Level));
            macro.steps.back().bypassed = c == 's';
        }
        else
        {
            macro.steps.push_back (pluginStep (name, c == 'p', c == 'm'));
        }
    }

    juce::StringArray out;

    for (auto& stage : macro.stages())
    {
        if (stage.isLarkspur)
        {
            out.add ("S");
            continue;
        }

        juce::String chain;

        // A lower-case letter in the result marks a slot that is in the chain but bypassed, which
        // keeps it apart from a slot that was dropped.
        for (auto& slot : stage.slots)
            chain << (slot.bypassed ? slot.description.name.toLowerCase() : slot.description.name);

        out.add (chain);
    }

    // The space between stages is what tells two chains from one: "A C" is two chains of one
    // plug-in, "AC" a single chain of two.
    return out.joinIntoString (" ");
}

TEST (MacroStages, NeighbouringPluginsRunAsOneChainBetweenTheStages)
{
    struct Case { const char* steps; const char* stages; };

    // Take "SPpSp": the stage gives "S", B and the bypassed C form the chain "Bc", the next stage
    // closes it, and the last plug-in, bypassed and alone, makes no chain. That leaves "S Bc S".
    const Case cases[] = {
        { "", "" },
        { "S", "S" },
        { "s", "" },
        { "SPPS", "S BC S" },
        { "PsP", "A C" },            // a bypassed stage still ends the chain
        { "PpP", "AbC" },            // a bypassed slot keeps its place
        { "pp", "" },                // all bypassed: no stage
        { "SPpSp", "S Bc S" },
        { "PmP", "AC" },             // a missing step neither runs nor ends the chain
        { "mmm", "" },
        { "mpS", "S" },
        { "PSSP", "A S S D" },
    };

    for (auto& c : cases)
        EXPECT_EQ (stagesOf (c.steps), c.stages) << c.steps;

    Macro clamped;
    // A module below the range becomes the first one, RollOff, just as the record test's (Module)
    // 12 becomes the last, Limiter.
    clamped.steps.push_back (MacroStore::larkspurStep ((Module) -3));
    ASSERT_EQ (clamped.stages().size(), 1u);
    EXPECT_EQ (clamped.stages()[0].module, Module::RollOff);
}

//==============================================================================
TEST (MacroStore, ResolveStepMatchesByIdentifierOrByFormatNameAndId)
{
    const auto nr = describe ("VST3", "Noise Reduction", "/plugins/NR.vst3", 0x1111);
    const auto dash = describe ("VST3", "De-Ess - Zor", "/plugins/DeEss.vst3", 0x2222);
    // The uniqueId here is 0 and the deprecated id is 0x3333, so this plug-in can be found by
    // "-3333" through its deprecated id alone.
    const auto old = describe ("VST3", "Old", "/plugins/Old.vst3", 0, 0x3333);
    // Format, name and id equal those of nr and the file alone differs, so the two identifiers
    // differ just in the piece JUCE derives from the file.
    const auto nrToo = describe ("VST3", "Noise Reduction", "/other/NR.vst3", 0x1111);
    // The order matters: nr stands before nrToo, and a step that fits both by name and id is
    // expected to get the first.
    const juce::Array<juce::PluginDescription> known { nr, dash, old, nrToo };

    // No known plug-in has this file, so the exact comparison fails and the match has to come from
    // format, name and id.
    const auto moved = describe ("VST3", "Noise Reduction", "/elsewhere/NR.vst3", 0x1111).createIdentifierString();

    struct Case { juce::String plugin; bool found; juce::String file; };

    // With hyphens allowed in names, an identifier can't be split from the left alone.
    // "VST3-De-Ess - Zor-abcdef-2222" is found when the last piece is taken as the id, the one
    // before it as the file's, the first as the format and all between as the name. Ids must agree
    // as a whole, so "1111A" is not 1111.
    const Case cases[] = {
        { nr.createIdentifierString(), true, "/plugins/NR.vst3" },
        { nrToo.createIdentifierString(), true, "/other/NR.vst3" },        // exact beats the first by name
        { moved, true, "/plugins/NR.vst3" },                              // installed elsewhere: the first match
        { "VST3-De-Ess - Zor-abcdef-2222", true, "/plugins/DeEss.vst3" },
        { "VST3-Old-0-3333", true, "/plugins/Old.vst3" },                  // the deprecated id when there is no other
        { "VST3-Noise Reduction-0-9999", false, {} },                     // same name, another plug-in
        { "vst3-Noise Reduction-0-1111", false, {} },                     // case matters
        { "VST3-noise reduction-0-1111", false, {} },
        { "VST3-Noise Reduction-0-1111A", false, {} },
        { "AudioUnit-Noise Reduction-0-1111", false, {} },
        { "VST3-1111", false, {} },
        { "VST3-Noise Reduction-1111", false, {} },                       // three pieces are not enough
        { "", false, {} },
    };

    for (auto& c : cases)
    {
        MacroStep step;
        step.plugin = c.plugin;
        step.description = nr;      // a stale match must not survive
        MacroStore::resolveStep (step, known);
        EXPECT_EQ (! step.missing, c.found) << c.plugin;
        // For the cases not found the expected file is empty, which checks that the description
        // set above was cleared and not just flagged as missing.
        EXPECT_EQ (step.description.fileOrIdentifier, c.file) << c.plugin;
    }

    // A built-in stage needs no plug-in, so resolving it against an empty list must clear a
    // missing flag it should never have carried.
    auto stage = MacroStore::larkspurStep (Module::Gate);
    stage.missing = true;
    MacroStore::resolveStep (stage, {});
    EXPECT_FALSE (stage.missing);
}

//==============================================================================
Macro namedMacro (const juce::String& name, int steps)
{
    Macro macro;
    macro.name = name;

    for (int i = 0; i < steps; ++i)
    {
        macro.steps.push_back (pluginStep ("P" + juce::String (i), i % 2 == 1));
        // The state is the name's own bytes, capitals and all, so a test can tell from a loaded
        // step which of two macros with equal names but for case it came from.
        macro.steps.back().state = juce::MemoryBlock (name.toRawUTF8(), (size_t) name.getNumBytesAsUTF8());
    }

    return macro;
}

juce::StringArray namesIn (const MacroStore& store)
{
    // Names are listed in the store's own order, so comparing them with a list checks the sorting
    // as well as the contents.
    juce::StringArray names;
    for (auto& m : store.macros)
        names.add (m.name);
    return names;
}

TEST (MacroStore, WhatIsSavedIsWhatTheNextStartFinds)
{
    lkunit::TempFolder support;
    const auto folder = support.folder.getChildFile ("Marl Zor");

    {
        // The store lives in its own block and is gone before the second one is made, so what the
        // second finds can have come from the file alone.
        MacroStore store;
        store.initialise (folder);
        EXPECT_TRUE (store.macros.empty());
        EXPECT_FALSE (folder.exists());             // reading creates nothing

        // Names are trimmed and compared without regard to case. The fourth put therefore replaces
        // the first, " APPLE" removes "Apple", and the second removal finds nothing and returns
        // false. What stays is sorted: "Narration cleanup", then "zebra".
        EXPECT_TRUE (store.put (namedMacro ("narration CLEANUP", 3)));
        EXPECT_TRUE (store.put (namedMacro (" zebra ", 1)));
        EXPECT_TRUE (store.put (namedMacro ("Apple", 2)));
        EXPECT_TRUE (store.put (namedMacro ("Narration cleanup", 1)));   // replaces, takes the new capitals
        EXPECT_FALSE (store.put (namedMacro ("   ", 1)));
        EXPECT_TRUE (store.remove (" APPLE"));
        EXPECT_FALSE (store.remove ("Apple"));
        EXPECT_EQ (namesIn (store), juce::StringArray ({ "Narration cleanup", "zebra" }));
    }

    const auto file = folder.getChildFile ("Macros.json");
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // With each CR LF pair taken out, a line feed that is left would have stood alone, so this
    // shows that all the line breaks are pairs.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n"));
    EXPECT_FALSE (lk::writingFileFor (file).exists());

    MacroStore again;
    again.initialise (folder);
    ASSERT_EQ (namesIn (again), juce::StringArray ({ "Narration cleanup", "zebra" }));
    // One step and not three: put swaps the whole macro for the new one and does not merge their
    // steps. The state compared next is spelled with the new capitals, which points to the same
    // thing.
    ASSERT_EQ (again.macros[0].steps.size(), 1u);
    EXPECT_EQ (again.macros[0].steps[0].state, namedMacro ("Narration cleanup", 1).steps[0].state);
    EXPECT_EQ (again.find ("NARRATION cleanup "), 0);
    EXPECT_EQ (again.find ("Apple"), -1);
}

TEST (MacroStore, ADamagedFileLosesOnlyItsDamagedMacros)
{
    lkunit::TempFolder support;
    const auto file = support.folder.getChildFile ("Macros.json");

    // A hostile state must not be decoded at start-up; the macros around it still load.
    file.replaceWithText (R"({"macros": [
        {"name": "b", "steps": []},
        {"name": "Bad", "steps": [{"plugin": "VST3-A-1-2", "state": "-1.AAAA"}]},
        {"name": "worse", "steps": [{"plugin": "VST3-A-1-2", "state": "4294967295.AAAA"}]},
        {"name": "B", "steps": [{"larkspur": "gate"}]},
        {"name": "a", "steps": [{"larkspur": "limiter", "settings": {"ceiling": -6}}]},
        "not a macro"
    ]})");

    // Of the six entries, "Bad" and "worse" fall to the size check on their states, the bare
    // string is no macro, and "B" loses to "b". The two left are sorted, so the limiter of "a" is
    // at index 0 although it came fifth in the file.
    MacroStore store;
    store.initialise (support.folder);
    ASSERT_EQ (namesIn (store), juce::StringArray ({ "a", "b" }));    // of two "b"s the first stays
    EXPECT_EQ (store.macros[0].steps[0].settings.limiterCeiling, -6.0);

    for (auto* text : { "", "not json", "[]", R"({"macros": {}})", R"({"other": []})" })
    {
        file.replaceWithText (text);
        MacroStore unreadable;
        unreadable.initialise (support.folder);
        EXPECT_TRUE (unreadable.macros.empty()) << text;
    }
}

TEST (MacroStore, AFailedSaveIsReportedAndChangesNothing)
{
    lkunit::TempFolder support;
    MacroStore store;
    store.initialise (support.folder);
    ASSERT_TRUE (store.put (namedMacro ("Kept", 2)));

    const auto file = support.folder.getChildFile ("Macros.json");
    const auto before = file.loadFileAsString();

    // A disk that takes no more than a few bytes of the new file: the write cannot finish.
    {
        lkunit::DiskRoom room (16);
        // Without the limit in force the calls below would succeed, and their failing is the whole
        // point, so the test stops here if it could not be set.
        ASSERT_TRUE (room.ok);

        // Adding, replacing and removing are each tried, because each changes the list in its own
        // way and has to be taken back in memory when the save fails. Had the replacement stuck,
        // "Kept" would have no steps and new capitals.
        EXPECT_FALSE (store.put (namedMacro ("New", 1)));
        EXPECT_FALSE (store.put (namedMacro ("KEPT", 0)));
        EXPECT_FALSE (store.remove ("Kept"));
    }

    ASSERT_EQ (namesIn (store), juce::StringArray ({ "Kept" }));
    EXPECT_EQ (store.macros[0].steps.size(), 2u);
    EXPECT_EQ (file.loadFileAsString(), before);

    // The same macro goes in once there is room again, so the failed saves left nothing behind
    // that blocks a later one.
    EXPECT_TRUE (store.put (namedMacro ("New", 1)));

    MacroStore unplaced;
    EXPECT_FALSE (unplaced.save());                                   // no folder yet
    unplaced.initialise (file);                                       // a file where the folder should be
    EXPECT_FALSE (unplaced.put (namedMacro ("x", 1)));
    EXPECT_TRUE (unplaced.macros.empty());
}

TEST (MacroStore, ExportAndImport)
{
    lkunit::TempFolder support;
    const auto known = juce::Array<juce::PluginDescription> { describe ("VST3", "A", "/p/A.vst3", 0xA) };

    auto macro = namedMacro ("Share", 2);
    // Step 0 now carries the identifier of a known plug-in and resolves on import. Step 1 keeps
    // "VST3-P1-1-2", which fits none, so it comes back missing but with its state intact.
    macro.steps[0].plugin = known[0].createIdentifierString();
    const auto file = support.folder.getChildFile ("Share.json");
    ASSERT_TRUE (MacroStore::exportTo (macro, file));
    EXPECT_TRUE (file.loadFileAsString().contains ("\r\n"));

    Macro in;
    juce::String error;
    ASSERT_TRUE (MacroStore::importFrom (file, known, in, error));
    EXPECT_TRUE (error.isEmpty());
    ASSERT_EQ (in.steps.size(), 2u);
    EXPECT_FALSE (in.steps[0].missing);
    EXPECT_EQ (in.steps[0].description.fileOrIdentifier, "/p/A.vst3");
    EXPECT_TRUE (in.steps[1].missing);
    EXPECT_EQ (in.steps[1].state, macro.steps[1].state);

    struct Case { juce::File file; const char* error; };
    const auto junk = support.folder.getChildFile ("junk.json");
    junk.replaceWithText (R"({"name": "x", "steps": [{"plugin": "VST3-A-1-2", "state": "-1.AAAA"}]})");

    // A folder given in place of a file gets the same words as a file that is gone. The junk file
    // is well-formed JSON and is refused for its state's impossible size.
    const Case cases[] = {
        { support.folder.getChildFile ("gone.json"), "That file is not there any more." },
        { support.folder, "That file is not there any more." },
        { junk, "That file is not a macro, or it has been damaged." },
    };

    for (auto& c : cases)
    {
        Macro out;
        EXPECT_FALSE (MacroStore::importFrom (c.file, known, out, error));
        EXPECT_EQ (error, c.error);
    }

    // Exporting does not create the folders on the way; a path into a folder that isn't there
    // fails.
    EXPECT_FALSE (MacroStore::exportTo (macro, support.folder.getChildFile ("no/such/folder/x.json")));
}

//==============================================================================
TEST (MacroStepEdit, WritesOnlyTheStepAndTheKindItWasOpenedFor)
{
    Macro draft;
    draft.steps = { pluginStep ("A"), MacroStore::larkspurStep (Module::Limiter) };
    const juce::MemoryBlock chosen ("xyz", 3);
    lk::larkspur::Settings knobs;
    knobs.limiterCeiling = -1.0;

    // None of these five calls may change the draft: two are of the wrong kind for their step, two
    // have an index just outside the steps (-1, and 2 of 2), and one is a cancel.
    MacroStepEdit::applied (draft, 1, chosen);          // a stage step takes no plug-in state
    MacroStepEdit::applied (draft, 0, knobs);           // nor a plug-in step stage settings
    MacroStepEdit::applied (draft, -1, chosen);
    MacroStepEdit::applied (draft, 2, knobs);
    MacroStepEdit::cancelled (draft, 0);
    EXPECT_EQ (draft.steps[0].state.getSize(), 0u);
    EXPECT_EQ (draft.steps[1].state.getSize(), 0u);
    EXPECT_TRUE (draft.steps[1].settings == lk::larkspur::Settings());

    // The same two values are now given to the steps they fit and are taken, so the earlier calls
    // were turned down for their index or kind and not for their contents.
    MacroStepEdit::applied (draft, 0, chosen);
    MacroStepEdit::applied (draft, 1, knobs);
    EXPECT_EQ (draft.steps[0].state, chosen);
    EXPECT_EQ (draft.steps[1].settings.limiterCeiling, -1.0);
    EXPECT_EQ (draft.steps.size(), 2u);
}

//==============================================================================
// Runs of built-in stages: no plug-ins needed.

struct ToneChapter
{
    ToneChapter()
    {
        const auto file = lkunit::writeWav (temp.folder.getChildFile ("tone.wav"), 44100,
                                            [] (int i) { return 0.9f * std::sin (0.06f * (float) i); });
        auto reader = lkunit::openReader (file);
        // This is the chapter's first take, number 0. The test of a stopped run relies on that
        // number to tell the recorded tone from a stage's render.
        const auto take = chapter.addTake (file, std::move (reader), nullptr);
        chapter.replaceRange (0, 0, take, 0, 44100, false);
        // The folder is named here but not created; renders() counts 0 for as long as it does not
        // exist.
        fx = temp.folder.getChildFile ("fx");
    }

    std::vector<Macro::Stage> limiters (std::initializer_list<double> ceilings) const
    {
        Macro macro;

        for (auto c : ceilings)
        {
            macro.steps.push_back (MacroStore::larkspurStep (Module::Limiter));
            macro.steps.back().settings.limiterCeiling = c;
        }

        // The stages come from Macro::stages(), as for a real macro. Built-in steps are not joined
        // the way plug-ins are, so three ceilings give three stages.
        return macro.stages();
    }

    size_t undoDepth() const
    {
        // undoStack belongs to the chapter and is read under the chapter's lock.
        const juce::ScopedLock sl (chapter.lock);
        return chapter.undoStack.size();
    }

    int renders() const     { return fx.getNumberOfChildFiles (juce::File::findFiles, "*.wav"); }

    // Members are destroyed in reverse order, so temp goes last, after the chapter, which was
    // handed a reader on a file inside it. Keep it first.
    lkunit::TempFolder temp;
    lk::Chapter chapter;
    juce::File fx;
    lk::PluginHost host;
};

TEST (MacroRunStages, AGoodRunIsOneUndoStepWithProgressAcrossIt)
{
    ToneChapter t;
    const auto before = lk::Chapter::textOf (t.chapter.snapshot());
    const auto depth = t.undoDepth();
    std::vector<double> seen;
    juce::String error;
    // It starts as true so that the check for false passes only if the run itself wrote the flag.
    // The other runs below do the same.
    bool pluginFailed = true;

    ASSERT_TRUE (lk::runMacroStages (t.chapter, t.fx, t.host, t.limiters ({ -6.0, -12.0, -18.0 }), 0, 44100, error,
                                     pluginFailed, [&seen] (double p) { seen.push_back (p); return true; }));
    EXPECT_FALSE (pluginFailed);
    EXPECT_EQ (t.undoDepth(), depth + 1);
    EXPECT_EQ (t.renders(), 3);
    const auto after = lk::Chapter::textOf (t.chapter.snapshot());

    ASSERT_FALSE (seen.empty());
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
    EXPECT_GE (seen.front(), 0.0);
    EXPECT_LE (seen.back(), 1.0);
    EXPECT_GT (seen.back(), 0.99);

    // Progress is shared equally among the stages, so each third needs a value of its own: for
    // third = 1, one above 0.333 and at most 0.667.
    for (int third = 0; third < 3; ++third)
        EXPECT_TRUE (std::any_of (seen.begin(), seen.end(), [third] (double p) { return p > third / 3.0 && p <= (third + 1) / 3.0; }))
            << third;

    // One undo has to bring back the text from before all three stages, and one redo the text
    // after them.
    t.chapter.undo();
    EXPECT_EQ (lk::Chapter::textOf (t.chapter.snapshot()), before);
    t.chapter.redo();
    EXPECT_EQ (lk::Chapter::textOf (t.chapter.snapshot()), after);
}

TEST (MacroRunStages, AStageThatIsStoppedTakesTheWholeRunBack)
{
    ToneChapter t;
    // The edit is made and undone so that there is something to redo when the run starts. The
    // check on canRedo() below then shows that a run clears the redo list even when it is taken
    // back.
    t.chapter.replaceRange (0, 100, 0, 0, 100, true);     // an edit that could be redone
    t.chapter.undo();
    const auto before = lk::Chapter::textOf (t.chapter.snapshot());
    const auto depth = t.undoDepth();
    juce::String error;
    bool pluginFailed = true;

    // Stopped half-way through the second of two stages.
    const auto ran = lk::runMacroStages (t.chapter, t.fx, t.host, t.limiters ({ -6.0, -12.0 }), 0, 44100, error, pluginFailed,
                                         [] (double p) { return p < 0.75; });
    EXPECT_FALSE (ran);
    EXPECT_EQ (error, "Stopped.");
    // Being stopped through the progress callback is reported by the error text alone and does not
    // count as a plug-in failing.
    EXPECT_FALSE (pluginFailed);
    EXPECT_EQ (lk::Chapter::textOf (t.chapter.snapshot()), before);
    EXPECT_EQ (t.undoDepth(), depth);
    EXPECT_FALSE (t.chapter.canRedo());
    EXPECT_EQ (t.renders(), 1);      // the finished stage's take stays; the stopped one left nothing

    // Take 0 is the tone, so no part of the chapter may still point at the first stage's render,
    // although that file remains on disk.
    for (auto& s : t.chapter.snapshot())
        EXPECT_EQ (s.take, 0);
}

TEST (MacroRunStages, NothingToDoAndAGestureLeftOpen)
{
    ToneChapter t;
    juce::String error;
    bool pluginFailed = true;

    // Two ways of having nothing to do are tried, no stages and then a range from 500 to 500. Both
    // pass an empty progress function, which the run has to accept.
    EXPECT_FALSE (lk::runMacroStages (t.chapter, t.fx, t.host, {}, 0, 44100, error, pluginFailed, {}));
    EXPECT_EQ (error, "There is nothing for it to do.");
    EXPECT_FALSE (pluginFailed);
    EXPECT_FALSE (lk::runMacroStages (t.chapter, t.fx, t.host, t.limiters ({ -6.0 }), 500, 500, error, pluginFailed, {}));
    EXPECT_EQ (error, "There is nothing for it to do.");
    EXPECT_EQ (t.renders(), 0);

    // An edit of a gesture still open is its own step; the run is one step after it.
    t.chapter.beginGesture();
    t.chapter.adjustGain (0, 1000, -3.0);
    const auto gestured = lk::Chapter::textOf (t.chapter.snapshot());
    // The depth is measured after the gain edit, so the gesture's own step is already counted.
    // Were the run folded into the open gesture, the depth would not grow and the undo below would
    // take the gain away too.
    const auto depth = t.undoDepth();
    ASSERT_TRUE (lk::runMacroStages (t.chapter, t.fx, t.host, t.limiters ({ -6.0, -12.0 }), 0, 44100, error, pluginFailed, {}));
    EXPECT_EQ (t.undoDepth(), depth + 1);
    t.chapter.undo();
    EXPECT_EQ (lk::Chapter::textOf (t.chapter.snapshot()), gestured);
}

} // namespace
