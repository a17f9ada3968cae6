// The session file's text. A long book's edit list runs to tens of thousands of
// segments, which JUCE's JSON writer and parser take several times too long
// over for a save after every edit; this is the same JSON, written in JUCE's
// multi-line form (an object of plain values on one line) and read back into
// the same var tree, with the nesting held to a depth no file of ours reaches.
//
// Threads: plain functions over their arguments; any thread.

#pragma once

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

/** The file parsed as one JSON object (a leading byte-order mark is passed over);
    false when it cannot be read or holds anything else. */
bool readObject (const juce::File& file, juce::var& out);

/** Calls apply with the number at key, when the object has the key (the preferences'
    reading: a key left out keeps what was there). */
void withNumber (const juce::DynamicObject& object, const char* key, const std::function<void (double)>& apply);

} // namespace lk::jsontext
