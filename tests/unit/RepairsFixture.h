// A chapter laid from one generated take, for the room-tone, repair and fade tests.

#pragma once

#include "Chapter.h"
#include "UnitHelpers.h"

#include <cmath>
#include <functional>
#include <memory>

namespace lkunit
{

/** Adds a take of generated audio and lays it at the end of the chapter. */
inline int appendTake (lk::Chapter& chapter, const juce::File& file, int numSamples,
                       std::function<float (int)> f, bool mastered = false, int channels = 1)
{
    writeWav (file, numSamples, std::move (f), 44100.0, channels);
    const auto take = chapter.addTake (file, openReader (file), nullptr);
    const auto end = chapter.length();
    chapter.replaceRange (end, end, take, 0, numSamples, mastered);
    return take;
}

inline std::unique_ptr<lk::Chapter> makeChapter (int channels = 1)
{
    auto chapter = std::make_unique<lk::Chapter>();
    chapter->setSampleRate (44100.0);
    chapter->channels = channels;
    return chapter;
}

/** Speech-like audio: 0.6 s of a 200 Hz tone, then 0.6 s of faint noise, repeating. */
inline std::function<float (int)> voiceWithPauses (int seed = 3)
{
    auto random = std::make_shared<juce::Random> (seed);
    return [random] (int i)
    {
        const auto noise = 0.001f * (2.0f * random->nextFloat() - 1.0f);
        return (i / 26460) % 2 == 0 ? 0.3f * std::sin ((float) i * 0.0285f) + noise : noise;
    };
}

inline juce::AudioBuffer<float> render (const lk::Chapter& chapter, juce::int64 from, int count)
{
    juce::AudioBuffer<float> out (std::max (1, (int) chapter.channels), count);
    out.clear();
    chapter.read (out, count, from);
    return out;
}

inline float worstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;

    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));

    return worst;
}

} // namespace lkunit
