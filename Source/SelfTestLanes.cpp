// The self-check's sections: The lanes, their heads and the track panels.

#include "SelfTest.h"

#include "TrackHead.h"
#include "WaveView.h"

#include <cmath>
#include <memory>
#include <vector>

namespace lk
{

// Walks one session through the rule that ripples() follows: the placement flag counts on a Voice
// lane, while the other kinds never ripple. The second half checks that TrackHead draws its strip
// to match, offering the choice and the LK square where they apply.
void SelfTest::rippleOrSpot()
{
    heading ("ripple or spot");

    Session session;
    check (session.trackCount() == 1, "a session starts with one lane");
    check (session.track (0).ripples(),
           "and it ripples: an audiobook on one track with gaps left in it is dead air with nothing to fill it");

    // Spot is set while there is just one lane, then a second is added and taken away again.
    // Passing back from two lanes to one is what has to restore Ripple; without that, the lone
    // lane would keep a placement the user can no longer change.
    session.track (0).placement = Spot;
    session.addTrack();
    session.removeTrack (1, true);
    check (session.trackCount() == 1 && session.track (0).kind == Voice && session.track (0).placement == Ripple,
           "falling back to one lane puts it back to ripple rather than leaving a setting in force that the window no "
           "longer offers");

    session.addTrack();
    session.addTrack();
    check (session.track (0).kind == Voice, "with more than one lane, a Voice track has the choice");

    session.track (0).placement = Spot;
    check (! session.track (0).ripples(), "and set to spot it stops rippling, so a take stays where it was recorded");
    session.track (0).placement = Ripple;
    check (session.track (0).ripples(), "and back again");

    for (auto kind : { Music, SFX, Foley })
    {
        session.track (1).kind = kind;
        // Ripple is set afresh for each kind, so a false from ripples() has to come from the kind
        // and not from a leftover Spot.
        session.track (1).placement = Ripple;
        const juce::String word (kind == Music ? "Music" : kind == SFX ? "SFX" : "Foley");
        check (! session.track (1).ripples(),
               word + " has no choice to make and never ripples, whatever the flag says: a door closing at nine seconds "
                      "belongs at nine seconds");
    }

    // The strip does not work out from its kind what to offer; the caller passes that in as
    // showPlacement and canMaster, as this helper does. All the heads get the same size, so
    // differences between their layouts come from the flags and the kind alone.
    auto makeHead = [] (int number, int kind, bool choice, bool master)
    {
        auto head = std::make_unique<TrackHead> (number);
        head->setBounds (0, 0, 96, 159);
        head->kind = kind;
        head->placement = Ripple;
        head->showPlacement = choice;
        head->canMaster = master;
        return head;
    };

    auto voice = makeHead (1, Voice, true, true);
    auto music = makeHead (2, Music, false, false);
    const auto v = voice->layout(), m = music->layout();
    check (v.showPlacement, "the Voice strip draws RIPPLE and SPOT");
    check (! m.showPlacement, "and the Music strip does not");
    check (v.showMaster && ! m.showMaster, "the LK square is on the Voice strip and not on the Music one");

    // The same kind of strip as voice but with the choice switched off. Comparing the whole DELETE
    // rectangle, not just its top, catches a change of size as well as a move.
    auto plain = makeHead (3, Voice, false, true);
    check (plain->layout().remove == v.remove,
           "and DELETE is in the same place on a Voice strip whether or not the choice is being offered, so turning it "
           "on never moves the one destructive control out from under your hand");
    check (m.remove.getY() < v.remove.getY(),
           "a Music strip's sits higher, because it has no RECORD button above it -- the strip says what the lane can do");
}

// Rebuilds the window's nesting in miniature: a root, a viewport 100 px down, a taller holder
// inside it and three lanes of 160 px each. A drop arrives in root coordinates, so laneUnder has
// to allow for both the viewport's offset and its scroll position before it can name a lane.
void SelfTest::whereADroppedClipLands()
{
    heading ("where a dropped clip lands");

    auto session = std::make_unique<Session>();
    setEveryLane (*session, 44100.0, 1);

    while (session->trackCount() < 3)
        session->addTrack();

    auto recorder = std::make_unique<Recorder> (*session);
    TimelineView timeline { 0, 512.0 };

    auto root = std::make_unique<juce::Component>();
    root->setBounds (0, 0, 900, 400);
    auto viewport = std::make_unique<juce::Viewport>();
    viewport->setBounds (0, 100, 900, 300);
    root->addAndMakeVisible (*viewport);
    auto holder = std::make_unique<juce::Component>();
    holder->setSize (900, 480);
    // The false leaves ownership of the holder with the unique_ptr here, so the viewport must be
    // told to let go before the holder is destroyed.
    viewport->setViewedComponent (holder.get(), false);

    std::vector<std::unique_ptr<WaveView>> lanes;
    std::vector<const juce::Component*> laneList;

    for (int i = 0; i < 3; ++i)
    {
        lanes.push_back (std::make_unique<WaveView> (session->track (i).chapter, *recorder, timeline));
        lanes.back()->setBounds (0, 160 * i, 900, 160);
        holder->addAndMakeVisible (*lanes.back());
        laneList.push_back (lanes.back().get());
    }

    auto lookup = [&] (juce::Point<int> p) { return lanewindow::laneUnder (*root, p, *viewport, laneList); };

    // The fault: lane bounds in their parent compared with window coordinates as they are.
    auto naive = [&] (juce::Point<int> p)
    {
        for (size_t i = 0; i < lanes.size(); ++i)
            if (lanes[i]->getBounds().contains (p))
                return (int) i;

        return -1;
    };

    // Unscrolled, 280 is 180 px below the viewport's top, and the second lane covers 160 to 319 in
    // the holder.
    const auto first = lookup ({ 400, 280 });
    check (first == 1, "a drop over the second lane finds the second lane: " + juce::String (first));

    viewport->setViewPosition (0, 160);
    // 120 is 20 px into the viewport, and the scroll of 160 makes that 180 in the holder: the
    // second lane again, from a different point on the screen.
    const auto scrolled = lookup ({ 400, 120 });
    check (scrolled == 1, "scrolled down by one lane, a drop near the top of the viewport belongs to the second lane: "
                              + juce::String (scrolled));
    // Taken unconverted, 120 falls inside the first lane's own bounds of 0 to 159, so this gives
    // 0. It shows that the chosen point really does separate the two ways of looking.
    const auto wrong = naive ({ 400, 120 });
    check (wrong != 1, "where comparing window coordinates against lane coordinates hands it to the wrong lane, which "
                       "is the bug: " + juce::String (wrong));
    // 280 is now 180 + 160 = 340 in the holder, and the third lane starts at 320.
    const auto further = lookup ({ 400, 280 });
    check (further == 2, "and one lane further down is the third: " + juce::String (further));
    // The view is still scrolled here. Converting the point alone would give 50 - 100 + 160 = 110,
    // which is inside the first lane, so the lookup must also reject points outside the viewport.
    check (lookup ({ 400, 50 }) == -1, "a drop on the header above the tracks belongs to no lane, and opens as a chapter "
                                       "rather than landing somewhere arbitrary");

    const auto sample = lanewindow::sampleUnder (*lanes[1], *root, { 400, 120 });
    check (sample > 0, "a drop part-way along a lane lands part-way along it: " + juce::String (sample) + " samples in");

    // Taken apart from the inside outwards: the lanes leave the holder, the viewport gives up the
    // holder, and then the components go, followed by the recorder and the session.
    for (auto& l : lanes)
        holder->removeChildComponent (l.get());

    lanes.clear();
    viewport->setViewedComponent (nullptr, false);
    holder.reset();
    viewport.reset();
    root.reset();
    recorder.reset();
    session.reset();
}

// The first half tests the counting rule on its own, with made-up ticks. The second half drives a
// real lane through a press and drag that gets no mouse-up, then through a fresh press, a normal
// release and a cancelled gesture.
void SelfTest::stuckDrags()
{
    heading ("a drag that was never let go");

    // Each pair is one tick: whether a drag is believed to be going on, and whether the mouse
    // button is reported down. The count returned for one tick is passed into the next, so the
    // order of the pairs matters.
    auto ticksOf = [] (std::initializer_list<std::pair<bool, bool>> ticks)
    {
        int count = 0;

        for (const auto& [held, shown] : ticks)
            count = lanewindow::stuckDragTicks (count, held, shown);

        return count;
    };

    // Five ticks are used here and in the next check, more than the three that are enough below,
    // so time alone cannot make a drag stuck.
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

    // cancelGesture answers whether there was anything to abandon: false here on an idle lane,
    // true further down in the middle of a drag.
    check (! lane->cancelGesture(), "a lane with nothing happening has no gesture to abandon");

    // Pressed at 100 and dragged to 300 with no mouseUp, which leaves a selection 200 px wide and
    // the gesture still open.
    lane->mouseDown (at (100));
    lane->mouseDrag (at (300));
    const auto firstStart = recorder->selectionStart, firstEnd = recorder->selectionEnd;
    check (lane->gestureInFlight(), "a drag in flight is recorded as one");
    check (firstEnd > firstStart, "and it makes a selection: " + juce::String (firstStart) + " to " + juce::String (firstEnd));
    check (lane->gestureInFlight(), "and with no mouse-up it stays recorded, which is the state Windows was leaving the "
                                    "window in");

    // The second press comes while the first gesture is still open. If the old anchor at 100
    // survived, dragging to 500 would select 400 px; a new anchor at 400 gives 100 px. The width
    // check below tells them apart, since the first selection was 200 px wide.
    lane->mouseDown (at (400));
    lane->mouseDrag (at (500));
    const auto newStart = recorder->selectionStart, newEnd = recorder->selectionEnd;
    check (newStart > firstStart, "a fresh press anchors where the hand actually is, not where the abandoned gesture "
                                  "started: " + juce::String (newStart) + ", where the old one began at "
                                      + juce::String (firstStart));
    check (newEnd - newStart < firstEnd - firstStart,
           "so the new selection spans the hundred pixels just dragged rather than the four hundred back to a gesture "
           "nobody finished");

    lane->mouseUp (at (500));
    check (! lane->gestureInFlight(), "and a mouse-up that does arrive ends the gesture");

    lane->mouseDown (at (120));
    lane->mouseDrag (at (260));
    // Read after the drag and before the cancel, so the later comparison shows whether cancelling
    // itself moved the end of the selection.
    const auto endBefore = recorder->selectionEnd;
    check (lane->cancelGesture(), "a gesture in flight can be abandoned");
    check (! lane->gestureInFlight(), "and afterwards the lane is holding nothing");
    check (recorder->selectionEnd == endBefore, "what the drag had already done is left alone -- abandoning is not an undo");

    lane.reset();
    recorder.reset();
    session.reset();
}

// Follows the focus from a click to its effects. A lane does no more than report the click through
// onFocus; lanewindow::focusTrack changes the session, and the test calls it by hand where the
// window would. Arming, the right-click, the double-click and Select All are then checked against
// that same session.
void SelfTest::laneFocusAndCursor()
{
    heading ("the cursor, and which lane owns it");

    auto session = std::make_unique<Session>();

    while (session->trackCount() < 3)
        session->addTrack();

    auto recorder = std::make_unique<Recorder> (*session);
    TimelineView timeline { 0, 512.0 };
    std::vector<std::unique_ptr<WaveView>> lanes;

    for (int i = 0; i < 3; ++i)
    {
        lanes.push_back (std::make_unique<WaveView> (session->track (i).chapter, *recorder, timeline));
        lanes.back()->setBounds (0, 0, 600, 159);
        lanes.back()->focused = i == session->focused;
    }

    // The session holds the one true focus and each lane keeps a copy for drawing. This has to run
    // after every focusTrack, or the lanes would go on showing the old owner.
    auto markFocus = [&]
    {
        for (size_t i = 0; i < lanes.size(); ++i)
        {
            const auto now = (int) i == session->focused;

            if (lanes[i]->focused != now)
            {
                lanes[i]->focused = now;
                lanes[i]->repaint();
            }
        }
    };

    int focusedLane = -1;

    for (size_t i = 0; i < lanes.size(); ++i)
        lanes[i]->onFocus = [&focusedLane, i] { focusedLane = (int) i; };

    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);

