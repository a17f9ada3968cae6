// FLACs as other writers make them (sox and ffmpeg at their block sizes, rates,
// channels and sample sizes), read by the program and held sample for sample to
// the other tool's decoding of the same file: whole, at random positions, and
// through the command line's export. And damaged FLACs, whose reads must fail
// rather than come back as silence.

#include "AudioFormats.h"
#include "FlacReading.h"
#include "OutsideAudio.h"
#include "ReadFailure.h"
#include "TakeReading.h"

#include "Ffmpeg.h"
#include "LyingFiles.h"
#include "UnitHelpers.h"

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
    using Samples = std::vector<std::vector<int>>;

    /** Speech-like test audio: voiced syllables (a few harmonics under a syllable
        envelope), bursts of noise, and pauses of digital silence between them. */
    juce::File writeSpeechLike (const juce::File& file, double rate, int channels, int bits, double seconds)
    {
        const auto length = (int) (seconds * rate);
        juce::AudioBuffer<float> audio (channels, length);
        juce::Random random (42);

        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < length; ++i)
            {
                const auto t = (double) i / rate;
                const auto syllable = std::fmod (t + 0.13 * c, 0.7);
                double x = 0.0;

                if (syllable < 0.35)
                {
                    const auto envelope = std::sin (syllable / 0.35 * juce::MathConstants<double>::pi);
                    const auto f0 = 120.0 + 30.0 * std::sin (t * 3.0) + 40.0 * c;

                    for (int h = 1; h <= 5; ++h)
                        x += 0.3 / h * std::sin (juce::MathConstants<double>::twoPi * f0 * h * t);

                    x *= envelope;
                }
                else if (syllable < 0.45)
                {
                    x = 0.2 * (random.nextDouble() * 2.0 - 1.0); // a consonant's burst of noise
                }

                audio.setSample (c, i, (float) x);
            }
        }

        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels,
                                                                              bits, {}, 0));
        if (writer == nullptr)
            return {};

        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, length);
        return file;
    }

    /** Every sample of the reader, read front to back in one pass of fixed pieces. */
    Samples readSequentially (juce::AudioFormatReader& reader, bool& ok)
    {
        const auto length = (int) reader.lengthInSamples;
        Samples samples ((size_t) reader.numChannels, std::vector<int> ((size_t) length));
        std::vector<int*> dest;

        for (auto& channel : samples)
            dest.push_back (channel.data());

        ok = true;

        for (int pos = 0; pos < length; pos += 10000)
        {
            const auto n = std::min (10000, length - pos);
            std::vector<int*> at;

            for (auto* d : dest)
                at.push_back (d + pos);

            ok = reader.read (at.data(), (int) at.size(), pos, n, false) && ok;
        }

        return samples;
    }

    Samples readWhole (const juce::File& file, bool& ok)
    {
        auto reader = lk::openTakeReader (file);
        ok = reader != nullptr;
        return ok ? readSequentially (*reader, ok) : Samples();
    }

    /** The first place two decodings differ, or empty when they are the same. */
    juce::String firstDifference (const Samples& a, const Samples& b)
    {
        if (a.size() != b.size())
            return juce::String ((int) a.size()) + " channels against " + juce::String ((int) b.size());

        for (size_t c = 0; c < a.size(); ++c)
        {
            if (a[c].size() != b[c].size())
                return juce::String ((int) a[c].size()) + " samples against " + juce::String ((int) b[c].size());

            for (size_t i = 0; i < a[c].size(); ++i)
                if (a[c][i] != b[c][i])
                    return "channel " + juce::String ((int) c) + " differs first at sample " + juce::String ((int) i)
                           + ": " + juce::String (a[c][i]) + " against " + juce::String (b[c][i]);
        }

        return {};
    }

    /** Runs the program with the arguments; its exit code, what it printed into output. */
    int runMarlZor (const juce::StringArray& arguments, juce::String& output,
                    int streams = juce::ChildProcess::wantStdOut)
    {
        juce::StringArray command (MARL_PROGRAM_PATH);
        command.addArray (arguments);
        juce::ChildProcess process;

        if (! process.start (command, streams))
            return -1;

        output = process.readAllProcessOutput();
        return process.waitForProcessToFinish (120000) ? (int) process.getExitCode() : -1;
    }

    bool run (const juce::String& program, const juce::StringArray& arguments, juce::String& output)
    {
        const auto found = lkunit::findProgram (program);

        if (! found.existsAsFile())
        {
            output = program + " is not installed";
            return false;
        }

        juce::StringArray command (found.getFullPathName());
        command.addArray (arguments);
        return lkunit::runProgram (command, output);
    }

    /** The other tool's decoding of a FLAC as a WAV of the same sample size. */
    bool decodeWith (const juce::String& program, const juce::File& flac, int bits, const juce::File& wav, juce::String& output)
    {
        if (program == "sox")
            return run ("sox", { flac.getFullPathName(), "-b", juce::String (bits), wav.getFullPathName() }, output);

        return run ("ffmpeg", { "-v", "error", "-nostdin", "-y", "-i", flac.getFullPathName(),
                                "-c:a", bits == 16 ? "pcm_s16le" : "pcm_s24le", wav.getFullPathName() }, output);
    }

    struct Encoding
    {
        const char* encoder;   // "sox" (-C 0: blocks of 1152) or "ffmpeg" (-frame_size blockSize)
        int blockSize;
        double rate;
        int channels, bits;
    };

    juce::String describe (const Encoding& e)
    {
        return juce::String (e.encoder) + " blocks of " + juce::String (e.blockSize) + ", " + juce::String (e.rate / 1000.0)
               + " kHz, " + (e.channels == 1 ? "mono" : "stereo") + ", " + juce::String (e.bits) + " bits";
    }

    bool encode (const Encoding& e, const juce::File& source, const juce::File& flac, juce::String& output)
    {
        if (juce::String (e.encoder) == "sox")
            return run ("sox", { source.getFullPathName(), "-C", "0", flac.getFullPathName() }, output);

        return run ("ffmpeg", { "-v", "error", "-nostdin", "-y", "-i", source.getFullPathName(), "-c:a", "flac",
                                "-frame_size", juce::String (e.blockSize), flac.getFullPathName() }, output);
    }

    /** The block size a FLAC's STREAMINFO gives (its largest). */
    int largestBlock (const juce::File& flac)
    {
        juce::MemoryBlock data;
        flac.loadFileAsData (data);
        const auto* p = static_cast<const juce::uint8*> (data.getData());
        return data.getSize() > 12 ? (p[10] << 8) | p[11] : 0;
    }
}

