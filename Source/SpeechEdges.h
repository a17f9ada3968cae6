// Where a chapter's speech begins and ends, from the RMS and peak of each 20 ms frame:
// one rule for the head-and-tail measurement of a written file and for the export's
// cut of a chapter, so that the export lays its head and tail where the measurement
// of the file it writes will find them.
//
// Speech is found where it stands well above the room tone; the soft start of a word
// (a fricative, a breath), the decay after its last syllable and the settling of a
// gate or de-noiser behind it lie under that and are still the voice, so the first and
// last speech frames then move outward over every frame joined to them that stands out
// of the room tone beside them, until the level has settled into it.
//
// Threads: plain functions over the caller's own readings; any thread.

#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lk
{

/** The length of a frame of the speech search at a rate: 20 ms, at least 64 samples. */
inline int speechFrameLength (double rate) noexcept
{
    return (int) std::max (64L, std::lround (0.02 * (rate > 0.0 ? rate : 44100.0)));
}

/** The longest run of room tone inside a word's edge that the edge moves across: the
    closure of a stop before its burst (the "t" of "at last"), in seconds. */
constexpr double wordGapSeconds = 0.06;

/** How much of the room tone beyond a speech edge tells its level there: nothing further
    away says what the edge stands out of. In seconds. */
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

//==============================================================================
/** The frames a speech search looks at: the RMS and the peak of each. */
struct SpeechFrameReadings
{
    const std::vector<float>& rms;
    const std::vector<float>& peak;
    int frames = 0;       // frames [0, frames) are searched
    int counted = 0;      // the levels that set the threshold come from [0, counted): a last frame cut short is left out
    int seam = 0;         // [0, seam) and [seam, frames) are not neighbours (a long file held as its first and its last frames)
    double frameSeconds = 0.02;
};

/** The first and last frames of the speech; both -1 when there is none. */
struct SpeechFrames
{
    int first = -1, last = -1;

    bool found() const noexcept { return first >= 0 && last >= first; }
};

/** The levels the speech search judges frames by: the room tone's RMS, and the RMS a
    frame must stand over to be loud. Both 0 when no frame is counted. */
struct SpeechLevels
{
    float floor = 0.0f, threshold = 0.0f;
};

/** The floor and the loudness threshold of findSpeechFrames, for the frames it would search. */
SpeechLevels speechLevelsOf (const SpeechFrameReadings& readings);

/** Where the speech lies in the frames. A frame is loud when its RMS is 25 dB above the
    floor (the quietest tenth of the counted frames that are not digital silence, or
    their quietest hundredth where that tenth is speech) and less than 40 dB under the
    loud frames (their 95th percentile); speech starts at the first
    loud frame with 6 loud ones among the 10 from it and ends at the last with 6 among the
    10 up to it. Each edge then moves outward over the frames that stand out of the room
    tone beside it (10 dB over it in RMS or 8 dB in peak), again against the room tone
    beyond its new place, until the frames beyond it have settled. */
SpeechFrames findSpeechFrames (const SpeechFrameReadings& readings);

} // namespace lk
