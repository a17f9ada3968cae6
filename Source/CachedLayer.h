// A layer of a component's painting that stays the same from one paint to the next
// (a band's gradient, a panel, a scale), drawn once into an image and copied on every
// paint. A small repaint then costs a copy of its own area instead of the gradient
// and path work beneath it.
//
// Threads: message thread only, from inside a paint() call.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lk
{

class CachedLayer
{
public:
    using Painter = std::function<void (juce::Graphics&)>;

    /** Draws the layer over (0, 0, width, height) of g. It is painted anew by
        paintLayer first when there is no picture yet, when the size or the context's
        pixel scale differs from the picture's, or after invalidate(). paintLayer must
        cover every pixel of its area: the picture is opaque, in the window's own pixel
        format and at the context's physical scale, so what it shows is copied pixel
        for pixel, exactly as painting the layer there would have left it. */
    void draw (juce::Graphics& g, int width, int height, const Painter& paintLayer);

    /** The next draw paints the layer anew (what it shows has changed). */
    void invalidate() noexcept    { picture = {}; }

private:
    juce::Image picture;
    int pictureWidth = 0, pictureHeight = 0;
    float pictureScale = 0.0f;
};

} // namespace lk
