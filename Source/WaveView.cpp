/*
 * Draws a chapter's waveform lane and turns mouse gestures on it into zooming, scrolling,
 * selecting and moving clips. A timer compares what should show with what it last saw and picks
 * the cheapest answer: nothing, thin strips round the moving parts, a shift of the pixels already
 * on screen, or a whole repaint. Painting keeps two images: the waveform alone, then a ring of
 * columns that composes it with the grid and the selection, so the first must be brought up to
 * date before the second. Both can be reused only while scrolls go by whole columns, which is why
 * the timer rounds the view's start to one. The free functions hold the lane's sizes and the rules
 * that need no lane.
 */
#include "WaveView.h"

#include "ScreenScroll.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>

namespace lk
{

using int64 = juce::int64;

namespace
{
    /** A real pixel position made whole by truncation, kept inside int range however far
        off screen the sample lies. */
    int truncated (double x) noexcept
    {
        // Converting a double outside int's range is undefined, so the limit comes before the
        // cast; it also leaves room to add offsets. The cast goes toward zero: -0.6 becomes 0,
        // where floored gives -1.
        return (int) juce::jlimit (-1.0e8, 1.0e8, x);
    }

    /** The rows and columns at the lane's edge that the well's half-pixel outline touches;
        they show what lies behind the lane through it. */
    constexpr int rim = 2;

    int floored (double x) noexcept    { return truncated (std::floor (x)); }
    int ceiled (double x) noexcept     { return truncated (std::ceil (x)); }
    int rounded (double x) noexcept    { return (int) std::lround (juce::jlimit (-1.0e8, 1.0e8, x)); }

    bool wantsPopup (const juce::ModifierKeys& mods) noexcept
    {
        return mods.isRightButtonDown() || mods.isCtrlDown();
    }

    /** Calls line (t, x) for each of the grid's lines at t seconds, x its truncated
        column in the lane, from the first that may show left of the waveform area. */
    template <typename Line>
    void forEachGridLine (double chapterRate, const TimelineView& view, int waveW, Line&& line)
    {
        const auto rate = std::max (chapterRate, 1.0);
        const auto spp = view.samplesPerPixel;
        const auto step = rulerStep ((double) waveW * spp / rate);
        // Starts on a multiple of the step at or before the left edge, so lines keep their times
        // as the view scrolls. With the view at sample 100000, a rate of 44100 and a step of 0.5
        // s, the edge is at 2.27 s and the first line at 2.0 s.
        const auto t0 = std::floor ((double) view.viewStart / rate / step) * step;

        for (int k = 0; k < 100000; ++k)
        {
            // Multiplied out from t0 rather than added up, so rounding errors do not pile up along
            // the ruler.
            const auto t = t0 + step * k;
            const auto x = (double) ((juce::int64) (rate * t) - view.viewStart) / spp + lanerules::inset;

            if (x > (double) (waveW + lanerules::inset))
                break;

            // A line a little left of the lane is still passed on, because its label starts 3
            // pixels to its right and can reach into view.
            if (x >= -26.0)
                line (t, step, (int) x);
        }
    }
}

//==============================================================================
namespace lanerules
{
    int handleHeight (int waveH) noexcept
    {
        // A third of the wave's height within limits: 9 pixels give 4, 24 give 8, 60 give 11.
        return juce::jlimit (4, 11, waveH / 3);
    }

    juce::Rectangle<int> clipHandle (int waveTop, int waveH, int xs, int xe) noexcept
    {
        // A clip narrower than minHandleWidth gets a handle wider than itself, so it can still be
        // grabbed at a far zoom.
        return { xs, waveTop + 2, std::max (minHandleWidth, xe - xs), handleHeight (waveH) };
    }

    // Signed distance past the waveform area: negative on the left, positive on the right, 0
    // inside and on both edges. The sign carries through to the scroll's direction.
    int overshoot (int x, int waveW) noexcept
    {
        const auto right = inset + std::max (0, waveW);

        if (x < inset)
            return x - inset;

        if (x > right)
            return x - right;

        return 0;
    }

    double autoScrollStep (int overshootPx) noexcept
    {
        if (overshootPx == 0)
            return 0.0;

        // The speed grows with the distance: 10 pixels past the edge give 5 pixels a step, and
        // from 110 pixels on it stays at 40.
        const auto step = juce::jlimit (1.5, 40.0, std::abs ((double) overshootPx) * 0.35 + 1.5);
        return overshootPx < 0 ? -step : step;
    }

    juce::int64 autoScrollSamples (int overshootPx, double samplesPerPixel) noexcept
    {
        return std::llround (autoScrollStep (overshootPx) * samplesPerPixel);
    }

    juce::int64 snapRadius (double rate) noexcept
    {
        // A quarter of a second of samples. Without a usable rate it gives 11025, the quarter
        // second at 44100.
        return rate > 0.0 ? std::llround (0.25 * rate) : 11025;
    }
}

//==============================================================================
namespace lanewindow
{
    int laneHeight (int windowHeight, int laneCount) noexcept
    {
        const auto n = std::max (1, laneCount);
        // Shares out what is left of the window after 264 pixels and 8 for each lane: 1000 pixels
        // and 4 lanes give 704 / 4 = 176 each. A count of 0 is taken as one lane, and no lane goes
        // below laneFloor.
        return std::max (laneFloor, (windowHeight - 264 - 8 * n) / n);
    }

    int stuckDragTicks (int ticksSoFar, bool aSourceHoldsAButton, bool modifiersShowAButton) noexcept
    {
        // Counts ticks in a row on which a mouse source still claims a drag while no button shows
        // as down. One tick without that conflict starts it again at 0, so the caller must hand
        // back the last result each time.
        return aSourceHoldsAButton && ! modifiersShowAButton ? ticksSoFar + 1 : 0;
    }

    int stuckDragTicksNow (int ticksSoFar)
    {
        auto& desktop = juce::Desktop::getInstance();
        auto held = false;

        for (int i = 0; i < desktop.getNumMouseSources(); ++i)
            if (auto* source = desktop.getMouseSource (i))
                held = held || source->isDragging();

        // The realtime query asks for the buttons' state at this moment. The state kept from the
        // last mouse event could be as stale as the drag being tested.
        return stuckDragTicks (ticksSoFar, held, juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown());
    }

    int laneUnder (const juce::Component& window, juce::Point<int> point, const juce::Component& viewport,
                   const std::vector<const juce::Component*>& lanes)
    {
        // Tested first because a lane scrolled out of the viewport keeps its bounds, which can lie
        // under other parts of the window.
        if (! viewport.getLocalBounds().contains (viewport.getLocalPoint (&window, point)))
            return -1;

        for (size_t i = 0; i < lanes.size(); ++i)
        {
            const auto* lane = lanes[i];

            // Null and hidden lanes are passed over but keep their places, so the result indexes
            // the list as the caller gave it.
            if (lane == nullptr || ! lane->isVisible())
                continue;

            if (lane->getLocalBounds().contains (lane->getLocalPoint (&window, point)))
                return (int) i;
        }

        return -1;
    }

