// Measurement: the ACX reading of a chapter, the speech level of a stretch and
// the head and tail of a written file, at their edges.

#include "Ffmpeg.h"
#include "Narration.h"
#include "UnitHelpers.h"

#include "Chapter.h"
#include "Mastering.h"
#include "SpeechEdges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{

/** A chapter of one take whose sample i is f (i). */
struct OneTakeChapter
{
    OneTakeChapter (const juce::File& folder, int numSamples, std::function<float (int)> f,
                    double rate = 44100.0, int channels = 1)
    {
        const auto file = lkunit::writeWav (folder.getChildFile ("take.wav"), numSamples, std::move (f), rate, channels);
        chapter.setSampleRate (rate);
        chapter.channels = channels;
        const auto take = chapter.addTake (file, lkunit::openReader (file), nullptr);
        chapter.replaceRange (0, 0, take, 0, numSamples, false);
    }

    lk::Chapter chapter;
};

float noiseAt (int i, float amplitude)
{
    // A cheap, repeatable white noise.
    auto h = (juce::uint32) i * 2654435761u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return amplitude * ((float) (h & 0xffffff) / 8388608.0f - 1.0f);
}

TEST (Measurement, DefaultRecordReadsNotMeasured)
{
    const lk::AcxResult r;
    EXPECT_EQ (r.rms, -200.0);
    EXPECT_EQ (r.peak, -200.0);
    EXPECT_EQ (r.floor, -200.0);
    EXPECT_EQ (r.seconds, 0.0);
    EXPECT_EQ (r.sampleRate, 44100.0);
    EXPECT_EQ (r.head, 0.0);
    EXPECT_EQ (r.tail, 0.0);
    EXPECT_EQ (r.headFloor, -200.0);
    EXPECT_EQ (r.tailPeak, -200.0);

    const lk::InputLevel level;
    EXPECT_EQ (level.level, -20.5);
    EXPECT_EQ (level.speechThreshold, -80.0);
    EXPECT_EQ (level.spread, 0.0);
    EXPECT_TRUE (level.varied);
}

TEST (Measurement, EmptyAndSilentChapters)
{
    lk::Chapter empty;
    const auto e = lk::measureChapter (empty, 44100.0, nullptr);
    EXPECT_EQ (e.rms, -200.0);
    EXPECT_EQ (e.peak, -200.0);
    EXPECT_EQ (e.floor, -200.0);
    EXPECT_EQ (e.seconds, 0.0);

    // Silence: an edit list of no take at all.
    lk::Chapter silent;
    silent.replaceRange (0, 0, -1, 0, 441000, false);
    const auto s = lk::measureChapter (silent, 44100.0, nullptr);
    EXPECT_NEAR (s.peak, -240.0, 1e-9);
    EXPECT_EQ (s.rms, -200.0);
    EXPECT_EQ (s.floor, -200.0);
    EXPECT_EQ (s.seconds, 0.0);

    const auto level = lk::measureInputLevel (silent, 0, silent.length());
    EXPECT_EQ (level.level, -80.0);
    EXPECT_EQ (level.speechThreshold, -80.0);
    EXPECT_FALSE (level.varied);

    // Fewer samples than one 10 ms block: the defaults.
    const auto shortLevel = lk::measureInputLevel (silent, 0, 400);
    EXPECT_EQ (shortLevel.level, -20.5);
    EXPECT_TRUE (shortLevel.varied);
}

TEST (Measurement, ChapterAtAnotherRateStillSpeaksFor44100)
{
    lkunit::TempFolder temp;
    OneTakeChapter c (temp.folder, 96000, [] (int i) { return noiseAt (i, 0.01f); }, 48000.0);

    int calls = 0;
    double last = 0.0;
    const auto r = lk::measureChapter (c.chapter, 48000.0, [&] (double f) { ++calls; last = f; return true; });

    EXPECT_EQ (r.sampleRate, 44100.0);
    EXPECT_NEAR (r.seconds, 2.0, 1e-9); // five whole 0.4 s blocks at 48 kHz
    EXPECT_NEAR (r.rms, 20.0 * std::log10 (0.01 / std::sqrt (3.0)), 0.3);
    EXPECT_GT (calls, 1);
    EXPECT_DOUBLE_EQ (last, 1.0);
}

TEST (Measurement, QuietestStretchIsTheFloorAndAStopGivesWhatWasMeasured)
{
    lkunit::TempFolder temp;
    // Room tone alternating each second between -55 and -65 dB.
    const auto loud = (float) (std::sqrt (3.0) * std::pow (10.0, -55.0 / 20.0));
    const auto quiet = (float) (std::sqrt (3.0) * std::pow (10.0, -65.0 / 20.0));
    OneTakeChapter c (temp.folder, 441000, [&] (int i) { return noiseAt (i, (i / 44100) % 2 == 0 ? loud : quiet); });

    const auto r = lk::measureChapter (c.chapter, 44100.0, nullptr);
    EXPECT_NEAR (r.floor, -65.0, 1.0);

    const auto part = lk::measureChapter (c.chapter, 44100.0, [] (double f) { return f < 0.3; });
    EXPECT_GT (part.seconds, 0.0);
    EXPECT_LT (part.seconds, r.seconds);
}

TEST (Measurement, SpeechWithPausesVariesAndASteadyToneDoesNot)
{
    lkunit::TempFolder temp;
    OneTakeChapter speech (temp.folder, 441000, [] (int i)
    {
        const auto t = i / 44100.0;
        return std::fmod (t, 2.0) < 1.4 ? (float) (0.1 * std::sin (2.0 * 3.14159265 * 150.0 * t)) : noiseAt (i, 0.0005f);
    });

    const auto s = lk::measureInputLevel (speech.chapter, 0, speech.chapter.length());
    EXPECT_TRUE (s.varied);
    EXPECT_GT (s.spread, 12.0);
    EXPECT_NEAR (s.level, 20.0 * std::log10 (0.1 / std::sqrt (2.0)), 0.5);
    EXPECT_DOUBLE_EQ (s.speechThreshold, s.level - 10.0);

    lkunit::TempFolder temp2;
    OneTakeChapter tone (temp2.folder, 441000, [] (int i) { return (float) (0.1 * std::sin (i * 0.0213)); });
    const auto t = lk::measureInputLevel (tone.chapter, 0, tone.chapter.length());
    EXPECT_FALSE (t.varied);
    EXPECT_LT (t.spread, 1.0);
}

/** The speech level as one pass in order over the stretch finds it: every 10 ms block's
    level from its samples' mean square, then the two means and the spread. */
lk::InputLevel inputLevelInOnePass (const lk::Chapter& chapter, juce::int64 from, juce::int64 to)
{
    const auto blockLength = (juce::int64) std::lround (0.01 * chapter.rate);
    juce::AudioBuffer<float> audio (1, (int) (to - from));
    chapter.read (audio, audio.getNumSamples(), from);

    std::vector<double> levels;
    for (juce::int64 b = 0; (b + 1) * blockLength <= to - from; ++b)
    {
        double sum = 0.0;
        for (juce::int64 i = b * blockLength; i < (b + 1) * blockLength; ++i)
            sum += (double) audio.getSample (0, (int) i) * (double) audio.getSample (0, (int) i);
        levels.push_back (10.0 * std::log10 (sum / (double) blockLength + 1e-20));
    }

    auto meanAbove = [&] (double above, size_t& count)
    {
        double total = 0.0;
        count = 0;
        for (auto db : levels)
            if (db > above)
                total += std::pow (10.0, db / 10.0), ++count;
        return 10.0 * std::log10 (total / (double) std::max<size_t> (count, 1) + 1e-20);
    };

    lk::InputLevel r;
    size_t count = 0;
    const auto l1 = meanAbove (-80.0, count);
    const auto l2 = meanAbove (l1 - 10.0, count);
    r.level = count > 0 ? l2 : l1;
    r.speechThreshold = r.level - 10.0;
    std::sort (levels.begin(), levels.end());
    const auto last = (double) (levels.size() - 1);
    r.spread = levels[(size_t) (0.95 * last)] - levels[(size_t) (0.1 * last)];
    r.varied = r.spread >= 12.0;
    return r;
}

TEST (Measurement, ALongStretchSharedBetweenThreadsMeasuresAsOnePassInOrder)
{
    // A stretch long enough to be shared out between threads, over an edit list of two
    // takes, must give the very figures one pass in order gives: a block dropped, read
    // twice or cut at a part's edge shows in the last bits of the means.
    lkunit::TempFolder temp;
    const int length = 150 * 44100;
    auto speechAt = [] (int i)
    {
        const auto t = i / 44100.0;
        const auto loudness = 0.03 + 0.1 * std::abs (std::sin (0.37 * t));
        return std::fmod (t, 3.1) < 2.0 ? (float) (loudness * std::sin (2.0 * 3.14159265 * 170.0 * t)) + noiseAt (i, 0.002f)
                                        : noiseAt (i, 0.0004f);
    };
    OneTakeChapter c (temp.folder, length, speechAt);
    const auto other = lkunit::writeWav (temp.folder.getChildFile ("other.wav"), 20 * 44100,
                                         [&] (int i) { return 0.5f * speechAt (i + 7919); });
    const auto patch = c.chapter.addTake (other, lkunit::openReader (other), nullptr);
    c.chapter.replaceRange (31 * 44100 + 17, 40 * 44100, patch, 1000, 12 * 44100, false);
    const auto total = c.chapter.length();

    struct Case { juce::int64 from, to; };
    for (const auto& range : { Case { 0, total }, Case { 12345, total - 777 }, Case { total / 3 + 1, total }, Case { 4410, 4410 + 70 * 44100 + 100 } })
    {
        const auto shared = lk::measureInputLevel (c.chapter, range.from, range.to);
        const auto alone = inputLevelInOnePass (c.chapter, range.from, range.to);
        const auto label = std::to_string (range.from) + ".." + std::to_string (range.to);

        EXPECT_EQ (shared.level, alone.level) << label;
        EXPECT_EQ (shared.speechThreshold, alone.speechThreshold) << label;
        EXPECT_EQ (shared.spread, alone.spread) << label;
        EXPECT_EQ (shared.varied, alone.varied) << label;
    }
}

