#include "FileWriting.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lk
{

namespace
{
    /** Flushes a folder's entries (a rename inside it) to the disk; best effort. */
    void syncFolder (const juce::File& folder)
    {
        const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }

    /** Writes every byte at the offset, through short writes and interruptions; false at
        the first error (a full disk, a file grown past what the process may write). */
    bool writeAllAt (int fd, const char* data, size_t numBytes, juce::int64 at)
    {
        while (numBytes > 0)
        {
            const auto n = ::pwrite (fd, data, numBytes, (off_t) at);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return false;

            data += n;
            numBytes -= (size_t) n;
            at += n;
        }

        return true;
    }
}

//==============================================================================
juce::File writingFileFor (const juce::File& target)
{
    const auto name = "." + target.getFileNameWithoutExtension() + ".writing" + target.getFileExtension();

    // A name near the file system's limit of 255 bytes stays legal for the target; its
    // temporary goes by a short name made from it instead.
    if (name.getNumBytesAsUTF8() <= 200)
        return target.getSiblingFile (name);

    const auto extension = target.getFileExtension().getNumBytesAsUTF8() <= 16 ? target.getFileExtension() : juce::String();
    return target.getSiblingFile ("." + juce::String::toHexString (target.getFileName().hashCode64()) + ".writing" + extension);
}

juce::String cannotWriteSentence (const juce::File& target, int openError)
{
    if (openError == ENAMETOOLONG || target.getFileName().getNumBytesAsUTF8() > 255)
        return "The name " + target.getFileName().substring (0, 40) + "... is too long: a file name may have at most 255 bytes.";

    return "Could not write to " + target.getParentDirectory().getFullPathName();
}

namespace
{
    /** The form of writingFileFor() with a random tag after ".writing". */
    juce::File taggedWritingFile (const juce::File& temporary)
    {
        auto name = temporary.getFileName();

        if (! name.startsWithChar ('.'))
            name = "." + name;

        const auto at = name.lastIndexOf (".writing") + 8;
        const auto tag = juce::String::toHexString ((juce::int64) juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16);
        return temporary.getSiblingFile (name.substring (0, at) + "-" + tag + name.substring (at));
    }
}

bool isWritingFileName (const juce::String& fileName)
{
    return fileName.startsWithChar ('.') && fileName.contains (".writing");
}

void clearUnfinishedWrites (const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (isWritingFileName (entry.getFile().getFileName()))
            ::unlink (entry.getFile().getFullPathName().toRawUTF8());
}

juce::File keepCopyBeside (const juce::File& file, const juce::String& suffix)
{
    const auto copy = file.getSiblingFile (file.getFileName() + suffix);
    FileWrite write (copy, writingFileFor (copy));

    if (! copyInto (file, write, 65536) || ! write.finish() || ! write.putInPlace (8))
        return {};

    return copy;
}

bool replaceFileWithRetries (const juce::File& temporary, const juce::File& target, int attempts)
{
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        if (attempt > 0)
            juce::Thread::sleep (25);

        if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return true;
    }

    return false;
}

bool linkIntoPlace (const juce::File& source, const juce::File& target)
{
    if (target.getFileName().getNumBytesAsUTF8() > 255)
        return false;

    // link(2) never replaces a name that is taken: like a FileWrite, a name in use
    // (anyone's file, or a write that never finished) is left alone for a tagged one.
    const auto first = writingFileFor (target);
    auto temporary = first;

    for (int attempt = 0; ::link (source.getFullPathName().toRawUTF8(), temporary.getFullPathName().toRawUTF8()) != 0; ++attempt)
    {
        if (errno != EEXIST || attempt >= 8)
            return false;

        temporary = taggedWritingFile (first);
    }

    const auto temporaryPath = temporary.getFullPathName();

    if (! replaceFileWithRetries (temporary, target, 1))
    {
        ::unlink (temporaryPath.toRawUTF8());
        return false;
    }

    // The new name is only as lasting as its folder's entry.
    syncFolder (target.getParentDirectory());
    return true;
}

//==============================================================================
/** A writer's stream into a FileWrite, which outlives it. */
class FileWrite::Stream final : public juce::OutputStream
{
public:
    explicit Stream (FileWrite& fileToWrite) : owner (fileToWrite)   { ++owner.streamsOpen; }
    ~Stream() override                                               { --owner.streamsOpen; }

    void flush() override                                  { owner.flush(); }
    juce::int64 getPosition() override                     { return owner.getPosition(); }
    bool setPosition (juce::int64 newPosition) override    { return owner.setPosition (newPosition); }
    bool write (const void* data, size_t numBytes) override { return owner.write (data, numBytes); }

private:
    FileWrite& owner;
};

