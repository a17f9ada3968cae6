// Audio files whose headers say what the file cannot hold, written byte by byte
// or patched after a real writer: a WAV or RF64 claiming far more audio than
// it carries, a rate no audio interface runs at, a FLAC and an MP3 whose
// stream headers claim hours.

#pragma once

#include "Mp3Writer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <functional>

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

/** Writes the audio as a 16-bit mono FLAC with JUCE's writer, then sets the 36-bit frame
    count its STREAMINFO ends at byte 25 of the file with. */
inline juce::File flacClaiming (const juce::File& file, const juce::AudioBuffer<float>& audio,
                                const std::function<juce::uint64 (juce::int64 fileBytes)>& claim)
{
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream());
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));

        if (writer == nullptr)
            return file;

        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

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

} // namespace lkunit
