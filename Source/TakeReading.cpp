#include "TakeReading.h"

#include "AudioFormats.h"
#include "ChannelFold.h"
#include "FileChecks.h"
#include "Mp3Reading.h"
#include "WholeFile.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace lk
{

//==============================================================================
FileStamp FileStamp::of (const juce::File& file)
{
    struct stat info;
    FileStamp stamp;

    if (file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
    {
        stamp.device = (juce::int64) info.st_dev;
        stamp.inode = (juce::int64) info.st_ino;
        stamp.size = (juce::int64) info.st_size;
        stamp.modified = (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
    }

    return stamp;
}

bool FileStamp::operator== (const FileStamp& other) const noexcept
{
    return ! isEmpty() && device == other.device && inode == other.inode && size == other.size
           && modified == other.modified;
}

//==============================================================================
TakeInputStream::TakeInputStream (const juce::File& file, std::vector<HeaderWord> shownInstead, FileStamp openedAs)
    : source (file), words (std::move (shownInstead)), stamp (openedAs)
{
    std::sort (words.begin(), words.end(), [] (const HeaderWord& a, const HeaderWord& b) { return a.offset < b.offset; });
}

void TakeInputStream::showWords (juce::int64 start, char* dest, int count) const
{
    // The first word that may reach into the bytes read starts at most 3 bytes before them.
    auto word = std::lower_bound (words.begin(), words.end(), start - 3,
                                  [] (const HeaderWord& w, juce::int64 at) { return w.offset < at; });

    for (; word != words.end() && word->offset < start + count; ++word)
        for (int k = 0; k < 4; ++k)
            if (const auto at = word->offset + k; at >= start && at < start + count)
                dest[at - start] = (char) word->bytes[(size_t) k];
}

juce::int64 TakeInputStream::getTotalLength()
{
    return source.getTotalLength();
}

bool TakeInputStream::isExhausted()
{
    return position >= getTotalLength();
}

bool TakeInputStream::setPosition (juce::int64 newPosition)
{
    position = std::max ((juce::int64) 0, newPosition);
    return true;
}

bool TakeInputStream::refill (juce::int64 start)
{
    if (buffer == nullptr)
        buffer.malloc ((size_t) bufferSize);

    bufferStart = start;
    bufferFill = 0;

    if (! source.setPosition (start))
        return false;

    bufferFill = std::max (0, source.read (buffer.get(), bufferSize));
    return bufferFill > 0;
}

int TakeInputStream::read (void* destBuffer, int maxBytesToRead)
{
    auto* dest = static_cast<char*> (destBuffer);
    const auto start = position;
    int done = 0;

    while (done < maxBytesToRead)
    {
        const auto wanted = maxBytesToRead - done;

        if (buffer != nullptr && position >= bufferStart && position < bufferStart + bufferFill)
        {
            const auto offset = (int) (position - bufferStart);
            const auto n = std::min (wanted, bufferFill - offset);
            std::memcpy (dest + done, buffer.get() + offset, (size_t) n);
            done += n;
            position += n;
            continue;
        }

        // A request as large as the buffer gains nothing from it.
        if (wanted >= bufferSize)
        {
            if (! source.setPosition (position))
                break;

            const auto n = std::max (0, source.read (dest + done, wanted));
            done += n;
            position += n;
            break;
        }

        if (! refill (position))
            break;
    }

    if (! words.empty() && done > 0)
        showWords (start, dest, done);

    return done;
}

//==============================================================================
/** A WAV written to a pipe holds audio to the end of the file, however long: its size word
    stops at 4 GiB, so the reader (which reads by its length, with 64-bit positions) is
    given the length the bytes hold. */
static void countPipedAudioToTheEnd (juce::AudioFormatReader& reader, const HeaderCheck& check)
{
    if (check.pipedAudioBytes < 0 || reader.getFormatName() != "WAV file")
        return;

    const auto frameBytes = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;

    if (frameBytes > 0)
        reader.lengthInSamples = check.pipedAudioBytes / frameBytes;
}

std::unique_ptr<juce::AudioFormatReader> openTakeReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    // A take named in a session or a recording note may be anything by now: a FIFO
    // would hold the open until a writer came, a device would never end.
    if (! isRegularFile (file))
        return {};

    // One walk over the header decides. JUCE's WAV reader walks every chunk it is told of:
    // one that claims more than the file holds would hold it at the end of the stream for
    // good. A FLAC reader is sized and scaled by the stream header, which must hold for
    // every frame. The metadata its readers parse the program never uses: each reader is
    // shown it as padding, so a nested XML chunk (which its XML parser recurses into until
    // the stack ends) or a list of 200,000 cues (minutes and gigabytes) costs nothing,
    // however many readers a pass opens on the file.
    //
    // Stamped before the walk: a change made during it shows as another stamp.
    const auto stamp = FileStamp::of (file);
    auto check = checkHeader (file);

    if (check.damage != HeaderCheck::Damage::none)
        return {};

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);

        if (! format->canHandleFile (file))
            continue;

        auto stream = std::make_unique<TakeInputStream> (file, check.words, stamp);

        if (! stream->openedOk())
            continue;

        // The format deletes the stream when it does not take it. A chapter holds at most
        // two channels: a file of more is read folded into stereo.
        if (auto* reader = format->createReaderFor (stream.release(), true))
        {
            countPipedAudioToTheEnd (*reader, check);
            return foldIntoStereo (std::unique_ptr<juce::AudioFormatReader> (reader));
        }
    }

    return {};
}

