// Input from outside that lies or is not audio: every way a file comes in
// refuses a header the file cannot hold, samples that are not numbers enter
// the engine as silence, and mastering settings that are not finite or are out
// of range are refused before anything is written.

#include <gtest/gtest.h>

#include "AudioFormats.h"
#include "ChannelFold.h"
#include "Chapter.h"
#include "Export.h"
#include "Ffmpeg.h"
#include "Import.h"
#include "LyingFiles.h"
#include "Mastering.h"
#include "OutsideAudio.h"
#include "Preview.h"
#include "ProjectFiles.h"
#include "TakeReading.h"
#include "UnitHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace pf = lk::projectfiles;

namespace
{

int filesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, true).size();
}

float voice (int i)
{
    const auto t = i / 44100.0;
    const auto on = std::fmod (t, 1.5) < 1.0;
    return on ? (float) (0.1 * std::sin (2.0 * 3.14159265358979 * 180.0 * t) * (0.6 + 0.4 * std::sin (25.0 * t))) : 0.0005f;
}

/** A chapter whose only take is file, laid over its whole length. */
void layFile (lk::Chapter& chapter, const juce::File& file)
{
    auto reader = lkunit::openReader (file);
    ASSERT_NE (reader, nullptr);
    const auto n = reader->lengthInSamples;
    chapter.setSampleRate (reader->sampleRate);
    chapter.channels = (int) reader->numChannels;
    const auto take = chapter.addTake (file, std::move (reader), nullptr);
    chapter.replaceRange (0, 0, take, 0, n, false);
}

/** A WAV of the chunks given (each with its header) under a RIFF size that is the file's,
    or the one given. */
juce::File wavOfChunks (const juce::File& file, std::initializer_list<juce::MemoryBlock> chunks, juce::int64 riffSize = -1)
{
    juce::MemoryOutputStream body;

    for (const auto& chunk : chunks)
        body.write (chunk.getData(), chunk.getSize());

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (juce::uint32) (riffSize < 0 ? (juce::int64) (4 + body.getDataSize()) : riffSize));
    out.write ("WAVE", 4);
    out.write (body.getData(), body.getDataSize());
    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

/** A 16-bit mono 44.1 kHz format chunk, header and all. */
juce::MemoryBlock monoFormatChunk()
{
    juce::MemoryOutputStream out;
    lkunit::writeFmtChunk (out, 1, 44100, 16);
    return out.getMemoryBlock();
}

/** A chunk's header alone: its name and the size it claims. */
juce::MemoryBlock chunkHeader (const char* id, juce::uint32 claimed)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    out.writeInt ((int) claimed);
    return out.getMemoryBlock();
}

/** An RF64 of 16-bit mono audio whose ds64 chunk gives the data size said (its RIFF size
    is the file's). */