//==============================================================================
TEST (FlacReading, EveryWritersFlacReadsAsAnotherToolDecodesItWholeAtAnyPositionAndThroughTheExport)
{
    // The framework's reader gave silence after a seek into any block of other than 4096
    // or 4608 samples: up to a fifth of a chapter exported as digital zeros.
    const Encoding encodings[] = {
        { "ffmpeg", 16, 44100.0, 1, 16 },   { "ffmpeg", 192, 44100.0, 1, 16 },  { "ffmpeg", 576, 44100.0, 2, 16 },
        { "ffmpeg", 1000, 44100.0, 1, 16 }, { "ffmpeg", 1152, 44100.0, 1, 24 }, { "ffmpeg", 2304, 44100.0, 1, 16 },
        { "ffmpeg", 3000, 44100.0, 2, 24 }, { "ffmpeg", 4000, 44100.0, 1, 16 }, { "ffmpeg", 4096, 44100.0, 1, 16 },
        { "ffmpeg", 4097, 44100.0, 2, 16 }, { "ffmpeg", 4608, 44100.0, 1, 16 }, { "ffmpeg", 1000, 12000.0, 1, 16 },
        { "sox", 1152, 44100.0, 1, 16 },    { "sox", 1152, 44100.0, 2, 24 },    { "sox", 1152, 8000.0, 1, 16 },
        { "sox", 1152, 12000.0, 2, 16 },    { "sox", 1152, 48000.0, 1, 24 },    { "sox", 1152, 48000.0, 2, 16 },
        { "ffmpeg", 65535, 48000.0, 2, 24 },
    };

    lkunit::TempFolder temp;
    const auto source = temp.folder.getChildFile ("source.wav");
    const auto flac = temp.folder.getChildFile ("speech.flac");
    const auto decoded = temp.folder.getChildFile ("decoded elsewhere.wav");
    const auto exported = temp.folder.getChildFile ("exported.wav");
    const auto exportedElsewhere = temp.folder.getChildFile ("exported from the other decoding.wav");

    for (const auto& e : encodings)
    {
        SCOPED_TRACE (describe (e));
        const auto seconds = 4.0;
        ASSERT_TRUE (writeSpeechLike (source, e.rate, e.channels, e.bits, seconds).existsAsFile());

        juce::String output;
        ASSERT_TRUE (encode (e, source, flac, output)) << output;
        ASSERT_EQ (largestBlock (flac), e.blockSize) << "the encoder wrote other blocks than this row is for";

        // The other tool decodes what one wrote.
        ASSERT_TRUE (decodeWith (juce::String (e.encoder) == "sox" ? "ffmpeg" : "sox", flac, e.bits, decoded, output)) << output;
        bool readOk = false;
        const auto reference = readWhole (decoded, readOk);
        ASSERT_TRUE (readOk);

        auto reader = lk::openTakeReader (flac);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), "FLAC file");
        EXPECT_FALSE (reader->usesFloatingPointData);
        EXPECT_EQ (reader->sampleRate, e.rate);
        EXPECT_EQ (reader->numChannels, (unsigned int) e.channels);
        EXPECT_EQ (reader->bitsPerSample, (unsigned int) e.bits);
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) (seconds * e.rate)) << "the encoder's length";

        const auto sequential = readSequentially (*reader, readOk);
        EXPECT_TRUE (readOk);
        EXPECT_EQ (firstDifference (sequential, reference), "") << "a whole read against the other tool's";

        // Reads of any length anywhere, on a fresh reader and in no order, equal the
        // sequential read: each one seeks, or decodes on from the one before.
        auto seeking = lk::openTakeReader (flac);
        ASSERT_NE (seeking, nullptr);
        juce::Random random (7);
        const auto length = (int) seeking->lengthInSamples;
        std::vector<std::vector<int>> piece ((size_t) e.channels, std::vector<int> (30000));
        std::vector<int*> dest;

        for (auto& channel : piece)
            dest.push_back (channel.data());

        for (int r = 0; r < 120; ++r)
        {
            const auto n = r % 3 == 0 ? 1 + random.nextInt (20) : 1 + random.nextInt (30000);
            const auto start = random.nextInt (length - 1);
            const auto valid = std::min (n, length - start);
            ASSERT_TRUE (seeking->read (dest.data(), e.channels, start, n, false)) << "at " << start << " for " << n;

            for (int c = 0; c < e.channels; ++c)
                for (int i = 0; i < valid; ++i)
                    ASSERT_EQ (piece[(size_t) c][(size_t) i], sequential[(size_t) c][(size_t) (start + i)])
                        << "a read of " << n << " at " << start << ", channel " << c << ", sample " << start + i;
        }

        // The command line's export of the FLAC is the export of the other tool's decoding.
        ASSERT_EQ (runMarlZor ({ "--exportwav", flac.getFullPathName(), exported.getFullPathName() }, output), 0) << output;
        ASSERT_EQ (runMarlZor ({ "--exportwav", decoded.getFullPathName(), exportedElsewhere.getFullPathName() }, output), 0)
            << output;
        const auto fromFlac = readWhole (exported, readOk);
        ASSERT_TRUE (readOk);
        const auto fromElsewhere = readWhole (exportedElsewhere, readOk);
        ASSERT_TRUE (readOk);
        EXPECT_EQ (firstDifference (fromFlac, fromElsewhere), "") << "the export of the FLAC against the export of the other decoding";
    }
}

//==============================================================================
namespace
{
    /** A sox FLAC of four seconds of mono speech (blocks of 1152), its frames, and the
        other tool's decoding of it. */
    struct SoxFlac
    {
        lkunit::TempFolder temp;
        juce::File file = temp.folder.getChildFile ("speech.flac");
        juce::MemoryBlock data;
        std::vector<juce::MemoryBlock> frames;
        size_t metadataBytes = 0;
        Samples reference;
        bool ok = false;

        SoxFlac()
        {
            const auto source = writeSpeechLike (temp.folder.getChildFile ("source.wav"), 44100.0, 1, 16, 4.0);
            const auto decoded = temp.folder.getChildFile ("decoded.wav");
            juce::String output;
            ok = encode ({ "sox", 1152, 44100.0, 1, 16 }, source, file, output)
                 && decodeWith ("ffmpeg", file, 16, decoded, output) && file.loadFileAsData (data);
            frames = lkunit::flacFrames (data, metadataBytes);
            reference = readWhole (decoded, ok);
        }

        /** The file with its bytes from frame first on replaced by the given frames. */
        juce::MemoryBlock withFrames (size_t first, const std::vector<juce::MemoryBlock>& replacing) const
        {
            juce::MemoryOutputStream out;
            size_t at = metadataBytes;

            for (size_t k = 0; k < first; ++k)
                at += frames[k].getSize();

            out.write (data.getData(), at);

            for (auto& frame : replacing)
                out.write (frame.getData(), frame.getSize());

            return out.getMemoryBlock();
        }

        /** A reader straight on the bytes, past the checks a file's opening makes. */
        static std::unique_ptr<juce::AudioFormatReader> readerOn (const juce::MemoryBlock& bytes)
        {
            lk::FlacAudioFormat format;
            return std::unique_ptr<juce::AudioFormatReader> (
                format.createReaderFor (new juce::MemoryInputStream (bytes, true), true));
        }
    };

    /** A stream that forwards to another and watches what its reader asks of it: the
        seeks and the bytes read (and of those, the bytes from withinFrom to withinTo). Its
        next setPosition calls fail, as many as refuseNext says, as libFLAC's search fails. */
    class WatchedStream : public juce::InputStream
    {
    public:
        explicit WatchedStream (juce::InputStream* sourceToOwn) : source (sourceToOwn) {}

        juce::int64 getTotalLength() override       { return source->getTotalLength(); }
        bool isExhausted() override                 { return source->isExhausted(); }
        juce::int64 getPosition() override          { return source->getPosition(); }

        bool setPosition (juce::int64 at) override
        {
            ++seeks;

            if (refuseNext > 0)
            {
                --refuseNext;
                ++refused;
                return false;
            }

            return source->setPosition (at);
        }

        int read (void* dest, int numBytes) override
        {
            const auto at = source->getPosition();
            const auto n = source->read (dest, numBytes);
            bytesRead += std::max (0, n);
            bytesReadWithin += std::max ((juce::int64) 0, std::min (at + n, withinTo) - std::max (at, withinFrom));
            return n;
        }

        int refuseNext = 0, refused = 0;
        juce::int64 seeks = 0, bytesRead = 0;
        juce::int64 withinFrom = 0, withinTo = 0, bytesReadWithin = 0;

    private:
        std::unique_ptr<juce::InputStream> source;
    };

    /** Whether a read of [start, start + n) succeeds; when it does, whether it equals the reference. */
    bool readsAsReference (juce::AudioFormatReader& reader, const Samples& reference, int start, int n, bool& equal)
    {
        std::vector<int> out ((size_t) n, 12345);
        int* dest[] = { out.data() };
        const auto ok = reader.read (dest, 1, start, n, false);
        jassert ((size_t) (start + n) <= reference[0].size()); // the reads are of the audio, not past it
        equal = std::equal (out.begin(), out.end(), reference[0].begin() + start);
        return ok;
    }
}

