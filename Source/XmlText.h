// XML text read back from our own files (the plug-in list, a scan's answer, the
// audio device's saved state), parsed by JUCE only after a check that it can
// take it. JUCE's XmlDocument calls itself once for every level of nesting, so a
// file nested some tens of thousands deep ends the program on its stack; and it
// expands a DTD's entities and reads the files a DTD names. The check walks the
// text once, without calling itself, and lets through only the plain XML that
// JUCE writes (elements, attributes in quotes, text, the five named entities and
// every numeric one JUCE's writer makes, those for a file name that is no UTF-8
// among them, comments, CDATA, an XML declaration), nested no deeper than the
// bound and closed by matching tags: for such a text JUCE's parser follows the
// same structure the walk saw, so its depth is the walk's. Anything else (a
// DTD, an unknown entity, a tag the walk cannot follow) is refused as damage.
//
// Threads: plain functions over their arguments; any thread.

#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace lk::xmltext
{

/** How deep elements may nest before the text is refused; no file of ours nests more
    than three. */
constexpr int maxNesting = 64;

/** True when the text is plain XML of one root element (see above) nested no deeper
    than maxDepth. */
bool isPlainAndShallow (const juce::String& text, int maxDepth = maxNesting);

/** The text's root element, parsed by JUCE from the text alone (no file is ever
    opened for it); null when the text is not plain, is nested deeper than maxDepth,
    or does not parse. */
std::unique_ptr<juce::XmlElement> parse (const juce::String& text, int maxDepth = maxNesting);

/** The file's root element: the file read whole (readWholeText, WholeFile.h: a regular
    file of at most maxBytes, UTF-8), then parse(). Null for anything else. */
std::unique_ptr<juce::XmlElement> readFile (const juce::File& file, juce::int64 maxBytes);

} // namespace lk::xmltext
