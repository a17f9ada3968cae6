// Room tone: the same tone every time, its level at the quiet reference's and no higher,
// refusals that leave the chapter alone, how it is laid into a selection, and that it
// is made of the chapter's pauses at any level of room tone, never of its words.

#include <gtest/gtest.h>

#include "Export.h"
#include "Mastering.h"
#include "RoomTone.h"
#include "Narration.h"
#include "RepairsFixture.h"

TEST (RoomTone, SameChapterSameToneStartingAtZeroAndUnderTheQuietLevel)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("voice.wav"), 441000, lkunit::voiceWithPauses());

    juce::AudioBuffer<float> a, b;
    ASSERT_TRUE (lk::makeRoomTone (*chapter, 100000, a, 220500));
    ASSERT_TRUE (lk::makeRoomTone (*chapter, 100000, b, 220500));
    ASSERT_EQ (a.getNumSamples(), 100000);
    ASSERT_EQ (a.getNumChannels(), 1);
    EXPECT_EQ (lkunit::worstDifference (a, b), 0.0f);
    EXPECT_EQ (a.getSample (0, 0), 0.0f);

    // One search for several lengths (an export's head and tail) gives each the tone a
    // search of its own gives, and nothing for a length of 0.
    juce::AudioBuffer<float> shorter;
    ASSERT_TRUE (lk::makeRoomTone (*chapter, 33075, shorter, 220500));
    std::vector<juce::AudioBuffer<float>> tones;
    juce::String unread;
    ASSERT_TRUE (lk::makeRoomTones (*chapter, { 33075, 0, 100000 }, tones, 220500, unread));
    ASSERT_EQ (tones.size(), 3u);
    EXPECT_TRUE (unread.isEmpty());
    ASSERT_EQ (tones[0].getNumSamples(), 33075);
    EXPECT_EQ (lkunit::worstDifference (tones[0], shorter), 0.0f);
    EXPECT_EQ (tones[1].getNumSamples(), 0);
    ASSERT_EQ (tones[2].getNumSamples(), 100000);
    EXPECT_EQ (lkunit::worstDifference (tones[2], a), 0.0f);

    // Started before the lengths are known (beside an export's speech search), the search
    // gives the same tones; one never asked for is let go.
    {
        lk::RoomToneSearch ahead (*chapter, 220500);
        std::vector<juce::AudioBuffer<float>> aheadTones;
        juce::String aheadUnread;
        ASSERT_TRUE (ahead.makeTones ({ 33075, 0, 100000 }, aheadTones, aheadUnread));
        ASSERT_EQ (aheadTones.size(), 3u);
        EXPECT_TRUE (aheadUnread.isEmpty());
        EXPECT_EQ (lkunit::worstDifference (aheadTones[0], shorter), 0.0f);
        EXPECT_EQ (aheadTones[1].getNumSamples(), 0);
        EXPECT_EQ (lkunit::worstDifference (aheadTones[2], a), 0.0f);

        lk::RoomToneSearch neverAsked (*chapter, 220500);
    }

    // The quiet reference of the search that made it: the pauses' noise of about 0.00058 RMS.
    std::vector<lk::mc::Buf> grains;
    double quietRms = 0.0;
    ASSERT_TRUE (lk::collectGrains (lk::readerFor (*chapter), chapter->length(), 44100.0, 1, 0.5,
                                    220500 - 1323000, 220500 + 1323000, grains, quietRms));
    EXPECT_FALSE (grains.empty());
    // At the room's level, never over it: held under it by its peak, the tone would lie
    // 10 dB under the room, a hole in a grown pause.
    EXPECT_LE (a.getRMSLevel (0, 0, a.getNumSamples()), (float) quietRms * 1.0001f);
    EXPECT_GT (a.getRMSLevel (0, 0, a.getNumSamples()), (float) quietRms * 0.7079f);

    // Chosen grains never overlap, and none of them reaches into the voice.
    for (size_t i = 0; i < grains.size(); ++i)
    {
        EXPECT_EQ (grains[i].samples, 22050);
        EXPECT_LT (*std::max_element (grains[i].data[0].begin(), grains[i].data[0].end()), 0.01f);
    }
}

TEST (RoomTone, TooShortOrNoCountFailsAndLeavesEverythingAlone)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    // Three 0.25 s grains need 33075 samples; one fewer is not enough.
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("short.wav"), 33074, lkunit::voiceWithPauses());

    juce::AudioBuffer<float> out (1, 7);
    out.clear();
    EXPECT_FALSE (lk::makeRoomTone (*chapter, 1000, out, 0));
    EXPECT_EQ (out.getNumSamples(), 7);

    std::vector<juce::AudioBuffer<float>> outs (1);
    juce::String unread;
    EXPECT_FALSE (lk::makeRoomTones (*chapter, { 1000, 2000 }, outs, 0, unread));
    EXPECT_EQ (outs.size(), 1u);
    EXPECT_TRUE (unread.isEmpty());

    lk::RoomToneSearch ahead (*chapter, 0);
    EXPECT_FALSE (ahead.makeTones ({ 1000, 2000 }, outs, unread));
    EXPECT_EQ (outs.size(), 1u);

    std::vector<lk::mc::Buf> grains (2);
    double quietRms = 1.0;
    EXPECT_FALSE (lk::collectGrains (lk::readerFor (*chapter), chapter->length(), 44100.0, 1, 0.25, 0,
                                     chapter->length(), grains, quietRms));
    EXPECT_EQ (grains.size(), 2u);
    EXPECT_EQ (quietRms, 0.0);

    const auto before = chapter->snapshot().size();
    juce::String error;
    EXPECT_FALSE (lk::insertRoomTone (*chapter, temp.folder, 0, 1000, error));
    EXPECT_EQ (error, "This chapter is too short to find any room tone in.");
    EXPECT_EQ (chapter->snapshot().size(), before);
    EXPECT_EQ (chapter->length(), 33074);

    // A long enough chapter still gives nothing for a count of 0.
    auto longer = lkunit::makeChapter();
    lkunit::appendTake (*longer, temp.folder.getChildFile ("long.wav"), 441000, lkunit::voiceWithPauses());
    EXPECT_FALSE (lk::makeRoomTone (*longer, 0, out, 0));
    EXPECT_EQ (out.getNumSamples(), 7);
}

