#include "Mp3Reading.h"

#include "Mp3Frames.h"
#include "ReadFailure.h"
#include "WholeFile.h"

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

namespace
{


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
            const auto n = (int) std::min<juce::int64> ({ (juce::int64) (wanted - done), s->bytes - into, INT_MAX });

            if (file.getPosition() != there && ! file.setPosition (there))
            {
                cutShort = true;
                break;
            }

            const auto got = file.read (dest + done, n);

            if (got < n)
                cutShort = true; // the file holds fewer bytes now than the walk found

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

    /** Where in the frames back to back the file ends now, when a read found it holding
        fewer bytes than the walk did (it was cut short while open); -1 while none has. */
    juce::int64 endOfTheFile()
    {
        if (frames == nullptr || ! cutShort)
            return -1;

        // Its last byte, found by reading single bytes: on a failed read only.
        const auto holds = [this] (juce::int64 at)
        {
            char byte = 0;
            return file.setPosition (at) && file.read (&byte, 1) == 1;
        };

        juce::int64 low = 0, high = std::max<juce::int64> (1, file.getTotalLength());

        if (! holds (0))
            return 0;

        while (high - low > 1)
        {
            const auto middle = low + (high - low) / 2;
            (holds (middle) ? low : high) = middle;
        }

        juce::int64 end = 0;

        for (const auto& s : frames->stretches)
            if (s.from <= low)
                end = s.at + std::min (s.bytes, low + 1 - s.from);

        return end;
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
    bool cutShort = false;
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
        // A file whose length is known is walked before any decoder reads it, so that the
        // decoders see only the frames the walk believes.
        if (frames == nullptr && input->getTotalLength() >= 0)
        {
            const auto walked = walkMp3Frames (*input);

            if (refuses (walked))
                return false;

            frames = walked.frames;
        }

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

        if (frames == nullptr && ! takeTheClaim (mp3SamplesTheInfoFrameCounts (*input)))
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
            case Failure::reopening:    return "The MP3 file could not be opened again.";
            case Failure::format:       return "The MP3 file changes its rate or its channels at " + timeOf (failedAt) + ".";
            case Failure::damage:       return "The MP3 file is damaged at " + timeOf (failedAt)
                                               + ": its audio there cannot be read.";
            case Failure::end:          return "The MP3 file ends at " + timeOf (failedAt) + ", before the "
                                               + timeOf (lengthInSamples) + " its header counts.";
        }

        return {};
    }

    /** The frames counted at opening; fixed once open. */
    std::shared_ptr<const Mp3FrameIndex> frameIndex() const     { return frames; }

    /** Why open() refused the file ("The MP3 file is cut short: ..."); empty when it did not
        say (a stream of no frame at all, or one the library would not open). */
    const juce::String& refused() const noexcept                { return refusal; }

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

        // Walked frames hold no tag at their end: the library is not sent past them to look
        // for one (in a file cut short while open, that read would fail the whole decoder).
        const auto walked = frames != nullptr && ! frames->stretches.empty();

        if (walked)
            mpg123_param (decoder.get(), MPG123_ADD_FLAGS, MPG123_NO_PEEK_END | MPG123_FORCE_SEEKABLE, 0.0);

        if (mpg123_open_handle (decoder.get(), &shown) != MPG123_OK)
            return false;

        if (walked)
            mpg123_set_filesize (decoder.get(), (off_t) (frames->stretches.back().at + frames->stretches.back().bytes));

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

    juce::String timeOf (juce::int64 sample) const              { return describeTime (sample, sampleRate); }

    /** Whether the walk's frames are not the file's audio, with the sentence that says why.
        Frames that end before the info frame's count are refused here, not at the read
        that would meet their end, since the walk knows what they hold: one frame short is
        let be (the frame some encoders count is the info frame itself). */
    bool refuses (const Mp3FrameWalk& walked)
    {
        const auto rate = walked.rate > 0 ? walked.rate : 44100.0;
        const auto at = [rate] (juce::int64 sample) { return describeTime (sample, rate); };
        const auto held = walked.frames != nullptr ? walked.frames->held : (juce::int64) 0;

        if (walked.frames == nullptr && ! walked.sawInfoFrame)
            return true; // no MP3 (see whyMp3IsRefused for one whose frames begin too far in)

        if (walked.claimed > held + walked.frameSamples)
        {
            if (walked.missingAt >= 0)
                refusal = "The MP3 file is damaged: its audio at " + at (walked.missingAt) + " is missing.";
            else if (at (held) == at (walked.claimed))
                refusal = "The MP3 file is cut short: its audio ends at " + at (held) + ", just before the end its header counts.";
            else
                refusal = "The MP3 file is cut short: its audio ends at " + at (held) + ", before the "
                        + at (walked.claimed) + " its header counts.";

            return true;
        }

        if (walked.frames == nullptr)
        {
            refusal = "The MP3 file is damaged: it holds no audio, only the frame that describes it.";
            return true;
        }

        return false;
    }

    /** The samples of the frames that lie whole before a place in the frames back to back,
        as near as the index tells (to its step). */
    juce::int64 samplesBefore (juce::int64 joinedBytes) const
    {
        const auto& offsets = frames->offsets;
        const auto after = std::upper_bound (offsets.begin(), offsets.end(), (off_t) joinedBytes);
        const auto whole = std::max<juce::int64> (0, (juce::int64) (after - offsets.begin()) - 1);
        return std::min (frames->held, whole * (juce::int64) frames->step * perFrame);
    }

    bool fail (Failure why, juce::int64 at = 0)
    {
        failure = why;
        failedAt = at;
        decoder.reset(); // its place is not known now
        return false;
    }

    /** A failure at sample at: past what the frames hold, the file ends there; so it does
        where it was cut short since it was opened. */
    bool failAt (juce::int64 at)
    {
        if (at >= frames->held || shown.endOfTheFile() >= 0)
            return endsBefore (at);

        return fail (Failure::damage, at);
    }

    /** The frames end before sample at: where the file ends now, when it was cut short
        since it was opened. */
    bool endsBefore (juce::int64 at)
    {
        const auto end = shown.endOfTheFile();
        return fail (Failure::end, std::min ({ at, frames->held, end >= 0 ? samplesBefore (end) : at }));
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
                    return fail (Failure::format, nextSample);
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
                return endsBefore (nextSample);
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
    juce::String refusal;

    JUCE_DECLARE_NON_COPYABLE (Mp3Reader)
};

} // namespace

juce::String whyMp3IsRefused (const juce::File& file)
{
    // A FIFO in a take's place would hold the opening until a writer came.
    if (! isRegularFile (file))
        return {};

    {
        auto stream = std::make_unique<juce::FileInputStream> (file);

        if (! stream->openedOk())
            return {};

        Mp3Reader reader (stream.release(), nullptr);

        if (reader.open() || reader.refused().isNotEmpty())
            return reader.refused();
    }

    // No frame near the start: a file whose frames begin further in than any decoder looks
    // is told apart from one that holds none.
    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return {};

    const auto walked = walkMp3Frames (stream, std::numeric_limits<juce::int64>::max());

    if (walked.frames == nullptr)
        return {};

    return "The MP3 file is damaged: " + juce::String ((walked.junkBefore + 1023) / 1024)
         + " KB that are not audio come before its audio begins.";
}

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
