// Fuzzes the audio file readers: any bytes as a file from outside, named as the
// format its first bytes claim (bytes that claim none are named an MP3, whose
// reader looks for frames anywhere), opened as the program opens such a file and
// read at its start, its middle, its end and across its end. A refusal and a
// failed read of the program's own readers come with a sentence, past the end
// there is silence, and the middle reads the same through a copy of the reader
// and through a reader that reads on from the start. An Ogg's page checksums are
// made right again first, so that the damage reaches the decoder instead of
// stopping at the page walk.
//
// The seeds are small files made by sox, lame and ffmpeg (run.sh makes them).

#include "FuzzCommon.h"
#include "AudioFormats.h"
#include "OutsideAudio.h"
#include "ReadFailure.h"
#include "TakeReading.h"

#include <ogg/ogg.h>

#include <cstring>

namespace
{

/** The log takes the Ogg reader's refusals: kept quiet, as thousands a second would slow the run. */
struct QuietLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

const char* extensionFor (const std::vector<uint8_t>& bytes)
{
    const auto starts = [&bytes] (const char* magic)
    {
        return bytes.size() >= 4 && std::memcmp (bytes.data(), magic, 4) == 0;
    };

    if (starts ("RIFF") || starts ("RF64") || starts ("BW64"))  return ".wav";
    if (starts ("FORM"))                                         return ".aiff";
    if (starts ("fLaC"))                                         return ".flac";
    if (starts ("OggS"))                                         return ".ogg";
    return ".mp3";
}

/** Every whole page the bytes hold is given its right checksum, as libogg finds pages:
    at each capture pattern, past any bytes that are none. */
void fixOggChecksums (std::vector<uint8_t>& bytes)
{
    const auto size = bytes.size();

    for (size_t at = 0; at + 27 <= size;)
    {
        const auto headerBytes = (size_t) 27 + bytes[at + 26];

        if (std::memcmp (bytes.data() + at, "OggS", 4) != 0 || at + headerBytes > size)
        {
            ++at;
            continue;
        }

        size_t bodyBytes = 0;

        for (size_t s = 27; s < headerBytes; ++s)
            bodyBytes += bytes[at + s];

        if (at + headerBytes + bodyBytes > size)
        {
            ++at;
            continue;
        }

        ogg_page page;
        page.header = bytes.data() + at;
        page.header_len = (long) headerBytes;
        page.body = bytes.data() + at + headerBytes;
        page.body_len = (long) bodyBytes;
        ogg_page_checksum_set (&page);
        at += headerBytes + bodyBytes;
    }
}

bool saysWhyItsReadsFail (const juce::AudioFormatReader& reader)
{
    const auto format = lk::readableFormatOf (reader);
    return format == lk::ReadableFormat::flac || format == lk::ReadableFormat::oggVorbis
        || format == lk::ReadableFormat::mp3;
}

/** Reads count samples from start; a failed read of the program's own readers must say
    why, and what a read that worked gives past the end is silence. */
bool readAt (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer, juce::int64 start, int count)
{
    const auto channels = (int) juce::jmin (2u, reader.numChannels);

    if (reader.read (buffer.getArrayOfWritePointers(), channels, start, count))
    {
        const auto pastTheEnd = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count,
                                                    start + count - reader.lengthInSamples);

        for (int c = 0; c < channels; ++c)
            for (int i = count - pastTheEnd; i < count; ++i)
                if (buffer.getSample (c, i) != 0.0f)
                    __builtin_trap(); // sound past the end of the audio

        return true;
    }

    if (saysWhyItsReadsFail (reader) && lk::whyReadFailed (reader).isEmpty())
        __builtin_trap(); // a failed read must say why

    return false;
}

/** Bit for bit, so that a NaN a float file holds compares as itself. */
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels, int count)
{
    for (int c = 0; c < channels; ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) count) != 0)
            return false;

    return true;
}

/** What a read from start gives through a copy of the reader, as a pass's other threads
    read, and through a reader of its own that reads on from the file's start, must be
    what the reader gave there. */
void readElsewhere (const juce::File& file, const juce::AudioFormatReader& reader,
                    const juce::AudioBuffer<float>& given, juce::int64 start, int count)
{
    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);
    const auto channels = (int) juce::jmin (2u, reader.numChannels);
    juce::AudioBuffer<float> buffer (2, count);

    if (auto copy = lk::reopenTakeReader (formats, file, lk::TakeOpening::of (reader)))
        if (readAt (*copy, buffer, start, count) && ! sameSamples (buffer, given, channels, count))
            __builtin_trap(); // a copy reads other samples

    if (auto onward = lk::openTakeReader (formats, file))
    {
        for (juce::int64 at = 0; at < start; at += count)
            if (! readAt (*onward, buffer, at, (int) juce::jmin ((juce::int64) count, start - at)))
                return;

        if (readAt (*onward, buffer, start, count) && ! sameSamples (buffer, given, channels, count))
            __builtin_trap(); // reading on to a place gives other samples than reading there
    }
}

} // namespace

/** Every allocation is filled whole (AddressSanitizer fills only its first 4 KB), so that
    memory a library reads before it writes it holds the same bytes wherever it lies.
    libmpg123 decodes some damaged layer III frames from its own memory it never wrote
    (valgrind shows it reading such a file on its own), and a copy of a reader would then
    read other samples than the reader for no fault of the program's. */
extern "C" const char* __asan_default_options()
{
    return "max_malloc_fill_size=268435456";
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static QuietLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes (data, data + size);
    const juce::String extension (extensionFor (bytes));

    if (extension == ".ogg")
        fixOggChecksums (bytes);

    const auto file = fuzz::scratch().getChildFile ("input" + extension);

    {
        juce::FileOutputStream out (file);
        out.setPosition (0);
        out.truncate();
        out.write (bytes.data(), bytes.size());
    }

    juce::String error;
    auto reader = lk::openOutsideAudio (file, error);

    if (reader == nullptr)
    {
        if (error.isEmpty())
            __builtin_trap(); // a refusal must say why

        file.deleteFile();
        return 0;
    }

    constexpr int count = 1024;
    juce::AudioBuffer<float> buffer (2, count);
    const auto length = reader->lengthInSamples;

    readAt (*reader, buffer, 0, count);
    readAt (*reader, buffer, juce::jmax ((juce::int64) 0, length - count), count);
    readAt (*reader, buffer, juce::jmax ((juce::int64) 0, length - count / 2), count);

    // Reading on to the middle costs a decode of half the file: only for a file whose
    // length is of the size the seeds grow to.
    if (readAt (*reader, buffer, length / 2, count) && length <= 1 << 18)
        readElsewhere (file, *reader, buffer, length / 2, count);

    reader.reset();
    file.deleteFile();
    return 0;
}
