// Crash recovery on hand-made session folders: which folder is offered, which
// are removed or left alone, what a discard may delete, and interrupted takes
// whose WAV header never got its final sizes.

#include <gtest/gtest.h>

#include "ProjectFiles.h"
#include "TakeFormat.h"
#include "UnitHelpers.h"

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

namespace pf = lk::projectfiles;

namespace
{

/** A take of n frames at the rate, through the recorder's own writer, closed properly. */
juce::File writeTake (const juce::File& file, int frames, double rate = 44100.0, int channels = 1)
{
    // Callers may name a file in a folder that does not exist yet. An old file has to go first,
    // because FileOutputStream opens an existing file at its end and the new take would be
    // appended to it.
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    auto writer = lk::takeformat::createWriter (stream.get(), rate, channels);

    if (writer == nullptr)
        return {};

    // A JUCE writer deletes its stream, so the unique_ptr lets go once the writer exists.
    // Releasing earlier would leak the stream when no writer could be made; not releasing would
    // delete it twice.
    stream.release();
    juce::AudioBuffer<float> audio (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, 0.25f * std::sin ((float) i * 0.03f));

    // The writer goes out of scope on return, which finishes the header and closes the file, so
    // callers can open or alter it at once.
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

/** Rewrites the RIFF and data sizes as a writer that never closed left them. */
void cutHeaderTo (const juce::File& file, juce::uint32 dataBytes)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    auto* p = static_cast<juce::uint8*> (bytes.getData());

    // Chunks start at byte 12, after "RIFF", its size and "WAVE". Each has a four-byte name and a
    // little-endian size, so at least 8 bytes must remain for another one to be read.
    for (size_t pos = 12; pos + 8 <= bytes.getSize();)
    {
        const auto size = (juce::uint32) p[pos + 4] | ((juce::uint32) p[pos + 5] << 8) | ((juce::uint32) p[pos + 6] << 16)
                          | ((juce::uint32) p[pos + 7] << 24);

        if (std::memcmp (p + pos, "data", 4) == 0)
        {
            for (int i = 0; i < 4; ++i)
                p[pos + 4 + (size_t) i] = (juce::uint8) (dataBytes >> (8 * i));

            // The RIFF size leaves out the first 8 bytes of the file. The audio ends at pos + 8 +
            // dataBytes, so the value is pos + dataBytes: a data chunk at 36 with 6000 bytes gives
            // 6036.
            const auto riff = (juce::uint32) (pos + dataBytes);
            for (int i = 0; i < 4; ++i)
                p[4 + (size_t) i] = (juce::uint8) (riff >> (8 * i));

            // The two size fields are all that changes; the audio past the claimed end stays on
            // disk, which is what a restore has to find again.
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            return;
        }

        // A chunk of odd size is followed by one pad byte that its size does not count: size 5
        // moves on by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }

    FAIL() << "no data chunk";
}

juce::int64 framesOf (const juce::File& file)
{
    // A file that cannot be opened gives -1, which keeps it apart from a readable take of 0
    // frames.
    auto reader = lkunit::openReader (file);
    return reader != nullptr ? reader->lengthInSamples : -1;
}

/** A chapter of one take laid at 0. */
void layOneTake (lk::Chapter& chapter, const juce::File& file)
{
    auto reader = lkunit::openReader (file);
    ASSERT_NE (reader, nullptr);
    // The length and the rate are read before addTake, since the reader is moved into the chapter
    // there and the local pointer is null afterwards.
    const auto n = reader->lengthInSamples;
    chapter.setSampleRate (reader->sampleRate);
    const auto index = chapter.addTake (file, std::move (reader), nullptr);
    // The range replaced is the empty one at 0, so in a new chapter the n frames become its whole
    // content.
    chapter.replaceRange (0, 0, index, 0, n, false);
}

/** A bare 44-byte WAV header and nothing after it. */
juce::File writeBareHeader (const juce::File& file)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size of a file without audio: 4 bytes for "WAVE", 24 for the fmt chunk and 8 for
    // the head of the data chunk make 36, which is the 44 bytes less the first 8.
    out.writeInt (36);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    // PCM, one channel, 44100 Hz, 24 bits: a frame takes 3 bytes, hence the byte rate of 44100 * 3
    // and the block size of 3. JUCE writes these numbers little-endian, as WAV wants them.
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (44100);
    out.writeInt (44100 * 3);
    out.writeShort (3);
    out.writeShort (24);
    out.write ("data", 4);
    out.writeInt (0);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

} // namespace

//==============================================================================
TEST (Recovery, WhichFoldersAreOfferedRemovedOrLeftAlone)
{
    // Offered means returned by findRecoverable and still on disk; removed means that the same
    // call deleted the folder; left alone means neither, with its number of files unchanged.
    enum Outcome { offered, removed, leftAlone };

    const struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
        Outcome outcome;
    } cases[] = {
        { "a loadable chapter and no closed marker",
          [] (const juce::File& f)
          {
              lk::Chapter chapter;
              layOneTake (chapter, writeTake (f.getChildFile ("take1.wav"), 4410));
              juce::String error;
              // Saving without a closeSession after it is what makes the folder look crashed; the
              // next case differs by that one call.
              ASSERT_TRUE (lk::saveChapter (chapter, f, "crashed", error)) << error;
          },
          offered },
        { "a closed folder with its chapter",
          [] (const juce::File& f)
          {
              lk::Chapter chapter;
              layOneTake (chapter, writeTake (f.getChildFile ("take1.wav"), 4410));
              juce::String error;
              ASSERT_TRUE (lk::saveChapter (chapter, f, "closed", error)) << error;
              pf::closeSession (f);
          },
          leftAlone },
        { "an empty folder", [] (const juce::File& f) { f.createDirectory(); }, removed },
        { "only the program's bookkeeping and a peak cache",
          [] (const juce::File& f)
          {
              // These files hold nothing worth keeping: with no take, chapter or user's file
              // beside them, the search itself deletes the folder.
              f.getChildFile ("project").replaceWithText ("/nowhere");
              f.getChildFile ("take1.lkpeaks").replaceWithText ("x");
              f.getChildFile ("._chapter.json").replaceWithText ("x");
          },
          removed },
        { "only chapter.writing: a save cut off before its rename",
          [] (const juce::File& f) { f.getChildFile ("chapter.writing").replaceWithText ("{ \"title\": \"x\""); },
          leftAlone },
        { "a broken recording.json beside a take",
          [] (const juce::File& f)
          {
              // It is the take that keeps this folder. The next case has a broken note with no
              // audio beside it, and is removed.
              writeTake (f.getChildFile ("take1.wav"), 4410);
              f.getChildFile ("recording.json").replaceWithText ("{ \"take\": ");
          },
          leftAlone },
        { "a broken recording.json and nothing else",
          [] (const juce::File& f) { f.getChildFile ("recording.json").replaceWithText ("[1, 2"); },
          removed },
        { "a note naming a take that is only a header",
          [] (const juce::File& f)
          {
              // There are no frames to bring back, so the folder is not offered, but the take file
              // exists and is reason enough not to delete anything.
              writeBareHeader (f.getChildFile ("take1.wav"));
              pf::noteRecording (f, f.getChildFile ("take1.wav"), 0, 0, 0);
          },
          leftAlone },
        { "a note naming a take that is not there",
          [] (const juce::File& f) { pf::noteRecording (f, f.getChildFile ("take9.wav"), 0, 0, 0); },
          removed },
        { "an interrupted first take and no chapter yet",
          [] (const juce::File& f)
          {
              // A readable note and a take with audio are enough for an offer, even though no
              // chapter.json was ever saved.
              writeTake (f.getChildFile ("take1.wav"), 4410);
              pf::noteRecording (f, f.getChildFile ("take1.wav"), 0, 0, 0);
          },
          offered },
        { "a take named in capitals and nothing else",
          [] (const juce::File& f) { writeTake (f.getChildFile ("TAKE1.WAV"), 441); },
          leftAlone },
        { "a file of the user's and no chapter",
          [] (const juce::File& f) { f.getChildFile ("notes.txt").replaceWithText ("mine"); },
          leftAlone },
        { "takes moved into a subfolder and no chapter",
          [] (const juce::File& f) { writeTake (f.getChildFile ("kept/take1.wav"), 441); },
          leftAlone },
        { "audio of another kind deep down and only bookkeeping beside it",
          [] (const juce::File& f)
          {
              f.getChildFile ("project").replaceWithText ("/nowhere");
              // The file is empty and two folders down, so its name alone must stop the removal,
              // and the look for such files has to go into subfolders.
              f.getChildFile ("a/b/reading.flac").create();
          },
          leftAlone },
        { "a closed folder whose note still names a take",
          [] (const juce::File& f)
          {
              // The same contents as the interrupted first take, which is offered; the closed
              // marker outweighs the note.
              writeTake (f.getChildFile ("take1.wav"), 4410);
              pf::noteRecording (f, f.getChildFile ("take1.wav"), 0, 0, 0);
              pf::closeSession (f);
          },
          leftAlone },
    };