//==============================================================================
/** Writes a file of room tone with a burst of "speech" over [from, to) seconds. */
juce::File writeSpeechFile (const juce::File& file, double seconds, double from, double to,
                            std::function<float (int)> extra = {})
{
    return lkunit::writeWav (file, (int) (seconds * 44100.0), [=] (int i)
    {
        const auto t = i / 44100.0;
        auto x = noiseAt (i, 0.0005f);
        if (t >= from && t < to)
            x += (float) (0.2 * std::sin (i * 0.03));
        if (extra)
            x += extra (i);
        return x;
    });
}

/** The band a listener hears, filtered beside the band where speech is in one pass:
    the speech band's samples are those of its pass alone, bit for bit, and the heard
    band's the same whatever the blocks; both stereo channels keep their own state; and
    the heard band is JUCE's own 20 Hz Butterworth high-pass (the one the export test
    listens through) to float precision, a 5 Hz rumble under it taken 24 dB down and
    noise and a 1 kHz tone passed. */
TEST (Measurement, TheHeardBandIsFilteredBesideTheSpeechBandWithoutChangingIt)
{
    const auto rate = 44100.0;
    const int n = 3 * 44100;
    std::vector<float> source[2];

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            source[c].push_back (noiseAt (i * 2 + c, 0.05f) + (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.0 * i / rate))
                                 + (c == 1 ? (float) (0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate)) : 0.0f));

    std::vector<float> band[2] = { source[0], source[1] }, both[2] = { source[0], source[1] };
    std::vector<float> heard[2] = { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    std::vector<float> scratch[2] = { source[0], source[1] };
    std::vector<float> inOtherBlocks[2] = { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };

    lk::SpeechBandFilter bandOnly (rate), bandAndHeard (rate), otherBlocks (rate);

    for (int pos = 0, k = 0; pos < n; ++k)
    {
        const auto count = std::min (n - pos, k % 2 == 0 ? 4096 : 333);
        float* b[2] = { band[0].data() + pos, band[1].data() + pos };
        float* x[2] = { both[0].data() + pos, both[1].data() + pos };
        float* h[2] = { heard[0].data() + pos, heard[1].data() + pos };
        bandOnly.process (b, 2, count);
        bandAndHeard.process (x, h, 2, count);
        pos += count;
    }

    for (int pos = 0; pos < n; pos += 1000)
    {
        float* x[2] = { scratch[0].data() + pos, scratch[1].data() + pos };
        float* h[2] = { inOtherBlocks[0].data() + pos, inOtherBlocks[1].data() + pos };
        otherBlocks.process (x, h, 2, std::min (1000, n - pos));
    }

    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c == 0 ? "left" : "right");
        EXPECT_TRUE (band[c] == both[c]) << "the speech band's samples as its pass alone gives them";
        EXPECT_TRUE (heard[c] == inOtherBlocks[c]) << "the heard band's samples whatever the blocks";

        std::vector<float> juceHeard = source[c];
        juce::IIRFilter highPass;
        highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 20.0));
        highPass.processSamples (juceHeard.data(), n);

        double largestDifference = 0.0, rumbleSquares = 0.0, heardSquares = 0.0;
        const auto settledFrom = (int) rate; // a second in, the 5 Hz rumble's start has died away

        for (int i = settledFrom; i < n; ++i)
        {
            largestDifference = std::max (largestDifference, (double) std::abs (heard[c][(size_t) i] - juceHeard[(size_t) i]));
            const auto rumble = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.0 * i / rate);
            rumbleSquares += rumble * rumble;
            heardSquares += (double) heard[c][(size_t) i] * heard[c][(size_t) i];
        }

        // JUCE's runs in float, its coefficients rounded: its gain at 5 Hz lies 0.06 dB
        // under the filter's own.
        EXPECT_LT (largestDifference, 1.0e-3) << "JUCE's 20 Hz high-pass";
        // The 5 Hz rumble stands 20 dB over the noise and the tone; heard, a second-order
        // Butterworth at 20 Hz takes it down by a factor of (5/20)^4 / (1 + (5/20)^4) in power.
        const auto ratio = std::pow (5.0 / 20.0, 4.0);
        const auto expected = (c == 1 ? 0.05 * 0.05 / 3.0 + 0.1 * 0.1 / 2.0 : 0.05 * 0.05 / 3.0)
                              + rumbleSquares / (double) (n - settledFrom) * ratio / (1.0 + ratio);
        EXPECT_NEAR (10.0 * std::log10 (heardSquares / (double) (n - settledFrom)), 10.0 * std::log10 (expected), 0.1)
            << "the noise and the 1 kHz tone pass, the rumble 24 dB down";
    }
}

TEST (HeadAndTail, FindsWhereSpeechStartsAndEnds)
{
    // Speech with room tone around it, and speech in more than nine tenths of the file,
    // where the quietest tenth of the frames is speech too.
    struct Case { double seconds, from, to; };
    const Case cases[] = { { 6.0, 0.75, 4.0 }, { 4.4, 0.2, 4.2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("speech from " + juce::String (c.from) + " to " + juce::String (c.to) + " s of " + juce::String (c.seconds));
        lkunit::TempFolder temp;
        const auto file = writeSpeechFile (temp.folder.getChildFile ("a.wav"), c.seconds, c.from, c.to);

        lk::AcxResult r;
        lk::measureHeadAndTail (file, r);
        ASSERT_TRUE (r.edgesMeasured);
        EXPECT_NEAR (r.head, c.from, 0.021);
        EXPECT_NEAR (r.tail, c.seconds - c.to, 0.041);
        EXPECT_NEAR (r.headFloor, 20.0 * std::log10 (0.0005 / std::sqrt (3.0)), 1.0);
        EXPECT_LT (r.headPeak, -60.0);
        EXPECT_GT (r.tailFloor, -200.0);
    }
}

TEST (HeadAndTail, AClickIsNotSpeechAndAFileThatStartsSpeakingHasNoHead)
{
    lkunit::TempFolder temp;
    // A 2 ms click at 0.3 s in a head that ends at 1 s.
    const auto clicked = writeSpeechFile (temp.folder.getChildFile ("click.wav"), 4.0, 1.0, 3.0,
                                          [] (int i) { return i >= 13230 && i < 13318 ? 0.5f : 0.0f; });
    lk::AcxResult r;
    lk::measureHeadAndTail (clicked, r);
    EXPECT_NEAR (r.head, 1.0, 0.021);
    EXPECT_GT (r.headPeak, -10.0); // the click is in the head's peak, not its start

    const auto straight = writeSpeechFile (temp.folder.getChildFile ("straight.wav"), 3.0, 0.0, 2.5);
    lk::AcxResult s;
    lk::measureHeadAndTail (straight, s);
    EXPECT_TRUE (s.edgesMeasured) << "a head of 0 s is measured, not missing";
    EXPECT_EQ (s.head, 0.0);
    EXPECT_EQ (s.headFloor, -200.0);
    EXPECT_EQ (s.headPeak, -200.0);
}

/** Writes a mono 24-bit WAV at 44.1 kHz whose sample i is f (i), as a take is written. */
juce::File writeWav24 (const juce::File& file, int numSamples, const std::function<float (int)>& f)
{
    file.deleteFile();
    juce::AudioBuffer<float> audio (1, numSamples);

    for (int i = 0; i < numSamples; ++i)
        audio.setSample (0, i, f (i));

    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (stream->openedOk() ? wav.createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0)
                                                                        : nullptr);
    if (writer == nullptr)
        return {};

    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, numSamples);
    return file;
}

TEST (HeadAndTail, RoomToneAtTheEndsIsNotSpeechWhateverThePausesHold)
{
    // Four 1.5 s sentences of speech at about -21 dB RMS with 0.8 s pauses between them
    // (a fifth of the frames, more than the tenth that sets the floor), after 0.75 s of
    // head and before 3.5 s of tail. The first sentence opens on 60 ms of a soft
    // consonant at -45 dB, which the head's level may take in. The head and tail hold
    // room tone; the pauses hold zeros (a gate), noise far under the room tone
    // (de-noise), or the room tone itself.
    constexpr double rate = 44100.0, head = 0.75, consonant = 0.06, sentence = 1.5, pause = 0.8, tail = 3.5;
    constexpr int sentences = 4;
    const auto speechEnd = head + consonant + sentences * sentence + (sentences - 1) * pause;
    const auto length = (int) ((speechEnd + tail) * rate);

    // The peak of the uniform noise whose RMS is dB.
    auto noiseOf = [] (double dB) { return (float) (std::sqrt (3.0) * std::pow (10.0, dB / 20.0)); };
    constexpr double roomLevel = 1.0; // a pause at the room tone's own level

    auto chapterWith = [=] (float room, float pauses)
    {
        return [=] (int i)
        {
            const auto t = i / rate;

            if (t < head || t >= speechEnd)
                return noiseAt (i, room);

            if (t < head + consonant)
                return noiseAt (i + 12345, noiseOf (-45.0));

            const auto into = std::fmod (t - head - consonant, sentence + pause);

            if (into >= sentence)
                return noiseAt (i, pauses);

            // A voice of a few partials whose loudness moves like syllables.
            const auto syllables = 0.6 + 0.4 * std::sin (juce::MathConstants<double>::twoPi * 4.0 * into);
            return (float) (0.17 * syllables * (std::sin (i * 0.031) + 0.5 * std::sin (i * 0.067) + 0.3 * std::sin (i * 0.113)));
        };
    };

    struct Row { double room; double pauses; }; // dB RMS; pauses of roomLevel match the room tone
    std::vector<Row> rows;

    for (const auto room : { -60.0, -70.0, -87.0, -100.0 })
        for (const auto pauses : { -400.0, -118.0, -130.0, roomLevel })
            rows.push_back ({ room, pauses });

    rows.push_back ({ -400.0, -400.0 }); // gated everywhere but the speech, its ends too

    lkunit::TempFolder temp;
    const auto lame = lkunit::findProgram ("lame");
    ASSERT_TRUE (lame.existsAsFile()) << "lame makes the MP3s";

    for (const auto& row : rows)
    {
        const auto room = row.room < -300.0 ? 0.0f : noiseOf (row.room);
        const auto pauses = row.pauses == roomLevel ? room : row.pauses < -300.0 ? 0.0f : noiseOf (row.pauses);
        const auto name = "room" + juce::String ((int) row.room) + "-pauses"
                        + (row.pauses == roomLevel ? juce::String ("room") : juce::String ((int) row.pauses));

        const auto wav = writeWav24 (temp.folder.getChildFile (name + ".wav"), length, chapterWith (room, pauses));
        ASSERT_TRUE (wav.existsAsFile());

        const auto mp3 = temp.folder.getChildFile (name + ".mp3");
        juce::String ignored;
        EXPECT_TRUE (lkunit::runProgram ({ lame.getFullPathName(), "--quiet", "-b", "192",
                                           wav.getFullPathName(), mp3.getFullPathName() }, ignored))
            << "lame did not make " << mp3.getFileName();

        for (const auto& file : { wav, mp3 })
        {
            if (! file.existsAsFile())
                continue;

            const auto what = file.getFileName();
            lk::AcxResult r;
            lk::measureHeadAndTail (file, r);
            EXPECT_TRUE (r.edgesMeasured) << what;
            EXPECT_NEAR (r.head, head, 0.1) << what;
            EXPECT_NEAR (r.tail, tail, 0.25) << what;

            // The tail's level is the room tone's, not the speech's nor the pauses'.
            EXPECT_LT (r.headFloor, -50.0) << what;

            if (room > 0.0f)
                EXPECT_NEAR (r.tailFloor, row.room, 2.0) << what;
            else
                EXPECT_LT (r.tailFloor, -120.0) << what;
        }
    }
}

