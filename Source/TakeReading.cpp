#include "TakeReading.h"

#include "AudioFormats.h"
#include "ChannelFold.h"
#include "FileChecks.h"
#include "Mp3Reading.h"
#include "OggReading.h"
#include "WholeFile.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lk
{

//==============================================================================
static FileStamp stampOf (const struct stat& info)
{
    FileStamp stamp;
    stamp.device = (juce::int64) info.st_dev;
    stamp.inode = (juce::int64) info.st_ino;
    stamp.size = (juce::int64) info.st_size;
    stamp.modified = (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
    stamp.statusChanged = (juce::int64) info.st_ctim.tv_sec * 1000000000 + (juce::int64) info.st_ctim.tv_nsec;
    stamp.links = (juce::int64) info.st_nlink;
    return stamp;
}

FileStamp FileStamp::of (const juce::File& file)
{
    struct stat info;

    if (file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        return stampOf (info);

    return {};
}

FileStamp FileStamp::ofOpenFile (int descriptor)
{
    struct stat info;

    if (descriptor >= 0 && ::fstat (descriptor, &info) == 0)
        return stampOf (info);

    return {};
}

bool FileStamp::operator== (const FileStamp& other) const noexcept
{
    return ! isEmpty() && device == other.device && inode == other.inode && size == other.size
           && modified == other.modified && statusChanged == other.statusChanged && links == other.links;
}

bool FileStamp::isSameFileAs (const FileStamp& other) const noexcept
{
    return ! isEmpty() && ! other.isEmpty() && device == other.device && inode == other.inode;
}

//==============================================================================
std::shared_ptr<const HeldFile> HeldFile::of (int descriptor)
{
    const auto duplicate = descriptor >= 0 ? ::fcntl (descriptor, F_DUPFD_CLOEXEC, 0) : -1;

    if (duplicate < 0)
        return {};

    return std::shared_ptr<const HeldFile> (new HeldFile (duplicate));
}

HeldFile::~HeldFile()
{
    ::close (held);
}

//==============================================================================
TakeInputStream::TakeInputStream (const juce::File& file, std::vector<HeaderWord> shownInstead, FileStamp openedAs)
{
    // Opened without waiting, so a FIFO put in a take's place cannot hold the opening until
    // a writer comes; only a regular file is kept.
    if (file.getFullPathName().isNotEmpty())
        descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    keepRegularFile();
    showInstead (std::move (shownInstead), openedAs);
}

TakeInputStream::TakeInputStream (const HeldFile& file, std::vector<HeaderWord> shownInstead, FileStamp openedAs)
{
    // Every read says where it reads (pread), so a descriptor that shares the held one's
    // position shares nothing that matters.
    descriptor = ::fcntl (file.descriptor(), F_DUPFD_CLOEXEC, 0);
    keepRegularFile();
    showInstead (std::move (shownInstead), openedAs);
}

void TakeInputStream::keepRegularFile()
{
    struct stat info;

    if (descriptor >= 0 && (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode)))
    {
        ::close (descriptor);
        descriptor = -1;
    }

    // A regular file is read blocking: on a network or FUSE file system a read that would
    // wait gives EAGAIN, which is no end of the data.
    if (descriptor >= 0)
        if (const auto flags = ::fcntl (descriptor, F_GETFL); flags != -1 && (flags & O_NONBLOCK) != 0)
            ::fcntl (descriptor, F_SETFL, flags & ~O_NONBLOCK);
}

TakeInputStream::~TakeInputStream()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

void TakeInputStream::showInstead (std::vector<HeaderWord> shownInstead, FileStamp checkedAs)
{
    words = std::move (shownInstead);
    stamp = checkedAs;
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
    // Asked of the file as it is now: a take still being written grows.
    knownLength = juce::jmax ((juce::int64) 0, openedFile().size);
    return knownLength;
}

int TakeInputStream::readFile (juce::int64 start, char* dest, int count, int& error) const
{
    int done = 0;

    while (descriptor >= 0 && done < count)
    {
        const auto n = ::pread (descriptor, dest + done, (size_t) (count - done), (off_t) (start + done));

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            error = errno != 0 ? errno : EIO;

        if (n <= 0)
            break;

        done += (int) n;
    }

    return done;
}

bool TakeInputStream::isCutShort() const
{
    const auto now = openedFile();
    return ! stamp.isEmpty() && ! now.isEmpty() && now.size < stamp.size;
}

bool TakeInputStream::isExhausted()
{
    // The file is sized again only where the last size ends: it may have grown since.
    // Inside it a read that finds the file cut short ends it there (see read()).
    return position >= knownLength && position >= getTotalLength();
}

bool TakeInputStream::setPosition (juce::int64 newPosition)
{
    position = std::max ((juce::int64) 0, newPosition);
    return true;
}

bool TakeInputStream::refill (juce::int64 start, int& error)
{
    if (buffer == nullptr)
        buffer.malloc ((size_t) bufferSize);

    bufferStart = start;
    bufferFill = readFile (start, buffer.get(), bufferSize, error);
    return bufferFill > 0;
}

int TakeInputStream::read (void* destBuffer, int maxBytesToRead)
{
    auto* dest = static_cast<char*> (destBuffer);
    const auto start = position;
    int done = 0;
    int error = 0;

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

        // What was read before an error is given, and nothing after it.
        if (error != 0)
            break;

        // A request as large as the buffer gains nothing from it.
        if (wanted >= bufferSize)
        {
            const auto n = readFile (position, dest + done, wanted, error);
            done += n;
            position += n;
            break;
        }

        if (! refill (position, error))
            break;
    }

    if (! words.empty() && done > 0)
        showWords (start, dest, done);

    // Where the file gave out, it ends as far as isExhausted() knows; an error of the disk
    // is no end.
    if (done < maxBytesToRead && error == 0)
        knownLength = juce::jmin (knownLength, position);

    // Counted, not said: playback reads here and must not allocate.
    const auto held = stamp.isEmpty() ? (juce::int64) 0
                                      : juce::jlimit ((juce::int64) 0, (juce::int64) maxBytesToRead, stamp.size - start);

    if (error != 0 || done < held)
    {
        ++shortfalls;
        shortfallError = error;
    }

    return done;
}

//==============================================================================
/** A reader over the stream in the first of the manager's formats that takes the file by
    its extension and its content (only the one named, when a name is given); null when
    none does. Each format is shown the stream from its start, and keeps it only when it
    takes it. */
static std::unique_ptr<juce::AudioFormatReader> readerOver (juce::AudioFormatManager& formats, const juce::File& file,
                                                            std::unique_ptr<TakeInputStream> stream,
                                                            const juce::String& formatName,
                                                            std::shared_ptr<const Mp3FrameIndex> mp3Frames = {},
                                                            std::shared_ptr<const OggPageWalk> oggPages = {},
                                                            const PcmLayout& pcmSamples = {})
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);

        if (formatName.isNotEmpty() ? format->getFormatName() != formatName : ! format->canHandleFile (file))
            continue;

        stream->setPosition (0);

        // Samples the framework's reader of the format does not decode are read by the
        // program's own, from where the header walk found them.
        if (pcmSamples.coding != HeaderCheck::Coding::framework)
        {
            if (format->getFormatName() != pcmSamples.formatName())
                continue;

            if (pcmSamples.isCoded())
            {
                auto coded = std::make_unique<CodedSampleReader> (stream.release(), pcmSamples);
                return coded->isOpen() ? std::move (coded) : std::unique_ptr<CodedSampleReader>();
            }

            return std::make_unique<PcmSampleReader> (stream.release(), pcmSamples);
        }

        // A copy of an MP3's reader takes the frames the first one counted, not counting again.
        if (auto* mp3 = mp3Frames != nullptr ? dynamic_cast<Mp3AudioFormat*> (format) : nullptr)
            return std::unique_ptr<juce::AudioFormatReader> (mp3->createReaderFor (stream.release(), mp3Frames));

        // And a copy of an Ogg's, the pages the first one walked.
        if (auto* ogg = oggPages != nullptr ? dynamic_cast<OggVorbisFormat*> (format) : nullptr)
            return std::unique_ptr<juce::AudioFormatReader> (ogg->createReaderFor (stream.release(), oggPages));

        if (auto* reader = format->createReaderFor (stream.get(), false))
        {
            stream.release();
            return std::unique_ptr<juce::AudioFormatReader> (reader);
        }
    }

    return {};
}

