// The self-check's section "can you actually reach the fades".

#include "SelfTest.h"

#include "Menus.h"
#include "WaveView.h"

#include <memory>

//==============================================================================
// 40
void lk::SelfTest::fadeMenuReachable()
{
    heading ("can you actually reach the fades");

    // The Effects menu's own rules, for fixed states of the window.
    const auto rules = [] (bool idle, bool panel, bool audio, bool selection)
    {
        // One flag drives both audioInReach and anyRaw, so these states never have one without the
        // other.
        MenuRules r;
        r.idle = idle;
        r.panelOpen = panel;
        r.audioInReach = audio;
        r.hasSel = selection;
        r.anyRaw = audio;
        return r;
    };

    const auto a = rules (true, false, true, false);
    const auto b = rules (true, false, true, true);
    // The selection stays on here and in d, so the panel or the running transport is the one thing
    // that can grey the fades.
    const auto c = rules (true, true, true, true);
    const auto cNoSelection = rules (true, true, true, false);
    const auto d = rules (false, false, true, true);
    const auto e = rules (true, false, false, false);

    check (! a.fades(), "with no selection the fades are greyed: a fade needs a stretch to happen over");
    check (a.reason().isNotEmpty(), "and the menu says why, at the top, because a greyed item cannot: \"" + a.reason() + "\"");
    // The second set of rules has a selection but no audio, which shows that the fades depend on
    // the selection and not on there being sound under it.
    check (b.fades() && rules (true, false, false, true).fades(),
           "a selection is all they ever needed -- not a clip, not a particular kind of lane, not raw audio");
    check (b.reason().isEmpty(),
           "and with everything available the menu says nothing, rather than carrying a line explaining a state nobody is in");
    check (! c.fades(),
           "they go grey while the mastering page or a plugin window is open, because that is another edit waiting to happen");
    // Two things block the fades in this state, the open panel and the missing selection, and the
    // panel has to win. The check looks for the word itself, so rewording the menu's reason can
    // break it; the same goes for "transport" below.
    check (cNoSelection.reason().contains ("panel"),
           "and the menu says THAT rather than talking about selections -- the reason given is the one actually stopping you: \""
               + cNoSelection.reason() + "\"");
    check (! d.fades(), "and while the transport is running");
    check (d.reason().contains ("transport"), "which is also what it says: \"" + d.reason() + "\"");

    // A real drag on an empty Music lane makes the selection the fades wait for.
    auto session = std::make_unique<Session>();

    // The lane below uses track 1, the second one, so two tracks must exist first.
    while (session->trackCount() < 2)
        session->addTrack();

    session->track (1).kind = Music;
    auto recorder = std::make_unique<Recorder> (*session);
    TimelineView timeline { 0, 512.0 };
    auto lane = std::make_unique<WaveView> (session->track (1).chapter, *recorder, timeline);
    // The component is never shown, so it gets its size by hand. The drag below, from x 120 to 330
    // at y 79, stays inside these bounds.
    lane->setBounds (lane->getX(), lane->getY(), 600, 159);
    lane->timelineLength = [s = session.get()]
    {
        // At least 30 s at 44.1 kHz, so the timeline has length even when the chapters are empty.
        // The lambda holds a plain pointer to the session, which must therefore outlive the lane.
        juce::int64 longest = 1323000;

        for (int i = 0; i < s->trackCount(); ++i)
            longest = std::max (longest, s->track (i).chapter.length());

        return longest;
    };

    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    // The handlers are called directly, and the selection is read back from the recorder with no
    // mouse-up sent, so it has to be set during the drag itself.
    lane->mouseDown (mouseEventAt (*lane, { 120, 79 }, left));
    lane->mouseDrag (mouseEventAt (*lane, { 330, 79 }, left));

    const auto from = recorder->selectionStart, to = recorder->selectionEnd;
    check (to > from, "dragging across a lane makes a selection, which is what the menu is waiting for");
    check (from < to, "running from " + juce::String (from) + " to " + juce::String (to));
    check (rules (true, false, false, to > from).fades(),
           "and with that selection in hand the menu offers all three -- so a greyed Fade in means no selection, not a "
           "missing feature");

    // b's reason was checked to be empty, so this requires a non-empty one when there is neither
    // audio nor a selection.
    check (e.reason() != b.reason(),
           "the menu's own reason changes as the session does, which is what a window watching for staleness has to be "
           "able to notice");

    // Users go before what they use: the lane refers to the recorder and the session, and the
    // recorder to the session.
    lane.reset();
    recorder.reset();
    session.reset();
}

