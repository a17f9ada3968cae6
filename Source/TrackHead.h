// The track header left of a lane: number, playback level, RECORD, the Solo,
// Mute and LK squares, the track's kind, RIPPLE/SPOT and DELETE. A pure view:
// the window writes the track's state into it and gets every click back through
// a callback; it paints everything itself and has no children.
//
// Threads: message thread only.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lk
{

class TrackHead  : public juce::Component,
                   public juce::SettableTooltipClient
{
public:
    /** What a click asks for. */
    enum class Button : int
    {
        Solo = 1,
        Mute = 2,
        Master = 3,
        Kind = 4,
        Record = 5,
        Delete = 6,
        Ripple = 7,
        Spot = 8
    };

    /** One of the three squares. */
    struct Cell
    {
        int action;
        const char* label;
        const char* tooltip;
    };

    static const Cell cells[3];

    /** Where everything sits at the head's present size, and what is shown. */
    struct Layout
    {
        juce::Rectangle<int> number, level, record, solo, mute, master, kind, remove, ripple, spot;
        bool showRecord = false, showLevel = false, showDelete = false, showPlacement = false, showMaster = false;
    };

    explicit TrackHead (int number);
    ~TrackHead() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

    Layout layout() const;

    /** 0..2 a square; -1 nothing, -2 number, -3 level, -4 RECORD, -5 DELETE, -6 kind,
        -7 RIPPLE, -8 SPOT. */
    int cellAt (juce::Point<int> p) const;

    void drawWordButton (juce::Graphics&, juce::Rectangle<int>, const char* text, juce::Colour,
                         bool on, bool hover, bool enabled) const;

    /** The tooltip for a cell code. */
    juce::String tooltipFor (int cell) const;

    /** Under this height the head uses its compact geometry. */
    static constexpr int tallFrom = 118;

    //==========================================================================
    std::function<void (Button)> onButton;
    std::function<void()> onFocus;
    std::function<void (float)> onLevel;
    std::function<void (juce::Point<int>)> onMenu;

    int number = 1;
    bool solo = false, mute = false, mastering = false;
    int kind = 0;
    int placement = 0;
    bool showPlacement = false;
    bool canMaster = true;
    bool focused = false;
    bool armed = false;
    bool playsWhileRecording = false;
    bool canDelete = true;
    float level = 1.0f;
    int hoverCell = -1;

private:
    bool records() const noexcept   { return kind == 0 || kind == 3; }
    bool compact() const noexcept   { return getHeight() < tallFrom; }

    void paintLevel (juce::Graphics&, const Layout&) const;
    void paintSquares (juce::Graphics&, const Layout&) const;
    void paintKind (juce::Graphics&, const Layout&) const;
    void paintPlacement (juce::Graphics&, const Layout&) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackHead)
};

/** The "--headshot" picture: five heads of every kind at the heights lanes give them,
    each under a caption of its kind and height. */
juce::Image headsPicture();

} // namespace lk
