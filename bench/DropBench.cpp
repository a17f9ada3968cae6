// A dropped one-hour 48 kHz stereo file landing in a 44.1 kHz session: the
// copy into the session folder, the conversion, the waveform and the placing.

#include "Bench.h"
#include "BenchTakes.h"

#include "Import.h"
#include "Session.h"

namespace
{

// Writes an hour of 48 kHz stereo, then takes it through the steps of a drop in order: plan the
// import from the file's rate, prepare the clip, check that it still fits, and place it on track
// 1. One clock runs over all of these, with a reading after the preparation to split the total in
// two. Writing the source file and setting up the session happen before it starts.
constexpr double hourSeconds = 3600.0;

/** A stereo 24-bit WAV of a gliding tone over soft noise; false when it cannot be written. */
bool writeLong (const juce::File& file, double rate, int channels, double seconds)
{
    file.deleteFile();
    juce::Random random (5);
    // Kept outside the lambda so that the tone carries on from one block to the next; starting
    // again at zero would put a jump at every block edge.
    double phase = 0.0;

    return lk::bench::writeWav (file, rate, channels, (juce::int64) std::llround (seconds * rate),
                                [&] (juce::AudioBuffer<float>& audio, juce::int64 done, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // The pitch glides between 60 and 300 Hz about every 12.6 s. Adding up the phase
            // sample by sample keeps the wave continuous while its frequency changes.
            phase += juce::MathConstants<double>::twoPi * (180.0 + 120.0 * std::sin (0.5 * (double) (done + i) / rate)) / rate;
            const auto s = 0.3f * (float) std::sin (phase);

            // The second channel is quieter and each sample draws its own noise, so the two
            // channels are not copies of each other.
            for (int c = 0; c < channels; ++c)
                audio.setSample (c, i, s * (c == 0 ? 1.0f : 0.7f) + 0.01f * (random.nextFloat() - 0.5f));
        }
    });
}

const lk::bench::Register dropHour ("drop 1 h 48k stereo onto 44.1k", [] (const juce::File& scratch)
{
    const char* name = "drop 1 h 48k stereo onto 44.1k";
    const auto outside = scratch.getChildFile ("dropped");
    const auto sessionFolder = scratch.getChildFile ("Session.marlproj");
    outside.createDirectory();
    sessionFolder.createDirectory();

    const auto file = outside.getChildFile ("ambience 48k.wav");

    if (! writeLong (file, 48000.0, 2, hourSeconds))
    {
        std::printf ("%-32s could not write the test file in %s\n", name, outside.getFullPathName().toRawUTF8());
        outside.deleteRecursively();
        return;
    }

    // A session that already holds narration at 44.1 kHz, so the drop must convert.
    lk::Session session;
    session.addTrack();
    session.track (1).kind = lk::Music;
    session.track (0).chapter.replaceRange (0, 0, -1, 0, 44100, false);

    const auto start = lk::bench::now();

    lk::DropRequest request;
    request.file = file;
    request.folder = sessionFolder;
    request.track = 1;
    request.at = 0;

    {
        // The braces close this reader before the preparation begins. A file that cannot be opened
        // is planned with a rate of 0.
        const auto reader = lk::bench::openReader (file);
        request.plan = lk::planImportFor (session, reader != nullptr ? reader->sampleRate : 0.0);
    }

    lk::PreparedImport prepared;
    juce::String error;
    const auto ok = lk::prepareDrop (request, prepared, error);
    const auto prepareDone = lk::bench::now();
    const auto refusal = ok ? lk::dropNoLongerFits (session, request, prepared, false, false) : error;
    // Placing is tried only when there is no refusal; otherwise -1 stands in, so the one test
    // below covers both a refused drop and a failed placing.
    const auto at = refusal.isEmpty() ? lk::placeClip (session, 1, prepared, 0) : -1;
    const auto wall = lk::bench::now() - start;

    if (at < 0)
        std::printf ("%-32s failed: %s\n", name, refusal.toRawUTF8());
    else
        lk::bench::report (name, hourSeconds, wall,
                           juce::String::formatted ("copy, convert and peaks %.2f s, placing %.4f s, lane %.1f s at 44.1k",
                                                    prepareDone - start, wall - (prepareDone - start),
                                                    (double) session.track (1).chapter.length() / 44100.0));

    outside.deleteRecursively();
    sessionFolder.deleteRecursively();
});

} // namespace