    for (const auto& c : cases)
    {
        // A fresh root for each case, so that findRecoverable has no folder of an earlier case to
        // choose from.
        lkunit::TempFolder temp;
        const auto root = temp.folder.getChildFile ("Project files");
        const auto folder = root.getChildFile ("Session 2026-12-01 10-00-00.marlproj");
        folder.createDirectory();
        c.make (folder);

        // Counted before the search, because findRecoverable may delete as well as look. The count
        // includes subfolders.
        const auto before = folder.findChildFiles (juce::File::findFiles, true).size();
        // The second argument is the working session to skip; an empty file skips none.
        const auto found = pf::findRecoverable (root, {});

        // Removed and left alone both give an empty file here; whether the folder is still on disk
        // tells them apart.
        EXPECT_EQ (found, c.outcome == offered ? folder : juce::File()) << c.what;
        EXPECT_EQ (folder.isDirectory(), c.outcome != removed) << c.what;

        if (c.outcome != removed)
        {
            EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true).size(), before)
                << c.what << ": nothing in a folder that stays is touched";
        }

        // The working folder itself is never offered.
        EXPECT_EQ (pf::findRecoverable (root, folder), juce::File()) << c.what;
    }
}

TEST (Recovery, TheNewestCrashedSessionIsOfferedAndOthersAreLeft)
{
    lkunit::TempFolder temp;
    const auto root = temp.folder.getChildFile ("Project files");
    juce::File folders[3];

    for (int i = 0; i < 3; ++i)
    {
        folders[i] = root.getChildFile ("Session " + juce::String (i) + ".marlproj");
        lk::Chapter chapter;
        layOneTake (chapter, writeTake (folders[i].getChildFile ("take1.wav"), 441));
        juce::String error;
        ASSERT_TRUE (lk::saveChapter (chapter, folders[i], "s", error)) << error;
    }

    const auto now = juce::Time::getCurrentTime();
    // By age the order is folder 1, folder 0, folder 2, which matches neither the names nor the
    // order of saving, so the time of chapter.json has to decide.
    folders[0].getChildFile ("chapter.json").setLastModificationTime (now - juce::RelativeTime::hours (2));
    folders[1].getChildFile ("chapter.json").setLastModificationTime (now - juce::RelativeTime::hours (1));
    folders[2].getChildFile ("chapter.json").setLastModificationTime (now - juce::RelativeTime::hours (3));

    EXPECT_EQ (pf::findRecoverable (root, {}), folders[1]);
    EXPECT_EQ (pf::findRecoverable (root, folders[1]), folders[0]) << "the current session is skipped";

    pf::closeSession (folders[1]);
    // With the newest one closed, the choice falls to the next by age, two hours old, and not to
    // the one of three hours.
    EXPECT_EQ (pf::findRecoverable (root, {}), folders[0]);

    for (auto& f : folders)
        EXPECT_TRUE (f.getChildFile ("take1.wav").existsAsFile());

    // A folder that is not a session, however newer, is none of recovery's business.
    const auto other = root.getChildFile ("Exports");
    lk::Chapter chapter;
    // Saved just now, this chapter is newer than those of the sessions, which were set back by an
    // hour or more, so age alone would make it win.
    layOneTake (chapter, writeTake (other.getChildFile ("take1.wav"), 441));
    juce::String error;
    lk::saveChapter (chapter, other, "x", error);
    EXPECT_EQ (pf::findRecoverable (root, {}), folders[0]);
    EXPECT_EQ (pf::findRecoverable (temp.folder.getChildFile ("no such folder"), {}), juce::File());
}

