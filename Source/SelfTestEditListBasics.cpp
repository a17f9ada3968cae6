// The self-check's opening group: edit-list basics.

#include "SelfTest.h"

// Exercises a chapter's edit list through replaceRange, truncate, undo and redo. Each block starts
// from a fresh chapter holding 100 samples of source 0, applies its edits, and compares the length
// or the text from shape, which prints segments as [source:start+length]. No audio is involved, so
// the expected results can be worked out by hand.
void lk::SelfTest::editListBasics()
{
    // The arguments used here run start, end, source, start within that source, and length. Equal
    // start and end insert without removing anything.
    auto base = [] (Chapter& c) { c.replaceRange (0, 0, 0, 0, 100, false); };
    // Takes the chapter's own lock for as long as it looks at the stack.
    auto redoEmpty = [] (const Chapter& c)
    {
        const juce::ScopedLock sl (c.lock);
        return c.redoStack.empty();
    };

    {
        Chapter c;
        base (c);
        check (c.length() == 100, "a first take makes a chapter of its own length");
        check (shape (c) == "[0:0+100]", "and one segment: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (40, 40, 1, 0, 25, false);
        check (c.length() == 125, "inserting at a cursor lengthens the chapter");
        check (shape (c) == "[0:0+40][1:0+25][0:40+60]", "and splits the segment around it: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        // 100 - 20 + 35 = 115. The tail still reads from 60 in its source, although it now sits at
        // 75 in the chapter.
        c.replaceRange (40, 60, 1, 0, 35, false);
        check (c.length() == 115, "a longer replacement grows the chapter");
        check (shape (c) == "[0:0+40][1:0+35][0:60+40]", "the tail keeps its own start: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (40, 60, 1, 0, 5, false);
        check (c.length() == 85, "a shorter replacement shrinks it");
    }
    {
        Chapter c;
        base (c);
        // The insert comes first so that the replacement has three segments to remove, 110 samples
        // in all.
        c.replaceRange (30, 30, 1, 0, 10, false);
        c.replaceRange (0, c.length(), 2, 0, 7, false);
        check (shape (c) == "[2:0+7]", "replacing the lot leaves one segment: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        // Source -1 with length 0 is how a deletion is written: the range goes and nothing takes
        // its place.
        c.replaceRange (20, 30, -1, 0, 0, false);
        check (c.length() == 90, "deleting closes the gap");
        check (shape (c) == "[0:0+20][0:30+70]", "and splits in two: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        const auto before = shape (c);
        // The length goes to 100 - 10 + 50 = 140 before the undo, so returning to 100 is a real
        // change.
        c.replaceRange (10, 20, 1, 0, 50, false);
        c.undo();
        check (shape (c) == before, "undo puts the list back exactly");
        check (c.length() == 100, "and the length with it");
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (10, 20, 1, 0, 50, false);
        const auto edited = shape (c);
        c.undo();
        check (! redoEmpty (c), "after an undo there is something to redo");
        c.redo();
        check (shape (c) == edited, "and redo puts it back: " + shape (c));
        // The redo above used up the only step ahead. This undo puts one back, so the new edit has
        // something to clear.
        c.undo();
        c.replaceRange (0, 0, 2, 0, 5, false);
        check (redoEmpty (c), "a new edit clears what was ahead");
    }
    {
        Chapter c;
        base (c);
        c.truncate (60);
        check (c.length() == 60, "an open take rewinding truncates the chapter");
        c.undo();
        check (c.length() == 100, "and that is undoable too");
    }
    {
        Chapter c;
        base (c);
        // A position equal to the length is valid and means the end. The existing segment stays
        // whole.
        c.replaceRange (100, 100, 1, 0, 30, false);
        check (c.length() == 130, "inserting at the end appends");
        check (shape (c) == "[0:0+100][1:0+30]", "in order: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        // No zero-length piece of source 0 may be left in front of the insert.
        c.replaceRange (0, 0, 1, 0, 30, false);
        check (shape (c) == "[1:0+30][0:0+100]", "inserting at the start prepends: " + shape (c));
    }
}