juce::File rf64Claiming (const juce::File& file, juce::uint64 dataBytes, const juce::MemoryBlock& audio)
{
    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVEds64", 8);
    out.writeInt (28);
    out.writeInt64 ((juce::int64) (4 + 36 + 24 + 8 + audio.getSize()));
    out.writeInt64 ((juce::int64) dataBytes);
    out.writeInt64 (0);
    out.writeInt (0);
    lkunit::writeFmtChunk (out, 1, 44100, 16);
    out.write ("data", 4);
    out.writeInt (-1);
    out.write (audio.getData(), audio.getSize());
    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

/** A 16-bit mono 44.1 kHz AIFF of the big-endian audio given whose COMM chunk counts
    `frames` and whose sound chunk claims `soundBytes` (-1: its true size) and gives the
    offset said. */
juce::File aiffWithSound (const juce::File& file, juce::uint32 frames, const juce::MemoryBlock& audio, juce::int64 soundBytes,
                          juce::uint32 offset)
{
    juce::MemoryOutputStream chunks;
    chunks.write ("COMM", 4);
    chunks.writeIntBigEndian (18);
    chunks.writeShortBigEndian (1);
    chunks.writeIntBigEndian ((int) frames);
    chunks.writeShortBigEndian (16);
    const juce::uint8 rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    chunks.write (rate44100, 10);
    chunks.write ("SSND", 4);
    chunks.writeIntBigEndian ((int) (juce::uint32) (soundBytes < 0 ? (juce::int64) (8 + audio.getSize()) : soundBytes));
    chunks.writeIntBigEndian ((int) offset);
    chunks.writeIntBigEndian (0);
    chunks.write (audio.getData(), audio.getSize());

    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian ((int) (4 + chunks.getDataSize()));
    out.write ("AIFF", 4);
    out.write (chunks.getData(), chunks.getDataSize());
    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

} // namespace

//==============================================================================
TEST (OutsideAudio, EveryWayInRefusesAHeaderTheFileCannotHold)
{
    lkunit::TempFolder temp;
    const auto outside = temp.folder.getChildFile ("outside");

    struct Fixture
    {
        juce::File file;
        juce::String sentence;
    };

    const auto cutShort = " is cut short: it holds less audio than its header says.";
    const auto damaged = " is damaged: a part of it claims more bytes than the file holds.";
    const auto unlike = " is damaged: its header gives other channels, sample size or rate than its audio has.";
    const auto tooWide = [] (int channels, int bits)
    {
        return " says it has " + juce::String (channels) + " channels of " + juce::String (bits)
             + " bits, more than this reads: a WAV or AIFF frame may hold at most 5760 bytes (2880 channels of 16 bits).";
    };
    const auto notRead = [] (const char* samples)
    {
        return juce::String (" holds ") + samples + " samples, which this cannot read: it reads whole-number samples of up to "
               "32 bits, floating-point ones of 32 or 64 bits, " + juce::String (juce::CharPointer_UTF8 ("\xc2\xb5-law and A-law ones, "))
             + "mono and stereo 4-bit IMA, Microsoft and Yamaha ADPCM ones, and mono GSM 06.10 ones.";
    };
    const juce::MemoryBlock someAudio (65536, true);
    const auto tone = lkunit::tone16 (4410);
    const auto toneBytes = (juce::uint32) tone.getSize();
    const auto list = lkunit::riffChunk ("LIST", juce::MemoryBlock (200, true));
    const Fixture fixtures[] = {
        { lkunit::rf64ClaimingExabytes (outside.getChildFile ("exabytes.wav")), cutShort },
        // ds64 sizes at and just under 2^63: the framework's reader summed them past what a
        // signed 64-bit number holds (undefined behaviour), refusing them only by chance.
        { rf64Claiming (outside.getChildFile ("ds64 of 2 to the 63 less 1.wav"), 0x7fffffffffffffffULL, tone), cutShort },
        { rf64Claiming (outside.getChildFile ("ds64 of 2 to the 63 less 116.wav"), 0x7fffffffffffffffULL - 115, tone), cutShort },
        { rf64Claiming (outside.getChildFile ("ds64 of 2 to the 64 less 1.wav"), 0xffffffffffffffffULL, tone), cutShort },
        // A few frames over the audio, past the room the smallest header leaves (the chunk
        // before the audio, the ds64 chunk): read with silence at the end, and exit 0.
        { wavOfChunks (outside.getChildFile ("list and 4 frames over.wav"),
                       { monoFormatChunk(), list, chunkHeader ("data", toneBytes + 8), tone }), cutShort },
        { rf64Claiming (outside.getChildFile ("rf64 4 frames over.wav"), toneBytes + 8, tone), cutShort },
        // An AIFF cut off inside its sound chunk, its count past what is left.
        { aiffWithSound (outside.getChildFile ("cut off.aiff"), 4460, lkunit::byteSwapped16 (tone), 8 + toneBytes + 100, 0),
          cutShort },
        { lkunit::handMadeWav (outside.getChildFile ("four gigabytes.wav"), 1, 44100, 16, 0xfffffff0u, 176400), cutShort },
        { lkunit::bogusFlac (outside.getChildFile ("a day.flac")),
          " is cut short: its audio ends at 0:00.1, before the 432:51:04.7 its header counts." },
        { lkunit::flacClaimingHours (outside.getChildFile ("hours.flac")),
          " is cut short: its audio ends at 0:03.0, before the 34:26.9 its header counts." },
        { lkunit::wavWithLyingChunk (outside.getChildFile ("lying list.wav"), false), damaged },
        { lkunit::wavWithLyingChunk (outside.getChildFile ("lying cues.wav"), true), damaged },
        { lkunit::mp3ClaimingDays (outside.getChildFile ("days.mp3")),
          lkunit::mp3ClaimingDaysSentence (outside.getChildFile ("days.mp3")) },
        // One field of STREAMINFO changed: the decoder crashed on more channels than the
        // frames have, scaled every sample by another sample size, and played them at
        // another rate.
        { lkunit::flacWithStreamHeader (outside.getChildFile ("two channels.flac"), 2, 16), unlike },
        { lkunit::flacWithStreamHeader (outside.getChildFile ("eight channels.flac"), 8, 16), unlike },
        { lkunit::flacWithStreamHeader (outside.getChildFile ("32 bits.flac"), 1, 32), unlike },
        { lkunit::flacWithStreamHeader (outside.getChildFile ("48 kHz.flac"), 1, 16, 48000), unlike },
        // Stereo in STREAMINFO and its first frames, mono later on: the decoder crashed
        // half way through.
        { lkunit::flacTurningMono (outside.getChildFile ("turns mono.flac"), true), unlike },
        { lkunit::handMadeWav (outside.getChildFile ("one hertz.wav"), 1, 1, 16, 176400, 176400),
          " says it runs at 1 Hz, a rate no audio interface uses." },
        // Counts the framework takes for negative numbers (the fold sized its buffer from
        // them and the program ended), and frames wider than the framework's 5760-byte
        // buffer (the first read never ended).
        { lkunit::wavOfChannels (outside.getChildFile ("32768 channels.wav"), 32768, 16, false, someAudio), tooWide (32768, 16) },
        { lkunit::wavOfChannels (outside.getChildFile ("65535 channels.wav"), 65535, 16, false, someAudio), tooWide (65535, 16) },
        { lkunit::aiffOfChannels (outside.getChildFile ("32768 channels.aiff"), 32768, 16, 1, someAudio), tooWide (32768, 16) },
        { lkunit::wavOfChannels (outside.getChildFile ("2881 channels.wav"), 2881, 16, false, someAudio), tooWide (2881, 16) },
        { lkunit::wavOfChannels (outside.getChildFile ("1921 channels.wav"), 1921, 24, false, someAudio), tooWide (1921, 24) },
        { lkunit::wavOfChannels (outside.getChildFile ("1441 float channels.wav"), 1441, 32, true, someAudio), tooWide (1441, 32) },
        { lkunit::aiffOfChannels (outside.getChildFile ("2881 channels.aiff"), 2881, 16, 10, someAudio), tooWide (2881, 16) },
        // Samples the framework's readers do not decode (they read them as silence, or not
        // at all, without a word).
        { lkunit::aiffOfChannels (outside.getChildFile ("33 bits.aiff"), 1, 33, 10, someAudio), notRead ("33-bit integer") },
        { lkunit::aiffOfChannels (outside.getChildFile ("64 bits.aiff"), 1, 64, 10, someAudio), notRead ("64-bit integer") },
        { lkunit::wavOfChannels (outside.getChildFile ("64 bits.wav"), 1, 64, false, someAudio), notRead ("64-bit integer") },
        { lkunit::wavOfChannels (outside.getChildFile ("48-bit float.wav"), 1, 48, true, someAudio), notRead ("48-bit floating-point") },
    };

    struct Way
    {
        const char* what;
        std::function<bool (const juce::File& file, const juce::File& folder, juce::String& error)> open;
    };

    const Way ways[] = {
        { "an open onto a lane",
          [] (const juce::File& file, const juce::File& folder, juce::String& error)
          {
              lk::PreparedImport prepared;
              return lk::prepareImport (file, lk::planImport (44100.0, false, 44100.0), folder, prepared, error);
          } },
        { "a drop, which copies first",
          [] (const juce::File& file, const juce::File& folder, juce::String& error)
          {
              lk::DropRequest request;
              request.file = file;
              request.folder = folder;
              request.plan = lk::planImport (48000.0, true, 44100.0);
              request.track = 0;
              lk::PreparedImport prepared;
              return lk::prepareDrop (request, prepared, error);
          } },
        { "a conversion",
          [] (const juce::File& file, const juce::File& folder, juce::String& error)
          {
              return lk::resampleFile (file, folder.getChildFile ("converted.wav"), 48000.0, error);
          } },
        { "a take named by a session file",
          [] (const juce::File& file, const juce::File& folder, juce::String& error)
          {
              // The session file names the fixture as a take (it was read as sound audio
              // when the session was saved).
              const auto sound = lkunit::writeWav (folder.getChildFile ("sound.wav"), 4410, voice);
              {
                  lk::Chapter saved;
                  saved.setSampleRate (44100.0);
                  const auto take = saved.addTake (file, lkunit::openReader (sound), nullptr);
                  saved.replaceRange (0, 0, take, 0, 4410, false);
                  EXPECT_TRUE (lk::saveChapter (saved, folder, "t", error)) << error;
              }

              lk::Chapter loaded;
              juce::String title;
              const auto ok = lk::loadChapter (loaded, folder, title, error);
              EXPECT_TRUE (loaded.takes.empty());
              return ok;
          } },
        { "an interrupted take after a crash",
          [] (const juce::File& file, const juce::File& folder, juce::String& error)
          {
              const auto take = folder.getChildFile (file.getFileName());
              EXPECT_TRUE (file.copyFileTo (take));
              pf::noteRecording (folder, take, 0, 0, 0);
              lk::Chapter chapter;
              const auto restored = pf::restoreInterruptedTake (chapter, pf::interruptedTake (folder), false);
              EXPECT_FALSE (folder.getChildFile ("recording.json").exists());
              EXPECT_TRUE (chapter.takes.empty());
              error = restored ? juce::String() : file.getFileName() + "<refused>";
              return restored;
          } },
    };

    for (const auto& f : fixtures)
    {
        for (const auto& way : ways)
        {
            SCOPED_TRACE (f.file.getFileName() + " through " + way.what);
            const auto folder = temp.folder.getChildFile ("session");
            folder.deleteRecursively();
            folder.createDirectory();

            juce::String error;
            EXPECT_FALSE (way.open (f.file, folder, error));

            // The restore path reports nothing; the others give the one sentence.
            if (error.endsWith ("<refused>"))
                continue;

            // A session's take that is there but refused says why, as every other way does.
            EXPECT_EQ (error, f.file.getFileName() + f.sentence);
            EXPECT_FALSE (folder.getChildFile ("converted.wav").exists());
            EXPECT_FALSE (folder.getChildFile (f.file.getFileName()).exists()) << "nothing is copied in";
        }
    }
}

//==============================================================================
TEST (OutsideAudio, AWavOrAiffFrameOfUpTo5760BytesReadsWholeAndAWiderOneIsRefused)
{
    // The widest frames the framework's readers read, folded into stereo: the first channel
    // carries a ramp, the last a constant (a channel of no known place, heard on both sides
    // at -3 dB), every other one silence. One byte wider is refused before any read.
    lkunit::TempFolder temp;
    constexpr int frames = 300;
    const auto minus3dB = (float) (1.0 / std::sqrt (2.0));
    const auto ramp = [] (int i) { return (float) (i % 100 - 50) / 128.0f; };

    struct Case
    {
        bool aiff;
        int channels, bits;
        bool floating, opens;
    };

    const Case cases[] = {
        { false, 2880, 16, false, true }, { false, 1920, 24, false, true }, { false, 1440, 32, true, true },
        { true, 2880, 16, false, true }, { true, 1920, 24, false, true },
        { false, 2881, 16, false, false }, { false, 1921, 24, false, false }, { false, 1441, 32, true, false },
        { true, 2881, 16, false, false }, { true, 1921, 24, false, false },
    };

    for (const auto& c : cases)
    {
        const auto name = juce::String (c.channels) + " channels of " + juce::String (c.bits) + (c.floating ? " float" : "")
                        + (c.aiff ? ".aiff" : ".wav");
        SCOPED_TRACE (name);

        // Every sample as the file's format writes it.
        const auto bytesPerSample = c.bits / 8;
        juce::MemoryBlock audio ((size_t) frames * (size_t) c.channels * (size_t) bytesPerSample, true);
        auto* bytes = static_cast<juce::uint8*> (audio.getData());

        const auto put = [&] (int frame, int channel, float value)
        {
            auto* at = bytes + ((size_t) frame * (size_t) c.channels + (size_t) channel) * (size_t) bytesPerSample;
            juce::uint32 word = 0;

            if (c.floating)
                std::memcpy (&word, &value, 4);
            else
                word = (juce::uint32) juce::roundToInt (value * (float) (1 << (c.bits - 1)));

            for (int k = 0; k < bytesPerSample; ++k)
                at[c.aiff ? bytesPerSample - 1 - k : k] = (juce::uint8) ((word >> (8 * k)) & 0xff);
        };

        for (int i = 0; i < frames; ++i)
        {
            put (i, 0, ramp (i));
            put (i, c.channels - 1, 0.25f);
        }

        const auto file = c.aiff ? lkunit::aiffOfChannels (temp.folder.getChildFile (name), c.channels, c.bits, frames, audio)
                                 : lkunit::wavOfChannels (temp.folder.getChildFile (name), c.channels, c.bits, c.floating, audio);
        juce::String error;
        auto reader = lk::openOutsideAudio (file, error);
        ASSERT_EQ (reader != nullptr, c.opens) << error;

        if (! c.opens)
        {
            EXPECT_TRUE (error.startsWith (name + " says it has " + juce::String (c.channels) + " channels")) << error;
            continue;
        }

        ASSERT_EQ (reader->numChannels, 2u);
        ASSERT_EQ (reader->lengthInSamples, frames);
        EXPECT_EQ (lk::channelsInFile (*reader), c.channels);

        juce::AudioBuffer<float> read (2, frames);
        read.clear();
        reader->read (&read, 0, frames, 0, true, true);
        int wrong = 0;

        for (int i = 0; i < frames; ++i)
            wrong += std::abs (read.getSample (0, i) - (ramp (i) + 0.25f * minus3dB)) < 1.0e-6f
                     && std::abs (read.getSample (1, i) - 0.25f * minus3dB) < 1.0e-6f ? 0 : 1;

        EXPECT_EQ (wrong, 0);
    }
}

//==============================================================================
namespace
{
    /** Every frame of the reader from `from`, interleaved. */
    std::vector<float> interleavedFrames (juce::AudioFormatReader& reader, juce::int64 from, int frames)
    {
        const auto channels = (int) reader.numChannels;
        juce::AudioBuffer<float> read (channels, frames);
        reader.read (&read, 0, frames, from, true, true);
        std::vector<float> out ((size_t) (channels * frames));

        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                out[(size_t) (i * channels + c)] = read.getSample (c, i);

        return out;
    }

    /** How many of the floats differ from ffmpeg's decoding, bit for bit, from frame `from`. */
    int floatsUnlike (const std::vector<float>& read, const juce::MemoryBlock& decoded, size_t from = 0)
    {
        const auto* expected = static_cast<const float*> (decoded.getData()) + from;
        int unlike = 0;

        for (size_t i = 0; i < read.size(); ++i)
            unlike += std::memcmp (&read[i], &expected[i], sizeof (float)) == 0 ? 0 : 1;

        return unlike;
    }

    /** A mono 8 kHz WAV or AIFF-C of the G.711 bytes given, one a frame. */
    juce::File g711File (const juce::File& file, bool muLaw, const juce::MemoryBlock& bytes)
    {
        juce::MemoryOutputStream out;

        if (file.hasFileExtension ("wav"))
        {
            out.write ("RIFF", 4);
            out.writeInt ((int) (4 + 26 + 8 + bytes.getSize()));
            out.write ("WAVEfmt ", 8);
            out.writeInt (18);
            out.writeShort (muLaw ? 7 : 6);
            out.writeShort (1);
            out.writeInt (8000);
            out.writeInt (8000);
            out.writeShort (1);
            out.writeShort (8);
            out.writeShort (0);
            out.write ("data", 4);
            out.writeInt ((int) bytes.getSize());
            out.write (bytes.getData(), bytes.getSize());
        }
        else
        {
            // 8 kHz as an 80-bit extended: 2^12 * 1.953125.
            static constexpr juce::uint8 rate[10] = { 0x40, 0x0b, 0xfa, 0, 0, 0, 0, 0, 0, 0 };
            out.write ("FORM", 4);
            out.writeIntBigEndian ((int) (4 + 12 + 32 + 16 + bytes.getSize()));
            out.write ("AIFCFVER", 8);
            out.writeIntBigEndian (4);
            out.writeIntBigEndian ((int) 0xa2805140);
            out.write ("COMM", 4);
            out.writeIntBigEndian (24);
            out.writeShortBigEndian (1);
            out.writeIntBigEndian ((int) bytes.getSize());
            out.writeShortBigEndian (16);   // the bits they decode to, as Apple's writers give it
            out.write (rate, 10);
            out.write (muLaw ? "ulaw" : "alaw", 4);
            out.writeShort (0);
            out.write ("SSND", 4);
            out.writeIntBigEndian ((int) (8 + bytes.getSize()));
            out.writeIntBigEndian (0);
            out.writeIntBigEndian (0);
            out.write (bytes.getData(), bytes.getSize());
        }

        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    }
}

TEST (OutsideAudio, SamplesOfDoublesAndG711ReadAsFfmpegDecodesThem)
{
    // sox's and ffmpeg's 64-bit float WAV, RF64 and AIFF-C, and their µ-law and A-law WAV
    // and AIFF-C: refused once ("... holds 64-bit floating-point samples, which this cannot
    // read"). Each reads, by every way in, to the very floats ffmpeg decodes, seeking too;
    // doubles that no float holds round as ffmpeg rounds them.
    lkunit::TempFolder temp;
    const auto ffmpeg = lkunit::findProgram ("ffmpeg");
    const auto sox = lkunit::findProgram ("sox");

    if (! ffmpeg.existsAsFile() || ! sox.existsAsFile())
        GTEST_SKIP() << "ffmpeg or sox is not installed (scripts/deps installs them)";

    struct Case
    {
        const char* name;
        const char* tool;       // "sox": its encoding and bits; "ffmpeg": its codec and container
        const char* coding;
        const char* format;
        int rate, channels;
    };

    const Case soxCases[] = {
        { "sox double mono 8k.wav",        "sox",    "floating-point", "64",   8000,  1 },
        { "sox double stereo 48k.wav",     "sox",    "floating-point", "64",   48000, 2 },
        { "sox mu-law mono 8k.wav",        "sox",    "u-law",          "8",    8000,  1 },
        { "sox a-law stereo 44k.wav",      "sox",    "a-law",          "8",    44100, 2 },
    };
    const Case ffmpegCases[] = {
        { "ffmpeg double stereo 44k.wav",  "ffmpeg", "pcm_f64le",      "wav",  44100, 2 },
        { "ffmpeg double mono 48k.rf64",   "ffmpeg", "pcm_f64le",      "rf64", 48000, 1 },
        { "ffmpeg double stereo 8k.aifc",  "ffmpeg", "pcm_f64be",      "aiff", 8000,  2 },
        { "ffmpeg double mono 44k.aifc",   "ffmpeg", "pcm_f64be",      "aiff", 44100, 1 },
        { "ffmpeg mu-law stereo 48k.wav",  "ffmpeg", "pcm_mulaw",      "wav",  48000, 2 },
        { "ffmpeg mu-law mono 44k.aifc",   "ffmpeg", "pcm_mulaw",      "aiff", 44100, 1 },
        { "ffmpeg a-law mono 8k.wav",      "ffmpeg", "pcm_alaw",       "wav",  8000,  1 },
        { "ffmpeg a-law stereo 48k.aifc",  "ffmpeg", "pcm_alaw",       "aiff", 48000, 2 },
    };
    std::vector<Case> cases (std::begin (soxCases), std::end (soxCases));
    cases.insert (cases.end(), std::begin (ffmpegCases), std::end (ffmpegCases));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = juce::String (c.name).replace (".rf64", ".wav");
        const auto file = temp.folder.getChildFile (name);
        const auto rate = juce::String (c.rate), channels = juce::String (c.channels);
        juce::String output;

        // Doubles at full precision: sox's synth, ffmpeg's expression source.
        if (juce::String (c.tool) == "sox")
            ASSERT_TRUE (lkunit::runProgram ({ sox.getFullPathName(), "-n", "-r", rate, "-c", channels, "-e", c.coding, "-b", c.format,
                                               file.getFullPathName(), "synth", "0.7", "sine", "310", "sine", "470", "gain", "-2" },
                                             output)) << output;
        else
            ASSERT_TRUE (lkunit::runProgram ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                               "aevalsrc=0.6*sin(2*PI*310*t)*sin(9*t)|0.3*sin(2*PI*470*t):s=" + rate + ":d=0.7",
                                               "-ac", channels, "-c:a", c.coding,
                                               "-f", juce::String (c.format) == "rf64" ? "wav" : c.format,
                                               "-rf64", juce::String (c.format) == "rf64" ? "always" : "never",
                                               file.getFullPathName() }, output)) << output;

        juce::MemoryBlock decoded;
        ASSERT_TRUE (lkunit::decodeToFloats (ffmpeg, file, temp.folder.getChildFile ("decoded.f32"), decoded));
        const auto frames = (int) (decoded.getSize() / sizeof (float) / (size_t) c.channels);
        ASSERT_GT (frames, 1000);

        juce::String error;
        auto outside = lk::openOutsideAudio (file, error);
        ASSERT_NE (outside, nullptr) << error;
        EXPECT_EQ (error, "");
        EXPECT_EQ (lk::damagedFileSentence (file), "");
        EXPECT_EQ ((int) outside->numChannels, c.channels);
        EXPECT_EQ (outside->sampleRate, (double) c.rate);
        EXPECT_EQ (outside->lengthInSamples, frames);
        EXPECT_EQ (floatsUnlike (interleavedFrames (*outside, 0, frames), decoded), 0);

        // A take's reader, and a copy of it for another thread, read the same, from any place.
        auto take = lk::openTakeReader (file);
        ASSERT_NE (take, nullptr);
        const auto opening = lk::TakeOpening::of (*take);
        juce::AudioFormatManager formats;
        lk::registerReadableFormats (formats);
        auto copy = lk::reopenTakeReader (formats, file, opening);
        ASSERT_NE (copy, nullptr);

        for (auto* reader : { take.get(), copy.get() })
        {
            EXPECT_EQ (reader->lengthInSamples, frames);
            EXPECT_EQ (floatsUnlike (interleavedFrames (*reader, 777, 2000), decoded, (size_t) (777 * c.channels)), 0);

            // Past the end: silence, not what follows the audio.
            const auto tail = interleavedFrames (*reader, frames - 10, 20);
            EXPECT_EQ (floatsUnlike ({ tail.begin(), tail.begin() + 10 * c.channels }, decoded, (size_t) ((frames - 10) * c.channels)), 0);
            EXPECT_TRUE (std::all_of (tail.begin() + 10 * c.channels, tail.end(), [] (float x) { return x == 0.0f; }));
        }

        // An import at the session's rate reads it as it is; one at another rate converts it.
        for (const auto sessionRate : { (double) c.rate, c.rate == 48000 ? 44100.0 : 48000.0 })
        {
            lk::PreparedImport prepared;
            const auto into = temp.folder.getChildFile ("session " + juce::String (sessionRate));
            into.createDirectory();
            ASSERT_TRUE (lk::prepareImport (file, lk::planImport (sessionRate, true, (double) c.rate), into, prepared, error)) << error;
            ASSERT_NE (prepared.reader, nullptr);
            EXPECT_EQ (prepared.reader->sampleRate, sessionRate);

            if (sessionRate == (double) c.rate)
                EXPECT_EQ (floatsUnlike (interleavedFrames (*prepared.reader, 0, frames), decoded), 0);
            else
            {
                // Converted: the same sound, not silence.
                EXPECT_NEAR ((double) prepared.reader->lengthInSamples, frames * sessionRate / c.rate, sessionRate / 100.0);
                const auto converted = interleavedFrames (*prepared.reader, 0, (int) prepared.reader->lengthInSamples);
                const auto channels = (size_t) prepared.reader->numChannels;
                EXPECT_NEAR (lkunit::levelsOf (converted.data(), converted.size() / channels, channels).rmsDb,
                             lkunit::levelsOf (static_cast<const float*> (decoded.getData()), (size_t) frames, (size_t) c.channels).rmsDb,
                             0.5);
            }
        }

        // Cut short inside its audio: refused as any WAV or AIFF cut short is.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        const auto cut = temp.folder.getChildFile ("cut " + name);
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() * 2 / 3));
        EXPECT_EQ (lk::openOutsideAudio (cut, error), nullptr);
        EXPECT_EQ (error, "cut " + name + " is cut short: it holds less audio than its header says.");
    }
}

