/*
 * Gives the program its look: the palette, the fonts, labels and buttons sized to their text,
 * panels, the brand lockup, and a LookAndFeel that draws the framework's widgets to match. The
 * drawing code shares pal() for colours and uiFont() for the face, so a change to either reaches
 * panels, labels, buttons and menus together. Text is measured with textWidth() before it is
 * placed, and must be drawn in the font it was measured in, or fits and spacings no longer hold.
 * Little state is kept: the palette and two face names are statics made on first use, and a
 * FittedLabel remembers its last fit.
 */
#include "Theme.h"

#include "FileWriting.h"
#include "WindowRenderer.h"

#include <cmath>

namespace lk
{

const Palette& pal()
{
    // Built on the first call and never changed after, so the reference stays good for as long as
    // the program runs and callers may hold on to it while they draw.
    static const Palette p;
    return p;
}

//==============================================================================
namespace
{
    /** The face to ask for: the named family when the system has it, else the
        framework's default of that kind. Looked up once; the list does not change
        while the program runs. */
    juce::String chooseFace (const char* wanted, const juce::String& fallback)
    {
        // The match is on the exact family name, case included. Listing the installed faces is
        // costly, which is why the callers below keep the answer in a static.
        return juce::Font::findAllTypefaceNames().contains (wanted) ? juce::String (wanted) : fallback;
    }

    const juce::String& sansFace()
    {
        static const juce::String name = chooseFace ("DejaVu Sans", juce::Font::getDefaultSansSerifFontName());
        return name;
    }

    const juce::String& monoFace()
    {
        static const juce::String name = chooseFace ("DejaVu Sans Mono", juce::Font::getDefaultMonospacedFontName());
        return name;
    }

    /** Draws (or with a null g only measures) text with extra space after every
        character; y is the baseline. Returns the width without the trailing space. */
    float tracked (juce::Graphics* g, float x, float y, const juce::String& text, const juce::Font& font, float tracking)
    {
        // The cursor stays fractional and only the drawn position is rounded, so rounding errors
        // do not add up: advances of 5.4 put characters at 0, 5, 11 and 16, where rounding each
        // advance would give 0, 5, 10 and 15.
        auto cursor = x;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto character = juce::String::charToString (p.getAndAdvance());

            // Characters are drawn in whatever font g holds, while the font argument only
            // measures. The caller must set the same font on g first, or the spacing will not suit
            // the letters.
            if (g != nullptr)
                g->drawSingleLineText (character, juce::roundToInt (cursor), juce::roundToInt (y),
                                       juce::Justification::left);

            cursor += textWidth (character, font) + tracking;
        }

        // The loop adds tracking after the last character too, so one is taken off here. For empty
        // text that would leave a negative width, hence the floor at 0.
        return juce::jmax (cursor - x - tracking, 0.0f);
    }

    const char* const productName = "Marl";
    const char* const strapline = "POWERED BY LARKSPUR";

    juce::Font nameFontFor (float s)    { return uiFont (s, true); }
    // The small line is 0.35 of the name's size but never under 6: size 20 gives 7, and below
    // about 17.1 the floor takes over. The tag's font on the next line follows the same rule at
    // 1.12 times that, 7.84 for size 20.
    juce::Font strapFontFor (float s)   { return uiFont (juce::jmax (0.35f * s, 6.0f), true); }
    juce::Font proFontFor (float s)     { return uiFont (juce::jmax (1.12f * 0.35f * s, 6.0f), true); }

    // A stroke one pixel wide is centred on its path, so a path on whole coordinates would smear
    // over two pixel rows. Moved in by half, an area from 0 to 100 is stroked along 0.5 and 99.5,
    // which fills exactly its first and last pixel. Tiny areas shrink to zero size, never to a
    // negative one.
    juce::Rectangle<float> insetHalf (juce::Rectangle<float> area)
    {
        return { area.getX() + 0.5f, area.getY() + 0.5f,
                 juce::jmax (area.getWidth() - 1.0f, 0.0f), juce::jmax (area.getHeight() - 1.0f, 0.0f) };
    }
}

