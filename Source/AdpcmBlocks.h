// The two ADPCM codings WAV files carry in blocks that each start afresh: IMA ADPCM
// (WAV format 0x11, "DVI") and Microsoft ADPCM (0x02), decoded one block at a time to
// 16-bit samples exactly as ffmpeg's decoders give them (its rounding, not the reference
// code's, where the two differ).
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

/** The standard predictor table a Microsoft ADPCM format chunk carries, in its own
    scale (coefficients over 256), seven pairs. */
extern const int msStandardCoefficients[7][2];

} // namespace adpcm
} // namespace lk
