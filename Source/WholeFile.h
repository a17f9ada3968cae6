// Reading a file whole, or opening one to read, only when what the name leads to
// is a regular file of a size that can be held: never a FIFO (opening one waits
// for a writer that may never come), a device (a link to /dev/zero never ends),
// a socket or a folder, and never more bytes than the caller's bound. Every file
// the program reads whole (its support files, its bookkeeping files, a plug-in
// scan's answer) and every file it streams from that is not audio (the waveform
// cache, a file being copied) comes through here; audio files have their own
// check (readerForRegularFile, OutsideAudio.h).
//
// The name is looked at first (after following links); the file is then opened
// without waiting (O_NONBLOCK) and looked at again through the open descriptor,
// so a FIFO or device put under the name in between is refused, not waited on.
//
// Threads: plain functions, and a stream that belongs to one thread at a time.

#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace lk
{

// How much of each kind of file is read at most: what such a file of ours really reaches,
// with room to spare, so a file far past it (damage, or a sparse file of a gigabyte) is
// refused before anything is allocated for it, and is moved aside rather than copied.
namespace wholefile
{
    /** A bookkeeping note of a line or two (a lock, a recording note, a remembered path). */
    constexpr juce::int64 noteBytes = (juce::int64) 1 << 20;

    /** A list the program keeps for itself (plugins.xml, a scan's answer): an entry takes
        well under a kilobyte, so this holds some tens of thousands of plug-ins. */
    constexpr juce::int64 listBytes = (juce::int64) 16 << 20;

    /** The preferences (settings.json) and the macros (Macros.json, a macro exported
        alone): a few kilobytes of settings, and the plug-in states remembered in them. */
    constexpr juce::int64 settingsBytes = (juce::int64) 32 << 20;

    /** A session file (chapter.json): a two-hour book's edit list takes a few megabytes. */
    constexpr juce::int64 sessionBytes = (juce::int64) 64 << 20;
}

/** True when the name leads, after following links, to a regular file. */
bool isRegularFile (const juce::File& file);

/** A stream from the start of the file when it is a regular file (after following
    links); null for anything else, or when it cannot be opened. The length is the
    file's size when it was opened. */
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file);

/** Every byte of the file into out when it is a regular file (after following links)
    of at most maxBytes; false otherwise, with out unchanged. No more than maxBytes + 1
    bytes are ever read, so a file that grows while it is read is refused too. */
bool readWholeFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& out);

/** As readWholeFile, as text: the bytes must be well-formed UTF-8 with no NUL in them (a
    leading byte-order mark is passed over); false otherwise, with out unchanged. */
bool readWholeText (const juce::File& file, juce::int64 maxBytes, juce::String& out);

/** True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
    past U+10FFFF) with no NUL in them: what JUCE's decoder may be handed. */
bool isWellFormedUtf8 (const char* data, size_t numBytes);

} // namespace lk
