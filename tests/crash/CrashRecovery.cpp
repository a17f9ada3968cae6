// A real crash, then the recovery path on the folder it left.
//
// The test starts itself as a child process that records into a working
// session folder (the recorder driven by hand, no device), waits for the
// child's "READY" line and kills it with SIGKILL: once in the middle of a take,
// once in a loop of autosaves. Then it does what the next start does: finds
// the folder, loads the session and puts the interrupted take back. The take
// must come back whole, at its rate, and nothing else in the folder may be
// lost. Prints one line per check and exits 1 on any failure.

#include "ProjectFiles.h"
#include "Recorder.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>

namespace
{

constexpr double takeRate = 48000.0;
constexpr int blockSize = 512;
constexpr double keptSeconds = 1.0;
constexpr double cutSeconds = 7.0;   // past the writer's 5-second header flush

int failures = 0;

void check (bool passed, const juce::String& label)
{
    if (! passed)
        ++failures;

    std::printf ("%s  %s\n", passed ? "ok  " : "FAIL", label.toRawUTF8());
    std::fflush (stdout);
}

/** The input signal at device sample n, the same in the child and the parent. */
float signalAt (juce::int64 n)
{
    return 0.3f * (float) std::sin ((double) n * 0.013);
}

//==============================================================================
// The child: records, then waits to be killed.

struct Rig
{
    lk::Session session;
    lk::Recorder recorder { session };
    juce::int64 fed = 0;

    explicit Rig (const juce::File& folder)
    {
        recorder.takesFolder = folder;
        recorder.prepareForDevice (takeRate, 1, 2, blockSize);
    }

    /** Blocks of the signal through the audio callback, never more than half a queue ahead
        of the writer, so feeding faster than real time drops nothing. */
    void feed (double seconds)
    {
        juce::AudioBuffer<float> in (1, blockSize), out (2, blockSize);
        const auto blocks = (int) (seconds * takeRate / blockSize);

        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
                in.setSample (0, i, signalAt (fed + i));

            out.clear();
            recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2,
                                                       blockSize, {});
            fed += blockSize;
            waitForWriter (65536);
        }
    }

    void waitForWriter (juce::int64 behind) const
    {
        const auto started = juce::Time::getMillisecondCounter();

        while (recorder.takePeaks != nullptr
               && recorder.framesRecorded.load() - recorder.takePeaks->total.load() > behind
               && juce::Time::getMillisecondCounter() - started < 10000)
            juce::Thread::sleep (1);
    }

    bool recordAndKeep (const juce::File& folder)
    {
        recorder.punch (false);
        feed (keptSeconds);
        waitForWriter (0);
        recorder.finishTake();
        juce::String error;
        return lk::saveSession (session, folder, "Crash", error);
    }
};

[[noreturn]] void waitToBeKilled()
{
    for (;;)
        juce::Thread::sleep (100);
}

int childTake (const juce::File& folder)
{
    Rig rig (folder);

    if (! rig.recordAndKeep (folder))
        return 2;

    folder.getChildFile ("notes.txt").replaceWithText ("the user's own notes");

    rig.recorder.setCursor (rig.session.track (0).chapter.length());
    rig.fed = 0;
    rig.recorder.punch (false);
    rig.feed (cutSeconds);
    rig.waitForWriter (0);

    std::printf ("READY %lld\n", (long long) rig.fed);
    std::fflush (stdout);
    waitToBeKilled();
}

int childAutosave (const juce::File& folder)
{
    Rig rig (folder);

    if (! rig.recordAndKeep (folder))
        return 2;

    auto& chapter = rig.session.track (0).chapter;

    for (int i = 0;; ++i)
    {
        // Each save differs from the last, so every one writes a new file.
        chapter.adjustGain (0, chapter.length(), (i & 1) != 0 ? 1.0 : -1.0);
        juce::String error;
        lk::saveSession (rig.session, folder, "Crash", error);

        if (i == 20)
        {
            std::printf ("READY\n");
            std::fflush (stdout);
        }
    }
}

//==============================================================================
// The parent.

/** Starts the child in the folder, waits for its READY line and kills it. */
juce::String crashChild (const juce::String& mode, const juce::File& folder, int delayMs = 0)
{
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    if (! child.start (juce::StringArray { self, mode, folder.getFullPathName() }, juce::ChildProcess::wantStdOut))
        return {};

    juce::String line;
    char c = 0;

    while (child.readProcessOutput (&c, 1) == 1 && c != '\n')
        line << c;

    // A little later in the autosave loop each round, so the kill lands at
    // different points of a save.
    if (delayMs > 0)
        juce::Thread::sleep (delayMs);

    child.kill();
    child.waitForProcessToFinish (5000);
    return line;
}