    juce::int64 sampleUnder (const WaveView& lane, const juce::Component& window, juce::Point<int> point)
    {
        return std::max ((int64) 0, lane.sampleAt (lane.getLocalPoint (&window, point).x));
    }

    bool focusTrack (Session& session, int index, bool arm)
    {
        const auto n = session.trackCount();

        if (n == 0)
            return false;

        // An index out of range focuses the nearest track. The result is true when either the
        // focus or the armed track changed, and only Voice and Foley tracks are armed here.
        const auto i = juce::jlimit (0, n - 1, index);
        auto changed = session.focused != i;
        session.focused = i;

        const auto kind = session.track (i).kind;

        if (arm && (kind == Voice || kind == Foley) && session.recordTrack != i)
        {
            session.setRecordTrack (i);
            changed = true;
        }

        return changed;
    }

    void selectWholeFocusedLane (Recorder& recorder)
    {
        auto& session = recorder.session;
        const auto f = session.focused;
        // With no valid focus the length is 0, which leaves an empty selection at the start.
        const auto length = f >= 0 && f < session.trackCount() ? session.track (f).chapter.length() : (int64) 0;

        recorder.selectionStart = 0;
        recorder.selectionEnd = length;
        recorder.cursor = 0;

        // Moved only when stopped, so selecting a lane does not make running playback or recording
        // jump.
        if (recorder.state.load() == Stopped)
            recorder.playhead = 0;

        recorder.sendChangeMessage();
    }
}

//==============================================================================
double rulerStep (double visibleSeconds) noexcept
{
    static constexpr double steps[] = { 0.1, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800 };

    // Takes the smallest step that puts at most eight in the visible time: 60 s needs 7.5 and gets
    // 10, 3 s needs 0.375 and gets 0.5. Past 14400 s the step stays at 1800 and the lines draw
    // closer together.
    for (auto s : steps)
        if (s >= visibleSeconds / 8.0)
            return s;

    return 1800.0;
}

juce::String rulerLabel (double seconds, double step)
{
    // Rounded to tenths before the minutes are split off, so 59.96 s reads 1:00 and not 0:60.
    const auto tenths = std::llround (std::max (0.0, seconds) * 10.0);
    const auto minutes = tenths / 600;
    const auto secondTenths = tenths - minutes * 600;
    const auto whole = secondTenths / 10;
    auto text = juce::String (minutes) + ":" + (whole < 10 ? "0" : "") + juce::String (whole);

    if (step < 1.0)
        text << "." << juce::String (secondTenths % 10);
    else if (secondTenths % 10 != 0)
        text << "." << juce::String (secondTenths % 10);

    return text;
}

juce::String edgeTimeLabel (double seconds)
{
    // Rounded to whole milliseconds before the split, so 59.9996 s reads 1:00.000.
    const auto millis = std::llround (std::max (0.0, seconds) * 1000.0);
    const auto minutes = millis / 60000;
    const auto rest = (double) (millis - minutes * 60000) / 1000.0;
    return juce::String (minutes) + ":" + (rest < 10.0 ? "0" : "") + juce::String (rest, 3);
}

//==============================================================================
WaveView::WaveView (Chapter& c, Recorder& r, TimelineView& v)
    : chapter (c), recorder (r), view (v)
{
    // xOf divides by this, so a zoom that was never set must get a value before anything is
    // placed.
    if (view.samplesPerPixel <= 0.0)
        view.samplesPerPixel = 2205.0;

    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);

    // Opaque, so a frame of the lane repaints the lane alone and not the window behind
    // it; paint() draws what lies behind its rounded corners itself.
    setOpaque (true);
    startTimer (lanerules::timerMs);
}

WaveView::~WaveView()
{
    // The drag repeat belongs to the desktop, not to this lane, so a lane destroyed in mid-drag
    // has to turn it off itself.
    stopTimer();

    if (gestureInFlight())
        stopDragRepeat();
}

//==============================================================================
int WaveView::waveW() const noexcept    { return std::max (0, getWidth() - 2 * lanerules::inset); }
int WaveView::waveTop() const noexcept  { return lanerules::inset + (showsRuler ? lanerules::rulerHeight : 0); }

int WaveView::waveH() const noexcept
{
    return std::max (0, std::max (0, getHeight() - 2 * lanerules::inset) - (showsRuler ? lanerules::rulerHeight : 0));
}

double WaveView::xOf (int64 s) const noexcept
{
    return (double) (s - view.viewStart) / view.samplesPerPixel + lanerules::inset;
}

int64 WaveView::sampleAt (int x) const noexcept
{
    // The inverse of xOf to within a column. Left of the area it can give a sample before the
    // chapter's start, so callers that set a position hold it at 0.
    return view.viewStart + (int64) ((double) (x - lanerules::inset) * view.samplesPerPixel);
}

int64 WaveView::span() const
{
    // The length the view may zoom out to and scroll over. A take being recorded and a playhead
    // past the end both stretch it, and it is never under a minute, so an empty chapter still has
    // a scale.
    auto s = chapter.length();

    if (recorder.takePeaks != nullptr)
        s = std::max (s, recorder.punchPoint + recorder.takePeaks->total.load());

    s = std::max (s, recorder.playhead.load());

    if (timelineLength)
        s = std::max (s, timelineLength());

    return std::max (s, (int64) (chapter.rate * 60.0));
}

int64 WaveView::heardPosition() const noexcept
{
    // Where the listener is, behind the playhead by the published latency. The playhead line and
    // the page turning both use this, so they agree with each other.
    return std::max ((int64) 0, recorder.playhead.load() - (int64) recorder.preview.publishedLatency.load());
}

int64 WaveView::draggedClipStart() const noexcept
{
    // Moves the clip by the pointer's travel since the press, not to the pointer itself, so it
    // does not jump when grabbed in its middle.
    return std::max ((int64) 0, dragClipStart + dragNow - dragAnchor);
}

//==============================================================================
void WaveView::clampView()
{
    // Call after each change of zoom or start. The zoom is settled first because the limit on the
    // start depends on it: with 4000 samples visible of 10000, the start may reach 9000, so a
    // quarter of the lane still shows the timeline.
    const auto cols = std::max (1, waveW());
    const auto total = span();

    if (view.samplesPerPixel < 0.05)
        view.samplesPerPixel = 0.05;
    else
        view.samplesPerPixel = std::min (view.samplesPerPixel, std::max (1.0, (double) total / (double) cols));

    const auto visible = view.samplesPerPixel * cols;
    const auto limit = std::max ((int64) 0, total - (int64) visible / 4);
    view.viewStart = juce::jlimit ((int64) 0, limit, view.viewStart);
}

void WaveView::fitAll()
{
    view.viewStart = 0;
    view.samplesPerPixel = (double) span() / (double) std::max (1, waveW());
    clampView();
    repaint();
}

void WaveView::resized()
{
    clampView();
}

