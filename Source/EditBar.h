// The right-click edit panel: four dials it paints itself (Volume, Spacing,
// Noise, Plosive) and the edit buttons. It changes no audio: every gesture goes
// out through a callback and the owner writes the results back into the value
// texts and the warning line.
//
// Threads: message thread only.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lk
{

class EditBar : public juce::Component
{
public:
    /** The dials; 0 means none. */
    enum Dial : int
    {
        Volume = 1,
        Spacing = 2,
        Noise = 3,
        Plosive = 4
    };

    /** One dial cell, left to right. */
    struct DialRow
    {
        int id;
        const char* name;
        const char* hint;
    };

    static const DialRow dials[4];

    /** pauseSeconds: the selection's length; clipGainDb: the gain of the clip under the
        selection's start (or the cursor); hasSelection: whether there is a selection. */
    EditBar (double pauseSeconds, double clipGainDb, bool hasSelection);
    ~EditBar() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    /** The row index of the dial cell holding the point, or -1. */
    int dialAt (juce::Point<int> position) const;

    /** The cell of row i in the panel's coordinates. */
    juce::Rectangle<int> dialCell (int row) const;

    /** Whether row i's dial works: every dial over a selection, only Spacing at the cursor. */
    bool isDialEnabled (int row) const noexcept   { return hasSelection || row == 1; }

    /** The length line: "cursor", a whole number of ms under 1 s, else seconds with two decimals. */
    static juce::String lengthTextFor (double pauseSeconds, bool hasSelection);

    /** A clip gain as the Volume dial reads it: "+1.5 dB", "0.0 dB", "-3.0 dB". */
    static juce::String gainText (double clipGainDb);

    /** The wheel steps of one wheel event: 0 for none. */
    static int wheelSteps (const juce::MouseWheelDetails& wheel);

    std::function<void()> onDelete;
    std::function<void()> onRoomTone;
    std::function<void()> onRerecord;
    std::function<void()> onCut;
    std::function<void()> onCopy;
    std::function<void()> onPaste;
    std::function<void()> onExport;
    std::function<void (Dial, int)> onTurn;
    std::function<void (Dial)> onArm;
    std::function<void (Dial)> onDialClick;
    std::function<void()> onDone;
    std::function<bool (const juce::KeyPress&)> onKey;

    juce::String lengthText;
    int armed = 0;
    int hover = -1;
    bool canPaste = false;
    bool hasSelection = false;
    juce::String warning;
    juce::String values[5];

    juce::TextButton cutButton { "Cut" }, copyButton { "Copy" }, pasteButton { "Paste" },
                     exportButton { juce::String (juce::CharPointer_UTF8 ("Export\xe2\x80\xa6")) },
                     deleteButton { "Delete" }, roomToneButton { "Room tone" }, rerecordButton { "Re-record" },
                     applyButton { "Apply" };

private:
    void wire (juce::TextButton& button, std::function<void()> EditBar::* action);
    void arm (int dial);
    void paintDial (juce::Graphics&, int row);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditBar)
};

/** The "--editshot" pictures: two edit bars on a 912 x 252 sheet, and the help and gear
    buttons on a 120 x 60 one. */
juce::Image editBarsPicture();
juce::Image iconsPicture();

/** The "--barshot" picture: the edit bar with and without a selection, 432 x 452. */
juce::Image barPicture();

} // namespace lk
