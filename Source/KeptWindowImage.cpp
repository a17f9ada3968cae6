#include "KeptWindowImage.h"

namespace lk
{

KeptWindowImage::KeptWindowImage (juce::Component& c)
    : component (c),
      vBlank (&c, [this] { paintIfDue(); })
{
}

void KeptWindowImage::paintIfDue()
{
    const auto now = juce::Time::getApproximateMillisecondCounter();

    if (now - lastPaint < paintEveryMs)
        return;

    // Painted in this same callback, right after: the image is in use again before the
    // framework looks at how long it has lain unused.
    lastPaint = now;
    component.repaint (0, 0, 1, 1);
}

} // namespace lk
