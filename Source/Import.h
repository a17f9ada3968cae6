// Bringing audio from outside into a session: conversion of a file to the
// session's sample rate.

#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace lk
{

//==============================================================================
// File rate conversion

/** Writes source's audio, converted to rate, as a new 24-bit WAV at dest (its
    first channel, and its second when it has one; no metadata).

    The file is written beside dest first and moved into place only when it is
    whole, so a conversion that fails or is stopped leaves dest as it was. On
    failure error holds one sentence for the user ("Stopped." when progress,
    called with the fraction done after each block, returned false).
*/
bool resampleFile (const juce::File& source, const juce::File& dest, double rate, juce::String& error,
                   const std::function<bool (double)>& progress = {});

} // namespace lk
