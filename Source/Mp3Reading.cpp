#include "Mp3Reading.h"

#include "ReadFailure.h"

#include <mpg123.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace lk
{

/** Where an MP3's audio frames are, what they hold and how far back their data reaches,
    as the walk at opening found them. The decoders read the frames back to back, without
    what lies between them: a frame is believed only where the frames around it agree. */
struct Mp3FrameIndex
{
    /** Frames that lie back to back in the file: from its offset in the file, so many bytes,
        at `at` in the frames read back to back. */
    struct Stretch
    {
        juce::int64 from = 0, bytes = 0, at = 0;
    };

    std::vector<Stretch> stretches;     // empty: the file is read as it is (its length was not known)
    std::vector<off_t> offsets;         // every step-th audio frame, in the frames read back to back
    off_t step = 0;
    juce::int64 length = 0;             // the samples the frames hold, or the info frame's count where more
    juce::int64 held = 0;               // the samples the frames hold
    int reach = 0;                      // how many frames back a frame's data begins, at most
    bool checked = false;               // whether the frames carry check words
};

namespace
{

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

/** The count of frames the first frame says follow it, when it is a Xing or LAME info frame
    that keeps one; 0 without one (a VBR file written without its header, any file written
    to a pipe), and when it says 0. The count is a claim: a file joined to another, or one
    whose header was patched, holds more frames than it says. */
juce::int64 framesTheFirstFrameCounts (juce::InputStream& stream)
{
    const auto start = firstFrameOffset (stream);
    juce::uint8 frame[64] {};
    stream.setPosition (start);
    const auto got = stream.read (frame, (int) sizeof (frame));
    stream.setPosition (0);

    if (got < (int) sizeof (frame) || frame[0] != 0xff || (frame[1] & 0xe0) != 0xe0)
        return 0;

    const auto* tag = infoTagIn (frame, (int) sizeof (frame));

    if (tag == nullptr || (tag[7] & 1) == 0)
        return 0;

    return ((juce::int64) tag[8] << 24) | ((juce::int64) tag[9] << 16) | ((juce::int64) tag[10] << 8) | (juce::int64) tag[11];
}

//==============================================================================
/** What a frame header says, as far as finding the frames needs. */
struct FrameHeader
{
    int bytes = 0;                  // the whole frame, its header included
    int samples = 0;                // a channel's samples in it
    int sideInfo = 0;               // layer III's side info; 0 in layers I and II
    int checkWord = 0;              // 2 when a CRC follows the header
    int padding = 0;                // the bytes the padding bit adds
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
    explicit FrameWalk (juce::InputStream& s) : bytes (s) {}

    /** The frames from first on, the first found within a little of it; null without one.
        Walked once at opening, so that no read of the reader or of its copies waits on it.
        The length is what they hold, or what the info frame claims where that is more: the
        claim is too small in files joined end to end or patched, and a larger one is kept
        so that the reads past what is there fail and say so. */
    std::shared_ptr<Mp3FrameIndex> walk (juce::int64 first, juce::int64 claimedFrames)
    {
        auto index = std::make_shared<Mp3FrameIndex>();
        std::vector<juce::int64> starts;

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
                if (starts.empty() && ! sawInfoFrame && position - first >= firstFrameReach)
                    break;

                ++position;
                continue;
            }

            if (starts.empty() && ! sawInfoFrame && isInfoFrame (position, header))
            {
                // Not audio: the decoders never see it (so they never take its count either).
                sawInfoFrame = true;
            }
            else
            {
                if (! index->stretches.empty() && index->stretches.back().from + index->stretches.back().bytes == position)
                    index->stretches.back().bytes += header.bytes;
                else
                    index->stretches.push_back ({ position, header.bytes, joinedLength });

                if (starts.empty())
                    firstSamples = header.samples;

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

        if (starts.empty())
            return {};

        // An index step that keeps the index small, as the library's own is.
        size_t step = 1;

        while (starts.size() / step > 4096)
            step *= 2;

        for (size_t i = 0; i < starts.size(); i += step)
            index->offsets.push_back ((off_t) starts[i]);

        index->step = (off_t) step;
        index->length = std::max (index->held, claimedFrames * firstSamples);
        return index;
    }

private:
    static constexpr int firstFrameReach = 1024;    // as far as the library looks for a first frame
    static constexpr int changeRun = 8;             // frames a new rate or channel count must hold for
    static constexpr int largestFreeFrame = 3456;   // as large as the library decodes

    bool believed (juce::int64 position, const FrameHeader& header)
    {
        if (position + header.bytes > bytes.size)
            return false; // not whole

        const auto known = lastEnd >= 0;

        if (known && position == lastEnd && header.format == format)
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
    std::vector<int> carried;           // the data bytes of the latest layer III frames
    juce::int64 joinedLength = 0, lastEnd = -1;
    juce::uint32 format = 0;
    int firstSamples = 0, freeBytes = 0;
    bool sawInfoFrame = false;
};

//==============================================================================
/** The frames a walk found, back to back, as the decoders read them; the file as it is
    where nothing was walked (a file read while it is written). */
class FrameStream
{
public:
    explicit FrameStream (juce::InputStream& fileToRead) : file (fileToRead) {}

    /** Shows these frames from now on (null: the whole file). */
    void show (const Mp3FrameIndex* shown) noexcept     { frames = shown != nullptr && ! shown->stretches.empty() ? shown : nullptr; }

    mpg123_ssize_t read (void* buffer, size_t wanted)
    {
        if (frames == nullptr)
            return (mpg123_ssize_t) std::max (0, file.read (buffer, (int) std::min<size_t> (wanted, INT_MAX)));

        auto* dest = static_cast<char*> (buffer);
        size_t done = 0;

        while (done < wanted)
        {
            // The stretch that holds position.
            const auto& all = frames->stretches;
            auto s = std::upper_bound (all.begin(), all.end(), position,
                                       [] (juce::int64 p, const Mp3FrameIndex::Stretch& x) { return p < x.at; });

            if (s == all.begin())
                break;

            --s;
            const auto into = position - s->at;

            if (into >= s->bytes)
                break; // the end

            const auto there = s->from + into;

            if (file.getPosition() != there && ! file.setPosition (there))
                break;

            const auto n = (int) std::min<juce::int64> ({ (juce::int64) (wanted - done), s->bytes - into, INT_MAX });
            const auto got = file.read (dest + done, n);

            if (got <= 0)
                break;

            done += (size_t) got;
            position += got;
        }

        return (mpg123_ssize_t) done;
    }

    off_t seek (off_t offset, int whence)
    {
        if (frames == nullptr)
            return seekInFile (offset, whence);

        auto target = (juce::int64) offset;
        const auto& last = frames->stretches.back();

        if (whence == SEEK_CUR)
            target += position;
        else if (whence == SEEK_END)
            target += last.at + last.bytes;
        else if (whence != SEEK_SET)
            return -1;

        if (target < 0 || target > last.at + last.bytes)
            return -1;

        position = target;
        return (off_t) position;
    }

private:
    off_t seekInFile (off_t offset, int whence)
    {
        auto target = (juce::int64) offset;

        if (whence == SEEK_CUR)
            target += file.getPosition();
        else if (whence == SEEK_END)
            target += file.getTotalLength();
        else if (whence != SEEK_SET)
            return -1;

        if (target < 0 || ! file.setPosition (target))
            return -1;

        return (off_t) target;
    }

    juce::InputStream& file;
    const Mp3FrameIndex* frames = nullptr;
    juce::int64 position = 0;
};

// libmpg123 reads the file through the reader's own stream, so a file is read the way
// every other format reads it (through the caller's buffered stream).
mpg123_ssize_t readFromStream (void* handle, void* buffer, size_t bytes)
{
    return static_cast<FrameStream*> (handle)->read (buffer, bytes);
}

off_t seekInStream (void* handle, off_t offset, int whence)
{
    return static_cast<FrameStream*> (handle)->seek (offset, whence);
}

//==============================================================================
struct HandleDeleter
{
    void operator() (mpg123_handle* handle) const noexcept      { mpg123_delete (handle); }
};

using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

//==============================================================================
/** A libmpg123 handle that gives float samples at the file's own rate and every sample of
    every frame: the encoder's delay and padding are audio at their places, as the
    framework's reader gave them, so positions kept in projects hold. Null when the
    library will not make one. */
Handle makeHandle()
{
    int error = MPG123_OK;
    Handle handle (mpg123_new (nullptr, &error));

    if (handle == nullptr)
        return {};

    auto* mh = handle.get();
    const long flags = MPG123_FORCE_FLOAT | MPG123_QUIET | MPG123_SKIP_ID3V2;

    if (mpg123_param (mh, MPG123_FLAGS, flags, 0.0) != MPG123_OK
         || mpg123_param (mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE | MPG123_FUZZY, 0.0) != MPG123_OK
         || mpg123_format_none (mh) != MPG123_OK)
        return {};

    const long* rates = nullptr;
    size_t numRates = 0;
    mpg123_rates (&rates, &numRates);

    for (size_t i = 0; i < numRates; ++i)
        mpg123_format (mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    return handle;
}

//==============================================================================
/**
    A reader over libmpg123. The file is decoded in runs of frames, each by a decoder
    of its own that starts afresh a few frames before the run (enough for the bit
    reservoir and the filters, so the run's samples are the file's within float
    rounding). A sample is then the same whatever was read before it: a read that
    follows on decodes on, any other starts its run's decoder again, and sample for
    sample every way of reading the file gives the same, as renders compared bit for
    bit need. Past the length it gives silence, as every reader does; a sample
    before the length that does not decode fails the read, and whyReadFailed() says why.
*/
class Mp3Reader final : public juce::AudioFormatReader,
                        public SaysWhyReadFailed
{
public:
    /** A reader of the stream; given the frames another reader of the same bytes counted,
        it takes them as they are and does not count them again. */
    Mp3Reader (juce::InputStream* stream, std::shared_ptr<const Mp3FrameIndex> countedBefore)
        : juce::AudioFormatReader (stream, "MP3 file"), frames (std::move (countedBefore)), shown (*stream)
    {
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    ~Mp3Reader() override
    {
        close();
    }

    /** Lets go of the decoder, which reads through the stream the base deletes. */
    void close() noexcept                           { decoder.reset(); }

    /** False when no frame of the stream decodes. */
    bool open()
    {
        const auto claimed = framesTheFirstFrameCounts (*input);

        // A file whose length is known is walked before any decoder reads it, so that the
        // decoders see only the frames the walk believes.
        if (frames == nullptr && input->getTotalLength() >= 0)
            if ((frames = FrameWalk (*input).walk (firstFrameOffset (*input), claimed)) == nullptr)
                return false;

        if (! startDecoder())
            return false;

        auto* mh = decoder.get();
        long rate = 0;
        int channels = 0, encoding = 0;

        if (mpg123_getformat (mh, &rate, &channels, &encoding) != MPG123_OK
             || rate <= 0 || channels < 1 || channels > 2 || encoding != MPG123_ENC_FLOAT_32)
            return false;

        // The first frame is found; in a file read as it is, the ones after it are found
        // past any gap of zeros or junk between them.
        mpg123_param (mh, MPG123_RESYNC_LIMIT, -1, 0.0);

        if (frames == nullptr && ! takeTheClaim (claimed))
            return false;

        const auto length = frames->length;
        perFrame = mpg123_spf (mh);
        mpg123_frameinfo2 info {};

        if (length <= 0 || perFrame <= 0 || mpg123_info (mh, &info) != MPG123_OK)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = (juce::int64) length;
        chooseRuns();

        // A file is audio when its first frame decodes.
        size_t done = 0;
        const auto result = mpg123_read (mh, block, (size_t) (perFrame * channels) * sizeof (float), &done);

        if ((result != MPG123_OK && result != MPG123_DONE && result != MPG123_NEW_FORMAT) || done == 0)
            return false;

        // Reads start their own decoder: every one starts as another reader's would. Until
        // the first, a reader of the many a chapter holds costs no decoder.
        decoder.reset();
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        const auto clear = [&] (int count)
        {
            for (int c = 0; c < numDestChannels; ++c)
                if (destChannels[c] != nullptr && count > 0)
                    std::fill_n (reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer, count, 0.0f);
        };

        // Before the start there is silence (the framework's read() gives it before asking;
        // a caller of readSamples itself may not), and after the end.
        if (startSampleInFile < 0)
        {
            const auto before = (int) std::min<juce::int64> (numSamples, -startSampleInFile);
            clear (before);
            startOffsetInDestBuffer += before;
            numSamples -= before;
            startSampleInFile += before;
        }

        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);

        if (numSamples > 0 && ! decode (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples))
        {
            clear (numSamples);
            return false;
        }

        return true;
    }

    /** Why the last read failed; empty while none has. */
    juce::String whyReadFailed() const override
    {
        switch (failure)
        {
            case Failure::none:         return {};
            case Failure::reopening:    return "The mp3 could not be opened again.";
            case Failure::format:       return "The mp3 changes its rate or its channels part way through.";
            case Failure::damage:       return "The mp3 audio at sample " + juce::String (failedAt)
                                               + " could not be decoded; the file is damaged there.";
            case Failure::end:          return "The mp3 ends at " + juce::String (failedAt) + ", before the "
                                               + juce::String (lengthInSamples) + " samples its header counts.";
        }

        return {};
    }

    /** The frames counted at opening; fixed once open. */
    std::shared_ptr<const Mp3FrameIndex> frameIndex() const     { return frames; }

private:
    static constexpr int largestFrame = 1152;

    enum class Failure { none, reopening, format, damage, end };

    /** A fresh decoder on the frames, shown their index when the walk made one. */
    bool startDecoder()
    {
        decoder.reset();
        decoder = makeHandle();
        shown.show (frames.get());

        // The library reads on from where the stream is when it cannot learn its length.
        if (decoder == nullptr || shown.seek (0, SEEK_SET) != 0
             || mpg123_replace_reader_handle (decoder.get(), readFromStream, seekInStream, nullptr) != MPG123_OK)
            return false;

        // A file of one frame has no next header for the library to look for before it takes
        // the first (the walk has believed that one: it ends the file). The library looks
        // for it in any other file, as it needs to in one of free format.
        if (frames != nullptr && ! frames->stretches.empty() && frames->offsets.size() == 1)
            mpg123_param (decoder.get(), MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0.0);

        if (mpg123_open_handle (decoder.get(), &shown) != MPG123_OK)
            return false;

        // A file read as it is: once the first frame is found, the decoders find the frames
        // past a gap as the opening did.
        if (frames != nullptr && frames->stretches.empty())
            mpg123_param (decoder.get(), MPG123_RESYNC_LIMIT, -1, 0.0);

        // Only a reader that has found the first frame has an index; the library copies it.
        if (frames != nullptr && ! frames->offsets.empty())
            mpg123_set_index (decoder.get(), const_cast<off_t*> (frames->offsets.data()), frames->step,
                              frames->offsets.size());

        return true;
    }

    /** For a stream that cannot say its length yet (a file read while it is written): it
        cannot be walked, and is read at its info frame's word, or not at all without one. */
    bool takeTheClaim (juce::int64 claimed)
    {
        const auto claimedLength = claimed > 0 ? (juce::int64) mpg123_length (decoder.get()) : (juce::int64) 0;

        if (claimedLength <= 0)
            return false;

        auto counted = std::make_shared<Mp3FrameIndex>();
        counted->length = counted->held = claimedLength;
        frames = std::move (counted);
        return true;
    }

    /** How many frames a run's decoder decodes before it: as many as the file's frames reach
        back for their data (the walk saw each frame's main_data_begin), and two whole frames
        more for the filters. A fresh decoder has no data before its first frame, so those of
        the first reach frames that reach back further decode as silence. Where the frames
        carry check words, the library blanks such a frame's side info two bytes too far
        (its count of side info bytes holds the check word, but it starts after it), and so
        zeroes the first two bytes of the frame's data, which a frame up to reach frames
        later reads: the reach once more. And how long a run is: long enough that starting
        its decoder costs little in a read that goes on, short enough that a read elsewhere
        does not wait on much before it. Both follow from the frames alone, so the same frames
        read the same in a file with an info frame and without. A stream whose length is not
        known yet can only be read on: it is read in one run, by one decoder from its start. */
    void chooseRuns()
    {
        preframes = 2 + frames->reach * (frames->checked ? 2 : 1);
        runFrames = std::max (48, 8 * preframes);

        if (frames->stretches.empty())
            runFrames = (int) std::min<juce::int64> (std::numeric_limits<int>::max(), lengthInSamples / perFrame + 1);
    }

    bool fail (Failure why, juce::int64 at = 0)
    {
        failure = why;
        failedAt = at;
        decoder.reset(); // its place is not known now
        return false;
    }

    /** A failure at sample at: past what the frames hold, the file ends there. */
    bool failAt (juce::int64 at)
    {
        if (at >= frames->held)
            return fail (Failure::end, frames->held);

        return fail (Failure::damage, at);
    }

    /** The decoder of the run that holds start, placed at start. */
    bool placeAt (juce::int64 start)
    {
        const auto runSamples = (juce::int64) runFrames * perFrame;
        const auto wanted = start / runSamples;

        if (decoder == nullptr || wanted != run || start < nextSample)
        {
            if (! startDecoder())
                return fail (Failure::reopening);

            run = wanted;
            nextSample = 0;

            if (run > 0)
            {
                // The run's first frame, after the frames before it that it builds on.
                const auto firstFrame = run * runFrames;
                const auto before = std::min<juce::int64> (firstFrame, preframes);

                mpg123_param (decoder.get(), MPG123_PREFRAMES, (long) before, 0.0);
                nextSample = firstFrame * perFrame;

                if (mpg123_seek (decoder.get(), (off_t) nextSample, SEEK_SET) != (off_t) nextSample)
                    return failAt (nextSample);
            }
        }

        // On to start within the run.
        while (nextSample < start)
            if (! decodeInto (nullptr, 0, 0, (int) std::min<juce::int64> (start - nextSample, largestFrame)))
                return false;

        return true;
    }

    bool decode (int* const* destChannels, int numDestChannels, int offset, juce::int64 start, int count)
    {
        const auto runSamples = (juce::int64) runFrames * perFrame;

        for (int done = 0; done < count;)
        {
            const auto at = start + done;

            if (! placeAt (at))
                return false;

            const auto runEnd = (run + 1) * runSamples;
            const auto n = (int) std::min<juce::int64> ({ (juce::int64) (count - done), runEnd - at, (juce::int64) largestFrame });

            if (! decodeInto (destChannels, numDestChannels, offset + done, n))
                return false;

            done += n;
        }

        return true;
    }

    /** The next count samples (at most a frame's) into the channels, or nowhere when they are null. */
    bool decodeInto (int* const* destChannels, int numDestChannels, int offset, int count)
    {
        auto* mh = decoder.get();
        const auto channels = (int) numChannels;

        for (int done = 0; done < count;)
        {
            size_t bytes = 0;
            const auto result = mpg123_read (mh, block, (size_t) ((count - done) * channels) * sizeof (float), &bytes);
            const auto got = (int) (bytes / ((size_t) channels * sizeof (float)));

            if (result == MPG123_NEW_FORMAT)
            {
                long rate = 0;
                int nowChannels = 0, encoding = 0;

                if (mpg123_getformat (mh, &rate, &nowChannels, &encoding) != MPG123_OK
                     || (double) rate != sampleRate || nowChannels != channels)
                    return fail (Failure::format);
            }
            else if (result != MPG123_OK && result != MPG123_DONE)
            {
                return failAt (nextSample);
            }

            for (int c = 0; destChannels != nullptr && c < numDestChannels; ++c)
            {
                if (destChannels[c] == nullptr)
                    continue;

                auto* dest = reinterpret_cast<float*> (destChannels[c]) + offset + done;

                if (c >= channels)
                    std::fill_n (dest, got, 0.0f);
                else
                    for (int i = 0; i < got; ++i)
                        dest[i] = block[i * channels + c];
            }

            done += got;
            nextSample += got;

            // Short of the length: the frames end here (a file cut short after it was
            // opened ends before what it held then).
            if (got == 0 && result != MPG123_NEW_FORMAT)
                return fail (Failure::end, std::min (nextSample, frames->held));
        }

        return true;
    }

    Handle decoder;
    juce::int64 run = 0, nextSample = 0;
    int perFrame = largestFrame, preframes = 16, runFrames = 256;
    std::shared_ptr<const Mp3FrameIndex> frames; // fixed once open, shared with the reader's copies
    FrameStream shown;                           // what the decoders read
    float block[2 * largestFrame];
    Failure failure = Failure::none;
    juce::int64 failedAt = 0;

    JUCE_DECLARE_NON_COPYABLE (Mp3Reader)
};

} // namespace

std::shared_ptr<const Mp3FrameIndex> mp3FrameIndex (const juce::AudioFormatReader& reader)
{
    if (auto* mp3 = dynamic_cast<const Mp3Reader*> (&reader))
        return mp3->frameIndex();

    return {};
}

//==============================================================================
Mp3AudioFormat::Mp3AudioFormat()
    : juce::AudioFormat ("MP3 file", ".mp3")
{
    mpg123_init(); // does nothing since 1.27; needed before it
}

Mp3AudioFormat::~Mp3AudioFormat() = default;

juce::Array<int> Mp3AudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> Mp3AudioFormat::getPossibleBitDepths()
{
    return {};
}

juce::AudioFormatReader* Mp3AudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    return openReader (sourceStream, deleteStreamIfOpeningFails, nullptr);
}

juce::AudioFormatReader* Mp3AudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                          std::shared_ptr<const Mp3FrameIndex> counted)
{
    return openReader (sourceStream, true, std::move (counted));
}

juce::AudioFormatReader* Mp3AudioFormat::openReader (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails,
                                                     std::shared_ptr<const Mp3FrameIndex> counted)
{
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<Mp3Reader> (sourceStream, std::move (counted));

    if (reader->open())
        return reader.release();

    reader->close();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

juce::AudioFormatWriter* Mp3AudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                          const juce::StringPairArray&, int)
{
    return nullptr;
}

} // namespace lk
