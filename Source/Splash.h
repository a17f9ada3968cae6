// The splash: the logo animating in while the windowed program starts.
//
// Threads: message thread only (its 16 ms timer, the click and the painting).

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lk
{

/** The small borderless panel that shows the logo at start-up. It animates the logo in
    over its first 0.75 s, stays at least 1.4 s and while it is held (the main window is
    not up yet), then fades its contents out over 18 ticks and deletes itself. A click
    sends it away early.

    It owns itself: made with new, kept by nobody, deleted at the end of its fade. */
class Splash : public juce::Component,
               public juce::Timer
{
public:
    Splash();
    ~Splash() override = default;

    /** A new splash on the desktop, as the windowed program shows it at start-up: a
        temporary window that takes no keys, centred on the display's user area (when
        there is a display), in front without the keyboard focus, and already painted. On
        a desktop that cannot show see-through windows (no compositor) it is opaque, with
        square corners. It owns itself, as any splash does. */
    static Splash* showOnDesktop (const juce::Displays::Display* display);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    static constexpr double tickSeconds = 1.0 / 60.0;
    static constexpr double minimumSeconds = 1.4;
    static constexpr int fadeTicks = 18;

    double elapsed = 0.0;   // the animation clock, in ticks of 1/60 s
    float fade = 0.0f;      // how far the leaving fade has gone, 0 to 1
    bool fadingOut = false;
    bool held = true;       // cleared by the application once the main window is up

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Splash)
};

/** The "--splashshot" picture: six moments of the splash on one 1624 x 528 sheet. */
juce::Image splashSheet();

} // namespace lk
