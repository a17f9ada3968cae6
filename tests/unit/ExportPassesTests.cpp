// The export's passes on several threads give what one pass in order gives: the
// write pass's samples equal the block-by-block conversion of head, chapter and
// tail (at equal rates, converting, folding), whatever the number of readers;
// the speech found is the same; and an MP3's head and tail measured while it is
// written equal the measurement of the finished file.

#include <gtest/gtest.h>

#include "Chapter.h"
#include "Export.h"
#include "ExportPasses.h"
#include "Resampling.h"
#include "Strip.h"
#include "ChapterReaders.h"
#include "Narration.h"
#include "TakeReading.h"
#include "UnitHelpers.h"

#include <cmath>
#include <tuple>
#include <vector>

namespace
{

/** A chapter of two takes with a join, a gain and a silent stretch, speaking from 2 s. */
struct SpokenChapter
{
    SpokenChapter (const juce::File& folder, double rate, int channels)
    {
        auto voice = [rate] (int i)
        {
            const auto t = i / rate;
            const auto noise = 0.0004f * (float) std::sin (i * 12.9898);
            return t > 1.5 && std::fmod (t, 2.0) < 1.2 ? (float) (0.3 * std::sin (2000.0 * t)) + noise : noise;
        };

        const auto a = lkunit::writeWav (folder.getChildFile ("a.wav"), (int) (30 * rate), voice, rate, channels);
        const auto b = lkunit::writeWav (folder.getChildFile ("b.wav"), (int) (5 * rate), voice, rate, channels);
        chapter.rate = rate;
        chapter.channels = channels;
        const auto ta = chapter.addTake (a, lk::openTakeReader (a), nullptr);
        const auto tb = chapter.addTake (b, lk::openTakeReader (b), nullptr);
        const auto second = (juce::int64) rate;
        chapter.replaceRange (0, 0, ta, 0, 30 * second);
        chapter.replaceRange (10 * second, 12 * second, tb, second, 3 * second);
        chapter.replaceRange (20 * second, 20 * second, -1, 0, second / 3);
        chapter.adjustGain (14 * second, 18 * second, -4.0);
    }

    lk::Chapter chapter;
};

/** Tone bursts from 3 s to 15 s over sox's brown room tone at -55 dB, 30 s of stereo in
    all: the room tone's power lies low, where a filter's warm-up settles slowest, and the
    run-out the tail's padding is matched to is long enough for several threads' shares
    to begin in it. made is false where sox is missing. */
struct RumblingChapter
{
    explicit RumblingChapter (const juce::File& folder)
        : room (lkunit::roomTone ("brownnoise", 30 * 44100, -55.0, folder)),
          made (! room.empty()),
          file (lkunit::writeWav (folder.getChildFile ("rumbling.wav"), (int) room.size(), [this] (int i)
          {
              const auto t = i / 44100.0;
              const auto voice = t >= 3.0 && t < 15.0 && std::fmod (t, 2.0) < 1.4 ? 0.2 * std::sin (1382.3 * t) : 0.0;
              return room[(size_t) i] + (float) voice;
          }, 44100.0, 2)),
          c (file, 44100.0, 2)
    {
    }

    const std::vector<float> room;
    const bool made;
    const juce::File file;
    lkunit::FileChapter c;
};

/** Samples of the padding: a decaying tone, different on every channel. */
juce::AudioBuffer<float> padding (int channels, int length, float hz)
{
    juce::AudioBuffer<float> buffer (channels, length);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, 0.05f * (float) std::sin (i * hz * 0.001 * (c + 1)) * (1.0f - (float) i / (float) length));

    return buffer;
}

/** The stream as one pass in order makes it: blocks of 8192 pushed into a stream
    converter, head, folded chapter and tail, then the converter's end drained. */
