#include "OggReading.h"

#include "ChannelFold.h"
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

struct OggPageWalk
{
    /** One link: a stream of its own within the file (`cat a.ogg b.ogg` makes two). */
    struct Link
    {
        juce::int64 start = 0, end = 0;     // its bytes: from its first page to the next link's
        int channels = 0;                   // 0 for a link that is no Vorbis
        double rate = 0;
        juce::int64 length = 0;             // as libvorbisfile counts it over the link's bytes alone

        // A link with a large comment header is shown to libvorbisfile with the pages in
        // standIn in place of its bytes from standInStart to standInEnd (see VorbisPackets).
        std::vector<juce::uint8> standIn;
        juce::int64 standInStart = 0, standInEnd = 0;
    };

    std::vector<Link> links;
    juce::String trouble;                   // why the file is refused; empty when it is not
    bool beginsAsVorbis = false;            // whether its first stream is a Vorbis one
};

namespace
{
    const char* const oggFormatName = "Ogg-Vorbis file";

    const char* const damagedSentence = "The Ogg Vorbis file is damaged: part of its audio is missing.";
    const char* const cutSentence = "The Ogg Vorbis file is cut short: its last part is missing.";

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
    /** The Vorbis stream of a link as the walk follows its packets. Only the two headers
        it reads are kept (the comment header, whatever its size, is passed over), and of
        an audio packet only its first byte, which says its block size. */
    class VorbisPackets
    {
    public:
        /** Takes the packets of the stream's next page; the sentence when they cannot be
            decoded, or their granule position goes back. */
        juce::String take (const ogg_page& page, juce::int64 at)
        {
            const auto segments = (int) page.header[26];
            const auto* lacing = page.header + 27;
            const auto continued = ogg_page_continued (&page) != 0;
            const auto pageEnd = at + page.header_len + page.body_len;

            // A packet left unfinished, or a page that goes on with none: bytes are missing.
            if (continued != inPacket)
                return damagedSentence;

            if (packets == 1 || packets == 2)
            {
                if (headerPages++ == 0)
                    firstHeaderPage = ogg_page_pageno (&page);
            }

            long offset = 0;

            for (int i = 0; i < segments; ++i)
            {
                const auto size = (int) lacing[i];

                if (! inPacket)
                {
                    inPacket = true;
                    packetSize = 0;
                    packet.clear();
                }

                if (packets == 0 || packets == 2)
                    packet.insert (packet.end(), page.body + offset, page.body + offset + size);
                else if (packetSize == 0 && size > 0)
                    firstByte = page.body[offset];

                packetSize += size;
                offset += size;

                if (size < 255)
                {
                    // Where the headers' pages are, for a link shown with an empty comment
                    // header (see standIn()): the first alone on its page, the third ending one.
                    const auto endsThePage = i == segments - 1;

                    if (packets == 0)
                        identificationEnd = endsThePage ? pageEnd : -1;
                    else if (packets == 1)
                        commentSize = packetSize;
                    else if (packets == 2)
                    {
                        headersEnd = endsThePage ? pageEnd : -1;
                        headersGranule = ogg_page_granulepos (&page);

                        if (commentSize > largeComment)
                            setupBytes = packet;
                    }

                    if (const auto trouble = endPacket(); trouble.isNotEmpty())
                        return trouble;

                    inPacket = false;
                    ++packets;
                }
            }

            // As libvorbisfile counts a link's start: from the first page after the headers'.
            if (const auto granule = ogg_page_granulepos (&page); granule != -1 && audioPages)
            {
                if (lastGranule != -1 && granule < lastGranule)
                    return damagedSentence;

                if (firstGranule == -1)
                {
                    firstGranule = granule;
                    countedAtFirst = counted;
                }

                lastGranule = granule;
                countedAtLast = counted;
            }

            finalGranule = ogg_page_granulepos (&page);
            audioPages = packets >= 3;
            return {};
        }

