// The benchmark harness: cases register themselves and print one line each.

#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace lk::bench
{

struct Case
{
    const char* name;
    std::function<void (const juce::File& scratch)> run;
};

inline std::vector<Case>& cases()
{
    static std::vector<Case> all;
    return all;
}

struct Register
{
    Register (const char* name, std::function<void (const juce::File&)> run)
    {
        cases().push_back ({ name, std::move (run) });
    }
};

/** Wall-clock seconds since an arbitrary start. */
inline double now()   { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

/** The standard line: name, audio seconds, wall seconds, realtime factor, then any extra text. */
inline void report (const char* name, double audioSeconds, double wallSeconds, const juce::String& extra = {})
{
    std::printf ("%-32s audio %10.1f s  wall %9.4f s  realtime %10.1fx%s%s\n",
                 name, audioSeconds, wallSeconds, wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0,
                 extra.isNotEmpty() ? "  " : "", extra.toRawUTF8());
}

/** The named program on the search path, or an empty file when it is not installed. */
inline juce::File findProgram (const juce::String& name)
{
    for (auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", ""))
        if (juce::File::isAbsolutePath (folder) && juce::File (folder).getChildFile (name).existsAsFile())
            return juce::File (folder).getChildFile (name);

    return {};
}

/** The resident set size of this process in MiB, from /proc. */
inline double residentMiB()
{
    auto text = juce::File ("/proc/self/statm").loadFileAsString();
    auto pages = juce::StringArray::fromTokens (text, " ", "")[1].getLargeIntValue();
    return (double) pages * 4096.0 / (1024.0 * 1024.0);
}

} // namespace lk::bench