TEST (OutsideAudio, EveryG711ByteDecodesAsFfmpegDecodesIt)
{
    // All 256 bytes, in a WAV and an AIFF-C (whose sample size says the 16 bits they decode
    // to, each stored in one byte all the same).
    const auto ffmpeg = lkunit::findProgram ("ffmpeg");

    if (! ffmpeg.existsAsFile())
        GTEST_SKIP() << "ffmpeg is not installed (scripts/deps installs it)";

    lkunit::TempFolder temp;
    juce::MemoryBlock everyByte (256);

    for (int i = 0; i < 256; ++i)
        everyByte[(size_t) i] = (char) i;

    for (const auto* name : { "every mu-law byte.wav", "every a-law byte.wav", "every mu-law byte.aifc", "every a-law byte.aifc" })
    {
        SCOPED_TRACE (name);
        const auto file = g711File (temp.folder.getChildFile (name), juce::String (name).contains ("mu-law"), everyByte);
        juce::MemoryBlock decoded;
        ASSERT_TRUE (lkunit::decodeToFloats (ffmpeg, file, temp.folder.getChildFile ("decoded.f32"), decoded));
        ASSERT_EQ (decoded.getSize(), 256 * sizeof (float));

        auto reader = lk::openTakeReader (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 256);
        EXPECT_EQ (reader->sampleRate, 8000.0);
        EXPECT_EQ (floatsUnlike (interleavedFrames (*reader, 0, 256), decoded), 0);
    }
}

