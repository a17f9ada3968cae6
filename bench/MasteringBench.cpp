// Speed of mastering: a whole one-hour chapter end to end (read, chain,
// float WAV write, read-back and peaks), and a Master press that picks up
// fifty pickups in a mastered chapter.

#include "Bench.h"
#include "BenchTakes.h"

#include "Chapter.h"
#include "Mastering.h"

#include <cmath>

namespace
{

constexpr double benchRate = 44100.0;

/** Writes a 24-bit mono WAV of narration-like sound: voiced harmonic syllables in
    phrases with pauses, over faint room noise. One 20-second pattern repeats. */
juce::File writeNarration (const juce::File& file, juce::int64 length, float level)
{
    const auto patternLength = (int) (20 * benchRate);
    std::vector<float> pattern ((size_t) patternLength);
    juce::Random random (5);
    double phase = 0.0;

    for (int i = 0; i < patternLength; ++i)
    {
        const auto t = i / benchRate;
        const auto inPhrase = std::fmod (t, 5.0) < 3.6;
        const auto syllable = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * 4.0 * t);
        const auto pitch = 120.0 + 25.0 * std::sin (juce::MathConstants<double>::twoPi * 0.7 * t);
        phase += juce::MathConstants<double>::twoPi * pitch / benchRate;

        double voice = 0.0;
        for (int h = 1; h <= 8; ++h)
            voice += std::sin (h * phase) / h;

        const auto noise = (random.nextFloat() * 2.0f - 1.0f) * 0.002f;
        pattern[(size_t) i] = (float) (inPhrase ? level * syllable * voice : 0.0) + noise;
    }

    const auto ok = lk::bench::writeWav (file, benchRate, 1, length, [&] (juce::AudioBuffer<float>& block, juce::int64 pos, int n)
    {
        auto* x = block.getWritePointer (0);

        for (int i = 0; i < n; ++i)
            x[i] = pattern[(size_t) ((pos + i) % patternLength)];
    });

    return ok ? file : juce::File();
}

using lk::bench::openReader;

//==============================================================================
void masterChapterHour (const juce::File& scratch)
{
    const auto length = (juce::int64) (3600 * benchRate);
    const auto file = writeNarration (scratch.getChildFile ("mastering narration.wav"), length, 0.08f);

    lk::Chapter chapter;
    chapter.setSampleRate (benchRate);
    chapter.channels = 1;
    const auto take = chapter.addTake (file, openReader (file), nullptr);
    chapter.replaceRange (0, 0, take, 0, length, false);

    {
        const auto t0 = lk::bench::now();
        lk::measureInputLevel (chapter, 0, length);
        lk::bench::report ("measureInputLevel, one hour", (double) length / benchRate, lk::bench::now() - t0,
                           "(the pass's own first read)");
        const auto t1 = lk::bench::now();
        lk::measureChapter (chapter, 44100.0, nullptr);
        lk::bench::report ("measureChapter, one hour", (double) length / benchRate, lk::bench::now() - t1);
    }

    const auto folder = scratch.getChildFile ("masters");
    lk::AcxResult result;
    juce::String error;

    const auto start = lk::bench::now();
    const auto ok = lk::masterChapter (chapter, folder, lk::MasterSettings(), result, error, nullptr);
    const auto wall = lk::bench::now() - start;

    lk::bench::report ("masterChapter, one hour mono", (double) length / benchRate, wall,
                       ok ? juce::String::formatted ("rms %.2f peak %.2f floor %.2f  target 100x",
                                                     result.rms, result.peak, result.floor)
                          : "FAILED: " + error);

    folder.deleteRecursively();
    file.deleteFile();
}

void masterFiftyPickups (const juce::File& scratch)
{
    // A mastered half-hour chapter with fifty raw five-second pickups laid into it.
    const auto length = (juce::int64) (1800 * benchRate);
    const auto pickupLength = (juce::int64) (5 * benchRate);
    const auto mastered = writeNarration (scratch.getChildFile ("mastered.wav"), length, 0.1f);
    const auto pickups = writeNarration (scratch.getChildFile ("pickups.wav"), 50 * pickupLength, 0.03f);

    lk::Chapter chapter;
    chapter.setSampleRate (benchRate);
    chapter.channels = 1;
    const auto base = chapter.addTake (mastered, openReader (mastered), nullptr);
    const auto patch = chapter.addTake (pickups, openReader (pickups), nullptr);
    chapter.replaceRange (0, 0, base, 0, length, false);
    chapter.markRangeMastered (0, length);

    const auto spacing = length / 50;

    for (int k = 0; k < 50; ++k)
    {
        const auto at = k * spacing + spacing / 3;
        chapter.replaceRange (at, at + pickupLength, patch, k * pickupLength, pickupLength, false);
    }

    const auto folder = scratch.getChildFile ("pickups");
    juce::String error;

    const auto start = lk::bench::now();
    const auto ok = lk::masterRawWithin (chapter, folder, lk::MasterSettings(), 0, chapter.length(), error, nullptr);
    const auto wall = lk::bench::now() - start;

    lk::bench::report ("masterRawWithin, 50 pickups", (double) (50 * pickupLength) / benchRate, wall,
                       ok ? juce::String::formatted ("%.3f s for the press, %.1f ms a pickup", wall, 1000.0 * wall / 50.0)
                          : "FAILED: " + error);

    folder.deleteRecursively();
}

lk::bench::Register registerMasterChapter ("masterChapter", masterChapterHour);
lk::bench::Register registerMasterRawWithin ("masterRawWithin", masterFiftyPickups);

} // namespace
