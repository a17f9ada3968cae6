// Reading MP3s: files written by lame at the rates, modes and bit rates it is used
// with, with and without their info frame, read at their full length and sample for
// sample alike however they are read, exported as the command line exports another
// decoder's decoding of them, and at the positions the framework's reader gave them
// where it read them right. Files that hold no frame are not audio.

#include <gtest/gtest.h>

#include "AudioFormats.h"
#include "Mastering.h"
#include "Mp3Reading.h"
#include "OutsideAudio.h"
#include "ReadFailure.h"
#include "TakeReading.h"
#include "Ffmpeg.h"
#include "UnitHelpers.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

/** Interleaved float samples and their shape. */
struct Decoded
{
    int channels = 0;
    std::vector<float> samples;

    juce::int64 frames() const noexcept     { return channels > 0 ? (juce::int64) samples.size() / channels : 0; }
};

/** Runs a tool to its end; true when it exited with 0. */
bool run (const juce::StringArray& arguments)
{
    juce::String ignored;
    return lkunit::runProgram (arguments, ignored);
}

/** A few seconds of speech-like sound at rate: voiced bursts with syllable movement and
    pauses over faint room noise, the right channel another voice; only room noise for
    the first and the last quiet seconds. A 24-bit WAV. */
bool writeSpeech (const juce::File& ffmpeg, const juce::File& file, int rate, int channels, double seconds,
                  double quiet = 0.0)
{
    const auto voiced = "between(t," + juce::String (quiet) + "," + juce::String (seconds - quiet) + ")*";
    const auto left = voiced + "(0.12*sin(2*PI*140*t)+0.06*sin(2*PI*280*t)+0.03*sin(2*PI*420*t)+0.02*sin(2*PI*1800*t))"
                              "*gt(sin(2*PI*0.9*t)+0.3,0)*(0.6+0.4*sin(2*PI*4*t))+0.0015*(random(0)-0.5)";
    const auto right = voiced + "(0.1*sin(2*PI*190*t)+0.05*sin(2*PI*380*t)+0.02*sin(2*PI*2500*t))"
                               "*gt(sin(2*PI*0.7*t)+0.2,0)+0.0015*(random(1)-0.5)";
    const auto expression = channels == 1 ? left : left + "|" + right;

    return run ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                  "aevalsrc='" + expression + "':s=" + juce::String (rate) + ":d=" + juce::String (seconds),
                  "-c:a", "pcm_s24le", file.getFullPathName() });
}

/** Seconds of loud pink noise in stereo, each channel its own: sound that starves a low bit
    rate, so that the encoder leans on the bit reservoir as far back as it reaches. A 24-bit WAV. */
bool writeDenseNoise (const juce::File& ffmpeg, const juce::File& file, double seconds)
{
    const auto noise = [seconds] (int seed)
    {
        return "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:seed=" + juce::String (seed)
             + ":duration=" + juce::String (seconds);
    };

    return run ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", noise (5),
                  "-f", "lavfi", "-i", noise (6), "-filter_complex", "[0][1]amerge=inputs=2",
                  "-c:a", "pcm_s24le", file.getFullPathName() });
}

/** The whole file through one reader, read on in blocks as a pass reads it. */
Decoded readInOnePass (juce::AudioFormatReader& reader)
{
    const auto length = reader.lengthInSamples;
    Decoded d;
    d.channels = (int) reader.numChannels;
    d.samples.resize ((size_t) (length * d.channels));
    juce::AudioBuffer<float> block (d.channels, 4096);

    for (juce::int64 at = 0; at < length; at += block.getNumSamples())
    {
        const auto n = (int) std::min<juce::int64> (block.getNumSamples(), length - at);
        EXPECT_TRUE (reader.read (&block, 0, n, at, true, true)) << lk::whyReadFailed (reader);

        for (int c = 0; c < d.channels; ++c)
            for (int i = 0; i < n; ++i)
                d.samples[(size_t) ((at + i) * d.channels + c)] = block.getSample (c, i);
    }

    return d;
}

/** A file's bytes as a stream that does not say its length, as a file still being
    written reads. */
class UnsizedStream : public juce::InputStream
{
public:
    explicit UnsizedStream (const juce::File& file)     { file.loadFileAsData (data); }

    juce::int64 getTotalLength() override               { return -1; }
    juce::int64 getPosition() override                  { return position; }
    bool isExhausted() override                         { return position >= size(); }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit<juce::int64> (0, size(), newPosition);
        return true;
    }

    int read (void* dest, int maxBytes) override
    {
        const auto n = (int) juce::jlimit<juce::int64> (0, maxBytes, size() - position);
        std::memcpy (dest, static_cast<const char*> (data.getData()) + position, (size_t) n);
        position += n;
        return n;
    }

private:
    juce::int64 size() const noexcept                   { return (juce::int64) data.getSize(); }

    juce::MemoryBlock data;
    juce::int64 position = 0;
};

/** The encoder's delay and padding from the LAME tag of its info frame; false without one. */
bool lameDelayAndPadding (const juce::File& file, int& delay, int& padding)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    const auto size = (int) bytes.getSize();

    for (int i = 0; i + 160 < size && i < 8192; ++i)
    {
        if (std::memcmp (data + i, "Xing", 4) != 0 && std::memcmp (data + i, "Info", 4) != 0)
            continue;

        // The LAME extension follows the Xing fields at 120 bytes; the two 12-bit counts at 141.
        const auto* lame = data + i + 120;

        if (std::memcmp (lame, "LAME", 4) != 0 && std::memcmp (lame, "Lavc", 4) != 0)
            return false;

        const auto* counts = data + i + 141;
        delay = (counts[0] << 4) | (counts[1] >> 4);
        padding = ((counts[1] & 0x0f) << 8) | counts[2];
        return true;
    }

    return false;
}

/** The lag of b against a (b[i + lag] ~ a[i]) within maxLag, by least squared difference. */
int bestLag (const std::vector<float>& a, const std::vector<float>& b, int maxLag)
{
    double best = 1.0e300;
    int bestAt = 0;

    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;

        for (size_t i = 0; i < a.size(); i += 7)
        {
            const auto j = (juce::int64) i + lag;

            if (j >= 0 && j < (juce::int64) b.size())
                sum += (double) (a[i] - b[(size_t) j]) * (a[i] - b[(size_t) j]);
        }

        if (sum < best)
        {
            best = sum;
            bestAt = lag;
        }
    }

    return bestAt;
}

/** The largest difference between a[i] and b[i + lag] over the samples both hold. */
float largestDifference (const std::vector<float>& a, const std::vector<float>& b, int lag, size_t& compared)
{
    float worst = 0.0f;
    compared = 0;

    for (size_t i = 0; i < a.size(); ++i)
    {
        const auto j = (juce::int64) i + lag;

        if (j >= 0 && j < (juce::int64) b.size())
        {
            worst = std::max (worst, std::abs (a[i] - b[(size_t) j]));
            ++compared;
        }
    }

    return worst;
}

/** Every sample of every frame of a file as libmpg123 decodes it reading on from its start,
    by one decoder that never seeks. */
Decoded decodedOnInOneGo (const juce::File& file)
{
    Decoded d;
    auto* mh = mpg123_new (nullptr, nullptr);

    if (mh == nullptr)
        return d;

    mpg123_param (mh, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
    mpg123_param (mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    long rate = 0;
    int encoding = 0;

    if (mpg123_open (mh, file.getFullPathName().toRawUTF8()) == MPG123_OK
         && mpg123_getformat (mh, &rate, &d.channels, &encoding) == MPG123_OK)
    {
        std::vector<float> block (4096);

        for (;;)
        {
            size_t bytes = 0;
            const auto result = mpg123_read (mh, block.data(), block.size() * sizeof (float), &bytes);
            d.samples.insert (d.samples.end(), block.begin(), block.begin() + (std::ptrdiff_t) (bytes / sizeof (float)));

            if (result != MPG123_OK)
                break;
        }
    }

    mpg123_delete (mh);
    return d;
}

/** The first channel of a WAV, whole. */
std::vector<float> firstChannelOf (const juce::File& file)
{
    auto reader = lk::openTakeReader (file);

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return { audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples() };
}

/** The program beside this test binary. */
juce::File theProgram()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("marlzor");
}

struct Tools
{
    juce::File ffmpeg = lkunit::findProgram ("ffmpeg");
    juce::File ffprobe = lkunit::findProgram ("ffprobe");
    juce::File lame = lkunit::findProgram ("lame");

    bool found() const      { return ffmpeg.existsAsFile() && ffprobe.existsAsFile() && lame.existsAsFile(); }
};

} // namespace

