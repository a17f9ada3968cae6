#include "FrameMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace lk
{

FrameMeter::FrameMeter (int length, std::vector<float>& rmsReadings, std::vector<float>& peakReadings)
    : frameLength (std::max (1, length)), rms (rmsReadings), peak (peakReadings)
{
}

namespace
{
    /** Adds the squares of x[0 .. n) to four running sums, each sample to the sum of its
        index in the frame (from `phase`) modulo 4, so that the sums do not depend on
        where a block ended; and the largest magnitude to largest. */
    void accumulate (const float* x, int n, int phase, double* lanes, float& largest) noexcept
    {
        int j = 0;

        for (; j < n && ((phase + j) & 3) != 0; ++j)
            lanes[(phase + j) & 3] += (double) x[j] * (double) x[j];

        for (; j + 4 <= n; j += 4)
        {
            lanes[0] += (double) x[j] * (double) x[j];
            lanes[1] += (double) x[j + 1] * (double) x[j + 1];
            lanes[2] += (double) x[j + 2] * (double) x[j + 2];
            lanes[3] += (double) x[j + 3] * (double) x[j + 3];
        }

        for (; j < n; ++j)
            lanes[(phase + j) & 3] += (double) x[j] * (double) x[j];

        if (n > 0)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (x, n);
            largest = std::max ({ largest, -range.getStart(), range.getEnd() });
        }
    }
}

void FrameMeter::add (const float* const* channels, int numChannels, int n)
{
    jassert (numChannels == 1 || numChannels == 2); // the meter holds sums for two channels
    measured = juce::jlimit (1, 2, numChannels);

    for (int i = 0; i < n;)
    {
        const auto run = std::min (n - i, frameLength - fill);

        for (int c = 0; c < measured; ++c)
            accumulate (channels[c] + i, run, fill, sums[c], largest);

        i += run;
        fill += run;

        if (fill == frameLength)
            endFrame();
    }
}

void FrameMeter::finish()
{
    if (fill > 0)
        endFrame();
}

void FrameMeter::endFrame()
{
    double squares = 0.0;

    for (int c = 0; c < measured; ++c)
        squares += (sums[c][0] + sums[c][1]) + (sums[c][2] + sums[c][3]);

    rms.push_back ((float) std::sqrt (squares / (double) (measured * fill)));
    peak.push_back (largest);

    for (auto& channel : sums)
        std::fill (std::begin (channel), std::end (channel), 0.0);

    largest = 0.0f;
    fill = 0;
}

void measureFrame (const float* const* channels, int numChannels, int n, float& rms, float& peak)
{
    // The sums a FrameMeter makes of one whole frame, without its readings to keep.
    const auto measured = juce::jlimit (1, 2, numChannels);
    double squares = 0.0;
    float largest = 0.0f;

    for (int c = 0; c < measured; ++c)
    {
        double lanes[4] {};
        accumulate (channels[c], n, 0, lanes, largest);
        squares += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }

    rms = n > 0 ? (float) std::sqrt (squares / (double) (measured * n)) : 0.0f;
    peak = largest;
}

} // namespace lk
