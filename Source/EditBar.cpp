/*
 * Turns mouse, wheel and key input into callbacks, lays out and paints the panel, and renders bars
 * into images. dialCell supplies the cell geometry, so hit testing and painting agree on where a
 * dial is. A press on Volume or Spacing toggles `armed`, and the wheel reaches onTurn only while a
 * dial is armed; a press on Noise or Plosive disarms first and is then reported as a click. Each
 * action button runs its own callback and then onDone, while Apply runs onDone alone.
 */
#include "EditBar.h"

#include "Controls.h"
#include "Theme.h"

#include <cmath>

namespace lk
{

// Other code depends on the row order: paint looks a hint up as dials[armed - 1], so an id must be
// its row index plus one, and isDialEnabled takes row 1 to be Spacing. The id, not the row,
// indexes `values`.
const EditBar::DialRow EditBar::dials[4] = {
    { Volume,  "Volume",  "scroll to raise or lower this clip" },
    { Spacing, "Spacing", "scroll to lengthen or shorten this pause" },
    { Noise,   "Noise",   "click again for more" },
    { Plosive, "Plosive", "click again for more" },
};

namespace
{
    const juce::String middleDot (juce::CharPointer_UTF8 ("  \xc2\xb7  "));

    // The second button row ends at 70 + 34 = 104, which leaves 8 px above the cells. paintDial
    // starts its text at a literal 117, 5 px below this, so the two must move together.
    constexpr int cellTop = 112;

