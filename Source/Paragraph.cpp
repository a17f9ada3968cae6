/*
 * Turns text into a wrapped JUCE layout and measures that layout.
 */
#include "Paragraph.h"

#include <cmath>

namespace lk
{

juce::TextLayout layParagraph (const juce::String& text, const juce::Font& font, juce::Colour colour, float width)
{
    juce::AttributedString paragraph;
    paragraph.setWordWrap (juce::AttributedString::byWord);
    paragraph.setJustification (juce::Justification::topLeft);
    paragraph.append (text, font, colour);

    juce::TextLayout layout;
    layout.createLayout (paragraph, width);
    return layout;
}

int layoutHeight (const juce::TextLayout& layout)
{
    // Rounding down would cut the bottom off the last line: 20.2 becomes 21, not 20.
    return (int) std::ceil (layout.getHeight());
}

} // namespace lk