TEST (OutsideAudio, SamplesNoReaderHereDecodesAreRefusedSayingWhatTheyAre)
{
    // ADPCM and the like, and µ-law of two bytes a sample: refused with a bare "cannot
    // read" (or "not an audio file") once. Each way of opening one says why in the same
    // sentence: a mode, an import, the window.
    const auto ffmpeg = lkunit::findProgram ("ffmpeg");

    if (! ffmpeg.existsAsFile())
        GTEST_SKIP() << "ffmpeg is not installed (scripts/deps installs it)";

    lkunit::TempFolder temp;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("source.wav"), 22050, voice);

    struct Case
    {
        const char* name;
        const char* codec;
        const char* samples;
    };

    const Case cases[] = {
        { "mp2.wav", "mp2", "compressed (WAV format 0x0050)" },
        { "ima.aifc", "adpcm_ima_qt", "compressed (ima4)" },
        { "wide mu-law.wav", nullptr, "\xc2\xb5-law" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto file = temp.folder.getChildFile (c.name);

        if (c.codec != nullptr)
        {
            juce::String output;
            ASSERT_TRUE (lkunit::runProgram ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-i", source.getFullPathName(),
                                               "-c:a", c.codec, "-f", file.hasFileExtension ("aifc") ? "aiff" : "wav",
                                               file.getFullPathName() }, output)) << output;
        }
        else
        {
            // A µ-law WAV whose samples say 16 bits: no G.711 layout anything writes.
            g711File (file, true, juce::MemoryBlock (1000, true));
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            bytes[34] = 16;
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        }

        const auto sentence = juce::String (c.name) + " holds " + juce::String (juce::CharPointer_UTF8 (c.samples))
                            + " samples, which this cannot read: it reads whole-number samples of up to 32 bits, "
                              "floating-point ones of 32 or 64 bits, " + juce::String (juce::CharPointer_UTF8 ("\xc2\xb5-law and A-law ones, "))
                            + "mono and stereo 4-bit IMA, Microsoft and Yamaha ADPCM ones, and mono GSM 06.10 ones.";
        juce::String error;
        EXPECT_EQ (lk::openOutsideAudio (file, error), nullptr);
        EXPECT_EQ (error, sentence);
        EXPECT_EQ (lk::damagedFileSentence (file), sentence);
        EXPECT_EQ (lk::unreadableFileSentence (file), sentence);
        EXPECT_EQ (lk::openTakeReader (file), nullptr);
    }
}

//==============================================================================
TEST (OutsideAudio, AWavOrAiffHeaderThatCannotBeWhatTheFileHoldsIsRefusedSayingWhatIsWrong)
{
    // Headers the framework's readers refuse without a word (once a bare "cannot read" and
    // the full path), and ones they read as what the file does not hold: floats of 16 or
    // 24 bits (near silence), a format chunk too short for what its samples are (its frame
    // made of the next chunk's bytes: made-up audio, or a compressed format named by the
    // data chunk's "da"), counted frames with no sound chunk (the file's first bytes read
    // as audio). Every way in says the one sentence, naming the file.
    lkunit::TempFolder temp;
    const auto outside = temp.folder.getChildFile ("outside");

    // A 16-bit mono WAV: its format chunk's body at 20 (tag, channels, rate, byte rate,
    // block, bits), its data chunk at 36.
    const auto wav = [&] (const char* name) { return lkunit::handMadeWav (outside.getChildFile (name), 1, 44100, 16, 8820, 8820); };

    // A 16-bit mono AIFF: its COMM chunk's body at 20 (channels, frames, bits, rate at 28),
    // its sound chunk at 38.
    const auto aiff = [&] (const char* name)
    {
        return lkunit::aiffOfChannels (outside.getChildFile (name), 1, 16, 4410, lkunit::byteSwapped16 (lkunit::tone16 (4410)));
    };

    const auto aiffAtRate = [&] (const char* name, std::initializer_list<juce::uint8> extended)
    {
        return lkunit::patched (aiff (name), 28, extended);
    };

    // A WAV whose format chunk is `size` bytes of the PCM format given, as a writer that
    // left it short would write it.
    const auto shortFormat = [&] (const char* name, int channels, int size)
    {
        juce::MemoryOutputStream format;
        lkunit::writeFmtChunk (format, channels, 44100, 16);
        const juce::MemoryBlock audio ((size_t) channels * 2 * 100, true);
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt ((int) (4 + 8 + size + (size & 1) + 8 + audio.getSize()));
        out.write ("WAVE", 4);
        out.write ("fmt ", 4);
        out.writeInt (size);
        out.write (static_cast<const char*> (format.getData()) + 8, (size_t) size);
        out.writeRepeatedByte (0, (size_t) (size & 1));
        out.write ("data", 4);
        out.writeInt ((int) audio.getSize());
        out.write (audio.getData(), audio.getSize());
        const auto file = outside.getChildFile (name);
        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    };

    // An extensible WAV whose sub-format is no kind of samples the reader knows.
    const auto unknownSubFormat = [&] (const char* name)
    {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt (4 + 48 + 8 + 8820);
        out.write ("WAVEfmt ", 8);
        out.writeInt (40);
        out.writeShort ((short) 0xfffe);
        out.writeShort (1);
        out.writeInt (44100);
        out.writeInt (88200);
        out.writeShort (2);
        out.writeShort (16);
        out.writeShort (22);
        out.writeShort (16);
        out.writeInt (4);
        const juce::uint8 guid[16] = { 0x01, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33, 0x44 };
        out.write (guid, 16);
        out.write ("data", 4);
        out.writeInt (8820);
        out.writeRepeatedByte (0, 8820);
        const auto file = outside.getChildFile (name);
        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    };

    // A COMM chunk that says its samples are 16-bit floats.
    const auto floatAiff = [&] (const char* name)
    {
        juce::MemoryOutputStream chunks;
        chunks.write ("COMM", 4);
        chunks.writeIntBigEndian (22);
        chunks.writeShortBigEndian (1);
        chunks.writeIntBigEndian (4410);
        chunks.writeShortBigEndian (16);
        const juce::uint8 rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
        chunks.write (rate44100, 10);
        chunks.write ("fl32", 4);
        const juce::MemoryBlock audio (8820, true);
        return lkunit::aiffOver (outside.getChildFile (name), chunks, audio.getData(), audio.getSize());
    };

    const juce::String rateNone (", a rate no audio interface uses.");
    const juce::String tooShort (" is damaged: its header is too short to say how its samples are stored.");
    const auto notRead = [] (const char* samples)
    {
        return juce::String (" holds ") + samples + " samples, which this cannot read: it reads whole-number samples of up to "
               "32 bits, floating-point ones of 32 or 64 bits, " + juce::String (juce::CharPointer_UTF8 ("\xc2\xb5-law and A-law ones, "))
             + "mono and stereo 4-bit IMA, Microsoft and Yamaha ADPCM ones, and mono GSM 06.10 ones.";
    };

    struct Case
    {
        juce::File file;
        juce::String sentence;
    };

    const auto garbage = [] (size_t bytes)
    {
        juce::MemoryBlock block (bytes);
        block.fillWith (1);
        return block;
    };

    const Case cases[] = {
        { lkunit::patched (wav ("rate 0.wav"), 24, { 0, 0, 0, 0 }), " says it runs at 0 Hz" + rateNone },
        { lkunit::patched (wav ("rate -44100.wav"), 24, { 0xbc, 0x53, 0xff, 0xff }), " says it runs at -44100 Hz" + rateNone },
        { lkunit::patched (wav ("no channels.wav"), 22, { 0, 0 }), " is damaged: its header gives it no channels." },
        { lkunit::patched (wav ("0 bits.wav"), 34, { 0, 0 }), " is damaged: its header gives its samples a size of 0 bits." },
        { lkunit::patched (wav ("16-bit float.wav"), 20, { 3, 0 }), notRead ("16-bit floating-point") },
        { lkunit::patched (lkunit::patched (wav ("24-bit float.wav"), 20, { 3, 0 }), 32, { 3, 0, 24, 0 }), notRead ("24-bit floating-point") },
        { lkunit::patched (wav ("fmt of 0 bytes.wav"), 16, { 0, 0, 0, 0 }), tooShort },
        { lkunit::patched (wav ("fmt of 8 bytes.wav"), 16, { 8, 0, 0, 0 }), tooShort },
        { shortFormat ("fmt of 11 bytes.wav", 1440, 11), tooShort },
        { shortFormat ("fmt of 14 bytes.wav", 1, 14), tooShort },
        { lkunit::patched (wav ("short extensible.wav"), 20, { 0xfe, 0xff }), tooShort },
        { unknownSubFormat ("unknown sub-format.wav"), notRead ("compressed") },
        // The format chunk claims 40 bytes: the walk lands in the data chunk's size and
        // audio, and no reader finds the audio.
        { lkunit::patched (wav ("fmt claims 40.wav"), 16, { 40, 0, 0, 0 }), " is damaged: its header does not say where its audio is." },
        { lkunit::patched (wav ("no fmt.wav"), 12, { 'a', 'b', 'c', 'd' }),
          " is damaged: its header does not say how its samples are stored." },
        { aiffAtRate ("rate 1.aiff", { 0x3f, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0 }), " says it runs at 1 Hz" + rateNone },
        { aiffAtRate ("rate 0.aiff", { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }), " says it runs at 0 Hz" + rateNone },
        { aiffAtRate ("rate half.aiff", { 0x3f, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0 }), " says it runs at 0.5 Hz" + rateNone },
        { aiffAtRate ("rate -44100.aiff", { 0xc0, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 }), " says it runs at -44100 Hz" + rateNone },
        { aiffAtRate ("rate 1e300.aiff", { 0x43, 0xe3, 0xbf, 0x21, 0xe4, 0x40, 0x03, 0xac, 0xe0, 0 }), " says it runs at 1e+300 Hz" + rateNone },
        { aiffAtRate ("rate nan.aiff", { 0x7f, 0xff, 0xc0, 0, 0, 0, 0, 0, 0, 0 }), " is damaged: its header gives no sample rate that is a number." },
        { aiffAtRate ("rate inf.aiff", { 0x7f, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0 }), " is damaged: its header gives no sample rate that is a number." },
        { lkunit::patched (aiff ("no channels.aiff"), 20, { 0, 0 }), " is damaged: its header gives it no channels." },
        { lkunit::patched (aiff ("0 bits.aiff"), 26, { 0, 0 }), " is damaged: its header gives its samples a size of 0 bits." },
        { lkunit::patched (aiff ("short comm.aiff"), 16, { 0, 0, 0, 16 }), tooShort },
        { lkunit::patched (aiff ("no sound chunk.aiff"), 38, { 'X', 'X', 'X', 'X' }), " is damaged: its header does not say where its audio is." },
        // Short by one, the format chunk is read as it is only when its block is its frame.
        { lkunit::patched (shortFormat ("fmt of 15 bytes, block of 4.wav", 1, 15), 32, { 4, 0 }), tooShort },
        // The exponent one past the largest the reader takes: 2^30 Hz, which it read as another rate.
        { aiffAtRate ("rate 2 to the 30.aiff", { 0x40, 0x1d, 0x80, 0, 0, 0, 0, 0, 0, 0 }), " says it runs at 1073741824 Hz" + rateNone },
        // 100 bytes of garbage between the format and the audio: no walk of chunk headers
        // lands on the data chunk (zero bytes it walks across, see CodedWavTests).
        { wavOfChunks (outside.getChildFile ("100 bytes of garbage.wav"),
                       { monoFormatChunk(), garbage (100), lkunit::riffChunk ("data", lkunit::tone16 (4410)) }),
          " is damaged: its header does not say where its audio is." },
        // A sound chunk's offset past its end: read as silence, or as the bytes that follow
        // the file's end wrapped round (full-scale noise), with exit 0.
        { aiffWithSound (outside.getChildFile ("offset past the end.aiff"), 4410, lkunit::byteSwapped16 (lkunit::tone16 (4410)), -1,
                         20000),
          " is damaged: its header says its audio starts past the end of its sound chunk." },
        { aiffWithSound (outside.getChildFile ("offset 0xffffffff.aiff"), 4410, lkunit::byteSwapped16 (lkunit::tone16 (4410)), -1,
                         0xffffffffu),
          " is damaged: its header says its audio starts past the end of its sound chunk." },
        { floatAiff ("16-bit float.aiff"), notRead ("16-bit floating-point") },
    };

    const auto folder = temp.folder.getChildFile ("session");
    folder.createDirectory();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        const auto sentence = c.file.getFileName() + c.sentence;
        juce::String error;
        EXPECT_EQ (lk::openOutsideAudio (c.file, error), nullptr);
        EXPECT_EQ (error, sentence);
        EXPECT_EQ (lk::openTakeReader (c.file), nullptr) << "no reader opens it";

        // The window's open and drop say the same.
        EXPECT_EQ (lk::unreadableFileSentence (c.file), sentence);
        lk::PreparedImport prepared;
        EXPECT_FALSE (lk::prepareImport (c.file, lk::planImport (44100.0, false, 44100.0), folder, prepared, error));
        EXPECT_EQ (error, sentence);

        lk::DropRequest request;
        request.file = c.file;
        request.folder = folder;
        request.plan = lk::planImport (44100.0, false, 44100.0);
        EXPECT_FALSE (lk::prepareDrop (request, prepared, error));
        EXPECT_EQ (error, sentence);
    }
}

