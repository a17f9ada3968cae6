// The waveform lane, the overview strip, the track header and the track panels:
// the view arithmetic as tables, the gestures as scenarios of synthetic mouse
// events on a real lane over a chapter of real WAV takes, and the picture cache.

#include <gtest/gtest.h>

#include "Overview.h"
#include "Recorder.h"
#include "Session.h"
#include "Theme.h"
#include "TrackHead.h"
#include "TrackPanels.h"
#include "UnitHelpers.h"
#include "WaveView.h"

#include <cmath>

namespace
{

using int64 = juce::int64;

// Builds an event that can be passed straight to a component's handler. The press position equals
// the current position and the "was dragged" flag is false, even for drags, so a handler has to
// remember for itself where its gesture began.
juce::MouseEvent eventAt (juce::Component& c, int x, int y, juce::ModifierKeys mods, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> p ((float) x, (float) y);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, p, now, clicks, false);
}

const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);

/** A session, its recorder, the shared view and one lane over track 0, 628 x 160
    (a 600 px waveform under the ruler). */
struct LaneFixture : public ::testing::Test
{
    // Members are destroyed in reverse order, so the lane goes before the view, the recorder and
    // the session it was built on. Keep the session first and the lane after the three it refers
    // to.
    lk::Session session;
    lk::Recorder recorder { session };
    lk::TimelineView view { 0, 512.0 };
    std::unique_ptr<lk::WaveView> lane;
    lkunit::TempFolder temp;

    void SetUp() override
    {
        lane = std::make_unique<lk::WaveView> (chapter(), recorder, view);
        // 628 px is a 600 px waveform with 14 px on either side. In the tests below, x therefore
        // shows the sample viewStart + (x - 14) * samplesPerPixel; at the fixture's zoom x = 114
        // is sample 100 * 512.
        lane->setSize (628, 160);
    }

    lk::Chapter& chapter()   { return session.track (0).chapter; }

    /** Adds a real WAV take of n samples with its pyramid; its index. */
    int addTake (const juce::String& name, int n, float level)
    {
        const auto file = lkunit::writeWav (temp.folder.getChildFile (name + ".wav"), n,
                                            [level] (int i) { return level * (float) std::sin (i * 0.05); });
        auto reader = lkunit::openReader (file);
        auto peaks = std::make_unique<lk::Peaks>();
        // The pyramid has to be built while this function still owns the reader, because the next
        // step moves the reader into the chapter.
        peaks->buildFrom (*reader);
        return chapter().addTake (file, std::move (reader), std::move (peaks));
    }

    // These three call the lane's handlers directly, with no message loop between them, so an
    // expectation can follow each step at once. Only the press takes modifiers; drag and release
    // are made with the left button.
    void down (int x, int y, juce::ModifierKeys m = left)   { lane->mouseDown (eventAt (*lane, x, y, m)); }
    void drag (int x, int y)                                { lane->mouseDrag (eventAt (*lane, x, y, left)); }
    void up (int x, int y)                                  { lane->mouseUp (eventAt (*lane, x, y, left)); }
};

//==============================================================================
// View arithmetic

TEST_F (LaneFixture, aLaneOnAViewWithoutAZoomGivesItOne)
{
    lk::TimelineView zero { 0, 0.0 };
    lk::WaveView other (chapter(), recorder, zero);
    // A zoom of 0 would divide by zero in the view arithmetic. The constructor replaces it in the
    // shared view with 2205 samples a pixel, which is 20 px a second at 44.1 kHz.
    EXPECT_EQ (zero.samplesPerPixel, 2205.0);
}

TEST_F (LaneFixture, clampKeepsTheZoomAndStartInsideTheSpan)
{
    // An empty 44.1 kHz chapter spans 60 s: 2646000 samples over 600 columns.
    struct Row { double spp; int64 start; double wantSpp; int64 wantStart; };
    // At 512 samples a pixel the lane covers 307200 samples. A quarter of that is 76800, so the
    // latest start is 2646000 - 76800 = 2569200 and 76800 samples of the span stay in view. The
    // widest zoom is 2646000 / 600 = 4410 samples a pixel.
    const Row rows[] = {
        { 0.01, 0, 0.05, 0 },                       // zoomed in past one sample per 20 px
        { 512.0, -5000, 512.0, 0 },                 // never before the start
        { 512.0, 99999999, 512.0, 2646000 - (int64) (512.0 * 600) / 4 },   // a quarter of the lane past the end
        { 1.0e9, 0, 2646000.0 / 600.0, 0 },         // zoomed out until the span fills the lane
    };

    for (const auto& r : rows)
    {
        // clampView corrects the shared view in place, so each row has to set both values again.
        view = { r.start, r.spp };
        lane->clampView();
        EXPECT_DOUBLE_EQ (view.samplesPerPixel, r.wantSpp) << r.spp;
        EXPECT_EQ (view.viewStart, r.wantStart) << r.start;
    }
}

TEST_F (LaneFixture, fitShowsTheLongestOfChapterTimelineAndAMinute)
{
    // 1028 px gives 1000 columns, so samples a pixel are simply the span divided by 1000. The
    // chapter is empty, so the minute of 2646000 samples decides until the longer timeline is
    // supplied.
    lane->setSize (1028, 160);
    lane->fitAll();
    EXPECT_DOUBLE_EQ (view.samplesPerPixel, 2646.0);
    EXPECT_EQ (view.viewStart, 0);

    lane->timelineLength = [] { return (int64) 10'000'000; };
    lane->fitAll();
    EXPECT_DOUBLE_EQ (view.samplesPerPixel, 10000.0);
}

