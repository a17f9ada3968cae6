/*
 * Opens and reads files by descriptor, turning away what is not a regular file. Both public
 * readers start from openRegular, which yields a descriptor and a size. The one that streams hands
 * the descriptor to a stream object that closes it; the one that reads whole closes it itself. The
 * text reader takes the bytes from the whole-file reader and lets them become a string only after
 * the UTF-8 check.
 */
#include "WholeFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lk
{

namespace
{
    /** The file opened for reading when it is a regular file, else -1. The name is looked
        at before it is opened, so a FIFO is never opened at all and a device only if it
        was put there in between; the open does not wait (O_NONBLOCK), and what it opened
        is looked at again. */
    int openRegular (const juce::File& file, juce::int64& size)
    {
        const auto path = file.getFullPathName();
        struct stat info;

        if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
            return -1;

        int fd = -1;

        // A signal can interrupt the open, so EINTR tries again. O_CLOEXEC keeps the descriptor
        // out of programs started by exec, and O_NOCTTY keeps a terminal put under the name from
        // becoming the controlling one.
        do
            fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);

        if (fd < 0)
            return -1;

        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0)
        {
            ::close (fd);
            return -1;
        }

        // A regular file never waits; reads block as they usually do from here on.
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
        // fstat has refilled info, so this is the size of the file that was opened, even if the
        // name led elsewhere at the first look.
        size = (juce::int64) info.st_size;
        return fd;
    }

    /** Reads up to numBytes, through interruptions and short reads; the count read, or -1. */
    juce::int64 readFully (int fd, char* dest, juce::int64 numBytes)
    {
        juce::int64 done = 0;

        while (done < numBytes)
        {
            // One call asks for at most 1 << 24 bytes (16 MiB), so 40 MiB takes at least three:
            // 16, 16 and 8.
            const auto n = ::read (fd, dest + done, (size_t) juce::jmin (numBytes - done, (juce::int64) 1 << 24));

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0)
                return -1;

            // Zero means the end of the file: the count returned is then short of numBytes, which
            // callers can tell from -1.
            if (n == 0)
                break;

            done += n;
        }

        return done;
    }

    // Owns the descriptor from construction on, so nobody else may close it. The length stays as
    // given, while position follows the descriptor's own offset.
    class RegularFileStream final : public juce::InputStream
    {
    public:
        RegularFileStream (int descriptor, juce::int64 size) : fd (descriptor), length (size) {}
        ~RegularFileStream() override   { ::close (fd); }

        juce::int64 getTotalLength() override   { return length; }
        bool isExhausted() override             { return position >= length; }
        juce::int64 getPosition() override      { return position; }

        int read (void* dest, int maxBytes) override
        {
            if (maxBytes <= 0)
                return 0;

            const auto n = readFully (fd, static_cast<char*> (dest), maxBytes);

            if (n < 0)
                return -1;

            position += n;
            return (int) n;
        }

        bool setPosition (juce::int64 newPosition) override
        {
            newPosition = juce::jmax ((juce::int64) 0, newPosition);

            // lseek accepts an offset past the end, so position may exceed length; isExhausted
            // compares with >= for that reason.
            if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
                return false;

            position = newPosition;
            return true;
        }

    private:
        const int fd;
        const juce::int64 length;
        juce::int64 position = 0;

        JUCE_DECLARE_NON_COPYABLE (RegularFileStream)
    };
}

//==============================================================================
bool isRegularFile (const juce::File& file)
{
    struct stat info;
    return file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
        && S_ISREG (info.st_mode);
}

std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    juce::int64 size = 0;
    const auto fd = openRegular (file, size);

    if (fd < 0)
        return {};

    return std::make_unique<RegularFileStream> (fd, size);
}

bool readWholeFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& out)
{
    juce::int64 size = 0;
    const auto fd = openRegular (file, size);

    if (fd < 0)
        return false;

    // One byte more than the file said it held: a file that grew since is seen to.
    juce::MemoryBlock data;
    // Checked before the allocation below, so an oversized file costs no memory.
    bool ok = size <= maxBytes;

    if (ok)
    {
        data.setSize ((size_t) size + 1);
        // With a size of 10, 11 bytes are asked for: 10 back is a match, 11 means the file grew, 9
        // that it shrank, and -1 that reading failed. An empty file matches with 0.
        const auto got = readFully (fd, static_cast<char*> (data.getData()), size + 1);
        ok = got == size;
        data.setSize ((size_t) juce::jmax ((juce::int64) 0, got));
    }

    ::close (fd);

    if (! ok)
        return false;

    out = std::move (data);
    return true;
}

bool readWholeText (const juce::File& file, juce::int64 maxBytes, juce::String& out)
{
    juce::MemoryBlock data;

    if (! readWholeFile (file, maxBytes, data))
        return false;

    auto* begin = static_cast<const char*> (data.getData());
    auto size = data.getSize();

    if (size >= 3 && std::memcmp (begin, "\xef\xbb\xbf", 3) == 0)
    {
        begin += 3;
        size -= 3;
    }

    if (! isWellFormedUtf8 (begin, size))
        return false;

    out = juce::String::fromUTF8 (begin, (int) size);
    return true;
}

bool isWellFormedUtf8 (const char* data, size_t numBytes)
{
    const auto* p = reinterpret_cast<const unsigned char*> (data);
    const auto* end = p + numBytes;

    while (p < end)
    {
        const auto lead = *p++;

        if (lead == 0)
            return false;

        if (lead < 0x80)
            continue;

        int extra = 0;
        uint32_t code = 0;

        // The lead byte's high bits give the number of bytes to follow, its low bits the start of
        // the code. E2 82 AC goes 0x2, 0x82, 0x20AC. A stray continuation byte (10xxxxxx) matches
        // no case.
        if ((lead & 0xe0) == 0xc0)       { extra = 1; code = lead & 0x1fu; }
        else if ((lead & 0xf0) == 0xe0)  { extra = 2; code = lead & 0x0fu; }
        else if ((lead & 0xf8) == 0xf0)  { extra = 3; code = lead & 0x07u; }
        else                             return false;

        // Keeps p[i] below within the buffer when the last sequence is cut short.
        if (end - p < extra)
            return false;

        for (int i = 0; i < extra; ++i)
        {
            if ((p[i] & 0xc0) != 0x80)
                return false;

            code = (code << 6) | (p[i] & 0x3fu);
        }

        p += extra;

        // Indexed by extra, which is 1 to 3 here. C0 AF decodes to 0x2F, under the 0x80 that two
        // bytes must reach, so it is refused as overlong.
        static constexpr uint32_t smallestOfLength[] = { 0, 0x80, 0x800, 0x10000 };

        if (code < smallestOfLength[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
    }

    return true;
}

} // namespace lk