void WaveView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (e.mods.isShiftDown())
    {
        view.viewStart -= (int64) (wheel.deltaY * 400.0 * view.samplesPerPixel);
        clampView();
        repaint();
        return;
    }

    if (std::abs (wheel.deltaY) < 0.0001f)
        return;

    const auto k = wheel.isSmooth ? 1.0 : 2.0;
    // Scrolling up makes the factor less than 1 and zooms in, and an equal turn down multiplies by
    // its inverse. A deltaY of 0.5 gives 0.6 on a notched wheel and about 0.77 on a smooth one.
    const auto factor = std::pow (0.6, (double) wheel.deltaY * k);
    const auto a = e.x - lanerules::inset;
    // The sample under the pointer stays there through the zoom. At 100 samples a pixel, 50 pixels
    // in and starting at 1000, it is 6000; at 60 a pixel the start becomes 6000 - 3000 = 3000. The
    // zoom must be clamped before the start is worked out from it, and the start clamped after.
    const auto keep = (int64) (view.samplesPerPixel * a) + view.viewStart;

    view.samplesPerPixel *= factor;
    clampView();
    view.viewStart = keep - (int64) (a * view.samplesPerPixel);
    clampView();
    repaint();
}

void WaveView::timerCallback()
{
    const auto running = recorder.state.load() != Stopped;

    if (running)
    {
        const auto heard = heardPosition();
        // Two thirds of the lane. Once the playhead passes that column, or falls left of the view,
        // the start is set to put it back there, so the view then follows it tick by tick.
        const auto page = (int64) ((double) waveW() * view.samplesPerPixel) * 2 / 3;

        if (heard < view.viewStart || heard > view.viewStart + page)
        {
            const auto from = (double) std::max ((int64) 0, heard - page);
            // Rounded down to a whole number of columns so that successive scrolls differ by whole
            // columns and the images can be shifted. At 2205 samples a pixel, 100000 becomes 45
            // columns, 99225.
            view.viewStart = std::llround (std::floor (from / view.samplesPerPixel) * view.samplesPerPixel);
            clampView();
        }
    }

    const auto now = shownNow();
    const auto zoomed = view.samplesPerPixel != lastSamplesPerPixel;
    const auto onlyScrolled = ! zoomed && view.viewStart != lastViewStart && now == shown;
    const auto changed = zoomed || view.viewStart != lastViewStart || ! (now == shown);
    // The last seen state is stored before the early return below; otherwise the next tick would
    // take a finished scroll for a new one.
    lastSamplesPerPixel = view.samplesPerPixel;
    lastViewStart = view.viewStart;
    shown = now;

    if (onlyScrolled && running && scrollOnScreen())
        return;

    if (changed)
    {
        repaintWhole();
        // The whole paint covers the old strips, so their records start again from the present
        // positions.
        shownPlayhead = playheadColumn();
        shownLiveEnd = liveTakeEnd();
        shownLiveLength = recorder.takePeaks != nullptr ? recorder.takePeaks->total.load() : (int64) 0;
    }
    else if (running)
    {
        repaintMovingStrips();
    }
}

void WaveView::repaintWhole()
{
    // Tells the next paint that it was asked for as a whole. Only such a paint may set onScreen;
    // the plain repaint() calls in the mouse handlers leave this flag alone.
    wholePaintAsked = true;
    scrollsSinceWholePaint = 0;
    repaint();
}

bool WaveView::scrollOnScreen()
{
    // Only a scroll by whole columns at a whole-sample zoom puts every line, edge and
    // label exactly where moving the pixels would: positions then differ by exact integers.
    const auto spp = view.samplesPerPixel;
    const auto step = (int64) spp;
    // Positive when the view moved earlier, so the pixels go right. A view that starts three
    // columns later gives k = -3 below, a move to the left.
    const auto moved = onScreen.viewStart - view.viewStart;

    // Hints, edge badges and drags rule the move out, since what they draw does not simply shift
    // with the samples. The counter stands last, so only scrolls that pass the other tests count;
    // one too many falls back to repaintWhole(), which sets it to 0 again.
    if (onScreen.samplesPerPixel != spp || onScreen.width != getWidth() || onScreen.height != getHeight()
        || (double) step != spp || step <= 0 || moved % step != 0
        || clipDrag || selecting || dragEdge != 0 || hoverEdge != 0 || showsEmptyHint()
        || ++scrollsSinceWholePaint > scrollsBetweenWholePaints)
        return false;

    const auto k = (int) juce::jlimit ((int64) -waveW(), (int64) waveW(), moved / step);
    const auto h = getHeight(), w = getWidth();

    // The pixels moved: the waveform area's columns bar its first and last, below the
    // ruler and short of the well's rims, which do not change as the view scrolls. A shape
    // cut off at the area's edge is shaded a shade darker along the cut, so the columns at
    // the edges are painted every time rather than carried inward.
    const auto left = lanerules::inset + 1, right = lanerules::inset + waveW() - 1;
    const auto top = showsRuler ? waveTop() : rim, bottom = h - rim;

    // What waits to be painted is painted first; that must leave the screen showing the
    // lane at the view it showed it at, or there is no one picture to move.
    const auto shownFrom = onScreen.viewStart;

    // The order matters: the flush can run paint(), and noteWhatThePaintLeaves may then change or
    // empty onScreen, so it is compared again before pixels are moved. A move of the area's whole
    // width would keep nothing and is left to a full paint.
    if (std::abs (k) >= right - left || bottom <= top || ! screenscroll::flushWindow (*this)
        || onScreen.samplesPerPixel != spp || onScreen.viewStart != shownFrom
        || ! screenscroll::moveShownPixels (*this, { left, top, right - left, bottom - top }, k))
        return false;

    onScreen.viewStart = view.viewStart;
    ++scrolledOnScreen;

    // The strip that scrolled in and both edges out to the lane's sides, where the grid's
    // lines run on past the area. Asked for together they make one frame as wide as the
    // lane, shaded as a whole paint shades it.
    repaint (0, top, left + std::max (k, 0), bottom - top);
    // With k = -3 this begins three columns before the right edge, where the new samples came in,
    // and runs to the lane's side. With k above 0 it covers only the edge, and the strip asked for
    // before it is the wide one.
    repaint (right + std::min (k, 0), top, w - right - std::min (k, 0), bottom - top);

    // On the ruler lane the ruler with its labels, and the hint beneath it, which stays put.
    if (showsRuler)
    {
        repaint (0, 0, w, top);
        repaint (0, top, w, 18);
    }

    // The playhead and the live take's end moved with the pixels; their strips follow.
    if (shownPlayhead != noColumn)
        shownPlayhead += k;

    if (shownLiveEnd != noColumn)
        shownLiveEnd += k;

    // Called after the records were shifted by k, so it compares old and new columns in the same
    // view.
    repaintMovingStrips();
    return true;
}

void WaveView::noteWhatThePaintLeaves (const juce::Graphics& g)
{
    // A paint clipped to part of the lane cannot vouch for the rest. It leaves onScreen as it was
    // while view and size still match, and empties it when they do not, which stops the next
    // scroll from moving a mixed picture.
    const auto whole = wholePaintAsked && g.getClipBounds() == getLocalBounds();
    wholePaintAsked = false;

    if (whole)
        onScreen = { view.viewStart, view.samplesPerPixel, getWidth(), getHeight() };
    else if (onScreen.viewStart != view.viewStart || onScreen.samplesPerPixel != view.samplesPerPixel
             || onScreen.width != getWidth() || onScreen.height != getHeight())
        onScreen = {};
}