TEST (Recovery, SessionsSavedMillisecondsApartAreToldApart)
{
    lkunit::TempFolder temp;
    const auto root = temp.folder.getChildFile ("Project files");
    const juce::File folders[] = { root.getChildFile ("Session A.marlproj"), root.getChildFile ("Session B.marlproj") };
    lk::Chapter chapters[2];

    for (int i = 0; i < 2; ++i)
        layOneTake (chapters[i], writeTake (folders[i].getChildFile ("take1.wav"), 441));

    // Saved in turns a few milliseconds apart, mostly within one second: the one saved
    // last is offered every time.
    for (int round = 0; round < 10; ++round)
    {
        // The last one saved alternates between A and B, so an answer that followed the names or
        // the order of the directory would fail in every other round.
        const auto last = round % 2;
        juce::String error;
        ASSERT_TRUE (lk::saveChapter (chapters[1 - last], folders[1 - last], "s", error)) << error;
        // The pause makes the two times differ by some milliseconds; times compared in whole
        // seconds would mostly tie.
        juce::Thread::sleep (25);
        ASSERT_TRUE (lk::saveChapter (chapters[last], folders[last], "s", error)) << error;

        EXPECT_EQ (pf::findRecoverable (root, {}), folders[last]) << "round " << round;
    }

    // The same within one second, set exactly: 0.2 s and 0.7 s past it, either way round.
    const auto stamp = [] (const juce::File& file, long nanoseconds)
    {
        // The first entry is the access time and the second the modification time. Both get the
        // same whole second, so just the nanoseconds tell the two files apart.
        const struct timespec times[2] = { { 1767000000, nanoseconds }, { 1767000000, nanoseconds } };
        return ::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0) == 0;
    };

    for (int newer = 0; newer < 2; ++newer)
    {
        // 700000000 ns is 0.7 s and 200000000 ns is 0.2 s past the same second. Cut to seconds the
        // two are equal, and one of the two passes would then offer the wrong folder.
        ASSERT_TRUE (stamp (folders[newer].getChildFile ("chapter.json"), 700000000));
        ASSERT_TRUE (stamp (folders[1 - newer].getChildFile ("chapter.json"), 200000000));
        EXPECT_EQ (pf::findRecoverable (root, {}), folders[newer]);
    }
}

