// A chapter laid from one generated take, for the room-tone, repair and fade tests.

#pragma once

#include "Chapter.h"
#include "UnitHelpers.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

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

/** Lays one take of stereo material across a fresh chapter; each channel's sample i
    is f (channel, i). */
inline std::unique_ptr<lk::Chapter> chapterOf (const juce::File& folder, int numSamples,
                                               const std::function<float (int, int)>& f)
{
    auto chapter = makeChapter (2);
    juce::AudioBuffer<float> audio (2, numSamples);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (c, i, f (c, i));

    juce::String error;
    const auto take = lk::addRenderedTake (*chapter, folder, audio, error);

    if (take >= 0)
        chapter->replaceRange (0, 0, take, 0, numSamples, false);

    return chapter;
}

/** A steady tone of 0.5: 220 Hz on the left, 330 Hz on the right. */
inline float twoTones (int channel, int i)
{
    const auto hz = channel == 0 ? 220.0 : 330.0;
    return (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * hz * i / 44100.0));
}

/** Noise with its highs taken off (two one-pole low-passes), different on each channel:
    loud, yet smooth enough from one sample to the next that a step stands out. */
inline std::function<float (int, int)> smoothNoise (int numSamples)
{
    auto audio = std::make_shared<std::vector<float>> ((size_t) (2 * numSamples));

    for (int c = 0; c < 2; ++c)
    {
        juce::Random random (11 + c);
        double one = 0.0, two = 0.0;

        for (int i = 0; i < numSamples; ++i)
        {
            one += 0.02 * (2.0 * random.nextDouble() - 1.0 - one);
            two += 0.02 * (one - two);
            (*audio)[(size_t) (c * numSamples + i)] = (float) (8.0 * two);
        }
    }

    return [audio, numSamples] (int c, int i) { return (*audio)[(size_t) (c * numSamples + i)]; };
}

/** The largest change from one sample to the next, on any channel, and where it is. */
struct Step
{
    float size = 0.0f;
    int at = 0;
};

inline Step largestStep (const juce::AudioBuffer<float>& audio)
{
    Step step;

    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        for (int i = 1; i < audio.getNumSamples(); ++i)
        {
            const auto d = std::abs (audio.getSample (c, i) - audio.getSample (c, i - 1));

            if (d > step.size)
                step = { d, i };
        }
    }

    return step;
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
