// Export of a one-hour mono chapter of one take, each beside the same conversion
// by a command-line tool run from here, so that the ratio comes from one run:
// 24-bit WAV at the chapter's own 44.1 kHz (and the whole of it as a selection)
// beside SoX's plain copy, 48 kHz to
// 44.1 kHz beside SoX's `rate -v`, and MP3 at 320 kbps beside the lame command
// at -q 2. A tool that is not installed is skipped with a line saying so.

#include "Bench.h"
#include "BenchTakes.h"

#include "Chapter.h"
#include "Export.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

constexpr double hourSeconds = 3600.0;

/** Exports the chapter once; the wall time, or 0 when it failed (said on a line). */
double timeExport (const char* name, const lk::Chapter& chapter, const juce::File& target,
                   const lk::ExportSettings& settings)
{
    lk::AcxResult result;
    juce::String error;
    const auto start = lk::bench::now();
    const auto ok = lk::exportChapter (chapter, target, settings, result, error, {});
    const auto wall = lk::bench::now() - start;
    target.deleteFile();

    if (! ok)
    {
        std::printf ("%-32s could not run: %s\n", name, error.toRawUTF8());
        return 0.0;
    }

    return wall;
}

/** Exports the chapter as the settings say, timed by compare. */
std::function<double (const juce::File&)> chapterExport (const char* name, const lk::Chapter& chapter,
                                                         const lk::ExportSettings& settings)
{
    return [name, &chapter, settings] (const juce::File& target) { return timeExport (name, chapter, target, settings); };
}

/** Exports the whole chapter as a selection; the wall time, or 0 when it failed. */
double timeRangeExport (const char* name, const lk::Chapter& chapter, const juce::File& target)
{
    juce::String error;
    const auto start = lk::bench::now();
    const auto ok = lk::exportRange (chapter, 0, chapter.length(), target, error);
    const auto wall = lk::bench::now() - start;
    target.deleteFile();

    if (! ok)
    {
        std::printf ("%-32s could not run: %s\n", name, error.toRawUTF8());
        return 0.0;
    }

    return wall;
}

/** Runs the tool once with the arguments; the wall time, or 0 when it failed. */
double timeTool (const juce::StringArray& command, const juce::File& output)
{
    juce::ChildProcess process;
    const auto start = lk::bench::now();

    const auto ok = process.start (command, 0) && process.waitForProcessToFinish (30 * 60 * 1000)
                 && process.getExitCode() == 0;
    const auto wall = lk::bench::now() - start;
    output.deleteFile();
    return ok ? wall : 0.0;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

/** A chapter over the whole of an hour of narration at the rate, written once per run. */
bool loadHour (lk::Chapter& chapter, const juce::File& scratch, double rate)
{
    const auto name = "export-hour-" + juce::String ((int) rate) + ".wav";
    const auto take = lk::bench::writeLongTake (scratch.getChildFile (name), (juce::int64) (hourSeconds * rate),
                                                lk::bench::narration (20261226, rate), rate);

    if (take == juce::File() || ! lk::bench::loadWhole (chapter, take))
    {
        std::printf ("%-32s could not write the hour of test audio\n", "export");
        return false;
    }

    lk::bench::settleOnDisk (take);
    return true;
}

/**
    Times our export and the tool's conversion of the same take, interleaved, runs
    times each, and prints both medians and their ratio against the target (our
    time over theirs). Without the tool only our figure is printed.
*/
void compare (const char* ours, const char* theirs, const lk::Chapter& chapter,
              const std::function<double (const juce::File&)>& export_, const juce::String& extension,
              const juce::File& scratch, const juce::String& tool, const juce::StringArray& arguments,
              int runs, double target)
{
    const auto program = lk::bench::findProgram (tool);
    const auto ourFile = scratch.getChildFile ("ours" + extension);
    const auto theirFile = scratch.getChildFile ("theirs" + extension);
    const auto seconds = (double) chapter.length() / chapter.rate;
    std::vector<double> ourTimes, theirTimes;

    for (int run = 0; run < runs; ++run)
    {
        const auto wall = export_ (ourFile);

        if (wall <= 0.0)
            return;

        ourTimes.push_back (wall);

        if (program.existsAsFile())
        {
            juce::StringArray command { program.getFullPathName() };
            command.addArray (arguments);
            command.set (command.indexOf ("IN"), chapter.takes[0]->file.getFullPathName());
            command.set (command.indexOf ("OUT"), theirFile.getFullPathName());

            if (const auto toolWall = timeTool (command, theirFile); toolWall > 0.0)
                theirTimes.push_back (toolWall);
        }
    }

    lk::bench::report (ours, seconds, median (ourTimes));

    if (! program.existsAsFile())
    {
        std::printf ("%-32s %s is not installed, no comparison\n", theirs, tool.toRawUTF8());
        return;
    }

    if (theirTimes.empty())
    {
        std::printf ("%-32s did not finish, no comparison\n", theirs);
        return;
    }

    const auto ratio = median (ourTimes) / median (theirTimes);
    lk::bench::report (theirs, seconds, median (theirTimes),
                       "export/" + tool + " time " + juce::String (ratio, 3) + " (target at most "
                           + juce::String (target, 2) + ", " + (ratio <= target ? "met" : "NOT met") + ")");
}

const lk::bench::Register exportWavBench ("export-wav", [] (const juce::File& scratch)
{
    lk::Chapter chapter;

    if (! loadHour (chapter, scratch, 44100.0))
        return;

    lk::ExportSettings settings;
    settings.format = 0;
    settings.mono = true;
    settings.exportRate = 44100.0;

    compare ("export wav24 44.1k mono 1 h", "sox copy to 24-bit wav 1 h", chapter,
             chapterExport ("export wav24 44.1k mono 1 h", chapter, settings), ".wav", scratch,
             "sox", { "IN", "-b", "24", "OUT" }, 5, 1.5);

    compare ("export selection of 1 h", "sox copy to 24-bit wav 1 h", chapter,
             [&chapter] (const juce::File& target) { return timeRangeExport ("export selection of 1 h", chapter, target); },
             ".wav", scratch, "sox", { "IN", "-b", "24", "OUT" }, 5, 1.5);
});

const lk::bench::Register exportWav48Bench ("export-wav48", [] (const juce::File& scratch)
{
    lk::Chapter chapter;

    if (! loadHour (chapter, scratch, 48000.0))
        return;

    lk::ExportSettings settings;
    settings.format = 0;
    settings.mono = true;
    settings.exportRate = 44100.0;

    compare ("export wav24 48k to 44.1k 1 h", "sox rate -v 48k to 44.1k 1 h", chapter,
             chapterExport ("export wav24 48k to 44.1k 1 h", chapter, settings), ".wav", scratch,
             "sox", { "IN", "-b", "24", "OUT", "rate", "-v", "44100" }, 3, 1.0);
});

const lk::bench::Register exportMp3Bench ("export-mp3", [] (const juce::File& scratch)
{
    lk::Chapter chapter;

    if (! loadHour (chapter, scratch, 44100.0))
        return;

    lk::ExportSettings settings;
    settings.format = 2;
    settings.mono = true;
    settings.exportRate = 44100.0;

    // The writer encodes at quality 2, so lame is timed at -q 2 on the same take.
    compare ("export mp3 320k mono 1 h", "lame -b 320 --cbr -q 2 mono 1 h", chapter,
             chapterExport ("export mp3 320k mono 1 h", chapter, settings), ".mp3", scratch,
             "lame", { "--silent", "-b", "320", "--cbr", "-q", "2", "-m", "m", "IN", "OUT" }, 3, 1.0);
});

} // namespace
