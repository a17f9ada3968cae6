// The plug-in host's lists without loading anything: "plugins.xml" written and
// read back, damaged lists, the menu order, and the names it shows.

#include "Plugins.h"
#include "UnitHelpers.h"

#include <gtest/gtest.h>

namespace
{

// Describes a plug-in that need not exist on disk. The id matters: the known list takes two
// entries with the same file and id for one plug-in, so types sharing a file need different ids to
// both stay.
juce::PluginDescription type (const juce::String& maker, const juce::String& name, const juce::String& file, int id)
{
    juce::PluginDescription d;
    d.name = name;
    d.manufacturerName = maker;
    d.pluginFormatName = "VST3";
    d.category = "Fx";
    d.fileOrIdentifier = file;
    d.uniqueId = d.deprecatedUid = id;
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}

// A path with a space and a letter outside ASCII. It goes through CharPointer_UTF8 because a
// juce::String made from a plain char pointer expects ASCII only.
juce::String oddPath()
{
    return juce::String (juce::CharPointer_UTF8 ("/home/me/.vst3/Odd name \xc3\xa9.vst3"));
}

// Sorted, so that two lists compare equal when they hold the same types in whatever order.
juce::StringArray identifiers (const juce::Array<juce::PluginDescription>& types)
{
    juce::StringArray ids;

    for (auto& t : types)
        ids.add (t.createIdentifierString());

    ids.sort (false);
    return ids;
}

// Keeps the order of the list, unlike identifiers. The id is left out, so two types of one file
// and name look alike here and their order has to be checked by id.
juce::String orderOf (const juce::Array<juce::PluginDescription>& types)
{
    juce::StringArray keys;

    for (auto& t : types)
        keys.add (t.manufacturerName + "/" + t.name + "@" + t.fileOrIdentifier);

    return keys.joinIntoString (", ");
}

} // namespace

//==============================================================================
TEST (PluginList, AnEmptyHostWritesAnEmptyListInJucesTextForm)
{
    lkunit::TempFolder temp;
    const auto support = temp.folder.getChildFile ("Marl Zor");

    lk::PluginHost host;
    host.initialise (support); // the folder does not exist yet
    host.save();

    const auto text = support.getChildFile ("plugins.xml").loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOWNPLUGINS/>")) << text;
    // Only plugins.xml itself may be in the folder, which save has had to create.
    EXPECT_EQ (support.findChildFiles (juce::File::findFiles, false).size(), 1) << "no temporary file is left";
}

TEST (PluginList, SavedAndReadBackItHoldsTheSameTypesAndRefusals)
{
    lkunit::TempFolder temp;
    juce::StringArray saved;

    {
        lk::PluginHost host;
        host.initialise (temp.folder);
        host.knownPlugins.addType (type ("Acme", "Gate", "/usr/lib/vst3/Gate.vst3", 11));
        host.knownPlugins.addType (type ("", "Nameless", "/usr/lib/vst3/Nameless.vst3", 12));
        // Maker and name hold the characters XML must escape (&, <, > and quotes), and the path a
        // letter outside ASCII, so a slip in writing or reading them changes the text.
        host.knownPlugins.addType (type ("Zed & Sons <Audio>", "\"Quoted\" Thing", oddPath(), 13));
        host.refuse ("/usr/lib/vst3/Crashes.vst3");
        host.refuse ("/usr/lib/vst3/Hangs.vst3");
        host.refuse ("/usr/lib/vst3/Crashes.vst3"); // only once
        saved = identifiers (host.knownPlugins.getTypes());
        host.save();
    }

    // The first round reads what the host above saved, the second what the first round saved
    // again. Text escaped twice, or an entry lost on rewriting, would show in the second.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        lk::PluginHost host;
        host.initialise (temp.folder);
        EXPECT_EQ (identifiers (host.knownPlugins.getTypes()), saved);
        EXPECT_EQ (host.refusedFiles(), juce::StringArray ("/usr/lib/vst3/Crashes.vst3", "/usr/lib/vst3/Hangs.vst3"));

        // "Zed" sorts after the empty maker and "Acme", so the entry with the odd characters comes
        // last.
        const auto odd = host.sortedTypes().getLast();
        EXPECT_EQ (odd.manufacturerName, "Zed & Sons <Audio>");
        EXPECT_EQ (odd.name, "\"Quoted\" Thing");
        EXPECT_EQ (odd.fileOrIdentifier, oddPath());
        host.save(); // and once more, from what was read
    }
}

