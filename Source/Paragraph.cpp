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

int paragraphHeight (const juce::String& text, const juce::Font& font, float width)
{
    return (int) std::ceil (layParagraph (text, font, juce::Colours::black, width).getHeight());
}

} // namespace lk
