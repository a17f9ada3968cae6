// A failed read fails the pass that met it and no other: every render over a damaged
// take, or over one whose file changed since it was opened, fails with the read's
// sentence and leaves the chapter as it was, while a failure met by playback, or before
// the pass began, fails nothing. The damaged file is a FLAC made by sox with one frame's
// CRC-16 changed.

#include "ChapterReaders.h"
#include "Export.h"
#include "ExportPasses.h"
#include "Fades.h"
#include "Larkspur.h"
#include "MasterSettings.h"
#include "Mastering.h"
#include "Mixdown.h"
#include "Peaks.h"
#include "ProjectFiles.h"
#include "ReadFailure.h"
#include "RoomTone.h"
#include "Session.h"
#include "TakeReading.h"

#include "AllocationCounter.h"
#include "DamagedFlac.h"
#include "UnitHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using lkunit::DamagedFlac;
    constexpr int speechSamples = DamagedFlac::speechSamples;

    /** What a render must leave as it was when it fails. */
    struct ChapterState
    {
        juce::String edits;
        juce::int32 undoPushes = 0;
        size_t takes = 0;

        static ChapterState of (const lk::Chapter& chapter)
        {
            const juce::ScopedLock sl (chapter.lock);
            return { lk::Chapter::textOf (chapter.segments), chapter.undoPushes, chapter.takes.size() };
        }

        bool operator== (const ChapterState& o) const
        {
            return edits == o.edits && undoPushes == o.undoPushes && takes == o.takes;
        }
    };

    /** Reads the chapter as playback does: through the chapter itself, block by block. */
    void playThrough (const lk::Chapter& chapter, juce::int64 from, juce::int64 to)
    {
        juce::AudioBuffer<float> block (2, 512);

        for (auto pos = from; pos < to; pos += 512)
            chapter.read (block, 512, pos);
    }

    juce::StringArray filesIn (const juce::File& folder)
    {
        juce::StringArray names;

        for (auto& f : folder.findChildFiles (juce::File::findFiles, false))
            names.add (f.getFileName());

        names.sort (false);
        return names;
    }

    /** A render over [from, to) of the session's first lane, its renders into folder and
        any file it writes out beside folder. */
    using Render = std::function<bool (lk::Session&, const juce::File& folder, juce::int64 from, juce::int64 to,
                                       juce::String&)>;

    struct RenderCase
    {
        const char* what;
        Render run;
        juce::int64 joinAfterDamage = 2000;     // where the clean take gives way to the damaged one
    };

    juce::File outputBeside (const juce::File& folder)     { return folder.getSiblingFile ("out.wav"); }

    /** The chapter's audio as it plays now, as text to compare. */
    juce::String audioOf (const lk::Chapter& chapter)
    {
        const auto length = (int) chapter.length();
        juce::AudioBuffer<float> audio (2, std::max (1, length));
        chapter.read (audio, length, 0);
        juce::MemoryBlock bytes;

        for (int c = 0; c < 2; ++c)
            bytes.append (audio.getReadPointer (c), sizeof (float) * (size_t) length);

        return bytes.toBase64Encoding();
    }

    /** An audio file's audio, as text to compare; empty for one that is not there. */
    juce::String audioOf (const juce::File& file)
    {
        lk::Chapter chapter;
        auto reader = file.existsAsFile() ? lk::openTakeReader (file) : nullptr;

        if (reader == nullptr)
            return {};

        const auto length = reader->lengthInSamples;
        chapter.replaceRange (0, 0, chapter.addTake (file, std::move (reader), nullptr), 0, length);
        return audioOf (chapter);
    }

    /** Waits until the clock the file system stamps files by (the coarse real-time clock,
        of a few milliseconds' steps) has passed every time the take holds, so that a change
        made next is stamped later than its opening was. */
    void afterTheClockMoves (const juce::File& take)
    {
        struct stat info;
        ASSERT_EQ (::stat (take.getFullPathName().toRawUTF8(), &info), 0);
        const auto nanos = [] (const struct timespec& t) { return (juce::int64) t.tv_sec * 1000000000 + t.tv_nsec; };
        const auto latest = std::max (nanos (info.st_mtim), nanos (info.st_ctim));

        for (;;)
        {
            struct timespec now;
            ::clock_gettime (CLOCK_REALTIME_COARSE, &now);

            if (nanos (now) > latest)
                return;

            std::this_thread::yield();
        }
    }

    /** Readers of the chapter made while no file descriptor is left to the process, so that
        none can copy a take: the one reader is the chapter itself. */
    std::unique_ptr<lk::ChapterReaders> readersWithoutCopies (const lk::Chapter& chapter)
    {
        struct rlimit before;
        EXPECT_EQ (::getrlimit (RLIMIT_NOFILE, &before), 0);
        const auto lowestFree = ::dup (0);
        EXPECT_GE (lowestFree, 0);
        ::close (lowestFree);

        auto limited = before;
        limited.rlim_cur = (rlim_t) lowestFree;
        EXPECT_EQ (::setrlimit (RLIMIT_NOFILE, &limited), 0);
        auto readers = std::make_unique<lk::ChapterReaders> (chapter, 3);
        EXPECT_EQ (::setrlimit (RLIMIT_NOFILE, &before), 0);
        return readers;
    }

    /** What a take changed in place is said to be, when its size did not change. */
    const juce::String changedPhrase = "its contents, or only its times or permissions, were changed, "
                                       "so it may no longer hold the audio that was opened.";

    /** Sets the take's times, as touch and backup tools do: its bytes stay as they were. */
    void touchTake (const juce::File& take)
    {
        ASSERT_EQ (::utimensat (AT_FDCWD, take.getFullPathName().toRawUTF8(), nullptr, 0), 0);
    }

    /** Writes zeros over the second half of the take in place, then puts its modification
        time back: its size and its times are as they were, only its status-change time
        tells. */
    void zeroHalfWithItsTimePutBack (const juce::File& take)
    {
        struct stat before;
        ASSERT_EQ (::stat (take.getFullPathName().toRawUTF8(), &before), 0);

        {
            juce::FileOutputStream over (take);
            ASSERT_TRUE (over.openedOk());
            over.setPosition ((juce::int64) before.st_size / 2);
            over.writeRepeatedByte (0, (size_t) (before.st_size - before.st_size / 2));
        }

        const struct timespec times[2] = { before.st_atim, before.st_mtim };
        ASSERT_EQ (::utimensat (AT_FDCWD, take.getFullPathName().toRawUTF8(), times, 0), 0);

        struct stat after;
        ASSERT_EQ (::stat (take.getFullPathName().toRawUTF8(), &after), 0);
        ASSERT_EQ (after.st_size, before.st_size);
        ASSERT_EQ (after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        ASSERT_EQ (after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    }

    /** The session's first lane: the first take over [0, join), the second from join to its
        end, each where it lies in its own file. */
    lk::Chapter& layTwoTakes (lk::Session& session, const juce::File& first, const juce::File& second, juce::int64 join)
    {
        if (session.trackCount() == 0)
            session.addTrack();

        auto& chapter = session.track (0).chapter;
        DamagedFlac::append (chapter, first);
        chapter.replaceRange (0, chapter.length(), 0, 0, join);
        DamagedFlac::append (chapter, second);
        chapter.replaceRange (join, chapter.length(), 1, join, chapter.takes[1]->length - join);
        return chapter;
    }

    std::vector<RenderCase> renderCases()
    {
        using S = lk::Session;
        using F = juce::File;
        using I = juce::int64;
        using E = juce::String;

        return {
            { "fade in", [] (S& s, const F& f, I a, I b, E& e) { return lk::fades::applyFade (s.track (0).chapter, f, a, b, true, e); } },
            { "crossfade", [] (S& s, const F& f, I a, I b, E& e) { return lk::fades::applyCrossfade (s.track (0).chapter, f, a, b, e); } },
            { "crossfade, the damage in the incoming clip alone", [] (S& s, const F& f, I a, I, E& e)  // the join 5000 before a
              { return lk::fades::applyCrossfade (s.track (0).chapter, f, a - 15000, a + 5000, e); }, -8000 },
            { "larkspur roll-off", [] (S& s, const F& f, I a, I b, E& e)
              { return lk::larkspur::applyLarkspur (s.track (0).chapter, f, lk::larkspur::Module::RollOff, {}, a, b, e, {}); } },
            { "larkspur level", [] (S& s, const F& f, I a, I b, E& e)
              { return lk::larkspur::applyLarkspur (s.track (0).chapter, f, lk::larkspur::Module::Level, {}, a, b, e, {}); } },
            { "room tone", [] (S& s, const F& f, I a, I b, E& e) { return lk::insertRoomTone (s.track (0).chapter, f, a, std::min (b, a + 1000), e); } },
            { "de-noise range", [] (S& s, const F& f, I a, I b, E& e) { return lk::denoiseRange (s.track (0).chapter, f, a, b, 12.0, e); } },
            { "de-plosive range", [] (S& s, const F& f, I a, I b, E& e) { return lk::deplosiveRange (s.track (0).chapter, f, a, b, 1.0, e); } },
            { "de-plosive, damage in its handle", [] (S& s, const F& f, I a, I, E& e)   // the damage only in the handle after it
              { return lk::deplosiveRange (s.track (0).chapter, f, a - 9000, a + 1000, 1.0, e); } },
            { "pause spacing", [] (S& s, const F& f, I a, I b, E& e)       // the first notch, as the Spacing wheel turns it
              {
                  auto& c = s.track (0).chapter;
                  return lk::setGapLength (c, f, a, c.extract (a, b), b - a, b - a + 4410, e);
              } },
            { "master range", [] (S& s, const F& f, I a, I b, E& e)
              { return lk::masterRange (s.track (0).chapter, f, lk::MasterSettings(), a, b, e, {}); } },
            { "master", [] (S& s, const F& f, I, I, E& e)
              { lk::AcxResult r; return lk::masterChapter (s.track (0).chapter, f, lk::MasterSettings(), r, e, {}, lk::TakePeaks::skip); } },
            { "export", [] (S& s, const F& f, I, I, E& e)
              { lk::AcxResult r; lk::ExportSettings x; x.format = 0; return lk::exportChapter (s.track (0).chapter, outputBeside (f), x, r, e, {}); } },
            { "export selection", [] (S& s, const F& f, I a, I b, E& e) { return lk::exportRange (s.track (0).chapter, a, b, outputBeside (f), e); } },
            { "mixdown", [] (S& s, const F& f, I, I, E& e) { lk::MixResult r; return lk::renderMixdown (s, { 0 }, outputBeside (f), r, e, {}); } },
            { "mixdown, the damage in the second lane", [] (S& s, const F& f, I, I, E& e)  // a lane of the clean take mixed first
              {
                  const auto clean = s.addTrack();
                  DamagedFlac::append (s.track (clean).chapter, s.track (0).chapter.takes.front()->file);
                  lk::MixResult r;
                  return lk::renderMixdown (s, { clean, 0 }, outputBeside (f), r, e, {});
              } },
            { "flat copy", [] (S& s, const F& f, I, I, E& e) { bool limited = false; return lk::saveFlatSession (s, outputBeside (f), limited, e, {}); } },
        };
    }
}

TEST (PassReads, EveryRenderOverADamagedTakeFailsWithTheReadsSentenceAndLeavesTheChapter)
{
    DamagedFlac flac;
    ASSERT_TRUE (flac.ok()) << "sox is needed to make the damaged file";

    for (const auto& render : renderCases())
    {
        SCOPED_TRACE (render.what);
        lkunit::TempFolder temp;
        const auto renders = temp.folder.getChildFile ("renders");
        renders.createDirectory();

        // The clean take, then the damaged one: the crossfade's join inside its frame.
        lk::Session session;
        auto& chapter = layTwoTakes (session, flac.good, flac.damaged, flac.damageStart + render.joinAfterDamage);
        const auto before = ChapterState::of (chapter);
        const auto from = flac.damageStart - 3000, to = flac.damageEnd + 3000;
        juce::String error;

        EXPECT_FALSE (render.run (session, renders, from, to, error));
        EXPECT_TRUE (error.startsWith ("damaged.flac could not be read whole: the FLAC file is damaged at ")) << error;
        EXPECT_TRUE (ChapterState::of (chapter) == before) << lk::Chapter::textOf (chapter.snapshot());
        EXPECT_EQ (filesIn (renders).joinIntoString (" "), "") << "the render is removed";
        EXPECT_EQ (filesIn (temp.folder).joinIntoString (" "), "") << "nothing is written out";
    }
}

TEST (PassReads, AnExportOverATakeDamagedAllThroughNamesItsFirstDamageWhicheverThreadMeetsAFailureFirst)
{
    // A damaged frame in every chunk the export's threads share out: each thread meets
    // damage in each chunk it makes, the later ones often before the first.
    const auto chunkFrames = lk::ExportWritePass::chunkSize / 4096;
    DamagedFlac flac (12 * lk::ExportWritePass::chunkSize, chunkFrames);
    ASSERT_TRUE (flac.ok()) << "sox is needed to make the damaged file";
    lkunit::TempFolder temp;

    lk::Chapter chapter;
    DamagedFlac::append (chapter, flac.damaged);
    const auto expected = "damaged.flac could not be read whole: the FLAC file is damaged at "
                        + lk::describeTime (flac.damageStart, 44100.0) + ": its audio there cannot be read.";

    for (int run = 0; run < 4; ++run)
    {
        SCOPED_TRACE (run);
        juce::String error;
        EXPECT_FALSE (lk::exportRange (chapter, 0, chapter.length(), temp.folder.getChildFile ("all.wav"), error));
        EXPECT_EQ (error, expected);

        lk::AcxResult result;
        lk::ExportSettings raw;
        raw.format = 0;
        raw.head = raw.tail = 0;
        error = {};
        EXPECT_FALSE (lk::exportChapter (chapter, temp.folder.getChildFile ("chapter.wav"), raw, result, error, {}));
        EXPECT_EQ (error, expected);
    }
}

TEST (PassReads, AFailureMetByPlaybackOrBeforeThePassFailsNoPassThatDoesNotReadTheDamage)
{
    DamagedFlac flac;
    ASSERT_TRUE (flac.ok()) << "sox is needed to make the damaged file";
    lkunit::TempFolder temp;
    const auto renders = temp.folder.getChildFile ("renders");

    // The damaged take, then a clean one: playback hears the damage first.
    lk::Chapter chapter;
    DamagedFlac::append (chapter, flac.damaged);
    DamagedFlac::append (chapter, flac.good);
    playThrough (chapter, 0, chapter.length());
    ASSERT_GT (chapter.failedReadCount(), 0u);

    // A copy that reads the damage says so to its pass; a pass over the clean take does not
    // inherit what playback met.
    {
        const lk::ChapterReaders readers (chapter, 3);
        EXPECT_EQ (readers.readFailure(), "");
        juce::AudioBuffer<float> block (1, 8192);
        readers[readers.size() - 1].read (block, 8192, flac.damageStart);
        EXPECT_TRUE (readers.readFailure().startsWith ("damaged.flac could not be read whole: ")) << readers.readFailure();
    }

    const auto cleanFrom = (juce::int64) speechSamples + 1000, cleanTo = (juce::int64) 2 * speechSamples - 1000;
    juce::String error;
    EXPECT_TRUE (lk::exportRange (chapter, cleanFrom, cleanTo, temp.folder.getChildFile ("clean.wav"), error)) << error;
    EXPECT_TRUE (lk::fades::applyFade (chapter, renders, cleanFrom, cleanFrom + 20000, true, error)) << error;
    EXPECT_TRUE (lk::masterRange (chapter, renders, lk::MasterSettings(), cleanFrom, cleanTo, error, {})) << error;

    // Playback that fails while a pass runs does not fail it either.
    {
        std::atomic<bool> done { false };
        std::thread playing ([&] { while (! done) playThrough (chapter, flac.damageStart - 512, flac.damageEnd); });
        EXPECT_TRUE (lk::exportRange (chapter, cleanFrom, cleanTo, temp.folder.getChildFile ("again.wav"), error)) << error;
        done = true;
        playing.join();
    }

    // With the damaged file gone its copies still read the file opened, and what playback
    // met there before is still not the pass's.
    ASSERT_TRUE (flac.damaged.deleteFile());
    ASSERT_EQ (lk::ChapterReaders (chapter, 3).size(), 3);
    EXPECT_TRUE (lk::exportRange (chapter, cleanFrom, cleanTo, temp.folder.getChildFile ("gone.wav"), error)) << error;

    // Nor when no copy can be made (no descriptor is left to open one), and the pass reads
    // the chapter itself.
    {
        const auto readers = readersWithoutCopies (chapter);
        ASSERT_EQ (&(*readers)[0], &chapter);
        juce::AudioBuffer<float> block (1, 8192);
        (*readers)[0].read (block, 8192, cleanFrom);
        EXPECT_EQ (readers->readFailure(), "");
    }

    // Once the damaged piece is deleted, the whole chapter masters.
    chapter.replaceRange (0, speechSamples, -1, 0, 0);
    lk::AcxResult result;
    EXPECT_TRUE (lk::masterChapter (chapter, renders, lk::MasterSettings(), result, error, {}, lk::TakePeaks::skip)) << error;
}

TEST (PassReads, ATakeThatChangedSinceItWasOpenedFailsEveryPassThatReadsItAndNoOther)
{
    // SoX's WAV and AIFF cut short after the chapter opened them (the framework's readers
    // read what is gone as silence, and succeed), a WAV written over in place, one touched
    // and one written over with its modification time put back (the same size: only its
    // status-change time tells). A WAV whose path another file as long took is read as
    // the file opened, by every pass.
    const auto sox = lkunit::findProgram ("sox");
    ASSERT_TRUE (sox.existsAsFile()) << "sox is needed to make the takes";
    lkunit::TempFolder made;
    const auto bySox = [&] (const juce::File& from, const juce::String& name)
    {
        const auto file = made.folder.getChildFile (name);
        juce::String output;
        EXPECT_TRUE (lkunit::runProgram ({ sox.getFullPathName(), from.getFullPathName(), "-b", "16", file.getFullPathName() }, output))
            << output;
        return file;
    };

    const auto source = lkunit::writeWav (made.folder.getChildFile ("source.wav"), speechSamples, lkunit::speechLike);
    const auto tone = lkunit::writeWav (made.folder.getChildFile ("tone.wav"), speechSamples,
                                        [] (int i) { return 0.2f * (float) std::sin (i * 0.03); });
    const auto clean = bySox (source, "clean.wav"), wav = bySox (source, "take.wav"), aiff = bySox (source, "take.aiff"),
               another = bySox (tone, "another.wav");

    const auto cutShort = [] (const juce::File& take)
    {
        ASSERT_EQ (::truncate (take.getFullPathName().toRawUTF8(), (off_t) (take.getSize() / 4)), 0);
    };

    // Written whole over in place with a WAV as many bytes long that holds fewer samples (a
    // JUNK chunk takes up the rest), as a master written over a shortened take would be:
    // the size alone does not tell.
    const auto fewerSamplesInAsManyBytes = [] (const juce::File& take)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (take.loadFileAsData (bytes));
        const auto* data = static_cast<const char*> (bytes.getData());
        size_t at = 12;

        while (at + 8 <= bytes.getSize() && std::memcmp (data + at, "data", 4) != 0)
            at += 8 + (size_t) juce::ByteOrder::littleEndianInt (data + at + 4);

        ASSERT_LT (at + 8, bytes.getSize());
        constexpr juce::uint32 junk = 4000;
        const auto dataBytes = (juce::uint32) (bytes.getSize() - at - 8) - junk - 8;
        juce::MemoryOutputStream out;
        out.write (data, at);
        out.write ("JUNK", 4);
        out.writeInt ((int) junk);
        out.writeRepeatedByte (0, junk);
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        out.write (data + at + 8, dataBytes);
        ASSERT_EQ (out.getDataSize(), bytes.getSize());

        juce::FileOutputStream over (take);
        ASSERT_TRUE (over.openedOk());
        over.setPosition (0);
        over.write (out.getData(), out.getDataSize());
    };

    struct Change
    {
        const char* what;
        juce::File made;
        std::function<void (const juce::File& take)> make;
        juce::String phrase;
    };

    const juce::String shorter = "it is shorter than it was, so part of its audio is gone.";
    const Change changes[] = {
        { "a WAV cut short", wav, cutShort, shorter },
        { "an AIFF cut short", aiff, cutShort, shorter },
        { "a WAV written over with fewer samples in as many bytes", wav, fewerSamplesInAsManyBytes, changedPhrase },
        { "a WAV touched", wav, touchTake, changedPhrase },
        { "a WAV written over with its time put back", wav, zeroHalfWithItsTimePutBack, changedPhrase },
    };

    // The clean take, then a copy of the one to change from join on, in takes' folder.
    const juce::int64 goneFrom = speechSamples / 2, from = goneFrom - 3000, to = goneFrom + 8000;
    const auto laid = [&] (lk::Session& session, const juce::File& takes, const Change& change, juce::int64 join) -> lk::Chapter&
    {
        const auto take = takes.getChildFile (change.made.getFileName());
        EXPECT_TRUE (change.made.copyFileTo (take));
        return layTwoTakes (session, clean, take, join);
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        const auto sentence = change.made.getFileName() + " has changed since it was opened: " + change.phrase;

        for (const auto& render : renderCases())
        {
            SCOPED_TRACE (render.what);
            lkunit::TempFolder temp, takes;
            const auto renders = temp.folder.getChildFile ("renders");
            renders.createDirectory();
            lk::Session session;
            auto& chapter = laid (session, takes.folder, change, goneFrom + render.joinAfterDamage);
            afterTheClockMoves (chapter.takes[1]->file);
            change.make (chapter.takes[1]->file);
            const auto before = ChapterState::of (chapter);
            juce::String error;

            EXPECT_FALSE (render.run (session, renders, from, to, error));
            EXPECT_EQ (error, sentence);
            EXPECT_TRUE (ChapterState::of (chapter) == before) << lk::Chapter::textOf (chapter.snapshot());
            EXPECT_EQ (filesIn (renders).joinIntoString (" "), "") << "the render is removed";
            EXPECT_EQ (filesIn (temp.folder).joinIntoString (" "), "") << "nothing is written out";
        }

        // A pass over the clean take alone is not failed by it.
        lkunit::TempFolder temp, takes;
        lk::Session session;
        auto& chapter = laid (session, takes.folder, change, goneFrom);
        afterTheClockMoves (chapter.takes[1]->file);
        change.make (chapter.takes[1]->file);
        juce::String error;
        EXPECT_TRUE (lk::exportRange (chapter, 1000, goneFrom - 10000, temp.folder.getChildFile ("clean.wav"), error)) << error;
    }

    // Another file moved into the take's path: every pass reads the take it opened, as the
    // same pass over the take untouched reads it.
    for (const auto& render : renderCases())
    {
        SCOPED_TRACE (juce::String ("another file moved over the take, ") + render.what);
        juce::String untouchedError, movedError;
        const auto run = [&] (bool moveOver, juce::String& error)
        {
            lkunit::TempFolder temp, takes;
            const auto renders = temp.folder.getChildFile ("renders");
            renders.createDirectory();
            lk::Session session;
            auto& chapter = laid (session, takes.folder, changes[2], goneFrom + render.joinAfterDamage);

            if (moveOver)
            {
                const auto moving = takes.folder.getChildFile ("moving in.wav");
                EXPECT_TRUE (another.copyFileTo (moving) && moving.moveFileTo (chapter.takes[1]->file));
            }

            const auto passed = render.run (session, renders, from, to, error);
            return std::make_pair (passed, audioOf (chapter) + audioOf (outputBeside (renders)));
        };

        const auto untouched = run (false, untouchedError);
        const auto moved = run (true, movedError);
        EXPECT_EQ (moved.first, untouched.first) << movedError;
        EXPECT_EQ (movedError, untouchedError);
        EXPECT_EQ (moved.second, untouched.second) << "the pass read the file it opened";
    }

    // A pass that could make no copies reads the chapter itself, and judges the takes it
    // reads by the same rule: a take written over with its time put back fails it once it
    // has read it, and the clean take it reads first does not.
    {
        lkunit::TempFolder takes;
        lk::Session session;
        auto& chapter = laid (session, takes.folder, changes[4], goneFrom);
        afterTheClockMoves (chapter.takes[1]->file);
        changes[4].make (chapter.takes[1]->file);
        const auto readers = readersWithoutCopies (chapter);
        ASSERT_EQ (&(*readers)[0], &chapter);
        juce::AudioBuffer<float> block (1, 8192);
        (*readers)[0].read (block, 8192, 1000);
        EXPECT_EQ (readers->readFailure(), "") << "the clean take alone";
        (*readers)[0].read (block, 8192, goneFrom + 1000);
        EXPECT_EQ (readers->readFailure(), "take.wav has changed since it was opened: " + changedPhrase);
    }

    // Cut short while a pass runs, after its copies were opened over the whole file: the
    // master mode's case (its exit code 2 is for a sentence of a take that did not read).
    // Read past what the readers' streams hold from their opening.
    const juce::int64 beyondTheBuffer = speechSamples - 30000;
    ASSERT_GT (beyondTheBuffer * 2, (juce::int64) lk::TakeInputStream::bufferSize);

    for (const auto& change : { changes[0], changes[1] })
    {
        SCOPED_TRACE (change.what);
        lkunit::TempFolder takes;
        lk::Session session;
        auto& chapter = laid (session, takes.folder, change, goneFrom);
        const auto take = chapter.takes[1]->file;
        const auto sentence = take.getFileName() + " has changed since it was opened: " + change.phrase;

        {
            const lk::ChapterReaders readers (chapter, 2);
            ASSERT_EQ (readers.size(), 2);
            afterTheClockMoves (take);
            change.make (take);
            juce::AudioBuffer<float> block (1, 8192);
            readers[1].read (block, 8192, beyondTheBuffer);
            EXPECT_EQ (readers.readFailure(), sentence);
            EXPECT_EQ (block.findMinMax (0, 0, 8192), juce::Range<float> (0.0f, 0.0f));
            EXPECT_EQ (readers.failure().kind, lk::ReadFailure::Kind::changed);
            EXPECT_EQ (readers.failure().file, take);
        }

        // Playback reads on over it as over damage, allocating nothing.
        juce::AudioBuffer<float> block (2, 512);
        chapter.read (block, 512, beyondTheBuffer);
        const auto failedBefore = chapter.failedReadCount();
        const auto allocationsBefore = lk::allocations::countOnThisThread();

        for (auto pos = beyondTheBuffer; pos < beyondTheBuffer + 20000; pos += 512)
            chapter.read (block, 512, pos);

        EXPECT_EQ (lk::allocations::countOnThisThread(), allocationsBefore);
        EXPECT_GT (chapter.failedReadCount(), failedBefore);
        EXPECT_EQ (chapter.latestReadFailure(), sentence);
    }
}

