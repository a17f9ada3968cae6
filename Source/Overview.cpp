/*
 * Draws a chapter in miniature and turns clicks and drags on it into a new start for the shared
 * timeline view. Painting, hit positions and scroll limits all work from span() and
 * visibleSamples(), so the strip's scale and the box over it agree. Mouse input writes viewStart
 * and ends in moved(), which repaints and calls onScrolled; changes made elsewhere are found by
 * repaintIfMoved(), which compares a stored picture of the inputs. The callbacks and the view may
 * be unset, and the code then falls back to defaults or does nothing.
 */
#include "Overview.h"

#include "Theme.h"

#include <cmath>

namespace lk
{

using int64 = juce::int64;

Overview::~Overview() = default;

int64 Overview::span() const
{
    const auto* c = chapter ? chapter() : nullptr;
    auto s = c != nullptr ? c->length() : (int64) 0;

    if (timelineLength)
        s = std::max (s, timelineLength());

    // The floor of a minute uses the chapter's own rate, or 44100 Hz without one (60 * 44100 =
    // 2646000), so an empty timeline still gives paint() a scale to divide by.
    return std::max (s, c != nullptr ? (int64) (c->rate * 60.0) : (int64) 2646000);
}

int64 Overview::visibleSamples() const
{
    const auto lanes = laneWidth ? laneWidth() : stripW();
    const auto spp = view != nullptr ? view->samplesPerPixel : 512.0;
    return (int64) ((double) std::max (lanes, 1) * spp);
}

void Overview::moved()
{
    repaint();

    if (onScrolled)
        onScrolled();
}

void Overview::scrollTo (int x)
{
    if (view == nullptr)
        return;

    // Positions outside the strip clamp to its ends, so a drag may leave it.
    const auto frac = juce::jlimit (0.0, 1.0, (double) (x - inset - 14) / (double) std::max (stripW(), 1));
    const auto total = span();
    const auto vis = visibleSamples();
    const auto want = (int64) ((double) total * frac) - vis / 2;
    // The view may run past the end until a quarter of the lanes' width still lies inside the
    // extent: with a span of 2646000 and 512000 samples visible, the furthest start is 2518000.
    const auto limit = std::max ((int64) 0, total - vis / 4);
    view->viewStart = want < 0 ? 0 : std::min (want, limit);
    moved();
}

void Overview::repaintIfMoved()
{
    const auto* c = chapter ? chapter() : nullptr;
    // The chapter pointer is only compared here, and the version catches edits that leave pointer
    // and length alone.
    const Shown now { c, c != nullptr ? c->version.load() : -1, span(), view != nullptr ? view->viewStart : 0, visibleSamples() };

    if (! (now == shown))
    {
        shown = now;
        repaint();
    }
}

void Overview::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();

    if (view != nullptr && startButton().contains (p))
    {
        // Marks the press as a button's, so that a small drag after it doesn't scroll to the
        // pointer and undo the jump.
        buttonPressed = true;
        view->viewStart = 0;
        moved();
        return;
    }

    if (view != nullptr && endButton().contains (p))
    {
        buttonPressed = true;
        const auto vis = visibleSamples();
        // Puts the end of the extent three quarters of the way across the lanes; an extent shorter
        // than that starts at 0.
        view->viewStart = std::max ((int64) 0, span() + vis / 4 - vis);
        moved();
        return;
    }

    buttonPressed = false;
    scrollTo (p.x);
}

void Overview::mouseDrag (const juce::MouseEvent& e)
{
    if (! buttonPressed)
        scrollTo (e.getPosition().x);
}

void Overview::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const auto inside = p.y >= 0 && p.y < getHeight();
    // -1 is the start button, 1 the end button and 0 neither; paint() picks the arrow colours by
    // the same values.
    const auto now = inside && startButton().contains (p) ? -1 : inside && endButton().contains (p) ? 1 : 0;

    if (now != hover)
    {
        hover = now;
        repaint();
    }
}

void Overview::mouseExit (const juce::MouseEvent&)
{
    if (hover != 0)
    {
        hover = 0;
        repaint();
    }
}

