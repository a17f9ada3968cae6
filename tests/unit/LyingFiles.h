// Audio files whose headers say what the file cannot hold, written byte by byte
// or patched after a real writer: a WAV or RF64 claiming far more audio than
// it carries, a rate no audio interface runs at, a FLAC and an MP3 whose
// stream headers claim hours, a FLAC whose stream header gives other channels or
// bits than its frames. And files whose headers are true but hostile: metadata
// nested 50,000 deep or counting tens of thousands of entries, the sizes a
// writer on a pipe leaves, and channel counts past what any reader reads.

#pragma once

#include "Mp3Frames.h"
#include "Mp3Writer.h"
#include "ReadFailure.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace lkunit
{

/** A PCM "fmt " chunk, header and all. */
inline void writeFmtChunk (juce::MemoryOutputStream& out, int channels, int rate, int bits)
{
    const auto blockAlign = (juce::uint16) (juce::jmax (1, channels) * bits / 8);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt (rate * blockAlign);
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bits);
}

/** Ends a hand-made file with bytes of noise (the same for a seed) and writes it as file. */
inline juce::File withNoiseWrittenAs (juce::MemoryOutputStream& out, int noiseBytes, int seed, const juce::File& file)
{
    juce::Random random (seed);
    for (int i = 0; i < noiseBytes; ++i)
        out.writeByte ((char) random.nextInt (256));

    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

/** A WAV written byte by byte, so its header can say what a real writer never would. */
inline juce::File handMadeWav (const juce::File& file, int channels, int rate, int bits, juce::uint32 claimedDataBytes,
                               int actualDataBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (juce::uint32) juce::jmin ((juce::uint64) 0xffffffffu, 36 + (juce::uint64) claimedDataBytes));
    out.write ("WAVE", 4);
    writeFmtChunk (out, channels, rate, bits);
    out.write ("data", 4);
    out.writeInt ((int) claimedDataBytes);
    return withNoiseWrittenAs (out, actualDataBytes, 3, file);
}

/** A 96-byte RF64 whose ds64 chunk claims 2^62 bytes of 16-bit mono audio. */
inline juce::File rf64ClaimingExabytes (const juce::File& file)
{
    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVEds64", 8);
    out.writeInt (28);
    out.writeInt64 ((juce::int64) 1 << 62);    // RIFF size
    out.writeInt64 ((juce::int64) 1 << 62);    // data size
    out.writeInt64 ((juce::int64) 1 << 61);    // sample count
    out.writeInt (0);                          // no table
    writeFmtChunk (out, 1, 44100, 16);
    out.write ("data", 4);
    out.writeInt (-1);
    out.writeRepeatedByte (0, 16);

    jassert (out.getDataSize() == 96);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

/** An 88 KB WAV with a chunk before its audio that claims more than the file holds: a
    LIST of 0xFFFFFFF0 bytes, or a cue chunk of 0x7FFFFFF0 bytes counting 2^31 - 1 cues. */
inline juce::File wavWithLyingChunk (const juce::File& file, bool cues)
{
    juce::MemoryOutputStream chunk;

    if (cues)
    {
        chunk.write ("cue ", 4);
        chunk.writeInt (0x7ffffff0);
        chunk.writeInt (0x7fffffff);
        chunk.writeRepeatedByte (0, 24);
    }
    else
    {
        chunk.write ("LIST", 4);
        chunk.writeInt ((int) 0xfffffff0u);
        chunk.write ("INFOINAM", 8);
        chunk.writeInt (4);
        chunk.write ("abcd", 4);
    }

    constexpr int audioBytes = 88200;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (4 + 24 + chunk.getDataSize() + 8 + audioBytes));
    out.write ("WAVE", 4);
    writeFmtChunk (out, 1, 44100, 16);
    out.write (chunk.getData(), chunk.getDataSize());
    out.write ("data", 4);
    out.writeInt (audioBytes);
    return withNoiseWrittenAs (out, audioBytes, 5, file);
}

/** Writes the audio as a 16-bit 44.1 kHz FLAC of its channels with JUCE's writer; false
    when no writer could be made. */
inline bool writeFlac (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), 44100.0,
                                                                           (unsigned int) audio.getNumChannels(), 16, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** Writes mono audio as a 16-bit mono 44.1 kHz FLAC with JUCE's writer. */
