#include "OggReading.h"

#include "ChannelFold.h"
#include "ReadFailure.h"

// The header's static callback sets are for stdio files; the reader brings its own.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <set>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lk
{

namespace
{
    const char* const oggFormatName = "Ogg-Vorbis file";

    //==========================================================================
    // libvorbisfile reads through the reader's own stream.
    size_t readFromStream (void* buffer, size_t size, size_t count, void* source)
    {
        if (size == 0)
            return 0;

        auto& stream = *static_cast<juce::InputStream*> (source);
        const auto wanted = (int) std::min<size_t> (size * count, 1 << 30);
        return (size_t) std::max (0, stream.read (buffer, wanted)) / size;
    }

    int seekInStream (void* source, ogg_int64_t offset, int whence)
    {
        auto& stream = *static_cast<juce::InputStream*> (source);
        auto target = (juce::int64) offset;

        if (whence == SEEK_CUR)
            target += stream.getPosition();
        else if (whence == SEEK_END)
        {
            const auto total = stream.getTotalLength();

            if (total < 0)
                return -1;

            target += total;
        }
        else if (whence != SEEK_SET)
            return -1;

        return target >= 0 && stream.setPosition (target) ? 0 : -1;
    }

    long tellInStream (void* source)
    {
        return (long) static_cast<juce::InputStream*> (source)->getPosition();
    }

    //==========================================================================
    /** Walks every page of the file once (their headers and checksums; no audio is
        decoded). libvorbisfile takes the length from the granule position of the last
        page it finds, so a file cut short within a page, or with a damaged page, opens
        at a length that is not what it holds (often 0) and reads short as if whole.
        A sentence for such a file; empty when every page is whole and every stream
        ends with the page that says so. */
    juce::String checkPages (juce::InputStream& in)
    {
        ogg_sync_state sync;
        ogg_sync_init (&sync);
        std::set<int> unended;      // streams begun whose last page has not come
        juce::String trouble;

        in.setPosition (0);

        for (;;)
        {
            ogg_page page;
            const auto result = ogg_sync_pageout (&sync, &page);

            if (result == 1)
            {
                const auto serial = ogg_page_serialno (&page);

                if (ogg_page_eos (&page) != 0)
                    unended.erase (serial);
                else
                    unended.insert (serial);

                continue;
            }

            // Bytes that are no page within a stream: a page failed its check. (Bytes
            // before the first page or after a stream's end, a tag some tools add, are
            // no audio of it.)
            if (result < 0)
            {
                if (! unended.empty())
                {
                    trouble = "The Ogg Vorbis file is damaged: part of its audio is missing.";
                    break;
                }

                continue;
            }

            auto* buffer = ogg_sync_buffer (&sync, 65536);
            const auto got = buffer != nullptr ? in.read (buffer, 65536) : -1;

            if (got <= 0)
            {
                if (! unended.empty())
                    trouble = "The Ogg Vorbis file is cut short: its last part is missing.";

                break;
            }

            ogg_sync_wrote (&sync, got);
        }

        ogg_sync_clear (&sync);
        in.setPosition (0);
        return trouble;
    }

    //==========================================================================
    /** A link's channels and, when they are not the first link's, what each of them adds
        to the left and to the right of the pair it is given as (placed in the first
        link's left and right, or averaged into its one channel). */
    struct LinkLayout
    {
        int channels = 0;
        std::vector<FoldGains> sides;   // empty for a link in the first link's layout
    };

    //==========================================================================
    /** One Ogg Vorbis file, every link read in the first link's channels. Reads that
        follow on decode on; any other seeks, which libvorbisfile makes exact. */
    class OggReader : public juce::AudioFormatReader,
                      public SaysWhyReadFailed
    {
    public:
        explicit OggReader (juce::InputStream* in)
            : juce::AudioFormatReader (in, oggFormatName)
        {
            usesFloatingPointData = true;
            bitsPerSample = 16;
            sampleRate = 0;
            std::memset (&file, 0, sizeof (file));

            const ov_callbacks callbacks { readFromStream, seekInStream, nullptr, tellInStream };

            if (in == nullptr)
                return;

            const auto pages = checkPages (*in);

            if (ov_open_callbacks (in, &file, nullptr, 0, callbacks) != 0)
                return;

            opened = true;

            if (pages.isNotEmpty())
            {
                refusal = pages;
                return;
            }

            // Without seeking the links and the length are not known.
            if (ov_seekable (&file) == 0)
            {
                refusal = "The Ogg Vorbis stream cannot be read: its length is not known.";
                return;
            }

            ok = readLinks() && readLength();

            if (ok)
                keepComments();
        }

        ~OggReader() override
        {
            if (opened)
                ov_clear (&file);
        }

        bool isOpen() const noexcept                    { return ok; }
        const juce::String& refused() const noexcept    { return refusal; }
        juce::String whyReadFailed() const override     { return failed; }

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            // Before the start there is silence (the framework's read() gives it before asking;
            // a caller of readSamples itself may not), and after the end.
            if (startSampleInFile < 0)
            {
                const auto before = (int) std::min<juce::int64> (numSamples, -startSampleInFile);
                clear (destSamples, numDestChannels, startOffsetInDestBuffer, before);
                startOffsetInDestBuffer += before;
                numSamples -= before;
                startSampleInFile += before;
            }

            clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer,
                                               startSampleInFile, numSamples, lengthInSamples);

            if (numSamples > 0 && ! decode (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples))
            {
                clear (destSamples, numDestChannels, startOffsetInDestBuffer, numSamples);
                return false;
            }

            return true;
        }

    private:
        //======================================================================
        /** Every link's channels, and the rate they share; false, with the refusal,
            when a link cannot be read or plays at another rate. */
        bool readLinks()
        {
            const auto count = ov_streams (&file);
            const auto* firstInfo = ov_info (&file, 0);

            if (count < 1 || firstInfo == nullptr || firstInfo->channels < 1 || firstInfo->rate <= 0)
            {
                refusal = "The Ogg Vorbis file's first stream cannot be read.";
                return false;
            }

            sampleRate = (double) firstInfo->rate;
            numChannels = (unsigned int) firstInfo->channels;
            links.resize ((size_t) count);

            for (int i = 0; i < (int) count; ++i)
            {
                const auto* info = ov_info (&file, i);

                if (info == nullptr || info->channels < 1 || info->rate <= 0)
                {
                    refusal = "Part " + juce::String (i + 1) + " of the Ogg Vorbis file cannot be read.";
                    return false;
                }

                if ((double) info->rate != sampleRate)
                {
                    refusal = "The Ogg Vorbis file joins parts at different sample rates ("
                            + juce::String (firstInfo->rate) + " Hz, then " + juce::String (info->rate)
                            + " Hz in part " + juce::String (i + 1) + "); it cannot be read as one recording.";
                    return false;
                }

                links[(size_t) i] = layoutOf (info->channels);
            }

            return true;
        }

        /** How a link of this many channels is given in the first link's. */
        LinkLayout layoutOf (int channels) const
        {
            LinkLayout layout;
            layout.channels = channels;

            if (channels == (int) numChannels)
                return layout;

            if (channels == 1)
                layout.sides = { { 1.0f, 1.0f } };
            else if (channels == 2)
                layout.sides = { { 1.0f, 0.0f }, { 0.0f, 1.0f } };
            else
                for (auto type : usualChannelOrder (channels, oggFormatName))
                    layout.sides.push_back (foldGainsFor (type));

            return layout;
        }

        bool readLength()
        {
            const auto total = ov_pcm_total (&file, -1);

            if (total < 0)
            {
                refusal = "The Ogg Vorbis file's length cannot be read.";
                return false;
            }

            lengthInSamples = (juce::int64) total;

            // A first link of more than two channels takes a stereo link in its left and
            // right, so that the fold gives it as it was.
            const auto order = usualChannelOrder ((int) numChannels, oggFormatName);
            const auto placeOf = [&order] (juce::AudioChannelSet::ChannelType type, int fallback)
            {
                const auto found = std::find (order.begin(), order.end(), type);
                return found != order.end() ? (int) (found - order.begin()) : fallback;
            };

            leftChannel = placeOf (juce::AudioChannelSet::left, 0);
            rightChannel = placeOf (juce::AudioChannelSet::right, std::min (1, (int) numChannels - 1));
            return true;
        }

        /** The comments the framework's reader kept, under its names. */
        void keepComments()
        {
            auto* comment = ov_comment (&file, 0);

            if (comment == nullptr)
                return;

            const auto keep = [&] (const char* tag, const char* name)
            {
                if (auto* value = vorbis_comment_query (comment, tag, 0))
                    metadataValues.set (name, juce::String::fromUTF8 (value));
            };

            keep ("ENCODER", juce::OggVorbisAudioFormat::encoderName);
            keep ("TITLE", juce::OggVorbisAudioFormat::id3title);
            keep ("ARTIST", juce::OggVorbisAudioFormat::id3artist);
            keep ("ALBUM", juce::OggVorbisAudioFormat::id3album);
            keep ("COMMENT", juce::OggVorbisAudioFormat::id3comment);
            keep ("DATE", juce::OggVorbisAudioFormat::id3date);
            keep ("GENRE", juce::OggVorbisAudioFormat::id3genre);
            keep ("TRACKNUMBER", juce::OggVorbisAudioFormat::id3trackNumber);
        }

        //======================================================================
        bool fail (const juce::String& why)
        {
            failed = why;
            mustSeek = true; // where the decoder stands is not known now
            return false;
        }

        bool decode (int* const* dest, int numDest, int offset, juce::int64 start, int count)
        {
            if (mustSeek || ov_pcm_tell (&file) != start)
            {
                if (ov_pcm_seek (&file, (ogg_int64_t) start) != 0)
                    return fail ("The Ogg Vorbis file could not be read from sample " + juce::String (start)
                                 + ": it is damaged or cut short.");

                mustSeek = false;
            }

            for (int done = 0; done < count;)
            {
                const auto at = start + done;
                float** pcm = nullptr;
                int link = -1;
                const auto got = ov_read_float (&file, &pcm, count - done, &link);

                if (got == OV_HOLE)
                    return fail ("The Ogg Vorbis file is damaged at sample " + juce::String (at)
                                 + ": part of its audio is missing.");

                if (got < 0)
                    return fail ("The Ogg Vorbis file could not be decoded at sample " + juce::String (at) + ".");

                if (got == 0)
                    return fail ("The Ogg Vorbis file ends at sample " + juce::String (at) + ", before the "
                                 + juce::String (lengthInSamples) + " samples it says it holds.");

                if (link < 0 || link >= (int) links.size() || pcm == nullptr)
                    return fail ("The Ogg Vorbis file holds a part its start did not list, at sample "
                                 + juce::String (at) + ".");

                jassert (got <= count - done); // libvorbisfile gives at most what was asked
                const auto n = (int) std::min<long> (got, count - done);
                place (links[(size_t) link], pcm, n, dest, numDest, offset + done);
                done += n;
            }

            return true;
        }

        /** A link's decoded samples into the reader's channels. */
        void place (const LinkLayout& layout, float* const* pcm, int n, int* const* dest, int numDest, int offset) const
        {
            const auto channels = (int) numChannels;

            for (int c = 0; c < numDest; ++c)
            {
                if (dest[c] == nullptr)
                    continue;

                auto* out = reinterpret_cast<float*> (dest[c]) + offset;

                if (c >= channels)
                {
                    juce::FloatVectorOperations::clear (out, n);
                    continue;
                }

                if (layout.sides.empty())
                {
                    juce::FloatVectorOperations::copy (out, pcm[c], n);
                    continue;
                }

                // A mono file hears both sides averaged; a wider one takes the sides in its
                // own left and right and silence in its other channels.
                const auto leftShare = channels == 1 ? 0.5f : (c == leftChannel ? 1.0f : 0.0f);
                const auto rightShare = channels == 1 ? 0.5f : (c == rightChannel ? 1.0f : 0.0f);
                juce::FloatVectorOperations::clear (out, n);

                for (int j = 0; j < layout.channels; ++j)
                {
                    const auto gain = leftShare * layout.sides[(size_t) j].left + rightShare * layout.sides[(size_t) j].right;

                    if (gain != 0.0f)
                        juce::FloatVectorOperations::addWithMultiply (out, pcm[j], gain, n);
                }
            }
        }

        static void clear (int* const* dest, int numDest, int offset, int n)
        {
            if (n <= 0)
                return;

            for (int c = 0; c < numDest; ++c)
                if (dest[c] != nullptr)
                    std::memset (dest[c] + offset, 0, sizeof (int) * (size_t) n);
        }

        //======================================================================
        OggVorbis_File file;
        bool opened = false, ok = false, mustSeek = true;
        std::vector<LinkLayout> links;
        int leftChannel = 0, rightChannel = 1;
        juce::String refusal, failed;

        JUCE_DECLARE_NON_COPYABLE (OggReader)
    };
}

//==============================================================================
OggVorbisFormat::OggVorbisFormat()
    : juce::AudioFormat (oggFormatName, ".ogg")
{
}

juce::Array<int> OggVorbisFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
}

juce::Array<int> OggVorbisFormat::getPossibleBitDepths()
{
    return { 32 };
}

juce::AudioFormatReader* OggVorbisFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<OggReader> (sourceStream);

    if (reader->isOpen())
        return reader.release();

    if (reader->refused().isNotEmpty())
        juce::Logger::writeToLog (reader->refused());

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

juce::AudioFormatWriter* OggVorbisFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                           const juce::StringPairArray&, int)
{
    return nullptr;
}

} // namespace lk
