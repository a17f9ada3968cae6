// Copies of a chapter over readers of their own, so that several threads can
// read one chapter at once: each thread reads through its own copy, and none
// waits on another's reader or on the chapter's lock after the copy is made.
//
// Threads: a copy is made on any thread (it takes the chapter's lock while it
// copies); each copy, like each reader, is then read by one thread at a time.

#pragma once

#include "Chapter.h"

#include <memory>
#include <vector>

namespace lk
{

/** A private copy of the chapter's edit list over its own readers of the same take
    files, so that another thread can render it while others render the chapter.
    Null when a take in use cannot be opened again just as it is. Takes the
    chapter's lock while it copies. */
std::unique_ptr<Chapter> copyForReading (const Chapter& chapter);

/** The chapter and copies of it, so that each of several threads reads through one of
    its own: reader 0 is the chapter itself, the others are copies over readers of their
    own. Fewer copies than wanted when a take cannot be opened again. */
class ChapterReaders
{
public:
    ChapterReaders (const Chapter& chapter, int wanted);
    ~ChapterReaders();

    int size() const noexcept                       { return 1 + (int) copies.size(); }
    const Chapter& operator[] (int index) const;

    /** The first of the readers' Chapter::readFailure() sentences; empty while every read
        has delivered its audio. Any thread. */
    juce::String readFailure() const;

private:
    const Chapter& chapter;
    std::vector<std::unique_ptr<Chapter>> copies;

    JUCE_DECLARE_NON_COPYABLE (ChapterReaders)
};

} // namespace lk