TEST (FlacReading, AFrameThatDoesNotDecodeFailsTheReadNeverSilence)
{
    SoxFlac sox;
    ASSERT_TRUE (sox.ok);
    ASSERT_GT (sox.frames.size(), 150u);
    constexpr int block = 1152;

    // Frame 80 with bytes in the middle of its coded audio changed (its check fails), and
    // frame 80 left out (the frames jump from 79 to 81).
    auto corrupted = sox.frames[80];
    for (size_t i = corrupted.getSize() / 2; i < corrupted.getSize() / 2 + 6; ++i)
        corrupted[i] = (char) (corrupted[i] ^ 0x5a);

    // Frame 80 with only its CRC-16 changed, and frame 80 of the same speech at 48 kHz (a
    // lone frame of another rate, which the opening's walk lets by as a false sync).
    auto badCheck = sox.frames[80];
    badCheck[badCheck.getSize() - 1] = (char) (badCheck[badCheck.getSize() - 1] ^ 0x01);

    const auto source48 = writeSpeechLike (sox.temp.folder.getChildFile ("source 48k.wav"), 48000.0, 1, 16, 4.0);
    const auto flac48 = sox.temp.folder.getChildFile ("speech 48k.flac");
    juce::String encoded;
    ASSERT_TRUE (encode ({ "sox", 1152, 48000.0, 1, 16 }, source48, flac48, encoded)) << encoded;
    juce::MemoryBlock bytes48;
    ASSERT_TRUE (flac48.loadFileAsData (bytes48));
    size_t metadata48 = 0;
    const auto frames48 = lkunit::flacFrames (bytes48, metadata48);
    ASSERT_GT (frames48.size(), 80u);

    const auto withFrame80 = [&sox] (const juce::MemoryBlock& frame)
    {
        std::vector<juce::MemoryBlock> tail { frame };
        tail.insert (tail.end(), sox.frames.begin() + 81, sox.frames.end());
        return sox.withFrames (80, tail);
    };

    std::vector<juce::MemoryBlock> missingTail (sox.frames.begin() + 81, sox.frames.end());

    struct Case { const char* what; juce::MemoryBlock bytes; };
    const Case cases[] = {
        { "a frame's coded audio changed", withFrame80 (corrupted) },
        { "a frame's CRC-16 changed", withFrame80 (badCheck) },
        { "a 48 kHz frame in a 44.1 kHz stream", withFrame80 (lkunit::flacFrameNumbered (frames48[80], 80)) },
        { "a frame left out", sox.withFrames (80, missingTail) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = sox.temp.folder.getChildFile ("damaged.flac");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        auto reader = lk::openTakeReader (file);
        ASSERT_NE (reader, nullptr) << lk::damagedFileSentence (file);
        bool equal = false;

        // Before the damage the audio reads whole; a read that reaches it fails, whether it
        // seeks into the frame or decodes on into it; past it the audio reads again.
        EXPECT_TRUE (readsAsReference (*reader, sox.reference, 0, 79 * block, equal));
        EXPECT_TRUE (equal);
        EXPECT_FALSE (readsAsReference (*reader, sox.reference, 79 * block, 2 * block, equal));
        EXPECT_FALSE (readsAsReference (*reader, sox.reference, 80 * block + 500, 10, equal));
        EXPECT_TRUE (readsAsReference (*reader, sox.reference, 90 * block + 7, 3 * block, equal));
        EXPECT_TRUE (equal);

        // A failed read delivers the audio before the damage and silence from it on, never
        // what the buffer held.
        {
            std::vector<int> out ((size_t) (2 * block), 12345);
            int* dest[] = { out.data() };
            EXPECT_FALSE (reader->read (dest, 1, 79 * block, 2 * block, false));
            EXPECT_TRUE (std::equal (out.begin(), out.begin() + block, sox.reference[0].begin() + 79 * block));
            EXPECT_EQ (std::count (out.begin() + block, out.end(), 0), block);
        }

        // Where libFLAC's seek fails too (here the stream refuses it): past the damage the
        // frame holding the target is sought instead; into it, the reader decodes on from
        // further back, and the read fails as before and says where.
        {
            auto* refusing = new WatchedStream (new juce::MemoryInputStream (c.bytes, false));
            lk::FlacAudioFormat format;
            std::unique_ptr<juce::AudioFormatReader> around (format.createReaderFor (refusing, true));
            ASSERT_NE (around, nullptr);
            refusing->refuseNext = 1;
            EXPECT_TRUE (readsAsReference (*around, sox.reference, 81 * block + 5, 1000, equal));
            EXPECT_TRUE (equal);
            refusing->refuseNext = 2;
            EXPECT_FALSE (readsAsReference (*around, sox.reference, 80 * block + 500, 10, equal));
            // The place said is the damaged frame's, not the read's.
            EXPECT_EQ (lk::whyReadFailed (*around), "The FLAC file is damaged at " + lk::describeTime (80 * block, 44100.0)
                                                        + ": its audio there cannot be read.");
            EXPECT_EQ (lk::readFailureOf (*around).kind, lk::ReadFailure::Kind::damaged);
            EXPECT_EQ (refusing->refused, 3);

            // Refused until the reader seeks to before the damage: it decodes on past the
            // frame it does not need, to the audio it does (from further on, as a pass's
            // next read may be).
            EXPECT_TRUE (readsAsReference (*around, sox.reference, 130 * block, 10, equal));
            refusing->refuseNext = 3;
            EXPECT_TRUE (readsAsReference (*around, sox.reference, 83 * block + 5, 1000, equal));
            EXPECT_TRUE (equal);
            EXPECT_EQ (refusing->refused, 6);
        }

        // One reader reading up to the damaged frame and then past it, as a pass does
        // around a glitch cut out, reads both: the frame it does not need fails nothing.
        auto aroundTheCut = lk::openTakeReader (file);
        ASSERT_NE (aroundTheCut, nullptr);

        for (const auto& [start, n] : { std::pair { 70 * block, 10 * block }, std::pair { 81 * block + 5, 1000 },
                                        std::pair { 78 * block, 2 * block }, std::pair { 82 * block, 2 * block } })
        {
            EXPECT_TRUE (readsAsReference (*aroundTheCut, sox.reference, start, n, equal)) << start;
            EXPECT_TRUE (equal) << start;
        }
    }

    // The first frame's damage is said as any other's: a failure at sample 0 has its reason.
    {
        auto first = sox.frames[0];
        first[first.getSize() - 1] = (char) (first[first.getSize() - 1] ^ 0x01);
        std::vector<juce::MemoryBlock> frames { first };
        frames.insert (frames.end(), sox.frames.begin() + 1, sox.frames.end());
        const auto file = sox.temp.folder.getChildFile ("damaged first.flac");
        const auto bytes = sox.withFrames (0, frames);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        auto reader = lk::openTakeReader (file);
        ASSERT_NE (reader, nullptr) << lk::damagedFileSentence (file);
        bool equal = false;
        EXPECT_FALSE (readsAsReference (*reader, sox.reference, 0, 100, equal));
        EXPECT_EQ (lk::whyReadFailed (*reader), "The FLAC file is damaged at 0:00.0: its audio there cannot be read.");
    }

    // Cut off in the middle of frame 100: the header still counts the whole, the reads
    // past the cut fail, those before it read whole.
    {
        juce::MemoryBlock cut (sox.withFrames (100, {}));
        cut.append (sox.frames[100].getData(), sox.frames[100].getSize() / 2);
        auto reader = SoxFlac::readerOn (cut);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 4 * 44100);
        bool equal = false;
        EXPECT_TRUE (readsAsReference (*reader, sox.reference, 98 * block + 3, block, equal));
        EXPECT_TRUE (equal);
        EXPECT_FALSE (readsAsReference (*reader, sox.reference, 99 * block, 2 * block, equal));
        EXPECT_FALSE (readsAsReference (*reader, sox.reference, 120 * block, 10, equal));
        EXPECT_EQ (lk::whyReadFailed (*reader), "The FLAC file ends at " + lk::describeTime (100 * block, 44100.0)
                                                    + ", before the 0:04.0 its header counts.");
        EXPECT_EQ (lk::readFailureOf (*reader).kind, lk::ReadFailure::Kind::cutShort);
    }

    // The command line says so once, on stdout and stderr together, and writes nothing, for
    // the export and the master alike: unreadable input, like a file refused at opening.
    const auto damaged = sox.temp.folder.getChildFile ("damaged.flac");
    ASSERT_TRUE (damaged.replaceWithData (cases[0].bytes.getData(), cases[0].bytes.getSize()));
    const auto out = sox.temp.folder.getChildFile ("out.wav");

    for (const auto* mode : { "--exportwav", "--master" })
    {
        SCOPED_TRACE (mode);
        juce::String output;
        EXPECT_EQ (runMarlZor ({ mode, damaged.getFullPathName(), out.getFullPathName() }, output,
                               juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr), 2);
        EXPECT_TRUE (output.startsWith ("damaged.flac could not be read whole: the FLAC file is damaged at "))
            << output;
        EXPECT_EQ (juce::StringArray::fromLines (output.trim()).size(), 1) << output;
        EXPECT_FALSE (out.exists());
    }

    // A file cut short is refused at its opening, by its header against its frames.
    const auto cutFile = sox.temp.folder.getChildFile ("cut.flac");
    juce::MemoryBlock cut (sox.withFrames (100, {}));
    cut.append (sox.frames[100].getData(), sox.frames[100].getSize() / 2);
    ASSERT_TRUE (cutFile.replaceWithData (cut.getData(), cut.getSize()));
    juce::String output;
    EXPECT_EQ (runMarlZor ({ "--exportwav", cutFile.getFullPathName(), out.getFullPathName() }, output), 2);
    EXPECT_EQ (output.trim(), "cut.flac is cut short: its audio ends at " + lk::describeTime (100 * block, 44100.0)
                              + ", before the 0:04.0 its header counts.");
    EXPECT_FALSE (out.exists());
}