TEST (HeadAndTail, AWordsSoftOnsetAndDecayAreSpeechAndTheRoomToneBesideThemIsNot)
{
    // Narrations opening and closing on soft sounds, 0.75 s into white room tone (the
    // middle of 20 ms frame 37) and 3.5 s before its end, as recorded. The head ends at
    // the frame that holds the words' first sample and the tail starts after the one
    // that holds their last, or a frame further in where it holds only the last few
    // samples of a decay; the frames of room tone beside them, which wobble about 1 dB,
    // are never taken for speech, in a WAV or in an MP3 made of it by lame.
    constexpr double rate = 44100.0, head = 0.75, tail = 3.5, frame = 0.02;
    constexpr int frameLength = 882;
    const auto headSamples = (int) (head * rate), tailSamples = (int) (tail * rate);

    lkunit::TempFolder temp;
    const auto lame = lkunit::findProgram ("lame");
    ASSERT_TRUE (lame.existsAsFile()) << "lame makes the MP3s";

    for (const auto& text : lkunit::softEdgedNarrations())
    {
        const auto words = lkunit::spokenWords (text, temp.folder);
        ASSERT_FALSE (words.empty()) << "espeak-ng and sox (scripts/deps) make the narration \"" << text << "\"";

        const auto length = headSamples + (int) words.size() + tailSamples;
        const auto frames = length / frameLength;
        const auto lastWordFrame = (headSamples + (int) words.size() - 1) / frameLength;
        const auto tailAfterWords = (double) (frames - 1 - lastWordFrame) * frame;
        const auto headBeforeWords = (double) (headSamples / frameLength) * frame;

        for (const auto room : { -62.0, -64.0, -66.0, -68.0 })
        {
            SCOPED_TRACE (text.substring (0, 16) + " over " + juce::String ((int) room) + " dB");
            const auto amplitude = (float) (std::sqrt (3.0) * std::pow (10.0, room / 20.0));
            const auto wav = writeWav24 (temp.folder.getChildFile ("narration.wav"), length, [&] (int i)
            {
                const auto into = i - headSamples;
                return (into >= 0 && into < (int) words.size() ? words[(size_t) into] : 0.0f) + noiseAt (i, amplitude);
            });
            ASSERT_TRUE (wav.existsAsFile());

            const auto mp3 = temp.folder.getChildFile ("narration.mp3");
            juce::String ignored;
            ASSERT_TRUE (lkunit::runProgram ({ lame.getFullPathName(), "--quiet", "-b", "192",
                                               wav.getFullPathName(), mp3.getFullPathName() }, ignored));

            for (const auto& file : { wav, mp3 })
            {
                const auto isWav = file == wav;
                SCOPED_TRACE (isWav ? "WAV" : "MP3");
                lk::AcxResult r;
                lk::measureHeadAndTail (file, r);
                ASSERT_TRUE (r.edgesMeasured);

                if (isWav)
                {
                    EXPECT_GE (r.head, headBeforeWords - 1e-9) << "the frame before the words' first is room tone";
                    EXPECT_LE (r.head, headBeforeWords + frame + 1e-9);
                    EXPECT_GE (r.tail, tailAfterWords - 1e-9) << "the frame after the words' last is room tone";
                    EXPECT_LE (r.tail, tailAfterWords + frame + 1e-9);
                }
                else
                {
                    // The decoder's delay moves the words by a few milliseconds.
                    EXPECT_NEAR (r.head, head, 0.05);
                    EXPECT_NEAR (r.tail, tailAfterWords, 0.1);
                }

                EXPECT_LE (r.headPeak, -50.0) << "the head holds room tone only";
                EXPECT_LE (r.tailPeak, -50.0) << "the tail holds room tone only";
                EXPECT_NEAR (r.headFloor, room, 1.0);
                EXPECT_NEAR (r.tailFloor, room, 1.0);
            }
        }
    }
}

TEST (HeadAndTail, AStopsBurstAfterItsClosureEndsTheWordAndASoundAfterAPauseIsInTheTail)
{
    // The last word ends at 3 s on a stop: room tone (-71 dB) while the tongue closes, then
    // 15 ms of burst. A burst at -35 dB is loud enough to be speech itself; one at -64 dB
    // only stands out of the room tone, and is the word's only because the edge moves
    // across a closure: of 50 ms, or of 70 ms, which leaves three whole frames of room tone
    // between word and burst (as long a run as an edge moves across). After 200 ms of room
    // tone a burst is a sound of its own in the tail.
    // A soft last sound said slowly (80 ms at -63 dB, 8 dB over the room tone) is the word's
    // after a closure of 100 or 120 ms too (the tail was laid from before it, and came out
    // 0.15 to 0.25 s short to an outside measure), and so is one 5 dB over the room tone (a
    // word's last sound over loud room tone, cut from a file without head or tail); not one
    // 3.5 dB over it, nor one as short as a click, nor one after 200 ms.
    struct Row { double closure, burstDb; bool inTail; double burst = 0.015; };
    const Row rows[] = { { 0.05, -35.0, false }, { 0.2, -35.0, true },
                         { 0.05, -64.0, false }, { 0.07, -64.0, false }, { 0.2, -64.0, true },
                         { 0.1, -63.0, false, 0.08 }, { 0.12, -63.0, false, 0.08 }, { 0.1, -68.0, false, 0.08 },
                         { 0.1, -70.0, true, 0.08 },
                         { 0.1, -63.0, true, 0.03 }, { 0.2, -63.0, true, 0.08 } };
    lkunit::TempFolder temp;

    for (const auto& row : rows)
    {
        const auto burstFrom = 3.0 + row.closure, burstTo = burstFrom + row.burst;
        const auto burst = (float) (std::sqrt (3.0) * std::pow (10.0, row.burstDb / 20.0));
        const auto file = writeSpeechFile (temp.folder.getChildFile ("stop.wav"), 6.0, 0.75, 3.0, [=] (int i)
        {
            const auto t = i / 44100.0;
            return t >= burstFrom && t < burstTo ? noiseAt (i + 777, burst) : 0.0f;
        });

        lk::AcxResult r;
        lk::measureHeadAndTail (file, r);
        SCOPED_TRACE (juce::String (row.closure * 1000.0) + " ms closure, " + juce::String (row.burst * 1000.0)
                      + " ms of burst at " + juce::String (row.burstDb) + " dB");
        EXPECT_NEAR (r.tail, 6.0 - (row.inTail ? 3.0 : burstTo), 0.021);

        if (row.inTail)
            EXPECT_GT (r.tailPeak, row.burstDb) << "the sound is the tail's";
        else
            EXPECT_LT (r.tailPeak, -60.0) << "the tail holds room tone only";
    }
}

//==============================================================================
/** A narration laid out in seconds: room tone, sentences of a syllabic voice at levels of
    their own, and pauses, as one file; where the words begin and end. */
struct Narration
{
    struct Sentence { double from, to, dbOverRoom; bool spaced = false; }; // spaced: room tone between its syllables

    double seconds = 0.0;
    double roomDb = -60.0;                         // RMS of the room tone at its middle level
    std::vector<Sentence> sentences;
    std::function<double (double)> roomSwing;      // dB added to the room tone at a time; none when empty
    bool gated = false;                            // digital silence wherever no sentence sounds
    std::vector<Sentence> breaths;                 // heard, steady, and no words

    /** The voice's amplitude for an RMS dbOverRoom over the room tone: the three partials
        carry 0.67 of the power of the first, the syllables 0.44 of it. */
    float voiceAmplitude (double dbOverRoom) const
    {
        return (float) (std::pow (10.0, (roomDb + dbOverRoom) / 20.0) / std::sqrt (0.67 * 0.44));
    }

    float sampleAt (int i) const
    {
        const auto t = i / 44100.0;

        for (const auto& b : breaths)
            if (t >= b.from && t < b.to)
                return (float) (voiceAmplitude (b.dbOverRoom) * std::sin (i * 0.047)) + (gated ? 0.0f : roomAt (i, t));

        for (const auto& s : sentences)
        {
            if (t >= s.from && t < s.to)
            {
                const auto into = t - s.from;
                // Spaced syllables last some 90 ms each, every 0.3 s.
                const auto phase = std::sin (juce::MathConstants<double>::twoPi * (s.spaced ? 1.0 / 0.3 : 4.0) * into);
                const auto syllables = s.spaced ? std::pow (std::max (0.0, phase), 4.0) : 0.6 + 0.4 * phase;
                const auto voice = voiceAmplitude (s.dbOverRoom) * syllables
                                 * (std::sin (i * 0.031) + 0.5 * std::sin (i * 0.067) + 0.3 * std::sin (i * 0.113));
                return (float) voice + (gated ? 0.0f : roomAt (i, t));
            }
        }

        return gated ? 0.0f : roomAt (i, t);
    }

    float roomAt (int i, double t) const
    {
        const auto db = roomDb + (roomSwing != nullptr ? roomSwing (t) : 0.0);
        return noiseAt (i, (float) (std::sqrt (3.0) * std::pow (10.0, db / 20.0)));
    }