//==============================================================================
TEST (OutsideAudio, HugeOrNestedMetadataAndAPipesSizesOpenAsTheAudioTheyCarry)
{
    // Headers that are true but hostile: the framework's reader recursed into the nested
    // XML until the stack ended, spent minutes and gigabytes on cue and label lists (and
    // on an AIFF's markers, by the count they give), and a WAV written to a pipe was cut
    // short by its placeholder sizes. The program uses none of the metadata: each opens
    // as its audio, and the reader parses none of it.
    lkunit::TempFolder temp;
    const auto outside = temp.folder.getChildFile ("outside");
    constexpr int frames = 22050;

    const auto joined = [] (std::initializer_list<juce::MemoryBlock> blocks)
    {
        juce::MemoryBlock all;

        for (auto& b : blocks)
            all.append (b.getData(), b.getSize());

        return all;
    };

    const auto bytes = [] (int count, char value) { juce::MemoryBlock b ((size_t) count); b.fillWith ((juce::uint8) value); return b; };
    const auto text = [] (const char* t) { return juce::MemoryBlock (t, std::strlen (t)); };

    // ffmpeg's LIST before its audio: INFO, ISFT, the writer's name.
    const auto ffmpegList = lkunit::riffChunk ("LIST", joined ({ text ("INFO"), lkunit::riffChunk ("ISFT", text ("Lavf59.27.100")) }));

    struct Case
    {
        const char* what;
        juce::File file;
    };

    const Case cases[] = {
        { "an axml chunk nesting an element 50,000 deep",
          lkunit::wavWithChunks (outside.getChildFile ("nested axml.wav"), frames, lkunit::riffChunk ("axml", lkunit::nestedXml (50000))) },
        { "an iXML chunk nesting an element 50,000 deep",
          lkunit::wavWithChunks (outside.getChildFile ("nested ixml.wav"), frames, lkunit::riffChunk ("iXML", lkunit::nestedXml (50000))) },
        { "20,000 cue points",
          lkunit::wavWithChunks (outside.getChildFile ("cues.wav"), frames, lkunit::riffChunk ("cue ", lkunit::cuePoints (20000))) },
        { "a LIST of 20,000 labels",
          lkunit::wavWithChunks (outside.getChildFile ("labels.wav"), frames, lkunit::riffChunk ("LIST", lkunit::labelList (20000))) },
        { "cues and labels after the audio",
          lkunit::wavWithChunks (outside.getChildFile ("after.wav"), frames, {},
                                 joined ({ lkunit::riffChunk ("cue ", lkunit::cuePoints (1000)), lkunit::riffChunk ("LIST", lkunit::labelList (1000)) })) },
        { "one of each chunk the reader parses",
          lkunit::wavWithChunks (outside.getChildFile ("each.wav"), frames,
                                 joined ({ lkunit::riffChunk ("bext", bytes (602, 'b')), lkunit::riffChunk ("smpl", bytes (60, 0)),
                                           lkunit::riffChunk ("inst", bytes (7, 1)), lkunit::riffChunk ("acid", bytes (24, 0)),
                                           lkunit::riffChunk ("Trkn", text ("loop")), ffmpegList })) },
        { "an AIFF whose MARK chunk counts 65,535 markers",
          lkunit::aiffClaimingEntries (outside.getChildFile ("markers.aiff"), frames, "MARK", 65535) },
        { "an AIFF whose COMT chunk counts 65,535 comments",
          lkunit::aiffClaimingEntries (outside.getChildFile ("comments.aiff"), frames, "COMT", 65535) },
        { "ffmpeg's sizes on a pipe",
          lkunit::wavWithChunks (outside.getChildFile ("ffmpeg pipe.wav"), frames, ffmpegList, {}, 0xffffffffLL, 0xffffffffLL) },
        { "SoX's sizes on a pipe",
          lkunit::wavWithChunks (outside.getChildFile ("sox pipe.wav"), frames, {}, {}, 0x7ffff024LL, 0x7ffff000LL) },
        { "the sizes a recorder that died left 0",
          lkunit::wavWithChunks (outside.getChildFile ("died.wav"), frames, ffmpegList, {}, 0, 0) },
        // A data size of 0 under a RIFF size that is not the file's: a pipe's, one past the
        // file's end, the 36 of a header written before any audio (once "nothing to export"),
        // and a true data size under a RIFF size that ends before it.
        { "a data size of 0 under a pipe's RIFF size",
          lkunit::wavWithChunks (outside.getChildFile ("data 0 riff unsized.wav"), frames, {}, {}, 0xffffffffLL, 0) },
        { "a data size of 0 under a RIFF size past the file's end",
          lkunit::wavWithChunks (outside.getChildFile ("data 0 riff long.wav"), frames, {}, {}, 36 + 2 * frames + 1000, 0) },
        { "a data size of 0 under the RIFF size of a header written before its audio",
          lkunit::wavWithChunks (outside.getChildFile ("data 0 riff 36.wav"), frames, {}, {}, 36, 0) },
        { "a RIFF size that ends before the data chunk",
          lkunit::wavWithChunks (outside.getChildFile ("riff 20.wav"), frames, {}, {}, 20, -1) },
        // An AIFF that counts no frames over a sound chunk that holds them, and ffmpeg's on a
        // pipe, its FORM and sound chunk sizes 0 too (once nothing, and "cannot read").
        { "an AIFF that counts no frames",
          lkunit::aiffOfChannels (outside.getChildFile ("no frames.aiff"), 1, 16, 0, lkunit::byteSwapped16 (lkunit::tone16 (frames))) },
        { "ffmpeg's AIFF sizes on a pipe",
          lkunit::patched (lkunit::patched (lkunit::aiffOfChannels (outside.getChildFile ("ffmpeg pipe.aiff"), 1, 16, 0,
                                                                    lkunit::byteSwapped16 (lkunit::tone16 (frames))),
                                            4, { 0, 0, 0, 0 }),
                           42, { 0, 0, 0, 0 }) },
    };

    const auto tone = lkunit::tone16 (frames);
    const auto* expected = static_cast<const juce::int16*> (tone.getData());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String error;
        auto reader = lk::openOutsideAudio (c.file, error);
        ASSERT_NE (reader, nullptr) << error;
        EXPECT_EQ (error, "");
        EXPECT_EQ (reader->lengthInSamples, frames);
        EXPECT_EQ (reader->numChannels, 1u);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ (reader->metadataValues.size(), 0) << "the reader parsed metadata: " << reader->metadataValues.getDescription();

        juce::AudioBuffer<float> audio (1, frames + 100);
        audio.clear();
        reader->read (&audio, 0, frames + 100, 0, true, true);
        int wrong = 0;

        for (int i = 0; i < frames; ++i)
            wrong += audio.getSample (0, i) == (float) expected[i] / 32768.0f ? 0 : 1;

        EXPECT_EQ (wrong, 0) << "every sample is the file's";
        EXPECT_EQ (audio.findMinMax (0, frames, 100), juce::Range<float> (0.0f, 0.0f)) << "nothing past the audio";
    }

    // A session naming the nested take and the piped one opens with both (it once ended
    // the window at every open).
    const auto folder = temp.folder.getChildFile ("session");
    folder.createDirectory();
    juce::String error;
    {
        lk::Chapter saved;
        saved.setSampleRate (44100.0);

        for (const auto* name : { "nested axml.wav", "ffmpeg pipe.wav" })
        {
            const auto take = folder.getChildFile (name);
            ASSERT_TRUE (outside.getChildFile (name).copyFileTo (take));
            saved.replaceRange (saved.length(), saved.length(), saved.addTake (take, lk::openTakeReader (take), nullptr), 0, frames, false);
        }

        ASSERT_TRUE (lk::saveChapter (saved, folder, "t", error)) << error;
    }

    lk::Chapter loaded;
    juce::String title;
    EXPECT_TRUE (lk::loadChapter (loaded, folder, title, error)) << error;
    EXPECT_EQ (loaded.takes.size(), 2u);
    EXPECT_EQ (loaded.length(), 2 * frames);
}

