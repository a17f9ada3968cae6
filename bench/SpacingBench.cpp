// The spacing wheel on a one-hour chapter: ten notches growing a pause from 0.5 s
// to 1.5 s, each call starting from the length the one before left.

#include "Bench.h"
#include "BenchTakes.h"

#include "Chapter.h"
#include "Mastering.h"

namespace
{

const lk::bench::Register spacingWheel ("setGapLength", [] (const juce::File& scratch)
{
    const juce::int64 length = (juce::int64) 3600 * 44100;
    const auto file = lk::bench::writeLongTake (scratch.getChildFile ("narration.wav"), length,
                                                lk::bench::narration (11));
    lk::Chapter chapter;

    if (! lk::bench::loadWhole (chapter, file))
    {
        std::printf ("setGapLength: could not write the test take\n");
        return;
    }

    const auto folder = scratch.getChildFile ("spacing");
    const auto rate = chapter.rate;
    const auto at = chapter.length() / 2;
    const auto gap = (juce::int64) (0.5 * rate);
    const auto step = (juce::int64) (0.1 * rate);
    // The half second at the middle of the chapter is taken out once, before any change, and the
    // same piece is handed to all ten calls.
    const auto segments = chapter.extract (at, at + gap);

    double sum = 0.0, worst = 0.0;
    int failed = 0;
    juce::String error;

    for (int k = 0; k < 10; ++k)
    {
        const auto t0 = lk::bench::now();
        // The old length of each notch is the new length of the one before. At 44.1 kHz the first
        // goes from 22050 to 26460 samples and the last from 61740 to 66150, which is 1.5 s.
        if (! lk::setGapLength (chapter, folder, at, segments, gap + k * step, gap + (k + 1) * step, error))
            ++failed;
        // A failed notch is counted but its time still enters the sum and the worst.
        const auto t = lk::bench::now() - t0;
        sum += t;
        worst = std::max (worst, t);
    }

    lk::bench::report ("setGapLength (1 h, per notch)", (double) length / rate, sum / 10.0,
                       juce::String (sum / 10.0 * 1000.0, 1) + " ms a notch on average, worst "
                           + juce::String (worst * 1000.0, 1) + " ms, target 30 ms"
                           + (failed > 0 ? "; " + juce::String (failed) + " failed: " + error : juce::String()));
});

} // namespace
