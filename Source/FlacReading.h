// Reading FLAC through the system's libFLAC, exact at every position. The
// framework's own FLAC reader assumes a seek decodes at least 511 samples and
// gives silence for the rest of the request when the frame holding the target
// ends sooner (any stream of blocks other than 4096 or 4608 samples loses audio
// on it). This one decodes on from the seek until the request is covered, and a
// request it cannot cover (a damaged frame, a frame missing, the file cut short)
// fails: the read returns false, never silence in place of the audio. libFLAC's own
// seek gives up at some places in sound streams; there the reader seeks to the frame
// holding the target, or one further back, and decodes on, passing over damage that
// lies before the target: only a read that needs a frame's audio fails for it.
//
// A stretch found not to decode is remembered, so the reads that follow into it fail at
// once: a search for a frame through megabytes of zeros costs a second, and a pass
// reads there thousands of times.
//
// Samples come as the framework's FLAC reader gave them, so nothing downstream
// changes: integers (usesFloatingPointData false) left-justified in 32 bits.
//
// Threads: the format is stateless and may make readers on any thread. A reader,
// like any juce::AudioFormatReader, is used by one thread at a time.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace lk
{

/** The FLAC format the program reads with: ".flac", named as the framework's ("FLAC
    file") so every check made by format name holds. It reads only; the program writes
    no FLAC. */
class FlacAudioFormat : public juce::AudioFormat
{
public:
    FlacAudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override                     { return true; }
    bool canDoMono() override                       { return true; }
    bool isCompressed() override                    { return true; }

    /** A reader over the stream (which it owns once it is made), or null when the
        stream is no FLAC libFLAC can open. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    /** Always null: the program writes no FLAC. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;

    using juce::AudioFormat::createWriterFor;
};

} // namespace lk
