// The self-check's sections: Plug-in hosting.

#include "SelfTest.h"

#include "Plugins.h"

#include <cmath>
#include <memory>

namespace lk
{

// Checks three sides of plugin hosting: which identifiers count as Audio Unit effects and what
// name is shown for them, the order of the plugin list, and the cases where applyPlugins must
// refuse. The methods share no state. The first works on identifier strings alone; the other two
// each set up a PluginHost on a temp folder with a name of its own, inside an inner block, so that
// the host is gone before the folder is deleted.
void SelfTest::audioUnitsScannedAndNamed()
{
    heading ("Audio Units: which are scanned, and what they are called");

    check (PluginHost::isAudioUnitEffect ("AudioUnit:Effects/aufx,dcmp,appl"), "an Audio Unit effect is scanned");

    // The word before the slash is the category and the first code after it is the plugin type.
    // Codes are four characters long, which is why dls keeps its trailing space.
    const juce::StringArray others { "AudioUnit:Synths/aumu,dls ,appl", "AudioUnit:Generators/augn,afpl,appl",
                                     "AudioUnit:Mixers/aumx,3dem,appl", "AudioUnit:Panners/aupn,vbas,appl",
                                     "AudioUnit:MidiEffects/aumi,abcd,efgh" };
    bool anyTaken = false;

    // The condition assigns as well as tests: the loop stops at the first identifier taken for an
    // effect, and anyTaken carries that result to the check below.
    for (auto& id : others)
        if ((anyTaken = PluginHost::isAudioUnitEffect (id)))
            break;

    check (! anyTaken, "an instrument, a generator, a mixer, a panner and a MIDI processor are not");
    // This identifier sits under Effects/ just like the accepted one, so the category alone cannot
    // decide; the type code aumf has to be read too.
    check (! PluginHost::isAudioUnitEffect ("AudioUnit:Effects/aumf,abcd,efgh"),
           "nor is an effect that wants MIDI to do anything");
    // The text "aufx," appears in this path as well, so finding that code somewhere in the string
    // is not enough to make it an Audio Unit.
    check (! PluginHost::isAudioUnitEffect ("/Library/Audio/Plug-Ins/VST3/aufx,thing.vst3"),
           "and a VST3 file is never mistaken for one, whatever it is called");

    {
        const PluginHost host;
        check (host.nameForDisplay ("/Library/Audio/Plug-Ins/VST3/De-Ess Zor.vst3") == "De-Ess Zor",
               "a VST3 is called by its file's name, as before");

        // The real name depends on the machine, so the check asks only for some name without the
        // AudioUnit: prefix, and prints the one it got.
        const auto name = host.nameForDisplay ("AudioUnit:Effects/aufx,dcmp,appl");
        check (name.isNotEmpty() && ! name.contains ("AudioUnit:"),
               "an Audio Unit is never called by a file path it does not have: \"" + name + "\" here, its own name on a Mac");
        // Whether this build hosts Audio Units is not checked: there are none on this platform.
    }
}

void SelfTest::pluginListOrder()
{
    heading ("the order the plugins are listed in");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-fxorder");
    folder.deleteRecursively();
    folder.createDirectory();

    {
        PluginHost host;
        host.initialise (folder);

        struct Row { const char* maker; const char* name; };
        // "Waves" and "waves" differ only in case. Compared by raw character codes they would be
        // split, the capital W before iZotope and the small w after it. The row without a maker
        // has to come first, as an empty string sorts before any other.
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

        // The order actually received goes into the text only on failure, where it is needed to
        // see what went wrong.
        if (joined == expected)
            check (true, "by maker, then by name, with case ignored on both");
        else
            check (false, "wrong order: " + joined);

        juce::StringArray seen;
        bool together = true;

        for (auto& d : first)
        {
            const auto maker = d.manufacturerName.toLowerCase();

            // The isEmpty test matters for the first entry, whose maker is empty: an out-of-range
            // index into a StringArray gives an empty string, so without the test that entry would
            // look like a repeat and never reach seen.
            if (! seen.isEmpty() && seen[seen.size() - 1] == maker)
                continue;

            together = together && ! seen.contains (maker);
            seen.add (maker);
        }

        check (together, "and each maker's plugins are together, which is what lets the menu put one heading above them");

        const auto again = host.sortedTypes();
        bool same = again.size() == first.size();

        for (int i = 0; same && i < first.size(); ++i)
            same = again[i].manufacturerName == first[i].manufacturerName && again[i].name == first[i].name
                && again[i].fileOrIdentifier == first[i].fileOrIdentifier;

        check (same, "and asking again gives exactly the same order");
    }

    folder.deleteRecursively();
}

void SelfTest::pluginRefusals()
{
    heading ("the plugin chain, where it refuses");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-fxrefuse");
    folder.deleteRecursively();
    folder.createDirectory();

    {
        juce::AudioBuffer<float> audio (1, 8000);

        // A sine at a quarter of full scale, moving 0.01 radians per sample: 8000 samples make 80
        // radians, nearly 13 cycles in about 0.18 seconds.
        for (int n = 0; n < 8000; ++n)
            audio.setSample (0, n, 0.25f * std::sin ((float) n * 0.01f));

        writeWav24 (folder.getChildFile ("source.wav"), audio, 44100.0);

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        if (auto reader = std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (folder.getChildFile ("source.wav"))))
        {
            const auto take = chapter.addTake (folder.getChildFile ("source.wav"), std::move (reader), nullptr);
            chapter.replaceRange (0, 0, take, 0, 8000, false);
        }

        PluginHost host;
        host.initialise (folder);
        check (host.knownPlugins.getNumTypes() == 0, "a host with nothing scanned knows no plugins");

        // Both values are read after replaceRange has put the take in, so the setup's own edit is
        // not mistaken for one made by a refused call.
        const auto version = chapter.version.load();
        const auto length = chapter.length();
        juce::String error;

        check (! applyPlugins (chapter, folder, host, {}, 0, chapter.length(), error, {}), "an empty chain is refused");

        PluginSlot bypassed;
        bypassed.description.name = "Nothing";
        bypassed.bypassed = true;
        check (! applyPlugins (chapter, folder, host, { bypassed }, 0, chapter.length(), error, {}),
               "so is a chain where everything is bypassed");
        check (error.isNotEmpty(), "and it says why rather than failing quietly");

        // nope.vst3 is never created and the host's list is empty, so loading has to fail. The
        // name set here is what the error text is searched for.
        PluginSlot absent;
        absent.description.name = "Not installed";
        absent.description.fileOrIdentifier = folder.getChildFile ("nope.vst3").getFullPathName();
        check (! applyPlugins (chapter, folder, host, { absent }, 0, chapter.length(), error, {}),
               "so is a plugin that is not installed");
        check (error.contains ("Not installed"), "naming the one that could not be loaded: " + error);

        check (! applyPlugins (chapter, folder, host, { absent }, 500, 500, error, {}),
               "and an empty selection, before anything is loaded at all");
        check (chapter.version.load() == version && chapter.length() == length,
               "and after every one of those the chapter is untouched: no edit, no change of length");

        bool onlySource = true;

        for (auto& f : folder.findChildFiles (juce::File::findFiles, false))
            if (f.hasFileExtension (".wav") && f.getFileName() != "source.wav")
                onlySource = false;

        check (onlySource, "nor any half-written audio in the folder");
    }

    folder.deleteRecursively();
}

} // namespace lk
