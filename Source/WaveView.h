// The waveform lane: one track's chapter drawn from its peak pyramids over the
// shared timeline view, with the selection, cursor, playhead, ruler and clip
// handles, and the mouse gestures that place the cursor, drag out a selection,
// move a selection edge and drag a clip on a spot lane. Also the window's rules
// that the lanes rely on (lane under a point, focus, select-all, stuck drags),
// each one pure function shared by the window and the self-check.
//
// Threads: message thread only. The lane reads its chapter through the
// chapter's own lock, the peaks through their read lock (the live take's peaks
// grow on the read-ahead thread meanwhile) and the recorder's transport and
// playhead as atomics.

#pragma once

#include "Chapter.h"
#include "Recorder.h"
#include "Session.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace lk
{

/** The one horizontal view every lane and the overview share: the first sample shown
    at the left edge of the waveform areas, and the zoom. Owned by the window. */
struct TimelineView
{
    juce::int64 viewStart = 0;
    double samplesPerPixel = 512.0;
};

//==============================================================================
/** The lane's fixed geometry and the rules of its gestures, as pure functions. */
namespace lanerules
{
    constexpr int inset = 14;             // on every side of a lane
    constexpr int rulerHeight = 20;       // above the waveform on the ruler lane
    constexpr int edgeGrab = 6;           // px either side of a selection edge
    constexpr int minHandleWidth = 8;
    constexpr int dragRepeatMs = 30;
    constexpr int timerMs = 16;

    /** The clip handle's height for a waveform area this tall: a third, kept to 4..11. */
    int handleHeight (int waveH) noexcept;

    /** The handle band of a clip drawn from pixel xs to xe (both truncated positions):
        at the top of the waveform area, at least minHandleWidth wide. */
    juce::Rectangle<int> clipHandle (int waveTop, int waveH, int xs, int xe) noexcept;

    /** How far x lies beyond the waveform area [inset, inset + waveW]: negative to the
        left, positive to the right, 0 inside or on an edge. */
    int overshoot (int x, int waveW) noexcept;

    /** Pixels the view moves per drag event for an overshoot: 0 for none, else
        1.5 + 0.35 |overshoot| capped at 40, in the overshoot's direction. */
    double autoScrollStep (int overshootPx) noexcept;

    /** The step in samples at a zoom, to the nearest whole sample. */
    juce::int64 autoScrollSamples (int overshootPx, double samplesPerPixel) noexcept;

    /** How far a dropped clip looks for an edge to settle against: a quarter second. */
    juce::int64 snapRadius (double rate) noexcept;
}

class WaveView;

//==============================================================================
/** The window's rules about lanes, shared with the self-check. */
namespace lanewindow
{
    /** Each lane's height with n lanes in a window h px high: never below the floor. */
    int laneHeight (int windowHeight, int laneCount) noexcept;

    constexpr int laneFloor = 159;            // lanes are never shorter with several tracks
    constexpr int headNeedsAtFourTracks = 78; // the track strip's smallest usable height
    constexpr int headNeedsForDelete = 152;

    /** One tick of the stuck-drag count: a tick disagrees when a mouse source still holds
        a button while the real-time modifiers show none; any agreeing tick resets it. */
    int stuckDragTicks (int ticksSoFar, bool aSourceHoldsAButton, bool modifiersShowAButton) noexcept;

    /** The same tick read from the desktop's mouse sources and the real-time modifiers. */
    int stuckDragTicksNow (int ticksSoFar);

    /** The third disagreeing tick in a row is a stuck drag, which the window releases. */
    constexpr bool dragIsStuck (int ticks) noexcept   { return ticks >= 3; }

    /** The lane under a point given in the window's coordinates: -1 unless the point is
        inside the viewport holding the lanes; otherwise the first visible lane that holds
        the point once it is converted into that lane's own coordinates. */
    int laneUnder (const juce::Component& window, juce::Point<int> point, const juce::Component& viewport,
                   const std::vector<const juce::Component*>& lanes);

    /** The sample under a point given in the window's coordinates, on that lane: never
        below 0. */
    juce::int64 sampleUnder (const WaveView& lane, const juce::Component& window, juce::Point<int> point);

    /** The window's answer to a lane's or head's press: the track becomes the focused one
        (clamped to the tracks there are) and, when arm is set, a Voice or Foley track also
        becomes the record track. True when anything changed. */
    bool focusTrack (Session& session, int index, bool arm);

    /** Select All: the whole of the focused track's chapter, cursor at 0, and the
        recorder's change message. */
    void selectWholeFocusedLane (Recorder& recorder);
}

//==============================================================================
/**
    One lane of the editing page. It changes nothing in its chapter except by
    moving a clip on a positional lane; everything else a press asks for goes to
    the window through the callbacks.
*/
class WaveView  : public juce::Component,
                  public juce::Timer
{
public:
    WaveView (Chapter& chapter, Recorder& recorder, TimelineView& view);
    ~WaveView() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    //==========================================================================
    /** Zooms out so the whole span fills the waveform area. */
    void fitAll();

    /** Brings the shared view back inside its legal range. */
    void clampView();

    /** The chapter's clips: maximal runs of one take's continuous audio, in order. */
    std::vector<std::pair<juce::int64, juce::int64>> clipRuns() const;

    /** How many frames scrolled the lane by moving the screen's pixels rather than
        painting it whole (the tests read it). */
    int screenScrolls() const noexcept   { return scrolledOnScreen; }

    /** Draws pixel columns [x0, x1) of a take's audio from takeStart. */
    void paintPeaksRun (juce::Graphics& g, juce::Rectangle<int> area, const Peaks& peaks, juce::int64 takeStart,
                        int x0, int x1, bool mastered, float gain) const;

    /** Draws the chapter's segments into columns [fromColumn, toColumn) of the picture. */
    void drawSegmentsInto (juce::Image& image, int fromColumn, int toColumn) const;

    /** The clip whose handle band holds p (positional lanes only). */
    bool handleUnder (juce::Point<int> p, juce::int64& start, juce::int64& end) const;

    /** 1 when p grabs the selection's start, 2 its end, 0 neither. */
    int edgeAt (juce::Point<int> p) const;

    /** Abandons a drag in progress, keeping what it already wrote; true when there was one. */
    bool cancelGesture();

    /** A selection, an edge or a clip is being dragged. */
    bool gestureInFlight() const noexcept   { return selecting || clipDrag || dragEdge != 0; }

    //==========================================================================
    // Geometry, in the lane's own pixels.
    int waveW() const noexcept;
    int waveTop() const noexcept;
    int waveH() const noexcept;
    juce::Rectangle<int> waveArea() const noexcept   { return { lanerules::inset, waveTop(), waveW(), waveH() }; }

    /** The position of sample s, as a real number. */
    double xOf (juce::int64 s) const noexcept;

    /** The sample under pixel x (not clamped to 0). */
    juce::int64 sampleAt (int x) const noexcept;

    /** The extent of the timeline: at least a minute. */
    juce::int64 span() const;

    /** How many picture columns the last paint drew (for the cache's tests and bench). */
    int columnsDrawnLastPaint() const noexcept   { return columnsDrawn; }

    /** How many columns of the waveform area's backing the last paint drew: the whole
        width when it was built anew, the new strip after a whole-pixel scroll. */
    int backingColumnsDrawnLastPaint() const noexcept   { return backingColumnsDrawn; }

    //==========================================================================
    std::function<void()> onFocus;
    std::function<void()> onEdited;
    std::function<bool()> canEdit;
    std::function<void()> onSelectAll;
    std::function<juce::int64()> timelineLength;
    std::function<void (juce::Point<int>)> onRightClick;

    Chapter& chapter;
    Recorder& recorder;
    TimelineView& view;

    bool showsRuler = true;
    bool focused = true;
    bool ownsCursor = true;
    bool armed = true;
    bool positional = false;
    juce::String hint { "Press R to record, or drop audio here" };

    bool clipDrag = false;
    juce::int64 dragClipStart = 0, dragClipEnd = 0;
    juce::int64 dragAnchor = 0, dragNow = 0;
    juce::int64 lastViewStart = -1;
    double lastSamplesPerPixel = -1.0;
    bool selecting = false;
    juce::int64 selectAnchor = 0;
    int hoverEdge = 0;
    int dragEdge = 0;
    juce::int64 fixedEdge = 0;

    juce::Image laneImage;
    juce::int64 imageViewStart = 0;
    double imageSamplesPerPixel = 0.0;
    juce::int32 imageVersion = -1;

private:
    /** The cursor at a sample: playhead too while stopped, the selection emptied there. */
    void setCursorTo (juce::int64 sample);

    /** What bringing the picture up to the view did to it. */
    struct PictureChange
    {
        bool whole = false;   // drawn anew (or no picture)
        int shift = 0;        // else moved this many columns to the right (negative: left)
    };

    /** Brings the picture up to the view: rebuilt, shifted or left as it is. */
    PictureChange updatePicture();

    /** Brings the waveform area's backing (the well, grid lines, selection and picture
        composed) up to the view and the picture; false when it cannot stand in for them
        this paint (a clip being dragged lifts part of the picture out). */
    bool updateBacking (PictureChange);

    /** Composes columns [from, to) of the waveform area into the backing. */
    void drawBackingColumns (int from, int to);

    /** Copies the backing to the waveform area of g. */
    void drawBacking (juce::Graphics&) const;

    /** The columns of the grid's lines, and the selection's edges as painted. */
    void gridColumnsInto (std::vector<int>&) const;
    std::pair<int, int> selectionColumns() const noexcept;

    /** Paints, under the lane's rim and rounded corners, what the components behind it
        paint there: the lane is opaque, so nothing behind it is repainted with it. */
    void paintWhatLiesBehind (juce::Graphics&) const;

    void paintGrid (juce::Graphics&, bool withLabels = true) const;
    void paintSelection (juce::Graphics&) const;
    void paintPicture (juce::Graphics&) const;
    void paintLiveTake (juce::Graphics&) const;
    void paintHandles (juce::Graphics&) const;
    void paintEdgeBadge (juce::Graphics&) const;
    void paintCursorAndPlayhead (juce::Graphics&) const;
    void paintHints (juce::Graphics&) const;

    /** The sample being heard: the playhead less the live preview's delay. */
    juce::int64 heardPosition() const noexcept;

    /** Where a dragged clip would start now. */
    juce::int64 draggedClipStart() const noexcept;

    void stopDragRepeat();

    /** What a tick compares to see whether the lane must be painted whole: everything it
        draws over the picture that may move while the transport runs, bar the playhead
        and the live take's growing end, which get strips of their own. */
    struct Shown
    {
        int state = -1;
        juce::int64 cursor = -1, selectionStart = -1, selectionEnd = -1;
        juce::int32 version = -1;
        const Peaks* live = nullptr;
        juce::int64 punchPoint = -1;
        bool focused = false, armed = false, ownsCursor = false;

        bool operator== (const Shown& o) const noexcept
        {
            return state == o.state && cursor == o.cursor && selectionStart == o.selectionStart
                && selectionEnd == o.selectionEnd && version == o.version && live == o.live && punchPoint == o.punchPoint
                && focused == o.focused && armed == o.armed && ownsCursor == o.ownsCursor;
        }
    };

    Shown shownNow() const noexcept;

    /** The playhead's left column as painted, or none while the transport is stopped. */
    int playheadColumn() const noexcept;

    /** One past the live take's last painted column (that column may be partly
        recorded), or none without a live take here. */
    int liveTakeEnd() const noexcept;

    /** Repaints only the playhead's old and new strips and the live take's new columns. */
    void repaintMovingStrips();

    /** Repaints the whole lane; once painted, the screen shows it all at one view. */
    void repaintWhole();

    /** Scrolls what the screen shows of the lane to the view by moving its pixels, and
        repaints only what that leaves behind; false, having done nothing, where the
        moved pixels might differ from a new paint (then the caller repaints it whole). */
    bool scrollOnScreen();

    /** Keeps onScreen: set by a whole paint the lane asked for, lost by a paint at any
        view but the one the screen shows. */
    void noteWhatThePaintLeaves (const juce::Graphics&);

    bool showsEmptyHint() const;

    Shown shown;

    // The view the screen shows the whole lane at (a zoom of -1: not known). A scroll
    // only moves pixels that were all painted at one view; every so many scrolls the
    // lane is painted whole again, which also mends anything another program's window
    // kept from being moved.
    struct ScreenView
    {
        juce::int64 viewStart = 0;
        double samplesPerPixel = -1.0;
        int width = 0, height = 0;
    };

    ScreenView onScreen;
    int scrolledOnScreen = 0;
    bool wholePaintAsked = false;
    int scrollsSinceWholePaint = 0;
    static constexpr int scrollsBetweenWholePaints = 30;

    static constexpr int noColumn = std::numeric_limits<int>::min();
    int shownPlayhead = noColumn;
    int shownLiveEnd = noColumn;
    juce::int64 shownLiveLength = 0;

    int columnsDrawn = 0;

    // The waveform area composed once and moved on a whole-pixel scroll, so a frame
    // costs one copy of it instead of the well, the grid and the picture's blending.
    // A ring: column c of the area is kept in column (c + backingOffset) mod width, so
    // a scroll moves no pixels, only the offset, and draws the new strip.
    juce::Image backing;
    int backingOffset = 0;
    bool backingValid = false;
    juce::int64 backingViewStart = 0;
    double backingSamplesPerPixel = 0.0, backingRate = 0.0;
    std::pair<int, int> backingSelection;
    std::vector<int> backingGrid, gridNow;   // kept so a paint does not allocate
    int backingColumnsDrawn = 0;

    mutable std::vector<Bin> bins;   // scratch of paintPeaksRun, kept so a paint does not allocate

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveView)
};

/** A ruler label: whole minutes, ":", the seconds with a leading 0 under ten, with one
    decimal when the step is under a second (0:05, 1:30, 0:02.5). */
juce::String rulerLabel (double seconds, double step);

/** The dragged edge's time: minutes, ":", seconds with three decimals (1:05.250). */
juce::String edgeTimeLabel (double seconds);

/** The ruler's step for this many visible seconds: at least one line each eighth. */
double rulerStep (double visibleSeconds) noexcept;

} // namespace lk