inline bool writeMonoFlac (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    jassert (audio.getNumChannels() == 1);
    return writeFlac (file, audio);
}

/** Writes the audio as a 16-bit mono FLAC with JUCE's writer, then sets the 36-bit frame
    count its STREAMINFO ends at byte 25 of the file with. */
inline juce::File flacClaiming (const juce::File& file, const juce::AudioBuffer<float>& audio,
                                const std::function<juce::uint64 (juce::int64 fileBytes)>& claim)
{
    if (! writeMonoFlac (file, audio))
        return file;

    juce::MemoryBlock data;
    file.loadFileAsData (data);
    const auto frames = claim ((juce::int64) data.getSize());
    data[21] = (char) ((data[21] & 0xf0) | (char) ((frames >> 32) & 0x0f));

    for (int i = 0; i < 4; ++i)
        data[(size_t) (22 + i)] = (char) ((frames >> (24 - 8 * i)) & 0xff);

    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

/** A real FLAC of a tenth of a second whose stream header then claims 2^36 - 1 samples. */
inline juce::File bogusFlac (const juce::File& file)
{
    juce::AudioBuffer<float> audio (1, 4410);

    for (int i = 0; i < 4410; ++i)
        audio.setSample (0, i, 0.3f * std::sin (0.05f * (float) i));

    return flacClaiming (file, audio, [] (juce::int64) { return ((juce::uint64) 1 << 36) - 1; });
}

/** Three seconds of noise as FLAC whose stream header then claims 400 frames for each
    byte of the file: within what a byte of FLAC may hold, so only its frames tell. */
inline juce::File flacClaimingHours (const juce::File& file)
{
    juce::AudioBuffer<float> audio (1, 3 * 44100);
    juce::Random random (7);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.3f * (random.nextFloat() - 0.5f));

    return flacClaiming (file, audio, [] (juce::int64 bytes) { return (juce::uint64) bytes * 400; });
}

/** Half a second of MP3 from the system's LAME whose tag frame then claims 2^31 - 1
    frames (some 15 days at 44.1 kHz); an invalid file when LAME is missing. */
inline juce::File mp3ClaimingDays (const juce::File& file)
{
    juce::MemoryBlock block;
    {
        lk::Mp3Writer writer (new juce::MemoryOutputStream (block, false), 44100.0, 1, 128);
        juce::AudioBuffer<float> audio (1, 22050);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, 0.3f * std::sin (0.05f * (float) i));

        writer.writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    // The tag frame's "Xing" or "Info" is followed by its flags, then the frame count.
    auto* bytes = static_cast<char*> (block.getData());

    for (size_t i = 0; i + 12 <= block.getSize(); ++i)
    {
        if (std::memcmp (bytes + i, "Xing", 4) == 0 || std::memcmp (bytes + i, "Info", 4) == 0)
        {
            bytes[i + 7] = (char) (bytes[i + 7] | 1);
            const char frames[4] = { 0x7f, (char) 0xff, (char) 0xff, (char) 0xff };
            std::memcpy (bytes + i + 8, frames, 4);
            break;
        }
    }

    file.getParentDirectory().createDirectory();
    file.replaceWithData (block.getData(), block.getSize());
    return file;
}

/** What a refusal of mp3ClaimingDays' file says after its name: where its frames end, and
    the 2^31 - 1 frames its info frame counts. */
inline juce::String mp3ClaimingDaysSentence (const juce::File& file)
{
    juce::FileInputStream in (file);
    const auto walked = lk::walkMp3Frames (in);
    const auto held = walked.frames != nullptr ? walked.frames->held : (juce::int64) -1;
    return " is cut short: its audio ends at " + lk::describeTime (held, 44100.0) + ", before the "
         + lk::describeTime ((juce::int64) 0x7fffffff * 1152, 44100.0) + " its header counts.";
}

//==============================================================================
/** A chunk of a RIFF file: its name, its size, its bytes and the pad byte an odd size takes. */
inline juce::MemoryBlock riffChunk (const char* id, const juce::MemoryBlock& body)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    out.writeInt ((int) body.getSize());
    out.write (body.getData(), body.getSize());

    if ((body.getSize() & 1) != 0)
        out.writeByte (0);

    return out.getMemoryBlock();
}