TEST (RoomTone, OneQuietWindowStillMakesToneFromTheWholeChapter)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    // Loud noise everywhere but one half second: only a whole-chapter search accepts it.
    auto random = std::make_shared<juce::Random> (5);
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("one.wav"), 441000, [random] (int i)
    {
        const auto amplitude = (i >= 220500 && i < 242550) ? 0.001f : 0.3f;
        return amplitude * (2.0f * random->nextFloat() - 1.0f);
    });

    juce::AudioBuffer<float> tone;
    ASSERT_TRUE (lk::makeRoomTone (*chapter, 88200, tone, 0));
    EXPECT_LT (tone.getMagnitude (0, tone.getNumSamples()), 0.002f);
}

TEST (RoomTone, InsertClampsToTheChapterAndIsOneUndo)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("voice.wav"), 441000, lkunit::voiceWithPauses());
    const auto list = chapter->snapshot();

    juce::String error;
    EXPECT_FALSE (lk::insertRoomTone (*chapter, temp.folder, 500, 500, error));
    EXPECT_EQ (error, "Nothing is selected.");
    EXPECT_FALSE (lk::insertRoomTone (*chapter, temp.folder, 441000, 500000, error));
    EXPECT_EQ (error, "Nothing is selected.");

    // Past the end only the chapter's own part is filled, so the length holds; the take
    // holds room tone beyond both ends of what plays, for the fades of the joins.
    ASSERT_TRUE (lk::insertRoomTone (*chapter, temp.folder, 430000, 500000, error)) << error;
    EXPECT_EQ (chapter->length(), 441000);
    const auto takes = chapter->takes.size();
    const auto handle = lk::roomToneHandleFor (44100.0);
    EXPECT_EQ (chapter->takes.back()->length, 11000 + 2 * handle);
    const auto laid = chapter->snapshot().back();
    EXPECT_EQ (laid.take, (int) takes - 1);
    EXPECT_EQ (laid.start, handle);
    EXPECT_EQ (laid.len, 11000);

    chapter->undo();
    EXPECT_EQ (lk::Chapter::textOf (chapter->snapshot()), lk::Chapter::textOf (list));
    EXPECT_EQ (chapter->takes.size(), takes);
}

TEST (RoomTone, MasteredOnlyWhenTheWholeChapterIs)
{
    struct Case { bool first, second, expected; };

    for (auto c : { Case { true, true, true }, Case { true, false, false }, Case { false, false, false } })
    {
        lkunit::TempFolder temp;
        auto chapter = lkunit::makeChapter();
        lkunit::appendTake (*chapter, temp.folder.getChildFile ("a.wav"), 220500, lkunit::voiceWithPauses (1), c.first);
        lkunit::appendTake (*chapter, temp.folder.getChildFile ("b.wav"), 220500, lkunit::voiceWithPauses (2), c.second);

        juce::String error;
        ASSERT_TRUE (lk::insertRoomTone (*chapter, temp.folder, 1000, 5000, error)) << error;

        for (auto& s : chapter->snapshot())
        {
            if (s.take == (int) chapter->takes.size() - 1)
            {
                EXPECT_EQ (s.mastered, c.expected);
            }
        }
    }
}

TEST (RoomTone, AFolderThatCannotBeWrittenIsReportedWithThePath)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("voice.wav"), 441000, lkunit::voiceWithPauses());
    const auto blocker = temp.folder.getChildFile ("plain-file");
    blocker.replaceWithText ("not a folder");

    juce::String error;
    EXPECT_FALSE (lk::insertRoomTone (*chapter, blocker.getChildFile ("renders"), 0, 1000, error));
    EXPECT_TRUE (error.startsWith ("Could not write to " + blocker.getFullPathName())) << error;
    EXPECT_EQ (chapter->snapshot().size(), 1u);
}

TEST (RoomTone, StereoChapterGivesStereoTone)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter (2);
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("stereo.wav"), 441000, lkunit::voiceWithPauses(), false, 2);

    juce::AudioBuffer<float> tone;
    ASSERT_TRUE (lk::makeRoomTone (*chapter, 50000, tone, 0));
    EXPECT_EQ (tone.getNumChannels(), 2);
    EXPECT_GT (tone.getRMSLevel (1, 0, 50000), 0.0f);

    // Asking for mono grains of a stereo chapter reads its first channel only.
    std::vector<lk::mc::Buf> grains;
    double quietRms = 0.0;
    ASSERT_TRUE (lk::collectGrains (lk::readerFor (*chapter), chapter->length(), 44100.0, 1, 0.5, 0,
                                    chapter->length(), grains, quietRms));
    EXPECT_EQ (grains[0].channels, 1);
    EXPECT_EQ (grains[0].data.size(), 1u);
}

