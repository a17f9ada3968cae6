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
    files, so that another thread can render it while others render the chapter.
    A take whose file has changed since it was opened (cut short, or another file in its
    path) is in the copy as one every read of which fails, saying so (TakeChange in
    Chapter.h). Null when a take in use cannot be opened again though it has not changed,
    or is gone (the chapter's own reader still reads the file it opened). Takes the
    chapter's lock while it copies. */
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
        has changed since it was opened (written over in place: its reads may all have
        succeeded); empty while every read has delivered the audio of the file opened.
        Any thread: each copy makes its sentence under its lock. */
    juce::String readFailure() const;

    /** The same with its kind and the take's file. Each failure found is also kept by the
        chapter (Chapter::notePassFailure()), so whoever ran the pass can tell its kind. */
    ReadFailure failure() const;

private:
    const Chapter& chapter;
    std::vector<std::unique_ptr<Chapter>> copies;
    juce::uint32 failedBefore = 0;  // the chapter's count as the pass began

    JUCE_DECLARE_NON_COPYABLE (ChapterReaders)
};

} // namespace lk