void Overview::paint (juce::Graphics& g)
{
    const auto& p = pal();
    const auto h = getHeight();
    const auto x0 = stripX(), w = stripW();

    g.setColour (p.window);
    g.fillRoundedRectangle ((float) x0, 0.0f, (float) w, (float) h, 4.0f);
    g.setColour (p.outline);
    g.drawRoundedRectangle ((float) x0 + 0.5f, 0.5f, (float) std::max (w - 1, 0), (float) std::max (h - 1, 0), 4.0f, 1.0f);

    const auto total = span();
    const auto spx = (double) total / (double) std::max (w, 1);

    if (auto* c = chapter ? chapter() : nullptr)
    {
        const auto centre = (float) (h / 2);
        const auto half = 0.5f * (float) h - 2.0f;
        int64 pos = 0;

        for (const auto& s : c->snapshot())
        {
            // Both edges come from running sample positions, so neighbouring segments share an
            // edge without gap or overlap. At 2646 samples a pixel, 264600 samples from 0 fill
            // columns 0 to 99 and the next segment begins at 100.
            const auto c0 = (int) std::min ((double) w, (double) pos / spx);
            const auto c1 = (int) std::min ((double) w, (double) (pos + s.len) / spx);
            const auto count = std::max (0, c1 - c0);
            // Advances before the skips below, since a segment that draws nothing still takes up
            // time.
            pos += s.len;

            if (count == 0 || s.take < 0)
                continue;

            const Peaks* peaks = nullptr;
            {
                const juce::ScopedLock sl (c->lock);

                if ((size_t) s.take < c->takes.size() && c->takes[(size_t) s.take] != nullptr)
                    peaks = c->takes[(size_t) s.take]->peaks.get();
            }

            if (peaks == nullptr)
                continue;

            // The buffer only grows, and is reused between segments and paints.
            if ((int) bins.size() < count)
                bins.resize ((size_t) count);

            peaks->read (0, s.start, (int64) ((double) count * spx), bins.data(), count);
            g.setColour (atAlpha (s.mastered ? p.accent : p.blue, 0xa6));

            for (int i = 0; i < count; ++i)
            {
                const auto& b = bins[(size_t) i];
                // The louder side sets a symmetrical bar, limited after gain to stay within the
                // strip: -0.5 and 0.3 at gain 1.5 give 0.75 of the half height.
                const auto v = juce::jlimit (0.0f, 1.0f, std::max (std::abs (b.min), std::abs (b.max)) * s.gain) * half;
                g.fillRect (juce::Rectangle<float> ((float) (x0 + c0 + i), centre - v, 1.0f, std::max (1.0f, 2.0f * v)));
            }
        }
    }

    if (view != nullptr)
    {
        const auto vis = visibleSamples();
        const auto a = (int) ((double) view->viewStart / spx);
        const auto b = (int) ((double) (view->viewStart + vis) / spx);
        // At least 6 pixels wide, so the box stays visible when zoomed far in.
        const juce::Rectangle<int> box (x0 + a, 0, std::max (6, b - a), h);
        g.setColour (atAlpha (p.text, 0x1a));
        g.fillRect (box);
        g.setColour (atAlpha (p.text, 0xbf));
        g.drawRect (box, 1);
    }

    const juce::Rectangle<int> buttons[] = { startButton(), endButton() };

    for (int i = 0; i < 2; ++i)
    {
        const auto r = buttons[i];
        const auto inner = juce::Rectangle<float> ((float) r.getX() + 4.0f, 5.0f, 6.0f, (float) std::max (0, h - 10));
        juce::Path arrow;

        if (i == 0)
            arrow.addTriangle (inner.getRight(), inner.getY(), inner.getRight(), inner.getBottom(),
                               inner.getX(), inner.getCentreY());
        else
            arrow.addTriangle (inner.getX(), inner.getY(), inner.getX(), inner.getBottom(),
                               inner.getRight(), inner.getCentreY());

        g.setColour (hover == (i == 0 ? -1 : 1) ? p.accent : atAlpha (p.dim, 0xbf));
        g.fillPath (arrow);
    }
}

} // namespace lk