/** A WAV written to a pipe, left by a recorder that died, or whose data size was never
    written holds audio to the end of the file (or of its RIFF), however long: its size word
    stops at 4 GiB, so the reader (which reads by its length, with 64-bit positions) is
    given the length the bytes hold. So is a WAV whose data chunk comes before its format
    chunk (its reader counts it as no frames), and an AIFF whose frame count was never
    written or counts past its sound chunk. */
static void countAudioToTheEnd (juce::AudioFormatReader& reader, const HeaderCheck& check)
{
    const auto format = readableFormatOf (reader);

    if (check.audioBytes < 0 || (format != ReadableFormat::wav && format != ReadableFormat::aiff))
        return;

    // Compressed blocks hold other than a whole number of bytes a frame: their reader counts them.
    if (dynamic_cast<const CodedSampleReader*> (&reader) != nullptr)
        return;

    const auto frameBytes = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;

    if (frameBytes > 0)
        reader.lengthInSamples = check.audioBytes / frameBytes;
}

/** A reader over the stream of the file, opened as openTakeReader() opens it. */
static std::unique_ptr<juce::AudioFormatReader> openOver (juce::AudioFormatManager& formats, const juce::File& file,
                                                          std::unique_ptr<TakeInputStream> stream)
{
    // One walk over the header decides. JUCE's WAV reader walks every chunk it is told of:
    // one that claims more than the file holds would hold it at the end of the stream for
    // good. A FLAC reader is sized and scaled by the stream header, which must hold for
    // every frame. The metadata its readers parse the program never uses: each reader is
    // shown it as padding, so a nested XML chunk (which its XML parser recurses into until
    // the stack ends) or a list of 200,000 cues (minutes and gigabytes) costs nothing,
    // however many readers a pass opens on the file.
    //
    // The walk and the reader read the one file opened here, and its stamp is that file's,
    // taken before the walk: a change made during it shows as another stamp.
    if (! stream->openedOk())
        return {};

    const auto stamp = stream->openedFile();
    auto check = checkHeader (*stream);

    if (check.damage != HeaderCheck::Damage::none)
        return {};

    stream->showInstead (check.words, stamp);
    PcmLayout pcmSamples;
    pcmLayoutOf (check, pcmSamples);

    if (auto reader = readerOver (formats, file, std::move (stream), {}, {}, {}, pcmSamples))
    {
        countAudioToTheEnd (*reader, check);
        return foldIntoStereo (std::move (reader));
    }

    return {};
}

