/*
 * Turns mouse clicks and key presses into edits of the keymap it was given. A click on a row arms
 * it and takes the keyboard focus, the next key press is used up on that row, and losing the focus
 * drops a row still waiting. A row number doubles as the Action value and as the index into the
 * table of names and hints, with -1 for no row. Changes to the keymap end in one shared step that
 * tells the owner first and redraws second.
 */
#include "KeymapPanel.h"

#include "Theme.h"

namespace lk
{

namespace
{
    constexpr int firstRowY = 36;
    constexpr int rowHeight = 30;
}

KeymapPanel::KeymapPanel (Keymap& k) : keymap (k)
{
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);

    // The button must not take the focus: the panel keeps it to hear the next key.
    resetButton.setWantsKeyboardFocus (false);
    resetButton.onClick = [this] { putTheKeysBack(); };
    addAndMakeVisible (resetButton);

    // Comes last because it calls resized, which places the button. The 516 leaves a 16 pixel
    // margin under the button, which ends at 468 + 32 = 500.
    setSize (460, 516);
}

KeymapPanel::~KeymapPanel() = default;

//==============================================================================
juce::Rectangle<int> KeymapPanel::rowBounds (int i) const
{
    return { 16, firstRowY + rowHeight * i, getWidth() - 32, rowHeight };
}

int KeymapPanel::rowAt (juce::Point<int> p) const
{
    // Rows touch but never overlap, as a juce::Rectangle leaves out its bottom edge: row 0 holds y
    // 36 to 65 and row 1 starts at 66.
    for (int i = 0; i < numActions; ++i)
        if (rowBounds (i).contains (p))
            return i;

    return -1;
}

void KeymapPanel::mouseMove (const juce::MouseEvent& e)
{
    const auto r = rowAt (e.getPosition());

    if (r != hover)
    {
        hover = r;
        repaint();
    }
}

void KeymapPanel::mouseExit (const juce::MouseEvent&)
{
    if (hover >= 0)
    {
        hover = -1;
        repaint();
    }
}

void KeymapPanel::mouseDown (const juce::MouseEvent& e)
{
    const auto r = rowAt (e.getPosition());

    // A click on the armed row, or outside the rows, backs out without changing a key.
    if (r < 0 || r == armed)
    {
        armed = -1;
    }
    else
    {
        armed = r;
        grabKeyboardFocus();
    }

    repaint();
}

//==============================================================================
bool KeymapPanel::keyPressed (const juce::KeyPress& key)
{
    // With no row armed the key is left unused, so JUCE can offer it to the parent components.
    if (armed < 0)
        return false;

    const auto action = (Action) armed;
    const auto code = key.getKeyCode();
    // Cleared before the keymap changes, so an onChange handler already finds no row waiting.
    armed = -1;

    if (code == juce::KeyPress::escapeKey)
    {
        repaint();
        return true;
    }

    // Delete and backspace unbind, so neither can be bound here; their defaults come
    // back only with the reset.
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
        keymap.keys[(size_t) action] = juce::KeyPress();
    else
        keymap.set (action, key);

    changedThenRepaint();
    return true;
}

void KeymapPanel::focusLost (juce::Component::FocusChangeType)
{
    if (armed >= 0)
    {
        armed = -1;
        repaint();
    }
}

void KeymapPanel::putTheKeysBack()
{
    keymap.resetToDefaults();
    armed = -1;
    changedThenRepaint();
}

// Callers must touch no member after this returns, since the owner's handler may have deleted the
// panel.
void KeymapPanel::changedThenRepaint()
{
    const juce::Component::SafePointer<KeymapPanel> safe (this);

    if (onChange != nullptr)
        onChange();

    if (safe != nullptr)
        repaint();
}

//==============================================================================
void KeymapPanel::resized()
{
    resetButton.setBounds (getWidth() - 166, 468, 150, 32);
}

