// Reading Ogg Vorbis: single files as the framework's reader and ffmpeg read them,
// chains of links (`cat a.ogg b.ogg`) read in the first link's channels whatever the
// later links hold, a chain at two rates refused with a sentence, seeks landing on
// the samples of a continuous read, and damaged files failing rather than crashing.

#include <gtest/gtest.h>

#include "AudioFormats.h"
#include "ChannelFold.h"
#include "OggReading.h"
#include "ReadFailure.h"
#include "TakeReading.h"
#include "Ffmpeg.h"
#include "UnitHelpers.h"

#include <cmath>
#include <vector>

namespace
{

/** Encodes seconds of a different tone in each channel, over faint noise, to Ogg Vorbis
    with ffmpeg's libvorbis; layout is ffmpeg's name for the channels ("mono", "5.1"). */
bool writeOgg (const juce::File& ffmpeg, const juce::File& file, int rate, const juce::String& layout,
               int channels, double seconds, double firstTone)
{
    juce::StringArray expressions;

    for (int c = 0; c < channels; ++c)
        expressions.add ("0.3*sin(2*PI*" + juce::String (firstTone * (1.0 + 0.37 * c)) + "*t)*(0.6+0.4*sin(2*PI*3*t))"
                         "+0.002*(random(" + juce::String (c) + ")-0.5)");

    juce::String ignored;
    return lkunit::runProgram ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                 "aevalsrc='" + expressions.joinIntoString ("|") + "':c=" + layout
                                     + ":s=" + juce::String (rate) + ":d=" + juce::String (seconds),
                                 "-c:a", "libvorbis", "-q:a", "5", file.getFullPathName() }, ignored);
}

/** One file after another, as a chained Ogg is made. */
juce::File chain (const juce::File& out, const std::vector<juce::File>& links)
{
    juce::MemoryBlock bytes;

    for (auto& link : links)
    {
        juce::MemoryBlock part;
        link.loadFileAsData (part);
        bytes.append (part.getData(), part.getSize());
    }

    out.replaceWithData (bytes.getData(), bytes.getSize());
    return out;
}

std::unique_ptr<juce::AudioFormatReader> openOgg (const juce::File& file)
{
    lk::OggVorbisFormat format;
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (new juce::FileInputStream (file), true));
}

/** The whole of what a reader gives, read on in blocks as a pass reads it. */
juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> audio ((int) reader.numChannels, (int) reader.lengthInSamples);

    for (int at = 0; at < audio.getNumSamples(); at += 4096)
    {
        const auto n = std::min (4096, audio.getNumSamples() - at);
        EXPECT_TRUE (reader.read (&audio, at, n, at, true, true)) << lk::whyReadFailed (reader);
    }

    return audio;
}

float largestDifference (const juce::AudioBuffer<float>& a, int aStart, const juce::AudioBuffer<float>& b, int bStart,
                         int count, int channels)
{
    float largest = 0.0f;

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < count; ++i)
            largest = std::max (largest, std::abs (a.getSample (c, aStart + i) - b.getSample (c, bStart + i)));

    return largest;
}

/** ffmpeg's decoding of a file, in the Vorbis order of its channels (ffmpeg gives a
    5.1 in the WAV order: L R C LFE Ls Rs for Vorbis's L C R Ls Rs LFE). */
juce::AudioBuffer<float> decodedByFfmpeg (const juce::File& ffmpeg, const juce::File& file, int channels,
                                          const juce::File& scratch)
{
    juce::MemoryBlock decoded;

    if (! lkunit::decodeToFloats (ffmpeg, file, scratch, decoded))
        return {};

    const auto frames = (int) (decoded.getSize() / sizeof (float)) / channels;
    const auto* samples = static_cast<const float*> (decoded.getData());
    const int fromWavOrder[] = { 0, 2, 1, 4, 5, 3 };
    juce::AudioBuffer<float> audio (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, samples[(size_t) (i * channels + (channels == 6 ? fromWavOrder[c] : c))]);

    return audio;
}

