#include "PcmSampleReader.h"

#include <array>
#include <cstring>

namespace lk
{

namespace
{
    /** G.711 µ-law: the byte is stored inverted; its low four bits step within a segment,
        the next three say which (each twice as wide as the one before), the top the sign. */
    int muLawToLinear (juce::uint8 byte) noexcept
    {
        const int bias = 0x84;
        const int u = (~byte) & 0xff;
        const int magnitude = ((((u & 0x0f) << 3) + bias) << ((u & 0x70) >> 4));
        return (u & 0x80) != 0 ? bias - magnitude : magnitude - bias;
    }

    /** G.711 A-law: every other bit of the byte stored inverted; the first segment is
        linear, each after it twice as wide; a set top bit is positive. */
    int aLawToLinear (juce::uint8 byte) noexcept
    {
        const int a = byte ^ 0x55;
        const int step = a & 0x0f;
        const int segment = (a & 0x70) >> 4;
        const int magnitude = segment != 0 ? (step * 2 + 1 + 32) << (segment + 2) : (step * 2 + 1) << 3;
        return (a & 0x80) != 0 ? magnitude : -magnitude;
    }

    using G711Table = std::array<float, 256>;

    G711Table tableOf (int (*toLinear) (juce::uint8)) noexcept
    {
        G711Table table {};

        for (int i = 0; i < 256; ++i)
            table[(size_t) i] = (float) toLinear ((juce::uint8) i) * (1.0f / 32768.0f);

        return table;
    }

    const G711Table& muLawTable() noexcept
    {
        static const auto table = tableOf (muLawToLinear);
        return table;
    }

    const G711Table& aLawTable() noexcept
    {
        static const auto table = tableOf (aLawToLinear);
        return table;
    }

    float float64At (const juce::uint8* p, bool bigEndian) noexcept
    {
        juce::uint64 bits = 0;

        for (int i = 0; i < 8; ++i)
            bits |= (juce::uint64) p[bigEndian ? 7 - i : i] << (8 * i);

        double value;
        std::memcpy (&value, &bits, sizeof (value));
        return (float) value;
    }

    /** Enough frames a read to cost few calls on the stream, and one frame at least. */
    constexpr int bufferBytes = 1 << 16;
}

int PcmLayout::sampleBytes() const noexcept
{
    return coding == HeaderCheck::Coding::float64LittleEndian || coding == HeaderCheck::Coding::float64BigEndian ? 8 : 1;
}

juce::String PcmLayout::formatName() const
{
    return aiff ? "AIFF file" : "WAV file";
}

bool pcmLayoutOf (const HeaderCheck& check, PcmLayout& layout)
{
    if (check.damage != HeaderCheck::Damage::none || check.coding == HeaderCheck::Coding::framework
         || check.kind == HeaderCheck::Kind::other || check.channels <= 0 || check.audioStart < 0)
        return false;

    layout.coding = check.coding;
    layout.aiff = check.kind == HeaderCheck::Kind::aiff;
    layout.channels = check.channels;
    layout.sampleRate = check.sampleRate;
    layout.audioStart = check.audioStart;

    const auto bytes = check.audioBytes >= 0 ? check.audioBytes : check.audioBytesCounted;
    layout.frames = juce::jmax ((juce::int64) 0, bytes) / ((juce::int64) layout.channels * layout.sampleBytes());
    return true;
}

//==============================================================================
PcmSampleReader::PcmSampleReader (juce::InputStream* stream, const PcmLayout& layout)
    : juce::AudioFormatReader (stream, layout.formatName()),
      samples (layout),
      frameBytes (layout.channels * layout.sampleBytes())
{
    sampleRate = layout.sampleRate;
    numChannels = (unsigned int) layout.channels;
    bitsPerSample = (unsigned int) (8 * layout.sampleBytes());
    usesFloatingPointData = true;
    lengthInSamples = layout.frames;

    bufferFrames = juce::jmax (1, bufferBytes / juce::jmax (1, frameBytes));
    buffer.allocate ((size_t) bufferFrames * (size_t) frameBytes, true);

    // Built here, not on the first read: that may be playback's.
    muLawTable();
    aLawTable();
}

void PcmSampleReader::decode (const juce::uint8* bytes, int frames, int* const* destChannels, int numDestChannels,
                              int destOffset) const noexcept
{
    const auto bigEndian = samples.coding == HeaderCheck::Coding::float64BigEndian;
    const auto* table = samples.coding == HeaderCheck::Coding::muLaw ? &muLawTable()
                      : samples.coding == HeaderCheck::Coding::aLaw  ? &aLawTable()
                                                                      : nullptr;
    const auto sampleBytes = samples.sampleBytes();

    for (int ch = 0; ch < numDestChannels; ++ch)
    {
        if (destChannels[ch] == nullptr)
            continue;

        auto* dest = reinterpret_cast<float*> (destChannels[ch]) + destOffset;

        // A destination past the file's channels is given silence.
        if (ch >= samples.channels)
        {
            juce::FloatVectorOperations::clear (dest, frames);
            continue;
        }

        const auto* p = bytes + ch * sampleBytes;

        if (table != nullptr)
            for (int i = 0; i < frames; ++i, p += frameBytes)
                dest[i] = (*table)[*p];
        else
            for (int i = 0; i < frames; ++i, p += frameBytes)
                dest[i] = float64At (p, bigEndian);
    }
}

bool PcmSampleReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples)
{
    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);

    while (numSamples > 0)
    {
        const auto frames = juce::jmin (numSamples, bufferFrames);
        const auto wanted = frames * frameBytes;
        auto got = 0;

        if (input->setPosition (samples.audioStart + startSampleInFile * frameBytes))
            got = juce::jmax (0, input->read (buffer.get(), wanted));

        // Past the file's end the samples are silence, as the framework's readers give.
        if (got < wanted)
            std::memset (buffer.get() + got, 0, (size_t) (wanted - got));

        decode (buffer.get(), frames, destChannels, numDestChannels, startOffsetInDestBuffer);
        startOffsetInDestBuffer += frames;
        startSampleInFile += frames;
        numSamples -= frames;
    }

    return true;
}

} // namespace lk