        /** After the stream's last page: the sentence when its headers are not all there, or
            its last granule position is not where its packets end (within the last packet,
            which it may cut short). */
        juce::String finish() const
        {
            if (packets < 3)
                return damagedSentence;

            if (lastGranule == -1)
                return {};

            const auto expected = firstGranule + (countedAtLast - countedAtFirst);
            return lastGranule <= expected && lastGranule >= expected - longBlock / 2 ? juce::String()
                                                                                      : juce::String (damagedSentence);
        }

        /** For a link whose comment header is large, what libvorbisfile is shown in place of
            the pages from its second to the one its setup header ends: as many pages, with an
            empty comment header and the setup header. libvorbisfile keeps the comments it
            reads, and gathers them in a buffer it keeps, for as long as the link is open
            (once for every copy of a reader); the program reads none. Empty (and the pages
            shown as they are) for any other link. */
        std::vector<juce::uint8> standIn (int serial) const
        {
            if (setupBytes.empty() || identificationEnd < 0 || headersEnd < 0)
                return {};

            static const juce::uint8 emptyComment[] = { 3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1 };
            std::vector<juce::uint8> body (emptyComment, emptyComment + sizeof (emptyComment));
            body.insert (body.end(), setupBytes.begin(), setupBytes.end());

            std::vector<juce::uint8> lacing;

            for (auto size : { sizeof (emptyComment), setupBytes.size() })
            {
                for (; size >= 255; size -= 255)
                    lacing.push_back (255);

                lacing.push_back ((juce::uint8) size);
            }

            const auto pagesNeeded = (long) ((lacing.size() + 254) / 255);

            if (pagesNeeded > headerPages)
                return {};

            // Empty pages first, so that the last one ends the headers, as the pages it
            // stands in for did.
            std::vector<juce::uint8> pages;
            auto number = firstHeaderPage;

            for (long i = 0; i < headerPages - pagesNeeded; ++i)
                appendPage (pages, serial, number++, -1, false, {}, {});

            size_t segment = 0, bodyAt = 0;

            while (segment < lacing.size())
            {
                const auto count = std::min<size_t> (255, lacing.size() - segment);
                const std::vector<juce::uint8> segments (lacing.begin() + (std::ptrdiff_t) segment,
                                                         lacing.begin() + (std::ptrdiff_t) (segment + count));
                size_t bytes = 0;

                for (auto v : segments)
                    bytes += v;

                const auto continued = segment > 0 && lacing[segment - 1] == 255;
                const auto endsAPacket = std::any_of (segments.begin(), segments.end(), [] (juce::uint8 v) { return v < 255; });
                appendPage (pages, serial, number++, endsAPacket ? headersGranule : -1, continued, segments,
                            std::vector<juce::uint8> (body.begin() + (std::ptrdiff_t) bodyAt,
                                                      body.begin() + (std::ptrdiff_t) (bodyAt + bytes)));
                segment += count;
                bodyAt += bytes;
            }

            return pages;
        }

        juce::int64 standInStart() const noexcept   { return identificationEnd; }
        juce::int64 standInEnd() const noexcept     { return headersEnd; }

        int channels() const noexcept       { return channelCount; }
        double rate() const noexcept        { return sampleRate; }

        /** The link's length as libvorbisfile counts it: from the first audio page's start
            (its granule position less what its packets hold) to the last page's granule. */
        juce::int64 length() const noexcept
        {
            const auto start = std::max<juce::int64> (0, firstGranule - countedAtFirst);
            return std::max<juce::int64> (0, std::max<juce::int64> (0, finalGranule) - start);
        }

    private:
        juce::String endPacket()
        {
            if (packets == 0)
                return readIdentification();

            if (packets == 2)
            {
                const auto trouble = checkSetup (packet, channelCount, setup);
                packet = {};
                modeBits = bitsIn ((juce::int64) setup.longModes.size() - 1);
                return trouble;
            }

            // An audio packet's first bit is 0 and its mode follows (vorbis_packet_blocksize);
            // libvorbisfile passes over any other.
            if (packets < 3 || packetSize == 0 || (firstByte & 1) != 0)
                return {};

            const auto mode = (size_t) ((firstByte >> 1) & ((1 << modeBits) - 1));

            if (mode >= setup.longModes.size())
                return {};

            const auto block = setup.longModes[mode] ? longBlock : shortBlock;

            if (lastBlock != -1)
                counted += (lastBlock + block) / 4;

            lastBlock = block;
            return {};
        }

