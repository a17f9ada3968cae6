// The self-check's section "the order the plugins are listed in".

#include "SelfTest.h"

#include "Plugins.h"

// Registers seven made-up plugins in mixed order and checks the list that sortedTypes gives back:
// complete, ordered by maker and then by name without regard to case, grouped by maker, and the
// same on a second call. The entries go straight into knownPlugins, and the .vst3 files they point
// to are never created. The host works in a temp folder that is emptied before the run and deleted
// once the inner block has destroyed the host.
void lk::SelfTest::pluginListOrder()
{
    heading ("the order the plugins are listed in");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-fxorder");
    folder.deleteRecursively();
    folder.createDirectory();

    {
        PluginHost host;
        host.initialise (folder);

        struct Row { const char* maker; const char* name; };
        const Row rows[] = { { "Waves", "Renaissance Vox" }, { "iZotope", "RX De-click" }, { "FabFilter", "Zor-Q 3" },
                             { "waves", "C4" }, { "iZotope", "Ozone Imager" }, { "FabFilter", "Zor-DS" },
                             { "", "Nameless Thing" } };

        for (int i = 0; i < 7; ++i)
        {
            juce::PluginDescription d;
            d.name = rows[i].name;
            d.manufacturerName = rows[i].maker;
            d.pluginFormatName = "VST3";
            d.fileOrIdentifier = folder.getChildFile (juce::String (i) + ".vst3").getFullPathName();
            // Path and id differ for each entry, from 0.vst3 with 1000 to 6.vst3 with 1006, so
            // none counts as a duplicate of another and seven must come back.
            d.uniqueId = d.deprecatedUid = 1000 + i;
            host.knownPlugins.addType (d);
        }

        const auto first = host.sortedTypes();
        check (first.size() == 7, "all of them come back: " + juce::String (first.size()));

        juce::StringArray keys;
        for (auto& d : first)
            keys.add (d.manufacturerName + "/" + d.name);

        const auto joined = keys.joinIntoString (", ");
        const juce::String expected ("/Nameless Thing, FabFilter/Zor-DS, FabFilter/Zor-Q 3, iZotope/Ozone Imager, "
                                     "iZotope/RX De-click, waves/C4, Waves/Renaissance Vox");

        if (joined == expected)
            check (true, "by maker, then by name, with case ignored on both");
        else
            check (false, "wrong order: " + joined);

        juce::StringArray seen;
        bool together = true;

        for (auto& d : first)
        {
            const auto maker = d.manufacturerName.toLowerCase();

            if (! seen.isEmpty() && seen[seen.size() - 1] == maker)
                continue;

            // A maker met again after another has come between is already in seen, so together
            // turns false and stays false.
            together = together && ! seen.contains (maker);
            seen.add (maker);
        }

        check (together, "and each maker's plugins are together, which is what lets the menu put one heading above them");

        const auto again = host.sortedTypes();
        bool same = again.size() == first.size();

        // Starting from the size comparison keeps again[i] in range, since the loop never runs
        // when the counts differ.
        for (int i = 0; same && i < first.size(); ++i)
            same = again[i].manufacturerName == first[i].manufacturerName && again[i].name == first[i].name
                && again[i].fileOrIdentifier == first[i].fileOrIdentifier;

        check (same, "and asking again gives exactly the same order");
    }

    folder.deleteRecursively();
}