TEST (FlacReading, AStretchOfZerosWhereFramesShouldBeFailsEveryReadIntoItAtOnce)
{
    // The file's bytes from frame 100 on overwritten with zeros, as a sync tool or a disk
    // that filled leaves a file: the header counts four seconds, the frames end sooner.
    // libFLAC searches the zeros for a frame at every seek, byte by byte.
    SoxFlac sox;
    ASSERT_TRUE (sox.ok);
    ASSERT_GT (sox.frames.size(), 120u);
    constexpr int block = 1152;
    auto bytes = sox.withFrames (100, {});
    const auto kept = bytes.getSize();
    bytes.setSize (sox.data.getSize(), true);
    ASSERT_GT (bytes.getSize(), kept + 10000);

    auto* counting = new WatchedStream (new juce::MemoryInputStream (bytes, false));
    lk::FlacAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (counting, true));
    ASSERT_NE (reader, nullptr);
    bool equal = false;

    EXPECT_FALSE (readsAsReference (*reader, sox.reference, 120 * block + 7, 1024, equal));
    EXPECT_EQ (lk::whyReadFailed (*reader), "The FLAC file ends at " + lk::describeTime (100 * block, 44100.0)
                                                + ", before the 0:04.0 its header counts.");
    EXPECT_EQ (lk::readFailureOf (*reader).kind, lk::ReadFailure::Kind::cutShort);

    // Every later read into the zeros, as a pass makes them block by block, fails without
    // searching them again, and says the same.
    const auto seeks = counting->seeks, bytesRead = counting->bytesRead;

    for (int start = 100 * block; start + 1024 < 4 * 44100; start += 1024)
        EXPECT_FALSE (readsAsReference (*reader, sox.reference, start, 1024, equal)) << start;

    EXPECT_EQ (counting->seeks, seeks);
    EXPECT_EQ (counting->bytesRead, bytesRead);
    EXPECT_EQ (lk::whyReadFailed (*reader), "The FLAC file ends at " + lk::describeTime (100 * block, 44100.0)
                                                + ", before the 0:04.0 its header counts.");

    // The audio before the zeros still reads, up to its last sample.
    EXPECT_TRUE (readsAsReference (*reader, sox.reference, 3, 100 * block - 3, equal));
    EXPECT_TRUE (equal);
}

namespace
{
    /** Whether libFLAC's FLAC__stream_decoder_seek_absolute fails at the sample after a
        seek to the start, as the reads below make them: what the reader has to get past. */
    bool libFlacCannotSeekTo (const juce::File& flac, juce::int64 sample)
    {
        struct Quiet
        {
            static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*)
            {
                return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
            }

            static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
        };

        auto* decoder = FLAC__stream_decoder_new();
        const auto failed = FLAC__stream_decoder_init_file (decoder, flac.getFullPathName().toRawUTF8(), Quiet::write, nullptr,
                                                            Quiet::error, nullptr) == FLAC__STREAM_DECODER_INIT_STATUS_OK
                            && FLAC__stream_decoder_process_until_end_of_metadata (decoder)
                            && FLAC__stream_decoder_seek_absolute (decoder, 0)
                            && ! FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) sample);
        FLAC__stream_decoder_delete (decoder);
        return failed;
    }

    /** 5.1 of 24-bit noise, which ffmpeg's encoder stores verbatim, byte for byte: inside
        frame 10 the first channel's samples spell a whole frame numbered 0. A frame sync
        inside the audio, as such audio may hold by chance: a seek that lands in frame 10
        before it takes it for a frame, and libFLAC's search gives up. */
    juce::File writeNoiseWithAFalseFrame (const juce::File& wav, int block, int falseFrameIn)
    {
        constexpr int channels = 6;
        const auto length = (falseFrameIn + 20) * block;

        std::vector<juce::uint8> fake { 0xff, 0xf8, (5 << 4) | 10, ((channels - 1) << 4) | (6 << 1), 0 }; // 4608 at 48 kHz, 24 bits, frame 0
        fake.push_back (lkunit::flacCrc<juce::uint8> (fake.data(), fake.size(), 0x07));

        for (int c = 0; c < channels; ++c)
            fake.insert (fake.end(), { 0, 0, 0, 0 });   // a constant subframe of silence

        const auto check = lkunit::flacCrc<juce::uint16> (fake.data(), fake.size(), 0x8005);
        fake.push_back ((juce::uint8) (check >> 8));
        fake.push_back ((juce::uint8) (check & 0xff));

        while (fake.size() % 3 != 0)
            fake.push_back (0);

        Samples audio (channels, std::vector<int> ((size_t) length));
        juce::Random random (11);

        for (int i = 0; i < length; ++i)
            for (auto& channel : audio)
                channel[(size_t) i] = (random.nextInt (16000001) - 8000000) * 256;

        const auto at = (size_t) (falseFrameIn * block + 1000);

        for (size_t k = 0; k < fake.size() / 3; ++k)
            audio[0][at + k] = (int) (((juce::uint32) fake[3 * k] << 24) | ((juce::uint32) fake[3 * k + 1] << 16)
                                      | ((juce::uint32) fake[3 * k + 2] << 8));

        wav.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (wav);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, channels, 24, {}, 0));

        if (writer == nullptr)
            return {};

        stream.release();
        std::vector<const int*> from;

        for (auto& channel : audio)
            from.push_back (channel.data());

        from.push_back (nullptr);
        return writer->write (from.data(), length) ? wav : juce::File();
    }

    /** A reader straight on the file, all its channels. */
    std::unique_ptr<juce::AudioFormatReader> readerOf (juce::AudioFormat& format, const juce::File& file)
    {
        return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (new juce::FileInputStream (file), true));
    }

    /** Whether a read of every channel over [start, start + n) succeeds and equals the reference. */
    bool readsAllChannelsAs (juce::AudioFormatReader& reader, const Samples& reference, int start, int n)
    {
        Samples out (reference.size(), std::vector<int> ((size_t) n, 12345));
        std::vector<int*> dest;

        for (auto& channel : out)
            dest.push_back (channel.data());

        if (! reader.read (dest.data(), (int) dest.size(), start, n, false))
            return false;

        for (size_t c = 0; c < out.size(); ++c)
            if (! std::equal (out[c].begin(), out[c].end(), reference[c].begin() + start))
                return false;

        return true;
    }
}

