// Long test takes for the room-tone, spacing and repeated-audio benchmarks,
// written once per run into the scratch folder.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <memory>

namespace lk::bench
{

/** Writes a 24-bit mono WAV at 44.1 kHz, block by block, from a sample generator. */
inline juce::File writeLongTake (const juce::File& file, juce::int64 length,
                                 const std::function<float (juce::int64)>& sampleAt)
{
    if (file.existsAsFile())
        return file;

    auto stream = std::make_unique<juce::FileOutputStream> (file, 1 << 20);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (stream->openedOk()
                                                         ? wav.createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0)
                                                         : nullptr);
    if (writer == nullptr)
        return {};

    stream.release();
    juce::AudioBuffer<float> block (1, 65536);

    for (juce::int64 pos = 0; pos < length; pos += block.getNumSamples())
    {
        const auto n = (int) std::min ((juce::int64) block.getNumSamples(), length - pos);
        auto* x = block.getWritePointer (0);

        for (int i = 0; i < n; ++i)
            x[i] = sampleAt (pos + i);

        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return {};
    }

    return file;
}

/** Narration: 1.6 s of a buzzing voice, then 1.4 s of pause, over a faint noise floor. */
inline std::function<float (juce::int64)> narration (int seed)
{
    auto random = std::make_shared<juce::Random> (seed);
    return [random] (juce::int64 i)
    {
        const auto t = (double) i / 44100.0;
        const auto voice = std::fmod (t, 3.0) < 1.6 ? 0.2 * (std::sin (942.477796 * t) + 0.5 * std::sin (1884.955592 * t))
                                                    : 0.0;
        return (float) (voice + 0.002 * (2.0 * random->nextDouble() - 1.0));
    };
}

/** Steady noise with no pause anywhere in it. */
inline std::function<float (juce::int64)> steadyNoise (int seed)
{
    auto random = std::make_shared<juce::Random> (seed);
    return [random] (juce::int64) { return 0.1f * (2.0f * random->nextFloat() - 1.0f); };
}

/** A chapter of one take over its whole length, read as the program reads takes. */
template <typename ChapterType>
inline bool loadWhole (ChapterType& chapter, const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return false;

    const auto length = reader->lengthInSamples;
    chapter.setSampleRate (reader->sampleRate);
    chapter.channels = 1;
    const auto take = chapter.addTake (file, std::move (reader), nullptr);
    chapter.replaceRange (0, 0, take, 0, length, false);
    return true;
}

} // namespace lk::bench
