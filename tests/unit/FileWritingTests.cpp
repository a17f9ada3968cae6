// Writing files safely: a disk that fills part way through a write (simulated by
// the limit on how large this process may grow a file, which fails a write the
// way a full disk does), and links planted where a file is about to be written.

#include <gtest/gtest.h>

#include "UnitHelpers.h"

#include "Chapter.h"
#include "Export.h"
#include "Fades.h"
#include "FileWriting.h"
#include "Import.h"
#include "Mastering.h"
#include "Mixdown.h"
#include "Peaks.h"
#include "ProjectFiles.h"
#include "Recorder.h"
#include "Session.h"

#include <csignal>
#include <cmath>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

namespace
{

using lkunit::DiskRoom;
using lkunit::TempFolder;

/** A speech-like test take: a tone in bursts over faint noise, so every stage has work. */
juce::File writeTake (const juce::File& file, int frames, int channels = 1)
{
    // The fixed seed gives the same noise on each run, so two takes with the same arguments hold
    // the same samples and a failing size or byte comparison can be repeated.
    juce::Random random (7);

    return lkunit::writeWav (file, frames, [&random] (int i)
    {
        const auto t = (double) i / 44100.0;
        // This slow 0.7 Hz sine is a gate, not a sound. One period lasts about 1.43 s: the tone
        // runs from 0 to about 0.76 s, noise stands alone until about 1.38 s, then the tone
        // returns.
        const auto voiced = std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * t) > -0.2 ? 1.0 : 0.0;
        // The tone peaks at 0.2 and the noise stays within 0.0005 of zero, so the gaps are faint
        // but not digital silence, and no sample comes near full scale.
        return (float) (0.2 * voiced * std::sin (2.0 * juce::MathConstants<double>::pi * 180.0 * t)
                        + 0.001 * (random.nextDouble() - 0.5));
    }, 44100.0, channels);
}

/** A session whose one lane plays a take of the folder. */
struct Rig
{
    Rig()
    {
        auto& chapter = session.track (0).chapter;
        // Three seconds is 132300 frames. The cases that export frames 1000 to 90000 and fade
        // frames 0 to 60000 need the take to be at least that long.
        const auto file = writeTake (folder().getChildFile ("take1.wav"), 44100 * 3);
        auto reader = lkunit::openReader (file);
        // The length is read out first because the reader is moved away on the next line and must
        // not be used through this pointer afterwards.
        const auto length = reader->lengthInSamples;
        const auto take = chapter.addTake (file, std::move (reader), nullptr);
        chapter.replaceRange (0, 0, take, 0, length, false);
    }

    const juce::File& folder() const   { return temp.folder; }
    lk::Chapter& chapter()             { return session.track (0).chapter; }

    // Members are destroyed in reverse order, so the session, with the readers it was given, goes
    // before the folder those readers read from. Keep temp declared first.
    TempFolder temp;
    lk::Session session;
};

/** Every file under the folder with its size, links marked: what a failed write must
    leave as it found it. */
juce::String listing (const juce::File& folder)
{
    juce::StringArray lines;

    // Without a flag to skip hidden files this also finds dot names, which matters because a
    // temporary is named like .data.writing.bin. Subfolders are searched, but a folder gets no
    // line of its own.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        const auto& file = entry.getFile();
        lines.add (file.getRelativePathFrom (folder) + (file.isSymbolicLink() ? " -> link" : "")
                   + " " + juce::String (file.getSize()));
    }

    // A directory is read in no fixed order. Sorting makes two listings equal as strings whenever
    // the same files with the same sizes are there.
    lines.sort (false);
    return lines.joinIntoString ("\n");
}

// A file that cannot be read gives an empty block and no error, so a caller must know by other
// means that the file exists before it trusts a comparison.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

//==============================================================================
/** One write the program does, run once to make its file, then again on a disk that
    fills before the new file is whole. */
struct FullDiskCase
{
    const char* what;
    // Called twice on the same Rig, so it has to bear repeating: the second call finds the file,
    // and perhaps the extra take, that the first one made.
    std::function<bool (Rig&, juce::String& error)> write;
    // Asked between the two runs. For the cases that add a take, takes.back() is therefore the
    // take of the first, successful run.
    std::function<juce::File (Rig&)> written;       // the file the first run made
    // Asked after the failed run, so a sentence that holds a file name, as the rendered take's
    // does, is built from the counters as the failure left them.
    std::function<juce::String (Rig&)> sentence;    // empty: the write is not reported
};

juce::File exportTarget (Rig& rig)   { return rig.folder().getChildFile ("Chapter 1.wav"); }

// The callers pass 0 with a .wav target and 2 with an .mp3 one. The ACX result is dropped, since
// the tests here look at success, the error sentence and the files.
bool exportAs (Rig& rig, int format, const juce::File& target, juce::String& error)
{
    lk::ExportSettings settings;
    settings.format = format;
    settings.head = 0.5;
    settings.tail = 1.0;
    lk::AcxResult result;
    return lk::exportChapter (rig.chapter(), target, settings, result, error, {});
}

