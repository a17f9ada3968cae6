// The mixdown of four one-hour tracks through the -1 dB limiter into one
// 24-bit WAV.

#include "Bench.h"
#include "BenchTakes.h"

#include "Mixdown.h"
#include "Session.h"

namespace
{

// Registers one benchmark that writes four mono sine takes into a scratch folder, lays each take
// on its own session track, and then mixes those tracks. Only the renderMixdown call lies between
// the two clock readings, so making and opening the test audio does not count. The folder is
// removed on each way out.
constexpr double hourSeconds = 3600.0;

/** One hour of mono 24-bit 44.1 kHz audio whose level swells past full scale when four are summed. */
bool writeHour (const juce::File& file, double hz)
{
    file.deleteFile();

    return lk::bench::writeLongTake (file, (juce::int64) std::llround (hourSeconds * 44100.0), [hz] (juce::int64 i)
    {
        const auto t = (double) i / 44100.0;
        // The swell runs from 0 to 0.4 about every 31 s, in step on all four files, so before gain
        // their sum is bounded by 4 * 0.4 = 1.6.
        const auto swell = 0.2 + 0.2 * std::sin (0.2 * t);
        return (float) (swell * std::sin (juce::MathConstants<double>::twoPi * hz * t));
    }) != juce::File();
}

const lk::bench::Register mixFour ("mixdown 4 x 1 h tracks", [] (const juce::File& scratch)
{
    const char* name = "mixdown 4 x 1 h tracks";
    const auto folder = scratch.getChildFile ("mixdown");
    folder.createDirectory();

    lk::Session session;

    static const double tones[] = { 110.0, 220.0, 330.0, 440.0 };

    for (int i = 0; i < 4; ++i)
    {
        // Track 0 is used without being added, so only the later three need addTrack before track
        // (i) is reached.
        if (i > 0)
            session.addTrack();

        const auto file = folder.getChildFile ("track " + juce::String (i + 1) + ".wav");
        auto reader = writeHour (file, tones[i]) ? lk::bench::openReader (file) : nullptr;

        if (reader == nullptr)
        {
            std::printf ("%-32s could not write the test files in %s\n", name, folder.getFullPathName().toRawUTF8());
            folder.deleteRecursively();
            return;
        }

        auto& chapter = session.track (i).chapter;
        // Read before the move below, which leaves reader null.
        const auto length = reader->lengthInSamples;
        const auto take = chapter.addTake (file, std::move (reader), nullptr);
        chapter.replaceRange (0, 0, take, 0, length, false);
        session.track (i).gain = 0.9f;
    }

    lk::MixResult result;
    juce::String error;
    const auto start = lk::bench::now();
    const auto ok = lk::renderMixdown (session, { 0, 1, 2, 3 }, folder.getChildFile ("mix-1.wav"), result, error, {});
    const auto wall = lk::bench::now() - start;

    if (! ok)
        std::printf ("%-32s failed: %s\n", name, error.toRawUTF8());
    else
        lk::bench::report (name, hourSeconds, wall,
                           juce::String::formatted ("%.1f track-hours a second, limiter %s",
                                                    4.0 * hourSeconds / wall / 3600.0, result.limited ? "acted" : "idle"));

    folder.deleteRecursively();
});

} // namespace