void KeymapPanel::paint (juce::Graphics& g)
{
    const auto& p = pal();
    const auto w = getWidth();
    g.fillAll (p.page);

    if (armed >= 0)
        drawLabel (g, { 16, 10, w - 32, 18 },
                   juce::String (juce::CharPointer_UTF8 ("PRESS THE KEY YOU WANT  \xc2\xb7  ESC TO BACK OUT  \xc2\xb7  DELETE TO UNBIND")),
                   p.accent, 10.0f, juce::Justification::centredLeft);
    else
        drawLabel (g, { 16, 10, w - 32, 18 }, "CLICK A KEY TO CHANGE IT", p.dim, 10.0f, juce::Justification::centredLeft);

    const auto columns = columnsFor (w);

    for (int i = 0; i < numActions; ++i)
        paintRow (g, i, columns);
}

KeymapPanel::Columns KeymapPanel::columnsFor (int w) noexcept
{
    // At the usual width of 460 this leaves 276: 150 for the name and 126 for the hint, with the
    // cap at x 316, 128 wide. A narrower panel takes from the hint first: at 300 the name gets all
    // 116 and the hint 0. The limits keep widths from going negative.
    const auto rest = juce::jmax (juce::jmax (w - 52, 0) - 132, 0);
    const auto nameWidth = juce::jmin (rest, 150);
    const auto capSpan = juce::jmin (w, 160);
    return { nameWidth, rest - nameWidth, w - capSpan + 16, juce::jmax (capSpan, 32) - 32 };
}

juce::GlyphArrangement KeymapPanel::hintLayout (int i) const
{
    jassert (i >= 0 && i < numActions); // one hint per row
    const auto columns = columnsFor (getWidth());
    const auto y = firstRowY + rowHeight * i;

    // Two lines of the hint's size fit the row: a long hint wraps rather than losing its end.
    juce::GlyphArrangement layout;
    layout.addFittedText (uiFont (11.0f, false), entries[i].hint, (float) (26 + columns.nameWidth), (float) y,
                          (float) columns.hintWidth, (float) rowHeight, juce::Justification::centredLeft, 2, 1.0f);
    return layout;
}

void KeymapPanel::paintRow (juce::Graphics& g, int i, const Columns& columns) const
{
    const auto nameWidth = columns.nameWidth;
    const auto capX = columns.capX;
    const auto capWidth = columns.capWidth;
    const auto& p = pal();
    const auto y = firstRowY + rowHeight * i;
    const auto isArmed = i == armed;

    if (isArmed || i == hover)
    {
        g.setColour (atAlpha (isArmed ? p.accent : p.text, 0x12));
        g.fillRoundedRectangle (rowBounds (i).toFloat(), 6.0f);
    }

    g.setColour (p.text);
    g.setFont (uiFont (12.5f, false));
    g.drawText (entries[i].name, 26, y, nameWidth, rowHeight, juce::Justification::centredLeft, false);

    g.setColour (p.faint);
    hintLayout (i).draw (g);

    const juce::Rectangle<float> cap ((float) capX, (float) y + 3.0f, (float) capWidth, 24.0f);
    g.setColour (isArmed ? atAlpha (p.accent, 0x2e) : p.well);
    g.fillRoundedRectangle (cap, 6.0f);
    g.setColour (isArmed ? p.accent : p.outline);
    // The half pixel inset keeps the one pixel stroke inside the cap, and the limit stops a cap of
    // no width from giving -1.
    g.drawRoundedRectangle ((float) capX + 0.5f, (float) y + 3.5f, juce::jmax ((float) capWidth - 1.0f, 0.0f), 23.0f,
                            6.0f, 1.0f);

    const auto name = keymap.describe ((Action) i);
    g.setFont (monoFont (12.0f, false));

    if (isArmed)
        g.setColour (p.accent);
    else
        g.setColour (name.isNotEmpty() ? p.text : p.faint);

    g.drawText (isArmed ? juce::String ("select key") : (name.isNotEmpty() ? name : juce::String ("--")),
                cap.toNearestInt(), juce::Justification::centred, false);
}

} // namespace lk
