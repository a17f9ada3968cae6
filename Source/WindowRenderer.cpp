/*
 * Draws images through the software renderer, with a quicker path for opaque pictures that only
 * need copying. drawImage tries copyOpaquePicture first and falls back to the base class when it
 * returns false. That method checks the renderer's current state and refuses before it writes a
 * pixel, so the fallback never follows a half-made copy.
 */
#include "WindowRenderer.h"

#include <cmath>
#include <cstring>

namespace lk
{

using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
using RectangleClip = juce::RenderingHelpers::ClipRegions<SavedState>::RectangleListRegion;

/** One row of opaque pixels into a row of the window's: each takes the alpha 0xff. */
static void copyRow (juce::PixelARGB* d, const juce::PixelRGB* s, int n) noexcept
{
   #if JUCE_LITTLE_ENDIAN
    // Four pixels from three words: the bytes already lie in blue, green, red order.
    static_assert (sizeof (juce::PixelRGB) == 3 && sizeof (juce::PixelARGB) == 4, "packed pixels");
    auto* out = reinterpret_cast<juce::uint8*> (d);
    const auto* in = reinterpret_cast<const juce::uint8*> (s);
    constexpr juce::uint32 opaque = 0xff000000u, colour = 0x00ffffffu;

    for (; n >= 4; n -= 4, in += 12, out += 16)
    {
        // memcpy is used because rows of three-byte pixels need not be word-aligned. Pixel 1, for
        // example, has its blue in the top byte of w[0] and its green and red in the low half of
        // w[1]; the stray byte shifted into the alpha place is covered by opaque.
        juce::uint32 w[3];
        std::memcpy (w, in, sizeof (w));
        const juce::uint32 pixels[4] { (w[0] & colour) | opaque,
                                       (w[0] >> 24) | (w[1] << 8) | opaque,
                                       (w[1] >> 16) | (w[2] << 16) | opaque,
                                       (w[2] >> 8) | opaque };
        std::memcpy (out, pixels, sizeof (pixels));
    }

    // The loop below finishes the 0 to 3 pixels left over: a row of 10 has 8 done above and 2
    // there.
    d = reinterpret_cast<juce::PixelARGB*> (out);
    s = reinterpret_cast<const juce::PixelRGB*> (in);
   #endif

    while (--n >= 0)
        (d++)->set (*s++);
}

void WindowRenderer::drawImage (const juce::Image& picture, const juce::AffineTransform& transform)
{
    if (! copyOpaquePicture (picture, transform))
        LowLevelGraphicsSoftwareRenderer::drawImage (picture, transform);
}

bool WindowRenderer::copyOpaquePicture (const juce::Image& picture, const juce::AffineTransform& transform)
{
    auto& state = *stack;

    if (picture.getFormat() != juce::Image::RGB || state.image.getFormat() != juce::Image::ARGB
        || state.clip == nullptr || state.fillType.colour.getAlpha() != 0xff)
        return false;

    // Only a clip made of whole rectangles can be copied row by row; other kinds of region go to
    // the base class.
    const auto* rectangles = dynamic_cast<const RectangleClip*> (state.clip.get());

    if (rectangles == nullptr)
        return false;

    // Where the framework blits rather than resamples, and to the pixel it rounds to.
    const auto t = state.transform.getTransformWith (transform);
    constexpr auto tolerance = 0.002f;

    if (std::abs (t.mat01) >= tolerance || std::abs (t.mat10) >= tolerance
        || std::abs (t.mat00 - 1.0f) >= tolerance || std::abs (t.mat11 - 1.0f) >= tolerance)
        return false;

    // Offsets in 1/256 pixel. The mask 224 catches fractions from 32/256 up: 10.1 becomes 2585,
    // fraction 25, and rounds to 10, while 10.5 becomes 2688, fraction 128, and is refused unless
    // resampling quality is low.
    auto tx = (int) (t.getTranslationX() * 256.0f);
    auto ty = (int) (t.getTranslationY() * 256.0f);

    if (state.interpolationQuality != juce::Graphics::lowResamplingQuality && ((tx | ty) & 224) != 0)
        return false;

    tx = (tx + 128) >> 8;
    ty = (ty + 128) >> 8;

    const auto placed = juce::Rectangle<int> (tx, ty, picture.getWidth(), picture.getHeight())
                            .getIntersection (state.image.getBounds());

    // Nothing falls on the target, which counts as drawn, so the base class is not asked.
    if (placed.isEmpty())
        return true;

    const juce::Image::BitmapData from (picture, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData onto (state.image, juce::Image::BitmapData::readWrite);

    // copyRow steps through tightly packed pixels, so any other stride would misread them.
    if (from.pixelStride != (int) sizeof (juce::PixelRGB) || onto.pixelStride != (int) sizeof (juce::PixelARGB))
        return false;

    for (const auto& r : rectangles->clip)
    {
        const auto area = r.getIntersection (placed);

        for (auto y = area.getY(); y < area.getBottom(); ++y)
        {
            // The area is in the target's coordinates; taking off tx and ty gives the picture's.
            // With tx at 5, target column 8 reads picture column 3.
            const auto* s = reinterpret_cast<const juce::PixelRGB*> (from.getPixelPointer (area.getX() - tx, y - ty));
            auto* d = reinterpret_cast<juce::PixelARGB*> (onto.getPixelPointer (area.getX(), y));

            copyRow (d, s, area.getWidth());
        }
    }

    return true;
}

} // namespace lk