juce::Font uiFont (float size, bool bold)
{
    return juce::Font (sansFace(), size, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font monoFont (float size, bool bold)
{
    // DejaVu names its upright style "Book": the face lookup falls back to the
    // family's first (upright) style when "Regular" is not there.
    return juce::Font (monoFace(), bold ? "Bold" : "Regular", size);
}

float textWidth (const juce::String& text, const juce::Font& font)
{
    if (text.isEmpty())
        return 0.0f;

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // The -1 takes in all the glyphs and the true counts white space, so a lone space or a
    // trailing one has its width. tracked() and the spaced labels depend on that.
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

// Both buttonWidthFor() and drawButtonText() take the font from here, so a caption is measured as
// it will be drawn.
juce::Font buttonFont()
{
    return uiFont (13.0f, true);
}

int buttonWidthFor (const juce::StringArray& captions, int atLeast)
{
    // As much air again as the inset, so a caption never sits against the edge.
    float widest = 0.0f;

    for (const auto& caption : captions)
        widest = juce::jmax (widest, textWidth (caption, buttonFont()));

    // drawButtonText() keeps one inset free on each side; the other two of the four are the spare
    // air. With no captions, or only empty ones, nothing is added and atLeast decides alone.
    const auto needed = widest > 0.0f ? (int) std::ceil (widest) + 4 * buttonTextInset : 0;
    return juce::jmax (atLeast, needed);
}

//==============================================================================
LabelFit fitLabel (const juce::String& text, int areaWidth, float size)
{
    // One pixel is held back so that a fit that is only just right does not touch the edge of its
    // area.
    const auto limit = (float) areaWidth - 1.0f;
    const auto fits = [limit] (const juce::String& candidate, const juce::Font& font)
    {
        return textWidth (candidate, font) <= limit;
    };

    juce::String spaced;
    // A thin space goes between letters to spread the label. None follows the last one, since
    // textWidth() would count it and a centred label would sit off to the left.
    const auto thinSpace = juce::String::charToString ((juce::juce_wchar) 0x2009);

    for (int i = 0; i < text.length(); ++i)
    {
        spaced += juce::String::charToString (text[i]);

        if (i < text.length() - 1)
            spaced += thinSpace;
    }

    spaced = spaced.toUpperCase();
    const auto plain = text.toUpperCase();

    // Spread lettering is preferred even at a slightly smaller size: for size 10 it is tried at
    // 10, 9.5, 9 and 8.5 before the thin spaces are given up.
    for (const auto step : { 0.0f, 0.5f, 1.0f, 1.5f })
    {
        const auto font = uiFont (size - step, true);

        if (fits (spaced, font))
            return { spaced, font };
    }

    // This font is the result only when size is below 7, where the loop after it never runs.
    auto font = uiFont (size - 1.5f, true);

    // Without the spaces, the search starts again from full size in half steps: 10, 9.5 and so on
    // down to 7. If even the last does not fit, that smallest font is returned anyway, so a caller
    // can get text wider than its area.
    for (auto s = size; s >= 7.0f; s -= 0.5f)
    {
        font = uiFont (s, true);

        if (fits (plain, font))
            break;
    }

    return { plain, font };
}

void drawFittedLabel (juce::Graphics& g, juce::Rectangle<int> area, const LabelFit& fit,
                      juce::Colour colour, juce::Justification justification)
{
    g.setColour (colour);
    g.setFont (fit.font);
    // The false turns off shortening with an ellipsis: the text was already fitted, and what is
    // still too wide is drawn as it is.
    g.drawText (fit.text, area.toFloat(), justification, false);
}

// Repaints with the same text, width and size reuse the stored fit instead of measuring again.
// Only the latest fit is kept, so one object should serve one label: two texts taking turns would
// be refitted each time. The reference points at the member, and the next call with other values
// overwrites what it shows.
const LabelFit& FittedLabel::fitFor (const juce::String& text, int areaWidth, float size)
{
    if (areaWidth != fittedWidth || size != fittedSize || text != fittedText)
    {
        fit = fitLabel (text, areaWidth, size);
        fittedText = text;
        fittedWidth = areaWidth;
        fittedSize = size;
    }

    return fit;
}

void FittedLabel::draw (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, juce::Colour colour,
                        float size, juce::Justification justification)
{
    drawFittedLabel (g, area, fitFor (text, area.getWidth(), size), colour, justification);
}

void drawLabel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text,
                juce::Colour colour, float size, juce::Justification justification)
{
    // Fits afresh on each call, which for size 10 can take 11 text layouts (4 spread, 7 plain).
    // FittedLabel does the same job for labels that are repainted often.
    drawFittedLabel (g, area, fitLabel (text, area.getWidth(), size), colour, justification);
}

void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, float radius)
{
    g.setGradientFill (juce::ColourGradient (pal().panelTop, area.getX(), area.getY(),
                                             pal().panelBottom, area.getX(), area.getBottom(), false));
    // The fill covers the whole area and the outline goes on afterwards, half a pixel in, so the
    // border lies on top of the fill and inside the area.
    g.fillRoundedRectangle (area, radius);
    g.setColour (pal().outline);
    g.drawRoundedRectangle (insetHalf (area), radius, 1.0f);
}

void drawPanelPage (juce::Graphics& g, int width, int height)
{
    const auto& p = pal();
    g.setGradientFill (juce::ColourGradient (p.page, 0.0f, 0.0f, p.window, 0.0f, (float) height, false));
    // Fills the whole clip region, not just width by height, so the accent line along the top has
    // to be drawn after it.
    g.fillAll();
    g.setColour (p.accentDark);
    g.fillRect (0, 0, width, 1);
}

void drawWell (juce::Graphics& g, juce::Rectangle<float> area, float radius)
{
    g.setColour (pal().well);
    g.fillRoundedRectangle (area, radius);
    g.setColour (pal().outline);
    g.drawRoundedRectangle (insetHalf (area), radius, 1.0f);
}

//==============================================================================
float lockupWidth (float size, float lead)
{
    // Must use the same fonts, tracking and lead as drawLockup(), whose return value this
    // foretells so that room can be kept before anything is drawn. The tag after the name does not
    // count towards the width in either.
    const auto nameWidth = textWidth (productName, nameFontFor (size));
    const auto strapWidth = tracked (nullptr, 0.0f, 0.0f, strapline, strapFontFor (size), 0.095f * size);
    return lead + juce::jmax (nameWidth, strapWidth);
}

float drawLockup (juce::Graphics& g, juce::Rectangle<float> area, float size, float markAmount,
                  float textOpacity, float lead)
{
    const auto s = size;
    const auto nameFont = nameFontFor (s);
    const auto strapFont = strapFontFor (s);
    const auto proFont = proFontFor (s);

    const auto strapTracking = 0.095f * s;
    const auto nameWidth = textWidth (productName, nameFont);
    const auto strapWidth = tracked (nullptr, 0.0f, 0.0f, strapline, strapFont, strapTracking);
    const auto proTracking = 1.1f * strapTracking;
    const auto proWidth = tracked (nullptr, 0.0f, 0.0f, "PRO", proFont, proTracking);
    const auto textW = juce::jmax (strapWidth, nameWidth);
    const auto capHeight = 0.72f * nameFont.getHeight();
    const auto gap = 0.2f * s;
    const auto strapHeight = strapFont.getHeight();

    // The name's capitals, the gap and the small line are centred as one block. For size 20 in an
    // area 60 high from y 0 they take 14.4 + 4 + 7 = 25.4, so top is 17.3, the middle of the
    // capitals 24.5 and the baseline 31.7.
    const auto top = area.getY() + area.getHeight() / 2.0f - (gap + capHeight + strapHeight) / 2.0f;
    const auto midline = top + capHeight / 2.0f;
    const auto baseline = top + capHeight;

    // The mark: 52 bars under a swelling envelope, with a clearing around the tag.
    const auto markLeft = area.getX() - 0.4f * s;
    // The bars share 52 equal slots from 0.4 of the size left of the area to the end of the
    // returned width, each centred in its slot. The mark therefore starts outside the area, 8
    // pixels to its left at size 20, and the caller must leave room there.
    const auto step = (area.getX() + textW + lead - markLeft) / 52.0f;
    const auto barWidth = juce::jmax (0.2f * step, 0.8f);
    const auto proX = area.getX() + nameWidth + 0.3f * s;
    const auto proCentre = proX + proWidth / 2.0f;
    const auto clearance = 0.22f * s + proWidth / 2.0f;
    // The amount scales the bars about the midline and is held to 0..1. At full amount and size 20
    // the half height can reach 2 + 7.2 = 9.2 pixels.
    const auto amp = juce::jlimit (0.0f, 1.0f, markAmount) * (0.1f * s + capHeight / 2.0f);
    const auto pi = juce::MathConstants<float>::pi;

    for (int i = 0; i < 52; ++i)
    {
        const auto t = (float) i / 51.0f;
        const auto env = std::pow (std::sin (pi * t), 0.7f);
        const auto wobble = std::sin (4.1f * pi * t + 0.7f);
        // Derived from the bar's index alone, with no random source, so repeated repaints draw the
        // same pattern and the mark does not flicker.
        const auto jitter = std::sin (2.399963f * (float) i);
        const auto cx = markLeft + ((float) i + 0.5f) * step;
        // Bars vanish within 0.55 of the clearance from the tag's centre and are at full strength
        // from 1.0 of it on. At 0.775 the result is (0.775 - 0.55) / 0.45 = 0.5.
        const auto fade = juce::jlimit (0.0f, 1.0f, (std::abs (cx - proCentre) / clearance - 0.55f) / 0.45f);

        if (fade <= 0.001f)
            continue;

        // u runs from near 0 in the middle to 1 at the outer bars, so opacity falls from about 0.4
        // to 0.4 * 0.25 = 0.1, before the fade around the tag is applied.
        const auto u = 2.0f * std::abs (t - 0.5f);
        const auto alpha = 0.4f * (1.0f - 0.75f * u * u) * fade;
        const auto alphaByte = alpha <= 0.0f ? 0 : (alpha >= 1.0f ? 255 : juce::roundToInt (alpha * 255.0f));
        const auto hh = juce::jmax (juce::jlimit (0.12f, 1.0f, (0.55f + 0.45f * env) * (0.4f + 0.6f * std::abs (wobble))
                                                                   * (0.78f + 0.22f * std::abs (jitter)))
                                        * amp,
                                    0.5f);

        g.setColour (atAlpha (pal().brightGreen, (juce::uint8) alphaByte));
        g.fillRoundedRectangle (cx - barWidth / 2.0f, midline - hh, barWidth, 2.0f * hh, barWidth / 2.0f);
    }

    // The text comes after the bars so that it lies over them. The opacity applies to the text
    // only, so the mark can be shown without it.
    if (textOpacity > 0.001f)
    {
        const juce::String name (productName);
        const auto first = name.substring (0, 1);

        g.setFont (nameFont);
        g.setColour (alphaTimes (pal().accent, textOpacity));
        g.drawSingleLineText (first, juce::roundToInt (area.getX()), juce::roundToInt (baseline));
        g.setColour (alphaTimes (pal().text, textOpacity));
        // The name is drawn in two pieces to give its first letter the accent colour; the rest
        // starts where that letter's measured width ends.
        g.drawSingleLineText (name.substring (1), juce::roundToInt (area.getX() + textWidth (first, nameFont)),
                              juce::roundToInt (baseline));

        g.setFont (proFont);
        g.setColour (alphaTimes (pal().accent, 0.95f * textOpacity));
        // The baseline is set below the capitals' midline by 0.34 of the tag's height, about 2.7
        // pixels at size 20, which centres the tag on the name and in the clearing. g was given
        // proFont just before, as tracked() needs.
        tracked (&g, proX, midline + 0.34f * proFont.getHeight(), "PRO", proFont, proTracking);

        g.setFont (strapFont);
        g.setColour (alphaTimes (pal().dim, textOpacity));
        tracked (&g, area.getX(), top + capHeight + gap + 0.78f * strapHeight, strapline, strapFont, strapTracking);
    }

    // The same width whatever the mark amount and text opacity, so a layout built on it does not
    // move while either changes.
    return textW + lead;
}

int topBarLockupSpan()
{
    // The size 20 and the lead 46 are repeated in markPicture(); change them together, or the
    // picture's width no longer suits the lockup drawn in it.
    return (int) std::ceil (lockupWidth (20.0f, 46.0f)) + 20;
}

juce::Image markPicture()
{
    const auto span = topBarLockupSpan();
    juce::Image image (juce::Image::ARGB, span + 40, 60, true);
    juce::Graphics g (image);
    drawPanel (g, { 0.0f, 0.0f, (float) (span + 40), 60.0f }, 0.0f);
    // drawLockup() uses only the x, y and height of its area. Starting at 30 leaves the bars their
    // 8 pixels on the left, and as the image is 60 wider than the rounded-up lockup, at least 30
    // remain on the right.
    drawLockup (g, { 30.0f, 0.0f, (float) juce::jmax (span + 20 - 30, 0), 60.0f }, 20.0f, 1.0f, 1.0f, 46.0f);
    return image;
}

//==============================================================================
bool writePng (const juce::Image& image, const juce::File& file, juce::String& error)
{
    // Written whole beside the target and then put in its place, so a failed picture
    // leaves neither a cut-short PNG nor a missing old one.
    FileWrite write (file, writingFileFor (file));
    juce::PNGImageFormat png;

    // The order matters and the first failure stops the rest: the target is replaced only after
    // the stream opened, the picture was encoded and finish() succeeded. The error text is set
    // only on failure and otherwise left as it was.
    if (! write.openedOk() || ! png.writeImageToStream (image, write) || ! write.finish() || ! write.putInPlace())
    {
        error = "Could not write the picture " + file.getFullPathName() + ".";
        return false;
    }

    return true;
}

//==============================================================================
LookAndFeel::LookAndFeel()
{
    const auto& p = pal();
    setColour (juce::ResizableWindow::backgroundColourId, p.window);
    setColour (juce::TextEditor::backgroundColourId, p.well);
    setColour (juce::TextEditor::textColourId, p.text);
    // An alpha of 0x4c, about 30 percent, lets the well show through the selection behind the
    // text.
    setColour (juce::TextEditor::highlightColourId, atAlpha (p.accent, 0x4c));
    setColour (juce::TextEditor::focusedOutlineColourId, p.accent);
    setColour (juce::TextEditor::outlineColourId, p.outline);
    setColour (juce::CaretComponent::caretColourId, p.accent);
    setColour (juce::PopupMenu::backgroundColourId, p.panelTop);
    setColour (juce::PopupMenu::textColourId, p.text);
    setColour (juce::PopupMenu::headerTextColourId, p.dim);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, p.accentDark);
    setColour (juce::PopupMenu::highlightedTextColourId, p.text);
}

