// The session's history limits and the guard between the read-ahead thread's
// mix and the message thread's changes of the track list.

#include <gtest/gtest.h>

#include "Session.h"

#include <atomic>
#include <thread>

namespace
{

/** A lane of silence long enough to be rendered, with no take behind it. */
void giveLength (lk::Track& t, juce::int64 length)
{
    t.chapter.replaceRange (0, 0, -1, 0, length, false);
}

std::unique_ptr<lk::Track> makeMix (juce::int64 length)
{
    auto mix = std::make_unique<lk::Track>();
    mix->name = "Mix";
    giveLength (*mix, length);
    return mix;
}

} // namespace

TEST (Session, UndoThatWouldPassFourTracksIsRefusedAndKept)
{
    // A mixdown of two, then two tracks added behind it: undoing the mix would
    // make five tracks, and the session file keeps only four.
    lk::Session s;
    s.addTrack();
    s.addTrack();
    ASSERT_TRUE (s.replaceWithMix ({ 0, 1 }, makeMix (100)));
    ASSERT_EQ (s.trackCount(), 2);
    s.addTrack();
    s.addTrack();
    ASSERT_EQ (s.trackCount(), 4);

    auto* mixTrack = &s.track (0);
    const auto serial = s.shapeSerial;
    s.undo();
    EXPECT_EQ (s.trackCount(), 4);
    EXPECT_EQ (&s.track (0), mixTrack);
    EXPECT_EQ (s.shapeSerial, serial);
    ASSERT_NE (s.newestUndo(), nullptr);
    EXPECT_TRUE (s.newestUndo()->isMix());


    // Where the sources fit, the same kind of step undoes: two of three mixed,
    // one added, and undo makes four.
    lk::Session t;
    t.addTrack();
    t.addTrack();
    ASSERT_TRUE (t.replaceWithMix ({ 1, 2 }, makeMix (100)));
    t.addTrack();
    t.undo();
    EXPECT_EQ (t.trackCount(), 4);
    EXPECT_EQ (t.track (1).name, "Track 2");
    EXPECT_EQ (t.track (2).name, "Track 3");
}

