// WAVs of compressed samples (IMA, Microsoft and Yamaha ADPCM, GSM 06.10) as sox and ffmpeg
// write them, read to the very floats ffmpeg decodes; damaged ones refused naming the
// file; and chunks found past runs of zero bytes of any length.

#include <gtest/gtest.h>
#include "AudioFormats.h"
#include "Ffmpeg.h"
#include "Import.h"
#include "LyingFiles.h"
#include "OutsideAudio.h"
#include "ReadFailure.h"
#include "TakeReading.h"
#include "UnitHelpers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
    std::vector<float> framesOf (juce::AudioFormatReader& reader, juce::int64 from, int frames, bool* ok = nullptr)
    {
        const auto channels = (int) reader.numChannels;
        juce::AudioBuffer<float> read (channels, frames);
        const auto done = reader.read (&read, 0, frames, from, true, true);

        if (ok != nullptr)
            *ok = done;

        std::vector<float> out ((size_t) (channels * frames));

        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                out[(size_t) (i * channels + c)] = read.getSample (c, i);

        return out;
    }

    /** The floats that differ, bit for bit, from ffmpeg's decoding from float `from` on. */
    int unlike (const std::vector<float>& read, const juce::MemoryBlock& decoded, size_t from = 0)
    {
        const auto* expected = static_cast<const float*> (decoded.getData()) + from;
        int differ = 0;

        for (size_t i = 0; i < read.size(); ++i)
            differ += std::memcmp (&read[i], &expected[i], sizeof (float)) == 0 ? 0 : 1;

        return differ;
    }

    /** A setting of sox or ffmpeg that writes compressed samples in a WAV. */
    struct Setting
    {
        const char* name;
        bool soxWrites;
        const char* coding;         // sox's -e, or ffmpeg's -c:a
        int rate, channels;
        double seconds;
        int blockSize;              // ffmpeg's -block_size; 0 for its own
    };

    /** Writes the setting's file from speech-like noise and tones; false when the tool fails. */
    bool writeSetting (const Setting& s, const juce::File& file, juce::String& output)
    {
        const auto rate = juce::String (s.rate), channels = juce::String (s.channels), seconds = juce::String (s.seconds);

        if (s.soxWrites)
            return lkunit::runProgram ({ lkunit::findProgram ("sox").getFullPathName(), "-R", "-n", "-r", rate, "-c", channels,
                                         "-e", s.coding, file.getFullPathName(), "synth", seconds, "pinknoise", "sine", "300-900",
                                         "tremolo", "3", "80", "gain", "-3" }, output);

        juce::StringArray arguments { lkunit::findProgram ("ffmpeg").getFullPathName(), "-v", "error", "-nostdin", "-y",
                                      "-f", "lavfi", "-i", "anoisesrc=c=pink:a=0.3:r=" + rate + ":d=" + seconds,
                                      "-ac", channels, "-c:a", s.coding };

        if (s.blockSize > 0)
            arguments.addArray ({ "-block_size", juce::String (s.blockSize) });

        arguments.add (file.getFullPathName());
        return lkunit::runProgram (arguments, output);
    }

    /** Opens and reads the file as the program does, every way in: the whole of it against
        ffmpeg's decoding, a copy of a take's reader from the middle back and forth, and past
        the end. Failures are the test's. */
    void expectReadsAsFfmpegDecodes (const juce::File& file, int channels, double rate, const juce::File& scratch)
    {
        juce::MemoryBlock decoded;
        ASSERT_TRUE (lkunit::decodeToFloats (lkunit::findProgram ("ffmpeg"), file, scratch, decoded));
        const auto frames = (int) (decoded.getSize() / sizeof (float) / (size_t) channels);
        ASSERT_GT (frames, 100);

        juce::String error;
        auto outside = lk::openOutsideAudio (file, error);
        ASSERT_NE (outside, nullptr) << error;
        EXPECT_EQ (lk::damagedFileSentence (file), "");
        EXPECT_EQ ((int) outside->numChannels, juce::jmin (2, channels));
        EXPECT_EQ (outside->sampleRate, rate);
        ASSERT_EQ (outside->lengthInSamples, frames);

        if (channels <= 2)
        {
            EXPECT_EQ (unlike (framesOf (*outside, 0, frames), decoded), 0);
        }

        auto take = lk::openTakeReader (file);
        ASSERT_NE (take, nullptr);
        juce::AudioFormatManager formats;
        lk::registerReadableFormats (formats);
        auto copy = lk::reopenTakeReader (formats, file, lk::TakeOpening::of (*take));
        ASSERT_NE (copy, nullptr);

        if (channels > 2)
            return;

        // From a block's middle, then back before it (GSM and Yamaha decode on from the first).
        for (auto from : { frames / 2 + 17, 3, frames - 300 })
        {
            const auto count = juce::jmin (250, frames - from);
            EXPECT_EQ (unlike (framesOf (*copy, from, count), decoded, (size_t) (from * channels)), 0) << "from " << from;
        }

        const auto tail = framesOf (*take, frames - 10, 20);
        EXPECT_EQ (unlike ({ tail.begin(), tail.begin() + 10 * channels }, decoded, (size_t) ((frames - 10) * channels)), 0);
        EXPECT_TRUE (std::all_of (tail.begin() + 10 * channels, tail.end(), [] (float x) { return x == 0.0f; }));

        // An import at the file's rate reads it as it is; one at another rate converts the same sound.
        for (const auto sessionRate : { rate, rate == 48000.0 ? 44100.0 : 48000.0 })
        {
            lk::PreparedImport prepared;
            const auto into = scratch.getSiblingFile ("session " + juce::String (sessionRate));
            into.createDirectory();
            ASSERT_TRUE (lk::prepareImport (file, lk::planImport (sessionRate, true, rate), into, prepared, error)) << error;
            ASSERT_NE (prepared.reader, nullptr);
            const auto length = (int) prepared.reader->lengthInSamples;

            if (sessionRate == rate)
            {
                ASSERT_EQ (length, frames);
                EXPECT_EQ (unlike (framesOf (*prepared.reader, 0, frames), decoded), 0);
            }
            else
            {
                EXPECT_NEAR ((double) length, frames * sessionRate / rate, sessionRate / 100.0);
                const auto converted = framesOf (*prepared.reader, 0, length);
                EXPECT_NEAR (lkunit::levelsOf (converted.data(), (size_t) length, (size_t) channels).rmsDb,
                             lkunit::levelsOf (static_cast<const float*> (decoded.getData()), (size_t) frames, (size_t) channels).rmsDb,
                             0.5);
            }

            into.deleteRecursively();
        }
    }

    bool toolsInstalled()
    {
        return lkunit::findProgram ("ffmpeg").existsAsFile() && lkunit::findProgram ("sox").existsAsFile();
    }

    /** The offset of a chunk's header in the file's bytes; -1 when it has none. */
    juce::int64 chunkAt (const juce::MemoryBlock& bytes, const char* id)
    {
        const auto* data = static_cast<const juce::uint8*> (bytes.getData());

        for (size_t at = 12; at + 8 <= bytes.getSize();)
        {
            if (std::memcmp (data + at, id, 4) == 0)
                return (juce::int64) at;

            const auto size = (size_t) (data[at + 4] | (data[at + 5] << 8) | (data[at + 6] << 16) | ((size_t) data[at + 7] << 24));
            at += 8 + size + (size & 1);
        }

        return -1;
    }

    juce::String cannotRead (const juce::String& samples)
    {
        return " holds " + samples + " samples, which this cannot read: it reads whole-number samples of up to 32 bits, "
               "floating-point ones of 32 or 64 bits, " + juce::String (juce::CharPointer_UTF8 ("\xc2\xb5-law and A-law ones, "))
             + "mono and stereo 4-bit IMA, Microsoft and Yamaha ADPCM ones, and mono GSM 06.10 ones.";
    }
}