    double wordsFrom() const { return sentences.front().from; }
    double wordsTo() const   { return sentences.back().to; }

    juce::File write (const juce::File& file) const
    {
        return writeWav24 (file, (int) (seconds * 44100.0), [this] (int i) { return sampleAt (i); });
    }
};

/** Measures the narration's file from outside the program's own edges: where its words
    are, and what measureHeadAndTail makes of it. */
struct MeasuredNarration
{
    double head = 0.0, tail = 0.0;
    bool measured = false;
};

MeasuredNarration measureNarration (const Narration& narration, const juce::File& folder)
{
    const auto file = narration.write (folder.getChildFile ("narration.wav"));
    lk::AcxResult r;
    lk::measureHeadAndTail (file, r);
    return { r.head, r.tail, r.edgesMeasured };
}

TEST (HeadAndTail, AStretchIsCutOnlyWhereItIsRoomTone)
{
    // Each row a narration and the head and tail its words leave, to within 50 ms: a soft
    // sentence 9 dB over the room tone far from the loud ones is speech, and so is one whose
    // syllables stand out of the room tone with room tone between them; a breath before
    // the first word is not, however loud over the room tone, but a word as brief and faint
    // 2 s from the loud ones is; room tone that
    // surges is not, nor is room tone that drifts 2.5 dB
    // either way over three seconds (its louder moments are the room's too), nor room tone
    // that drifts 7 dB down over a long run-out from the last word, or up over a long lead-in
    // to the first (the edge is judged against the room tone right beyond it, not only the
    // quietest further off), nor room tone louder at both ends than in the pauses beyond a
    // run-out too short to measure (it is judged against the lead-in's), nor room tone
    // lifted over a long run-out that swells over the pauses but not over itself, nor room
    // tone rising away from the words, over the second before it but not beyond it; a narration
    // gated to digital silence between its sentences keeps its soft first one; a soft
    // voice's word on its own before a pause is a word, not a click.
    struct Row
    {
        const char* what;
        Narration narration;
    };

    // A fan that flutters 5.5 dB up for 80 ms every quarter second, and swells 10.5 dB for
    // 0.3 s (or 0.9 s) in the lead-in: as loud over the room tone's middle as a word, and
    // no louder over what its frames reach than the flutter.
    auto surging = [] (double t) { return t >= 0.6 && t < 0.9 ? 10.5 : std::fmod (t, 0.25) < 0.08 ? 5.5 : 0.0; };
    auto surgingLong = [] (double t) { return t >= 0.5 && t < 1.4 ? 10.5 : std::fmod (t, 0.25) < 0.08 ? 5.5 : 0.0; };
    auto drifting = [] (double t) { return 2.5 * std::sin (juce::MathConstants<double>::twoPi * t / 3.0); };
    auto fallingRunOut = [] (double t) { return t < 6.5 ? 0.0 : 7.0 * std::max (0.0, 1.0 - (t - 6.5) / 3.5); };
    auto risingLeadIn = [] (double t) { return t > 3.5 ? 0.0 : 7.0 * std::max (0.0, 1.0 - (3.5 - t) / 3.0); };

    // Room tone a leveller has lifted over a long run-out, 8 dB over the pauses, swelling
    // 3 dB either way every 0.8 s: at the top of each swell as loud over the pauses as a
    // faint word, but never 6 dB over the run-out around it.
    auto liftedRunOut = [] (double t) { return t < 5.25 ? 0.0 : 8.0 + 3.0 * std::sin (juce::MathConstants<double>::twoPi * t / 0.8); };

    // Room tone rising 9 dB over a long run-out as a leveller lifts it, fluttering 4 dB up
    // for 80 ms every quarter second: soft syllables over the pauses, but not over the
    // run-out around them.
    auto risingRunOut = [] (double t) { return t < 5.25 ? 0.0 : std::min (9.0, 3.0 * (t - 5.25)) + (std::fmod (t, 0.25) < 0.08 ? 4.0 : 0.0); };

    // The same rising faster, 5 dB a second to 10 dB over a run-out of 3 s: its syllables
    // stand over the quieter second before them, nearer the words, but not over the second
    // beyond them.
    auto risingFast = [] (double t) { return t < 5.25 ? 0.0 : std::min (10.0, 5.0 * (t - 5.25)) + (std::fmod (t, 0.25) < 0.08 ? 4.0 : 0.0); };

    // Room tone 5 dB louder at both ends than in the pause between the sentences, as room
    // tone that drifts may lie, beyond a run-out too short to measure on its own.
    auto louderAtTheEnds = [] (double t) { return t < 2.0 || t >= 7.0 ? 5.0 : 0.0; };

    // Room tone that flickers up 4.5 dB for 40 ms, standing out of its frames as a
    // syllable would, but not 6 dB over them: beside a breath it is no second syllable.
    auto flickering = [] (double t) { return t >= 1.3 && t < 1.34 ? 4.5 : 0.0; };

    const Row rows[] = {
        { "a soft sentence 2 s before the loud ones", { 12.25, -60.0, { { 0.75, 2.25, 9.0 }, { 4.25, 5.75, 38.0 }, { 6.55, 8.75, 38.0 } }, {}, false, {} } },
        { "a soft sentence 2 s after the loud ones",  { 12.25, -60.0, { { 0.75, 2.25, 38.0 }, { 3.05, 4.75, 38.0 }, { 6.75, 8.75, 9.0 } }, {}, false, {} } },
        { "soft syllables with room tone between them", { 11.75, -45.0, { { 0.75, 3.75, 8.5, true }, { 4.8, 7.15, 30.0 } }, {}, false, {} } },
        { "surging room tone",                        { 9.75, -62.0, { { 2.0, 3.5, 40.0 }, { 4.3, 6.25, 40.0 } }, surging, false, {} } },
        { "room tone surging longer than a breath",   { 9.75, -62.0, { { 2.0, 3.5, 40.0 }, { 4.3, 6.25, 40.0 } }, surgingLong, false, {} } },
        { "drifting room tone",                       { 10.0, -62.0, { { 1.5, 3.0, 40.0 }, { 3.8, 6.5, 40.0 } }, drifting, false, {} } },
        { "room tone falling over a long run-out",    { 10.5, -62.0, { { 1.5, 3.0, 40.0 }, { 3.8, 6.5, 40.0 } }, fallingRunOut, false, {} } },
        { "room tone rising over a long lead-in",     { 9.5, -62.0, { { 3.5, 5.0, 40.0 }, { 5.8, 8.0, 40.0 } }, risingLeadIn, false, {} } },
        { "room tone lifted over a long run-out",     { 11.25, -60.0, { { 0.75, 2.75, 38.0 }, { 3.55, 5.25, 38.0 } }, liftedRunOut, false, {} } },
        { "room tone rising over a long run-out",     { 11.25, -60.0, { { 0.75, 2.75, 38.0 }, { 3.55, 5.25, 38.0 } }, risingRunOut, false, {} } },
        { "room tone rising fast over a run-out of 3 s", { 8.25, -60.0, { { 0.75, 2.75, 38.0 }, { 3.55, 5.25, 38.0 } }, risingFast, false, {} } },
        { "room tone louder at both ends, a run-out of 0.3 s", { 7.3, -62.0, { { 2.0, 3.5, 40.0 }, { 4.3, 7.0, 40.0 } }, louderAtTheEnds, false, {} } },
        { "gated, its first sentence soft",           { 10.75, -60.0, { { 0.75, 2.25, 15.0 }, { 3.05, 4.75, 38.0 }, { 5.55, 7.25, 38.0 } }, {}, true, {} } },
        { "a breath 0.15 s before the first word",    { 10.0, -60.0, { { 2.0, 4.0, 38.0 }, { 4.8, 6.5, 38.0 } }, {}, false, { { 1.5, 1.85, 14.0 } } } },
        { "that breath, the room tone flickering up just before it", { 10.0, -60.0, { { 2.0, 4.0, 38.0 }, { 4.8, 6.5, 38.0 } }, flickering, false, { { 1.5, 1.85, 14.0 } } } },
        // As brief and faint as that breath, but too far from the loud words to lie in a
        // head or tail laid beside them: a word of its own, never cut.
        { "a short faint word 2 s before the loud ones", { 10.5, -60.0, { { 0.75, 1.1, 14.0 }, { 3.1, 5.1, 38.0 }, { 5.9, 7.0, 38.0 } }, {}, false, {} } },
        { "a short faint word 2 s after the loud ones",  { 10.5, -60.0, { { 0.75, 2.75, 38.0 }, { 3.55, 4.65, 38.0 }, { 6.65, 7.0, 14.0 } }, {}, false, {} } },
        { "a soft voice's lone first word before a pause", { 10.0, -50.0, { { 0.75, 0.87, 11.0 }, { 1.3, 3.5, 14.0 }, { 4.3, 6.0, 14.0 } }, {}, false, {} } },
        // A first word a mastered chapter's level rider left low, before it had risen: 24 dB
        // under the loud words later on, as faint as the breath above beside them, but within
        // 12 dB of the words right after it. Too short for the loud core, or, 0.33 s before
        // the words, within a breath's reach of them.
        { "a first word left low, too short for the core", { 10.0, -60.0, { { 0.75, 0.83, 14.0 }, { 1.35, 2.5, 24.0 }, { 3.3, 6.0, 38.0 } }, {}, false, {} } },
        { "a first word left low, 0.33 s before the words", { 10.0, -60.0, { { 0.75, 0.87, 14.0 }, { 1.2, 2.5, 24.0 }, { 3.3, 6.0, 38.0 } }, {}, false, {} } },
        // A voice so soft that nothing of it stands 10 dB over the room tone.
        { "a soft voice nowhere 10 dB over the room tone", { 10.0, -45.0, { { 1.0, 3.0, 7.0 }, { 3.8, 6.0, 7.0 } }, {}, false, {} } },
    };

    lkunit::TempFolder temp;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto measured = measureNarration (row.narration, temp.folder);
        ASSERT_TRUE (measured.measured);
        EXPECT_NEAR (measured.head, row.narration.wordsFrom(), 0.05) << "the head ends where the words begin";
        EXPECT_NEAR (measured.tail, row.narration.seconds - row.narration.wordsTo(), 0.05) << "the tail starts where they end";
    }
}

