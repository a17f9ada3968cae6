// Where a word's edges lie. The speech finders (the head-and-tail measurement over a
// file's 20 ms frames, the export's over a chapter's 50 ms blocks) find speech where it
// stands well above the room tone; the soft start of a word (a fricative, a breath)
// and the decay after its last syllable can lie under that and still be the voice, so
// each finder then moves its first and last speech frame outward over them with these,
// while the frames stand out of the room tone beside them.
//
// Threads: plain functions over the caller's own readings; any thread.

#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lk
{

/** The longest run of room tone inside a word's edge that the edge moves across: the
    closure of a stop before its burst (the "t" of "at last"), in seconds. */
constexpr double wordGapSeconds = 0.06;

/** How much of the room tone beyond a speech edge tells its level there: the room tone
    right after the last word may still be settling (a gate's or de-noiser's release),
    and nothing further away says what the edge stands out of. In seconds. */
constexpr double roomBesideSeconds = 0.5;

/** How many frames of frameSeconds a span of seconds holds, whole frames only. */
inline int framesIn (double seconds, double frameSeconds) noexcept
{
    return frameSeconds > 0.0 ? (int) std::floor (seconds / frameSeconds + 1.0e-9) : 0;
}

/** The frames [from, to) beyond a speech edge, towards limit (inclusive), whose room tone
    the edge is moved over against: at most `most` of them. */
struct EdgeSide
{
    int from = 0, to = 0;

    EdgeSide (int edge, int limit, int most) noexcept
        : from (limit < edge ? std::max (limit, edge - most) : edge + 1),
          to (limit < edge ? edge : std::min (limit, edge + most) + 1)
    {
    }

    int size() const noexcept { return std::max (0, to - from); }
};

/** The speech edge at frame `edge` moved outward towards frame `limit` (inclusive; below
    edge for the first speech frame, above it for the last): on over every frame that
    standsOut (k), across runs of at most maxGap frames that do not, and no further. A
    frame that does not stand out is never the edge, so room tone beyond the word is
    never taken for it. */
template <typename StandsOut>
int widenedSpeechEdge (const StandsOut& standsOut, int edge, int limit, int maxGap)
{
    const auto step = limit < edge ? -1 : 1;
    auto widened = edge;
    int gap = 0;

    for (auto k = edge; k != limit;)
    {
        k += step;

        if (standsOut (k))
        {
            widened = k;
            gap = 0;
        }
        else if (++gap > maxGap)
        {
            break;
        }
    }

    return widened;
}

/** The middle of values [from, to) in order: the level of the room tone beside the speech,
    which a click or the word's own edge in it does not move. */
template <typename Value>
Value medianOf (const std::vector<Value>& values, int from, int to)
{
    jassert (0 <= from && from < to && to <= (int) values.size()); // a side of at least one frame
    std::vector<Value> side (values.begin() + from, values.begin() + to);
    const auto middle = side.begin() + (std::ptrdiff_t) (side.size() / 2);
    std::nth_element (side.begin(), middle, side.end());
    return *middle;
}

} // namespace lk
