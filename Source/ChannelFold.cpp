/*
 * Folds audio files of more than two channels into stereo while they are read. foldIntoStereo()
 * wraps such a reader in a StereoFoldReader, whose constructor asks channelOrderOf() which speaker
 * each channel belongs to and turns every answer into a pair of gains with foldGainsFor().
 * readSamples() then reads the file in steps into a scratch buffer and adds each channel to both
 * sides by its gains. channelsInFile() and foldedSentence() let a caller report the file's own
 * channel count, which the stereo reader hides.
 */
#include "ChannelFold.h"

#include "AudioFormats.h"
#include "FileChecks.h"

#include <cmath>

namespace lk
{

using Type = juce::AudioChannelSet::ChannelType;

namespace
{
    /** -3 dB: a channel folded into a side, or into both. */
    const float minus3dB = (float) (1.0 / std::sqrt (2.0));
}

// What one channel adds to the left and right sides. Front left and right pass at full level, the
// LFE channels are left out, and other channels with a known side go to that side at about 0.707.
FoldGains foldGainsFor (Type type) noexcept
{
    switch (type)
    {
        case Type::left:                return { 1.0f, 0.0f };
        case Type::right:               return { 0.0f, 1.0f };

        case Type::LFE:
        case Type::LFE2:                return { 0.0f, 0.0f };

        case Type::leftSurround:
        case Type::leftCentre:
        case Type::leftSurroundSide:
        case Type::leftSurroundRear:
        case Type::wideLeft:
        case Type::topFrontLeft:
        case Type::topRearLeft:
        case Type::topSideLeft:         return { minus3dB, 0.0f };

        case Type::rightSurround:
        case Type::rightCentre:
        case Type::rightSurroundSide:
        case Type::rightSurroundRear:
        case Type::wideRight:
        case Type::topFrontRight:
        case Type::topRearRight:
        case Type::topSideRight:        return { 0.0f, minus3dB };

        default:                        break;
    }

    // The centres, and any channel whose place is not known: heard on both sides.
    return { minus3dB, minus3dB };
}

// Names each channel by its position, for a file without a usable mask. The list has exactly count
// entries, or none for a count of 0 or less.
ChannelOrder usualChannelOrder (int count, const juce::String& formatName)
{
    if (count <= 0)
        return {};

    if (count == 1)
        return { Type::centre };

    // The Vorbis order: centre second, LFE last.
    if (readableFormatNamed (formatName) == ReadableFormat::oggVorbis)
    {
        switch (count)
        {
            case 2:  return { Type::left, Type::right };
            case 3:  return { Type::left, Type::centre, Type::right };
            case 4:  return { Type::left, Type::right, Type::leftSurround, Type::rightSurround };
            case 5:  return { Type::left, Type::centre, Type::right, Type::leftSurround, Type::rightSurround };
            case 6:  return { Type::left, Type::centre, Type::right, Type::leftSurround, Type::rightSurround, Type::LFE };
            case 7:  return { Type::left, Type::centre, Type::right, Type::leftSurroundSide, Type::rightSurroundSide,
                              Type::centreSurround, Type::LFE };
            case 8:  return { Type::left, Type::centre, Type::right, Type::leftSurroundSide, Type::rightSurroundSide,
                              Type::leftSurroundRear, Type::rightSurroundRear, Type::LFE };
            default: break;
        }
    }
    else
    {
        // The WAV order, which FLAC and the other formats keep for these counts.
        switch (count)
        {
            case 2:  return { Type::left, Type::right };
            case 3:  return { Type::left, Type::right, Type::centre };
            case 4:  return { Type::left, Type::right, Type::leftSurround, Type::rightSurround };
            case 5:  return { Type::left, Type::right, Type::centre, Type::leftSurround, Type::rightSurround };
            case 6:  return { Type::left, Type::right, Type::centre, Type::LFE, Type::leftSurround, Type::rightSurround };
            case 7:  return { Type::left, Type::right, Type::centre, Type::LFE, Type::centreSurround,
                              Type::leftSurroundSide, Type::rightSurroundSide };
            case 8:  return { Type::left, Type::right, Type::centre, Type::LFE, Type::leftSurround, Type::rightSurround,
                              Type::leftSurroundSide, Type::rightSurroundSide };
            default: break;
        }
    }

    // For counts the switches do not name, the first two channels are taken as left and right and
    // the rest as unknown, which foldGainsFor() sends to both sides. Ten channels give eight
    // unknowns.
    ChannelOrder order { Type::left, Type::right };
    order.resize ((size_t) count, Type::unknown);
    return order;
}

ChannelOrder channelOrderOf (const juce::AudioFormatReader& reader)
{
    const auto count = (int) reader.numChannels;
    const auto maskText = reader.metadataValues.getValue ("ChannelMask", {});
    // Read as 64 bits and then cut to 32, so a mask with bit 31 set survives whether its text is
    // signed or not.
    const auto mask = (juce::uint32) maskText.getLargeIntValue();

    // A mask of 0 names no speaker, so it counts as no mask.
    if (readableFormatOf (reader) != ReadableFormat::wav || maskText.isEmpty() || mask == 0)
        return usualChannelOrder (count, reader.getFormatName());

    // A WAV's channels lie in the order of the mask's bits; bit n is the speaker that
    // JUCE numbers n + 1. Channels the mask does not cover have no known place, and
    // bits past the channel count name nothing.
    ChannelOrder order;

    // Mask 0x3f with six channels gives left, right, centre, LFE, left surround and right
    // surround. Mask 0x3 with four gives left and right, then two unknowns from the resize below.
    for (int bit = 0; bit < 32 && (int) order.size() < count; ++bit)
        if ((mask >> bit) & 1u)
            order.push_back (bit < 18 ? (Type) (bit + 1) : Type::unknown);

    order.resize ((size_t) count, Type::unknown);
    return order;
}

//==============================================================================
StereoFoldReader::StereoFoldReader (std::unique_ptr<juce::AudioFormatReader> fileReader)
    : juce::AudioFormatReader (nullptr, fileReader->getFormatName()),
      source (std::move (fileReader))
{
    // To its callers the fold is a float stereo reader with the file's own rate and length. The
    // base class gets a null stream because source reads from its own.
    sampleRate = source->sampleRate;
    bitsPerSample = source->bitsPerSample;
    lengthInSamples = source->lengthInSamples;
    numChannels = 2;
    usesFloatingPointData = true;
    metadataValues = source->metadataValues;

    for (auto type : channelOrderOf (*source))
        gains.push_back (foldGainsFor (type));

    // More channels mean fewer frames a step, which holds the scratch buffer near scratchSamples
    // in total; the lower limit keeps every step at one frame or more, so the read loop moves on.
    stepFrames = juce::jlimit (1, blockFrames, scratchSamples / juce::jmax (1, (int) source->numChannels));
    scratch.setSize ((int) source->numChannels, stepFrames);
}

bool StereoFoldReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                    juce::int64 startSampleInFile, int numSamples)
{
    const auto fileChannels = scratch.getNumChannels();
    auto* const* from = scratch.getArrayOfWritePointers();

    for (int done = 0; done < numSamples;)
    {
        const auto n = std::min (stepFrames, numSamples - done);

        // This read gives float samples for fixed-point files too, so the gains below work on one
        // kind of sample.
        if (! source->read (from, fileChannels, startSampleInFile + done, n))
        {
            // From the failed step on, the output is silence; steps folded before it stay.
            for (int side = 0; side < std::min (numDestChannels, 2); ++side)
                if (destChannels[side] != nullptr)
                    juce::FloatVectorOperations::clear (reinterpret_cast<float*> (destChannels[side]) + startOffsetInDestBuffer + done,
                                                        numSamples - done);

            return false;
        }

        for (int side = 0; side < std::min (numDestChannels, 2); ++side)
        {
            // A null side is one the caller does not want.
            if (destChannels[side] == nullptr)
                continue;

            auto* out = reinterpret_cast<float*> (destChannels[side]) + startOffsetInDestBuffer + done;
            // Channels are added onto the output, so it has to start at zero. The sum is not
            // scaled back: the left side of a 5.1 file can reach 1 + 0.707 + 0.707 = 2.41, which
            // float samples can hold.
            juce::FloatVectorOperations::clear (out, n);

            for (int c = 0; c < fileChannels; ++c)
            {
                const auto gain = side == 0 ? gains[(size_t) c].left : gains[(size_t) c].right;

                if (gain != 0.0f)
                    juce::FloatVectorOperations::addWithMultiply (out, from[c], gain, n);
            }
        }

        done += n;
    }

    return true;
}

