// Export of a one-hour mono chapter of one take, each beside the same conversion
// by a command-line tool run from here, so that the ratio comes from one run:
// 24-bit WAV at the chapter's own 44.1 kHz (and the whole of it as a selection, and an
// hour of room tone alone) beside SoX's plain copy, 48 kHz to
// 44.1 kHz beside SoX's `rate -v`, and MP3 at 320 kbps beside the lame command
// at -q 2. A tool that is not installed is skipped with a line saying so. And the
// 24-bit WAV export of the same hour brought as a FLAC (sox's lowest level, blocks of
// 1152) and as an MP3 (lame at its defaults), read by whatever readers the program
// registers, against the export of the hour as a WAV.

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

/** The export every same-rate figure is timed with: a 24-bit mono WAV at 44.1 kHz. */
lk::ExportSettings monoWavAt44k()
{
    lk::ExportSettings settings;
    settings.format = 0;
    settings.mono = true;
    settings.exportRate = 44100.0;
    return settings;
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

    const auto settings = monoWavAt44k();

    compare ("export wav24 44.1k mono 1 h", "sox copy to 24-bit wav 1 h", chapter,
             chapterExport ("export wav24 44.1k mono 1 h", chapter, settings), ".wav", scratch,
             "sox", { "IN", "-b", "24", "OUT" }, 5, 1.0);

    compare ("export selection of 1 h", "sox copy to 24-bit wav 1 h", chapter,
             [&chapter] (const juce::File& target) { return timeRangeExport ("export selection of 1 h", chapter, target); },
             ".wav", scratch, "sox", { "IN", "-b", "24", "OUT" }, 5, 1.5);
});

const lk::bench::Register exportRoomToneBench ("export-roomtone", [] (const juce::File& scratch)
{
    // An hour of room tone alone (a chapter not yet spoken, or a take left running): the
    // speech search finds nothing and reads it all, and the export still copies it whole.
    lk::Chapter chapter;
    const auto take = lk::bench::writeLongTake (scratch.getChildFile ("export-roomtone-hour.wav"),
                                                (juce::int64) (hourSeconds * 44100.0), lk::bench::steadyNoise (20261231));

    if (take == juce::File() || ! lk::bench::loadWhole (chapter, take))
    {
        std::printf ("%-32s could not write the hour of room tone\n", "export-roomtone");
        return;
    }

    lk::bench::settleOnDisk (take);

    const auto settings = monoWavAt44k();

    compare ("export room tone alone 1 h", "sox copy to 24-bit wav 1 h", chapter,
             chapterExport ("export room tone alone 1 h", chapter, settings), ".wav", scratch,
             "sox", { "IN", "-b", "24", "OUT" }, 3, 1.0);
});

const lk::bench::Register exportWav48Bench ("export-wav48", [] (const juce::File& scratch)
{
    lk::Chapter chapter;

    if (! loadHour (chapter, scratch, 48000.0))
        return;

    const auto settings = monoWavAt44k();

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

/** The hour's take converted by a tool ("IN" and "OUT" in the arguments stand for the
    files), loaded as a chapter the way the program opens files. False after a line that
    says why. */
bool loadConverted (lk::Chapter& chapter, const juce::File& hour, const juce::File& target, const juce::String& tool,
                    juce::StringArray arguments)
{
    const auto program = lk::bench::findProgram (tool);

    if (! program.existsAsFile())
    {
        std::printf ("%-32s %s is not installed, no figure\n", target.getFileName().toRawUTF8(), tool.toRawUTF8());
        return false;
    }

    arguments.set (arguments.indexOf ("IN"), hour.getFullPathName());
    arguments.set (arguments.indexOf ("OUT"), target.getFullPathName());
    arguments.insert (0, program.getFullPathName());
    juce::ChildProcess process;

    if (! process.start (arguments, 0) || ! process.waitForProcessToFinish (30 * 60 * 1000) || process.getExitCode() != 0
        || ! lk::bench::loadWhole (chapter, target))
    {
        std::printf ("%-32s %s could not make it, no figure\n", target.getFileName().toRawUTF8(), tool.toRawUTF8());
        return false;
    }

    lk::bench::settleOnDisk (target);
    return true;
}

const lk::bench::Register exportOutsideBench ("export-outside", [] (const juce::File& scratch)
{
    lk::Chapter wav, flac, mp3;

    if (! loadHour (wav, scratch, 44100.0))
        return;

    const auto hour = wav.takes[0]->file;
    const auto haveFlac = loadConverted (flac, hour, scratch.getChildFile ("export-hour.flac"), "sox", { "IN", "-C", "0", "OUT" });
    const auto haveMp3 = loadConverted (mp3, hour, scratch.getChildFile ("export-hour.mp3"), "lame", { "--silent", "IN", "OUT" });

    const auto settings = monoWavAt44k();

    // Interleaved, so that a machine busy for a while slows all three alike.
    const auto target = scratch.getChildFile ("outside export.wav");
    std::vector<double> wavTimes, flacTimes, mp3Times;

    for (int run = 0; run < 3; ++run)
    {
        wavTimes.push_back (timeExport ("export of the hour as wav", wav, target, settings));

        if (haveFlac)
            flacTimes.push_back (timeExport ("export of the hour as flac", flac, target, settings));

        if (haveMp3)
            mp3Times.push_back (timeExport ("export of the hour as mp3", mp3, target, settings));
    }

    const auto wavTime = median (wavTimes);
    lk::bench::report ("export of 1 h brought as wav", hourSeconds, wavTime);

    const auto against = [wavTime] (const char* name, const lk::Chapter& chapter, const std::vector<double>& times)
    {
        const auto time = median (times);

        if (time <= 0.0 || wavTime <= 0.0)
            return;

        const auto ratio = time / wavTime;
        lk::bench::report (name, (double) chapter.length() / chapter.rate, time,
                           "against wav " + juce::String (ratio, 3) + "x (target at most 2x, " + (ratio <= 2.0 ? "met" : "NOT met")
                               + ")");
    };

    if (haveFlac)
        against ("export of 1 h brought as flac", flac, flacTimes);

    if (haveMp3)
        against ("export of 1 h brought as mp3", mp3, mp3Times);
});

} // namespace
