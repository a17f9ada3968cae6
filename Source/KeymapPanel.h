// The "Shortcuts" page of the settings dialog: the fourteen keyboard actions,
// each with its name, its hint and a key cap showing its key. Clicking a row
// arms it and the next key pressed becomes that action's key; Esc backs out,
// Delete or Backspace unbinds, and "Put the keys back" restores the defaults.
//
// Message thread only. The panel edits the owner's keymap in place and calls
// onChange after every change it makes; the keymap outlives the panel.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "Keymap.h"

#include <functional>

namespace lk
{

class KeymapPanel : public juce::Component
{
public:
    explicit KeymapPanel (Keymap& keymap);
    ~KeymapPanel() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (juce::Component::FocusChangeType) override;
    void resized() override;

    /** The row (0 to 13) whose rectangle holds the point, or -1. */
    int rowAt (juce::Point<int> p) const;

    /** The rectangle of row i: (16, 36 + 30 i, width - 32, 30). */
    juce::Rectangle<int> rowBounds (int i) const;

    /** Row i's hint as it is drawn at the panel's width: on one line, or wrapped onto a
        second where one is too short, ending in an ellipsis only when two are. */
    juce::GlyphArrangement hintLayout (int i) const;

    /** Called after every change to the keymap made here; empty until the owner sets it. */
    std::function<void()> onChange;

    Keymap& keymap;
    int armed = -1; // the row waiting for a key
    int hover = -1; // the row under the mouse
    juce::TextButton resetButton { "Put the keys back" };

private:
    /** Puts every key back to its default, disarms and tells the owner. */
    void putTheKeysBack();

    /** Tells the owner, then repaints unless the owner deleted the panel meanwhile. */
    void changedThenRepaint();

    /** The x and width of the name, hint and key cap columns at width w. */
    struct Columns
    {
        int nameWidth, hintWidth, capX, capWidth;
    };

    static Columns columnsFor (int w) noexcept;

    void paintRow (juce::Graphics& g, int i, const Columns& columns) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeymapPanel)
};

} // namespace lk