        /** The first header, held to what libvorbis takes. */
        juce::String readIdentification()
        {
            const auto& p = packet;
            const auto word = [&p] (size_t at)
            {
                return (juce::uint32) p[at] | ((juce::uint32) p[at + 1] << 8) | ((juce::uint32) p[at + 2] << 16)
                       | ((juce::uint32) p[at + 3] << 24);
            };

            if (p.size() < 30 || std::memcmp (p.data(), "\001vorbis", 7) != 0 || word (7) != 0 || (p[29] & 1) == 0)
                return setupSentence;

            channelCount = (int) p[11];
            const auto rate = word (12);
            shortBlock = 1 << (p[28] & 15);
            longBlock = 1 << (p[28] >> 4);
            sampleRate = (double) rate;
            packet = {};

            if (channelCount < 1 || rate < 1 || shortBlock < 64 || longBlock < shortBlock || longBlock > 8192)
                return setupSentence;

            return {};
        }

        static void appendPage (std::vector<juce::uint8>& out, int serial, long number, ogg_int64_t granule, bool continued,
                                const std::vector<juce::uint8>& segments, std::vector<juce::uint8> body)
        {
            std::vector<juce::uint8> header { 'O', 'g', 'g', 'S', 0, (juce::uint8) (continued ? 1 : 0) };

            for (int i = 0; i < 8; ++i)
                header.push_back ((juce::uint8) ((juce::uint64) granule >> (8 * i)));

            for (auto word : { (juce::uint32) serial, (juce::uint32) number, 0u })
                for (int i = 0; i < 4; ++i)
                    header.push_back ((juce::uint8) (word >> (8 * i)));

            header.push_back ((juce::uint8) segments.size());
            header.insert (header.end(), segments.begin(), segments.end());

            ogg_page page { header.data(), (long) header.size(), body.data(), (long) body.size() };
            ogg_page_checksum_set (&page);
            out.insert (out.end(), header.begin(), header.end());
            out.insert (out.end(), body.begin(), body.end());
        }

        static constexpr long largeComment = 65536;

        std::vector<juce::uint8> packet;        // the header packet being gathered
        bool inPacket = false, audioPages = false;
        long packetSize = 0;
        int packets = 0;
        juce::uint8 firstByte = 0;

        int channelCount = 0, shortBlock = 0, longBlock = 0, modeBits = 0;
        double sampleRate = 0;
        SetupFacts setup;

        int lastBlock = -1;
        juce::int64 counted = 0;                // samples the audio packets so far hold
        juce::int64 firstGranule = -1, countedAtFirst = 0, lastGranule = -1, countedAtLast = 0, finalGranule = -1;

        long headerPages = 0, firstHeaderPage = 0, commentSize = 0;
        juce::int64 identificationEnd = -1, headersEnd = -1, headersGranule = 0;
        std::vector<juce::uint8> setupBytes;    // kept only for a link shown with an empty comment
    };

    /** One walk over every page of an Ogg file (no audio is decoded, no comment kept).
        libvorbisfile takes a link's length from the granule position of its last page and
        seeks by granule positions, so a file cut short, or with a page damaged, missing or
        numbered wrongly, opens at a length that is not what it holds (often 0), or seeks
        to the wrong audio, and reads as if whole. */
    class PageWalker
    {
    public:
        explicit PageWalker (OggPageWalk& result) : walk (result) {}