TEST (FlacReading, WhereLibFlacsSeekFailsTheAudioIsReadFromTheFrameHoldingIt)
{
    // A valid file was refused as damaged at every place libFLAC's search gave up.
    constexpr int block = 4608, falseFrameIn = 10;
    lkunit::TempFolder temp;
    const auto source = writeNoiseWithAFalseFrame (temp.folder.getChildFile ("six.wav"), block, falseFrameIn);
    ASSERT_TRUE (source.existsAsFile());
    const auto flac = temp.folder.getChildFile ("six.flac");
    const auto decoded = temp.folder.getChildFile ("decoded.wav");
    juce::String output;
    ASSERT_TRUE (run ("ffmpeg", { "-v", "error", "-nostdin", "-y", "-i", source.getFullPathName(), "-c:a", "flac",
                                  "-sample_fmt", "s32", "-frame_size", juce::String (block), flac.getFullPathName() }, output)) << output;
    ASSERT_TRUE (decodeWith ("ffmpeg", flac, 24, decoded, output)) << output;

    juce::WavAudioFormat wav;
    auto referenceReader = readerOf (wav, decoded);
    ASSERT_NE (referenceReader, nullptr);
    bool ok = false;
    const auto reference = readSequentially (*referenceReader, ok);
    ASSERT_TRUE (ok);
    ASSERT_EQ (reference.size(), 6u);

    ASSERT_NE (lk::openTakeReader (flac), nullptr) << lk::damagedFileSentence (flac);
    lk::FlacAudioFormat format;
    auto reader = readerOf (format, flac);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (firstDifference (readSequentially (*reader, ok), reference), "");
    EXPECT_TRUE (ok);

    // Every sample of the frames around the false one, each piece sought from afar.
    int libFlacFailures = 0;

    for (int start = (falseFrameIn - 1) * block; start < (falseFrameIn + 3) * block; start += 64)
    {
        libFlacFailures += libFlacCannotSeekTo (flac, start) ? 1 : 0;
        ASSERT_TRUE (readsAllChannelsAs (*reader, reference, 0, 10));
        EXPECT_TRUE (readsAllChannelsAs (*reader, reference, start, 64)) << "at " << start;
    }

    // The export reads it whole, as it reads ffmpeg's decoding.
    const auto exported = temp.folder.getChildFile ("exported.wav");
    const auto exportedElsewhere = temp.folder.getChildFile ("exported elsewhere.wav");
    ASSERT_EQ (runMarlZor ({ "--exportwav", flac.getFullPathName(), exported.getFullPathName() }, output), 0) << output;
    ASSERT_EQ (runMarlZor ({ "--exportwav", decoded.getFullPathName(), exportedElsewhere.getFullPathName() }, output), 0) << output;
    EXPECT_EQ (firstDifference (readWhole (exported, ok), readWhole (exportedElsewhere, ok)), "");

    // Any seek that fails, on any stream: one refused by the stream itself.
    {
        SoxFlac sox;
        ASSERT_TRUE (sox.ok);
        auto* refusing = new WatchedStream (new juce::MemoryInputStream (sox.data, true));
        std::unique_ptr<juce::AudioFormatReader> soxReader (format.createReaderFor (refusing, true));
        ASSERT_NE (soxReader, nullptr);
        juce::Random random (3);

        for (int r = 0; r < 40; ++r)
        {
            const auto start = random.nextInt ((int) sox.reference[0].size() - 3000);
            refusing->refuseNext = 1;
            EXPECT_TRUE (readsAllChannelsAs (*soxReader, sox.reference, start, 1 + random.nextInt (3000))) << "at " << start;
        }

        EXPECT_GT (refusing->refused, 30) << "the reads sought";
    }

    if (libFlacFailures == 0)
        GTEST_SKIP() << "libFLAC seeks everywhere in this file now: the fixture no longer shows the fault";
}

TEST (FlacReading, AStreamHeaderWithoutALengthIsCountedFromTheFrames)
{
    // A FLAC written to a pipe cannot go back to fill in its length: STREAMINFO's total
    // of samples (the low 36 bits of bytes 21 to 25) stays 0.
    SoxFlac sox;
    ASSERT_TRUE (sox.ok);
    auto bytes = sox.data;
    bytes[21] = (char) (bytes[21] & 0xf0);

    for (int i = 22; i < 26; ++i)
        bytes[(size_t) i] = 0;

    auto reader = SoxFlac::readerOn (bytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 4 * 44100);
    bool ok = false;
    EXPECT_EQ (firstDifference (readSequentially (*reader, ok), sox.reference), "");
    EXPECT_TRUE (ok);

    // Without a length the decoder's seek has no end to aim from; reads anywhere still
    // give the audio.
    for (const auto start : { 150000, 3, 99999, 175700, 40000 })
    {
        bool equal = false;
        EXPECT_TRUE (readsAsReference (*reader, sox.reference, start, 700, equal)) << start;
        EXPECT_TRUE (equal) << start;
    }
}

namespace
{
    /** The FLAC with STREAMINFO's count of samples (36 bits from byte 21) made `total`. */
    juce::MemoryBlock withCount (juce::MemoryBlock bytes, juce::int64 total)
    {
        bytes[21] = (char) ((bytes[21] & 0xf0) | (int) (total >> 32));

        for (int i = 0; i < 4; ++i)
            bytes[(size_t) (22 + i)] = (char) ((total >> (24 - 8 * i)) & 0xff);

        return bytes;
    }
}

