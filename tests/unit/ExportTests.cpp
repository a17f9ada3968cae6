// Chapter and selection export: the file holds what was asked for, failures
// leave the user's old file alone, bad settings cannot break the export, the
// ACX verdict reads as the panel needs, and an independent decoder agrees with
// what the export measured while it wrote an MP3.

#include <gtest/gtest.h>

#include "Chapter.h"
#include "Export.h"
#include "Ffmpeg.h"
#include "Mastering.h"
#include "Narration.h"
#include "SpeechEdges.h"
#include "UnitHelpers.h"

#include <cmath>
#include <iostream>
#include <array>
#include <limits>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace
{

/** Room noise of about -70 dB around a tone that speaks from `from` to `to` seconds. */
std::function<float (int)> voiceBetween (double rate, double from, double to, double hz = 300.0)
{
    auto random = std::make_shared<juce::Random> (4242);
    return [=] (int i)
    {
        const auto t = i / rate;
        auto x = (random->nextFloat() * 2.0f - 1.0f) * 0.0005f;

        if (t >= from && t < to)
            x += (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * hz * t));

        return x;
    };
}

/** The RMS of a whole file as an outside measure takes it: the mean square of every
    sample over the channels, digital silence included. */
double fileRmsDb (const float* interleaved, size_t frames, int channels)
{
    double squares = 0.0;

    for (size_t i = 0; i < frames * (size_t) channels; ++i)
        squares += (double) interleaved[i] * interleaved[i];

    return frames > 0 ? 10.0 * std::log10 (squares / (double) (frames * (size_t) channels) + 1e-30) : -200.0;
}

std::unique_ptr<juce::AudioFormatReader> openFile (const juce::File& file)
{
    return lkunit::openReader (file);
}

juce::AudioBuffer<float> readAll (const juce::File& file)
{
    auto reader = openFile (file);

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

/** Whether the file begins with the chapter's samples from sample `from` on (its first 64). */
bool beginsAt (const juce::AudioBuffer<float>& file, const juce::AudioBuffer<float>& played, int from)
{
    return file.getNumSamples() >= 64 && from >= 0 && from + 64 <= played.getNumSamples()
        && std::equal (file.getReadPointer (0), file.getReadPointer (0) + 64, played.getReadPointer (0, from));
}

/** The first of frames lowest to highest (of frameLength samples) the file begins at; -1 at none. */
int frameItBeginsAt (const juce::AudioBuffer<float>& file, const juce::AudioBuffer<float>& played, int lowest, int highest,
                     int frameLength)
{
    for (auto k = lowest; k <= highest; ++k)
        if (beginsAt (file, played, k * frameLength))
            return k;

    return -1;
}

lk::ExportSettings floatWav (double head, double tail)
{
    lk::ExportSettings s;
    s.format = 1;
    s.head = head;
    s.tail = tail;
    return s;
}

/** A sentence's voice at t seconds: 170 Hz, its loudness coming and going four times a second. */
double sentenceVoiceAt (double t, double from, double amplitude)
{
    return amplitude * (0.6 + 0.4 * std::sin (juce::MathConstants<double>::twoPi * 4.0 * (t - from)))
         * std::sin (juce::MathConstants<double>::twoPi * 170.0 * t);
}

/** White room tone at levelDb (RMS), one sample. */
double whiteRoomTone (juce::Random& random, double levelDb)
{
    return std::sqrt (3.0) * std::pow (10.0, levelDb / 20.0) * (random.nextDouble() * 2.0 - 1.0);
}

/** A take of `seconds` at 44.1 kHz written into the folder: white room tone (seeded) at the
    level and a voice, each as shape (t, roomDb, voice) sets them at t seconds, roomDb
    starting at floorDb and voice at 0. */
juce::File writeVoiceOverRoomTone (const juce::File& folder, double seconds, int seed, double floorDb,
                                   const std::function<void (double, double&, double&)>& shape)
{
    juce::Random random (seed);

    return lkunit::writeWav (folder.getChildFile ("mastered.wav"), (int) (seconds * 44100.0), [&] (int i)
    {
        auto roomDb = floorDb;
        double voice = 0.0;
        shape (i / 44100.0, roomDb, voice);
        return (float) (voice + whiteRoomTone (random, roomDb));
    });
}

/** A rendered take exported beside it as a mastered chapter, lamp lit, as a float WAV with
    a 0.75 s head and a 3.5 s tail: the file's samples, none where the export fails or
    measures no edges (error says why). */
juce::AudioBuffer<float> exportAsMastered (const juce::File& source, double rate, lk::AcxResult& r, juce::String& error)
{
    lkunit::FileChapter c (source, rate, 1);
    c.chapter.markRangeMastered (0, c.chapter.length());
    const auto out = source.getSiblingFile ("out.wav");

    if (! lk::exportChapter (c.chapter, out, floatWav (0.75, 3.5), r, error, {}))
        return {};

    if (! r.edgesMeasured)
    {
        error = "the export measured no edges";
        return {};
    }

    return readAll (out);
}

} // namespace

//==============================================================================
TEST (ExportChapter, HeadAndTailAreCutOrPaddedToTheAskedLength)
{
    lkunit::TempFolder temp;
    const double rate = 44100.0;
    // 2 s of lead-in, 3 s of speech, 1 s of run-out.
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 264600, voiceBetween (rate, 2.0, 5.0));
    lkunit::FileChapter c (source, rate, 1);

    lk::AcxResult result;
    juce::String error;
    const auto out = temp.folder.getChildFile ("out.wav");
    ASSERT_TRUE (lk::exportChapter (c.chapter, out, floatWav (0.75, 3.5), result, error, {})) << error;

    // Speech found at 88200..220500: 0.75 s before it is kept, all of the second
    // after it, and 2.5 s of padding follow.
    const auto file = readAll (out);
    ASSERT_EQ (file.getNumChannels(), 1);
    ASSERT_EQ (file.getNumSamples(), 264600 - 55125 + 110250);

    juce::AudioBuffer<float> played (1, 264600);
    c.chapter.read (played, 264600, 0);

    for (int i = 0; i < 264600 - 55125; ++i)
        ASSERT_EQ (file.getSample (0, i), played.getSample (0, 55125 + i)) << "sample " << i;

    const auto padding = file.getNumSamples() - 110250;
    EXPECT_LT (file.getMagnitude (0, padding, 110250), 0.003f) << "the padding is quiet";
    EXPECT_LT (file.getMagnitude (0, file.getNumSamples() - 8, 8), 1.0e-5f) << "and fades to silence at the end";

    EXPECT_EQ (result.sampleRate, 44100.0);
    EXPECT_FALSE (lk::writingFileFor (out).exists());
}

TEST (ExportChapter, WithoutHeadAndTailTheFileIsMeasuredAsStartingAndEndingOnSpeech)
{
    lkunit::TempFolder temp;
    const double rate = 44100.0;
    // 0.75 s of lead-in, two sentences with a pause between them and 3.5 s of run-out;
    // lead-in and run-out are both cut by an export that adds none.
    auto first = voiceBetween (rate, 0.75, 3.0), second = voiceBetween (rate, 4.0, 6.0);
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 418950,
                                          [&] (int i) { return i < 154350 ? first (i) : second (i); });
    lkunit::FileChapter c (source, rate, 1);

    lk::AcxResult result;
    juce::String error;
    ASSERT_TRUE (lk::exportChapter (c.chapter, temp.folder.getChildFile ("out.wav"), floatWav (0.0, 0.0), result, error, {}))
        << error;

    EXPECT_TRUE (result.edgesMeasured);
    EXPECT_EQ (result.head, 0.0);
    EXPECT_EQ (result.tail, 0.0);
    EXPECT_EQ (lk::acxVerdictOf (result).text, "The head is 0.00 s; ACX wants 0.5 to 1");
}

TEST (ExportChapter, WithoutHeadAndTailAChapterThatEndsOnAWordKeepsItsLastPartialBlock)
{
    // 20 ms frames of 882 samples; the chapter is 250 of them and 481 or 5 samples more.
    // Speech from 0.75 s (inside frame 37) runs to the very end, or stops where the whole
    // frames do and leaves the partial frame to room tone, or to the decay of its last
    // word at about -44 dB: a level that stands out of the room tone only when the
    // partial frame is measured over the samples it has.
    struct Case { const char* what; int length; double speechTo; bool decay; int fileEnd; };
    const Case cases[] = {
        { "ends on a word", 220981, 10.0, false, 220981 },
        { "ends in room tone", 220981, 220500 / 44100.0, false, 220500 },
        { "ends on a word in a 5-sample block", 220505, 10.0, false, 220505 },
        { "ends on a word's decay in a 5-sample block", 220505, 220500 / 44100.0, true, 220505 },
    };

    for (const auto& c : cases)
    {
        lkunit::TempFolder temp;
        const double rate = 44100.0;
        auto voice = voiceBetween (rate, 0.75, c.speechTo);
        const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), c.length, [&] (int i)
        {
            const auto x = voice (i);
            return c.decay && i >= 220500 ? x + ((i & 1) != 0 ? 0.006f : -0.006f) : x;
        });
        lkunit::FileChapter chapter (source, rate, 1);

        lk::AcxResult result;
        juce::String error;
        const auto out = temp.folder.getChildFile ("out.wav");
        ASSERT_TRUE (lk::exportChapter (chapter.chapter, out, floatWav (0.0, 0.0), result, error, {})) << error;

        // The file starts at the frame that holds the speech's first sample.
        constexpr int speechFrom = 33075 / 882 * 882;
        const auto file = readAll (out);
        ASSERT_EQ (file.getNumSamples(), c.fileEnd - speechFrom) << c.what;

        juce::AudioBuffer<float> played (1, c.length);
        chapter.chapter.read (played, c.length, 0);

        for (int i = 0; i < file.getNumSamples(); ++i)
            ASSERT_EQ (file.getSample (0, i), played.getSample (0, speechFrom + i)) << c.what << ", sample " << i;
    }
}

