// The reader of WAV, RF64 and AIFF samples the framework's readers do not decode:
// 64-bit floats (a WAV's little-endian, an AIFF-C's big-endian) and G.711 µ-law and
// A-law bytes, given as 32-bit floats as ffmpeg decodes them (a double rounded to the
// nearest float; a G.711 byte as its 16-bit linear value over 32768). And plain integer
// and 32-bit float samples of a WAV whose chunks the framework's reader cannot follow
// (zero bytes between them that are no whole number of empty chunks). It parses no
// header: the header walk (checkHeader) has already found where the audio starts, how
// many bytes of it the header counts and how its samples are stored.
//
// Threads: a reader is used by one thread at a time, as any AudioFormatReader (the
// read-ahead thread, or a pass's own); its reads allocate nothing and take no lock, so
// playback may read through it. PcmLayout is a plain value; any thread.

#pragma once

#include "FileChecks.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace lk
{

/** Where a file's samples lie and how they are stored, as the header walk found them. */
struct PcmLayout
{
    HeaderCheck::Coding coding = HeaderCheck::Coding::framework;
    bool aiff = false;                  ///< an AIFF's (else a WAV's or an RF64's)
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 audioStart = 0;         ///< the first sample's byte in the file
    juce::int64 frames = 0;             ///< as the header counts them
    juce::int64 audioBytes = 0;         ///< the bytes of audio the header counts
    int bitsPerSample = 0;              ///< of an integer coding: 8, 16, 24 or 32
    int blockBytes = 0;                 ///< of a compressed coding: a block's bytes
    int blockFrames = 0;                ///< and the frames a whole block holds

    /** Whether the samples are compressed in blocks (see CodedSampleReader). */
    bool isCoded() const noexcept;

    /** The bytes one sample of one channel is stored in (of samples not in blocks). */
    int sampleBytes() const noexcept;

    /** The name of the format whose files these are ("WAV file", "AIFF file"), as the
        framework's own readers of them give it. */
    juce::String formatName() const;
};

/** The layout of a file the walk found to be of samples this reader decodes; false for
    any other file (or a damaged one), which the framework's readers read or refuse. A
    compressed coding's frames are every block's, a last block cut short counted as far
    as it decodes. */
bool pcmLayoutOf (const HeaderCheck& check, PcmLayout& layout);

class PcmSampleReader : public juce::AudioFormatReader
{
public:
    /** Reads the samples of the layout from the stream, which it owns. */
    PcmSampleReader (juce::InputStream* stream, const PcmLayout& layout);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    const PcmLayout& layout() const noexcept    { return samples; }

private:
    PcmLayout samples;
    int frameBytes = 0;
    juce::HeapBlock<juce::uint8> buffer;
    int bufferFrames = 0;

    void decode (const juce::uint8* bytes, int frames, int* const* destChannels, int numDestChannels, int destOffset) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PcmSampleReader)
};

} // namespace lk
