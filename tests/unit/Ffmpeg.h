// An independent decoder for the tests: ffprobe and ffmpeg, found on PATH and
// run as child processes. Tests skip themselves when they are not installed.

#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lkunit
{

inline juce::File findProgram (const juce::String& name)
{
    for (auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", ""))
    {
        auto file = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile (name) : juce::File();

        if (file.existsAsFile())
            return file;
    }

    return {};
}

/** Runs a program to its end; true when it exited with 0. Its standard output goes to output. */
inline bool runProgram (const juce::StringArray& arguments, juce::String& output)
{
    juce::ChildProcess process;

    if (! process.start (arguments, juce::ChildProcess::wantStdOut))
        return false;

    output = process.readAllProcessOutput();
    return process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
}

/** ffprobe's "key=value" lines as a map. */
inline juce::StringPairArray probe (const juce::File& ffprobe, const juce::File& file, const juce::String& entries)
{
    juce::String text;
    juce::StringPairArray values;

    if (runProgram ({ ffprobe.getFullPathName(), "-v", "error", "-show_entries", entries,
                      "-of", "default=noprint_wrappers=1", file.getFullPathName() }, text))
    {
        for (auto& line : juce::StringArray::fromLines (text))
            if (line.contains ("="))
                values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));
    }

    return values;
}

/** The size in bytes of every audio packet (MP3 frame) ffprobe finds. */
inline std::vector<int> packetSizes (const juce::File& ffprobe, const juce::File& file)
{
    juce::String text;
    std::vector<int> sizes;

    if (runProgram ({ ffprobe.getFullPathName(), "-v", "error", "-select_streams", "a",
                      "-show_entries", "packet=size", "-of", "default=noprint_wrappers=1",
                      file.getFullPathName() }, text))
    {
        for (auto& line : juce::StringArray::fromLines (text))
            if (line.startsWith ("size="))
                sizes.push_back (line.fromFirstOccurrenceOf ("=", false, false).getIntValue());
    }

    return sizes;
}

/** Decodes the file with ffmpeg to interleaved 32-bit floats (through a scratch file). */
inline bool decodeToFloats (const juce::File& ffmpeg, const juce::File& file, const juce::File& scratch,
                            juce::MemoryBlock& decoded)
{
    scratch.deleteFile();
    juce::String ignored;

    const auto ok = runProgram ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-i", file.getFullPathName(),
                                  "-f", "f32le", "-acodec", "pcm_f32le", scratch.getFullPathName() }, ignored)
                 && scratch.loadFileAsData (decoded);
    scratch.deleteFile();
    return ok;
}

struct Levels
{
    double rmsDb = -200.0, peakDb = -200.0;
};

/** RMS and peak in dB of count samples taken stride apart. */
inline Levels levelsOf (const float* data, size_t count, size_t stride)
{
    double sum = 0.0, peak = 0.0;

    for (size_t i = 0; i < count; ++i)
    {
        const double x = data[i * stride];
        sum += x * x;
        peak = std::max (peak, std::abs (x));
    }

    Levels levels;
    levels.rmsDb = 10.0 * std::log10 (sum / (double) std::max<size_t> (1, count) + 1e-30);
    levels.peakDb = 20.0 * std::log10 (peak + 1e-30);
    return levels;
}

/** Decodes the files with one run of ffmpeg to 32-bit floats, each through its scratch file
    beside it; false when any fails. */
inline bool decodeAllToFloats (const juce::File& ffmpeg, const std::vector<juce::File>& files, std::vector<juce::MemoryBlock>& decoded)
{
    juce::StringArray arguments { ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-y" };

    for (const auto& file : files)
        arguments.addArray ({ "-i", file.getFullPathName() });

    for (size_t k = 0; k < files.size(); ++k)
        arguments.addArray ({ "-map", juce::String (k) + ":a", "-f", "f32le", "-acodec", "pcm_f32le",
                              files[k].getFullPathName() + ".f32" });

    juce::String ignored;

    if (! lkunit::runProgram (arguments, ignored))
        return false;

    decoded.assign (files.size(), {});

    for (size_t k = 0; k < files.size(); ++k)
    {
        const auto floats = juce::File (files[k].getFullPathName() + ".f32");

        if (! floats.loadFileAsData (decoded[k]))
            return false;

        floats.deleteFile();
    }

    return true;
}

} // namespace lkunit