    /** A hint on one line, narrowed a little rather than cut when it does not fit, so its
        end ("esc to stop") is never lost. */
    void drawHint (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
    {
        g.drawFittedText (text, area, juce::Justification::centredRight, 1, 0.8f);
    }
}

//==============================================================================
juce::String EditBar::lengthTextFor (double pauseSeconds, bool hasSelection)
{
    if (! hasSelection)
        return "cursor";

    // The unit is chosen before rounding: 0.4567 s reads "457 ms" and 0.9996 s still reads "1000
    // ms".
    if (pauseSeconds < 1.0)
        return juce::String ((juce::int64) std::round (pauseSeconds * 1000.0)) + " ms";

    return juce::String (pauseSeconds, 2) + " s";
}

juce::String EditBar::gainText (double clipGainDb)
{
    // A gain that reads as 0.0 is shown without a sign either way.
    const auto shown = std::abs (clipGainDb) < 0.05 ? 0.0 : clipGainDb;
    return (clipGainDb > 0.049 ? "+" : "") + juce::String (shown, 1) + " dB";
}

int EditBar::wheelSteps (const juce::MouseWheelDetails& wheel)
{
    if (std::abs (wheel.deltaY) < 1.0e-4f)
        return 0;

    // Smooth devices send many small deltas, so the size counts: 0.25 gives 1.5, rounded to 2
    // steps, and anything under a twelfth rounds to 0.
    if (wheel.isSmooth)
        return (int) std::round ((double) wheel.deltaY * 6.0);

    // A notched wheel gives one step an event, whatever size the system reports for the notch.
    return wheel.deltaY > 0.0f ? 1 : -1;
}

//==============================================================================
EditBar::EditBar (double pauseSeconds, double clipGainDb, bool selection)
    : hasSelection (selection)
{
    for (auto* b : { &cutButton, &copyButton, &pasteButton, &exportButton, &deleteButton, &roomToneButton,
                     &rerecordButton, &applyButton })
    {
        // A button that took the focus on a click would leave keyPressed without Escape and the
        // keys meant for onKey.
        b->setWantsKeyboardFocus (false);
        addAndMakeVisible (*b);
    }

    lengthText = lengthTextFor (pauseSeconds, hasSelection);
    values[Volume] = hasSelection ? gainText (clipGainDb) : juce::String ("--");
    values[Spacing] = "--";
    // paintDial compares against the exact word "none" to tell an unused repair from an applied
    // one, so the two must change together.
    values[Noise] = values[Plosive] = hasSelection ? "none" : "--";

    const auto& p = pal();
    deleteButton.setColour (juce::TextButton::buttonColourId, p.accent);
    deleteButton.setColour (juce::TextButton::textColourOffId, p.page);

    wire (cutButton, &EditBar::onCut);
    wire (copyButton, &EditBar::onCopy);
    wire (pasteButton, &EditBar::onPaste);
    wire (exportButton, &EditBar::onExport);
    wire (deleteButton, &EditBar::onDelete);
    wire (roomToneButton, &EditBar::onRoomTone);
    wire (rerecordButton, &EditBar::onRerecord);
    applyButton.onClick = [this]
    {
        if (onDone != nullptr)
            onDone();
    };

    // The bar can't see the clipboard, so Paste waits for the owner to enable it.
    pasteButton.setEnabled (false);

    if (! hasSelection)
    {
        for (auto* b : { &cutButton, &copyButton, &exportButton, &deleteButton, &roomToneButton })
            b->setEnabled (false);

        deleteButton.setColour (juce::TextButton::buttonColourId, p.panelTop);
        deleteButton.setColour (juce::TextButton::textColourOffId, p.text);
    }

    setSize (432, 220);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);
}

EditBar::~EditBar() = default;

// The button keeps a pointer to the member, not a copy of the function, so the owner may set or
// replace the callback after the bar is built.
void EditBar::wire (juce::TextButton& button, std::function<void()> EditBar::* action)
{
    // The action first, then the visit's end: the owner commits what the action did.
    button.onClick = [this, action]
    {
        // The action may delete the bar, for instance by closing whatever holds it. `this` can't
        // be read after that, so onDone is reached only through this pointer's check.
        const juce::Component::SafePointer<EditBar> alive (this);

        if (auto& f = this->*action; f != nullptr)
            f();

        if (alive != nullptr && onDone != nullptr)
            onDone();
    };
}

//==============================================================================
juce::Rectangle<int> EditBar::dialCell (int row) const
{
    // At 432 x 220: q = 408 / 4 = 102, t = 220 - 148 = 72 and ch = 56, so row 1 covers x 114 to
    // 210 and y 112 to 168, 8 px above Apply. A panel 164 px high or less gets cells of height 0
    // rather than a negative one.
    const auto q = juce::jmax (0, getWidth() - 24) / 4;
    const auto t = getHeight() - 104 > 44 ? getHeight() - 148 : 0;
    const auto ch = juce::jmax (16, t) - 16;
    return { 12 + row * q, cellTop, q - 6, ch };
}

int EditBar::dialAt (juce::Point<int> position) const
{
    for (int i = 0; i < 4; ++i)
        if (dialCell (i).contains (position))
            return i;

    return -1;
}

void EditBar::mouseMove (const juce::MouseEvent& e)
{
    const auto now = dialAt (e.getPosition());

    if (now != hover)
    {
        hover = now;
        repaint();
    }
}

void EditBar::mouseExit (const juce::MouseEvent&)
{
    if (hover >= 0)
    {
        hover = -1;
        repaint();
    }
}

void EditBar::arm (int dial)
{
    jassert (dial == 0 || dial == Volume || dial == Spacing); // only these two are ever armed
    // Set before the call, so the owner's handler sees the new state. Going straight from Volume
    // to Spacing reports just the new dial, with no 0 in between.
    armed = dial;

    if (onArm != nullptr)
        onArm ((Dial) armed);
}

void EditBar::mouseDown (const juce::MouseEvent& e)
{
    const auto i = dialAt (e.getPosition());

    if (i < 0 || ! isDialEnabled (i))
        return;

    const auto d = dials[i].id;

    if (d == Volume || d == Spacing)
    {
        const auto next = armed == d ? 0 : d;

        // The warning came from an earlier turn and would cover the new dial's hint, as paint
        // gives it precedence.
        if (warning.isNotEmpty())
        {
            warning.clear();
            repaint();
        }

        arm (next);
    }
    else
    {
        // The owner hears onArm (0) before onDialClick, so it can settle the armed dial before a
        // repair starts.
        if (armed != 0)
            arm (0);

        if (onDialClick != nullptr)
            onDialClick ((Dial) d);
    }

    // A bar drawn off screen (the picture modes) has no focus to take.
    if (isShowing())
        grabKeyboardFocus();

    repaint();
}

void EditBar::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Without an armed dial a stray scroll over the bar changes nothing; with one, the pointer
    // need not be over that dial.
    if (armed == 0)
        return;

    const auto steps = wheelSteps (wheel);

    if (steps != 0 && onTurn != nullptr)
        onTurn ((Dial) armed, steps);
}

bool EditBar::keyPressed (const juce::KeyPress& key)
{
    // The first Escape is used up by disarming. With nothing armed it goes to onKey like other
    // keys, and a false from there passes it on to the parent.
    if (armed != 0 && key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        arm (0);
        repaint();
        return true;
    }

    return onKey != nullptr ? onKey (key) : false;
}