TEST (Session, UndoOfARemovalWithFourTracksKeepsEveryTrack)
{
    lk::Session s;
    s.addTrack();
    s.addTrack();
    s.track (1).name = "Removed";
    ASSERT_TRUE (s.removeTrack (1, true));
    s.addTrack();
    s.addTrack();
    ASSERT_EQ (s.trackCount(), 4);

    std::vector<lk::Track*> before;
    for (auto& t : s.tracks)
        before.push_back (t.get());

    s.undo();
    ASSERT_EQ (s.trackCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (&s.track (i), before[(size_t) i]);

    // The step stays, holding its track, and works once there is room.
    ASSERT_NE (s.newestUndo(), nullptr);
    ASSERT_TRUE (s.newestUndo()->isRemoval());
    EXPECT_EQ (s.newestUndo()->removed->name, "Removed");

    s.removeTrack (3, false);
    s.undo(); // takes back that removal
    s.removeTrack (3, true);
    EXPECT_TRUE (s.newestUndo()->isRemoval());
}

// The timer notices edits every tick; a gesture (the edit bar's visit, a mastering
// job, a roll-in) must still come out as the one step it is on the chapter.
TEST (Session, AnOpenGestureIsOneStepOnceItClosesAndAnAbandonedOneNone)
{
    lk::Session s;
    auto& chapter = s.track (0).chapter;
    giveLength (s.track (0), 1000);
    s.noticeEdits();
    const auto before = s.undoSteps.size();

    chapter.beginGesture();

    for (int tick = 0; tick < 5; ++tick)
    {
        chapter.replaceRange (0, 10, -1, 0, 0, false);
        s.noticeEdits();
    }

    EXPECT_EQ (s.undoSteps.size(), before) << "nothing is taken while the gesture is open";

    {
        const juce::ScopedLock sl (chapter.lock);
        chapter.gestureOpen = false;
    }

    s.noticeEdits();
    ASSERT_EQ (s.undoSteps.size(), before + 1);
    s.undo();
    EXPECT_EQ (chapter.length(), 1000) << "one undo takes the whole gesture back";
    EXPECT_TRUE (s.redoSteps.size() == 1);

    // Abandoned: the chapter is back as the history holds it, and no step is added.
    s.redo();
    const auto steps = s.undoSteps.size();
    chapter.beginGesture();
    chapter.replaceRange (0, 10, -1, 0, 0, false);
    s.noticeEdits();
    chapter.abandonGesture();
    s.takeAsSeen (0);
    s.noticeEdits();
    EXPECT_EQ (s.undoSteps.size(), steps);
    EXPECT_EQ (chapter.length(), 950);

    s.undo();
    EXPECT_EQ (chapter.length(), 1000) << "the next undo is the edit before the abandoned gesture";
}

// A chapter that another thread holds (a job editing it) is taken on a later tick.
TEST (Session, AChapterHeldByAnotherThreadIsNoticedLater)
{
    lk::Session s;
    auto& chapter = s.track (0).chapter;
    giveLength (s.track (0), 1000);
    s.noticeEdits();
    const auto before = s.undoSteps.size();

    std::atomic<bool> held { false }, release { false };
    std::thread job ([&]
    {
        const juce::ScopedLock sl (chapter.lock);
        chapter.replaceRange (0, 10, -1, 0, 0, false);
        held = true;

        while (! release)
            std::this_thread::yield();
    });

    while (! held)
        std::this_thread::yield();

    s.noticeEdits();
    EXPECT_EQ (s.undoSteps.size(), before);
    release = true;
    job.join();

    s.noticeEdits();
    EXPECT_EQ (s.undoSteps.size(), before + 1);
}

// A fresh edit after an undo ends what redo offers, on whichever lane it is and
// whether or not a tick of the timer came between, and is itself the next undo.
TEST (Session, AFreshEditAfterUndoClearsRedoAndIsItsOwnStep)
{
    const struct { int editedLane; bool tickBetween; } cases[] = {
        { 1, true }, { 1, false }, { 0, true }, { 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("fresh edit on lane " + juce::String (c.editedLane + 1) + (c.tickBetween ? ", a tick after the undo" : ", no tick between"));
        lk::Session s;
        s.addTrack();
        giveLength (s.track (0), 1000);
        giveLength (s.track (1), 1000);
        s.noticeEdits();
        s.track (0).chapter.replaceRange (0, 100, -1, 0, 0, false);
        s.noticeEdits();

        s.undo();
        ASSERT_EQ (s.track (0).chapter.length(), 1000);
        ASSERT_FALSE (s.redoSteps.empty());

        if (c.tickBetween)
            s.noticeEdits();

        s.track (c.editedLane).chapter.replaceRange (0, 10, -1, 0, 0, false);
        s.noticeEdits();

        EXPECT_TRUE (s.redoSteps.empty()) << "redo is gone";
        ASSERT_NE (s.newestUndo(), nullptr);
        EXPECT_EQ (s.newestUndo()->track, c.editedLane) << "the fresh edit is the next undo";

        s.redo();
        EXPECT_EQ (s.track (0).chapter.length(), c.editedLane == 0 ? 990 : 1000) << "redo re-applies nothing";

        s.undo();
        EXPECT_EQ (s.track (c.editedLane).chapter.length(), 1000) << "undo takes the fresh edit back";
    }
}

TEST (Session, HistoryKeepsTheNewest512Steps)
{
    lk::Session s;
    auto& chapter = s.track (0).chapter;
    giveLength (s.track (0), 1000);
    s.noticeEdits();

    for (int i = 0; i < 600; ++i)
    {
        chapter.replaceRange (0, 1, -1, 0, 0, false);
        s.noticeEdits();
    }

    EXPECT_EQ ((int) s.undoSteps.size(), 512);

    int undone = 0;
    while (s.newestUndo() != nullptr)
    {
        s.undo();
        ++undone;
    }

    EXPECT_EQ (undone, 512);
    EXPECT_EQ (chapter.length(), 1000 - 600 + 512);
}

TEST (Session, MixingWhileTheTrackListChanges)
{
    lk::Session s;
    s.prepare (2, 512);
    giveLength (s.track (0), 44100);

    s.addTrack();
    s.track (1).playsWhileRecording = true;

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread reader ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::int64 pos = 0;

        while (! stop.load())
        {
            s.read (buffer, 0, 512, pos);
            s.readForRecording (buffer, 0, 512, pos);
            pos = (pos + 512) % 40000;
            ++blocks;
        }
    });

    // Keep changing the list until the reader has mixed plenty of blocks meanwhile.
    for (int round = 0; round < 300 || (blocks.load() < 5000 && round < 200000); ++round)
    {
        while (s.addTrack() >= 0)
            giveLength (s.track (s.trackCount() - 1), 20000 + round);

        s.removeTrack (2, true);
        s.undo();
        s.redo();
        s.replaceWithMix ({ 0, 1 }, makeMix (30000));
        s.undo();
        s.redo();

        while (s.trackCount() > 1)
            s.removeTrack (s.trackCount() - 1, true);

        if (round % 50 == 0)
            s.forgetHistory();
    }

    stop = true;
    reader.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (s.trackCount(), 1);
}