TEST (CodedWav, EverySettingOfSoxAndFfmpegReadsAsFfmpegDecodesIt)
{
    // Refused once ("... holds compressed (WAV format 0x0011) samples"). sox writes whole
    // blocks past the samples it counts in its fact chunk; ffmpeg decodes every sample of
    // every block, and so does the reader. Rates and lengths are chosen so last blocks are
    // part silence.
    if (! toolsInstalled())
        GTEST_SKIP() << "ffmpeg or sox is not installed (scripts/deps installs them)";

    lkunit::TempFolder temp;

    const Setting settings[] = {
        { "sox ima mono 8k.wav",            true,  "ima-adpcm",     8000,  1, 0.73,  0 },
        { "sox ima stereo 44k.wav",         true,  "ima-adpcm",     44100, 2, 0.41,  0 },
        { "sox ms mono 22k.wav",            true,  "ms-adpcm",      22050, 1, 0.55,  0 },
        { "sox ms stereo 48k.wav",          true,  "ms-adpcm",      48000, 2, 0.37,  0 },
        { "sox gsm mono 8k.wav",            true,  "gsm-full-rate", 8000,  1, 1.013, 0 },
        { "sox gsm mono 11k.wav",           true,  "gsm-full-rate", 11025, 1, 0.6,   0 },
        { "ffmpeg ima stereo 16k.wav",      false, "adpcm_ima_wav", 16000, 2, 0.61,  0 },
        { "ffmpeg ima mono 48k 256.wav",    false, "adpcm_ima_wav", 48000, 1, 0.33,  256 },
        { "ffmpeg ms mono 11k 128.wav",     false, "adpcm_ms",      11025, 1, 0.47,  128 },
        { "ffmpeg ms stereo 44k.wav",       false, "adpcm_ms",      44100, 2, 0.29,  0 },
        { "ffmpeg ms stereo 32k 8192.wav",  false, "adpcm_ms",      32000, 2, 0.8,   8192 },
        { "ffmpeg gsm mono 8k.wav",         false, "gsm_ms",        8000,  1, 0.9,   0 },
        { "ffmpeg yamaha mono 22k.wav",     false, "adpcm_yamaha",  22050, 1, 0.77,  0 },
        { "ffmpeg yamaha stereo 44k.wav",   false, "adpcm_yamaha",  44100, 2, 0.51,  0 },
    };

    for (const auto& s : settings)
    {
        SCOPED_TRACE (s.name);
        const auto file = temp.folder.getChildFile (s.name);
        juce::String output;
        ASSERT_TRUE (writeSetting (s, file, output)) << output;
        expectReadsAsFfmpegDecodes (file, s.channels, (double) s.rate, temp.folder.getChildFile ("decoded.f32"));
    }
}