TEST (PassReads, ASessionOpenedIntoALaneThatMetDamageMastersAndBlamesNoTakeOfIt)
{
    DamagedFlac flac;
    ASSERT_TRUE (flac.ok()) << "sox is needed to make the damaged file";
    lkunit::TempFolder temp;

    lk::Session damagedSession;

    if (damagedSession.trackCount() == 0)
        damagedSession.addTrack();

    DamagedFlac::append (damagedSession.track (0).chapter, flac.damaged);
    playThrough (damagedSession.track (0).chapter, 0, speechSamples);
    ASSERT_NE (damagedSession.track (0).chapter.latestReadFailure(), "");

    // A clean project, saved and opened into the lane.
    const auto project = temp.folder.getChildFile ("clean");
    project.createDirectory();
    const auto take = project.getChildFile ("take.flac");
    ASSERT_TRUE (flac.good.copyFileTo (take));
    {
        lk::Session clean;

        if (clean.trackCount() == 0)
            clean.addTrack();

        DamagedFlac::append (clean.track (0).chapter, take);
        juce::String error;
        ASSERT_TRUE (lk::saveSession (clean, project, "Clean", error)) << error;
    }

    juce::String title, error;
    ASSERT_TRUE (lk::loadSession (damagedSession, project, title, error)) << error;
    auto& lane = damagedSession.track (0).chapter;
    EXPECT_EQ (lane.latestReadFailure(), "") << "no failure of the old takes is the new ones'";

    lk::AcxResult result;
    EXPECT_TRUE (lk::masterChapter (lane, temp.folder.getChildFile ("renders"), lk::MasterSettings(), result, error, {},
                                    lk::TakePeaks::skip)) << error;
}

