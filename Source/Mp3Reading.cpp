#include "Mp3Reading.h"

#include <mpg123.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace lk
{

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

/** Whether the first frame is a Xing or LAME info frame that counts the frames after it.
    libmpg123 takes the length from it; a file without one (a VBR file written without its
    header, or any file written to a pipe) has its frames counted instead. */
bool firstFrameCountsTheFrames (juce::InputStream& stream)
{
    const auto start = firstFrameOffset (stream);
    juce::uint8 frame[64] {};
    stream.setPosition (start);
    const auto got = stream.read (frame, (int) sizeof (frame));
    stream.setPosition (0);

    if (got < (int) sizeof (frame) || frame[0] != 0xff || (frame[1] & 0xe0) != 0xe0)
        return false;

    const auto mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const auto mono = (frame[3] >> 6) == 3;
    const auto crc = (frame[1] & 1) == 0 ? 2 : 0;
    const auto sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const auto* tag = frame + 4 + crc + sideInfo;

    const auto named = (tag[0] == 'X' && tag[1] == 'i' && tag[2] == 'n' && tag[3] == 'g')
                    || (tag[0] == 'I' && tag[1] == 'n' && tag[2] == 'f' && tag[3] == 'o');
    return named && (tag[7] & 1) != 0;
}

//==============================================================================
struct HandleDeleter
{
    void operator() (mpg123_handle* handle) const noexcept      { mpg123_delete (handle); }
};

using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

//==============================================================================
/**
    A reader over one libmpg123 handle. Reads that follow on decode on; any other
    seeks to its sample exactly (libmpg123 finds the frame from its index and decodes
    the frames before it that the one asked for builds on), and gives what a decode
    from the start gives there within float rounding: the synthesis filter starts
    afresh at a seek, so its sums are taken in another order. Past the length it gives silence,
    as every reader does; a sample before the length that does not decode fails the
    read, and failure() says why.
*/
class Mp3Reader final : public juce::AudioFormatReader
{
public:
    explicit Mp3Reader (juce::InputStream* stream)
        : juce::AudioFormatReader (stream, "MP3 file")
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
        int error = MPG123_OK;
        decoder.reset (mpg123_new (nullptr, &error));

        if (decoder == nullptr)
            return false;

        auto* mh = decoder.get();

        // Float samples at the file's own rate, and every sample of every frame: the
        // encoder's delay and padding are audio at their places, as the framework's
        // reader gave them, so positions kept in projects hold.
        const long flags = MPG123_FORCE_FLOAT | MPG123_QUIET | MPG123_SKIP_ID3V2;

        if (mpg123_param (mh, MPG123_FLAGS, flags, 0.0) != MPG123_OK
             || mpg123_param (mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE | MPG123_FUZZY, 0.0) != MPG123_OK)
            return false;

        // The frames a seek decodes before its own: a frame's data may begin up to 511 bytes
        // back (255 in MPEG-2), which is 11 of the smallest frames, and the filters need two
        // whole frames more.
        mpg123_param (mh, MPG123_PREFRAMES, preframes, 0.0);

        mpg123_format_none (mh);

        const long* rates = nullptr;
        size_t numRates = 0;
        mpg123_rates (&rates, &numRates);

        for (size_t i = 0; i < numRates; ++i)
            mpg123_format (mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        const auto counted = firstFrameCountsTheFrames (*input);

        if (mpg123_replace_reader_handle (mh, readFromStream, seekInStream, nullptr) != MPG123_OK
             || mpg123_open_handle (mh, input) != MPG123_OK)
            return false;

        long rate = 0;
        int channels = 0, encoding = 0;

        if (mpg123_getformat (mh, &rate, &channels, &encoding) != MPG123_OK
             || rate <= 0 || channels < 1 || channels > 2 || encoding != MPG123_ENC_FLOAT_32)
            return false;

        // Without a header that counts them, the length would be a guess from the first
        // frame's size: the frames are counted (one pass over their headers, no decoding).
        if (! counted && mpg123_scan (mh) != MPG123_OK)
            return false;

        const auto length = mpg123_length (mh);

        if (length <= 0)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = (juce::int64) length;

        // A file is audio when its first frame decodes.
        float first[2 * 1152];
        size_t done = 0;
        const auto result = mpg123_read (mh, first, sizeof (first), &done);

        if ((result != MPG123_OK && result != MPG123_DONE && result != MPG123_NEW_FORMAT) || done == 0)
            return false;

        nextSample = (juce::int64) (done / ((size_t) channels * sizeof (float)));
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        jassert (decoder != nullptr); // only an opened reader is handed out

        const auto clear = [&] (int from, int count)
        {
            for (int c = 0; c < numDestChannels; ++c)
                if (destChannels[c] != nullptr && count > 0)
                    std::fill_n (reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + from, count, 0.0f);
        };

        // Before the start and after the end there is silence.
        int done = 0;

        if (startSampleInFile < 0)
        {
            done = (int) std::min<juce::int64> (numSamples, -startSampleInFile);
            clear (0, done);
        }

        const auto first = startSampleInFile + done;
        const auto inFile = (int) juce::jlimit<juce::int64> (0, numSamples - done, lengthInSamples - first);

        if (inFile > 0 && ! decode (destChannels, numDestChannels, startOffsetInDestBuffer + done, first, inFile))
        {
            clear (done, numSamples - done);
            return false;
        }

        done += inFile;
        clear (done, numSamples - done);
        return true;
    }

    /** Why the last read failed; empty while none has. */
    const juce::String& failure() const noexcept    { return failed; }

private:
    static constexpr int preframes = 16;
    static constexpr int blockFrames = 1152;

    bool fail (const juce::String& why)
    {
        failed = why;
        nextSample = -1; // the decoder's place is not known now
        return false;
    }

    bool decode (int* const* destChannels, int numDestChannels, int offset, juce::int64 start, int count)
    {
        auto* mh = decoder.get();

        if (start != nextSample)
        {
            const auto at = mpg123_seek (mh, (off_t) start, SEEK_SET);

            if (at != (off_t) start)
                return fail ("The mp3 could not be read from " + juce::String (start) + ": "
                             + juce::String (mpg123_strerror (mh)) + ".");

            nextSample = start;
        }

        const auto channels = (int) numChannels;

        for (int done = 0; done < count;)
        {
            const auto wanted = std::min (count - done, blockFrames);
            size_t bytes = 0;
            const auto result = mpg123_read (mh, block, (size_t) (wanted * channels) * sizeof (float), &bytes);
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

            for (int c = 0; c < numDestChannels; ++c)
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
                             + juce::String (lengthInSamples) + " samples it holds.");
        }

        return true;
    }

    Handle decoder;
    juce::int64 nextSample = -1;
    float block[2 * blockFrames];
    juce::String failed;

    JUCE_DECLARE_NON_COPYABLE (Mp3Reader)
};

} // namespace

juce::String mp3ReadFailure (const juce::AudioFormatReader& reader)
{
    if (auto* mp3 = dynamic_cast<const Mp3Reader*> (&reader))
        return mp3->failure();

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
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<Mp3Reader> (sourceStream);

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