std::vector<std::vector<float>> convertInOrder (const lk::ExportAudio& audio, const lk::Chapter& chapter,
                                                double inRate, double outRate)
{
    constexpr int block = 8192;
    lk::StreamResampler converter (inRate, outRate, audio.outChannels);
    const auto passThrough = converter.converter.isPassThrough();
    const auto room = passThrough ? block : (int) std::ceil (block * outRate / inRate) + 4;
    juce::AudioBuffer<float> out (audio.outChannels, room);
    std::vector<std::vector<float>> result ((size_t) audio.outChannels);

    auto keep = [&] (int n)
    {
        for (int c = 0; c < audio.outChannels; ++c)
            result[(size_t) c].insert (result[(size_t) c].end(), out.getReadPointer (c), out.getReadPointer (c) + n);
    };

    auto push = [&] (const juce::AudioBuffer<float>& in, int start, int n)
    {
        auto produced = converter.push (in, start, n, out);

        for (;;)
        {
            keep (produced);

            if (passThrough || produced < room)
                return;

            produced = converter.drain (out, false);
        }
    };

    for (int pos = 0; pos < audio.head->getNumSamples(); pos += block)
        push (*audio.head, pos, std::min (block, audio.head->getNumSamples() - pos));

    juce::AudioBuffer<float> read (audio.chapterChannels, block), folded (1, block);

    for (auto pos = audio.cutStart; pos < audio.cutEnd; pos += block)
    {
        const auto n = (int) std::min<juce::int64> (block, audio.cutEnd - pos);
        chapter.read (read, n, pos);

        if (audio.chapterChannels == 2 && audio.outChannels == 1)
        {
            folded.copyFrom (0, 0, read.getReadPointer (0), n, 0.5f);
            folded.addFrom (0, 0, read, 1, 0, n, 0.5f);
        }

        push (audio.chapterChannels == audio.outChannels ? read : folded, 0, n);
    }

    for (int pos = 0; pos < audio.tail->getNumSamples(); pos += block)
        push (*audio.tail, pos, std::min (block, audio.tail->getNumSamples() - pos));

    if (! passThrough)
    {
        auto produced = converter.finish (audio.length(), out);

        for (;;)
        {
            keep (produced);

            if (produced < room)
                break;

            produced = converter.drain (out, true);
        }
    }

    return result;
}

/** What the write pass wrote into a float WAV in memory, read back, and what it measured of it. */
struct Written
{
    std::vector<std::vector<float>> samples;
    lk::FileFrameReadings readings;
    juce::int64 soundBlocks = 0;
};

/** The write pass into a float WAV in memory; measuring what it writes when asked. */
Written writePass (const lk::ChapterReaders& readers, const lk::ExportAudio& audio, double inRate, double outRate,
                   bool measured = false)
{
    const lk::StreamResampler converter (inRate, outRate, audio.outChannels);
    juce::MemoryBlock bytes;
    Written result;

    {
        juce::StringPairArray metadata;
        metadata.set ("AudioFormat", "float");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false),
                                                                              outRate, (unsigned int) audio.outChannels,
                                                                              32, metadata, 0));
        strip::AcxMonitor monitor;
        monitor.prepare (outRate);
        juce::String error;
        lk::ExportWritePass pass (readers, audio, converter.converter);
        lk::WrittenMeasure measure;
        measure.shape.rate = outRate;
        measure.shape.channels = audio.outChannels;
        measure.shape.frameLength = lk::speechFrameLength (outRate);
        measure.shape.holdFramesOf (pass.length() / measure.shape.frameLength);
        measure.blockLength = monitor.blockLength;
        EXPECT_TRUE (! measured || measure.measurable());
        EXPECT_TRUE (pass.run (*writer, measured ? nullptr : &monitor, measured ? &measure : nullptr, {}, error)) << error;
        result.readings = measure.readings;
        result.soundBlocks = measure.soundBlocks.load();
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    result.samples.resize ((size_t) audio.outChannels);

    if (reader == nullptr)
        return result;

    juce::AudioBuffer<float> all (audio.outChannels, (int) reader->lengthInSamples);
    reader->read (&all, 0, all.getNumSamples(), 0, true, true);

    for (int c = 0; c < audio.outChannels; ++c)
        result.samples[(size_t) c].assign (all.getReadPointer (c), all.getReadPointer (c) + all.getNumSamples());

    return result;
}

} // namespace