//==============================================================================
TEST (Mp3Reading, LameFilesReadWholeAndAlikeAtEveryPosition)
{
    const Tools tools;

    if (! tools.found())
        GTEST_SKIP() << "ffmpeg, ffprobe or lame is not installed";

    lkunit::TempFolder temp;

    struct Case
    {
        int rate, channels;
        const char* bitRate; // lame's own options for it
        double seconds;
    };

    // MPEG-2.5 (8 kHz), MPEG-2 (16 to 24 kHz) and MPEG-1 (44.1 and 48 kHz): CBR at a rate
    // each is used with, and VBR at lame's usual quality; mono and joint stereo. Each long
    // enough that the reader decodes it in several runs.
    const Case cases[] = {
        { 8000,  1, "-b 24", 15.0 },  { 8000,  2, "-V 2", 15.0 },
        { 16000, 1, "-V 2",  12.0 },  { 16000, 2, "-b 48", 12.0 },
        { 22050, 1, "-b 32", 10.0 },  { 22050, 2, "-V 2", 10.0 },
        { 24000, 1, "-V 2",  10.0 },  { 24000, 2, "-b 64", 10.0 },
        { 44100, 1, "-V 2",  7.0 },   { 44100, 2, "-b 128", 7.0 },
        { 48000, 1, "-b 128", 7.0 },  { 48000, 2, "-V 2", 7.0 },
        // Free format: no bit rate in the headers, the frames' size is where the next one is.
        { 44100, 2, "--freeformat -b 200", 7.0 },
        // A check word after every header (lame writes its info frame's tag where it would
        // be without one).
        { 44100, 2, "-p -V 4", 7.0 },     { 16000, 1, "-p -b 32", 12.0 },
        // Tagged as players tag them: a large ID3v2 tag (cover art) before the frames,
        // an ID3v1 tag after them.
        { 44100, 2, "-V 2 --add-id3v2 --pad-id3v2-size 300000 --tt Chapter --ta Reader", 7.0 },
    };

    juce::Random random (52);

    for (const auto& k : cases)
    {
        const auto name = juce::String (k.rate) + (k.channels == 1 ? " mono " : " joint ") + k.bitRate;
        SCOPED_TRACE (name.toStdString());

        const auto source = temp.folder.getChildFile ("source.wav");
        ASSERT_TRUE (writeSpeech (tools.ffmpeg, source, k.rate, k.channels, k.seconds));
        const auto sourceFrames = (juce::int64) std::llround (k.rate * k.seconds);

        Decoded withHeader;

        for (const bool header : { true, false })
        {
            SCOPED_TRACE (header ? "with its info frame" : "without its info frame (-t)");
            const auto mp3 = temp.folder.getChildFile (juce::String ("take") + (header ? "" : " t") + ".mp3");
            auto arguments = juce::StringArray { tools.lame.getFullPathName(), "--quiet", "--noreplaygain",
                                                 "-m", k.channels == 1 ? "m" : "j" };
            arguments.addTokens (k.bitRate, " ", "");

            if (! header)
                arguments.add ("-t");

            arguments.addArray ({ source.getFullPathName(), mp3.getFullPathName() });
            ASSERT_TRUE (run (arguments));

            auto reader = lk::openTakeReader (mp3);
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->getFormatName(), "MP3 file");
            EXPECT_EQ (reader->sampleRate, (double) k.rate);
            ASSERT_EQ ((int) reader->numChannels, k.channels);

            // The length is every sample of every frame ffprobe finds (MPEG-2 and 2.5 frames
            // hold 576): the source, the encoder's delay at the head and its padding to the
            // last frame's end, as the LAME tag says where lame had room to write one.
            // (ffprobe misses most frames of a free format file: the LAME tag says its length.)
            const auto perFrame = k.rate < 32000 ? 576 : 1152;

            if (! juce::String (k.bitRate).contains ("--freeformat"))
            {
                EXPECT_EQ (reader->lengthInSamples, (juce::int64) lkunit::packetSizes (tools.ffprobe, mp3).size() * perFrame);
            }

            int delay = 0, padding = 0;
            const auto tagged = header && lameDelayAndPadding (mp3, delay, padding);

            if (tagged)
            {
                EXPECT_EQ (reader->lengthInSamples, sourceFrames + delay + padding);
            }

            const auto whole = readInOnePass (*reader);

            // Without the info frame the frames are the same and read the same.
            if (header)
                withHeader = whole;
            else
                EXPECT_EQ (whole.samples, withHeader.samples);

            // Read while it is written (a stream that cannot say its length yet, read on
            // from its start by one decoder, as the export measures its own MP3), the file
            // gives the same samples within float rounding, up to its last frame (which the
            // library holds back where it cannot see the end). The export writes no free
            // format, which the library cannot count from its info frame alone.
            if (tagged && ! juce::String (k.bitRate).contains ("--freeformat"))
            {
                lk::Mp3AudioFormat format;
                std::unique_ptr<juce::AudioFormatReader> unsized (format.createReaderFor (new UnsizedStream (mp3), true));
                ASSERT_NE (unsized, nullptr);
                ASSERT_EQ (unsized->lengthInSamples, reader->lengthInSamples);

                const auto upTo = (int) whole.frames() - 1152;
                juce::AudioBuffer<float> all (k.channels, upTo);
                ASSERT_TRUE (unsized->read (&all, 0, upTo, 0, true, true)) << lk::whyReadFailed (*unsized);
                float worst = 0.0f;

                for (int c = 0; c < k.channels; ++c)
                    for (int i = 0; i < upTo; ++i)
                        worst = std::max (worst, std::abs (all.getSample (c, i) - whole.samples[(size_t) (i * k.channels + c)]));

                EXPECT_LT (worst, 1.0e-6f);
            }

            // Reads anywhere, of any length, through one reader and through fresh ones,
            // give exactly what the pass gave (renders are compared bit for bit); past the
            // end there is silence.
            auto fresh = lk::openTakeReader (mp3);
            ASSERT_NE (fresh, nullptr);

            for (int r = 0; r < 30; ++r)
            {
                auto& through = r % 3 == 2 ? *fresh : *reader;
                const auto length = whole.frames();
                const auto n = 1 + random.nextInt (r % 4 == 0 ? 20000 : 1500);
                const auto at = (juce::int64) random.nextInt ((int) length + 400) - 200;

                juce::AudioBuffer<float> block (k.channels, n);
                ASSERT_TRUE (through.read (&block, 0, n, at, true, true)) << lk::whyReadFailed (through);

                for (int c = 0; c < k.channels; ++c)
                {
                    for (int i = 0; i < n; ++i)
                    {
                        const auto pos = at + i;
                        const auto expected = pos >= 0 && pos < length ? whole.samples[(size_t) (pos * k.channels + c)] : 0.0f;

                        if (block.getSample (c, i) != expected)
                        {
                            ADD_FAILURE() << "read of " << n << " at " << at << ": sample " << pos << " channel " << c
                                          << " is " << block.getSample (c, i) << ", the pass gave " << expected;
                            c = k.channels;
                            break;
                        }
                    }
                }
            }
        }
    }
}

