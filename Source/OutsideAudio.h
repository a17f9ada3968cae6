// Opening audio from outside (a command-line input, an import, a drop, a take a
// session file names): only a regular file is opened, and its header is held to
// what the file can hold before anything is read from it or sized from it.
//
// Threads: pure functions over the file and its reader, callable on any thread.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace lk
{

/** Whether the file can hold the audio its header counts. Uncompressed formats must hold
    every frame they count from where their audio starts (and an RF64 every byte its ds64
    chunk claims); a compressed one is held to more than any encoder packs into a byte of
    its format, and a FLAC to where its last frames say it ends. */
bool holdsWhatItsHeaderSays (const juce::File& file, const juce::AudioFormatReader& reader);

/** The one check a file from outside passes before anything is read from it or sized
    from its header: a rate an audio interface runs at (lowestInterfaceRate to
    highestInterfaceRate) and no more audio than the file can hold. False with a sentence that names the file. */
bool headerCanBeTrusted (const juce::File& file, const juce::AudioFormatReader& reader, juce::String& error);

/** Why a file no reader opens is damaged ("x.wav is damaged: ...") or is more than this
    reads (a WAV or AIFF of too many channels, of samples no reader here decodes, or at a
    rate no audio interface uses), when its own bytes tell; empty otherwise. */
juce::String damagedFileSentence (const juce::File& file);

/** The sentence for a file no reader opens: damagedFileSentence() when the bytes tell,
    else that a WAV or AIFF is damaged, else that it is not audio this can read. */
juce::String unreadableFileSentence (const juce::File& file);

/** A reader with the basic formats on a regular file (a pipe or a device would never
    end), reading through openTakeReader(), its header not yet checked: the caller holds it to headerCanBeTrusted() before
    anything else. Null when the file is not one or no format reads it. */
std::unique_ptr<juce::AudioFormatReader> readerForRegularFile (const juce::File& file);

/** Opens a file from outside (a command-line input, an import, a drop, a take a session
    file names) with readerForRegularFile() and holds it to headerCanBeTrusted(). Null,
    with a sentence that names the file, when it cannot be read, its header cannot be
    believed or it holds no audio (noAudioSentence()): an import or a mode has nothing to
    do with a file of no frames. Touches nothing else, so it is safe on any thread. */
std::unique_ptr<juce::AudioFormatReader> openOutsideAudio (const juce::File& file, juce::String& error);

/** The sentence for a file from outside that opens as audio and holds none: "x.wav holds
    no audio." */
juce::String noAudioSentence (const juce::File& file);

} // namespace lk