TEST (ExportPasses, WritePassOnAnyNumberOfThreadsGivesTheSamplesOfOnePassInOrder)
{
    struct Case { double inRate, outRate; int chapterChannels, outChannels; };

    const std::vector<Case> cases {
        { 44100.0, 44100.0, 1, 1 },
        { 48000.0, 44100.0, 2, 1 },  // converted and folded
        { 44100.0, 48000.0, 2, 2 },
        { 48000.0, 48000.0, 2, 1 },
    };

    for (auto& c : cases)
    {
        lkunit::TempFolder temp;
        SpokenChapter spoken (temp.folder, c.inRate, c.chapterChannels);
        const auto head = padding (c.outChannels, 70000, 3.0f);   // longer than a chunk
        const auto tail = padding (c.outChannels, 12345, 5.0f);

        lk::ExportAudio audio;
        audio.head = &head;
        audio.tail = &tail;
        audio.cutStart = 4321;
        audio.cutEnd = spoken.chapter.length() - 999;
        audio.chapterChannels = c.chapterChannels;
        audio.outChannels = c.outChannels;

        const auto expected = convertInOrder (audio, spoken.chapter, c.inRate, c.outRate);

        // Measured as it is written, the stream is cut into chunks of whole meter blocks,
        // which the threads make a few in a row: what each measures is what one pass does.
        Written onOne;

        for (int threads : { 1, 3, 4 })
        for (bool measured : { false, true })
        {
            const lk::ChapterReaders readers (spoken.chapter, threads);
            const auto written = writePass (readers, audio, c.inRate, c.outRate, measured);
            const auto where = juce::String (c.inRate) + " to " + juce::String (c.outRate) + " on " + juce::String (threads)
                             + " threads" + (measured ? ", measured" : "");

            for (int ch = 0; ch < c.outChannels; ++ch)
            {
                ASSERT_EQ (written.samples[(size_t) ch].size(), expected[(size_t) ch].size()) << where;
                EXPECT_EQ (0, std::memcmp (written.samples[(size_t) ch].data(), expected[(size_t) ch].data(),
                                           sizeof (float) * expected[(size_t) ch].size()))
                    << where << ", channel " << ch;
            }

            if (! measured)
                continue;

            if (threads == 1)
            {
                onOne = written;
                EXPECT_GT (onOne.soundBlocks, 0) << where;
                continue;
            }

            EXPECT_EQ (written.soundBlocks, onOne.soundBlocks) << where;

            for (auto readings : { &lk::FileFrameReadings::rms, &lk::FileFrameReadings::peak,
                                   &lk::FileFrameReadings::bandRms, &lk::FileFrameReadings::bandPeak })
                EXPECT_TRUE (written.readings.*readings == onOne.readings.*readings) << where;
        }
    }
}

TEST (ExportPasses, SpeechIsFoundTheSameOnOneThreadAndOnMany)
{
    // Every reading the padding is matched to is the same bit for bit however many threads
    // share the search: the room tone as a listener hears it goes through a 20 Hz filter,
    // which a warm-up settles only to a part in ten thousand, so a thread's share may begin
    // only where one pass's filter starts afresh too. Over an edited chapter (joins, a
    // gain, digital silence) and over rumbling room tone.
    lkunit::TempFolder temp;
    SpokenChapter spoken (temp.folder, 44100.0, 2);
    RumblingChapter rumbling (temp.folder);
    ASSERT_TRUE (rumbling.made) << "sox made no room tone";

    auto sameLevels = [] (const lk::RoomLevels& a, const lk::RoomLevels& b)
    {
        return a.found == b.found && a.from == b.from && a.to == b.to && a.rms == b.rms && a.peak == b.peak
            && a.rmsTop == b.rmsTop && a.peakTop == b.peakTop;
    };

    for (const auto& [chapter, speaksFrom, name] : { std::tuple { &spoken.chapter, 2.0, "edited" },
                                                     std::tuple { &rumbling.c.chapter, 3.0, "rumbling" } })
    {
        const lk::ChapterReaders one (*chapter, 1);

        for (const auto fold : { false, true })
        {
            const auto a = lk::findSpeech (one, chapter->length(), 2, fold, 44100.0);
            const auto how = juce::String (name) + (fold ? ", folded" : ", stereo");
            EXPECT_NEAR ((double) a.start / 44100.0, speaksFrom, 0.06) << how;
            EXPECT_TRUE (a.roomHeard.found) << how;

            for (const auto threads : { 2, 3, 5, 7, 8 })
            {
                const lk::ChapterReaders many (*chapter, threads);
                const auto b = lk::findSpeech (many, chapter->length(), 2, fold, 44100.0);
                const auto what = how + " on " + juce::String (threads) + " threads";

                EXPECT_EQ (a.start, b.start) << what;
                EXPECT_EQ (a.end, b.end) << what;
                EXPECT_TRUE (sameLevels (a.before, b.before) && sameLevels (a.after, b.after) && sameLevels (a.room, b.room))
                    << what;
                EXPECT_TRUE (sameLevels (a.beforeHeard, b.beforeHeard)) << what;
                EXPECT_TRUE (sameLevels (a.afterHeard, b.afterHeard)) << what;
                EXPECT_TRUE (sameLevels (a.roomHeard, b.roomHeard)) << what;
            }
        }
    }
}