bool WaveView::showsEmptyHint() const
{
    return focused && chapter.length() == 0 && ! (armed && recorder.state.load() == Recording);
}

WaveView::Shown WaveView::shownNow() const noexcept
{
    // What calls for a whole paint when it changes. The playhead and the live take's length are
    // left out on purpose: they change all the time while running, and repaintMovingStrips()
    // follows them. The take is compared by its pointer, so a new take counts and a growing one
    // does not.
    return { recorder.state.load(), recorder.cursor.load(), recorder.selectionStart, recorder.selectionEnd,
             chapter.version.load(), recorder.takePeaks.get(), recorder.punchPoint, focused, armed, ownsCursor };
}

int WaveView::playheadColumn() const noexcept
{
    return recorder.state.load() != Stopped ? truncated (xOf (heardPosition())) : noColumn;
}

int WaveView::liveTakeEnd() const noexcept
{
    const auto* live = recorder.takePeaks.get();

    if (! armed || live == nullptr)
        return noColumn;

    // Held at the area's right edge, as a take that has grown past it changes nothing more on
    // screen.
    return std::min (ceiled (xOf (recorder.punchPoint + live->total.load())), waveW() + lanerules::inset);
}

void WaveView::repaintMovingStrips()
{
    const auto top = waveTop(), height = waveH();
    const auto playhead = playheadColumn();

    if (playhead != shownPlayhead)
    {
        // The playhead is two columns wide; its old strip shows what lies under it again.
        // The columns between go too: the playhead moves on between a repaint's asking and
        // its painting, so a paint may have drawn it anywhere from the one to the other.
        if (shownPlayhead == noColumn || playhead == noColumn)
        {
            const auto only = shownPlayhead == noColumn ? playhead : shownPlayhead;
            repaint (only, top, 2, height);
        }
        else
        {
            // A playhead going from column 100 to 103 repaints 100 up to 105, five columns, the
            // last two being its new place.
            const auto from = std::min (playhead, shownPlayhead), to = std::max (playhead, shownPlayhead) + 2;
            repaint (from, top, to - from, height);
        }

        shownPlayhead = playhead;
    }

    const auto liveEnd = liveTakeEnd();
    const auto liveLength = recorder.takePeaks != nullptr ? recorder.takePeaks->total.load() : (int64) 0;

    if (liveLength != shownLiveLength && liveEnd != noColumn && shownLiveEnd != noColumn)
    {
        // The last columns painted may have been read before their peaks were whole (the
        // end column is partly recorded, and the level a column reads folds up to a
        // column's worth of samples at a time), so they are painted again with the new ones.
        const auto from = std::min (liveEnd, shownLiveEnd) - 2;
        const auto to = std::max (liveEnd, shownLiveEnd);
        repaint (from, top, to - from, height);
    }

    shownLiveEnd = liveEnd;
    shownLiveLength = liveLength;
}

std::vector<std::pair<int64, int64>> WaveView::clipRuns() const
{
    std::vector<std::pair<int64, int64>> clips;
    const auto list = chapter.snapshot();
    int64 pos = 0;
    const Segment* previous = nullptr;

    for (const auto& s : list)
    {
        if (s.take >= 0)
        {
            // A cut inside a take does not split its clip when the sound runs straight on.
            // Segments of take 0 from 0 for 100 and from 100 for 50 make one run of 150; if the
            // second starts at 120, there are two runs.
            const auto continues = previous != nullptr && previous->take == s.take
                                   && previous->start + previous->len == s.start && ! clips.empty()
                                   && clips.back().second == pos;

            if (continues)
                clips.back().second = pos + s.len;
            else
                clips.emplace_back (pos, pos + s.len);
        }

        // Gaps, with a take below 0, move the position on and become previous, so sound on either
        // side of one stays two clips. The pointer refers into list, which must outlive the loop.
        previous = &s;
        pos += s.len;
    }

    return clips;
}

//==============================================================================
// Gestures

bool WaveView::handleUnder (juce::Point<int> p, int64& start, int64& end) const
{
    if (! positional)
        return false;

    for (const auto& [s, e] : clipRuns())
    {
        // The same rectangle that paintHandles draws, so what can be grabbed is what is seen.
        // start and end are written only when a handle is hit.
        const auto band = lanerules::clipHandle (waveTop(), waveH(), truncated (xOf (s)), truncated (xOf (e)));

        if (band.contains (p))
        {
            start = s;
            end = e;
            return true;
        }
    }

    return false;
}

int WaveView::edgeAt (juce::Point<int> p) const
{
    if (recorder.selectionEnd <= recorder.selectionStart || ! focused || ! waveArea().contains (p))
        return 0;

    const auto ds = std::abs (p.x - rounded (xOf (recorder.selectionStart)));
    const auto de = std::abs (p.x - rounded (xOf (recorder.selectionEnd)));

    if (std::min (ds, de) > lanerules::edgeGrab)
        return 0;

    // 1 is the selection's start, 2 its end. At equal distance the end wins, so a selection too
    // narrow to tell its edges apart is dragged by its end.
    return ds < de ? 1 : 2;
}

void WaveView::setCursorTo (int64 sample)
{
    recorder.setCursor (sample);
    recorder.clearSelection();
}

void WaveView::stopDragRepeat()
{
    juce::Desktop::getInstance().beginDragAutoRepeat (0);
}

bool WaveView::cancelGesture()
{
    // Drops the gesture without finishing it: a clip stays where it was, since mouseUp no longer
    // sees a clip drag, and a selection stays as far as it was drawn. The result tells whether
    // there was anything to cancel.
    if (! gestureInFlight())
        return false;

    selecting = false;
    clipDrag = false;
    hoverEdge = 0;
    dragEdge = 0;
    stopDragRepeat();
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
    return true;
}

void WaveView::mouseDown (const juce::MouseEvent& e)
{
    // A gesture whose release never arrived must not run on into this press.
    cancelGesture();

    if (onFocus)
        onFocus();

    const auto p = e.getPosition();

    if (wantsPopup (e.mods))
    {
        const auto s0 = std::max ((int64) 0, sampleAt (p.x));
        const auto a = recorder.selectionStart, b = recorder.selectionEnd;

        // A right click inside the selection keeps it, so the menu can act on it; one outside, or
        // with no selection, first puts the cursor at the click.
        if (s0 > b || b <= a || s0 < a)
        {
            setCursorTo (s0);
            repaint();
        }

        if (onRightClick)
            onRightClick (e.getScreenPosition());

        return;
    }

    int64 clipStart = 0, clipEnd = 0;

    // Handles come before selection edges, and edges before a new selection. canEdit is asked only
    // on a handle, and if it says no the press goes on as an ordinary one.
    if (handleUnder (p, clipStart, clipEnd) && (! canEdit || canEdit()))
    {
        clipDrag = true;
        dragClipStart = clipStart;
        dragClipEnd = clipEnd;
        dragAnchor = dragNow = sampleAt (p.x);
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        // Repeats mouseDrag while the pointer is held still, which keeps the view scrolling when
        // it rests beyond the lane's edge.
        juce::Desktop::getInstance().beginDragAutoRepeat (lanerules::dragRepeatMs);
        repaint();
        return;
    }

    if (const auto edge = edgeAt (p); edge != 0)
    {
        dragEdge = hoverEdge = edge;
        // The other edge stays put and serves as the anchor for the whole drag, as selectAnchor
        // does for a new selection.
        fixedEdge = edge == 1 ? recorder.selectionEnd : recorder.selectionStart;
    }
    else
    {
        selectAnchor = std::max ((int64) 0, sampleAt (p.x));
        selecting = true;
        setCursorTo (selectAnchor);
    }

    juce::Desktop::getInstance().beginDragAutoRepeat (lanerules::dragRepeatMs);
    repaint();
}

