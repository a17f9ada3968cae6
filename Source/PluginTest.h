// The "--fxtest" mode: the program's check of its plug-in hosting from the
// outside, against the Probe test plug-in named on the command line. It scans
// the plug-in in a child process, renders test chapters through it and prints
// one line per check. Runs on the message thread, before any window exists.

#pragma once

#include <juce_core/juce_core.h>

namespace lk
{

/** Runs every section of the plug-in test and prints its report; 0 when every
    check passed, 1 otherwise (and for every early stop). */
int runPluginTest (const juce::String& pluginPath);

} // namespace lk