    lanes[2]->mouseDown (mouseEventAt (*lanes[2], { 200, 40 }, left));
    check (focusedLane == 2, "clicking a lane asks the window to focus it");

    lanewindow::focusTrack (*session, 2, true);
    markFocus();
    check (session->focused == 2, "the focus follows the click");
    check (session->recordTrack == 2, "and a Voice lane arms itself, so the record button lights for the lane you are "
                                      "looking at rather than the one you last touched");

    session->track (1).kind = Music;
    // Remembered before the call because focusing and arming are separate: focusTrack moves the
    // focus to lane 1 but has to leave the armed lane as it was.
    const auto armedBefore = session->recordTrack;
    lanewindow::focusTrack (*session, 1, true);
    markFocus();
    check (session->focused == 1 && session->recordTrack == armedBefore,
           "clicking a Music lane focuses it but does not arm it: there is no take that could land there");

    // Set back to -1 because the earlier click left 2 in it, and the right-click has to report
    // lane 0 by itself.
    focusedLane = -1;
    lanes[0]->mouseDown (mouseEventAt (*lanes[0], { 120, 40 }, right));
    check (focusedLane == 0, "and a right-click asks for the focus first, so the spot-edit menu is about the lane it "
                             "opened over");

    bool selectAllAsked = false;