void WaveView::mouseDrag (const juce::MouseEvent& e)
{
    if (! gestureInFlight())
        return;

    const auto x = e.getPosition().x;

    // Scrolls before the sample is worked out, so the sample is read from the view as it now
    // stands.
    if (const auto over = lanerules::overshoot (x, waveW()); over != 0)
    {
        view.viewStart = std::max ((int64) 0, view.viewStart + lanerules::autoScrollSamples (over, view.samplesPerPixel));
        clampView();
    }

    // The pointer is held to the area, so beyond the edge the drag takes the sample at the edge
    // and advances with the scroll, not with the pointer's distance.
    const auto cx = juce::jlimit (lanerules::inset, lanerules::inset + waveW(), x);
    const auto s = (int64) ((double) (cx - lanerules::inset) * view.samplesPerPixel) + view.viewStart;

    if (clipDrag)
    {
        dragNow = s;
    }
    else
    {
        const auto anchor = dragEdge != 0 ? fixedEdge : selectAnchor;
        recorder.setSelection (anchor, std::max ((int64) 0, s));
    }

    repaint();
}

void WaveView::mouseUp (const juce::MouseEvent& e)
{
    selecting = false;

    if (clipDrag)
    {
        clipDrag = false;
        setMouseCursor (juce::MouseCursor::NormalCursor);
        stopDragRepeat();

        const auto newStart = draggedClipStart();

        if (newStart != dragClipStart)
        {
            // Snapping can bring the clip back to where it began, which then counts as no edit.
            // onEdited is called only when moveClip reports that the clip was moved.
            const auto target = chapter.snapClipMove (dragClipStart, dragClipEnd - dragClipStart, newStart,
                                                      lanerules::snapRadius (chapter.rate));

            if (target != dragClipStart && chapter.moveClip (dragClipStart, target) && onEdited)
                onEdited();
        }

        repaint();
        return;
    }

    stopDragRepeat();

    if (dragEdge != 0)
    {
        dragEdge = 0;
        // dragEdge is already 0 here, so the badge and the mouse cursor now follow whatever edge
        // lies under the pointer, if one does.
        hoverEdge = edgeAt (e.getPosition());
        setMouseCursor (hoverEdge != 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
        repaint();
    }
}

void WaveView::mouseDoubleClick (const juce::MouseEvent& e)
{
    int64 s = 0, end = 0;

    // A double click on a clip's handle selects nothing, so two quick presses while moving clips
    // do not replace the selection.
    if (handleUnder (e.getPosition(), s, end) || wantsPopup (e.mods))
        return;

    if (onSelectAll)
        onSelectAll();
}

void WaveView::mouseMove (const juce::MouseEvent& e)
{
    int64 s = 0, end = 0;

    if (handleUnder (e.getPosition(), s, end))
    {
        if (hoverEdge != 0)
        {
            hoverEdge = 0;
            repaint();
        }

        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        return;
    }

    const auto old = hoverEdge;
    hoverEdge = dragEdge != 0 ? dragEdge : edgeAt (e.getPosition());
    setMouseCursor (hoverEdge != 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);

    if (hoverEdge != old)
        repaint();
}

void WaveView::mouseExit (const juce::MouseEvent&)
{
    // A drag goes on outside the lane, so its cursor and badge must stay until the release.
    if (dragEdge != 0 || clipDrag)
        return;

    setMouseCursor (juce::MouseCursor::NormalCursor);

    if (hoverEdge != 0)
    {
        hoverEdge = 0;
        repaint();
    }
}

//==============================================================================
// Painting

void WaveView::paintPeaksRun (juce::Graphics& g, juce::Rectangle<int> area, const Peaks& peaks, int64 takeStart,
                              int x0, int x1, bool mastered, float gain) const
{
    // Draws columns x0 up to but not including x1, one bin to a column, from takeStart on. The
    // body spans the lowest to the highest sample, and the core laid over it shows the average
    // level.
    const auto n = x1 - x0;

    if (n <= 0)
        return;

    // Scratch space that only grows, so repeated paints do not allocate. Entries past n are left
    // from earlier runs and must not be read.
    if ((int) bins.size() < n)
        bins.resize ((size_t) n);

    peaks.read (0, takeStart, (int64) ((double) n * view.samplesPerPixel), bins.data(), n);

    const auto base = mastered ? pal().accent : pal().blue;
    const auto body = darkerBy (base, mastered ? 0.45f : 0.35f);
    const auto core = brighterBy (base, mastered ? 0.15f : 0.35f);
    const auto centre = (float) (area.getY() + area.getHeight() / 2);
    const auto half = (float) area.getHeight() * 0.5f - 2.0f;

    g.setColour (body);

    for (int i = 0; i < n; ++i)
    {
        const auto lo = juce::jlimit (-1.0f, 1.0f, bins[(size_t) i].min * gain);
        const auto hi = juce::jlimit (-1.0f, 1.0f, bins[(size_t) i].max * gain);
        // y runs downward, so the highest sample sets the top. With a half height of 48, samples
        // from -0.25 to 0.5 give a bar starting 24 above the centre and 36 tall. Silence still
        // gets a line one pixel high.
        g.fillRect (juce::Rectangle<float> ((float) (x0 + i), centre - hi * half, 1.0f, std::max (1.0f, (hi - lo) * half)));
    }

    g.setColour (core);

    for (int i = 0; i < n; ++i)
    {
        const auto r = std::sqrt (std::max (bins[(size_t) i].meanSquare, 0.0f)) * gain;

        if (r > 0.0f)
        {
            const auto rr = std::min (r, 1.0f) * half;
            g.fillRect (juce::Rectangle<float> ((float) (x0 + i), centre - rr, 1.0f, std::max (1.0f, 2.0f * rr)));
        }
    }
}

void WaveView::drawSegmentsInto (juce::Image& image, int fromColumn, int toColumn) const
{
    if (fromColumn >= toColumn)
        return;

    juce::Graphics g (image);
    // Keeps the drawing inside the columns asked for, so those shifted from the last picture are
    // not painted over.
    g.reduceClipRegion (fromColumn, 0, toColumn - fromColumn, image.getHeight());
    // The image's first column and row are the waveform area's corner. This shift lets the lane's
    // own coordinates be used for drawing.
    g.setOrigin ({ -lanerules::inset, -waveTop() });

    const auto area = waveArea();
    const auto first = lanerules::inset + fromColumn;
    const auto last = std::min (lanerules::inset + toColumn, waveW() + lanerules::inset);
    int64 pos = 0;

    for (const auto& s : chapter.snapshot())
    {
        const auto start = xOf (pos);

        // Segments are laid end to end in order, so none after this one can show either.
        if (start >= (double) last)
            break;

        // Only the columns asked for are read, so a scroll reads only its new strip.
        const auto c0 = std::max ({ lanerules::inset, floored (start), first });
        const auto c1 = std::min (ceiled (xOf (pos + s.len)), last);

        if (c0 < c1 && s.take >= 0)
        {
            const Peaks* peaks = nullptr;
            {
                const juce::ScopedLock sl (chapter.lock);

                if ((size_t) s.take < chapter.takes.size() && chapter.takes[(size_t) s.take] != nullptr)
                    peaks = chapter.takes[(size_t) s.take]->peaks.get();
            }

            if (peaks != nullptr)
            {
                // How far into the segment the first drawn column lies: with the segment starting
                // at column -40, c0 at 10 and 100 samples a pixel, 5000 samples. Rounding the
                // start down can put c0 just left of it, and the limit at 0 stops a read from
                // before the segment.
                const auto offset = std::max ((int64) 0, (int64) (((double) c0 - start) * view.samplesPerPixel));
                paintPeaksRun (g, area, *peaks, s.start + offset, c0, c1, s.mastered, s.gain);
            }
        }

        pos += s.len;
    }
}

WaveView::PictureChange WaveView::updatePicture()
{
    columnsDrawn = 0;
    const auto w = waveW(), h = waveH();

    if (w <= 0 || h <= 0)
        return { true, 0 };

    // Read before the drawing, so an edit made meanwhile leaves imageVersion behind and the next
    // paint draws afresh.
    const auto version = chapter.version.load();

    if (! laneImage.isValid() || laneImage.getWidth() != w || laneImage.getHeight() != h
        || imageSamplesPerPixel != view.samplesPerPixel || imageVersion != version)
    {
        laneImage = juce::Image (juce::Image::ARGB, w, h, true);
        imageViewStart = view.viewStart;
        imageSamplesPerPixel = view.samplesPerPixel;
        imageVersion = version;
        drawSegmentsInto (laneImage, 0, w);
        columnsDrawn = w;
        return { true, 0 };
    }

    if (imageViewStart == view.viewStart)
        return {};

    PictureChange change;

    const auto shift = (double) (imageViewStart - view.viewStart) / view.samplesPerPixel;
    const auto n = std::llround (shift);

    // The old picture can be shifted only by whole columns, give or take a hundredth, and only if
    // some of it stays in view. Otherwise all columns are read again.
    if (std::abs (shift - (double) n) > 0.01 || std::abs (n) >= w)
    {
        laneImage.clear (laneImage.getBounds());
        drawSegmentsInto (laneImage, 0, w);
        columnsDrawn = w;
        change.whole = true;
    }
    else if (n != 0)
    {
        const auto k = (int) n;
        const auto moved = w - std::abs (k);

        if (k > 0)
        {
            laneImage.moveImageSection (k, 0, 0, 0, moved, h);
            laneImage.clear ({ 0, 0, k, h });
            drawSegmentsInto (laneImage, 0, k);
        }
        else
        {
            laneImage.moveImageSection (0, 0, -k, 0, moved, h);
            // The move copies pixels and leaves the old ones behind, so the uncovered strip is
            // cleared before it is drawn. With 500 columns and k = -3, columns 3 to 499 go to 0 to
            // 496, and 497 to 499 are cleared and read anew.
            laneImage.clear ({ w + k, 0, -k, h });
            drawSegmentsInto (laneImage, w + k, w);
        }

        columnsDrawn = std::abs (k);
        change.shift = k;
    }

    imageViewStart = view.viewStart;
    return change;
}

void WaveView::gridColumnsInto (std::vector<int>& columns) const
{
    columns.clear();
    forEachGridLine (chapter.rate, view, waveW(), [&columns] (double, double, int x) { columns.push_back (x); });
}

std::pair<int, int> WaveView::selectionColumns() const noexcept
{
    const auto a = recorder.selectionStart, b = recorder.selectionEnd;

    if (! focused || b <= a)
        return { noColumn, noColumn };

    return { truncated (xOf (a)), truncated (xOf (b)) };
}

void WaveView::drawBackingColumns (int from, int to)
{
    const auto w = backing.getWidth();

    if (from >= to || w <= 0)
        return;

    // The strip lands in the ring in at most two pieces: before and after its wrap.
    for (const auto shift : { backingOffset, backingOffset - w })
    {
        // Area column c sits at ring column c plus the offset, less w once past the end. With w at
        // 100 and the offset at 90, the strip 5 to 20 fills ring columns 95 to 99 in the first
        // pass and 0 to 9 in the second.
        const auto c0 = std::max (from + shift, 0), c1 = std::min (to + shift, w);

        if (c0 >= c1)
            continue;

        juce::Graphics g (backing);
        g.reduceClipRegion (c0, 0, c1 - c0, backing.getHeight());
        g.setOrigin ({ shift - lanerules::inset, -waveTop() });

        // The well is flat inside the waveform area; over it what paint() lays there in turn.
        g.setColour (pal().well);
        g.fillRect (waveArea());
        paintGrid (g, false);
        paintSelection (g);
        g.drawImageAt (laneImage, lanerules::inset, waveTop());
    }

    backingColumnsDrawn += to - from;
}

void WaveView::drawBacking (juce::Graphics& g) const
{
    const auto w = backing.getWidth(), h = backing.getHeight(), top = waveTop();
    // With w at 100 and the offset at 90, ring columns 90 to 99 are drawn first at the left, and 0
    // to 89 follow them.
    const auto split = w - backingOffset;   // area columns [0, split) are ring columns [offset, w)

    g.drawImage (backing, lanerules::inset, top, split, h, backingOffset, 0, split, h);

    if (backingOffset > 0)
        g.drawImage (backing, lanerules::inset + split, top, backingOffset, h, 0, 0, backingOffset, h);
}

bool WaveView::updateBacking (PictureChange change)
{
    backingColumnsDrawn = 0;
    const auto w = waveW(), h = waveH();

    if (clipDrag || w <= 0 || h <= 0 || ! laneImage.isValid())
    {
        // The backing no longer follows the picture; the next use builds it anew.
        backingValid = false;
        return false;
    }

    gridColumnsInto (gridNow);
    const auto selection = selectionColumns();
    const auto k = change.shift;
    auto keeps = backingValid && ! change.whole && backing.getWidth() == w && backing.getHeight() == h
              && backingSamplesPerPixel == view.samplesPerPixel && std::abs (k) < w;

    if (keeps)
    {
        // The columns kept from the last paint must show the grid and the selection
        // exactly where this view puts them, else the backing is composed anew.
        const auto keptFrom = lanerules::inset + std::max (k, 0), keptTo = lanerules::inset + w + std::min (k, 0);
        const auto kept = [&] (int x) { return x >= keptFrom && x < keptTo; };
        auto oldLine = backingGrid.begin();
        auto newLine = gridNow.begin();

        // Both lists run from left to right, so one pass pairs them up, skipping lines outside the
        // kept columns. With k = -3 a line drawn at 120 must now belong at 117; a line moved,
        // added or gone means composing anew.
        for (;;)
        {
            while (oldLine != backingGrid.end() && ! kept (*oldLine + k))
                ++oldLine;

            while (newLine != gridNow.end() && ! kept (*newLine))
                ++newLine;

            if (oldLine == backingGrid.end() || newLine == gridNow.end())
            {
                keeps = oldLine == backingGrid.end() && newLine == gridNow.end();
                break;
            }

            if (*oldLine + k != *newLine)
            {
                keeps = false;
                break;
            }

            ++oldLine;
            ++newLine;
        }

        // Edges outside the kept columns are all taken as lying just beyond them. Where exactly an
        // unseen edge went then makes no difference, while one that crosses into view still does.
        const auto placed = [&] (int x, int by)
        {
            return x == noColumn ? noColumn : juce::jlimit (keptFrom - 1, keptTo, x + by);
        };

        keeps = keeps && placed (backingSelection.first, k) == placed (selection.first, 0)
                      && placed (backingSelection.second, k) == placed (selection.second, 0);
    }

    if (! keeps)
    {
        // A new image is made only when the size changes. It need not be cleared, as all of its
        // columns are drawn next.
        if (backing.getWidth() != w || backing.getHeight() != h)
            backing = juce::Image (juce::Image::RGB, w, h, false, juce::SoftwareImageType());

        backingOffset = 0;
        drawBackingColumns (0, w);
    }
    else if (k != 0)
    {
        // What showed at column c now shows at c + k: it stays where it is in the ring.
        backingOffset = ((backingOffset - k) % w + w) % w;
        // Only the strip that came into view is composed. With w at 100 and k = -3 from an offset
        // of 0, the offset becomes 3, and columns 97 to 99 wrap into ring columns 0 to 2, which
        // held what scrolled out.
        drawBackingColumns (k > 0 ? 0 : w + k, k > 0 ? k : w);
    }

    backingValid = true;
    backingViewStart = view.viewStart;
    backingSamplesPerPixel = view.samplesPerPixel;
    backingSelection = selection;
    // The swap makes this paint's lines the record for the next and keeps the other vector's
    // storage for reuse.
    std::swap (backingGrid, gridNow);
    return true;
}

void WaveView::paintWhatLiesBehind (juce::Graphics& g) const
{
    const auto w = getWidth(), h = getHeight();
    constexpr int corner = 12;   // past the well's 10 px radius and its anti-aliased edge
    juce::RectangleList<int> behind;
    behind.add ({ 0, 0, w, rim });
    behind.add ({ 0, h - rim, w, rim });
    behind.add ({ 0, 0, rim, h });
    behind.add ({ w - rim, 0, rim, h });

    for (const auto& c : { juce::Point<int> (0, 0), { w - corner, 0 }, { 0, h - corner }, { w - corner, h - corner } })
        behind.add ({ c.x, c.y, corner, corner });

    auto shows = false;

    // Most strips painted while running lie well inside the lane, and for them the ancestors need
    // not paint at all.
    for (const auto& r : behind)
        shows = shows || g.clipRegionIntersects (r);

    if (! shows)
        return;

    // The ancestors' own paint, outermost first, from the nearest opaque one: what the
    // window would have painted there, were the lane not opaque.
    std::vector<juce::Component*> chain;

    for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
    {
        chain.push_back (p);

        if (p->isOpaque())
            break;
    }

    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        // The clip to the rim is set in the lane's coordinates, so it must come before the origin
        // moves to the ancestor's; the clip to the ancestor's bounds must come after. Saving the
        // state undoes both before the next ancestor.
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (behind);
        g.setOrigin (-(*it)->getLocalPoint (this, juce::Point<int>()));
        g.reduceClipRegion ((*it)->getLocalBounds());
        (*it)->paint (g);
    }
}