/** One element nested depth deep, "<a><a>...</a></a>", as an axml or iXML chunk carries XML. */
inline juce::MemoryBlock nestedXml (int depth)
{
    juce::MemoryOutputStream out;

    for (int i = 0; i < depth; ++i)
        out.write ("<a>", 3);

    for (int i = 0; i < depth; ++i)
        out.write ("</a>", 4);

    return out.getMemoryBlock();
}

/** The body of a "cue " chunk of count cue points, one a sample apart. */
inline juce::MemoryBlock cuePoints (int count)
{
    juce::MemoryOutputStream out;
    out.writeInt (count);

    for (int i = 0; i < count; ++i)
    {
        out.writeInt (i + 1);       // identifier
        out.writeInt (i);           // position
        out.write ("data", 4);
        out.writeInt (0);           // chunk start
        out.writeInt (0);           // block start
        out.writeInt (i);           // sample offset
    }

    return out.getMemoryBlock();
}

/** The body of a LIST "adtl" chunk of count labels. */
inline juce::MemoryBlock labelList (int count)
{
    juce::MemoryOutputStream out;
    out.write ("adtl", 4);

    for (int i = 0; i < count; ++i)
    {
        out.write ("labl", 4);
        out.writeInt (8);
        out.writeInt (i + 1);
        out.write ("cue", 4);       // with its terminating zero
    }

    return out.getMemoryBlock();
}

/** The 16-bit mono samples of frames of a tone, the same for a length. */
inline juce::MemoryBlock tone16 (int frames)
{
    juce::MemoryOutputStream out;

    for (int i = 0; i < frames; ++i)
        out.writeShort ((short) juce::roundToInt (9000.0 * std::sin (0.031 * i)));

    return out.getMemoryBlock();
}

/** The 16-bit samples given, each with its two bytes swapped: an AIFF's big-endian order. */
inline juce::MemoryBlock byteSwapped16 (const juce::MemoryBlock& samples)
{
    juce::MemoryBlock swapped (samples);
    auto* bytes = static_cast<char*> (swapped.getData());

    for (size_t i = 0; i + 1 < swapped.getSize(); i += 2)
        std::swap (bytes[i], bytes[i + 1]);

    return swapped;
}

/** Puts the bytes given into the file at the offset, as a hex editor would. */
inline juce::File patched (const juce::File& file, juce::int64 offset, std::initializer_list<juce::uint8> bytes)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    jassert (offset >= 0 && (size_t) offset + bytes.size() <= data.getSize());
    std::copy (bytes.begin(), bytes.end(), static_cast<juce::uint8*> (data.getData()) + offset);
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

/** A 16-bit mono 44.1 kHz WAV of tone16 (frames) with chunks between its format and its
    audio, and after the audio; its RIFF and data chunks give the sizes said (-1: the true ones). */
inline juce::File wavWithChunks (const juce::File& file, int frames, const juce::MemoryBlock& before,
                                 const juce::MemoryBlock& after = {}, juce::int64 riffSize = -1, juce::int64 dataSize = -1)
{
    const auto audio = tone16 (frames);
    const auto trueRiff = (juce::int64) (4 + 24 + before.getSize() + 8 + audio.getSize() + after.getSize());

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (juce::uint32) (riffSize < 0 ? trueRiff : riffSize));
    out.write ("WAVE", 4);
    writeFmtChunk (out, 1, 44100, 16);
    out.write (before.getData(), before.getSize());
    out.write ("data", 4);
    out.writeInt ((int) (juce::uint32) (dataSize < 0 ? (juce::int64) audio.getSize() : dataSize));
    out.write (audio.getData(), audio.getSize());
    out.write (after.getData(), after.getSize());

    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

/** Writes an AIFF of the chunks given (COMM and any others) and then an SSND chunk over
    the (big-endian) audio bytes. */