TEST (FlacReading, AFlacReadsToWhatItsFramesHoldWhateverItsStreamHeaderCounts)
{
    // A count of half the frames read half the file with exit 0; a count of none (a
    // writer on a pipe) was counted again by every copy a pass opened, a pass over the
    // whole file each.
    SoxFlac sox;
    ASSERT_TRUE (sox.ok);
    const auto piped = sox.temp.folder.getChildFile ("piped.flac");
    juce::String output;
    ASSERT_TRUE (run ("sh", { "-c", "ffmpeg -v error -nostdin -i '" + sox.temp.folder.getChildFile ("source.wav").getFullPathName()
                                    + "' -c:a flac -f flac pipe:1 > '" + piped.getFullPathName() + "'" }, output)) << output;
    juce::MemoryBlock pipedBytes;
    ASSERT_TRUE (piped.loadFileAsData (pipedBytes));

    struct Case { const char* what; juce::MemoryBlock bytes; bool countsNone; };
    const Case cases[] = {
        { "a count of half", withCount (sox.data, 2 * 44100), false },
        { "a count of one", withCount (sox.data, 1), false },
        { "a count of none", withCount (sox.data, 0), true },
        { "ffmpeg's to a pipe", pipedBytes, true },
    };

    const auto file = sox.temp.folder.getChildFile ("take.flac");
    const auto decoded = sox.temp.folder.getChildFile ("decoded.wav");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        ASSERT_TRUE (decodeWith ("ffmpeg", file, 16, decoded, output)) << output;
        bool ok = false;
        const auto reference = readWhole (decoded, ok);
        ASSERT_TRUE (ok);
        ASSERT_EQ (reference[0].size(), (size_t) (4 * 44100)) << "ffmpeg reads every frame";

        auto reader = lk::openTakeReader (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 4 * 44100);
        EXPECT_EQ (firstDifference (readSequentially (*reader, ok), reference), "");
        EXPECT_TRUE (ok);

        // Seeks past the count the header gave, and into the last frame.
        for (const auto start : { 170000, 100000, 176000, 3 })
        {
            bool equal = false;
            EXPECT_TRUE (readsAsReference (*reader, reference, start, 400, equal)) << start;
            EXPECT_TRUE (equal) << start;
        }

        // A pass's copy is opened as the take was, and is shown the count: its reader reads
        // the metadata and no further, where counting reads every frame.
        const auto opening = lk::TakeOpening::of (*reader);
        juce::AudioFormatManager formats;
        lk::registerReadableFormats (formats);
        const auto copy = lk::reopenTakeReader (formats, file, opening);
        ASSERT_NE (copy, nullptr);
        EXPECT_EQ (copy->lengthInSamples, 4 * 44100);
        EXPECT_EQ (lk::TakeOpening::of (*copy).words.size(), opening.words.size());

        lk::FlacAudioFormat flac;
        auto* shownStream = new WatchedStream (new lk::TakeInputStream (file, opening.words, opening.stamp));
        std::unique_ptr<juce::AudioFormatReader> shown (flac.createReaderFor (shownStream, true));
        ASSERT_NE (shown, nullptr);
        EXPECT_EQ (shown->lengthInSamples, 4 * 44100);
        EXPECT_LT (shownStream->bytesRead, file.getSize() / 4);

        if (c.countsNone)
        {
            auto* plainStream = new WatchedStream (new lk::TakeInputStream (file));
            std::unique_ptr<juce::AudioFormatReader> plain (flac.createReaderFor (plainStream, true));
            ASSERT_NE (plain, nullptr);
            EXPECT_GE (plainStream->bytesRead, file.getSize() / 2) << "the reader counts a stream it is not shown a count for";
        }
    }

    // The command line exports all of it, as it exports the other tool's decoding.
    ASSERT_TRUE (file.replaceWithData (cases[0].bytes.getData(), cases[0].bytes.getSize()));
    const auto exported = sox.temp.folder.getChildFile ("exported.wav");
    const auto exportedElsewhere = sox.temp.folder.getChildFile ("exported from the other decoding.wav");
    ASSERT_EQ (runMarlZor ({ "--exportwav", file.getFullPathName(), exported.getFullPathName() }, output), 0) << output;
    ASSERT_EQ (runMarlZor ({ "--exportwav", decoded.getFullPathName(), exportedElsewhere.getFullPathName() }, output), 0) << output;
    bool ok = false;
    const auto fromFlac = readWhole (exported, ok);
    ASSERT_TRUE (ok);
    const auto fromElsewhere = readWhole (exportedElsewhere, ok);
    ASSERT_TRUE (ok);
    EXPECT_EQ (firstDifference (fromFlac, fromElsewhere), "");
}

TEST (FlacReading, FramesOfChangingSizesReadAsOneStream)
{
    // A stream of variable block size numbers its frames by their first sample: here the
    // first 32 frames of sox's (1152 samples each) followed by ffmpeg's frames of 4096
    // from the same sample on (32 x 1152 = 9 x 4096), of the same audio.
    SoxFlac sox;
    ASSERT_TRUE (sox.ok);
    const auto source = sox.temp.folder.getChildFile ("source.wav");
    const auto larger = sox.temp.folder.getChildFile ("4096.flac");
    juce::String output;
    ASSERT_TRUE (encode ({ "ffmpeg", 4096, 44100.0, 1, 16 }, source, larger, output)) << output;
    juce::MemoryBlock largerBytes;
    ASSERT_TRUE (larger.loadFileAsData (largerBytes));
    size_t largerMetadata = 0;
    const auto largerFrames = lkunit::flacFrames (largerBytes, largerMetadata);
    ASSERT_GT (largerFrames.size(), 9u);

    std::vector<juce::MemoryBlock> frames;
    juce::uint32 sample = 0;

    const auto addVariable = [&] (juce::MemoryBlock frame, juce::uint32 length)
    {
        frame[1] = (char) 0xf9; // the variable block size strategy
        frames.push_back (lkunit::flacFrameNumbered (frame, sample));
        sample += length;
    };

    for (size_t k = 0; k < 32; ++k)
        addVariable (sox.frames[k], 1152);

    for (size_t k = 9; k < largerFrames.size(); ++k)
        addVariable (largerFrames[k], 4096);

    auto bytes = sox.withFrames (0, frames);
    bytes[10] = (char) 0x10; // STREAMINFO's largest block: 4096
    bytes[11] = 0;

    const auto file = sox.temp.folder.getChildFile ("variable.flac");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    auto reader = lk::openTakeReader (file);
    ASSERT_NE (reader, nullptr) << lk::damagedFileSentence (file);
    EXPECT_EQ (reader->lengthInSamples, 4 * 44100);
    bool ok = false;
    EXPECT_EQ (firstDifference (readSequentially (*reader, ok), sox.reference), "");
    EXPECT_TRUE (ok);

    // Across the change of size, and into both kinds of frame from afar.
    for (const auto start : { 36000, 150001, 1000, 36864, 36863, 20000, 170000 })
    {
        bool equal = false;
        EXPECT_TRUE (readsAsReference (*reader, sox.reference, start, 3000, equal)) << start;
        EXPECT_TRUE (equal) << start;
    }
}

//==============================================================================
namespace
{
    /** A FLAC's metadata block: its type and what it holds. */
    struct MetadataBlock
    {
        int type = 0;
        juce::MemoryBlock data;
    };

    std::vector<MetadataBlock> metadataOf (const juce::MemoryBlock& file)
    {
        std::vector<MetadataBlock> blocks;
        const auto* data = static_cast<const juce::uint8*> (file.getData());

        for (size_t at = 4; at + 4 <= file.getSize();)
        {
            const auto size = ((size_t) data[at + 1] << 16) | ((size_t) data[at + 2] << 8) | data[at + 3];
            blocks.push_back ({ data[at] & 0x7f, juce::MemoryBlock (data + at + 4, size) });

            if ((data[at] & 0x80) != 0)
                break;

            at += 4 + size;
        }

        return blocks;
    }

    /** "fLaC", the blocks (the last one marked so), then the frames. */
    juce::MemoryBlock withMetadata (const std::vector<MetadataBlock>& blocks, const std::vector<juce::MemoryBlock>& frames)
    {
        juce::MemoryOutputStream out;
        out.write ("fLaC", 4);

        for (size_t i = 0; i < blocks.size(); ++i)
        {
            const auto size = blocks[i].data.getSize();
            out.writeByte ((char) (blocks[i].type | (i + 1 == blocks.size() ? 0x80 : 0)));
            out.writeByte ((char) (size >> 16));
            out.writeByte ((char) (size >> 8));
            out.writeByte ((char) size);
            out.write (blocks[i].data.getData(), size);
        }

        for (auto& frame : frames)
            out.write (frame.getData(), frame.getSize());

        return out.getMemoryBlock();
    }

