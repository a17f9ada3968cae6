// The session file's text. A long book's edit list runs to tens of thousands of
// segments, which JUCE's JSON writer and parser take several times too long
// over for a save after every edit; this is the same JSON, written in JUCE's
// multi-line form (an object of plain values on one line) and read back into
// the same var tree, with the nesting held to a depth no file of ours reaches.
//
// Threads: plain functions over their arguments; any thread.

#pragma once

#include "WholeFile.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace lk::jsontext
{

/** How deep arrays and objects may nest before the reader refuses the text. */
constexpr int maxNesting = 64;

/** The value in JUCE's multi-line form as UTF-8, with "\r\n" line ends and one after
    the last line. */
std::string toText (const juce::var& value);

/** Reads one JSON value, and nothing but white space around it, into out; false on
    anything malformed or nested deeper than maxNesting (out is then unchanged). */
bool parse (const char* begin, const char* end, juce::var& out);

/** The largest file readObject reads unless told otherwise: the largest JSON file of
    ours, a session file (wholefile::sessionBytes, WholeFile.h). */
constexpr juce::int64 maxFileBytes = wholefile::sessionBytes;

/** The file parsed as one JSON object (a leading byte-order mark is passed over);
    false when it cannot be read or holds anything else. Only a regular file (after
    following links: never a FIFO, a device or a folder) of at most maxFileBytes is
    read (readWholeFile, WholeFile.h). */
bool readObject (const juce::File& file, juce::var& out);

/** As readObject, for a file of at most maxBytes. */
bool readObject (const juce::File& file, juce::int64 maxBytes, juce::var& out);

/** A finite number, true or false, or a text that is wholly one finite number, as a
    double; false for anything else (out is then unchanged). */
bool readNumber (const juce::var& value, double& out);

/** A plug-in state larger than this is taken for damage, not for settings. */
constexpr juce::int64 maxStateBytes = (juce::int64) 256 << 20;

/** A plug-in state as MemoryBlock::toBase64Encoding writes it into our files (the byte
    count, ".", then exactly the characters those bytes take), checked against the text
    and held to maxStateBytes before anything is allocated; false, with out unchanged,
    for anything else. */
bool decodeState (const juce::String& text, juce::MemoryBlock& out);

/** How a group of settings reads its numbers out of the preferences: apply is called
    with the number at key when it is there and readable. */
using NumberReader = std::function<void (const char* key, const std::function<void (double)>& apply)>;

} // namespace lk::jsontext
