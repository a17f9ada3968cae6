// The out-of-process scan against real plug-ins: the Probe, a plug-in that
// talks more than a pipe holds, and the fixtures that refuse in every way a
// scan can. Each scan runs the program's own "--scanplugin" mode as its child.

#include "Plugins.h"

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace
{

// Both paths come from macros set outside this source. This one must be absolute, because
// juce::File does not take relative paths.
const juce::File pluginsFolder { MARL_PLUGINS_DIR };

// The file is not checked for: a fixture that was not built gives a path where nothing is, and its
// scan then fails with "It is not a plugin this program can load." instead of the expected result.
juce::File bundle (const juce::String& name)
{
    return pluginsFolder.getChildFile (name + ".vst3");
}

// A fresh host knows no plug-in and has been given no support folder; a test that saves or reloads
// its list calls initialise on it first.
std::unique_ptr<lk::PluginHost> scanningHost()
{
    auto host = std::make_unique<lk::PluginHost>();
    host->scanner = juce::File (MARL_PROGRAM);
    return host;
}

/** Result files of the scan left in the temporary folder. */
int resultFilesLeft()
{
    // The search does not go into subfolders, but it counts any .lkscan file in the temporary
    // folder, whoever left it. A scan running in another process at the same moment, or a file
    // left by an earlier run, would fail the tests that expect none.
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
               .findChildFiles (juce::File::findFiles, false, "*.lkscan").size();
}

const juce::String crashed ("It stopped before it could say what it was (exit code 0). "
                            "That usually means it crashed while loading.");

/** What the TalkAbort fixture prints before it aborts, as the report shows it. */
juce::String talkAbortSays()
{
    // Each line is 51 characters with its newline, so the ten make 510, and 509 once trim takes
    // the last newline. The cut at 400 keeps seven whole lines (357) and 43 characters of the
    // eighth, which ends at "server is gon". A change to the fixture's text or to the report's
    // limit has to be matched here.
    juce::String talk;

    for (int line = 0; line < 10; ++line)
        talk << "TalkAbort line " << line << ": the licence server is gone......\n";

    return talk.trim().substring (0, 400);
}

} // namespace

