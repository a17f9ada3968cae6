// Reading Ogg Vorbis: single files as the framework's reader and ffmpeg read them,
// chains of links (`cat a.ogg b.ogg`, links of one serial number too) read in the first
// link's channels whatever the later links hold, a chain at two rates refused with a
// sentence, seeks landing on the samples of a continuous read, damaged files (pages that
// do not follow on, any bit of the headers flipped) refused or read rather than crashing,
// and copies of a reader taking its walk and no comment.

#include <gtest/gtest.h>

#include "AudioFormats.h"
#include "ChannelFold.h"
#include "OggReading.h"
#include "OggPages.h"
#include "OutsideAudio.h"
#include "ReadFailure.h"
#include "TakeReading.h"
#include "Ffmpeg.h"
#include "UnitHelpers.h"
#include "VorbisPacketCheck.h"
#include "VorbisSetup.h"
#include "../TestTimeLimit.h"

#include <ogg/ogg.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <malloc.h>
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

/** An Ogg file's pages: where each is, and how long. */
struct Page
{
    size_t offset = 0, size = 0, headerSize = 0;
};

std::vector<Page> pagesOf (const juce::MemoryBlock& bytes)
{
    std::vector<Page> pages;
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());

    for (size_t at = 0; at + 27 <= bytes.getSize() && std::memcmp (data + at, "OggS", 4) == 0;)
    {
        Page page;
        page.offset = at;
        page.headerSize = 27 + (size_t) data[at + 26];
        page.size = page.headerSize;

        for (size_t i = 0; i < data[at + 26]; ++i)
            page.size += data[at + 27 + i];

        pages.push_back (page);
        at += page.size;
    }

    return pages;
}

/** Makes a page's checksum right again after it was changed, so that only what was
    changed in it is wrong. */
void fixChecksum (juce::MemoryBlock& bytes, const Page& page)
{
    auto* data = static_cast<juce::uint8*> (bytes.getData()) + page.offset;
    std::memset (data + 22, 0, 4);
    juce::uint32 crc = 0;

    for (size_t i = 0; i < page.size; ++i)
    {
        crc ^= (juce::uint32) data[i] << 24;

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }

    for (int i = 0; i < 4; ++i)
        data[22 + i] = (juce::uint8) (crc >> (8 * i));
}

juce::int64 granuleOf (const juce::MemoryBlock& bytes, const Page& page)
{
    juce::int64 granule = 0;

    for (int i = 7; i >= 0; --i)
        granule = (granule << 8) | static_cast<const juce::uint8*> (bytes.getData())[page.offset + 6 + (size_t) i];

    return granule;
}

void setGranule (juce::MemoryBlock& bytes, const Page& page, juce::int64 granule)
{
    for (int i = 0; i < 8; ++i)
        static_cast<juce::uint8*> (bytes.getData())[page.offset + 6 + (size_t) i] = (juce::uint8) (granule >> (8 * i));

    fixChecksum (bytes, page);
}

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

    /** A file as ffmpeg writes it with -fflags +bitexact: every stream's serial number 0. */
    juce::File bitexactOgg (const juce::String& name, double seconds, double tone)
    {
        const auto made = file (name);
        juce::String ignored;
        EXPECT_TRUE (lkunit::runProgram ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                           "sine=f=" + juce::String (tone) + ":d=" + juce::String (seconds) + ":r=44100",
                                           "-ac", "1", "-c:a", "libvorbis", "-fflags", "+bitexact", made.getFullPathName() },
                                         ignored)) << name;
        return made;
    }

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

    EXPECT_EQ (openOgg (joined), nullptr);
    EXPECT_EQ (lk::openTakeReader (joined), nullptr);
    const auto why = lk::whyOggIsRefused (joined);
    EXPECT_TRUE (why.contains ("44100 Hz, then 22050 Hz in the second recording joined in the file")) << why;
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

        EXPECT_EQ (openOgg (file), nullptr);
        EXPECT_EQ (lk::openTakeReader (file), nullptr);

        if (c.said != nullptr)
        {
            EXPECT_TRUE (lk::whyOggIsRefused (file).contains (c.said)) << lk::whyOggIsRefused (file);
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

TEST_F (OggFixture, EveryFlippedBitOfTheHeadersIsReadOrRefusedNeverACrash)
{
    // libvorbis 1.3.7 checks much of its setup header but not all: a codebook whose code it
    // cannot build leaves its tables half made, and the next decode divides by zero.
    juce::MemoryBlock bytes;
    bitexactOgg ("tiny", 0.2, 440.0).loadFileAsData (bytes);
    const auto pages = pagesOf (bytes);
    ASSERT_GE (pages.size(), 3u);

    // The pages that hold the three header packets (the third one ends on them).
    size_t headerPages = 0;

    for (int packets = 0; packets < 3 && headerPages < pages.size(); ++headerPages)
    {
        const auto* data = static_cast<const juce::uint8*> (bytes.getData()) + pages[headerPages].offset;

        for (int i = 0; i < data[26]; ++i)
            packets += data[27 + i] < 255 ? 1 : 0;
    }

    lk::OggVorbisFormat format;
    int flips = 0, refused = 0;

    // Every bit of the pages, their own headers too: with the page's checksum made right
    // again, and, in a page's own header, left wrong as well.
    for (size_t p = 0; p < headerPages; ++p)
    {
        const auto& page = pages[p];

        for (auto at = page.offset; at < page.offset + page.size; ++at)
            for (int bit = 0; bit < 16; ++bit)
            {
                const auto checksumRight = bit < 8;
                const auto inPageHeader = at < page.offset + page.headerSize;
                const auto inChecksum = at >= page.offset + 22 && at < page.offset + 26;

                if (! checksumRight && ! inPageHeader)
                    continue;

                juce::MemoryBlock changed (bytes);
                static_cast<juce::uint8*> (changed.getData())[at] ^= (juce::uint8) (1 << (bit % 8));

                if (checksumRight && ! inChecksum)
                    fixChecksum (changed, page);

                ++flips;

                // Refused with a sentence saying why, as the program names the file in it,
                // or opened.
                juce::MemoryInputStream stream (changed, false);

                if (const auto why = lk::whyOggIsRefused (stream); why.isNotEmpty())
                {
                    ++refused;
                    EXPECT_TRUE (why.startsWith ("The Ogg Vorbis file ")) << why;
                    continue;
                }

                std::unique_ptr<juce::AudioFormatReader> reader (
                    format.createReaderFor (new juce::MemoryInputStream (changed, false), true));

                if (reader == nullptr)
                {
                    ADD_FAILURE() << "refused without a sentence: byte " << at << " bit " << bit % 8
                                  << (checksumRight ? "" : ", its checksum wrong");
                    continue;
                }

                // Read on, then again from the start: a decoder that failed once is not used
                // as it was left.
                juce::AudioBuffer<float> audio ((int) reader->numChannels, 2048);

                for (int pass = 0; pass < 2; ++pass)
                    for (juce::int64 from = 0; from < std::min<juce::int64> (reader->lengthInSamples, 20000); from += 2048)
                        reader->read (&audio, 0, 2048, from, true, true);
            }
    }

    EXPECT_GT (flips, 20000);
    EXPECT_GT (refused, 0);

    // The flips found crashing the program, in a file as its report made it: a codebook's code
    // made incomplete, refused before libvorbis builds it.
    const auto sox = lkunit::findProgram ("sox");

    if (! sox.existsAsFile())
        GTEST_SKIP() << "sox is not installed (scripts/deps installs it)";

    const auto wav = temp.folder.getChildFile ("noise.wav");
    const auto noise = file ("noise");
    juce::String ignored;
    ASSERT_TRUE (lkunit::runProgram ({ sox.getFullPathName(), "-R", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                       wav.getFullPathName(), "synth", "3", "pinknoise", "vol", "0.3" }, ignored));
    ASSERT_TRUE (lkunit::runProgram ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-y", "-i", wav.getFullPathName(),
                                       "-c:a", "libvorbis", "-fflags", "+bitexact", noise.getFullPathName() }, ignored));
    juce::MemoryBlock noiseBytes;
    noise.loadFileAsData (noiseBytes);
    const auto noisePages = pagesOf (noiseBytes);
    ASSERT_GE (noisePages.size(), 2u);

    for (size_t at : { 330, 337, 344 })
    {
        SCOPED_TRACE (at);
        juce::MemoryBlock changed (noiseBytes);
        static_cast<juce::uint8*> (changed.getData())[at] ^= 4;
        fixChecksum (changed, noisePages[1]);
        const auto flipped = temp.folder.getChildFile ("flipped.ogg");
        flipped.replaceWithData (changed.getData(), changed.getSize());

        EXPECT_EQ (lk::openTakeReader (flipped), nullptr);
        EXPECT_EQ (lk::whyOggIsRefused (flipped), "The Ogg Vorbis file is damaged: the headers at its start cannot be used.");
    }
}

