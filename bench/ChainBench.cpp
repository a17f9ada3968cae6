// A plug-in chain applied over ten minutes of a chapter: 1, 2 and 4 Probes at
// gain 1 with no delay and with 2048 samples of it, beside a pass-through
// render of the same chapter (read, write, read back, peaks) that does
// everything an Apply does except run plug-ins. The chain's own cost is the
// difference, per Probe, as a share of the pass-through, in this thread's CPU
// time. On a shared machine the disk swings by more than the chain costs, so
// the chain's own cost is also taken apart from the disk: the same chain
// rendered into memory (renderThroughPlugins) against a plain read of the
// chapter into memory. Loading and preparing a Probe are timed on their own.

#include "Bench.h"
#include "BenchTakes.h"

#include "Chapter.h"
#include "FileWriting.h"
#include "Peaks.h"
#include "Plugins.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{

constexpr juce::int64 chainLength = 10 * 60 * 44100;

/** Seconds of CPU this thread has used, in the kernel included. */
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** The chapter read whole into memory in blocks of 1024, as the chain reads it. */
bool readIntoMemory (const lk::Chapter& chapter, juce::AudioBuffer<float>& out)
{
    out.setSize (1, (int) chapter.length(), false, false, true);
    juce::AudioBuffer<float> block (1, 1024);

    for (juce::int64 pos = 0; pos < chapter.length(); pos += 1024)
    {
        const auto n = (int) std::min<juce::int64> (1024, chapter.length() - pos);
        block.clear();
        chapter.read (block, n, pos);
        out.copyFrom (0, (int) pos, block, 0, 0, n);
    }

    return true;
}

/** One measured run: wall and CPU seconds. */
struct Timing
{
    double wall = 0.0, cpu = 0.0;
};

bool loadChapter (lk::Chapter& chapter, const juce::File& take)
{
    auto reader = lk::bench::openReader (take);

    if (reader == nullptr)
        return false;

    const auto length = reader->lengthInSamples;
    chapter.replaceRange (0, 0, chapter.addTake (take, std::move (reader), nullptr), 0, length, false);
    return true;
}

/** Everything an Apply does but the plug-ins: the chapter read in blocks of 1024,
    a float WAV written, read back and its pyramid built. */
bool passThrough (const lk::Chapter& chapter, const juce::File& folder)
{
    const auto file = lk::nextIntermediate (chapter, folder);
    juce::String error;

    {
        auto writer = lk::createFloatWavWriter (file, chapter.rate, 1, error);

        if (writer == nullptr)
            return false;

        juce::AudioBuffer<float> block (1, 1024);

        for (juce::int64 pos = 0; pos < chapter.length(); pos += 1024)
        {
            const auto n = (int) std::min<juce::int64> (1024, chapter.length() - pos);
            block.clear();
            chapter.read (block, n, pos);

            if (! writer->writeFromAudioSampleBuffer (block, 0, n))
                return false;
        }

        if (! writer->finish())
            return false;
    }

    auto reader = lk::bench::openReader (file);
    const auto ok = reader != nullptr && lk::Peaks::forTake (file, *reader) != nullptr;
    file.deleteFile();
    return ok;
}

juce::MemoryBlock probeState (lk::PluginHost& host, const juce::PluginDescription& probe, int delay)
{
    juce::MemoryBlock state;
    juce::String error;

    if (auto instance = host.instantiate (probe, 44100.0, 1024, error))
    {
        for (auto* p : instance->getParameters())
        {
            if (p->getName (64).equalsIgnoreCase ("Gain"))
                p->setValue (0.5f);
            if (p->getName (64).equalsIgnoreCase ("Delay"))
                p->setValue ((float) delay / 2048.0f);
        }

        instance->getStateInformation (state);
    }

    return state;
}