//==============================================================================
std::unique_ptr<juce::AudioFormatReader> foldIntoStereo (std::unique_ptr<juce::AudioFormatReader> reader)
{
    // Null, mono and stereo go back as they came, so the result of a failed open can be passed
    // straight in.
    if (reader == nullptr || reader->numChannels <= 2)
        return reader;

    // Only a header the check refuses (FileChecks.h) claims more, and the fold's buffers
    // are sized from the count: a channel count the framework read as a negative number
    // would end the program here.
    if (reader->numChannels > (unsigned int) widestReadableFrameBytes)
        return {};

    return std::make_unique<StereoFoldReader> (std::move (reader));
}

int channelsInFile (const juce::AudioFormatReader& reader) noexcept
{
    // A fold reports 2 channels itself, so the file's count has to come from the fold.
    if (const auto* fold = dynamic_cast<const StereoFoldReader*> (&reader))
        return fold->channelsInFile();

    return (int) reader.numChannels;
}

juce::String foldedSentence (const juce::String& fileName, int channels)
{
    // Matches the limit in foldIntoStereo(): two channels or fewer are not folded, so there is
    // nothing to tell.
    if (channels <= 2)
        return {};

    return fileName + " has " + juce::String (channels) + " channels; they were folded into stereo.";
}

juce::String foldedSentence (const juce::String& fileName, const juce::AudioFormatReader& reader)
{
    return foldedSentence (fileName, channelsInFile (reader));
}

} // namespace lk
