// The recording note: "recording.json" in the session folder names the take
// being recorded, so a take cut off by a crash can be found and put back.

#pragma once

#include <juce_core/juce_core.h>

namespace lk
{
namespace projectfiles
{

/** What a recording note names; the defaults when there is none. */
struct Interrupted
{
    juce::File take;
    juce::int64 at = 0;
    juce::int64 to = 0;
    juce::int32 track = 0;
};

/** The note's file name inside a session folder. */
static constexpr const char* recordingNoteName = "recording.json";

/** Writes folder/"recording.json" for a take starting. Failures are silent:
    recording goes on without the note. */
void noteRecording (const juce::File& folder, const juce::File& take,
                    juce::int64 at, juce::int64 to, juce::int32 track);

/** Deletes folder/"recording.json"; nothing for an empty folder path. */
void clearRecording (const juce::File& folder);

/** The take the note names (always inside the folder), or the defaults. */
Interrupted interruptedTake (const juce::File& folder);

} // namespace projectfiles
} // namespace lk
