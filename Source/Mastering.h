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

class Chapter;

/** A file in folder that does not exist yet, named after the chapter's project id and
    the next render number ("<id>-0001.wav"); makes the id when the chapter has none. */
juce::File nextIntermediate (const Chapter& chapter, const juce::File& folder);

/** The folder name inside the support folder, created if missing ("masters", "effects"). */
juce::File intermediatesFolder (const juce::String& name);

/** The sibling of a file named its name without the last extension, then ".larkspur". */
juce::File sidecarFor (const juce::File& file);

/** Writes audio as a new 32-bit float render in folder and adds it to the chapter as a take;
    the take's index, or -1 with the sentence set. Makes no edit. */
int addRenderedTake (Chapter& chapter, const juce::File& folder,
                     const juce::AudioBuffer<float>& audio, juce::String& error);

} // namespace lk