    for (auto& l : lanes)
        l->onSelectAll = [&selectAllAsked] { selectAllAsked = true; };

    lanes[0]->mouseDoubleClick (mouseEventAt (*lanes[0], { 250, 40 }, left, 2));
    check (selectAllAsked, "double-clicking a lane asks for the whole of it");

    const auto folder = makeTempFolder ("lk-selall");
    auto writeSilence = [&] (int lane, int frames, const juce::String& name)
    {
        juce::AudioBuffer<float> silence (1, frames);
        silence.clear();
        const auto file = writeBuffer (folder, name, silence, 44100.0);
        session->track (lane).chapter.setSampleRate (44100.0);
        session->track (lane).chapter.channels = 1;
        layTake (session->track (lane).chapter, file, frames);
    };

    writeSilence (0, 20000, "short");
    writeSilence (2, 90000, "long");
    // The focus was on lane 1 and is set directly to lane 0, the short one. Had the selection gone
    // by the longest lane, it would end at 90000 instead of 20000.
    session->focused = juce::jlimit (0, session->trackCount() - 1, 0);
    lanewindow::selectWholeFocusedLane (*recorder);

    juce::int64 longest = 0;

    for (int i = 0; i < session->trackCount(); ++i)
        longest = std::max (longest, session->track (i).chapter.length());

