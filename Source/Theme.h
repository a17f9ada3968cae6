// The look of every window: the palette, the two faces, the drawing helpers
// (panel, well, spaced label, logo lockup) and the look-and-feel that puts the
// palette into the framework's stock widgets.
//
// Threads: painting runs on the message thread. pal() may be called from any
// thread (its one instance is built under the language's static-init guard and
// is read-only afterwards); the font and text helpers are message-thread only.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lk
{

//==============================================================================
/** The nineteen colours of the look. Nothing ever changes them. */
struct Palette
{
    juce::Colour page        { 0xff17181c };
    juce::Colour window      { 0xff0e0f11 };
    juce::Colour panelTop    { 0xff202126 };
    juce::Colour panelBottom { 0xff191a1e };
    juce::Colour outline     { 0xff2c2d33 };
    juce::Colour shade       { 0xff15161a };
    juce::Colour well        { 0xff0c0d10 };
    juce::Colour text        { 0xffece8e1 };
    juce::Colour dim         { 0xff8e8c93 };
    juce::Colour faint       { 0xff55555c };
    juce::Colour accent      { 0xfff2a94e };
    juce::Colour accentDark  { 0xff7a5a33 };
    juce::Colour good        { 0xff72c27a };
    juce::Colour warn        { 0xffe9b54a };
    juce::Colour bad         { 0xffe3654f };
    juce::Colour blue        { 0xff4f8fae };
    juce::Colour deepBlue    { 0xff31576b };
    juce::Colour bronze      { 0xffa8743a };
    juce::Colour brightGreen { 0xff39f582 };
};

/** The one palette, built on the first call. */
const Palette& pal();

//==============================================================================
// The colour arithmetic the painters use (the framework's own rules).

/** Each of red, green and blue becomes 255 - (255 - c) / (1 + amount); alpha kept. */
inline juce::Colour brighterBy (juce::Colour c, float amount)    { return c.brighter (amount); }

/** Each of red, green and blue becomes c / (1 + amount); alpha kept. */
inline juce::Colour darkerBy (juce::Colour c, float amount)      { return c.darker (amount); }

/** The colour's red, green and blue with this alpha byte. */
inline juce::Colour atAlpha (juce::Colour c, juce::uint8 alpha)  { return c.withAlpha (alpha); }

/** The alpha byte times o, rounded and capped at 255. */
inline juce::Colour alphaTimes (juce::Colour c, float o)         { return c.withMultipliedAlpha (juce::jmax (0.0f, o)); }

//==============================================================================
/** The sans-serif face (DejaVu Sans where installed) at this height. */
juce::Font uiFont (float size, bool bold);

/** The monospaced face (DejaVu Sans Mono where installed) at this height. */
juce::Font monoFont (float size, bool bold);

/** The width of a string in a font: its glyphs' bounding box laid out on one line.
    Every geometry that follows text goes through here, never through copied numbers. */
float textWidth (const juce::String& text, const juce::Font& font);

/** The face a text button's caption is drawn in. */
juce::Font buttonFont();

/** How far a caption keeps from each side edge of its button. */
constexpr int buttonTextInset = 6;

/** The width a text button needs so that each of its captions is drawn whole with
    room either side, and never less than atLeast (the width its layout gives it). */
int buttonWidthFor (const juce::StringArray& captions, int atLeast);

//==============================================================================
/** The string and font a label ends up with for an area width. Measuring is the
    costly part of a label, so a control that paints often keeps its fit and only
    asks again when its text, size or width changes. */
struct LabelFit
{
    juce::String text;
    juce::Font font;
};

/** A label's fit kept between paints: refitted only when the text, the width or the
    size changes. One per label that a component paints. */
class FittedLabel
{
public:
    const LabelFit& fitFor (const juce::String& text, int areaWidth, float size);

    void draw (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, juce::Colour colour,
               float size, juce::Justification justification);

private:
    LabelFit fit;
    juce::String fittedText;
    int fittedWidth = -1;
    float fittedSize = -1.0f;
};

/** Chooses the spaced capitals, then smaller spaced ones, then plain capitals, that fit. */
LabelFit fitLabel (const juce::String& text, int areaWidth, float size);

/** Draws a fitted label into the area on one line, without an ellipsis. */
void drawFittedLabel (juce::Graphics& g, juce::Rectangle<int> area, const LabelFit& fit,
                      juce::Colour colour, juce::Justification justification);

/** One line of small letter-spaced capitals fitted to the area. */
void drawLabel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text,
                juce::Colour colour, float size, juce::Justification justification);

/** A raised panel: a top-to-bottom gradient and a 1-px outline. */
void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, float radius);

/** The page under a docked panel (the strip, the export panel): the page-to-window
    gradient over its height, with the accent's 1-px line along its top edge. */
void drawPanelPage (juce::Graphics& g, int width, int height);

/** A recessed well: flat fill and a 1-px outline. */
void drawWell (juce::Graphics& g, juce::Rectangle<float> area, float radius);

/** The width drawLockup takes for these arguments, without drawing. */
float lockupWidth (float size, float lead);

/** The logo lockup: the bar mark, the name with its "PRO" tag and the strapline.
    Starts at area's left and is centred on it vertically; returns lockupWidth (size, lead). */
float drawLockup (juce::Graphics& g, juce::Rectangle<float> area, float size, float markAmount,
                  float textOpacity, float lead);

/** The width the main window's top bar keeps for its lockup (size 20, lead 46). */
int topBarLockupSpan();

/** The "--markshot" picture: a panel with the lockup as the top bar draws it. */
juce::Image markPicture();

//==============================================================================
/** Writes an image as a PNG file, replacing the file once the picture is whole. False,
    with a sentence for the user, when the file cannot be written. Serves every picture
    mode. */
bool writePng (const juce::Image& image, const juce::File& file, juce::String& error);

//==============================================================================
/** The application's one look: the framework's dark fourth-generation look with the
    palette in its colour table, and its own buttons, scrollbars and menu bar. */
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    LookAndFeel();
    ~LookAndFeel() override = default;

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar,
                                juce::MenuBarComponent&) override;

    juce::Font getMenuBarFont (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;

    void drawMenuBarItem (juce::Graphics&, int width, int height, int itemIndex, const juce::String& itemText,
                          bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar,
                          juce::MenuBarComponent&) override;

    /** The framework's alert window, except that a button gets its first letter as a key
        only when no other button of the box starts with that letter: in "Save",
        "Close without saving", "Cancel" a C meant for Cancel must not throw the session
        away. */
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;

    /** The framework's alert box, with its icon drawn whole inside the box's icon column
        rather than cut off by the box's top-left corner. */
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;

    /** The windows' renderer (WindowRenderer): the framework's, copying opaque pictures by rows. */
    std::unique_ptr<juce::LowLevelGraphicsContext> createGraphicsContext (const juce::Image& imageToRenderOn,
                                                                          juce::Point<int> origin,
                                                                          const juce::RectangleList<int>& initialClip) override;

    /** True for a button colour the look treats as the accent (a panel lights a button so). */
    static bool isAccentLike (juce::Colour c) noexcept   { return c.getRed() > 200 && c.getGreen() > 120; }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel)
};

} // namespace lk