FileWrite::FileWrite (const juce::File& targetFile, const juce::File& temporary, size_t sizeOfBuffer)
    : target (targetFile), file (temporary), bufferSize (juce::jmax ((size_t) 16, sizeOfBuffer))
{
    if (file.getFullPathName().isEmpty())
        return;

    // The target could never take the name: nothing is made for it.
    if (target.getFileName().getNumBytesAsUTF8() > 255)
    {
        openErrno = ENAMETOOLONG;
        return;
    }

    const auto openNew = [this]
    {
        descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        return descriptor >= 0;
    };

    // A file written in place must be new. A temporary's name that is taken belongs
    // to someone (or to a write that never finished): it is left alone for another.
    created = openNew();
    openErrno = created ? 0 : errno;

    for (int attempt = 0; ! created && openErrno == EEXIST && file != target && attempt < 8; ++attempt)
    {
        file = taggedWritingFile (temporary);
        created = openNew();
        openErrno = created ? 0 : errno;
    }

    if (created)
        buffer.malloc (bufferSize);
}

FileWrite::~FileWrite()
{
    jassert (streamsOpen == 0); // a writer still holds a stream into this file
    close();

    if (created && ! placed && ! kept)
        ::unlink (file.getFullPathName().toRawUTF8());
}

std::unique_ptr<juce::OutputStream> FileWrite::createStream()
{
    return std::make_unique<Stream> (*this);
}

bool FileWrite::writeOut (const char* data, size_t numBytes, juce::int64 at)
{
    if (writeFailed || ! writeAllAt (descriptor, data, numBytes, at))
    {
        writeFailed = true;
        return false;
    }

    furthest = juce::jmax (furthest, at + (juce::int64) numBytes);
    return true;
}

bool FileWrite::flushBuffer()
{
    if (bufferUsed == 0)
        return ! writeFailed;

    const auto used = bufferUsed;
    bufferUsed = 0;
    return writeOut (buffer.get(), used, bufferStart);
}

void FileWrite::flush()
{
    if (descriptor >= 0)
        flushBuffer();
}

bool FileWrite::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0 || descriptor < 0)
        return false;

    if (newPosition != position)
    {
        flushBuffer();
        position = newPosition;
    }

    return true;
}

bool FileWrite::write (const void* data, size_t numBytes)
{
    if (descriptor < 0 || writeFailed)
        return false;

    if (numBytes == 0)
        return true;

    if (bufferUsed + numBytes > bufferSize && ! flushBuffer())
        return false;

    auto* bytes = static_cast<const char*> (data);

    if (numBytes >= bufferSize)
    {
        const auto ok = writeOut (bytes, numBytes, position);
        position += (juce::int64) numBytes;
        return ok;
    }

    if (bufferUsed == 0)
        bufferStart = position;

    jassert (bufferStart + (juce::int64) bufferUsed == position); // a seek always empties the buffer
    std::memcpy (buffer.get() + bufferUsed, bytes, numBytes);
    bufferUsed += numBytes;
    position += (juce::int64) numBytes;
    return true;
}

bool FileWrite::finish (bool syncToDisk)
{
    jassert (streamsOpen == 0); // the writer's last bytes come when it is deleted

    if (finished)
        return ! writeFailed;

    if (descriptor < 0)
        return false;

    auto ok = flushBuffer();

    // The disk may have taken less than the calls said; the size tells.
    struct stat info;
    ok = ok && ::fstat (descriptor, &info) == 0 && (juce::int64) info.st_size == furthest;
    ok = ok && (! syncToDisk || ::fsync (descriptor) == 0);
    ok = ::close (descriptor) == 0 && ok;
    descriptor = -1;

    finished = true;
    durable = syncToDisk;
    writeFailed = writeFailed || ! ok;

    // A file written under its own name is in place once it is whole.
    placed = ok && file == target;
    return ok;
}

bool FileWrite::putInPlace (int attempts)
{
    if (! finished || writeFailed)
        return false;

    if (file != target && ! replaceFileWithRetries (file, target, attempts))
        return false;

    placed = true;

    if (durable)
        syncFolder (target.getParentDirectory());

    return true;
}

void FileWrite::close() noexcept
{
    if (descriptor >= 0)
    {
        ::close (descriptor);
        descriptor = -1;
    }
}