TEST (Mp3Reading, MatchesAnotherDecoderAfterTheDelayItKeeps)
{
    const Tools tools;

    if (! tools.found())
        GTEST_SKIP() << "ffmpeg, ffprobe or lame is not installed";

    lkunit::TempFolder temp;

    // lame -b 32 on a 44.1 kHz voice picks 22.05 kHz itself (MPEG-2); and a VBR file whose
    // length no header says. At low bit rates in stereo the frames carry least: over dense
    // sound a frame's data reaches back over the most of them, and every run start must
    // decode all that the file's frames reach before it (8 kbit at 24 kHz reaches back
    // over some 70 frames).
    struct Case { const char* options; int expectedRate, channels; };
    const Case cases[] = { { "-b 32", 22050, 1 }, { "-V 2 -t", 44100, 1 }, { "-b 128", 44100, 1 }, { "-b 8", 8000, 2 },
                           { "-b 8 --resample 24", 24000, 2 } };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.options);
        const auto source = temp.folder.getChildFile ("voice.wav");
        ASSERT_TRUE (k.channels == 1 ? writeSpeech (tools.ffmpeg, source, 44100, 1, 6.0)
                                     : writeDenseNoise (tools.ffmpeg, source, 6.0));
        const auto mp3 = temp.folder.getChildFile ("voice.mp3");
        auto arguments = juce::StringArray { tools.lame.getFullPathName(), "--quiet", "-m", k.channels == 1 ? "m" : "j" };
        arguments.addTokens (k.options, " ", "");
        arguments.addArray ({ source.getFullPathName(), mp3.getFullPathName() });
        ASSERT_TRUE (run (arguments));

        auto reader = lk::openTakeReader (mp3);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, (double) k.expectedRate);

        const auto ours = readInOnePass (*reader);

        juce::MemoryBlock theirBytes;
        ASSERT_TRUE (lkunit::decodeToFloats (tools.ffmpeg, mp3, temp.folder.getChildFile ("scratch.f32"), theirBytes));
        const std::vector<float> theirs (static_cast<const float*> (theirBytes.getData()),
                                         static_cast<const float*> (theirBytes.getData()) + theirBytes.getSize() / sizeof (float));

        // ffmpeg trims what the LAME tag says to and keeps the rest: ours holds all of it,
        // and the source's length at least.
        const auto sourceFrames = (juce::int64) std::llround (6.0 * k.expectedRate);
        EXPECT_GE (ours.frames(), sourceFrames);
        EXPECT_LT (ours.frames(), sourceFrames + 4 * 1152);
        EXPECT_GE (ours.frames() * k.channels, (juce::int64) theirs.size());

        // (Interleaved: a lag of whole frames only lines the channels up.)
        const auto lag = bestLag (theirs, ours.samples, 2400 * k.channels);
        size_t compared = 0;
        EXPECT_LT (largestDifference (theirs, ours.samples, lag, compared), 1.0e-4f) << "at a lag of " << lag;
        EXPECT_GE ((juce::int64) compared, (sourceFrames - 1152) * k.channels);
    }
}

TEST (Mp3Reading, IsMeasuredAsAPlayerPlaysItWhereItsLameTagSaysWhereItsAudioLies)
{
    // Files of lame at its rates and modes, and of ffmpeg's encoder, read for measuring as
    // ffmpeg decodes them: without the encoder's delay and the decoder's before the audio,
    // and the padding after it, sample for sample. A file with no tag (lame -t, or frames
    // too small to hold one), and one whose tag claims more delay and padding than the
    // frames it counts hold, are measured as they are read for edits, every sample.
    const Tools tools;

    if (! tools.found())
        GTEST_SKIP() << "ffmpeg, ffprobe or lame is not installed";

    lkunit::TempFolder temp;
    struct Case { const char* what; juce::StringArray encode; bool tagged; int channels = 1; };
    const auto source = temp.folder.getChildFile ("voice.wav");
    const auto mp3 = temp.folder.getChildFile ("voice.mp3");
    const auto lame = tools.lame.getFullPathName(), ffmpeg = tools.ffmpeg.getFullPathName();
    const Case cases[] = {
        { "lame -b 128", { lame, "--quiet", "-m", "m", "-b", "128", source.getFullPathName(), mp3.getFullPathName() }, true },
        { "lame -b 64 at 22.05 kHz (MPEG-2)", { lame, "--quiet", "-m", "m", "-b", "64", "--resample", "22.05", source.getFullPathName(),
                                                mp3.getFullPathName() }, true },
        { "lame -V 2, joint stereo", { lame, "--quiet", "-m", "j", "-V", "2", source.getFullPathName(), mp3.getFullPathName() }, true, 2 },
        { "lame -b 32 at 11.025 kHz (MPEG-2.5)", { lame, "--quiet", "-m", "m", "-b", "32", "--resample", "11.025",
                                                   source.getFullPathName(), mp3.getFullPathName() }, true },
        { "lame -b 8, its frames too small for a tag", { lame, "--quiet", "-m", "m", "-b", "8", source.getFullPathName(),
                                                         mp3.getFullPathName() }, false },
        { "lame -t, no tag", { lame, "--quiet", "-t", "-m", "m", "-b", "128", source.getFullPathName(), mp3.getFullPathName() }, false },
        { "ffmpeg's libmp3lame", { ffmpeg, "-v", "error", "-nostdin", "-y", "-i", source.getFullPathName(), "-c:a", "libmp3lame",
                                   "-b:a", "96k", mp3.getFullPathName() }, true },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        ASSERT_TRUE (k.channels == 1 ? writeSpeech (tools.ffmpeg, source, 44100, 1, 2.0) : writeDenseNoise (tools.ffmpeg, source, 2.0));
        ASSERT_TRUE (run (k.encode));

        juce::int64 skipped = -1;
        auto played = lk::openAsPlayed (mp3, &skipped);
        auto all = lk::openTakeReader (mp3);
        ASSERT_NE (played, nullptr);
        ASSERT_NE (all, nullptr);

        juce::MemoryBlock theirBytes;
        ASSERT_TRUE (lkunit::decodeToFloats (tools.ffmpeg, mp3, temp.folder.getChildFile ("scratch.f32"), theirBytes));
        const std::vector<float> theirs (static_cast<const float*> (theirBytes.getData()),
                                         static_cast<const float*> (theirBytes.getData()) + theirBytes.getSize() / sizeof (float));

        if (! k.tagged)
        {
            EXPECT_EQ (skipped, 0);
            EXPECT_EQ (played->lengthInSamples, all->lengthInSamples);
            continue;
        }

        int delay = 0, padding = 0;
        ASSERT_TRUE (lameDelayAndPadding (mp3, delay, padding));
        EXPECT_EQ (skipped, delay + 529);
        EXPECT_EQ (played->lengthInSamples * k.channels, (juce::int64) theirs.size()) << "as long as ffmpeg's decoding";

        const auto ours = readInOnePass (*played);
        size_t compared = 0;
        EXPECT_LT (largestDifference (theirs, ours.samples, 0, compared), 1.0e-4f) << "sample for sample, with no lag";
        EXPECT_EQ (compared, theirs.size());

        // The same file with its info frame counting one frame: its delay and padding
        // then claim more than the frames it counts hold.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (mp3.loadFileAsData (bytes));
        auto* data = static_cast<juce::uint8*> (bytes.getData());

        for (size_t i = 0; i + 160 < bytes.getSize() && i < 8192; ++i)
        {
            if (std::memcmp (data + i, "Xing", 4) == 0 || std::memcmp (data + i, "Info", 4) == 0)
            {
                const juce::uint8 one[] = { 0, 0, 0, 1 };
                std::copy (one, one + 4, data + i + 8);
                break;
            }
        }

        const auto lying = temp.folder.getChildFile ("lying.mp3");
        ASSERT_TRUE (lying.replaceWithData (bytes.getData(), bytes.getSize()));
        auto lyingPlayed = lk::openAsPlayed (lying, &skipped);
        ASSERT_NE (lyingPlayed, nullptr);
        EXPECT_EQ (skipped, 0) << "a tag that claims more than the frames hold is not heeded";
        EXPECT_EQ (lyingPlayed->lengthInSamples, all->lengthInSamples);

        // The file joined to a copy of itself: it plays from past the first delay to the end
        // of the second copy, as ffmpeg decodes it. (Of lame's files: a copy of ffmpeg's puts
        // its ID3 tag among the frames, which is the reading's matter, not the measuring's.)
        if (k.encode[0] != lame)
            continue;

        juce::MemoryBlock once;
        ASSERT_TRUE (mp3.loadFileAsData (once));
        juce::MemoryBlock twice (once);
        twice.append (once.getData(), once.getSize());
        const auto joined = temp.folder.getChildFile ("joined.mp3");
        ASSERT_TRUE (joined.replaceWithData (twice.getData(), twice.getSize()));
        juce::MemoryBlock joinedBytes;
        ASSERT_TRUE (lkunit::decodeToFloats (tools.ffmpeg, joined, temp.folder.getChildFile ("scratch.f32"), joinedBytes));
        auto joinedPlayed = lk::openAsPlayed (joined, &skipped);
        ASSERT_NE (joinedPlayed, nullptr);
        EXPECT_EQ (skipped, delay + 529);
        EXPECT_EQ (joinedPlayed->lengthInSamples * k.channels, (juce::int64) (joinedBytes.getSize() / sizeof (float)))
            << "played on past the first copy's padding";
    }
}

