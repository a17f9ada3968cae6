// Reading Ogg Vorbis through the system's libvorbisfile. An Ogg file may be a
// chain of streams ("links", as `cat a.ogg b.ogg` makes), each with its own
// channels and rate. The framework's reader sizes everything by the first link:
// a later link of more channels writes past its buffers, and one at another rate
// plays at the wrong speed. This one gives every link in the first link's
// channels (a mono link on both sides, a stereo one averaged into a mono file,
// one of more than two channels folded as a file of them is), and refuses a
// chain whose links differ in rate, with a sentence in the log.
//
// Samples come as the framework's Ogg reader gave them, so that projects over an
// Ogg do not move: floats (usesFloatingPointData true, bitsPerSample 16), the
// length the granule positions give, sample 0 the first decoded sample.
// A read that cannot deliver (a damaged page, the stream cut short) fails: it
// returns false with the samples it did not deliver cleared, never silence
// reported as audio.
//
// Threads: the format is stateless and may make readers on any thread. A reader,
// like any juce::AudioFormatReader, is used by one thread at a time.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace lk
{

/** The Ogg Vorbis format the program reads with: ".ogg", named as the framework's
    ("Ogg-Vorbis file") so every check made by format name holds. It reads only;
    the program writes no Ogg. */
class OggVorbisFormat : public juce::AudioFormat
{
public:
    OggVorbisFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override                     { return true; }
    bool canDoMono() override                       { return true; }
    bool isCompressed() override                    { return true; }

    /** A reader over the stream (which it owns once it is made), or null when the
        stream is no Ogg Vorbis libvorbisfile can open, or one the program refuses
        (links at different rates: the reason goes to the log). */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    /** Always null: the program writes no Ogg. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;

    using juce::AudioFormat::createWriterFor;
};

} // namespace lk