TEST (HeadAndTail, BesideASoftVoiceOnlyRoomToneIsCut)
{
    // Frames of a soft voice, 7 dB over the room tone and nowhere 10 dB over it, its first
    // word rising out of the room tone over 0.3 s before it: lifting the room tone by as much
    // as each row says, in RMS, with its peaks no higher than the room tone's (a word's start
    // lost in hum). 2.5 dB is no room tone and stays; 0.8 dB is the room tone's own wobble.
    // So is the last 0.12 s of a chapter that ends on the voice, too short to be shown to be
    // room tone: lifted, it stays.
    struct Row { const char* what; float rise; int first, frames; float end; int last; };
    const Row rows[] = {
        { "nothing before the words",          1.0f,    50, 500, 1.0f,    299 },
        { "a rise 2.5 dB over the room tone",  1.3335f, 35, 500, 1.0f,    299 },
        { "a rise 0.8 dB over the room tone",  1.0965f, 50, 500, 1.0f,    299 },
        { "an end 2.5 dB over the room tone",  1.0f,    50, 309, 1.3335f, 308 },
        { "an end 0.8 dB over the room tone",  1.0f,    50, 309, 1.0965f, 299 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::vector<float> rms ((size_t) row.frames), peak ((size_t) row.frames);

        for (int k = 0; k < row.frames; ++k)
        {
            const auto room = 0.001f * (1.0f + 0.025f * (float) ((k * 7) % 5 - 2));
            const auto words = (k >= 50 && k < 150) || (k >= 190 && k < 300);
            rms[(size_t) k] = words ? 0.00224f : k >= 35 && k < 50 ? room * row.rise : k >= 300 ? room * row.end : room;
            peak[(size_t) k] = words ? 0.008f : 0.003f;
        }

        const lk::SpeechFrameReadings readings { rms, peak, row.frames, row.frames, row.frames, 0.02 };
        const auto speech = lk::findSpeechFrames (readings);
        ASSERT_TRUE (speech.found());
        EXPECT_NEAR (speech.first, row.first, 2) << "the first edge lies where the room tone ends";
        EXPECT_NEAR (speech.last, row.last, 2) << "the last edge lies where the room tone begins";
    }
}

TEST (HeadAndTail, TheRoomToneRightBeyondAnEdgeCountsWhereItDriftsNotWhereItSteps)
{
    // Frames of loud words [140, 300) over room tone: each row shapes the room tone beyond
    // them. Room tone that drifts 5.5 dB down over the run-out, or up over the lead-in, is
    // room tone right up to the words; a whisper 4.6 dB over the room tone for 0.7 s
    // before the words, stepping up out of it, is the voice's and stays.
    struct Row { const char* what; std::function<float (int)> over; int first, last; };
    auto falling = [] (int k) { return k < 300 ? 1.0f : 1.8836f - 0.8836f * (float) std::min (1.0, (k - 300) / 200.0); };
    auto rising = [] (int k) { return k >= 140 ? 1.0f : 1.0f + 0.8836f * (float) std::max (0.0, (k - 20) / 120.0); };
    auto whisper = [] (int k) { return k >= 105 && k < 140 ? 1.7f : 1.0f; };
    const Row rows[] = {
        { "steady room tone",                     [] (int) { return 1.0f; }, 140, 299 },
        { "room tone falling over the run-out",   falling,                    140, 299 },
        { "room tone rising over the lead-in",    rising,                     140, 299 },
        { "a whisper stepping out of the room tone", whisper,                 105, 299 },
    };

    constexpr int frames = 500;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::vector<float> rms ((size_t) frames), peak ((size_t) frames);

        for (int k = 0; k < frames; ++k)
        {
            const auto room = 0.001f * (1.0f + 0.05f * (float) ((k * 7) % 5 - 2)) * row.over (k);
            const auto words = k >= 140 && k < 300;
            rms[(size_t) k] = words ? 0.03f : room;
            peak[(size_t) k] = words ? 0.1f : room * 3.0f;
        }

        const lk::SpeechFrameReadings readings { rms, peak, frames, frames, frames, 0.02 };
        const auto speech = lk::findSpeechFrames (readings);
        ASSERT_TRUE (speech.found());
        EXPECT_NEAR (speech.first, row.first, 2) << "the first edge lies where the words begin";
        EXPECT_NEAR (speech.last, row.last, 2) << "the last edge lies where they end";
    }
}

TEST (HeadAndTail, ACutWithNoHeadKeepsTheFirstWordsSoftOnsetWhereRoomToneDriftsLouderAtTheEnds)
{
    // Four words with pauses of 0.6 s between them, after a lead-in of 0.3 s; the first
    // word opens on a soft onset, 4.6 dB over the pauses' room tone. Where room
    // tone drifts louder at both ends (the lead-in 3.5 dB over the pauses, the run-out
    // 6 dB), the first edge is judged against louder room tone than the pauses', under
    // which the onset lies: a cut with no head still keeps it, and no more than 40 ms
    // before the first edge.
    struct Row { const char* what; float leadIn, runOut; };
    const Row rows[] = { { "steady room tone", 1.0f, 1.0f },
                         { "room tone drifting louder at both ends", 1.5f, 2.0f } };

    constexpr int leadIn = 15, onset = leadIn, softOnsetFrames = 2;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::vector<float> rms, peak;
        auto add = [&] (float level, float crest) { rms.push_back (level); peak.push_back (level * crest); };
        auto room = [] (int k, float over) { return 0.001f * over * (1.0f + 0.05f * (float) ((k * 7) % 5 - 2)); };

        for (int k = 0; k < leadIn; ++k)
            add (room (k, row.leadIn), 3.0f);

        add (0.0017f, 3.5f);
        add (0.0025f, 3.5f);

        for (int word = 0; word < 4; ++word)
        {
            for (int k = 0; k < 40; ++k)
                add (0.03f, 3.0f);

            for (int k = 0; word < 3 && k < 30; ++k)
                add (room (k, 1.0f), 3.0f);
        }

        for (int k = 0; k < 100; ++k)
            add (room (k, row.runOut), 3.0f);

        const auto frames = (int) rms.size();
        const lk::SpeechFrameReadings readings { rms, peak, frames, frames, frames, 0.02 };
        const auto speech = lk::findSpeechFrames (readings);
        ASSERT_TRUE (speech.found());
        EXPECT_NEAR (speech.first, onset, 1) << "the first edge lies at the first word";
        EXPECT_LE (speech.keptFirst, onset) << "a cut with no head keeps the soft onset";
        EXPECT_GE (speech.keptFirst, speech.first - softOnsetFrames) << "and no more than 40 ms before the first edge";
    }
}

TEST (HeadAndTail, AChapterTrimmedCloseToItsWordsHasItsEdgesAtTheWordsWhereItsSoftestWordsAreNoRoomTone)
{
    // One sentence that never pauses: syllables 20 dB over its softest stretches, which are
    // the quietest there is but for its ends, and no room tone. Its first word rises over
    // four frames from 17 dB under those stretches; its last falls over seven to 17 dB
    // under them (as a gate leaves them: further under than it takes the room tone).
    // - With 0.1 s of room tone at -70 dB before and after, the room tone is those 0.1 s,
    //   not the softest syllables, and the edges lie at the first and last sounds of the
    //   words.
    // - Without, the chapter starts and ends on its words and holds no room tone at all:
    //   nothing in it is cut, the soft onset and the faint end among them.
    struct Row { const char* what; bool gated; int roomTone; float roomLevel; };
    const Row rows[] = { { "raw", false, 5, 0.0003f }, { "mastered", true, 5, 0.0003f },
                         { "raw, on its words", false, 0, 0.0f }, { "mastered, on its words", true, 0, 0.0f } };

    const float onset[] = { 0.002f, 0.003f, 0.006f, 0.011f };
    const float decay[] = { 0.016f, 0.015f, 0.016f, 0.013f, 0.008f, 0.004f, 0.002f };
    constexpr int syllables = 6, block = 30;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::vector<float> rms, peak;
        auto add = [&] (float level, float crest) { rms.push_back (level); peak.push_back (level * crest); };

        for (int k = 0; k < row.roomTone; ++k)
            add (row.roomLevel * (1.0f + 0.05f * (float) (k % 3 - 1)), 3.0f);

        for (auto level : onset)
            add (level, 3.5f);

        for (int s = 0; s < syllables; ++s)
            for (int k = 0; k < block; ++k)
                add (k < 18 || s == syllables - 1 ? 0.1f : 0.014f * (1.0f + 0.05f * (float) (k % 3 - 1)), k < 18 ? 3.0f : 3.5f);

        for (auto level : decay)
            add (level, 3.5f);

        const auto lastSound = (int) rms.size() - 1;

        for (int k = 0; k < row.roomTone; ++k)
            add (row.roomLevel * (1.0f + 0.05f * (float) (k % 3 - 1)), 3.0f);

        const auto frames = (int) rms.size();
        const lk::SpeechFrameReadings readings { rms, peak, frames, frames, frames, 0.02, nullptr, nullptr, row.gated };
        const auto speech = lk::findSpeechFrames (readings);
        ASSERT_TRUE (speech.found());
        EXPECT_EQ (speech.first, row.roomTone) << "the first edge lies at the first word's first sound";
        EXPECT_EQ (speech.last, lastSound) << "the last edge lies at the last word's last sound";
    }
}