    /** A seek table of points each claiming that the frame starting at a sample lies at
        an offset from the first frame, and holds so many samples. */
    MetadataBlock seekTable (const std::vector<std::array<juce::uint64, 3>>& points)
    {
        juce::MemoryOutputStream out;

        for (auto& point : points)
        {
            for (int i = 7; i >= 0; --i)
                out.writeByte ((char) (point[0] >> (8 * i)));

            for (int i = 7; i >= 0; --i)
                out.writeByte ((char) (point[1] >> (8 * i)));

            out.writeByte ((char) (point[2] >> 8));
            out.writeByte ((char) point[2]);
        }

        return { 3, out.getMemoryBlock() };
    }
}

TEST (FlacReading, AFlacOfLongSilenceInLargeBlocksReadsWhole)
{
    // 30 seconds of digital silence in blocks of 16384 or 65535 (as `flac --lax -b 65535
    // --no-padding` writes them) packs over a thousand frames into a byte: such a file was
    // refused at its opening as cut short.
    lkunit::TempFolder temp;
    const auto file = temp.folder.getChildFile ("take.flac");
    const auto decoded = temp.folder.getChildFile ("decoded.wav");

    struct Case { int blockSize; double rate; const char* layout; int channels; };
    const Case cases[] = { { 16384, 48000.0, "stereo", 2 }, { 65535, 48000.0, "stereo", 2 }, { 65535, 8000.0, "mono", 1 },
                           { 4096, 44100.0, "mono", 1 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.blockSize) + " at " + juce::String (c.rate));
        juce::String output;
        ASSERT_TRUE (run ("ffmpeg", { "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                      "anullsrc=r=" + juce::String ((int) c.rate) + ":cl=" + c.layout, "-t", "30", "-c:a", "flac",
                                      "-frame_size", juce::String (c.blockSize), file.getFullPathName() }, output)) << output;

        // Without the padding ffmpeg leaves for tags.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        size_t metadataBytes = 0;
        const auto frames = lkunit::flacFrames (bytes, metadataBytes);
        auto blocks = metadataOf (bytes);
        blocks.erase (std::remove_if (blocks.begin(), blocks.end(), [] (const MetadataBlock& b) { return b.type == 1; }), blocks.end());
        const auto packed = withMetadata (blocks, frames);
        ASSERT_TRUE (file.replaceWithData (packed.getData(), packed.getSize()));
        ASSERT_TRUE (decodeWith ("ffmpeg", file, 16, decoded, output)) << output;
        bool ok = false;
        const auto reference = readWhole (decoded, ok);
        ASSERT_TRUE (ok);
        ASSERT_EQ (reference[0].size(), (size_t) (30 * c.rate)) << "ffmpeg decodes it whole";

        juce::String error;
        auto reader = lk::openOutsideAudio (file, error);
        ASSERT_NE (reader, nullptr) << error;
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) (30 * c.rate));
        EXPECT_EQ (firstDifference (readSequentially (*reader, ok), reference), "");
        EXPECT_TRUE (ok);
    }
}

TEST (FlacReading, AFlacWhoseSeekTableLiesIsReadByItsFrames)
{
    // A tool that rewrote the frames and not the seek table: `flac -t` passes such a file
    // and ffmpeg decodes it whole, but libFLAC's seeks went astray by the table, and the
    // reads that sought were refused as damaged.
    SoxFlac sox;
    ASSERT_TRUE (sox.ok);
    constexpr juce::uint64 block = 1152;
    std::vector<juce::uint64> offsets { 0 };

    for (auto& frame : sox.frames)
        offsets.push_back (offsets.back() + frame.getSize());

    // Points every 20 frames, each placing its frame 7 frames on; points past the end.
    std::vector<std::array<juce::uint64, 3>> shifted, pastTheEnd;

    for (size_t k = 0; k + 7 < sox.frames.size(); k += 20)
    {
        shifted.push_back ({ k * block, offsets[k + 7], block });
        pastTheEnd.push_back ({ k * block, offsets.back() + 1000 * k + 5, block });
    }

    struct Case { const char* what; std::vector<std::array<juce::uint64, 3>> points; };
    const Case cases[] = { { "every point 7 frames on", shifted }, { "every point past the end", pastTheEnd } };
    const auto file = sox.temp.folder.getChildFile ("lying.flac");
    const auto decoded = sox.temp.folder.getChildFile ("decoded.wav");

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto blocks = metadataOf (sox.data);
        blocks.erase (std::remove_if (blocks.begin(), blocks.end(), [] (const MetadataBlock& b) { return b.type == 3; }), blocks.end());
        blocks.insert (blocks.begin() + 1, seekTable (c.points));
        const auto bytes = withMetadata (blocks, sox.frames);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        juce::String output;
        ASSERT_TRUE (decodeWith ("ffmpeg", file, 16, decoded, output)) << output;
        bool ok = false;
        ASSERT_EQ (firstDifference (readWhole (decoded, ok), sox.reference), "") << "ffmpeg decodes it whole";

        auto reader = lk::openTakeReader (file);
        ASSERT_NE (reader, nullptr) << lk::damagedFileSentence (file);
        EXPECT_EQ (firstDifference (readSequentially (*reader, ok), sox.reference), "");
        EXPECT_TRUE (ok);

        // Reads anywhere, each sought from afar.
        for (const auto start : { 150000, 3, 99999, 175700, 40000, 23040, 1000 })
        {
            bool equal = false;
            EXPECT_TRUE (readsAsReference (*reader, sox.reference, start, 700, equal)) << start << ": " << lk::whyReadFailed (*reader);
            EXPECT_TRUE (equal) << start;
        }
    }
}

