// Scrolling what a component shows by moving the pixels already on the screen. A lane
// that follows the playhead moves its whole picture a column or two on every frame;
// painting all of it anew each time is most of what the window costs while it records.
// Here the X server moves what is there, and the lane paints only what scrolled in.
//
// Every call answers false, having done nothing, wherever the screen might not hold
// exactly what the component last painted there, and the caller then repaints as it
// would have: another window or component over it, a frame still on its way to the
// server, a scaled display, a window off the screen, or no X display at all.
//
// Threads: message thread only.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lk::screenscroll
{

/** Paints whatever the component's window has waiting, so that the screen holds what
    its components last painted. False when the window's last frame has not yet reached
    the server (nothing is moved then) or the component is not on the screen. */
bool flushWindow (juce::Component& component);

/** Moves the pixels of area (the component's own coordinates) dx columns across the
    screen: afterwards column x shows what column x - dx showed. The strip that scrolls
    in keeps what it showed and is the caller's to repaint. False, having moved nothing,
    where the move could show anything but what painting would. */
bool moveShownPixels (juce::Component& component, juce::Rectangle<int> area, int dx);

} // namespace lk::screenscroll
