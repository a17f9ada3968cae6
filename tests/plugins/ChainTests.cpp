// Rendering through a plug-in chain where it must refuse, and from a worker
// thread as the window's job pool runs it. The audio itself is checked by the
// "--fxtest" mode against the Probe.

#include "Chapter.h"
#include "Plugins.h"

#include "../unit/DamagedFlac.h"
#include "../unit/UnitHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <memory>

#include <sys/resource.h>

namespace
{

const juce::File pluginsFolder { MARL_PLUGINS_DIR };

/** A host that knows the Probe, scanned with the program as its child. */
struct ProbeHost
{
    ProbeHost()
    {
        host.scanner = juce::File (MARL_PROGRAM);
        host.initialise (support.folder);
        juce::String error;

        for (auto* name : { "Probe", "Latent" })
            host.scanOne (pluginsFolder.getChildFile (juce::String (name) + ".vst3").getFullPathName(), error, 30000);

        for (auto& type : host.knownPlugins.getTypes())
            (type.name == "Probe" ? probe : latent) = type;
    }

    /** The Latent fixture's state as the host saves it: its latency 2^20 samples, or one more. */
    juce::MemoryBlock latency (bool tooLong)
    {
        juce::MemoryBlock state;
        juce::String error;

        if (auto instance = host.instantiate (latent, 44100.0, 1024, error))
        {
            for (auto* p : instance->getParameters())
                if (p->getName (64) == "Too long")
                    p->setValue (tooLong ? 1.0f : 0.0f);

            instance->getStateInformation (state);
        }

        return state;
    }

    lkunit::TempFolder support;
    lk::PluginHost host;
    juce::PluginDescription probe, latent;
};

/** A mono chapter over one take of a second of a tone. */
void loadTone (lk::Chapter& chapter, const juce::File& folder)
{
    const auto file = lkunit::writeWav (folder.getChildFile ("tone.wav"), 44100,
                                        [] (int i) { return 0.5f * std::sin (0.05f * (float) i); });
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    const auto take = chapter.addTake (file, std::move (reader), nullptr);
    chapter.replaceRange (0, 0, take, 0, 44100, false);
}

juce::String editList (const lk::Chapter& chapter)
{
    juce::String text;

    for (auto& s : chapter.snapshot())
        text << s.take << "/" << s.start << "/" << s.len << "/" << (int) s.mastered << " ";

    return text;
}

} // namespace

