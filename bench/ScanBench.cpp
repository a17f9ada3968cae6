// The out-of-process scan of one plug-in: the program started as the scanner
// child, the Probe loaded and described, the result read back. Ten scans, the
// median and the spread.

#include "Bench.h"

#include "Plugins.h"

#include <algorithm>
#include <vector>

namespace
{

const lk::bench::Register scanProbe ("plugin-scan", [] (const juce::File& scratch)
{
    const auto probe = juce::File (MARL_PLUGINS_DIR).getChildFile ("Probe.vst3");

    lk::PluginHost host;
    host.scanner = juce::File (MARL_PROGRAM);
    host.initialise (scratch.getChildFile ("plugin-scan"));

    std::vector<double> seconds;

    for (int i = 0; i < 10; ++i)
    {
        juce::String error;
        const auto started = lk::bench::now();

        if (! host.scanOne (probe.getFullPathName(), error, 30000))
        {
            std::printf ("%-32s failed: %s\n", "plugin-scan", error.toRawUTF8());
            return;
        }

        seconds.push_back (lk::bench::now() - started);
    }

    std::sort (seconds.begin(), seconds.end());
    lk::bench::report ("plugin-scan, Probe, median of 10", 0.0, 0.5 * (seconds[4] + seconds[5]),
                       juce::String::formatted ("fastest %.1f ms, slowest %.1f ms", seconds.front() * 1000.0,
                                                seconds.back() * 1000.0));
});

} // namespace
