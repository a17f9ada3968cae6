// What the main window's header, clock and footer show that can change with no event
// to announce it (the playhead, the transport, the input level, the pointer over the
// title, a job's progress, the readouts), taken once a tick. The tick compares it
// with the face of the tick before and repaints only the parts that changed, so a
// window at rest paints nothing between events.
//
// Threads: message thread only (the window's tick).

#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lk
{

struct WindowFace
{
    // The clock: the time as drawn, the transport state (its word, the clock's colour
    // and the transport buttons' icons) and the speed tag.
    juce::String clock;
    int transport = -1;
    juce::String speed;

    // The header: the device pill's lamp, the title as drawn and whether the pointer is
    // over it, and the device lines (with the built-in microphone warning).
    bool lamp = false;
    bool hovering = false;
    juce::String title;
    juce::String device;

    // The footer's left part: the Converting line, the job banner or the readouts.
    juce::String footer;

    bool operator== (const WindowFace& other) const;
    bool operator!= (const WindowFace& other) const    { return ! operator== (other); }
};

/** Where each part of the face is drawn, in the window's coordinates. */
struct FaceAreas
{
    juce::Rectangle<int> clock, transportButtons, lamp, title, header, footer;
};

/** The areas to repaint for what differs between the face painted last and the face
    now: empty when nothing differs. */
juce::RectangleList<int> changedAreas (const WindowFace& before, const WindowFace& now, const FaceAreas& areas);

} // namespace lk