// The lambdas capture nothing and get their Rig as an argument, so one list serves many fresh
// Rigs. A new kind of write is covered by adding an entry here, and the test loop needs no change.
std::vector<FullDiskCase> fullDiskCases()
{
    return {
        { "a chapter exported as WAV",
          [] (Rig& rig, juce::String& e) { return exportAs (rig, 0, exportTarget (rig), e); },
          exportTarget, [] (Rig&) { return juce::String ("The disk stopped accepting the file."); } },

        { "a chapter exported as MP3",
          [] (Rig& rig, juce::String& e) { return exportAs (rig, 2, rig.folder().getChildFile ("Chapter 1.mp3"), e); },
          [] (Rig& rig) { return rig.folder().getChildFile ("Chapter 1.mp3"); },
          [] (Rig&) { return juce::String ("The disk stopped accepting the file."); } },

        { "a selection exported",
          [] (Rig& rig, juce::String& e) { return lk::exportRange (rig.chapter(), 1000, 90000, exportTarget (rig), e); },
          exportTarget, [] (Rig&) { return juce::String ("Ran out of room while writing Chapter 1.wav."); } },

        { "a flat copy",
          [] (Rig& rig, juce::String& e) { bool limited = false; return lk::saveFlatSession (rig.session, exportTarget (rig), limited, e, {}); },
          exportTarget, [] (Rig&) { return juce::String ("Ran out of room writing the mix."); } },

        { "a mixdown",
          [] (Rig& rig, juce::String& e) { lk::MixResult mix; return lk::renderMixdown (rig.session, { 0 }, rig.folder().getChildFile ("mix-1.wav"), mix, e, {}); },
          [] (Rig& rig) { return rig.folder().getChildFile ("mix-1.wav"); },
          [] (Rig&) { return juce::String ("Ran out of room writing the mix."); } },

        { "a clip converted to another rate",
          [] (Rig& rig, juce::String& e) { return lk::resampleFile (rig.folder().getChildFile ("take1.wav"), rig.folder().getChildFile ("take1 (48000).wav"), 48000.0, e); },
          [] (Rig& rig) { return rig.folder().getChildFile ("take1 (48000).wav"); },
          [] (Rig&) { return juce::String ("Ran out of room writing the converted clip."); } },

        { "the session file",
          [] (Rig& rig, juce::String& e) { return lk::saveSession (rig.session, rig.folder(), "Book", e); },
          [] (Rig& rig) { return rig.folder().getChildFile ("chapter.json"); },
          [] (Rig& rig) { return "Could not write to " + rig.folder().getFullPathName(); } },

        { "a rendered take",
          [] (Rig& rig, juce::String& e)
          {
              juce::AudioBuffer<float> audio (1, 44100);
              for (int i = 0; i < audio.getNumSamples(); ++i)
                  audio.setSample (0, i, 0.1f * std::sin ((float) i * 0.05f));
              // A refusal comes back as -1, which the planted link test below checks, so an index
              // from 0 up counts as success.
              return lk::addRenderedTake (rig.chapter(), rig.folder(), audio, e) >= 0;
          },
          [] (Rig& rig) { return rig.chapter().takes.back()->file; },
          [] (Rig& rig) { return "Could not write to " + rig.folder().getChildFile (juce::String (rig.chapter().projectId.load()) + "-"
                                                                                    + juce::String (rig.chapter().renderSeq.load()).paddedLeft ('0', 4) + ".wav").getFullPathName(); } },

        { "the mastered chapter",
          [] (Rig& rig, juce::String& e) { lk::AcxResult result; return lk::masterChapter (rig.chapter(), rig.folder(), {}, result, e, {}); },
          [] (Rig& rig) { return rig.chapter().takes.back()->file; },
          [] (Rig&) { return juce::String ("The disk stopped accepting the master."); } },

        { "a fade",
          [] (Rig& rig, juce::String& e) { return lk::fades::applyFade (rig.chapter(), rig.folder(), 0, 60000, true, e); },
          [] (Rig& rig) { return rig.chapter().takes.back()->file; },
          [] (Rig&) { return juce::String ("The disk refused part of the write, so the fade was thrown away rather than kept half finished."); } },

        { "a waveform cache",
          [] (Rig& rig, juce::String&)
          {
              // The cache write reports nothing, so the true returned here only satisfies the
              // assertion on the first run. With the empty sentence below, the second run is
              // judged by the folder listing and the old file's bytes alone.
              const auto take = rig.folder().getChildFile ("take1.wav");
              auto reader = lkunit::openReader (take);
              lk::Peaks peaks;
              peaks.buildFrom (*reader);
              peaks.writeCache (take);
              return true;
          },
          [] (Rig& rig) { return lk::Peaks::cacheFileFor (rig.folder().getChildFile ("take1.wav")); },
          {} },
    };
}

