// A window's painted image, kept while the window rests. On Linux the framework paints
// a window into an image of its own and lets the image go after 3 s without a paint.
// The next paint makes it anew and, as for a window just made, sends the window's
// bounds to the X server once more; the window manager answers with a ConfigureNotify,
// which the framework reads as the native title bar being dragged, and it closes the
// menu open over the window. So a click on a menu title after the pointer had rested
// there opened the menu, repainted the title, and the answer closed the menu again a
// few milliseconds later. A paint of one pixel every 2 s keeps the image, so the
// bounds are sent only when the window is made.
//
// The check rides on the window's own vertical-blank callback, just before the one
// that would let the image go, so it adds no timer and holds however late the message
// thread runs.
//
// Threads: message thread only.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lk
{

class KeptWindowImage
{
public:
    /** Keeps the image of whichever window c is on, as c moves between windows. c must
        outlive this object. */
    explicit KeptWindowImage (juce::Component& c);

    /** The longest the window goes without a paint: well inside the framework's 3 s. */
    static constexpr juce::uint32 paintEveryMs = 2000;

private:
    void paintIfDue();

    juce::Component& component;
    juce::uint32 lastPaint = juce::Time::getApproximateMillisecondCounter();
    juce::VBlankAttachment vBlank;

    JUCE_DECLARE_NON_COPYABLE (KeptWindowImage)
};

} // namespace lk