const lk::bench::Register chainApply ("plugin-chain", [] (const juce::File& scratch)
{
    const auto folder = scratch.getChildFile ("plugin-chain");
    folder.createDirectory();

    lk::PluginHost host;
    host.scanner = juce::File (MARL_PROGRAM);
    host.initialise (folder);
    juce::String error;

    if (! host.scanOne (juce::File (MARL_PLUGINS_DIR).getChildFile ("Probe.vst3").getFullPathName(), error, 30000))
    {
        std::printf ("%-32s failed: %s\n", "plugin-chain", error.toRawUTF8());
        return;
    }

    const auto probe = host.knownPlugins.getTypes()[0];

    // Loading and preparing one Probe, ten times each.
    {
        const auto state = probeState (host, probe, 2048);
        std::vector<double> loads, prepares;

        for (int i = 0; i < 10; ++i)
        {
            auto started = lk::bench::now();
            auto instance = host.instantiate (probe, 44100.0, 1024, error);
            loads.push_back (lk::bench::now() - started);

            if (instance == nullptr)
                return;

            started = lk::bench::now();
            instance->setStateInformation (state.getData(), (int) state.getSize());
            instance->setNonRealtime (true);
            instance->prepareToPlay (44100.0, 1024);
            prepares.push_back (lk::bench::now() - started);
            instance->releaseResources();
        }

        std::sort (loads.begin(), loads.end());
        std::sort (prepares.begin(), prepares.end());
        std::printf ("%-32s load %.2f ms, restore and prepare %.2f ms (medians of 10)\n", "plugin-chain, one Probe",
                     500.0 * (loads[4] + loads[5]), 500.0 * (prepares[4] + prepares[5]));
    }

    const auto take = lk::bench::writeLongTake (scratch.getChildFile ("chain-take.wav"), chainLength,
                                                [] (juce::int64 i) { return 0.3f * (float) std::sin (0.031 * (double) i); });
    lk::Chapter source;

    if (! loadChapter (source, take))
        return;

    const auto audioSeconds = (double) chainLength / 44100.0;

    // The disk and the page cache make single runs noisy: one run to warm up, then the median of three.
    auto medianOfThree = [] (const std::function<bool()>& once, Timing& timing)
    {
        std::vector<Timing> runs;

        for (int i = 0; i < 3; ++i)
        {
            const auto wall = lk::bench::now();
            const auto cpu = threadSeconds();

            if (! once())
                return false;

            runs.push_back ({ lk::bench::now() - wall, threadSeconds() - cpu });
        }

        std::sort (runs.begin(), runs.end(), [] (const Timing& a, const Timing& b) { return a.cpu < b.cpu; });
        timing = runs[1];
        return true;
    };

    Timing pass;

    if (! passThrough (source, folder) || ! medianOfThree ([&] { return passThrough (source, folder); }, pass))
        return;

    lk::bench::report ("plugin-chain pass-through", audioSeconds, pass.wall,
                       juce::String::formatted ("cpu %.4f s, median of 3", pass.cpu));

    juce::AudioBuffer<float> memory;
    Timing plainRead;
    medianOfThree ([&] { return readIntoMemory (source, memory); }, plainRead);

    for (const int delay : { 0, 2048 })
    {
        const auto state = probeState (host, probe, delay);

        for (const int probes : { 1, 2, 4 })
        {
            const std::vector<lk::PluginSlot> chain ((size_t) probes, lk::PluginSlot { probe, state, false });
            Timing timing;

            const auto ok = medianOfThree ([&]
            {
                lk::Chapter chapter;
                loadChapter (chapter, take);
                const auto applied = lk::applyPlugins (chapter, folder, host, chain, 0, chapter.length(), error, {});

                for (auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
                    if (f.getFileName() != "plugins.xml")
                        f.deleteFile();

                return applied;
            }, timing);

            if (! ok)
            {
                std::printf ("%-32s failed: %s\n", "plugin-chain", error.toRawUTF8());
                return;
            }

            Timing inMemory;
            medianOfThree ([&] { return lk::renderThroughPlugins (source, host, chain, 0, source.length(), memory, error); },
                           inMemory);

            const auto perProbe = (inMemory.cpu - plainRead.cpu) / probes;
            const auto name = juce::String::formatted ("plugin-chain %d Probe%s, d=%d", probes, probes > 1 ? "s" : "", delay);
            lk::bench::report (name.toRawUTF8(), audioSeconds, timing.wall,
                               juce::String::formatted ("cpu %.4f s; in memory %.4f s against a read of %.4f s: "
                                                        "per Probe %.1f %% of the pass-through (target under 25 %%)",
                                                        timing.cpu, inMemory.cpu, plainRead.cpu,
                                                        100.0 * perProbe / pass.cpu));
        }
    }

    folder.deleteRecursively();
});

} // namespace
