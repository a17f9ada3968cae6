// The self-check's section "Audio Units: which are scanned, and what they are called".

#include "SelfTest.h"

#include "Plugins.h"

// Checks how PluginHost tells plugin identifiers apart, and what name it shows for each kind. An
// Audio Unit is given as a string with a type code in it and a VST3 as a file path, and both go
// through the same two methods.
void lk::SelfTest::audioUnitsScannedAndNamed()
{
    heading ("Audio Units: which are scanned, and what they are called");

    check (PluginHost::isAudioUnitEffect ("AudioUnit:Effects/aufx,dcmp,appl"), "an Audio Unit effect is scanned");

    const juce::StringArray others { "AudioUnit:Synths/aumu,dls ,appl", "AudioUnit:Generators/augn,afpl,appl",
                                     "AudioUnit:Mixers/aumx,3dem,appl", "AudioUnit:Panners/aupn,vbas,appl",
                                     "AudioUnit:MidiEffects/aumi,abcd,efgh" };
    bool anyTaken = false;

    // The assignment inside the condition is deliberate: the loop stops at the first identifier
    // taken, so a true result is not overwritten by a later false one.
    for (auto& id : others)
        if ((anyTaken = PluginHost::isAudioUnitEffect (id)))
            break;

    check (! anyTaken, "an instrument, a generator, a mixer, a panner and a MIDI processor are not");
    check (! PluginHost::isAudioUnitEffect ("AudioUnit:Effects/aumf,abcd,efgh"),
           "nor is an effect that wants MIDI to do anything");
    // The file name contains "aufx,", so searching for the type code alone would take it for an
    // Audio Unit.
    check (! PluginHost::isAudioUnitEffect ("/Library/Audio/Plug-Ins/VST3/aufx,thing.vst3"),
           "and a VST3 file is never mistaken for one, whatever it is called");

    {
        const PluginHost host;
        check (host.nameForDisplay ("/Library/Audio/Plug-Ins/VST3/De-Ess Zor.vst3") == "De-Ess Zor",
               "a VST3 is called by its file's name, as before");

        const auto name = host.nameForDisplay ("AudioUnit:Effects/aufx,dcmp,appl");
        check (name.isNotEmpty() && ! name.contains ("AudioUnit:"),
               "an Audio Unit is never called by a file path it does not have: \"" + name + "\" here, its own name on a Mac");
        // Whether this build hosts Audio Units is not checked: there are none on this platform.
    }
}

