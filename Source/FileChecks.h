// What a damaged or hostile audio file could make a decoder do, checked from the
// file's own bytes before a decoder sees it: a WAV whose chunks claim more bytes
// than the file holds (JUCE's reader loops at the end of the stream over such a
// chunk, or sizes its memory from it), and a FLAC whose header claims more frames
// than its frames hold (every reader of it would count silence up to the claim).
//
// Threads: plain functions that read the file through a stream of their own; any
// thread.

#pragma once

#include <juce_core/juce_core.h>

namespace lk
{

/** For a RIFF or RF64 WAVE file: walks every chunk against the file's length, and is
    true unless a chunk the reader reads by its claimed size (metadata, cues, lists) runs
    past the file's end (a pad byte missing at the very end is allowed). The audio chunk
    may claim more than the file holds; the header check sees that. True for any other file. */
bool riffChunksFitTheFile (const juce::File& file);

/** For a FLAC file: the frames its last frames say it ends at, found by walking back
    from the end to a frame header whose check byte holds and that follows on from the
    frame before it. -1 when the file is no FLAC or no such pair of frames is found (a
    file of one frame, or a tail too damaged to tell). */
juce::int64 flacFramesThatDecode (const juce::File& file);

} // namespace lk