/** The largest difference between a stretch of what a reader gave and ffmpeg's decoding
    of the same audio. ffmpeg leaves 128 samples out of some files that libvorbisfile
    (and the framework's reader on it) gives, at their start or at their end: the two
    are lined up at whichever end agrees, and nothing else may be missing. */
float differenceFromFfmpeg (const juce::AudioBuffer<float>& ours, int start, int length,
                            const juce::AudioBuffer<float>& reference)
{
    const auto shift = length - reference.getNumSamples();
    EXPECT_TRUE (shift == 0 || shift == 128) << shift;

    if (shift != 0 && shift != 128)
        return 1.0f;

    const auto channels = ours.getNumChannels();
    return std::min (largestDifference (ours, start, reference, 0, reference.getNumSamples(), channels),
                     largestDifference (ours, start + shift, reference, 0, reference.getNumSamples(), channels));
}

/** The log's lines while it lives. */
struct LogCatcher : juce::Logger
{
    LogCatcher()            { juce::Logger::setCurrentLogger (this); }
    ~LogCatcher() override  { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override     { lines.add (message); }

    juce::StringArray lines;
};

struct OggFixture : ::testing::Test
{
    void SetUp() override
    {
        ffmpeg = lkunit::findProgram ("ffmpeg");

        if (! ffmpeg.existsAsFile())
            GTEST_SKIP() << "ffmpeg is not installed (scripts/deps installs it)";

        if (! writeOgg (ffmpeg, file ("probe"), 44100, "mono", 1, 0.1, 440.0))
            GTEST_SKIP() << "this ffmpeg has no Vorbis encoder";
    }

    juce::File file (const juce::String& name) const    { return temp.folder.getChildFile (name + ".ogg"); }

    juce::File ogg (const juce::String& name, int rate, const juce::String& layout, int channels, double seconds,
                    double tone = 300.0)
    {
        const auto made = file (name);
        EXPECT_TRUE (writeOgg (ffmpeg, made, rate, layout, channels, seconds, tone)) << name;
        return made;
    }

    lkunit::TempFolder temp;
    juce::File ffmpeg;
};

} // namespace