TEST (Mp3Reading, EveryRunStartsWhereOneDecoderReadingOnIs)
{
    const Tools tools;

    if (! tools.found())
        GTEST_SKIP() << "ffmpeg, ffprobe or lame is not installed";

    lkunit::TempFolder temp;
    const auto source = temp.folder.getChildFile ("noise.wav");
    ASSERT_TRUE (writeDenseNoise (tools.ffmpeg, source, 8.0));

    // Dense stereo at low bit rates, whose frames' data reaches back over most frames: a
    // run's decoder that starts short of where they reach decodes a frame or more wrong;
    // and files whose frames carry check words (-p), which need as many frames again (the
    // last three reach back 9 to 19 frames: four frames more are too few). Against libmpg123
    // itself, read on from the start (ffmpeg decodes some of these frames otherwise),
    // sample for sample.
    for (const char* options : { "-b 48 --resample 24", "-b 8 --resample 24", "-b 16 --resample 16",
                                 "-b 32 --resample 32", "-b 8 --resample 8", "-b 40 --resample 44.1",
                                 "-p -b 16 --resample 16", "-p -b 40 --resample 44.1", "-p -b 8 --resample 8",
                                 "-p -b 8 --resample 16", "-p -b 16 --resample 24", "-p -b 32 --resample 48" })
    {
        SCOPED_TRACE (options);
        const auto mp3 = temp.folder.getChildFile ("noise.mp3");
        auto arguments = juce::StringArray { tools.lame.getFullPathName(), "--quiet", "-m", "j" };
        arguments.addTokens (options, " ", "");
        arguments.addArray ({ source.getFullPathName(), mp3.getFullPathName() });
        ASSERT_TRUE (run (arguments));

        auto reader = lk::openTakeReader (mp3);
        ASSERT_NE (reader, nullptr);
        const auto ours = readInOnePass (*reader);
        const auto continuous = decodedOnInOneGo (mp3);
        ASSERT_EQ (continuous.channels, 2);
        ASSERT_EQ (continuous.samples.size(), ours.samples.size());

        for (size_t i = 0; i < ours.samples.size(); ++i)
        {
            if (std::abs (ours.samples[i] - continuous.samples[i]) > 1.0e-6f)
            {
                ADD_FAILURE() << "sample " << i / 2 << " is " << ours.samples[i] << ", read on it is " << continuous.samples[i];
                break;
            }
        }
    }
}

//==============================================================================
TEST (Mp3Reading, KeepsTheFrameworksPositionsWhereItWasRight)
{
    const Tools tools;

    if (! tools.found())
        GTEST_SKIP() << "ffmpeg, ffprobe or lame is not installed";

    lkunit::TempFolder temp;

    for (const int rate : { 44100, 48000 })
    {
        const auto source = temp.folder.getChildFile ("source.wav");
        ASSERT_TRUE (writeSpeech (tools.ffmpeg, source, rate, 2, 5.0));

        for (const bool header : { true, false })
        {
            SCOPED_TRACE (juce::String (rate) + (header ? " with its info frame" : " without"));
            const auto mp3 = temp.folder.getChildFile ("cbr.mp3");
            auto arguments = juce::StringArray { tools.lame.getFullPathName(), "--quiet", "-b", "128" };

            if (! header)
                arguments.add ("-t");

            arguments.addArray ({ source.getFullPathName(), mp3.getFullPathName() });
            ASSERT_TRUE (run (arguments));

            auto ours = lk::openTakeReader (mp3);
            ASSERT_NE (ours, nullptr);

            juce::MP3AudioFormat framework;
            std::unique_ptr<juce::AudioFormatReader> theirs (framework.createReaderFor (new juce::FileInputStream (mp3), true));
            ASSERT_NE (theirs, nullptr);

            const auto a = readInOnePass (*ours);
            const auto b = readInOnePass (*theirs);

            // Sample 0 is the same sample; so is every one after it.
            size_t compared = 0;
            EXPECT_LT (largestDifference (a.samples, b.samples, 0, compared), 1.0e-4f);
            EXPECT_GT ((juce::int64) compared, a.frames());
            EXPECT_EQ (ours->lengthInSamples, theirs->lengthInSamples);
        }
    }
}

//==============================================================================
TEST (Mp3Reading, FilesWithNoFrameAreNotAudio)
{
    lkunit::TempFolder temp;
    juce::Random random (53);

    std::vector<juce::File> files;

    for (int k = 0; k < 6; ++k)
    {
        juce::MemoryBlock bytes ((size_t) (1000 + random.nextInt (300000)));
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        files.push_back (temp.folder.getChildFile ("noise " + juce::String (k) + ".mp3"));
        files.back().replaceWithData (bytes.getData(), bytes.getSize());
    }

    files.push_back (temp.folder.getChildFile ("notes.mp3"));
    files.back().replaceWithText (juce::String::repeatedString ("Chapter one, take two. ", 400));
    files.push_back (temp.folder.getChildFile ("empty.mp3"));
    files.back().create();

    // An ID3 tag and nothing after it.
    files.push_back (temp.folder.getChildFile ("tag only.mp3"));
    const juce::uint8 tag[] = { 'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20 };
    juce::MemoryBlock tagged (tag, sizeof (tag));
    tagged.append (juce::String::repeatedString ("x", 20).toRawUTF8(), 20);
    files.back().replaceWithData (tagged.getData(), tagged.getSize());

    for (const auto& file : files)
        EXPECT_EQ (lk::openTakeReader (file), nullptr) << file.getFileName();
}

//==============================================================================
TEST (Mp3Reading, CommandLineExportMatchesTheExportOfAnotherDecoding)
{
    const Tools tools;
    const auto program = theProgram();

    if (! tools.found() || ! program.existsAsFile())
        GTEST_SKIP() << "ffmpeg, ffprobe, lame or the program is not there";

    lkunit::TempFolder temp;
    // Room noise enough around the words for the head and the tail the export keeps, so
    // that both exports are the decodings cut, with no room tone made for them.
    const auto source = temp.folder.getChildFile ("voice.wav");
    ASSERT_TRUE (writeSpeech (tools.ffmpeg, source, 44100, 1, 12.0, 4.0));

    for (const char* options : { "-b 128", "-b 32", "-V 2 -t" })
    {
        SCOPED_TRACE (options);
        const auto mp3 = temp.folder.getChildFile ("voice.mp3");
        auto arguments = juce::StringArray { tools.lame.getFullPathName(), "--quiet", "-m", "m" };
        arguments.addTokens (options, " ", "");
        arguments.addArray ({ source.getFullPathName(), mp3.getFullPathName() });
        ASSERT_TRUE (run (arguments));

        // ffmpeg's decoding, as a float WAV at the file's own rate.
        const auto decoded = temp.folder.getChildFile ("decoded.wav");
        ASSERT_TRUE (run ({ tools.ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-y", "-i", mp3.getFullPathName(),
                            "-c:a", "pcm_f32le", decoded.getFullPathName() }));

        const auto fromMp3 = temp.folder.getChildFile ("from mp3.wav");
        const auto fromDecoded = temp.folder.getChildFile ("from decoded.wav");
        ASSERT_TRUE (run ({ program.getFullPathName(), "--exportwav", mp3.getFullPathName(), fromMp3.getFullPathName() }));
        ASSERT_TRUE (run ({ program.getFullPathName(), "--exportwav", decoded.getFullPathName(), fromDecoded.getFullPathName() }));

        const auto a = firstChannelOf (fromDecoded);
        const auto b = firstChannelOf (fromMp3);
        ASSERT_FALSE (a.empty());
        ASSERT_FALSE (b.empty());

        // The two line up but for the delay ffmpeg trims (the head is cut at the same
        // place of both files); then all of it agrees.
        const auto lag = bestLag (a, b, 2400);
        size_t compared = 0;
        EXPECT_LT (largestDifference (a, b, lag, compared), 2.0e-4f) << "at a lag of " << lag;
        EXPECT_GT ((double) compared, 0.98 * (double) a.size());
    }
}

//==============================================================================
namespace
{

/** The file's bytes with count written over the frame count of its info frame. */
bool patchInfoCount (const juce::File& from, const juce::File& to, juce::uint32 count)
{
    juce::MemoryBlock bytes;

    if (! from.loadFileAsData (bytes))
        return false;

    auto* data = static_cast<juce::uint8*> (bytes.getData());

    for (size_t i = 0; i + 12 < bytes.getSize() && i < 8192; ++i)
    {
        if (std::memcmp (data + i, "Info", 4) == 0 || std::memcmp (data + i, "Xing", 4) == 0)
        {
            for (int k = 0; k < 4; ++k)
                data[i + 8 + (size_t) k] = (juce::uint8) (count >> (24 - 8 * k));

            return to.replaceWithData (bytes.getData(), bytes.getSize());
        }
    }

    return false;
}

juce::uint32 infoCount (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());

    for (size_t i = 0; i + 12 < bytes.getSize() && i < 8192; ++i)
        if (std::memcmp (data + i, "Info", 4) == 0 || std::memcmp (data + i, "Xing", 4) == 0)
            return ((juce::uint32) data[i + 8] << 24) | ((juce::uint32) data[i + 9] << 16)
                 | ((juce::uint32) data[i + 10] << 8) | (juce::uint32) data[i + 11];

    return 0;
}

/** The file's bytes with gap put in before the first frame header found after its middle. */
bool insertGapInTheMiddle (const juce::File& from, const juce::File& to, const juce::MemoryBlock& gap)
{
    juce::MemoryBlock bytes;

    if (! from.loadFileAsData (bytes))
        return false;

    const auto* data = static_cast<const juce::uint8*> (bytes.getData());

    for (size_t i = bytes.getSize() / 2; i + 1 < bytes.getSize(); ++i)
    {
        if (data[i] == 0xff && (data[i + 1] & 0xe0) == 0xe0)
        {
            juce::MemoryBlock result (data, i);
            result.append (gap.getData(), gap.getSize());
            result.append (data + i, bytes.getSize() - i);
            return to.replaceWithData (result.getData(), result.getSize());
        }
    }

    return false;
}

} // namespace