TEST (PluginChain, EveryRefusalSaysWhyAndLeavesChapterAndFolderAlone)
{
    ProbeHost probeHost;
    ASSERT_EQ (probeHost.probe.name, "Probe");
    ASSERT_EQ (probeHost.latent.name, "Latent");
    auto& host = probeHost.host;

    lkunit::TempFolder temp;
    const auto renders = temp.folder.getChildFile ("effects");
    const auto blocker = temp.folder.getChildFile ("blocker");
    blocker.replaceWithText ("a file where the folder should be");

    // The instrument fixture, described in this process: it loads harmlessly and has no input.
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> synthTypes;
    vst3.findAllTypesForFile (synthTypes, pluginsFolder.getChildFile ("Synth.vst3").getFullPathName());
    ASSERT_EQ (synthTypes.size(), 1);

    auto absent = probeHost.probe;
    absent.fileOrIdentifier = "/nowhere/at/all.vst3";
    absent.uniqueId = absent.deprecatedUid = 123456;

    const std::vector<lk::PluginSlot> live { { probeHost.probe, {}, false } };
    int progressCalls = 0;
    const auto stopAtOnce = [&progressCalls] (double) { ++progressCalls; return false; };

    struct Case
    {
        const char* what;
        std::vector<lk::PluginSlot> chain;
        juce::int64 from, to;
        juce::File folder;
        std::function<bool (double)> progress;
        juce::String expected;   // the sentence, or its start when it ends with "..."
    };

    const Case cases[] = {
        { "an empty selection", live, 100, 100, renders, {}, "Nothing is selected." },
        { "a selection past the end", live, 50000, 60000, renders, {}, "Nothing is selected." },
        { "a folder that cannot be made", live, 0, 44100, blocker.getChildFile ("effects"), {},
          "Could not write to " + blocker.getChildFile ("effects").getFullPathName() + "..." },
        { "an empty chain", {}, 0, 44100, renders, {},
          "Every effect in the chain is bypassed, so there is nothing to do." },
        { "nothing but bypassed effects", { { probeHost.probe, {}, true }, { probeHost.probe, {}, true } }, 0, 44100,
          renders, {}, "Every effect in the chain is bypassed, so there is nothing to do." },
        { "a plug-in no longer installed", { { probeHost.probe, {}, false }, { absent, {}, false } }, 0, 44100,
          renders, {}, "Probe would not load: ..." },
        { "a plug-in with no audio input", { { *synthTypes[0], {}, false } }, 0, 44100, renders, {},
          "Synth: It will not run in mono or stereo, so there is nothing sensible to hand it." },
        { "a latency past what can be worked around",
          { { probeHost.probe, {}, false }, { probeHost.latent, probeHost.latency (true), false } }, 0, 44100, renders, {},
          "Latent: It reports 1048577 samples of delay, which is too much to work around." },
        { "a render told to stop", live, 0, 44100, renders, stopAtOnce, "Stopped." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        lk::Chapter chapter;
        loadTone (chapter, temp.folder);
        const auto before = editList (chapter);
        const auto version = chapter.version.load();

        juce::String error;
        EXPECT_FALSE (lk::applyPlugins (chapter, c.folder, host, c.chain, c.from, c.to, error, c.progress));

        if (c.expected.endsWith ("..."))
            EXPECT_TRUE (error.startsWith (c.expected.dropLastCharacters (3))) << error;
        else
            EXPECT_EQ (error, c.expected);

        EXPECT_EQ (editList (chapter), before);
        EXPECT_EQ (chapter.version.load(), version);
        EXPECT_EQ (chapter.length(), 44100);
        EXPECT_TRUE (c.folder.findChildFiles (juce::File::findFiles, true).isEmpty()) << "a render was left behind";
    }

    EXPECT_EQ (progressCalls, 1);

    lk::Chapter chapter;
    loadTone (chapter, temp.folder);
    juce::AudioBuffer<float> preview;
    juce::String error;
    EXPECT_FALSE (lk::renderThroughPlugins (chapter, host, live, 44100, 1000, preview, error));
    EXPECT_EQ (error, "There is nothing there to listen to.");
    EXPECT_FALSE (lk::renderThroughPlugins (chapter, host, live, 100, 0, preview, error));
    EXPECT_EQ (error, "There is nothing there to listen to.");
}

TEST (PluginChain, ADiskThatStopsAcceptingTheRenderLeavesNothingHalfFinished)
{
    ProbeHost probeHost;
    ASSERT_EQ (probeHost.probe.name, "Probe");

    lkunit::TempFolder temp;
    const auto renders = temp.folder.getChildFile ("effects");
    lk::Chapter chapter;
    loadTone (chapter, temp.folder);
    const auto before = editList (chapter);

    // Room for 64 KiB in any one file, as a nearly full disk gives: the render needs 176 KiB.
    struct FileSizeLimit
    {
        FileSizeLimit()
        {
            getrlimit (RLIMIT_FSIZE, &old);
            previous = std::signal (SIGXFSZ, SIG_IGN);
            rlimit small { 64 * 1024, old.rlim_max };
            setrlimit (RLIMIT_FSIZE, &small);
        }

        ~FileSizeLimit()
        {
            setrlimit (RLIMIT_FSIZE, &old);
            std::signal (SIGXFSZ, previous);
        }

        rlimit old {};
        void (*previous) (int) = nullptr;
    };

    juce::String error;
    bool applied = true;

    {
        const FileSizeLimit limit;
        applied = lk::applyPlugins (chapter, renders, probeHost.host, { { probeHost.probe, {}, false } }, 0, 44100, error, {});
    }

    EXPECT_FALSE (applied);
    EXPECT_EQ (error, "The disk refused part of the write, so the result was thrown away rather than kept half finished.");
    EXPECT_EQ (editList (chapter), before);
    EXPECT_TRUE (renders.findChildFiles (juce::File::findFiles, true).isEmpty()) << "a render was left behind";
}

TEST (PluginChain, AnApplyOverAudioThatDoesNotReadFailsWithTheReadsSentence)
{
    ProbeHost probeHost;
    ASSERT_EQ (probeHost.probe.name, "Probe");
    lkunit::DamagedFlac flac;
    ASSERT_TRUE (flac.ok()) << "sox is needed to make the damaged file";

    lkunit::TempFolder temp;
    const auto renders = temp.folder.getChildFile ("effects");
    lk::Chapter chapter;
    lkunit::DamagedFlac::append (chapter, flac.damaged);
    const auto before = editList (chapter);
    juce::String error;

    EXPECT_FALSE (lk::applyPlugins (chapter, renders, probeHost.host, { { probeHost.probe, {}, false } },
                                    flac.damageStart - 5000, flac.damageEnd + 5000, error, {}));
    EXPECT_TRUE (error.startsWith ("damaged.flac could not be read whole: ")) << error;
    EXPECT_EQ (editList (chapter), before);
    EXPECT_TRUE (renders.findChildFiles (juce::File::findFiles, true).isEmpty()) << "a render was left behind";
}

TEST (PluginChain, ALatencyOfExactlyTheLimitIsWorkedAround)
{
    ProbeHost probeHost;
    ASSERT_EQ (probeHost.latent.name, "Latent");

    lkunit::TempFolder temp;
    lk::Chapter chapter;
    loadTone (chapter, temp.folder);
    juce::String error;

    EXPECT_TRUE (lk::applyPlugins (chapter, temp.folder.getChildFile ("effects"), probeHost.host,
                                   { { probeHost.latent, probeHost.latency (false), false } }, 0, 44100, error, {}))
        << error;
    EXPECT_EQ (chapter.length(), 44100);
}

TEST (PluginChain, AnApplyOnAWorkerThreadRunsWhileTheMessageLoopIsFree)
{
    ProbeHost probeHost;
    ASSERT_EQ (probeHost.probe.name, "Probe");

    lkunit::TempFolder temp;
    lk::Chapter chapter;
    loadTone (chapter, temp.folder);

    struct Job : juce::Thread
    {
        Job (lk::Chapter& c, lk::PluginHost& h, const juce::PluginDescription& p, const juce::File& f)
            : juce::Thread ("Pool"), chapter (c), host (h), probe (p), folder (f) {}

        void run() override
        {
            result = lk::applyPlugins (chapter, folder, host, { { probe, {}, false } }, 1000, 30000, error, {});
            finished = true;
        }

        lk::Chapter& chapter;
        lk::PluginHost& host;
        juce::PluginDescription probe;
        juce::File folder;
        juce::String error;
        bool result = false;
        std::atomic<bool> finished { false };
    };

    Job job (chapter, probeHost.host, probeHost.probe, temp.folder.getChildFile ("effects"));
    job.startThread();

    // The message thread keeps its loop running and never blocks on the job.
    const auto until = juce::Time::getMillisecondCounter() + 20000;

    while (! job.finished && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    ASSERT_TRUE (job.finished) << "the render waited on the message thread";
    ASSERT_TRUE (job.waitForThreadToExit (2000));
    EXPECT_TRUE (job.result) << job.error;
    EXPECT_EQ (chapter.length(), 44100);

    // The Probe at its defaults (gain 1, no delay) gives the audio back.
    juce::AudioBuffer<float> before (1, 44100), after (1, 44100);
    lk::Chapter original;
    loadTone (original, temp.folder);
    original.read (before, 44100, 0);
    chapter.read (after, 44100, 0);

    float worst = 0.0f;
    for (int i = 6000; i < 25000; ++i)
        worst = std::max (worst, std::abs (after.getSample (0, i) - before.getSample (0, i)));

    EXPECT_LT (worst, 2e-6f);
}
