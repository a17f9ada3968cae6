// The self-check's section "the handle you drag a clip by".

#include "SelfTest.h"

#include "WaveView.h"

// Pins down where the grab handle of a clip lies in a lane, using the geometry function alone,
// with no component or painting involved. One ordinary clip is probed for its edges and for points
// on and off the handle, then a very narrow clip and a very short lane test the limits.
void lk::SelfTest::clipHandle()
{
    heading ("the handle you drag a clip by");

    // A spot lane with a ruler: the waveform starts 34 px down and is 60 px tall.
    const int waveTop = 34, waveH = 60;
    // The clip runs from x 100 to 300. The handle has to start at y 36, and the middle of the
    // waveform, y 64, has to stay outside it.
    const auto band = lanerules::clipHandle (waveTop, waveH, 100, 300);

    check (band.getY() >= waveTop, "the handle is inside the waveform, not over the ruler above it");
    check (band.getX() == 100 && band.getRight() == 300,
           "and exactly as wide as the clip: " + juce::String (band.getX()) + " to " + juce::String (band.getRight()));
    check (band.getY() == waveTop + 2, "sitting at the top, where it is out of the way of the audio");
    check (band.contains (200, band.getY() + 2), "a point on it is on it");
    check (! band.contains (200, waveTop + waveH / 2),
           "and a point in the middle of the waveform is NOT -- dragging the body of a clip still makes a selection, "
           "which is the thing a narrator does far more often");
    check (! band.contains (320, band.getY() + 2), "nor is one beside the clip");

    const auto thin = lanerules::clipHandle (waveTop, waveH, 100, 101);
    check (thin.getWidth() == lanerules::minHandleWidth,
           "a clip one pixel wide still gets a handle wide enough to grab: " + juce::String (thin.getWidth()));

    // Of 24 px the handle takes 8, a third, so most of the lane is still free for selecting.
    const auto shortLane = lanerules::clipHandle (waveTop, 24, 100, 300);
    check (shortLane.getHeight() == 8, "and on a short lane the handle shrinks to fit rather than covering it: "
                                           + juce::String (shortLane.getHeight()) + " of 24");
}