TEST (Mp3Reading, TheLengthIsWhatTheFramesHold)
{
    const Tools tools;

    if (! tools.found())
        GTEST_SKIP() << "ffmpeg, ffprobe or lame is not installed";

    lkunit::TempFolder temp;
    const auto source = temp.folder.getChildFile ("voice.wav");
    ASSERT_TRUE (writeSpeech (tools.ffmpeg, source, 44100, 1, 4.0));

    const auto tagged = temp.folder.getChildFile ("tagged.mp3");
    const auto bare = temp.folder.getChildFile ("bare.mp3");
    ASSERT_TRUE (run ({ tools.lame.getFullPathName(), "--quiet", "-m", "m", "-b", "64", source.getFullPathName(), tagged.getFullPathName() }));
    ASSERT_TRUE (run ({ tools.lame.getFullPathName(), "--quiet", "-m", "m", "-b", "64", "-t", source.getFullPathName(), bare.getFullPathName() }));

    juce::MemoryBlock taggedBytes, zeros (2048, true), junk (2048);
    ASSERT_TRUE (tagged.loadFileAsData (taggedBytes));
    juce::Random (56).fillBitsRandomly (junk.getData(), junk.getSize());

    // A file whose info frame counts fewer frames than follow it: two files joined end to
    // end (the first one's frame counts only its own), a count patched to 1, to half and
    // to 0 (lame writes 0 for the rest of the file). And files with no header whose frames
    // go on after 2 KB of zeros or of junk, past the decoder's default resync reach.
    const auto joined = temp.folder.getChildFile ("joined.mp3");
    juce::MemoryBlock twice (taggedBytes);
    twice.append (taggedBytes.getData(), taggedBytes.getSize());
    ASSERT_TRUE (joined.replaceWithData (twice.getData(), twice.getSize()));

    // Each is compared with ffmpeg's decoding of the same frames in an honest file (ffmpeg
    // trims a patched file at its count, and drops the frame before junk). At a gap libmpg123
    // starts its bit reservoir afresh: the frame after it is silent, and the frames that
    // overlap it and reach back into it differ, less than four frames in all.
    struct Case { const char* name; juce::File file, honest; int framesAfterAGap; };
    std::vector<Case> cases { { "two files joined", joined, joined, 0 } };

    for (const auto count : { (juce::uint32) 1, infoCount (tagged) / 2, (juce::uint32) 0 })
    {
        auto file = temp.folder.getChildFile ("count " + juce::String (count) + ".mp3");
        ASSERT_TRUE (patchInfoCount (tagged, file, count));
        cases.push_back ({ "info frame counts so many", file, tagged, 0 });
    }

    const auto afterZeros = temp.folder.getChildFile ("zeros.mp3");
    const auto afterJunk = temp.folder.getChildFile ("junk.mp3");
    ASSERT_TRUE (insertGapInTheMiddle (bare, afterZeros, zeros));
    ASSERT_TRUE (insertGapInTheMiddle (bare, afterJunk, junk));
    cases.push_back ({ "2 KB of zeros between frames", afterZeros, bare, 4 });
    cases.push_back ({ "2 KB of junk between frames", afterJunk, bare, 4 });

    // Junk long enough to hold bytes that pass for a frame header of another rate or
    // channel count: random bytes between frames, and another file's bytes (a FLAC's) after
    // the last frame, as a file written over an older one keeps them.
    for (const int kb : { 64, 1024 })
    {
        juce::MemoryBlock random ((size_t) kb * 1024);
        juce::Random (57 + kb).fillBitsRandomly (random.getData(), random.getSize());
        auto file = temp.folder.getChildFile ("random " + juce::String (kb) + ".mp3");
        ASSERT_TRUE (insertGapInTheMiddle (bare, file, random));
        cases.push_back ({ "random bytes between frames", file, bare, 4 });
    }

    {
        const auto flac = temp.folder.getChildFile ("other.flac");
        ASSERT_TRUE (run ({ tools.ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "anoisesrc=amplitude=0.3:sample_rate=44100:duration=2", "-ac", "2", flac.getFullPathName() }));
        juce::MemoryBlock bareBytes, flacBytes;
        ASSERT_TRUE (bare.loadFileAsData (bareBytes));
        ASSERT_TRUE (flac.loadFileAsData (flacBytes));
        ASSERT_GT (flacBytes.getSize(), (size_t) 30000);
        bareBytes.append (static_cast<const char*> (flacBytes.getData()) + 20000, 10240);
        const auto file = temp.folder.getChildFile ("another file after.mp3");
        ASSERT_TRUE (file.replaceWithData (bareBytes.getData(), bareBytes.getSize()));
        cases.push_back ({ "another file's bytes after the last frame", file, bare, 0 });
    }

    for (const auto& k : cases)
    {
        SCOPED_TRACE (juce::String (k.name) + ": " + k.file.getFileName());
        auto reader = lk::openTakeReader (k.file);
        ASSERT_NE (reader, nullptr);

        // Every frame another decoder finds in the honest file, whole, and the same samples
        // as it decodes.
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) lkunit::packetSizes (tools.ffprobe, k.honest).size() * 1152);
        EXPECT_GT (reader->lengthInSamples, 4 * 44100);

        const auto ours = readInOnePass (*reader);

        juce::MemoryBlock theirBytes;
        ASSERT_TRUE (lkunit::decodeToFloats (tools.ffmpeg, k.honest, temp.folder.getChildFile ("scratch.f32"), theirBytes));
        const std::vector<float> theirs (static_cast<const float*> (theirBytes.getData()),
                                         static_cast<const float*> (theirBytes.getData()) + theirBytes.getSize() / sizeof (float));

        const auto lag = bestLag (theirs, ours.samples, 2400);
        juce::int64 firstDifferent = -1, lastDifferent = -1, compared = 0;

        for (size_t i = 0; i < theirs.size(); ++i)
        {
            const auto j = (juce::int64) i + lag;

            if (j < 0 || j >= (juce::int64) ours.samples.size())
                continue;

            ++compared;

            if (std::abs (theirs[i] - ours.samples[(size_t) j]) > 1.0e-4f)
            {
                firstDifferent = firstDifferent < 0 ? j : firstDifferent;
                lastDifferent = j;
            }
        }

        EXPECT_GE (compared, (juce::int64) theirs.size() - 2400) << "at a lag of " << lag;

        if (firstDifferent >= 0)
        {
            EXPECT_LT (lastDifferent - firstDifferent, k.framesAfterAGap * 1152)
                << "unlike ffmpeg's from " << firstDifferent << " to " << lastDifferent << " at a lag of " << lag;
        }

        // A pass's copy takes the frames the first reader counted, and reads the same.
        juce::AudioFormatManager formats;
        lk::registerReadableFormats (formats);
        auto copy = lk::reopenTakeReader (formats, k.file, lk::TakeOpening::of (*reader));
        ASSERT_NE (copy, nullptr);
        EXPECT_NE (lk::mp3FrameIndex (*reader), nullptr);
        EXPECT_EQ (lk::mp3FrameIndex (*copy), lk::mp3FrameIndex (*reader));
        EXPECT_EQ (readInOnePass (*copy).samples, ours.samples);
    }

    // A file of one frame (of a CBR file without its info frame) is that frame.
    {
        juce::MemoryBlock bareBytes;
        ASSERT_TRUE (bare.loadFileAsData (bareBytes));
        const auto* head = static_cast<const juce::uint8*> (bareBytes.getData());
        ASSERT_EQ (head[0], 0xff);
        const auto frameBytes = (size_t) (144 * 64000 / 44100 + ((head[2] >> 1) & 1));
        const auto oneFrame = temp.folder.getChildFile ("one frame.mp3");
        ASSERT_TRUE (oneFrame.replaceWithData (head, frameBytes));

        auto reader = lk::openTakeReader (oneFrame);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, 1152);

        auto whole = lk::openTakeReader (bare);
        ASSERT_NE (whole, nullptr);
        const auto all = readInOnePass (*whole);
        const std::vector<float> first (all.samples.begin(), all.samples.begin() + 1152);
        EXPECT_EQ (readInOnePass (*reader).samples, first);
    }

    // A mono file joined to a stereo one cannot be read as either: the read of the stereo
    // part fails and says why.
    {
        const auto stereoSource = temp.folder.getChildFile ("stereo.wav");
        const auto stereo = temp.folder.getChildFile ("stereo.mp3");
        ASSERT_TRUE (writeSpeech (tools.ffmpeg, stereoSource, 44100, 2, 4.0));
        ASSERT_TRUE (run ({ tools.lame.getFullPathName(), "--quiet", "-b", "64", stereoSource.getFullPathName(), stereo.getFullPathName() }));

        juce::MemoryBlock both (taggedBytes), stereoBytes;
        ASSERT_TRUE (stereo.loadFileAsData (stereoBytes));
        both.append (stereoBytes.getData(), stereoBytes.getSize());
        const auto monoThenStereo = temp.folder.getChildFile ("mono then stereo.mp3");
        ASSERT_TRUE (monoThenStereo.replaceWithData (both.getData(), both.getSize()));

        auto reader = lk::openTakeReader (monoThenStereo);

        if (reader != nullptr)
        {
            juce::AudioBuffer<float> all ((int) reader->numChannels, (int) reader->lengthInSamples);
            EXPECT_FALSE (reader->read (&all, 0, all.getNumSamples(), 0, true, true));
            EXPECT_TRUE (lk::whyReadFailed (*reader).contains ("channels"));
        }
    }
}