inline juce::File aiffOver (const juce::File& file, juce::MemoryOutputStream& chunks, const void* audio, size_t audioBytes)
{
    chunks.write ("SSND", 4);
    chunks.writeIntBigEndian ((int) (8 + audioBytes));
    chunks.writeIntBigEndian (0);
    chunks.writeIntBigEndian (0);
    chunks.write (audio, audioBytes);

    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian ((int) (4 + chunks.getDataSize()));
    out.write ("AIFF", 4);
    out.write (chunks.getData(), chunks.getDataSize());

    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

/** A 16-bit mono 44.1 kHz AIFF of tone16 (frames, big-endian) with one chunk before its
    audio: a MARK or COMT chunk that counts `claimed` entries and holds one. */
inline juce::File aiffClaimingEntries (const juce::File& file, int frames, const char* id, int claimed)
{
    juce::MemoryOutputStream body;
    body.writeShortBigEndian ((short) claimed);

    if (std::strcmp (id, "MARK") == 0)
    {
        body.writeShortBigEndian (1);       // identifier
        body.writeIntBigEndian (0);         // position
        body.writeByte (1);                 // a Pascal string of one letter
        body.write ("a", 1);
    }
    else
    {
        body.writeIntBigEndian (0);         // time stamp
        body.writeShortBigEndian (0);       // marker
        body.writeShortBigEndian (2);       // text
        body.write ("ab", 2);
    }

    const auto samples = tone16 (frames);
    juce::MemoryOutputStream audio;

    for (size_t i = 0; i + 1 < samples.getSize(); i += 2)
    {
        audio.writeByte (samples[i + 1]);
        audio.writeByte (samples[i]);
    }

    juce::MemoryOutputStream chunks;
    chunks.write ("COMM", 4);
    chunks.writeIntBigEndian (18);
    chunks.writeShortBigEndian (1);
    chunks.writeIntBigEndian (frames);
    chunks.writeShortBigEndian (16);
    const juce::uint8 rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    chunks.write (rate44100, 10);
    chunks.write (id, 4);
    chunks.writeIntBigEndian ((int) body.getDataSize());
    chunks.write (body.getData(), body.getDataSize());
    return aiffOver (file, chunks, audio.getData(), audio.getDataSize());
}

/** A 44.1 kHz WAV whose fmt chunk gives `channels` channels of `bits` bits (PCM, or float
    when floating) as they are, however many, over the audio bytes given (the data chunk
    says their size). */
inline juce::File wavOfChannels (const juce::File& file, int channels, int bits, bool floating, const juce::MemoryBlock& audio)
{
    const auto frameBytes = (juce::int64) channels * bits / 8;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + audio.getSize()));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (floating ? 3 : 1);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt ((int) (juce::uint32) (44100 * frameBytes));
    out.writeShort ((short) frameBytes);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) audio.getSize());
    out.write (audio.getData(), audio.getSize());

    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

/** A 44.1 kHz AIFF whose COMM chunk gives `channels` channels of `bits` bits as they are,
    however many, and `frames` frames, over the (big-endian) audio bytes given. */
inline juce::File aiffOfChannels (const juce::File& file, int channels, int bits, int frames, const juce::MemoryBlock& audio)
{
    juce::MemoryOutputStream chunks;
    chunks.write ("COMM", 4);
    chunks.writeIntBigEndian (18);
    chunks.writeShortBigEndian ((short) channels);
    chunks.writeIntBigEndian (frames);
    chunks.writeShortBigEndian ((short) bits);
    const juce::uint8 rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    chunks.write (rate44100, 10);
    return aiffOver (file, chunks, audio.getData(), audio.getSize());
}

/** A true 16-bit mono 44.1 kHz FLAC of a tone from JUCE's writer whose STREAMINFO then
    gives `channels` channels, `bits` bits a sample and `rate` Hz: a field or two of its
    bits changed. */
inline juce::File flacWithStreamHeader (const juce::File& file, int channels, int bits, int rate = 44100)
{
    juce::AudioBuffer<float> audio (1, 22050);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.3f * std::sin (0.031f * (float) i));

    if (! writeMonoFlac (file, audio))
        return file;

    // STREAMINFO's byte 20 ends with 3 bits of channels - 1 and the high bit of bits - 1,
    // whose low 4 bits start byte 21.
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    // The 20 bits of the rate come before them, from byte 18.
    data[18] = (char) ((rate >> 12) & 0xff);
    data[19] = (char) ((rate >> 4) & 0xff);
    data[20] = (char) (((rate & 15) << 4) | ((channels - 1) << 1) | ((bits - 1) >> 4));
    data[21] = (char) ((data[21] & 0x0f) | (((bits - 1) & 15) << 4));
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

//==============================================================================
/** FLAC's checks, most significant bit first: CRC-8 with polynomial 0x07 over a frame's
    header, CRC-16 with polynomial 0x8005 over the whole frame. */
