// Audio files whose headers say what the file cannot hold, written byte by byte
// or patched after a real writer: a WAV or RF64 claiming far more audio than
// it carries, a rate no audio interface runs at, a FLAC and an MP3 whose
// stream headers claim hours.

#pragma once

#include "Mp3Writer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>

namespace lkunit
{

/** A WAV written byte by byte, so its header can say what a real writer never would. */
inline juce::File handMadeWav (const juce::File& file, int channels, int rate, int bits, juce::uint32 claimedDataBytes,
                               int actualDataBytes)
{
    juce::MemoryOutputStream out;
    const auto blockAlign = (juce::uint16) (juce::jmax (1, channels) * bits / 8);
    out.write ("RIFF", 4);
    out.writeInt ((int) (juce::uint32) juce::jmin ((juce::uint64) 0xffffffffu, 36 + (juce::uint64) claimedDataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt (rate * blockAlign);
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) claimedDataBytes);

    juce::Random random (3);
    for (int i = 0; i < actualDataBytes; ++i)
        out.writeByte ((char) random.nextInt (256));

    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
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
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (44100);
    out.writeInt (88200);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (-1);
    out.writeRepeatedByte (0, 16);

    jassert (out.getDataSize() == 96);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

/** A real FLAC of a tenth of a second whose stream header then claims 2^36 - 1 samples. */
inline juce::File bogusFlac (const juce::File& file)
{
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream());
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));

        if (writer == nullptr)
            return file;

        stream.release();
        juce::AudioBuffer<float> audio (1, 4410);

        for (int i = 0; i < 4410; ++i)
            audio.setSample (0, i, 0.3f * std::sin (0.05f * (float) i));

        writer->writeFromAudioSampleBuffer (audio, 0, 4410);
    }

    // STREAMINFO's 36-bit sample count ends at byte 25 of the file.
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    data[21] = (char) (data[21] | 0x0f);
    for (int i = 22; i <= 25; ++i)
        data[(size_t) i] = (char) 0xff;

    file.replaceWithData (data.getData(), data.getSize());
    return file;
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
