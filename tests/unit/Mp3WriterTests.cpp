// The MP3 writer: what LAME is asked for must be what the file says, the tag
// frame must land over its placeholder, failures must be reported, and an
// independent decoder (ffmpeg, when installed) must hear the input back.

#include <gtest/gtest.h>

#include "UnitHelpers.h"

#include "Ffmpeg.h"
#include "Mp3Writer.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

const char* const couldNotStart = "The mp3 encoder would not start.";

using lkunit::TempFolder;

/** Channel 0 a 440 Hz tone at half scale, channel 1 a 660 Hz tone at a quarter,
    so a lost or swapped channel shows in the levels.
*/
juce::AudioBuffer<float> makeTone (double seconds, double rate, int channels)
{
    juce::AudioBuffer<float> buffer (channels, (int) std::lround (seconds * rate));

    for (int c = 0; c < channels; ++c)
    {
        const double frequency = c == 0 ? 440.0 : 660.0;
        const float amplitude = c == 0 ? 0.5f : 0.25f;
        auto* data = buffer.getWritePointer (c);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            data[i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate);
    }

    return buffer;
}

/** Writes the buffer through the writer in blocks of a few odd sizes. */
bool writeAll (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& buffer)
{
    const int blocks[] = { 8192, 1, 4095, 0, 20000 };
    int position = 0;

    for (int n = 0; position < buffer.getNumSamples(); ++n)
    {
        const int count = juce::jmin (blocks[n % 5], buffer.getNumSamples() - position);
        const float* channels[2] = { buffer.getReadPointer (0, position),
                                     buffer.getReadPointer (buffer.getNumChannels() - 1, position) };

        if (! writer.writeFromFloatArrays (channels, buffer.getNumChannels(), count))
            return false;

        position += count;
    }

    return true;
}

/** One MPEG-1 layer III frame header. */
struct Frame
{
    size_t offset = 0;
    int kbps = 0, rate = 0, mode = 0;
    size_t length = 0;
};

/** Parses the header at offset; false when there is no MPEG-1 layer III frame there. */
bool parseFrame (const juce::MemoryBlock& data, size_t offset, Frame& frame)
{
    if (offset + 4 > data.getSize())
        return false;

    auto* b = static_cast<const juce::uint8*> (data.getData()) + offset;

    if (b[0] != 0xff || (b[1] & 0xfe) != 0xfa)   // sync, MPEG-1, layer III
        return false;

    static const int kbpsTable[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
    static const int rateTable[] = { 44100, 48000, 32000, 0 };

    frame.offset = offset;
    frame.kbps = kbpsTable[b[2] >> 4];
    frame.rate = rateTable[(b[2] >> 2) & 3];
    frame.mode = b[3] >> 6;

    if (frame.kbps == 0 || frame.rate == 0)
        return false;

    frame.length = (size_t) (144000 * frame.kbps / frame.rate + ((b[2] >> 1) & 1));
    return true;
}

/** Every frame from offset on; empty when they do not chain exactly to the end. */
std::vector<Frame> framesOf (const juce::MemoryBlock& data, size_t offset)
{
    std::vector<Frame> frames;

    while (offset < data.getSize())
    {
        Frame frame;

        if (! parseFrame (data, offset, frame))
            return {};

        frames.push_back (frame);
        offset += frame.length;
    }

    return offset == data.getSize() ? frames : std::vector<Frame>();
}

/** Where the tag's "Info" sits in an MPEG-1 frame: after the header and side info. */
size_t infoOffset (int channels)    { return channels == 1 ? 4 + 17 : 4 + 32; }

bool hasTagAt (const juce::MemoryBlock& data, size_t frameStart, int channels)
{
    auto at = frameStart + infoOffset (channels);
    auto* b = static_cast<const char*> (data.getData());
    return at + 124 <= data.getSize()
        && std::memcmp (b + at, "Info", 4) == 0
        && std::memcmp (b + at + 120, "LAME", 4) == 0;
}

/** A stream that accepts a number of bytes and then refuses, and that can be
    told to refuse seeking.
*/
class TestStream : public juce::OutputStream
{
public:
    TestStream (juce::MemoryBlock& target, size_t acceptBytes, bool canSeek)
        : out (target, false), accept (acceptBytes), seekable (canSeek) {}

    void refuseFromNow()                        { accept = written; }

    void flush() override                       { out.flush(); }
    juce::int64 getPosition() override          { return out.getPosition(); }
    bool setPosition (juce::int64 p) override   { return seekable && out.setPosition (p); }

    bool write (const void* data, size_t bytes) override
    {
        if (written + bytes > accept)
            return false;

        written += bytes;
        return out.write (data, bytes);
    }

private:
    juce::MemoryOutputStream out;
    size_t accept, written = 0;
    bool seekable;
};

/** Encodes into memory and returns the bytes; the writer is deleted before returning. */
juce::MemoryBlock encodeToMemory (double rate, int channels, int kbps, double seconds)
{
    juce::MemoryBlock block;
    {
        lk::Mp3Writer writer (new juce::MemoryOutputStream (block, false), rate, channels, kbps);
        EXPECT_NE (writer.encoder, nullptr) << writer.error;
        EXPECT_TRUE (writeAll (writer, makeTone (seconds, rate, channels)));
    }
    return block;
}

struct Setting
{
    int kbps;
    double rate;
    int channels;
};

std::vector<Setting> everySetting()
{
    std::vector<Setting> all;

    for (int kbps : { 320, 256, 192 })
        for (double rate : { 44100.0, 48000.0 })
            for (int channels : { 1, 2 })
                all.push_back ({ kbps, rate, channels });

    return all;
}

juce::String describe (const Setting& s)
{
    return juce::String (s.kbps) + " kbps " + juce::String (s.rate) + " Hz " + juce::String (s.channels) + " ch";
}

} // namespace