// Each case runs twice on one Rig: first with room, to make the file, then with file growth
// limited to less than that file's size. The listing and the old bytes are taken between the runs
// and compared after the second, so a failed write must remove whatever it began and must not have
// touched the finished file.
TEST (FullDisk, EveryWriteFailsWithItsSentenceAndLeavesTheOldFileAndNothingElse)
{
    for (const auto& c : fullDiskCases())
    {
        // The disk fills inside the last write buffer, and half way through.
        for (const auto cutAt : { 100, -2 })
        {
            SCOPED_TRACE (juce::String (c.what) + (cutAt > 0 ? ", the last bytes refused" : ", refused half way"));
            // A new Rig for each cut, so that takes and files from the previous cut cannot enter
            // this listing or shift the numbers in file names.
            Rig rig;
            juce::String error;
            ASSERT_TRUE (c.write (rig, error)) << error;

            const auto old = c.written (rig);
            ASSERT_TRUE (old.existsAsFile());
            const auto oldBytes = bytesOf (old);
            const auto before = listing (rig.folder());
            const auto size = old.getSize();
            // Above 200 bytes both limits are positive, and the half-way cut comes no later than
            // the other one. At 201 bytes, for example, they are 100 and 101.
            ASSERT_GT (size, 200);

            bool ok = true;
            // The first run used the same string. Clearing it makes sure that the sentence
            // compared below comes from the failed run.
            error.clear();
            {
                // A positive cutAt is how many bytes are missing at the end, while the negative
                // one merely selects half. A first file of 1000 bytes gives limits of 900 and 500.
                // The object lives just for this block, so the checks after it run outside its
                // scope.
                DiskRoom room (cutAt > 0 ? size - cutAt : size / 2);
                ASSERT_TRUE (room.ok);
                ok = c.write (rig, error);
            }

            // An empty std::function compares equal to nullptr, and then neither the result nor
            // the error text is looked at. The two checks after this block apply to all cases.
            if (c.sentence != nullptr)
            {
                EXPECT_FALSE (ok);
                EXPECT_EQ (error, c.sentence (rig));
            }

            EXPECT_EQ (listing (rig.folder()), before) << "a new file, or a temporary one, was left behind";
            EXPECT_TRUE (bytesOf (old) == oldBytes) << "the file that was there changed";
        }
    }
}

TEST (FullDisk, AProjectSaveThatCannotCopyATakeSaysSoAndLeavesNoPartOfIt)
{
    Rig rig;
    const auto working = rig.folder();
    // The project lies beside the temporary folder, not in it, so the test deletes it itself at
    // the end. Taking the temporary folder's name as a prefix keeps projects of different Rigs
    // apart.
    const auto project = rig.folder().getSiblingFile (rig.folder().getFileName() + " Book.marlproj");
    const auto take = rig.folder().getChildFile ("take1.wav");
    std::map<juce::String, juce::String> copied;
    juce::String error;
    bool ok = true;

    {
        // The limit is 100 bytes less than the take, so the copy is refused near its end, when
        // nearly all of it has been written and there is a part to clean up.
        DiskRoom room (take.getSize() - 100);
        ASSERT_TRUE (room.ok);
        ok = lk::projectfiles::write (lk::sessionVar (rig.session, "Book"), project, working, {}, copied, error, nullptr, {});
    }

    EXPECT_FALSE (ok);
    EXPECT_EQ (error, "Could not copy take1.wav into the project. Is the disk full, or is the folder read-only?");
    // listing() reports files and not folders, so this allows an empty project folder to remain.
    // The line below removes it.
    EXPECT_EQ (listing (project), "") << "nothing of the save is left in the project folder";
    project.deleteRecursively();
}

// Feeds the recorder's audio callback by hand, with no device: 100 blocks of 512 frames, which at
// three bytes a frame is 153600 bytes, against a limit of 60000. The take must end where the disk
// did, and the reader, the callback's numbers and the chapter must all agree on that length.
TEST (FullDisk, ATakeTheDiskCutShortIsKeptAtTheLengthThatReachedIt)
{
    TempFolder temp;
    lk::Session session;
    session.track (0).chapter.setSampleRate (44100.0);
    session.track (0).chapter.channels = 1;
    session.prepare (1, 512);

    lk::Recorder recorder { session };
    recorder.takesFolder = temp.folder;
    // No count of frames can be -1, so the comparisons below hold only if onShortTake was really
    // called.
    juce::int64 saved = -1, lost = -1;
    recorder.onShortTake = [&] (juce::int64 s, juce::int64 l, double) { saved = s; lost = l; };

    const juce::AudioIODeviceCallbackContext context;
    juce::AudioBuffer<float> in (1, 512), out (1, 512);
    constexpr int blocks = 100;

    {
        // Room for about 20000 frames of 24-bit mono, 51200 sent.
        DiskRoom room (60000);
        ASSERT_TRUE (room.ok);
        // Recording starts with the limit already in place, so the file is under it from its first
        // byte.
        recorder.punch (false);

        for (int b = 0; b < blocks; ++b)
        {
            juce::FloatVectorOperations::fill (in.getWritePointer (0), 0.25f, 512);
            recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 1, 512, context);
        }

        // The take is finished while the limit still holds. Were it finished after the block,
        // audio still waiting could reach the disk and the length would no longer show where the
        // disk filled.
        recorder.finishTake();
    }

    const auto& chapter = session.track (0).chapter;
    auto reader = lkunit::openReader (recorder.takeFile);
    ASSERT_NE (reader, nullptr);
    // This length comes from a new reader on the finished file, so it also shows that the file's
    // header was brought into line with the audio that arrived.
    const auto onDisk = reader->lengthInSamples;

    EXPECT_GT (onDisk, 19000) << "what reached the disk belongs to the take";
    // Three bytes a frame plus a 44-byte header: at most 19985 frames fit, since 19985 * 3 + 44 is
    // 59999. The lower bound above leaves just under a thousand frames of slack for audio lost in
    // the last refused write.
    EXPECT_LE (onDisk * 3 + 44, 60000) << "and nothing more: no silence where the disk refused the audio";
    EXPECT_EQ (saved, onDisk);
    // Kept and lost frames must add up to the 51200 sent. If 19985 were kept, for example, 31215
    // would be reported lost.
    EXPECT_EQ (lost, (juce::int64) blocks * 512 - onDisk);
    EXPECT_EQ (chapter.length(), onDisk);

    juce::AudioBuffer<float> kept (1, (int) onDisk);
    reader->read (&kept, 0, (int) onDisk, 0, true, false);
    // The input was a constant 0.25, so the lowest sample tells of any gap: one silent frame among
    // those kept would bring it down to 0. The tolerance covers the rounding to 24 bits.
    EXPECT_NEAR (kept.findMinMax (0, 0, (int) onDisk).getStart(), 0.25f, 1.0e-5f);
}