        void run (juce::InputStream& in)
        {
            ogg_sync_state sync;
            ogg_sync_init (&sync);
            juce::int64 offset = 0;     // of the next byte the sync looks at
            in.setPosition (0);

            while (walk.trouble.isEmpty())
            {
                ogg_page page;
                const auto result = ogg_sync_pageseek (&sync, &page);

                if (result > 0)
                {
                    walk.trouble = take (page, offset);
                    offset += result;
                    continue;
                }

                // Bytes that are no page within a stream: a page failed its check. (Bytes
                // before the first page or after a link's end, a tag some tools add, are no
                // audio of it.)
                if (result < 0)
                {
                    offset -= result;

                    if (! allEnded())
                        walk.trouble = damagedSentence;

                    continue;
                }

                auto* buffer = ogg_sync_buffer (&sync, 65536);
                const auto got = buffer != nullptr ? in.read (buffer, 65536) : -1;

                if (got <= 0)
                {
                    if (walk.trouble.isEmpty() && begun)
                        walk.trouble = endLink (std::max (offset, in.getTotalLength()), true);

                    break;
                }

                ogg_sync_wrote (&sync, got);
            }

            ogg_sync_clear (&sync);
            in.setPosition (0);
        }

    private:
        struct Stream
        {
            int serial = 0;
            long lastPage = 0;
            bool ended = false;
        };

        bool allEnded() const
        {
            return std::all_of (streams.begin(), streams.end(), [] (const Stream& s) { return s.ended; });
        }

        juce::String take (const ogg_page& page, juce::int64 at)
        {
            const auto serial = ogg_page_serialno (&page);
            const auto number = ogg_page_pageno (&page);
            const auto ends = ogg_page_eos (&page) != 0;

            if (ogg_page_bos (&page) != 0)
            {
                // The pages that begin a link's streams come first; one after them begins the
                // next link, whatever its serial number.
                if (! begun || pastBeginnings || allEnded())
                {
                    if (begun)
                        if (const auto trouble = endLink (at, false); trouble.isNotEmpty())
                            return trouble;

                    begun = true;
                    pastBeginnings = false;
                    linkStart = at;
                    streams.clear();
                    vorbis.reset();
                }

                for (auto& s : streams)
                    if (s.serial == serial)
                        return damagedSentence;

                streams.push_back ({ serial, number, ends });

                if (vorbis == nullptr && page.body_len >= 7 && std::memcmp (page.body, "\001vorbis", 7) == 0)
                {
                    vorbis = std::make_unique<VorbisPackets>();
                    vorbisSerial = serial;
                    walk.beginsAsVorbis = walk.beginsAsVorbis || walk.links.empty();
                }
            }
            else
            {
                pastBeginnings = true;
                auto found = std::find_if (streams.begin(), streams.end(), [serial] (const Stream& s) { return s.serial == serial; });

                // A page of no stream begun, of one ended, or after a gap: audio is missing.
                if (! begun || found == streams.end() || found->ended || number != found->lastPage + 1)
                    return damagedSentence;

                found->lastPage = number;
                found->ended = ends;
            }

            return vorbis != nullptr && serial == vorbisSerial ? vorbis->take (page, at) : juce::String();
        }

        /** The link that began at linkStart ends here: kept, or the sentence. */
        juce::String endLink (juce::int64 end, bool atTheEnd)
        {
            if (! allEnded())
                return atTheEnd ? cutSentence : damagedSentence;

            OggPageWalk::Link link;
            link.start = linkStart;
            link.end = end;

            if (vorbis != nullptr)
            {
                if (const auto trouble = vorbis->finish(); trouble.isNotEmpty())
                    return trouble;

                link.channels = vorbis->channels();
                link.rate = vorbis->rate();
                link.length = vorbis->length();
                link.standIn = vorbis->standIn (vorbisSerial);

                if (! link.standIn.empty())
                {
                    link.standInStart = vorbis->standInStart();
                    link.standInEnd = vorbis->standInEnd();
                }
            }

            walk.links.push_back (link);
            return {};
        }

        OggPageWalk& walk;
        bool begun = false, pastBeginnings = false;
        juce::int64 linkStart = 0;
        std::vector<Stream> streams;        // the link's
        std::unique_ptr<VorbisPackets> vorbis;
        int vorbisSerial = 0;
    };