TEST (ExportChapter, WithoutAHeadTheCutKeepsItsFirstWordsSoftOnset)
{
    // Pink room tone at -50 dB, and a sentence from 0.8 s (frame 40 of the search's 20 ms)
    // whose first sound, a soft hiss, rises out of the room tone over the frames before
    // it: in the band where speech is it lifts them over what the room tone's frames reach
    // but not 3 dB over that, and over the full band, which the room tone's low end fills,
    // hardly at all. A listener hears it; a cut with no head keeps it, up to the 40 ms a
    // word's onset rises over. A word with no such onset is cut at its own frame, and a
    // head of 0.75 s is laid from the word either way.
    constexpr double rate = 44100.0, floorDb = -50.0, wordFrom = 0.8, wordTo = 4.0;
    constexpr int frame = 882, wordFrame = 40, length = (int) (6.0 * rate);

    struct Case { const char* what; double onsetSeconds, onsetDb; int cutFrame; };
    const Case cases[] = {
        { "no onset", 0.0, -200.0, wordFrame },
        { "a hiss of 40 ms", 0.04, -56.0, wordFrame - 2 },
        { "a hiss of 20 ms", 0.02, -56.0, wordFrame - 1 },
        { "a hiss of 80 ms", 0.08, -56.0, wordFrame - 2 },
    };

    lkunit::TempFolder temp;
    const auto room = lkunit::roomTone ("pinknoise", length, floorDb, temp.folder);
    ASSERT_EQ ((int) room.size(), length) << "sox (scripts/deps) makes the room tone";

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        juce::Random hiss (7);
        const auto onsetFrom = (int) std::lround ((wordFrom - k.onsetSeconds) * rate), onsetTo = (int) std::lround (wordFrom * rate);

        const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), length, [&] (int i)
        {
            const auto t = i / rate;
            auto x = (double) room[(size_t) i];

            if (t >= wordFrom && t < wordTo)
                x += sentenceVoiceAt (t, wordFrom, 0.1);
            else if (i >= onsetFrom && i < onsetTo)
                x += whiteRoomTone (hiss, k.onsetDb);

            return (float) x;
        });

        lkunit::FileChapter c (source, rate, 1);
        juce::AudioBuffer<float> played (1, (int) c.chapter.length());
        c.chapter.read (played, played.getNumSamples(), 0);

        lk::AcxResult r;
        juce::String error;
        const auto dark = temp.folder.getChildFile ("dark.wav");
        ASSERT_TRUE (lk::exportChapter (c.chapter, dark, floatWav (0.0, 0.0), r, error, {})) << error;
        const auto cut = readAll (dark);
        ASSERT_GT (cut.getNumSamples(), 64);

        EXPECT_EQ (frameItBeginsAt (cut, played, wordFrame - 4, wordFrame + 1, frame), k.cutFrame)
            << "the frame the cut copies the chapter from";

        const auto lit = temp.folder.getChildFile ("lit.wav");
        ASSERT_TRUE (lk::exportChapter (c.chapter, lit, floatWav (0.75, 0.0), r, error, {})) << error;
        const auto file = readAll (lit);
        const auto headFrom = wordFrame * frame - (int) std::llround (0.75 * rate);
        ASSERT_GT (file.getNumSamples(), 64);
        EXPECT_TRUE (beginsAt (file, played, headFrom)) << "the head is laid from the word";
    }
}

TEST (ExportChapter, PaddingIsRoomToneFadedAtTheFileEnds)
{
    lkunit::TempFolder temp;
    const double rate = 44100.0;

    // 0.1 s of lead-in, speech with a two-second pause in it, 0.2 s of run-out:
    // both ends need padding, and the pause has room tone to give.
    auto first = voiceBetween (rate, 0.1, 1.5), second = voiceBetween (rate, 3.5, 5.0);
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 229320,
                                          [&] (int i) { return i < 154350 ? first (i) : second (i); }, rate, 2);
    lkunit::FileChapter c (source, rate, 2);

    auto settings = floatWav (0.75, 3.5);
    settings.mono = true;
    lk::AcxResult result;
    juce::String error;
    const auto out = temp.folder.getChildFile ("out.wav");
    ASSERT_TRUE (lk::exportChapter (c.chapter, out, settings, result, error, {})) << error;

    const auto file = readAll (out);
    ASSERT_EQ (file.getNumChannels(), 1);

    const int headPadding = 33075 - 4410, tailPadding = 154350 - 8820;
    ASSERT_EQ (file.getNumSamples(), headPadding + 229320 + tailPadding);

    // Room tone, not silence, and no louder than the room.
    const auto tailStart = file.getNumSamples() - tailPadding;
    const auto middle = file.getRMSLevel (0, tailStart + 10000, tailPadding - 20000);
    EXPECT_GT (middle, 1.0e-5f);
    EXPECT_LT (middle, 0.001f);

    // Each end of the file fades in or out over 110 ms of padding.
    EXPECT_LT (std::abs (file.getSample (0, 0)), 1.0e-5f);
    EXPECT_LT (std::abs (file.getSample (0, file.getNumSamples() - 1)), 1.0e-5f);
    EXPECT_LT (file.getRMSLevel (0, 0, 200), file.getRMSLevel (0, 6000, 4000));
    EXPECT_LT (file.getRMSLevel (0, file.getNumSamples() - 200, 200),
               file.getRMSLevel (0, file.getNumSamples() - 10000, 4000));

    // The chapter's own audio is not faded: it follows the head padding as it plays, folded.
    juce::AudioBuffer<float> played (2, 100);
    c.chapter.read (played, 100, 0);

    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (file.getSample (0, headPadding + i), played.getSample (0, i) * 0.5f + played.getSample (1, i) * 0.5f);

    EXPECT_TRUE (result.head > 0.5 && result.head < 1.0) << result.head;
    EXPECT_TRUE (result.tail > 3.0 && result.tail < 4.0) << result.tail;
}

TEST (ExportChapter, ChannelsFollowTheMonoSetting)
{
    lkunit::TempFolder temp;
    const double rate = 44100.0;
    auto tone = [] (int i) { return 0.4f * std::sin ((float) i * 0.05f); };
    const auto stereoFile = lkunit::writeWav (temp.folder.getChildFile ("stereo.wav"), 8820, tone, rate, 2);
    const auto monoFile = lkunit::writeWav (temp.folder.getChildFile ("mono.wav"), 8820, tone, rate, 1);
    lkunit::FileChapter stereo (stereoFile, rate, 2), mono (monoFile, rate, 1);

    struct Case { lk::Chapter* chapter; bool foldToMono; int channels; const char* what; };
    const Case cases[] = { { &stereo.chapter, true, 1, "stereo folded" },
                           { &stereo.chapter, false, 2, "stereo kept" },
                           { &mono.chapter, false, 1, "mono stays mono" } };

    for (auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        auto settings = floatWav (0.0, 0.0);
        settings.mono = k.foldToMono;
        lk::AcxResult result;
        juce::String error;
        const auto out = temp.folder.getChildFile ("out.wav");
        ASSERT_TRUE (lk::exportChapter (*k.chapter, out, settings, result, error, {})) << error;

        const auto file = readAll (out);
        ASSERT_EQ (file.getNumChannels(), k.channels);
        ASSERT_EQ (file.getNumSamples(), 8820);

        juce::AudioBuffer<float> played (2, 8820);
        k.chapter->read (played, 8820, 0);

        for (int i = 0; i < 8820; ++i)
        {
            if (k.foldToMono)
            {
                ASSERT_EQ (file.getSample (0, i), played.getSample (0, i) * 0.5f + played.getSample (1, i) * 0.5f);
            }
            else
            {
                for (int ch = 0; ch < k.channels; ++ch)
                    ASSERT_EQ (file.getSample (ch, i), played.getSample (ch, i));
            }
        }
    }
}

TEST (ExportChapter, SettingsOutsideTheirRangeStillExportSafely)
{
    lkunit::TempFolder temp;
    const double rate = 44100.0;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 22050,
                                          [] (int i) { return 0.3f * std::sin ((float) i * 0.03f); });
    lkunit::FileChapter c (source, rate, 1);
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    // A short chapter (under two 50 ms blocks it would be judged whole anyway;
    // this one sounds throughout) keeps all of itself; the edges are padded.
    struct Case { double head, tail, exportRate; int expectedLength; const char* what; };
    const Case cases[] = { { 0.0, 0.0, 0.0, 22050, "rate 0 means 44100" },
                           { 0.0, 0.0, -48000.0, 22050, "a negative rate means 44100" },
                           { 0.0, 0.0, nan, 22050, "no rate at all means 44100" },
                           { nan, -2.0, 44100.0, 22050, "no head and a negative tail add nothing" },
                           { 0.5, inf, 44100.0, 22050 + 22050 + 60 * 44100, "an endless tail stops at a minute" } };

    for (auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        auto settings = floatWav (k.head, k.tail);
        settings.exportRate = k.exportRate;
        lk::AcxResult result;
        juce::String error;
        const auto out = temp.folder.getChildFile ("out.wav");
        ASSERT_TRUE (lk::exportChapter (c.chapter, out, settings, result, error, {})) << error;

        auto reader = openFile (out);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ (reader->lengthInSamples, k.expectedLength);
        EXPECT_EQ (result.sampleRate, 44100.0);
    }
}