//==============================================================================
TEST (Mp3Writer, MissingLibraryOrCallGivesNoEncoder)
{
    // A name that is nowhere, and a real library that has none of LAME's calls.
    for (auto* name : { "libmp3lame-not-installed.so.0", "libm.so.6" })
    {
        EXPECT_EQ (lk::Mp3Writer::Lame::load (name), nullptr) << name;

        juce::MemoryBlock block;
        lk::Mp3Writer writer (new juce::MemoryOutputStream (block, false), 44100.0, 1, 320,
                              lk::Mp3Writer::Lame::load (name).get());

        EXPECT_EQ (writer.encoder, nullptr);
        EXPECT_EQ (writer.error, couldNotStart);

        const float samples[4] = {};
        const float* channels[1] = { samples };
        EXPECT_FALSE (writer.writeFromFloatArrays (channels, 1, 4));
        EXPECT_TRUE (writer.flush());
        EXPECT_EQ (block.getSize(), 0u) << "nothing reaches the stream";
    }

    EXPECT_NE (lk::Mp3Writer::Lame::system(), nullptr) << "the system's LAME is installed by scripts/deps";
    EXPECT_EQ (lk::Mp3Writer::Lame::system(), lk::Mp3Writer::Lame::system()) << "loaded once";
}

TEST (Mp3Writer, RefusedSettingsNameTheRateAndBitRate)
{
    struct Case { double rate; int kbps; const char* sentence; };
    const Case cases[] = {
        { 7000.0,   320, "The mp3 encoder would not accept 320 kbps at 7.0 kHz." },
        { 100000.0, 192, "The mp3 encoder would not accept 192 kbps at 100.0 kHz." },
        { 0.0,      256, "The mp3 encoder would not accept 256 kbps at 0.0 kHz." },
    };

    for (auto& c : cases)
    {
        juce::MemoryBlock block;
        lk::Mp3Writer writer (new juce::MemoryOutputStream (block, false), c.rate, 2, c.kbps);

        EXPECT_EQ (writer.encoder, nullptr) << c.sentence;
        EXPECT_EQ (writer.error, c.sentence);
        EXPECT_TRUE (writer.flush());
        EXPECT_EQ (block.getSize(), 0u);
    }
}