TEST (OutsideAudio, AnEmptyDataChunkFollowedByChunksHoldsNoAudioWhateverItsRiffSize)
{
    // A data size of 0 is believed when what follows it walks as chunks to the end: those
    // chunks' bytes are no audio, under a true RIFF size or one a writer left unwritten.
    // A take of it opens empty; from outside it is refused as holding no audio (once
    // opened, and "There is nothing to export yet." from a mode).
    lkunit::TempFolder temp;
    const auto text = [] (const char* t) { return juce::MemoryBlock (t, std::strlen (t)); };
    juce::MemoryBlock after (lkunit::riffChunk ("LIST", text ("INFOISFTsome writer's name")));
    const auto junk = lkunit::riffChunk ("JUNK", juce::MemoryBlock (301, true));
    after.append (junk.getData(), junk.getSize());

    const auto trueRiff = (juce::int64) (4 + 24 + 8 + after.getSize());

    for (const auto riff : { trueRiff, (juce::int64) 0xffffffffLL, (juce::int64) 36, trueRiff + 1000 })
    {
        SCOPED_TRACE ("RIFF size " + juce::String (riff));
        const auto file = lkunit::wavWithChunks (temp.folder.getChildFile ("empty " + juce::String (riff) + ".wav"), 0, {}, after,
                                                 riff, 0);
        auto reader = lk::openTakeReader (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 0);

        juce::String error;
        EXPECT_EQ (lk::openOutsideAudio (file, error), nullptr);
        EXPECT_EQ (error, file.getFileName() + " holds no audio.");
    }
}

TEST (OutsideAudio, ChunksAreFoundWhereverTheyLieAndSizesThatHoldNoFrameOverAudioReadIt)
{
    // Zero bytes between chunks (ffmpeg walks them as empty chunks, 8 bytes at a time), an
    // empty chunk of a name the framework's reader does not know, a data chunk before the
    // format chunk: the reader ended its walk at the first two, and counted the third as no
    // frames ("There is nothing to export yet."). Sizes that hold no frame over the audio
    // that follows them, an AIFF counting past its sound chunk, an offset inside it: each
    // read as the file holds it, to ffmpeg's samples where ffmpeg reads it.
    lkunit::TempFolder temp;
    const auto ffmpeg = lkunit::findProgram ("ffmpeg");
    constexpr int frames = 4410;
    const auto tone = lkunit::tone16 (frames);
    const auto swapped = lkunit::byteSwapped16 (tone);
    const auto data = lkunit::riffChunk ("data", tone);
    const auto format = monoFormatChunk();
    const juce::MemoryBlock eight (8, true), ninetySix (96, true), twentyFour (24, true);

    struct Case
    {
        juce::File file;
        int firstFrame;         // the tone's frame the file's audio starts at
        bool ffmpegReadsIt;
    };

    const auto at = [&] (const char* name) { return temp.folder.getChildFile (name); };
    const Case cases[] = {
        { wavOfChunks (at ("8 zero bytes between.wav"), { format, eight, data }), 0, true },
        { wavOfChunks (at ("96 zero bytes between.wav"), { format, ninetySix, data }), 0, true },
        { wavOfChunks (at ("empty JUNK between.wav"), { format, chunkHeader ("JUNK", 0), data }), 0, true },
        { wavOfChunks (at ("empty LIST and zeros between.wav"), { format, chunkHeader ("LIST", 0), eight, data }), 0, false },
        { wavOfChunks (at ("8 zero bytes first.wav"), { eight, format, data }), 0, true },
        { wavOfChunks (at ("24 zero bytes first.wav"), { twentyFour, format, data }), 0, true },
        { wavOfChunks (at ("data first.wav"), { data, format }), 0, true },
        { wavOfChunks (at ("data, zeros, fmt.wav"), { data, eight, format }), 0, true },
        { wavOfChunks (at ("data size 1.wav"), { format, chunkHeader ("data", 1), tone }), 0, false },
        { rf64Claiming (at ("rf64 data size 0.wav"), 0, tone), 0, false },
        { rf64Claiming (at ("rf64 data size 1.wav"), 1, tone), 0, false },
        { aiffWithSound (at ("sound size 0.aiff"), frames, swapped, 0, 0), 0, false },
        { aiffWithSound (at ("sound size 8.aiff"), frames, swapped, 8, 0), 0, false },
        { aiffWithSound (at ("4 frames over.aiff"), frames + 4, swapped, -1, 0), 0, true },
        { aiffWithSound (at ("offset 1000.aiff"), frames, swapped, -1, 1000), 500, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        juce::String error;
        auto reader = lk::openOutsideAudio (c.file, error);
        ASSERT_NE (reader, nullptr) << error;
        ASSERT_EQ (reader->lengthInSamples, frames - c.firstFrame);

        juce::AudioBuffer<float> read (1, frames);
        ASSERT_TRUE (reader->read (&read, 0, (int) reader->lengthInSamples, 0, true, false));
        const auto* written = static_cast<const juce::int16*> (tone.getData());
        int wrong = 0;

        for (int i = 0; i < (int) reader->lengthInSamples; ++i)
            wrong += read.getSample (0, i) != (float) written[i + c.firstFrame] / 32768.0f ? 1 : 0;

        EXPECT_EQ (wrong, 0) << "samples unlike the ones written";

        if (c.ffmpegReadsIt && ffmpeg.existsAsFile())
        {
            juce::MemoryBlock decoded;
            ASSERT_TRUE (lkunit::decodeToFloats (ffmpeg, c.file, temp.folder.getChildFile ("decoded.raw"), decoded));
            ASSERT_EQ (decoded.getSize(), (size_t) reader->lengthInSamples * sizeof (float));
            EXPECT_EQ (std::memcmp (decoded.getData(), read.getReadPointer (0), decoded.getSize()), 0) << "unlike ffmpeg's samples";
        }
    }
}

TEST (OutsideAudio, AFileThatHoldsNoAudioIsRefusedNamingIt)
{
    // A format chunk and nothing after it, data sizes of 0 over nothing, an AIFF counting
    // no frames: "There is nothing to export yet." from a mode, exit 3, as if a run had
    // failed. From outside each is refused as a file, every way in.
    lkunit::TempFolder temp;
    const auto at = [&] (const char* name) { return temp.folder.getChildFile (name); };
    std::vector<juce::File> files {
        wavOfChunks (at ("format only.wav"), { monoFormatChunk() }),
        wavOfChunks (at ("empty data.wav"), { monoFormatChunk(), chunkHeader ("data", 0) }),
        rf64Claiming (at ("empty rf64.wav"), 0, {}),
        aiffWithSound (at ("no frames.aiff"), 0, {}, -1, 0),
    };

    // An Ogg Vorbis stream of its three headers and no audio, as ffmpeg writes one.
    if (const auto ffmpeg = lkunit::findProgram ("ffmpeg"); ffmpeg.existsAsFile())
    {
        const auto ogg = at ("headers only.ogg");
        juce::String output;
        ASSERT_TRUE (lkunit::runProgram ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                           "anullsrc=r=44100:cl=mono", "-t", "0", "-c:a", "libvorbis", ogg.getFullPathName() },
                                         output)) << output;
        files.push_back (ogg);
    }

    const auto folder = temp.folder.getChildFile ("session");
    folder.createDirectory();

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto sentence = file.getFileName() + " holds no audio.";
        auto take = lk::openTakeReader (file);
        ASSERT_NE (take, nullptr) << "a take of no audio opens";
        EXPECT_EQ (take->lengthInSamples, 0);

        juce::String error;
        EXPECT_EQ (lk::openOutsideAudio (file, error), nullptr);
        EXPECT_EQ (error, sentence);

        lk::PreparedImport prepared;
        EXPECT_FALSE (lk::prepareImport (file, lk::planImport (44100.0, false, 44100.0), folder, prepared, error));
        EXPECT_EQ (error, sentence);
    }
}

