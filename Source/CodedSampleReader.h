// The reader of a WAV's compressed samples: IMA, Microsoft and Yamaha ADPCM and GSM 06.10,
// given as 32-bit floats as ffmpeg decodes them (its 16-bit samples over 32768), every
// sample of every block, a last block cut short included as far as ffmpeg decodes one
// (GSM's not at all). It parses no header: the header walk (checkHeader) has already
// found where the blocks start, how many bytes of them the header counts, the block's
// size and the frames it holds, and has refused a format that lies about them.
//
// A block whose header is out of range fails the read there, and a block past the
// file's end fails it as the file cut short; either with its sentence (SaysWhyReadFailed).
//
// Threads: a reader is used by one thread at a time, as any AudioFormatReader (the
// read-ahead thread, or a pass's own); its reads take no lock and allocate nothing.
// GSM frames and Yamaha ADPCM's stream carry their state on: a read back before where
// the last one ended decodes again from the first block (a few milliseconds a minute
// of audio), from a state kept as it was at the start.

#pragma once

#include "AdpcmBlocks.h"
#include "GsmFrames.h"
#include "PcmSampleReader.h"
#include "ReadFailure.h"

namespace lk
{

class CodedSampleReader : public juce::AudioFormatReader,
                          public SaysWhyReadFailed
{
public:
    /** Reads the blocks of the layout from the stream, which it owns. */
    CodedSampleReader (juce::InputStream* stream, const PcmLayout& layout);

    /** False for a GSM file when the system's libgsm cannot be loaded. */
    bool isOpen() const noexcept        { return samples.coding != HeaderCheck::Coding::gsm610 || gsm != nullptr; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    juce::String whyReadFailed() const override     { return readFailure().reason; }
    ReadFailure readFailure() const override;

    const PcmLayout& layout() const noexcept        { return samples; }

private:
    PcmLayout samples;
    juce::HeapBlock<juce::uint8> block;
    juce::HeapBlock<juce::int16> decoded;
    juce::int64 decodedBlock = -1;
    int decodedFrames = 0;

    std::unique_ptr<GsmDecoder> gsm;
    adpcm::YamahaState yamaha;
    juce::int64 nextInStream = 0;

    juce::int64 failedAt = -1;
    bool failedAtEnd = false;

    juce::int64 blocksCounted() const noexcept;
    bool decodeBlock (juce::int64 index);
    bool carriesState() const noexcept;
    bool decodeOnUpTo (juce::int64 index);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CodedSampleReader)
};

} // namespace lk
