// Room tone over a two-hour chapter with no pause in it: every one of the six
// searches runs and fails, the last two over the whole chapter.

#include "Bench.h"
#include "BenchTakes.h"

#include "Chapter.h"
#include "Mastering.h"
#include "RoomTone.h"

namespace
{

const lk::bench::Register roomToneWorstCase ("insertRoomTone", [] (const juce::File& scratch)
{
    const juce::int64 length = (juce::int64) 2 * 3600 * 44100;
    const auto file = lk::bench::writeLongTake (scratch.getChildFile ("no-pause.wav"), length,
                                                lk::bench::steadyNoise (7));
    lk::Chapter chapter;

    if (! lk::bench::loadWhole (chapter, file))
    {
        std::printf ("insertRoomTone: could not write the test take\n");
        return;
    }

    const auto folder = scratch.getChildFile ("roomtone");
    double best = 1.0e9, total = 0.0;
    juce::String error;
    bool laid = false;
    constexpr int runs = 3;

    for (int run = 0; run < runs; ++run)
    {
        // Cleared on each run, so the message in the report can only come from the last one.
        error.clear();
        const auto t0 = lk::bench::now();
        laid = lk::insertRoomTone (chapter, folder, 44100, 88200, error);
        const auto t = lk::bench::now() - t0;
        // The best time starts at 1.0e9, so the first run replaces it. The sum is kept beside it
        // for the mean over the three runs.
        best = std::min (best, t);
        total += t;
    }

    // Both outcomes are reported without stopping the bench. In a chapter with no pause the search
    // is expected to fail, so the line normally ends with the error text instead of "laid".
    lk::bench::report ("insertRoomTone (2 h, no pause)", (double) length / 44100.0, best,
                       juce::String (juce::roundToInt (best * 1000.0)) + " ms best, " + juce::String (juce::roundToInt (total / runs * 1000.0))
                           + " ms mean, target 500 ms; " + (laid ? juce::String ("laid") : error));
});

} // namespace