namespace
{
    /** Bits written least significant first, as a Vorbis header packs them. */
    struct HeaderWriter
    {
        void write (juce::uint32 value, int bits)
        {
            for (int i = 0; i < bits; ++i, ++position)
            {
                if ((position & 7) == 0)
                    bytes.push_back (0);

                bytes.back() |= (juce::uint8) (((value >> i) & 1) << (position & 7));
            }
        }

        std::vector<juce::uint8> bytes;
        int position = 0;
    };

    /** A page of one stream holding whole packets. */
    juce::MemoryBlock pageOf (const juce::uint8* pageToCopy, const std::vector<std::vector<juce::uint8>>& packets)
    {
        juce::MemoryBlock page (pageToCopy, 26);
        juce::MemoryBlock lacing, body;

        for (auto& packet : packets)
        {
            auto size = packet.size();

            for (; size >= 255; size -= 255)
                lacing.append ("\xff", 1);

            const auto last = (char) size;
            lacing.append (&last, 1);
            body.append (packet.data(), packet.size());
        }

        const auto segments = (char) lacing.getSize();
        page.append (&segments, 1);
        page.append (lacing.getData(), lacing.getSize());
        page.append (body.getData(), body.getSize());
        fixChecksum (page, { 0, page.getSize(), 27 + lacing.getSize() });
        return page;
    }
}

TEST_F (OggFixture, ASetupOfHugeCodebooksIsRefusedBeforeLibvorbisSizesItsTablesByIt)
{
    // A few kilobytes of setup header can ask for 256 codebooks of 2^23 entries, for which
    // libvorbis fills 2 GB of tables (2.5 s) before it finds the file wrong.
    juce::MemoryBlock bytes;
    bitexactOgg ("tiny", 0.2, 440.0).loadFileAsData (bytes);
    const auto pages = pagesOf (bytes);
    ASSERT_GE (pages.size(), 3u);
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());

    // The comment packet: the second page's first.
    const auto* lacing = data + pages[1].offset + 27;
    size_t commentSize = 0;

    for (int i = 0;; ++i)
    {
        commentSize += lacing[i];

        if (lacing[i] < 255)
            break;
    }

    ASSERT_LT (pages[1].headerSize + commentSize, pages[1].size) << "the setup header shares the comment's page";
    const auto* comment = data + pages[1].offset + pages[1].headerSize;

    // The cap is on the values of all the books together: three books of 2^21 entries are
    // each within it, and together past it.
    struct Case { const char* name; int books; int lengthBits; };
    const Case cases[] = { { "256 books of 2^23 - 1 entries", 256, 23 }, { "three books of 2^21 entries", 3, 21 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto entries = c.lengthBits == 23 ? (1u << 23) - 1 : 1u << 21;
        HeaderWriter setup;
        setup.write (5, 8);

        for (auto ch : { 'v', 'o', 'r', 'b', 'i', 's' })
            setup.write ((juce::uint32) ch, 8);

        setup.write ((juce::uint32) c.books - 1, 8);

        for (int book = 0; book < c.books; ++book)
        {
            setup.write (0x564342, 24);
            setup.write (1, 16);                                // dimension
            setup.write (entries, 24);
            setup.write (1, 1);                                 // ordered
            setup.write ((juce::uint32) c.lengthBits - 1, 5);   // all of one length
            setup.write (entries, lk::bitsIn (entries));
            setup.write (0, 4);                                 // no values
        }

        juce::MemoryBlock changed (data, pages[1].offset);
        const auto headers = pageOf (data + pages[1].offset, { std::vector<juce::uint8> (comment, comment + commentSize), setup.bytes });
        changed.append (headers.getData(), headers.getSize());
        changed.append (data + pages[2].offset, bytes.getSize() - pages[2].offset);
        const auto file = temp.folder.getChildFile ("huge books.ogg");
        file.replaceWithData (changed.getData(), changed.getSize());

        EXPECT_EQ (lk::openTakeReader (file), nullptr);
        EXPECT_EQ (lk::whyOggIsRefused (file),
                   "The Ogg Vorbis file is damaged: the headers at its start ask for far larger decoding tables than any encoder writes.");
    }
}

TEST_F (OggFixture, PagesThatDoNotFollowOnAreRefusedAsDamaged)
{
    // Each of these libvorbisfile alone opens and reads short, or seeks to the wrong audio,
    // as if whole.
    const auto source = ogg ("stereo", 44100, "stereo", 2, 10.0);
    juce::MemoryBlock bytes;
    source.loadFileAsData (bytes);
    const auto pages = pagesOf (bytes);
    ASSERT_GE (pages.size(), 8u);
    const auto last = pages.size() - 1, middle = pages.size() / 2;

    struct Case { const char* name; std::function<juce::MemoryBlock()> make; };
    const Case cases[] = {
        { "the last granule position halved", [&]
          {
              juce::MemoryBlock b (bytes);
              setGranule (b, pages[last], granuleOf (b, pages[last]) / 2);
              return b;
          } },
        { "one granule position huge in the middle", [&]
          {
              juce::MemoryBlock b (bytes);
              setGranule (b, pages[middle], (juce::int64) 1 << 40);
              return b;
          } },
        { "a granule position going back", [&]
          {
              juce::MemoryBlock b (bytes);
              setGranule (b, pages[middle], granuleOf (b, pages[middle - 2]));
              return b;
          } },
        { "the last granule position past what the pages hold", [&]
          {
              juce::MemoryBlock b (bytes);
              setGranule (b, pages[last], granuleOf (b, pages[last]) + 3000);
              return b;
          } },
        // An encoder cuts the last packet short by less than half a long block (2048 here).
        { "the last granule position more than half a long block short", [&]
          {
              juce::MemoryBlock b (bytes);
              const auto shortened = granuleOf (b, pages[last]) - 1500;
              EXPECT_GT (shortened, granuleOf (b, pages[last - 1])) << "the last page holds too little";
              setGranule (b, pages[last], shortened);
              return b;
          } },
        // libogg takes no page of a version other than 0: to the decoder it is not there.
        { "a page of another version in the middle", [&]
          {
              juce::MemoryBlock b (bytes);
              static_cast<juce::uint8*> (b.getData())[pages[middle].offset + 4] = 1;
              fixChecksum (b, pages[middle]);
              return b;
          } },
        { "the first audio page removed", [&]
          {
              juce::MemoryBlock b (bytes.getData(), pages[3].offset);
              b.append (static_cast<const char*> (bytes.getData()) + pages[4].offset, bytes.getSize() - pages[4].offset);
              return b;
          } },
        { "a page in the middle removed", [&]
          {
              juce::MemoryBlock b (bytes.getData(), pages[middle].offset);
              b.append (static_cast<const char*> (bytes.getData()) + pages[middle + 1].offset,
                        bytes.getSize() - pages[middle + 1].offset);
              return b;
          } } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto changed = c.make();
        const auto file = temp.folder.getChildFile ("changed.ogg");
        file.replaceWithData (changed.getData(), changed.getSize());

        EXPECT_EQ (openOgg (file), nullptr);
        EXPECT_EQ (lk::openTakeReader (file), nullptr);
        EXPECT_EQ (lk::whyOggIsRefused (file), "The Ogg Vorbis file is damaged: part of its audio is missing.");
    }

    // The walk's own count of the last granule position agrees with ffmpeg's files.
    auto reader = openOgg (source);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (lk::whyOggIsRefused (source), juce::String());
}