//==============================================================================
TEST_F (OggFixture, AFileOfOneLinkReadsAsTheFrameworksReaderAndFfmpegReadIt)
{
    struct Case { const char* name; int rate; const char* layout; int channels; };
    const Case cases[] = { { "stereo", 44100, "stereo", 2 }, { "mono", 22050, "mono", 1 }, { "surround", 48000, "5.1", 6 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = ogg (c.name, c.rate, c.layout, c.channels, 1.7);

        auto ours = openOgg (source);
        juce::OggVorbisAudioFormat framework;
        std::unique_ptr<juce::AudioFormatReader> theirs (framework.createReaderFor (new juce::FileInputStream (source), true));
        ASSERT_NE (ours, nullptr);
        ASSERT_NE (theirs, nullptr);

        EXPECT_EQ (ours->getFormatName(), theirs->getFormatName());
        EXPECT_EQ (ours->lengthInSamples, theirs->lengthInSamples);
        EXPECT_EQ (ours->numChannels, theirs->numChannels);
        EXPECT_EQ (ours->sampleRate, theirs->sampleRate);
        EXPECT_EQ (ours->bitsPerSample, theirs->bitsPerSample);
        EXPECT_TRUE (ours->usesFloatingPointData);
        EXPECT_EQ (ours->metadataValues.getValue (juce::OggVorbisAudioFormat::encoderName, {}),
                   theirs->metadataValues.getValue (juce::OggVorbisAudioFormat::encoderName, {}));

        const auto a = readAll (*ours);
        const auto b = readAll (*theirs);
        EXPECT_LE (largestDifference (a, 0, b, 0, a.getNumSamples(), c.channels), 1.0e-6f);

        const auto reference = decodedByFfmpeg (ffmpeg, source, c.channels, temp.folder.getChildFile ("decoded.f32"));
        const auto largest = differenceFromFfmpeg (a, 0, a.getNumSamples(), reference);
        EXPECT_LE (largest, 1.0e-4f) << "beyond what two Vorbis decoders' rounding differs by";
    }
}

TEST_F (OggFixture, EveryLinkOfAChainReadsInTheFirstLinksChannels)
{
    const auto stereo = ogg ("stereo", 44100, "stereo", 2, 1.3, 300.0);
    const auto stereo2 = ogg ("stereo2", 44100, "stereo", 2, 0.9, 520.0);
    const auto mono = ogg ("mono", 44100, "mono", 1, 0.7, 660.0);
    const auto surround = ogg ("surround", 44100, "5.1", 6, 0.8, 210.0);

    // How a link is expected in the file's channels, from the link read as a file alone
    // through the program's opening (which folds one of more than two channels).
    enum class Fit { asItIs, onBothSides, averaged };
    struct Case { const char* name; juce::File first, second; Fit fit; };

    const Case cases[] = { { "stereo then mono", stereo, mono, Fit::onBothSides },
                           { "mono then stereo", mono, stereo, Fit::averaged },
                           { "two stereo links", stereo, stereo2, Fit::asItIs },
                           { "stereo then 5.1", stereo, surround, Fit::asItIs },
                           { "5.1 then stereo", surround, stereo, Fit::asItIs } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto joined = chain (temp.folder.getChildFile ("joined.ogg"), { c.first, c.second });

        auto firstAlone = lk::openTakeReader (c.first);
        auto secondAlone = lk::openTakeReader (c.second);
        auto reader = lk::openTakeReader (joined);
        ASSERT_NE (firstAlone, nullptr);
        ASSERT_NE (secondAlone, nullptr);
        ASSERT_NE (reader, nullptr);

        EXPECT_EQ (reader->numChannels, firstAlone->numChannels);
        EXPECT_EQ (lk::channelsInFile (*reader), lk::channelsInFile (*firstAlone));
        ASSERT_EQ (reader->lengthInSamples, firstAlone->lengthInSamples + secondAlone->lengthInSamples);

        const auto all = readAll (*reader);
        const auto first = readAll (*firstAlone);
        const auto second = readAll (*secondAlone);
        const auto channels = (int) reader->numChannels;
        const auto split = first.getNumSamples();

        EXPECT_LE (largestDifference (all, 0, first, 0, split, channels), 1.0e-6f);

        juce::AudioBuffer<float> expected (channels, second.getNumSamples());

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < second.getNumSamples(); ++i)
                expected.setSample (ch, i, c.fit == Fit::onBothSides ? second.getSample (0, i)
                                         : c.fit == Fit::averaged    ? 0.5f * second.getSample (0, i) + 0.5f * second.getSample (1, i)
                                                                     : second.getSample (ch, i));

        EXPECT_LE (largestDifference (all, split, expected, 0, second.getNumSamples(), channels), 1.0e-6f);
    }

    // Two matching links read as ffmpeg decodes each. (ffmpeg's decoding of the chain
    // itself is no reference: it places the second link 128 samples late.)
    auto reader = openOgg (chain (temp.folder.getChildFile ("matching.ogg"), { stereo, stereo2 }));
    ASSERT_NE (reader, nullptr);
    const auto all = readAll (*reader);
    const auto first = decodedByFfmpeg (ffmpeg, stereo, 2, temp.folder.getChildFile ("first.f32"));
    const auto second = decodedByFfmpeg (ffmpeg, stereo2, 2, temp.folder.getChildFile ("second.f32"));
    const auto split = (int) openOgg (stereo)->lengthInSamples;
    EXPECT_LE (differenceFromFfmpeg (all, 0, split, first), 1.0e-4f);
    EXPECT_LE (differenceFromFfmpeg (all, split, all.getNumSamples() - split, second), 1.0e-4f);
}

