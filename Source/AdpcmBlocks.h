// The ADPCM codings WAV files carry: IMA ADPCM (WAV format 0x11, "DVI") and Microsoft
// ADPCM (0x02), in blocks that each start afresh, and Yamaha ADPCM (0x20), a stream of
// nibbles whose state runs on from the first. Decoded a block (or a piece of the stream)
// at a time to 16-bit samples exactly as ffmpeg's decoders give them (its rounding, not
// the reference code's, where the two differ).
//
// Threads: plain functions on the caller's memory; any thread, no allocation, no lock.

#pragma once

#include <juce_core/juce_core.h>

namespace lk
{
namespace adpcm
{

/** The frames an IMA ADPCM block of 4-bit samples holds: the header's sample of each
    channel, then 8 for every 4 bytes a channel has. 0 when the block holds no header. */
int imaBlockFrames (int blockBytes, int channels) noexcept;

/** The frames a Microsoft ADPCM block of one or two channels holds: two in the header of
    each channel, then two a byte. 0 when the block holds no header. */
int msBlockFrames (int blockBytes, int channels) noexcept;

/** Decodes an IMA ADPCM block of `blockBytes` (its frames as imaBlockFrames counts them)
    into `frames` interleaved 16-bit frames. False, with nothing decoded, when a channel's
    header gives a step index past the table (or a reserved byte that is not 0). */
bool decodeImaBlock (const juce::uint8* block, int blockBytes, int channels, juce::int16* frames) noexcept;

/** The same for a Microsoft ADPCM block of one or two channels, with the standard table
    of seven predictors; false when a header names a predictor past them. */
bool decodeMsBlock (const juce::uint8* block, int blockBytes, int channels, juce::int16* frames) noexcept;

/** The frames `bytes` of Yamaha ADPCM hold: two a byte in mono, one in stereo. */
int yamahaFrames (int bytes, int channels) noexcept;

/** Where a Yamaha ADPCM stream's decoding has got to, each channel's. */
struct YamahaState
{
    int predictor[2] {}, step[2] {};

    void restart() noexcept     { *this = {}; }
};

/** Decodes the next `bytes` of a Yamaha ADPCM stream of one or two channels into
    yamahaFrames (bytes) interleaved 16-bit frames, the low nibble first. */
void decodeYamaha (const juce::uint8* bytes, int numBytes, int channels, YamahaState& state, juce::int16* frames) noexcept;

/** The standard predictor table a Microsoft ADPCM format chunk carries, in its own
    scale (coefficients over 256), seven pairs. */
extern const int msStandardCoefficients[7][2];

} // namespace adpcm
} // namespace lk