TEST (Mp3Writer, FramesCarryTheAskedSettings)
{
    for (auto& s : everySetting())
    {
        SCOPED_TRACE (describe (s));
        const double seconds = 2.0;
        auto block = encodeToMemory (s.rate, s.channels, s.kbps, seconds);
        auto frames = framesOf (block, 0);

        ASSERT_GT (frames.size(), 2u) << "frames chain from byte 0 to the end";
        EXPECT_TRUE (hasTagAt (block, 0, s.channels)) << "the tag frame was written back first";

        for (auto& f : frames)
        {
            EXPECT_EQ (f.kbps, s.kbps);
            EXPECT_EQ (f.rate, (int) s.rate);
            EXPECT_EQ (f.mode, s.channels == 1 ? 3 : 1) << "mono, or joint stereo";
        }

        // The audio frames hold the whole input and at most two frames of
        // encoder delay and padding.
        const auto audioFrames = frames.size() - 1;
        EXPECT_GE (audioFrames * 1152, (size_t) (seconds * s.rate));
        EXPECT_LE (audioFrames * 1152, (size_t) (seconds * s.rate) + 3 * 1152);
    }
}

TEST (Mp3WriterFlush, WritesTheTagOnceAtTheStartOfTheData)
{
    const char prefix[] = "0123456789";
    juce::MemoryBlock block;
    auto* stream = new juce::MemoryOutputStream (block, false);
    stream->write (prefix, 10);
    stream->flush();

    lk::Mp3Writer writer (stream, 44100.0, 2, 256);
    ASSERT_NE (writer.encoder, nullptr);

    const float* none[2] = { nullptr, nullptr };
    EXPECT_TRUE (writer.writeFromFloatArrays (none, 2, 0)) << "zero samples";
    EXPECT_EQ (stream->getPosition(), 10) << "zero samples write nothing";

    ASSERT_TRUE (writeAll (writer, makeTone (1.0, 44100.0, 2)));
    ASSERT_TRUE (writer.flush());

    const auto afterFirst = block;
    EXPECT_EQ (std::memcmp (block.getData(), prefix, 10), 0) << "bytes before the data are kept";
    EXPECT_TRUE (hasTagAt (block, 10, 2));
    EXPECT_FALSE (framesOf (block, 10).empty());

    EXPECT_TRUE (writer.flush()) << "a second flush does nothing";
    EXPECT_EQ (block, afterFirst);

    const float samples[4] = {};
    const float* channels[2] = { samples, samples };
    EXPECT_TRUE (writer.writeFromFloatArrays (channels, 2, 4));
    EXPECT_EQ (block, afterFirst) << "the encoder takes no more after its flush";
}

TEST (Mp3WriterFlush, StreamThatCannotSeekKeepsThePlaceholder)
{
    juce::MemoryBlock seekable, unseekable;

    for (auto* target : { &seekable, &unseekable })
    {
        lk::Mp3Writer writer (new TestStream (*target, (size_t) -1, target == &seekable), 48000.0, 1, 320);
        ASSERT_TRUE (writeAll (writer, makeTone (1.0, 48000.0, 1)));
        EXPECT_TRUE (writer.flush()) << "a tag that cannot be placed is not a failure";
    }

    ASSERT_EQ (seekable.getSize(), unseekable.getSize());
    EXPECT_TRUE (hasTagAt (seekable, 0, 1));
    EXPECT_FALSE (hasTagAt (unseekable, 0, 1));

    // Past the first frame the two files are the same bytes.
    Frame first;
    ASSERT_TRUE (parseFrame (seekable, 0, first));
    EXPECT_EQ (std::memcmp (static_cast<const char*> (seekable.getData()) + first.length,
                            static_cast<const char*> (unseekable.getData()) + first.length,
                            seekable.getSize() - first.length), 0);
}

TEST (Mp3WriterFlush, StreamFailuresAreReported)
{
    const auto tone = makeTone (2.0, 44100.0, 2);

    // Refusing every byte: the first write that produces output fails.
    {
        juce::MemoryBlock block;
        lk::Mp3Writer writer (new TestStream (block, 0, true), 44100.0, 2, 320);
        EXPECT_FALSE (writeAll (writer, tone));
    }

    // Accepting the body but not the last frames: the flush fails and the
    // placeholder stays.
    {
        juce::MemoryBlock block;
        auto* stream = new TestStream (block, (size_t) -1, true);
        lk::Mp3Writer writer (stream, 44100.0, 2, 320);
        ASSERT_TRUE (writeAll (writer, tone));

        stream->refuseFromNow();
        EXPECT_FALSE (writer.flush());
        EXPECT_FALSE (hasTagAt (block, 0, 2));
    }
}

