// Test audio for the benchmarks: 24-bit WAV writing, the long takes of the
// room-tone, spacing, repeated-audio and export cases (written once per run into
// the scratch folder), reading a take back, and a speech-like waveform pyramid.

#pragma once

#include "Peaks.h"
#include "TakeReading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace lk::bench
{

/** A 24-bit WAV writer on the file (written from its end, as juce::FileOutputStream
    opens); null when the file or the writer cannot be made. */
inline std::unique_ptr<juce::AudioFormatWriter> createWavWriter (const juce::File& file, double rate, int channels)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, 1 << 20);

    if (! stream->openedOk())
        return {};

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels,
                                                                          24, {}, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now

    return writer;
}

/** Writes a 24-bit WAV of the given length in blocks of 65536 frames: fill puts
    frames pos .. pos + n - 1 into the start of the block. False when it cannot be written. */
inline bool writeWav (const juce::File& file, double rate, int channels, juce::int64 length,
                      const std::function<void (juce::AudioBuffer<float>& block, juce::int64 pos, int n)>& fill)
{
    auto writer = createWavWriter (file, rate, channels);

    if (writer == nullptr)
        return false;

    juce::AudioBuffer<float> block (channels, 65536);

    for (juce::int64 pos = 0; pos < length; pos += block.getNumSamples())
    {
        const auto n = (int) std::min ((juce::int64) block.getNumSamples(), length - pos);
        fill (block, pos, n);

        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;
    }

    return true;
}

/** Writes a 24-bit mono WAV (44.1 kHz unless another rate is given) from a sample
    generator, unless the file is already there from an earlier case of this run. */
inline juce::File writeLongTake (const juce::File& file, juce::int64 length,
                                 const std::function<float (juce::int64)>& sampleAt, double rate = 44100.0)
{
    if (file.existsAsFile())
        return file;

    const auto ok = writeWav (file, rate, 1, length, [&sampleAt] (juce::AudioBuffer<float>& block, juce::int64 pos, int n)
    {
        auto* x = block.getWritePointer (0);

        for (int i = 0; i < n; ++i)
            x[i] = sampleAt (pos + i);
    });

    return ok ? file : juce::File();
}

/** Waits until what was written to the file is on the disk, so that a timing that follows
    does not share the disk with the writing of its input. The file is not changed. */
inline void settleOnDisk (const juce::File& file)
{
    juce::FileOutputStream stream (file); // opens at the end, truncating nothing
    stream.flush();
}

/** A reader for the file in any of the basic formats, opened as the program opens takes; or null. */
inline std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    return lk::openTakeReader (file);
}

/** Narration: 1.6 s of a buzzing voice, then 1.4 s of pause, over a faint noise floor. */
inline std::function<float (juce::int64)> narration (int seed, double rate = 44100.0)
{
    auto random = std::make_shared<juce::Random> (seed);
    return [random, rate] (juce::int64 i)
    {
        const auto t = (double) i / rate;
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
    auto reader = openReader (file);

    if (reader == nullptr)
        return false;

    const auto length = reader->lengthInSamples;
    chapter.setSampleRate (reader->sampleRate);
    chapter.channels = 1;
    const auto take = chapter.addTake (file, std::move (reader), nullptr);
    chapter.replaceRange (0, 0, take, 0, length, false);
    return true;
}

/** A pyramid of speech-like noise: syllables swelling at 4 Hz with pauses every few seconds. */
inline std::unique_ptr<Peaks> speechPeaks (juce::int64 length, unsigned seed)
{
    auto peaks = std::make_unique<Peaks>();
    peaks->reset (1);
    std::minstd_rand random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> block (65536);

    for (juce::int64 pos = 0; pos < length; pos += (juce::int64) block.size())
    {
        const auto n = (int) std::min ((juce::int64) block.size(), length - pos);

        for (int i = 0; i < n; ++i)
        {
            const auto t = (double) (pos + i) / 44100.0;
            const auto syllable = 0.5 + 0.5 * std::sin (t * 25.1);
            const auto phrase = std::fmod (t, 7.0) < 5.5 ? 1.0 : 0.02;
            block[(size_t) i] = (float) (0.4 * syllable * phrase) * noise (random);
        }

        const float* channels[] = { block.data() };
        peaks->append (channels, 1, n);
    }

    return peaks;
}

} // namespace lk::bench
