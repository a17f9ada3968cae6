#include "FileWriting.h"

#include "FolderListing.h"
#include "WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
    /** The hex digits of the tag a FileWrite puts after ".writing" when the plain name is taken. */
    constexpr int tagLength = 16;

    /** The parts of a temporary's name either side of the tag: hidden, then up to
        ".writing" and a dash; then the rest. */
    struct TaggedForm
    {
        explicit TaggedForm (const juce::File& temporary)
        {
            auto name = temporary.getFileName();

            if (! name.startsWithChar ('.'))
                name = "." + name;

            const auto at = name.lastIndexOf (".writing") + 8;
            head = name.substring (0, at) + "-";
            tail = name.substring (at);
        }

        /** Whether a name in the folder is of this form, with a tag of hex digits. */
        bool matches (const std::string& name) const
        {
            const std::string h (head.toRawUTF8()), t (tail.toRawUTF8());

            if (name.size() != h.size() + (size_t) tagLength + t.size()
                || name.compare (0, h.size(), h) != 0 || name.compare (name.size() - t.size(), t.size(), t) != 0)
                return false;

            return std::all_of (name.begin() + (std::ptrdiff_t) h.size(), name.begin() + (std::ptrdiff_t) (h.size() + tagLength),
                                [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        }

        juce::String head, tail;
    };

    /** The form of writingFileFor() with a random tag after ".writing". */
    juce::File taggedWritingFile (const juce::File& temporary)
    {
        const TaggedForm form (temporary);
        const auto tag = juce::String::toHexString ((juce::int64) juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', tagLength);
        return temporary.getSiblingFile (form.head + tag + form.tail);
    }

    /** The mark a FileWrite's temporary carries until it is whole. It tells this program's
        writes that were cut off from anyone's file under the same name, and survives the
        kill that the write's lock does not. */
    constexpr const char* writingMark = "user.marlzor.writing";

    /** Marks a temporary just made and holds it for as long as it is open, so that another
        write to the same name never takes it for one that was cut off. Best effort: where
        the file system keeps no marks, a write cut off there is left as it was. */
    bool markAsWriting (int fd)
    {
        ::flock (fd, LOCK_EX | LOCK_NB);
        return ::fsetxattr (fd, writingMark, "1", 1, 0) == 0;
    }

    /** Whether an open file is one of this program's writes that was cut off: a regular
        file with the mark that no write holds now (its lock went with its process). */
    bool isCutOffWrite (int fd)
    {
        struct stat info;
        char value[8];
        return ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode)
            && ::fgetxattr (fd, writingMark, value, sizeof (value)) >= 0
            && ::flock (fd, LOCK_EX | LOCK_NB) == 0;
    }

    /** Removes the folder's entry of that name when it is a write that was cut off, and
        only while the name still leads to the file that was looked at. */
    void removeIfCutOff (int folderFd, const char* name)
    {
        const auto fd = ::openat (folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return;

        struct stat opened, named;

        if (isCutOffWrite (fd) && ::fstat (fd, &opened) == 0
            && ::fstatat (folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            ::unlinkat (folderFd, name, 0);

        ::close (fd);
    }

    /** Renames from to to when to is free; a name that is taken is never replaced. */
    bool renameToFreeName (const juce::File& from, const juce::File& to)
    {
        const auto source = from.getFullPathName(), destination = to.getFullPathName();

        if (::renameat2 (AT_FDCWD, source.toRawUTF8(), AT_FDCWD, destination.toRawUTF8(), RENAME_NOREPLACE) == 0)
            return true;

        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;

        // A file system without that rename: a hard link refuses a taken name as well.
        if (::link (source.toRawUTF8(), destination.toRawUTF8()) == 0)
        {
            ::unlink (source.toRawUTF8());
            return true;
        }

        // Nor hard links: the name is looked at just before.
        return errno != EEXIST && ! to.exists() && std::rename (source.toRawUTF8(), destination.toRawUTF8()) == 0;
    }
}

bool isWritingFileName (const juce::String& fileName)
{
    return fileName.startsWithChar ('.') && fileName.contains (".writing");
}

void clearUnfinishedWrites (const juce::File& folder)
{
    // A name the listing passes over was never one of ours.
    for (const auto& entry : listFolder (folder).entries)
        if (! entry.isFolder && isWritingFileName (entry.file.getFileName()))
            ::unlink (entry.file.getFullPathName().toRawUTF8());
}

void clearUnfinishedWritesAs (const juce::File& temporary)
{
    const auto exact = std::string (temporary.getFileName().toRawUTF8());

    if (exact.empty())
        return;

    auto* folder = ::opendir (temporary.getParentDirectory().getFullPathName().toRawUTF8());

    if (folder == nullptr)
        return;

    const TaggedForm tagged (temporary);
    const auto hasTaggedForm = temporary.getFileName().contains (".writing");

    while (const auto* entry = ::readdir (folder))
    {
        const std::string name (entry->d_name);

        if (name == exact || (hasTaggedForm && tagged.matches (name)))
            removeIfCutOff (::dirfd (folder), entry->d_name);
    }

    ::closedir (folder);
}

juce::String cannotReplaceSentence (const juce::File& target)
{
    const auto path = target.getFullPathName();
    struct stat info;

    // What cannot be looked at is left to the write, which says why it fails.
    if (path.isEmpty() || ::lstat (path.toRawUTF8(), &info) != 0 || S_ISREG (info.st_mode) || S_ISLNK (info.st_mode))
        return {};

    const auto* what = S_ISDIR (info.st_mode)  ? "a folder"
                     : S_ISFIFO (info.st_mode) ? "a named pipe"
                     : S_ISSOCK (info.st_mode) ? "a socket"
                                               : "a device";
    return path + " is " + what + ": the output must be a file.";
}

juce::File freeNameBeside (const juce::File& file, const juce::String& suffix)
{
    for (int n = 1; n <= 99; ++n)
    {
        const auto candidate = file.getSiblingFile (file.getFileName() + suffix + (n > 1 ? "-" + juce::String (n) : juce::String()));
        struct stat info;

        if (::lstat (candidate.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT)
            return candidate;
    }

    return {};
}

juce::File moveAside (const juce::File& file, const juce::String& suffix)
{
    struct stat info;

    if (file.getFullPathName().isEmpty() || ::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    const auto target = freeNameBeside (file, suffix);

    if (target == juce::File())
        return {};

    // Never over a name that appeared since it was found free.
    const auto from = file.getFullPathName().toRawUTF8(), to = target.getFullPathName().toRawUTF8();
    auto moved = ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;

    if (! moved && (errno == EINVAL || errno == ENOSYS))
        moved = ::lstat (to, &info) != 0 && errno == ENOENT && std::rename (from, to) == 0;

    return moved ? target : juce::File();
}

juce::File keepCopyBeside (const juce::File& file, const juce::String& suffix)
{
    // What cannot be copied (a FIFO, a device, a link to one, a file too big to be ours)
    // is moved aside as it is: the name itself, never read.
    if (! isRegularFile (file) || file.getSize() > maxCopiedBeside)
        return moveAside (file, suffix);

    const auto copy = freeNameBeside (file, suffix);

    if (copy == juce::File())
        return {};

    {
        FileWrite write (copy, writingFileFor (copy));

        if (copyInto (file, write, 65536) && write.finish() && write.putInPlace (8))
            return copy;
    }

    // Nor is a file this user may not read (left owned by another after a run as root), or
    // one whose copy found no room: renamed, it is kept all the same, and needs no space.
    return moveAside (file, suffix);
}

bool replaceFileWithRetries (const juce::File& temporary, const juce::File& target, int attempts)
{
    // rename(2) would put a file in place of a device or a pipe without a word.
    if (cannotReplaceSentence (target).isNotEmpty())
        return false;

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
    clearUnfinishedWritesAs (first);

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
    // to someone (or to a write that never finished): it is left alone for another,
    // unless it is this program's own write that was cut off.
    if (file != target)
        clearUnfinishedWritesAs (temporary);

    created = openNew();
    openErrno = created ? 0 : errno;

    for (int attempt = 0; ! created && openErrno == EEXIST && file != target && attempt < 8; ++attempt)
    {
        file = taggedWritingFile (temporary);
        created = openNew();
        openErrno = created ? 0 : errno;
    }

    if (created)
    {
        buffer.malloc (bufferSize);

        // A temporary is marked until it is whole, so a kill leaves it recognisable.
        marked = file != target && markAsWriting (descriptor);
    }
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

    // Whole or not, it is no longer a write under way (a failed one is removed).
    if (marked)
        ::fremovexattr (descriptor, writingMark);

    marked = false;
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

bool FileWrite::putInPlaceAsNew()
{
    if (! finished || writeFailed)
        return false;

    if (file != target && ! renameToFreeName (file, target))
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
    // Only a regular file is copied: a FIFO would wait for a writer, a device never end.
    const auto stream = openRegularFile (source);

    if (stream == nullptr || ! write.openedOk())
        return false;

    auto& in = *stream;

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
    return in.isExhausted() && in.getPosition() == in.getTotalLength();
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
                                                     juce::String& error, const juce::File& temporary)
{
    const auto writtenAs = temporary.getFullPathName().isNotEmpty() ? temporary : file;
    auto writer = std::make_unique<WavFileWriter> (file, writtenAs, rate, channels, 32, true);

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