TEST (CodedWav, ADamagedCompressedWavIsRefusedOrFailsItsReadNamingWhere)
{
    // Made from good files of each coding: a header that lies is refused as the file is
    // opened, naming it; a block out of range fails the read there with a sentence, never
    // silence with success; a file cut inside its blocks is cut short.
    if (! toolsInstalled())
        GTEST_SKIP() << "ffmpeg or sox is not installed (scripts/deps installs them)";

    lkunit::TempFolder temp;
    juce::String output;
    const Setting ima { "ima.wav", true, "ima-adpcm", 8000, 1, 0.5, 0 };
    const Setting ms { "ms.wav", true, "ms-adpcm", 8000, 2, 0.5, 0 };
    const Setting gsm { "gsm.wav", true, "gsm-full-rate", 8000, 1, 0.5, 0 };

    for (const auto* s : { &ima, &ms, &gsm })
        ASSERT_TRUE (writeSetting (*s, temp.folder.getChildFile (s->name), output)) << output;

    const auto bytesOf = [&temp] (const char* name)
    {
        juce::MemoryBlock bytes;
        temp.folder.getChildFile (name).loadFileAsData (bytes);
        return bytes;
    };

    struct Damage
    {
        const char* name;
        const char* from;
        const char* chunk;          // the chunk the patch is within ("" for the cut)
        int offset;                 // from the chunk's header; for a cut, the bytes cut off the end
        std::vector<juce::uint8> bytes;
        juce::String sentence;      // on opening, after the name; empty: opens, and a read fails
        juce::String readFailure;
    };

    const juce::String lies (" is damaged: its header gives its compressed samples a block size, count of samples a "
                             "block or table of predictors they cannot have.");
    const Damage damages[] = {
        // sox's IMA block of 256 bytes holds 505 frames; its count says 504, or its block 255.
        { "ima count lies.wav",        "ima.wav", "fmt ", 8 + 18, { 0xf8, 0x01 }, lies, {} },
        { "ima block lies.wav",        "ima.wav", "fmt ", 8 + 12, { 0xff, 0x00 }, lies, {} },
        { "ima 3 bits.wav",            "ima.wav", "fmt ", 8 + 14, { 3 }, cannotRead ("3-bit IMA ADPCM"), {} },
        { "ima step past the table.wav", "ima.wav", "data", 8 + 256 * 2 + 2, { 89 }, {},
          "The WAV file is damaged at 0:00.1: its audio there cannot be read." },
        { "ima reserved byte.wav",     "ima.wav", "data", 8 + 256 + 3, { 1 }, {},
          "The WAV file is damaged at 0:00.0: its audio there cannot be read." },
        { "ima 3 channels.wav",        "ima.wav", "fmt ", 8 + 2, { 3 }, cannotRead ("3-channel IMA ADPCM"), {} },
        { "ima cut in a block.wav",    "ima.wav", "", 100, {}, " is cut short: it holds less audio than its header says.", {} },
        // A Microsoft table of predictors not the standard one, one of 6, a count that lies.
        { "ms table lies.wav",         "ms.wav",  "fmt ", 8 + 22 + 4 * 3, { 0xc1 }, lies, {} },
        { "ms six predictors.wav",     "ms.wav",  "fmt ", 8 + 20, { 6 }, lies, {} },
        { "ms count lies.wav",         "ms.wav",  "fmt ", 8 + 18, { 0x00, 0x01 }, lies, {} },
        { "ms three channels.wav",     "ms.wav",  "fmt ", 8 + 2, { 3 }, cannotRead ("3-channel Microsoft ADPCM"), {} },
        { "ms predictor 7.wav",        "ms.wav",  "data", 8 + 512 * 3 + 1, { 7 }, {},
          "The WAV file is damaged at 0:00.1: its audio there cannot be read." },
        { "ms cut in a block.wav",     "ms.wav",  "", 77, {}, " is cut short: it holds less audio than its header says.", {} },
        { "gsm block lies.wav",        "gsm.wav", "fmt ", 8 + 12, { 64 }, lies, {} },
        { "gsm stereo.wav",            "gsm.wav", "fmt ", 8 + 2, { 2 }, cannotRead ("2-channel GSM 06.10"), {} },
        { "gsm cut in a block.wav",    "gsm.wav", "", 30, {}, " is cut short: it holds less audio than its header says.", {} },
    };

    for (const auto& d : damages)
    {
        SCOPED_TRACE (d.name);
        auto bytes = bytesOf (d.from);
        const auto file = temp.folder.getChildFile (d.name);

        if (juce::String (d.chunk).isEmpty())
        {
            bytes.setSize (bytes.getSize() - (size_t) d.offset);
        }
        else
        {
            const auto at = chunkAt (bytes, d.chunk);
            ASSERT_GE (at, 0);

            for (size_t i = 0; i < d.bytes.size(); ++i)
                bytes[(size_t) (at + d.offset) + i] = (char) d.bytes[i];
        }

        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        juce::String error;
        auto reader = lk::openOutsideAudio (file, error);

        if (d.sentence.isNotEmpty())
        {
            EXPECT_EQ (reader, nullptr);
            EXPECT_EQ (error, d.name + d.sentence);
            continue;
        }

        ASSERT_NE (reader, nullptr) << error;
        bool ok = true;
        framesOf (*reader, 0, (int) reader->lengthInSamples, &ok);
        EXPECT_FALSE (ok);
        EXPECT_EQ (lk::whyReadFailed (*reader), d.readFailure);

        // The blocks before the damage read all the same.
        auto again = lk::openTakeReader (file);
        ASSERT_NE (again, nullptr);
        framesOf (*again, 0, 400, &ok);
        EXPECT_TRUE (ok);
    }
}