TEST (Recovery, LetterCaseCountsAsTheFileSystemCountsIt)
{
    lkunit::TempFolder temp;

    // A crashed session whose name differs from the working one only in letter case is
    // another session, and is offered.
    const auto root = temp.folder.getChildFile ("Project files");
    const auto crashed = root.getChildFile ("Session.marlproj");
    {
        lk::Chapter chapter;
        layOneTake (chapter, writeTake (crashed.getChildFile ("take1.wav"), 441));
        juce::String error;
        ASSERT_TRUE (lk::saveChapter (chapter, crashed, "s", error)) << error;
    }
    // The folder in small letters is never created; its path is merely compared with the crashed
    // one. If case were ignored, the crashed session would be skipped as the current one.
    EXPECT_EQ (pf::findRecoverable (root, root.getChildFile ("session.marlproj")), crashed);
    EXPECT_EQ (pf::findRecoverable (root, crashed), juce::File());

    // "TAKE3.wav" in the chapter does not stand for "take3.wav": the interrupted take is
    // another file, and comes back.
    const auto folder = temp.folder.getChildFile ("takes");
    lk::Chapter chapter;
    layOneTake (chapter, writeTake (folder.getChildFile ("TAKE3.wav"), 500));
    // Both spellings have to exist side by side, which needs a file system that tells letter case
    // apart.
    const auto take = writeTake (folder.getChildFile ("take3.wav"), 300);
    // The noted range is empty and lies at the end of the 500 frames, so the restored take is
    // added after them.
    pf::noteRecording (folder, take, 500, 500, 0);
    EXPECT_TRUE (pf::restoreInterruptedTake (chapter, pf::interruptedTake (folder), true));
    // 500 frames of TAKE3.wav and 300 of take3.wav. A length of 500 would mean that the
    // interrupted take was mistaken for the one already held.
    EXPECT_EQ (chapter.length(), 800);

    // A take in "project" is not in "Project": saved into "Project", it must not take the
    // bare name of the other file that lies there.
    const auto project = temp.folder.getChildFile ("Project");
    const auto lookalike = temp.folder.getChildFile ("project");
    // This is the file that a bare "take1.wav" would lead to from within the project, 100 frames
    // long where the chapter's own take has 200.
    writeTake (project.getChildFile ("take1.wav"), 100);
    const auto outside = writeTake (lookalike.getChildFile ("take1.wav"), 200);
    juce::var json = juce::JSON::parse ("{ \"takes\": [ \"take1.wav\" ], \"takePaths\": [ \""
                                        + outside.getFullPathName() + "\" ] }");
    pf::fixTakeNames (json, project);
    // takePaths tells where the take really lies. As that is outside the project folder, its entry
    // in takes must get a name that cannot be confused with the project's own take1.wav.
    EXPECT_EQ (json["takes"][0].toString(), "elsewhere 1 take1.wav");
}