TEST (ExportChapter, WavFormatsAreWhatTheyClaim)
{
    lkunit::TempFolder temp;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 4410,
                                          [] (int i) { return (i % 3 == 0 ? 1.5f : 0.25f); });
    lkunit::FileChapter c (source, 44100.0, 1);

    for (int format : { 0, 1 })
    {
        SCOPED_TRACE ("format " + juce::String (format));
        lk::ExportSettings settings = floatWav (0.0, 0.0);
        settings.format = format;
        lk::AcxResult result;
        juce::String error;
        const auto out = temp.folder.getChildFile ("out.wav");
        ASSERT_TRUE (lk::exportChapter (c.chapter, out, settings, result, error, {})) << error;

        auto reader = openFile (out);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->bitsPerSample, format == 0 ? 24 : 32);
        EXPECT_EQ (reader->usesFloatingPointData, format == 1);

        // 24-bit clips beyond full scale; float keeps the value.
        juce::AudioBuffer<float> audio (1, 3);
        reader->read (&audio, 0, 3, 0, true, false);
        EXPECT_NEAR (audio.getSample (0, 0), format == 0 ? 1.0f : 1.5f, 1.0e-6f);
        EXPECT_NEAR (audio.getSample (0, 1), 0.25f, 1.0e-6f);
    }
}

//==============================================================================
// Failures: nothing half-written is left as the target, and the user's old
// file survives every failure.

TEST (ExportFailures, RefusalsLeaveNothingBehind)
{
    lkunit::TempFolder temp;
    lk::Chapter empty;
    lk::AcxResult result;
    juce::String error;

    const auto out = temp.folder.getChildFile ("out.wav");
    EXPECT_FALSE (lk::exportChapter (empty, out, floatWav (0.75, 3.5), result, error, {}));
    EXPECT_EQ (error, "There is nothing to export yet.");
    EXPECT_FALSE (out.exists());
    EXPECT_FALSE (lk::writingFileFor (out).exists());
    EXPECT_EQ (result.rms, -200.0);

    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 4410,
                                          [] (int i) { return 0.3f * std::sin ((float) i * 0.03f); });
    lkunit::FileChapter c (source, 44100.0, 1);
    const auto nowhere = temp.folder.getChildFile ("missing").getChildFile ("out.mp3");
    EXPECT_FALSE (lk::exportChapter (c.chapter, nowhere, floatWav (0.75, 3.5), result, error, {}));
    EXPECT_EQ (error, "Could not write to " + nowhere.getParentDirectory().getFullPathName());
    EXPECT_FALSE (nowhere.getParentDirectory().exists());

    // An encoder that refuses the rate names it, and the old file stays.
    const auto old = temp.folder.getChildFile ("old.mp3");
    ASSERT_TRUE (old.replaceWithText ("the user's previous export"));
    auto tooHigh = floatWav (0.75, 3.5);
    tooHigh.format = 2;
    tooHigh.exportRate = 100000.0;
    EXPECT_FALSE (lk::exportChapter (c.chapter, old, tooHigh, result, error, {}));
    EXPECT_EQ (error, "The mp3 encoder would not accept 320 kbps at 100.0 kHz.");
    EXPECT_EQ (old.loadFileAsString(), "the user's previous export");
    EXPECT_FALSE (lk::writingFileFor (old).exists());

    EXPECT_FALSE (lk::exportRange (c.chapter, 0, 100, nowhere, error));
    EXPECT_EQ (error, "Could not write to " + nowhere.getParentDirectory().getFullPathName());

    for (auto range : { std::make_pair<juce::int64, juce::int64> (5000, 9000),
                        std::make_pair<juce::int64, juce::int64> (-500, 0),
                        std::make_pair<juce::int64, juce::int64> (300, 200) })
    {
        const auto clip = temp.folder.getChildFile ("clip.wav");
        EXPECT_FALSE (lk::exportRange (c.chapter, range.first, range.second, clip, error));
        EXPECT_EQ (error, "Select the part you want before exporting it.");
        EXPECT_FALSE (clip.exists());
        EXPECT_FALSE (lk::writingFileFor (clip).exists());
    }
}

TEST (ExportFailures, StoppingKeepsTheOldFile)
{
    lkunit::TempFolder temp;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 88200, voiceBetween (44100.0, 0.5, 1.5));
    lkunit::FileChapter c (source, 44100.0, 1);

    for (int format : { 1, 2 })
    {
        const auto out = temp.folder.getChildFile (format == 1 ? "old.wav" : "old.mp3");
        ASSERT_TRUE (out.replaceWithText ("the user's previous export"));

        auto settings = floatWav (0.75, 3.5);
        settings.format = format;
        lk::AcxResult result;
        juce::String error;
        int calls = 0;

        EXPECT_FALSE (lk::exportChapter (c.chapter, out, settings, result, error,
                                         [&] (double) { return ++calls < 3; }));
        EXPECT_EQ (error, "Stopped.");
        EXPECT_EQ (calls, 3);
        EXPECT_EQ (out.loadFileAsString(), "the user's previous export");
        EXPECT_FALSE (lk::writingFileFor (out).exists());
        EXPECT_EQ (result.rms, -200.0) << "the result is left alone";
    }
}

TEST (ExportFailures, AFailedMoveLeavesTheTargetAndKeepsTheNewFile)
{
    lkunit::TempFolder temp;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 44100, voiceBetween (44100.0, 0.2, 0.8));
    lkunit::FileChapter c (source, 44100.0, 1);

    // A target that a file cannot be renamed over, made while the export runs (one there
    // before is refused at once): a folder holding the user's work.
    const auto target = temp.folder.getChildFile ("chapter.wav");
    const auto madeFolder = [target] (double)
    {
        if (! target.isDirectory())
            target.createDirectory() && target.getChildFile ("keep.txt").replaceWithText ("precious");

        return true;
    };

    lk::AcxResult result;
    juce::String error;
    EXPECT_FALSE (lk::exportChapter (c.chapter, target, floatWav (0.75, 3.5), result, error, madeFolder));
    EXPECT_EQ (error, "Wrote the file but could not put it in place.");
    EXPECT_EQ (target.getChildFile ("keep.txt").loadFileAsString(), "precious");

    const auto written = lk::writingFileFor (target);
    ASSERT_TRUE (written.existsAsFile()) << "the new file stays for the user";
    EXPECT_NE (openFile (written), nullptr);
    EXPECT_GT (result.rms, -200.0) << "the result of what was written is filled";
}

TEST (ExportFailures, AnOutputThatIsNotAFileIsRefusedBeforeAnythingIsWritten)
{
    lkunit::TempFolder temp;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 44100, voiceBetween (44100.0, 0.2, 0.8));
    lkunit::FileChapter c (source, 44100.0, 1);

    const auto pipe = temp.folder.getChildFile ("pipe.wav");
    const auto folder = temp.folder.getChildFile ("folder.wav");
    const auto device = temp.folder.getChildFile ("device.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_TRUE (folder.createDirectory());

    // A device node made here, never in /dev; only a process that may make one does.
    std::vector<std::pair<juce::File, juce::String>> targets { { pipe, "a named pipe" }, { folder, "a folder" } };

    if (::mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0644, makedev (1, 3)) == 0)
        targets.push_back ({ device, "a device" });
    else
        std::cout << "skip  a device node as the export: this process may not make one\n";

    const auto kindOf = [] (const juce::File& f)
    {
        struct stat info;
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : (mode_t) 0;
    };

    for (const auto& [target, what] : targets)
    {
        SCOPED_TRACE (target.getFileName());
        const auto kind = kindOf (target);
        const auto sentence = target.getFullPathName() + " is " + what + ": the output must be a file.";

        for (int format : { 0, 2 })
        {
            auto settings = floatWav (0.75, 3.5);
            settings.format = format;
            lk::AcxResult result;
            juce::String error;
            int calls = 0;
            EXPECT_FALSE (lk::exportChapter (c.chapter, target, settings, result, error, [&calls] (double) { return ++calls > 0; }));
            EXPECT_EQ (error, sentence);
            EXPECT_EQ (calls, 0) << "nothing was exported";
        }

        juce::String error;
        EXPECT_FALSE (lk::exportRange (c.chapter, 0, 20000, target, error));
        EXPECT_EQ (error, sentence);
        EXPECT_EQ (kindOf (target), kind);
        EXPECT_FALSE (lk::writingFileFor (target).exists());
    }

    // A link as the output is replaced by the export, and what it led to is left.
    const auto link = temp.folder.getChildFile ("link.wav");
    ASSERT_EQ (::symlink ("pipe.wav", link.getFullPathName().toRawUTF8()), 0);
    lk::AcxResult result;
    juce::String error;
    EXPECT_TRUE (lk::exportChapter (c.chapter, link, floatWav (0.75, 3.5), result, error, {})) << error;
    EXPECT_EQ (kindOf (link), (mode_t) S_IFREG);
    EXPECT_EQ (kindOf (pipe), (mode_t) S_IFIFO);
}