TEST (PassReads, TheWaveformOfABlockThatDidNotReadIsSilenceNotAnEarlierBlock)
{
    // A reader that delivers loud audio for its first block and then fails, leaving the
    // buffer as it was.
    struct FailsAfterTheFirstBlock : juce::AudioFormatReader
    {
        FailsAfterTheFirstBlock() : juce::AudioFormatReader (nullptr, "test")
        {
            sampleRate = 44100.0;
            numChannels = 1;
            bitsPerSample = 32;
            usesFloatingPointData = true;
            lengthInSamples = 1 << 20;
        }

        bool readSamples (int* const* dest, int, int offset, juce::int64 start, int n) override
        {
            if (start > 0)
                return false;

            for (int i = 0; i < n; ++i)
                reinterpret_cast<float*> (dest[0])[offset + i] = 0.8f;

            return true;
        }
    };

    FailsAfterTheFirstBlock reader;
    lk::Peaks peaks;
    peaks.buildFrom (reader);

    lk::Bin first, later;
    peaks.read (0, 0, 1000, &first, 1);
    peaks.read (0, 1 << 19, 1000, &later, 1);
    EXPECT_FLOAT_EQ (first.max, 0.8f);
    EXPECT_EQ (later.max, 0.0f);
    EXPECT_EQ (later.min, 0.0f);
}