template <typename Word>
inline Word flacCrc (const juce::uint8* data, size_t numBytes, Word polynomial)
{
    constexpr int topBit = 8 * (int) sizeof (Word) - 1;
    Word crc = 0;

    for (size_t i = 0; i < numBytes; ++i)
        for (int bit = 7, byte = data[i]; bit >= 0; --bit)
            crc = (Word) ((((crc >> topBit) ^ (byte >> bit)) & 1) != 0 ? (crc << 1) ^ polynomial : crc << 1);

    return crc;
}

/** The frames of a FLAC whose first frame directly follows its metadata, each cut where
    the bytes before the next frame's sync end in their own CRC-16: a sync inside the coded
    audio does not. */
inline std::vector<juce::MemoryBlock> flacFrames (const juce::MemoryBlock& file, size_t& metadataBytes)
{
    const auto* data = static_cast<const juce::uint8*> (file.getData());
    const auto size = file.getSize();
    size_t at = 4;

    for (bool lastBlock = false; ! lastBlock && at + 4 <= size;)
    {
        lastBlock = (data[at] & 0x80) != 0;
        at += 4 + (((size_t) data[at + 1] << 16) | ((size_t) data[at + 2] << 8) | data[at + 3]);
    }

    metadataBytes = at;
    std::vector<juce::MemoryBlock> frames;

    for (size_t start = at, next = at + 2; next <= size; ++next)
    {
        const auto atSync = next == size || (next + 1 < size && data[next] == 0xff && (data[next + 1] & 0xfe) == 0xf8);

        if (atSync && flacCrc<juce::uint16> (data + start, next - start - 2, 0x8005) == ((data[next - 2] << 8) | data[next - 1]))
        {
            frames.emplace_back (data + start, next - start);
            start = next;
            next += 2;
        }
    }

    return frames;
}

/** The frame with its frame number made `number` (in FLAC's UTF-8 coding) and both its
    checks computed again, so the decoder takes it as that frame. */
inline juce::MemoryBlock flacFrameNumbered (const juce::MemoryBlock& frame, juce::uint32 number)
{
    const auto* p = static_cast<const juce::uint8*> (frame.getData());
    size_t codedBytes = 1;

    // The number's first byte has as many leading ones as the number has bytes (none: one).
    if ((p[4] & 0x80) != 0)
        for (int mask = 0x40; (p[4] & mask) != 0; mask >>= 1)
            ++codedBytes;
    const auto blockCode = p[2] >> 4, rateCode = p[2] & 15;
    const size_t extra = (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode >= 13 && rateCode <= 14 ? 2 : 0);

    juce::MemoryOutputStream out;
    out.write (p, 4);

    if (number < 0x80)
    {
        out.writeByte ((char) number);
    }
    else
    {
        int following = number < 0x800 ? 1 : number < 0x10000 ? 2 : number < 0x200000 ? 3 : number < 0x4000000 ? 4 : 5;
        out.writeByte ((char) ((0xff00 >> (following + 1)) | (number >> (6 * following))));

        while (--following >= 0)
            out.writeByte ((char) (0x80 | ((number >> (6 * following)) & 0x3f)));
    }

    out.write (p + 4 + codedBytes, extra);
    out.writeByte ((char) flacCrc<juce::uint8> (static_cast<const juce::uint8*> (out.getData()), out.getDataSize(), 0x07));
    const auto bodyStart = 4 + codedBytes + extra + 1;
    out.write (p + bodyStart, frame.getSize() - bodyStart - 2);
    const auto crc = flacCrc<juce::uint16> (static_cast<const juce::uint8*> (out.getData()), out.getDataSize(), 0x8005);
    out.writeByte ((char) (crc >> 8));
    out.writeByte ((char) (crc & 0xff));
    return out.getMemoryBlock();
}

/** A FLAC whose STREAMINFO and first half of its frames are stereo and whose later frames
    are mono: the frames of two files from JUCE's writer at its one block size, spliced.
    Renumbered, the mono frames carry the numbers that follow on (the decoder takes the
    file as one stream); otherwise they keep their own, starting again from 0. */