TEST (ExportFailures, AnExportKilledOverAnOldFileLeavesItAndTheNextExportClearsWhatWasLeft)
{
    lkunit::TempFolder temp;

    if (! lkunit::keepsWritingMarks (temp.folder))
        GTEST_SKIP() << "this file system keeps no extended attributes: a killed export's temporary stays";

    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 88200, voiceBetween (44100.0, 0.5, 1.5));
    lkunit::FileChapter c (source, 44100.0, 1);
    const auto target = temp.folder.getChildFile ("chapter.wav");
    ASSERT_TRUE (target.replaceWithText ("the user's previous export"));

    // Killed in the middle of writing, as a window closed from outside would be.
    EXPECT_TRUE (lkunit::diesOfAKill ([&c, target]
    {
        lk::AcxResult result;
        juce::String error;
        int calls = 0;
        lk::exportChapter (c.chapter, target, floatWav (0.75, 3.5), result, error, [&calls] (double)
        {
            if (++calls == 3)
                lkunit::killThisProcess();

            return true;
        });
    }));

    EXPECT_EQ (target.loadFileAsString(), "the user's previous export");
    ASSERT_TRUE (lk::writingFileFor (target).existsAsFile()) << "the kill left the export's temporary";

    lk::AcxResult result;
    juce::String error;
    ASSERT_TRUE (lk::exportChapter (c.chapter, target, floatWav (0.75, 3.5), result, error, {})) << error;
    EXPECT_NE (openFile (target), nullptr);

    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (temp.folder, false, "*", juce::File::findFiles))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "chapter.wav", "in.wav" })) << names.joinIntoString (" ");
}

TEST (ExportFailures, ASuccessfulExportReplacesTheOldFileWhole)
{
    lkunit::TempFolder temp;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 44100, voiceBetween (44100.0, 0.2, 0.8));
    lkunit::FileChapter c (source, 44100.0, 1);

    for (int which : { 0, 1 })
    {
        const auto target = temp.folder.getChildFile (which == 0 ? "chapter.wav" : "clip.wav");
        ASSERT_TRUE (target.replaceWithText (juce::String::repeatedString ("old", 300000)));

        lk::AcxResult result;
        juce::String error;
        auto settings = floatWav (0.75, 3.5);
        settings.format = 0;
        ASSERT_TRUE (which == 0 ? lk::exportChapter (c.chapter, target, settings, result, error, {})
                                : lk::exportRange (c.chapter, 0, 44100, target, error)) << error;

        auto reader = openFile (target);
        ASSERT_NE (reader, nullptr);
        const auto data = (juce::int64) reader->lengthInSamples * reader->numChannels * reader->bitsPerSample / 8;
        EXPECT_GE (target.getSize(), data);
        EXPECT_LT (target.getSize(), data + 1024) << "nothing of the old, longer file is left at its end";
        EXPECT_FALSE (lk::writingFileFor (target).exists());
    }
}

TEST (ExportRange, StereoAtItsOwnRate)
{
    lkunit::TempFolder temp;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 48000,
                                          [] (int i) { return 0.5f * std::sin ((float) i * 0.01f); }, 48000.0, 2);
    lkunit::FileChapter c (source, 48000.0, 2);

    juce::String error;
    const auto clip = temp.folder.getChildFile ("clip.wav");
    ASSERT_TRUE (lk::exportRange (c.chapter, 1000, 3000, clip, error)) << error;

    auto reader = openFile (clip);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ ((int) reader->numChannels, 2);
    EXPECT_EQ ((int) reader->bitsPerSample, 24);
    ASSERT_EQ (reader->lengthInSamples, 2000);

    juce::AudioBuffer<float> file (2, 2000), played (2, 2000);
    reader->read (&file, 0, 2000, 0, true, true);
    c.chapter.read (played, 2000, 1000);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 2000; ++i)
            ASSERT_NEAR (file.getSample (ch, i), played.getSample (ch, i), 1.0 / 8388608.0 + 1e-9);
}

//==============================================================================
TEST (AcxVerdict, ReadsAsThePanelSaysIt)
{
    auto good = []
    {
        lk::AcxResult r;
        r.rms = -19.4;
        r.peak = -3.5;
        r.floor = -62.0;
        r.seconds = 60.0;
        r.head = 0.75;
        r.tail = 3.5;
        r.edgesMeasured = true;
        r.headFloor = r.tailFloor = -70.0;
        r.headPeak = r.tailPeak = -58.0;
        return r;
    };

    struct Case { std::function<void (lk::AcxResult&)> change; bool passes; const char* text; };
    const Case cases[] = {
        { [] (lk::AcxResult&) {}, true, "Meets ACX specifications" },
        { [] (lk::AcxResult& r) { r.edgesMeasured = false; r.head = r.tail = 0.0; }, true, "Meets ACX specifications" },
        { [] (lk::AcxResult& r) { r.head = r.tail = 0.0; }, false, "The head is 0.00 s; ACX wants 0.5 to 1" },
        { [] (lk::AcxResult& r) { r.sampleRate = 48000.0; }, false, "48 kHz master -- not an ACX file" },
        { [] (lk::AcxResult& r) { r.sampleRate = 48000.0; r.rms = -40.0; }, false, "48 kHz master -- not an ACX file" },
        { [] (lk::AcxResult& r) { r.head = 0.4; }, false, "The head is 0.40 s; ACX wants 0.5 to 1" },
        { [] (lk::AcxResult& r) { r.tail = 5.2; }, false, "The tail is 5.20 s; ACX wants 1 to 5" },
        { [] (lk::AcxResult& r) { r.tailPeak = -36.0; }, false, "There is something in the head or the tail" },
        { [] (lk::AcxResult& r) { r.headFloor = -55.0; }, false, "There is something in the head or the tail" },
        { [] (lk::AcxResult& r) { r.rms = -24.0; }, false, "Does not meet ACX specifications" },
        { [] (lk::AcxResult& r) { r.rms = -24.0; r.head = 2.0; }, false, "The head is 2.00 s; ACX wants 0.5 to 1" },
        { [] (lk::AcxResult& r) { r.rms = -23.0; r.peak = -3.0; r.floor = -60.0; }, true, "Meets ACX specifications" },
        { [] (lk::AcxResult& r) { r.rms = -18.0; r.head = 0.45; r.tail = 5.05; }, true, "Meets ACX specifications" },
        { [] (lk::AcxResult& r) { r.sampleRate = 44100.9; }, true, "Meets ACX specifications" },
    };

    for (auto& k : cases)
    {
        auto r = good();
        k.change (r);
        const auto v = lk::acxVerdictOf (r);
        EXPECT_EQ (v.passes, k.passes) << k.text;
        EXPECT_EQ (v.text, k.text);
    }

    // An unmeasured result fails its levels but not its rate.
    const auto unmeasured = lk::acxVerdictOf (lk::AcxResult());
    EXPECT_TRUE (unmeasured.ratePasses);
    EXPECT_FALSE (unmeasured.levelsPass);
    EXPECT_FALSE (unmeasured.edgesMeasured);
}

//==============================================================================
namespace
{

/** The shift s in [from, to] for which a[at + i] is b[at - s + i] within tolerance over
    64 samples, nearest to 0 first; std::numeric_limits<int>::min() when there is none. */
int shiftBetween (const float* a, int aLength, const float* b, int bLength, int at, int from, int to, float tolerance)
{
    for (int distance = 0; distance <= std::max (std::abs (from), std::abs (to)); ++distance)
    {
        for (const auto s : { distance, -distance })
        {
            if (s < from || s > to || at - s < 0 || at - s + 64 > bLength || at + 64 > aLength)
                continue;

            int i = 0;
            while (i < 64 && std::abs (a[at + i] - b[at - s + i]) <= tolerance)
                ++i;

            if (i == 64)
                return s;
        }
    }

    return std::numeric_limits<int>::min();
}

/** The squared difference of a[at ..] and b[at - s ..] over 4096 samples. */
double differenceAt (const float* a, const float* b, int at, int s)
{
    double squares = 0.0;

    for (int i = 0; i < 4096; ++i)
        squares += ((double) a[at + i] - (double) b[at - s + i]) * ((double) a[at + i] - (double) b[at - s + i]);

    return squares;
}

} // namespace

