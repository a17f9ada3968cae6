// Turning several tracks into one: the mixdown render through the -1 dB
// limiter, the lane that takes the mixed tracks' place, and the flat copy of
// a whole session with its sidecar.
//
// Threads: renderMixdown and saveFlatSession run as jobs on the window's pool.
// Mix down hands its job the tracks it holds (the shared form of renderMixdown), so
// none is deleted under it; the flat copy reads the session itself, which the window
// allows because it changes no track list while a job runs and waits for the job
// before the session goes. Each chapter is read through its own locked reads.
// mixedLane runs on the message thread, in the job's completion, where the new lane
// is swapped in. mixdownParams and the two texts are pure.

#pragma once

#include "Strip.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <vector>

namespace lk
{

class Session;
struct Track;

/** What a mixdown render wrote. */
struct MixResult
{
    juce::int64 length = 0;     // samples written: the longest chosen track's length
    bool limited = false;       // the limiter (or the engine's output clip) acted somewhere
};

/** The engine settings of every mixdown: the limiter alone, ceiling -1 dB, hold 10 ms,
    release 20 ms, with its look-ahead; every other stage off. */
strip::Params mixdownParams();

/** The title and text of the note the window shows when a mixdown's limiter acted. */
juce::String mixdownLimitedTitle();
juce::String mixdownLimitedMessage();

/** Sums the chosen tracks (indices into the session; the order is only the order of
    summing), each at its fader, through the mixdown limiter into a 24-bit WAV at dest
    at the session's rate and channels. The file is exactly as long as the longest
    chosen track and sample-aligned with the sum. On failure dest may be left behind. */
bool renderMixdown (Session& session, const std::vector<int>& tracks, const juce::File& dest,
                    MixResult& result, juce::String& error, const std::function<bool (double)>& progress);

/** The same render over tracks resolved and held beforehand (holdTrack), at the
    session's rate and channel count: for a job on the pool, which must not look at
    the session's track list while the window goes on changing it. */
bool renderMixdown (const std::vector<std::shared_ptr<Track>>& tracks, double rate, int channels, const juce::File& dest,
                    MixResult& result, juce::String& error, const std::function<bool (double)>& progress);

/** The Voice track that takes the mixed tracks' place: the mix file as one raw segment
    of length samples, with the target's name, mute, placement and plays-while-recording
    setting and no history of its own; null when there is no length or no file. */
std::unique_ptr<Track> mixedLane (const Track& target, const juce::File& mixFile, juce::int64 length,
                                  juce::AudioFormatManager& formats);

/** Mixes every track into dest (written beside it, then put in its place in one rename,
    so an old copy stays whole until the new one is) and writes the sidecar recording
    which ranges of the mastering lane were mastered. */
bool saveFlatSession (Session& session, const juce::File& dest, bool& limited, juce::String& error,
                      const std::function<bool (double)>& progress);

} // namespace lk
