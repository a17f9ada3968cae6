#include "OutsideAudio.h"

#include "AudioFormats.h"
#include "ChannelFold.h"
#include "FileChecks.h"
#include "OggReading.h"
#include "ReadFailure.h"
#include "Resampling.h"
#include "TakeFormat.h"
#include "TakeReading.h"

#include <cmath>

#include <sys/stat.h>

namespace lk
{

bool holdsWhatItsHeaderSays (const juce::File& file, const juce::AudioFormatReader& reader)
{
    if (reader.lengthInSamples < 0)
        return false;

    const auto format = readableFormatOf (reader);
    const auto size = juce::jmax ((juce::int64) 0, file.getSize());

    if (format != ReadableFormat::wav && format != ReadableFormat::aiff)
    {
        // The densest MP3 (8 kbps at 8 kHz) packs 8 frames into a byte; FLAC packs digital
        // silence at some 180 frames a byte (speech at a few), Ogg's longest blocks of it
        // some thousands.
        const juce::int64 mostFramesInAByte = format == ReadableFormat::mp3 ? 32 : (format == ReadableFormat::flac ? 512 : 8192);

        if (reader.lengthInSamples > juce::jmax ((juce::int64) 1, size) * mostFramesInAByte)
            return false;

        // Past its last frame a FLAC has nothing to read, and every read there fails:
        // the claim must end where the frames do.
        if (format == ReadableFormat::flac)
        {
            const auto decodes = flacFramesThatDecode (file);
            return decodes < 0 || reader.lengthInSamples <= decodes;
        }

        return true;
    }

    constexpr juce::int64 smallestHeader = takeformat::smallestWavHeader;
    // A folded reader gives two channels of a file that holds more.
    const auto frameBytes = (juce::int64) juce::jmax (1, channelsInFile (reader))
                          * (juce::int64) juce::jmax (8u, reader.bitsPerSample) / 8;
    const auto room = juce::jmax ((juce::int64) 0, size - smallestHeader);

    return reader.lengthInSamples <= room / frameBytes;
}

/** Why a file that holds less than its header counts is refused: where its audio ends,
    when its frames tell (a FLAC's do), else that it holds less. */
static juce::String cutShortSentence (const juce::File& file, const juce::AudioFormatReader& reader)
{
    if (readableFormatOf (reader) == ReadableFormat::flac && reader.sampleRate > 0.0)
        if (const auto decodes = flacFramesThatDecode (file); decodes >= 0 && decodes < reader.lengthInSamples)
            return file.getFileName() + " is cut short: its audio ends at " + describeTime (decodes, reader.sampleRate)
                 + ", before the " + describeTime (reader.lengthInSamples, reader.sampleRate) + " its header counts.";

    return file.getFileName() + " is cut short: it holds less audio than its header says.";
}

bool headerCanBeTrusted (const juce::File& file, const juce::AudioFormatReader& reader, juce::String& error)
{
    const auto rate = reader.sampleRate;

    if (! (rate >= lowestInterfaceRate && rate <= highestInterfaceRate))
    {
        const auto rateText = std::abs (rate) < 1.0e12 ? juce::String ((juce::int64) std::llround (rate))
                                                       : juce::String (rate);
        error = file.getFileName() + " says it runs at " + rateText + " Hz, a rate no audio interface uses.";
        return false;
    }

    if (! holdsWhatItsHeaderSays (file, reader))
    {
        error = cutShortSentence (file, reader);
        return false;
    }

    return true;
}

juce::String damagedFileSentence (const juce::File& file)
{
    const auto check = checkHeader (file);

    switch (check.damage)
    {
        case HeaderCheck::Damage::chunkPastTheEnd:
            return file.getFileName() + " is damaged: a part of it claims more bytes than the file holds.";

        case HeaderCheck::Damage::framesUnlikeTheHeader:
            return file.getFileName() + " is damaged: its header gives other channels, sample size or rate than its audio has.";

        case HeaderCheck::Damage::frameTooWide:
            return file.getFileName() + " says it has " + juce::String (check.channels) + " channels of "
                 + juce::String (check.bitsPerSample) + " bits, more than this reads: a WAV or AIFF frame may hold at most "
                 + juce::String (widestReadableFrameBytes) + " bytes (2880 channels of 16 bits).";

        case HeaderCheck::Damage::samplesNotRead:
            return file.getFileName() + " holds " + check.unreadSamples + " samples, which this cannot read: it reads "
                 "whole-number samples of up to 32 bits and 32-bit floating-point ones.";

        case HeaderCheck::Damage::none:
            break;
    }

    // The Ogg reader says why it refuses a file (damaged pages, links at two rates); it reads
    // a stream, so its sentences say "The Ogg Vorbis file", named here as the others are.
    if (file.hasFileExtension ("ogg"))
    {
        const juce::String reader ("The Ogg Vorbis file ");
        const auto why = whyOggIsRefused (file);
        return why.startsWith (reader) ? file.getFileName() + " " + why.substring (reader.length()) : why;
    }

    return {};
}

juce::String unreadableFileSentence (const juce::File& file)
{
    const auto damaged = damagedFileSentence (file);
    return damaged.isNotEmpty() ? damaged : file.getFileName() + " is not an audio file this can read.";
}

std::unique_ptr<juce::AudioFormatReader> readerForRegularFile (const juce::File& file)
{
    struct stat info;

    if (file.getFullPathName().isEmpty() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0
         || ! S_ISREG (info.st_mode))
        return {};

    return openTakeReader (file);
}

std::unique_ptr<juce::AudioFormatReader> openOutsideAudio (const juce::File& file, juce::String& error)
{
    auto reader = readerForRegularFile (file);

    if (reader == nullptr)
    {
        error = unreadableFileSentence (file);
        return {};
    }

    if (! headerCanBeTrusted (file, *reader, error))
        return {};

    return reader;
}

} // namespace lk