TEST (ExportChapter, ANarrationsHeadAndTailEndWhereItsWordsDo)
{
    // Sentences that open and close on soft sounds (a fricative, a breath, the burst after
    // a stop's closure), 0.75 s after the start of room tone and 3.5 s before its end (a
    // few with more or less of it), mastered with the defaults and exported with a head
    // of 0.75 s and a tail of 3.5 s as WAV 24, MP3 320 and MP3 192. The export cuts where
    // the words and their decay have settled into the room tone, never where the de-noise
    // behind them is still letting go, and the measurement of the file finds the same
    // edges, so the verdict on the file the program made is true: ffmpeg's decoding of the
    // file, with the words where the chapter put them, has room tone only (RMS at or under
    // -60 dB, peaks at or under -50 dB) before the head's end and after the tail's start,
    // once the de-noise has let go, 0.5 to 1 s of it before the words and 1 to 5 s after
    // them, and it meets the ACX specifications where that room tone does. A knock 1 s
    // after the words is named.
    const auto ffmpeg = lkunit::findProgram ("ffmpeg");
    ASSERT_TRUE (ffmpeg.existsAsFile()) << "ffmpeg (scripts/deps) decodes the exports";

    constexpr double rate = 44100.0, head = 0.75, tail = 3.5;
    constexpr int frame = 882;
    const auto headSamples = (int) (head * rate), tailSamples = (int) (tail * rate);
    const juce::String white ("white"), pink ("pinknoise"), brown ("brownnoise");

    enum class Words { asSpoken, softFricativeFirst, longDecayAfter, knockInTheTail };
    struct Row { int text; juce::String room; double roomDb; Words words; double before = head, after = tail; };
    std::vector<Row> rows;

    // Each narration over white room tone at -64 to -68 dB, and over room tone at -60.5,
    // -62 and -63 dB, half of them pink and half brown at each level.
    for (int text = 0; text < 4; ++text)
        for (const auto db : { -64.0, -66.0, -68.0 })
            rows.push_back ({ text, white, db, Words::asSpoken });

    for (int level = 0; level < 3; ++level)
        for (int text = 0; text < 4; ++text)
            rows.push_back ({ text, (text + level) % 2 == 0 ? pink : brown, std::array<double, 3> { -60.5, -62.0, -63.0 }[(size_t) level],
                              Words::asSpoken });

    rows.push_back ({ 1, pink, -60.5, Words::softFricativeFirst });
    rows.push_back ({ 2, brown, -63.0, Words::softFricativeFirst });
    rows.push_back ({ 0, white, -64.0, Words::longDecayAfter });
    rows.push_back ({ 3, white, -66.0, Words::longDecayAfter });
    rows.push_back ({ 1, pink, -62.0, Words::longDecayAfter });
    rows.push_back ({ 2, brown, -60.5, Words::longDecayAfter });
    rows.push_back ({ 1, pink, -62.0, Words::knockInTheTail });

    // Recorded with less room tone before the words than the head asked for and more after
    // them than the tail, and the other way round.
    rows.push_back ({ 0, pink, -62.0, Words::asSpoken, 0.2, 6.0 });
    rows.push_back ({ 1, brown, -60.5, Words::asSpoken, 0.4, 0.3 });
    rows.push_back ({ 0, white, -66.0, Words::asSpoken, 2.0, 1.2 });

    lkunit::TempFolder temp;
    std::vector<std::vector<float>> spoken;

    for (const auto& sentence : lkunit::softEdgedNarrations())
    {
        spoken.push_back (lkunit::spokenWords (sentence, temp.folder));
        ASSERT_FALSE (spoken.back().empty()) << "espeak-ng and sox (scripts/deps) make the narration \"" << sentence << "\"";
    }

    for (const auto& row : rows)
    {
        const char* shapes[] = { "", ", its first fricative soft", ", a 1 s decay after it", ", a knock 1 s after it" };
        SCOPED_TRACE (lkunit::softEdgedNarrations()[(size_t) row.text].substring (0, 16) + " over " + row.room + " at "
                      + juce::String (row.roomDb, 1) + " dB" + shapes[(int) row.words]);

        // The voice: the words, then the decay a reverberant room leaves (falling 60 dB in
        // its second, from the level the words end at) or a 30 ms knock 1 s after them.
        auto voice = spoken[(size_t) row.text];
        const auto wordsLength = (int) voice.size();

        if (row.words == Words::softFricativeFirst)
            for (int i = 0; i < 3 * frame; ++i)
                voice[(size_t) i] *= 0.2f; // its first 60 ms, 14 dB softer

        if (row.words == Words::longDecayAfter)
        {
            double squares = 0.0;

            for (int i = wordsLength - 2048; i < wordsLength; ++i)
                squares += (double) voice[(size_t) i] * voice[(size_t) i];

            const auto from = std::sqrt (3.0 * squares / 2048.0);
            juce::Random random (99);

            for (int i = 0; i < (int) rate; ++i)
                voice.push_back ((float) (from * std::pow (10.0, -3.0 * i / rate) * (random.nextFloat() * 2.0f - 1.0f)));
        }

        const auto before = (int) (row.before * rate), after = (int) (row.after * rate);
        const auto wordsFrom = before, wordsTo = before + wordsLength;
        const auto length = before + (int) voice.size() + after;
        const auto room = lkunit::roomTone (row.room, length, row.roomDb, temp.folder);
        ASSERT_EQ ((int) room.size(), length) << "sox (scripts/deps) makes the room tone";

        const auto knockAt = wordsTo + (int) rate, knockLength = (int) (0.03 * rate);
        const auto source = lkunit::writeWav (temp.folder.getChildFile ("narration.wav"), length, [&] (int i)
        {
            const auto into = i - before;
            auto x = (into >= 0 && into < (int) voice.size() ? voice[(size_t) into] : 0.0f) + room[(size_t) i];

            if (row.words == Words::knockInTheTail && i >= knockAt && i < knockAt + knockLength)
                x += 0.03f * std::sin ((float) (i - knockAt) * 0.11f) * (1.0f - (float) (i - knockAt) / (float) knockLength);

            return x;
        });
        lkunit::FileChapter c (source, rate, 1);

        lk::AcxResult mastered;
        juce::String error;
        ASSERT_TRUE (lk::masterChapter (c.chapter, temp.folder.getChildFile ("masters"), {}, mastered, error, nullptr))
            << error;

        juce::AudioBuffer<float> played (1, length);
        c.chapter.read (played, length, 0);

        // Last round's rows as WAV and MP3 320, the rest in MP3 192 too.
        std::vector<int> formats { 0, 2 };

        if (row.room != white || row.words != Words::asSpoken)
            formats.push_back (4);

        std::vector<juce::File> files;
        std::vector<lk::AcxResult> results;

        for (const auto format : formats)
        {
            lk::ExportSettings settings;
            settings.format = format;
            settings.head = head;
            settings.tail = tail;

            lk::AcxResult r;
            files.push_back (temp.folder.getChildFile (format == 0 ? "out.wav" : "out" + juce::String (lk::mp3BitRateFor (format)) + ".mp3"));
            ASSERT_TRUE (lk::exportChapter (c.chapter, files.back(), settings, r, error, {})) << error;
            ASSERT_TRUE (r.edgesMeasured);
            results.push_back (r);
        }

        std::vector<juce::MemoryBlock> decodings;
        ASSERT_TRUE (lkunit::decodeAllToFloats (ffmpeg, files, decodings));

        // The chapter's sample i is the WAV's sample i + shift, exactly (to 24 bits); every
        // format is cut alike, and ffmpeg takes the encoder's delay out of an MP3.
        const auto* wav = static_cast<const float*> (decodings[0].getData());
        const auto wavLength = (int) (decodings[0].getSize() / sizeof (float));
        const auto shift = shiftBetween (wav, wavLength, played.getReadPointer (0), length, wordsFrom + (int) rate,
                                         -(int) (2.5 * rate), (int) (2.5 * rate), 1.0e-6f);
        ASSERT_NE (shift, std::numeric_limits<int>::min()) << "the WAV holds the chapter's samples";
        const auto speechFrom = headSamples - shift, speechTo = wavLength - headSamples - tailSamples + speechFrom;

        for (size_t k = 0; k < formats.size(); ++k)
        {
            const auto format = formats[k];
            const auto& r = results[k];
            SCOPED_TRACE (format == 0 ? "WAV 24" : format == 2 ? "MP3 320" : "MP3 192");

            const auto* file = static_cast<const float*> (decodings[k].getData());
            const auto n = (int) (decodings[k].getSize() / sizeof (float));
            ASSERT_EQ (n, wavLength);

            const auto at = wordsFrom + (int) rate;
            EXPECT_LE (differenceAt (file, played.getReadPointer (0), at, shift),
                       std::min (differenceAt (file, played.getReadPointer (0), at, shift - 1),
                                 differenceAt (file, played.getReadPointer (0), at, shift + 1)))
                << "the words sit where the WAV has them";

            // The program reads an MP3 for edits with the encoder's delay at its start, so
            // that positions in a take hold; its verdict measures the file as a player plays
            // it, as ffmpeg decodes it: its head and tail are in ffmpeg's samples.
            const auto ours = readAll (files[k]);
            const auto delay = -shiftBetween (file, n, ours.getReadPointer (0), ours.getNumSamples(), at, -3000, 0, 1.0e-4f);
            ASSERT_TRUE (delay >= 0 && delay <= 3000) << "the program's reading is ffmpeg's, after the delay";

            const auto headEnd = (int) std::lround (r.head * rate);
            const auto tailStart = (int) (n / frame * frame - std::lround (r.tail * rate));

            EXPECT_NEAR (r.head, head, 0.021) << "the head the export laid, within a frame";
            EXPECT_NEAR (r.tail, tail, 0.2) << "the tail the export laid";
            EXPECT_LE (headEnd, wordsFrom + shift) << "the head ends before the words";
            EXPECT_GE (tailStart, wordsTo + shift) << "the tail starts after them";
            EXPECT_LE (tailStart, wordsTo + shift + (int) voice.size() - wordsLength + (int) (0.35 * rate))
                << "and where they have settled";

            // By the outside measure: ACX's lengths around the words, room tone in them.
            const auto outsideHead = (wordsFrom + shift) / rate, outsideTail = (n - wordsTo - shift) / rate;
            EXPECT_TRUE (outsideHead >= 0.5 && outsideHead <= 1.0) << outsideHead;
            EXPECT_TRUE (outsideTail >= 1.0 && outsideTail <= 5.0) << outsideTail;

            const auto headLevels = lkunit::levelsOf (file, (size_t) headEnd, 1);
            const auto tailLevels = lkunit::levelsOf (file + tailStart, (size_t) (n - tailStart), 1);
            EXPECT_NEAR (headLevels.peakDb, r.headPeak, 0.5);
            EXPECT_NEAR (tailLevels.peakDb, r.tailPeak, 0.5);
            EXPECT_NEAR (fileRmsDb (file, (size_t) n, 1), r.rms, 0.3);
            EXPECT_NEAR (lkunit::levelsOf (file, (size_t) n, 1).peakDb, r.peak, 0.3);
            EXPECT_LE (headLevels.rmsDb, -60.0);
            EXPECT_LE (headLevels.peakDb, -50.0) << "the head holds room tone only";

            const auto verdict = lk::acxVerdictOf (r);

            if (row.words == Words::knockInTheTail)
            {
                EXPECT_GT (tailLevels.peakDb, -50.0) << "the knock is in the tail";
                EXPECT_EQ (verdict.text, "There is something in the head or the tail");
            }
            else
            {
                // The tail starts at the words, where the de-noiser and gate start to let go:
                // for a few tenths of a second it holds the room tone as it was recorded,
                // whose peaks may reach over -50 dB (pink or brown room tone at -60.5 dB),
                // and the verdict then says so. Once they have let go it is room tone only.
                const auto settled = std::min (n, tailStart + (int) (0.35 * rate));
                const auto settledLevels = lkunit::levelsOf (file + settled, (size_t) (n - settled), 1);
                EXPECT_LE (settledLevels.rmsDb, -60.0);
                EXPECT_LE (settledLevels.peakDb, -50.0) << "the tail holds room tone only";
                EXPECT_LE (tailLevels.rmsDb, -60.0);

                if (tailLevels.peakDb <= -50.0)
                {
                    EXPECT_EQ (verdict.text, "Meets ACX specifications")
                        << "rms " << r.rms << ", peak " << r.peak << ", floor " << r.floor << ", head " << r.head << " ("
                        << r.headPeak << " dB peak), tail " << r.tail << " (" << r.tailPeak << " dB peak)";
                }
                else
                {
                    EXPECT_EQ (verdict.text, "There is something in the head or the tail");
                }
            }
        }

        // With the lamp dark the file is the chapter from the first to the last frame of the
        // speech the lit export laid its head and tail around, or on over the fall after it
        // where the gate lets go (the tail laid up to 80 ms before the word's last frame,
        // the cut up to 0.12 s after it), which may hold the last word's last sound. Where
        // the room tone the gate holds after the last word wobbles as brown room tone does,
        // rising and falling by more than 3 dB from frame to frame, the tail is laid from
        // the word and the cut keeps that room tone, which may yet hold a soft end of the
        // word's: the cut then ends within the second a gate holds before letting go.
        lk::AcxResult darkResult;
        const auto dark = temp.folder.getChildFile ("dark.wav");
        ASSERT_TRUE (lk::exportChapter (c.chapter, dark, floatWav (0.0, 0.0), darkResult, error, {})) << error;
        const auto cut = readAll (dark);
        const auto speechLength = speechTo - speechFrom;
        const auto held = (int) std::lround ((row.room == brown ? lk::gateHoldSeconds : 0.2) * rate);
        ASSERT_TRUE (cut.getNumSamples() >= speechLength && cut.getNumSamples() <= speechLength + held)
            << cut.getNumSamples() << " samples for " << speechLength << " of speech";
        EXPECT_EQ (speechFrom % frame, 0);

        for (int i = 0; i < cut.getNumSamples(); i += 97)
            ASSERT_EQ (cut.getSample (0, i), played.getSample (0, speechFrom + i)) << "sample " << i;
    }
}