inline juce::File flacTurningMono (const juce::File& file, bool renumbered)
{
    constexpr int length = 3 * 44100;
    juce::AudioBuffer<float> stereo (2, length), mono (1, length);
    juce::Random random (11);

    for (int i = 0; i < length; ++i)
    {
        const auto x = 0.3f * std::sin (0.031f * (float) i) + 0.05f * (random.nextFloat() - 0.5f);
        stereo.setSample (0, i, x);
        stereo.setSample (1, i, -x);
        mono.setSample (0, i, x);
    }

    const auto monoFile = file.getSiblingFile (file.getFileNameWithoutExtension() + " mono part.flac");

    if (! writeFlac (file, stereo) || ! writeFlac (monoFile, mono))
        return file;

    juce::MemoryBlock stereoData, monoData;
    file.loadFileAsData (stereoData);
    monoFile.loadFileAsData (monoData);
    monoFile.deleteFile();

    size_t stereoHead = 0, monoHead = 0;
    const auto stereoFrames = flacFrames (stereoData, stereoHead);
    const auto monoFrames = flacFrames (monoData, monoHead);
    jassert (stereoFrames.size() == monoFrames.size() && stereoFrames.size() > 4);

    const auto half = stereoFrames.size() / 2;
    juce::MemoryOutputStream out;
    out.write (stereoData.getData(), stereoHead);

    for (size_t i = 0; i < half; ++i)
        out.write (stereoFrames[i].getData(), stereoFrames[i].getSize());

    for (size_t i = 0; half + i < stereoFrames.size(); ++i)
    {
        const auto frame = renumbered ? flacFrameNumbered (monoFrames[i], (juce::uint32) (half + i)) : monoFrames[i];
        out.write (frame.getData(), frame.getSize());
    }

    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

/** An honest 16-bit mono 44.1 kHz FLAC of `frames` frames of 4096 samples, written by
    hand with verbatim subframes, so that the coded audio of frame 2 can hold what a
    coder holds by chance: a frame sync whose check byte holds, carrying frame 2's own
    number and giving two channels. Every frame's own CRC-16 holds; `written` is given
    the samples as the file holds them. */
inline juce::File flacWithFalseSync (const juce::File& file, int frames, std::vector<juce::int16>& written)
{
    constexpr int block = 4096;
    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);

    // STREAMINFO, the last metadata block: 4096-sample blocks, frame sizes unknown,
    // 44100 Hz, one channel, 16 bits, the total, no MD5.
    const juce::uint8 infoHeader[] = { 0x80, 0, 0, 34 };
    out.write (infoHeader, 4);
    const auto total = (juce::uint64) frames * block;
    const juce::uint64 packed = ((juce::uint64) 44100 << 44) | ((juce::uint64) 0 << 41) | ((juce::uint64) 15 << 36) | total;
    const juce::uint8 sizes[] = { 0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0 };
    out.write (sizes, sizeof (sizes));

    for (int shift = 56; shift >= 0; shift -= 8)
        out.writeByte ((char) ((packed >> shift) & 0xff));

    for (int i = 0; i < 16; ++i)
        out.writeByte (0);

    // A header as frame 2's own, but of two channels: 4096 samples, 44.1 kHz, 16 bits.
    juce::uint8 falseSync[] = { 0xff, 0xf8, 0xc9, 0x18, 0x02, 0 };
    falseSync[5] = flacCrc<juce::uint8> (falseSync, 5, 0x07);

    for (int f = 0; f < frames; ++f)
    {
        std::vector<juce::uint8> frame = { 0xff, 0xf8, 0xc9, 0x08, (juce::uint8) f };
        frame.push_back (flacCrc<juce::uint8> (frame.data(), frame.size(), 0x07));
        frame.push_back (0x02); // a verbatim subframe

        const auto subframeStart = frame.size();

        for (int i = 0; i < block; ++i)
        {
            const auto x = (juce::uint16) (juce::int16) (9000.0 * std::sin (0.031 * (f * block + i)));
            frame.push_back ((juce::uint8) (x >> 8));
            frame.push_back ((juce::uint8) (x & 0xff));
        }

        if (f == 2)
            std::memcpy (frame.data() + subframeStart + 1000, falseSync, sizeof (falseSync));

        for (int i = 0; i < block; ++i)
            written.push_back ((juce::int16) ((frame[subframeStart + 2 * (size_t) i] << 8) | frame[subframeStart + 2 * (size_t) i + 1]));

        const auto crc = flacCrc<juce::uint16> (frame.data(), frame.size(), 0x8005);
        frame.push_back ((juce::uint8) (crc >> 8));
        frame.push_back ((juce::uint8) (crc & 0xff));
        out.write (frame.data(), frame.size());
    }

    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

} // namespace lkunit
