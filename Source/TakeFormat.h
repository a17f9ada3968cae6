// The take's file format, in one place: what the recorder writes, and what the
// restore of a cut-off take, the check on audio from outside and the check on a
// finished take take for granted about it. A take is a WAV of 24-bit integers
// (lossless, so a device that hands over one buffer twice leaves an exact
// repeat behind), at the work rate, in the take's channels, with no metadata,
// named "take<n>.wav" or "take<n> (<k>).wav" in the session's takes folder.
//
// Threads: constants and pure functions, callable anywhere.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace lk
{
namespace takeformat
{

/** The sample format: integers, so the samples read back are the ones written. */
constexpr int bitsPerSample = 24;

/** A take's name is namePrefix, its number, and extension. */
constexpr const char* namePrefix = "take";
constexpr const char* extension = ".wav";

/** The smallest header a WAV file can have (RIFF, fmt and data chunk headers): a file
    no longer than this holds no audio. */
constexpr juce::int64 smallestWavHeader = 44;

/** How far into a take its data chunk is looked for: the writer's header chunks are
    tiny, so a data chunk further in is not the recorder's. */
constexpr int headerSearchBytes = 65536;

/** The largest size a plain RIFF file can state (its size fields are 32 bits). */
constexpr juce::int64 largestPlainRiff = 0xffffffffLL;

/** Whether the file is there and holds more than a bare WAV header. */
inline bool holdsAudio (const juce::File& take)
{
    return take.existsAsFile() && take.getSize() > smallestWavHeader;
}

/** The writer for a new take over stream (which it owns once made; null, with the
    stream still the caller's, when it cannot be made). */
inline std::unique_ptr<juce::AudioFormatWriter> createWriter (juce::OutputStream* stream, double rate, int channels)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatWriter> (wav.createWriterFor (stream, rate, (unsigned int) juce::jmax (1, channels),
                                                                          bitsPerSample, {}, 0));
}

} // namespace takeformat
} // namespace lk
