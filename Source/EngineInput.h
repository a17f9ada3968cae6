// The guard at the door of the engine: audio read from files on its way into
// the voice chain, a render or a measurement has every sample that is not a
// finite number replaced by silence. One NaN or infinity reaching a filter or
// a level rider would poison everything after it.

#pragma once

#include "Chapter.h"

#include <cmath>

namespace lk
{

/** Replaces every sample of the first numSamples of each channel that is not a finite
    number by silence, and returns how many it replaced. A null channel is skipped.
    Allocation-free and lock-free: safe on the audio thread. */
inline juce::int64 silenceNonFinite (float* const* channels, int numChannels, int numSamples) noexcept
{
    juce::int64 replaced = 0;

    if (channels == nullptr)
        return 0;

    for (int c = 0; c < numChannels; ++c)
    {
        auto* x = channels[c];

        if (x == nullptr)
            continue;

        for (int i = 0; i < numSamples; ++i)
        {
            if (! std::isfinite (x[i]))
            {
                x[i] = 0.0f;
                ++replaced;
            }
        }
    }

    return replaced;
}

/** Chapter::read of numSamples from position into block, then silenceNonFinite() over
    what was read; returns how many samples it replaced. Any thread that may read the
    chapter. */
inline juce::int64 readForEngine (const Chapter& chapter, juce::AudioBuffer<float>& block, int numSamples,
                                  juce::int64 position)
{
    chapter.read (block, numSamples, position);
    return silenceNonFinite (block.getArrayOfWritePointers(), block.getNumChannels(), numSamples);
}

} // namespace lk