TEST (RoomTone, AHumOrAWhineKeepsItsLevelWhereTheGrainsCross)
{
    // Tonal room tone under 0.6 s words of a 200 Hz tone: mains hum (50 Hz and its
    // harmonics) or a 4 kHz whine, each over a little hiss, at about -50 dB. Stitched
    // in no particular phase, windows of a tone beat as they cross and the level swells
    // and sinks by several dB; it holds as steady as the room's. Long pauses give the
    // search 0.5 s grains, pauses of 0.45 s only 0.25 s ones.
    struct Case { const char* tone; int pause; };
    const Case cases[] = { { "hum", 61740 }, { "hum", 19845 }, { "whine", 61740 }, { "whine", 19845 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.tone) + ", pauses of " + juce::String (c.pause / 44100.0, 2) + " s");
        lkunit::TempFolder temp;
        auto chapter = lkunit::makeChapter();
        auto random = std::make_shared<juce::Random> (7);
        const auto hum = juce::String (c.tone) == "hum";
        const auto pause = c.pause;

        lkunit::appendTake (*chapter, temp.folder.getChildFile ("tonal.wav"), 441000, [=] (int i)
        {
            const auto t = i / 44100.0, twoPi = juce::MathConstants<double>::twoPi;
            double tone = 0.0;

            if (hum)
                for (int h = 1; h <= 5; ++h)
                    tone += std::sin (twoPi * 50.0 * h * t + h) / h;
            else
                tone = std::sin (twoPi * 4000.0 * t);

            const auto room = 0.003 * (tone + 0.05 * (2.0 * random->nextDouble() - 1.0));
            const auto word = i % (26460 + pause) < 26460 ? 0.3 * std::sin (i * 0.0285) : 0.0;
            return (float) (room + word);
        });

        juce::AudioBuffer<float> tone;
        ASSERT_TRUE (lk::makeRoomTone (*chapter, 132300, tone, 220500));

        // The 20 ms frames past the low cut's first tenth of a second.
        float quietest = 1.0e9f, loudest = 0.0f;

        for (int from = 4410; from + 882 <= tone.getNumSamples(); from += 882)
        {
            const auto rms = tone.getRMSLevel (0, from, 882);
            quietest = std::min (quietest, rms);
            loudest = std::max (loudest, rms);
        }

        ASSERT_GT (quietest, 0.0f);
        EXPECT_LT (juce::Decibels::gainToDecibels (loudest / quietest), 1.0f) << "the level moves between its frames";
    }
}

TEST (RoomTone, ABreathInsideThePauseIsLeftOut)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    auto random = std::make_shared<juce::Random> (12);

    // Room noise peaking near -66 dBFS with a 30 ms breath of about -36 dBFS at 5 s.
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("room.wav"), 441000, [random] (int i)
    {
        const auto breath = (i >= 220500 && i < 221823) ? 0.0158f : 0.0005f;
        return breath * (2.0f * random->nextFloat() - 1.0f);
    });

    juce::AudioBuffer<float> tone;
    ASSERT_TRUE (lk::makeRoomTone (*chapter, 88200, tone, 220500));
    const auto peakDb = juce::Decibels::gainToDecibels (tone.getMagnitude (0, 88200), -200.0f);
    const auto rmsDb = juce::Decibels::gainToDecibels (tone.getRMSLevel (0, 0, 88200), -200.0f);
    EXPECT_LT (peakDb, -50.0f);
    EXPECT_LT (rmsDb, -60.0f);
    EXPECT_GT (rmsDb, -90.0f);
}

