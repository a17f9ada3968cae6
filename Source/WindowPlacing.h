// Putting a window on the desktop at its size and place.
//
// Threads: message thread only.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lk
{

/** Centres the window at this size, then makes its native window. A window made on the
    desktop as it is constructed is sized twice before it is mapped (to its content, then
    here), and a busy window manager, which carries those requests out for it, sometimes
    does only the first: the window then opens at its content's size, at the corner. So a
    window is constructed off the desktop and put there through this. */
inline void putOnDesktopCentred (juce::TopLevelWindow& window, int width, int height)
{
    jassert (! window.isOnDesktop()); // constructed with addToDesktop false, or it is sized twice
    window.centreWithSize (width, height);
    window.addToDesktop();
}

} // namespace lk
