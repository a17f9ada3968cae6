// The walk over every page of an Ogg file that the reader (OggReading.h) makes before
// libvorbisfile sees a byte: it finds the links and what each holds, and why a file
// whose pages do not follow on, whose setup header libvorbis cannot safely decode
// with (VorbisSetup.h), or whose first packets of sound do not hold the channels its
// header gives (VorbisChannelJudge.h), is refused. Of the audio only those first
// packets are decoded; no comment is kept.
//
// Threads: walkOggPages() is a plain function, callable on any thread with a stream
// no other thread uses meanwhile. A finished OggPageWalk is not changed again.

#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace lk
{

/** The sentence for an Ogg Vorbis file of which audio is missing. */
inline constexpr const char* damagedSentence = "The Ogg Vorbis file is damaged: part of its audio is missing.";

/** The sentence for an Ogg file whose first page is missing or damaged, or begins no stream. */
inline constexpr const char* startSentence = "The Ogg Vorbis file is damaged: its start is missing or cannot be read.";

/** What the walk over an Ogg file's pages found: where its links are and what each holds. */
struct OggPageWalk
{
    /** One link: a stream of its own within the file (`cat a.ogg b.ogg` makes two). */
    struct Link
    {
        juce::int64 start = 0, end = 0;     // its bytes: from its first page to the next link's
        int channels = 0;                   // 0 for a link that is no Vorbis
        double rate = 0;
        juce::int64 length = 0;             // as libvorbisfile counts it over the link's bytes alone

        /** Pages shown to libvorbisfile in place of the link's bytes from start to end:
            for a large comment header, an empty one; for a last page whose granule
            position is not set, the page with it set where its packets end (see
            VorbisPackets in OggPages.cpp). */
        struct StandIn
        {
            juce::int64 start = 0, end = 0;
            std::vector<juce::uint8> bytes;
        };

        std::vector<StandIn> standIns;      // in the order of their places, none overlapping
    };

    std::vector<Link> links;
    juce::String trouble;                   // why the file is refused; empty when it is not
    bool beginsAsVorbis = false;            // whether its first stream is a Vorbis one
    bool foundPages = false;                // whether it holds an Ogg page, or begins as one
    std::vector<juce::uint8> firstHeader;   // up to 8 bytes of its first stream's first packet
};

/** Walks every page of the stream from its start, and leaves it at its start again. */
void walkOggPages (juce::InputStream& in, OggPageWalk& walk);

} // namespace lk
