#include "Mp3Frames.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace lk
{

namespace
{

//==============================================================================
/** What a frame header says, as far as finding the frames needs. */
struct FrameHeader
{
    int bytes = 0;                  // the whole frame, its header included
    int samples = 0;                // a channel's samples in it
    int sideInfo = 0;               // layer III's side info; 0 in layers I and II
    int checkWord = 0;              // 2 when a CRC follows the header
    int padding = 0;                // the bytes the padding bit adds
    int rate = 0;
    bool mpeg1 = false, freeFormat = false;
    juce::uint32 format = 0;        // version, layer, rate and mono or not: what a stream's frames share
};

/** The header at h, when the four bytes are one. A free format frame (no bit rate in its
    header) is freeBytes long and its padding; of no length while that is not known. */
bool readHeader (const juce::uint8* h, FrameHeader& header, int freeBytes)
{
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return false;

    const int version = (h[1] >> 3) & 3;    // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = 4 - ((h[1] >> 1) & 3);
    const int rateIndex = (h[2] >> 4);
    const int frequency = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    const bool mono = (h[3] >> 6) == 3;

    if (version == 1 || layer == 4 || rateIndex == 15 || frequency == 3 || (h[3] & 3) == 2)
        return false;

    static constexpr short kbits[5][15] = {
        { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },   // MPEG-1 layer I
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },      // MPEG-1 layer II
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },       // MPEG-1 layer III
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },      // MPEG-2 and 2.5 layer I
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },           // MPEG-2 and 2.5 layers II and III
    };
    static constexpr int rates[] = { 44100, 48000, 32000 };

    header.mpeg1 = version == 3;
    const auto rate = rates[frequency] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    header.rate = rate;
    const auto bitRate = 1000 * (int) kbits[header.mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4)][rateIndex];

    if (layer == 1)
    {
        header.bytes = (12 * bitRate / rate + padding) * 4;
        header.samples = 384;
    }
    else
    {
        const auto perByte = layer == 3 && ! header.mpeg1 ? 72 : 144;
        header.bytes = perByte * bitRate / rate + padding;
        header.samples = perByte == 72 ? 576 : 1152;
    }

    header.sideInfo = layer != 3 ? 0 : header.mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    header.checkWord = (h[1] & 1) == 0 ? 2 : 0;
    header.padding = padding * (layer == 1 ? 4 : 1);
    header.freeFormat = rateIndex == 0;
    header.format = ((juce::uint32) header.freeFormat << 7) | ((juce::uint32) version << 5) | ((juce::uint32) layer << 3)
                  | ((juce::uint32) frequency << 1) | (mono ? 1u : 0u);

    if (header.freeFormat)
        header.bytes = freeBytes > 0 ? freeBytes + header.padding : 0;

    return header.freeFormat || header.bytes > 4 + header.checkWord + header.sideInfo;
}

//==============================================================================
/** Where the first frame starts: past any ID3v2 tags at the head. */
juce::int64 firstFrameOffset (juce::InputStream& stream)
{
    juce::int64 at = 0;

    for (;;)
    {
        juce::uint8 tag[10] {};
        stream.setPosition (at);

        if (stream.read (tag, 10) != 10 || tag[0] != 'I' || tag[1] != 'D' || tag[2] != '3'
             || ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) != 0)
            return at;

        const auto size = ((juce::int64) tag[6] << 21) | ((juce::int64) tag[7] << 14)
                        | ((juce::int64) tag[8] << 7) | (juce::int64) tag[9];
        const auto footer = (tag[5] & 0x10) != 0 ? 10 : 0;
        at += 10 + size + footer;
    }
}

/** Where the Xing or Info tag of an info frame starts, among the size bytes of a layer III
    frame: past its side info, where lame writes it even in a frame whose header says a check
    word follows (and where the check word would put it); null in a frame without one. */
const juce::uint8* infoTagIn (const juce::uint8* frame, int size)
{
    const auto mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const auto mono = (frame[3] >> 6) == 3;
    const auto crc = (frame[1] & 1) == 0 ? 2 : 0;
    const auto sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);

    for (const auto at : { 4 + sideInfo, 4 + crc + sideInfo })
    {
        if (at + 12 > size)
            return nullptr;

        const auto* tag = frame + at;

        if (std::memcmp (tag, "Xing", 4) == 0 || std::memcmp (tag, "Info", 4) == 0)
            return tag;
    }

    return nullptr;
}