TEST (RoomTone, IsNeverMadeOfWordsWhereTheChapterHasNoPause)
{
    // Narrations recorded with only 0.1 to 0.5 s of room tone before and after the words,
    // raw and mastered: no window is a pause, and the quietest are the softest parts of
    // words. Every grain the search takes lies where the voice is silent; where none is
    // left there is no room tone (the export then pads with silence). With a real lead-in
    // and run-out the tone is still made, of the pauses; so it is of a run-out of 0.9 s,
    // as a mastered chapter's gate may leave all it holds of room tone.
    struct Row { double before, after; bool mastered; };
    const Row rows[] = { { 0.2, 0.5, false }, { 0.2, 0.5, true }, { 0.1, 0.3, false }, { 0.1, 0.3, true },
                         { 0.75, 3.5, false }, { 0.75, 3.5, true }, { 0.1, 0.9, false }, { 0.1, 0.9, true } };

    lkunit::TempFolder temp;
    const auto room = lkunit::roomTone ("pinknoise", 44100 * 12, -62.0, temp.folder);
    ASSERT_FALSE (room.empty()) << "sox (scripts/deps) makes the room tone";

    for (int text = 0; text < (int) lkunit::softEdgedNarrations().size(); ++text)
    {
        const auto voice = lkunit::spokenWords (lkunit::softEdgedNarrations()[(size_t) text], temp.folder);
        ASSERT_FALSE (voice.empty()) << "espeak-ng and sox (scripts/deps) make the narration";

        for (const auto& row : rows)
        {
            SCOPED_TRACE ("narration " + juce::String (text) + ", " + juce::String (row.before) + " s before, "
                          + juce::String (row.after) + " s after" + (row.mastered ? ", mastered" : ""));
            const auto before = (int) (row.before * 44100.0);
            const auto length = before + (int) voice.size() + (int) (row.after * 44100.0);
            ASSERT_LE (length, (int) room.size());

            auto voiceAt = [&] (int i) { return i >= before && i < before + (int) voice.size() ? voice[(size_t) (i - before)] : 0.0f; };
            auto chapter = lkunit::makeChapter();
            lkunit::appendTake (*chapter, temp.folder.getChildFile ("narration.wav"), length,
                                [&] (int i) { return voiceAt (i) + room[(size_t) i]; });

            if (row.mastered)
            {
                lk::AcxResult result;
                juce::String error;
                ASSERT_TRUE (lk::masterChapter (*chapter, temp.folder.getChildFile ("masters"), {}, result, error, nullptr))
                    << error;
            }

            // Over chapters this short every search covers the whole of it.
            for (const auto seconds : { 0.5, 0.25 })
            {
                std::vector<lk::mc::Buf> grains;
                double quietRms = 0.0;

                if (! lk::collectGrains (lk::readerFor (*chapter), chapter->length(), 44100.0, 1, seconds, 0,
                                         chapter->length(), grains, quietRms))
                    continue;

                std::vector<juce::int64> starts;
                juce::AudioBuffer<float> played (1, length);
                chapter->read (played, length, 0);

                for (const auto& grain : grains)
                {
                    // Grains are read where they were found, on the search's grid or moved
                    // inside the pause it reached into: find each by its samples.
                    for (int at = 0; at + (int) grain.samples <= length; ++at)
                        if (std::equal (grain.data[0].begin(), grain.data[0].end(), played.getReadPointer (0, at)))
                            starts.push_back (at);
                }

                ASSERT_EQ (starts.size(), grains.size());

                for (auto at : starts)
                    for (auto i = at; i < at + (juce::int64) (seconds * 44100.0); ++i)
                        ASSERT_LE (std::abs (voiceAt ((int) i)), 1.0e-4f) << seconds << " s grain at " << at << " holds words";
            }

            juce::AudioBuffer<float> tone;
            const auto made = lk::makeRoomTone (*chapter, 30000, tone, chapter->length() / 2);

            if (row.before > 0.5 || row.after > 0.75)
            {
                EXPECT_TRUE (made) << "a chapter with pauses has room tone";
            }
        }
    }
}

namespace
{
    /** A narration of spoken pieces over room tone: lead-in, the pieces with the given
        gaps between them, run-out. Where each piece starts and ends is kept. With endsUnder
        above 0 it ends as a mastered chapter may: the room tone of the lead-in and run-out
        lies endsUnder dB under that of the pauses, where a gate goes on closing beyond the
        words, and the file's first 40 ms and last 60 ms are exact zeros, the gate shut.
        alsoHeard, where given, adds a sound of its own to each sample (a breath in a pause). */
    struct Narration
    {
        std::unique_ptr<lk::Chapter> chapter;
        std::vector<std::pair<int, int>> pieces; // [start, end) in samples
        double roomDb = 0.0;
    };

    Narration narrate (const juce::File& folder, const std::vector<juce::String>& texts, const std::vector<double>& gaps,
                       double lead, double runout, const juce::String& room, double roomDb,
                       double endsUnder = 0.0, const std::function<float (int sample)>& alsoHeard = nullptr)
    {
        constexpr double rate = 44100.0;
        Narration narration;
        narration.roomDb = roomDb;
        std::vector<float> voice ((size_t) (lead * rate), 0.0f);

        for (size_t k = 0; k < texts.size(); ++k)
        {
            const auto spoken = lkunit::spokenWords (texts[k], folder);

            if (spoken.empty())
                return narration;

            narration.pieces.push_back ({ (int) voice.size(), (int) (voice.size() + spoken.size()) });
            voice.insert (voice.end(), spoken.begin(), spoken.end());

            if (k < gaps.size())
                voice.resize (voice.size() + (size_t) (gaps[k] * rate), 0.0f);
        }

        voice.resize (voice.size() + (size_t) (runout * rate), 0.0f);

        // The words peak at -6 dBFS.
        float loudest = 0.0f;
        for (auto x : voice)
            loudest = std::max (loudest, std::abs (x));

        const auto tone = lkunit::roomTone (room, (int) voice.size(), roomDb, folder);

        if (tone.size() != voice.size() || loudest <= 0.0f)
            return narration;

        const auto gain = 0.5f / loudest;
        const auto length = (int) voice.size();
        const auto wordsFrom = narration.pieces.front().first, wordsTo = narration.pieces.back().second;
        const auto endsGain = (float) juce::Decibels::decibelsToGain (-endsUnder);
        const auto shutFor = endsUnder > 0.0 ? (int) (0.04 * rate) : 0, shutFrom = endsUnder > 0.0 ? length - (int) (0.06 * rate) : length;

        narration.chapter = lkunit::makeChapter();
        lkunit::appendTake (*narration.chapter, folder.getChildFile ("narration.wav"), length, [&] (int i)
        {
            if (i < shutFor || i >= shutFrom)
                return 0.0f;

            const auto room = i < wordsFrom || i >= wordsTo ? endsGain * tone[(size_t) i] : tone[(size_t) i];
            return voice[(size_t) i] * gain + room + (alsoHeard != nullptr ? alsoHeard (i) : 0.0f);
        });
        return narration;
    }