TEST_F (OggFixture, LinksOfOneSerialNumberReadWholeAsFfmpegDecodesEach)
{
    // libvorbisfile alone tells links apart by serial number: `cat a.ogg a.ogg` reads as one
    // link of part of its length, and two files ffmpeg wrote with -fflags +bitexact (serial
    // 0 both) as damaged.
    const auto a = bitexactOgg ("a", 1.1, 300.0);
    const auto b = bitexactOgg ("b", 0.7, 520.0);
    const auto aLength = (int) openOgg (a)->lengthInSamples;
    const auto bLength = (int) openOgg (b)->lengthInSamples;
    const auto aDecoded = decodedByFfmpeg (ffmpeg, a, 1, temp.folder.getChildFile ("a.f32"));
    const auto bDecoded = decodedByFfmpeg (ffmpeg, b, 1, temp.folder.getChildFile ("b.f32"));

    struct Case { const char* name; std::vector<juce::File> links; };
    const Case cases[] = { { "a file joined to itself", { a, a } }, { "two files of serial 0", { a, b } },
                           { "three links", { b, a, b } } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto joined = chain (temp.folder.getChildFile ("joined.ogg"), c.links);
        auto reader = lk::openTakeReader (joined);
        ASSERT_NE (reader, nullptr) << lk::whyOggIsRefused (joined);

        juce::int64 expected = 0;

        for (auto& link : c.links)
            expected += link == a ? aLength : bLength;

        ASSERT_EQ (reader->lengthInSamples, expected);
        const auto all = readAll (*reader);
        int at = 0;

        for (auto& link : c.links)
        {
            const auto length = link == a ? aLength : bLength;
            EXPECT_LE (differenceFromFfmpeg (all, at, length, link == a ? aDecoded : bDecoded), 1.0e-4f) << at;
            at += length;
        }

        // Exact seeks into the second link, whose serial is the first one's.
        juce::AudioBuffer<float> block (1, 500);
        ASSERT_TRUE (reader->read (&block, 0, 500, at - 700, true, true));
        EXPECT_EQ (largestDifference (block, 0, all, at - 700, 500, 1), 0.0f);
        ASSERT_TRUE (reader->read (&block, 0, 500, c.links.size() > 1 ? (c.links[0] == a ? aLength : bLength) - 250 : 0, true, true));
    }
}

TEST_F (OggFixture, ACopyTakesTheOpeningsWalkAndReadsAsIt)
{
    const auto joined = chain (temp.folder.getChildFile ("joined.ogg"),
                               { ogg ("stereo", 44100, "stereo", 2, 1.0), ogg ("mono", 44100, "mono", 1, 0.6) });
    auto first = lk::openTakeReader (joined);
    ASSERT_NE (first, nullptr);
    const auto opening = lk::TakeOpening::of (*first);
    ASSERT_NE (opening.oggPages, nullptr);

    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);
    auto copy = lk::reopenTakeReader (formats, joined, opening);
    ASSERT_NE (copy, nullptr);
    EXPECT_EQ (lk::TakeOpening::of (*copy).oggPages, opening.oggPages) << "the copy walked the pages again";
    ASSERT_EQ (copy->lengthInSamples, first->lengthInSamples);

    const auto a = readAll (*first);
    const auto b = readAll (*copy);
    EXPECT_EQ (largestDifference (a, 0, b, 0, a.getNumSamples(), a.getNumChannels()), 0.0f);
}

namespace
{
    /** Bytes of the heap in use now (glibc's count, mapped blocks too). */
    juce::int64 heapInUse()
    {
        const auto info = mallinfo2();
        return (juce::int64) info.uordblks + (juce::int64) info.hblkhd;
    }

    /** What copies of a take's reader hold while they live, every one having read. */
    juce::int64 heldByCopies (const juce::File& file, int copies)
    {
        auto first = lk::openTakeReader (file);

        if (first == nullptr)
            return -1;

        juce::AudioFormatManager formats;
        lk::registerReadableFormats (formats);
        const auto opening = lk::TakeOpening::of (*first);
        juce::AudioBuffer<float> block ((int) first->numChannels, 4096);
        std::vector<std::unique_ptr<juce::AudioFormatReader>> readers;
        const auto before = heapInUse();

        for (int i = 0; i < copies; ++i)
        {
            readers.push_back (lk::reopenTakeReader (formats, file, opening));

            if (readers.back() == nullptr || ! readers.back()->read (&block, 0, 4096, 1000, true, true))
                return -1;
        }

        return heapInUse() - before;
    }
}

TEST_F (OggFixture, ALargeCommentHeaderIsNotKeptByEveryCopy)
{
    // libvorbisfile keeps the comments it reads, and the buffer it gathered them in, while a
    // file is open: a 5 MB comment (cover art) cost every copy of a reader over 10 MB.
    const auto plain = ogg ("plain", 44100, "stereo", 2, 1.0);
    const auto metadata = temp.folder.getChildFile ("metadata.txt");
    metadata.replaceWithText (";FFMETADATA1\ncomment=" + juce::String::repeatedString ("cover art ", 500000) + "\n");
    const auto commented = file ("commented");
    juce::String ignored;
    ASSERT_TRUE (lkunit::runProgram ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-y", "-f", "ffmetadata", "-i",
                                       metadata.getFullPathName(), "-i", plain.getFullPathName(), "-map_metadata", "0",
                                       "-map", "1", "-c", "copy", commented.getFullPathName() }, ignored));
    ASSERT_GT (commented.getSize(), plain.getSize() + 5000000);

    auto reader = lk::openTakeReader (commented);
    auto plainReader = lk::openTakeReader (plain);
    ASSERT_NE (reader, nullptr);
    ASSERT_NE (plainReader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, plainReader->lengthInSamples);
    const auto a = readAll (*reader);
    const auto b = readAll (*plainReader);
    EXPECT_EQ (largestDifference (a, 0, b, 0, a.getNumSamples(), 2), 0.0f);

    const auto plainCopies = heldByCopies (plain, 6);
    const auto commentedCopies = heldByCopies (commented, 6);
    ASSERT_GE (plainCopies, 0);
    ASSERT_GE (commentedCopies, 0);
    EXPECT_LT (commentedCopies, plainCopies + 1000000) << "six copies of a file of a 5 MB comment";
}

namespace
{
    /** An Ogg file's packets in pages as full as libogg makes them. */
    juce::MemoryBlock fullPages (const juce::MemoryBlock& bytes)
    {
        ogg_sync_state sync;
        ogg_stream_state in, out;
        ogg_sync_init (&sync);
        std::memcpy (ogg_sync_buffer (&sync, (long) bytes.getSize()), bytes.getData(), bytes.getSize());
        ogg_sync_wrote (&sync, (long) bytes.getSize());
        juce::MemoryBlock result;
        ogg_page page;
        ogg_packet packet;
        bool begun = false;

        const auto append = [&result] (const ogg_page& p)
        {
            result.append (p.header, (size_t) p.header_len);
            result.append (p.body, (size_t) p.body_len);
        };

        while (ogg_sync_pageout (&sync, &page) == 1)
        {
            if (! begun)
            {
                ogg_stream_init (&in, ogg_page_serialno (&page));
                ogg_stream_init (&out, ogg_page_serialno (&page));
                begun = true;
            }

            ogg_stream_pagein (&in, &page);

            while (ogg_stream_packetout (&in, &packet) == 1)
            {
                ogg_stream_packetin (&out, &packet);

                while (ogg_stream_pageout_fill (&out, &page, 1 << 20) != 0)
                    append (page);
            }
        }

        while (ogg_stream_flush (&out, &page) != 0)
            append (page);

        if (begun)
        {
            ogg_stream_clear (&in);
            ogg_stream_clear (&out);
        }

        ogg_sync_clear (&sync);
        return result;
    }
}