juce::int64 headerFrames (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

void crashDuringATake (const juce::File& root)
{
    std::printf ("\n-- killed in the middle of a take\n");
    const auto folder = root.getChildFile ("Session 2026-12-01 09-00-00.marlproj");
    const auto line = crashChild ("--child-take", folder);
    check (line.startsWith ("READY"), "the child recorded a take and said so: " + line);

    const auto fed = line.fromFirstOccurrenceOf ("READY ", false, false).getLargeIntValue();
    const auto note = lk::projectfiles::interruptedTake (folder);
    const auto take = note.take;
    check (take.existsAsFile() && folder.getChildFile ("recording.json").existsAsFile(),
           "the note names the take that was running: " + take.getFileName());

    // 24-bit mono: three bytes a frame after the header. What reached the disk is
    // what the writer handed to the file, less what its stream still buffered.
    const auto before = headerFrames (take);
    check (before >= 0 && before < fed, "the header the crash left counts less than was recorded: "
                                            + juce::String (before) + " of " + juce::String (fed));

    const auto offered = lk::projectfiles::findRecoverable (root, {});
    check (offered == folder, "the crashed session is offered: " + offered.getFileName());

    lk::Session session;
    juce::String title, error;
    const auto loaded = lk::loadSession (session, offered, title, error);
    auto& chapter = session.track (0).chapter;
    const auto keptLength = chapter.length();
    check (loaded && title == "Crash" && keptLength > 0, "the autosave loads with the take kept before: " + error);

    const auto restored = lk::projectfiles::restoreInterruptedTake (chapter, note, true);
    const auto n = chapter.length() - keptLength;
    check (restored && n >= fed - 32768 / 3 - 1 && n <= fed,
           "the running take is put back whole: " + juce::String (n) + " of " + juce::String (fed) + " frames");
    check (std::abs (chapter.rate - takeRate) < 0.5, "at its rate: " + juce::String (chapter.rate, 0));

    {
        juce::AudioBuffer<float> audio (1, (int) juce::jmax ((juce::int64) 1, n));
        audio.clear();
        chapter.read (audio, (int) n, keptLength);
        float worst = 0.0f;

        // From a little way in: the join with the take before is smoothed.
        for (int i = 2048; i < (int) n; ++i)
            worst = juce::jmax (worst, std::abs (audio.getSample (0, i) - signalAt (i)));

        check (n > 0 && worst < 1.0e-4f, "sample for sample as it was recorded (worst " + juce::String (worst, 7) + ")");
    }

    check (! folder.getChildFile ("recording.json").exists(), "the note is gone");
    check (folder.getChildFile ("notes.txt").loadFileAsString() == "the user's own notes"
               && folder.getChildFile ("take1.wav").existsAsFile() && headerFrames (take) == n,
           "nothing else in the folder is lost, and the take now reads whole on its own");

    // The window autosaves after a recovery; the next start reads the same.
    check (lk::saveSession (session, folder, title, error), "autosaved after the recovery: " + error);
    {
        lk::Session again;
        check (lk::loadSession (again, folder, title, error) && again.track (0).chapter.length() == keptLength + n,
               "and it opens again with the take in it");
    }

    check (! lk::projectfiles::restoreInterruptedTake (chapter, lk::projectfiles::interruptedTake (folder), true)
               && chapter.length() == keptLength + n,
           "recovering again adds nothing");

    // Closing without saving keeps the folder, because the user's file is in it.
    juce::Array<juce::File> listed;
    for (auto& t : chapter.takes)
        listed.add (t->file);

    check (! lk::projectfiles::discardSession (folder, root, {}, listed)
               && folder.getChildFile ("notes.txt").existsAsFile() && take.existsAsFile(),
           "a discard keeps a folder holding the user's file, takes and all");
    check (lk::projectfiles::findRecoverable (root, {}) == juce::File(), "and marks it closed: not offered again");
}

void crashDuringAnAutosave (const juce::File& root)
{
    std::printf ("\n-- killed in a loop of autosaves\n");

    for (int round = 0; round < 5; ++round)
    {
        const auto folder = root.getChildFile ("Session 2026-12-01 10-00-0" + juce::String (round) + ".marlproj");
        const auto line = crashChild ("--child-autosave", folder, 1 + 7 * round);
        const auto prefix = "round " + juce::String (round + 1) + ": ";

        const auto offered = lk::projectfiles::findRecoverable (root, {});
        lk::Session session;
        juce::String title, error;
        const auto loaded = lk::loadSession (session, folder, title, error);
        const auto& chapter = session.track (0).chapter;
        const auto expected = (juce::int64) (keptSeconds * takeRate / blockSize) * blockSize;

        bool gainsOk = ! chapter.segments.empty();
        for (auto& s : chapter.segments)
            gainsOk = gainsOk && (std::abs (s.gain - 1.0f) < 1.0e-3f || std::abs (s.gain - 0.891251f) < 1.0e-3f);

        check (line == "READY" && offered == folder && loaded && chapter.length() == expected && gainsOk
                   && std::abs (chapter.rate - takeRate) < 0.5,
               prefix + "the folder is offered and loads one whole autosave: " + juce::String (chapter.length())
                   + " frames" + (folder.getChildFile ("chapter.writing").exists() ? " (a half-written save beside it)" : "")
                   + (error.isNotEmpty() ? ": " + error : juce::String()));

        lk::projectfiles::closeSession (folder);
        check (folder.getChildFile ("take1.wav").existsAsFile() && lk::projectfiles::findRecoverable (root, {}) == juce::File(),
               prefix + "declined, it keeps its take and is not offered again");
    }
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc == 3 && juce::String (argv[1]) == "--child-take")
        return childTake (juce::File (juce::String (argv[2])));

    if (argc == 3 && juce::String (argv[1]) == "--child-autosave")
        return childAutosave (juce::File (juce::String (argv[2])));

    const auto root = juce::File::createTempFile ("lk-crash").getChildFile ("Project files");
    root.createDirectory();

    crashDuringATake (root);
    crashDuringAnAutosave (root);

    root.getParentDirectory().deleteRecursively();
    std::printf (failures == 0 ? "\nall passed\n" : "\n%d FAILED\n", failures);
    return failures == 0 ? 0 : 1;
}