//==============================================================================
TEST (PluginScan, EveryRefusalSaysWhyAndRefusesTheFileOnce)
{
    const auto work = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("refusals");
    work.createDirectory();
    // The name has the ending of a bundle, so it is the content that has to give it away.
    // Gone.vst3, used below, is never created.
    const auto textFile = work.getChildFile ("Notes.vst3");
    ASSERT_TRUE (textFile.replaceWithText ("this is not a plugin"));

    struct Case
    {
        const char* what;
        juce::String plugin;
        // Passed to the scan as its limit and used again to bound the time it took. The Hang case
        // is the one meant to reach it: 2000 ms, which its message gives as 2 seconds.
        int limitMs;
        juce::String expected;
    };

    const Case cases[] = {
        { "a text file named like a bundle", textFile.getFullPathName(), 10000,
          "It is not a plugin this program can load." },
        { "a path where nothing is", work.getChildFile ("Gone.vst3").getFullPathName(), 10000,
          "It is not a plugin this program can load." },
        { "an instrument and nothing else", bundle ("Synth").getFullPathName(), 10000,
          "It is not an audio effect, so there is nothing here it could do." },
        { "a plug-in that aborts while loading", bundle ("Abort").getFullPathName(), 10000, crashed },
        { "one that explains itself, then aborts", bundle ("TalkAbort").getFullPathName(), 10000,
          crashed + "\n\nIt said: " + talkAbortSays() },
        { "one that never finishes loading", bundle ("Hang").getFullPathName(), 2000,
          "It did not answer within 2 seconds, so it was stopped." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets its own host, so the refused list can be compared whole with the one path
        // just scanned.
        auto host = scanningHost();
        juce::String error;

        const auto started = juce::Time::getMillisecondCounter();
        EXPECT_FALSE (host->scanOne (c.plugin, error, c.limitMs));
        // The counter is unsigned and 32 bits wide, so the difference holds even if it wraps
        // between the two readings; the cast lets it be compared with the signed limit.
        const auto took = (int) (juce::Time::getMillisecondCounter() - started);

        EXPECT_EQ (error, c.expected);
        EXPECT_EQ (host->knownPlugins.getNumTypes(), 0);
        EXPECT_EQ (host->refusedFiles(), juce::StringArray (c.plugin));
        // The 1500 ms cover starting the child and ending it. For Hang the scan must be back
        // within 2000 + 1500 = 3500 ms.
        EXPECT_LT (took, c.limitMs + 1500) << "the scan waited past its limit";
        EXPECT_EQ (resultFilesLeft(), 0);

        // Tried again, it is still one entry.
        EXPECT_FALSE (host->scanOne (c.plugin, error, c.limitMs));
        EXPECT_EQ (host->refusedFiles().size(), 1);
        EXPECT_EQ (resultFilesLeft(), 0);
    }

    work.deleteRecursively();
}

TEST (PluginScan, AProgramThatCannotStartRefusesThePlugin)
{
    lk::PluginHost host;
    host.scanner = juce::File ("/nowhere/marlzor");
    const auto probe = bundle ("Probe").getFullPathName();
    juce::String error;

    EXPECT_FALSE (host.scanOne (probe, error, 10000));
    EXPECT_EQ (error, "Could not start a process to look at this plugin.");
    // The plug-in was never looked at here, yet it goes on the refused list just as one that
    // failed its scan does.
    EXPECT_EQ (host.refusedFiles(), juce::StringArray (probe));
    EXPECT_EQ (resultFilesLeft(), 0);
}

TEST (PluginScan, TheProbeIsKnownAfterItsScanAndAfterARestart)
{
    const auto support = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("support");
    const auto probe = bundle ("Probe").getFullPathName();
    juce::String identifier;

    {
        // The block ends this host's life before the next one opens the same support folder, as a
        // restart would. What the later host knows has to have reached the disk by then, hence the
        // save at the end.
        auto host = scanningHost();
        host->initialise (support);
        // Filled beforehand, so that the check after the scan shows a success does not touch the
        // text; an empty string could not tell that from being cleared.
        juce::String error ("left as it was");

        ASSERT_TRUE (host->scanOne (probe, error, 30000)) << error;
        EXPECT_EQ (error, "left as it was");
        EXPECT_EQ (resultFilesLeft(), 0);

        const auto types = host->knownPlugins.getTypes();
        ASSERT_EQ (types.size(), 1);
        EXPECT_EQ (types[0].name, "Probe");
        EXPECT_EQ (types[0].pluginFormatName, "VST3");
        EXPECT_FALSE (types[0].isInstrument);
        EXPECT_EQ (types[0].fileOrIdentifier, probe);
        EXPECT_TRUE (host->refusedFiles().isEmpty());
        identifier = types[0].createIdentifierString();

        // Scanning what is already known replaces it in place.
        ASSERT_TRUE (host->scanOne (probe, error, 30000)) << error;
        EXPECT_EQ (host->knownPlugins.getNumTypes(), 1);

        host->save();
    }

    auto later = scanningHost();
    later->initialise (support);
    // Nothing is scanned after the restart, so this entry was read from the support folder.
    ASSERT_EQ (later->knownPlugins.getNumTypes(), 1);
    EXPECT_EQ (later->knownPlugins.getTypes()[0].createIdentifierString(), identifier);
    support.deleteRecursively();
}

TEST (PluginScan, APluginThatTalksMoreThanAPipeHoldsStillLoads)
{
    auto host = scanningHost();
    juce::String error;

    // A pipe holds a limited amount, and a child writing to a full one blocks until somebody
    // reads. A parent that waited for the child to end before reading would wait until the 30
    // second limit, so this passes only if the output is drained while the child runs.
    ASSERT_TRUE (host->scanOne (bundle ("Chatty").getFullPathName(), error, 30000)) << error;
    ASSERT_EQ (host->knownPlugins.getNumTypes(), 1);
    EXPECT_EQ (host->knownPlugins.getTypes()[0].name, "Chatty");
    EXPECT_TRUE (host->refusedFiles().isEmpty());
    EXPECT_EQ (resultFilesLeft(), 0);
}

TEST (PluginScan, AScanAskedToStopEndsItsChildAtOnceAndRefusesNothing)
{
    // The scan runs on a juce::Thread because that thread's exit flag is the one request to stop
    // that it is given. The members are written by run and read by the test after the thread has
    // ended, so they need no lock.
    struct ScanThread : juce::Thread
    {
        ScanThread() : juce::Thread ("Scan") {}

        void run() override
        {
            result = host->scanOne (bundle ("Hang").getFullPathName(), error, 30000);
        }

        std::unique_ptr<lk::PluginHost> host = scanningHost();
        juce::String error;
        // Starts as true, so that the false checked below can only have come from the scan's
        // return.
        bool result = true;
    };

    ScanThread scan;
    scan.startThread();
    // Gives the child time to start and to hang, so that the request meets a scan under way and
    // not one about to begin.
    juce::Thread::sleep (500);

    const auto asked = juce::Time::getMillisecondCounter();
    scan.signalThreadShouldExit();
    ASSERT_TRUE (scan.waitForThreadToExit (5000));
    // Far below the scan's own limit of 30 seconds, so it was the request that ended it and not
    // the timeout.
    EXPECT_LT (juce::Time::getMillisecondCounter() - asked, 1500u);

    EXPECT_FALSE (scan.result);
    EXPECT_EQ (scan.error, "Stopped.");
    // A scan cut short says nothing about the plug-in, so it must not count against it; otherwise
    // stopping a scan would cost the user a good plug-in.
    EXPECT_TRUE (scan.host->refusedFiles().isEmpty());
    EXPECT_EQ (resultFilesLeft(), 0);
}

TEST (PluginScan, AFileNotAsItsScanFoundItIsScannedAgainBeforeItLoads)
{
    const auto support = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("support changed");
    const auto probe = bundle ("Probe").getFullPathName();

    // A list naming the Probe with a time that is not its file's, and the Abort and
    // Hang fixtures as known though they were never scanned here.
    {
        auto host = scanningHost();
        host->initialise (support);
        juce::String error;
        ASSERT_TRUE (host->scanOne (probe, error, 30000)) << error;
        const auto known = host->knownPlugins.getTypes()[0];

        for (auto* name : { "Abort", "Hang" })
        {
            // A copy of the Probe's description with another name, file and ids, so that the list
            // takes it as a plug-in of its own and does not replace the Probe. This puts the
            // fixtures on the list without loading them.
            auto other = known;
            other.name = name;
            other.fileOrIdentifier = bundle (name).getFullPathName();
            other.uniqueId = other.deprecatedUid = juce::String (name).hashCode();
            host->knownPlugins.addType (other);
        }

        host->save();
    }

    const auto list = support.getChildFile ("plugins.xml");
    const auto text = list.loadFileAsString();
    ASSERT_TRUE (text.contains ("fileStamp=\"")) << text;
    // The stamp is the text between the first fileStamp=" and the next quote. The replacement
    // below changes every place where that same value stands, and it happens after the first host
    // is gone and before the next one reads the file.
    const auto stamp = text.fromFirstOccurrenceOf ("fileStamp=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    ASSERT_TRUE (list.replaceWithText (text.replace (stamp, "1 files, 1 bytes, 1")));

    auto host = scanningHost();
    host->initialise (support);
    // Bounds the second look that instantiate takes at Hang, which would otherwise last as long as
    // the host's default allows.
    host->rescanTimeoutMs = 3000;
    // A stamp that does not match leaves its entry on the list; the mismatch matters when the
    // plug-in is to be loaded.
    ASSERT_EQ (host->knownPlugins.getNumTypes(), 3);

    // getTypes returns a copy, so the loop is not disturbed when instantiate scans again and
    // changes the host's list.
    for (const auto& type : host->knownPlugins.getTypes())
    {
        SCOPED_TRACE (type.name.toStdString());
        const auto started = juce::Time::getMillisecondCounter();
        juce::String error;
        auto instance = host->instantiate (type, 44100.0, 512, error);

        if (type.name == "Probe")
        {
            // Looked at again in the child, found sound, loaded, and its new stamp kept.
            ASSERT_NE (instance, nullptr) << error;
            EXPECT_TRUE (host->scannedAsItIs (probe));
            // The test does not call save here, so instantiate itself must have written the new
            // stamp to the file.
            EXPECT_FALSE (support.getChildFile ("plugins.xml").loadFileAsString().contains ("1 files, 1 bytes, 1"));
        }
        else
        {
            // Had it been loaded here, this test would have ended with it.
            EXPECT_EQ (instance, nullptr);
            // Only the start is compared, because Abort and Hang fail their second look in
            // different ways.
            EXPECT_TRUE (error.startsWith ("It changed since it was last looked at, and looking at it again failed. ")) << error;
            EXPECT_TRUE (host->isRefused (type.fileOrIdentifier));
            EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u) << "the hang costs the child, and only a while";
        }
    }

    EXPECT_EQ (resultFilesLeft(), 0);
    support.deleteRecursively();
}

TEST (PluginScan, RefusedBundlesInFoldersNamedWithNoUtf8StandAfterARestart)
{
    // Folders named with the bytes of a lone surrogate and of a character past U+10FFFF,
    // each holding a bundle the scan refuses, where the scan looks (~/.vst3).
    const auto vst3 = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");
    const auto support = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("support odd names");
    ASSERT_TRUE (vst3.createDirectory());
    juce::StringArray fakes;

    // The space after each last escape also ends it: a hex digit in that place would be read as
    // part of the escape.
    for (auto* folderName : { "Odd \xed\xa0\x80 name", "Odd \xf4\x90\x80\x80 name" })
    {
        const auto folder = vst3.getFullPathName().toStdString() + "/" + folderName;
        // mkdir takes the bytes as they are, so the folder on disk has exactly this name, whatever
        // juce::String makes of it. It also fails if the folder is already there, so the test
        // needs a start without one.
        ASSERT_EQ (::mkdir (folder.c_str(), 0755), 0);
        const auto fake = folder + "/Fake.vst3";
        ASSERT_EQ (::mkdir (fake.c_str(), 0755), 0);
        ASSERT_EQ (::mkdir ((fake + "/Contents").c_str(), 0755), 0);
        ASSERT_EQ (::mkdir ((fake + "/Contents/x86_64-linux").c_str(), 0755), 0);
        // The bundle has the layout of a real one, but its binary is plain text, so the scan finds
        // it and then cannot load it. Writing through a juce::File also needs the path to reach
        // the folder mkdir made.
        ASSERT_TRUE (juce::File (juce::String (juce::CharPointer_UTF8 ((fake + "/Contents/x86_64-linux/Fake.so").c_str())))
                         .replaceWithText ("not a shared object"));
        fakes.add (juce::String (juce::CharPointer_UTF8 (fake.c_str())));
    }

    // Keeps to the folders made above, as other plug-ins on the machine may be found too. The
    // order in which a folder is listed is not fixed, so the result is sorted to compare with
    // fakes, which was filled in sorted order.
    const auto found = [] (const lk::PluginHost& host)
    {
        juce::StringArray odd;

        for (const auto& file : host.allPluginFiles())
            if (file.contains ("/Odd "))
                odd.add (file);

        odd.sort (false);
        return odd;
    };

    {
        auto host = scanningHost();
        host->initialise (support);
        const auto files = found (*host);
        ASSERT_EQ (files, fakes) << "the scan finds each bundle under the very bytes of its name";

        for (const auto& file : files)
        {
            juce::String error;
            EXPECT_FALSE (host->scanOne (file, error, 10000));
            EXPECT_TRUE (host->isRefused (file)) << error;
        }

        host->save();
    }

    const auto keptAside = [&support]
    {
        return support.findChildFiles (juce::File::findFilesAndDirectories, false, "*.unreadable*").size();
    };

    // Restarted twice: the list stands each time, nothing is set aside, and the refused
    // bundles match the ones the next scan finds, so they are not scanned again.
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE (start);
        auto later = scanningHost();
        later->initialise (support);
        EXPECT_FALSE (later->unreadableList.found());
        EXPECT_EQ (keptAside(), 0);

        auto refused = later->refusedFiles();
        refused.sort (false);
        EXPECT_EQ (refused, fakes);

        for (const auto& file : found (*later))
            EXPECT_TRUE (later->isRefused (file));

        // Saved again each time, so the second start reads a list written by a host that had
        // itself read it: the names have to survive the whole round, not just the first write.
        later->save();
    }

    EXPECT_EQ (resultFilesLeft(), 0);
    support.deleteRecursively();
    vst3.deleteRecursively();
}