TEST_F (OggFixture, AStreamThatDoesNotSayItEndsReadsToItsLastAudio)
{
    // Stream captures and stopped encoders leave the last page's end-of-stream flag off, or
    // its granule position unset (-1), which libvorbisfile alone takes as an empty file.
    const auto source = ogg ("stereo", 44100, "stereo", 2, 10.0);
    juce::MemoryBlock bytes;
    source.loadFileAsData (bytes);
    const auto pages = pagesOf (bytes);
    ASSERT_GE (pages.size(), 8u);
    const auto last = pages.back();
    auto whole = openOgg (source);
    ASSERT_NE (whole, nullptr);
    const auto expected = readAll (*whole);

    const auto noEnd = [last] (juce::MemoryBlock& b)
    {
        static_cast<juce::uint8*> (b.getData())[last.offset + 5] &= (juce::uint8) ~4u;
        fixChecksum (b, last);
    };
    const auto noGranule = [last] (juce::MemoryBlock& b) { setGranule (b, last, -1); };

    // What each reads: the source's samples, and with no granule position to say where in
    // the last packet the sound ends, that packet whole, as ffmpeg decodes it.
    enum class Length { theSources, lastPacketWhole, toThePageBefore };
    struct Case { const char* name; std::function<void (juce::MemoryBlock&)> change; Length length; };
    const Case cases[] = { { "no end-of-stream flag", noEnd, Length::theSources },
                           { "no granule position", noGranule, Length::lastPacketWhole },
                           { "neither", [&] (juce::MemoryBlock& b) { noEnd (b); noGranule (b); }, Length::lastPacketWhole },
                           { "the last page gone, as a capture stopped there", [&] (juce::MemoryBlock& b) { b.setSize (last.offset); },
                             Length::toThePageBefore } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock changed (bytes);
        c.change (changed);
        const auto file = temp.folder.getChildFile ("unfinished.ogg");
        file.replaceWithData (changed.getData(), changed.getSize());

        auto reader = lk::openTakeReader (file);
        ASSERT_NE (reader, nullptr) << lk::whyOggIsRefused (file);
        const auto length = (int) reader->lengthInSamples;
        const auto all = readAll (*reader);

        if (c.length == Length::theSources)
            EXPECT_EQ (length, expected.getNumSamples());
        else if (c.length == Length::toThePageBefore)
            EXPECT_EQ (length, granuleOf (bytes, pages[pages.size() - 2]));
        else
        {
            EXPECT_GT (length, expected.getNumSamples());
            EXPECT_LE (differenceFromFfmpeg (all, 0, length, decodedByFfmpeg (ffmpeg, file, 2, temp.folder.getChildFile ("d.f32"))),
                       1.0e-4f);
        }

        const auto shared = std::min (length, expected.getNumSamples());
        EXPECT_EQ (largestDifference (all, 0, expected, 0, shared, 2), 0.0f);

        // A seek to its end lands on the samples of the continuous read.
        auto fresh = lk::openTakeReader (file);
        ASSERT_NE (fresh, nullptr);
        juce::AudioBuffer<float> end (2, 1000);
        ASSERT_TRUE (fresh->read (&end, 0, 1000, length - 1000, true, true)) << lk::whyReadFailed (*fresh);
        EXPECT_EQ (largestDifference (end, 0, all, length - 1000, 1000, 2), 0.0f);
    }

    // Such a capture joined to another: each part reads whole.
    {
        juce::MemoryBlock joined (bytes);
        noEnd (joined);
        joined.append (bytes.getData(), bytes.getSize());
        const auto file = temp.folder.getChildFile ("joined captures.ogg");
        file.replaceWithData (joined.getData(), joined.getSize());

        auto reader = openOgg (file);
        ASSERT_NE (reader, nullptr) << lk::whyOggIsRefused (file);
        ASSERT_EQ (reader->lengthInSamples, 2 * expected.getNumSamples());
        const auto all = readAll (*reader);
        EXPECT_EQ (largestDifference (all, 0, expected, 0, expected.getNumSamples(), 2), 0.0f);
        EXPECT_EQ (largestDifference (all, expected.getNumSamples(), expected, 0, expected.getNumSamples(), 2), 0.0f);
    }

    // Cut after a page whose last packet goes on: a part is missing, though every page is
    // whole. (The source's packets are paged again as full as a page's 255 segments go,
    // so that packets go on from page to page.)
    const auto full = fullPages (bytes);
    const auto* data = static_cast<const juce::uint8*> (full.getData());
    const auto fullOnes = pagesOf (full);
    const auto goesOn = std::find_if (fullOnes.begin() + 1, fullOnes.end() - 1, [data] (const Page& p)
                                      { return data[p.offset + p.headerSize - 1] == 255; });
    ASSERT_NE (goesOn, fullOnes.end() - 1) << "no page leaves a packet to go on";
    const auto cut = temp.folder.getChildFile ("cut.ogg");
    cut.replaceWithData (data, goesOn->offset + goesOn->size);
    EXPECT_EQ (openOgg (cut), nullptr);
    EXPECT_EQ (lk::whyOggIsRefused (cut), "The Ogg Vorbis file is cut short: its last part is missing.");
}

TEST_F (OggFixture, AHeaderGivingChannelsItsAudioDoesNotHoldIsRefused)
{
    // Nothing but the first header says how many channels a stream has: a mono file whose
    // header gave three opened, and its export was silent or part silent.
    const auto mono = ogg ("mono", 44100, "mono", 1, 2.0);
    const auto three = ogg ("three", 44100, "3.0", 3, 2.0);

    struct Case { const char* name; juce::File source; int channels, held; };
    const Case cases[] = { { "mono as 2", mono, 2, 1 }, { "mono as 3", mono, 3, 1 }, { "mono as 8", mono, 8, 1 },
                           { "mono as 129", mono, 129, 1 }, { "three as 2", three, 2, 3 }, { "three as 4", three, 4, 3 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock bytes;
        c.source.loadFileAsData (bytes);
        const auto first = pagesOf (bytes).front();
        static_cast<juce::uint8*> (bytes.getData())[first.offset + first.headerSize + 11] = (juce::uint8) c.channels;
        fixChecksum (bytes, first);
        const auto file = temp.folder.getChildFile ("channels.ogg");
        file.replaceWithData (bytes.getData(), bytes.getSize());

        EXPECT_EQ (openOgg (file), nullptr);
        EXPECT_EQ (lk::whyOggIsRefused (file), "The Ogg Vorbis file is damaged: its header gives " + juce::String (c.channels)
                                                    + " channels, but its audio holds " + juce::String (c.held) + ".");
    }

    // Files that hold what their headers give still read: three channels (no coupling of
    // channels in their setup ties them to the header), and four of digital silence,
    // whose packets end exactly at a byte.
    const auto silence = file ("silence");
    juce::String ignored;
    ASSERT_TRUE (lkunit::runProgram ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                       "anullsrc=cl=quad:r=44100", "-t", "2", "-c:a", "libvorbis", silence.getFullPathName() },
                                     ignored));

    for (auto& f : { mono, three, silence })
    {
        SCOPED_TRACE (f.getFileName());
        auto reader = openOgg (f);
        ASSERT_NE (reader, nullptr) << lk::whyOggIsRefused (f);
        EXPECT_GT (reader->lengthInSamples, 80000);
    }
}

namespace
{
    /** One Ogg page made whole: its header fields, lacing and body, with its checksum. */
    void appendPage (juce::MemoryBlock& out, const juce::uint8* header, bool continued, juce::int64 granule, juce::uint32 number,
                     const std::vector<juce::uint8>& lacing, const juce::uint8* body, size_t bodySize)
    {
        Page page;
        page.offset = out.getSize();
        page.headerSize = 27 + lacing.size();
        page.size = page.headerSize + bodySize;
        out.append (header, 27);
        out.append (lacing.data(), lacing.size());
        out.append (body, bodySize);
        auto* data = static_cast<juce::uint8*> (out.getData()) + page.offset;
        data[5] = (juce::uint8) ((data[5] & ~1u) | (continued ? 1u : 0u));
        data[26] = (juce::uint8) lacing.size();

        for (int i = 0; i < 4; ++i)
            data[18 + i] = (juce::uint8) (number >> (8 * i));

        setGranule (out, page, granule);
    }

    /** The stream with one page, whose packet goes on past its first 255 bytes, split in
        two: those bytes alone on a page on which no packet ends (granule position -1),
        then (with `empty`) a page of no segments inside the packet, then the rest of the
        page. The pages after are numbered on. keptPages: how many of the made pages the
        file keeps from the split on (all when 0). */
    juce::MemoryBlock withPageSplit (const juce::MemoryBlock& bytes, bool empty, size_t keptPages = 0)
    {
        const auto* data = static_cast<const juce::uint8*> (bytes.getData());
        const auto pages = pagesOf (bytes);
        size_t split = 0;

        // An audio page (the headers' pages have granule position 0) with pages after it.
        for (size_t k = 1; k + 2 < pages.size() && split == 0; ++k)
            if (granuleOf (bytes, pages[k]) > 0 && data[pages[k].offset + 26] >= 2 && data[pages[k].offset + 27] == 255)
                split = k;

        EXPECT_NE (split, 0u) << "no page whose first packet goes on past 255 bytes";
        juce::MemoryBlock out (data, split == 0 ? bytes.getSize() : pages[split].offset);

        if (split == 0)
            return out;

        const auto& page = pages[split];
        const auto* header = data + page.offset;
        const auto number = (juce::uint32) (header[18] | (header[19] << 8) | (header[20] << 16) | ((juce::uint32) header[21] << 24));
        const auto* body = data + page.offset + page.headerSize;
        const std::vector<juce::uint8> lacing (header + 27, header + 27 + header[26]);
        const auto added = empty ? 2u : 1u;
        size_t made = 0;

        appendPage (out, header, (header[5] & 1) != 0, -1, number, { 255 }, body, 255);

        if (++made == keptPages)
            return out;

        if (empty)
        {
            appendPage (out, header, true, -1, number + 1, {}, body, 0);

            if (++made == keptPages)
                return out;
        }

        appendPage (out, header, true, granuleOf (bytes, page), number + added,
                    std::vector<juce::uint8> (lacing.begin() + 1, lacing.end()), body + 255, page.size - page.headerSize - 255);

        for (size_t k = split + 1; k < pages.size(); ++k)
        {
            const auto* h = data + pages[k].offset;
            const auto n = (juce::uint32) (h[18] | (h[19] << 8) | (h[20] << 16) | ((juce::uint32) h[21] << 24));
            appendPage (out, h, (h[5] & 1) != 0, granuleOf (bytes, pages[k]), n + added,
                        std::vector<juce::uint8> (h + 27, h + 27 + h[26]), h + pages[k].headerSize, pages[k].size - pages[k].headerSize);
        }

        return out;
    }
}

