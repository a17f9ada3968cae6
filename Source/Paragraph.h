// One word-wrapped, left-aligned paragraph in one font and colour: how the
// manual and the About page measure and draw their text blocks, so that a
// block's stored height and its drawing never disagree.
//
// Message thread only (font measuring).

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lk
{

/** The paragraph laid out at this width. */
juce::TextLayout layParagraph (const juce::String& text, const juce::Font& font, juce::Colour colour, float width);

/** A laid-out paragraph's height, rounded up to a whole pixel. */
int layoutHeight (const juce::TextLayout& layout);

} // namespace lk