//==============================================================================
/** The Probe itself, as the chain and the plug-in test rely on it: gain, delay
    reported as latency, mono and stereo, and its state. */
TEST (Probe, OutputIsInputTimesGainDelayedByTheLatencyItReports)
{
    auto host = scanningHost();
    host->initialise (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("probe"));
    juce::String error;
    ASSERT_TRUE (host->scanOne (bundle ("Probe").getFullPathName(), error, 30000)) << error;
    const auto description = host->knownPlugins.getTypes()[0];

    // The state of a Probe set to a gain and a delay, as the chain hands it over.
    auto stateFor = [&] (float gain, int delay)
    {
        juce::MemoryBlock state;

        // If the plug-in does not load, the state stays empty, and the check after the call stops
        // the test with the reason left in error.
        if (auto instance = host->instantiate (description, 44100.0, 1024, error))
        {
            // Found by name, so any other parameter the hosted instance shows is left alone.
            // setValue takes 0 to 1: a gain of 0.5 in the range 0 to 2 is 0.25, and a delay of 97
            // in the range 0 to 2048 is 97 / 2048, which a float holds exactly.
            for (auto* p : instance->getParameters())
            {
                if (p->getName (64).equalsIgnoreCase ("Gain"))
                    p->setValue (gain * 0.5f);
                if (p->getName (64).equalsIgnoreCase ("Delay"))
                    p->setValue ((float) delay * 0.00048828125f);
            }

            instance->getStateInformation (state);
        }

        return state;
    };

    const auto state = stateFor (0.5f, 97);
    ASSERT_FALSE (state.isEmpty()) << error;

    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto probe = host->instantiate (description, 44100.0, 1024, error);
        ASSERT_NE (probe, nullptr) << error;
        // The order counts: the Probe takes its delay and sizes its ring for its input channels in
        // prepareToPlay, so the state and the layout both come before it. A state given afterwards
        // would change the reported latency and leave the old delay in the audio.
        probe->setStateInformation (state.getData(), (int) state.getSize());

        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (probe->setBusesLayout (layout));

        probe->prepareToPlay (44100.0, 1024);
        EXPECT_EQ (probe->getLatencySamples(), 97);

        juce::AudioBuffer<float> block (channels, 1024);
        juce::MidiBuffer midi;
        // A new AudioBuffer is not cleared. The ramp below fills the first 300 samples, and the
        // rest must be silent.
        block.clear();

        // No ramp sample is zero, neighbours differ and so do the channels (they start at 0.25 and
        // 0.35), so a shift by one sample or a swap of channels would show.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 300; ++i)
                block.setSample (c, i, 0.25f + 0.001f * (float) i + 0.1f * (float) c);

        // processBlock works in place, so the input is copied first to compare with.
        const juce::AudioBuffer<float> input (block);
        probe->processBlock (block, midi);

        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < 97; ++i)
                ASSERT_EQ (block.getSample (c, i), 0.0f) << "sample " << i;

            // Compared exactly, since halving loses nothing in these floats: sample 97 is 0.5 *
            // 0.25 = 0.125. The ramp's 300 samples come out at 97 to 396, and silence follows.
            for (int i = 97; i < 1024; ++i)
                ASSERT_EQ (block.getSample (c, i), 0.5f * input.getSample (c, i - 97)) << "sample " << i;
        }

        // Its state is its parameters: a fresh instance given its state behaves the same.
        juce::MemoryBlock again;
        probe->getStateInformation (again);
        probe->releaseResources();

        auto fresh = host->instantiate (description, 44100.0, 1024, error);
        ASSERT_NE (fresh, nullptr) << error;
        fresh->setStateInformation (again.getData(), (int) again.getSize());
        ASSERT_TRUE (fresh->setBusesLayout (layout));
        fresh->prepareToPlay (44100.0, 1024);
        EXPECT_EQ (fresh->getLatencySamples(), 97);

        juce::AudioBuffer<float> second (input);
        // Both instances start from a cleared ring and get the same first block, so the outputs
        // must agree bit for bit.
        fresh->processBlock (second, midi);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 1024; ++i)
                ASSERT_EQ (second.getSample (c, i), block.getSample (c, i)) << "sample " << i;

        fresh->releaseResources();
    }
}