//==============================================================================
// The MP3 path, checked with a decoder that is not ours.

TEST (ExportChapter, AMasteredChaptersTailEndsAtItsLastWordNotWhereItsRoomToneHasSettled)
{
    // A mastered chapter over white room tone: after each sentence its gate and de-noiser
    // let go, and the room tone drops from the word to 10 dB over the room tone they leave,
    // then falls to it over 0.3 s. That fall is no word: an outside measure puts the tail
    // at 3.5 s from the last word, and so does the verdict on the file. The same chapter
    // with a word's own decay falling through that level keeps the decay in the speech.
    constexpr double rate = 44100.0, seconds = 9.0, floorDb = -66.0;
    const double sentences[][2] = { { 0.75, 2.5 }, { 3.3, 5.0 } };
    const auto wordsFrom = 0.75, wordsTo = 5.0;

    struct Row { const char* what; bool decay; };

    for (const auto& row : { Row { "the room tone letting go", false }, Row { "a decay falling through it", true } })
    {
        SCOPED_TRACE (row.what);
        lkunit::TempFolder temp;

        const auto source = writeVoiceOverRoomTone (temp.folder, seconds, 77, floorDb, [&] (double t, double& roomDb, double& voice)
        {
            for (const auto& sentence : sentences)
            {
                if (t >= sentence[0] && t < sentence[1])
                    voice = sentenceVoiceAt (t, sentence[0], 0.1);
                else if (t >= sentence[1] && t < sentence[1] + 0.3)
                    roomDb = floorDb + 10.0 * (1.0 - (t - sentence[1]) / 0.3);

                // A decay from the level the words end at, falling 60 dB a second.
                if (row.decay && t >= sentence[1] && t < sentence[1] + 1.0)
                    voice = 0.06 * std::pow (10.0, -3.0 * (t - sentence[1])) * std::sin (juce::MathConstants<double>::twoPi * 170.0 * t);
            }
        });

        lk::AcxResult r;
        juce::String error;
        const auto file = exportAsMastered (source, rate, r, error);
        ASSERT_GT (file.getNumSamples(), 0) << error;

        // The words start 0.75 s into the file, and end where they did in the chapter.
        const auto fileSeconds = file.getNumSamples() / rate;
        const auto outsideTail = fileSeconds - (0.75 + wordsTo - wordsFrom);
        EXPECT_NEAR (r.head, 0.75, 0.021);

        if (row.decay)
        {
            // The decay stands 20 dB over the room tone for 0.4 s after the words.
            EXPECT_GT (outsideTail, 3.5 + 0.3) << "the decay is the words'";
        }
        else
        {
            EXPECT_NEAR (outsideTail, 3.5, 0.05) << "the tail starts where the words end";
        }

        EXPECT_NEAR (r.tail, row.decay ? 3.5 : outsideTail, 0.05) << "and the verdict finds it there";
    }
}

TEST (ExportChapter, AMasteredChapterCutAtItsWordsKeepsTheLastOfTheWordItsGateLetsGoIn)
{
    // As above, the room tone letting go after each sentence (here from 7 dB over the room
    // tone the gate leaves), and the last word's faint end (2 dB over that, under where the
    // room tone lets go from) runs a few milliseconds on into the frame the gate begins to
    // let go in: that frame is the room tone's by its level, and a cut with no tail would
    // lose the word's last sound. Exported with no head and no tail the file keeps it all,
    // and no more than 0.12 s of the fall after it; with a tail of 3.5 s the tail is laid
    // from the word, not that frame later.
    constexpr double rate = 44100.0, seconds = 9.0, floorDb = -66.0, wordsFrom = 0.75, lastWordTo = 5.0;
    constexpr int frame = 882; // the speech search's 20 ms at 44.1 kHz; the words end on one's edge
    const double sentences[][2] = { { wordsFrom, 2.5 }, { 3.3, lastWordTo } };

    for (const auto faintEnd : { 0.006, 0.012, 0.017 })
    {
        SCOPED_TRACE ("a faint end of " + juce::String (faintEnd, 3) + " s");
        lkunit::TempFolder temp;
        const auto wordsTo = lastWordTo + faintEnd;

        const auto source = writeVoiceOverRoomTone (temp.folder, seconds, 79, floorDb, [&] (double t, double& roomDb, double& voice)
        {
            for (const auto& sentence : sentences)
            {
                const auto end = sentence[1] == lastWordTo ? wordsTo : sentence[1];

                if (t >= sentence[0] && t < sentence[1])
                    voice = sentenceVoiceAt (t, sentence[0], 0.1);
                else if (t >= sentence[1] && t < end)
                    voice = 0.0009 * std::sin (juce::MathConstants<double>::twoPi * 170.0 * t); // -64 dB RMS

                if (t >= sentence[1] && t < sentence[1] + 0.3)
                    roomDb = floorDb + 7.0 * (1.0 - (t - sentence[1]) / 0.3);
            }
        });

        lkunit::FileChapter c (source, rate, 1);
        c.chapter.markRangeMastered (0, c.chapter.length());
        juce::AudioBuffer<float> played (1, (int) c.chapter.length());
        c.chapter.read (played, played.getNumSamples(), 0);

        const auto dark = temp.folder.getChildFile ("dark.wav");
        lk::AcxResult r;
        juce::String error;
        ASSERT_TRUE (lk::exportChapter (c.chapter, dark, floatWav (0.0, 0.0), r, error, {})) << error;
        const auto cut = readAll (dark);
        ASSERT_GT (cut.getNumSamples(), 64);

        // The cut starts on a frame of the chapter before its words, and holds it from there.
        const auto wordsFrame = (int) (wordsFrom * rate) / frame;
        const auto fromFrame = frameItBeginsAt (cut, played, wordsFrame - 3, wordsFrame + 1, frame);
        ASSERT_GE (fromFrame, 0) << "the cut copies the chapter from a frame before its words";
        const auto from = fromFrame * frame;
        EXPECT_GE (from + cut.getNumSamples(), (int) std::ceil (wordsTo * rate)) << "the word's last sound is kept";
        EXPECT_LE (from + cut.getNumSamples(), (int) (lastWordTo * rate) + frame + (int) std::lround (0.12 * rate))
            << "and no more than 0.12 s of the fall after the frame it ends in";

        const auto lit = temp.folder.getChildFile ("lit.wav");
        ASSERT_TRUE (lk::exportChapter (c.chapter, lit, floatWav (0.75, 3.5), r, error, {})) << error;
        const auto file = readAll (lit);
        const auto outsideTail = file.getNumSamples() / rate - (0.75 + lastWordTo - wordsFrom);
        EXPECT_NEAR (outsideTail, 3.5, 0.015) << "the tail is laid from the word, where the room tone drops";
    }
}

