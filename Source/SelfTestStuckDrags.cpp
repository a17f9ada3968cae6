// The self-check's section "a drag that was never let go".

#include "SelfTest.h"

#include "WaveView.h"

#include <memory>

// Checks the stuck-drag rule on its own first, by feeding it short runs of ticks. It then drives a
// real lane with made-up mouse events: a drag with no mouse-up, a fresh press on top of it, a
// normal release, and a gesture cancelled midway. The recorder's selection shows what each gesture
// did, and the lane reports whether one is still in flight.
void lk::SelfTest::stuckDrags()
{
    heading ("a drag that was never let go");

    auto ticksOf = [] (std::initializer_list<std::pair<bool, bool>> ticks)
    {
        int count = 0;

        // Each tick's count is fed into the next, so the result depends on the whole run and its
        // order, not just on the last pair.
        for (const auto& [held, shown] : ticks)
            count = lanewindow::stuckDragTicks (count, held, shown);

        return count;
    };

    check (! lanewindow::dragIsStuck (ticksOf ({ { false, false }, { false, false }, { false, false }, { false, false },
                                                 { false, false } })),
           "nothing dragging is not a stuck drag, however long nobody touches the mouse");
    check (! lanewindow::dragIsStuck (ticksOf ({ { true, true }, { true, true }, { true, true }, { true, true },
                                                 { true, true } })),
           "a drag with the button still down is a drag, not a fault -- a hand can hold an edge still for a minute "
           "while it decides");
    check (! lanewindow::dragIsStuck (ticksOf ({ { true, false } })),
           "and one tick of disagreement is not enough: the report can lag the press");
    check (lanewindow::dragIsStuck (ticksOf ({ { true, false }, { true, false }, { true, false } })),
           "but a drag with no button behind it, three ticks running, is stuck");

    auto session = std::make_unique<Session>();
    setEveryLane (*session, 44100.0, 1);
    auto recorder = std::make_unique<Recorder> (*session);
    TimelineView timeline { 0, 512.0 };
    auto lane = std::make_unique<WaveView> (session->track (0).chapter, *recorder, timeline);
    lane->setBounds (lane->getX(), lane->getY(), 600, 200);

    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    auto at = [&] (int x) { return mouseEventAt (*lane, { x, 100 }, left); };

    check (! lane->cancelGesture(), "a lane with nothing happening has no gesture to abandon");

    lane->mouseDown (at (100));
    lane->mouseDrag (at (300));
    const auto firstStart = recorder->selectionStart, firstEnd = recorder->selectionEnd;
    check (lane->gestureInFlight(), "a drag in flight is recorded as one");
    check (firstEnd > firstStart, "and it makes a selection: " + juce::String (firstStart) + " to " + juce::String (firstEnd));
    check (lane->gestureInFlight(), "and with no mouse-up it stays recorded, which is the state Windows was leaving the "
                                    "window in");

    // No mouse-up comes before this press; the lane must start over from the new position all the
    // same.
    lane->mouseDown (at (400));
    lane->mouseDrag (at (500));
    const auto newStart = recorder->selectionStart, newEnd = recorder->selectionEnd;
    check (newStart > firstStart, "a fresh press anchors where the hand actually is, not where the abandoned gesture "
                                  "started: " + juce::String (newStart) + ", where the old one began at "
                                      + juce::String (firstStart));
    // The first drag covered 200 pixels, 100 to 300, and this one covers 100, 400 to 500. Had the
    // old anchor at 100 survived, the span would be 400 and the check would fail.
    check (newEnd - newStart < firstEnd - firstStart,
           "so the new selection spans the hundred pixels just dragged rather than the four hundred back to a gesture "
           "nobody finished");

    lane->mouseUp (at (500));
    check (! lane->gestureInFlight(), "and a mouse-up that does arrive ends the gesture");

    lane->mouseDown (at (120));
    lane->mouseDrag (at (260));
    // Taken before the cancel, so the comparison below shows whether cancelling moved the
    // selection.
    const auto endBefore = recorder->selectionEnd;
    check (lane->cancelGesture(), "a gesture in flight can be abandoned");
    check (! lane->gestureInFlight(), "and afterwards the lane is holding nothing");
    check (recorder->selectionEnd == endBefore, "what the drag had already done is left alone -- abandoning is not an undo");

    // The lane was built on the recorder and the session's chapter, and the recorder on the
    // session, so they are released in the reverse order.
    lane.reset();
    recorder.reset();
    session.reset();
}