TEST_F (OggFixture, PagesOnWhichNoPacketEndsReadAsThePagesTheyWereSplitFrom)
{
    // A page on which no packet ends has no granule position (-1), and a page may hold no
    // segment at all inside a packet that goes on: neither is a granule position going
    // back, nor the end of the packet. (Large packets, of noise at the highest quality.)
    const auto source = file ("noise");
    juce::String ignored;
    ASSERT_TRUE (lkunit::runProgram ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                       "aevalsrc='0.3*sin(2*PI*300*t)+0.2*(random(0)-0.5)|0.3*sin(2*PI*410*t)+0.2*(random(1)-0.5)':c=stereo:s=44100:d=8",
                                       "-c:a", "libvorbis", "-q:a", "10", source.getFullPathName() }, ignored));
    juce::MemoryBlock bytes;
    source.loadFileAsData (bytes);
    auto original = openOgg (source);
    ASSERT_NE (original, nullptr);
    const auto expected = readAll (*original);
    const auto changed = temp.folder.getChildFile ("split.ogg");

    for (const auto empty : { false, true })
    {
        SCOPED_TRACE (empty ? "with a page of no segments after it" : "alone");
        const auto split = withPageSplit (bytes, empty);
        ASSERT_EQ (pagesOf (split).size(), pagesOf (bytes).size() + (empty ? 2 : 1));
        changed.replaceWithData (split.getData(), split.getSize());

        EXPECT_EQ (lk::whyOggIsRefused (changed), "");
        auto reader = openOgg (changed);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, original->lengthInSamples);
        EXPECT_EQ (largestDifference (readAll (*reader), 0, expected, 0, expected.getNumSamples(), 2), 0.0f);

        // Cut after the page on which no packet ends, or after the empty one: the packet
        // they go on with is missing.
        const auto cut = withPageSplit (bytes, empty, empty ? 2 : 1);
        changed.replaceWithData (cut.getData(), cut.getSize());
        EXPECT_EQ (lk::whyOggIsRefused (changed), "The Ogg Vorbis file is cut short: its last part is missing.");
        EXPECT_EQ (openOgg (changed), nullptr);
    }
}

namespace
{
    /** Seconds of a different tone in each channel, silent but from soundFrom to soundTo,
        encoded by ffmpeg's libvorbis held to kbps at least and at most: a hard constant
        bitrate, as `oggenc --managed -m 64 -b 64 -M 64` writes too. With minimumAlone,
        held to kbps at least and aiming at twice that, as `oggenc -m 48` is. */
    bool writeConstantBitrateOgg (const juce::File& ffmpeg, const juce::File& file, int rate, const juce::String& layout,
                                  int channels, int kbps, double seconds, double soundFrom, double soundTo,
                                  bool minimumAlone = false)
    {
        juce::StringArray expressions;

        for (int c = 0; c < channels; ++c)
            expressions.add ("if(between(t," + juce::String (soundFrom) + "," + juce::String (soundTo) + "),0.3*sin(2*PI*"
                             + juce::String (300 + 70 * c) + "*t),0)");

        const auto bitrate = juce::String (kbps) + "k";
        juce::String ignored;
        return lkunit::runProgram ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     "aevalsrc='" + expressions.joinIntoString ("|") + "':c=" + layout + ":s=" + juce::String (rate)
                                         + ":d=" + juce::String (seconds),
                                     "-c:a", "libvorbis", "-b:a", minimumAlone ? juce::String (2 * kbps) + "k" : bitrate,
                                     "-minrate", bitrate, "-maxrate", minimumAlone ? juce::String ("0") : bitrate,
                                     file.getFullPathName() }, ignored);
    }

    /** The largest difference of any channel a reader gave from the one of ffmpeg's
        channels nearest it: the channels are told apart by their tones, so that no order
        of channels need be known. */
    float differenceFromNearestChannels (const juce::AudioBuffer<float>& ours, const juce::AudioBuffer<float>& reference)
    {
        float largest = 0.0f;

        for (int c = 0; c < ours.getNumChannels(); ++c)
        {
            juce::AudioBuffer<float> one (1, ours.getNumSamples());
            one.copyFrom (0, 0, ours, c, 0, ours.getNumSamples());
            auto nearest = 1.0e9f;

            for (int r = 0; r < reference.getNumChannels(); ++r)
            {
                juce::AudioBuffer<float> theirs (1, reference.getNumSamples());
                theirs.copyFrom (0, 0, reference, r, 0, reference.getNumSamples());
                nearest = std::min (nearest, differenceFromFfmpeg (one, 0, one.getNumSamples(), theirs));
            }

            largest = std::max (largest, nearest);
        }

        return largest;
    }
}

TEST_F (OggFixture, OggVorbisHeldToAMinimumBitrateReadsHoweverMuchSilenceItHolds)
{
    // An encoder held to a minimum bitrate pads each packet of silence with zero bytes up
    // to it (a packet of 1 byte becomes some hundred). The channel check took every such
    // packet for one written in other channels: a file that began with half a second of
    // silence or more, or that was mostly silent, was refused as damaged.
    struct Case { const char* layout; int channels, rate, kbps; double soundFrom, soundTo; bool minimumAlone = false; };
    const Case cases[] = { { "mono", 1, 8000, 32, 1.0, 3.0 },      { "mono", 1, 16000, 32, 0.5, 3.0 },
                           { "stereo", 2, 11025, 32, 1.0, 3.0 },   { "stereo", 2, 44100, 64, 1.0, 3.0 },
                           { "mono", 1, 48000, 128, 1.4, 1.6 },    { "3.0", 3, 44100, 96, 1.0, 3.0 },
                           { "quad", 4, 32000, 128, 2.0, 2.3 },    { "5.1", 6, 48000, 320, 1.0, 3.0 },
                           { "7.1", 8, 48000, 320, 1.0, 3.0 },
                           // A minimum alone: silence is padded up to it all the same.
                           { "stereo", 2, 48000, 48, 1.0, 3.0, true }, { "mono", 1, 22050, 32, 2.0, 2.5, true } };

    for (auto& c : cases)
    {
        const auto name = juce::String (c.layout) + " at " + juce::String (c.rate) + " Hz, " + juce::String (c.kbps) + " kbps"
                          + (c.minimumAlone ? " at least" : "");
        SCOPED_TRACE (name);
        const auto source = file ("constant");
        ASSERT_TRUE (writeConstantBitrateOgg (ffmpeg, source, c.rate, c.layout, c.channels, c.kbps, 3.0, c.soundFrom, c.soundTo,
                                              c.minimumAlone));

        EXPECT_EQ (lk::whyOggIsRefused (source), "");
        auto reader = openOgg (source);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ ((int) reader->numChannels, c.channels);
        const auto all = readAll (*reader);
        const auto reference = decodedByFfmpeg (ffmpeg, source, c.channels, temp.folder.getChildFile ("decoded.f32"));
        EXPECT_LE (differenceFromNearestChannels (all, reference), 1.0e-4f);
        EXPECT_NE (lk::openTakeReader (source), nullptr);
    }

    // A chain holding such a part reads whole.
    const auto speech = ogg ("speech", 44100, "stereo", 2, 1.0);
    const auto padded = file ("padded");
    ASSERT_TRUE (writeConstantBitrateOgg (ffmpeg, padded, 44100, "stereo", 2, 64, 2.0, 1.0, 2.0));
    const auto joined = chain (temp.folder.getChildFile ("joined.ogg"), { speech, padded, speech });
    auto reader = lk::openTakeReader (joined);
    ASSERT_NE (reader, nullptr) << lk::whyOggIsRefused (joined);
    EXPECT_EQ (reader->lengthInSamples, 2 * openOgg (speech)->lengthInSamples + openOgg (padded)->lengthInSamples);
}