//==============================================================================
/** A link planted under the name a write is about to use, pointing at someone else's file. */
struct PlantedLinkCase
{
    const char* what;
    // Gives the path for the link and prepares what the link needs, such as the project folder
    // that must exist before anything can be made in it.
    std::function<juce::File (Rig&)> planted;
    std::function<bool (Rig&, juce::String& error)> write;
    std::function<juce::File (Rig&)> written;
    // True means the link must be gone after the write, false that it must still be there. In both
    // cases the write succeeds and the file the link points at keeps its text.
    bool clearedAsLeftover;     // it lies in a folder of the program's own, under a name of its own
};

// Each case puts a symbolic link at the path the write would take for its temporary, aimed at a
// text file in another folder, and then lets the write run with nothing else in its way. It has to
// succeed by another route, without a byte going through the link.
TEST (PlantedLinks, AWriteNeverFollowsALinkPlantedUnderItsTemporaryName)
{
    const auto project = [] (Rig& rig) { return rig.folder().getSiblingFile (rig.folder().getFileName() + " Book.marlproj"); };

    const std::vector<PlantedLinkCase> cases {
        { "chapter.writing",
          [] (Rig& rig) { return rig.folder().getChildFile ("chapter.writing"); },
          [] (Rig& rig, juce::String& e) { return lk::saveSession (rig.session, rig.folder(), "Book", e); },
          [] (Rig& rig) { return rig.folder().getChildFile ("chapter.json"); },
          true },

        { "a project's take copy",
          [project] (Rig& rig) { project (rig).createDirectory(); return lk::writingFileFor (project (rig).getChildFile ("take1.wav")); },
          [project] (Rig& rig, juce::String& e)
          {
              std::map<juce::String, juce::String> copied;
              return lk::projectfiles::write (lk::sessionVar (rig.session, "Book"), project (rig), rig.folder(), {}, copied, e, nullptr, {});
          },
          [project] (Rig& rig) { return project (rig).getChildFile ("take1.wav"); },
          true },

        { "an export's",
          [] (Rig& rig) { return lk::writingFileFor (exportTarget (rig)); },
          [] (Rig& rig, juce::String& e) { return exportAs (rig, 0, exportTarget (rig), e); },
          exportTarget,
          false },

        { "a waveform cache's",
          [] (Rig& rig) { return lk::writingFileFor (rig.folder().getChildFile ("take1.lkpeaks")); },
          [] (Rig& rig, juce::String&)
          {
              const auto take = rig.folder().getChildFile ("take1.wav");
              auto reader = lkunit::openReader (take);
              // The pointer shows just that peaks were obtained. That the cache also reached the
              // disk is shown by the check of the written file in the loop below.
              return lk::Peaks::forTake (take, *reader) != nullptr;
          },
          [] (Rig& rig) { return rig.folder().getChildFile ("take1.lkpeaks"); },
          false },

        { "the closed marker's",
          [] (Rig& rig) { return lk::writingFileFor (rig.folder().getChildFile ("closed")); },
          [] (Rig& rig, juce::String&) { lk::projectfiles::closeSession (rig.folder()); return true; },
          [] (Rig& rig) { return rig.folder().getChildFile ("closed"); },
          false },

        { "the recording note's",
          [] (Rig& rig) { return lk::writingFileFor (rig.folder().getChildFile ("recording.json")); },
          [] (Rig& rig, juce::String&) { lk::projectfiles::noteRecording (rig.folder(), rig.folder().getChildFile ("take2.wav"), 0, 0, 0); return true; },
          [] (Rig& rig) { return rig.folder().getChildFile ("recording.json"); },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        TempFolder elsewhere;
        const auto victim = elsewhere.folder.getChildFile ("someone else's.txt");
        ASSERT_TRUE (victim.replaceWithText ("not the program's to change"));

        const auto link = c.planted (rig);
        // symlink() fails when the name is taken, so this assertion also proves that nothing lay
        // under the temporary's name before the write.
        ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

        juce::String error;
        EXPECT_TRUE (c.write (rig, error)) << error;
        EXPECT_EQ (victim.loadFileAsString(), "not the program's to change");

        const auto written = c.written (rig);
        // existsAsFile() follows links and would accept a link that leads to a regular file, hence
        // the second condition.
        EXPECT_TRUE (written.existsAsFile() && ! written.isSymbolicLink()) << "the file is written as a file of its own";
        EXPECT_EQ (link.isSymbolicLink(), ! c.clearedAsLeftover)
            << "a link is removed only as a leftover in the program's own folder, never by the write";
        // This runs for the cases without a project too. There the folder was not made and nothing
        // is deleted.
        project (rig).deleteRecursively();
    }
}

TEST (PlantedLinks, ARenderNeverWritesThroughALinkThatTookItsName)
{
    // A dangling link does not "exist", so the name looks free; the render must not
    // create the file it points to.
    Rig rig;
    TempFolder elsewhere;
    const auto pointedAt = elsewhere.folder.getChildFile ("made through a link.wav");
    const auto name = lk::nextIntermediate (rig.chapter(), rig.folder());
    // Asking for the name above moved the counter on. Stepping it back by one makes
    // addRenderedTake choose the same name again, now held by the link. The error text checked
    // below names that file and so confirms it.
    rig.chapter().renderSeq = rig.chapter().renderSeq.load() - 1;
    ASSERT_EQ (::symlink (pointedAt.getFullPathName().toRawUTF8(), name.getFullPathName().toRawUTF8()), 0);

    juce::AudioBuffer<float> audio (1, 1000);
    audio.clear();
    juce::String error;
    const auto takes = rig.chapter().takes.size();

    EXPECT_EQ (lk::addRenderedTake (rig.chapter(), rig.folder(), audio, error), -1);
    EXPECT_EQ (error, "Could not write to " + name.getFullPathName());
    EXPECT_FALSE (pointedAt.exists());
    EXPECT_EQ (rig.chapter().takes.size(), takes);
    EXPECT_TRUE (name.isSymbolicLink()) << "a link the program did not make is not removed either";
}

/** A take whose header still says fewer bytes than it holds, as a crash leaves it. */
juce::File writeCutOffTake (const juce::File& file)
{
    writeTake (file, 20000);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    auto* p = static_cast<juce::uint8*> (bytes.getData());

    // Walks the chunks of the WAV file, starting past the 12 bytes of "RIFF", size and "WAVE". The
    // condition keeps the whole 8-byte chunk header inside the block before it is read.
    for (size_t pos = 12; pos + 8 <= bytes.getSize();)
    {
        // WAV sizes are little-endian. Putting them together byte by byte gives the same number on
        // any host and needs no alignment.
        const auto size = (juce::uint32) p[pos + 4] | ((juce::uint32) p[pos + 5] << 8)
                        | ((juce::uint32) p[pos + 6] << 16) | ((juce::uint32) p[pos + 7] << 24);

        if (std::memcmp (p + pos, "data", 4) == 0)
        {
            const juce::uint32 claimed = 4000;
            // The RIFF size leaves out the file's first 8 bytes, and the data chunk's own 8-byte
            // header adds the same amount back, so pos + claimed is exact. With the data chunk at
            // 36 it is 4036.
            const auto riff = (juce::uint32) (pos + claimed);

            for (int i = 0; i < 4; ++i)
            {
                // Both sizes go back lowest byte first, so 4000 is stored as A0 0F 00 00. The
                // audio behind the header stays as it was, and the file keeps its length.
                p[pos + 4 + (size_t) i] = (juce::uint8) (claimed >> (8 * i));
                p[4 + (size_t) i] = (juce::uint8) (riff >> (8 * i));
            }

            file.replaceWithData (bytes.getData(), bytes.getSize());
            break;
        }

        // Chunks start at even offsets, so an odd size is followed by one padding byte. A size of
        // 16 moves on by 24, and a size of 5 by 14.
        pos += 8 + size + (size & 1);
    }

    return file;
}

TEST (PlantedLinks, RestoreRefusesATakeThatIsALinkToAFileOutsideTheFolder)
{
    TempFolder session, elsewhere;
    const auto outside = writeCutOffTake (elsewhere.folder.getChildFile ("take7.wav"));
    const auto before = bytesOf (outside);

    const auto take = session.folder.getChildFile ("take7.wav");
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), take.getFullPathName().toRawUTF8()), 0);
    lk::projectfiles::noteRecording (session.folder, take, 0, 0, 0);

    const auto interrupted = lk::projectfiles::interruptedTake (session.folder);
    // The note alone leads to the take, so the link is found and offered like any other
    // interrupted recording. The refusal has to come from the restore itself.
    ASSERT_EQ (interrupted.take, take);

    lk::Chapter chapter;
    EXPECT_FALSE (lk::projectfiles::restoreInterruptedTake (chapter, interrupted, true));
    EXPECT_EQ (chapter.length(), 0);
    EXPECT_TRUE (chapter.takes.empty());
    EXPECT_FALSE (lk::projectfiles::completeCutOffWav (take)) << "the header is never patched through a link";
    EXPECT_TRUE (bytesOf (outside) == before) << "the file outside the folder was rewritten";

    // The same take as a file of the folder's own is restored.
    take.deleteFile();
    // Deleting the link left its target alone, so the cut-off file outside is still there to be
    // copied, its short header included.
    ASSERT_TRUE (outside.copyFileTo (take));
    EXPECT_TRUE (lk::projectfiles::restoreInterruptedTake (chapter, lk::projectfiles::interruptedTake (session.folder), true));
    // All 20000 frames come back, although the header claimed just 4000 bytes of audio: the length
    // is taken from what the file really holds.
    EXPECT_EQ (chapter.length(), 20000);
}

