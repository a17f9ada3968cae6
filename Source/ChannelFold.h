// Files of more than two channels, read as stereo. A chapter holds one or two
// channels; a 5.1 file whose dialogue is in its centre would otherwise play, show
// and export as its first two channels only, often silence. Every reader of such a
// file is opened folded (openTakeReader in TakeReading.h does it), so each pass that
// reads audio hears the same fold.
//
// The fold is the usual downmix: front left and right as they are, every other
// channel into its side at -3 dB (a centre one into both), LFE left out:
//     L' = L + 0.7071 C + 0.7071 Ls      R' = R + 0.7071 C + 0.7071 Rs
// It does not normalise: speech in one channel keeps its level, and a sum past full
// scale stays a float sample past 1.0 for the export's own ceiling to deal with.
//
// Threads: a StereoFoldReader is used by one thread at a time, like the reader it
// wraps; reading allocates nothing, so playback may read through it. The free
// functions are pure and callable on any thread.

#pragma once

#include "ReadFailure.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace lk
{

/** What one channel of a file adds to the left and to the right of the fold. */
struct FoldGains
{
    float left = 0.0f;
    float right = 0.0f;
};

/** The share of a channel of this kind in the fold: 1 into its own side for front left
    and right, 0.7071 into its side for a surround, rear, side, wide or height channel,
    0.7071 into both for a centre one or one of no known place, nothing for an LFE. */
FoldGains foldGainsFor (juce::AudioChannelSet::ChannelType type) noexcept;

/** The place of each channel of a file, in the file's order. (An AudioChannelSet keeps
    its channels sorted by kind, which is not every format's order.) */
using ChannelOrder = std::vector<juce::AudioChannelSet::ChannelType>;

/** The place of each channel of a file that names none, by the order its format keeps
    for the count. WAV, FLAC, AIFF and the rest follow the WAV order (3: L R C;
    4: L R Ls Rs; 5: L R C Ls Rs; 6: L R C LFE Ls Rs; 7: L R C LFE Cs Ls Rs;
    8: L R C LFE Ls Rs Lss Rss); Ogg Vorbis keeps its own (centre second, LFE last).
    Past eight channels the first two are left and right and the rest have no known place. */
ChannelOrder usualChannelOrder (int count, const juce::String& formatName);

/** The place of each of the reader's channels: what a WAV's channel mask says (in the
    mask's order, which is the file's), else usualChannelOrder(). */
ChannelOrder channelOrderOf (const juce::AudioFormatReader& reader);

//==============================================================================
/**
    A reader that gives a file of more than two channels as two: the fold above. It
    owns the reader of the file, keeps its rate, length, sample size, format name and
    metadata, and gives float samples.
*/
class StereoFoldReader : public juce::AudioFormatReader,
                         public SaysWhyReadFailed
{
public:
    explicit StereoFoldReader (std::unique_ptr<juce::AudioFormatReader> fileReader);

    /** How many channels the file itself has. */
    int channelsInFile() const noexcept             { return (int) source->numChannels; }

    /** The reader of the file, which this one folds. */
    const juce::AudioFormatReader& fileReader() const noexcept  { return *source; }

    /** False when the file's reader fails: the samples not delivered are then silence,
        never what an earlier read left there. */
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    juce::AudioChannelSet getChannelLayout() override  { return juce::AudioChannelSet::stereo(); }

    /** A failed read is the file's: its reader says why. */
    juce::String whyReadFailed() const override         { return lk::whyReadFailed (*source); }
    ReadFailure readFailure() const override            { return readFailureOf (*source); }

private:
    /** Frames read from the file per step, at most: the scratch holds this many of every
        channel, or fewer of a file of very many, so that it never holds more than
        scratchSamples samples. */
    static constexpr int blockFrames = 4096;
    static constexpr int scratchSamples = 1 << 16;

    std::unique_ptr<juce::AudioFormatReader> source;
    std::vector<FoldGains> gains;       // one per channel of the file
    juce::AudioBuffer<float> scratch;   // the file's channels for one step, made up front
    int stepFrames = blockFrames;       // the frames the scratch holds

    JUCE_DECLARE_NON_COPYABLE (StereoFoldReader)
};

/** The reader as it is when it gives one or two channels; else a StereoFoldReader over it
    (null for a count no readable file has, more than widestReadableFrameBytes). */
std::unique_ptr<juce::AudioFormatReader> foldIntoStereo (std::unique_ptr<juce::AudioFormatReader> reader);

/** How many channels the file under the reader has: more than the reader gives when they
    were folded. */
int channelsInFile (const juce::AudioFormatReader& reader) noexcept;

/** "name has 6 channels; they were folded into stereo." for a file of more than two
    channels; empty for one of one or two. */
juce::String foldedSentence (const juce::String& fileName, int channelsInFile);

/** The same for the file a reader reads: empty when the reader gives its channels as they are. */
juce::String foldedSentence (const juce::String& fileName, const juce::AudioFormatReader& reader);

} // namespace lk
