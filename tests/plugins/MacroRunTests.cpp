// A macro run through the Probe: a good run is exactly one undo step; a run
// that fails or is stopped part of the way leaves no undo step and no file of
// the stage that failed; a plug-in that will not load stops it before anything
// is written at all.

#include "Chapter.h"
#include "Macros.h"
#include "Plugins.h"

#include "../unit/UnitHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using lk::Macro;
using lk::MacroStore;
using lk::larkspur::Module;

struct ProbeRun : public ::testing::Test
{
    ProbeRun()
    {
        host.scanner = juce::File (MARL_PROGRAM);
        host.initialise (support.folder);
        juce::String error;
        host.scanOne (juce::File (MARL_PLUGINS_DIR).getChildFile ("Probe.vst3").getFullPathName(), error, 30000);

        for (auto& type : host.knownPlugins.getTypes())
            if (type.name == "Probe")
                probe = type;

        const auto file = lkunit::writeWav (support.folder.getChildFile ("tone.wav"), 44100,
                                            [] (int i) { return 0.8f * std::sin (0.03f * (float) i); });
        const auto take = chapter.addTake (file, lkunit::openReader (file), nullptr);
        chapter.replaceRange (0, 0, take, 0, 44100, false);
        fx = support.folder.getChildFile ("fx");
    }

    /** A Probe step at this gain, through the parameters as a user would set them. */
    lk::MacroStep probeStep (float gain)
    {
        lk::MacroStep step;
        step.plugin = probe.createIdentifierString();
        step.name = probe.name;
        juce::String error;

        if (auto instance = host.instantiate (probe, 44100.0, 1024, error))
        {
            for (auto* p : instance->getParameters())
                if (p->getName (64) == "Gain")
                    p->setValue (gain * 0.5f);

            instance->getStateInformation (step.state);
        }

        MacroStore::resolveStep (step, host.sortedTypes());
        return step;
    }

    lk::MacroStep limiterStep (double ceiling)
    {
        auto step = MacroStore::larkspurStep (Module::Limiter);
        step.settings.limiterCeiling = ceiling;
        return step;
    }

    bool run (const std::vector<lk::MacroStep>& steps, std::function<bool (double)> progress = {})
    {
        Macro macro;
        macro.steps = steps;
        error.clear();
        return lk::runMacroStages (chapter, fx, host, macro.stages(), 0, chapter.length(), error, pluginFailed, progress);
    }

    size_t undoDepth() const
    {
        const juce::ScopedLock sl (chapter.lock);
        return chapter.undoStack.size();
    }

    juce::StringArray renders() const
    {
        juce::StringArray names;

        for (auto& f : fx.findChildFiles (juce::File::findFiles, false, "*.wav"))
            names.add (f.getFileName());

        names.sort (false);
        return names;
    }

    juce::String editList() const   { return lk::Chapter::textOf (chapter.snapshot()); }

    float sampleAt (int i) const
    {
        juce::AudioBuffer<float> one (1, 1);
        one.clear();
        chapter.read (one, 1, i);
        return one.getSample (0, 0);
    }

    lkunit::TempFolder support;
    lk::PluginHost host;
    juce::PluginDescription probe;
    lk::Chapter chapter;
    juce::File fx;
    juce::String error;
    bool pluginFailed = false;
};

TEST_F (ProbeRun, AGoodRunIsExactlyOneUndoStep)
{
    ASSERT_EQ (probe.name, "Probe");
    const auto before = editList();
    const auto depth = undoDepth();
    const auto source = sampleAt (1000);

    ASSERT_TRUE (run ({ probeStep (0.5f), limiterStep (-30.0) })) << error;
    EXPECT_FALSE (pluginFailed);
    EXPECT_EQ (undoDepth(), depth + 1);
    EXPECT_EQ (renders().size(), 2);
    EXPECT_EQ (chapter.length(), 44100);
    EXPECT_LT (std::abs (sampleAt (1000)), std::abs (0.5f * source));

    const auto after = editList();
    chapter.undo();
    EXPECT_EQ (editList(), before);
    chapter.redo();
    EXPECT_EQ (editList(), after);
}

TEST_F (ProbeRun, APluginStageStoppedHalfWayLeavesNoUndoStepAndNoFile)
{
    const auto before = editList();
    const auto depth = undoDepth();

    EXPECT_FALSE (run ({ probeStep (0.5f) }, [] (double p) { return p < 0.5; }));
    EXPECT_EQ (error, "Stopped.");
    EXPECT_EQ (editList(), before);
    EXPECT_EQ (undoDepth(), depth);
    EXPECT_TRUE (renders().isEmpty());

    // Second of two stages: the first's take stays in the folder, but nothing refers to it.
    EXPECT_FALSE (run ({ limiterStep (-20.0), probeStep (0.5f) }, [] (double p) { return p < 0.75; }));
    EXPECT_EQ (error, "Stopped.");
    EXPECT_TRUE (pluginFailed);
    EXPECT_EQ (editList(), before);
    EXPECT_EQ (undoDepth(), depth);
    EXPECT_FALSE (chapter.canRedo());
    EXPECT_EQ (renders().size(), 1);
}

TEST_F (ProbeRun, APluginThatWillNotLoadStopsTheRunBeforeAnythingIsWritten)
{
    // An edit undone, so a Redo is waiting.
    chapter.replaceRange (0, 10, 0, 0, 10, true);
    chapter.undo();
    const auto before = editList();
    const auto depth = undoDepth();

    auto gone = probeStep (0.5f);
    gone.description.fileOrIdentifier = support.folder.getChildFile ("gone.vst3").getFullPathName();

    EXPECT_FALSE (run ({ limiterStep (-20.0), probeStep (0.5f), gone }));
    EXPECT_TRUE (pluginFailed);
    EXPECT_TRUE (error.startsWith ("Probe would not load: ")) << error;
    EXPECT_EQ (editList(), before);
    EXPECT_EQ (undoDepth(), depth);
    EXPECT_TRUE (chapter.canRedo());
    EXPECT_TRUE (renders().isEmpty());

    // A bypassed plug-in is not loaded, so it cannot stop the run.
    gone.bypassed = true;
    EXPECT_TRUE (run ({ limiterStep (-20.0), probeStep (0.5f), gone })) << error;
    EXPECT_FALSE (pluginFailed);
}

} // namespace