namespace
{

/** Where each frame of a constant bit rate MPEG-1 layer III stream starts, from its first
    byte on while they follow one another; whole frames only. */
std::vector<size_t> frameStarts (const juce::MemoryBlock& bytes)
{
    static const int kbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static const int rates[] = { 44100, 48000, 32000 };
    const auto* d = static_cast<const juce::uint8*> (bytes.getData());
    std::vector<size_t> starts;

    for (size_t at = 0; at + 4 <= bytes.getSize();)
    {
        const int rateIndex = d[at + 2] >> 4, frequency = (d[at + 2] >> 2) & 3;

        if (d[at] != 0xff || (d[at + 1] & 0xfe) != 0xfa || rateIndex == 0 || rateIndex == 15 || frequency == 3)
            break;

        const auto size = (size_t) (144 * 1000 * kbps[rateIndex] / rates[frequency] + ((d[at + 2] >> 1) & 1));

        if (at + size > bytes.getSize())
            break;

        starts.push_back (at);
        at += size;
    }

    return starts;
}

/** A file's bytes: none where it cannot be read. */
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

/** The bytes written as the file, which is returned: one that does not exist where they could not be. */
juce::File writtenAs (const juce::File& file, const juce::MemoryBlock& bytes)
{
    if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
        file.deleteFile();

    return file;
}

/** The bytes from .. to of a block, as a block. */
juce::MemoryBlock slice (const juce::MemoryBlock& bytes, size_t from, size_t to)
{
    return { static_cast<const char*> (bytes.getData()) + from, to - from };
}

juce::MemoryBlock joined (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;

    for (const auto& part : parts)
        all.append (part.getData(), part.getSize());

    return all;
}

juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    juce::MemoryBlock bytes (size);
    juce::Random (seed).fillBitsRandomly (bytes.getData(), bytes.getSize());
    return bytes;
}

/** An ID3v2.4 tag whose size counts only its own body of size zeros. */
juce::MemoryBlock id3Tag (int size)
{
    jassert (size < 128);
    const juce::uint8 head[] = { 'I', 'D', '3', 4, 0, 0, 0, 0, 0, (juce::uint8) size };
    return joined ({ juce::MemoryBlock (head, sizeof (head)), juce::MemoryBlock ((size_t) size, true) });
}

/** A lame file of a few seconds of speech at 44.1 kHz: options such as "-b 64 -m m". */
bool writeLame (const Tools& tools, const juce::File& wav, const juce::String& options, const juce::File& mp3)
{
    auto arguments = juce::StringArray { tools.lame.getFullPathName(), "--quiet" };
    arguments.addTokens (options, " ", "");
    arguments.addArray ({ wav.getFullPathName(), mp3.getFullPathName() });
    return run (arguments);
}

} // namespace

//==============================================================================
TEST (Mp3Reading, BytesBeforeTheAudioArePassedOverAsTheDecoderPassesThemOver)
{
    const Tools tools;

    if (! tools.found())
        GTEST_SKIP() << "ffmpeg, ffprobe or lame is not installed";

    lkunit::TempFolder temp;
    const auto source = temp.folder.getChildFile ("voice.wav");
    ASSERT_TRUE (writeSpeech (tools.ffmpeg, source, 44100, 1, 4.0));

    const auto tagged = temp.folder.getChildFile ("tagged.mp3");
    const auto bare = temp.folder.getChildFile ("bare.mp3");
    ASSERT_TRUE (writeLame (tools, source, "-m m -b 64", tagged));
    ASSERT_TRUE (writeLame (tools, source, "-m m -b 64 -t", bare));

    juce::MemoryBlock taggedBytes, bareBytes;
    ASSERT_TRUE (tagged.loadFileAsData (taggedBytes));
    ASSERT_TRUE (bare.loadFileAsData (bareBytes));
    const auto starts = frameStarts (taggedBytes);
    ASSERT_GT (starts.size(), (size_t) 100);

    const auto end = taggedBytes.getSize();
    const auto zeros = juce::MemoryBlock (2048, true);

    // Zeros or other bytes before the first frame, within the 64 KiB libmpg123 itself looks
    // through: after a tag (a tag padded with zeros its size does not count) or without one.
    // And zeros after the info frame, or after it and the first audio frame: the info frame
    // is believed by its tag, whatever follows it.
    struct Case { const char* name; juce::MemoryBlock bytes; const juce::File& clean; };
    const Case cases[] = {
        { "2 KB of zeros before", joined ({ zeros, taggedBytes }), tagged },
        { "2 KB of junk before", joined ({ randomBytes (2048, 61), taggedBytes }), tagged },
        { "60 KB of junk before", joined ({ randomBytes (60000, 62), taggedBytes }), tagged },
        { "3000 zeros after a tag", joined ({ id3Tag (20), juce::MemoryBlock (3000, true), taggedBytes }), tagged },
        { "40 KB of junk after a tag", joined ({ id3Tag (20), randomBytes (40000, 63), taggedBytes }), tagged },
        { "2 KB of junk before, no info frame", joined ({ randomBytes (2048, 64), bareBytes }), bare },
        { "2 KB of zeros after the info frame",
          joined ({ slice (taggedBytes, 0, starts[1]), zeros, slice (taggedBytes, starts[1], end) }), tagged },
        { "2 KB of zeros after the first two frames",
          joined ({ slice (taggedBytes, 0, starts[2]), zeros, slice (taggedBytes, starts[2], end) }), tagged },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        const auto file = temp.folder.getChildFile ("with bytes before.mp3");
        ASSERT_TRUE (file.replaceWithData (k.bytes.getData(), k.bytes.getSize()));

        auto clean = lk::openTakeReader (k.clean);
        auto reader = lk::openTakeReader (file);
        ASSERT_NE (clean, nullptr);
        if (reader == nullptr)
        {
            ADD_FAILURE() << "refused: " << lk::damagedFileSentence (file);
            continue;
        }

        // Bit for bit the clean file.
        EXPECT_EQ (reader->lengthInSamples, clean->lengthInSamples);
        EXPECT_EQ (readInOnePass (*reader).samples, readInOnePass (*clean).samples);
    }
}