void WaveView::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    // Done first, while the clip is still the one this paint was asked for.
    noteWhatThePaintLeaves (g);
    paintWhatLiesBehind (g);

    // updatePicture() must run first, as the backing is composed from laneImage and needs to know
    // how far it shifted or whether it was redrawn.
    const auto backed = updateBacking (updatePicture());
    {
        // With the backing, the well, the grid and the selection are painted around the
        // waveform area only; the backing holds them composed with the picture inside it.
        juce::Graphics::ScopedSaveState save (g);

        if (backed)
            g.excludeClipRegion (waveArea());

        drawWell (g, { 0.5f, 0.5f, (float) std::max (w - 1, 0), (float) std::max (h - 1, 0) }, 10.0f);
        paintGrid (g);
        paintSelection (g);
    }

    if (backed)
        drawBacking (g);
    else
        paintPicture (g);

    // What moves or changes often stays out of the images and is drawn over them on each paint,
    // the cursor and playhead above the clips and badges.
    paintLiveTake (g);
    paintHandles (g);
    paintEdgeBadge (g);
    paintCursorAndPlayhead (g);
    paintHints (g);
}

void WaveView::paintGrid (juce::Graphics& g, bool withLabels) const
{
    const auto top = waveTop(), height = waveH();
    const auto labels = withLabels && showsRuler;

    g.setFont (monoFont (10.0f, false));

    forEachGridLine (chapter.rate, view, waveW(), [&] (double t, double step, int xi)
    {
        if (height > 0)
        {
            g.setColour (pal().faint);
            g.fillRect (xi, top, 1, height);
        }

        if (labels)
        {
            g.setColour (pal().dim);
            g.drawText (rulerLabel (t, step), xi + 3, 4, 60, 16, juce::Justification::centredLeft, false);
        }
    });
}