/** The count of frames an info frame (size bytes of it at frame) says follow it, when it is
    a Xing or LAME info frame that keeps one; 0 without one (a VBR file written without its
    header, any file written to a pipe), and when it says 0. The count is a claim: a file
    joined to another, or one whose header was patched, holds more frames than it says. */
juce::int64 framesTheInfoFrameCounts (const juce::uint8* frame, int size)
{
    const auto* tag = infoTagIn (frame, size);

    if (tag == nullptr || (tag[7] & 1) == 0)
        return 0;

    return ((juce::int64) tag[8] << 24) | ((juce::int64) tag[9] << 16) | ((juce::int64) tag[10] << 8) | (juce::int64) tag[11];
}

/** Where the LAME tag of an info frame starts (its encoder's name, "LAME" or ffmpeg's
    "Lavc" or "Lavf"), among the size bytes of the frame; null in a frame without one. It
    follows the Xing or Info tag's fields that its flags say are there. */
const juce::uint8* lameTagIn (const juce::uint8* frame, int size)
{
    const auto* tag = infoTagIn (frame, size);

    if (tag == nullptr)
        return nullptr;

    const auto flags = tag[7];
    auto at = (int) (tag - frame) + 8;

    for (const auto& [flag, bytes] : { std::pair { 1, 4 }, std::pair { 2, 4 }, std::pair { 4, 100 }, std::pair { 8, 4 } })
        if ((flags & flag) != 0)
            at += bytes;

    constexpr int lameTagBytes = 36;

    if (at + lameTagBytes > size)
        return nullptr;

    const auto* lame = frame + at;

    for (const auto* name : { "LAME", "Lavc", "Lavf" })
        if (std::memcmp (lame, name, 4) == 0)
            return lame;

    return nullptr;
}

/** The bytes of a stream for the walk, which looks at a few at a time, mostly going on. */
class ByteWindow
{
public:
    explicit ByteWindow (juce::InputStream& s) : size (s.getTotalLength()), stream (s) {}

    /** The count bytes at position; null where the stream holds fewer. */
    const juce::uint8* at (juce::int64 position, int count)
    {
        jassert (count <= lookBehind);

        if (position < 0 || position + count > size)
            return nullptr;

        if (position < start || position + count > start + filled)
        {
            // A little before too: the walk steps back to go on past what it looked ahead at.
            start = std::max<juce::int64> (0, position - lookBehind);
            filled = stream.setPosition (start) ? std::max (0, stream.read (block.data(), (int) block.size())) : 0;

            if (position + count > start + filled)
                return nullptr;
        }

        return block.data() + (position - start);
    }

    const juce::int64 size;

private:
    static constexpr int lookBehind = 4096;

    juce::InputStream& stream;
    std::vector<juce::uint8> block = std::vector<juce::uint8> (256 * 1024);
    juce::int64 start = 0;
    int filled = 0;
};

/**
    Finds an MP3's frames, one pass over their headers and side info, no decoding. A frame
    is believed where the frames around it agree: it follows the frame before it, of the
    same format, or the next header is where its size says, of the same layer, rate and
    channels. Bytes that are not audio (zeros, junk, another file's bytes) are passed over,
    and a change of rate or channels is believed only where it holds for a run of frames.
*/
class FrameWalk
{
public:
    FrameWalk (juce::InputStream& s, juce::int64 firstFrameReach) : bytes (s), reach (firstFrameReach) {}

