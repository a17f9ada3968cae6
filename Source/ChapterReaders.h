// Copies of a chapter over readers of their own, so that several threads can
// read one chapter at once: each thread reads through its own copy, and none
// waits on another's reader or on the chapter's lock after the copy is made.
//
// Threads: a copy is made on any thread (it takes the chapter's lock while it
// copies); each copy, like each reader, is then read by one thread at a time.
// A pass reads only through copies, so only its own reads can fail it.

#pragma once

#include "Chapter.h"

#include <memory>
#include <vector>

namespace lk
{

/** A private copy of the chapter's edit list over its own readers of the same take
    files, so that another thread can render it while others render the chapter. Each
    reader reads the very file the chapter's reader reads, whatever its path names by now
    (another file moved into it, or none). A take whose file is no longer what was opened
    (takeChangeOf() in Chapter.h) is in the copy as one every read of which fails, saying
    so; so is one that changes while the copy reads it, from its next read on. Null when a
    take in use cannot be opened again though it has not changed. Takes the chapter's lock
    while it copies. */
std::unique_ptr<Chapter> copyForReading (const Chapter& chapter);

/** Readers of a chapter for one pass, so that each of several threads reads through one
    of its own and the pass judges its own reads only: every reader is a copy over readers
    of its own, which nothing else reads, so neither playback of the chapter nor another
    pass can fail this one, and a failure met before it does not either. Fewer copies
    than wanted when a take cannot be opened again; when not even one can be made, the
    one reader is the chapter itself, judged by the reads that failed while the pass ran. */
class ChapterReaders
{
public:
    ChapterReaders (const Chapter& chapter, int wanted);
    ~ChapterReaders();

    int size() const noexcept                       { return copies.empty() ? 1 : (int) copies.size(); }
    const Chapter& operator[] (int index) const;

    /** The sentence of a failed read made through one of these readers since they were
        made ("take.flac could not be read whole: ..."), or of a take they read whose file
        has changed since it was opened (its reads may all have succeeded); empty while
        every read has delivered the audio of the file opened. Any thread: each copy makes
        its sentence under its lock. */
    juce::String readFailure() const;

    /** The same with its kind and the take's file, for the pass to return: nothing of it
        is kept anywhere else. */
    ReadFailure failure() const;

    /** True once a read made through one of the copies has failed, so that a pass can stop
        there rather than go on over audio it must throw away: its failure() is then the
        reason. Takes no lock and allocates nothing, so a pass may ask after every block.
        False while the one reader is the chapter itself, whose failed reads may be
        another reader's: such a pass is judged as it ends. */
    bool anyReadFailed() const noexcept;

private:
    const Chapter& chapter;
    std::vector<std::unique_ptr<Chapter>> copies;
    juce::uint32 failedBefore = 0;              // the chapter's counts as the pass began
    std::vector<juce::uint32> readsBefore;

    JUCE_DECLARE_NON_COPYABLE (ChapterReaders)
};

} // namespace lk
