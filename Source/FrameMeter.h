// The RMS and peak of each frame of a stream: one meter for the measurement of a written
// file, the export's cut and its passes, room tone, mastering and the padding level, so
// that every one of them reads a frame the same way.
//
// Threads: a meter over the caller's own readings, and plain functions; any thread.

#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <vector>

namespace lk
{

/**
    The RMS and peak of each frame of a stream handed over in blocks of any size, over
    one or two channels: a frame's readings do not depend on how its samples were split
    into blocks. Appends one reading to each vector per frame.
*/
class FrameMeter
{
public:
    FrameMeter (int frameLength, std::vector<float>& rms, std::vector<float>& peak);

    /** Measures n samples of each of numChannels (1 or 2) channels, after those before. */
    void add (const float* const* channels, int numChannels, int n);

    /** Ends a last frame cut short, measured over the samples it has; nothing when none. */
    void finish();

private:
    void endFrame();

    const int frameLength;
    std::vector<float>& rms;
    std::vector<float>& peak;
    double sums[2][4] {};   // four running sums per channel, by sample index in the frame
    float largest = 0.0f;
    int fill = 0, measured = 1;
};

/** The RMS and peak of n samples of each channel, as a FrameMeter reads one frame of them. */
void measureFrame (const float* const* channels, int numChannels, int n, float& rms, float& peak);

/** The middle of values [from, to) in order. */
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
