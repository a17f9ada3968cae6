// Speed of the chapter's render and of the peak pyramid, and the memory of a
// long edit history.

#include "Bench.h"
#include "BenchTakes.h"

#include "Chapter.h"
#include "Peaks.h"

#include <cmath>

namespace
{

// Four benches each make their input from fixed seeds, do the work between two clock readings and
// pass the figure to the bench's report, so repeated runs measure the same material. The benches
// that read files keep disk speed out of their figures where it matters: chapterRead and
// peaksBuild go through the audio once untimed before the clock starts. Both peaks benches work on
// one shared hour of audio, while undoMemory handles segment lists alone and needs no files.
constexpr double benchRate = 44100.0;
const juce::int64 oneHour = (juce::int64) (3600 * benchRate);

/** A 24-bit mono take of speech-like noise bursts, written once per run. */
juce::File writeTake (const juce::File& file, juce::int64 length, int seed)
{
    // Held by shared pointer so that copies of the lambda, such as a std::function makes, go on
    // drawing from one sequence, and so that a lambda that is not mutable can still advance the
    // generator.
    auto random = std::make_shared<juce::Random> (seed);
    return lk::bench::writeLongTake (file, length, [random] (juce::int64 i)
    {
        // The sine's argument climbs from 0 to about 6.26, just short of a full turn, over 88200
        // samples, so the level swells and fades once every two seconds between 0.03 and 0.3.
        // Taking the remainder first keeps the argument small, where float is still precise late
        // in the hour.
        const auto envelope = 0.3f * (0.55f + 0.45f * std::sin ((float) (i % 88200) * 7.1e-5f));
        return envelope * (random->nextFloat() * 2.0f - 1.0f);
    });
}

using lk::bench::openReader;

//==============================================================================
void chapterRead (const juce::File& scratch)
{
    // Four takes of 15 minutes, cut into 2000 segments taken from all over them.
    const auto takeLength = oneHour / 4;
    lk::Chapter chapter;
    chapter.setSampleRate (benchRate);

    for (int t = 0; t < 4; ++t)
    {
        auto file = writeTake (scratch.getChildFile ("take" + juce::String (t) + ".wav"), takeLength, 100 + t);
        chapter.addTake (file, openReader (file), nullptr);
    }

    juce::Random random (7);
    std::vector<lk::Segment> list;
    // 79380 samples, or 1.8 s, so that 2000 segments add up to exactly one hour.
    const auto segmentLength = oneHour / 2000;

    for (int i = 0; i < 2000; ++i)
    {
        const auto take = random.nextInt (4);
        // Starts stay below 39690000 - 79380, so a segment cannot run past the end of its take.
        const auto start = (juce::int64) (random.nextDouble() * (double) (takeLength - segmentLength));
        list.push_back ({ take, start, segmentLength, false, i % 7 == 0 ? 0.8f : 1.0f });
    }

    chapter.splice (0, 0, list);

    juce::AudioBuffer<float> block (1, 65536);
    const auto length = chapter.length();

    // One untimed pass warms the page cache, as playback of a session does.
    for (juce::int64 pos = 0; pos < length; pos += 65536)
        chapter.read (block, (int) std::min ((juce::int64) 65536, length - pos), pos);

    // The hour takes 2423 reads: 2422 full blocks and a last one of 31808 samples, hence the clamp
    // on the count.
    const auto start = lk::bench::now();

    for (juce::int64 pos = 0; pos < length; pos += 65536)
        chapter.read (block, (int) std::min ((juce::int64) 65536, length - pos), pos);

    const auto wall = lk::bench::now() - start;
    lk::bench::report ("chapter read, 2000 segments", (double) length / benchRate, wall,
                       "(" + juce::String ((int) chapter.snapshot().size()) + " segments, target 2000x)");
}

//==============================================================================
juce::File hourTake (const juce::File& scratch)
{
    // Both peaks benches come here with the same name, length and seed, so they get the same audio
    // whichever of them runs first.
    return writeTake (scratch.getChildFile ("hour.wav"), oneHour, 99);
}

void peaksBuild (const juce::File& scratch)
{
    const auto file = hourTake (scratch);

    // Decoding alone, with the same reader and block size.
    double decode = 0.0;
    {
        auto reader = openReader (file);
        juce::AudioBuffer<float> block (1, 65536);

        // The last call asks for a full block though fewer samples remain; the buffer has room for
        // it, and JUCE clears what lies beyond the end.
        for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += 65536) // warm the page cache
            reader->read (block.getArrayOfWritePointers(), 1, pos, 65536);

        const auto start = lk::bench::now();

        for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += 65536)
            reader->read (block.getArrayOfWritePointers(), 1, pos,
                          (int) std::min ((juce::int64) 65536, reader->lengthInSamples - pos));