void WaveView::paintSelection (juce::Graphics& g) const
{
    const auto a = recorder.selectionStart, b = recorder.selectionEnd;

    if (! focused || b <= a)
        return;

    const auto xs = truncated (xOf (a)), xe = truncated (xOf (b));
    g.setColour (atAlpha (pal().accent, 0x24));
    g.fillRect (xs, waveTop(), std::max (1, xe - xs), waveH());
    g.setColour (pal().accent);
    g.fillRect (xs, waveTop(), 1, waveH());
    g.fillRect (xe, waveTop(), 1, waveH());
}

void WaveView::paintPicture (juce::Graphics& g) const
{
    if (! laneImage.isValid() || waveW() <= 0 || waveH() <= 0)
        return;

    const auto top = waveTop();

    if (! clipDrag)
    {
        g.drawImageAt (laneImage, lanerules::inset, top);
        return;
    }

    // The dragged clip lifts out of its place and follows the pointer.
    const auto delta = rounded (xOf (draggedClipStart()) - xOf (dragClipStart));
    // Rounded outward to whole columns, so the hole left in the picture takes in the clip's partly
    // covered end columns.
    const auto cs = floored (xOf (dragClipStart)), ce = ceiled (xOf (dragClipEnd));
    {
        juce::Graphics::ScopedSaveState save (g);
        g.excludeClipRegion ({ cs, top, std::max (0, ce - cs), waveH() });
        g.drawImageAt (laneImage, lanerules::inset, top);
    }

    // Only columns the picture holds can be lifted, so a clip that begins left of the view is
    // drawn from its first visible column.
    const auto c0 = std::max (cs - lanerules::inset, 0);
    const auto c1 = std::min (ce - lanerules::inset, laneImage.getWidth());

    if (c1 > c0)
    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (waveArea());
        g.drawImage (laneImage, lanerules::inset + c0 + delta, top, c1 - c0, laneImage.getHeight(),
                     c0, 0, c1 - c0, laneImage.getHeight());
    }
}

