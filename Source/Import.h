// Bringing audio from outside into a session: conversion of a file to the
// session's sample rate, and the two halves of a drop or an open (making the
// file ready, which may take long, then putting it into a lane). Opening such a
// file and the check it passes first are in OutsideAudio.h.

#pragma once

#include "OutsideAudio.h"
#include "Peaks.h"
#include "Resampling.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace lk
{

class Session;
struct Track;

//==============================================================================
// File rate conversion

/** Writes source's audio, converted to rate, as a new 24-bit WAV at dest (its one
    or two channels, or the fold into stereo of more; no metadata).

    The file is written beside dest first and moved into place only when it is
    whole, so a conversion that fails or is stopped leaves dest as it was. On
    failure error holds one sentence for the user ("Stopped." when progress,
    called with the fraction done after each block, returned false).
*/
bool resampleFile (const juce::File& source, const juce::File& dest, double rate, juce::String& error,
                   const std::function<bool (double)>& progress = {});

//==============================================================================
// Import and drops

/** How a file joins the session. */
struct ImportPlan
{
    double sourceRate = 0.0;    // the file's own rate; 0 or less when it does not say
    double rate = 44100.0;      // the rate the audio must arrive at
    bool adoptRate = false;     // the session takes the file's rate instead of converting it
    bool convert = false;       // a conversion is needed
};

/** The one-rate rule, without side effects: all lanes of a session share one rate,
    a file at another rate is converted to it, and only a session that holds no audio
    takes a file's rate (when the file says what it is). */
ImportPlan planImport (double sessionRate, bool sessionHoldsAudio, double fileRate);

/** True when some lane's chapter is longer than 0. */
bool sessionHoldsAudio (const Session& session);

/** The plan for a file joining this session: the session's rate is the first lane's
    (44100 with no lane). */
ImportPlan planImportFor (const Session& session, double fileRate);

/** A dropped file waiting to be placed. */
struct DropRequest
{
    juce::File file;            // the file as dropped
    juce::File folder;          // the working session folder
    ImportPlan plan;
    juce::int32 track = -1;     // the lane it was dropped on
    juce::int64 at = 0;         // the sample position under the pointer
};

/** A file made ready to place, handed from the job thread to the message thread. */
struct PreparedImport
{
    juce::File file;                                    // the copy, its conversion, or the file itself
    std::unique_ptr<juce::AudioFormatReader> reader;    // open on file
    std::unique_ptr<Peaks> peaks;                       // the waveform of file
    juce::int32 channels = 1;                           // the source's channels, limited to 1..2
    double rateRatio = 1.0;                             // target rate / file rate when converted
    juce::int32 fileChannels = 1;                       // the source's own channels: more than 2 when they were folded
};

/** Whether a file dropped on this lane (null: on no lane) becomes a clip in it: any
    lane takes a clip, whatever its kind and placement; a drop on no lane opens the
    file as a chapter instead. */
bool dropMakesClip (const Track* lane) noexcept;

/** Opens file, converts it into folder when the plan says so (a new WAV named after it
    with the rounded rate in brackets) and makes its waveform; the cache is written only
    beside files inside folder. Touches no session, so it is safe on any thread. */
bool prepareImport (const juce::File& file, const ImportPlan& plan, const juce::File& folder,
                    PreparedImport& out, juce::String& error);

/** Copies a dropped file into the request's folder under a free name, unless it already
    lies inside it, then prepareImport() of that copy. Touches no session. */
bool prepareDrop (const DropRequest& request, PreparedImport& out, juce::String& error);

/** Why a drop prepared on the job thread can no longer be placed; empty when it fits. */
juce::String dropNoLongerFits (const Session& session, const DropRequest& request,
                               const PreparedImport& prepared, bool takeStarted, bool panelOpen);

/** Lays the prepared audio into a lane as a clip (one undo step, nothing after it
    moves) and returns where it landed, or -1 when there was nothing to place. */
juce::int64 placeClip (Session& session, int track, PreparedImport& prepared, juce::int64 at);

/** Makes the lane exactly the prepared audio, as one undo step, then marks mastered the
    ranges that the sidecar of the opened file lists. */
void replaceLane (Session& session, int track, PreparedImport& prepared, const juce::File& opened);

} // namespace lk