juce::AlertWindow* LookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                  const juce::String& button1, const juce::String& button2,
                                                  const juce::String& button3, juce::MessageBoxIconType iconType,
                                                  int numButtons, juce::Component* associatedComponent)
{
    // A box with a single button asks nothing, so the framework's own version serves. From here on
    // count is 2 or 3, which the plain else further down relies on.
    if (numButtons < 2)
        return LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, iconType,
                                                  numButtons, associatedComponent);

    // The answer codes stay the framework's (two buttons: 1, 0; three: 1, 2, 0), so the
    // one answer mapping of the questions holds whatever look draws the box.
    const juce::String texts[] = { button1, button2, button3 };
    const auto count = juce::jmin (numButtons, 3);
    const auto letterOf = [] (const juce::String& text) { return juce::CharacterFunctions::toLowerCase (text[0]); };

    // A button answers to its first letter only when no other button shares it; otherwise it gets
    // an empty key press, which matches no key. With "Continue" and "Cancel" neither answers to C,
    // so a letter can't pick the wrong one.
    const auto letterKey = [&] (int index)
    {
        for (int other = 0; other < count; ++other)
            if (other != index && letterOf (texts[other]) == letterOf (texts[index]))
                return juce::KeyPress();

        return juce::KeyPress ((int) letterOf (texts[index]), 0, 0);
    };

    // Returned as a raw pointer, as the framework's method demands: the caller takes the box over
    // and has to delete it.
    auto* box = new juce::AlertWindow (title, message, iconType, associatedComponent);

    if (count == 2)
    {
        box->addButton (button1, 1, juce::KeyPress (juce::KeyPress::returnKey), letterKey (0));
        box->addButton (button2, 0, juce::KeyPress (juce::KeyPress::escapeKey), letterKey (1));
    }
    else
    {
        // With three choices no button answers to Return, so a stray press decides nothing. The
        // third has only Escape, yet its first letter still counts in the clash test for the other
        // two.
        box->addButton (button1, 1, letterKey (0));
        box->addButton (button2, 2, letterKey (1));
        box->addButton (button3, 0, juce::KeyPress (juce::KeyPress::escapeKey));
    }

    return box;
}

void LookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                juce::TextLayout& textLayout)
{
    // The framework's box, face and text as they are; only the icon moves: the
    // framework draws it larger than the box's corner and lets the corner cut it.
    constexpr float cornerSize = 4.0f;
    constexpr int iconColumn = 80; // the width the alert window keeps free for the icon
    juce::ignoreUnused (textArea);

    // The outline is stroked before the background: half of its 2 pixels falls outside the box,
    // and the fill, which starts one pixel in, covers anything further inside. The clip then keeps
    // the icon and text off the border.
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    auto iconSpaceUsed = 0;

    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        // Level with the title, inside the icon column and clear of the buttons below.
        const auto size = juce::jlimit (0, 52, bounds.getHeight() - getAlertWindowButtonHeight() - 40);
        const juce::Rectangle<float> iconRect ((float) (bounds.getX() + (iconColumn - size) / 2), 24.0f,
                                               (float) size, (float) size);
        juce::Path icon;
        char character;
        juce::Colour colour;

        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            character = '!';
            icon.addTriangle (iconRect.getCentreX(), iconRect.getY(), iconRect.getRight(), iconRect.getBottom(),
                              iconRect.getX(), iconRect.getBottom());
            // Rounded before the character joins the path, so that only the triangle's corners are
            // softened.
            icon = icon.createPathWithRoundedCorners (5.0f);
            // The alpha 0x66 is 102 of 255, the same 0.4 the round icons are given below.
            colour = juce::Colour (0x66ff2a00);
        }
        else
        {
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (iconRect);
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);
        }

        juce::GlyphArrangement glyph;
        glyph.addFittedText ({ iconRect.getHeight() * 0.9f, juce::Font::bold }, juce::String::charToString ((juce::juce_wchar) (juce::uint8) character),
                             iconRect.getX(), iconRect.getY(), iconRect.getWidth(), iconRect.getHeight(),
                             juce::Justification::centred, false);
        glyph.createPath (icon);
        // The character's outline was added to the same path as the shape. Even-odd filling turns
        // it into a hole, so the box's background shows through as the letter; non-zero winding
        // could fill it in.
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);

        iconSpaceUsed = iconColumn;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    const juce::Rectangle<int> alertBounds (bounds.getX() + iconSpaceUsed, 30, bounds.getWidth(),
                                            bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, alertBounds.toFloat());
}

void LookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                 bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                 bool isMouseOver, bool isMouseDown)
{
    // The bar is narrowed by 2 pixels on each side across its direction only: a vertical bar 12
    // wide is drawn 8 wide, while its length and the thumb's position stay as the framework gave
    // them.
    const auto dx = isScrollbarVertical ? 2 : 0;
    const auto dy = isScrollbarVertical ? 0 : 2;
    const auto inset = [dx, dy] (int rx, int ry, int rw, int rh)
    {
        return juce::Rectangle<int> (rx + dx, ry + dy, juce::jmax (rw - 2 * dx, 0), juce::jmax (rh - 2 * dy, 0)).toFloat();
    };

    g.setColour (atAlpha (pal().well, 0x8c));
    g.fillRoundedRectangle (inset (x, y, width, height), 3.0f);

    // With no thumb to show, the track alone is left.
    if (thumbSize <= 0)
        return;

    const auto thumb = isScrollbarVertical ? inset (x, thumbStartPosition, width, thumbSize)
                                           : inset (thumbStartPosition, y, thumbSize, height);

    g.setColour (isMouseDown ? pal().accent : isMouseOver ? atAlpha (pal().accent, 0xb2) : atAlpha (pal().dim, 0x8c));
    g.fillRoundedRectangle (thumb, 3.0f);
}

