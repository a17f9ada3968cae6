// The audio formats the program reads: one list, registered in every format manager
// that opens a file, so that open and import, playback, the waveform, export, the
// mastering and the command-line modes all read a file the same way. And the one
// place that tells a reader's format from its name.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace lk
{

/** Registers the formats the program reads, WAV first (the takes' own format):
    WAV, AIFF (".aiff", ".aif" and ".aifc"), FLAC, Ogg Vorbis and MP3. Any thread; the
    manager is the caller's. */
void registerReadableFormats (juce::AudioFormatManager& formats);

/** The formats registerReadableFormats() gives, told apart. */
enum class ReadableFormat
{
    wav,
    aiff,
    flac,
    oggVorbis,
    mp3,
    other       ///< any other reader, or none
};

/** Which of the readable formats a format's name is (as AudioFormat::getFormatName() and
    AudioFormatReader::getFormatName() give it). Pure; any thread. */
ReadableFormat readableFormatNamed (const juce::String& formatName) noexcept;

/** Which of the readable formats the reader reads (a folded reader keeps its file's). */
ReadableFormat readableFormatOf (const juce::AudioFormatReader& reader) noexcept;

} // namespace lk