//==============================================================================
void EditBar::resized()
{
    const auto cw = juce::jmax (0, getWidth() - 24);

    // `remaining` keeps a row inside the panel: gaps and buttons shrink to 0 as it runs out
    // instead of going negative.
    auto row = [cw] (std::initializer_list<juce::TextButton*> buttons, int y, int bw)
    {
        auto x = 12;
        auto remaining = cw;

        for (auto* b : buttons)
        {
            if (b != *buttons.begin())
            {
                const auto gap = juce::jmin (6, remaining);
                x += gap;
                remaining -= gap;
            }

            const auto w = juce::jmax (0, juce::jmin (bw, remaining));
            b->setBounds (x, y, w, 34);
            x += w;
            remaining -= w;
        }
    };

    // 18 is three 6 px gaps, and the 12 below is two. At width 432 the first row gets (408 - 18) /
    // 4 = 97 px a button, the second (408 - 12) / 3 = 132.
    row ({ &cutButton, &copyButton, &pasteButton, &exportButton }, 34, (cw - 18) / 4);
    row ({ &deleteButton, &roomToneButton, &rerecordButton }, 70, (cw - 12) / 3);

    const auto bottom = juce::jmax (0, getHeight() - 20);
    const auto ah = juce::jmin (34, bottom);
    applyButton.setBounds (12, bottom - ah + 10, cw, ah);
}

void EditBar::paint (juce::Graphics& g)
{
    const auto& p = pal();
    const auto W = getWidth();
    const auto H = getHeight();

    // Half a pixel in on each side puts the 1 px outline on whole pixels instead of blurring it
    // over two.
    const juce::Rectangle<float> frame (0.5f, 0.5f, (float) juce::jmax (W - 1, 0), (float) juce::jmax (H - 1, 0));
    g.setGradientFill (juce::ColourGradient (brighterBy (p.panelTop, 0.05f), 0.0f, 0.0f, p.panelBottom, 0.0f, (float) H, false));
    g.fillRoundedRectangle (frame, 11.0f);
    g.setColour (brighterBy (p.outline, 0.2f));
    g.drawRoundedRectangle (frame, 11.0f, 1.0f);

    const auto tw = juce::jmin (70, juce::jmax (0, W - 28));
    const auto th = juce::jmin (30, juce::jmax (0, H));
    g.setFont (monoFont (12.0f, false));
    g.setColour (p.dim);
    g.drawText (lengthText, juce::Rectangle<int> (14, 0, tw, th), juce::Justification::centredLeft, false);

    const juce::Rectangle<int> hintArea (14 + tw, 0, juce::jmax (0, W - 28) - tw, th);

    if (warning.isNotEmpty())
    {
        g.setFont (uiFont (11.0f, true));
        g.setColour (p.bad);
        g.drawText (warning, hintArea, juce::Justification::centredRight, true);
    }
    else if (armed != 0)
    {
        g.setFont (uiFont (11.0f, true));
        g.setColour (p.accent);
        drawHint (g, juce::String (dials[armed - 1].hint) + middleDot + "click again or esc to stop", hintArea);
    }
    else
    {
        g.setFont (uiFont (11.0f, false));
        g.setColour (p.faint);
        drawHint (g, hasSelection ? "selection" + middleDot + "space to play"
                                  : "at the cursor" + middleDot + "select audio for the rest",
                  hintArea);
    }

    for (int i = 0; i < 4; ++i)
        paintDial (g, i);
}

