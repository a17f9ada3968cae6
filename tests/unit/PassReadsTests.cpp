// A failed read fails the pass that met it and no other: every render over a damaged
// take fails with the read's sentence and leaves the chapter as it was, while a failure
// met by playback, or before the pass began, fails nothing. The damaged file is a FLAC
// made by sox with one frame's CRC-16 changed.

#include "ChapterReaders.h"
#include "Export.h"
#include "Fades.h"
#include "Larkspur.h"
#include "MasterSettings.h"
#include "Mastering.h"
#include "Mixdown.h"
#include "Peaks.h"
#include "ProjectFiles.h"
#include "RoomTone.h"
#include "Session.h"
#include "TakeReading.h"

#include "DamagedFlac.h"
#include "UnitHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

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
    };

    juce::File outputBeside (const juce::File& folder)     { return folder.getSiblingFile ("out.wav"); }

    std::vector<RenderCase> renderCases()
    {
        using S = lk::Session;
        using F = juce::File;
        using I = juce::int64;
        using E = juce::String;

        return {
            { "fade in", [] (S& s, const F& f, I a, I b, E& e) { return lk::fades::applyFade (s.track (0).chapter, f, a, b, true, e); } },
            { "crossfade", [] (S& s, const F& f, I a, I b, E& e) { return lk::fades::applyCrossfade (s.track (0).chapter, f, a, b, e); } },
            { "larkspur roll-off", [] (S& s, const F& f, I a, I b, E& e)
              { return lk::larkspur::applyLarkspur (s.track (0).chapter, f, lk::larkspur::Module::RollOff, {}, a, b, e, {}); } },
            { "larkspur level", [] (S& s, const F& f, I a, I b, E& e)
              { return lk::larkspur::applyLarkspur (s.track (0).chapter, f, lk::larkspur::Module::Level, {}, a, b, e, {}); } },
            { "room tone", [] (S& s, const F& f, I a, I b, E& e) { return lk::insertRoomTone (s.track (0).chapter, f, a, std::min (b, a + 1000), e); } },
            { "de-noise range", [] (S& s, const F& f, I a, I b, E& e) { return lk::denoiseRange (s.track (0).chapter, f, a, b, 12.0, e); } },
            { "de-plosive range", [] (S& s, const F& f, I a, I b, E& e) { return lk::deplosiveRange (s.track (0).chapter, f, a, b, 1.0, e); } },
            { "de-plosive, damage in its handle", [] (S& s, const F& f, I a, I b, E& e)   // the damage only in the handle after it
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

        // The damaged take between two clean ones, the crossfade's join inside its frame.
        lk::Session session;

        if (session.trackCount() == 0)
            session.addTrack();

        auto& chapter = session.track (0).chapter;
        DamagedFlac::append (chapter, flac.good);
        chapter.replaceRange (0, chapter.length(), 0, 0, flac.damageStart + 2000);
        DamagedFlac::append (chapter, flac.damaged);
        chapter.replaceRange (flac.damageStart + 2000, chapter.length(), 1, flac.damageStart + 2000,
                              speechSamples - flac.damageStart - 2000);
        const auto before = ChapterState::of (chapter);
        const auto from = flac.damageStart - 3000, to = flac.damageEnd + 3000;
        juce::String error;

        EXPECT_FALSE (render.run (session, renders, from, to, error));
        EXPECT_TRUE (error.startsWith ("damaged.flac could not be read whole: the FLAC audio at sample ")) << error;
        EXPECT_TRUE (ChapterState::of (chapter) == before) << lk::Chapter::textOf (chapter.snapshot());
        EXPECT_EQ (filesIn (renders).joinIntoString (" "), "") << "the render is removed";
        EXPECT_EQ (filesIn (temp.folder).joinIntoString (" "), "") << "nothing is written out";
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

    // Once the damaged piece is deleted, the whole chapter masters.
    chapter.replaceRange (0, speechSamples, -1, 0, 0);
    lk::AcxResult result;
    EXPECT_TRUE (lk::masterChapter (chapter, renders, lk::MasterSettings(), result, error, {}, lk::TakePeaks::skip)) << error;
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
