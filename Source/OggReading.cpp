#include "OggReading.h"

#include "ChannelFold.h"
#include "OggPages.h"
#include "ReadFailure.h"
#include "VorbisSetup.h"
#include "WholeFile.h"

// The header's static callback sets are for stdio files; the reader brings its own.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lk
{

namespace
{
    const char* const oggFormatName = "Ogg-Vorbis file";

    /** How a link is named to the user: "the first recording in the file", "the third
        recording joined in the file". */
    juce::String recordingName (int link)
    {
        static const char* const ordinals[] = { "first", "second", "third", "fourth", "fifth",
                                                "sixth", "seventh", "eighth", "ninth", "tenth" };
        const auto n = link + 1;
        const auto suffix = n % 100 >= 11 && n % 100 <= 13 ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
        const auto ordinal = link < 10 ? juce::String (ordinals[link]) : juce::String (n) + suffix;
        return "the " + ordinal + (link == 0 ? " recording in the file" : " recording joined in the file");
    }

    //==========================================================================
    /** The bytes of one link, as libvorbisfile reads them: a window on the reader's
        stream, so that it sees the link alone, with its stand-in pages in place of the
        bytes they stand in for. */
    struct LinkBytes
    {
        /** A stretch of what libvorbisfile is shown: bytes of the stream, or of a stand-in. */
        struct Piece
        {
            juce::int64 shownAt = 0, size = 0;
            juce::int64 fileAt = 0;                         // for bytes of the stream
            const std::vector<juce::uint8>* bytes = nullptr;   // for a stand-in
        };

        juce::InputStream* stream = nullptr;
        std::vector<Piece> pieces;
        juce::int64 length = 0, position = 0;   // of the bytes libvorbisfile is shown

        void show (juce::InputStream* in, const OggPageWalk::Link& shown)
        {
            stream = in;
            position = 0;
            pieces.clear();
            auto at = shown.start;

            const auto add = [this] (juce::int64 fileAt, juce::int64 size, const std::vector<juce::uint8>* bytes)
            {
                if (size > 0)
                    pieces.push_back ({ pieces.empty() ? 0 : pieces.back().shownAt + pieces.back().size, size, fileAt, bytes });
            };

            for (auto& standIn : shown.standIns)
            {
                jassert (standIn.start >= at && standIn.end <= shown.end); // the walk places them so
                add (at, standIn.start - at, nullptr);
                add (0, (juce::int64) standIn.bytes.size(), &standIn.bytes);
                at = standIn.end;
            }

            add (at, shown.end - at, nullptr);
            length = pieces.empty() ? 0 : pieces.back().shownAt + pieces.back().size;
        }

        /** Up to count bytes from the position on; fewer at the end or when the file reads short. */
        int read (char* dest, int count)
        {
            int done = 0;

            for (auto& piece : pieces)
            {
                if (done >= count)
                    break;

                if (position >= piece.shownAt + piece.size)
                    continue;

                const auto into = position - piece.shownAt;
                const auto wanted = std::min ((juce::int64) (count - done), piece.size - into);
                juce::int64 got = wanted;

                if (piece.bytes != nullptr)
                    std::memcpy (dest + done, piece.bytes->data() + into, (size_t) wanted);
                else if (stream->setPosition (piece.fileAt + into))
                    got = std::max (0, stream->read (dest + done, (int) wanted));
                else
                    got = 0;

                done += (int) got;
                position += got;

                if (got < wanted)
                    break;
            }

            return done;
        }
    };

    size_t readLink (void* buffer, size_t size, size_t count, void* source)
    {
        auto& link = *static_cast<LinkBytes*> (source);

        if (size == 0)
            return 0;

        const auto wanted = (int) std::min<size_t> (size * count, 1 << 30);
        return (size_t) link.read (static_cast<char*> (buffer), wanted - wanted % (int) size) / size;
    }

    int seekInLink (void* source, ogg_int64_t offset, int whence)
    {
        auto& link = *static_cast<LinkBytes*> (source);
        auto target = (juce::int64) offset;

        if (whence == SEEK_CUR)
            target += link.position;
        else if (whence == SEEK_END)
            target += link.length;
        else if (whence != SEEK_SET)
            return -1;

        if (target < 0)
            return -1;

        link.position = target;
        return 0;
    }

    long tellInLink (void* source)
    {
        return (long) static_cast<LinkBytes*> (source)->position;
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
    /** One Ogg Vorbis file, every link read in the first link's channels. Each link is
        decoded by a libvorbisfile of its own, over its bytes alone (one at a time: the
        one being read). Reads that follow on decode on; any other seeks, which
        libvorbisfile makes exact. */
    class OggReader : public juce::AudioFormatReader,
                      public SaysWhyReadFailed
    {
    public:
        /** Walks the pages when no walk of these bytes is given. */
        OggReader (juce::InputStream* in, std::shared_ptr<const OggPageWalk> walked)
            : juce::AudioFormatReader (in, oggFormatName)
        {
            usesFloatingPointData = true;
            bitsPerSample = 16;
            sampleRate = 0;
            std::memset (&file, 0, sizeof (file));

            if (in == nullptr)
                return;

            if (walked == nullptr)
            {
                auto made = std::make_shared<OggPageWalk>();
                walkOggPages (*in, *made);

                if (! made->beginsAsVorbis)
                {
                    refusal = whyNoVorbis (*made);
                    return;
                }

                if (made->trouble.isEmpty() && made->links.empty())
                    return;

                if (made->trouble.isEmpty())
                    measureLinks (*made);

                walked = std::move (made);
            }

            walk = std::move (walked);

            if (walk->trouble.isNotEmpty())
            {
                refusal = walk->trouble;
                return;
            }

            ok = readLinks();
        }

        ~OggReader() override
        {
            closeLink();
        }

        bool isOpen() const noexcept                    { return ok; }
        const juce::String& refused() const noexcept    { return refusal; }
        juce::String whyReadFailed() const override     { return failed; }
        const std::shared_ptr<const OggPageWalk>& pageWalk() const noexcept     { return walk; }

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
        /** Why an Ogg file whose first link holds no Vorbis stream is refused; empty for a
            file with no Ogg page at all, which is no Ogg. */
        static juce::String whyNoVorbis (const OggPageWalk& made)
        {
            if (! made.foundPages)
                return {};

            if (made.trouble == startSentence || made.firstHeader.empty())
                return startSentence;

            const auto& h = made.firstHeader;
            const auto startsWith = [&h] (const char* magic, size_t size)
            {
                return h.size() >= size && std::memcmp (h.data(), magic, size) == 0;
            };

            struct Kind { const char* magic; size_t size; const char* name; };
            static const Kind kinds[] = { { "OpusHead", 8, "Opus audio" }, { "\x7f" "FLAC", 5, "FLAC audio" },
                                          { "Speex   ", 8, "Speex audio" }, { "\x80" "theora", 7, "Theora video" } };

            for (auto& kind : kinds)
                if (startsWith (kind.magic, kind.size))
                    return "The Ogg Vorbis file holds " + juce::String (kind.name) + ", which this cannot read.";

            // One byte of a Vorbis header's name changed: a damaged header, not another kind.
            static const char vorbisName[] = "\001vorbis";
            int unlike = 0;

            for (size_t i = 0; i < 7; ++i)
                unlike += i >= h.size() || h[i] != (juce::uint8) vorbisName[i] ? 1 : 0;

            if (unlike <= 1)
                return setupSentence;

            return "The Ogg Vorbis file holds no Vorbis audio, the only kind of Ogg file this reads.";
        }

        /** Opens every link once, for the length libvorbisfile gives it, which must be the
            one its pages give (else the file is refused as damaged). */
        void measureLinks (OggPageWalk& made)
        {
            for (size_t i = 0; i < made.links.size() && made.trouble.isEmpty(); ++i)
            {
                auto& link = made.links[i];

                if (link.channels < 1)
                {
                    made.trouble = "The Ogg Vorbis file cannot be read: " + recordingName ((int) i) + " is no Ogg Vorbis.";
                    break;
                }

                // The walk has checked all but the comment header, which libvorbisfile reads.
                if (! openLink (made.links, i))
                {
                    made.trouble = i == 0 ? juce::String (setupSentence)
                                          : "The Ogg Vorbis file is damaged: the headers at the start of "
                                                + recordingName ((int) i) + " cannot be used.";
                    break;
                }

                const auto* info = ov_info (&file, -1);

                if (ov_pcm_total (&file, -1) != link.length || info == nullptr || info->channels != link.channels
                     || (double) info->rate != link.rate)
                    made.trouble = damagedSentence;
            }

            closeLink();
        }

        /** A read failed at the sample: "The Ogg Vorbis file is damaged at 2:11.0: ..." */
        juce::String damagedAt (juce::int64 sample) const
        {
            return "The Ogg Vorbis file is damaged at " + describeTime (sample, sampleRate) + ": its audio there cannot be read.";
        }

        juce::String endsAt (juce::int64 sample) const
        {
            return "The Ogg Vorbis file ends at " + describeTime (sample, sampleRate) + ", before the "
                   + describeTime (lengthInSamples, sampleRate) + " its header counts.";
        }

        /** Gives the link's bytes to libvorbisfile, closing the link it had; false when it
            does not take them. */
        bool openLink (const std::vector<OggPageWalk::Link>& all, size_t index)
        {
            closeLink();
            const auto& link = all[index];
            bytes.show (input, link);
            const ov_callbacks callbacks { readLink, seekInLink, nullptr, tellInLink };

            if (ov_open_callbacks (&bytes, &file, nullptr, 0, callbacks) != 0)
            {
                std::memset (&file, 0, sizeof (file));
                return false;
            }

            openedLink = (int) index;
            mustSeek = true;
            forgetComments();
            return true;
        }

        void closeLink()
        {
            if (openedLink >= 0)
                ov_clear (&file);

            openedLink = -1;
        }

        /** libvorbisfile keeps a link's comments for as long as it is open; the program
            reads none of them. (A large comment header it is not shown at all: see
            VorbisPackets::standIn() in OggPages.cpp.) */
        void forgetComments()
        {
            for (int i = 0; i < file.links; ++i)
                vorbis_comment_clear (file.vc + i);
        }

        /** Every link's channels, and the rate they share; false, with the refusal, when a
            link plays at another rate. */
        bool readLinks()
        {
            const auto& all = walk->links;
            jassert (! all.empty() && all.front().channels > 0); // the walk keeps no file without

            sampleRate = all.front().rate;
            numChannels = (unsigned int) all.front().channels;
            lengthInSamples = 0;

            for (size_t i = 0; i < all.size(); ++i)
            {
                const auto& link = all[i];

                if (link.rate != sampleRate)
                {
                    refusal = "The Ogg Vorbis file joins recordings at different sample rates ("
                            + juce::String ((juce::int64) sampleRate) + " Hz, then " + juce::String ((juce::int64) link.rate)
                            + " Hz in " + recordingName ((int) i) + "); it cannot be read as one recording.";
                    return false;
                }

                links.push_back (layoutOf (link.channels));
                firstSamples.push_back (lengthInSamples);
                lengthInSamples += link.length;
            }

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

        //======================================================================
        bool fail (const juce::String& why)
        {
            failed = why;
            mustSeek = true; // where the decoder stands is not known now
            return false;
        }

        /** The link that holds the sample (one of the file's). */
        size_t linkAt (juce::int64 sample) const
        {
            const auto after = std::upper_bound (firstSamples.begin(), firstSamples.end(), sample);
            return (size_t) std::max<std::ptrdiff_t> (0, (after - firstSamples.begin()) - 1);
        }

        bool decode (int* const* dest, int numDest, int offset, juce::int64 start, int count)
        {
            for (int done = 0; done < count;)
            {
                const auto at = start + done;
                const auto index = linkAt (at);
                const auto& link = walk->links[index];
                const auto local = at - firstSamples[index];
                const auto wanted = (int) std::min<juce::int64> (count - done, link.length - local);

                if (wanted <= 0)
                    return fail (endsAt (at));

                if (openedLink != (int) index && ! openLink (walk->links, index))
                    return fail (damagedAt (at));

                if (! decodeLink (index, local, dest, numDest, offset + done, wanted))
                {
                    // A decoder that failed may be left half made (libvorbis keeps codebooks
                    // it could not finish): the next read opens the link afresh.
                    closeLink();
                    return false;
                }

                done += wanted;
            }

            return true;
        }

        bool decodeLink (size_t index, juce::int64 start, int* const* dest, int numDest, int offset, int count)
        {
            const auto first = firstSamples[index];

            if (mustSeek || ov_pcm_tell (&file) != start)
            {
                if (ov_pcm_seek (&file, (ogg_int64_t) start) != 0)
                    return fail (damagedAt (first + start));

                mustSeek = false;
            }

            for (int done = 0; done < count;)
            {
                const auto at = first + start + done;
                float** pcm = nullptr;
                int ignored = -1;
                const auto got = ov_read_float (&file, &pcm, count - done, &ignored);

                if (got == OV_HOLE || got < 0 || (got > 0 && pcm == nullptr))
                    return fail (damagedAt (at));

                if (got == 0)
                    return fail (endsAt (at));

                jassert (got <= count - done); // libvorbisfile gives at most what was asked
                const auto n = (int) std::min<long> (got, count - done);
                place (links[index], pcm, n, dest, numDest, offset + done);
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
        std::shared_ptr<const OggPageWalk> walk;
        LinkBytes bytes;                    // the open link's, read by file
        OggVorbis_File file;
        int openedLink = -1;
        bool ok = false, mustSeek = true;
        std::vector<LinkLayout> links;
        std::vector<juce::int64> firstSamples;  // each link's first sample in the file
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
    auto reader = std::make_unique<OggReader> (sourceStream, nullptr);

    if (reader->isOpen())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

juce::AudioFormatReader* OggVorbisFormat::createReaderFor (juce::InputStream* sourceStream,
                                                           std::shared_ptr<const OggPageWalk> walked)
{
    auto reader = std::make_unique<OggReader> (sourceStream, std::move (walked));
    return reader->isOpen() ? reader.release() : nullptr;
}

std::shared_ptr<const OggPageWalk> oggPageWalk (const juce::AudioFormatReader& reader)
{
    if (const auto* ogg = dynamic_cast<const OggReader*> (&reader))
        return ogg->pageWalk();

    return {};
}

juce::String whyOggIsRefused (const juce::File& file)
{
    // A FIFO in a take's place would hold the opening until a writer came.
    if (! isRegularFile (file))
        return {};

    juce::FileInputStream stream (file);
    return stream.openedOk() ? whyOggIsRefused (stream) : juce::String();
}

juce::String whyOggIsRefused (juce::InputStream& stream)
{
    OggReader reader (&stream, nullptr);
    const auto why = reader.isOpen() ? juce::String() : reader.refused();
    reader.input = nullptr; // the caller's
    return why;
}

juce::AudioFormatWriter* OggVorbisFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                           const juce::StringPairArray&, int)
{
    return nullptr;
}

} // namespace lk