        decode = lk::bench::now() - start;
    }

    // A fresh reader, opened before the clock starts, so that the build is charged for decoding
    // and for its own work but not for opening the file.
    auto reader = openReader (file);
    lk::Peaks peaks;
    const auto start = lk::bench::now();
    peaks.buildFrom (*reader);
    const auto build = lk::bench::now() - start;

    lk::bench::report ("peaks build, one hour 24-bit", (double) oneHour / benchRate, build,
                       "decode only " + juce::String (decode, 3) + " s, ratio " + juce::String (build / decode, 2)
                           + " (target <= 2)");
}

void peaksRead (const juce::File& scratch)
{
    const auto file = hourTake (scratch);
    auto reader = openReader (file);
    lk::Peaks peaks;
    peaks.buildFrom (*reader);

    std::vector<lk::Bin> columns (1500);
    double worst = 0.0, worstZoom = 0.0, sum = 0.0;
    int zooms = 0;

    // Each step multiplies by the fourth root of ten, about 1.78, giving four zooms per decade and
    // 25 in all. The slack of 1.0001 lets the last one in when rounding has carried it slightly
    // above a million.
    for (double zoom = 1.0; zoom <= 1.0e6 * 1.0001; zoom *= std::sqrt (std::sqrt (10.0)))
    {
        const auto span = (juce::int64) std::llround (zoom * 1500.0);
        // At 100000 samples a pixel the span is 150000000, so the view starts a third of the way
        // into the spare 8760000, at 2920000. From the next zoom on the span exceeds the hour, and
        // the view starts at 0 and reaches past the end.
        const auto viewStart = (oneHour - span) > 0 ? (oneHour - span) / 3 : 0;

        // Several reads per zoom, the slowest counted.
        for (int repeat = 0; repeat < 5; ++repeat)
        {
            const auto start = lk::bench::now();
            peaks.read (0, viewStart, span, columns.data(), 1500);
            const auto wall = lk::bench::now() - start;
            sum += wall;

            // The worst is kept across all zooms, not per zoom, so a single slow read out of the
            // 125 sets the reported figure.
            if (wall > worst)
            {
                worst = wall;
                worstZoom = zoom;
            }
        }

        ++zooms;
    }

    lk::bench::report ("peaks read, 1500 columns", 0.0, worst,
                       "slowest " + juce::String (worst * 1000.0, 4) + " ms at " + juce::String (worstZoom, 0)
                           + " samples/pixel, mean " + juce::String (sum / (zooms * 5) * 1000.0, 4) + " ms over "
                           + juce::String (zooms) + " zooms (target < 1 ms)");
}

//==============================================================================
void undoMemory (const juce::File&)
{
    const auto before = lk::bench::residentMiB();

    lk::Chapter chapter;
    std::vector<lk::Segment> list;

    // The segments name takes 0 to 49, though none is added to the chapter: only the lists matter
    // here, as no audio is read.
    for (int i = 0; i < 10000; ++i)
        list.push_back ({ i % 50, (juce::int64) i * 1000, 1000, false, 1.0f });

    chapter.splice (0, 0, list);
    juce::Random random (3);
    const auto start = lk::bench::now();

    for (int i = 0; i < 600; ++i)
    {
        // The length is asked for afresh on each pass because every edit changes it: 500 samples
        // go out and 700 come in.
        const auto at = (juce::int64) (random.nextDouble() * (double) chapter.length());
        chapter.replaceRange (at, at + 500, 60 + i % 5, 0, 700, false);
    }

    const auto wall = lk::bench::now() - start;
    // Read while the chapter and its undo lists are still alive. Both readings cover the whole
    // process, so the difference includes whatever else grew in between.
    const auto after = lk::bench::residentMiB();

    lk::bench::report ("600 edits on 10000 segments", 0.0, wall,
                       "resident " + juce::String (after, 1) + " MiB (" + juce::String (after - before, 1)
                           + " MiB for the chapter), " + juce::String ((int) chapter.undoStack.size())
                           + " undo lists of about " + juce::String ((int) chapter.snapshot().size()) + " segments");
}

// These constructors run during static initialisation. The functions must share one signature to
// be registered, which is why undoMemory takes a folder it does not use.
const lk::bench::Register r1 ("chapterRead", chapterRead);
const lk::bench::Register r2 ("peaksBuild", peaksBuild);
const lk::bench::Register r3 ("peaksRead", peaksRead);
const lk::bench::Register r4 ("undoMemory", undoMemory);

} // namespace