//==============================================================================
TEST (FileWrite, ATakenTemporaryNameIsLeftAloneAndAnUnfinishedWriteLeavesNothing)
{
    TempFolder temp;
    const auto target = temp.folder.getChildFile ("book.wav");
    const auto temporary = lk::writingFileFor (target);
    const juce::String theirs ("a file of that name, whoever made it");
    ASSERT_TRUE (target.replaceWithText ("the old book"));
    ASSERT_TRUE (temporary.replaceWithText (theirs));

    // A user's own file with the old form of the name is nobody's temporary.
    const auto usersOwn = temp.folder.getChildFile ("book.writing.wav");
    ASSERT_TRUE (usersOwn.replaceWithText ("the user's own"));

    // Compares names without sizes, because the target's text is meant to change between the
    // calls. The folder is read anew on each call.
    const auto namesInFolder = [&temp]
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (temp.folder, false, "*", juce::File::findFiles))
            names.add (entry.getFile().getFileName());

        names.sort (false);
        return names;
    };

    const auto before = namesInFolder();

    // Given up before it was finished: no name changes and nothing new is left.
    {
        // The temporary's name is already held by another file, so the write has to open under a
        // different one. The block ends without finish() or putInPlace(), which is how a write is
        // given up.
        lk::FileWrite write (target, temporary);
        ASSERT_TRUE (write.openedOk());
        EXPECT_NE (write.getFile(), temporary) << "a taken name is not written into";
        EXPECT_TRUE (lk::isWritingFileName (write.getFile().getFileName())) << write.getFile().getFileName();
        EXPECT_TRUE (write.write ("half", 4));
    }

    EXPECT_EQ (namesInFolder(), before);

    // Finished and put in place: exactly the new bytes; the other files as they were.
    EXPECT_TRUE (lk::replaceWithText (target, temporary, "new\r\nbook", true, 8));
    // The line ending must arrive as the two bytes it was given as. A text conversion on the way
    // would change them.
    EXPECT_EQ (target.loadFileAsString(), "new\r\nbook");
    EXPECT_EQ (temporary.loadFileAsString(), theirs);
    EXPECT_EQ (usersOwn.loadFileAsString(), "the user's own");
    EXPECT_EQ (namesInFolder(), before);

    // A file of its own name is made new: one already there is neither written nor removed.
    {
        lk::FileWrite write (target, target);
        // Target and temporary are the same existing path here, so opening has to fail. A write on
        // the unopened object must then return false and leave the file as it is.
        EXPECT_FALSE (write.openedOk());
        EXPECT_FALSE (write.write ("x", 1));
    }

    EXPECT_EQ (target.loadFileAsString(), "new\r\nbook");

    // A render linked into place as the target passes the taken name by the same way.
    const auto render = temp.folder.getChildFile ("render.wav");
    ASSERT_TRUE (render.replaceWithText ("the rendered book"));
    const auto withRender = namesInFolder();
    EXPECT_TRUE (lk::linkIntoPlace (render, target));
    EXPECT_EQ (target.loadFileAsString(), "the rendered book");
    EXPECT_EQ (temporary.loadFileAsString(), theirs);
    EXPECT_EQ (usersOwn.loadFileAsString(), "the user's own");
    // withRender was taken with render.wav in the folder, so equality means that the render keeps
    // its own name as well and that no temporary is left.
    EXPECT_EQ (namesInFolder(), withRender);
}

