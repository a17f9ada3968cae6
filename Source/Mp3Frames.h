// The walk over an MP3's frames that its reader (Mp3Reading.h) makes before libmpg123
// sees a byte: past the ID3v2 tags at the head, it finds the frames the decoders read
// back to back, what they hold, how far back their data reaches, what the info frame
// counts, and where bytes that are not audio break them off. Headers and side info
// only: no audio is decoded.
//
// Threads: walkMp3Frames(), mp3SamplesTheInfoFrameCounts() and mp3PlayedSpanOf() are
// plain functions, callable on any thread with a stream no other thread uses meanwhile.
// A finished Mp3FrameIndex is not changed again: any thread may hold it.

#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

#include <sys/types.h>

namespace lk
{

/** Where an MP3's audio frames are, what they hold and how far back their data reaches,
    as the walk at opening found them. The decoders read the frames back to back, without
    what lies between them: a frame is believed only where the frames around it agree. */
struct Mp3FrameIndex
{
    /** Frames that lie back to back in the file: from its offset in the file, so many bytes,
        at `at` in the frames read back to back. */
    struct Stretch
    {
        juce::int64 from = 0, bytes = 0, at = 0;
    };

    std::vector<Stretch> stretches;     // empty: the file is read as it is (its length was not known)
    std::vector<off_t> offsets;         // every step-th audio frame, in the frames read back to back
    off_t step = 0;
    juce::int64 length = 0;             // the reader's length: the samples the frames hold
    juce::int64 held = 0;               // the samples the frames hold
    int reach = 0;                      // how many frames back a frame's data begins, at most
    bool checked = false;               // whether the frames carry check words
};

/** What a walk over a file's frames found: the frames, and what a refusal of the file says. */
struct Mp3FrameWalk
{
    std::shared_ptr<Mp3FrameIndex> frames;  // null when no audio frame was found
    juce::int64 claimed = 0;                // the samples the info frame counts; 0 without a count
    double rate = 0;                        // the first frame's, the info frame's when no audio follows it
    int frameSamples = 0;                   // a channel's samples in that frame
    juce::int64 missingAt = -1;             // before the widest gap between the audio frames that
                                            // could have held a frame, in samples; -1 without one
    juce::int64 junkBefore = 0;             // the bytes past the tags before the first frame found
    bool sawInfoFrame = false;
};

/** How far past the tags at its head a file's first frame is looked for, as libmpg123
    looks for one (it gives up after 64 KiB of bytes that are not audio). */
inline constexpr juce::int64 mp3FirstFrameReach = 65536;

/** Walks the stream's frames from past the ID3v2 tags at its head, the first frame looked
    for within reach bytes of them. The stream must say its length. */
Mp3FrameWalk walkMp3Frames (juce::InputStream& in, juce::int64 reach = mp3FirstFrameReach);

/** The samples the info frame at the stream's head counts (a Xing or LAME frame's count of
    the frames that follow it); 0 without one, and when it counts none. A claim only: a
    file joined to another, or one whose header was patched, holds more than it says. Leaves
    the stream at its start. */
juce::int64 mp3SamplesTheInfoFrameCounts (juce::InputStream& in);

/** The samples a layer III decoder gives before the first of the encoder's: its filter
    bank's delay, which a player that skips the encoder's delay skips as well. */
inline constexpr juce::int64 mp3DecoderDelay = 529;

/** Where a player that honours the LAME tag of the stream's info frame plays its audio:
    samples [start, start + length) of the `counted` samples the frames it counts decode to,
    the encoder's delay and the decoder's before it, the encoder's padding after it. Not
    found without an info frame that counts its frames and carries a LAME tag (LAME's, or
    ffmpeg's that keeps the same fields), or where those leave no audio. A claim only, as
    the count is: a stream that holds more frames than that (a file joined to another)
    plays on past the padding. Leaves the stream at its start. */
struct Mp3PlayedSpan
{
    juce::int64 start = 0, length = 0, counted = 0;
    bool found = false;
};

Mp3PlayedSpan mp3PlayedSpanOf (juce::InputStream& in);

} // namespace lk
