// Mastering and the offline voice renders over a chapter: measurement, the low
// roll-off filter, room tone, the sibilance finder, range repairs and pause
// spacing, the repeated-audio check, the naming of rendered takes, mastering.

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace lk
{

//==============================================================================
// Low roll-off filter

//==============================================================================
// Sibilance finder

//==============================================================================
// Rendered takes

} // namespace lk