TEST (HeadAndTail, AMasteredLeadInOverThePausesRoomToneIsRoomToneUnlessItHoldsASound)
{
    // A mastered chapter's 0.3 s lead-in, where its gate has not yet taken hold, 4 dB over
    // the room tone of its pause and run-out, before loud words [15, 200) and [240, 350):
    // steady, it is room tone and the first edge lies at the words; after 0.2 s of digital
    // silence (an exported file's padding) likewise. With a soft sound 60 ms long in it,
    // 12 dB over it (a word's soft onset, a click), the edge stays beyond the sound: the
    // lead-in is not judged by a room tone that would leave the sound out of the speech.
    struct Row { const char* what; int silentFrames, soundFrom, first, lastFirst; };
    const Row rows[] = {
        { "a steady lead-in",                         0,  -1, 15, 15 },
        { "a steady lead-in after digital silence",  10,  -1, 25, 25 },
        { "a lead-in holding a soft sound",           0,   5,  0,  5 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        constexpr float pauses = 0.0001f;
        const auto words = row.silentFrames + 15, frames = words + 385;
        std::vector<float> rms ((size_t) frames), peak ((size_t) frames);

        for (int k = 0; k < frames; ++k)
        {
            const auto wobble = 1.0f + 0.04f * (float) ((k * 7) % 5 - 2);
            const auto at = k - words;
            const auto loud = (at >= 0 && at < 185) || (at >= 225 && at < 335);
            const auto sound = row.soundFrom >= 0 && k >= row.soundFrom && k < row.soundFrom + 3;
            const auto room = k < row.silentFrames ? 0.0f : k < words ? 1.585f * pauses * wobble : pauses * wobble;
            rms[(size_t) k] = loud ? 0.1f : sound ? 4.0f * room : room;
            peak[(size_t) k] = loud ? 0.3f : 3.0f * rms[(size_t) k];
        }

        const lk::SpeechFrameReadings readings { rms, peak, frames, frames, frames, 0.02, nullptr, nullptr, true };
        const auto speech = lk::findSpeechFrames (readings);
        ASSERT_TRUE (speech.found());
        EXPECT_GE (speech.first, row.first - 1) << "the first edge lies at the words, or beyond the sound";
        EXPECT_LE (speech.first, row.lastFirst + 1) << "the first edge lies at the words, or beyond the sound";
    }
}

TEST (HeadAndTail, AStretchOfAMasteredLeadInWhoseSoundLiesUnderTheBandWhereSpeechIsIsNoSoftSentence)
{
    // A mastered chapter's 2 s lead-in over rumbling room tone, which the band a listener
    // hears holds 6 dB over the band where speech is: its first 0.8 s, where the chain has
    // not yet taken the room tone down, stand 10 dB over the rest in the band but 16 dB
    // over it as heard, what they add lying mostly under the band; then loud words
    // [100, 300) and [340, 450), and a run-out. Those 0.8 s are no soft sentence: the first
    // edge lies at the words.
    constexpr float room = 0.002f, heardRoom = 2.0f * room;
    constexpr int frames = 550;
    std::vector<float> rms ((size_t) frames), peak ((size_t) frames), heardRms ((size_t) frames), heardPeak ((size_t) frames);

    for (int k = 0; k < frames; ++k)
    {
        const auto wobble = 1.0f + 0.04f * (float) ((k * 7) % 5 - 2);
        const auto loud = (k >= 100 && k < 300) || (k >= 340 && k < 450);
        const auto early = k < 40;
        rms[(size_t) k] = loud ? 0.1f : (early ? 3.0f : 1.0f) * room * wobble;
        heardRms[(size_t) k] = loud ? rms[(size_t) k] : (early ? 6.3f : 1.0f) * heardRoom * wobble;
        peak[(size_t) k] = loud ? 0.3f : 3.0f * rms[(size_t) k];
        heardPeak[(size_t) k] = loud ? 0.3f : 3.0f * heardRms[(size_t) k];
    }

    const lk::SpeechFrameReadings readings { rms, peak, frames, frames, frames, 0.02, &heardRms, &heardPeak, true };
    const auto speech = lk::findSpeechFrames (readings);
    ASSERT_TRUE (speech.found());
    EXPECT_GE (speech.first, 99) << "the first edge lies at the words";
    EXPECT_LE (speech.first, 101) << "the first edge lies at the words";
}

TEST (HeadAndTail, AMasteredChaptersShortLeadInOfRoomToneItsGateHasNotYetTakenDownStaysOutOfTheSpeech)
{
    // A mastered chapter over room tone its gate leaves at -57 dB: 0.1 s at its start, too
    // short to measure beyond the settling, then the first word's onset and the words
    // [8, 100) and [160, 300), a pause between and a run-out. Where those 0.1 s hold room
    // tone the gate has not yet taken down, 5 dB over and steady, the first edge lies in
    // the onset [5, 8), not at the chapter's start. Where the first word's soft onset rises
    // from the chapter's start instead, the edge stays there.
    struct Row { const char* what; std::vector<double> start; int firstFrom, firstTo; };
    const Row rows[] = { { "room tone the gate has not yet taken down", { -52.5, -52.0, -52.2, -51.8, -51.4, -47.0, -42.0, -38.0 }, 5, 7 },
                         { "a word's soft onset", { -53.0, -51.0, -49.0, -47.5, -45.0, -41.0, -38.0 }, 0, 1 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::vector<float> rms, peak;
        auto addDb = [&] (double db, float crest) { rms.push_back ((float) std::pow (10.0, db / 20.0)); peak.push_back (rms.back() * crest); };
        auto addRoom = [&] { addDb (-57.0 + 0.4 * (double) (((int) rms.size() * 7) % 5 - 2), 3.0f); };

        for (auto db : row.start)
            addDb (db, 3.0f);

        while (rms.size() < 100)
            addDb (-20.0 + 2.0 * (double) ((int) rms.size() % 3), 3.0f);

        while (rms.size() < 160)
            addRoom();

        while (rms.size() < 300)
            addDb (-20.0 + 2.0 * (double) ((int) rms.size() % 3), 3.0f);

        while (rms.size() < 400)
            addRoom();

        const auto frames = (int) rms.size();
        const lk::SpeechFrameReadings readings { rms, peak, frames, frames, frames, 0.02, nullptr, nullptr, true };
        const auto speech = lk::findSpeechFrames (readings);
        ASSERT_TRUE (speech.found());
        EXPECT_GE (speech.first, row.firstFrom) << "the first edge lies at the first word";
        EXPECT_LE (speech.first, row.firstTo) << "the first edge lies at the first word";
    }
}

TEST (HeadAndTail, ABreathInAMasteredLeadInStaysInTheHeadWhereAClickTheGateOpenedForLiesBetweenItAndTheWord)
{
    // A mastered chapter's lead-in over room tone at -79 dB: a breath 0.36 s long rising
    // 22 dB over it, then, for the 0.1 s before the first word's soft onset, room tone,
    // or a mouth click (its frame's peak 17 dB over its RMS) that the gate opened for and
    // lets go after, falling back to the breath's last frames before the word. Either way
    // the breath is no word and the first edge lies at the word: the click and the gate's
    // letting go are no sound to carry the edge out to the breath.
    struct Row { const char* what; bool click; };
    const Row rows[] = { { "a breath, then room tone", false },
                         { "a breath, then a click the gate lets go after", true } };

    const double breath[] = { -76.7, -74.9, -69.5, -65.3, -62.9, -58.6, -57.3, -57.5, -56.4,
                              -56.6, -56.8, -57.6, -59.9, -61.3, -64.5, -69.1, -73.2, -76.4 };
    const double lettingGo[] = { -60.1, -68.9, -70.6, -71.6 };
    const double onset[] = { -55.0, -52.0, -47.5, -44.3, -28.0 };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::vector<float> rms, peak;
        auto add = [&] (float level, float crest) { rms.push_back (level); peak.push_back (level * crest); };
        auto addDb = [&] (double db, float crest) { add ((float) std::pow (10.0, db / 20.0), crest); };
        auto addRoom = [&] { add (0.000112f * (1.0f + 0.05f * (float) (((int) rms.size() * 7) % 5 - 2)), 3.0f); };

        for (int k = 0; k < 14; ++k)
            addRoom();

        for (auto db : breath)
            addDb (db, 3.0f);

        if (row.click)
        {
            addDb (-43.4, 7.0f);

            for (auto db : lettingGo)
                addDb (db, 3.0f);
        }
        else
        {
            for (int k = 0; k < 5; ++k)
                addRoom();
        }

        const auto firstWord = (int) rms.size();

        for (auto db : onset)
            addDb (db, 3.0f);

        for (int word = 0; word < 4; ++word)
        {
            for (int k = 0; k < 40; ++k)
                add (0.1f, 3.0f);

            for (int k = 0; k < (word < 3 ? 30 : 100); ++k)
                addRoom();
        }

        const auto frames = (int) rms.size();
        const lk::SpeechFrameReadings readings { rms, peak, frames, frames, frames, 0.02, nullptr, nullptr, true };
        const auto speech = lk::findSpeechFrames (readings);
        ASSERT_TRUE (speech.found());
        EXPECT_NEAR (speech.first, firstWord, 1) << "the first edge lies at the word, the breath in the head";
    }
}

/** The frames of a mastered chapter: loud words [50, 300) over room tone at room, which
    after the words is multiplied by after (frames from the words' end); peaks 3 times the RMS. */
struct MasteredFrames
{
    std::vector<float> rms, peak;

    MasteredFrames (float room, const std::function<float (int)>& after, int frames = 500) : rms ((size_t) frames), peak ((size_t) frames)
    {
        for (int k = 0; k < frames; ++k)
        {
            const auto wobble = 1.0f + 0.04f * (float) ((k * 7) % 5 - 2);
            rms[(size_t) k] = k >= 50 && k < 300 ? 0.1f : k < 50 ? room * wobble : room * wobble * after (k - 300);
            peak[(size_t) k] = 3.0f * rms[(size_t) k];
        }
    }

    /** The search finds the words from frame 50 and the last edge within [lastFrom, lastTo],
        and a cut with no tail keeps up to keptLast or beyond. */
    void expectLastEdgeWithin (int lastFrom, int lastTo, int keptLast = -1) const
    {
        const auto frames = (int) rms.size();
        const lk::SpeechFrameReadings readings { rms, peak, frames, frames, frames, 0.02, nullptr, nullptr, true };
        const auto speech = lk::findSpeechFrames (readings);
        ASSERT_TRUE (speech.found());
        EXPECT_NEAR (speech.first, 50, 1);
        EXPECT_GE (speech.last, lastFrom) << "the last edge lies at the word's last sound";
        EXPECT_LE (speech.last, lastTo) << "the last edge lies at the word's last sound";
        EXPECT_GE (speech.keptLast, std::max (keptLast, speech.last)) << "a cut with no tail keeps what the gate's fall may hold of the word";
    }

    /** The head, tail and their levels measured on these frames as a mastered file's. */
    lk::AcxResult measuredAsAFile() const
    {
        lk::HeadAndTailFrames shape;
        shape.holdFramesOf ((juce::int64) rms.size());
        const lk::FileFrameReadings readings { rms, peak, rms, peak };
        lk::AcxResult result;
        result.gated = true;
        lk::headAndTailFromFrames (readings, shape, result);
        return result;
    }
};

TEST (HeadAndTail, AMasteredChaptersLastEdgeLiesAtItsWordWhereItsGateHoldsTheRoomToneBeforeLettingGo)
{
    // A mastered chapter's loud words [50, 300) over room tone its gate leaves 10 dB down.
    // After the words the room tone stands where it was before the gate, then falls to
    // that: over 0.3 s, or held for 0.7 s first (its frames wobbling 2 dB, and the one it
    // lands on dipping 7 dB), which is room tone and no word. Where a pause of 0.5 s among
    // the words lands 20 dB over the room tone the gate leaves and falls into it over 0.3 s,
    // and the fall after the words starts 18 dB over it, that fall's first frames stand out
    // of the room tone as it is taken to have stood: the edge moves 80 ms back from the
    // last of them towards the word, and a cut with no tail keeps them. So it does where
    // the pause lands only 10 dB over: the words end sharply, and the room tone after them
    // falls steadily from there, as a gate letting go does. Held for 0.16 s, its frames
    // rising 5 dB over where it landed and falling again, it is room tone still, which a
    // cut with no tail keeps. A soft last sound of 0.12 s after a dip, fading out over
    // 0.1 s, is the word's, and its fade stays; a lone frame of rumble over the fall, 0.14 s
    // after the word and standing out of the room tone as it was, is not, and a cut with no
    // tail keeps it. A soft end 8 dB over the room tone the gate leaves for 0.12 s right
    // after the word, under the room tone as it stood before the gate, is taken for the
    // gate's, and the tail is laid from the word; but a cut with no tail keeps it, as it
    // may as well be the word's own (a fricative fading out). With no pause to show where
    // the room tone stood before the gate, the fall from 18 dB over after the words' sharp
    // end, falling steadily on past where it sinks under the room tone as it stood, is the
    // gate's all the same, and the edge moves back as it does with the pause; but frames
    // falling steadily from there for 80 ms, then 10 dB over the room tone for 40 ms and
    // dropping into it, are the word's soft end, and so is a single frame 14 dB over the
    // room tone after the sharp end, the fall after it starting 5 dB lower.
    struct Row { const char* what; std::function<float (int)> after; int lastFrom, lastTo; float pause = 0.0f; int keptLast = -1; };
    const auto ungated = 3.1623f;
    auto fall = [=] (int at) { return std::pow (ungated, 1.0f - (float) at / 15.0f); };
    const Row rows[] = {
        { "letting go over 0.3 s", [=] (int at) { return at < 15 ? fall (at) : 1.0f; }, 298, 300 },
        { "letting go over 0.3 s from 18 dB over, a pause landing 20 dB over",
          [=] (int at) { return at < 15 ? std::pow (8.0f, 1.0f - (float) at / 15.0f) : 1.0f; }, 300, 301, 10.0f, 304 },
        { "letting go over 0.3 s from 18 dB over, a pause landing 10 dB over",
          [=] (int at) { return at < 15 ? std::pow (8.0f, 1.0f - (float) at / 15.0f) : 1.0f; }, 300, 301, 3.1623f, 304 },
        { "held for 0.7 s", [=] (int at) { return at < 35 ? ungated : at < 50 ? fall (at - 35) : 1.0f; }, 298, 300 },
        { "held for 0.16 s wobbling 5 dB from frame to frame, as a rumbling room tone does",
          [=] (int at) { return at < 8 ? (at % 2 == 0 ? 1.5f : 2.8f) : at < 14 ? 2.0f - (float) (at - 8) / 6.0f : 1.0f; }, 298, 300, 0.0f, 307 },
        { "held for 0.7 s, dipping as it lands", [=] (int at)
          {
              const auto wobble = 1.0f + 0.25f * (float) ((at * 3) % 5 - 2) / 2.0f;
              return at == 0 ? 1.4f : at < 35 ? ungated * wobble : at < 50 ? fall (at - 35) : 1.0f;
          }, 298, 300 },
        { "a soft last sound after a dip", [=] (int at)
          {
              return at == 0 ? 1.4f : at < 7 ? 10.0f : at < 12 ? 10.0f * std::pow (0.5f, (float) (at - 6)) + 1.0f : 1.0f;
          }, 310, 312 },
        { "letting go over 0.3 s, a moment of rumble over it 0.14 s after the word",
          [=] (int at) { return at == 7 ? 5.0f : at < 15 ? fall (at) : 1.0f; }, 298, 300, 0.0f, 307 },
        { "a soft end 8 dB over the room tone the gate leaves for 0.12 s", [] (int at) { return at < 6 ? 2.5f : 1.0f; }, 298, 300, 0.0f, 305 },
        { "letting go over 0.3 s from 18 dB over, no pause",
          [=] (int at) { return at < 15 ? std::pow (8.0f, 1.0f - (float) at / 15.0f) : 1.0f; }, 300, 301, 0.0f, 304 },
        { "a soft end falling from 18 dB over for 80 ms, then dropping into the room tone, no pause",
          [=] (int at) { return at < 4 ? std::pow (8.0f, 1.0f - (float) at / 15.0f) : at < 6 ? 3.1623f : 1.0f; }, 303, 303, 0.0f, 305 },
        { "a frame 14 dB over after the sharp end, a fall from 9 dB over after it, no pause",
          [] (int at) { return at == 0 ? 5.0f : at < 10 ? 3.0f - 0.2f * (float) at : 1.0f; }, 300, 300 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        MasteredFrames chapter (0.0001f, row.after);

        for (int k = 150; row.pause > 0.0f && k < 175; ++k)
        {
            chapter.rms[(size_t) k] = 0.0001f * std::max (1.0f, std::pow (row.pause, 1.0f - (float) (k - 150) / 15.0f));
            chapter.peak[(size_t) k] = 3.0f * chapter.rms[(size_t) k];
        }

        chapter.expectLastEdgeWithin (row.lastFrom, row.lastTo, row.keptLast);
    }
}

TEST (HeadAndTail, AMasteredChaptersLastEdgeLiesAtItsWordWhereItsGateHoldsTheRoomToneAtItsLastPausesLevel)
{
    // A mastered chapter over room tone its gate leaves at -70 dB: three words with pauses
    // of 0.8 s between them, the first at -46 dB, the last, where the leveller's gain has
    // risen, at -42 dB; after the last word the gate stays open to the chapter's end.
    // Held 1 dB over the last pause, for 0.26 s or 1.2 s, it is room tone and the last
    // edge lies at the word; held 3.5 dB over it, it stands out of every pause and stays.
    struct Row { const char* what; float held; int heldFrames; bool atTheWord; };
    const Row rows[] = { { "held at the last pause's level for 0.26 s", 0.009f, 13, true },
                         { "held at the last pause's level for 1.2 s", 0.009f, 60, true },
                         { "held 3.5 dB over the last pause", 0.012f, 13, false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::vector<float> rms, peak;
        auto add = [&] (float level, int n)
        {
            for (int k = 0; k < n; ++k)
            {
                rms.push_back (level * (1.0f + 0.05f * (float) (((int) rms.size() * 7) % 5 - 2)));
                peak.push_back (3.0f * rms.back());
            }
        };

        add (0.0003f, 100);
        add (0.1f, 60);
        add (0.005f, 40);
        add (0.1f, 60);
        add (0.008f, 40);
        add (0.1f, 30);
        const auto lastWord = (int) rms.size() - 1;

        add (row.held, row.heldFrames);

        const auto frames = (int) rms.size();
        const lk::SpeechFrameReadings readings { rms, peak, frames, frames, frames, 0.02, nullptr, nullptr, true };
        const auto speech = lk::findSpeechFrames (readings);
        ASSERT_TRUE (speech.found());
        EXPECT_EQ (speech.first, 100);
        EXPECT_EQ (speech.last, row.atTheWord ? lastWord : frames - 1) << "the last edge lies at the word, or at the louder sound after it";
    }
}

TEST (HeadAndTail, AMasteredFilesTailIsMeasuredFromItsWordAndItsLevelsBeyondTheGatesFall)
{
    // A mastered file: loud words [50, 300) over room tone at -74 dB its gate leaves, a
    // pause landing 20 dB over it, and after the words a fall from 18 dB over it whose
    // first frames peak over -50 dB. The tail is laid from the word, 80 ms short of the
    // fall's last frame standing out; its levels are those beyond the frames it moved over.
    // Over room tone at -68 dB, with 0.16 s of room tone the gate holds after the words, 4
    // to 9 dB over it, its frames wobbling 5 dB and peaking over -50 dB as a rumbling room
    // tone's do, the tail is laid from the word, and that room tone is the tail's: its
    // peak is in the tail's levels.
    struct Row { const char* what; float room; std::function<float (int)> after; bool pause, heldRoomTone; };
    const Row rows[] = {
        { "a gate's fall from 18 dB over", 0.0002f,
          [] (int at) { return at < 15 ? std::pow (8.0f, 1.0f - (float) at / 15.0f) : 1.0f; }, true, false },
        { "room tone the gate holds, wobbling 5 dB", 0.0004f,
          [] (int at) { return at < 8 ? (at % 2 == 0 ? 1.5f : 2.8f) : at < 14 ? 2.0f - (float) (at - 8) / 6.0f : 1.0f; }, false, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        MasteredFrames chapter (row.room, row.after);

        for (int k = 150; row.pause && k < 175; ++k)
        {
            chapter.rms[(size_t) k] = row.room * std::max (1.0f, std::pow (10.0f, 1.0f - (float) (k - 150) / 15.0f));
            chapter.peak[(size_t) k] = 3.0f * chapter.rms[(size_t) k];
        }

        ASSERT_GT (chapter.peak[301], 0.00316f) << "the frames after the words peak over -50 dB";

        const auto result = chapter.measuredAsAFile();
        ASSERT_TRUE (result.edgesMeasured);
        EXPECT_NEAR (result.tail, (499 - 300) * 0.02, 0.021) << "the tail is measured from the word";
        EXPECT_LE (result.tailFloor, -60.0);

        if (row.heldRoomTone)
            EXPECT_GT (result.tailPeak, -50.0) << "the room tone the gate holds is the tail's";
        else
            EXPECT_LE (result.tailPeak, -50.0) << "the fall's frames the edge moved back over are no tail's";
    }
}

TEST (HeadAndTail, AMouthClickOverAMasteredChaptersGateLettingGoIsNoWord)
{
    // A mastered chapter's loud words [50, 300), its gate letting go after them over 0.3 s
    // into room tone 10 dB down, from where the room tone stood before it or from 6 dB over
    // that, and a sharp sound over the fall (its frame's peak 20 dB over its RMS, ringing on
    // into the next frame). 0.1 s after the word it is a mouth click, whether it begins in
    // its own frame or in the one before, and the last edge lies at the word (or at the
    // fall's first frames, where they stand over the room tone as it was); 60 ms after it,
    // the length of a stop's closure, it is the word's burst and the edge lies at it.
    struct Sound { int at; float rms, peak; };
    struct Row { const char* what; float fallFrom; std::vector<Sound> sounds; int lastFrom, lastTo; };
    const Row rows[] = {
        { "a click 0.1 s after the word", 3.1623f, { { 305, 0.003f, 0.03f }, { 306, 0.0008f, 0.004f } }, 298, 300 },
        { "a click beginning in the frame before", 3.1623f, { { 304, 0.0006f, 0.01f }, { 305, 0.003f, 0.03f }, { 306, 0.0008f, 0.004f } },
          298, 300 },
        { "a click over a fall from over the room tone as it was", 6.3f, { { 305, 0.003f, 0.03f }, { 306, 0.0008f, 0.004f } }, 298, 303 },
        { "a burst after a closure of 60 ms", 3.1623f, { { 303, 0.003f, 0.03f }, { 304, 0.0008f, 0.004f } }, 303, 305 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto fallFrom = row.fallFrom;
        MasteredFrames chapter (0.0001f, [=] (int at) { return at < 15 ? std::pow (fallFrom, 1.0f - (float) at / 15.0f) : 1.0f; });

        for (const auto& sound : row.sounds)
        {
            chapter.rms[(size_t) sound.at] = sound.rms;
            chapter.peak[(size_t) sound.at] = sound.peak;
        }

        chapter.expectLastEdgeWithin (row.lastFrom, row.lastTo);
    }
}

TEST (HeadAndTail, AMasteredChaptersSoftLastSyllableStaysWhereItsGateHardlyTakesTheRoomToneDown)
{
    // A soft voice mastered over loud room tone, which its gate takes down by no more than
    // its pause shows: words [50, 150) and [200, 300) 30 dB over it, the pause between them
    // landing in it at once, then a last syllable of 0.2 s only 12 dB over it, which drops
    // from the words as the room tone drops when a gate lets go after a word, and stands no
    // further out of it than a gate's fall of 10 dB would. The syllable is the word's, with
    // the room tone beyond it as in the pause or 2 dB over that. Where the pause lands 10 dB
    // over the room tone and falls into it over 0.3 s, as a gate lets go, the same fall
    // after the words is room tone still.
    constexpr int frames = 500, lastSyllable = 310;
    constexpr float room = 0.00316f, words = 0.1f;
    auto fall = [] (float from, int at) { return std::max (1.0f, std::pow (from, 1.0f - (float) at / 15.0f)); };
    struct Row { const char* what; float pause; std::function<float (int)> after; int lastFrom, lastTo; };

    const Row rows[] = {
        { "the room tone beyond as in the pause", 1.0f, [] (int at) { return at < 10 ? 3.8f : 1.0f; }, lastSyllable - 1, lastSyllable + 1 },
        { "the room tone beyond 2 dB over the pause's", 1.0f, [] (int at) { return at < 10 ? 4.2f : 1.26f; }, lastSyllable - 1,
          lastSyllable + 1 },
        { "the pause and the words' end letting go as a gate does", 3.1623f, [=] (int at) { return fall (3.1623f, at); }, 299, 300 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::vector<float> rms ((size_t) frames), peak ((size_t) frames);

        for (int k = 0; k < frames; ++k)
        {
            const auto wobble = 1.0f + 0.04f * (float) ((k * 7) % 5 - 2);
            const auto level = k >= 300 ? row.after (k - 300) : k >= 150 && k < 200 ? fall (row.pause, k - 150) : 1.0f;
            rms[(size_t) k] = (k >= 50 && k < 150) || (k >= 200 && k < 300) ? words : room * wobble * level;
            peak[(size_t) k] = 3.0f * rms[(size_t) k];
        }

        const lk::SpeechFrameReadings readings { rms, peak, frames, frames, frames, 0.02, nullptr, nullptr, true };
        const auto speech = lk::findSpeechFrames (readings);
        ASSERT_TRUE (speech.found());
        EXPECT_NEAR (speech.first, 50, 1);
        EXPECT_GE (speech.last, row.lastFrom);
        EXPECT_LE (speech.last, row.lastTo);
    }
}

TEST (HeadAndTail, LeavesTheRecordAloneWhenItCannotMeasure)
{
    lkunit::TempFolder temp;
    lk::AcxResult marked;
    marked.head = 12.0;
    marked.tailFloor = -33.0;

    const juce::File cases[] = {
        temp.folder.getChildFile ("missing.wav"),
        lkunit::writeWav (temp.folder.getChildFile ("short.wav"), 882 * 3, [] (int i) { return noiseAt (i, 0.3f); }),
        [&] { auto f = temp.folder.getChildFile ("text.wav"); f.replaceWithText ("not audio"); return f; }(),
        writeSpeechFile (temp.folder.getChildFile ("room.wav"), 3.0, 0.0, 0.0), // no speech at all
    };

    for (auto& file : cases)
    {
        auto r = marked;
        lk::measureHeadAndTail (file, r);
        EXPECT_EQ (r.head, 12.0) << file.getFileName();
        EXPECT_EQ (r.tailFloor, -33.0) << file.getFileName();
        EXPECT_EQ (r.tail, 0.0) << file.getFileName();
        EXPECT_FALSE (r.edgesMeasured) << file.getFileName();
    }
}

//==============================================================================
/** Writes a 16-bit mono WAV of the given length, one second at a time, whose sample i is f (i). */
juce::File writeLongWav (const juce::File& file, double rate, int seconds, const std::function<float (juce::int64)>& f)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file, 1 << 16);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));

    if (writer == nullptr)
        return {};

    stream.release();
    const auto second = (int) rate;
    juce::AudioBuffer<float> block (1, second);

    for (int s = 0; s < seconds; ++s)
    {
        auto* x = block.getWritePointer (0);
        for (int i = 0; i < second; ++i)
            x[i] = f ((juce::int64) s * second + i);

        writer->writeFromAudioSampleBuffer (block, 0, second);
    }

    return file;
}

TEST (HeadAndTail, AChapterLongerThanTheFramesHeldIsMeasuredAtItsRealEnd)
{
    // 70 minutes at 4 kHz: 210000 frames of 20 ms, more than the measurement holds.
    // Speech (a second of tone, a second of room tone) runs from 0.7 s to 3.5 s before
    // the end; the head's room tone and the tail's are of different levels.
    constexpr double rate = 4000.0;
    constexpr int seconds = 70 * 60;
    const auto headRoom = 0.001f, tailRoom = 0.0004f;
    const auto speechFrom = (juce::int64) (0.7 * rate), speechTo = (juce::int64) ((seconds - 3.5) * rate);

    lkunit::TempFolder temp;
    const auto file = writeLongWav (temp.folder.getChildFile ("long.wav"), rate, seconds, [&] (juce::int64 i)
    {
        if (i >= speechTo)
            return noiseAt ((int) i, tailRoom);

        const auto intoSpeech = i - speechFrom;
        const auto sounding = intoSpeech >= 0 && ((intoSpeech / (juce::int64) rate) % 2 == 0 || speechTo - i <= (juce::int64) rate);
        return sounding ? (float) (0.2 * std::sin ((double) i * 0.7)) : noiseAt ((int) i, headRoom);
    });
    ASSERT_TRUE (file.existsAsFile());

    ASSERT_GT (seconds * 50, lk::HeadAndTailFrames::mostFrames) << "more frames than are held";

    lk::AcxResult r;
    lk::measureHeadAndTail (file, r);

    const auto levelOf = [] (float amplitude) { return 20.0 * std::log10 (amplitude / std::sqrt (3.0)); };
    EXPECT_NEAR (r.head, 0.7, 0.021);
    EXPECT_NEAR (r.tail, 3.5, 0.021);
    EXPECT_NEAR (r.headFloor, levelOf (headRoom), 0.5);
    EXPECT_NEAR (r.tailFloor, levelOf (tailRoom), 0.5);
    EXPECT_LT (r.headPeak, -55.0);
    EXPECT_LT (r.tailPeak, -60.0);
}

TEST (HeadAndTail, FramesReadInOrderAreHeldAsTheFileMeasurementHoldsThem)
{
    // A room of 10 readings, filled with frame numbers, for files short of it, at it and past
    // it: a longer file is held as its first 5 frames and its last 4, a frame of slack.
    constexpr int room = 10;
    struct Case { juce::int64 fileFrames, added; bool stands; };
    const Case cases[] = {
        { 7, 7, true }, { 7, 9, true },       // held whole; a decoder that ran on is cut off later
        { 10, 10, true }, { 10, 11, false },  // ...unless it went round the ring over them
        { 11, 11, true }, { 23, 23, true }, { 25, 25, true }, { 1000, 1000, true },
        { 11, 12, true }, { 1000, 1001, true }, // a frame past the end is the slack
        { 23, 22, false }, { 23, 25, false }, // fewer readings than frames, or a ring gone too far past the end
    };

    for (const auto& c : cases)
    {
        lk::HeadAndTailReadings readings (room);
        for (juce::int64 k = 0; k < c.added; ++k)
            readings.add ((float) k, (float) -k);

        lk::HeadAndTailFrames shape;
        shape.holdFramesOf (c.fileFrames, room);

        ASSERT_EQ (readings.arrangeFor (shape), c.stands) << c.fileFrames << " frames, " << c.added << " read";

        if (! c.stands)
            continue;

        for (int i = 0; i < shape.frames; ++i)
        {
            EXPECT_EQ (readings.rms[(size_t) i], (float) shape.frameOf (i)) << c.fileFrames << " frames, held " << i;
            EXPECT_EQ (readings.peak[(size_t) i], (float) -shape.frameOf (i)) << c.fileFrames << " frames, held " << i;
        }

        EXPECT_EQ (shape.frameOf (0), 0);
        EXPECT_EQ (shape.frameOf (shape.frames - 1), c.fileFrames - 1);
    }
}

} // namespace
