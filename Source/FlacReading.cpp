#include "FlacReading.h"

#include "ReadFailure.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

namespace lk
{

namespace
{
    const char* const flacFormatName = "FLAC file";

    /** One FLAC stream decoded through libFLAC, keeping the last frame it decoded so
        that reads which follow on (nearly all of them) continue without a seek. */
    class FlacReader : public juce::AudioFormatReader,
                       public SaysWhyReadFailed
    {
    public:
        explicit FlacReader (juce::InputStream* in)
            : juce::AudioFormatReader (in, flacFormatName)
        {
            usesFloatingPointData = false;
            lengthInSamples = 0;

            if (in == nullptr)
                return;

            findSeekTables();
            decoder = FLAC__stream_decoder_new();

            if (decoder == nullptr
                || FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback,
                                                     eofCallback, writeCallback, metadataCallback, errorCallback,
                                                     this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
                return;

            if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || ! haveStreamInfo)
                return;

            ok = sampleRate > 0 && numChannels > 0 && bitsPerSample > 0 && bitsPerSample <= 32;

            if (ok && lengthInSamples == 0)
                ok = countSamples();
        }

        ~FlacReader() override
        {
            if (decoder != nullptr)
                FLAC__stream_decoder_delete (decoder);
        }

        bool isOpen() const noexcept    { return ok; }

        /** Why the latest failed read failed, made only when asked. */
        juce::String whyReadFailed() const override
        {
            return readFailure().reason;
        }

        ReadFailure readFailure() const override
        {
            if (failedAt < 0)
                return {};

            if (failedAtEnd)
                return { ReadFailure::Kind::cutShort,
                         "The FLAC file ends at " + describeTime (failedAt, sampleRate) + ", before the "
                             + describeTime (lengthInSamples, sampleRate) + " its header counts.", {} };

            return { ReadFailure::Kind::damaged,
                     "The FLAC file is damaged at " + describeTime (failedAt, sampleRate)
                         + ": its audio there cannot be read.", {} };
        }

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            auto pos = startSampleInFile;
            auto offset = startOffsetInDestBuffer;
            auto remaining = numSamples;

            if (! ok)
            {
                clear (destSamples, numDestChannels, offset, remaining);
                return false;
            }

            // Before the start there is no audio (read() gives that silence itself, a caller
            // of readSamples may not); past the end the framework's readers' way gives it.
            if (pos < 0)
            {
                const auto n = (int) std::min<juce::int64> (remaining, -pos);
                clear (destSamples, numDestChannels, offset, n);
                pos += n;
                offset += n;
                remaining -= n;
            }

            clearSamplesBeyondAvailableLength (destSamples, numDestChannels, offset, pos, remaining, lengthInSamples);

            while (remaining > 0)
            {
                if (! holds (pos) && (isKnownUnreadable (pos) || ! decodeFrameHolding (pos)))
                {
                    // What was not delivered is silence, never what the buffer held before.
                    clear (destSamples, numDestChannels, offset, remaining);
                    sayFailure (pos);
                    return false;
                }

                const auto n = (int) std::min<juce::int64> (remaining, blockStart + blockLength - pos);
                copyOut (destSamples, numDestChannels, offset, (int) (pos - blockStart), n);
                pos += n;
                offset += n;
                remaining -= n;
            }

            return true;
        }

    private:
        //======================================================================
        bool holds (juce::int64 sample) const noexcept
        {
            return ! blockDamaged && sample >= blockStart && sample < blockStart + blockLength;
        }

        bool isKnownUnreadable (juce::int64 sample) const noexcept
        {
            return sample >= unreadableFrom && sample < unreadableTo;
        }

        /** Remembers a stretch whose audio no frame gives (atTheEnd: from the last frame
            on), so that the reads into it fail without searching again. */
        void noteUnreadable (juce::int64 from, juce::int64 to, bool atTheEnd)
        {
            unreadableFrom = from;
            unreadableTo = to;
            unreadableAtTheEnd = atTheEnd;
        }

        /** Brings the frame holding the sample into the block: decoding on when it lies
            a few frames past the block, seeking otherwise. False when no frame that
            decodes whole holds it. */
        bool decodeFrameHolding (juce::int64 sample)
        {
            const auto blockEnd = blockStart + blockLength;
            const auto followOn = (juce::int64) 4 * std::max (maxBlockSize, 4096);

            if (positioned && ! blockDamaged && sample >= blockEnd && sample < blockEnd + followOn)
            {
                // Right after damage libFLAC hands over silence for what it lost, and for a
                // frame or so past it: a seek reads those frames again, whole.
                while (decodeNextFrame() && ! blockDamaged && blockStart <= sample)
                    if (holds (sample))
                        return true;
            }

            return seekTo (sample);
        }

