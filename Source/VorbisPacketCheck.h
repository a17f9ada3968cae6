// Whether a Vorbis stream's audio packets hold the channels its identification header
// gives. Nothing else in a stream says how many channels it has: a mono file whose header
// is changed to give three (or 129) opens, and libvorbis reads the packets as if they
// held them, giving silence or noise in place of the sound. A packet decoded in the
// channels it was written in ends within its last byte, neither needing bits past its
// end nor leaving a byte unread; decoded in other channels, it does one or the other.
// An encoder held to a minimum bitrate pads a packet with zero bytes up to it: those are
// no part of what the packet holds, and are read as nothing left unread.
// The channel judge (VorbisChannelJudge.h) shows a link's first packets of sound to one
// of these, and to one set up for other channels when most misfit.
//
// Threads: an object of this is used by one thread at a time.

#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace lk
{

class VorbisPacketCheck
{
public:
    /** A decoder set up from the link's first and third header packets, which the setup
        check (VorbisSetup.h) has passed: libvorbis builds its tables from them. */
    VorbisPacketCheck (const std::vector<juce::uint8>& identification, const std::vector<juce::uint8>& setup);
    ~VorbisPacketCheck();

    /** False when libvorbis would not set a decoder up with the headers. */
    bool isReady() const noexcept;

    /** Decodes one audio packet in the header's channels: true when it ends where its
        bytes do (within its last byte, or before the zero bytes that pad it), false when it
        needs bits past its end or leaves a byte other than padding unread. Call only when
        isReady(). */
    bool endsWhereItsBytesDo (const std::vector<juce::uint8>& packet);

    /** The packet's bytes before the zero bytes at its end, which may be an encoder's
        padding up to its minimum bitrate. */
    static size_t bytesBeforePadding (const std::vector<juce::uint8>& packet) noexcept;

private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder;

    JUCE_DECLARE_NON_COPYABLE (VorbisPacketCheck)
};

} // namespace lk
