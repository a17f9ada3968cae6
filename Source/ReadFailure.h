// Why a read of an audio file failed: the program's own readers say it in a sentence,
// so a pass that met a damaged file can tell the user more than that it failed.
//
// Threads: a reader is asked on the thread that reads it, or by one holding whatever
// keeps that thread out (a chapter's lock), never while a read is under way.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace lk
{

/** A reader that can say why its latest failed read failed. The sentence is made when
    asked, not when the read fails, so a reader that playback reads allocates nothing. */
class SaysWhyReadFailed
{
public:
    virtual ~SaysWhyReadFailed() = default;

    /** Why the latest read that failed did ("The FLAC audio at sample 4608 could not be
        decoded; ..."); empty while no read has failed. */
    virtual juce::String whyReadFailed() const = 0;
};

/** What any reader says about its latest failed read; empty for one that says nothing. */
juce::String whyReadFailed (const juce::AudioFormatReader& reader);

/** A place in a file as a narrator reads it off the lane: minutes, seconds and tenths
    ("7:18.4"), hours first from an hour on ("1:02:03.0"). Every sentence that says where
    in a file something is wrong gives the place this way, never as a sample number. */
juce::String describeTime (double seconds);

/** describeTime of a sample position at the file's own rate. */
juce::String describeTime (juce::int64 sample, double sampleRate);

} // namespace lk