//==============================================================================
TEST (Mp3Reading, StrayFramesOfAnotherFormatAreNotBelieved)
{
    const Tools tools;

    if (! tools.found())
        GTEST_SKIP() << "ffmpeg, ffprobe or lame is not installed";

    lkunit::TempFolder temp;
    const auto monoSource = temp.folder.getChildFile ("mono.wav");
    const auto stereoSource = temp.folder.getChildFile ("stereo.wav");
    ASSERT_TRUE (writeSpeech (tools.ffmpeg, monoSource, 44100, 1, 2.0));
    ASSERT_TRUE (writeSpeech (tools.ffmpeg, stereoSource, 44100, 2, 4.0));

    const auto mono = temp.folder.getChildFile ("mono.mp3");
    const auto stereo = temp.folder.getChildFile ("stereo.mp3");
    ASSERT_TRUE (writeLame (tools, monoSource, "-m m -b 64 -t", mono));
    ASSERT_TRUE (writeLame (tools, stereoSource, "-b 128 -t", stereo));

    juce::MemoryBlock monoBytes, stereoBytes;
    ASSERT_TRUE (mono.loadFileAsData (monoBytes));
    ASSERT_TRUE (stereo.loadFileAsData (stereoBytes));
    const auto monoStarts = frameStarts (monoBytes);
    const auto stereoStarts = frameStarts (stereoBytes);
    ASSERT_GT (monoStarts.size(), (size_t) 30);
    ASSERT_GT (stereoStarts.size(), (size_t) 120);

    // Two mono frames that agree with each other are not a first frame (three must), and
    // four spliced in are not a change of channels (a run of eight must hold).
    const auto monoFrames = [&] (size_t count) { return slice (monoBytes, monoStarts[20], monoStarts[20 + count]); };
    const auto splice = stereoStarts[100];

    struct Case { const char* name; juce::MemoryBlock bytes; };
    const Case cases[] = {
        { "two mono frames before a stereo file", joined ({ monoFrames (2), stereoBytes }) },
        { "four mono frames spliced into a stereo file",
          joined ({ slice (stereoBytes, 0, splice), monoFrames (4), slice (stereoBytes, splice, stereoBytes.getSize()) }) },
    };

    auto clean = lk::openTakeReader (stereo);
    ASSERT_NE (clean, nullptr);
    const auto cleanSamples = readInOnePass (*clean).samples;

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        const auto file = temp.folder.getChildFile ("stray.mp3");
        ASSERT_TRUE (file.replaceWithData (k.bytes.getData(), k.bytes.getSize()));

        auto reader = lk::openTakeReader (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->lengthInSamples, clean->lengthInSamples);
        EXPECT_EQ (readInOnePass (*reader).samples, cleanSamples) << lk::whyReadFailed (*reader);
    }
}

//==============================================================================
TEST (Mp3Reading, AFileWhoseFramesFallShortIsRefusedAtOpeningSayingWhere)
{
    const Tools tools;

    if (! tools.found())
        GTEST_SKIP() << "ffmpeg, ffprobe or lame is not installed";

    lkunit::TempFolder temp;
    const auto source = temp.folder.getChildFile ("source.wav");
    ASSERT_TRUE (writeSpeech (tools.ffmpeg, source, 44100, 1, 20.0));
    const auto mp3 = temp.folder.getChildFile ("whole.mp3");
    ASSERT_TRUE (writeLame (tools, source, "-b 128", mp3));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (mp3.loadFileAsData (bytes));
    const auto starts = frameStarts (bytes);
    const auto count = infoCount (mp3);
    ASSERT_EQ ((size_t) count, starts.size() - 1); // frame 0 is the info frame

    const auto at = [] (juce::int64 frames) { return lk::describeTime (frames * 1152, 44100.0); };
    const auto size = bytes.getSize();

    // Frames overwritten from a little into the frame at 9 s: the frames before it, and the
    // one whose header is left, are there.
    const auto from = starts[1 + (size_t) (9.0 * 44100 / 1152)] + 100;
    const auto before = (juce::int64) std::count_if (starts.begin() + 1, starts.end(), [from] (size_t s) { return s + 4 <= from; });
    const auto overwritten = [&] (const juce::MemoryBlock& with)
    {
        return joined ({ slice (bytes, 0, from), with, slice (bytes, from + with.getSize(), size) });
    };

    const auto halfBytes = slice (bytes, 0, size / 2);
    const auto half = (juce::int64) frameStarts (halfBytes).size() - 1;

    const auto overcounted = temp.folder.getChildFile ("overcounted.mp3");
    const auto countsNone = temp.folder.getChildFile ("counts none.mp3");
    ASSERT_TRUE (patchInfoCount (mp3, overcounted, count * 3 / 2));
    ASSERT_TRUE (patchInfoCount (mp3, countsNone, 0));
    juce::MemoryBlock overcountedBytes, countsNoneBytes;
    ASSERT_TRUE (overcounted.loadFileAsData (overcountedBytes));
    ASSERT_TRUE (countsNone.loadFileAsData (countsNoneBytes));

    struct Case { const char* name; juce::MemoryBlock bytes; juce::String why; };
    const Case cases[] = {
        { "cut in half", halfBytes,
          " is cut short: its audio ends at " + at (half) + ", before the " + at (count) + " its header counts." },
        { "cut in half, after a tag and zeros its size does not count",
          joined ({ id3Tag (20), juce::MemoryBlock (3000, true), halfBytes }),
          " is cut short: its audio ends at " + at (half) + ", before the " + at (count) + " its header counts." },
        { "counts half as many again", overcountedBytes,
          " is cut short: its audio ends at " + at (count) + ", before the " + at (count * 3 / 2) + " its header counts." },
        { "only its info frame", slice (bytes, 0, starts[1]),
          " is cut short: its audio ends at 0:00.0, before the " + at (count) + " its header counts." },
        { "only an info frame that counts none", slice (countsNoneBytes, 0, starts[1]),
          " is damaged: it holds no audio, only the frame that describes it." },
        { "4 KB of junk over the frames at 9 s", overwritten (randomBytes (4096, 65)),
          " is damaged: its audio at " + at (before) + " is missing." },
        { "4 KB of zeros over the frames at 9 s", overwritten (juce::MemoryBlock (4096, true)),
          " is damaged: its audio at " + at (before) + " is missing." },
        { "100000 bytes of junk before", joined ({ randomBytes (100000, 66), bytes }),
          " is damaged: 98 KB that are not audio come before its audio begins." },
    };

    ASSERT_EQ (at (before).substring (0, 4), "0:09");

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        const auto file = temp.folder.getChildFile ("short.mp3");
        ASSERT_TRUE (file.replaceWithData (k.bytes.getData(), k.bytes.getSize()));

        EXPECT_EQ (lk::openTakeReader (file), nullptr);
        EXPECT_EQ (lk::damagedFileSentence (file), file.getFileName() + k.why);
    }

    // A few frames short of the end: the two places are the same to a tenth of a second.
    {
        const auto low = temp.folder.getChildFile ("16 kHz.mp3");
        ASSERT_TRUE (writeLame (tools, source, "--resample 16 -V 4 -m m", low));
        juce::MemoryBlock lowBytes;
        ASSERT_TRUE (low.loadFileAsData (lowBytes));
        const auto file = temp.folder.getChildFile ("short.mp3");
        ASSERT_TRUE (file.replaceWithData (lowBytes.getData(), lowBytes.getSize() - 300));

        EXPECT_EQ (lk::openTakeReader (file), nullptr);
        const auto why = lk::damagedFileSentence (file);
        EXPECT_TRUE (why.startsWith ("short.mp3 is cut short: its audio ends at 0:20.0")) << why;
        EXPECT_TRUE (why.endsWith (", just before the end its header counts.")) << why;
    }

    // A count one frame over what follows it is let be (some encoders count the info frame
    // itself): the file is read to its last frame.
    const auto oneOver = temp.folder.getChildFile ("one over.mp3");
    ASSERT_TRUE (patchInfoCount (mp3, oneOver, count + 1));
    auto reader = lk::openTakeReader (oneOver);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, (juce::int64) count * 1152);
}