    /** The loudest 10 ms block of [from, to) of the audio, as the chapter plays it, in dB RMS. */
    double loudestBlockDb (const juce::AudioBuffer<float>& audio, int from, int to)
    {
        constexpr int block = 441;
        double loudest = 0.0;

        for (auto at = from; at + block <= to; at += block)
            loudest = std::max (loudest, (double) audio.getRMSLevel (0, at, block));

        return juce::Decibels::gainToDecibels (loudest, -200.0);
    }

    /** The quietest 10 ms block of [from, to) of the audio, in dB RMS. */
    double quietestBlockDb (const juce::AudioBuffer<float>& audio, int from, int to)
    {
        constexpr int block = 441;
        auto quietest = 1.0;

        for (auto at = from; at + block <= to; at += block)
            quietest = std::min (quietest, (double) audio.getRMSLevel (0, at, block));

        return juce::Decibels::gainToDecibels (quietest, -200.0);
    }

    /** The loudest 20 ms block of [from, to) of the audio over 1.5 kHz (a fourth-order
        high-pass), where a breath or a whisper stands out of a room whose tone lies lower,
        in dB RMS. */
    double loudestBlockOverDb (const juce::AudioBuffer<float>& audio, int from, int to)
    {
        juce::AudioBuffer<float> band (1, audio.getNumSamples());
        band.copyFrom (0, 0, audio, 0, 0, audio.getNumSamples());
        juce::IIRFilter highPass[2];

        for (auto& filter : highPass)
        {
            filter.setCoefficients (juce::IIRCoefficients::makeHighPass (44100.0, 1500.0));
            filter.processSamples (band.getWritePointer (0), band.getNumSamples());
        }

        constexpr int block = 882;
        double loudest = 0.0;

        for (auto at = from; at + block <= to; at += block)
            loudest = std::max (loudest, (double) band.getRMSLevel (0, at, block));

        return juce::Decibels::gainToDecibels (loudest, -200.0);
    }

    /** The chapter exported as WAV with the head and tail ACX asks for, as the file holds
        it; empty, with the failure said, where it is not written or does not read back. */
    juce::AudioBuffer<float> exportedAsWritten (const lk::Chapter& chapter, const juce::File& folder)
    {
        lk::ExportSettings settings;
        settings.format = 1;
        lk::AcxResult result;
        juce::String error;
        const auto file = folder.getChildFile ("export.wav");

        if (! lk::exportChapter (chapter, file, settings, result, error, {}))
        {
            ADD_FAILURE() << error;
            return {};
        }

        auto reader = lkunit::openReader (file);

        if (reader == nullptr)
        {
            ADD_FAILURE() << "the export does not read back";
            return {};
        }

        juce::AudioBuffer<float> written (1, (int) reader->lengthInSamples);
        reader->read (&written, 0, written.getNumSamples(), 0, true, false);
        return written;
    }

    /** Samples [from, to) of the written file are room tone at the level of a room of db,
        or as much as endsUnder dB under it: no hole of silence, nothing standing out. */
    void expectRoomTonePadding (const juce::AudioBuffer<float>& written, int from, int to, double db, double endsUnder = 0.0)
    {
        const auto rms = juce::Decibels::gainToDecibels (written.getRMSLevel (0, from, to - from), -200.0f);
        EXPECT_GT (rms, db - endsUnder - 6.0) << "padding of room tone, not silence, at the room's level";
        EXPECT_LT (rms, db + 2.0) << "padding at the room's level";
        EXPECT_LE (loudestBlockDb (written, from, to), db + 6.0) << "nothing in the padding stands out of the room";
        EXPECT_GT (quietestBlockDb (written, from, to), db - endsUnder - 20.0) << "no hole of silence in the padding";
    }
}