namespace
{
    /** A packet that begins and ends on one page: where its bytes are in the file. */
    struct PacketPlace
    {
        size_t offset = 0, size = 0, page = 0;
    };

    /** The stream's packets, in their order, each placed when it lies on one page (a size
        of 0 for one that goes on from page to page). */
    std::vector<PacketPlace> packetsOf (const juce::MemoryBlock& bytes)
    {
        std::vector<PacketPlace> packets;
        const auto* data = static_cast<const juce::uint8*> (bytes.getData());
        const auto pages = pagesOf (bytes);
        bool open = false;

        for (size_t p = 0; p < pages.size(); ++p)
        {
            auto at = pages[p].offset + pages[p].headerSize;
            size_t start = at, size = 0;
            bool startedHere = ! open;

            for (size_t i = 0; i < data[pages[p].offset + 26]; ++i)
            {
                const auto lacing = (size_t) data[pages[p].offset + 27 + i];
                size += lacing;
                at += lacing;

                if (lacing < 255)
                {
                    packets.push_back (startedHere ? PacketPlace { start, size, p } : PacketPlace { 0, 0, p });
                    start = at;
                    size = 0;
                    startedHere = true;
                }
            }

            open = size > 0 || (data[pages[p].offset + 26] > 0 && data[pages[p].offset + 27 + data[pages[p].offset + 26] - 1] == 255);
        }

        return packets;
    }

    std::vector<juce::uint8> bytesOf (const juce::MemoryBlock& bytes, const PacketPlace& packet)
    {
        const auto* data = static_cast<const juce::uint8*> (bytes.getData()) + packet.offset;
        return { data, data + packet.size };
    }
}

TEST_F (OggFixture, TheChannelCheckGoesByMostOfThePacketsItDecodes)
{
    // A few damaged packets in a file that holds its header's channels do not end where
    // their bytes do either: the check judges by most of the packets it decodes, and only
    // when most do not fit is the file refused.
    juce::MemoryBlock bytes;
    ogg ("stereo", 44100, "stereo", 2, 2.0).loadFileAsData (bytes);
    const auto packets = packetsOf (bytes);
    ASSERT_GT (packets.size(), 40u);
    lk::VorbisPacketCheck check (bytesOf (bytes, packets[0]), bytesOf (bytes, packets[2]));
    ASSERT_TRUE (check.isReady());

    // The first sixteen packets of sound (the ones the check decodes), each changed in its
    // middle so that it no longer ends where its bytes do.
    std::vector<std::pair<PacketPlace, std::vector<juce::uint8>>> changed;

    for (size_t k = 3; k < packets.size() && changed.size() < 16; ++k)
    {
        ASSERT_GT (packets[k].size, 8u) << "a packet of sound that goes on from page to page, or one of silence";
        auto packet = bytesOf (bytes, packets[k]);
        ASSERT_TRUE (check.endsWhereItsBytesDo (packet)) << "packet " << k << " as the encoder wrote it";

        for (size_t at = packet.size() / 2; at + 4 < packet.size() && check.endsWhereItsBytesDo (packet); ++at)
        {
            packet = bytesOf (bytes, packets[k]);

            for (size_t i = at; i < at + 4; ++i)
                packet[i] ^= 0x5a;
        }

        ASSERT_FALSE (check.endsWhereItsBytesDo (packet)) << "no change found that packet " << k << " does not fit";
        changed.push_back ({ packets[k], packet });
    }

    const auto withChanged = [&] (size_t count)
    {
        juce::MemoryBlock b (bytes);
        const auto pages = pagesOf (b);

        for (size_t i = 0; i < count; ++i)
        {
            std::memcpy (static_cast<juce::uint8*> (b.getData()) + changed[i].first.offset, changed[i].second.data(),
                         changed[i].second.size());
            fixChecksum (b, pages[changed[i].first.page]);
        }

        const auto out = temp.folder.getChildFile ("changed.ogg");
        out.replaceWithData (b.getData(), b.getSize());
        return out;
    };

    // Seven of sixteen that do not fit: the file is read. Nine: it is refused.
    for (size_t count : { 1, 3, 7 })
    {
        SCOPED_TRACE (count);
        const auto f = withChanged (count);
        EXPECT_EQ (lk::whyOggIsRefused (f), "");
        EXPECT_NE (openOgg (f), nullptr);
    }

    for (size_t count : { 9, 16 })
    {
        SCOPED_TRACE (count);
        const auto f = withChanged (count);
        EXPECT_EQ (lk::whyOggIsRefused (f), "The Ogg Vorbis file is damaged: its audio cannot be decoded as its headers say.");
        EXPECT_EQ (openOgg (f), nullptr);
    }
}

TEST_F (OggFixture, EveryPartOfAJoinedFileThatIsCutOrDamagedIsRefused)
{
    // Cut inside its second part's first page, a joined file read as its first part alone,
    // with success: the bytes of the cut page were taken for a tag after the stream.
    const auto first = ogg ("first", 44100, "stereo", 2, 1.5, 300.0);
    const auto second = ogg ("second", 44100, "stereo", 2, 1.5, 500.0);
    const auto joined = chain (temp.folder.getChildFile ("joined.ogg"), { first, second });
    juce::MemoryBlock bytes;
    joined.loadFileAsData (bytes);
    const auto secondStart = (size_t) first.getSize();
    const auto pages = pagesOf (bytes);
    const auto secondsFirstPage = std::find_if (pages.begin(), pages.end(), [secondStart] (const Page& p) { return p.offset == secondStart; });
    ASSERT_NE (secondsFirstPage, pages.end());
    const auto secondsLastPage = pages.back();
    ASSERT_GE (pages.end() - secondsFirstPage, 4) << "the second part's headers and a page of its audio";

    const auto cut = "The Ogg Vorbis file is cut short: its last part is missing.";
    const auto damaged = "The Ogg Vorbis file is damaged: part of its audio is missing.";
    struct Case { const char* name; size_t keep; bool damage; const char* said; };
    const Case cases[] = {
        { "cut after the first two bytes of the second part", secondStart + 2, false, cut },
        { "cut inside the header of the second part's first page", secondStart + 10, false, cut },
        { "cut inside the body of the second part's first page", secondStart + secondsFirstPage->headerSize + 12, false, cut },
        { "cut in the second part's headers", secondsFirstPage[1].offset + 40, false, cut },
        { "cut in the middle of the second part", secondStart + (bytes.getSize() - secondStart) / 2, false, cut },
        { "cut in the second part's last page", secondsLastPage.offset + secondsLastPage.size - 20, false, cut },
        { "a page of the second part damaged", bytes.getSize(), true, damaged } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock changed (bytes.getData(), c.keep);

        if (c.damage)
        {
            const auto& page = pages[((size_t) (secondsFirstPage - pages.begin()) + pages.size()) / 2];
            static_cast<juce::uint8*> (changed.getData())[page.offset + page.headerSize + 30] ^= 0x5a;
        }

        const auto f = temp.folder.getChildFile ("changed.ogg");
        f.replaceWithData (changed.getData(), changed.getSize());
        EXPECT_EQ (lk::whyOggIsRefused (f), c.said);
        EXPECT_EQ (openOgg (f), nullptr);
        EXPECT_EQ (lk::openTakeReader (f), nullptr);
    }

    // Whole, it reads as both parts; bytes after its end that begin no page are no part.
    juce::MemoryBlock tagged (bytes);
    tagged.append ("TAG some tool's trailing bytes", 30);
    const auto f = temp.folder.getChildFile ("tagged.ogg");
    f.replaceWithData (tagged.getData(), tagged.getSize());

    for (const auto& whole : { joined, f })
    {
        auto reader = openOgg (whole);
        ASSERT_NE (reader, nullptr) << lk::whyOggIsRefused (whole);
        EXPECT_EQ (reader->lengthInSamples, openOgg (first)->lengthInSamples + openOgg (second)->lengthInSamples);
    }
}