TEST (ExportPasses, AChapterExportsToTheSameFileOnAnyNumberOfCores)
{
    // The same chapter exported on one core and on twelve (as many as the machine has) is
    // one file, padding and verdict alike, raw and mastered, WAV and MP3: the padding is
    // matched to readings of the room tone that no thread's share of a pass may move.
    auto levelsOf = [] (const lk::AcxResult& r)
    {
        return std::vector<double> { r.rms, r.peak, r.floor, r.head, r.tail, r.headFloor, r.tailFloor, r.seconds };
    };

    for (const auto& [format, mastered] : { std::pair { 0, false }, std::pair { 0, true }, std::pair { 2, true } })
    {
        lkunit::TempFolder temp;
        RumblingChapter rumbling (temp.folder);
        ASSERT_TRUE (rumbling.made) << "sox made no room tone";
        auto& chapter = rumbling.c.chapter;

        if (mastered)
            chapter.markRangeMastered (0, chapter.length());

        lk::ExportSettings settings;
        settings.format = format;
        settings.head = 4.0; // both ends padded
        settings.tail = 17.0;

        juce::MemoryBlock first;
        std::vector<double> firstLevels;

        for (const auto cores : { 1, 3, 4, 6, 8, 12 })
        {
            const lkunit::NarrowedCores narrowed (cores);

            if (! narrowed.enough)
                continue; // the machine has fewer

            ASSERT_TRUE (narrowed.ok) << "the cores could be narrowed";

            const auto what = "format " + juce::String (format) + (mastered ? " mastered" : "") + " on "
                            + juce::String (cores) + " cores";
            const auto target = temp.folder.getChildFile (format == 2 ? "out.mp3" : "out.wav");
            lk::AcxResult result;
            juce::String error;
            ASSERT_TRUE (lk::exportChapter (chapter, target, settings, result, error, {})) << what << ": " << error;

            juce::MemoryBlock bytes;
            ASSERT_TRUE (target.loadFileAsData (bytes)) << what;

            if (first.isEmpty())
            {
                first = bytes;
                firstLevels = levelsOf (result);
                continue;
            }

            EXPECT_TRUE (bytes == first) << what;
            EXPECT_EQ (levelsOf (result), firstLevels) << what;
        }
    }
}