//==============================================================================
namespace
{
    /** Owns a new file's FileWrite and keeps the file whatever happened to it. */
    class KeptFileStream final : public juce::OutputStream
    {
    public:
        explicit KeptFileStream (std::unique_ptr<FileWrite> fileToWrite) : file (std::move (fileToWrite)) {}

        ~KeptFileStream() override
        {
            file->finish();
            file->putInPlace();
            file->keep();
        }

        void flush() override                                   { file->flush(); }
        juce::int64 getPosition() override                      { return file->getPosition(); }
        bool setPosition (juce::int64 newPosition) override     { return file->setPosition (newPosition); }
        bool write (const void* data, size_t numBytes) override { return file->write (data, numBytes); }

    private:
        std::unique_ptr<FileWrite> file;
    };
}

std::unique_ptr<juce::OutputStream> createNewFileStream (const juce::File& file, size_t bufferSize)
{
    auto write = std::make_unique<FileWrite> (file, file, bufferSize);

    if (! write->openedOk())
        return {};

    return std::make_unique<KeptFileStream> (std::move (write));
}

bool replaceWithText (const juce::File& target, const juce::File& temporary, const std::string& text,
                      bool durable, int attempts)
{
    FileWrite write (target, temporary, juce::jmax ((size_t) 16, text.size()));
    return write.write (text.data(), text.size()) && write.finish (durable) && write.putInPlace (attempts);
}

bool copyInto (const juce::File& source, FileWrite& write, int blockSize,
               const std::function<bool (juce::int64)>& afterEachBlock)
{
    juce::FileInputStream in (source);

    if (! in.openedOk() || ! write.openedOk())
        return false;

    juce::HeapBlock<char> block ((size_t) blockSize);
    juce::int64 done = 0;

    for (;;)
    {
        const auto n = in.read (block, blockSize);

        if (n < 0)
            return false;

        if (n == 0)
            break;

        if (! write.write (block, (size_t) n))
            return false;

        done += n;

        if (afterEachBlock != nullptr && ! afterEachBlock (done))
            return false;
    }

    // Every byte read: the stream reached the source's end, not an error part way.
    return in.isExhausted() && in.getPosition() == source.getSize();
}

bool overwriteInPlace (const juce::File& file, juce::int64 at, const void* data, size_t numBytes)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat info;
    auto ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode)
           && writeAllAt (fd, static_cast<const char*> (data), numBytes, at);
    ok = ::close (fd) == 0 && ok;
    return ok;
}

//==============================================================================
WavFileWriter::WavFileWriter (const juce::File& target, const juce::File& temporary, double rate, int channels,
                              int bitsPerSample, bool floatSamples, size_t bufferSize)
    : file (target, temporary, bufferSize)
{
    if (! file.openedOk())
        return;

    juce::StringPairArray metadata;

    if (floatSamples)
        metadata.set ("AudioFormat", "float");

    auto stream = file.createStream();
    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (stream.get(), rate > 0.0 ? rate : 44100.0, (unsigned int) juce::jmax (1, channels),
                                       bitsPerSample, metadata, 0));

    if (writer != nullptr)
        stream.release(); // the writer owns it now
}

bool WavFileWriter::writeFromAudioSampleBuffer (const juce::AudioBuffer<float>& source, int startSample, int numSamples)
{
    return writer != nullptr && writer->writeFromAudioSampleBuffer (source, startSample, numSamples);
}

bool WavFileWriter::writeFromFloatArrays (const float* const* channels, int numChannels, int numSamples)
{
    return writer != nullptr && writer->writeFromFloatArrays (channels, numChannels, numSamples);
}

bool WavFileWriter::finish (bool durable)
{
    if (writer == nullptr)
        return false;

    writer.reset(); // writes the header's final sizes
    return file.finish (durable);
}

//==============================================================================
// Rendered takes

std::unique_ptr<WavFileWriter> createFloatWavWriter (const juce::File& file, double rate, int channels,
                                                     juce::String& error)
{
    auto writer = std::make_unique<WavFileWriter> (file, file, rate, channels, 32, true);

    if (! writer->openedOk())
    {
        error = "Could not write to " + file.getFullPathName();
        return {};
    }

    if (! writer->isStarted())
    {
        error = "Could not start a wav file.";
        return {};
    }

    return writer;
}

juce::File intermediatesFolder (const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                      .getChildFile ("Marl Zor")
                      .getChildFile (name);
    folder.createDirectory();
    return folder;
}

juce::File sidecarFor (const juce::File& file)
{
    return file.getSiblingFile (file.getFileNameWithoutExtension() + ".larkspur");
}

} // namespace lk