std::unique_ptr<juce::AudioFormatReader> openTakeReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);
    return openTakeReader (formats, file);
}

TakeOpening TakeOpening::of (const juce::AudioFormatReader& reader)
{
    TakeOpening opening;

    if (const auto* stream = dynamic_cast<const TakeInputStream*> (reader.input))
    {
        opening.formatName = reader.getFormatName();
        opening.stamp = stream->checkedAs();
        opening.words = stream->shownWords();
        opening.length = reader.lengthInSamples;
        opening.mp3Frames = mp3FrameIndex (reader);
    }

    return opening;
}

std::unique_ptr<juce::AudioFormatReader> reopenTakeReader (juce::AudioFormatManager& formats, const juce::File& file,
                                                           const TakeOpening& opening)
{
    if (opening.formatName.isEmpty() || ! (FileStamp::of (file) == opening.stamp) || ! isRegularFile (file))
        return openTakeReader (formats, file);

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);

        if (format->getFormatName() != opening.formatName)
            continue;

        auto stream = std::make_unique<TakeInputStream> (file, opening.words, opening.stamp);

        if (stream->openedOk())
        {
            auto* mp3 = opening.mp3Frames != nullptr ? dynamic_cast<Mp3AudioFormat*> (format) : nullptr;

            if (auto* reader = mp3 != nullptr ? mp3->createReaderFor (stream.release(), opening.mp3Frames)
                                              : format->createReaderFor (stream.release(), true))
            {
                reader->lengthInSamples = opening.length;
                return foldIntoStereo (std::unique_ptr<juce::AudioFormatReader> (reader));
            }
        }

        break;
    }

    return openTakeReader (formats, file);
}

//==============================================================================
void runParts (int parts, const std::function<void (int part)>& part)
{
    std::vector<std::thread> helpers;

    for (int p = 1; p < parts; ++p)
    {
        try
        {
            helpers.emplace_back (part, p);
        }
        catch (const std::system_error&)
        {
            part (p); // no thread to spare: do it here
        }
    }

    if (parts > 0)
        part (0);

    for (auto& helper : helpers)
        helper.join();
}

int readingThreads() noexcept
{
    return (int) juce::jlimit (1u, 8u, std::thread::hardware_concurrency() / 2);
}

} // namespace lk