TEST (Recovery, TheClosedMarkerIsOneLineOfTime)
{
    lkunit::TempFolder temp;
    pf::closeSession (temp.folder);
    const auto text = temp.folder.getChildFile ("closed").loadFileAsString();
    EXPECT_FALSE (text.containsAnyOf ("\r\n")) << text;
    // fromISO8601 gives time 0 for text that it cannot read, so anything else shows that the
    // marker parses as a time.
    EXPECT_NE (juce::Time::fromISO8601 (text).toMilliseconds(), 0) << text;
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary left";

    const auto missing = temp.folder.getChildFile ("gone.marlproj");
    pf::closeSession (missing);
    EXPECT_FALSE (missing.exists()) << "closing a folder that is not there makes none";
}

//==============================================================================
TEST (Recovery, RecorderTakeNames)
{
    // A take name is "take" and digits, then perhaps a number in brackets, then ".wav", with
    // letter case ignored. The brackets may follow directly or after one space, but not after two,
    // must hold digits and may come once. Anything else counts as the user's, and by that a
    // discard decides what it may delete.
    const struct { const char* name; bool ours; } cases[] = {
        { "take1.wav", true },        { "take12.wav", true },         { "take3 (2).wav", true },
        { "Take4.WAV", true },        { "take10 (13).wav", true },
        { "Take 3 final.wav", false }, { "take.wav", false },          { "takeover.wav", false },
        { "take1 (x).wav", false },   { "take1 ().wav", false },      { "take1 (2)(3).wav", false },
        { "take1.wav.txt", false },   { "take1 copy.wav", false },    { "my take1.wav", false },
        { "take1(2).wav", true },     { "take7(12).wav", true },      { "take1  (2).wav", false },
        { "take1(2)(3).wav", false }, { "take1().wav", false },       { "take-1.wav", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pf::isRecorderTakeName (c.name), c.ours) << c.name;
}

TEST (Recovery, ADiscardDeletesOnlyWhatIsTheProgramsOwn)
{
    enum Outcome { deleted, keptAndClosed };

    // Each case sets up a folder, picks where it lies and which project is current, and states
    // whether discardSession deletes it or refuses and marks it closed.
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& folder)> make;
        std::function<juce::File (const juce::File& root, const juce::File& folder)> where; // the folder to discard
        std::function<juce::File (const juce::File& folder)> current;
        // Whether the render file goes into the list of files handed to discardSession; the two
        // render cases have the same contents and differ in this alone.
        bool listRender;
        Outcome outcome;
    };

    const auto inRoot = [] (const juce::File&, const juce::File& folder) { return folder; };
    const auto noProject = [] (const juce::File&) { return juce::File(); };
    const auto takesAndBookkeeping = [] (const juce::File& f)
    {
        writeTake (f.getChildFile ("take1.wav"), 441);
        // This take is not put into the list below, so the plain case succeeds only if a
        // recorder's name is enough to make a file the program's own.
        writeTake (f.getChildFile ("take2 (2).wav"), 441);
        f.getChildFile ("take1.lkpeaks").replaceWithText ("x");
        f.getChildFile ("chapter.json").replaceWithText ("{}");
        f.getChildFile ("project").replaceWithText ("/x");
        f.getChildFile (".DS_Store").replaceWithText ("x");
    };

    // The first case is the plain discard that succeeds. The others start from the same files and
    // add a foreign file, a render, another place or a current project.
    const Case cases[] = {
        { "takes, peaks and bookkeeping", takesAndBookkeeping, inRoot, noProject, false, deleted },
        { "a user's Take 3 final.wav beside the takes",
          [&] (const juce::File& f) { takesAndBookkeeping (f); writeTake (f.getChildFile ("Take 3 final.wav"), 441); },
          inRoot, noProject, false, keptAndClosed },
        { "a user's file in a subfolder",
          [&] (const juce::File& f) { takesAndBookkeeping (f); f.getChildFile ("exports/chapter 1.mp3").create(); },
          inRoot, noProject, false, keptAndClosed },
        { "an unlisted render", [&] (const juce::File& f) { takesAndBookkeeping (f); writeTake (f.getChildFile ("739284615-0001.wav"), 441); },
          inRoot, noProject, false, keptAndClosed },
        { "a listed render", [&] (const juce::File& f) { takesAndBookkeeping (f); writeTake (f.getChildFile ("739284615-0001.wav"), 441); },
          inRoot, noProject, true, deleted },
        { "a folder outside the projects folder", takesAndBookkeeping,
          [] (const juce::File& root, const juce::File&) { return root.getSiblingFile ("Elsewhere.marlproj"); },
          noProject, false, keptAndClosed },
        { "a folder without the session extension", takesAndBookkeeping,
          [] (const juce::File& root, const juce::File&) { return root.getChildFile ("Session"); },
          noProject, false, keptAndClosed },
        { "the current project itself", takesAndBookkeeping, inRoot,
          [] (const juce::File& folder) { return juce::File (folder.getFullPathName()); }, false, keptAndClosed },
        { "a folder holding the current project", takesAndBookkeeping, inRoot,
          [] (const juce::File& folder) { return folder.getChildFile ("Inner.marlproj"); }, false, keptAndClosed },
    };

    for (const auto& c : cases)
    {
        lkunit::TempFolder temp;
        const auto root = temp.folder.getChildFile ("Project files");
        const auto folder = c.where (root, root.getChildFile ("Session 2026-12-01 10-00-00.marlproj"));
        folder.createDirectory();
        c.make (folder);

        // The files the caller vouches for as the program's own. A render's name does not have the
        // form of a recorder's take, so it has to be listed here to be deleted.
        juce::Array<juce::File> listed { folder.getChildFile ("take1.wav") };

        if (c.listRender)
            listed.add (folder.getChildFile ("739284615-0001.wav"));

        // Taken before the discard, as the refused cases compare against it: the same files plus
        // the closed marker, hence files + 1.
        const auto files = folder.findChildFiles (juce::File::findFiles, true).size();
        const auto gone = pf::discardSession (folder, root, c.current (folder), listed);

        EXPECT_EQ (gone, c.outcome == deleted) << c.what;
        EXPECT_EQ (folder.exists(), c.outcome != deleted) << c.what;

        if (c.outcome == keptAndClosed)
        {
            // A refused discard still closes the session, and a closed folder is no longer offered
            // by findRecoverable, so the user is not asked about it again.
            EXPECT_TRUE (folder.getChildFile ("closed").existsAsFile()) << c.what;
            EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true).size(), files + 1)
                << c.what << ": everything stays, the marker is added";
        }
    }

    EXPECT_TRUE (pf::discardSession ({}, {}, {}, {})) << "no folder is gone already";

    // The recorder writes takes only into the session folder itself: one further down was
    // put there by someone, even under a take's name.
    {
        lkunit::TempFolder temp;
        const auto root = temp.folder.getChildFile ("Project files");
        const auto folder = root.getChildFile ("Session.marlproj");
        takesAndBookkeeping (folder);
        writeTake (folder.getChildFile ("backup/take1.wav"), 441);
        // One foreign file is enough to refuse the whole discard. The listed take at the top level
        // does not vouch for the one of the same name in backup.
        EXPECT_FALSE (pf::discardSession (folder, root, {}, { folder.getChildFile ("take1.wav") }));
        EXPECT_TRUE (folder.getChildFile ("backup/take1.wav").existsAsFile());
    }

    lkunit::TempFolder temp;
    // A folder that does not exist counts as discarded: the result tells that it is gone, not that
    // something was deleted.
    EXPECT_TRUE (pf::discardSession (temp.folder.getChildFile ("never made.marlproj"), temp.folder, {}, {}));
}

