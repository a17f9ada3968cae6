// The eight Larkspur stages: the mastering chain's stages offered one at a
// time over a selection or a whole track, with the one settings record that
// holds every stage's values and its JSON form per stage.
//
// Threads: the names, settings, JSON forms and parameter blocks are plain values
// and pure functions, usable anywhere. runLarkspur (the window's preview) and
// applyLarkspur (a stage or a macro's step) run as jobs on the window's pool over a
// chapter the job holds; they read it through its own locked reads, and
// applyLarkspur changes it only under the chapter's lock, as one undo step.

#pragma once

#include "Strip.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

namespace lk
{

class Chapter;

namespace larkspur
{

/** The stages in menu order. */
enum class Module : int
{
    RollOff = 0,
    DeClick = 1,
    DeNoise = 2,
    Level = 3,
    Compression = 4,
    DeEsser = 5,
    Gate = 6,
    Limiter = 7
};

constexpr int numModules = 8;

/** The key a stage is stored under ("rollOff", "declick", ...); empty outside 0..7. */
juce::String keyOf (Module module);

/** The stage's display name ("Larkspur Roll-off", ...); empty outside 0..7. */
juce::String nameOf (Module module);

//==============================================================================
/** Every stage's adjustable values at once; a stage reads only its own group. */
struct Settings
{
    juce::int32 shape = 0;          // Roll-off: 0 Gentle, 1 Modern, 2 Intense
    double rollOffHz = 80.0;
    double declickSensitivity = 6.0;
    double declickGapDepth = 18.0;
    double denoiseReduction = 12.0;
    double denoiseThreshold = 0.0;
    double levelTarget = -20.5;
    double levelSpeed = 30.0;
    double levelRange = 24.0;
    double levelTrim = 0.0;
    double compThreshold = -20.4;
    double compRatio = 2.0;
    double compKnee = 14.7;
    double compAttack = 12.0;
    double compRelease = 3.0;
    double compMakeup = 0.0;
    double deessFrequency = 6000.0;
    double deessAmount = 6.0;
    double gateThreshold = -40.0;
    double gateRatio = 2.0;
    double gateRange = 10.0;
    double gateAttack = 10.0;
    double gateHold = 50.0;
    double gateRelease = 300.0;
    double limiterCeiling = -3.5;
    double limiterHold = 10.0;
    double limiterRelease = 20.0;

    /** A new object with the stage's fields in table order (Roll-off adds "shape"). */
    juce::var toVar (Module module) const;

    /** The defaults, overwritten by the finite values of the stage's own keys in value. */
    static Settings fromVar (Module module, const juce::var& value);

    bool operator== (const Settings& other) const;
    bool operator!= (const Settings& other) const    { return ! operator== (other); }
};

/** The JSON keys and fields of one stage's group, in order; empty outside 0..7. */
std::vector<std::pair<const char*, double Settings::*>> fieldsOf (Module module);

//==============================================================================
/** What one stage run reports to its window. */
struct Readout
{
    juce::int64 repaired = 0;
    float roomTone = -200.0f;
    float autoGain = 0.0f;
    juce::int64 safetyClips = 0;
    bool valid = false;
};

/** Receives each stretch of finished audio: channel pointers (the second null for mono),
    the channel count and the sample count; false stops the run. */
using Sink = std::function<bool (const float* const*, int, int)>;

/** The engine's parameter block for one stage alone, everything else switched off. */
strip::Params paramsFor (Module module, const Settings& settings);

/** Processes the chapter from runFrom to end through the stage and hands [start, end) to
    the sink; the Level stage measures its input over [measureFrom, measureTo). */
bool runLarkspur (const Chapter& chapter, Module module, const Settings& settings,
                  juce::int64 measureFrom, juce::int64 measureTo, juce::int64 runFrom,
                  juce::int64 start, juce::int64 end, const Sink& sink, Readout& readout,
                  juce::String& error, std::function<bool (double)> progress);

/** Runs the stage over [from, to) and lays the result over the range as one undo step,
    keeping the mastered and raw pattern of what it replaced. */
bool applyLarkspur (Chapter& chapter, const juce::File& folder, Module module, const Settings& settings,
                    juce::int64 from, juce::int64 to, juce::String& error,
                    std::function<bool (double)> progress);

//==============================================================================
/** The stretch a stage preview renders. */
struct PreviewSpan
{
    juce::int64 runFrom = 0;        // processing starts here, cold
    juce::int64 start = 0;          // first sample heard
    juce::int64 end = 0;            // one past the last sample heard
    juce::int64 measureFrom = 0;    // the Level stage's measurement
    juce::int64 measureTo = 0;

    bool isEmpty() const noexcept   { return end <= start; }
};

/** The preview's own length: thirty seconds at the rate (1323000 samples when it is not above 0). */
juce::int64 previewLength (double rate);

/** With a selection (selectionEnd > selectionStart): thirty seconds at most from its start,
    cold. Without: thirty seconds from the cursor after up to thirty seconds of run-up. */
PreviewSpan previewSpan (double rate, juce::int64 length, juce::int64 cursor,
                         juce::int64 selectionStart, juce::int64 selectionEnd);

} // namespace larkspur
} // namespace lk
