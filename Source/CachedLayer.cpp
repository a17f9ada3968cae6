/*
 * Keeps one painted picture and repaints it only when it is missing or its size or scale no longer
 * fits; each draw() then copies that picture to the graphics context.
 */
#include "CachedLayer.h"

namespace lk
{

void CachedLayer::draw (juce::Graphics& g, int width, int height, const Painter& paintLayer)
{
    if (width <= 0 || height <= 0)
        return;

    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (picture.isNull() || width != pictureWidth || height != pictureHeight || scale != pictureScale)
    {
        // Rounding to whole pixels can shift the ratio slightly: width 101 at scale 1.25 gives
        // 126, not 126.25, so the transforms use the picture's real size rather than scale.
        const auto w = juce::jmax (1, juce::roundToInt ((float) width * scale));
        const auto h = juce::jmax (1, juce::roundToInt ((float) height * scale));
        picture = juce::Image (juce::Image::RGB, w, h, false, juce::SoftwareImageType());
        pictureWidth = width;
        pictureHeight = height;
        pictureScale = scale;

        juce::Graphics layer (picture);
        layer.addTransform (juce::AffineTransform::scale ((float) w / (float) width, (float) h / (float) height));
        paintLayer (layer);
    }

    if (scale == 1.0f)
        g.drawImageAt (picture, 0, 0);
    else
        g.drawImageTransformed (picture, juce::AffineTransform::scale ((float) width / (float) picture.getWidth(),
                                                                       (float) height / (float) picture.getHeight()));
}

} // namespace lk