TEST (RoomTone, AGapInsideSpeechGrowsWithRoomToneAndNothingOfTheWordsBesideIt)
{
    // Two words 0.11 s apart inside one sentence, another sentence after a pause, over soft
    // and loud room tone. Growing the gap by 0.5 s with pause spacing, growing it from its
    // middle as from a cursor, or laying room tone over it, lays room tone only: no 10 ms
    // of the laid stretch stands 6 dB over the room tone (the fade of a join reaching into
    // the words beside the cut laid their first and last tenth of a second there; a loud
    // room's pauses were not taken for room tone at all).
    struct Row { const char* room; double db; };
    const Row rows[] = { { "pinknoise", -66.0 }, { "pinknoise", -44.0 }, { "white", -40.0 }, { "brownnoise", -46.0 } };
    enum class Lay { grow, cursor, selection };

    lkunit::TempFolder temp;

    for (const auto& row : rows)
    {
        const auto made = narrate (temp.folder, { "Nobody", "answered the letter.", "Outside, the rain began again." },
                                   { 0.11, 0.7 }, 1.2, 1.5, row.room, row.db);
        ASSERT_NE (made.chapter, nullptr) << "espeak-ng and sox (scripts/deps) make the narration";

        const auto gapStart = (juce::int64) made.pieces[0].second;
        const auto gapLength = (juce::int64) (made.pieces[1].first - made.pieces[0].second);
        const auto grown = (juce::int64) (0.5 * 44100.0);

        for (const auto lay : { Lay::grow, Lay::cursor, Lay::selection })
        {
            SCOPED_TRACE (juce::String (row.room) + " at " + juce::String (row.db, 1) + " dB, "
                          + (lay == Lay::grow ? "the gap grown" : lay == Lay::cursor ? "grown from a cursor in it" : "room tone laid over it"));
            auto narration = narrate (temp.folder, { "Nobody", "answered the letter.", "Outside, the rain began again." },
                                      { 0.11, 0.7 }, 1.2, 1.5, row.room, row.db);
            auto& chapter = *narration.chapter;
            const auto before = chapter.length();
            juce::String error;
            juce::int64 from = 0, to = 0;

            if (lay == Lay::grow)
            {
                ASSERT_TRUE (lk::setGapLength (chapter, temp.folder, gapStart, chapter.extract (gapStart, gapStart + gapLength),
                                               gapLength, gapLength + grown, error)) << error;
                from = gapStart + gapLength / 2;
                to = from + grown;
            }
            else if (lay == Lay::cursor)
            {
                from = gapStart + gapLength / 2;
                ASSERT_TRUE (lk::setGapLength (chapter, temp.folder, from, {}, 0, grown, error)) << error;
                to = from + grown;
            }
            else
            {
                ASSERT_TRUE (lk::insertRoomTone (chapter, temp.folder, gapStart, gapStart + gapLength, error)) << error;
                from = gapStart;
                to = gapStart + gapLength;
            }

            EXPECT_EQ (chapter.length(), before + (lay == Lay::selection ? 0 : grown));

            const auto played = lkunit::render (chapter, 0, (int) chapter.length());
            EXPECT_LE (loudestBlockDb (played, (int) from, (int) to), row.db + 6.0) << "the laid stretch holds words";

            // The words either side are where they were and as they were.
            const auto after = lay == Lay::selection ? 0 : grown;
            const auto source = lkunit::render (*made.chapter, 0, (int) made.chapter->length());
            EXPECT_NEAR (loudestBlockDb (played, made.pieces[1].first + (int) after, made.pieces[1].second + (int) after),
                         loudestBlockDb (source, made.pieces[1].first, made.pieces[1].second), 0.1);
        }
    }
}

TEST (RoomTone, PaddingIsRoomToneWhereTheChapterHasAPauseAtAnyLevelOfRoomTone)
{
    // Two sentences 0.45 s apart, with 0.1 s before the words and 0.3 s after them: the
    // export pads 0.65 s of head and 3.2 s of tail. The one pause is room tone, so the
    // padding is room tone near the room's level, with no hole in it, however soft or
    // loud the room (room tone at -40 to -46 dB beside the speech was padded with digital
    // silence, and so was room tone at -32 dB, 10 dB under a soft voice); and nothing in
    // it stands out of the room tone. So too where the ends lie
    // well under the pause, as a mastered chapter's gate leaves them, shut to exact zeros
    // at the file's ends (every pause stood out of those ends, and the padding was digital
    // silence): the padding may be as quiet as the ends beside it, never silence.
    struct Row { const char* room; double db; double endsUnder = 0.0; };
    const Row rows[] = { { "pinknoise", -70.0 }, { "white", -60.0 }, { "pinknoise", -46.0 }, { "white", -40.0 },
                         { "brownnoise", -44.0 }, { "pinknoise", -66.0, 10.0 }, { "white", -58.0, 8.0 },
                         { "white", -32.0 }, { "pinknoise", -32.0 } };

    lkunit::TempFolder temp;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.room) + " at " + juce::String (row.db, 1) + " dB"
                      + (row.endsUnder > 0.0 ? ", the ends " + juce::String (row.endsUnder, 1) + " dB under it" : ""));
        const auto narration = narrate (temp.folder, { "Nobody answered the letter.", "Outside, the rain began again." },
                                        { 0.45 }, 0.1, 0.3, row.room, row.db, row.endsUnder);
        ASSERT_NE (narration.chapter, nullptr) << "espeak-ng and sox (scripts/deps) make the narration";

        const auto written = exportedAsWritten (*narration.chapter, temp.folder);
        const auto n = written.getNumSamples();
        ASSERT_GT (n, 0);

        // Inside the fades at the file's ends, and clear of the chapter's own 0.1 s and 0.3 s.
        const auto fade = (int) (0.12 * 44100.0);
        const std::pair<int, int> paddings[] = { { fade, (int) (0.55 * 44100.0) }, { n - (int) (3.0 * 44100.0), n - fade } };

        for (const auto& [from, to] : paddings)
            expectRoomTonePadding (written, from, to, row.db, row.endsUnder);
    }
}

