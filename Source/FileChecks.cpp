#include "FileChecks.h"

#include <cstring>
#include <set>
#include <vector>

#include <sys/stat.h>

namespace lk
{

namespace
{
    juce::uint32 littleEndian32 (const juce::uint8* p) noexcept
    {
        return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
    }

    juce::uint64 littleEndian64 (const juce::uint8* p) noexcept
    {
        return (juce::uint64) littleEndian32 (p) | ((juce::uint64) littleEndian32 (p + 4) << 32);
    }

    bool isId (const juce::uint8* p, const char* id) noexcept
    {
        return std::memcmp (p, id, 4) == 0;
    }

    /** The chunks JUCE's WAV reader reads by the size they claim. */
    bool readBySize (const juce::uint8* id) noexcept
    {
        for (auto* known : { "LIST", "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "acid", "Trkn" })
            if (isId (id, known))
                return true;

        return false;
    }

    /** Only a regular file is opened here: opening a pipe would wait for a writer. */
    bool isRegularFile (const juce::File& file)
    {
        struct stat info;
        return file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
            && S_ISREG (info.st_mode);
    }

    /** Reads exactly numBytes at the offset; false when the file holds fewer. */
    bool readAt (juce::FileInputStream& in, juce::int64 at, void* dest, int numBytes)
    {
        return in.setPosition (at) && in.read (dest, numBytes) == numBytes;
    }
}

//==============================================================================
bool riffChunksFitTheFile (const juce::File& file)
{
    if (! isRegularFile (file))
        return true; // nothing reads it as audio either

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return true; // nothing will read it either

    const auto size = in.getTotalLength();
    juce::uint8 head[12];

    if (! readAt (in, 0, head, 12) || ! (isId (head, "RIFF") || isId (head, "RF64")) || ! isId (head + 8, "WAVE"))
        return true;

    const auto rf64 = isId (head, "RF64");

    // The reader walks chunks up to the RIFF size's end or the file's, whichever it meets first.
    const auto riffEnd = rf64 ? size : juce::jmin (size, (juce::int64) littleEndian32 (head + 4) + 8);
    juce::int64 rf64DataBytes = -1;
    juce::int64 at = 12;

    while (at + 8 <= riffEnd)
    {
        juce::uint8 chunk[8];

        if (! readAt (in, at, chunk, 8))
            return false;

        const auto claimed = (juce::int64) littleEndian32 (chunk + 4);
        auto bytes = claimed;

        if (rf64 && isId (chunk, "ds64"))
        {
            juce::uint8 sizes[16];

            if (claimed < 28 || ! readAt (in, at + 8, sizes, 16))
                return false;

            const auto dataBytes = littleEndian64 (sizes + 8);
            rf64DataBytes = dataBytes > (juce::uint64) size ? size : (juce::int64) dataBytes;
        }

        if (isId (chunk, "data"))
        {
            if (rf64 && rf64DataBytes > 0)
                bytes = rf64DataBytes;

            // Audio that runs past the end is the header check's to judge; the reader
            // looks for nothing beyond it.
            if (at + 8 + bytes > size)
                return true;
        }

        const auto end = at + 8 + bytes;
        const auto padded = end + (bytes & 1);

        // A chunk the reader reads by its size (into memory, or walking its entries to
        // its end) must lie inside the file: past the end that walk never ends, and the
        // memory is sized from the claim. A last chunk that only lacks its pad byte is
        // read whole, except a LIST, whose walk looks for that byte. Any other chunk the
        // reader skips, and skipping past the end only ends its walk: a file cut off
        // inside one is judged by what it holds, as before.
        if (padded > size && readBySize (chunk) && ! (end == size && ! isId (chunk, "LIST")))
            return false;

        at = padded;
    }

    return true;
}

//==============================================================================
namespace
{
    struct FlacFrame
    {
        juce::int64 start = 0, length = 0;
    };

    juce::uint8 crc8 (const juce::uint8* data, size_t numBytes) noexcept
    {
        juce::uint8 crc = 0;

        for (size_t i = 0; i < numBytes; ++i)
        {
            crc ^= data[i];

            for (int bit = 0; bit < 8; ++bit)
                crc = (juce::uint8) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }

        return crc;
    }

    /** The frame whose header starts at p (at most available bytes), given the stream's
        fixed block size; false when these bytes are no whole frame header. */
    bool readFlacFrameHeader (const juce::uint8* p, size_t available, juce::int64 fixedBlock, FlacFrame& out)
    {
        if (available < 6 || p[0] != 0xff || (p[1] & 0xfe) != 0xf8)
            return false;

        const auto variable = (p[1] & 1) != 0;
        const auto blockCode = p[2] >> 4, rateCode = p[2] & 15;

        if (blockCode == 0 || rateCode == 15 || (p[3] >> 4) > 10 || (p[3] & 1) != 0)
            return false;

        // The frame (or, for a variable block size, sample) number in UTF-8's coding.
        size_t n = 4;
        juce::uint64 number = p[n];
        int following = 0;

        if (number < 0x80)                  following = 0;
        else if ((number & 0xe0) == 0xc0)   { following = 1; number &= 0x1f; }
        else if ((number & 0xf0) == 0xe0)   { following = 2; number &= 0x0f; }
        else if ((number & 0xf8) == 0xf0)   { following = 3; number &= 0x07; }
        else if ((number & 0xfc) == 0xf8)   { following = 4; number &= 0x03; }
        else if ((number & 0xfe) == 0xfc)   { following = 5; number &= 0x01; }
        else if (number == 0xfe && variable) { following = 6; number = 0; }
        else return false;

        ++n;

        for (int i = 0; i < following; ++i, ++n)
        {
            if (n >= available || (p[n] & 0xc0) != 0x80)
                return false;

            number = (number << 6) | (p[n] & 0x3f);
        }

        juce::int64 block = 0;

        if (blockCode == 1)        block = 192;
        else if (blockCode <= 5)   block = (juce::int64) 576 << (blockCode - 2);
        else if (blockCode == 6)   { if (n + 1 > available) return false; block = p[n] + 1; n += 1; }
        else if (blockCode == 7)   { if (n + 2 > available) return false; block = ((p[n] << 8) | p[n + 1]) + 1; n += 2; }
        else                       block = (juce::int64) 256 << (blockCode - 8);

        n += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14 ? 2 : 0);

        if (n >= available || crc8 (p, n) != p[n])
            return false;

        if (! variable && fixedBlock <= 0)
            return false;

        out.start = variable ? (juce::int64) number : (juce::int64) number * fixedBlock;
        out.length = block;
        return true;
    }
}

juce::int64 flacFramesThatDecode (const juce::File& file)
{
    if (! isRegularFile (file))
        return -1;

    juce::FileInputStream in (file);
    juce::uint8 head[26];

    // "fLaC", then STREAMINFO (always the first block): its block sizes follow its 4-byte header.
    if (! in.openedOk() || ! readAt (in, 0, head, 26) || std::memcmp (head, "fLaC", 4) != 0 || (head[4] & 0x7f) != 0)
        return -1;

    const auto minBlock = (juce::int64) ((head[8] << 8) | head[9]);
    const auto maxBlock = (juce::int64) ((head[10] << 8) | head[11]);
    const auto fixedBlock = minBlock == maxBlock ? maxBlock : -1;

    // The last frames lie in the file's last megabyte: no frame of speech comes near it.
    constexpr juce::int64 tailBytes = 1 << 20;
    const auto size = in.getTotalLength();
    const auto from = juce::jmax ((juce::int64) 26, size - tailBytes);
    std::vector<juce::uint8> tail ((size_t) (size - from));

    if (tail.empty() || ! readAt (in, from, tail.data(), (int) tail.size()))
        return -1;

    // A header is believed when an earlier one ends where it starts: a false sync in the
    // coded audio would also have to carry the right number and check byte.
    std::set<juce::int64> ends;
    juce::int64 last = -1;

    for (size_t i = 0; i + 1 < tail.size(); ++i)
    {
        FlacFrame frame;

        if (tail[i] != 0xff || ! readFlacFrameHeader (tail.data() + i, tail.size() - i, fixedBlock, frame))
            continue;

        if (ends.count (frame.start) > 0)
            last = juce::jmax (last, frame.start + frame.length);

        ends.insert (frame.start + frame.length);
    }

    return last;
}

} // namespace lk
