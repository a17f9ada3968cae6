// Export of a one-hour mono chapter: to MP3 at 320 kbps beside the lame command
// at the same settings (when it is installed), and to 24-bit WAV at the
// chapter's own 44.1 kHz and converted to 48 kHz.

#include "Bench.h"
#include "BenchTakes.h"

#include "Chapter.h"
#include "Export.h"

#include <cstdio>

namespace
{

const juce::int64 oneHour = 3600 * 44100;

/** Exports the chapter once and reports it; the wall time, or 0 when it failed. */
double timeExport (const char* name, const lk::Chapter& chapter, const juce::File& target,
                   const lk::ExportSettings& settings)
{
    lk::AcxResult result;
    juce::String error;
    const auto start = lk::bench::now();
    const auto ok = lk::exportChapter (chapter, target, settings, result, error, {});
    const auto wall = lk::bench::now() - start;

    if (! ok)
    {
        std::printf ("%-32s could not run: %s\n", name, error.toRawUTF8());
        return 0.0;
    }

    lk::bench::report (name, (double) chapter.length() / chapter.rate, wall,
                       "file " + juce::String ((double) target.getSize() / (1024.0 * 1024.0), 1) + " MiB  rms "
                           + juce::String (result.rms, 1) + " dB");
    target.deleteFile();
    return wall;
}

/** The take that every export case reads: an hour of narration with pauses. */
bool loadHour (lk::Chapter& chapter, const juce::File& scratch)
{
    const auto take = lk::bench::writeLongTake (scratch.getChildFile ("export-hour.wav"), oneHour,
                                                lk::bench::narration (20261226));

    if (take == juce::File() || ! lk::bench::loadWhole (chapter, take))
    {
        std::printf ("%-32s could not write the hour of test audio\n", "export");
        return false;
    }

    return true;
}

const lk::bench::Register exportMp3Bench ("export-mp3", [] (const juce::File& scratch)
{
    lk::Chapter chapter;

    if (! loadHour (chapter, scratch))
        return;

    lk::ExportSettings settings;
    settings.format = 2;
    settings.mono = true;
    settings.exportRate = 44100.0;

    const auto ours = timeExport ("export mp3 320k mono 1 h", chapter, scratch.getChildFile ("export.mp3"), settings);
    const auto lame = lk::bench::findProgram ("lame");

    if (! lame.existsAsFile())
    {
        std::printf ("%-32s not installed, no comparison\n", "lame -b 320 --cbr -q 2");
        return;
    }

    // The writer encodes at quality 2, so lame is timed at -q 2 on the same take.
    const auto theirs = scratch.getChildFile ("export-lame.mp3");
    juce::ChildProcess process;
    const auto start = lk::bench::now();

    if (process.start ({ lame.getFullPathName(), "--silent", "-b", "320", "--cbr", "-q", "2", "-m", "m",
                         chapter.takes[0]->file.getFullPathName(), theirs.getFullPathName() }, 0)
        && process.waitForProcessToFinish (30 * 60 * 1000) && process.getExitCode() == 0)
    {
        const auto wall = lk::bench::now() - start;
        lk::bench::report ("lame -b 320 --cbr -q 2 mono 1 h", (double) oneHour / 44100.0, wall,
                           "file " + juce::String ((double) theirs.getSize() / (1024.0 * 1024.0), 1)
                               + " MiB  export/lame time " + juce::String (ours / wall, 3) + " (target 1.15)");
    }
    else
    {
        std::printf ("%-32s did not finish\n", "lame -b 320 --cbr -q 2");
    }

    theirs.deleteFile();
});

const lk::bench::Register exportWavBench ("export-wav", [] (const juce::File& scratch)
{
    lk::Chapter chapter;

    if (! loadHour (chapter, scratch))
        return;

    lk::ExportSettings settings;
    settings.format = 0;
    settings.mono = true;
    settings.exportRate = 44100.0;

    const auto wall = timeExport ("export wav24 44.1k mono 1 h", chapter, scratch.getChildFile ("export.wav"), settings);

    if (wall > 0.0)
        std::printf ("%-32s %.0fx real time (target at least 500x)\n", "", 3600.0 / wall);

    settings.exportRate = 48000.0;
    timeExport ("export wav24 to 48k mono 1 h", chapter, scratch.getChildFile ("export-48k.wav"), settings);
});

} // namespace