TEST (CodedWav, ChunksAreFoundPastZeroBytesOfAnyLength)
{
    // Zero bytes between the format and the audio that are no whole number of empty chunks
    // (100 of them: twelve, then "\0\0\0\0data" read as a chunk of a huge size) were "its
    // header does not say where its audio is". The next chunk is found past the zeros,
    // wherever it starts; garbage there is still refused.
    lkunit::TempFolder temp;
    const auto frames = 3001;
    const auto tone = lkunit::tone16 (frames);
    const auto* samples = static_cast<const juce::int16*> (tone.getData());

    for (const auto gap : { 1, 2, 4, 7, 8, 96, 100, 101, 4099 })
    {
        SCOPED_TRACE (gap);
        const auto file = lkunit::wavWithChunks (temp.folder.getChildFile ("gap " + juce::String (gap) + ".wav"), frames,
                                                 juce::MemoryBlock ((size_t) gap, true));
        juce::String error;
        auto reader = lk::openOutsideAudio (file, error);
        ASSERT_NE (reader, nullptr) << error;
        ASSERT_EQ (reader->lengthInSamples, frames);
        const auto read = framesOf (*reader, 0, frames);
        auto wrong = 0;

        for (int i = 0; i < frames; ++i)
            wrong += read[(size_t) i] == (float) samples[i] / 32768.0f ? 0 : 1;

        EXPECT_EQ (wrong, 0);
    }

    // The audio before its format, past zeros both, in 24 bits.
    {
        juce::MemoryOutputStream out;
        juce::MemoryOutputStream fmt;
        lkunit::writeFmtChunk (fmt, 2, 48000, 24);
        juce::MemoryBlock audio (6 * 500);

        for (size_t i = 0; i < audio.getSize(); ++i)
            audio[i] = (char) (i * 37 + 11);

        out.write ("RIFF", 4);
        out.writeInt (0);
        out.write ("WAVE", 4);
        out.writeRepeatedByte (0, 3);
        out << lkunit::riffChunk ("data", audio);
        out.writeRepeatedByte (0, 5);
        out.write (fmt.getData(), fmt.getDataSize());
        juce::MemoryBlock bytes (out.getMemoryBlock());
        const auto riff = (juce::uint32) bytes.getSize() - 8;
        std::memcpy (static_cast<char*> (bytes.getData()) + 4, &riff, 4);
        const auto file = temp.folder.getChildFile ("data first.wav");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        juce::String error;
        auto reader = lk::openOutsideAudio (file, error);
        ASSERT_NE (reader, nullptr) << error;
        ASSERT_EQ (reader->lengthInSamples, 500);
        const auto read = framesOf (*reader, 0, 500);
        const auto* b = static_cast<const juce::uint8*> (audio.getData());
        auto wrong = 0;

        for (size_t i = 0; i < 1000; ++i)
        {
            const auto v = (juce::int32) (((juce::uint32) b[3 * i] << 8) | ((juce::uint32) b[3 * i + 1] << 16) | ((juce::uint32) b[3 * i + 2] << 24)) >> 8;
            wrong += read[i] == (float) v / 8388608.0f ? 0 : 1;
        }

        EXPECT_EQ (wrong, 0);
    }

    // One zero byte after a metadata chunk, then a name that leaves the chain of chunks (its
    // size runs past the end): no audio is found. The framework's reader, shown the zeros
    // as part of the chunk before them, read on one byte past them (an odd size takes a pad
    // byte) into a data chunk the walk never checked, and read it as the file's audio.
    {
        juce::MemoryOutputStream before;
        before << lkunit::riffChunk ("LIST", juce::MemoryBlock ("INFO", 4));
        before.write ("\0X", 2);
        const auto file = lkunit::wavWithChunks (temp.folder.getChildFile ("odd zeros.wav"), 100, before.getMemoryBlock());
        juce::String error;
        EXPECT_EQ (lk::openOutsideAudio (file, error), nullptr);
        EXPECT_EQ (error, "odd zeros.wav holds no audio.");
    }

    // Zeros then bytes that are no chunk's name: still no way to the audio.
    for (const auto* garbage : { "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", "\0\0\0\x01\x02xyz\x7f\x80" })
    {
        const auto file = lkunit::wavWithChunks (temp.folder.getChildFile ("garbage.wav"), frames, juce::MemoryBlock (garbage, 10));
        juce::String error;
        EXPECT_EQ (lk::openOutsideAudio (file, error), nullptr);
        EXPECT_EQ (error, "garbage.wav is damaged: its header does not say where its audio is.");
    }
}
