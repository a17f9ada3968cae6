// A knob turned on a hosted plug-in is the one that is saved and that runs, also
// for a plug-in whose processor hears a change only when it next processes (the
// split Probe, as plug-ins with an edit controller of their own behave); and the
// reason a mono-only plug-in gives on a stereo chapter.

#include "Chapter.h"
#include "Plugins.h"

#include "../unit/UnitHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

const juce::File pluginsFolder { MARL_PLUGINS_DIR };

/** A host that knows the plug-ins named, scanned with the program as its child. */
struct Known
{
    explicit Known (std::initializer_list<const char*> names)
    {
        host.scanner = juce::File (MARL_PROGRAM);
        host.initialise (support.folder);

        for (auto* name : names)
        {
            juce::String error;
            EXPECT_TRUE (host.scanOne (pluginsFolder.getChildFile (juce::String (name) + ".vst3").getFullPathName(), error, 30000))
                << name << ": " << error;
        }
    }

    juce::PluginDescription operator[] (const juce::String& name) const
    {
        for (auto& type : host.knownPlugins.getTypes())
            if (type.name == name)
                return type;

        return {};
    }

    std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& name)
    {
        juce::String error;
        auto instance = host.instantiate ((*this)[name], 44100.0, 1024, error);
        EXPECT_NE (instance, nullptr) << name << ": " << error;
        return instance;
    }

    /** The Gain (0 to 1) a state gives a fresh instance of the plug-in. */
    float gainIn (const juce::String& name, const juce::MemoryBlock& state)
    {
        auto instance = load (name);

        if (instance == nullptr)
            return -1.0f;

        instance->setStateInformation (state.getData(), (int) state.getSize());
        auto* gain = gainOf (*instance);
        return gain != nullptr ? gain->getValue() : -1.0f;
    }

    static juce::AudioProcessorParameter* gainOf (juce::AudioPluginInstance& instance)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (64) == "Gain")
                return p;

        return nullptr;
    }

    lkunit::TempFolder support;
    lk::PluginHost host;
};

/** A chapter of one take (a file of its own) of a second of a tone, one or two channels wide. */
void loadTone (lk::Chapter& chapter, const juce::File& folder, int channels)
{
    const auto file = lkunit::writeWav (folder.getNonexistentChildFile ("tone", ".wav"), 44100,
                                        [] (int i) { return 0.5f * std::sin (0.05f * (float) i); }, 44100.0, channels);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    chapter.channels = channels;
    const auto take = chapter.addTake (file, std::move (reader), nullptr);
    chapter.replaceRange (0, 0, take, 0, 44100, false);
}

} // namespace

TEST (PluginState, AKnobTurnedIsTheOneSavedAndTheOneThatRuns)
{
    Known known { "Probe", "SplitProbe" };
    lkunit::TempFolder temp;

    for (const juce::String name : { "Probe", "SplitProbe" })
    {
        SCOPED_TRACE (name.toStdString());
        auto instance = known.load (name);
        ASSERT_NE (instance, nullptr);

        // As the generic editor's slider turns it: Gain 0.3 of its range, a gain of 0.6.
        auto* gain = Known::gainOf (*instance);
        ASSERT_NE (gain, nullptr);
        gain->setValueNotifyingHost (0.3f);

        // Read at once, the split Probe's processor has not heard the change: that is
        // the fault the state read below has to work around.
        juce::MemoryBlock unheard;
        instance->getStateInformation (unheard);
        EXPECT_NEAR (known.gainIn (name, unheard), name == "Probe" ? 0.3f : 0.5f, 1e-6f);

        const auto state = lk::settledState (*instance);
        EXPECT_NEAR (known.gainIn (name, state), 0.3f, 1e-6f);

        // Read twice, the state is the same: nothing is heard twice or lost.
        EXPECT_EQ (lk::settledState (*instance), state);

        // And the state renders at the new gain.
        lk::Chapter chapter, original;
        loadTone (chapter, temp.folder, 1);
        loadTone (original, temp.folder, 1);
        juce::String error;
        ASSERT_TRUE (lk::applyPlugins (chapter, temp.folder.getChildFile ("effects"), known.host,
                                       { { known[name], state, false } }, 0, 44100, error, {}))
            << error;

        juce::AudioBuffer<float> before (1, 44100), after (1, 44100);
        original.read (before, 44100, 0);
        chapter.read (after, 44100, 0);
        float worst = 0.0f;

        // Clear of the chapter's join smoothing at both ends.
        for (int i = 6000; i < 38000; ++i)
            worst = std::max (worst, std::abs (after.getSample (0, i) - 0.6f * before.getSample (0, i)));

        EXPECT_LT (worst, 2e-6f);
    }
}

TEST (PluginState, APluginThatTakesNoStereoSaysWhyOnAStereoChapter)
{
    Known known { "MonoOnly" };
    lkunit::TempFolder temp;

    // An instrument (no audio input at all), described in this process.
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> synthTypes;
    vst3.findAllTypesForFile (synthTypes, pluginsFolder.getChildFile ("Synth.vst3").getFullPathName());
    ASSERT_EQ (synthTypes.size(), 1);

    struct Case
    {
        const char* what;
        juce::PluginDescription plugin;
        int channels;
        juce::String expected;   // empty: it runs
    };

    const Case cases[] = {
        { "mono only, on a mono chapter", known["MonoOnly"], 1, {} },
        { "mono only, on a stereo chapter", known["MonoOnly"], 2, "MonoOnly: It runs only in mono, and this chapter is stereo." },
        { "no input, on a mono chapter", *synthTypes[0], 1,
          "Synth: It will not run in mono or stereo, so there is nothing sensible to hand it." },
        { "no input, on a stereo chapter", *synthTypes[0], 2,
          "Synth: It will not run in mono or stereo, so there is nothing sensible to hand it." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        lk::Chapter chapter;
        loadTone (chapter, temp.folder, c.channels);
        const auto version = chapter.version.load();

        juce::String error;
        const auto ran = lk::applyPlugins (chapter, temp.folder.getChildFile ("effects"), known.host,
                                           { { c.plugin, {}, false } }, 0, 44100, error, {});
        EXPECT_EQ (ran, c.expected.isEmpty()) << error;
        EXPECT_EQ (error, c.expected);

        if (! ran)
        {
            EXPECT_EQ (chapter.version.load(), version);
        }
    }
}