TEST (ExportChapter, AChapterTrimmedCloseToItsWordsHasItsTailLaidAfterItsLastWordsFaintEnd)
{
    // One sentence without a pause from the chapter's first sample: syllables of 0.36 s
    // with 0.24 s 14 dB softer between them, the quietest there is but for the last word's
    // faint end, 0.14 s under even those, and the 0.1 s of room tone at -70 dB after it.
    // The faint end is the words': an outside measure puts the tail at 3.5 s from it, and
    // so does the verdict on the file, raw and mastered.
    constexpr double rate = 44100.0, wordsTo = 3.74, seconds = wordsTo + 0.1;

    for (const auto mastered : { false, true })
    {
        SCOPED_TRACE (mastered ? "mastered" : "raw");
        lkunit::TempFolder temp;

        const auto source = writeVoiceOverRoomTone (temp.folder, seconds, 78, -70.0, [&] (double t, double&, double& voice)
        {
            const auto tone = std::sin (juce::MathConstants<double>::twoPi * 170.0 * t);

            if (t < 3.6)
                voice = (std::fmod (t, 0.6) < 0.36 ? 0.1 : 0.02) * tone;
            else if (t < wordsTo)
                voice = (0.016 - 0.006 * (t - 3.6) / 0.14) * tone;
        });

        lkunit::FileChapter c (source, rate, 1);

        if (mastered)
            c.chapter.markRangeMastered (0, c.chapter.length());

        const auto out = temp.folder.getChildFile ("out.wav");
        lk::AcxResult r;
        juce::String error;
        ASSERT_TRUE (lk::exportChapter (c.chapter, out, floatWav (0.75, 3.5), r, error, {})) << error;
        ASSERT_TRUE (r.edgesMeasured);
        const auto file = readAll (out);

        // The chapter holds no pause to pad with, so the padding is silence: the words start
        // at the file's first sound, and end where they did in the chapter after it.
        const auto* x = file.getReadPointer (0);
        int firstSound = 0;

        while (firstSound < file.getNumSamples() && x[firstSound] == 0.0f)
            ++firstSound;

        const auto outsideTail = (file.getNumSamples() - firstSound) / rate - wordsTo;
        EXPECT_NEAR (outsideTail, 3.5, 0.05) << "the tail starts where the words end";
        EXPECT_NEAR (r.tail, outsideTail, 0.03) << "and the verdict finds it there";
    }
}