void WaveView::paintLiveTake (juce::Graphics& g) const
{
    const auto* live = recorder.takePeaks.get();

    if (! armed || live == nullptr)
        return;

    const auto held = live->total.load();

    // A take that has just begun has no samples to read.
    if (held < 1)
        return;

    const auto f = xOf (recorder.punchPoint);
    const auto a = std::max (floored (f), lanerules::inset);
    const auto b = std::min (ceiled (xOf (recorder.punchPoint + held)), waveW() + lanerules::inset);

    if (b > a)
        paintPeaksRun (g, waveArea(), *live, std::max ((int64) 0, (int64) (((double) a - f) * view.samplesPerPixel)),
                       a, b, false, 1.0f);
}

void WaveView::paintHandles (juce::Graphics& g) const
{
    if (! positional)
        return;

    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (waveArea());

    const auto newStart = draggedClipStart();
    const auto right = waveW() + lanerules::inset;

    for (const auto& [s, e] : clipRuns())
    {
        auto band = lanerules::clipHandle (waveTop(), waveH(), truncated (xOf (s)), truncated (xOf (e)));
        const auto dragged = clipDrag && s == dragClipStart;

        // The same rounded distance that paintPicture moves the waveform by, so the handle and its
        // clip stay together.
        if (dragged)
            band.translate (rounded (xOf (newStart) - xOf (s)), 0);

        if (band.getX() >= right || band.getRight() <= lanerules::inset)
            continue;

        g.setColour (dragged ? atAlpha (pal().accent, 0xd9) : atAlpha (brighterBy (pal().blue, 0.2f), 0x8c));
        g.fillRoundedRectangle ((float) band.getX() + 1.0f, (float) band.getY(), (float) std::max (band.getWidth() - 2, 0),
                                (float) band.getHeight(), 3.0f);

        // The grip lines leave 3 pixels above and below, so a handle of 6 or less has no room for
        // them.
        if (band.getHeight() > 6)
        {
            g.setColour (atAlpha (pal().page, 0xcc));
            const auto mid = band.getX() + band.getWidth() / 2;

            for (auto gx : { mid - 3, mid, mid + 3 })
                g.fillRect (gx, band.getY() + 3, 1, band.getHeight() - 6);
        }
    }
}

void WaveView::paintEdgeBadge (juce::Graphics& g) const
{
    // A drag takes precedence over hovering, so the badge stays on the dragged edge wherever the
    // pointer goes. The time beside it shows only while dragging.
    const auto edge = dragEdge != 0 ? dragEdge : hoverEdge;

    if (! focused || recorder.selectionEnd <= recorder.selectionStart || edge == 0)
        return;

    const auto sample = edge == 1 ? recorder.selectionStart : recorder.selectionEnd;
    const auto x = rounded (xOf (sample));
    const auto top = waveTop(), height = waveH();
    const auto dragging = dragEdge != 0;

    g.setColour (dragging ? pal().accent : atAlpha (pal().accent, 0xcc));
    g.fillRect (x - 1, top, 3, height);

    const auto mid = (float) (top + height / 2);
    const auto fx = (float) x;
    g.setColour (atAlpha (pal().window, 0xd9));
    g.fillRoundedRectangle (fx - 15.0f, mid - 9.0f, 30.0f, 18.0f, 4.0f);

    juce::Path arrows;
    arrows.addTriangle (fx - 8.5f, mid, fx - 4.0f, mid - 4.5f, fx - 4.0f, mid + 4.5f);
    arrows.addTriangle (fx + 8.5f, mid, fx + 4.0f, mid - 4.5f, fx + 4.0f, mid + 4.5f);
    g.setColour (pal().accent);
    g.fillPath (arrows);

    if (! dragging)
        return;

    const auto text = edgeTimeLabel ((double) sample / std::max (chapter.rate, 1.0));
    // The label goes right of the edge until it would run out of the area, then left. In an area
    // 800 wide, an edge at 730 passes the limit of 726 and puts it at 644, ending 10 pixels short
    // of the edge.
    const auto bx = x > waveW() - 74 ? x - 86 : x + 10;
    const auto by = showsRuler ? 40 : 20;

    g.setColour (atAlpha (pal().window, 0xe6));
    g.fillRoundedRectangle ((float) bx, (float) by, 76.0f, 18.0f, 4.0f);
    g.setColour (pal().accentDark);
    g.drawRoundedRectangle ((float) bx + 0.5f, (float) by + 0.5f, 75.0f, 17.0f, 4.0f, 1.0f);
    g.setColour (pal().accent);
    g.setFont (monoFont (11.0f, false));
    g.drawText (text, bx, by, 76, 18, juce::Justification::centred, false);
}

void WaveView::paintCursorAndPlayhead (juce::Graphics& g) const
{
    const auto top = waveTop(), height = waveH();

    if (ownsCursor && height > 0)
    {
        const auto x = truncated (xOf (recorder.cursor.load()));

        if (x >= lanerules::inset && x < waveW() + lanerules::inset)
        {
            g.setColour (atAlpha (pal().text, 0x8c));
            g.fillRect (x, top, 1, height);
        }
    }

    const auto state = recorder.state.load();

    if (state != Stopped)
    {
        // Read again at paint time, so it can be further on than when the repaint was asked for.
        // Its width of 2 must match the strips that repaintMovingStrips() asks for.
        const auto x = truncated (xOf (heardPosition()));
        g.setColour (state == Recording ? pal().bad : pal().text);
        g.fillRect (x, top, 2, height);
    }
}

void WaveView::paintHints (juce::Graphics& g) const
{
    const auto w = waveW();

    if (showsEmptyHint())
    {
        // Centres a block of two lines, each 22 pixels high.
        const auto y = waveTop() + (waveH() - 44) / 2;
        g.setColour (pal().dim);
        g.setFont (uiFont (15.0f, false));
        g.drawText (hint, lanerules::inset, y, w, 22, juce::Justification::centred, true);
        g.setColour (pal().faint);
        g.setFont (uiFont (12.5f, false));
        g.drawText ("Right-click for spot-edit menu", lanerules::inset, y + 22, w, 22, juce::Justification::centred, true);
    }

    if (showsRuler)
    {
        g.setColour (pal().faint);
        g.setFont (uiFont (11.0f, false));
        // This stays put while the waveform scrolls beneath it. Its top and height of 18 must
        // match the strip that scrollOnScreen() repaints, or moved copies of the text would be
        // left behind.
        g.drawText ("scroll to zoom", 20, waveTop(), w <= 12 ? 0 : getWidth() - 40, 18,
                    juce::Justification::centredRight, false);
    }
}

} // namespace lk
