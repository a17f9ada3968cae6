// Why a read of an audio file failed: the program's own readers say it in a sentence,
// so a pass that met a damaged file can tell the user more than that it failed.
//
// Threads: a reader is asked on the thread that reads it, or by one holding whatever
// keeps that thread out (a chapter's lock), never while a read is under way.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace lk
{

/** A failed read as it was met: what kind of failure, and the sentence that says it. The
    kind is given where the failure happened, so nobody has to tell kinds apart by the
    words of their sentences. */
struct ReadFailure
{
    enum class Kind
    {
        none,       ///< no read has failed
        damaged,    ///< the file's own audio does not decode there
        cutShort,   ///< the file's audio ends before the end its header counts
        changed,    ///< the file is no longer what it was when it was opened
        diskError   ///< the disk gave an error reading it
    };

    Kind kind = Kind::none;
    juce::String reason;    // a reader's own ("The FLAC file is damaged at 2:11.0: ..."), or a
                            // chapter's whole sentence naming the take
    juce::File file;        // the take's file, where a chapter says it

    bool failed() const noexcept                    { return kind != Kind::none; }
};

/** A reader that can say why its latest failed read failed. The sentence is made when
    asked, not when the read fails, so a reader that playback reads allocates nothing. */
class SaysWhyReadFailed
{
public:
    virtual ~SaysWhyReadFailed() = default;

    /** Why the latest read that failed did ("The FLAC file is damaged at 0:02.1: its audio
        there cannot be read."); empty while no read has failed. */
    virtual juce::String whyReadFailed() const = 0;

    /** The latest failed read with its kind. A reader that does not tell its kinds apart
        gives its sentence as damage. */
    virtual ReadFailure readFailure() const
    {
        auto why = whyReadFailed();
        return why.isEmpty() ? ReadFailure() : ReadFailure { ReadFailure::Kind::damaged, why, {} };
    }
};

/** What any reader says about its latest failed read; empty for one that says nothing. */
juce::String whyReadFailed (const juce::AudioFormatReader& reader);

/** The same with its kind; none for a reader that says nothing. */
ReadFailure readFailureOf (const juce::AudioFormatReader& reader);

/** A place in a file as a narrator reads it off the lane: minutes, seconds and tenths
    ("7:18.4"), hours first from an hour on ("1:02:03.0"). Every sentence that says where
    in a file something is wrong gives the place this way, never as a sample number. */
juce::String describeTime (double seconds);

/** describeTime of a sample position at the file's own rate. */
juce::String describeTime (juce::int64 sample, double sampleRate);

} // namespace lk
