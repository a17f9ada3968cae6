// The software renderer every window of the program paints with: the framework's own,
// except that an opaque picture (the lane's backing, a cached layer) drawn unscaled
// through a clip of whole rectangles is copied a row at a time. The framework copies
// such a picture pixel by pixel through an edge table, which is most of what a lane
// costs while the view follows the playhead; the pixels that land are the same.
//
// Threads: message thread only, inside a window's paint.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lk
{

class WindowRenderer : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    WindowRenderer (const juce::Image& target, juce::Point<int> origin, const juce::RectangleList<int>& initialClip)
        : LowLevelGraphicsSoftwareRenderer (target, origin, initialClip) {}

    void drawImage (const juce::Image&, const juce::AffineTransform&) override;

private:
    /** Copies an opaque (RGB) picture onto the target where the framework's renderer would
        put it; false, having drawn nothing, where that is not a plain copy. */
    bool copyOpaquePicture (const juce::Image&, const juce::AffineTransform&);

    JUCE_DECLARE_NON_COPYABLE (WindowRenderer)
};

} // namespace lk
