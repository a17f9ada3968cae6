#include "VorbisChannelJudge.h"

#include "VorbisSetup.h"

#include <algorithm>

namespace lk
{

VorbisChannelJudge::VorbisChannelJudge (std::vector<juce::uint8> identificationToUse, std::vector<juce::uint8> setupToUse,
                                        int channelsToUse, int modeBitsToUse)
    : identification (std::move (identificationToUse)),
      setup (std::move (setupToUse)),
      channels (channelsToUse),
      modeBits (modeBitsToUse),
      check (std::make_unique<VorbisPacketCheck> (identification, setup))
{
    // The setup check passes only what libvorbis sets a decoder up with.
    jassert (check->isReady());

    if (! check->isReady())
        check.reset();
}

VorbisChannelJudge::~VorbisChannelJudge() = default;

bool VorbisChannelJudge::isLooking() const noexcept
{
    return check != nullptr;
}

juce::String VorbisChannelJudge::take (std::vector<juce::uint8> packet, bool whole)
{
    if (! isLooking())
        return {};

    // An audio packet's first bit is 0; its mode and two bits of its windows follow, then
    // a bit for each channel that is silent through the packet.
    const auto silence = (size_t) ((1 + modeBits + 2 + channels + 7) / 8);

    if (whole && VorbisPacketCheck::bytesBeforePadding (packet) > silence && (packet[0] & 1) == 0)
    {
        if (! check->endsWhereItsBytesDo (packet))
            ++misfits;

        taken.push_back (std::move (packet));
    }

    return (int) taken.size() >= packetsJudged ? judge() : juce::String();
}

juce::String VorbisChannelJudge::judge()
{
    check.reset();
    const auto judged = std::move (taken);
    taken = {};
    const auto checked = (int) judged.size();

    if (checked < 2 || misfits * 2 <= checked)
        return {};

    for (int other = 1; other <= 8; ++other)
    {
        SetupFacts ignored;

        // The setup is checked again for these channels before libvorbis decodes with it.
        if (other == channels || checkSetup (setup, other, ignored).isNotEmpty())
            continue;

        auto header = identification;
        header[11] = (juce::uint8) other;
        VorbisPacketCheck decodedIn (header, setup);

        if (decodedIn.isReady()
             && std::all_of (judged.begin(), judged.end(), [&decodedIn] (const std::vector<juce::uint8>& p) { return decodedIn.endsWhereItsBytesDo (p); }))
            return "The Ogg Vorbis file is damaged: its header gives " + juce::String (channels)
                   + " channels, but its audio holds " + juce::String (other) + ".";
    }

    return "The Ogg Vorbis file is damaged: its audio cannot be decoded as its headers say.";
}

} // namespace lk