    check (recorder->selectionEnd == session->track (0).chapter.length(),
           "Select All takes the focused lane's length (" + juce::String (recorder->selectionEnd)
               + "), not the longest lane's (" + juce::String (longest)
               + ") -- every edit acts on the focused lane, so selecting past the end of it was selecting nothing");

    folder.deleteRecursively();

    while (! lanes.empty())
        lanes.pop_back();

    recorder.reset();
    session.reset();
}

// Checks the strip's layout in three stages. First it asks which lane heights the window can
// produce and whether DELETE fits in them; then it sweeps a long list of heights against rules on
// bounds, overlap, order and size; last it clicks on a strip at the positions the layout reports.
void SelfTest::trackHeadGeometry()
{
    heading ("the track strip at every lane height");

    using lanewindow::laneHeight;
    const auto floor = lanewindow::laneFloor;
    const auto needs = lanewindow::headNeedsAtFourTracks;
    const auto needsDelete = lanewindow::headNeedsForDelete;

    const auto h2 = laneHeight (800, 2), h4 = laneHeight (800, 4);
    check (h2 > h4, "two lanes in the default window are taller than four: " + juce::String (h2) + " vs " + juce::String (h4));

    const auto g = laneHeight (600, 4);
    check (g >= needs, "the narrowest window still gives every lane the " + juce::String (needs)
                           + " px the strip needs at four tracks: " + juce::String (g) + " px");

    // A new head for each height, at the fixed strip width of 96, so no layout depends on the one
    // before it.
    auto layoutAt = [] (int height)
    {
        TrackHead head (1);
        head.setSize (96, height);
        return head.layout();
    };

    // 100000 stands for nothing missing, being far above any height tried. Taking the minimum
    // means a failure reports the shortest lane without DELETE.
    int missingAt = 100000;

    for (auto window : { 600, 700, 800, 1080, 1440 })
        for (int n = 2; n <= 4; ++n)
            if (const auto h = laneHeight (window, n); ! layoutAt (h).showDelete)
                missingAt = std::min (missingAt, h);

    check (missingAt == 100000, "DELETE is on the strip at every window height and track count the stack can produce, "
                                "not only the roomy ones"
                                    + (missingAt == 100000 ? juce::String() : " -- missing at " + juce::String (missingAt) + " px"));
    check (floor >= needsDelete, "and the floor the lanes are held at is at least the " + juce::String (needsDelete)
                                     + " px the strip needs for it: " + juce::String (floor) + " px");

    std::vector<int> heights;

    // Heights from typical windows come first, followed by every height from 78 to 400, so a rule
    // that breaks at one odd pixel is still found.
    for (int n = 2; n <= 4; ++n)
        for (auto window : { 800, 600, 1440 })
            heights.push_back (laneHeight (window, n));

    for (int h = 78; h <= 400; ++h)
        heights.push_back (h);

    juce::String offStrip, overlap;
    // One flag per rule, cleared on the first breach, so the sweep ends in one check per rule
    // instead of one per height.
    bool onStrip = true, apart = true, ordered = true, sized = true;
    int smallestLevel = 100000, smallestDelete = 100000;

    auto describe = [] (juce::Rectangle<int> r)
    {
        return juce::String (r.getX()) + " " + juce::String (r.getY()) + " " + juce::String (r.getWidth()) + " "
             + juce::String (r.getHeight());
    };

    for (auto h : heights)
    {
        // Heights under what the strip needs are left out, as the rules below are not promised
        // there.
        if (h < needs)
            continue;

        const auto l = layoutAt (h);
        // RECORD, the level and DELETE are listed only when shown, as a hidden control has no
        // place to defend. The number, the three squares and the kind are listed at every height,
        // so each must have a real rectangle every time.
        std::vector<std::pair<juce::String, juce::Rectangle<int>>> named { { "number", l.number } };

        if (l.showRecord)
            named.emplace_back ("RECORD", l.record);

        named.emplace_back ("square", l.solo);
        named.emplace_back ("square", l.mute);
        named.emplace_back ("square", l.master);
        named.emplace_back ("kind", l.kind);

        if (l.showLevel)
            named.emplace_back ("level", l.level);

        if (l.showDelete)
            named.emplace_back ("DELETE", l.remove);

        for (const auto& [name, r] : named)
        {
            if (r.getX() < 0 || r.getY() < 0 || r.getWidth() <= 0 || r.getHeight() <= 0 || r.getRight() > 96
                || r.getBottom() > h)
            {
                // Tested before the flag is cleared, so the message keeps the first control that
                // broke the rule and later ones do not overwrite it.
                if (onStrip)
                    offStrip = name + " at " + juce::String (h) + " px is " + describe (r);

                onStrip = false;
            }
        }

        for (size_t i = 0; i < named.size(); ++i)
        {
            // Starting at i + 1 compares each pair once and no control with itself. Rectangles
            // that merely share an edge do not intersect, so controls may touch.
            for (size_t j = i + 1; j < named.size(); ++j)
            {
                const auto a = named[i].second, b = named[j].second;

                if (! a.isEmpty() && ! b.isEmpty() && a.intersects (b))
                {
                    if (apart)
                        overlap = named[i].first + " overlaps " + named[j].first + " at " + juce::String (h) + " px";

                    apart = false;
                }
            }
        }

        // Each top is compared with the bottom of the control above it, so touching is allowed but
        // any overlap in height breaks the order. RECORD and DELETE take part just when they are
        // shown.
        if ((l.showRecord && l.record.getY() < l.number.getBottom()) || l.kind.getY() < l.master.getBottom()
            || (l.showDelete && l.remove.getY() < l.kind.getBottom()))
            ordered = false;

        if (l.master.getHeight() < 14 || l.kind.getHeight() < 14 || l.number.getHeight() < 12
            || (l.showRecord && l.record.getHeight() < 16))
            sized = false;

        // The heights are not in rising order, because the window heights come before the sweep,
        // so the smallest has to be kept with min rather than taken from the first hit.
        if (l.showLevel)
            smallestLevel = std::min (smallestLevel, h);

        if (l.showDelete)
            smallestDelete = std::min (smallestDelete, h);
    }

    check (onStrip, onStrip ? "nothing is drawn off the edge of the strip, at every lane height from " + juce::String (needs)
                                  + " to 400 px"
                            : "something is drawn off the strip: " + offStrip);
    check (apart, apart ? juce::String ("and nothing overlaps anything else, so every button can be hit")
                        : "two controls overlap: " + overlap);
    check (ordered, "RECORD is always below the number and DELETE always below the squares -- the destructive one is "
                    "the furthest thing from the hand");
    check (sized, "the number, RECORD and the squares are drawn at a usable size at every height: they decide where "
                  "audio goes, so they never go");
    // The strict comparison asks for at least one height where the level is drawn and DELETE is
    // not. If the level were never drawn, its 100000 would make this fail.
    check (smallestDelete > smallestLevel,
           "the level survives a shorter lane than DELETE does -- the level is reached for while recording and DELETE "
           "is on the right-click menu as well: level from " + juce::String (smallestLevel) + " px, DELETE from "
               + juce::String (smallestDelete) + " px");
    // Also catches a DELETE that is never drawn, since its 100000 would pass the check above but
    // not this one.
    check (smallestDelete < 160, "and DELETE is still drawn at four tracks in the default window (" + juce::String (floor)
                                     + " px), which is the most crowded the lanes get before the strip has to give it up");

    TrackHead head (1);
    head.setSize (96, 170);
    // One layout serves all the clicks below, because the head keeps its size of 96 by 170
    // throughout.
    const auto l = head.layout();
    bool armed = false, removed = false, focusedFlag = false;
    head.onButton = [&] (TrackHead::Button b)
    {
        if (b == TrackHead::Button::Record)
            armed = true;

        if (b == TrackHead::Button::Delete)
            removed = true;
    };

    // Presses the middle of a rectangle in the head's own coordinates, the same ones layout()
    // uses, so what is drawn and what is hit are tested against each other.
    auto clickCentre = [&head] (juce::Rectangle<int> r)
    {
        head.mouseDown (mouseEventAt (head, { r.getX() + r.getWidth() / 2, r.getY() + r.getHeight() / 2 },
                                      juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    };

    clickCentre (l.record);
    check (armed, "clicking RECORD arms the lane");
    check (l.showDelete, "and at three tracks DELETE is on the strip");
    clickCentre (l.remove);
    check (removed, "clicking it asks the window to remove the track, which is the only thing that knows whether there "
                    "is anything to lose");

    // RECORD has already set this flag, so it is cleared first. The focus callback is attached
    // only now, so the clicks on RECORD and DELETE cannot have set focusedFlag.
    armed = false;
    head.onFocus = [&focusedFlag] { focusedFlag = true; };
    clickCentre (l.number);
    check (! armed, "the number does not arm the lane: it is a label, and there are two deliberate ways to arm");
    check (focusedFlag, "clicking it says 'this lane' and nothing more");
}

// Checks the rectangle from lanerules::clipHandle, which takes the waveform's top and height and
// the clip's left and right edges. The handle has to be easy to grab yet leave the rest of the
// clip free for making selections.
void SelfTest::clipHandle()
{
    heading ("the handle you drag a clip by");

    // A spot lane with a ruler: the waveform starts 34 px down and is 60 px tall.
    const int waveTop = 34, waveH = 60;
    const auto band = lanerules::clipHandle (waveTop, waveH, 100, 300);

    check (band.getY() >= waveTop, "the handle is inside the waveform, not over the ruler above it");
    check (band.getX() == 100 && band.getRight() == 300,
           "and exactly as wide as the clip: " + juce::String (band.getX()) + " to " + juce::String (band.getRight()));
    // Two pixels below the top of the waveform, so at 36 here.
    check (band.getY() == waveTop + 2, "sitting at the top, where it is out of the way of the audio");
    check (band.contains (200, band.getY() + 2), "a point on it is on it");
    // The middle is at 34 + 30 = 64, so the handle has to end at or above that line even though it
    // runs the clip's full width.
    check (! band.contains (200, waveTop + waveH / 2),
           "and a point in the middle of the waveform is NOT -- dragging the body of a clip still makes a selection, "
           "which is the thing a narrator does far more often");
    check (! band.contains (320, band.getY() + 2), "nor is one beside the clip");

    // The clip's own width would be 101 - 100 = 1 px, too thin to hit, so the minimum width takes
    // over.
    const auto thin = lanerules::clipHandle (waveTop, waveH, 100, 101);
    check (thin.getWidth() == lanerules::minHandleWidth,
           "a clip one pixel wide still gets a handle wide enough to grab: " + juce::String (thin.getWidth()));

    // With a waveform of 24 px the handle takes 8, a third of it, leaving most of a short lane for
    // dragging out a selection.
    const auto shortLane = lanerules::clipHandle (waveTop, 24, 100, 300);
    check (shortLane.getHeight() == 8, "and on a short lane the handle shrinks to fit rather than covering it: "
                                           + juce::String (shortLane.getHeight()) + " of 24");
}

// overshoot turns a mouse position into a signed distance beyond the waveform, zero while inside
// it, and autoScrollStep turns that distance into pixels to move per tick. The checks walk
// outwards from the middle to the edge, one pixel past it and far beyond, then mirror that on the
// left and finish with the conversion to samples.
void SelfTest::dragOffTheEdge()
{
    heading ("dragging off the edge of the window");

    using namespace lanerules;
    const int waveW = 572;   // a 600 px lane
    const auto rightEdge = inset + waveW;

    check (autoScrollStep (overshoot (300, waveW)) == 0.0, "inside the waveform nothing scrolls");
    // Both edges count as inside, so scrolling starts at the first pixel beyond them and not on
    // them.
    check (autoScrollStep (overshoot (inset, waveW)) == 0.0 && autoScrollStep (overshoot (rightEdge, waveW)) == 0.0,
           "and right on either edge nothing scrolls either -- the edge is still inside the window");

    const auto creep = autoScrollStep (overshoot (rightEdge + 1, waveW));
    // The tolerance allows for 1.85 having no exact binary form.
    check (std::abs (creep - 1.85) < 1.0e-9, "one pixel past the right-hand edge moves something: "
                                                 + juce::String (creep, 2) + " pixels");
    check (creep > 0.0 && creep < 3.0, "but barely -- at the edge it creeps, so the end you are placing does not shoot off");

    // The step stops growing at 40, so a pointer thrown 1000 px out still scrolls at a speed that
    // can be followed.
    const auto far = autoScrollStep (overshoot (rightEdge + 1000, waveW));
    check (far == 40.0, "a hand at the far side of the screen is held to forty pixels a tick: " + juce::String (far, 1));
    check (far > 10.0 * creep, "and it is much faster than at the edge, which is the whole point of pushing further out");

    const auto back = autoScrollStep (overshoot (inset - 1, waveW));
    check (back < 0.0, "past the left-hand edge it goes the other way");
    // Compared exactly, which holds only if the left side goes through the same arithmetic with
    // the sign turned round.
    check (std::abs (back) == creep, "by the same amount for the same overshoot: backwards through a chapter is not a "
                                     "different gesture than forwards");

    // The same overshoot of 200 at two zooms. The sample counts have to keep the ratio of the
    // zooms, 1024 to 1, so rounding must not push either of them off proportion; the casts keep
    // the division in floating point.
    const auto near = autoScrollSamples (200, 1.0), zoomedOut = autoScrollSamples (200, 1024.0);
    const auto ratio = (double) zoomedOut / (double) near;
    check (std::abs (ratio - 1024.0) < 1.0e-9,
           "the step is the same distance ON SCREEN at every zoom -- a thousand times more samples when each pixel is "
           "worth a thousand more: " + juce::String (ratio, 1));
}

} // namespace lk
