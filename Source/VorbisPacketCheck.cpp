#include "VorbisPacketCheck.h"

#include <vorbis/codec.h>

#include <cstring>

namespace lk
{

struct VorbisPacketCheck::Decoder
{
    Decoder()
    {
        vorbis_info_init (&info);
        vorbis_comment_init (&comment);
    }

    ~Decoder()
    {
        if (blockMade)
            vorbis_block_clear (&block);

        if (dspMade)
            vorbis_dsp_clear (&dsp);

        vorbis_comment_clear (&comment);
        vorbis_info_clear (&info);
    }

    static bool takeHeader (vorbis_info& i, vorbis_comment& c, std::vector<juce::uint8> bytes, int number)
    {
        ogg_packet packet {};
        packet.packet = bytes.data();
        packet.bytes = (long) bytes.size();
        packet.b_o_s = number == 0 ? 1 : 0;
        packet.packetno = number;
        return vorbis_synthesis_headerin (&i, &c, &packet) == 0;
    }

    /** Bits the decoder reads of the packet (more than it holds when it ran past its end). */
    long bitsRead (std::vector<juce::uint8>& bytes, long size)
    {
        ogg_packet packet {};
        packet.packet = bytes.data();
        packet.bytes = size;
        packet.packetno = 3;

        if (vorbis_synthesis (&block, &packet) != 0)
            return -1;

        return oggpack_bits (&block.opb);
    }

    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    bool dspMade = false, blockMade = false;
};

VorbisPacketCheck::VorbisPacketCheck (const std::vector<juce::uint8>& identification, const std::vector<juce::uint8>& setup)
    : decoder (std::make_unique<Decoder>())
{
    // The comments are no part of decoding: an empty comment header stands in for them.
    static const juce::uint8 emptyComment[] = { 3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    auto& d = *decoder;

    if (Decoder::takeHeader (d.info, d.comment, identification, 0)
         && Decoder::takeHeader (d.info, d.comment, std::vector<juce::uint8> (emptyComment, emptyComment + sizeof (emptyComment)), 1)
         && Decoder::takeHeader (d.info, d.comment, setup, 2)
         && vorbis_synthesis_init (&d.dsp, &d.info) == 0)
    {
        d.dspMade = true;
        d.blockMade = vorbis_block_init (&d.dsp, &d.block) == 0;
    }
}

VorbisPacketCheck::~VorbisPacketCheck() = default;

bool VorbisPacketCheck::isReady() const noexcept
{
    return decoder->blockMade;
}

bool VorbisPacketCheck::endsWhereItsBytesDo (const std::vector<juce::uint8>& packet)
{
    jassert (isReady()); // the owner asks only of a decoder that was set up

    // libvorbis reads a packet that ends too soon to its last bit and stops there, as it
    // reads one that ends exactly: the packet is decoded again with bytes after it, which
    // it reads only when it needs more than the packet holds.
    constexpr size_t extra = 16;
    std::vector<juce::uint8> bytes (packet);
    bytes.resize (packet.size() + extra, 0);

    const auto size = (long) packet.size();
    const auto read = decoder->bitsRead (bytes, size);
    const auto readWithMore = decoder->bitsRead (bytes, size + (long) extra);

    if (read < 0 || readWithMore < 0)
        return true; // a packet libvorbis passes over says nothing of the channels

    if (read != readWithMore)
        return false;

    // What lies past the byte the decoder stopped in must be padding.
    return (juce::int64) bytesBeforePadding (packet) * 8 - read < 8;
}

size_t VorbisPacketCheck::bytesBeforePadding (const std::vector<juce::uint8>& packet) noexcept
{
    auto size = packet.size();

    while (size > 0 && packet[size - 1] == 0)
        --size;

    return size;
}

} // namespace lk