std::unique_ptr<juce::AudioFormatReader> openTakeReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    // A take named in a session or a recording note may be anything by now: a FIFO
    // would hold the open until a writer came, a device would never end.
    if (! isRegularFile (file))
        return {};

    return openOver (formats, file, std::make_unique<TakeInputStream> (file));
}

std::unique_ptr<juce::AudioFormatReader> openTakeReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);
    return openTakeReader (formats, file);
}

/** The reader of the file itself: under a fold, the one it folds. */
static const juce::AudioFormatReader& fileReaderOf (const juce::AudioFormatReader& reader) noexcept
{
    if (const auto* fold = dynamic_cast<const StereoFoldReader*> (&reader))
        return fold->fileReader();

    return reader;
}

const TakeInputStream* takeStreamOf (const juce::AudioFormatReader& reader) noexcept
{
    return dynamic_cast<const TakeInputStream*> (fileReaderOf (reader).input);
}

TakeOpening TakeOpening::of (const juce::AudioFormatReader& reader)
{
    TakeOpening opening;
    const auto& file = fileReaderOf (reader);

    if (const auto* stream = takeStreamOf (reader))
    {
        opening.formatName = file.getFormatName();
        opening.file = stream->holdFile();
        opening.stamp = stream->checkedAs();
        opening.words = stream->shownWords();
        opening.length = file.lengthInSamples;
        opening.mp3Frames = mp3FrameIndex (file);
        opening.oggPages = oggPageWalk (file);

        if (const auto* pcm = dynamic_cast<const PcmSampleReader*> (&file))
            opening.pcmSamples = pcm->layout();

        if (const auto* coded = dynamic_cast<const CodedSampleReader*> (&file))
            opening.pcmSamples = coded->layout();
    }

    return opening;
}

std::unique_ptr<juce::AudioFormatReader> reopenTakeReader (juce::AudioFormatManager& formats, const juce::File& file,
                                                           const TakeOpening& opening)
{
    if (opening.formatName.isEmpty() || opening.file == nullptr)
        return openTakeReader (formats, file);

    // The very file the first reader reads, whatever the path names by now.
    const auto anew = [&]
    {
        return openOver (formats, file, std::make_unique<TakeInputStream> (*opening.file, std::vector<HeaderWord>(), FileStamp()));
    };

    auto stream = std::make_unique<TakeInputStream> (*opening.file, opening.words, opening.stamp);

    if (! stream->openedOk() || ! (stream->openedFile() == opening.stamp))
        return anew();

    if (auto reader = readerOver (formats, file, std::move (stream), opening.formatName, opening.mp3Frames,
                                  opening.oggPages, opening.pcmSamples))
    {
        reader->lengthInSamples = opening.length;
        return foldIntoStereo (std::move (reader));
    }

    return anew();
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

namespace
{
    /** The cores this process may run on: those of its affinity mask, which a container's
        cpuset or taskset narrows where the machine's own count does not. */
    int coresToRunOn() noexcept
    {
        cpu_set_t allowed;
        CPU_ZERO (&allowed);

        if (sched_getaffinity (0, sizeof (allowed), &allowed) == 0 && CPU_COUNT (&allowed) > 0)
            return CPU_COUNT (&allowed);

        return std::max (1, (int) std::thread::hardware_concurrency());
    }
}

int readingThreads() noexcept
{
    // A core for each but one, which the thread that gathers the parts (the export's
    // writer), the message thread and the audio share.
    return juce::jlimit (1, 8, coresToRunOn() - 1);
}

} // namespace lk