TEST (PluginList, ADamagedListIsReadAsFarAsItCanBeTrusted)
{
    // One type and one refusal, so each count in the table below shows whether that entry
    // survived.
    const juce::String good ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<KNOWNPLUGINS>"
                             "<PLUGIN name=\"Gate\" format=\"VST3\" category=\"Fx\" manufacturer=\"Acme\" "
                             "file=\"/usr/lib/vst3/Gate.vst3\" uniqueId=\"b\" isInstrument=\"0\"/>"
                             "<BLACKLISTED id=\"/usr/lib/vst3/Bad.vst3\"/></KNOWNPLUGINS>\r\n");

    struct Case
    {
        const char* what;
        juce::String text;
        int types, refused;
        bool setAside = false;      // could not be read at all: moved aside, the host starts empty
    };

    // Two kinds of damage are told apart. Text that does not parse, or has another root, gives
    // nothing and is set aside; a bad entry in a readable list costs only itself, so the type
    // without a file still leaves the refusal (0 and 1).
    const Case cases[] = {
        { "intact", good, 1, 1 },
        { "empty", "", 0, 0, true },
        { "cut off halfway", good.substring (0, good.length() / 2), 0, 0, true },
        { "not XML at all", "\x01\x02 plugins were here \xff", 0, 0, true },
        { "another list's root", good.replace ("KNOWNPLUGINS", "MACROS"), 0, 0, true },
        { "its root in lower case", good.replace ("KNOWNPLUGINS", "knownplugins"), 1, 1 },
        { "an entry of another kind", good.replace ("<BLACKLISTED", "<SOMETHING id=\"x\"/><BLACKLISTED"), 1, 1 },
        { "a type with no file", good.replace ("file=\"/usr/lib/vst3/Gate.vst3\"", ""), 0, 1 },
        { "a refusal with no id", good.replace ("id=\"/usr/lib/vst3/Bad.vst3\"", ""), 1, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new folder for each case, or a list set aside by an earlier one would still be found
        // here.
        lkunit::TempFolder temp;
        temp.folder.getChildFile ("plugins.xml").replaceWithText (c.text);

        lk::PluginHost host;
        host.initialise (temp.folder);
        EXPECT_EQ (host.knownPlugins.getNumTypes(), c.types);
        EXPECT_EQ (host.refusedFiles().size(), c.refused);
        // The host's own report and the file on disk must agree: a list is set aside exactly when
        // it could not be read.
        EXPECT_EQ (host.unreadableList.found(), c.setAside);
        EXPECT_EQ (temp.folder.getChildFile ("plugins.xml.unreadable").existsAsFile(), c.setAside);

        // Whatever was read is written back whole.
        host.save();
        // A second host reads the saved file. For a list that was set aside, this shows that save
        // left a readable, empty one in its place.
        lk::PluginHost again;
        again.initialise (temp.folder);
        EXPECT_EQ (again.knownPlugins.getNumTypes(), c.types);
        EXPECT_EQ (again.refusedFiles(), host.refusedFiles());
    }
}

//==============================================================================
TEST (PluginList, TheMenuOrderIsMakerThenNameThenFileWhateverTheListOrder)
{
    // The makers and names differ in case on purpose. With case ignored, "ACME/gate" and
    // "Acme/Gate" tie and the file decides, /a before /b; by plain character codes "ACME" would
    // come first.
    const juce::PluginDescription types[] = {
        type ("ACME", "gate", "/b/Gate.vst3", 1),
        type ("Acme", "Gate", "/a/Gate.vst3", 2),
        type ("acme", "Compressor", "/c/Comp.vst3", 3),
        type ("", "zzz", "/z.vst3", 4),
        type ("Beta", "Shell", "/s/Shell.vst3", 6),
        type ("Beta", "Shell", "/s/Shell.vst3", 5), // two types in one file, same name
    };

    const juce::String expected ("/zzz@/z.vst3, acme/Compressor@/c/Comp.vst3, Acme/Gate@/a/Gate.vst3, "
                                 "ACME/gate@/b/Gate.vst3, Beta/Shell@/s/Shell.vst3, Beta/Shell@/s/Shell.vst3");

    for (const bool reversed : { false, true })
    {
        SCOPED_TRACE (reversed);
        lk::PluginHost host;

        // Adds the same six forwards, then backwards, so the two Shell types arrive once as 6, 5
        // and once as 5, 6. Both times id 5 must come out first.
        for (int i = 0; i < 6; ++i)
            host.knownPlugins.addType (types[reversed ? 5 - i : i]);

        const auto first = host.sortedTypes();
        ASSERT_EQ (first.size(), 6);
        EXPECT_EQ (orderOf (first), expected);
        EXPECT_EQ (first[4].uniqueId, 5) << "the types of one file keep one order";
        EXPECT_EQ (first[5].uniqueId, 6);

        const auto second = host.sortedTypes();
        EXPECT_EQ (orderOf (second), orderOf (first));
    }
}

TEST (PluginList, NamesShownForFilesAndIdentifiers)
{
    // Never initialised: the names come from the given text alone, with no list read.
    const lk::PluginHost host;

    struct Case { const char* given; const char* shown; };
    // A trailing slash does not hide the name, and only the final ".vst3" is dropped, so "v1.2
    // Gate" keeps its dot. An Audio Unit identifier is no path: its prefix is reworded and the
    // part up to the slash left out.
    const Case cases[] = {
        { "/usr/lib/vst3/De-Ess Zor.vst3", "De-Ess Zor" },
        { "/usr/lib/vst3/De-Ess Zor.vst3/", "De-Ess Zor" },
        { "/home/me/.vst3/v1.2 Gate.vst3", "v1.2 Gate" },
        { "AudioUnit:Effects/aufx,dcmp,appl", "Audio Unit aufx,dcmp,appl" },
    };

    for (auto& c : cases)
        EXPECT_EQ (host.nameForDisplay (c.given), juce::String (c.shown)) << c.given;
}
