// Whether a Vorbis link's audio holds the channels its identification header gives,
// judged over its first packets of sound, each decoded by the packet check
// (VorbisPacketCheck.h). One packet that misfits says little (libvorbis passes over
// some, an encoder may write an odd one): the link is refused only when most of those
// judged misfit, and then named by the channels they all fit, one to eight, when there
// are such. Packets no longer than their channels' silence takes, the zero bytes that
// pad them to a minimum bitrate aside, fit any channels and are not judged.
// The walk over an Ogg file's pages (OggPages.cpp) shows a link's packets to one of these.
//
// Threads: an object of this is used by one thread at a time.

#pragma once

#include "VorbisPacketCheck.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace lk
{

class VorbisChannelJudge
{
public:
    /** The largest packet gathered to be judged: one larger is passed over. */
    static constexpr size_t mostPacketBytes = (size_t) 1 << 16;

    /** For a link whose setup header the setup check (VorbisSetup.h) has passed for the
        channels its identification header gives. modeBits: the bits of an audio packet's
        mode number. */
    VorbisChannelJudge (std::vector<juce::uint8> identification, std::vector<juce::uint8> setup, int channels, int modeBits);
    ~VorbisChannelJudge();

    /** True until the packets were judged: until then the link's audio packets are wanted. */
    bool isLooking() const noexcept;

    /** Takes the link's next audio packet (whole: false when only its start was gathered,
        which is passed over). Judges, and looks no further, once enough were taken: the
        sentence when the link is refused. */
    juce::String take (std::vector<juce::uint8> packet, bool whole);

    /** Judges the packets taken so far, at the link's end or after enough were taken; it
        looks no further. The sentence when the link is refused. */
    juce::String judge();

private:
    /** How many packets of sound are decoded to see that they hold the header's channels. */
    static constexpr int packetsJudged = 16;

    std::vector<juce::uint8> identification, setup;
    int channels = 0, modeBits = 0;
    std::unique_ptr<VorbisPacketCheck> check;   // while it looks
    std::vector<std::vector<juce::uint8>> taken;
    int misfits = 0;

    JUCE_DECLARE_NON_COPYABLE (VorbisChannelJudge)
};

} // namespace lk
