/*
 * Turns stored integer, float and G.711 bytes into 32-bit floats, once a header check has said
 * where they lie. pcmLayoutOf copies the check's findings into a PcmLayout and works out the frame
 * count; the reader is built from that layout. readSamples then fills one fixed buffer with
 * interleaved frames and hands it to decode, which picks a converter by coding and writes one
 * destination channel at a time. The G.711 tables are shared between readers and built by the
 * constructor, ahead of any read.
 */
#include "PcmSampleReader.h"

#include "AdpcmBlocks.h"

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
        // Adding the bias before the shift makes the segments join without gaps, and taking it off
        // again brings silence back to 0. Byte 0xff gives u = 0 and 132 - 132 = 0; byte 0x00 gives
        // u = 0xff, (120 + 132) << 7 = 32256, and so -32124.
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
        // The added 1 puts the value in the middle of its step, so no byte decodes to 0. Byte 0xd5
        // gives a = 0x80 and +8; byte 0x2a gives a = 0x7f, (30 + 1 + 32) << 9 = 32256, and so
        // -32256.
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
        // Assembled by value, least significant byte first, so the result does not depend on the
        // machine's own byte order. memcpy then moves the bits into a double without breaking the
        // aliasing rules.
        juce::uint64 bits = 0;

        for (int i = 0; i < 8; ++i)
            bits |= (juce::uint64) p[bigEndian ? 7 - i : i] << (8 * i);

        double value;
        std::memcpy (&value, &bits, sizeof (value));
        return (float) value;
    }

    /** A little-endian integer sample as ffmpeg gives it as a float: over 2^(bits-1), an
        8-bit one unsigned around 128. */
    float integerAt (const juce::uint8* p, int bytes) noexcept
    {
        switch (bytes)
        {
            case 1:  return (float) ((int) p[0] - 128) * (1.0f / 128.0f);
            case 2:  return (float) (juce::int16) (p[0] | (p[1] << 8)) * (1.0f / 32768.0f);
            // The three bytes go to the top of a 32-bit word, so that the shift back down by 8
            // copies the sign: ff ff ff becomes 0xffffff00 and then -1.
            case 3:  return (float) ((juce::int32) (((juce::uint32) p[0] << 8) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 24)) >> 8)
                          * (1.0f / 8388608.0f);
            default: break;
        }

        const auto bits = (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
        return (float) (juce::int32) bits * (1.0f / 2147483648.0f);
    }

    float float32At (const juce::uint8* p) noexcept
    {
        const auto bits = (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    /** Enough frames a read to cost few calls on the stream, and one frame at least. */
    constexpr int bufferBytes = 1 << 16;
}

int PcmLayout::sampleBytes() const noexcept
{
    // No default label, so a compiler can warn when a coding is added without a case. The block
    // codings also get 1, but pcmLayoutOf counts their frames from blocks instead.
    switch (coding)
    {
        case HeaderCheck::Coding::float64LittleEndian:
        case HeaderCheck::Coding::float64BigEndian:     return 8;
        case HeaderCheck::Coding::float32LittleEndian:  return 4;
        case HeaderCheck::Coding::integerLittleEndian:  return juce::jlimit (1, 4, bitsPerSample / 8);
        case HeaderCheck::Coding::framework:
        case HeaderCheck::Coding::muLaw:
        case HeaderCheck::Coding::aLaw:
        case HeaderCheck::Coding::imaAdpcm:
        case HeaderCheck::Coding::msAdpcm:
        case HeaderCheck::Coding::yamahaAdpcm:
        case HeaderCheck::Coding::gsm610:               break;
    }

    return 1;
}

bool PcmLayout::isCoded() const noexcept
{
    return coding == HeaderCheck::Coding::imaAdpcm || coding == HeaderCheck::Coding::msAdpcm
        || coding == HeaderCheck::Coding::yamahaAdpcm || coding == HeaderCheck::Coding::gsm610;
}

namespace
{
    /** The frames of a compressed coding's bytes: every whole block's, then what ffmpeg
        decodes of a last one cut short (an ADPCM block's header and the samples its bytes
        hold, every nibble of Yamaha's stream; nothing of a GSM block). */
    juce::int64 codedFrames (const PcmLayout& layout, juce::int64 bytes)
    {
        if (layout.blockBytes <= 0 || layout.blockFrames <= 0)
            return 0;

        // With 1024-byte blocks, 2500 bytes are 2 whole blocks and 452 left over, and the 452 go
        // to the ADPCM coding's own helper.
        const auto whole = bytes / layout.blockBytes;
        const auto rest = (int) (bytes % layout.blockBytes);
        auto partial = 0;

        if (layout.coding == HeaderCheck::Coding::imaAdpcm)
            partial = adpcm::imaBlockFrames (rest, layout.channels);
        else if (layout.coding == HeaderCheck::Coding::msAdpcm)
            partial = adpcm::msBlockFrames (rest, layout.channels);
        else if (layout.coding == HeaderCheck::Coding::yamahaAdpcm)
            partial = adpcm::yamahaFrames (rest, layout.channels);

        return whole * layout.blockFrames + partial;
    }
}

juce::String PcmLayout::formatName() const
{
    return aiff ? "AIFF file" : "WAV file";
}

bool pcmLayoutOf (const HeaderCheck& check, PcmLayout& layout)
{
    // Refusal comes before anything is written, so layout is untouched when this returns false.
    // The channel test also keeps the frame division below from dividing by zero.
    if (check.damage != HeaderCheck::Damage::none || check.coding == HeaderCheck::Coding::framework
         || check.kind == HeaderCheck::Kind::other || check.channels <= 0 || check.audioStart < 0)
        return false;

    layout.coding = check.coding;
    layout.aiff = check.kind == HeaderCheck::Kind::aiff;
    layout.channels = check.channels;
    layout.sampleRate = check.sampleRate;
    layout.audioStart = check.audioStart;
    // Rounded up to whole bytes, the space a sample takes in the file: 12 bits become 16, 24 stay
    // 24.
    layout.bitsPerSample = (check.bitsPerSample + 7) / 8 * 8;
    layout.blockBytes = check.blockBytes;
    layout.blockFrames = check.blockFrames;

    const auto bytes = juce::jmax ((juce::int64) 0, check.audioBytes >= 0 ? check.audioBytes : check.audioBytesCounted);
    layout.audioBytes = bytes;
    // Needs the coding, channels, bit depth and block fields set above, since the helpers read
    // them from layout. The division drops an unfinished last frame: 1000 bytes of 24-bit stereo,
    // 6 to a frame, are 166 frames.
    layout.frames = layout.isCoded() ? codedFrames (layout, bytes)
                                     : bytes / ((juce::int64) layout.channels * layout.sampleBytes());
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
    // Tells callers that the int destinations hold float bits, which is how decode writes them.
    usesFloatingPointData = true;
    lengthInSamples = layout.frames;

    // 24-bit stereo gets 65536 / 6 = 10922 frames. A frame larger than the buffer size still gets
    // room for one, so readSamples moves forward on each pass.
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

        // Frames are interleaved, so a channel starts ch samples in and steps a whole frame. In
        // 24-bit stereo, channel 1 is read at bytes 3, 9, 15.
        const auto* p = bytes + ch * sampleBytes;

        // Chosen outside the sample loops, once per channel. What matches no branch is read as
        // 8-byte doubles, so a layout whose isCoded() is true must not reach this reader.
        if (samples.coding == HeaderCheck::Coding::integerLittleEndian)
            for (int i = 0; i < frames; ++i, p += frameBytes)
                dest[i] = integerAt (p, sampleBytes);
        else if (samples.coding == HeaderCheck::Coding::float32LittleEndian)
            for (int i = 0; i < frames; ++i, p += frameBytes)
                dest[i] = float32At (p);
        else if (table != nullptr)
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
    // Also cuts numSamples to what the file has left, possibly to zero or below, and the loop is
    // then skipped.
    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);

    while (numSamples > 0)
    {
        const auto frames = juce::jmin (numSamples, bufferFrames);
        const auto wanted = frames * frameBytes;
        auto got = 0;

        // Each pass seeks for itself, from the frame number. A failed seek or a negative result
        // from read counts as no bytes.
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
