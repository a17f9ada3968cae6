// marlbench: speed figures of the program's hot paths, one line per case:
//   name  audio-seconds  wall-seconds  realtime-factor  [extra figures]
// Run with no arguments for every case, or with case names to pick some.

#include "Bench.h"

#include <juce_events/juce_events.h>

#include <cstdio>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray wanted;
    for (int i = 1; i < argc; ++i)
        wanted.add (argv[i]);

    // A mistyped name would otherwise run nothing and still exit 0.
    juce::StringArray known;
    for (auto& c : lk::bench::cases())
        known.add (c.name);

    for (auto& name : wanted)
    {
        if (! known.contains (name))
        {
            std::fprintf (stderr, "marlbench: there is no case named \"%s\". The cases are: %s\n",
                          name.toRawUTF8(), known.joinIntoString (", ").toRawUTF8());
            return 1;
        }
    }

    auto folder = juce::File::createTempFile ("marlbench");
    folder.createDirectory();

    int ran = 0;
    for (auto& c : lk::bench::cases())
    {
        if (! wanted.isEmpty() && ! wanted.contains (c.name))
            continue;

        c.run (folder);
        std::fflush (stdout);
        ++ran;
    }

    folder.deleteRecursively();

    if (ran == 0)
        std::printf ("no benchmark cases%s\n", wanted.isEmpty() ? " yet" : " by those names");

    return 0;
}