namespace
{

/** Stand-in LAME calls whose answers a test sets, for failures the real
    library does not give on demand.
*/
struct FakeLame
{
    static inline bool initFails = false;
    static inline int initParamsResult = 0, encodeResult = 0, flushResult = 0, closes = 0;
    static inline char state = 0;

    static void reset (lk::Mp3Writer::Lame& lame)
    {
        initFails = false;
        initParamsResult = encodeResult = flushResult = closes = 0;

        lame.init = [] { return initFails ? nullptr : reinterpret_cast<lk::LameState*> (&state); };
        lame.setInSampleRate = lame.setOutSampleRate = lame.setNumChannels = lame.setMode = lame.setVbr
            = lame.setBitRate = lame.setQuality = lame.setWriteVbrTag = [] (lk::LameState*, int) { return 0; };
        lame.initParams = [] (lk::LameState*) { return initParamsResult; };
        lame.encodeBufferIeeeFloat = [] (lk::LameState*, const float*, const float*, int, unsigned char* out, int size)
        {
            std::memset (out, 0xff, (size_t) juce::jmax (0, juce::jmin (encodeResult, size)));
            return encodeResult;
        };
        lame.encodeFlush = [] (lk::LameState*, unsigned char* out, int size)
        {
            std::memset (out, 0xff, (size_t) juce::jmax (0, juce::jmin (flushResult, size)));
            return flushResult;
        };
        lame.getLameTagFrame = [] (const lk::LameState*, unsigned char*, size_t) { return (size_t) 0; };
        lame.close = [] (lk::LameState*) { ++closes; return 0; };
    }
};

} // namespace

TEST (Mp3WriterFlush, EncoderFailuresAreReported)
{
    lk::Mp3Writer::Lame fake;
    const float samples[16] = {};
    const float* channels[2] = { samples, samples };

    // An encoder that will not start, and one that refuses its settings.
    {
        FakeLame::reset (fake);
        FakeLame::initFails = true;
        juce::MemoryBlock block;
        lk::Mp3Writer writer (new juce::MemoryOutputStream (block, false), 44100.0, 2, 320, &fake);
        EXPECT_EQ (writer.encoder, nullptr);
        EXPECT_EQ (writer.error, couldNotStart);
    }
    {
        FakeLame::reset (fake);
        FakeLame::initParamsResult = -1;
        juce::MemoryBlock block;
        {
            lk::Mp3Writer writer (new juce::MemoryOutputStream (block, false), 44100.0, 2, 320, &fake);
            EXPECT_EQ (writer.encoder, nullptr);
            EXPECT_EQ (writer.error, "The mp3 encoder would not accept 320 kbps at 44.1 kHz.");
            EXPECT_EQ (FakeLame::closes, 1) << "the refused encoder is closed at once";
            EXPECT_FALSE (writer.writeFromFloatArrays (channels, 2, 16));
        }
        EXPECT_EQ (FakeLame::closes, 1) << "and not closed again";
    }

    // A negative count from the encoder fails the write, and from the final
    // flush fails the flush: the file's last frames are missing.
    {
        FakeLame::reset (fake);
        FakeLame::encodeResult = -1;
        FakeLame::flushResult = -3;
        juce::MemoryBlock block;
        lk::Mp3Writer writer (new juce::MemoryOutputStream (block, false), 48000.0, 1, 192, &fake);
        ASSERT_NE (writer.encoder, nullptr);
        EXPECT_FALSE (writer.writeFromFloatArrays (channels, 1, 16));
        EXPECT_FALSE (writer.flush());
    }
}