TEST (PassReads, ATakeChangedInPlaceWhileAPassReadsItFailsThePassInEveryFormatAndOneMovedOverItIsReadWhole)
{
    // Takes by SoX and lame long enough that a pass reads them in many pieces, changed in
    // place once the pass has begun (the same size, the same file): the WAV and AIFF
    // readers would read zeros as audio, and succeed; the FLAC, Ogg and MP3 readers find no
    // audio there (an MP3's decoder searched them for good). A take only touched holds the
    // same bytes, and is said to have changed, no more.
    const auto sox = lkunit::findProgram ("sox");
    ASSERT_TRUE (sox.existsAsFile()) << "sox is needed to make the takes";
    lkunit::TempFolder made;
    const auto source = lkunit::writeWav (made.folder.getChildFile ("source.wav"), 30 * 44100, lkunit::speechLike);
    const auto tone = lkunit::writeWav (made.folder.getChildFile ("tone.wav"), 30 * 44100,
                                        [] (int i) { return 0.2f * (float) std::sin (i * 0.03); });

    const auto bySox = [&] (const juce::File& from, const juce::String& name)
    {
        const auto file = made.folder.getChildFile (name);
        juce::StringArray arguments { sox.getFullPathName(), from.getFullPathName(), "-b", "16", file.getFullPathName() };

        if (file.hasFileExtension ("ogg"))
            arguments.removeRange (2, 2);

        juce::String output;
        EXPECT_TRUE (lkunit::runProgram (arguments, output)) << output;
        return file;
    };

    const auto zeroSecondHalf = [] (const juce::File& take)
    {
        const auto size = take.getSize();
        juce::FileOutputStream over (take);
        ASSERT_TRUE (over.openedOk());
        over.setPosition (size / 2);
        over.writeRepeatedByte (0, (size_t) (size - size / 2));
    };

    using Pass = std::function<bool (lk::Chapter&, const juce::File& folder, juce::String& error,
                                     std::function<bool (double)> progress)>;

    const auto exportSettings = []
    {
        lk::ExportSettings settings;
        settings.format = 0;
        settings.mono = true;
        settings.head = 0.75;
        settings.tail = 3.5;
        settings.exportRate = 44100.0;
        return settings;
    };

    const Pass exporting = [&] (lk::Chapter& chapter, const juce::File& folder, juce::String& error,
                                std::function<bool (double)> progress)
    {
        lk::AcxResult result;
        return lk::exportChapter (chapter, folder.getChildFile ("out.wav"), exportSettings(), result, error, progress);
    };

    const Pass mastering = [] (lk::Chapter& chapter, const juce::File& folder, juce::String& error,
                               std::function<bool (double)> progress)
    {
        lk::AcxResult result;
        return lk::masterChapter (chapter, folder, lk::MasterSettings(), result, error, progress, lk::TakePeaks::skip);
    };

    const std::pair<const char*, Pass> passes[] = { { "export", exporting }, { "master", mastering } };

    /** The chapter of one take, a copy of file in its own folder, run through the pass with
        change made to the take at the first word of progress. */
    struct Run
    {
        lkunit::TempFolder temp;
        lk::Chapter chapter;
        juce::File take;
        juce::String error;
        bool passed = false;

        Run (const juce::File& file, const Pass& pass, const std::function<void (const juce::File&)>& change)
        {
            take = temp.folder.getChildFile ("takes").getChildFile (file.getFileName());
            EXPECT_TRUE (take.getParentDirectory().createDirectory() && file.copyFileTo (take));
            chapter.rate = 44100.0;
            chapter.channels = 1;
            DamagedFlac::append (chapter, take);
            bool changed = change == nullptr;

            passed = pass (chapter, temp.folder, error, [&] (double)
            {
                if (! changed)
                {
                    afterTheClockMoves (take);
                    change (take);
                }

                changed = true;
                return true;
            });
        }

        juce::StringArray written() const       { return filesIn (temp.folder); }
    };

    // Written over with zeros, touched, or written over with its time put back: each fails
    // the pass with the sentence of its change, in every format, and leaves nothing.
    const std::pair<const char*, std::function<void (const juce::File&)>> changes[] = {
        { "written over", zeroSecondHalf }, { "touched", touchTake }, { "written over, its time put back", zeroHalfWithItsTimePutBack },
    };

    const auto lame = lkunit::findProgram ("lame");
    ASSERT_TRUE (lame.existsAsFile()) << "lame is needed to make the MP3 take";
    const auto byLame = [&] (const juce::File& from, const juce::String& name)
    {
        const auto file = made.folder.getChildFile (name);
        juce::String output;
        EXPECT_TRUE (lkunit::runProgram ({ lame.getFullPathName(), "--quiet", from.getFullPathName(), file.getFullPathName() }, output))
            << output;
        return file;
    };

    const juce::File takes[] = { bySox (source, "take.wav"), bySox (source, "take.aiff"), bySox (source, "take.flac"),
                                 bySox (source, "take.ogg"), byLame (source, "take.mp3") };

    for (const auto& file : takes)
    {
        for (const auto& [what, pass] : passes)
        {
            for (const auto& [how, change] : changes)
            {
                SCOPED_TRACE (file.getFileName() + ", " + what + ", " + how);
                Run run (file, pass, change);
                EXPECT_FALSE (run.passed);
                EXPECT_EQ (run.error, file.getFileName() + " has changed since it was opened: " + changedPhrase);
                EXPECT_EQ (run.written().joinIntoString (" "), "") << "nothing is written";
            }
        }
    }

    // Another file moved over the take once the pass has begun: what the pass reads is the
    // file it opened, whole, as it would have been read untouched.
    const auto another = bySox (tone, "another.wav");

    for (const auto& file : takes)
    {
        for (const auto& [what, pass] : passes)
        {
            SCOPED_TRACE (file.getFileName() + ", " + what + ", another file moved over it");
            Run untouched (file, pass, nullptr);
            ASSERT_TRUE (untouched.passed) << untouched.error;

            Run moved (file, pass, [&] (const juce::File& take)
            {
                const auto beside = take.getSiblingFile ("moving in.wav");
                ASSERT_TRUE (another.copyFileTo (beside) && beside.moveFileTo (take));
            });

            ASSERT_TRUE (moved.passed) << moved.error;
            EXPECT_EQ (audioOf (moved.chapter), audioOf (untouched.chapter)) << "the pass read the file it opened";
            EXPECT_EQ (audioOf (moved.temp.folder.getChildFile ("out.wav")), audioOf (untouched.temp.folder.getChildFile ("out.wav")));
        }
    }
}