void EditBar::paintDial (juce::Graphics& g, int i)
{
    const auto& p = pal();
    const auto cell = dialCell (i);
    const auto q = juce::jmax (0, getWidth() - 24) / 4;
    const auto ch = cell.getHeight();
    const auto d = dials[i].id;
    const auto x = (float) cell.getX();
    const auto enabled = isDialEnabled (i);
    const auto isArmed = armed == d;
    const auto hovered = hover == i;
    const auto repair = d == Noise || d == Plosive;
    const auto active = repair && enabled && values[d] != "none";

    const juce::Rectangle<float> outline (x + 0.5f, (float) cellTop + 0.5f, (float) juce::jmax (q - 7, 0), (float) juce::jmax (ch - 1, 0));
    const juce::Rectangle<float> fill (x, (float) cellTop, (float) juce::jmax (q - 6, 0), (float) ch);

    juce::Colour nameColour = p.faint, valueColour = p.faint;

    if (! enabled)
    {
        g.setColour (atAlpha (p.well, 0x73));
        g.fillRoundedRectangle (fill, 8.0f);
        g.setColour (atAlpha (p.outline, 0x80));
        g.drawRoundedRectangle (outline, 8.0f, 1.0f);
    }
    else
    {
        // The clicked dials are drawn raised, like buttons; the scrolled ones are flat wells that
        // tint when armed.
        if (repair)
        {
            const auto base = active ? p.accentDark : p.panelTop;
            const auto top = brighterBy (base, hovered ? 0.18f : 0.06f);
            const auto bottom = active ? darkerBy (p.accentDark, 0.25f) : p.panelBottom;
            g.setGradientFill (juce::ColourGradient (top, x, (float) cellTop, bottom, x, (float) (cellTop + ch), false));
        }
        else
        {
            g.setColour (isArmed ? atAlpha (p.accent, 0x33) : hovered ? brighterBy (p.well, 0.25f) : p.well);
        }

        g.fillRoundedRectangle (fill, 8.0f);

        g.setColour (isArmed ? p.accent : active ? atAlpha (p.accent, 0xb2) : hovered ? brighterBy (p.outline, 0.4f) : p.outline);
        g.drawRoundedRectangle (outline, 8.0f, isArmed ? 1.6f : 1.0f);

        nameColour = isArmed ? p.accent : p.text;
        valueColour = isArmed || active ? p.accent : p.dim;
    }

    // At height 220, a = 46: the name takes 16 px from y 117 and the value the other 30, ending at
    // 163, 5 px above the cell's edge. `textW` is 102 - 22 = 80, which leaves 8 px on either side.
    const auto a = getHeight() - 148 > 26 ? getHeight() - 174 : 0;
    const auto nh = juce::jmin (16, a);
    const auto textW = juce::jmax (q, 22) - 22;

    g.setFont (uiFont (12.0f, enabled && (isArmed || active)));
    g.setColour (nameColour);
    g.drawText (dials[i].name, juce::Rectangle<int> (cell.getX() + 8, 117, textW, nh), juce::Justification::centredLeft, false);

    g.setFont (monoFont (12.0f, false));
    g.setColour (valueColour);
    g.drawText (values[d], juce::Rectangle<int> (cell.getX() + 8, 117 + nh, textW, a - nh), juce::Justification::centredLeft, false);
}

//==============================================================================
namespace
{
    /** A component drawn into an image of its own size, children included. */
    juce::Image drawnAlone (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, false);
        return image;
    }

    void setPasteable (EditBar& bar, bool can)
    {
        bar.canPaste = can;
        bar.pasteButton.setEnabled (can);
    }

    const juce::Colour editSheet { 0xff121316 };
}

juce::Image iconsPicture()
{
    juce::Image image (juce::Image::ARGB, 120, 60, true);
    juce::Graphics g (image);
    g.fillAll (pal().panelTop);

    HelpButton help;
    help.setBounds (0, 0, 34, 34);
    g.drawImageAt (drawnAlone (help), 16, 13);

    GearButton gear;
    gear.setBounds (0, 0, 34, 34);
    g.drawImageAt (drawnAlone (gear), 66, 13);
    return image;
}

juce::Image editBarsPicture()
{
    // Two bars of 432 with 16 px around and between them: 16 + 432 + 16 + 432 + 16 = 912, and 16 +
    // 220 + 16 = 252.
    juce::Image image (juce::Image::ARGB, 912, 252, true);
    juce::Graphics g (image);
    g.fillAll (editSheet);

    {
        EditBar bar (2.41, 0.0, true);
        setPasteable (bar, false);
        bar.values[EditBar::Spacing] = "2.41 s";
        g.drawImageAt (drawnAlone (bar), 16, 16);
    }

    {
        EditBar bar (2.41, 1.5, true);
        setPasteable (bar, true);
        bar.values[EditBar::Spacing] = "2.41 s";

        // A press on the Spacing dial, as the user arms it, then its reading after a turn.
        const juce::Point<float> at (120.0f, 140.0f);
        // The point (120, 140) falls in row 1's cell, x 114 to 210 and y 112 to 168; a change to
        // dialCell may need it moved.
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), at,
                                      juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                      juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                      juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                      juce::MouseInputSource::defaultTiltY, &bar, &bar, now, at, now, 1, false);
        // Called directly, with no window: onArm is unset and isShowing is false, so the press
        // just arms the dial and asks for a repaint.
        bar.mouseDown (press);
        bar.values[EditBar::Spacing] = "2.86 s";
        g.drawImageAt (drawnAlone (bar), 464, 16);
    }

    return image;
}

juce::Image barPicture()
{
    juce::Image image (juce::Image::ARGB, 432, 452, true);
    juce::Graphics g (image);

    {
        EditBar bar (1.84, 2.0, true);
        setPasteable (bar, true);
        g.drawImageAt (drawnAlone (bar), 0, 0);
    }

    {
        // Without a selection the length and gain passed here aren't shown: the texts are "cursor"
        // and "--".
        EditBar bar (1.84, 2.0, false);
        setPasteable (bar, false);
        g.drawImageAt (drawnAlone (bar), 0, 232);
    }

    return image;
}

} // namespace lk