TEST (FlacReading, FramesThatGiveWayToZerosAreFoundWhereverTheyEnd)
{
    // The frames from 100 on, or all of them, overwritten with zeros and more zeros after
    // them than the megabyte the opening's check looked in: the file opened, and its
    // export took the time of a search through every zero at every read, to fail at last
    // naming the wrong place.
    SoxFlac sox;
    ASSERT_TRUE (sox.ok);
    const auto file = sox.temp.folder.getChildFile ("take.flac");

    // With halfOfTheNext, the frame after those kept gives way to zeros half way: its header
    // is there, its audio is not. (95 frames of 1152 end at 2.482 s, 96 at 2.508 s; the
    // 96th is one of the largest, of speech.)
    struct Case { const char* what; size_t framesKept; bool halfOfTheNext; const char* said; };
    const Case cases[] = {
        { "zeros from frame 100 on", 100, false, "take.flac is cut short: its audio ends at 0:02.6, before the 0:04.0 its header counts." },
        { "zeros from the first frame on", 0, false, "take.flac is cut short: its audio ends at 0:00.0, before the 0:04.0 its header counts." },
        { "zeros from half way into frame 96", 95, true, "take.flac is cut short: its audio ends at 0:02.4, before the 0:04.0 its header counts." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto& next = sox.frames[c.framesKept];
        auto bytes = sox.withFrames (c.framesKept, c.halfOfTheNext ? std::vector<juce::MemoryBlock> { juce::MemoryBlock (next.getData(), next.getSize() / 2) }
                                                                   : std::vector<juce::MemoryBlock> {});
        bytes.setSize (bytes.getSize() + ((size_t) 3 << 20), true);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        juce::String error;
        EXPECT_EQ (lk::openOutsideAudio (file, error), nullptr);
        EXPECT_EQ (error, c.said);
    }

    // The frames whole again and zeros of the same length after them: what a header that
    // counts more than its frames and a file padded with zeros look like, read whole.
    auto padded = sox.data;
    padded.setSize (padded.getSize() + ((size_t) 3 << 20), true);
    ASSERT_TRUE (file.replaceWithData (padded.getData(), padded.getSize()));
    juce::String error;
    auto reader = lk::openOutsideAudio (file, error);
    ASSERT_NE (reader, nullptr) << error;
    bool ok = false;
    EXPECT_EQ (firstDifference (readSequentially (*reader, ok), sox.reference), "");
    EXPECT_TRUE (ok);
}

TEST (FlacReading, ZerosInTheMiddleAreSearchedOnceHoweverOftenTheReadsSeekPastThem)
{
    // Frames 60 to 99 of the four seconds overwritten with zeros, with megabytes more of
    // them (the place a tenth of an hour's speech takes): every seek of libFLAC's that
    // probed into them searched them byte by byte for a frame, and a pass's reads sought
    // past them thousands of times.
    SoxFlac sox;
    ASSERT_TRUE (sox.ok);
    constexpr int block = 1152;
    std::vector<juce::MemoryBlock> frames (sox.frames.begin(), sox.frames.begin() + 60);
    size_t zeroed = 0;

    for (size_t k = 60; k < 100; ++k)
        zeroed += sox.frames[k].getSize();

    frames.push_back (juce::MemoryBlock (zeroed + ((size_t) 4 << 20), true));
    frames.insert (frames.end(), sox.frames.begin() + 100, sox.frames.end());
    const auto bytes = sox.withFrames (0, frames);
    const auto zeros = (juce::int64) (zeroed + ((size_t) 4 << 20));

    auto* watched = new WatchedStream (new juce::MemoryInputStream (bytes, false));
    watched->withinFrom = (juce::int64) sox.withFrames (60, {}).getSize();
    watched->withinTo = watched->withinFrom + zeros;
    lk::FlacAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (watched, true));
    ASSERT_NE (reader, nullptr);
    bool equal = false;

    // Into the zeros: the read fails, naming where the audio stops.
    EXPECT_FALSE (readsAsReference (*reader, sox.reference, 80 * block, 1024, equal));
    EXPECT_EQ (lk::whyReadFailed (*reader), "The FLAC file is damaged at 0:01.5: its audio there cannot be read.");
    EXPECT_EQ (lk::readFailureOf (*reader).kind, lk::ReadFailure::Kind::damaged);

    // Reads on both sides of them, by turns, each a seek from afar: the zeros are searched
    // once, not at every seek.

    for (int r = 0; r < 40; ++r)
    {
        const auto start = r % 2 == 0 ? 10 * block + 97 * r : 110 * block + 131 * r;
        EXPECT_TRUE (readsAsReference (*reader, sox.reference, start, 500, equal)) << start << ": " << lk::whyReadFailed (*reader);
        EXPECT_TRUE (equal) << start;
    }

    EXPECT_LT (watched->bytesReadWithin, zeros + (1 << 20)) << "bytes of the zeros read by 40 seeks past them";

    // A fresh reader reading it through as a pass does fails at the same place.
    auto through = SoxFlac::readerOn (bytes);
    ASSERT_NE (through, nullptr);
    readSequentially (*through, equal);
    EXPECT_FALSE (equal);
    EXPECT_EQ (lk::whyReadFailed (*through), "The FLAC file is damaged at 0:01.5: its audio there cannot be read.");
}

TEST (FlacReading, ALastFrameThatDoesNotDecodeIsDamageNotACut)
{
    // Whole but for its check, the last frame is there: its audio is damaged, the file is
    // not cut short.
    SoxFlac sox;
    ASSERT_TRUE (sox.ok);
    auto frames = sox.frames;
    auto& last = frames.back();
    last[last.getSize() - 1] = (char) (last[last.getSize() - 1] ^ 0x01);
    const auto bytes = sox.withFrames (0, frames);
    const auto file = sox.temp.folder.getChildFile ("take.flac");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    juce::String error;
    auto reader = lk::openOutsideAudio (file, error);
    ASSERT_NE (reader, nullptr) << error;
    bool equal = false;
    const auto lastStart = (int) ((sox.frames.size() - 1) * 1152);
    EXPECT_TRUE (readsAsReference (*reader, sox.reference, 0, lastStart, equal));
    EXPECT_TRUE (equal);
    EXPECT_FALSE (readsAsReference (*reader, sox.reference, lastStart - 100, 200, equal));
    EXPECT_EQ (lk::whyReadFailed (*reader), "The FLAC file is damaged at 0:03.9: its audio there cannot be read.");
    EXPECT_EQ (lk::readFailureOf (*reader).kind, lk::ReadFailure::Kind::damaged);
}

namespace
{
    /** Where, before its end, a frame's running check matches the two bytes that follow
        it by chance (as its closing check does at its end); 0 where nowhere. */
    size_t chanceCheckIn (const juce::MemoryBlock& frame)
    {
        const auto* bytes = static_cast<const juce::uint8*> (frame.getData());
        juce::uint16 crc = 0;

        for (size_t i = 0; i + 4 <= frame.getSize(); ++i)
        {
            if (i >= 6 && crc == (juce::uint16) ((bytes[i] << 8) | bytes[i + 1]))
                return i;

            crc ^= (juce::uint16) (bytes[i] << 8);

            for (int bit = 0; bit < 8; ++bit)
                crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        }

        return 0;
    }
}

TEST (FlacReading, AFileCutInsideAFrameEndsAtThatFramesStartWhereverItIsCut)
{
    // The coded audio of a frame matches its running check by chance about once in
    // 65536 bytes: cut past such a place, the frame was taken for whole, and the sentence
    // named its end, a frame too late. Frames of 4096 of white noise are large enough to
    // hold such places. Cut in its first frame, the file opened, and its reads failed
    // naming wherever they had started.
    lkunit::TempFolder temp;
    const auto source = temp.folder.getChildFile ("noise.wav");
    const auto flac = temp.folder.getChildFile ("noise.flac");
    {
        juce::AudioBuffer<float> noise (1, 5 * 44100);
        juce::Random random (7);

        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (0, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));

        auto stream = std::make_unique<juce::FileOutputStream> (source);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples());
    }

    juce::String output;
    juce::MemoryBlock data;
    ASSERT_TRUE (encode ({ "ffmpeg", 4096, 44100.0, 1, 16 }, source, flac, output)) << output;
    ASSERT_TRUE (flac.loadFileAsData (data));
    size_t metadataBytes = 0;
    const auto frames = lkunit::flacFrames (data, metadataBytes);

    // cutAt: the bytes of the frame kept; 0 for 40 past its chance check.
    struct Case { size_t frame; size_t cutAt; const char* said; };
    const Case cases[] = {
        { 7, 0, "take.flac is cut short: its audio ends at 0:00.6, before the 0:05.0 its header counts." },
        { 34, 0, "take.flac is cut short: its audio ends at 0:03.1, before the 0:05.0 its header counts." },
        { 0, 1969, "take.flac is cut short: its audio ends at 0:00.0, before the 0:05.0 its header counts." },
        { 0, 7000, "take.flac is cut short: its audio ends at 0:00.0, before the 0:05.0 its header counts." },
    };

    for (auto& c : cases)
    {
        ASSERT_LT (c.frame, frames.size());
        const auto chance = chanceCheckIn (frames[c.frame]);
        ASSERT_TRUE (c.cutAt > 0 || chance > 0) << "frame " << c.frame << " holds a chance check, to cut past it";
        const auto kept = c.cutAt > 0 ? c.cutAt : chance + 2 + 40;

        juce::MemoryOutputStream cut;
        cut.write (data.getData(), metadataBytes);

        for (size_t k = 0; k < c.frame; ++k)
            cut.write (frames[k].getData(), frames[k].getSize());

        cut.write (frames[c.frame].getData(), juce::jmin (frames[c.frame].getSize() - 1, kept));
        const auto file = temp.folder.getChildFile ("take.flac");
        ASSERT_TRUE (file.replaceWithData (cut.getData(), cut.getDataSize()));

        juce::String error;
        EXPECT_EQ (lk::openOutsideAudio (file, error), nullptr);
        EXPECT_EQ (error, c.said) << "cut " << kept << " bytes into frame " << c.frame;
    }

}