TEST (ExportPasses, AWavExportsVerdictIsTheWrittenFileMeasuredAgain)
{
    // The samples are measured on their way to the file, as the file holds them: 24-bit
    // rounded or float, folded or not, converted or not. Two seconds of digital silence
    // make blocks the meter does not count as seconds.
    struct Case { int format; bool mono; int channels; double inRate, outRate; };

    const std::vector<Case> cases {
        { 0, true, 1, 44100.0, 44100.0 },
        { 1, false, 2, 44100.0, 44100.0 },
        { 0, false, 2, 48000.0, 44100.0 },
        { 0, true, 2, 44100.0, 48000.0 },
        { 1, true, 1, 48000.0, 48000.0 },
    };

    for (const auto& c : cases)
    {
        lkunit::TempFolder temp;
        SpokenChapter spoken (temp.folder, c.inRate, c.channels);
        const auto second = (juce::int64) c.inRate;
        spoken.chapter.replaceRange (25 * second, 25 * second, -1, 0, 2 * second);

        lk::ExportSettings settings;
        settings.format = c.format;
        settings.mono = c.mono;
        settings.head = 0.6;
        settings.tail = 4.0;
        settings.exportRate = c.outRate;

        const auto target = temp.folder.getChildFile ("out.wav");
        lk::AcxResult result;
        juce::String error;
        ASSERT_TRUE (lk::exportChapter (spoken.chapter, target, settings, result, error, {})) << error;

        lk::AcxResult again;
        lk::measureWrittenFile (target, again);

        const auto what = juce::String (c.format) + (c.mono ? " mono " : " ") + juce::String (c.channels) + " channels "
                        + juce::String (c.inRate) + " to " + juce::String (c.outRate);
        EXPECT_TRUE (result.edgesMeasured && again.edgesMeasured) << what;

        const std::vector<std::pair<double, double>> fields {
            { result.rms, again.rms }, { result.peak, again.peak }, { result.floor, again.floor },
            { result.head, again.head }, { result.tail, again.tail },
            { result.headFloor, again.headFloor }, { result.tailFloor, again.tailFloor },
            { result.headPeak, again.headPeak }, { result.tailPeak, again.tailPeak },
        };

        for (size_t i = 0; i < fields.size(); ++i)
            EXPECT_EQ (fields[i].first, fields[i].second) << what << ", field " << i;

        // The seconds are the meter's, which hears the samples before any rounding: the
        // float file's own, and within a 24-bit step of them.
        auto reader = lk::openTakeReader (target);
        ASSERT_NE (reader, nullptr) << what;
        juce::AudioBuffer<float> all ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&all, 0, all.getNumSamples(), 0, true, true);
        strip::AcxMonitor monitor;
        monitor.prepare (c.outRate);
        lk::feedMonitor (monitor, all, all.getNumChannels(), all.getNumSamples());

        EXPECT_EQ (result.seconds, monitor.seconds()) << what;
        EXPECT_LT (result.seconds, (double) all.getNumSamples() / c.outRate - 1.5) << what << ": the silence is not counted";
        EXPECT_EQ (result.sampleRate, c.outRate) << what;
    }
}

TEST (ExportPasses, Mp3HeadAndTailMeasuredWhileWrittenEqualTheFinishedFile)
{
    for (int channels : { 1, 2 })
    {
        lkunit::TempFolder temp;
        SpokenChapter spoken (temp.folder, 44100.0, channels);

        lk::ExportSettings settings;
        settings.format = 4;
        settings.mono = false;
        settings.head = 0.8;
        settings.tail = 2.0;

        const auto target = temp.folder.getChildFile ("out.mp3");
        lk::AcxResult whileWritten;
        juce::String error;
        ASSERT_TRUE (lk::exportChapter (spoken.chapter, target, settings, whileWritten, error, {})) << error;

        lk::AcxResult afterwards;
        lk::measureHeadAndTail (target, afterwards);

        // The file decoded as it is written is read on by one decoder, the finished file in
        // runs each started afresh: the same samples within float rounding, so the same
        // lengths and the same levels within a thousandth of a dB.
        EXPECT_GT (whileWritten.head, 0.5);
        EXPECT_EQ (whileWritten.head, afterwards.head) << channels;
        EXPECT_EQ (whileWritten.tail, afterwards.tail) << channels;
        EXPECT_NEAR (whileWritten.headFloor, afterwards.headFloor, 1.0e-3) << channels;
        EXPECT_NEAR (whileWritten.tailFloor, afterwards.tailFloor, 1.0e-3) << channels;
        EXPECT_NEAR (whileWritten.headPeak, afterwards.headPeak, 1.0e-3) << channels;
        EXPECT_NEAR (whileWritten.tailPeak, afterwards.tailPeak, 1.0e-3) << channels;
    }
}