    /** The frames from first on, the first found within the reach of it; no frames without
        one. Walked once at opening, so that no read of the reader or of its copies waits on
        it. The length is what they hold. */
    Mp3FrameWalk walk (juce::int64 first)
    {
        Mp3FrameWalk walked;
        auto index = std::make_shared<Mp3FrameIndex>();
        std::vector<juce::int64> starts;
        juce::int64 widestGap = 0;

        for (auto position = first; bytes.at (position, 4) != nullptr;)
        {
            FrameHeader header;
            const auto freeBytesBefore = freeBytes;
            const auto isHeader = readHeader (bytes.at (position, 4), header, freeBytes);

            if (isHeader && header.freeFormat && freeBytes == 0)
            {
                // Free format: the frames' size is the distance to the next header (believed
                // with the frame, or forgotten with it).
                freeBytes = distanceToTheNextFreeHeader (position, header) - header.padding;
                header.bytes = freeBytes > 0 ? freeBytes + header.padding : 0;
            }

            if (! isHeader || header.bytes <= 4 + header.checkWord + header.sideInfo || ! believed (position, header))
            {
                freeBytes = freeBytesBefore;

                // The first frame is found near the start, or the bytes are not audio.
                if (starts.empty() && ! sawInfoFrame && position - first >= reach)
                    break;

                ++position;
                continue;
            }

            if (lastEnd < 0)
            {
                walked.junkBefore = position - first;
                walked.rate = header.rate;
                walked.frameSamples = header.samples;
            }

            if (starts.empty() && ! sawInfoFrame && isInfoFrame (position, header))
            {
                // Not audio: the decoders never see it (so they never take its count either).
                sawInfoFrame = true;
                walked.claimed = header.samples * framesTheInfoFrameCounts (bytes.at (position, std::min (header.bytes, 64)),
                                                                            std::min (header.bytes, 64));
            }
            else
            {
                const auto audioEnd = ! index->stretches.empty() ? index->stretches.back().from + index->stretches.back().bytes
                                                                 : sawInfoFrame ? lastEnd : position;

                if (audioEnd == position && ! index->stretches.empty())
                {
                    index->stretches.back().bytes += header.bytes;
                }
                else
                {
                    // Bytes between frames that could have held one: where audio may be missing.
                    if (position - audioEnd >= header.bytes && position - audioEnd > widestGap)
                    {
                        widestGap = position - audioEnd;
                        walked.missingAt = index->held;
                    }

                    index->stretches.push_back ({ position, header.bytes, joinedLength });
                }

                if (starts.empty())
                {
                    walked.rate = header.rate;
                    walked.frameSamples = header.samples;
                }

                starts.push_back (joinedLength);
                index->held += header.samples;
                index->reach = std::max (index->reach, reachOf (position, header));
                index->checked = index->checked || header.checkWord != 0;
                joinedLength += header.bytes;
            }

            format = header.format;
            lastEnd = position + header.bytes;
            position = lastEnd;
        }

        walked.sawInfoFrame = sawInfoFrame;

        if (starts.empty())
            return walked;

        // An index step that keeps the index small, as the library's own is.
        size_t step = 1;

        while (starts.size() / step > 4096)
            step *= 2;

        for (size_t i = 0; i < starts.size(); i += step)
            index->offsets.push_back ((off_t) starts[i]);

        index->step = (off_t) step;
        index->length = index->held;
        walked.frames = std::move (index);
        return walked;
    }

private:
    static constexpr int changeRun = 8;             // frames a new rate or channel count must hold for
    static constexpr int largestFreeFrame = 3456;   // as large as the library decodes

    bool believed (juce::int64 position, const FrameHeader& header)
    {
        if (position + header.bytes > bytes.size)
            return false; // not whole

        const auto known = lastEnd >= 0;

        if (known && position == lastEnd && header.format == format)
            return true;

        // An info frame's tag at its place says what the frame is, whatever follows it (the
        // file may go on after a gap).
        if (! known && isInfoFrame (position, header))
            return true;

        const auto change = known && header.format != format;
        const auto needed = ! known ? 3 : change ? changeRun : 2;
        auto at = position;
        auto frame = header;

        for (int n = 1;; ++n)
        {
            at += frame.bytes;

            if (n >= needed || (! change && endsTheAudio (at)))
                break;

            const auto* next = bytes.at (at, 4);

            if (next == nullptr || ! readHeader (next, frame, freeBytes) || frame.format != header.format
                 || at + frame.bytes > bytes.size)
                return false;
        }

        return true;
    }

    /** How far the next header of the same free format frames lies; 0 where none is near. */
    int distanceToTheNextFreeHeader (juce::int64 position, const FrameHeader& header)
    {
        for (int distance = 4 + header.checkWord + header.sideInfo + 1; distance <= largestFreeFrame; ++distance)
        {
            FrameHeader next;
            const auto* h = bytes.at (position + distance, 4);

            if (h == nullptr)
                return 0;

            if (readHeader (h, next, 1) && next.format == header.format)
                return distance;
        }

        return 0;
    }

