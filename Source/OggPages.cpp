#include "OggPages.h"

#include "VorbisChannelJudge.h"
#include "VorbisSetup.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace lk
{

namespace
{
    const char* const cutSentence = "The Ogg Vorbis file is cut short: its last part is missing.";

    /** The largest identification header taken: every encoder writes 30 bytes. */
    constexpr size_t mostIdentificationBytes = 4096;

    /** The largest setup header taken. Under the cap on codebook values (VorbisSetup.cpp)
        a setup holds at most some 12 MB of code lengths and values; the encoders write a
        few kilobytes. A packet that never ends is not gathered past this. */
    constexpr size_t mostSetupBytes = (size_t) 16 << 20;

    /** Sets a page's granule position and makes its checksum right again. */
    void setGranule (std::vector<juce::uint8>& page, size_t headerSize, juce::int64 granule)
    {
        for (int i = 0; i < 8; ++i)
            page[6 + (size_t) i] = (juce::uint8) ((juce::uint64) granule >> (8 * i));

        ogg_page p { page.data(), (long) headerSize, page.data() + headerSize, (long) (page.size() - headerSize) };
        ogg_page_checksum_set (&p);
    }

    /** The Vorbis stream of a link as the walk follows its packets. Only the two headers
        it reads are kept (the comment header, whatever its size, is passed over), of its
        first packets of sound those the channel judge decodes, and of any other audio
        packet only its first byte, which says its block size. */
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
            pageStart = at;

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
                {
                    // A header packet that never ends is not held whole.
                    if (packet.size() + (size_t) size > (packets == 0 ? mostIdentificationBytes : mostSetupBytes))
                        return setupSentence;

                    packet.insert (packet.end(), page.body + offset, page.body + offset + size);
                }
                else
                {
                    if (packetSize == 0 && size > 0)
                        firstByte = page.body[offset];

                    if (channelJudge != nullptr && channelJudge->isLooking()
                         && packet.size() + (size_t) size <= VorbisChannelJudge::mostPacketBytes)
                        packet.insert (packet.end(), page.body + offset, page.body + offset + size);
                }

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
                    ++packetsEnded;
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
            keepUnmarkedPage (page, packetsEnded > 0 && packets > 3);
            packetsEnded = 0;
            audioPages = packets >= 3;
            return {};
        }

        /** After the stream's last page: the sentence when its headers are not all there, or
            its last granule position is not where its packets end (within the last packet,
            which it may cut short). */
        juce::String finish()
        {
            if (packets < 3)
                return damagedSentence;

            if (channelJudge != nullptr)
                if (const auto trouble = channelJudge->judge(); trouble.isNotEmpty())
                    return trouble;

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

        /** For a link whose last page has no granule position though packets end on it
            (a stream some tool did not finish), that page with its granule position set
            where its packets end, and where it stands; libvorbisfile would take the link
            as empty. Empty for any other link. */
        OggPageWalk::Link::StandIn lastPageStandIn() const
        {
            OggPageWalk::Link::StandIn standIn;

            if (finalGranule != -1 || unmarkedPage.empty())
                return standIn;

            standIn.start = unmarkedPageAt;
            standIn.end = unmarkedPageAt + (juce::int64) unmarkedPage.size();
            standIn.bytes = unmarkedPage;
            setGranule (standIn.bytes, unmarkedPageHeader, endGranule());
            return standIn;
        }

        int channels() const noexcept       { return channelCount; }
        double rate() const noexcept        { return sampleRate; }

        /** The link's length as libvorbisfile counts it: from the first audio page's start
            (its granule position less what its packets hold) to the last page's granule. */
        juce::int64 length() const noexcept
        {
            const auto start = firstGranule == -1 ? 0 : std::max<juce::int64> (0, firstGranule - countedAtFirst);
            const auto end = finalGranule != -1 ? finalGranule : (unmarkedPage.empty() ? 0 : endGranule());
            return std::max<juce::int64> (0, end - start);
        }

    private:
        /** The granule position where the packets so far end. */
        juce::int64 endGranule() const noexcept
        {
            return firstGranule == -1 ? counted : firstGranule + (counted - countedAtFirst);
        }

        /** Keeps a copy of a page with no granule position on which packets end, for as
            long as it is the stream's last (see lastPageStandIn()). */
        void keepUnmarkedPage (const ogg_page& page, bool packetsEndOnIt)
        {
            unmarkedPage.clear();

            if (ogg_page_granulepos (&page) != -1 || ! packetsEndOnIt)
                return;

            unmarkedPage.assign (page.header, page.header + page.header_len);
            unmarkedPage.insert (unmarkedPage.end(), page.body, page.body + page.body_len);
            unmarkedPageHeader = (size_t) page.header_len;
            unmarkedPageAt = pageStart;
        }

        juce::String endPacket()
        {
            if (packets == 0)
                return readIdentification();

            if (packets == 2)
            {
                const auto trouble = checkSetup (packet, channelCount, setup);
                modeBits = bitsIn ((juce::int64) setup.longModes.size() - 1);

                if (trouble.isEmpty())
                    channelJudge = std::make_unique<VorbisChannelJudge> (identification, packet, channelCount, modeBits);

                packet = {};
                return trouble;
            }

            if (const auto trouble = checkChannels(); trouble.isNotEmpty())
                return trouble;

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

        /** Shows an audio packet of sound to the channel judge, while it looks. */
        juce::String checkChannels()
        {
            if (channelJudge == nullptr || ! channelJudge->isLooking() || packets < 3)
                return {};

            const auto whole = packet.size() == (size_t) packetSize;
            return channelJudge->take (std::exchange (packet, {}), whole);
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
            identification = packet;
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

        std::vector<juce::uint8> packet;        // the header packet, or packet to check, being gathered
        bool inPacket = false, audioPages = false;
        long packetSize = 0;
        int packets = 0, packetsEnded = 0;      // packetsEnded: on the page being taken
        juce::uint8 firstByte = 0;
        juce::int64 pageStart = 0;              // of the page being taken

        std::vector<juce::uint8> identification;
        std::unique_ptr<VorbisChannelJudge> channelJudge;

        std::vector<juce::uint8> unmarkedPage;  // see keepUnmarkedPage()
        size_t unmarkedPageHeader = 0;
        juce::int64 unmarkedPageAt = 0;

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
                    walk.foundPages = true;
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
                    // Bytes left over at the end are a page cut short (the next link's first,
                    // perhaps) when they begin as one; within a link they are missing audio.
                    if (walk.trouble.isEmpty() && begun)
                        walk.trouble = sync.fill > sync.returned && (! allEnded() || beginsAPage (sync))
                                           ? juce::String (cutSentence)
                                           : endUnfinishedLink (std::max (offset, in.getTotalLength()), cutSentence);

                    break;
                }

                // A file that begins as an Ogg page does is an Ogg, whole page or not.
                if (offset == 0 && sync.fill == 0 && got >= 4 && std::memcmp (buffer, "OggS", 4) == 0)
                    walk.foundPages = true;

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
            bool packetOpen = false;    // its last page leaves a packet to go on
        };

        /** Whether the bytes the sync holds but has not made a page of begin as a page does
            (or, fewer than four, as one might). */
        static bool beginsAPage (const ogg_sync_state& sync)
        {
            const auto left = (size_t) (sync.fill - sync.returned);
            return std::memcmp (sync.data + sync.returned, "OggS", std::min<size_t> (4, left)) == 0;
        }

        /** Whether the page's last packet goes on on the next page. */
        static bool leavesPacketOpen (const ogg_page& page, bool before)
        {
            const auto segments = (int) page.header[26];
            return segments > 0 ? page.header[27 + segments - 1] == 255 : before;
        }

        bool allEnded() const
        {
            return std::all_of (streams.begin(), streams.end(), [] (const Stream& s) { return s.ended; });
        }

        juce::String take (const ogg_page& page, juce::int64 at)
        {
            const auto serial = ogg_page_serialno (&page);
            const auto number = ogg_page_pageno (&page);
            const auto ends = ogg_page_eos (&page) != 0;

            // libogg takes no page of another version: to libvorbisfile it is not there.
            if (ogg_page_version (&page) != 0)
                return begun ? damagedSentence : startSentence;

            if (ogg_page_bos (&page) != 0)
            {
                // The pages that begin a link's streams come first; one after them begins the
                // next link, whatever its serial number.
                if (! begun || pastBeginnings || allEnded())
                {
                    if (begun)
                        if (const auto trouble = endUnfinishedLink (at, damagedSentence); trouble.isNotEmpty())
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

                streams.push_back ({ serial, number, ends, leavesPacketOpen (page, false) });

                if (walk.firstHeader.empty() && ! (page.body_len >= 8 && std::memcmp (page.body, "fishead", 8) == 0))
                    walk.firstHeader.assign (page.body, page.body + std::min<long> (8, page.body_len));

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

                // A first page that begins no stream: the file's start is gone.
                if (! begun)
                    return startSentence;

                // A page of no stream begun, of one ended, or after a gap: audio is missing.
                if (found == streams.end() || found->ended || number != found->lastPage + 1)
                    return damagedSentence;

                found->lastPage = number;
                found->ended = ends;
                found->packetOpen = leavesPacketOpen (page, found->packetOpen);
            }

            return vorbis != nullptr && serial == vorbisSerial ? vorbis->take (page, at) : juce::String();
        }

        /** A link ends at the file's end, or where the next begins. Its streams need not
            say that they end (stream captures and stopped encoders leave the flag off, and
            captures are joined): the link is whole when no packet is left to go on, else
            the sentence. */
        juce::String endUnfinishedLink (juce::int64 end, const char* packetLeftOpen)
        {
            for (auto& s : streams)
            {
                if (s.ended)
                    continue;

                if (s.packetOpen)
                    return packetLeftOpen;

                s.ended = true;
            }

            return endLink (end);
        }

        /** The link that began at linkStart ends here: kept, or the sentence. */
        juce::String endLink (juce::int64 end)
        {
            if (! allEnded())
                return damagedSentence;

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
                if (auto headers = vorbis->standIn (vorbisSerial); ! headers.empty())
                    link.standIns.push_back ({ vorbis->standInStart(), vorbis->standInEnd(), std::move (headers) });

                if (auto lastPage = vorbis->lastPageStandIn(); ! lastPage.bytes.empty())
                    link.standIns.push_back (std::move (lastPage));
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
} // namespace

void walkOggPages (juce::InputStream& in, OggPageWalk& walk)
{
    PageWalker (walk).run (in);
}

} // namespace lk
