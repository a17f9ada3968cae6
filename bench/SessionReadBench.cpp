// The playback mix of four one-hour lanes, as the read-ahead thread pulls it.

#include "AllocationCounter.h"
#include "Bench.h"
#include "BenchTakes.h"

#include "Session.h"

namespace
{

juce::File writeHourTake (const juce::File& folder)
{
    auto file = folder.getChildFile ("session-read hour.wav");
    juce::Random random (7);
    lk::bench::writeWav (file, 44100.0, 1, (juce::int64) 3600 * 44100, [&] (juce::AudioBuffer<float>& block, juce::int64 done, int n)
    {
        // The tone is computed from the position in the whole file, done + i, so it does not
        // restart at block borders.
        for (int i = 0; i < n; ++i)
            block.setSample (0, i, 0.2f * std::sin ((float) (done + i) * 0.01f) + 0.01f * (random.nextFloat() - 0.5f));
    });

    return file;
}

const lk::bench::Register sessionRead ("session-read", [] (const juce::File& scratch)
{
    const auto file = writeHourTake (scratch);

    lk::Session session;

    while (session.addTrack() >= 0) {}

    for (int lane = 0; lane < session.trackCount(); ++lane)
    {
        auto& chapter = session.track (lane).chapter;
        // Each lane opens its own reader on the one shared file, because addTake takes the reader
        // over.
        auto reader = lk::bench::openReader (file);
        const auto length = reader->lengthInSamples;
        const auto take = chapter.addTake (file, std::move (reader), nullptr);

        // A few hundred edits per lane, so the mix crosses real joins.
        chapter.replaceRange (0, 0, take, 0, length, false);

        // The edits fall at 7 s, 18 s, 29 s and so on up to 3593 s, 327 per lane. Each swaps 4410
        // samples for 4410 taken half a second later in the take, so the lane keeps its length.
        for (juce::int64 at = 44100 * 7; at < length - 44100; at += 44100 * 11)
            chapter.replaceRange (at, at + 4410, take, at + 22050, 4410, false);
    }

    const int block = 65536;
    // Prepared for one channel and the largest block read below, before the first read.
    session.prepare (1, block);
    juce::AudioBuffer<float> buffer (1, block);
    const auto length = session.track (0).chapter.length();

    // Warm up once, then count allocations over the timed pass.
    session.read (buffer, 0, block, 0);
    const auto allocationsBefore = lk::allocations::count();
    const auto t0 = lk::bench::now();

    // The last read runs past the end of the chapter, as the length is not a multiple of the
    // block.
    for (juce::int64 pos = 0; pos < length; pos += block)
        session.read (buffer, 0, block, pos);

    const auto wall = lk::bench::now() - t0;
    const auto allocations = lk::allocations::count() - allocationsBefore;
    // Rounded up to match the loop: 158760000 samples make 2422 full blocks and a part, so 2423.
    const auto blocks = (length + block - 1) / block;

    lk::bench::report ("session-read (4 lanes x 1 h)", (double) length / 44100.0, wall,
                       "allocations " + juce::String ((juce::int64) allocations) + " over "
                           + juce::String (blocks) + " blocks");
});

} // namespace