    /** True at the file's end, or at a tag after the frames. */
    bool endsTheAudio (juce::int64 position)
    {
        if (position == bytes.size)
            return true;

        const auto* tag = bytes.at (position, 3);
        return tag != nullptr && (std::memcmp (tag, "TAG", 3) == 0 || std::memcmp (tag, "ID3", 3) == 0
                                   || std::memcmp (tag, "APE", 3) == 0);
    }

    /** True for lame's info frame (or another Xing frame): the first frame, holding no audio. */
    bool isInfoFrame (juce::int64 position, const FrameHeader& header)
    {
        const auto size = std::min (header.bytes, 64);
        const auto* frame = bytes.at (position, size);
        return header.sideInfo != 0 && frame != nullptr && infoTagIn (frame, size) != nullptr;
    }

    /** How many frames back the frame's data begins (its main_data_begin, in the bytes of
        data the frames before it carry: not their headers, check words and side info). */
    int reachOf (juce::int64 position, const FrameHeader& header)
    {
        if (header.sideInfo == 0)
            return 0;

        const auto* side = bytes.at (position + 4 + header.checkWord, 2);

        if (side == nullptr)
            return 0;

        const auto begin = header.mpeg1 ? ((int) side[0] << 1) | (side[1] >> 7) : (int) side[0];
        int frames = 0;

        for (int covered = 0, i = (int) carried.size(); covered < begin && i > 0; ++frames)
            covered += carried[(size_t) --i];

        carried.push_back (header.bytes - 4 - header.checkWord - header.sideInfo);

        if (carried.size() > 1024)
            carried.erase (carried.begin(), carried.begin() + 512); // no frame reaches back over more than 511

        return frames;
    }

    ByteWindow bytes;
    const juce::int64 reach;
    std::vector<int> carried;           // the data bytes of the latest layer III frames
    juce::int64 joinedLength = 0, lastEnd = -1;
    juce::uint32 format = 0;
    int freeBytes = 0;
    bool sawInfoFrame = false;
};

/** The first size bytes of the stream's first frame, past its ID3v2 tags, and that
    frame's header: the bytes read, or -1 where they are no layer III frame's. Leaves
    the stream at its start. */
int readFirstFrame (juce::InputStream& in, juce::uint8* frame, int size, FrameHeader& header)
{
    const auto start = firstFrameOffset (in);
    in.setPosition (start);
    const auto got = in.read (frame, size);
    in.setPosition (0);
    return got >= 4 && readHeader (frame, header, 0) && header.sideInfo != 0 ? got : -1;
}

} // namespace

Mp3FrameWalk walkMp3Frames (juce::InputStream& in, juce::int64 reach)
{
    jassert (in.getTotalLength() >= 0); // a stream that cannot say its length cannot be walked
    return FrameWalk (in, reach).walk (firstFrameOffset (in));
}

juce::int64 mp3SamplesTheInfoFrameCounts (juce::InputStream& in)
{
    juce::uint8 frame[64] {};
    FrameHeader header;

    if (readFirstFrame (in, frame, (int) sizeof (frame), header) < (int) sizeof (frame))
        return 0;

    return header.samples * framesTheInfoFrameCounts (frame, (int) sizeof (frame));
}

Mp3PlayedSpan mp3PlayedSpanOf (juce::InputStream& in)
{
    juce::uint8 frame[256] {};
    FrameHeader header;
    Mp3PlayedSpan span;
    const auto got = readFirstFrame (in, frame, (int) sizeof (frame), header);

    if (got < 0)
        return span;

    const auto size = std::min (got, header.bytes);
    const auto counted = header.samples * framesTheInfoFrameCounts (frame, size);
    const auto* lame = lameTagIn (frame, size);

    if (counted <= 0 || lame == nullptr)
        return span;

    // Twelve bits each: the encoder's delay, then the padding it added after the audio.
    const auto delay = (juce::int64) ((lame[21] << 4) | (lame[22] >> 4));
    const auto padding = (juce::int64) (((lame[22] & 0x0f) << 8) | lame[23]);

    span.start = delay + mp3DecoderDelay;
    span.length = counted - delay - padding;
    span.counted = counted;
    span.found = span.length > 0 && span.start < counted;

    if (span.found)
        span.length = std::min (span.length, counted - span.start);

    return span;
}

} // namespace lk
