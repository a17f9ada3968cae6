// The overview strip under the lanes: the focused track's whole chapter in
// miniature, a box over the stretch the lanes show, and two arrow buttons that
// jump to the start and the end. It moves the shared timeline view (never its
// zoom) and tells the window, which repaints the lanes.
//
// Threads: message thread only; the chapter and the peaks are read through
// their own locks.

#pragma once

#include "WaveView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace lk
{

class Overview  : public juce::Component
{
public:
    Overview() = default;
    ~Overview() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Centres the shared view on strip position x. */
    void scrollTo (int x);

    /** Repaints the strip when what it shows has moved since it last looked: the
        chapter or its edits, the extent, or the stretch the lanes show. The window's
        tick calls it; nothing else announces the lanes following the playhead. */
    void repaintIfMoved();

    //==========================================================================
    // Geometry and extent.
    int stripX() const noexcept       { return inset + 14; }
    int stripW() const noexcept       { return std::max (0, getWidth() - inset - 28); }
    juce::Rectangle<int> startButton() const noexcept   { return { inset, 0, 14, getHeight() }; }
    juce::Rectangle<int> endButton() const noexcept     { return { inset + 14 + stripW(), 0, 14, getHeight() }; }

    /** The whole extent shown: at least a minute. */
    juce::int64 span() const;

    /** Samples the lanes show across their waveform width. */
    juce::int64 visibleSamples() const;

    //==========================================================================
    std::function<Chapter*()> chapter;
    std::function<juce::int64()> timelineLength;
    std::function<int()> laneWidth;
    std::function<void()> onScrolled;

    int hover = 0;
    bool buttonPressed = false;
    TimelineView* view = nullptr;
    int inset = 0;

private:
    void moved();

    /** What the strip showed when it last looked. */
    struct Shown
    {
        const Chapter* chapter = nullptr;
        juce::int32 version = -1;
        juce::int64 span = -1, viewStart = -1, visible = -1;

        bool operator== (const Shown& o) const noexcept
        {
            return chapter == o.chapter && version == o.version && span == o.span && viewStart == o.viewStart
                && visible == o.visible;
        }
    };

    std::vector<Bin> bins;
    Shown shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Overview)
};

} // namespace lk