TEST (FileWrite, SeeksAndLargeWritesLandWhereTheyBelongAndTheSizeIsChecked)
{
    TempFolder temp;
    const auto target = temp.folder.getChildFile ("data.bin");
    // The 64-byte buffer is small on purpose: the 4-byte pieces fit into it and the 1000-byte
    // piece does not, so both ways of writing are used and their order in the file is tested.
    lk::FileWrite write (target, lk::writingFileFor (target), 64);
    ASSERT_TRUE (write.openedOk());
    EXPECT_EQ (write.getFile().getFileName(), ".data.writing.bin");

    std::vector<char> big (1000, 'b');
    EXPECT_TRUE (write.write ("head", 4));
    EXPECT_TRUE (write.write (big.data(), big.size()));   // past the buffer: written straight through
    EXPECT_TRUE (write.write ("tail", 4));
    EXPECT_TRUE (write.setPosition (0));                  // as a WAV writer goes back for its header
    EXPECT_TRUE (write.write ("HEAD", 4));
    // After the new header the position is 4. It is put back to the end, 4 + 1000 + 4 = 1008,
    // before finish(), as a WAV writer would do.
    EXPECT_TRUE (write.setPosition (1008));
    EXPECT_TRUE (write.finish());
    EXPECT_TRUE (write.putInPlace());

    const auto bytes = bytesOf (target);
    ASSERT_EQ (bytes.getSize(), (size_t) 1008);
    const auto* p = static_cast<const char*> (bytes.getData());
    EXPECT_EQ (std::string (p, 4), "HEAD");
    EXPECT_EQ (p[4], 'b');
    // Offsets 4 and 1003 are the first and last of the 1000 filler bytes. They show that rewriting
    // the header changed just its four bytes and that "tail" begins where it should.
    EXPECT_EQ (p[1003], 'b');
    EXPECT_EQ (std::string (p + 1004, 4), "tail");
}

//==============================================================================
/** The kind of what is under a name, not following a link; 0 when nothing is. */
mode_t kindOf (const juce::File& file)
{
    struct stat info;
    // lstat() looks at the link itself where stat() would look at its target, and the mask drops
    // the permission bits so that results can be compared with the S_IF constants.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

/** Binds a socket under the name, as a server leaves one; false where the path is too long. */
bool makeSocket (const juce::File& file)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto path = file.getFullPathName();

    // The byte count does not include the terminating zero, so a path exactly as long as the array
    // is refused too. The strcpy below depends on this check.
    if ((size_t) path.getNumBytesAsUTF8() >= sizeof (address.sun_path))
        return false;

    std::strcpy (address.sun_path, path.toRawUTF8());
    const auto fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    const auto bound = fd >= 0 && ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;

    // Closing the descriptor does not remove the name bind() made, so the socket stays in the
    // folder for the test to find.
    if (fd >= 0)
        ::close (fd);

    return bound;
}