TEST (OutsideAudio, APipedWavPastWhatItsSizeWordsCanSayIsReadToItsEnd)
{
    // ffmpeg's and SoX's placeholders on a pipe, with 4.5 GB of audio behind them: past
    // 4 GiB (and, for SoX, past its 2 GiB placeholder) the header cannot say where the
    // audio ends, which was read as the end. The files are sparse: only their first and
    // last blocks take disk. True sizes are read as they say, to the byte.
    lkunit::TempFolder temp;
    constexpr int frames = 1000;
    constexpr juce::int64 size = 4500000000LL;
    const auto tone = lkunit::tone16 (frames);

    struct Case
    {
        const char* what;
        juce::int64 riffSize, dataSize;
        juce::int64 audioBytes;
    };

    const Case cases[] = {
        { "ffmpeg's sizes on a pipe", 0xffffffffLL, 0xffffffffLL, size - 44 },
        { "SoX's sizes on a pipe",    0x7ffff024LL, 0x7ffff000LL, size - 44 },
        { "a dead recorder's sizes, both 0", 0, 0, size - 44 },
        { "a true size that is SoX's placeholder, more chunks in its RIFF", 0x7ffff024LL + 64, 0x7ffff000LL, 0x7ffff000LL },
        { "true sizes, less than the file holds", 36 + 0x7ffff002LL, 0x7ffff002LL, 0x7ffff002LL },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = lkunit::wavWithChunks (temp.folder.getChildFile (juce::String (c.what) + ".wav"), frames, {}, {},
                                                 c.riffSize, c.dataSize);

        // The tone again at the very end, the rest a hole that reads as silence.
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (out.setPosition (size - (juce::int64) tone.getSize()));
            ASSERT_TRUE (out.write (tone.getData(), tone.getSize()));
        }

        ASSERT_EQ (file.getSize(), size);
        juce::String error;
        auto reader = lk::openOutsideAudio (file, error);
        ASSERT_NE (reader, nullptr) << error;
        EXPECT_EQ (reader->lengthInSamples, c.audioBytes / 2);

        // The last frames the reader counts are the file's last bytes, or silence of the
        // hole where the true size ends before them.
        const auto endsAtTheFile = c.audioBytes == size - 44;
        juce::AudioBuffer<float> audio (1, frames);
        audio.clear();
        ASSERT_TRUE (reader->read (&audio, 0, frames, reader->lengthInSamples - frames, true, true));
        const auto* expected = static_cast<const juce::int16*> (tone.getData());
        int wrong = 0;

        for (int i = 0; i < frames; ++i)
            wrong += audio.getSample (0, i) == (endsAtTheFile ? (float) expected[i] / 32768.0f : 0.0f) ? 0 : 1;

        EXPECT_EQ (wrong, 0);

        // A pass's copy of the reader, opened as this one was, counts the same frames.
        juce::AudioFormatManager formats;
        lk::registerReadableFormats (formats);
        const auto copy = lk::reopenTakeReader (formats, file, lk::TakeOpening::of (*reader));
        ASSERT_NE (copy, nullptr);
        EXPECT_EQ (copy->lengthInSamples, reader->lengthInSamples);
        file.deleteFile();
    }
}

TEST (OutsideAudio, AFlacIsReadOnlyWhenEveryFrameIsWhatItsStreamHeaderSays)
{
    // STREAMINFO against the first frame's header: other channels crashed the decoder
    // (2, 3 or 8 over mono frames), another sample size scaled every sample (32 bits over
    // 16 mastered to silence, 8 over 16 to noise), another rate played every sample at
    // another speed (the frames of 44.1 kHz say so in their own headers).
    lkunit::TempFolder temp;
    const auto unlike = " is damaged: its header gives other channels, sample size or rate than its audio has.";

    struct Case { int channels, bits, rate; bool opens; };
    const Case cases[] = {
        { 1, 16, 44100, true }, { 2, 16, 44100, false }, { 3, 16, 44100, false }, { 8, 16, 44100, false },
        { 1, 32, 44100, false }, { 1, 24, 44100, false }, { 1, 8, 44100, false }, { 2, 24, 44100, false },
        { 1, 16, 48000, false }, { 1, 16, 22050, false },
    };

    for (const auto& c : cases)
    {
        const auto file = lkunit::flacWithStreamHeader (temp.folder.getChildFile (juce::String (c.channels) + " channels "
                                                                                  + juce::String (c.bits) + " bits "
                                                                                  + juce::String (c.rate) + " Hz.flac"),
                                                        c.channels, c.bits, c.rate);
        SCOPED_TRACE (file.getFileName());
        auto reader = lk::openTakeReader (file);
        EXPECT_EQ (reader != nullptr, c.opens);
        EXPECT_EQ (lk::damagedFileSentence (file), c.opens ? juce::String() : file.getFileName() + unlike);

        juce::String error;
        EXPECT_EQ (lk::openOutsideAudio (file, error) != nullptr, c.opens);
        EXPECT_EQ (error, c.opens ? juce::String() : file.getFileName() + unlike);

        // (Its samples are not read here: the framework's FLAC reader shifts negative
        // samples, which the sanitized run of these tests halts on.)
        if (reader != nullptr)
        {
            EXPECT_EQ (reader->lengthInSamples, 22050);
            EXPECT_EQ (reader->numChannels, 1u);
            EXPECT_EQ (reader->bitsPerSample, 16u);
            EXPECT_EQ (reader->sampleRate, 44100.0);
        }
    }

    // Later frames unlike the stream header: stereo turning mono half way (the decoder
    // crashed there), its mono frames numbered on from the stereo ones or from 0 again.
    for (const auto renumbered : { true, false })
    {
        const auto file = lkunit::flacTurningMono (temp.folder.getChildFile (renumbered ? "renumbered.flac" : "numbered afresh.flac"),
                                                   renumbered);
        SCOPED_TRACE (file.getFileName());
        EXPECT_EQ (lk::openTakeReader (file), nullptr);
        EXPECT_EQ (lk::damagedFileSentence (file), file.getFileName() + unlike);
    }

    // Honest FLACs of minutes of noise from other writers, whose coded audio holds many
    // frame syncs by chance (some with a check byte that holds), open whole.
    struct Writer { const char* program; const char* file; juce::StringArray before, after; juce::int64 frames; unsigned int channels; };
    const Writer writers[] = {
        { "sox", "sox.flac", { "-n", "-r", "44100", "-c", "1", "-b", "16" }, { "synth", "240", "whitenoise", "vol", "0.5" },
          240 * 44100, 1 },
        { "sox", "sox stereo 24 bits.flac", { "-n", "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "120", "pinknoise" },
          120 * 48000, 2 },
        { "ffmpeg", "ffmpeg.flac", { "-v", "error", "-nostdin", "-f", "lavfi", "-i", "anoisesrc=d=240:c=white:r=44100:a=0.5",
                                     "-c:a", "flac" }, {},
          240 * 44100, 1 },
    };

    for (const auto& w : writers)
    {
        const auto program = lkunit::findProgram (w.program);
        ASSERT_TRUE (program.existsAsFile()) << w.program << " is not installed";

        const auto file = temp.folder.getChildFile (w.file);
        juce::StringArray arguments (program.getFullPathName());
        arguments.addArray (w.before);
        arguments.add (file.getFullPathName());
        arguments.addArray (w.after);
        SCOPED_TRACE (arguments.joinIntoString (" "));
        juce::String output;
        ASSERT_TRUE (lkunit::runProgram (arguments, output)) << output;

        // The coded noise holds hundreds of syncs that start no frame.
        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data));
        size_t metadataBytes = 0, syncs = 0;
        const auto frames = lkunit::flacFrames (data, metadataBytes);
        const auto* bytes = static_cast<const juce::uint8*> (data.getData());

        for (size_t i = metadataBytes; i + 1 < data.getSize(); ++i)
            syncs += bytes[i] == 0xff && (bytes[i + 1] & 0xfe) == 0xf8 ? 1 : 0;

        EXPECT_GT (syncs, frames.size() + 200);

        auto reader = lk::openTakeReader (file);
        ASSERT_NE (reader, nullptr) << lk::damagedFileSentence (file);
        EXPECT_EQ (reader->lengthInSamples, w.frames);
        EXPECT_EQ (reader->numChannels, w.channels);
        EXPECT_EQ (lk::damagedFileSentence (file), "");
    }

    // The chance that noise above meets once in a hundred files, made certain: a sync in
    // frame 2's coded audio whose check byte holds, carrying frame 2's own number (so it
    // follows on from frame 1) and giving two channels. One such header is no change of
    // the stream: the frames after it are the stream's again.
    {
        std::vector<juce::int16> written;
        const auto file = lkunit::flacWithFalseSync (temp.folder.getChildFile ("false sync.flac"), 8, written);
        auto reader = lk::openTakeReader (file);
        ASSERT_NE (reader, nullptr) << lk::damagedFileSentence (file);
        ASSERT_EQ (reader->lengthInSamples, (juce::int64) written.size());

        juce::AudioBuffer<float> audio (1, (int) written.size());
        ASSERT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), 0, true, true));
        int wrong = 0;

        for (size_t i = 0; i < written.size(); ++i)
            wrong += audio.getSample (0, (int) i) == (float) written[i] / 32768.0f ? 0 : 1;

        EXPECT_EQ (wrong, 0);
    }
}