void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                        bool highlighted, bool down)
{
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));
    const auto corner = 10.0f;
    const auto& p = pal();

    // A disabled button is drawn flat and returns here, so toggle, hover and press have no effect
    // on it.
    if (! button.isEnabled())
    {
        g.setColour (p.panelBottom);
        g.fillRoundedRectangle (r, corner);
        g.setColour (atAlpha (p.outline, 0x99));
        g.drawRoundedRectangle (r, corner, 1.0f);
        return;
    }

    // A button counts as lit through its accent-like colour or its toggle. The first wins when
    // both hold: it keeps the bright accent, while one that is only toggled on gets the dark one.
    const auto accentLike = isAccentLike (backgroundColour);
    const auto lit = accentLike || button.getToggleState();
    const auto sheen = [&] (float heightFraction, juce::uint8 alpha)
    {
        juce::Path path;
        // The highlight lies 1.5 pixels inside the body at the sides, from 2 to 98 on a button 100
        // wide, and its radius of 8.5 is the body's 10 less that inset. Only the top corners are
        // rounded, as it ends partway down.
        path.addRoundedRectangle (2.0f, 1.5f, juce::jmax (w - 1.0f, 0.0f) - 3.0f, heightFraction * r.getHeight(),
                                  8.5f, 8.5f, true, true, false, false);
        // The alpha is typed as a byte to select the 0..255 overload of withAlpha(); a float would
        // be read as 0..1. 0x24 is about 14 percent.
        g.setColour (juce::Colours::white.withAlpha (alpha));
        g.fillPath (path);
    };

    juce::Colour from, to, edge;

    if (lit)
    {
        // Press or hover shifts the base first, and both gradient ends and the edge derive from
        // it, so the whole button moves together. Press is tested first because a pressed button
        // is usually hovered too.
        auto base = accentLike ? p.accent : p.accentDark;

        if (down)
            base = darkerBy (base, 0.22f);
        else if (highlighted)
            base = brighterBy (base, 0.14f);

        from = brighterBy (base, 0.16f);
        to = darkerBy (base, 0.14f);
        edge = darkerBy (base, 0.35f);
    }
    else
    {
        // Pressed, both ends come from the darker panel colour and the light upper half goes,
        // which makes the button look pushed in. Hover lifts only the top and the edge.
        from = down ? darkerBy (p.panelBottom, 0.12f) : brighterBy (p.panelTop, highlighted ? 0.14f : 0.03f);
        to = down ? darkerBy (p.panelBottom, 0.18f) : darkerBy (p.panelBottom, 0.06f);
        edge = highlighted ? brighterBy (p.outline, 0.25f) : p.outline;
    }

    g.setGradientFill (juce::ColourGradient (from, 0.5f, 0.5f, to, 0.5f, 0.5f + r.getHeight(), false));
    g.fillRoundedRectangle (r, corner);

    // No sheen while pressed, for the same sunken look. The edge is stroked after it, so the
    // highlight never covers the border.
    if (! down)
    {
        if (lit)
            sheen (0.45f, 0x24);
        else
            sheen (0.5f, highlighted ? 0x0e : 0x09);
    }

    g.setColour (edge);
    g.drawRoundedRectangle (r, corner, 1.0f);
}

void LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Being disabled outranks the toggle state. Hover and press arrive as the two unnamed flags
    // and change only the background.
    const auto colour = ! button.isEnabled() ? pal().faint
                        : button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                                     : juce::TextButton::textColourOffId);
    g.setColour (colour);
    g.setFont (buttonFont());
    g.drawText (button.getButtonText(),
                juce::Rectangle<int> (buttonTextInset, 0, juce::jmax (button.getWidth() - 2 * buttonTextInset, 0),
                                      juce::jmax (button.getHeight(), 0)),
                juce::Justification::centred, false);
}

void LookAndFeel::drawMenuBarBackground (juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    g.setColour (pal().page);
    g.fillRect (0, 0, width, height);
    g.setColour (pal().outline);
    g.fillRect (0, height - 1, width, 1);
}

std::unique_ptr<juce::LowLevelGraphicsContext> LookAndFeel::createGraphicsContext (const juce::Image& imageToRenderOn,
                                                                                  juce::Point<int> origin,
                                                                                  const juce::RectangleList<int>& initialClip)
{
    // Whatever asks this look for a context to paint an image gets the program's own renderer,
    // with the image, origin and clip passed on unchanged.
    return std::make_unique<WindowRenderer> (imageToRenderOn, origin, initialClip);
}

juce::Font LookAndFeel::getMenuBarFont (juce::MenuBarComponent&, int, const juce::String&)
{
    return uiFont (14.0f, false);
}

void LookAndFeel::drawMenuBarItem (juce::Graphics& g, int width, int height, int itemIndex, const juce::String& itemText,
                                   bool isMouseOverItem, bool isMenuOpen, bool, juce::MenuBarComponent& menuBar)
{
    const auto lit = isMouseOverItem || isMenuOpen;

    if (lit)
    {
        g.setColour (isMenuOpen ? pal().accentDark : pal().panelTop);
        // For an item 24 high the highlight runs from 3 to 20, clear of the line
        // drawMenuBarBackground() puts along the bottom row.
        g.fillRoundedRectangle (2.0f, 3.0f, (float) width - 4.0f, (float) height - 7.0f, 6.0f);
    }

    g.setColour (lit ? pal().text : pal().dim);
    g.setFont (getMenuBarFont (menuBar, itemIndex, itemText));
    g.drawFittedText (itemText, 0, 0, width, height - 2, juce::Justification::centred, 1);
}

} // namespace lk