TEST_F (OggFixture, AChainWhoseLinksDifferInRateIsRefusedWithASentence)
{
    const auto joined = chain (temp.folder.getChildFile ("rates.ogg"),
                               { ogg ("fast", 44100, "stereo", 2, 0.6), ogg ("slow", 22050, "stereo", 2, 0.6) });

    LogCatcher log;
    EXPECT_EQ (openOgg (joined), nullptr);
    EXPECT_EQ (lk::openTakeReader (joined), nullptr);
    ASSERT_FALSE (log.lines.isEmpty());
    EXPECT_TRUE (log.lines[0].contains ("44100 Hz, then 22050 Hz")) << log.lines[0];
}

TEST_F (OggFixture, SeeksLandOnTheSamplesOfAContinuousRead)
{
    const auto stereo = ogg ("stereo", 44100, "stereo", 2, 1.3);
    const auto joined = chain (temp.folder.getChildFile ("joined.ogg"), { stereo, ogg ("mono", 44100, "mono", 1, 0.9) });
    auto reader = openOgg (joined);
    ASSERT_NE (reader, nullptr);

    const auto whole = readAll (*reader);
    const auto length = (int) reader->lengthInSamples;
    const auto boundary = (int) openOgg (stereo)->lengthInSamples;

    // Backwards, forwards, across the links' meeting, from before the start past the end.
    struct Read { int at, count; };
    const Read reads[] = { { 40000, 3000 }, { 17, 5 }, { boundary - 700, 1400 }, { boundary, 1 }, { boundary - 1, 2 },
                           { length - 300, 300 }, { 1000, 64 }, { -50, 100 }, { length - 20, 60 }, { boundary + 9000, 4096 } };

    for (auto& r : reads)
    {
        SCOPED_TRACE (juce::String (r.at) + " +" + juce::String (r.count));
        juce::AudioBuffer<float> block (2, r.count);
        block.clear();
        ASSERT_TRUE (reader->read (&block, 0, r.count, r.at, true, true)) << lk::whyReadFailed (*reader);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < r.count; ++i)
            {
                const auto at = r.at + i;
                const auto expected = at >= 0 && at < length ? whole.getSample (ch, at) : 0.0f;
                ASSERT_EQ (block.getSample (ch, i), expected) << ch << " " << at;
            }
    }
}

TEST_F (OggFixture, ADamagedOrCutFileIsRefusedWithASentenceAndNeverCrashes)
{
    // libvorbisfile alone opens these at the length of the last page it finds (a cut file
    // often at 0) and reads them short as if whole.
    const auto source = ogg ("stereo", 44100, "stereo", 2, 3.0);
    juce::MemoryBlock bytes;
    source.loadFileAsData (bytes);

    struct Case { const char* name; double keep; bool damage; const char* said; };
    const Case cases[] = { { "a page damaged in the middle", 1.0, true, "damaged" },
                           { "cut at 37 %", 0.37, false, "cut short" },
                           { "cut at 50 %", 0.5, false, "cut short" },
                           { "cut in its last page", 0.99, false, "cut short" },
                           { "cut within its headers", 0.02, false, nullptr } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock changed (bytes.getData(), (size_t) ((double) bytes.getSize() * c.keep));

        if (c.damage)
        {
            auto* data = static_cast<char*> (changed.getData());

            for (size_t i = changed.getSize() / 2; i < changed.getSize() / 2 + 200; ++i)
                data[i] = (char) (data[i] ^ 0x5a);
        }

        const auto file = temp.folder.getChildFile ("changed.ogg");
        file.replaceWithData (changed.getData(), changed.getSize());

        LogCatcher log;
        EXPECT_EQ (openOgg (file), nullptr);
        EXPECT_EQ (lk::openTakeReader (file), nullptr);

        if (c.said != nullptr)
        {
            ASSERT_FALSE (log.lines.isEmpty());
            EXPECT_TRUE (log.lines[0].contains (c.said)) << log.lines[0];
        }
    }

    // Bytes after the end of the stream (a tag some tools append) are no damage.
    juce::MemoryBlock tagged (bytes);
    tagged.append ("TAG some tool's trailing bytes", 30);
    const auto file = temp.folder.getChildFile ("tagged.ogg");
    file.replaceWithData (tagged.getData(), tagged.getSize());
    auto reader = openOgg (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, openOgg (source)->lengthInSamples);
}