//==============================================================================
TEST (EngineInput, SamplesThatAreNotNumbersEnterAsSilence)
{
    lkunit::TempFolder temp;
    constexpr int length = 44100 * 6;
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* what;
        std::function<float (int)> sample;
        juce::int64 silenced;
    };

    const Case cases[] = {
        { "one NaN at 2 s and an infinity at 4 s",
          [=] (int i) { return i == 88200 ? nan : i == 176400 ? -inf : voice (i); }, 2 },
        { "nothing but NaN", [=] (int) { return nan; }, length },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = lkunit::writeWav (temp.folder.getChildFile ("poisoned.wav"), length, c.sample);
        lk::Chapter chapter;
        layFile (chapter, file);

        lk::AcxResult result;
        juce::String error;
        ASSERT_TRUE (lk::masterChapter (chapter, temp.folder.getChildFile ("masters"), {}, result, error, nullptr)) << error;
        EXPECT_EQ (result.silencedSamples, c.silenced);
        EXPECT_TRUE (std::isfinite (result.rms) && std::isfinite (result.peak) && std::isfinite (result.floor));

        juce::AudioBuffer<float> out (1, length);
        chapter.read (out, length, 0);
        int notFinite = 0;
        double lastSecond = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto x = out.getSample (0, i);
            notFinite += std::isfinite (x) ? 0 : 1;

            if (i >= length - 44100 && std::isfinite (x))
                lastSecond = std::max (lastSecond, (double) std::abs (x));
        }

        EXPECT_EQ (notFinite, 0);

        // What follows a bad sample is mastered as it would have been, not silenced.
        if (c.silenced < length)
            EXPECT_GT (lastSecond, 0.01);
        else
            EXPECT_EQ (lastSecond, 0.0);

        temp.folder.getChildFile ("masters").deleteRecursively();
    }
}

TEST (EngineInput, ALiveChainHeardOneNaNGoesOnAsBefore)
{
    // Played and warmed up: a NaN in either reaches the engine as silence, so what
    // follows it is processed as though it had never been there.
    for (const auto warm : { false, true })
    {
        SCOPED_TRACE (warm ? "in the warm-up" : "while playing");
        lk::PreviewChain poisoned, clean;

        for (auto* chain : { &poisoned, &clean })
        {
            chain->prepare (44100.0, 1);
            chain->setPending (lk::MasterSettings(), false, false);
            chain->enabled = true;
        }

        juce::AudioBuffer<float> leadIn (1, 8192);
        for (int i = 0; i < 8192; ++i)
            leadIn.setSample (0, i, voice (i));

        auto withNaN = leadIn;
        withNaN.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
        leadIn.setSample (0, 1000, 0.0f);

        if (warm)
        {
            poisoned.warmUp (withNaN);
            clean.warmUp (leadIn);
        }

        juce::AudioBuffer<float> a (1, 512), b (1, 512);
        int notFinite = 0;
        double louder = 0.0;

        for (int block = 0; block < 40; ++block)
        {
            for (int i = 0; i < 512; ++i)
            {
                const auto x = voice (8192 + block * 512 + i);
                a.setSample (0, i, ! warm && block == 3 && i == 100 ? std::numeric_limits<float>::infinity() : x);
                b.setSample (0, i, ! warm && block == 3 && i == 100 ? 0.0f : x);
            }

            poisoned.process (a.getArrayOfWritePointers(), 1, 512);
            clean.process (b.getArrayOfWritePointers(), 1, 512);

            for (int i = 0; i < 512; ++i)
            {
                notFinite += std::isfinite (a.getSample (0, i)) ? 0 : 1;
                louder = std::max (louder, (double) std::abs (a.getSample (0, i) - b.getSample (0, i)));
            }
        }

        EXPECT_EQ (notFinite, 0);
        EXPECT_EQ (louder, 0.0) << "the same as the chain that heard silence there";
    }
}

//==============================================================================
TEST (MasterSettings, AFieldStoresAValueAsItsKindAndAHugeAmountIndexStaysAnInt)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Case { const char* key; double given, stored; };
    const Case cases[] = {
        { "roll", 0.5, 1.0 },     { "lim", 0.0, 0.0 },        { "target", -25.25, -25.25 },
        { "cAmt", 2.9, 2.0 },     { "cAmt", -2.9, -2.0 },     { "cAmt", 1.0e300, 1.0e9 },
        { "cAmt", -1.0e300, -1.0e9 }, { "cAmt", nan, 0.0 },
    };

    for (const auto& c : cases)
    {
        const auto* field = lk::findMasterField (c.key);
        ASSERT_NE (field, nullptr) << c.key;
        lk::MasterSettings s;
        field->set (s, c.given);
        EXPECT_EQ (field->get (s), c.stored) << c.key << " given " << c.given;
    }

    EXPECT_EQ (lk::findMasterField ("Target"), nullptr) << "keys are matched exactly";
    EXPECT_EQ (lk::findMasterField (""), nullptr);

    const auto fresh = lk::defaultMasterSettings();
    const lk::MasterSettings constructed;

    for (const auto& f : lk::masterFields)
        EXPECT_EQ (f.get (fresh), f.get (constructed)) << f.key;
}

TEST (MasterSettings, ValuesThatAreNotFiniteOrOutOfRangeAreRefusedBeforeAnythingIsWritten)
{
    EXPECT_EQ (lk::masterSettingsProblem ({}), "") << "the defaults are good";

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        std::function<void (lk::MasterSettings&)> change;
        const char* problem;
    };

    const Case cases[] = {
        { [=] (lk::MasterSettings& s) { s.deessAmt = nan; },     "deessAmt takes a number from 0 to 12." },
        { [=] (lk::MasterSettings& s) { s.deessAmt = -1e300; },  "deessAmt takes a number from 0 to 12." },
        { [=] (lk::MasterSettings& s) { s.rollHz = inf; },       "rollHz takes a number from 20 to 200." },
        { [=] (lk::MasterSettings& s) { s.rollHz = 10.0; },      "rollHz takes a number from 20 to 200." },
        { [=] (lk::MasterSettings& s) { s.dcAmt = 0.0; },        "dcAmt takes a number from 1 to 10." },
        { [=] (lk::MasterSettings& s) { s.nrDb = 24.5; },        "nrDb takes a number from 0 to 24." },
        { [=] (lk::MasterSettings& s) { s.cAmt = 7; },           "cAmt takes a number from 0 to 3." },
        { [=] (lk::MasterSettings& s) { s.deessHz = 20000.0; },  "deessHz takes a number from 3000 to 10000." },
        { [=] (lk::MasterSettings& s) { s.gLevel = 3.0; },       "gLevel takes a number from -80 to 0." },
        { [=] (lk::MasterSettings& s) { s.gAmt = -inf; },        "gAmt takes a number from 0 to 60." },
        { [=] (lk::MasterSettings& s) { s.target = -40.0; },     "target takes a number from -30 to -12." },
        { [=] (lk::MasterSettings& s) { s.ceiling = 0.5; }, "ceiling takes a number from -12 to 0." },
    };

    lkunit::TempFolder temp;
    const auto file = lkunit::writeWav (temp.folder.getChildFile ("take.wav"), 44100, voice);
    const auto masters = temp.folder.getChildFile ("masters");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.problem);
        lk::MasterSettings settings;
        c.change (settings);
        EXPECT_EQ (lk::masterSettingsProblem (settings), c.problem);

        lk::Chapter chapter;
        layFile (chapter, file);
        const auto before = lk::Chapter::textOf (chapter.snapshot());

        lk::AcxResult result;
        juce::String error;
        EXPECT_FALSE (lk::masterChapter (chapter, masters, settings, result, error, nullptr));
        EXPECT_EQ (error, c.problem);
        EXPECT_FALSE (lk::masterRange (chapter, masters, settings, 0, 1000, error, nullptr));
        EXPECT_EQ (error, c.problem);
        EXPECT_EQ (lk::Chapter::textOf (chapter.snapshot()), before);
        EXPECT_EQ (filesIn (masters), 0);
    }
}

TEST (ExportSettings, ARateNoInterfaceUsesIsRefusedAndNothingIsWritten)
{
    lkunit::TempFolder temp;
    lk::Chapter chapter;
    layFile (chapter, lkunit::writeWav (temp.folder.getChildFile ("take.wav"), 44100, voice));
    const auto target = temp.folder.getChildFile ("out").getChildFile ("chapter.wav");
    target.getParentDirectory().createDirectory();

    struct Case { double rate; juce::String error; };
    const Case cases[] = {
        { 1.0e300, "The export rate, 1e+300 Hz, is not a rate audio interfaces use." },
        { 1.0,     "The export rate, 1 Hz, is not a rate audio interfaces use." },
    };

    for (const auto& c : cases)
    {
        lk::ExportSettings settings;
        settings.format = 0;
        settings.exportRate = c.rate;
        lk::AcxResult result;
        juce::String error;
        EXPECT_FALSE (lk::exportChapter (chapter, target, settings, result, error, nullptr));
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (filesIn (temp.folder.getChildFile ("out")), 0);
    }

    // Not a number, or none, stays the 44100 it always meant.
    lk::ExportSettings settings;
    settings.format = 0;
    settings.exportRate = std::numeric_limits<double>::quiet_NaN();
    lk::AcxResult result;
    juce::String error;
    EXPECT_TRUE (lk::exportChapter (chapter, target, settings, result, error, nullptr)) << error;
    EXPECT_EQ (result.sampleRate, 44100.0);
}