//==============================================================================
TEST (Recovery, ATakeCutOffBeforeItsHeaderWasWrittenComesBackWhole)
{
    // A crash leaves the sizes of the last flush (or none) in the header while
    // the audio after them is on disk; the restore must not lose it.
    const struct { juce::uint32 headerFrames; int spareBytes; } cases[] = {
        { 0, 0 }, { 1000, 0 }, { 1000, 2 }, { 4999, 1 },
    };

    for (const auto& c : cases)
    {
        lkunit::TempFolder temp;
        const auto take = writeTake (temp.folder.getChildFile ("take1.wav"), 5000, 48000.0, 2);
        // Two channels of 3 bytes each. A header of 1000 frames thus claims 6000 of the 30000
        // audio bytes that are on disk.
        const juce::uint32 frameBytes = 6;

        // Spare bytes stand for a frame cut off half written: 30002 bytes are 5000 whole frames
        // and 2 bytes over, and the restore must count the whole frames alone.
        if (c.spareBytes > 0)
        {
            // The stream lives in this block so that it is flushed and closed before cutHeaderTo
            // loads the file.
            juce::FileOutputStream more (take);
            more.setPosition (take.getSize());
            for (int i = 0; i < c.spareBytes; ++i)
                more.writeByte (0);
        }

        cutHeaderTo (take, c.headerFrames * frameBytes);
        // Confirms the damage first: a plain reader goes by the header and sees 0, 1000 or 4999
        // frames, so the 5000 found later must come from the restore.
        ASSERT_EQ (framesOf (take), (juce::int64) c.headerFrames);

        pf::noteRecording (temp.folder, take, 0, 0, 0);
        lk::Chapter chapter;
        // The chapter is new and empty, so it takes its rate and channels from the restored take,
        // as checked below.
        ASSERT_TRUE (pf::restoreInterruptedTake (chapter, pf::interruptedTake (temp.folder), true)) << c.headerFrames;
        EXPECT_EQ (chapter.length(), 5000) << c.headerFrames << " frames in the header";
        EXPECT_NEAR (chapter.rate, 48000.0, 0.5);
        EXPECT_EQ (chapter.channels, 2);
        // The restore mends the header in the file itself, not just the length the chapter uses; a
        // later plain open sees all the audio.
        EXPECT_EQ (framesOf (take), 5000) << "and the file reads whole from now on";
        EXPECT_FALSE (temp.folder.getChildFile ("recording.json").exists());
    }

    // A finished take, or a file that is no WAV, is left exactly as it is.
    lkunit::TempFolder temp;
    const auto whole = writeTake (temp.folder.getChildFile ("take1.wav"), 300);
    const auto wholeBytes = whole.getSize();
    EXPECT_FALSE (pf::completeCutOffWav (whole));
    EXPECT_EQ (whole.getSize(), wholeBytes);

    // A finished file with a chunk after its audio is not taken for a cut-off one.
    const auto tagged = writeTake (temp.folder.getChildFile ("take3.wav"), 300);
    {
        juce::MemoryBlock bytes;
        tagged.loadFileAsData (bytes);
        // A chunk named LIST with a little-endian size of 4 and four bytes of content. The length
        // is passed as 12 because the text contains zero bytes. The 300 mono frames take 900
        // bytes, an even number, so no pad byte is needed before it.
        bytes.append ("LIST\4\0\0\0abcd", 12);
        // The RIFF size is brought up to date so that the file is consistent. Its audio still ends
        // 12 bytes before the end of the file, and those must not be counted as four more frames
        // of 3 bytes.
        const auto riff = (juce::uint32) bytes.getSize() - 8;
        for (int i = 0; i < 4; ++i)
            static_cast<juce::uint8*> (bytes.getData())[4 + i] = (juce::uint8) (riff >> (8 * i));
        tagged.replaceWithData (bytes.getData(), bytes.getSize());
    }
    const auto taggedBytes = tagged.getSize();
    EXPECT_FALSE (pf::completeCutOffWav (tagged));
    EXPECT_EQ (tagged.getSize(), taggedBytes);
    EXPECT_EQ (framesOf (tagged), 300);

    const auto text = temp.folder.getChildFile ("take2.wav");
    text.replaceWithText (juce::String::repeatedString ("not audio ", 20));
    EXPECT_FALSE (pf::completeCutOffWav (text));
    EXPECT_EQ (text.loadFileAsString(), juce::String::repeatedString ("not audio ", 20));
}