TEST (Mp3WriterFlush, FileThatCannotTakeTheLastBytesFailsTheFlush)
{
    // The file stream keeps a short MP3 whole in its buffer, so only the
    // flush finds out that the disk is full.
    const juce::File full ("/dev/full");
    auto stream = std::make_unique<juce::FileOutputStream> (full, 32768);

    if (! full.exists() || ! stream->openedOk())
        GTEST_SKIP() << "no /dev/full here";

    lk::Mp3Writer writer (stream.release(), 44100.0, 1, 320);
    ASSERT_NE (writer.encoder, nullptr);
    EXPECT_TRUE (writeAll (writer, makeTone (0.2, 44100.0, 1)));
    EXPECT_FALSE (writer.flush());
}

//==============================================================================
using lkunit::findProgram;
using lkunit::levelsOf;
using lkunit::probe;

TEST (Mp3WriterDecoded, IndependentDecoderAgrees)
{
    const auto ffprobe = findProgram ("ffprobe");
    const auto ffmpeg = findProgram ("ffmpeg");

    if (! ffprobe.existsAsFile() || ! ffmpeg.existsAsFile())
        GTEST_SKIP() << "ffmpeg is not installed (scripts/deps installs it)";

    TempFolder temp;
    const double seconds = 3.0;

    for (auto& s : everySetting())
    {
        SCOPED_TRACE (describe (s));
        const auto tone = makeTone (seconds, s.rate, s.channels);
        const auto mp3 = temp.folder.getChildFile ("tone.mp3");
        const auto raw = temp.folder.getChildFile ("tone.f32");
        mp3.deleteFile();
        raw.deleteFile();

        {
            auto stream = std::make_unique<juce::FileOutputStream> (mp3, 32768);
            ASSERT_TRUE (stream->openedOk());
            lk::Mp3Writer writer (stream.release(), s.rate, s.channels, s.kbps);
            ASSERT_NE (writer.encoder, nullptr) << writer.error;
            ASSERT_TRUE (writeAll (writer, tone));
        }

        // The data starts with a frame, not the placeholder.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (mp3.loadFileAsData (bytes));
        ASSERT_GT (bytes.getSize(), 4u);
        auto* b = static_cast<const juce::uint8*> (bytes.getData());
        EXPECT_TRUE (b[0] == 0xff && (b[1] & 0xe0) == 0xe0) << "frame sync at byte 0";

        auto stream = probe (ffprobe, mp3, "stream=codec_name,sample_rate,channels,bit_rate");
        EXPECT_EQ (stream["codec_name"], "mp3");
        EXPECT_EQ (stream["sample_rate"].getIntValue(), (int) s.rate);
        EXPECT_EQ (stream["channels"].getIntValue(), s.channels);
        EXPECT_EQ (stream["bit_rate"].getIntValue(), s.kbps * 1000);

        // Constant bit rate: every audio packet is the frame length for the
        // rate, plus the one padding byte that 44.1 kHz needs now and then.
        const int frameBytes = (int) (144000 * s.kbps / (int) s.rate);
        int count = 0;

        for (auto size : lkunit::packetSizes (ffprobe, mp3))
        {
            EXPECT_TRUE (size == frameBytes || size == frameBytes + 1) << "packet of " << size << " bytes";
            ++count;
        }

        EXPECT_GE (count * 1152, tone.getNumSamples());

        juce::MemoryBlock decoded;
        ASSERT_TRUE (lkunit::decodeToFloats (ffmpeg, mp3, raw, decoded));
        const auto frames = decoded.getSize() / sizeof (float) / (size_t) s.channels;

        // The tag tells the decoder the encoder's delay and padding, so the
        // decoded length is the input's.
        EXPECT_EQ (frames, (size_t) tone.getNumSamples());

        for (int c = 0; c < s.channels; ++c)
        {
            SCOPED_TRACE ("channel " + juce::String (c));
            auto in = levelsOf (tone.getReadPointer (c), (size_t) tone.getNumSamples(), 1);
            auto out = levelsOf (static_cast<const float*> (decoded.getData()) + c, frames, (size_t) s.channels);
            EXPECT_NEAR (out.rmsDb, in.rmsDb, 0.3);
            EXPECT_NEAR (out.peakDb, in.peakDb, 0.3);
        }
    }
}