    //==========================================================================
    /** The bytes of one link, as libvorbisfile reads them: a window on the reader's
        stream, so that it sees the link alone. */
    struct LinkBytes
    {
        juce::InputStream* stream = nullptr;
        const OggPageWalk::Link* link = nullptr;
        juce::int64 length = 0, position = 0;   // of the bytes libvorbisfile is shown

        /** Shows the link: its bytes, with its stand-in pages in place of its header pages. */
        void show (juce::InputStream* in, const OggPageWalk::Link& shown)
        {
            stream = in;
            link = &shown;
            position = 0;
            length = shown.end - shown.start - (shown.standInEnd - shown.standInStart) + (juce::int64) shown.standIn.size();
        }

        /** Up to count bytes from the position on; fewer at the end or when the file reads short. */
        int read (char* dest, int count)
        {
            const auto head = link->standInStart - link->start;
            const auto standInSize = (juce::int64) link->standIn.size();
            int done = 0;

            while (done < count && position < length)
            {
                const auto wanted = (juce::int64) (count - done);
                juce::int64 got = 0;

                if (standInSize > 0 && position >= head && position < head + standInSize)
                {
                    got = std::min (wanted, head + standInSize - position);
                    std::memcpy (dest + done, link->standIn.data() + (position - head), (size_t) got);
                }
                else
                {
                    const auto beforeStandIn = standInSize > 0 && position < head;
                    const auto from = beforeStandIn ? link->start + position
                                                    : link->start + position - standInSize + (link->standInEnd - link->standInStart);
                    const auto piece = std::min (wanted, beforeStandIn ? head - position : length - position);

                    if (! stream->setPosition (from))
                        break;

                    got = std::max (0, stream->read (dest + done, (int) piece));

                    if (got == 0)
                        break;
                }

                done += (int) got;
                position += got;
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
                PageWalker (*made).run (*in);

                // A file whose first stream is no Vorbis is no Ogg Vorbis: no sentence for it.
                if (! made->beginsAsVorbis || (made->trouble.isEmpty() && made->links.empty()))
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

                if (! openLink (made.links, i))
                {
                    made.trouble = unreadableLink ((int) i);
                    break;
                }

                const auto* info = ov_info (&file, -1);

                if (ov_pcm_total (&file, -1) != link.length || info == nullptr || info->channels != link.channels
                     || (double) info->rate != link.rate)
                    made.trouble = damagedSentence;
            }

            closeLink();
        }

        static juce::String unreadableLink (int link)
        {
            return "The Ogg Vorbis file cannot be read: " + recordingName (link) + " does not open.";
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
            VorbisPackets::standIn().) */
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
                    return fail ("The Ogg Vorbis file ends at sample " + juce::String (at) + ", before the "
                                 + juce::String (lengthInSamples) + " samples it says it holds.");

                if (openedLink != (int) index && ! openLink (walk->links, index))
                    return fail (unreadableLink ((int) index));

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
                    return fail ("The Ogg Vorbis file could not be read from sample " + juce::String (first + start)
                                 + ": it is damaged or cut short.");

                mustSeek = false;
            }

            for (int done = 0; done < count;)
            {
                const auto at = first + start + done;
                float** pcm = nullptr;
                int ignored = -1;
                const auto got = ov_read_float (&file, &pcm, count - done, &ignored);

                if (got == OV_HOLE)
                    return fail ("The Ogg Vorbis file is damaged at sample " + juce::String (at)
                                 + ": part of its audio is missing.");

                if (got < 0 || (got > 0 && pcm == nullptr))
                    return fail ("The Ogg Vorbis file could not be decoded at sample " + juce::String (at) + ".");

                if (got == 0)
                    return fail ("The Ogg Vorbis file ends at sample " + juce::String (at) + ", before the "
                                 + juce::String (lengthInSamples) + " samples it says it holds.");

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

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (! stream->openedOk())
        return {};

    const OggReader reader (stream.release(), nullptr);
    return reader.isOpen() ? juce::String() : reader.refused();
}

juce::AudioFormatWriter* OggVorbisFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                           const juce::StringPairArray&, int)
{
    return nullptr;
}

} // namespace lk