TEST (RoomTone, PaddingIsRoomToneAtTheRoomsLevelBesideASoftVoice)
{
    // A soft voice's two sentences, with a run-out of 1 s. Its words peaking 26 to 28 dB
    // over the room tone, after a lead-in of 4 s and with a pause of 0.65 s between them:
    // most of the chapter is room tone, and every window of it lies within 15 dB of the
    // loudest. The room tone was then taken for the speech level, no window lay under it,
    // and the export padded its tail with 2.5 s of digital silence. Its words peaking only
    // 14 to 16 dB over the room tone, after a lead-in of 0.3 s and with a pause of 0.9 s:
    // every window lies within a few dB of every other and no frame stands 10 dB over the
    // room, so no search found room tone either; and where the speech search finds no
    // edge, padding made of room tone was left at the level of the tone, far under the room.
    // The padding is room tone at the room's level.
    struct Row { const char* first; double pause, lead; const char* room; double db; };
    const Row rows[] = { { "Through the haze, the shore was hardly visible.", 0.65, 4.0, "pinknoise", -32.0 },
                         { "Through the haze, the shore was hardly visible.", 0.65, 4.0, "pinknoise", -34.0 },
                         { "Through the haze, the shore was hardly visible.", 0.65, 4.0, "white", -33.0 },
                         { "Through the haze, the shore was hardly visible.", 0.65, 4.0, "brownnoise", -34.0 },
                         { "Sometimes, in the evening, he would sing.", 0.9, 0.3, "white", -20.0 },
                         { "Sometimes, in the evening, he would sing.", 0.9, 0.3, "white", -22.0 },
                         { "Sometimes, in the evening, he would sing.", 0.9, 0.3, "pinknoise", -20.0 },
                         { "Sometimes, in the evening, he would sing.", 0.9, 0.3, "pinknoise", -22.0 } };

    lkunit::TempFolder temp;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.room) + " at " + juce::String (row.db, 1) + " dB, a lead-in of "
                      + juce::String (row.lead, 1) + " s");
        const auto narration = narrate (temp.folder, { row.first, "She let out a long breath." },
                                        { row.pause }, row.lead, 1.0, row.room, row.db);
        ASSERT_NE (narration.chapter, nullptr) << "espeak-ng and sox (scripts/deps) make the narration";

        const auto written = exportedAsWritten (*narration.chapter, temp.folder);
        const auto n = written.getNumSamples();
        ASSERT_GT (n, 0);

        // The tail's padding: clear of the chapter's own 1 s of run-out and of the fade at the file's end.
        expectRoomTonePadding (written, n - (int) (2.3 * 44100.0), n - (int) (0.12 * 44100.0), row.db);
    }
}

TEST (RoomTone, ABreathUnderRumbleIsLeftOutOfTheTone)
{
    // Two sentences 1.4 s apart over loud brown room tone, its power far under the band
    // where speech is, and a breath 0.4 s long in the pause, 10 dB under the room tone
    // over the full band, which hardly shows it, and 12 dB and more over it above 1 kHz,
    // where a listener hears it: the tone was made of the breath, and the padding sighed
    // every half second. The tone holds nothing over 1.5 kHz louder than the room tone
    // of the pause beside the breath.
    struct Row { double roomDb, breathDb; };
    const Row rows[] = { { -40.0, -50.0 }, { -48.0, -58.0 } };
    const juce::String texts[] = { "Nobody answered the letter.", "Outside, the rain began again." };
    constexpr double rate = 44100.0, lead = 0.3;

    lkunit::TempFolder temp;
    const auto pauseStart = (int) (lead * rate) + (int) lkunit::spokenWords (texts[0], temp.folder).size();
    const auto breathFrom = pauseStart + (int) (0.5 * rate), breathTo = breathFrom + (int) (0.4 * rate);

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("brown room tone at " + juce::String (row.roomDb, 1) + " dB, a breath at "
                      + juce::String (row.breathDb, 1) + " dB");
        juce::Random random (7);
        const auto amplitude = (float) (std::sqrt (3.0) * juce::Decibels::decibelsToGain (row.breathDb));
        const auto narration = narrate (temp.folder, { texts[0], texts[1] }, { 1.4 }, lead, 0.3, "brownnoise",
                                        row.roomDb, 0.0, [&] (int i)
        {
            // Faded in and out over 50 ms, as a breath swells and dies away.
            const auto ramp = std::min ({ 1.0f, (float) (i - breathFrom) / 2205.0f, (float) (breathTo - i) / 2205.0f });
            return i >= breathFrom && i < breathTo ? ramp * amplitude * (2.0f * random.nextFloat() - 1.0f) : 0.0f;
        });
        ASSERT_NE (narration.chapter, nullptr) << "espeak-ng and sox (scripts/deps) make the narration";
        ASSERT_EQ (narration.pieces.front().second, pauseStart);

        juce::AudioBuffer<float> played (1, (int) narration.chapter->length());
        float* channels[] = { played.getWritePointer (0), played.getWritePointer (0) };
        lk::readerFor (*narration.chapter) (channels, played.getNumSamples(), 0);
        const auto roomOver = loudestBlockOverDb (played, pauseStart + (int) (0.06 * rate), breathFrom);
        ASSERT_GT (loudestBlockOverDb (played, breathFrom, breathTo), roomOver + 12.0) << "the breath is heard over 1 kHz";

        juce::AudioBuffer<float> tone;
        ASSERT_TRUE (lk::makeRoomTone (*narration.chapter, 88200, tone, breathFrom));
        EXPECT_LE (loudestBlockOverDb (tone, 0, tone.getNumSamples()), roomOver + 3.0) << "room tone made of the breath";
    }
}

