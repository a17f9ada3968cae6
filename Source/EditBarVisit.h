// The edit bar's visit: the right-click bar in its call-out over the selection
// (or at the cursor), and what one visit of it holds -- the range it opened on,
// the chapter and the one undo gesture its dials work in, the Spacing dial's gap,
// the Noise and Plosive amounts with the render they wait on and the baseline
// each repair is rendered from. A visit ends by the bar's own exit (one undo
// step) or is abandoned (the chapter goes back to how it was). The window owns
// one and shows it through `FlowHost`.
//
// Threads: message thread only; the repairs render here, at each click.

#pragma once

#include "Chapter.h"
#include "EditBar.h"
#include "FlowHost.h"
#include "Keymap.h"
#include "Mastering.h"
#include "Recorder.h"
#include "Session.h"

#include <functional>
#include <vector>

namespace lk
{

//==============================================================================
class EditBarVisit
{
public:
    /** masterSettings: the master's, whose ceiling the Volume dial keeps mastered audio under. */
    EditBarVisit (FlowHost& host, Recorder& recorder, Session& session, const Keymap& keymap,
                  const MasterSettings& masterSettings);
    ~EditBarVisit();

    /** The bar's command buttons, carried out by the window; set by the owner. */
    struct Commands
    {
        std::function<void()> deleteRange, roomTone, rerecord, cut, copy, paste;
        std::function<void (juce::int64 from, juce::int64 to)> exportRange;
        std::function<bool()> canPaste;
    };

    Commands commands;

    /** The segments a range held before the bar's dials changed it. */
    struct Baseline
    {
        juce::int64 start = 0;
        juce::int64 end = 0;
        std::vector<Segment> segments;
    };

    /** The bar over the selection, or at the cursor, at a screen point; a visit still open
        is abandoned first. Nothing while the transport runs or a job does. */
    void show (juce::Point<int> screenPoint);

    /** The bar's keys: the play key plays the selection to its end, or stops. */
    bool key (const juce::KeyPress& key);

    /** The bar's own exit: the waiting render is done and the visit closes as one undo step. */
    void finish();

    /** Throws the visit away: the chapter goes back to how it was before it. */
    void abandon();

    /** Closes the visit's gesture as one undo step: the bar's own exit only. */
    void endGesture();

    /** Carries out the Noise or Plosive render waiting, if any. */
    void flushPendingRender();

    /** The window is going: the bar's callbacks are cut and its box dismissed. */
    void dismiss();

    /** True exactly when an edit-bar gesture is open and the bar is no longer shown. */
    static bool abandoned (bool gestureOpen, bool barShown) noexcept   { return gestureOpen && ! barShown; }

    /** The bar while it is shown, else null. */
    EditBar* getBar() const noexcept                 { return bar.getComponent(); }

    /** The call-out box holding the bar while it is shown, else null. */
    juce::CallOutBox* getBox() const noexcept        { return box.getComponent(); }

    /** True while the visit's dials have a gesture open on a chapter. */
    bool gestureOpen() const noexcept                { return gesture; }

    /** True while the visit's gesture is open on this chapter. */
    bool isOpenOn (const Chapter& chapter) const noexcept  { return gesture && visitChapter == &chapter; }

    // What the dials stand at.
    juce::int32 gapSteps() const noexcept            { return spacingSteps; }
    juce::int64 gapNow() const noexcept              { return gapLengthNow; }
    double denoiseAmount() const noexcept            { return denoise; }
    double deplosiveAmount() const noexcept          { return deplosive; }

private:
    void clearState();
    void openGesture();
    void armDial (int dial);
    void turnDial (int dial, int steps, double rate);
    void turnVolume (int steps);
    void turnSpacing (int steps, double rate);
    void clickDial (int dial);
    void onCapturedRange (juce::int64 from, juce::int64 to, const std::function<void()>& action);

    FlowHost& host;
    Recorder& recorder;
    Session& session;
    const Keymap& keymap;
    const MasterSettings& master;

    juce::Component::SafePointer<juce::CallOutBox> box;
    juce::Component::SafePointer<EditBar> bar;
    juce::int64 visitFrom = 0, visitTo = 0;
    Baseline baseline;
    bool gesture = false;
    Chapter* visitChapter = nullptr;
    std::vector<Segment> gapSegments;
    juce::int64 gapLength = 0;
    juce::int64 gapLengthNow = -1;
    juce::int32 spacingSteps = 0;
    juce::String spacingFailureShown;   // said once per arming, not at every notch
    double denoise = 0.0, deplosive = 0.0;
    juce::int32 pendingRender = 0;

    JUCE_DECLARE_NON_COPYABLE (EditBarVisit)
};

} // namespace lk