namespace
{
    /** A codebook of a hand-made setup header: its dimension, its entries' code lengths
        (all used), and how its values are mapped (0 none, 1 lattice, 2 listed). */
    struct Book
    {
        int dimension = 1;
        std::vector<int> lengths;
        int mapType = 0;
    };

    /** A mono setup header of the books given: one floor, and one residue whose partitions
        book 0 classifies and whose only stage book is book 1. */
    std::vector<juce::uint8> handMadeSetup (const std::vector<Book>& books)
    {
        HeaderWriter w;
        w.write (5, 8);

        for (auto c : { 'v', 'o', 'r', 'b', 'i', 's' })
            w.write ((juce::uint32) c, 8);

        w.write ((juce::uint32) books.size() - 1, 8);

        for (auto& book : books)
        {
            const auto entries = (int) book.lengths.size();
            w.write (0x564342, 24);
            w.write ((juce::uint32) book.dimension, 16);
            w.write ((juce::uint32) entries, 24);
            w.write (0, 1);                         // not ordered
            w.write (0, 1);                         // not sparse

            for (auto length : book.lengths)
                w.write ((juce::uint32) length - 1, 5);

            w.write ((juce::uint32) book.mapType, 4);

            if (book.mapType != 0)
            {
                w.write (0, 32);                    // smallest value
                w.write (0, 32);                    // step
                w.write (0, 4);                     // one bit a value
                w.write (0, 1);                     // not cumulative

                // A lattice book of one dimension has as many values as entries.
                const auto values = book.mapType == 1 ? (book.dimension == 0 ? 0 : entries) : entries * book.dimension;
                jassert (book.mapType != 1 || book.dimension <= 1); // the count above is for these

                for (int v = 0; v < values; ++v)
                    w.write (0, 1);
            }
        }

        w.write (0, 6);  w.write (0, 16);           // one time, of type 0
        w.write (0, 6);  w.write (1, 16);           // one floor, of type 1:
        w.write (0, 5);                             //   no partitions,
        w.write (1, 2);  w.write (10, 4);           //   posts at 0 and 1024
        w.write (0, 6);  w.write (1, 16);           // one residue, of type 1:
        w.write (0, 24); w.write (256, 24); w.write (15, 24);  // bins 0 to 256 in 16s,
        w.write (1, 6);  w.write (0, 8);            //   two classes, by book 0:
        w.write (1, 3);  w.write (0, 1);            //   the first with a book in stage 0,
        w.write (0, 3);  w.write (0, 1);            //   the second with none;
        w.write (1, 8);                             //   that book is book 1
        w.write (0, 6);  w.write (0, 16);           // one mapping, of type 0:
        w.write (0, 1);  w.write (0, 1);  w.write (0, 2);      //   one submap, no coupling,
        w.write (0, 8);  w.write (0, 8);  w.write (0, 8);      //   floor 0, residue 0
        w.write (1, 6);                             // two modes: short and long blocks

        for (juce::uint32 mode = 0; mode < 2; ++mode)
        {
            w.write (mode, 1);
            w.write (0, 16);
            w.write (0, 16);
            w.write (0, 8);
        }

        w.write (1, 1);                             // framing
        return w.bytes;
    }

    /** An Ogg Vorbis file of mono silence at 44100 Hz, blocks of 256 and 2048, made with
        libogg around the setup header given: packets of short blocks, 128 samples each
        after the first. */
    juce::File handMadeOgg (const juce::File& file, const std::vector<juce::uint8>& setup, int packets)
    {
        std::vector<juce::uint8> identification { 1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 1, 0x44, 0xac, 0, 0 };
        identification.resize (28, 0);
        identification.push_back (0xb8);            // blocks of 2^8 and 2^11
        identification.push_back (1);
        std::vector<juce::uint8> comment { 3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1 };

        ogg_stream_state stream;
        ogg_stream_init (&stream, 7);
        juce::MemoryBlock bytes;
        ogg_page page;

        const auto add = [&] (std::vector<juce::uint8> data, juce::int64 granule, bool last, juce::int64 number)
        {
            ogg_packet packet { data.data(), (long) data.size(), number == 0 ? 1 : 0, last ? 1 : 0, granule, number };
            ogg_stream_packetin (&stream, &packet);
        };
        const auto flush = [&]
        {
            while (ogg_stream_flush (&stream, &page) != 0)
            {
                bytes.append (page.header, (size_t) page.header_len);
                bytes.append (page.body, (size_t) page.body_len);
            }
        };

        add (identification, 0, false, 0);
        flush();
        add (comment, 0, false, 1);
        add (setup, 0, false, 2);
        flush();

        for (int i = 0; i < packets; ++i)
            add ({ 0 }, (juce::int64) i * 128, i == packets - 1, 3 + i);

        flush();
        ogg_stream_clear (&stream);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }
}

TEST_F (OggFixture, ASetupLibvorbisCannotSafelyDecodeWithIsRefusedAtOpening)
{
    // What libvorbis 1.3.7 leaves unchecked in a setup header: a lattice book of no
    // dimension (its count of the book's values never ends), a residue stage book of no
    // dimension (decoded as if it held the file's sound), a code that overfills its tree
    // (the file opened, then failed at its first read).
    const Book classes { 1, { 1, 1 }, 0 }, stage { 1, { 1, 1 }, 1 };

    struct Case { const char* name; std::vector<Book> books; bool opens; };
    const Case cases[] = { { "as it should be", { classes, stage }, true },
                           { "a lattice book of no dimension", { classes, stage, { 0, { 1, 1 }, 1 } }, false },
                           { "a stage book of no dimension", { classes, { 0, { 1, 1 }, 2 } }, false },
                           // Four codes of one bit: past the second, the count of a tree's free
                           // branches comes round to none free again.
                           { "an overfull code", { { 1, { 1, 1, 1, 1 }, 0 }, stage }, false } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = handMadeOgg (temp.folder.getChildFile ("hand made.ogg"), handMadeSetup (c.books), 100);
        // A decoder caught in a loop fails the case at once instead of holding the test.
        const testlimit::ScopedLimit limit (c.name, std::chrono::seconds (30));

        EXPECT_EQ (lk::whyOggIsRefused (file), c.opens ? juce::String() : juce::String (lk::setupSentence));
        auto reader = lk::openTakeReader (file);
        EXPECT_EQ (reader != nullptr, c.opens);

        if (reader != nullptr)
        {
            EXPECT_EQ (reader->lengthInSamples, 99 * 128);
            const auto audio = readAll (*reader);
            EXPECT_EQ (audio.getMagnitude (0, audio.getNumSamples()), 0.0f);
        }
    }
}

namespace
{
    /** An Ogg file of the given size whose setup header never ends: its first page a real
        file's, then a page of an empty comment header and the setup's start, then pages
        that each go on with it. Made as it is read; it counts how far it was read. */
    class EndlessSetup : public juce::InputStream
    {
    public:
        EndlessSetup (const juce::MemoryBlock& firstPage, juce::int64 size) : first (firstPage), total (size)
        {
            std::vector<juce::uint8> body { 3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1, 5, 'v', 'o', 'r', 'b', 'i', 's' };
            std::vector<juce::uint8> lacing { 16 };
            lacing.resize (255, 255);
            body.resize (16 + 254 * 255, 0);
            juce::uint32 serial = 0;

            for (int i = 3; i >= 0; --i)
                serial = (serial << 8) | static_cast<const juce::uint8*> (firstPage.getData())[14 + i];

            second = makePage (serial, 1, false, lacing, body);
            third = makePage (serial, 2, true, std::vector<juce::uint8> (255, 255), std::vector<juce::uint8> (255 * 255, 0));
        }

        juce::int64 getTotalLength() override           { return total; }
        bool isExhausted() override                     { return position >= total; }
        juce::int64 getPosition() override              { return position; }
        bool setPosition (juce::int64 p) override       { position = juce::jlimit ((juce::int64) 0, total, p); return true; }

        int read (void* dest, int count) override
        {
            auto* out = static_cast<juce::uint8*> (dest);
            int done = 0;

            while (done < count && position < total)
            {
                const auto& page = pageAt (position);
                const auto into = (size_t) (position - pageStart);
                const auto n = (int) std::min<juce::int64> ({ (juce::int64) (page.size() - into), count - done, total - position });
                std::memcpy (out + done, page.data() + into, (size_t) n);
                done += n;
                position += n;
            }

            furthest = std::max (furthest, position);
            return done;
        }

