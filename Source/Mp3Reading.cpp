#include "Mp3Reading.h"

#include "ReadFailure.h"

#include <mpg123.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <cstdio>
#include <memory>
#include <vector>

namespace lk
{

/** Where an MP3's frames are, as libmpg123 indexes them, and the length they hold. */
struct Mp3FrameIndex
{
    std::vector<off_t> offsets;
    off_t step = 0;
    juce::int64 length = 0;
};

namespace
{

//==============================================================================
// libmpg123 reads the file through the reader's own stream, so a file is read
// the way every other format reads it (through the caller's buffered stream).
mpg123_ssize_t readFromStream (void* handle, void* buffer, size_t bytes)
{
    auto& stream = *static_cast<juce::InputStream*> (handle);
    return (mpg123_ssize_t) std::max (0, stream.read (buffer, (int) std::min<size_t> (bytes, INT_MAX)));
}

off_t seekInStream (void* handle, off_t offset, int whence)
{
    auto& stream = *static_cast<juce::InputStream*> (handle);
    auto target = (juce::int64) offset;

    if (whence == SEEK_CUR)
        target += stream.getPosition();
    else if (whence == SEEK_END)
        target += stream.getTotalLength();
    else if (whence != SEEK_SET)
        return -1;

    if (target < 0 || ! stream.setPosition (target))
        return -1;

    return (off_t) target;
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

    const auto mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const auto mono = (frame[3] >> 6) == 3;
    const auto crc = (frame[1] & 1) == 0 ? 2 : 0;
    const auto sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const auto* tag = frame + 4 + crc + sideInfo;

    const auto named = (tag[0] == 'X' && tag[1] == 'i' && tag[2] == 'n' && tag[3] == 'g')
                    || (tag[0] == 'I' && tag[1] == 'n' && tag[2] == 'f' && tag[3] == 'o');

    if (! named || (tag[7] & 1) == 0)
        return 0;

    return ((juce::int64) tag[8] << 24) | ((juce::int64) tag[9] << 16) | ((juce::int64) tag[10] << 8) | (juce::int64) tag[11];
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
        : juce::AudioFormatReader (stream, "MP3 file"), frames (std::move (countedBefore))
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

        if (! startDecoder())
            return false;

        auto* mh = decoder.get();
        long rate = 0;
        int channels = 0, encoding = 0;

        if (mpg123_getformat (mh, &rate, &channels, &encoding) != MPG123_OK
             || rate <= 0 || channels < 1 || channels > 2 || encoding != MPG123_ENC_FLOAT_32)
            return false;

        // The first frame is found; the ones after it are found past any gap of zeros or junk
        // between them, as other decoders find them.
        mpg123_param (mh, MPG123_RESYNC_LIMIT, -1, 0.0);

        if (frames == nullptr && ! countFrames (claimed))
            return false;

        const auto length = frames->length;
        perFrame = mpg123_spf (mh);
        mpg123_frameinfo2 info {};

        if (length <= 0 || perFrame <= 0 || mpg123_info (mh, &info) != MPG123_OK)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = (juce::int64) length;
        chooseRuns (info);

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
    juce::String whyReadFailed() const override     { return failed; }

    /** The frames counted at opening; fixed once open. */
    std::shared_ptr<const Mp3FrameIndex> frameIndex() const     { return frames; }

private:
    static constexpr int largestFrame = 1152;

    /** A fresh decoder on the stream, shown the frame index when there is one. */
    bool startDecoder()
    {
        decoder.reset();
        decoder = makeHandle();

        // The library reads on from where the stream is when it cannot learn its length.
        if (decoder == nullptr || ! input->setPosition (0)
             || mpg123_replace_reader_handle (decoder.get(), readFromStream, seekInStream, nullptr) != MPG123_OK
             || mpg123_open_handle (decoder.get(), input) != MPG123_OK)
            return false;

        // Only a reader that has found the first frame has an index: its decoders find the
        // frames past a gap as the count at opening found them.
        if (frames != nullptr)
        {
            mpg123_param (decoder.get(), MPG123_RESYNC_LIMIT, -1, 0.0);

            // The library copies the index it is given.
            if (! frames->offsets.empty())
                mpg123_set_index (decoder.get(), const_cast<off_t*> (frames->offsets.data()), frames->step,
                                  frames->offsets.size());
        }

        return true;
    }

    /** Counts the frames (one pass over their headers, no decoding) and keeps where they are,
        so that no read of this reader or of its copies waits on a count. The length is what
        the frames hold: an info frame's count is a claim, too small in files joined end to
        end or patched. A claim of more than the file holds is kept, so that the reads past
        what is there fail and say so. A stream that cannot say its length yet (a file read
        while it is written) cannot be counted: it is read at its info frame's word, or not
        at all without one. */
    bool countFrames (juce::int64 claimed)
    {
        auto* mh = decoder.get();
        auto counted = std::make_shared<Mp3FrameIndex>();
        const auto claimedLength = claimed > 0 ? (juce::int64) mpg123_length (mh) : (juce::int64) 0;

        if (input->getTotalLength() < 0)
        {
            if (claimedLength <= 0)
                return false;

            counted->length = claimedLength;
        }
        else
        {
            if (mpg123_scan (mh) != MPG123_OK)
                return false;

            off_t* offsets = nullptr;
            off_t step = 0;
            size_t fill = 0;

            if (mpg123_index (mh, &offsets, &step, &fill) == MPG123_OK && offsets != nullptr && step > 0 && fill > 0)
            {
                counted->offsets.assign (offsets, offsets + fill);
                counted->step = step;
            }

            counted->length = std::max ((juce::int64) mpg123_length (mh), claimedLength);
        }

        frames = std::move (counted);
        return true;
    }

    /** How many frames a run's decoder decodes before it: a frame's data may begin up to
        511 bytes back (255 in MPEG-2) in the main data of the smallest frames the rate can
        have, and the filters need two whole frames more. And how long a run is: long enough that starting
        its decoder costs little in a read that goes on, short enough that a read elsewhere
        does not wait on much before it. Both follow from the rate alone, so the same frames
        read the same in a file with an info frame and without. A stream whose length is not
        known yet (a file read while it is written) can only be read on: it is read in one
        run, by one decoder from its start. */
    void chooseRuns (const mpg123_frameinfo2& info)
    {
        const auto mpeg1 = info.version == MPG123_1_0;
        const auto reachesBack = mpeg1 ? 511 : 255;
        const auto smallest = (int) ((mpeg1 ? 144000 * 32 : 72000 * 8) / std::max (1L, info.rate));

        // What the smallest frame carries of that data: not its header, its check word or its
        // side info.
        const auto sideInfo = mpeg1 ? (numChannels == 1 ? 17 : 32) : (numChannels == 1 ? 9 : 17);
        const auto carried = std::max (1, smallest - 4 - 2 - sideInfo);

        preframes = 2 + (reachesBack + carried - 1) / carried;
        runFrames = std::max (48, 8 * preframes);

        if (input->getTotalLength() < 0)
            runFrames = (int) std::min<juce::int64> (std::numeric_limits<int>::max(), lengthInSamples / perFrame + 1);
    }

    bool fail (const juce::String& why)
    {
        failed = why;
        decoder.reset(); // its place is not known now
        return false;
    }

    /** The decoder of the run that holds start, placed at start. */
    bool placeAt (juce::int64 start)
    {
        const auto runSamples = (juce::int64) runFrames * perFrame;
        const auto wanted = start / runSamples;

        if (decoder == nullptr || wanted != run || start < nextSample)
        {
            if (! startDecoder())
                return fail ("The mp3 could not be opened again.");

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
                    return fail ("The mp3 could not be read from " + juce::String (nextSample) + ": "
                                 + juce::String (mpg123_strerror (decoder.get())) + ".");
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
                    return fail ("The mp3 changes its rate or its channels part way through.");
            }
            else if (result != MPG123_OK && result != MPG123_DONE)
            {
                return fail ("The mp3 could not be decoded at " + juce::String (nextSample) + ": "
                             + juce::String (mpg123_strerror (mh)) + ".");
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

            if (got == 0 && result != MPG123_NEW_FORMAT)
                return fail ("The mp3 ends at " + juce::String (nextSample) + ", before the "
                             + juce::String (lengthInSamples) + " samples its header counts.");
        }

        return true;
    }

    Handle decoder;
    juce::int64 run = 0, nextSample = 0;
    int perFrame = largestFrame, preframes = 16, runFrames = 256;
    std::shared_ptr<const Mp3FrameIndex> frames; // fixed once open, shared with the reader's copies
    float block[2 * largestFrame];
    juce::String failed;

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
