#include "OutsideAudio.h"

#include "AudioFormats.h"
#include "ChannelFold.h"
#include "FileChecks.h"
#include "Mp3Reading.h"
#include "OggReading.h"
#include "ReadFailure.h"
#include "Resampling.h"
#include "TakeFormat.h"
#include "TakeReading.h"
#include "WholeFile.h"

#include <cmath>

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
        // silence in blocks of 65535 at some 5,400 frames a byte (a frame takes at least 12
        // bytes), Ogg's longest blocks of it some thousands.
        const juce::int64 mostFramesInAByte = format == ReadableFormat::mp3 ? 32 : 8192;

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

    // Compressed blocks are read from where the walk found them: the file must hold every
    // byte of them its header counts.
    const auto* fold = dynamic_cast<const StereoFoldReader*> (&reader);

    if (const auto* coded = dynamic_cast<const CodedSampleReader*> (fold != nullptr ? &fold->fileReader() : &reader))
        return coded->layout().audioStart + coded->layout().audioBytes <= size;

    // The audio starts where the header walk found it (past the smallest header when it
    // found nothing), and the file must hold every frame counted from there: a WAV or AIFF
    // reader reads silence past the file's end, and succeeds.
    const auto check = checkHeader (file);
    const auto audioStart = check.audioStart >= 0 ? check.audioStart : takeformat::smallestWavHeader;

    // A folded reader gives two channels of a file that holds more.
    const auto frameBytes = (juce::int64) juce::jmax (1, channelsInFile (reader))
                          * (juce::int64) juce::jmax (8u, reader.bitsPerSample) / 8;
    const auto room = juce::jmax ((juce::int64) 0, size - audioStart);

    // A size the reader was not shown (it could not hold it) is judged all the same.
    if (check.audioBytesClaimed > room)
        return false;

    return reader.lengthInSamples <= room / frameBytes;
}

/** The one sentence for a rate no audio interface runs at, whether the reader took it or
    refused the file for it. */
static juce::String rateRefusal (const juce::File& file, double rate)
{
    if (! std::isfinite (rate))
        return file.getFileName() + " is damaged: its header gives no sample rate that is a number.";

    // A rate the reader took is in whole hertz; one it refused may be anything.
    const auto rateText = std::abs (rate) >= 1.0e12 || rate != std::floor (rate) ? juce::String (rate)
                                                                                : juce::String ((juce::int64) rate);
    return file.getFileName() + " says it runs at " + rateText + " Hz, a rate no audio interface uses.";
}

/** Why a file that holds less than its header counts is refused: where its audio ends,
    when its frames tell (a FLAC's do), else that it holds less. */
static juce::String cutShortSentence (const juce::File& file, const juce::AudioFormatReader& reader)
{
    if (readableFormatOf (reader) == ReadableFormat::flac && reader.sampleRate > 0.0)
        if (const auto decodes = flacFramesThatDecode (file, true); decodes >= 0 && decodes < reader.lengthInSamples)
            return file.getFileName() + " is cut short: its audio ends at " + describeTime (decodes, reader.sampleRate)
                 + ", before the " + describeTime (reader.lengthInSamples, reader.sampleRate) + " its header counts.";

    return file.getFileName() + " is cut short: it holds less audio than its header says.";
}

bool headerCanBeTrusted (const juce::File& file, const juce::AudioFormatReader& reader, juce::String& error)
{
    const auto rate = reader.sampleRate;

    if (! (rate >= lowestInterfaceRate && rate <= highestInterfaceRate))
    {
        error = rateRefusal (file, rate);
        return false;
    }

    if (! holdsWhatItsHeaderSays (file, reader))
    {
        error = cutShortSentence (file, reader);
        return false;
    }

    return true;
}

/** What is wrong with a header that cannot be what its file holds, in plain words. */
static juce::String headerFault (HeaderCheck::Fault fault)
{
    switch (fault)
    {
        case HeaderCheck::Fault::formatTooShort:    return "its header is too short to say how its samples are stored";
        case HeaderCheck::Fault::noChannels:        return "its header gives it no channels";
        case HeaderCheck::Fault::noSampleSize:      return "its header gives its samples a size of 0 bits";
        case HeaderCheck::Fault::noAudioChunk:      return "its header does not say where its audio is";
        case HeaderCheck::Fault::audioPastItsEnd:   return "its header says its audio starts past the end of its sound chunk";
        case HeaderCheck::Fault::blockUnlikeItsCoding:
            return "its header gives its compressed samples a block size, count of samples a block or table of predictors they cannot have";
        case HeaderCheck::Fault::none:              break;
    }

    jassertfalse; // a header refused for nothing
    return "its header cannot be read";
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
                 "whole-number samples of up to 32 bits, floating-point ones of 32 or 64 bits, "
                 + juce::String (juce::CharPointer_UTF8 ("\xc2\xb5-law and A-law ones, mono and stereo 4-bit "))
                 + "IMA, Microsoft and Yamaha ADPCM ones, and mono GSM 06.10 ones.";

        case HeaderCheck::Damage::headerUnlikeTheFile:
            return file.getFileName() + " is damaged: " + headerFault (check.fault) + ".";

        case HeaderCheck::Damage::rateNotTaken:
            return rateRefusal (file, check.sampleRate);

        case HeaderCheck::Damage::none:
            break;
    }

    // The Ogg and MP3 readers say why they refuse a file (damaged pages, links at two rates,
    // frames short of their count); they read a stream, so their sentences say "The Ogg
    // Vorbis file" or "The MP3 file", named here as the others are.
    const auto named = [&file] (const juce::String& why, const juce::String& reader)
    {
        return why.startsWith (reader) ? file.getFileName() + " " + why.substring (reader.length()) : why;
    };

    if (file.hasFileExtension ("ogg"))
        return named (whyOggIsRefused (file), "The Ogg Vorbis file ");

    if (file.hasFileExtension ("mp3"))
        return named (whyMp3IsRefused (file), "The MP3 file ");

    return {};
}

juce::String unreadableFileSentence (const juce::File& file)
{
    if (const auto damaged = damagedFileSentence (file); damaged.isNotEmpty())
        return damaged;

    // A WAV or AIFF its reader refuses for nothing the walk names (no format chunk where
    // it looks, for one) is one all the same.
    if (checkHeader (file).kind != HeaderCheck::Kind::other)
        return file.getFileName() + " is damaged: its header does not say how its samples are stored.";

    return file.getFileName() + " is not an audio file this can read.";
}

std::unique_ptr<juce::AudioFormatReader> readerForRegularFile (const juce::File& file)
{
    if (! isRegularFile (file))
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

    if (reader->lengthInSamples <= 0)
    {
        error = noAudioSentence (file);
        return {};
    }

    return reader;
}

juce::String noAudioSentence (const juce::File& file)
{
    return file.getFileName() + " holds no audio.";
}

} // namespace lk