TEST_F (LaneFixture, theWheelZoomsAroundThePointerAndANotchTwiceAsFarAsATrackpad)
{
    // A timeline far longer than the view keeps the clamping of start and zoom out of the results.
    // The scroll tests below use the same length for that reason.
    lane->timelineLength = [] { return (int64) 100'000'000; };
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;

    for (auto smooth : { true, false })
    {
        view = { 1'000'000, 1000.0 };
        wheel.isSmooth = smooth;
        const auto underBefore = lane->sampleAt (314);
        lane->mouseWheelMove (eventAt (*lane, 314, 80, {}), wheel);
        // With a delta of 0.5 the trackpad gives 1000 * 0.6^0.5, about 775 samples a pixel, and
        // the notch gives 600. For the notch the sample under x = 314 is 1000000 + 300 * 1000 =
        // 1300000, so the new start has to be near 1300000 - 300 * 600 = 1120000.
        EXPECT_NEAR (view.samplesPerPixel, 1000.0 * std::pow (0.6, smooth ? 0.5 : 1.0), 1e-9);
        // The tolerance is one pixel at the new zoom plus one sample, which leaves room for
        // rounding the view's start.
        EXPECT_NEAR ((double) lane->sampleAt (314), (double) underBefore, view.samplesPerPixel + 1.0)
            << "the sample under the pointer stays under it";
    }

    view = { 1'000'000, 1000.0 };
    lane->mouseWheelMove (eventAt (*lane, 314, 80, juce::ModifierKeys::shiftModifier), wheel);
    // Half a unit is 200 px, or 200000 samples at this zoom. A positive delta moves towards the
    // start of the timeline.
    EXPECT_EQ (view.viewStart, 1'000'000 - 200'000) << "shift scrolls 400 px per unit of wheel";
    EXPECT_DOUBLE_EQ (view.samplesPerPixel, 1000.0);
}

TEST_F (LaneFixture, playbackTurnsThePageOnlyWhenTheHeardPositionLeavesIt)
{
    lane->timelineLength = [] { return (int64) 100'000'000; };
    recorder.state = lk::Playing;
    // Two thirds of the 600000 samples in view is 400000. The page stays while the heard position
    // lies from 1000000 to 1400000, both ends included.
    const int64 page = (int64) (600 * 1000.0) * 2 / 3;

    // At the two-thirds mark it stays; past it, or before the view, the heard position
    // (the playhead less the live preview's delay) goes two thirds across.
    struct Row { int64 playhead; int latency; };
    // The heard positions are 1400000, 1400001, 1401000, 1399000 and 999999. The third and fourth
    // rows share one playhead and differ only in latency, so a lane that looked at the playhead
    // alone would turn the page in both.
    const Row rows[] = { { 1'000'000 + page, 0 }, { 1'000'000 + page + 1, 0 }, { 1'000'000 + page + 5000, 4000 },
                         { 1'000'000 + page + 5000, 6000 }, { 999'999, 0 } };

    for (const auto& r : rows)
    {
        view = { 1'000'000, 1000.0 };
        recorder.playhead = r.playhead;
        recorder.preview.publishedLatency = r.latency;
        lane->timerCallback();
        const auto heard = std::max ((int64) 0, r.playhead - r.latency);
        // The new start is rounded down to a whole pixel. Position 1401000 gives 1001000, and
        // 999999 gives 599000 from 599999. One sample past the mark, 1400001, rounds back to
        // 1000000, so that view does not visibly move.
        const auto expected = heard < 1'000'000 || heard > 1'000'000 + page
                                  ? (int64) (std::floor ((double) (heard - page) / 1000.0) * 1000.0)
                                  : (int64) 1'000'000;
        EXPECT_EQ (view.viewStart, expected) << r.playhead;
        // Starts on whole pixels let the lane shift its kept picture instead of drawing it anew.
        EXPECT_EQ (view.viewStart % 1000, 0) << "on a whole pixel";
    }

    recorder.state = lk::Stopped;
    recorder.preview.publishedLatency = 0;
}

//==============================================================================
// Gestures

TEST_F (LaneFixture, aPressAndDragSelectsAndAPressNearAnEdgeMovesIt)
{
    // Column 100 to column 300. The cursor is set to where the selection starts, so playback
    // position and selection agree after the drag.
    down (114, 80);
    drag (314, 80);
    up (314, 80);
    EXPECT_EQ (recorder.selectionStart, 100 * 512);
    EXPECT_EQ (recorder.selectionEnd, 300 * 512);
    EXPECT_EQ (recorder.cursor.load(), 100 * 512);

    // 6 px from the end edge grabs it; dragged past the start it swaps the edges.
    down (320, 80);
    // A dragEdge of 2 is the end, 1 the start and 0 no edge.
    EXPECT_EQ (lane->dragEdge, 2);
    // x = 50 is column 36, left of the start that stays fixed at column 100. The two are stored in
    // order, so selectionStart stays at or below selectionEnd even when the edges cross.
    drag (50, 80);
    up (50, 80);
    EXPECT_EQ (recorder.selectionStart, 36 * 512);
    EXPECT_EQ (recorder.selectionEnd, 100 * 512);

    // 7 px away starts a new selection instead.
    down (114 - 7, 80);
    // The end edge is now at x = 114, so this press is one pixel beyond the 6 px reach.
    EXPECT_EQ (lane->dragEdge, 0);
    EXPECT_TRUE (lane->selecting);
    up (114 - 7, 80);
}

TEST_F (LaneFixture, equidistantFromBothEdgesTheEndIsTaken)
{
    recorder.selectionStart = 0;
    recorder.selectionEnd = 10 * 512;
    // The edges are at x = 14 and x = 24. x = 19 is 5 px from both and gives the end, while x = 15
    // is 1 px from the start and 9 px from the end.
    EXPECT_EQ (lane->edgeAt ({ 19, 80 }), 2);
    EXPECT_EQ (lane->edgeAt ({ 15, 80 }), 1);
    lane->focused = false;
    EXPECT_EQ (lane->edgeAt ({ 15, 80 }), 0) << "an unfocused lane's selection has no edges to grab";
}

TEST_F (LaneFixture, draggingPastTheEdgeScrollsAtTheScreenStepEveryEvent)
{
    lane->timelineLength = [] { return (int64) 100'000'000; };
    down (200, 80);
    const auto start = view.viewStart;
    drag (614 + 1, 80);
    // The waveform ends at x = 614. One pixel past it scrolls by 1.85 px, which is 947.2 samples
    // and rounds to 947. The rounding is done at each event, so two events move 1894 samples.
    EXPECT_EQ (view.viewStart - start, std::llround (1.85 * 512.0));
    drag (614 + 1, 80);   // the repeated event with the pointer still
    EXPECT_EQ (view.viewStart - start, 2 * std::llround (1.85 * 512.0));
    drag (614 + 300, 80);
    // At 300 px past the edge one event scrolls 40 px, or 20480 samples.
    EXPECT_EQ (view.viewStart - start, 2 * std::llround (1.85 * 512.0) + 40 * 512);
    EXPECT_EQ (recorder.selectionEnd, view.viewStart + 600 * 512) << "the selection follows to the lane's edge";
    up (614 + 300, 80);
    EXPECT_FALSE (lane->gestureInFlight());

    const auto still = view.viewStart;
    // The release cleared the gesture. The lane has to test for a held gesture before it scrolls,
    // or a stray drag event would move the shared view.
    drag (700, 80);
    EXPECT_EQ (view.viewStart, still) << "with nothing held a drag scrolls nothing";
}

// Follows a clip from the press on its handle to the release. The drag only remembers where the
// clip would go; the chapter is changed and onEdited called once, at the release, so one move
// gives one edit.
TEST_F (LaneFixture, aClipDraggedByItsHandleSnapsFlushAndMovesOnce)
{
    // Clips have handles to drag in this mode, and the double-click test below relies on it as
    // well.
    lane->positional = true;
    const auto a = addTake ("a", 44100, 0.5f);
    const auto b = addTake ("b", 22050, 0.5f);
    chapter().replaceRange (0, 0, a, 0, 44100, false);
    chapter().placeAt (88200, b, 0, 22050);   // b at 2 s, a gap after a

    int edits = 0;
    lane->onEdited = [&edits] { ++edits; };
    view = { 0, 256.0 };

    // b starts at x = 14 + 88200 / 256 = 358.5; its handle band is at the top of the waveform.
    const auto y = lane->waveTop() + 3;
    // x = 360 is column 346, sample 88576, just inside b. The handle band is narrow, so y has to
    // stay close to the top of the waveform.
    down (360, y);
    ASSERT_TRUE (lane->clipDrag);
    EXPECT_EQ (lane->dragClipStart, 88200);
    const auto before = lk::Chapter::textOf (chapter().snapshot());
    // 160 px at 256 samples is 40960, so b would start at 88200 - 40960 = 47240. That is 3140
    // samples after a's end at 44100, within the quarter second of 11025, and the clip snaps.
    drag (360 - 160, y);   // b's start to 47240: within a quarter second of a's end
    EXPECT_EQ (lk::Chapter::textOf (chapter().snapshot()), before) << "nothing changes until the release";
    up (360 - 160, y);
    EXPECT_EQ (edits, 1);

    const auto clips = lane->clipRuns();
    // The two clips now touch, yet they remain two runs because they come from different takes.
    ASSERT_EQ (clips.size(), 2u);
    EXPECT_EQ (clips[1].first, 44100) << "settled flush against the end of a";

    // Released where it started: nothing moves.
    down (14 + 44100 / 256 + 2, y);
    ASSERT_TRUE (lane->clipDrag);
    // A release with no movement in between must not count as an edit, or a plain click on a
    // handle would add an undo step that changes nothing.
    up (14 + 44100 / 256 + 2, y);
    EXPECT_EQ (edits, 1);

    // With a job running the press on a handle makes a selection instead.
    lane->canEdit = [] { return false; };
    down (14 + 44100 / 256 + 2, y);
    // canEdit is asked at the press. While it answers false the press is still useful: it falls
    // through to an ordinary selection.
    EXPECT_FALSE (lane->clipDrag);
    EXPECT_TRUE (lane->selecting);
    up (14 + 44100 / 256 + 2, y);
}

TEST_F (LaneFixture, aRightClickFocusesFirstAndKeepsASelectionItLandsIn)
{
    // One list records both callbacks, so their order is tested too. The lane must have the focus
    // before the panel opens, because the panel then acts on the focused lane.
    std::vector<juce::String> calls;
    lane->onFocus = [&calls] { calls.push_back ("focus"); };
    lane->onRightClick = [&calls] (juce::Point<int>) { calls.push_back ("panel"); };
    recorder.selectionStart = 100 * 512;
    recorder.selectionEnd = 200 * 512;

    down (14 + 150, 80, right);
    EXPECT_EQ (calls, (std::vector<juce::String> { "focus", "panel" }));
    EXPECT_EQ (recorder.selectionStart, 100 * 512) << "inside the selection it stays";
    EXPECT_EQ (recorder.selectionEnd, 200 * 512);

    down (14 + 200, 80, juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (recorder.selectionEnd, 200 * 512) << "its edge counts as inside";

    // Column 250 lies beyond the selection's end at column 200.
    down (14 + 250, 80, right);
    EXPECT_EQ (recorder.cursor.load(), 250 * 512);
    EXPECT_EQ (recorder.selectionStart, recorder.selectionEnd) << "outside it the cursor moves and the selection empties";
    EXPECT_FALSE (lane->gestureInFlight()) << "no drag follows a right-click";
}

TEST_F (LaneFixture, cancelKeepsWhatTheDragWroteAndTheNextPressAnchorsAfresh)
{
    // The return value tells the caller whether there was a gesture to cancel, so with nothing
    // held it is false.
    EXPECT_FALSE (lane->cancelGesture());
    down (114, 80);
    drag (214, 80);
    EXPECT_TRUE (lane->cancelGesture());
    EXPECT_FALSE (lane->gestureInFlight());
    // Cancelling a selection drag does not restore the earlier selection; the end stays at column
    // 200, the last drag's position.
    EXPECT_EQ (recorder.selectionEnd, 200 * 512);

    drag (400, 80);
    EXPECT_EQ (recorder.selectionEnd, 200 * 512) << "a drag after the cancel does nothing";

    down (300, 80);
    drag (350, 80);
    // The anchor is column 286 from the new press. A lane that kept the cancelled anchor would
    // start at column 100.
    EXPECT_EQ (recorder.selectionStart, (300 - 14) * 512);
}

TEST_F (LaneFixture, aDoubleClickAsksForTheWholeLaneExceptOnAHandle)
{
    lane->positional = true;
    const auto a = addTake ("a", 44100, 0.5f);
    chapter().replaceRange (0, 0, a, 0, 44100, false);
    int asked = 0;
    lane->onSelectAll = [&asked] { ++asked; };

    // Both double-clicks hit the same clip at the same x. Only the height differs: 3 px below the
    // top is in the handle band, y = 100 is below it.
    lane->mouseDoubleClick (eventAt (*lane, 20, lane->waveTop() + 3, left, 2));
    EXPECT_EQ (asked, 0);
    lane->mouseDoubleClick (eventAt (*lane, 20, 100, left, 2));
    EXPECT_EQ (asked, 1);
}

// Checks how segments join into clips. The first two are continuous in the same take, so they form
// one clip of 150 samples although the gain changes. The 30 samples of silence end it. The last
// two touch on the lane, but the take jumps from sample 170 to 500, so they are separate clips.
TEST (LaneRules, clipRunsSplitAtSilenceAndNotAtAGainChange)
{
    lk::Chapter chapter;
    // The segments below name take 0, so a take has to exist, though it needs neither file, reader
    // nor peaks here.
    chapter.addTake ({}, nullptr, nullptr);
    {
        // The segments are written directly and not through an editing method, so the chapter's
        // lock has to be held by hand.
        const juce::ScopedLock sl (chapter.lock);
        chapter.segments = { { 0, 0, 100, false, 1.0f }, { 0, 100, 50, false, 0.5f }, { -1, 0, 30, false, 1.0f },
                             { 0, 150, 20, false, 1.0f }, { 0, 500, 10, false, 1.0f } };
    }

    lk::Session session;
    lk::Recorder recorder (session);
    lk::TimelineView view;
    lk::WaveView lane (chapter, recorder, view);
    const std::vector<std::pair<int64, int64>> expected { { 0, 150 }, { 180, 200 }, { 200, 210 } };
    EXPECT_EQ (lane.clipRuns(), expected);
}

TEST (LaneRules, theRulerStepAndLabels)
{
    // 800 columns at 512 samples are about 9.3 s, which gives a mark every 2 s. For a very long
    // span the step is 1800 s.
    EXPECT_EQ (lk::rulerStep (800 * 512 / 44100.0), 2.0);
    EXPECT_EQ (lk::rulerStep (1.0e6), 1800.0);
    EXPECT_EQ (lk::rulerLabel (5.0, 1.0), "0:05");
    EXPECT_EQ (lk::rulerLabel (90.0, 10.0), "1:30");
    // The label follows the step: with whole-second steps no decimals are shown, and with a step
    // below one second a tenth appears. Labels for edges have three decimals whatever the zoom.
    EXPECT_EQ (lk::rulerLabel (2.5, 0.5), "0:02.5");
    EXPECT_EQ (lk::edgeTimeLabel (65.25), "1:05.250");
}

//==============================================================================
// The picture cache

TEST_F (LaneFixture, aWholePixelScrollMovesThePictureAndDrawsOnlyTheNewStrip)
{
    const auto a = addTake ("a", 441000, 0.7f);
    chapter().replaceRange (0, 0, a, 0, 441000, false);
    // The view starts 147 whole pixels in, so there is audio on both sides for scrolling either
    // way.
    view = { 44100, 300.0 };
    juce::Image frame (juce::Image::ARGB, lane->getWidth(), lane->getHeight(), true);
    auto paint = [&] { juce::Graphics g (frame); lane->paintEntireComponent (g, false); };

    paint();
    EXPECT_EQ (lane->columnsDrawnLastPaint(), 600);
    paint();
    EXPECT_EQ (lane->columnsDrawnLastPaint(), 0) << "nothing moved, nothing drawn";

    // 900 samples at 300 a pixel are exactly 3 columns, so 597 columns can be kept.
    view.viewStart += 3 * 300;
    paint();
    EXPECT_EQ (lane->columnsDrawnLastPaint(), 3);
    // A juce::Image is a handle to shared pixels. Without createCopy the later paints would
    // overwrite this picture and the comparison would test it against itself.
    const auto shifted = lane->laneImage.createCopy();

    view.viewStart -= 7 * 300;
    paint();
    EXPECT_EQ (lane->columnsDrawnLastPaint(), 7) << "backwards too";
    // Back to the view that the copy was taken at, so the redrawn picture has to match it pixel
    // for pixel.
    view.viewStart += 7 * 300;
    paint();

    // A version that does not match the chapter's makes the lane discard its picture, which forces
    // a full redraw without changing view or audio.
    lane->imageVersion = -1;   // the same view drawn from nothing
    paint();
    EXPECT_EQ (lane->columnsDrawnLastPaint(), 600);
    const auto& fresh = lane->laneImage;
    int differing = 0;

    for (int y = 0; y < fresh.getHeight(); ++y)
        for (int x = 0; x < fresh.getWidth(); ++x)
            differing += shifted.getPixelAt (x, y) != fresh.getPixelAt (x, y) ? 1 : 0;

    EXPECT_EQ (differing, 0) << "a shifted picture is the picture of the new view";

    view.viewStart += 150;   // half a pixel
    paint();
    EXPECT_EQ (lane->columnsDrawnLastPaint(), 600);

    // Take -1 with length 0 simply removes the first 1000 samples. The view has not moved, so only
    // the chapter's own change can tell the lane that its picture is out of date.
    chapter().replaceRange (0, 1000, -1, 0, 0, false);   // an edit
    paint();
    EXPECT_EQ (lane->columnsDrawnLastPaint(), 600);
}

//==============================================================================
// What the lane draws

/** The lane painted into an image of its size. */
juce::Image paintOf (lk::WaveView& lane)
{
    juce::Image image (juce::Image::ARGB, lane.getWidth(), lane.getHeight(), true);
    juce::Graphics g (image);
    lane.paintEntireComponent (g, false);
    return image;
}

/** Pixels of column x over the waveform's height that are close to the colour. */
int pixelsNear (const juce::Image& image, int x, int top, int height, juce::Colour c)
{
    int n = 0;

    for (int y = top; y < top + height; ++y)
    {
        const auto p = image.getPixelAt (x, y);
        // The differences of the three colour channels are summed and a total below 40 counts as
        // the colour, which leaves room for smoothed edges.
        n += std::abs (p.getRed() - c.getRed()) + std::abs (p.getGreen() - c.getGreen()) + std::abs (p.getBlue() - c.getBlue()) < 40
                 ? 1 : 0;
    }

    return n;
}

TEST_F (LaneFixture, masteredAudioIsDrawnInAccentTonesRawInBlueAndThePlayheadRedOnlyWhileRecording)
{
    const auto a = addTake ("a", 441000, 0.9f);
    chapter().replaceRange (0, 0, a, 0, 441000, false);
    chapter().markRangeMastered (0, 220500);
    // 735 samples a pixel fit the whole chapter into the 600 columns. The mastered half ends at
    // 220500 / 735 = 300, so columns 100 and 500 lie well inside the mastered and the raw part.
    view = { 0, 441000.0 / 600.0 };
    lane->ownsCursor = false;

    const auto top = lane->waveTop(), h = lane->waveH();
    auto image = paintOf (*lane);
    const auto masteredCore = lk::brighterBy (lk::pal().accent, 0.15f), rawCore = lk::brighterBy (lk::pal().blue, 0.35f);
    EXPECT_GT (pixelsNear (image, 14 + 100, top, h, masteredCore), 5);
    EXPECT_EQ (pixelsNear (image, 14 + 100, top, h, rawCore), 0);
    EXPECT_GT (pixelsNear (image, 14 + 500, top, h, rawCore), 5);
    EXPECT_EQ (pixelsNear (image, 14 + 500, top, h, masteredCore), 0);

    recorder.playhead = (int64) (300 * view.samplesPerPixel);
    const auto x = 14 + 300;

    for (auto [state, colour] : { std::pair { (int) lk::Playing, lk::pal().text }, std::pair { (int) lk::Recording, lk::pal().bad } })
    {
        recorder.state = state;
        image = paintOf (*lane);
        // The count has to equal the full height, so the line must cover the waveform and
        // everything else drawn in that column.
        EXPECT_EQ (pixelsNear (image, x, top, h, colour), h) << "state " << state;
    }

    recorder.state = lk::Stopped;
}

/** Pixels that differ between two paints of the same size. */
int pixelsDiffering (const juce::Image& a, const juce::Image& b)
{
    int n = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return n;
}

// Drives one long-lived lane through a recording and, after each step, compares it with a new lane
// on the same chapter, recorder and view. A column that was kept when it should have been drawn
// again shows up as a differing pixel.
TEST_F (LaneFixture, aLaneFollowingThePlayheadShowsWhatAFreshLaneShowsAfterEveryStep)
{
    // The lane keeps its waveform area composed and moves it on a scroll; a lane made
    // afresh for each step, with nothing kept, is what every paint must equal.
    const auto a = addTake ("a", 441000, 0.7f);
    chapter().replaceRange (0, 0, a, 0, 441000, false);
    chapter().markRangeMastered (88200, 132300);
    view = { 0, 300.0 };
    // The selection covers columns 100 to 300 and the mastered part 294 to 441, so their edges
    // cross the moving picture as it scrolls.
    recorder.setSelection (30000, 90000);

    auto live = std::make_unique<lk::Peaks>();
    live->reset (1);
    // The recorder takes ownership of the peaks, and this plain pointer is kept to append to them.
    // It is valid until takePeaks is reset at the end.
    auto* peaks = live.get();
    recorder.punchPoint = 60000;
    recorder.takePeaks = std::move (live);
    recorder.state = lk::Recording;
    std::vector<float> sound;
    int64 recorded = 0;

    const auto check = [&] (const juce::String& what)
    {
        // The timer runs first because it is what moves the view after the playhead. The fresh
        // lane is made afterwards, so both paint the same view.
        lane->timerCallback();
        const auto kept = paintOf (*lane);
        lk::WaveView fresh (chapter(), recorder, view);
        fresh.setSize (lane->getWidth(), lane->getHeight());
        EXPECT_EQ (pixelsDiffering (kept, paintOf (fresh)), 0) << what;
    };

    check ("recording starts");

    // The take grows past two thirds of the lane, so the view follows it by one, two,
    // several columns and by a part of one; the selection and the grid scroll with it.
    for (const auto columns : { 150.0, 260.0, 1.0, 2.0, 0.4, 1.6, 7.0, 3.0, 33.0, 1.0 })
    {
        // 0.4 and 1.6 columns are 120 and 480 samples, so the take also ends partway through a
        // pixel. A last column that was drawn incomplete then has to be drawn again once more
        // audio arrives.
        const auto n = (int) (columns * view.samplesPerPixel);
        sound.resize ((size_t) n);

        // The level steps through one, two and three thirds every 9000 samples, or 30 columns, so
        // a picture shifted by the wrong distance does not look the same by chance.
        for (int i = 0; i < n; ++i)
            sound[(size_t) i] = 0.5f * std::sin ((float) (recorded + i) * 0.03f) * (float) (1 + (recorded + i) / 9000 % 3) / 3.0f;

        const float* channels[] = { sound.data() };
        peaks->append (channels, 1, n);
        recorded += n;
        // The take starts at column 200. After 150 columns the playhead is at 350, still before
        // the two-thirds mark at 400; the next 260 carry it past, and the view begins to follow.
        recorder.playhead = recorder.punchPoint + recorded;
        check ("the take " + juce::String (recorded) + " samples long, the view at " + juce::String (view.viewStart));
    }

    EXPECT_GT (view.viewStart, 0) << "the view followed the take";
    // Guards the saving itself: a lane that composed everything anew at each step would pass all
    // the pixel comparisons above.
    EXPECT_LT (lane->backingColumnsDrawnLastPaint(), lane->waveW()) << "a follow step composes only its new columns";

    // A selection changed, the view moved back by whole columns and by half a one, and
    // the chapter edited, each while the take rolls on.
    const auto steps = std::vector<std::pair<const char*, std::function<void()>>> {
        { "a new selection", [&] { recorder.setSelection (view.viewStart + 3000, view.viewStart + 40000); } },
        { "the view back by 5 columns", [&] { view.viewStart -= 5 * 300; } },
        { "the view on by half a column", [&] { view.viewStart += 150; } },
        { "an edit", [&] { chapter().replaceRange (0, 1000, -1, 0, 0, false); } },
        { "the zoom", [&] { view.samplesPerPixel = 280.0; lane->clampView(); } },
    };

    // The changes add up, each made on top of the one before it, so their order matters.
    for (const auto& [what, change] : steps)
    {
        change();
        check (what);
    }

    recorder.state = lk::Stopped;
    // This frees the peaks that the plain pointer above refers to; the recorder has already left
    // the Recording state.
    recorder.takePeaks.reset();
}

TEST_F (LaneFixture, theEmptyLaneHintShowsOnlyOnAFocusedLaneThatIsNotRecordingItsFirstTake)
{
    const auto hintArea = [this] (const juce::Image& image)
    {
        int lit = 0;
        // The hint is looked for in a band 44 px high, centred in the waveform's height.
        const auto y = lane->waveTop() + (lane->waveH() - 44) / 2;

        for (int yy = y; yy < y + 44; ++yy)
            for (int xx = 20; xx < 14 + lane->waveW(); ++xx)   // clear of the playhead at the start
                lit += image.getPixelAt (xx, yy).getBrightness() > 0.45f ? 1 : 0;   // brighter than the grid

        return lit;
    };

    lane->ownsCursor = false;
    // The threshold is loose on purpose: more than 50 bright pixels show that some text is there,
    // without depending on how the font is rendered.
    EXPECT_GT (hintArea (paintOf (*lane)), 50);
    lane->focused = false;
    EXPECT_EQ (hintArea (paintOf (*lane)), 0);
    lane->focused = true;
    recorder.state = lk::Recording;
    recorder.playhead = 0;
    EXPECT_EQ (hintArea (paintOf (*lane)), 0);
    recorder.state = lk::Stopped;
}

TEST_F (LaneFixture, aDraggedClipLeavesTheWellBehindAndFollowsThePointer)
{
    lane->positional = true;
    const auto a = addTake ("a", 44100, 0.9f);
    chapter().placeAt (44100, a, 0, 44100);
    view = { 0, 441.0 };   // the clip covers columns 100 to 200
    lane->ownsCursor = false;
    const auto top = lane->waveTop(), h = lane->waveH();
    const auto core = lk::brighterBy (lk::pal().blue, 0.35f);

    // The count starts 14 px below the top, so the handle band is left out and only the waveform
    // itself is measured.
    EXPECT_GT (pixelsNear (paintOf (*lane), 14 + 150, top + 14, h - 14, core), 3);

    down (14 + 150, top + 3);
    ASSERT_TRUE (lane->clipDrag);
    // The pointer moves 250 columns, so the clip is drawn over columns 350 to 450 and column 400
    // is its middle. Nothing has been released, so the picture shows the drag and not an edit of
    // the chapter.
    drag (14 + 150 + 250, top + 3);
    const auto image = paintOf (*lane);
    EXPECT_EQ (pixelsNear (image, 14 + 150, top + 14, h - 14, core), 0) << "its old place shows the well";
    EXPECT_GT (pixelsNear (image, 14 + 400, top + 14, h - 14, core), 3) << "and it is drawn where the pointer took it";
    lane->cancelGesture();
}

//==============================================================================
// Overview, header and panels

TEST (OverviewStrip, aClickCentresTheViewAndTheButtonsJump)
{
    lk::TimelineView view { 0, 1000.0 };
    lk::Overview overview;
    overview.view = &view;
    // 1028 px leave 14 px for a button at each end of the 1000 px strip.
    overview.setSize (1028, 18);   // strip 1000 px
    overview.laneWidth = [] { return 1000; };
    const int64 span = 2646000, vis = 1'000'000;
    EXPECT_EQ (overview.span(), span) << "with no chapter a minute at 44.1 kHz";

    struct Row { int x; int64 want; };
    // The clicked place goes to the middle of the lane, half of 1000000 samples from its start. x
    // = 514 is half the span: 1323000 - 500000 = 823000. x = 100 would give a negative start and
    // is held at 0, and x = 5000 counts as the end of the strip.
    const Row rows[] = { { 14, 0 }, { 514, span / 2 - vis / 2 }, { 1013, (int64) ((double) span * 0.999) - vis / 2 }, { 5000, span - vis / 2 },
                         { 100, 0 } };

    for (const auto& r : rows)
    {
        overview.mouseDown (eventAt (overview, r.x, 9, left));
        EXPECT_EQ (view.viewStart, std::max<int64> (0, r.want)) << r.x;
    }

    overview.mouseDown (eventAt (overview, 1020, 9, left));
    // The right button shows the end with a quarter of a lane to spare: 2646000 + 250000 - 1000000
    // = 1896000.
    EXPECT_EQ (view.viewStart, span + vis / 4 - vis);
    overview.mouseDrag (eventAt (overview, 300, 9, left));
    EXPECT_EQ (view.viewStart, span + vis / 4 - vis) << "a press on a button does not drag";
    overview.mouseDown (eventAt (overview, 5, 9, left));
    EXPECT_EQ (view.viewStart, 0);
    EXPECT_DOUBLE_EQ (view.samplesPerPixel, 1000.0) << "the strip never zooms";
}

TEST (OverviewStrip, itDrawsMasteredInAccentRawInBlueAndABoxAtLeastSixPixelsWide)
{
    lkunit::TempFolder temp;
    lk::Chapter chapter;
    const auto file = lkunit::writeWav (temp.folder.getChildFile ("a.wav"), 441000, [] (int i) { return 0.8f * (float) std::sin (i * 0.05); });
    auto reader = lkunit::openReader (file);
    auto peaks = std::make_unique<lk::Peaks>();
    peaks->buildFrom (*reader);
    const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
    chapter.replaceRange (0, 0, take, 0, 441000, false);
    // The same take is used twice, which gives 20 s of audio. One strip pixel is 13230 samples, so
    // the mastered half covers about columns 0 to 33 and the raw half 33 to 67; columns 20 and 50
    // are sampled.
    chapter.replaceRange (441000, 441000, take, 0, 441000, false);
    chapter.markRangeMastered (0, 441000);

    lk::TimelineView view { 0, 1.0 };   // a box far narrower than a strip pixel
    lk::Overview overview;
    overview.view = &view;
    overview.chapter = [&chapter] { return &chapter; };
    overview.laneWidth = [] { return 100; };
    overview.setSize (228, 18);   // strip 200 px over 2646000 samples

    juce::Image image (juce::Image::ARGB, 228, 18, true);
    {
        // The inner scope ends the Graphics before any pixel of the image is read.
        juce::Graphics g (image);
        overview.paintEntireComponent (g, false);
    }

    // Only the hue is compared, because the strip may draw the two colours lighter or darker than
    // the palette has them.
    auto hueAt = [&image] (int x) { return image.getPixelAt (x, 9).getHue(); };
    EXPECT_NEAR (hueAt (14 + 20), lk::pal().accent.getHue(), 0.03f) << "mastered";
    EXPECT_NEAR (hueAt (14 + 50), lk::pal().blue.getHue(), 0.03f) << "raw";

    int boxEdge = 0;
    for (int x = 14; x < 40; ++x)
        boxEdge += image.getPixelAt (x, 0).getBrightness() > 0.6f ? 1 : 0;

    // The view covers 100 samples, less than a hundredth of a strip pixel, so without a minimum
    // width the box would vanish.
    EXPECT_EQ (boxEdge, 6) << "the view box's top edge";
}

TEST (TrackHeadLayout, aTallVoiceHead)
{
    lk::TrackHead head (1);
    head.setSize (96, 200);
    head.showPlacement = true;
    // The layout is worked out from the size, kind and showPlacement as they are at the call, so
    // it has to be asked for again after changing one of them, as the loop below does.
    const auto l = head.layout();
    EXPECT_EQ (l.number, juce::Rectangle<int> (4, 3, 24, 19));
    EXPECT_EQ (l.level, juce::Rectangle<int> (30, 3, 62, 19));
    EXPECT_EQ (l.record, juce::Rectangle<int> (4, 26, 88, 22));
    EXPECT_EQ (l.solo, juce::Rectangle<int> (4, 52, 27, 22));
    EXPECT_EQ (l.mute, juce::Rectangle<int> (34, 52, 27, 22));
    EXPECT_EQ (l.master, juce::Rectangle<int> (64, 52, 27, 22));
    EXPECT_EQ (l.kind, juce::Rectangle<int> (4, 78, 88, 22));
    EXPECT_EQ (l.ripple, juce::Rectangle<int> (4, 104, 42, 16));
    EXPECT_EQ (l.spot, juce::Rectangle<int> (50, 104, 42, 16));
    EXPECT_EQ (l.remove, juce::Rectangle<int> (4, 140, 88, 18));

    struct Row { int kind; int height; bool deleteShown; };
    // The delete button does not simply appear from some height on. For kind 1 it is shown at 101,
    // hidden at 122 and shown again at 123, so a single threshold in the layout would be wrong.
    const Row rows[] = { { 0, 117, false }, { 0, 144, false }, { 0, 145, true }, { 1, 100, false }, { 1, 101, true },
                         { 1, 122, false }, { 1, 123, true } };

    for (const auto& r : rows)
    {
        head.kind = r.kind;
        head.setSize (96, r.height);
        EXPECT_EQ (head.layout().showDelete, r.deleteShown) << r.kind << " at " << r.height;
    }
}

TEST (TrackHeadLayout, clicksWheelAndRightClick)
{
    lk::TrackHead head (2);
    head.setSize (96, 170);
    std::vector<int> buttons;
    std::vector<juce::String> order;
    float level = 0.0f;
    head.onButton = [&] (lk::TrackHead::Button b) { buttons.push_back ((int) b); };
    head.onFocus = [&] { order.push_back ("focus"); };
    head.onMenu = [&] (juce::Point<int>) { order.push_back ("menu"); };
    head.onLevel = [&] (float d) { level += d; };

    const auto l = head.layout();
    // The buttons are found through the layout and not by fixed coordinates, so this part holds
    // when the layout moves. The order of the list matches the values 1 to 6 expected below.
    for (auto r : { l.solo, l.mute, l.master, l.kind, l.record, l.remove })
        head.mouseDown (eventAt (head, r.getCentreX(), r.getCentreY(), left));

    EXPECT_EQ (buttons, (std::vector<int> { 1, 2, 3, 4, 5, 6 }));

    head.mouseDown (eventAt (head, 50, 100, right));
    // The six left clicks on buttons added nothing to this list: a button press calls onButton
    // alone, while a right-click asks for the focus and then for the menu.
    EXPECT_EQ (order, (std::vector<juce::String> { "focus", "menu" }));

    juce::MouseWheelDetails notch {};
    notch.deltaY = -0.1f;
    head.mouseWheelMove (eventAt (head, 10, 10, {}), notch);
    // The level changes by half the wheel's delta, and with shift held by a tenth of it: -0.1
    // gives -0.05 and then another -0.01.
    EXPECT_FLOAT_EQ (level, -0.05f);
    head.mouseWheelMove (eventAt (head, 10, 10, juce::ModifierKeys::shiftModifier), notch);
    EXPECT_FLOAT_EQ (level, -0.06f);
}

TEST (TrackPanelsBehaviour, immersionChipsAndSwitch)
{
    lk::Session session;
    session.addTrack();
    session.addTrack();
    session.track (1).kind = lk::Music;
    lkunit::TempFolder temp;
    auto file = lkunit::writeWav (temp.folder.getChildFile ("m.wav"), 1000, [] (int) { return 0.1f; });
    session.track (1).chapter.addTake (file, lkunit::openReader (file), nullptr);
    session.track (1).chapter.replaceRange (0, 0, 0, 0, 1000, false);

    lk::ImmersionPanel panel (session);
    const auto size = lk::ImmersionPanel::wantedSize (3);
    panel.setSize (size.first, size.second);
    int changes = 0;
    panel.onChange = [&changes] { ++changes; };

    // onClick is called directly, so the handler has to refuse by itself; a greyed look on the
    // chip would not stop this call.
    panel.recordChips[1]->onClick();   // Music: nothing
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (session.recordTrack, 0);
    panel.playChips[0]->onClick();     // the record track's own: nothing
    EXPECT_EQ (changes, 0);

    panel.toggle.onClick();            // on: picks the first other track with audio
    EXPECT_TRUE (session.immersion);
    // Track 0 records and track 2 is empty, so track 1 is the first that qualifies.
    EXPECT_TRUE (session.track (1).playsWhileRecording);
    EXPECT_EQ (panel.toggle.getButtonText(), "On");

    panel.playChips[1]->onClick();     // the last one off leaves immersion on
    EXPECT_TRUE (session.immersion);
    panel.playChips[2]->onClick();
    panel.recordChips[2]->onClick();   // recording there stops it playing there
    EXPECT_EQ (session.recordTrack, 2);
    EXPECT_FALSE (session.track (2).playsWhileRecording);
    EXPECT_TRUE (panel.playChips[2]->disabled);
    // The four changes are the switch, track 1 off, track 2 on and the move of the record track.
    // Refused clicks do not call onChange.
    EXPECT_EQ (changes, 4);

    // The panel outlives a track it was built with: its chip does nothing.
    session.removeTrack (2, true);
    // The chip still carries index 2 although the session now has two tracks. Its handler has to
    // compare the index with the current track count before using it.
    panel.recordChips[2]->onClick();
    panel.playChips[2]->onClick();
    EXPECT_EQ (changes, 4);
}

TEST (TrackPanelsBehaviour, mixdownChoosesTracksWithAudioAndNeedsTwo)
{
    lk::Session session;
    session.addTrack();
    session.addTrack();
    lkunit::TempFolder temp;
    auto file = lkunit::writeWav (temp.folder.getChildFile ("a.wav"), 1000, [] (int) { return 0.1f; });

    for (int i : { 0, 1 })
    {
        session.track (i).chapter.addTake (file, lkunit::openReader (file), nullptr);
        session.track (i).chapter.replaceRange (0, 0, 0, 0, 1000, false);
    }

    lk::MixdownPanel panel (session);
    // Tracks with audio are chosen from the start. Track 2 has none, so it is left out and its
    // chip is greyed.
    EXPECT_EQ (panel.chosen(), (std::vector<int> { 0, 1 }));
    EXPECT_TRUE (panel.mixButton.isEnabled());
    EXPECT_EQ (panel.mixButton.getTooltip(), "Sum those tracks into track 1");
    EXPECT_TRUE (panel.chips[2]->disabled);

    // Each click on a chip turns its choice round. One track is left, and the button and its
    // tooltip are updated in the same call.
    panel.chips[0]->onClick();
    EXPECT_FALSE (panel.mixButton.isEnabled());
    EXPECT_EQ (panel.mixButton.getTooltip(), "Choose at least two tracks to mix");

    panel.chips[2]->onClick();   // a greyed chip can still be chosen
    EXPECT_EQ (panel.chosen(), (std::vector<int> { 1, 2 }));

    std::vector<int> mixed;
    panel.onMix = [&mixed] (std::vector<int> v) { mixed = v; };
    session.removeTrack (2, true);
    panel.mixButton.onClick();
    // Tracks are filtered again at the click, after the button was enabled for two. The receiver
    // of onMix therefore has to cope with a list shorter than two.
    EXPECT_EQ (mixed, (std::vector<int> { 1 })) << "a track that has gone is not offered to the mix";
}

} // namespace