        juce::int64 furthest = 0;

    private:
        static std::vector<juce::uint8> makePage (juce::uint32 serial, juce::uint32 number, bool continued, const std::vector<juce::uint8>& lacing,
                                                  const std::vector<juce::uint8>& body)
        {
            std::vector<juce::uint8> page { 'O', 'g', 'g', 'S', 0, (juce::uint8) (continued ? 1 : 0) };
            page.resize (14, 0xff);                     // no packet ends: granule -1

            for (auto word : { serial, number, 0u })
                for (int i = 0; i < 4; ++i)
                    page.push_back ((juce::uint8) (word >> (8 * i)));

            page.push_back ((juce::uint8) lacing.size());
            page.insert (page.end(), lacing.begin(), lacing.end());
            const auto headerSize = page.size();
            page.insert (page.end(), body.begin(), body.end());
            ogg_page p { page.data(), (long) headerSize, page.data() + headerSize, (long) body.size() };
            ogg_page_checksum_set (&p);
            return page;
        }

        /** The page the byte is in, numbered and checked as its place asks. */
        const std::vector<juce::uint8>& pageAt (juce::int64 at)
        {
            const auto firstSize = (juce::int64) first.getSize(), secondSize = (juce::int64) second.size();

            if (at < firstSize)
            {
                pageStart = 0;
                current.assign (static_cast<const juce::uint8*> (first.getData()), static_cast<const juce::uint8*> (first.getData()) + first.getSize());
                return current;
            }

            if (at < firstSize + secondSize)
            {
                pageStart = firstSize;
                return second;
            }

            const auto size = (juce::int64) third.size();
            const auto index = (at - firstSize - secondSize) / size;
            pageStart = firstSize + secondSize + index * size;

            if (index != currentIndex)
            {
                current = third;
                const auto number = (juce::uint32) (2 + index);

                for (int i = 0; i < 4; ++i)
                    current[18 + (size_t) i] = (juce::uint8) (number >> (8 * i));

                ogg_page p { current.data(), 27 + 255, current.data() + 27 + 255, (long) (current.size() - 27 - 255) };
                ogg_page_checksum_set (&p);
                currentIndex = index;
            }

            return current;
        }

        juce::MemoryBlock first;
        std::vector<juce::uint8> second, third, current;
        juce::int64 total, position = 0, pageStart = 0, currentIndex = -1;
    };
}

TEST_F (OggFixture, ASetupHeaderThatNeverEndsIsNotGatheredWhole)
{
    // The walk gathered a header packet of any size: one that never ends was held whole,
    // up to twice the file's size, before any check of it.
    juce::MemoryBlock bytes;
    bitexactOgg ("tiny", 0.2, 440.0).loadFileAsData (bytes);
    const auto firstPage = pagesOf (bytes).front();
    ASSERT_EQ (firstPage.size, 58u) << "the first page holds the first header alone";

    EndlessSetup endless (juce::MemoryBlock (bytes.getData(), firstPage.size), (juce::int64) 128 << 20);
    EXPECT_EQ (lk::whyOggIsRefused (endless), lk::setupSentence);
    EXPECT_LT (endless.furthest, (juce::int64) 24 << 20) << "of a file of 128 MB";
}

TEST_F (OggFixture, AReadThatFailsSaysWhereAsATime)
{
    // A take cut short under an open reader (another program rewrote it) fails the reads
    // past its new end, saying where as a narrator reads a place: minutes and seconds.
    const auto source = ogg ("stereo", 44100, "stereo", 2, 10.0);
    juce::MemoryBlock bytes;
    source.loadFileAsData (bytes);
    const auto file = temp.folder.getChildFile ("take.ogg");
    file.replaceWithData (bytes.getData(), bytes.getSize());

    auto reader = openOgg (file);
    ASSERT_NE (reader, nullptr);
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        out.truncate();
        out.write (bytes.getData(), bytes.getSize() / 2);
    }

    juce::AudioBuffer<float> block (2, 4096);
    EXPECT_FALSE (reader->read (&block, 0, 4096, reader->lengthInSamples - 4096, true, true));
    const auto why = lk::whyReadFailed (*reader);
    // One of the two sentences, at a time in minutes, seconds and a tenth ("0:05.3").
    const auto saysWhereAsATime = [&why]
    {
        for (const juce::String start : { "The Ogg Vorbis file is damaged at ", "The Ogg Vorbis file ends at " })
            for (const juce::String end : { ": its audio there cannot be read.", ", before the 0:10.0 its header counts." })
                if (why.startsWith (start) && why.endsWith (end))
                {
                    const auto time = why.substring (start.length(), why.length() - end.length());
                    const auto minutes = time.upToFirstOccurrenceOf (":", false, false);
                    const auto seconds = time.fromFirstOccurrenceOf (":", false, false);
                    return minutes.isNotEmpty() && minutes.containsOnly ("0123456789") && seconds.length() == 4
                        && seconds[2] == '.' && seconds.removeCharacters (".").containsOnly ("0123456789");
                }

        return false;
    };
    EXPECT_TRUE (saysWhereAsATime()) << why;
    EXPECT_EQ (block.getMagnitude (0, 4096), 0.0f) << "what was not read is cleared";
}

TEST_F (OggFixture, AFileThatDoesNotBeginAsOggVorbisSaysWhy)
{
    // These got no sentence at all: "cannot read" and the file's path.
    const auto source = bitexactOgg ("tiny", 0.5, 440.0);
    juce::MemoryBlock bytes;
    source.loadFileAsData (bytes);
    const auto first = pagesOf (bytes).front();
    auto* data = static_cast<juce::uint8*> (bytes.getData());

    struct Case { const char* name; std::function<juce::MemoryBlock()> make; juce::String said; };
    const Case cases[] = {
        { "no beginning-of-stream flag", [&]
          {
              juce::MemoryBlock b (bytes);
              static_cast<juce::uint8*> (b.getData())[first.offset + 5] &= (juce::uint8) ~2u;
              fixChecksum (b, first);
              return b;
          }, lk::startSentence },
        { "the first page's checksum wrong", [&]
          {
              juce::MemoryBlock b (bytes);
              static_cast<juce::uint8*> (b.getData())[first.offset + first.headerSize + 12] ^= 1;
              return b;
          }, lk::startSentence },
        { "the first page cut into", [&] { return juce::MemoryBlock (data, 40); }, lk::startSentence },
        { "a letter of the first header's name changed", [&]
          {
              juce::MemoryBlock b (bytes);
              static_cast<juce::uint8*> (b.getData())[first.offset + first.headerSize + 3] ^= 0x20;
              fixChecksum (b, first);
              return b;
          }, lk::setupSentence } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto changed = c.make();
        const auto file = temp.folder.getChildFile ("changed.ogg");
        file.replaceWithData (changed.getData(), changed.getSize());
        EXPECT_EQ (openOgg (file), nullptr);
        EXPECT_EQ (lk::whyOggIsRefused (file), c.said);
    }

    // An Ogg of another kind of audio is named as what it holds.
    struct Other { const char* codec; const char* said; };
    const Other others[] = { { "libopus", "Opus audio" }, { "flac", "FLAC audio" } };

    for (auto& other : others)
    {
        SCOPED_TRACE (other.codec);
        const auto file = temp.folder.getChildFile (juce::String (other.codec) + ".ogg");
        juce::String ignored;

        if (! lkunit::runProgram ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-y", "-i", source.getFullPathName(),
                                    "-c:a", other.codec, "-f", "ogg", file.getFullPathName() }, ignored))
        {
            ADD_FAILURE() << "this ffmpeg writes no " << other.codec << " in Ogg";
            continue;
        }

        EXPECT_EQ (openOgg (file), nullptr);
        EXPECT_EQ (lk::whyOggIsRefused (file), "The Ogg Vorbis file holds " + juce::String (other.said) + ", which this cannot read.");
        EXPECT_EQ (lk::damagedFileSentence (file), file.getFileName() + " holds " + other.said + ", which this cannot read.");
    }

    // A file of no Ogg page at all is no Ogg: the reader says nothing of it.
    juce::MemoryBlock random (3000);
    juce::Random (1).fillBitsRandomly (random.getData(), random.getSize());
    const auto noise = temp.folder.getChildFile ("noise.ogg");
    noise.replaceWithData (random.getData(), random.getSize());
    EXPECT_EQ (lk::whyOggIsRefused (noise), juce::String());
}
