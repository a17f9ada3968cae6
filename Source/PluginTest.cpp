/*
 * Tests plug-in hosting and macros end to end against one plug-in file, printing a line per check
 * and returning 0 or 1. run() clears a scratch folder, scans the plug-in and writes a known chirp
 * to disk, and gives up if either step fails, since later sections need the scanned description
 * and the audio. A typical section loads the chirp into a fresh chapter, applies a chain of known
 * gain and delay, and compares the result with the chirp scaled by that gain. The two macro
 * sections go together: the first fills readBackStore, the second runs the macro it holds.
 */
#include "PluginTest.h"

#include "AudioFormats.h"
#include "Chapter.h"
#include "FileWriting.h"
#include "FolderListing.h"
#include "JsonText.h"
#include "Macros.h"
#include "Plugins.h"
#include "TakeReading.h"
#include "WholeFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace lk
{

namespace
{

/** One run of the plug-in test: its folder, its host, the Probe's description and
    the failure count, with the sections as members in the order they run. */
class PluginTest
{
public:
    explicit PluginTest (const juce::String& pluginPath)
        : argument (pluginPath)
    {
    }

    // Sections run in a fixed order on shared members. A failed check is counted and the run goes
    // on, so one run reports as many problems as it can; a missing plug-in, a failed scan or
    // unwritable audio end it early.
    int run()
    {
        const auto given = juce::File::getCurrentWorkingDirectory().getChildFile (argument);

        // The empty argument is tested by itself, because an empty child path gives the working
        // directory, which exists.
        if (argument.isEmpty() || ! given.exists())
        {
            std::printf ("FAIL  no plugin given, or it is not there: %s\n", argument.toRawUTF8());
            return 1;
        }

        // An earlier run that stopped early leaves its folder behind, and old lists or takes in it
        // could change the results.
        deleteFolder (folder);
        folder.createDirectory();

        // The || keeps the order: no chapter is made when the scan fails, and probe is set for the
        // sections after this line.
        if (! scanning() || ! aChapterToWorkOn())
            return 1;

        gainWithNoLatency();
        latencyCompensation();
        twoInAChain();
        previewMatchesApply();
        partOfAChapter();
        theMasteredFlag();
        refusals();
        aFileThatIsNotAPlugin();
        aMacroSavedReadBackAndRun();
        macroRefusalsStagesAndOneUndo();

        deleteFolder (folder);

        if (failures == 0)
            std::printf ("\n%s\n", "all passed");
        else
            std::printf ("\n%d FAILED\n", failures);

        return failures == 0 ? 0 : 1;
    }

private:
    static constexpr int testLength = 88200;
    static constexpr double testRate = 44100.0;
    // Samples on either side of an edit's ends that the comparisons treat apart, because the join
    // crossfade changes them there; 4851 samples are 110 ms at the test rate.
    static constexpr int joinAllowance = 4851;

    //==========================================================================
    void check (bool passed, const juce::String& label)
    {
        if (! passed)
            ++failures;

        std::printf ("%s  %s\n", passed ? "ok  " : "FAIL", label.toRawUTF8());
    }

    static void heading (const char* title)   { std::printf ("\n-- %s\n", title); }

    /** The chirp every section renders: 20 Hz rising to 320 Hz at 0.6 of full scale. */
    static float testSignal (int i)
    {
        // With u running from 0 to 1 over two seconds, the phase 300u² + 40u turns at (600u + 40)
        // / 2 cycles a second, which is 20 Hz at u = 0 and 320 Hz at u = 1. It depends on i alone,
        // so a check can work out an expected sample without the file.
        const auto u = (double) i / (double) testLength;
        return (float) (0.6 * std::sin (6.2831853 * (300.0 * u * u + 40.0 * u)));
    }

    /** The chapter whole from 0; never shorter than the test signal, silent past the chapter. */
    static juce::AudioBuffer<float> readWhole (const Chapter& chapter)
    {
        const auto length = (int) chapter.length();
        // At least testLength samples, so callers may index the whole signal: a chapter that came
        // out short then shows as an error against silence, not as a read past the buffer.
        juce::AudioBuffer<float> audio (1, juce::jmax (length, testLength));
        audio.clear();
        chapter.read (audio, length, 0);
        return audio;
    }

    /** The largest |x(i) - g s(i)| over the test signal's length. */
    static double worstAgainstSignal (const Chapter& chapter, double gain)
    {
        const auto audio = readWhole (chapter);
        double worst = 0.0;

        // Samples past testLength are not looked at, which is why sections check the chapter's
        // length as well.
        for (int i = 0; i < testLength; ++i)
            worst = juce::jmax (worst, std::abs ((double) audio.getSample (0, i) - gain * (double) testSignal (i)));

        return worst;
    }

    static juce::String decimals (double value, int places)   { return juce::String (value, places); }

    static bool markedMastered (const Chapter& chapter)
    {
        const auto segments = chapter.snapshot();
        // An empty chapter counts as not mastered; otherwise a chapter that lost its audio would
        // pass the check.
        bool all = ! segments.empty();

        for (auto& s : segments)
            all = all && s.mastered;

        return all;
    }

    //==========================================================================
    /** Makes the chapter the test chapter: one raw segment of "source.wav". */
    void loadTestChapter (Chapter& chapter)
    {
        chapter.clear();
        chapter.setSampleRate (testRate);
        chapter.channels = 1;

        auto reader = openTakeReader (formats, folder.getChildFile ("source.wav"));

        // The chapter stays empty when the file does not open, and the checks on length or samples
        // that follow report it.
        if (reader == nullptr)
            return;

        const auto take = chapter.addTake (folder.getChildFile ("source.wav"), std::move (reader), nullptr);
        // An empty range at 0 is replaced, which inserts the take; the last argument is the
        // mastered flag, false for raw audio. theMasteredFlag lays the same take down again with
        // true.
        chapter.replaceRange (0, 0, take, 0, testLength, false);
    }

    /** The Probe's saved state for a gain and a delay in samples. */
    juce::MemoryBlock probeState (float gain, int delay)
    {
        juce::MemoryBlock state;
        juce::String error;
        // Loads a real instance, sets it and takes its saved state, so the chains carry the
        // plug-in's own format. A failure is counted here and an empty state returned, and the
        // section that asked still goes on.
        auto instance = host.instantiate (probe, testRate, 1024, error);

        if (instance == nullptr)
        {
            check (false, "could not load the plugin to make a state blob: " + error);
            return state;
        }

        auto set = [&instance] (const char* name, float value)
        {
            for (auto* p : instance->getParameters())
            {
                if (p->getName (64).equalsIgnoreCase (name))
                {
                    p->setValue (value);
                    p->sendValueChangedMessageToListeners (value);
                    return true;
                }
            }

            return false;
        };

        // The parameter runs from 0 to 1 and is given half the wanted factor: a gain of 0.5 is
        // sent as 0.25, 1.0 as 0.5.
        const auto hasGain = set ("Gain", gain * 0.5f);
        const auto hasDelay = set ("Delay", (float) delay * 0.00048828125f);

        if (! hasGain || ! hasDelay)
            check (false, "the Probe does not have the parameters this test expects");

        // A plug-in with a processor of its own keeps the values only once it has run.
        return settledState (*instance);
    }

    // One slot that is not bypassed. Building it loads the plug-in to make the state, so sections
    // that need the same chain again keep it in a variable.
    std::vector<PluginSlot> probeChain (float gain, int delay)
    {
        return { PluginSlot { probe, probeState (gain, delay), false } };
    }

    // Clears error first, so that a message printed after a call belongs to that call. The range
    // is half-open: to is the first sample after it.
    bool apply (Chapter& chapter, const std::vector<PluginSlot>& chain, juce::int64 from, juce::int64 to,
                juce::String& error)
    {
        error.clear();
        return applyPlugins (chapter, folder, host, chain, from, to, error, {});
    }

    //==========================================================================
    bool scanning()
    {
        heading ("scanning, in a child process");
        host.initialise (folder);

        juce::String error;

        if (! host.scanOne (argument, error, 30000))
        {
            check (false, "the scan refused it: " + error);
            return false;
        }

        check (true, "the plugin was loaded and described itself");

        const auto types = host.knownPlugins.getTypes();
        check (types.size() >= 1, "and it is in the list: " + juce::String (types.size()) + " type(s)");

        // types[0] below is the description the other sections use, so an empty list ends the
        // test.
        if (types.isEmpty())
            return false;

        probe = types[0];
        check (! host.refusedFiles().contains (argument), "a plugin that loaded is not on the blacklist");

        // Saved before the second host starts, which reads the list from the same folder and so
        // stands for a restart. The block ends its life before the test goes on with host.
        host.save();
        {
            PluginHost second;
            second.initialise (folder);
            check (second.knownPlugins.getNumTypes() == host.knownPlugins.getNumTypes(),
                   "and the list is still there after a restart");
        }

        return true;
    }

    bool aChapterToWorkOn()
    {
        heading ("a chapter to work on");

        {
            const auto source = folder.getChildFile ("source.wav");
            WavFileWriter writer (source, source, testRate, 1, 24, false);

            if (! writer.isStarted())
            {
                std::printf ("FAIL  could not write the test audio\n");
                return false;
            }

            juce::AudioBuffer<float> signal (1, testLength);

            for (int i = 0; i < testLength; ++i)
                signal.setSample (0, i, testSignal (i));

            writer.writeFromAudioSampleBuffer (signal, 0, testLength);
            writer.finish();
        }

        // openTakeReader uses this manager, so the formats have to be registered before the first
        // chapter is loaded.
        lk::registerReadableFormats (formats);
        loadTestChapter (firstChapter);
        // firstChapter is loaded for this check: a file that did not open gives length 0 and fails
        // here.
        check (firstChapter.length() == testLength, "the test chapter is the length it should be");
        return true;
    }

    //==========================================================================
    void gainWithNoLatency()
    {
        heading ("gain, with no latency");

        Chapter chapter;
        loadTestChapter (chapter);
        juce::String error;

        if (! apply (chapter, probeChain (0.5f, 0), 0, chapter.length(), error))
        {
            check (false, "it did not run: " + error);
            return;
        }

        check (true, "the chain ran over the whole chapter");
        check (chapter.length() == testLength,
               "the chapter is exactly as long as it was: " + juce::String (chapter.length()));

        const auto worst = worstAgainstSignal (chapter, 0.5);
        // 2e-6 leaves room for rounding: one step of a 24-bit sample is about 1.2e-7, so this is
        // some 17 steps. Audio left at full level would miss by up to 0.3.
        check (worst < 2e-6, "and every sample is half what it was, worst error " + decimals (worst, 9));
    }

    void latencyCompensation()
    {
        heading ("latency compensation");

        for (const int d : { 1, 333, 4096 })
        {
            Chapter chapter;
            loadTestChapter (chapter);
            juce::String error;

            if (! apply (chapter, probeChain (1.0f, d), 0, chapter.length(), error))
            {
                check (false, "a " + juce::String (d) + "-sample delay was refused: " + error);
                continue;
            }

            check (chapter.length() == testLength,
                   "with " + juce::String (d) + " samples of plugin delay the chapter is still "
                       + juce::String (chapter.length()) + " samples");

            // The chirp moves by up to 0.6 * 6.283 * 320 / 44100 = 0.027 from one sample to the
            // next, so being a single sample out of time is far above the limit.
            const auto worst = worstAgainstSignal (chapter, 1.0);
            check (worst < 2e-6, "and the audio comes back where it went in, worst error " + decimals (worst, 9));

            // The chirp's first sample is 0, so with a delay of 1 the stretch to look at would be
            // silent even when the timing is right.
            if (d >= 2)
            {
                const auto audio = readWhole (chapter);
                const auto peak = audio.getMagnitude (0, 0, juce::jmin (d, testLength));
                check (peak > 0.001f, "the first " + juce::String (d)
                                          + " samples are audio and not the silence an uncompensated apply would have "
                                            "left: peak " + decimals (peak, 4));
            }
        }
    }

    void twoInAChain()
    {
        heading ("two in a chain, and the rest of the behaviour");

        {
            Chapter chapter;
            loadTestChapter (chapter);
            // Gains multiply and delays add: 0.5 * 0.5 = 0.25, and 128 + 97 = 225 samples to take
            // out. Taking out one plug-in's share alone would leave the chirp late.
            std::vector<PluginSlot> chain { { probe, probeState (0.5f, 128), false },
                                            { probe, probeState (0.5f, 97), false } };
            juce::String error;

            if (apply (chapter, chain, 0, chapter.length(), error))
            {
                check (true, "two instances in series, each with its own delay");
                const auto worst = worstAgainstSignal (chapter, 0.25);
                check (worst < 2e-6, "give a quarter of the level, still in time: worst error " + decimals (worst, 9));
            }
            else
            {
                check (false, "the chain failed: " + error);
            }
        }

        Chapter chapter;
        loadTestChapter (chapter);
        const auto before = chapter.version.load();
        juce::String error;
        apply (chapter, probeChain (0.5f, 64), 0, chapter.length(), error);
        check (chapter.version.load() != before, "applying is an edit");

        chapter.undo();
        const auto worst = worstAgainstSignal (chapter, 1.0);
        check (worst < 2e-6, "and one Undo puts the whole thing back, worst error " + decimals (worst, 9));
    }

    void previewMatchesApply()
    {
        heading ("the preview matches what Apply writes");

        constexpr int start = 17640, count = 33075;
        constexpr int margin = joinAllowance + 2;

        for (const int d : { 0, 777, 4096 })
        {
            Chapter chapter;
            loadTestChapter (chapter);
            const auto chain = probeChain (0.5f, d);

            juce::AudioBuffer<float> preview;
            juce::String error;

            // The preview comes first, because Apply changes the chapter it is rendered from.
            if (! renderThroughPlugins (chapter, host, chain, start, count, preview, error))
            {
                check (false, "the preview did not render: " + error);
                continue;
            }

            check (preview.getNumSamples() == count,
                   "a preview with " + juce::String (d) + " samples of plugin delay comes back the length that was asked for: "
                       + juce::String (preview.getNumSamples()));

            const auto copy = chain;

            if (! apply (chapter, copy, start, start + count, error))
            {
                check (false, "and Apply did not run: " + error);
                continue;
            }

            const auto applied = readWhole (chapter);
            // Past its end either side reads as 0, so a result that came out short shows as a
            // difference.
            const auto p = [&preview] (int k) { return k < preview.getNumSamples() ? (double) preview.getSample (0, k) : 0.0; };
            const auto q = [&applied] (int k) { return k < applied.getNumSamples() ? (double) applied.getSample (0, k) : 0.0; };

            double inner = 0.0, ends = 0.0;

            // k counts from the start of the selection: the preview begins at 0, while the chapter
            // has the same sample at start + k.
            for (int k = margin; k < count - margin; ++k)
                inner = juce::jmax (inner, std::abs (p (k) - q (start + k)));

            for (int m = 0; m < margin; ++m)
                ends = juce::jmax (ends, std::abs (p (m) - q (start + m)),
                                   std::abs (p (count - 1 - m) - q (start + count - 1 - m)));

            check (inner < 2e-6, "and every sample of it is what Apply put in the chapter, worst error " + decimals (inner, 9));
            // A difference is wanted here. The preview is the bare render with no join, so if the
            // ends matched too, Apply would have written a hard cut.
            check (ends > 0.0001, "with the join crossfade accounted for at the two ends, which is the only place they "
                                  "differ: " + decimals (ends, 4));
        }
    }

    void partOfAChapter()
    {
        heading ("part of a chapter");

        constexpr int from = 22050, to = 55125;
        Chapter chapter;
        loadTestChapter (chapter);
        juce::String error;

        if (! apply (chapter, probeChain (0.5f, 512), from, to, error))
        {
            check (false, "it did not run: " + error);
            return;
        }

        check (true, "a selection in the middle");
        check (chapter.length() == testLength, "leaves the chapter the same length");

        const auto audio = readWhole (chapter);
        double inside = 0.0, outside = 0.0;

        for (int i = 0; i < testLength; ++i)
        {
            // Samples near either join are left out; what is compared inside the selection runs
            // from 26901 to 50274.
            if (std::abs (i - from) < joinAllowance || std::abs (i - to) < joinAllowance)
                continue;

            const auto x = (double) audio.getSample (0, i);

            // Expected values differ by side: half the chirp inside, the chirp itself outside,
            // each with its own worst error, so a failure tells whether the selection or its
            // surroundings went wrong.
            if (i >= from && i < to)
                inside = juce::jmax (inside, std::abs (x - 0.5 * testSignal (i)));
            else
                outside = juce::jmax (outside, std::abs (x - (double) testSignal (i)));
        }

        check (inside < 2e-6, "the selection is halved, worst error " + decimals (inside, 9));
        check (outside < 2e-6, "and nothing outside it moved, worst error " + decimals (outside, 9));
    }

    void theMasteredFlag()
    {
        heading ("what an effect does to the mastered flag");
        const auto chain = probeChain (0.5f, 0);
        juce::String error;

        {
            Chapter chapter;
            loadTestChapter (chapter);
            chapter.replaceRange (0, chapter.length(), 0, 0, testLength, true);
            check (markedMastered (chapter), "a finished chapter is marked mastered");
            check (chapter.rawRunsWithin (0, chapter.length()).empty(), "with nothing raw in it");

            if (apply (chapter, chain, 0, chapter.length(), error))
                check (true, "an effect runs over it");
            else
                check (false, "it did not run: " + error);

            check (markedMastered (chapter),
                   "and it is STILL mastered afterwards, so a later Master cannot run the chain over it twice");
        }

        Chapter chapter;
        loadTestChapter (chapter);
        // The first second is mastered and the second stays raw, with the join at 44100.
        chapter.replaceRange (0, 44100, 0, 0, 44100, true);
        check (! chapter.rawRunsWithin (44100, 88200).empty(), "a half-mastered chapter has a raw half");
        check (chapter.rawRunsWithin (0, 44100).empty(), "and a finished one");

        if (! apply (chapter, chain, 0, chapter.length(), error))
        {
            check (false, "it did not run: " + error);
            return;
        }

        check (true, "an effect runs across the join");
        // The two ranges stop 100 samples short of the join, one on each side, so a boundary that
        // moved by a few samples does not count as a failure.
        check (chapter.rawRunsWithin (0, 44000).empty(), "the finished half is still finished");
        check (! chapter.rawRunsWithin (44200, 88200).empty(),
               "and the raw half is still raw, so Master will do exactly the half that needs it");
    }

    void refusals()
    {
        heading ("refusals");

        Chapter chapter;
        loadTestChapter (chapter);
        juce::String error;

        const std::vector<PluginSlot> bypassed { { probe, {}, true } };
        const auto refusedBypassed = ! apply (chapter, bypassed, 0, chapter.length(), error);
        check (refusedBypassed, "a chain of nothing but bypassed effects is refused");
        check (error.isNotEmpty(), "and says why: " + error);

        const std::vector<PluginSlot> plain { { probe, {}, false } };
        check (! apply (chapter, plain, 100, 100, error), "so is an empty selection");

        auto absent = probe;
        absent.fileOrIdentifier = "/nowhere/at/all.vst3";
        // The ids are changed along with the path, since a search by id could otherwise still find
        // the installed Probe.
        absent.deprecatedUid = absent.uniqueId = 123456;
        const auto length = chapter.length();
        check (! apply (chapter, { { absent, {}, false } }, 0, length, error), "and a plugin that is no longer installed");
        check (chapter.length() == length, "with the chapter left exactly as it was");
    }

    void aFileThatIsNotAPlugin()
    {
        heading ("a file that is not a plugin");

        const auto text = folder.getChildFile ("notaplugin.vst3");
        replaceWithText (text, writingFileFor (text), "this is not a plugin", false, 1);

        PluginHost second;
        // A second folder keeps this refusal out of the lists that host saved.
        second.initialise (folder.getChildFile ("second"));
        juce::String error;
        check (! second.scanOne (text.getFullPathName(), error, 10000), "is refused rather than loaded");
        check (second.refusedFiles().contains (text.getFullPathName()), "and is written down so it is not tried again");
    }

    //==========================================================================
    /** A plug-in step of the Probe with a gain and a delay, as the Macro Maker makes one. */
    MacroStep probeStep (float gain, int delay)
    {
        // The step names the plug-in by its identifier string and is given no description here.
        // Steps read back from the store go through MacroStore::resolveStep before they are run.
        MacroStep step;
        step.plugin = probe.createIdentifierString();
        step.name = probe.name;
        step.state = probeState (gain, delay);
        return step;
    }

    static juce::int32 pushesOf (const Chapter& chapter)   { return chapter.undoPushCount(); }

    /** The largest |x(i) - g before(i)| over the test signal's length. */
    static double worstAgainst (const Chapter& chapter, const juce::AudioBuffer<float>& before, double gain)
    {
        const auto audio = readWhole (chapter);
        double worst = 0.0;

        for (int i = 0; i < testLength; ++i)
            worst = juce::jmax (worst, std::abs ((double) audio.getSample (0, i) - gain * (double) before.getSample (0, i)));

        return worst;
    }

    void aMacroSavedReadBackAndRun()
    {
        heading ("a macro: saved, read back, and run");

        const auto known = host.sortedTypes();
        const auto macroFolder = folder.getChildFile ("macros");

        quarter = Macro();
        quarter.name = "Quarter";
        // The middle step would silence the audio if it ran, its gain being 0. With it bypassed
        // the other two give 0.5 * 0.5 = 0.25, so one measurement shows both that it was skipped
        // and that they ran.
        quarter.steps = { probeStep (0.5f, 128), probeStep (0.0f, 500), probeStep (0.5f, 97) };
        quarter.steps[1].bypassed = true;

        {
            // This store is gone before readBackStore opens the folder, so what comes back was on
            // disk and not in memory.
            MacroStore store;
            store.initialise (macroFolder);
            check (store.put (quarter), "a macro is saved");
        }

        readBackStore.initialise (macroFolder);

        // Steps are matched to the installed plug-ins before the comparison below, which looks at
        // missing, and before slots() hands them to apply.
        for (auto& macro : readBackStore.macros)
            for (auto& step : macro.steps)
                MacroStore::resolveStep (step, known);

        check (readBackStore.macros.size() == 1 && readBackStore.macros[0].name == "Quarter",
               "and is there after a restart, by name");

        // Without a read-back macro the rest works on the one in memory, resolved here.
        if (readBackStore.macros.empty())
        {
            readBackStore.macros.push_back (quarter);

            for (auto& step : readBackStore.macros[0].steps)
                MacroStore::resolveStep (step, known);
        }

        // A reference into the store's list: nothing may be added to macros while back is in use,
        // or it could dangle.
        const auto& back = readBackStore.macros[0];
        bool same = back.steps.size() == quarter.steps.size();

        // Stops at the first mismatch; with unequal counts it does not start, so neither list is
        // read past its end.
        for (size_t i = 0; same && i < back.steps.size(); ++i)
            same = back.steps[i].state == quarter.steps[i].state && back.steps[i].bypassed == quarter.steps[i].bypassed
                && back.steps[i].plugin == quarter.steps[i].plugin && ! back.steps[i].missing;

        check (same, "with its steps in order, each one's settings byte for byte, and each one found on this machine");

        juce::String error;

        // Group 3: over the whole chapter.
        loadTestChapter (macroChapter);
        const auto version = macroChapter.version.load();

        if (apply (macroChapter, back.slots(), 0, macroChapter.length(), error))
        {
            check (true, "the macro ran over the whole chapter");
            check (macroChapter.length() == testLength, "the chapter is exactly as long as it was");

            const auto worst = worstAgainstSignal (macroChapter, 0.25);
            check (worst < 2e-6, "two steps ran and the bypassed one did not: a quarter of the level, to the sample, worst error "
                                     + decimals (worst, 9));
            check (macroChapter.version.load() != version, "running a macro is an edit");

            macroChapter.undo();
            const auto back1 = worstAgainstSignal (macroChapter, 1.0);
            check (back1 < 2e-6 && macroChapter.length() == testLength,
                   "and ONE Undo puts the whole chapter back -- one step for the macro, not one per plugin: worst error "
                       + decimals (back1, 9));
        }
        else
        {
            check (false, "the macro did not run: " + error);
        }

        // Group 4: the same audio twice.
        {
            // Two chapters, each with a fresh copy of the chirp, because a second run on one
            // chapter would process the first run's output.
            Chapter a, b;
            loadTestChapter (a);
            loadTestChapter (b);
            apply (a, back.slots(), 0, a.length(), error);
            apply (b, back.slots(), 0, b.length(), error);

            const auto x = readWhole (a), y = readWhole (b);
            bool twice = x.getNumSamples() == y.getNumSamples();

            // Compared for exact equality, with no allowance: state left over from the first run,
            // such as a delay line still holding audio, would show here.
            for (int i = 0; twice && i < x.getNumSamples(); ++i)
                twice = x.getSample (0, i) == y.getSample (0, i);

            check (twice, "run twice on the same audio, it gives the same samples twice");
        }

        // Group 5: over a selection.
        {
            constexpr int from = 22050, to = 44100;
            Chapter chapter;
            loadTestChapter (chapter);
            const auto ran = apply (chapter, back.slots(), from, to, error);
            const auto audio = readWhole (chapter);
            double inside = 0.0, outside = 0.0;

            for (int i = 0; i < testLength; ++i)
            {
                if (std::abs (i - from) < 2048 || std::abs (i - to) < 2048)
                    continue;

                const auto x = (double) audio.getSample (0, i);

                if (i >= from && i < to)
                    inside = juce::jmax (inside, std::abs (x - 0.25 * testSignal (i)));
                else
                    outside = juce::jmax (outside, std::abs (x - (double) testSignal (i)));
            }

            check (ran && inside < 2e-6 && outside < 2e-6, "over a selection it changes the selection and nothing either side of it");
        }

        // Group 6: export and import.
        const auto exported = folder.getChildFile ("Quarter.json");
        check (MacroStore::exportTo (back, exported), "the macro is exported to a file");

        {
            Macro imported;
            const auto ok = MacroStore::importFrom (exported, known, imported, error);
            check (ok && imported.missingSteps().isEmpty() && imported.steps.size() == 3
                       && imported.steps[0].state == quarter.steps[0].state,
                   "and imported again whole, settings intact");
        }

        // Group 7: installed in a different folder.
        {
            const auto identifier = probe.createIdentifierString();
            juce::StringArray pieces;
            pieces.addTokens (identifier, "-", "");
            // The identifier ends in a hash of the plug-in's location and then its id. The hash is
            // counted from the back, since the name may hold hyphens: VST3-My-Synth-a1b2-c3d4
            // splits into five pieces and the fourth is taken.
            const auto hash = pieces.size() >= 2 ? pieces[pieces.size() - 2] : juce::String();
            const auto elsewhere = identifier.replace ("-" + hash + "-", "-1badc0de-");

            const auto moved = folder.getChildFile ("Quarter-elsewhere.json");
            juce::String text;
            readWholeText (exported, jsontext::maxFileBytes, text);
            moved.replaceWithText (text.replace (identifier, elsewhere));

            Macro imported;
            const auto ok = MacroStore::importFrom (moved, known, imported, error);
            // elsewhere != identifier shows that the swap took place; without it an unchanged file
            // would pass and prove nothing.
            check (elsewhere != identifier && ok && imported.missingSteps().isEmpty(),
                   "a macro made where the plugin is installed in a different folder still finds it here");
        }
    }

    void macroRefusalsStagesAndOneUndo()
    {
        const auto known = host.sortedTypes();
        // macros[0] exists because aMacroSavedReadBackAndRun puts one there even when reading back
        // failed, so that section has to run first.
        const auto& back = readBackStore.macros[0];
        juce::String error;
        bool pluginFailed = false;

        // Group 8: a step for a plug-in that is not here.
        Macro imported;

        {
            auto stranger = back;
            MacroStep other;
            other.plugin = "VST3-Somebody Else's Reverb-deadbeef-12345678";
            other.name = "Somebody Else's Reverb";
            // Put in second place, between known steps, so that the check can tell whether its
            // position was kept: the three steps become four and the new one is index 1.
            stranger.steps.insert (stranger.steps.begin() + 1, other);

            // Goes through export and import, because the import is given known and has to mark
            // the step it cannot match.
            const auto file = folder.getChildFile ("Stranger.json");
            MacroStore::exportTo (stranger, file);
            const auto ok = MacroStore::importFrom (file, known, imported, error);
            check (ok && imported.steps.size() == 4 && imported.steps[1].missing
                       && imported.missingSteps() == juce::StringArray { "Somebody Else's Reverb" },
                   "a step for a plugin that is not here is kept in its place and named, not dropped");
        }

        {
            Chapter chapter;
            loadTestChapter (chapter);
            const auto version = chapter.version.load();
            const auto verdict = MacroRun::decide (imported, chapter.length() > 0, false);

            // apply runs only on a verdict of run, so the unchanged version below goes with a
            // refusal made before any plug-in was loaded for the chain.
            if (verdict.verdict == MacroRun::run)
                apply (chapter, imported.slots(), 0, chapter.length(), error);

            check (verdict.verdict == MacroRun::pluginsMissing && verdict.message.contains ("Somebody Else's Reverb")
                       && chapter.version.load() == version,
                   "and a macro with a missing step is refused before anything is written: chapter untouched");
        }

        // Group 9: a step that will not load.
        {
            auto gone = back;

            // The last step is changed, after resolving, so that its slot points to a file that is
            // not there. Step 1 would not do, being bypassed. The first step can still load, yet
            // nothing of it may reach the chapter.
            if (gone.steps.size() > 2)
                gone.steps[2].description.fileOrIdentifier = folder.getChildFile ("gone.vst3").getFullPathName();

            Chapter chapter;
            loadTestChapter (chapter);
            const auto version = chapter.version.load();
            const auto ran = apply (chapter, gone.slots(), 0, chapter.length(), error);
            check (! ran && (probe.name.isEmpty() || error.contains (probe.name)) && error.contains ("would not load")
                       && chapter.version.load() == version,
                   "a step that will not load stops the macro before anything is written, and says which plugin: " + error);
        }

        // Group 10: Larkspur stages around a plug-in.
        {
            Macro mixed;
            mixed.name = "Mixed";
            mixed.steps = { MacroStore::larkspurStep (larkspur::Module::Limiter), back.steps[0],
                            MacroStore::larkspurStep (larkspur::Module::Limiter) };
            // A -9 dB ceiling and then a gain of 0.5 leave a peak of about -15 dB, so the last
            // ceiling of -20 still has work to do. Had the last stage been dropped, the peak check
            // would fail.
            mixed.steps[0].settings.limiterCeiling = -9.0;
            mixed.steps[2].settings.limiterCeiling = -20.0;
            // Neighbouring plug-in steps share a stage: Quarter's three steps make one, while the
            // limiters on both sides here give three stages.
            const auto stages = mixed.stages();

            Chapter chapter;
            loadTestChapter (chapter);
            const auto before = readWhole (chapter);
            const auto pushes = pushesOf (chapter);
            error.clear();
            pluginFailed = false;
            const auto ran = runMacroStages (chapter, folder, host, stages, 0, chapter.length(), error, pluginFailed, {});

            const auto audio = readWhole (chapter);
            const auto peak = audio.getMagnitude (0, 22050, 44100 - 22050);
            // A silent result would ask for the logarithm of 0, so it is shown as -100 dB. The
            // figure is for the label; the check compares peak itself.
            auto peakDb = peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -100.0;

            if (peakDb <= -100.0)
                peakDb = -100.0;

            // The limit is 10^-0.975 = 0.106, or -19.5 dB, half a decibel above the ceiling. Three
            // pushes are counted, one for each stage, although the single Undo below takes back
            // all of them.
            check (stages.size() == 3 && ran && pushesOf (chapter) == pushes + 3 && peak <= (float) std::pow (10.0, -0.975),
                   "a macro of an Larkspur stage, a plugin and another Larkspur stage runs all three, in order: the last "
                   "stage's ceiling holds (peak " + decimals (peakDb, 2) + " dB) " + error);

            chapter.undo();
            const auto worst = worstAgainst (chapter, before, 1.0);
            check (worst < 2e-6, "and ONE Undo puts the whole chapter back -- one step for the three of them: worst error "
                                     + decimals (worst, 9));
        }

        // Groups 11 and 12: run the way the menu runs it, then a later stage that will not load.
        {
            Chapter chapter;
            loadTestChapter (chapter);
            const auto before = readWhole (chapter);
            auto pushes = pushesOf (chapter);
            // Starts as true, so the check below shows that a successful run sets it to false.
            pluginFailed = true;
            double progress = 0.0;
            const auto stages = back.stages();
            error.clear();
            // Keeps the last value reported; the check asks for more than 0.5, so progress
            // reported just at the start is not enough.
            const auto ran = runMacroStages (chapter, folder, host, stages, 0, chapter.length(), error, pluginFailed,
                                             [&progress] (double p) { progress = p; return true; });

            const auto worst = worstAgainst (chapter, before, 0.25);
            check (ran && ! pluginFailed && worst < 2e-6 && stages.size() == 1 && chapter.length() == testLength,
                   "run the way the menu runs it, the macro does the same: a quarter of the level, to the sample, and the "
                   "length unchanged (latency taken out): worst error " + decimals (worst, 9) + " " + error);
            check (pushesOf (chapter) == pushes + 1 && progress > 0.5, "as ONE undo step, with progress reported across it");

            // Leaves a Redo waiting, which the last check of this section depends on.
            chapter.undo();
            const auto undone = worstAgainst (chapter, before, 1.0);
            check (undone < 2e-6 && chapter.canRedo(),
                   "one Undo puts the chapter back, and it can be redone: worst error " + decimals (undone, 9));

            // The stages that just worked, with one more whose plug-in file is not there. The
            // failing stage comes last, so a run that loaded plug-ins stage by stage would have
            // written the first one already.
            auto later = stages;
            Macro::Stage goneToo;
            goneToo.slots.push_back ({ probe, {}, false });
            goneToo.slots[0].description.fileOrIdentifier = folder.getChildFile ("gone-too.vst3").getFullPathName();
            later.push_back (goneToo);

            pushes = pushesOf (chapter);
            const auto version = chapter.version.load();
            error.clear();
            const auto refused = ! runMacroStages (chapter, folder, host, later, 0, chapter.length(), error, pluginFailed, {});
            const auto still = worstAgainst (chapter, before, 1.0);
            check (refused && pluginFailed && error.contains ("would not load") && still < 2e-6,
                   "a plugin in a later stage that will not load stops the macro before the first stage runs: " + error);
            // canRedo is asked as well: an edit written and then taken back could restore the
            // audio but lose the Redo from above.
            check (pushesOf (chapter) == pushes && chapter.version.load() == version && chapter.canRedo(),
                   "nothing was written: not one edit counted, and the Redo that was there still is");
        }
    }

    //==========================================================================
    const juce::String argument;
    // The name is fixed and run() empties the folder at its start, so run one test at a time: two
    // at once would delete each other's files.
    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-fxtest") };
    PluginHost host;
    juce::PluginDescription probe;
    juce::AudioFormatManager formats;
    Chapter firstChapter;
    Macro quarter;
    MacroStore readBackStore;       // holds the read-back macro the later checks run
    Chapter macroChapter;
    int failures = 0;
};

} // namespace

int runPluginTest (const juce::String& pluginPath)
{
    PluginTest test (pluginPath);
    return test.run();
}

} // namespace lk
