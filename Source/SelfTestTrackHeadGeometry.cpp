// The self-check's section "the track strip at every lane height".

#include "SelfTest.h"

#include "TrackHead.h"
#include "WaveView.h"

#include <vector>

// Checks the lane heights from lanewindow and the layout TrackHead makes of them, then clicks a
// real strip. The first part asks whether the heights the window can give leave room for the
// controls. The second lays out a strip at many heights and looks for controls that leave the
// strip, overlap, fall out of order or shrink too far, gathering flags and the first offender for
// the messages. The last part sends mouse presses to one strip and watches its callbacks.
void lk::SelfTest::trackHeadGeometry()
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

    // A fresh strip is built for each height, so no layout can depend on the one before it. The
    // width of 96 is the limit the edge test below uses.
    auto layoutAt = [] (int height)
    {
        TrackHead head (1);
        head.setSize (96, height);
        return head.layout();
    };

    // 100000 stands for "never missing" and is larger than any height tried; the loop lowers it to
    // the smallest height at which DELETE is absent.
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

    // Heights the stack really produces come first and the sweep from 78 to 400 after them, so a
    // message that keeps the first offender names a real lane height when one fails.
    std::vector<int> heights;

    for (int n = 2; n <= 4; ++n)
        for (auto window : { 800, 600, 1440 })
            heights.push_back (laneHeight (window, n));

    for (int h = 78; h <= 400; ++h)
        heights.push_back (h);

    juce::String offStrip, overlap;
    bool onStrip = true, apart = true, ordered = true, sized = true;
    int smallestLevel = 100000, smallestDelete = 100000;

    auto describe = [] (juce::Rectangle<int> r)
    {
        return juce::String (r.getX()) + " " + juce::String (r.getY()) + " " + juce::String (r.getWidth()) + " "
             + juce::String (r.getHeight());
    };

    for (auto h : heights)
    {
        // Below this height the strip is not promised to fit, so the sweep's shortest entries are
        // passed over.
        if (h < needs)
            continue;

        const auto l = layoutAt (h);
        std::vector<std::pair<juce::String, juce::Rectangle<int>>> named { { "number", l.number } };

        // Controls that the layout hides are left out of the list, since their rectangles need not
        // be valid and would fail the edge test.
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
                // The flag is still true only at the first offender, so the text keeps that one.
                // It must be tested before it is cleared.
                if (onStrip)
                    offStrip = name + " at " + juce::String (h) + " px is " + describe (r);

                onStrip = false;
            }
        }

        for (size_t i = 0; i < named.size(); ++i)
        {
            // Starting at i + 1 compares each pair once and never a control with itself.
            // Rectangles that merely share an edge do not intersect, so controls may touch.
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

        // Starting exactly at the bottom of the control above is allowed. RECORD and DELETE are
        // compared only when they are shown.
        if ((l.showRecord && l.record.getY() < l.number.getBottom()) || l.kind.getY() < l.master.getBottom()
            || (l.showDelete && l.remove.getY() < l.kind.getBottom()))
            ordered = false;

        if (l.master.getHeight() < 14 || l.kind.getHeight() < 14 || l.number.getHeight() < 12
            || (l.showRecord && l.record.getHeight() < 16))
            sized = false;

        // The heights are not in ascending order, so the smallest is tracked with min instead of
        // taking the first hit.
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
    // The comparison is strict, so it also fails when neither control was ever shown and both
    // values are still 100000.
    check (smallestDelete > smallestLevel,
           "the level survives a shorter lane than DELETE does -- the level is reached for while recording and DELETE "
           "is on the right-click menu as well: level from " + juce::String (smallestLevel) + " px, DELETE from "
               + juce::String (smallestDelete) + " px");
    check (smallestDelete < 160, "and DELETE is still drawn at four tracks in the default window (" + juce::String (floor)
                                     + " px), which is the most crowded the lanes get before the strip has to give it up");

    TrackHead head (1);
    head.setSize (96, 170);
    const auto l = head.layout();
    bool armed = false, removed = false, focusedFlag = false;
    head.onButton = [&] (TrackHead::Button b)
    {
        if (b == TrackHead::Button::Record)
            armed = true;

        if (b == TrackHead::Button::Delete)
            removed = true;
    };

    // Calls mouseDown directly with a left press at the centre, so no window or message loop is
    // needed. A control at x 10 and 20 wide is pressed at x 20.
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

    // The earlier click on RECORD left armed true, so it is reset before the number is clicked.
    // onFocus is attached only now, so focusedFlag cannot have been set by the RECORD or DELETE
    // clicks.
    armed = false;
    head.onFocus = [&focusedFlag] { focusedFlag = true; };
    clickCentre (l.number);
    check (! armed, "the number does not arm the lane: it is a label, and there are two deliberate ways to arm");
    check (focusedFlag, "clicking it says 'this lane' and nothing more");
}