TEST (Mp3Reading, AReadPastWhereAFileNowEndsFails)
{
    const Tools tools;

    if (! tools.found())
        GTEST_SKIP() << "ffmpeg, ffprobe or lame is not installed";

    lkunit::TempFolder temp;
    const auto source = temp.folder.getChildFile ("source.wav");
    // Long enough that its end is past what the take's stream holds in its buffer.
    ASSERT_TRUE (writeSpeech (tools.ffmpeg, source, 44100, 1, 40.0));
    const auto mp3 = temp.folder.getChildFile ("cut later.mp3");
    ASSERT_TRUE (writeLame (tools, source, "-b 128", mp3));

    auto reader = lk::openTakeReader (mp3);
    ASSERT_NE (reader, nullptr);
    const auto length = reader->lengthInSamples;
    ASSERT_GT (length, 39 * 44100);

    // The file loses its second half while it is open.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (mp3.loadFileAsData (bytes));
    const auto wholeInHalf = (juce::int64) frameStarts (slice (bytes, 0, bytes.getSize() / 2)).size() - 1; // less the info frame

    {
        juce::FileOutputStream out (mp3);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition (mp3.getSize() / 2));
        ASSERT_TRUE (out.truncate().wasOk());
    }

    juce::AudioBuffer<float> block (1, 4096);
    EXPECT_TRUE (reader->read (&block, 0, 4096, 0, true, true)) << lk::whyReadFailed (*reader);

    // A failed read leaves silence, not what was there before it, and says where the
    // frames end now, in a sentence of the program's own.
    block.clear();
    block.setSample (0, 0, 1.0f);
    EXPECT_FALSE (reader->read (&block, 0, 4096, length - 5000, true, true));
    EXPECT_EQ (block.getMagnitude (0, 0, 4096), 0.0f);

    const auto why = lk::whyReadFailed (*reader);
    EXPECT_EQ (why, "The MP3 file ends at " + lk::describeTime (wholeInHalf * 1152, 44100.0) + ", before the "
                     + lk::describeTime (length, 44100.0) + " its header counts.");
}

//==============================================================================
TEST (Mp3Reading, TheFrameWalkBelievesWhatTheFramesSayAndNamesWhereAudioIsMissing)
{
    // The walk's rules that the files above do not reach: the first frame looked for past
    // the 64 KiB a decoder searches when the info frame is found; an info frame too short
    // to hold the count its flag says it holds is no info frame; a gap of exactly one
    // frame's bytes is a missing frame; the last frame after a gap is believed before a tag
    // as before the file's end; two frames zeroed are missing audio, not a file cut short.
    lkunit::TempFolder temp;
    const Tools tools;

    if (! tools.found())
        GTEST_SKIP() << "ffmpeg, ffprobe or lame is not installed";

    // Speech at 44.1 and 48 kHz, each at 128 kbps, and the first at 8 kbps as MPEG-2.
    const auto source = temp.folder.getChildFile ("source.wav");
    const auto source48 = temp.folder.getChildFile ("source 48.wav");
    const auto tagged = temp.folder.getChildFile ("tagged.mp3");
    const auto tagged48 = temp.folder.getChildFile ("tagged 48.mp3");
    const auto tiny = temp.folder.getChildFile ("8 kbps.mp3");
    ASSERT_TRUE (writeSpeech (tools.ffmpeg, source, 44100, 1, 8.0) && writeSpeech (tools.ffmpeg, source48, 48000, 1, 8.0));
    ASSERT_TRUE (writeLame (tools, source, "-m m -b 128", tagged) && writeLame (tools, source48, "-m m -b 128", tagged48)
                 && writeLame (tools, source, "-m m -b 8 --resample 24 -t", tiny));

    const auto bytes = bytesOf (tagged), bytes48 = bytesOf (tagged48), tinyBytes = bytesOf (tiny);
    ASSERT_GT (tinyBytes.getSize(), (size_t) 48);
    const auto starts = frameStarts (bytes);
    const auto starts48 = frameStarts (bytes48);
    ASSERT_GT (starts.size(), (size_t) 200);
    ASSERT_GT (starts48.size(), (size_t) 200);
    const auto end = bytes.getSize();

    // At 48 kHz and 128 kbps every frame is 384 bytes.
    ASSERT_EQ (starts48[101] - starts48[100], (size_t) 384);
    ASSERT_EQ (starts48[126] - starts48[125], (size_t) 384);

    // MPEG-2 at 24 kHz and 8 kbps: frames of 24 bytes, the first at the file's start. Its
    // first frame given the tag and flags of an info frame (the frame count's flag set) has
    // no room left for the count: its side info ends at 13, the tag's 8 bytes at 21.
    ASSERT_EQ (tinyBytes[0], (char) 0xff);
    ASSERT_EQ (tinyBytes[24], (char) 0xff);
    juce::MemoryBlock tinyTagged (tinyBytes);
    std::memcpy (static_cast<char*> (tinyTagged.getData()) + 13, "Xing\0\0\0\1", 8);

    // The last frame moved past 1000 zero bytes, an ID3v2 tag after it.
    const auto lastFrame = starts.back();
    const auto gapThenTag = joined ({ slice (bytes, 0, lastFrame), juce::MemoryBlock (1000, true), slice (bytes, lastFrame, end),
                                      id3Tag (20) });

    const auto zeroed = [] (const juce::MemoryBlock& from, size_t first, size_t last)
    {
        juce::MemoryBlock result (from);
        std::memset (static_cast<char*> (result.getData()) + first, 0, last - first);
        return result;
    };

    // Frame 125 of the audio (3.0 s in) zeroed, its count one over the frames: two frames
    // short of the count, one of them where the gap is.
    const auto overByOne = temp.folder.getChildFile ("over by one.mp3");
    ASSERT_TRUE (patchInfoCount (tagged48, overByOne, infoCount (tagged48) + 1));
    const auto overByOneBytes = bytesOf (overByOne);

    struct Accepted { const char* name; juce::MemoryBlock bytes; const juce::File& clean; bool sameSamples; };
    const Accepted accepted[] = {
        { "70 KB of zeros after the info frame",
          joined ({ slice (bytes, 0, starts[1]), juce::MemoryBlock (70000, true), slice (bytes, starts[1], end) }), tagged, true },
        // Its first frame's audio is made of the tag's bytes now: only its length is the clean file's.
        { "an info frame with no room for its count", tinyTagged, tiny, false },
        { "the last frame after a gap, a tag after it", gapThenTag, tagged, true },
    };

    for (const auto& k : accepted)
    {
        SCOPED_TRACE (k.name);
        auto clean = lk::openTakeReader (k.clean);
        ASSERT_NE (clean, nullptr);
        const auto file = writtenAs (temp.folder.getChildFile ("accepted.mp3"), k.bytes);
        auto reader = lk::openTakeReader (file);

        if (reader == nullptr)
        {
            ADD_FAILURE() << "refused: " << lk::damagedFileSentence (file);
            continue;
        }

        EXPECT_EQ (reader->lengthInSamples, clean->lengthInSamples);

        if (k.sameSamples)
        {
            EXPECT_EQ (readInOnePass (*reader).samples, readInOnePass (*clean).samples);
        }
    }

    struct Refused { const char* name; juce::MemoryBlock bytes; const char* why; };
    const Refused refused[] = {
        { "a gap of exactly one frame", zeroed (overByOneBytes, starts48[1 + 125], starts48[1 + 126]),
          " is damaged: its audio at 0:03.0 is missing." },
        { "two frames zeroed", zeroed (bytes, starts[1 + 96], starts[1 + 98]), " is damaged: its audio at 0:02.5 is missing." },
    };

    for (const auto& k : refused)
    {
        SCOPED_TRACE (k.name);
        const auto file = writtenAs (temp.folder.getChildFile ("refused.mp3"), k.bytes);
        ASSERT_TRUE (file.existsAsFile());
        EXPECT_EQ (lk::openTakeReader (file), nullptr);
        EXPECT_EQ (lk::damagedFileSentence (file), "refused.mp3" + juce::String (k.why));
    }

}
