// The audio formats the program reads: one list, registered in every format manager
// that opens a file, so that open and import, playback, the waveform, export, the
// mastering and the command-line modes all read a file the same way.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace lk
{

/** Registers the formats the program reads, WAV first (the takes' own format):
    WAV, AIFF, FLAC, Ogg Vorbis and MP3. Any thread; the manager is the caller's. */
void registerReadableFormats (juce::AudioFormatManager& formats);

} // namespace lk