TEST (Recovery, TakesThatCannotGoBackLeaveTheChapterAlone)
{
    lkunit::TempFolder temp;
    const auto folder = temp.folder;
    lk::Chapter chapter;
    layOneTake (chapter, writeTake (folder.getChildFile ("earlier.wav"), 1000));
    // The chapter's content as text, kept to show later that refused restores changed nothing and
    // that undo leads back to it.
    const auto shape = lk::Chapter::textOf (chapter.snapshot());

    // No audio past the header: refused, and the note stays for a later look.
    ASSERT_EQ (writeBareHeader (folder.getChildFile ("take1.wav")).getSize(), 44);
    pf::noteRecording (folder, folder.getChildFile ("take1.wav"), 0, 0, 0);
    EXPECT_FALSE (pf::restoreInterruptedTake (chapter, pf::interruptedTake (folder), true));
    EXPECT_TRUE (folder.getChildFile ("recording.json").existsAsFile());

    // Not audio at all: refused, the note goes, the file stays.
    const auto junk = folder.getChildFile ("take2.wav");
    junk.replaceWithText (juce::String::repeatedString ("junk", 40));
    pf::noteRecording (folder, junk, 0, 0, 0);
    EXPECT_FALSE (pf::restoreInterruptedTake (chapter, pf::interruptedTake (folder), true));
    EXPECT_FALSE (folder.getChildFile ("recording.json").exists());
    EXPECT_TRUE (junk.existsAsFile());

    // The chapter already holds the file, reached by another path (a link to it).
    const auto held = writeTake (folder.getChildFile ("take3.wav"), 500);
    {
        const auto elsewhere = folder.getChildFile ("elsewhere");
        elsewhere.createDirectory();
        const auto link = elsewhere.getChildFile ("held.wav");
        ASSERT_TRUE (held.createSymbolicLink (link, true));
        auto reader = lkunit::openReader (link);
        // The take is added under the link's path but not laid anywhere. Comparing paths would
        // miss that it is take3.wav, so the restore has to recognise the file behind the link.
        chapter.addTake (link, std::move (reader), nullptr);
    }
    pf::noteRecording (folder, held, 0, 0, 0);
    EXPECT_FALSE (pf::restoreInterruptedTake (chapter, pf::interruptedTake (folder), true));
    EXPECT_FALSE (folder.getChildFile ("recording.json").exists());

    // Three refusals and one added take later the text is the same, so adding a take without
    // laying it does not show in it.
    EXPECT_EQ (lk::Chapter::textOf (chapter.snapshot()), shape);
    EXPECT_EQ (chapter.length(), 1000);

    // A note's range past the chapter is clamped to it, and a negative one to 0.
    const auto fourth = writeTake (folder.getChildFile ("take4.wav"), 200);
    // The fields are the take, at, to and track. Both ends are clamped to the chapter's length of
    // 1000, so the 200 frames go in at the end and make 1200.
    pf::Interrupted far { fourth, 5000, 9000, 0 };
    EXPECT_TRUE (pf::restoreInterruptedTake (chapter, far, true));
    EXPECT_EQ (chapter.length(), 1200);

    const auto fifth = writeTake (folder.getChildFile ("take5.wav"), 100);
    pf::Interrupted before { fifth, -300, -10, 0 };
    // Both ends become 0. With true an empty range lets the chapter grow, which would give 1300;
    // with false the 100 frames replace the first 100 and the length stays.
    EXPECT_TRUE (pf::restoreInterruptedTake (chapter, before, false));
    EXPECT_EQ (chapter.length(), 1200) << "placed at 0, over what was there";

    // Each restore is one undo step.
    chapter.undo();
    // Two restores succeeded, so two steps back must reach the first shape; a restore that took
    // more than one step would leave part of itself behind.
    chapter.undo();
    EXPECT_EQ (lk::Chapter::textOf (chapter.snapshot()), shape);
}
