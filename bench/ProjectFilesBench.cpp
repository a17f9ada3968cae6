// The session file of a heavily edited four-lane session, written and read as
// the autosave and Open do; and a project save that copies 2 GB of takes, then
// saves again in place with every take already there.

#include "Bench.h"
#include "BenchTakes.h"

#include "ProjectFiles.h"

#include <algorithm>

namespace
{

/** A 24-bit mono take of one block of noise over and over. */
juce::File writeTake (const juce::File& file, juce::int64 frames)
{
    // The write callback copies n samples out of this one buffer, so n must not exceed the 65536
    // samples it holds.
    juce::AudioBuffer<float> noise (1, 1 << 16);
    // The fixed seed makes each call produce the same noise, so takes of equal length hold the
    // same audio and differ in file name alone.
    juce::Random random (3);

    for (int i = 0; i < noise.getNumSamples(); ++i)
        noise.setSample (0, i, 0.3f * (random.nextFloat() - 0.5f));

    lk::bench::writeWav (file, 44100.0, 1, frames, [&noise] (juce::AudioBuffer<float>& block, juce::int64, int n)
    {
        block.copyFrom (0, 0, noise, 0, 0, n);
    });

    return file;
}

void addWholeTake (lk::Chapter& chapter, const juce::File& file)
{
    auto reader = lk::bench::openReader (file);
    // The length is read here because the next line gives the reader away.
    const auto length = reader->lengthInSamples;
    const auto take = chapter.addTake (file, std::move (reader), nullptr);
    // Start and end are both the current length, so the replaced range is empty and the take is
    // appended. Calling this once per take lays them end to end.
    chapter.replaceRange (chapter.length(), chapter.length(), take, 0, length, false);
}

double median (std::vector<double> v)
{
    // The vector came in by value, so sorting leaves the caller's run order as it was.
    std::sort (v.begin(), v.end());
    // Seven runs give index 3, the true middle. An even count would give the upper of the two
    // middle values, and an empty vector has no element to return.
    return v[v.size() / 2];
}

const lk::bench::Register sessionFile ("session-file", [] (const juce::File& scratch)
{
    const auto folder = scratch.getChildFile ("session-file.marlproj");
    folder.createDirectory();
    const auto take = writeTake (folder.getChildFile ("take1.wav"), 441000);

    // Four lanes of 10000 segments each: every other one a stretch of the take with
    // its own gain, the rest short silences, as a long chapter after many cuts looks.
    lk::Session session;

    // Lanes are added until addTrack answers with a negative number. The load check below looks at
    // track 3, so at least four lanes must exist by then.
    while (session.addTrack() >= 0) {}

    for (auto& t : session.tracks)
    {
        auto& chapter = t->chapter;
        // The take goes in before any segment, because the segments below name it by index 0 while
        // the silences use -1.
        chapter.addTake (take, lk::bench::openReader (take), nullptr);
        // The segments are pushed straight into the list instead of through replaceRange, so the
        // chapter's lock is taken by hand and held until this lane is filled.
        const juce::ScopedLock sl (chapter.lock);

        // The last take segment, i = 9998, starts at 9998 * 37 = 369926 and ends at 374336, well
        // inside the 441000 frames of the take. A lane comes to 5000 * 4410 + 5000 * 2205 =
        // 33075000 samples, or 750 s.
        for (int i = 0; i < 10000; ++i)
            chapter.segments.push_back (i % 2 == 0 ? lk::Segment { 0, (juce::int64) (i * 37) % 400000, 4410, i % 4 == 0, 0.9f }
                                                   : lk::Segment { -1, 0, 2205, false, 1.0f });
    }

    session.setSelectedForMastering (0);
    std::vector<double> saves, loads;
    juce::int64 bytes = 0;

    for (int run = 0; run < 7; ++run)
    {
        juce::String error, title;
        auto start = lk::bench::now();

        if (! lk::saveSession (session, folder, "A long book", error))
        {
            std::printf ("session-file: save failed: %s\n", error.toRawUTF8());
            return;
        }

        // The clock is read before the file size is looked up, so the lookup does not count
        // towards the save.
        saves.push_back (lk::bench::now() - start);
        bytes = folder.getChildFile ("chapter.json").getSize();

        // Each run loads into a new session, built before the clock restarts, so neither leftovers
        // of an earlier run nor the construction affect the time.
        lk::Session loaded;
        start = lk::bench::now();

        // The segment count is looked at only after a successful load; a load that reports success
        // but brings back another number of segments also ends the bench.
        if (! lk::loadSession (loaded, folder, title, error) || loaded.track (3).chapter.segments.size() != 10000)
        {
            std::printf ("session-file: load failed: %s\n", error.toRawUTF8());
            return;
        }

        loads.push_back (lk::bench::now() - start);
    }

    // Lane 0 stands for all four, since they were filled alike: 750 s times 4 is 3000 s of audio.
    const auto audio = (double) session.track (0).chapter.length() / 44100.0 * 4.0;
    lk::bench::report ("session-file save 4x10000", audio, median (saves),
                       juce::String (median (saves) * 1000.0, 1) + " ms (target 100 ms), "
                           + juce::String ((double) bytes / 1048576.0, 1) + " MiB");
    lk::bench::report ("session-file load 4x10000", audio, median (loads),
                       juce::String (median (loads) * 1000.0, 1) + " ms (target 100 ms)");
    folder.deleteRecursively();
});

const lk::bench::Register projectSave ("project-save", [] (const juce::File& scratch)
{
    // 2 GiB of takes in the working folder: four takes of 512 MiB (24-bit mono).
    const auto working = scratch.getChildFile ("Session.marlproj");
    const auto project = scratch.getChildFile ("Book.marlproj");
    working.createDirectory();

    lk::Session session;
    // A 24-bit mono frame takes 3 bytes, so 536870912 / 3 gives 178956970 frames, about 4058 s per
    // take and four and a half hours for the four.
    const juce::int64 framesPerTake = (juce::int64) 512 * 1024 * 1024 / 3;

    for (int i = 0; i < 4; ++i)
        addWholeTake (session.track (0).chapter, writeTake (working.getChildFile ("take" + juce::String (i + 1) + ".wav"),
                                                            framesPerTake));

    juce::int64 total = 0;

    for (auto& t : session.track (0).chapter.takes)
        total += t->file.getSize();

    // This map is handed to both the first and the second write, so the second one starts with
    // what the first one left in it.
    std::map<juce::String, juce::String> copied;
    juce::String error;
    const auto audio = (double) session.track (0).chapter.length() / 44100.0;

    auto start = lk::bench::now();
    const auto first = lk::projectfiles::write (lk::sessionVar (session, "Book"), project, working, {}, copied, error,
                                                nullptr, {});
    const auto firstWall = lk::bench::now() - start;

    if (! first)
    {
        std::printf ("project-save: %s\n", error.toRawUTF8());
        return;
    }

    lk::bench::report ("project-save first, 2 GiB", audio, firstWall,
                       juce::String (std::lround ((double) total / 1048576.0 / firstWall)) + " MB/s");

    // Builds a fingerprint of the project's WAV files from names and modification times in
    // milliseconds. It reads the folder afresh at each call, and equal strings before and after a
    // save are reported as nothing copied.
    const auto times = [&project]
    {
        juce::StringArray stamps;

        for (auto& f : project.findChildFiles (juce::File::findFiles, false, "*.wav"))
            stamps.add (f.getFileName() + juce::String (f.getLastModificationTime().toMilliseconds()));

        return stamps.joinIntoString (",");
    };

    // Taken after the first save and before the second; the third save is compared with this same
    // string.
    const auto before = times();
    start = lk::bench::now();
    lk::projectfiles::write (lk::sessionVar (session, "Book"), project, working, {}, copied, error, nullptr, {});
    const auto againWall = lk::bench::now() - start;
    lk::bench::report ("project-save again in place", audio, againWall,
                       times() == before ? "copied nothing" : "COPIED AGAIN");

    // Without the copy record (a new launch), the takes are recognised by content.
    std::map<juce::String, juce::String> fresh;
    start = lk::bench::now();
    lk::projectfiles::write (lk::sessionVar (session, "Book"), project, working, {}, fresh, error, nullptr, {});
    const auto compareWall = lk::bench::now() - start;
    lk::bench::report ("project-save, takes compared", audio, compareWall,
                       juce::String (std::lround ((double) total / 1048576.0 / compareWall)) + " MB/s compared, "
                           + (times() == before ? "copied nothing" : "COPIED AGAIN"));

    project.deleteRecursively();
    working.deleteRecursively();
});

} // namespace