TEST (OutputsThatAreNotFiles, AreRefusedWithASentenceAndNeverReplaced)
{
    TempFolder temp;
    const auto in = [&temp] (const char* name) { return temp.folder.getChildFile (name); };
    ASSERT_TRUE (in ("regular.wav").replaceWithText ("the user's"));
    ASSERT_EQ (::mkfifo (in ("pipe.wav").getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_TRUE (in ("folder.wav").createDirectory());
    // A relative link target is resolved from the link's own folder, so the bare name leads to the
    // pipe made above.
    ASSERT_EQ (::symlink ("pipe.wav", in ("link to pipe.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("nowhere.wav", in ("dangling.wav").getFullPathName().toRawUTF8()), 0);

    // A device node made here, never in /dev: only a process that may make one (root) does.
    const auto device = ::mknod (in ("device.wav").getFullPathName().toRawUTF8(), S_IFCHR | 0644, makedev (1, 3)) == 0;
    const auto socket = makeSocket (in ("socket.wav"));

    if (! device)
        std::cout << "skip  a device node as the output: this process may not make one\n";

    if (! socket)
        std::cout << "skip  a socket as the output: the folder's path is too long for one\n";

    // A null refusedAs marks an output that may be replaced. made is false where this process
    // could not create the entry, and the loop then skips it.
    struct Case { const char* name; const char* refusedAs; bool made; };
    const std::vector<Case> cases {
        { "missing.wav",      nullptr,        true },
        { "regular.wav",      nullptr,        true },
        { "link to pipe.wav", nullptr,        true },   // the link is replaced, never the pipe
        { "dangling.wav",     nullptr,        true },
        { "pipe.wav",         "a named pipe", true },
        { "folder.wav",       "a folder",     true },
        { "device.wav",       "a device",     device },
        { "socket.wav",       "a socket",     socket },
    };

    for (const auto& c : cases)
    {
        if (! c.made)
            continue;

        SCOPED_TRACE (c.name);
        const auto target = in (c.name);
        const auto sentence = lk::cannotReplaceSentence (target);

        if (c.refusedAs == nullptr)
        {
            EXPECT_EQ (sentence, juce::String());
            continue;
        }

        EXPECT_EQ (sentence, target.getFullPathName() + " is " + c.refusedAs + ": the output must be a file.");

        // Nothing that puts a file in place replaces it either, should a caller not ask.
        const auto kind = kindOf (target);
        const auto written = in ("written.wav");
        ASSERT_TRUE (written.replaceWithText ("new"));
        // On a refusal the source must survive as well, which the check of written's text below
        // covers: a caller whose target is refused still has its finished file.
        EXPECT_FALSE (lk::replaceFileWithRetries (written, target, 2));
        EXPECT_FALSE (lk::linkIntoPlace (written, target));
        EXPECT_FALSE (lk::replaceWithText (target, lk::writingFileFor (target), "new", false, 1));
        EXPECT_EQ (kindOf (target), kind);
        EXPECT_EQ (written.loadFileAsString(), "new");
        EXPECT_FALSE (lk::writingFileFor (target).exists());
    }

    // A link as the output: the link is replaced by the file, what it led to is left.
    EXPECT_TRUE (lk::replaceWithText (in ("link to pipe.wav"), lk::writingFileFor (in ("link to pipe.wav")), "new", false, 1));
    EXPECT_EQ (kindOf (in ("link to pipe.wav")), (mode_t) S_IFREG);
    EXPECT_EQ (kindOf (in ("pipe.wav")), (mode_t) S_IFIFO);
}

TEST (OutputsThatAreNotFiles, ASaveNeverReplacesAProjectFileThatIsAPipe)
{
    Rig rig;
    const auto project = rig.folder().getSiblingFile (rig.folder().getFileName() + " Book.marlproj");
    ASSERT_TRUE (project.createDirectory());
    const auto sessionFile = project.getChildFile ("chapter.json");
    // Opening a named pipe for writing normally waits until something reads from it, so a save
    // that opened this one could hang and not fail. The refusal has to come from looking at what
    // is there.
    ASSERT_EQ (::mkfifo (sessionFile.getFullPathName().toRawUTF8(), 0644), 0);

    std::map<juce::String, juce::String> copied;
    juce::String error;
    EXPECT_FALSE (lk::projectfiles::write (lk::sessionVar (rig.session, "Book"), project, rig.folder(), {}, copied, error, nullptr, {}));
    EXPECT_EQ (error, sessionFile.getFullPathName() + " is a named pipe: the output must be a file.");
    EXPECT_EQ (kindOf (sessionFile), (mode_t) S_IFIFO);
    EXPECT_FALSE (project.getChildFile ("take1.wav").exists()) << "nothing was copied before the refusal";
    project.deleteRecursively();
}

/** The names in a folder, hidden ones too, sorted. */
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        names.add (entry.getFile().getFileName());

    // The sort is case-sensitive and a dot comes before the letters, so hidden names lead. The
    // expected lists below are written in that order.
    names.sort (false);
    return names;
}

// A child process is killed in the middle of a write to leave real leftovers. Temporaries carry a
// mark in an extended attribute, and the test follows three kinds through later writes: marked and
// abandoned, marked and still in use, and unmarked. The first kind alone may be removed, and just
// by a write to the same target.
TEST (CutOffWrites, TheNextWriteToTheirNameClearsThemAndNothingElse)
{
    TempFolder temp;

    if (! lkunit::keepsWritingMarks (temp.folder))
        GTEST_SKIP() << "this file system keeps no extended attributes: a killed write's temporary stays";

    const auto target = temp.folder.getChildFile ("book.wav");
    const auto temporary = lk::writingFileFor (target);
    ASSERT_TRUE (target.replaceWithText ("the old book"));

    // A write killed part way leaves its temporary under the plain name...
    const auto killedWriting = [] (const juce::File& to)
    {
        return lkunit::diesOfAKill ([to]
        {
            lk::FileWrite write (to, lk::writingFileFor (to));
            write.write ("half a book", 11);
            // The 11 bytes may still sit in the write's own buffer. Flushing puts them into the
            // file before the process dies, so the leftover really holds half a book.
            write.flush();
            // A killed process runs no destructors, so the clean-up that an abandoned write
            // normally does is skipped and the temporary stays.
            lkunit::killThisProcess();
        });
    };

    ASSERT_TRUE (killedWriting (target));
    ASSERT_TRUE (temporary.existsAsFile()) << "the kill left the temporary";
    EXPECT_EQ (target.loadFileAsString(), "the old book");

    // ...and, with the plain name held by another write under way, under a tagged one.
    const auto other = temp.folder.getChildFile ("other.wav");
    juce::File liveTemporary;
    {
        lk::FileWrite live (other, lk::writingFileFor (other));
        ASSERT_TRUE (live.openedOk());
        liveTemporary = live.getFile();
        ASSERT_TRUE (killedWriting (other));
        // The four are book.wav, its killed temporary, the live temporary of other.wav and the
        // tagged one of the write just killed. other.wav itself does not exist yet.
        EXPECT_EQ (namesIn (temp.folder).size(), 4) << namesIn (temp.folder).joinIntoString (" ");

        // The write under way is not taken for one that was cut off.
        lk::FileWrite second (other, lk::writingFileFor (other));
        ASSERT_TRUE (second.openedOk());
        EXPECT_TRUE (liveTemporary.existsAsFile());
        // The && chain puts the file in place only after the write and finish() have succeeded.
        // The second write is still open here and is then given up, so its temporary goes with it.
        EXPECT_TRUE (live.write ("whole", 5) && live.finish() && live.putInPlace());
    }

    EXPECT_EQ (other.loadFileAsString(), "whole");
    // The leftover of book.wav is still expected, because nothing has been written to book.wav
    // since the kill. Writing to other.wav clears the leftovers of that name alone.
    EXPECT_EQ (namesIn (temp.folder), juce::StringArray ({ ".book.writing.wav", "book.wav", "other.wav" }))
        << "the second write cleared the killed one's tagged temporary: " << namesIn (temp.folder).joinIntoString (" ");

    // A user's own file under a temporary's name carries no mark: it stays.
    const auto usersOwn = lk::writingFileFor (other);
    ASSERT_TRUE (usersOwn.replaceWithText ("the user's own"));

    EXPECT_TRUE (lk::replaceWithText (target, temporary, "the new book", false, 1));
    EXPECT_TRUE (lk::replaceWithText (other, lk::writingFileFor (other), "again", false, 1));
    EXPECT_EQ (target.loadFileAsString(), "the new book");
    EXPECT_EQ (usersOwn.loadFileAsString(), "the user's own");
    EXPECT_EQ (namesIn (temp.folder), juce::StringArray ({ ".other.writing.wav", "book.wav", "other.wav" }))
        << namesIn (temp.folder).joinIntoString (" ");

    // A file put in place carries no mark of its own.
    char value[8];
    // The mark means unfinished, so it has to be off the file by the time the file stands under
    // the target's name. A negative result is what getxattr() gives for an attribute that is not
    // there.
    EXPECT_LT (::getxattr (target.getFullPathName().toRawUTF8(), "user.marlzor.writing", value, sizeof (value)), 0);
}

TEST (CutOffWrites, WhereNoMarkIsKeptTheNextWriteGoesAroundWhatWasLeft)
{
    // On a file system that keeps no extended attributes (vfat, NTFS, ramfs) a killed
    // write's temporary carries no mark, like the one taken off here: it cannot be told
    // from a file of the user's, so it stays, and no later write is held up by it.
    TempFolder temp;
    const auto target = temp.folder.getChildFile ("book.wav");
    const auto temporary = lk::writingFileFor (target);
    ASSERT_TRUE (target.replaceWithText ("the old book"));

    ASSERT_TRUE (lkunit::diesOfAKill ([target]
    {
        lk::FileWrite write (target, lk::writingFileFor (target));
        write.write ("half a book", 11);
        write.flush();
        lkunit::killThisProcess();
    }));

    // The result of removing the mark on the next line is not checked. Where the file system keeps
    // no attributes the call fails, and the file is already in the state the test wants.
    ASSERT_TRUE (temporary.existsAsFile());
    ::removexattr (temporary.getFullPathName().toRawUTF8(), "user.marlzor.writing");

    // Two rounds, because the leftover holds the plain name each time: the second shows that the
    // first write went around it without leaving a temporary of its own to pile up.
    for (auto* text : { "the new book", "the newer book" })
    {
        EXPECT_TRUE (lk::replaceWithText (target, temporary, text, false, 1));
        EXPECT_EQ (target.loadFileAsString(), text);
        EXPECT_EQ (temporary.loadFileAsString(), "half a book");
        EXPECT_EQ (namesIn (temp.folder), juce::StringArray ({ ".book.writing.wav", "book.wav" }))
            << namesIn (temp.folder).joinIntoString (" ");
    }
}

} // namespace
