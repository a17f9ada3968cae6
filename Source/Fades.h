// Fades and crossfades over a chapter: a linear fade in or out of a range, and an
// equal-power crossfade between two clips that butt against each other. Each renders
// the audio as it plays into a new take and puts it in as one undo step.
//
// Threads: findJoin and planCrossfade are pure, over a snapshot of the edit list, and
// the window asks them on the message thread. applyFade, applyCrossfade and adoptTake
// run as a job on the window's pool over a chapter the job holds; they read it through
// its own locked reads and change it only under the chapter's lock.

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace lk
{

class Chapter;
struct Segment;

namespace fades
{

/** The one join between two clips inside a selection, with both clips measured whole. */
struct Join
{
    bool found = false;            // exactly one join lies strictly inside the range
    bool moreThanOne = false;      // a second join was seen (then everything else is zero)
    juce::int64 joinPos = 0;
    juce::int64 leftStart = 0;
    juce::int64 leftLen = 0;
    bool leftMastered = false;
    juce::int64 rightLen = 0;
    bool rightMastered = false;
};

/** A crossfade that can be carried out when error is empty. */
struct Plan
{
    juce::int64 join = 0;
    juce::int64 half = 0;          // the crossfade's length, the same on both sides of the join
    juce::String error;
};

/** The join strictly inside [from, to): a boundary between two non-silent segments
    that do not continue one another in one take. */
Join findJoin (const std::vector<Segment>& segments, juce::int64 from, juce::int64 to);

/** The crossfade over the join in [from, to), held to the shorter side of the selection
    and to what both clips have; or a sentence saying what to select instead. */
Plan planCrossfade (const std::vector<Segment>& segments, juce::int64 from, juce::int64 to);

/** Fades [from, to) in or out; the faded audio is exactly as long as what it replaces. */
bool applyFade (Chapter& chapter, const juce::File& folder, juce::int64 from, juce::int64 to,
                bool fadeIn, juce::String& error);

/** Crossfades the two clips that meet inside [from, to); the lane keeps its length. */
bool applyCrossfade (Chapter& chapter, const juce::File& folder, juce::int64 from, juce::int64 to,
                     juce::String& error);

/** Opens a rendered file as a new take of the chapter; its index, or -1 with the sentence. */
int adoptTake (Chapter& chapter, const juce::File& file, juce::int64& length, juce::String& error);

} // namespace fades
} // namespace lk
