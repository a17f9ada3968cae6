// The walk over every page of an Ogg file that the reader (OggReading.h) makes before
// libvorbisfile sees a byte: it finds the links and what each holds, and why a file
// whose pages do not follow on, or whose setup header libvorbis cannot safely decode
// with (VorbisSetup.h), is refused. No audio is decoded, no comment kept.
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

        // A link with a large comment header is shown to libvorbisfile with the pages in
        // standIn in place of its bytes from standInStart to standInEnd (see VorbisPackets
        // in OggPages.cpp).
        std::vector<juce::uint8> standIn;
        juce::int64 standInStart = 0, standInEnd = 0;
    };

    std::vector<Link> links;
    juce::String trouble;                   // why the file is refused; empty when it is not
    bool beginsAsVorbis = false;            // whether its first stream is a Vorbis one
};

/** Walks every page of the stream from its start, and leaves it at its start again. */
void walkOggPages (juce::InputStream& in, OggPageWalk& walk);

} // namespace lk