        /** Decodes the frame after the block into it. False at the end of the stream, or
            when the decoder stops; the block then holds nothing. A frame that does not
            decode whole is in the block, marked damaged. */
        bool decodeNextFrame()
        {
            framesWritten = 0;
            errorReported = false;
            readToTheEnd = false;

            if (! FLAC__stream_decoder_process_single (decoder) || framesWritten == 0)
            {
                lostPosition();
                return false;
            }

            return true;
        }

        /** Brings the frame holding the sample into the block by a seek. libFLAC's own
            search fails at some places in sound streams (a false frame sync inside a
            frame's audio can mislead it), so when it does, or stops at a frame that does
            not decode, the seek is made again to the first sample of the frame holding the
            target, then to frames ever further back, and decodes on from the first that
            delivers a whole frame. Read in their order from there, the frames are the
            stream's own answer: one on the way that does not decode fails the read. */
        bool seekTo (juce::int64 sample)
        {
            if (seekLandingAt (sample) && holds (sample))
                return true;

            const auto block = (juce::int64) std::max (1, maxBlockSize);
            const auto frameStart = fixedBlockSize ? sample - sample % block : sample - block;

            for (juce::int64 back = 0;; back = 2 * back + 1)
            {
                const auto from = std::max<juce::int64> (0, frameStart - back * block);

                if (from < sample && seekLandingAt (from))
                    return decodeOnTo (sample);

                if (from == 0)
                    return false;
            }
        }

        /** A seek delivers the frame holding the sample from the sample on: libFLAC
            trims its start, so the block may be a single sample long. True when a frame
            came, whole or damaged: the decoder then stands past the block. */
        bool seekLandingAt (juce::int64 sample)
        {
            framesWritten = 0;
            errorReported = false;
            blockLength = 0;
            seekTarget = sample;

            const auto sought = FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) sample);
            seekTarget = -1;

            if (! sought || framesWritten == 0)
            {
                lostPosition();
                return false;
            }

