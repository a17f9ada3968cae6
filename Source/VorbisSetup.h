// The check of a Vorbis stream's setup header (its third header packet), made by the
// walk over an Ogg file's pages (OggReading.cpp) before libvorbisfile sees a byte.
// libvorbis 1.3.7 unpacks the header with checks of its own, but leaves some values
// unchecked that it later divides by, indexes with or loops on: a codebook whose
// codeword lengths it cannot build into a code, a lattice codebook of no dimension, a
// residue stage codebook of no dimension. A file holding one crashes or hangs the
// decoder, and one asking for codebooks far larger than any encoder writes makes it
// allocate gigabytes; such a file is refused here, with a sentence, instead.
//
// Threads: plain functions of their arguments, callable on any thread.

#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace lk
{

/** The sentence for a Vorbis header libvorbis cannot set a decoder up with. */
inline constexpr const char* setupSentence = "The Ogg Vorbis file is damaged: the headers at its start cannot be used.";

/** What the decoding of a link's audio packets needs of its setup header: which of
    its modes use the long block. */
struct SetupFacts
{
    std::vector<bool> longModes;
};

/** Checks a link's setup header (its third header packet) as libvorbis 1.3.7 unpacks
    it, and what libvorbis leaves unchecked there and later divides by, indexes with or
    loops on: a codebook whose codeword lengths it cannot build into a code, a lattice
    codebook of no dimension, a residue stage codebook of no dimension; and codebooks
    far larger than any encoder writes. Empty, with the modes' block sizes, for a header
    that is safe to decode with. */
juce::String checkSetup (const std::vector<juce::uint8>& packet, int channels, SetupFacts& facts);

/** The bits a value takes, as libvorbis's ov_ilog counts them: an audio packet's mode
    number takes bitsIn (modes - 1). */
int bitsIn (juce::int64 value) noexcept;

} // namespace lk
