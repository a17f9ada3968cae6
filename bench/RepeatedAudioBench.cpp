// The repeated-audio check over a one-hour take at a 480-sample device period.

#include "Bench.h"
#include "BenchTakes.h"

#include "Mastering.h"

namespace
{

const lk::bench::Register repeatedAudio ("repeatedAudioFraction", [] (const juce::File& scratch)
{
    const juce::int64 length = (juce::int64) 3600 * 44100;
    const auto file = lk::bench::writeLongTake (scratch.getChildFile ("narration.wav"), length,
                                                lk::bench::narration (11));

    // An empty File is how writeLongTake reports that it could not write, so it is checked before
    // anything is timed.
    if (file == juce::File())
    {
        std::printf ("repeatedAudioFraction: could not write the test take\n");
        return;
    }

    juce::String error;
    double best = 1.0e9, fraction = 0.0;

    // The shortest of five runs is kept, as the one least disturbed by other work. The fraction
    // and the error text come from the last run.
    for (int run = 0; run < 5; ++run)
    {
        const auto t0 = lk::bench::now();
        fraction = lk::repeatedAudioFraction (file, 480, error);
        best = std::min (best, lk::bench::now() - t0);
    }

    // The fraction is shown as a percentage with two decimals: 0.0123 prints as 1.23% repeats.
    lk::bench::report ("repeatedAudioFraction (1 h)", (double) length / 44100.0, best,
                       juce::String (fraction * 100.0, 2) + "% repeats" + (error.isNotEmpty() ? "; " + error : juce::String()));
});

} // namespace