TEST (ExportChapter, AChapterThatStartsAndEndsOnItsWordsLosesNoneOfThem)
{
    // One sentence from the chapter's first sample to its last, with no pause: its first
    // word rises over 0.08 s from 28 dB under its softest syllables, its last falls over
    // 0.14 s to that at the chapter's end. In a mastered take, over room tone at -85 dB,
    // the gate holds the first word's first 0.05 s 4 dB further down. The chapter holds no
    // room tone to cut by, so the file holds all of it: the padding (silence, there being
    // no pause to make it of) is as long as asked, and without a head or a tail the file
    // is the chapter. The verdict measures the same.
    constexpr double rate = 44100.0, lastSyllableTo = 3.44, seconds = lastSyllableTo + 0.14;

    struct Row { const char* what; bool mastered; double head, tail; };
    const Row rows[] = { { "raw", false, 0.75, 3.5 }, { "mastered", true, 0.75, 3.5 },
                         { "raw, without head or tail", false, 0.0, 0.0 }, { "mastered, without head or tail", true, 0.0, 0.0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        lkunit::TempFolder temp;

        const auto source = writeVoiceOverRoomTone (temp.folder, seconds, 79, row.mastered ? -85.0 : -70.0, [&] (double t, double&, double& voice)
        {
            const auto tone = std::sin (juce::MathConstants<double>::twoPi * 170.0 * t);

            if (t < 0.08)
                voice = (row.mastered && t < 0.05 ? 0.0005 : 0.0008 + 0.0112 * t / 0.08) * tone;
            else if (t < lastSyllableTo)
                voice = (std::fmod (t - 0.08, 0.6) < 0.36 ? 0.1 : 0.02) * tone;
            else
                voice = (0.016 - 0.0152 * (t - lastSyllableTo) / 0.14) * tone;
        });

        lkunit::FileChapter c (source, rate, 1);

        if (row.mastered)
            c.chapter.markRangeMastered (0, c.chapter.length());

        const auto out = temp.folder.getChildFile ("out.wav");
        lk::AcxResult r;
        juce::String error;
        ASSERT_TRUE (lk::exportChapter (c.chapter, out, floatWav (row.head, row.tail), r, error, {})) << error;
        const auto file = readAll (out);
        const auto* x = file.getReadPointer (0);
        const auto n = file.getNumSamples();
        int firstSound = 0, lastSound = n - 1;

        while (firstSound < n && x[firstSound] == 0.0f)
            ++firstSound;

        while (lastSound > firstSound && x[lastSound] == 0.0f)
            --lastSound;

        EXPECT_EQ (lastSound + 1 - firstSound, c.chapter.length()) << "every sample of the chapter is in the file";
        EXPECT_NEAR (firstSound / rate, row.head, 0.001) << "the head is the padding asked for";
        EXPECT_NEAR ((n - 1 - lastSound) / rate, row.tail, 0.001) << "and so is the tail";

        if (row.head > 0.0)
        {
            ASSERT_TRUE (r.edgesMeasured);
            EXPECT_NEAR (r.head, row.head, 0.03) << "the verdict finds the head where it is";
            EXPECT_NEAR (r.tail, row.tail, 0.03) << "and the tail";
        }
    }
}

TEST (ExportChapter, AMasteredChaptersHeadIsLaidBeforeItsWordsNotWhereItsGateTakesHold)
{
    // A mastered chapter over white room tone at -66 dB whose gate and de-noiser take hold
    // over its first 0.2 s: its room tone falls there from -40 dB, 25 dB under the words.
    // That fall is no word: the head is laid 0.75 s before the words, 3 s in, and the
    // verdict finds it there. A faint word as far before them, rising and falling, is
    // speech, and the head is laid before it.
    constexpr double rate = 44100.0, seconds = 8.0, floorDb = -66.0;
    const double sentences[][2] = { { 3.0, 4.5 }, { 5.0, 6.0 } };

    struct Row { const char* what; bool faintWord; double soundDb; };

    for (const auto& row : { Row { "the gate taking hold", false, -30.0 }, Row { "a faint word before the words", true, -50.0 } })
    {
        SCOPED_TRACE (row.what);
        lkunit::TempFolder temp;

        const auto source = writeVoiceOverRoomTone (temp.folder, seconds, 78, floorDb, [&] (double t, double& roomDb, double& voice)
        {
            if (! row.faintWord && t < 0.2)
                roomDb = floorDb + 26.0 * (1.0 - t / 0.2);

            if (row.faintWord && t >= 0.05 && t < 0.25)
                voice = 0.01 * std::sin (juce::MathConstants<double>::pi * (t - 0.05) / 0.2)
                      * std::sin (juce::MathConstants<double>::twoPi * 170.0 * t);

            for (const auto& sentence : sentences)
                if (t >= sentence[0] && t < sentence[1])
                    voice = sentenceVoiceAt (t, sentence[0], 0.3);
        });

        lk::AcxResult r;
        juce::String error;
        const auto file = exportAsMastered (source, rate, r, error);
        ASSERT_GT (file.getNumSamples(), 0) << error;

        // From outside: the first 10 ms of the file that stands over the room tone as the
        // words (or the faint word) do.
        auto outsideHead = -1.0;

        for (int at = 0; at + 441 <= file.getNumSamples() && outsideHead < 0.0; at += 441)
            if (lkunit::levelsOf (file.getReadPointer (0, at), 441, 1).rmsDb > row.soundDb)
                outsideHead = at / rate;

        EXPECT_NEAR (outsideHead, 0.75, 0.05) << "the head is laid before " << (row.faintWord ? "the faint word" : "the words");
        EXPECT_NEAR (r.head, outsideHead, 0.05) << "and the verdict finds it there";
    }
}

TEST (ExportChapter, AClickAMasteredChaptersGateOpenedForIsInTheTailButAFaintWordThereEndsTheWords)
{
    // A mastered chapter over white room tone at -66 dB, its words ending at 5 s, and 2 s
    // later a click its gate opened for: the room tone stands 14 dB over the floor behind
    // it and falls to 10 dB over it for 0.12 s, as loud over the room tone as a faint word
    // and as long. That is no word: the tail is laid 3.5 s after the words, and the click
    // lies in it. A faint word as far from them, rising and falling for 0.2 s, is one, and
    // the tail is laid after it.
    //
    // A gate may also let go more slowly behind a mouth click (a sound of a few
    // milliseconds) where it stood open after the words: the room tone there 6 dB over the
    // floor, and 9 dB over that behind the click, falling back to it over 0.28 s, or still
    // falling where the chapter ends 0.15 s after the click. That is no word either. A faint
    // word that opens on such a click rises out of it, and is one.
    constexpr double rate = 44100.0, seconds = 10.0, floorDb = -66.0;
    const double sentences[][2] = { { 0.75, 2.5 }, { 3.3, 5.0 } };

    enum class Sound { gateClick, faintWord, mouthClick, mouthClickThenFaintWord };

    struct Row { const char* what; Sound sound; double at; double wordsTo; };

    for (const auto& row : { Row { "a click the gate opened for", Sound::gateClick, 7.0, 5.0 },
                             Row { "a faint word", Sound::faintWord, 7.0, 7.2 },
                             Row { "a mouth click the gate lets go after over 0.28 s", Sound::mouthClick, 7.0, 5.0 },
                             Row { "a mouth click 0.15 s before the end, the gate still letting go", Sound::mouthClick,
                                   seconds - 0.15, 5.0 },
                             Row { "a faint word that opens on a mouth click", Sound::mouthClickThenFaintWord, 7.0, 7.2 } })
    {
        SCOPED_TRACE (row.what);
        lkunit::TempFolder temp;
        const auto openAfterTheWords = row.sound == Sound::mouthClick || row.sound == Sound::mouthClickThenFaintWord;

        const auto source = writeVoiceOverRoomTone (temp.folder, seconds, 79, floorDb, [&] (double t, double& roomDb, double& voice)
        {
            for (const auto& sentence : sentences)
                if (t >= sentence[0] && t < sentence[1])
                    voice = sentenceVoiceAt (t, sentence[0], 0.1);

            const auto since = t - row.at;

            if (openAfterTheWords && t >= 5.0)
                roomDb = floorDb + 6.0;

            switch (row.sound)
            {
                case Sound::gateClick:
                    if (since >= 0.0 && since < 0.004)
                        voice = 0.016 * std::sin (juce::MathConstants<double>::twoPi * 3000.0 * t);

                    if (since >= 0.0 && since < 0.12)
                        roomDb = floorDb + 14.0 - 4.0 * since / 0.12;

                    break;

                case Sound::mouthClickThenFaintWord:
                    if (since >= 0.004 && since < 0.204)
                        voice = 0.01 * std::sin (juce::MathConstants<double>::pi * (since - 0.004) / 0.2)
                              * std::sin (juce::MathConstants<double>::twoPi * 170.0 * t);
                    [[fallthrough]];

                case Sound::mouthClick:
                    if (since >= 0.0 && since < 0.004)
                        voice += 0.05 * std::sin (juce::MathConstants<double>::twoPi * 3000.0 * since) * std::exp (-since / 0.0007);

                    if (row.sound == Sound::mouthClick && since >= 0.0 && since < 0.28)
                        roomDb += 9.0 * (1.0 - since / 0.28);

                    break;

                case Sound::faintWord:
                    if (since >= 0.0 && since < 0.2)
                        voice = 0.01 * std::sin (juce::MathConstants<double>::pi * since / 0.2)
                              * std::sin (juce::MathConstants<double>::twoPi * 170.0 * t);

                    break;
            }
        });

        lk::AcxResult r;
        juce::String error;
        const auto file = exportAsMastered (source, rate, r, error);
        ASSERT_GT (file.getNumSamples(), 0) << error;

        // The words start 0.75 s into the file, where they started in the chapter.
        const auto word = row.sound == Sound::faintWord || row.sound == Sound::mouthClickThenFaintWord;
        const auto outsideTail = file.getNumSamples() / rate - row.wordsTo;
        EXPECT_NEAR (outsideTail, 3.5, word ? 0.1 : 0.05) << "the tail is laid after " << (word ? "the faint word" : "the words");
        EXPECT_NEAR (r.tail, outsideTail, 0.05) << "and the verdict finds it there";
    }
}

TEST (ExportChapter, AMasteredChaptersRoomToneNoLouderThanItsPausesIsInTheTail)
{
    // A mastered chapter over white room tone at -66 dB whose gate stays open through the
    // pause between its sentences, 9 dB over the room tone it leaves once it closes, and
    // for 1.5 s after its last word. That room tone is no louder than the pause's and no
    // word: the tail is laid 3.5 s after the words, by an outside measure and by the
    // verdict.
    constexpr double rate = 44100.0, seconds = 10.0, floorDb = -66.0, openDb = floorDb + 9.0;
    constexpr double wordsFrom = 0.75, wordsTo = 5.0, pauseFrom = 2.5, pauseTo = 3.3, openTo = 6.5;

    lkunit::TempFolder temp;

    const auto source = writeVoiceOverRoomTone (temp.folder, seconds, 80, floorDb, [&] (double t, double& roomDb, double& voice)
    {
        if (t >= wordsFrom && t < openTo)
            roomDb = openDb;

        if (t >= wordsFrom && t < wordsTo && ! (t >= pauseFrom && t < pauseTo))
            voice = sentenceVoiceAt (t, wordsFrom, 0.1);
    });

    lk::AcxResult r;
    juce::String error;
    const auto file = exportAsMastered (source, rate, r, error);
    ASSERT_GT (file.getNumSamples(), 0) << error;

    // From outside: the last 10 ms of the file that stands over the room tone as the words
    // do (they stand 30 dB over the open gate's).
    auto outsideTail = -1.0;
    constexpr int block = 441;

    for (int at = 0; at + block <= file.getNumSamples(); at += block)
        if (lkunit::levelsOf (file.getReadPointer (0, at), block, 1).rmsDb > openDb + 20.0)
            outsideTail = (file.getNumSamples() - at - block) / rate;

    EXPECT_NEAR (outsideTail, 3.5, 0.05) << "the tail is laid after the words";
    EXPECT_NEAR (r.tail, outsideTail, 0.05) << "and the verdict finds it there";
    EXPECT_NEAR (r.head, 0.75, 0.05);
}

TEST (ExportMp3Decoded, IndependentDecoderAgreesWithTheMeter)
{
    const auto ffprobe = lkunit::findProgram ("ffprobe");
    const auto ffmpeg = lkunit::findProgram ("ffmpeg");

    if (! ffprobe.existsAsFile() || ! ffmpeg.existsAsFile())
        GTEST_SKIP() << "ffmpeg is not installed (scripts/deps installs it)";

    lkunit::TempFolder temp;

    // The last row is 0.4 s of tone exported without head or tail: the encoder's delay and
    // padding (up to 0.05 s of silence that a player skips) are no part of its RMS.
    struct Case { int format; double chapterRate; int chapterChannels; bool mono; double exportRate; double head, tail;
                  double toneSeconds = 4.0; };
    const Case cases[] = { { 2, 44100.0, 1, true, 44100.0, 0.0, 0.0 },
                           { 3, 44100.0, 2, false, 48000.0, 0.5, 1.0 },
                           { 4, 48000.0, 2, true, 44100.0, 0.75, 3.5 },
                           { 2, 48000.0, 1, false, 48000.0, 0.5, 1.0 },
                           { 2, 44100.0, 1, true, 44100.0, 0.0, 0.0, 0.4 } };

    for (auto& k : cases)
    {
        const auto kbps = lk::mp3BitRateFor (k.format);
        const auto exportChannels = k.mono ? 1 : k.chapterChannels;
        SCOPED_TRACE (juce::String (kbps) + " kbps from " + juce::String (k.chapterRate) + " Hz x"
                      + juce::String (k.chapterChannels) + " to " + juce::String (k.exportRate) + " Hz x"
                      + juce::String (exportChannels) + ", " + juce::String (k.toneSeconds) + " s of tone");

        // The tone with 0.2 s of room noise at each end.
        const auto length = (int) ((k.toneSeconds + 0.4) * k.chapterRate);
        const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), length,
                                              voiceBetween (k.chapterRate, 0.2, 0.2 + k.toneSeconds, 220.0), k.chapterRate,
                                              k.chapterChannels);
        lkunit::FileChapter c (source, k.chapterRate, k.chapterChannels);

        lk::ExportSettings settings;
        settings.format = k.format;
        settings.mono = k.mono;
        settings.exportRate = k.exportRate;
        settings.head = k.head;
        settings.tail = k.tail;

        lk::AcxResult result;
        juce::String error;
        const auto mp3 = temp.folder.getChildFile ("out.mp3");
        ASSERT_TRUE (lk::exportChapter (c.chapter, mp3, settings, result, error, {})) << error;
        EXPECT_EQ (result.sampleRate, k.exportRate);

        // The tag frame was written back over the placeholder: a frame sync at byte 0.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (mp3.loadFileAsData (bytes));
        ASSERT_GT (bytes.getSize(), 4u);
        auto* b = static_cast<const juce::uint8*> (bytes.getData());
        EXPECT_TRUE (b[0] == 0xff && (b[1] & 0xe0) == 0xe0) << "frame sync at byte 0";

        auto stream = lkunit::probe (ffprobe, mp3, "stream=codec_name,sample_rate,channels,bit_rate");
        EXPECT_EQ (stream["codec_name"], "mp3");
        EXPECT_EQ (stream["sample_rate"].getIntValue(), (int) k.exportRate);
        EXPECT_EQ (stream["channels"].getIntValue(), exportChannels);
        EXPECT_EQ (stream["bit_rate"].getIntValue(), kbps * 1000);

        const auto frameBytes = 144000 * kbps / (int) k.exportRate;
        const auto sizes = lkunit::packetSizes (ffprobe, mp3);
        EXPECT_FALSE (sizes.empty());

        for (auto size : sizes)
            EXPECT_TRUE (size == frameBytes || size == frameBytes + 1) << "a frame of " << size << " bytes";

        juce::MemoryBlock decoded;
        ASSERT_TRUE (lkunit::decodeToFloats (ffmpeg, mp3, temp.folder.getChildFile ("out.f32"), decoded));
        const auto samples = decoded.getSize() / sizeof (float);
        ASSERT_GT (samples, 0u);

        // The levels are those of the file as it decodes, its silence included.
        const auto* pcm = static_cast<const float*> (decoded.getData());
        const auto levels = lkunit::levelsOf (pcm, samples, 1);
        EXPECT_NEAR (fileRmsDb (pcm, samples / (size_t) exportChannels, exportChannels), result.rms, 0.3);
        EXPECT_NEAR (levels.peakDb, result.peak, 0.3);

        // And it lasts what the export made of it.
        const auto seconds = (double) samples / exportChannels / k.exportRate;
        const auto expected = k.head + k.toneSeconds + k.tail;
        EXPECT_NEAR (seconds, expected, 0.06);
    }
}