TEST (RoomTone, ALeadInABreathBreaksIsRoomToneOnBothSidesOfTheBreath)
{
    // One sentence after a lead-in of 1 s that holds a breath from 0.55 s to 0.85 s (noise
    // from 400 Hz to 4 kHz, swelling and dying away), and 0.3 s after the words, mastered:
    // the chapter's room tone lies before and after the breath, the longer stretch too
    // short for a lead-in by itself. Its tone was taken across the breath, standing 6 to 7
    // dB over the room tone above 1.5 kHz, or, with the breath louder, not made at all (the
    // export padded with digital silence). A lead-in that long is room tone on both sides
    // of the breath: the tone is made of it, and holds nothing over 1.5 kHz louder than the
    // room tone before the breath. Unmastered over quiet room tone, a breath peaking 40 dB over it
    // counts as the first word's start where the words are measured from (a lead-in of 0.55 s
    // then, too short by itself), and no tone was made: the lead-in is measured to the
    // words beyond a breath that far under them.
    struct Row { double roomDb, breathPeakOver; bool mastered; };
    const Row rows[] = { { -54.0, 12.0, true }, { -62.0, 12.0, true }, { -54.0, 20.0, true }, { -75.0, 40.0, false } };
    constexpr double rate = 44100.0;
    const auto breathFrom = (int) (0.55 * rate), breathTo = (int) (0.85 * rate);

    // The breath, peaking at 0 dBFS.
    std::vector<float> breath ((size_t) (breathTo - breathFrom));
    juce::Random random (5);
    juce::IIRFilter highPass, lowPass;
    highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 400.0));
    lowPass.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, 4000.0));
    float peak = 0.0f;

    for (size_t i = 0; i < breath.size(); ++i)
    {
        const auto swell = std::pow (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) i / (double) (breath.size() - 1)), 1.5);
        breath[i] = (float) swell * lowPass.processSingleSampleRaw (highPass.processSingleSampleRaw (2.0f * random.nextFloat() - 1.0f));
        peak = std::max (peak, std::abs (breath[i]));
    }

    for (auto& x : breath)
        x /= peak;

    lkunit::TempFolder temp;

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("pink room tone at " + juce::String (row.roomDb, 1) + " dB, a breath peaking "
                      + juce::String (row.breathPeakOver, 1) + " dB over it" + (row.mastered ? ", mastered" : ""));
        const auto amplitude = (float) juce::Decibels::decibelsToGain (row.roomDb + row.breathPeakOver);
        const auto narration = narrate (temp.folder, { "Halfway through the winter, the house grew silent." }, {}, 1.0, 0.3,
                                        "pinknoise", row.roomDb, 0.0, [&] (int i)
        {
            return i >= breathFrom && i < breathTo ? amplitude * breath[(size_t) (i - breathFrom)] : 0.0f;
        });
        ASSERT_NE (narration.chapter, nullptr) << "espeak-ng and sox (scripts/deps) make the narration";

        lk::AcxResult result;
        juce::String error;

        if (row.mastered)
        {
            ASSERT_TRUE (lk::masterChapter (*narration.chapter, temp.folder.getChildFile ("masters"), {}, result, error, nullptr))
                << error;
        }

        juce::AudioBuffer<float> played (1, (int) narration.chapter->length());
        float* channels[] = { played.getWritePointer (0), played.getWritePointer (0) };
        lk::readerFor (*narration.chapter) (channels, played.getNumSamples(), 0);
        const auto roomOver = loudestBlockOverDb (played, (int) (0.05 * rate), breathFrom - (int) (0.05 * rate));
        ASSERT_GT (loudestBlockOverDb (played, breathFrom, breathTo), roomOver + 6.0) << "the breath is heard over 1 kHz";

        juce::AudioBuffer<float> tone;
        ASSERT_TRUE (lk::makeRoomTone (*narration.chapter, 88200, tone, narration.chapter->length() / 2))
            << "the lead-in is room tone";
        EXPECT_LE (loudestBlockOverDb (tone, 0, tone.getNumSamples()), roomOver + 3.0) << "room tone made of the breath";
    }
}

TEST (RoomTone, AChapterWhoseSoftestStretchesAreWordsGivesNoToneOfThem)
{
    // One sentence read straight through, with no room tone before or after it and only a
    // comma's breath of a gap inside it: its quietest windows are the soft ends of words,
    // and everything but its loudest syllables passes for the room tone of its "pauses".
    // Whatever the room's level, there is no room tone here to take (the export then pads
    // with silence), or what is made is no louder than the room.
    struct Row { const char* text; const char* room; double db; };
    const Row rows[] = { { "Halfway through the winter, the house grew silent.", "pinknoise", -66.7 },
                         { "Halfway through the winter, the house grew silent.", "white", -44.0 },
                         { "Sometimes, in the evening, he would sing.", "pinknoise", -60.0 } };

    lkunit::TempFolder temp;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.text) + " over " + row.room + " at " + juce::String (row.db, 1) + " dB");
        const auto narration = narrate (temp.folder, { row.text }, {}, 0.0, 0.0, row.room, row.db);
        ASSERT_NE (narration.chapter, nullptr) << "espeak-ng and sox (scripts/deps) make the narration";

        juce::AudioBuffer<float> tone;

        if (lk::makeRoomTone (*narration.chapter, 88200, tone, narration.chapter->length() / 2))
        {
            EXPECT_LE (loudestBlockDb (tone, 0, tone.getNumSamples()), row.db + 6.0) << "room tone made of words";
        }
    }
}
