// The self-check's section "dragging off the edge of the window".

#include "SelfTest.h"

#include "WaveView.h"

#include <cmath>

// Checks the arithmetic that turns a pointer position outside the waveform into scrolling, with no
// window involved. overshoot measures how far x lies beyond either edge, autoScrollStep turns that
// into a signed number of pixels per tick, and autoScrollSamples gives a step in samples for a
// zoom. The checks move outward from the inside to the edge, one pixel past it and far beyond,
// then mirror to the left.
void lk::SelfTest::dragOffTheEdge()
{
    heading ("dragging off the edge of the window");

    using namespace lanerules;
    const int waveW = 572;   // a 600 px lane
    const auto rightEdge = inset + waveW;

    check (autoScrollStep (overshoot (300, waveW)) == 0.0, "inside the waveform nothing scrolls");
    check (autoScrollStep (overshoot (inset, waveW)) == 0.0 && autoScrollStep (overshoot (rightEdge, waveW)) == 0.0,
           "and right on either edge nothing scrolls either -- the edge is still inside the window");

    const auto creep = autoScrollStep (overshoot (rightEdge + 1, waveW));
    check (std::abs (creep - 1.85) < 1.0e-9, "one pixel past the right-hand edge moves something: "
                                                 + juce::String (creep, 2) + " pixels");
    check (creep > 0.0 && creep < 3.0, "but barely -- at the edge it creeps, so the end you are placing does not shoot off");

    const auto far = autoScrollStep (overshoot (rightEdge + 1000, waveW));
    check (far == 40.0, "a hand at the far side of the screen is held to forty pixels a tick: " + juce::String (far, 1));
    // With a creep of 1.85 the bar is 18.5, which the cap of 40 clears.
    check (far > 10.0 * creep, "and it is much faster than at the edge, which is the whole point of pushing further out");

    const auto back = autoScrollStep (overshoot (inset - 1, waveW));
    check (back < 0.0, "past the left-hand edge it goes the other way");
    // Compared exactly: one pixel out on either side must give the same magnitude, differing in
    // sign alone.
    check (std::abs (back) == creep, "by the same amount for the same overshoot: backwards through a chapter is not a "
                                     "different gesture than forwards");

    // The same first argument is used at both zooms, so only the zoom can change the result. A
    // fraction rounded away at 1.0 would push the ratio off 1024 by more than the tolerance
    // allows.
    const auto near = autoScrollSamples (200, 1.0), zoomedOut = autoScrollSamples (200, 1024.0);
    const auto ratio = (double) zoomedOut / (double) near;
    check (std::abs (ratio - 1024.0) < 1.0e-9,
           "the step is the same distance ON SCREEN at every zoom -- a thousand times more samples when each pixel is "
           "worth a thousand more: " + juce::String (ratio, 1));
}