            positioned = true;
            return true;
        }

        /** Decodes on from the block until it holds the sample. A frame on the way that
            does not decode whole, or frames missing (told by a gap in the frames' sample
            numbers), are passed over while the sample lies beyond them: each such stretch
            is remembered, and the read fails only when the sample is in one, or the
            stream ends first. */
        bool decodeOnTo (juce::int64 sample)
        {
            juce::int64 missingFrom = -1;   // the start of a stretch not delivered, while in one

            for (;;)
            {
                if (blockDamaged && missingFrom < 0)
                    missingFrom = blockStart;
                else if (! blockDamaged && missingFrom >= 0)
                {
                    noteUnreadable (missingFrom, blockStart, false);
                    missingFrom = -1;
                }

                if (holds (sample))
                    return true;

                if (! blockDamaged && blockStart > sample) // in the stretch just passed
                    return false;

                const auto expected = blockStart + blockLength;

                if (! decodeNextFrame())
                {
                    // Read to the end of the file: no frame from here on. A read that gave
                    // out before it (an error of the disk) may give the bytes next time. A
                    // last frame whose check fails libFLAC hands over as nothing at all
                    // (the silence it gives for a lost frame comes with the next one): its
                    // audio is damaged, not cut off.
                    if (readToTheEnd)
                        noteUnreadable (missingFrom >= 0 ? missingFrom : expected, std::numeric_limits<juce::int64>::max(),
                                        missingFrom < 0 && ! errorReported);

                    return false;
                }

                if (blockStart > expected && missingFrom < 0)
                    missingFrom = expected;
            }
        }

        /** After a failed seek or decode the decoder must be flushed before its next
            seek; the next read seeks. */
        void lostPosition()
        {
            if (FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_SEEK_ERROR
                 || FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_ABORTED)
            {
                FLAC__stream_decoder_flush (decoder);
                lastByte = -1;
            }

            positioned = false;
            blockLength = 0;
            blockDamaged = false;
        }

        /** For a stream whose header gives no length: the samples its frames hold, counted
            by passing over them once (each frame's header read, its audio not decoded),
            then back to the first frame. */
        bool countSamples()
        {
            juce::int64 counted = 0;

            while (FLAC__stream_decoder_skip_single_frame (decoder)
                   && FLAC__stream_decoder_get_state (decoder) != FLAC__STREAM_DECODER_END_OF_STREAM)
                counted += FLAC__stream_decoder_get_blocksize (decoder);

            if (! FLAC__stream_decoder_reset (decoder) || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder))
                return false;

            lengthInSamples = counted;
            return true;
        }

        //======================================================================
        /** Notes where the stream's seek tables are, so that libFLAC is shown each as
            padding (see hideSeekTables()). A seek table is a writer's claim of where
            frames lie; one that lies (a tool that rewrote the audio and not the table)
            sends every seek of libFLAC's astray, while the frames themselves say where
            they are. */
        void findSeekTables()
        {
            const auto start = input->getPosition();
            juce::int64 at = start;
            juce::uint8 head[10];

            // An ID3v2 tag, which libFLAC skips: ten bytes, a size in 7-bit bytes, a footer of ten.
            if (input->read (head, 10) == 10 && std::memcmp (head, "ID3", 3) == 0)
                at += 10 + (((juce::int64) (head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7) | (head[9] & 0x7f))
                      + ((head[5] & 0x10) != 0 ? 10 : 0);

            juce::uint8 magic[4];

            if (input->setPosition (at) && input->read (magic, 4) == 4 && std::memcmp (magic, "fLaC", 4) == 0)
            {
                at += 4;

                // Each metadata block: a byte of its type (the top bit marks the last), three of its length.
                for (int blocks = 0; blocks < 4096; ++blocks)
                {
                    juce::uint8 block[4];

                    if (! input->setPosition (at) || input->read (block, 4) != 4)
                        break;

                    if ((block[0] & 0x7f) == FLAC__METADATA_TYPE_SEEKTABLE)
                        seekTables.push_back (at);

                    at += 4 + (((juce::int64) block[1] << 16) | (block[2] << 8) | block[3]);

                    if ((block[0] & 0x80) != 0)
                        break;
                }
            }

            input->setPosition (start);
        }

        /** Shows libFLAC every seek table among the bytes just read as padding, which it passes over. */
        void hideSeekTables (juce::int64 from, FLAC__byte* bytes, size_t count) const
        {
            for (auto at : seekTables)
                if (at >= from && at < from + (juce::int64) count)
                {
                    auto& type = bytes[at - from];
                    type = (FLAC__byte) ((type & 0x80) | FLAC__METADATA_TYPE_PADDING);
                }
        }

        //======================================================================
        /** Whether libFLAC, asking for bytes, is searching for a frame's sync code (and
            holds no first byte of one, which the bytes to come may finish). */
        bool onlySearching() const noexcept
        {
            return FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC && lastByte != 0xff;
        }

        /** Where the first sync code at or after the byte lies (the stream's end when none
            does), found in large pieces. Bytes found to hold none are remembered, and are
            not searched again. */
        juce::int64 nextSyncFrom (juce::int64 from)
        {
            // Pieces grow from a few kilobytes: most searches end in the first.
            auto pieceBytes = (juce::int64) 1 << 13;
            const auto size = input->getTotalLength();
            std::vector<FLAC__byte> piece;

            for (auto at = from;;)
            {
                // A stretch known to hold none ends where one starts (or at the end).
                auto known = barren.upper_bound (at);

                if (known != barren.begin() && at < std::prev (known)->second)
                {
                    at = std::prev (known)->second;
                    noteBarren (from, at);
                    return std::min (at, size);
                }

                if (at >= size)
                {
                    noteBarren (from, size);
                    return size;
                }

                // One byte more than the piece, for a code that starts at its last; the piece
                // ends where bytes already searched begin.
                const auto end = known != barren.end() ? std::min (size, known->first + 1) : size;
                const auto wanted = (int) std::min (pieceBytes + 1, end - at);
                piece.resize ((size_t) wanted);

                if (! input->setPosition (at) || input->read (piece.data(), wanted) != wanted)
                    return at; // what cannot be read libFLAC meets as it does

                for (int i = 0; i + 1 < wanted;)
                {
                    const auto* found = static_cast<const FLAC__byte*> (std::memchr (piece.data() + i, 0xff, (size_t) (wanted - 1 - i)));

                    if (found == nullptr)
                        break;

                    i = (int) (found - piece.data());

                    if ((piece[(size_t) i + 1] & 0xfe) == 0xf8)
                    {
                        noteBarren (from, at + i);
                        return at + i;
                    }

                    ++i;
                }

                at += wanted - 1;

                if (wanted == 1)
                    ++at;

                pieceBytes = std::min (pieceBytes * 2, (juce::int64) 1 << 20);
            }
        }

        /** Remembers that the bytes from `from` to `to` hold no sync code. */
        void noteBarren (juce::int64 from, juce::int64 to)
        {
            if (to <= from)
                return;

            // Joined with every stretch it meets or touches.
            auto next = barren.lower_bound (from);

            if (next != barren.begin() && std::prev (next)->second >= from)
                --next;

            while (next != barren.end() && next->first <= to)
            {
                from = std::min (from, next->first);
                to = std::max (to, next->second);
                next = barren.erase (next);
            }

            barren.emplace (from, to);
        }

        /** For the callbacks: the bytes to give libFLAC next. While it searches for a sync
            code (where it has lost its frames, and at every place its own seek tries), the
            bytes up to the next one are passed over, found by nextSyncFrom(): zeros where
            frames should be are searched once, not byte by byte at every seek past them. */
        int readForDecoder (FLAC__byte* buffer, int wanted)
        {
            if (onlySearching())
            {
                const auto at = input->getPosition();
                const auto sync = nextSyncFrom (at);

                if (! input->setPosition (sync))
                    return 0;
            }

            const auto from = input->getPosition();
            const auto got = input->read (buffer, wanted);

            if (got <= 0)
                return got;

            hideSeekTables (from, buffer, (size_t) got);
            lastByte = buffer[got - 1];
            return got;
        }

        //======================================================================
        void clear (int* const* dest, int numDest, int offset, int n) const
        {
            if (n <= 0)
                return;

            for (int c = 0; c < numDest; ++c)
                if (dest[c] != nullptr)
                    std::memset (dest[c] + offset, 0, sizeof (int) * (size_t) n);
        }

        void copyOut (int* const* dest, int numDest, int offset, int from, int n) const
        {
            for (int c = 0; c < std::min (numDest, (int) numChannels); ++c)
                if (dest[c] != nullptr)
                    std::memcpy (dest[c] + offset, block[(size_t) c].data() + from, sizeof (int) * (size_t) n);
        }

        void sayFailure (juce::int64 sample)
        {
            // Kept as numbers: playback reads through this reader and must not allocate. The
            // place said is where the audio stops: the start of the stretch that gives none,
            // when the read needs one.
            const auto inStretch = isKnownUnreadable (sample);
            failedAt = inStretch ? std::max (unreadableFrom, (juce::int64) 0) : sample;
            failedAtEnd = inStretch && unreadableAtTheEnd;
        }

        //======================================================================
        void useStreamInfo (const FLAC__StreamMetadata_StreamInfo& info)
        {
            haveStreamInfo = true;
            sampleRate = info.sample_rate;
            bitsPerSample = info.bits_per_sample;
            numChannels = info.channels;
            lengthInSamples = (juce::int64) info.total_samples;
            maxBlockSize = (int) info.max_blocksize;
            fixedBlockSize = info.min_blocksize == info.max_blocksize;

            block.resize (numChannels);

            for (auto& channel : block)
                channel.reserve ((size_t) std::max (16, maxBlockSize));
        }

        FLAC__StreamDecoderWriteStatus useFrame (const FLAC__Frame& frame, const FLAC__int32* const buffer[])
        {
            const auto n = (int) frame.header.blocksize;

            // Where it lost frames libFLAC hands over frames of silence in their place, all
            // in the one call that found the damage, the frame it went on from among them
            // (silent too): none of them is the file's audio.
            if (++framesWritten > 1)
            {
                const auto end = frame.header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                   ? (juce::int64) frame.header.number.sample_number + n
                                   : blockStart + blockLength + n;
                blockLength = (int) juce::jlimit ((juce::int64) blockLength, (juce::int64) std::numeric_limits<int>::max(),
                                                  end - blockStart);
                blockDamaged = true;
                errorReported = false;
                return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
            }

            // libFLAC numbers every frame it hands over by its first sample (a seek's
            // frame by the target it was trimmed to).
            blockStart = frame.header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                           ? (juce::int64) frame.header.number.sample_number
                           : (seekTarget >= 0 ? seekTarget : blockStart + blockLength);
            blockLength = n;

            // libFLAC reports a frame whose check fails before handing it over as silence. A
            // lone frame unlike the stream header (the header check refuses a stream that
            // changes) cannot be read as the stream's.
            blockDamaged = errorReported || frame.header.channels != numChannels
                        || frame.header.bits_per_sample != bitsPerSample
                        || (frame.header.sample_rate != 0 && (double) frame.header.sample_rate != sampleRate);
            errorReported = false;

            if (blockDamaged)
                return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;

            const auto shift = 32 - (int) frame.header.bits_per_sample;

            for (size_t c = 0; c < block.size(); ++c)
            {
                auto& out = block[c];
                out.resize ((size_t) n);
                const auto* in = buffer[c];

                for (int i = 0; i < n; ++i)
                    out[(size_t) i] = (int) ((juce::uint32) in[i] << shift);
            }

            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        //======================================================================
        static FlacReader& self (void* clientData)     { return *static_cast<FlacReader*> (clientData); }

        static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* clientData)
        {
            if (*bytes == 0)
                return FLAC__STREAM_DECODER_READ_STATUS_ABORT;

            const auto wanted = (int) std::min<size_t> (*bytes, 1 << 30);
            const auto got = self (clientData).readForDecoder (buffer, wanted);

            if (got <= 0)
            {
                auto& reader = self (clientData);
                reader.readToTheEnd = reader.input->getPosition() >= reader.input->getTotalLength();
                *bytes = 0;
                return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
            }

            *bytes = (size_t) got;
            return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        }

        static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* clientData)
        {
            auto& reader = self (clientData);
            reader.lastByte = -1; // libFLAC reads afresh from the place
            return reader.input->setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                    : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        }

        static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* clientData)
        {
            *offset = (FLAC__uint64) self (clientData).input->getPosition();
            return FLAC__STREAM_DECODER_TELL_STATUS_OK;
        }

        static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* clientData)
        {
            const auto total = self (clientData).input->getTotalLength();

            if (total < 0)
                return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;

            *length = (FLAC__uint64) total;
            return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
        }

        static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* clientData)
        {
            auto& reader = self (clientData);
            const auto exhausted = reader.input->isExhausted();
            reader.readToTheEnd = reader.readToTheEnd || exhausted;
            return exhausted;
        }

        static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                             const FLAC__int32* const buffer[], void* clientData)
        {
            return self (clientData).useFrame (*frame, buffer);
        }

        static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* clientData)
        {
            if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
                self (clientData).useStreamInfo (metadata->data.stream_info);
        }

        static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* clientData)
        {
            // A frame that fails its check comes next, as silence. Lost sync and a bad
            // header make the decoder skip to the next frame: the gap in the sample
            // numbers tells of those (a seek's search meets them on sound files too).
            if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH)
                self (clientData).errorReported = true;
        }

        //======================================================================
        FLAC__StreamDecoder* decoder = nullptr;
        bool ok = false, haveStreamInfo = false;
        juce::int64 failedAt = -1;  // where the audio the latest failed read needed stops
        bool failedAtEnd = false;   // ... because the frames end there
        int maxBlockSize = 0;
        bool fixedBlockSize = false;    // every frame but the last holds maxBlockSize samples

        // The last frame decoded (or its part from a seek's target on), one vector a channel.
        std::vector<std::vector<int>> block;
        juce::int64 blockStart = 0;
        int blockLength = 0;
        bool blockDamaged = false;

        // Set by the callbacks during one call into the decoder.
        juce::int64 seekTarget = -1;
        int framesWritten = 0;
        bool errorReported = false;
        bool readToTheEnd = false;      // the stream gave nothing more at the file's end

        // Whether the decoder stands just past the block, so the next frame follows it.
        bool positioned = false;

        // The latest stretch found to give no audio: a damaged frame, frames missing, or
        // from the last frame to the end.
        juce::int64 unreadableFrom = -1, unreadableTo = -1;
        bool unreadableAtTheEnd = false;

        std::vector<juce::int64> seekTables;    // where their metadata blocks start

        // Stretches of the stream's bytes found to hold no sync code: from, to.
        std::map<juce::int64, juce::int64> barren;

        int lastByte = -1;                  // of the bytes last given libFLAC, -1 for none

        JUCE_DECLARE_NON_COPYABLE (FlacReader)
    };
}

//==============================================================================
FlacAudioFormat::FlacAudioFormat()
    : juce::AudioFormat (flacFormatName, ".flac")
{
}

juce::Array<int> FlacAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
}

juce::Array<int> FlacAudioFormat::getPossibleBitDepths()
{
    return { 8, 12, 16, 20, 24, 32 };
}

juce::AudioFormatReader* FlacAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<FlacReader> (sourceStream);

    if (reader->isOpen())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

juce::AudioFormatWriter* FlacAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                      const juce::StringPairArray&, int)
{
    return nullptr;
}

} // namespace lk
