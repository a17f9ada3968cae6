// The self-check's sections: The Effects menu's rules.

#include "SelfTest.h"

#include "Menus.h"
#include "WaveView.h"

#include <memory>

namespace lk
{

//==============================================================================
// 40
void SelfTest::fadeMenuReachable()
{
    heading ("can you actually reach the fades");

    // The Effects menu's own rules, for fixed states of the window.
    const auto rules = [] (bool idle, bool panel, bool audio, bool selection)
    {
        MenuRules r;
        r.idle = idle;
        r.panelOpen = panel;
        r.audioInReach = audio;
        r.hasSel = selection;
        // Raw audio goes along with audio in reach here. effectsMenuOffers sets the two
        // separately.
        r.anyRaw = audio;
        return r;
    };

    // Each state isolates a cause: a lacks only the selection, b lacks nothing, c has a panel
    // open, d has the transport running, and e has neither audio nor selection. cNoSelection has
    // two obstacles at once, to show which one the menu names.
    const auto a = rules (true, false, true, false);
    const auto b = rules (true, false, true, true);
    const auto c = rules (true, true, true, true);
    const auto cNoSelection = rules (true, true, true, false);
    const auto d = rules (false, false, true, true);
    const auto e = rules (true, false, false, false);

    check (! a.fades(), "with no selection the fades are greyed: a fade needs a stretch to happen over");
    check (a.reason().isNotEmpty(), "and the menu says why, at the top, because a greyed item cannot: \"" + a.reason() + "\"");
    check (b.fades() && rules (true, false, false, true).fades(),
           "a selection is all they ever needed -- not a clip, not a particular kind of lane, not raw audio");
    check (b.reason().isEmpty(),
           "and with everything available the menu says nothing, rather than carrying a line explaining a state nobody is in");
    check (! c.fades(),
           "they go grey while the mastering page or a plugin window is open, because that is another edit waiting to happen");
    // Both the open panel and the missing selection apply, and the panel must win: making a
    // selection would not bring the fades back while it is open.
    check (cNoSelection.reason().contains ("panel"),
           "and the menu says THAT rather than talking about selections -- the reason given is the one actually stopping you: \""
               + cNoSelection.reason() + "\"");
    // d has audio and a selection, so the running transport is the only thing left to refuse.
    check (! d.fades(), "and while the transport is running");
    check (d.reason().contains ("transport"), "which is also what it says: \"" + d.reason() + "\"");

    // A real drag on an empty Music lane makes the selection the fades wait for.
    auto session = std::make_unique<Session>();

    // The test works on track index 1, so at least two tracks must exist.
    while (session->trackCount() < 2)
        session->addTrack();

    session->track (1).kind = Music;
    auto recorder = std::make_unique<Recorder> (*session);
    TimelineView timeline { 0, 512.0 };
    auto lane = std::make_unique<WaveView> (session->track (1).chapter, *recorder, timeline);
    lane->setBounds (lane->getX(), lane->getY(), 600, 159);
    // The lanes here are empty, so without a floor the timeline would have no length to drag
    // across. 1323000 samples is 30 seconds at 44100. The lambda holds a plain pointer to the
    // session, so the lane must not outlive it.
    lane->timelineLength = [s = session.get()]
    {
        juce::int64 longest = 1323000;

        for (int i = 0; i < s->trackCount(); ++i)
            longest = std::max (longest, s->track (i).chapter.length());

        return longest;
    };

    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    // The events go straight to the lane's handlers. y = 79 is about the middle of its 159 pixels,
    // and the drag covers 210 pixels to the right.
    lane->mouseDown (mouseEventAt (*lane, { 120, 79 }, left));
    lane->mouseDrag (mouseEventAt (*lane, { 330, 79 }, left));

    // The lane writes its selection into the recorder, so that is where it is read. No mouseUp has
    // been sent, so the selection must already be there during the drag.
    const auto from = recorder->selectionStart, to = recorder->selectionEnd;
    check (to > from, "dragging across a lane makes a selection, which is what the menu is waiting for");
    check (from < to, "running from " + juce::String (from) + " to " + juce::String (to));
    // Passes the dragged selection to the rules with no audio in reach, tying the lane's result to
    // the menu's decision.
    check (rules (true, false, false, to > from).fades(),
           "and with that selection in hand the menu offers all three -- so a greyed Fade in means no selection, not a "
           "missing feature");

    // b's reason is empty, so this also requires e to give one.
    check (e.reason() != b.reason(),
           "the menu's own reason changes as the session does, which is what a window watching for staleness has to be "
           "able to notice");

    // Taken down in reverse order of building: the lane uses the recorder and the session, and the
    // recorder uses the session.
    lane.reset();
    recorder.reset();
    session.reset();
}

// 85
void SelfTest::effectsMenuOffers()
{
    heading ("what the Effects menu offers, and when");

    // Unlike the helper in fadeMenuReachable, this one takes raw audio as its own flag, so a
    // chapter with audio but nothing left to master can be described.
    const auto state = [] (bool idle, bool panel, bool audio, bool selection, bool raw)
    {
        MenuRules r;
        r.idle = idle;
        r.panelOpen = panel;
        r.audioInReach = audio;
        r.hasSel = selection;
        r.anyRaw = raw;
        return r;
    };

    // Idle with no panel open, and everything else off. What is offered in this state depends on
    // neither audio nor selection.
    const auto empty = state (true, false, false, false, false);
    check (empty.scan(), "Scan for plugins is available on an empty chapter -- it is how a narrator sets the program up, "
                         "and that happens before anything is recorded");
    check (empty.effect(), "and so are the effects themselves: a greyed plugin name explains nothing, and in Zor an empty "
                           "FOCUSED track greyed every one of them while a recording sat in view on the lane above. Apply "
                           "does the refusing, and says which lane it means");
    check (! empty.master() && ! empty.acxTest(),
           "while Master and the ACX test are not, because they act at once and have nothing to act on");
    check (! empty.repairs(), "nor the repairs, which act on a selection");

    const auto recorded = state (true, false, true, false, true);
    check (recorded.scan() && recorded.effect() && recorded.master() && recorded.acxTest(),
           "with a recording, all of those are available");
    check (! recorded.repairs(), "and the repairs still wait for a selection");
    // Differs from recorded only in the selection, so that alone must turn the repairs on.
    check (state (true, false, true, true, true).repairs(), "which is what turns them on");

    // Audio in reach with none of it raw: master() must follow the raw flag, while acxTest() must
    // not.
    const auto mastered = state (true, false, true, false, false);
    check (! mastered.master(), "Master greys out when there is nothing raw left to master");
    check (mastered.acxTest() && mastered.effect(),
           "but testing and the effects do not depend on that -- a plugin is for fixing audio, mastered or not");

    // The focused lane is empty; the audio in reach is on another lane.
    check (state (true, false, true, false, true).effect(),
           "and an effect still opens when the focused lane is empty, which is the case that made every plugin look broken");

    // Lists each offer by hand. A new one added to MenuRules has to be added here too, or the two
    // checks below will not cover it.
    const auto nothing = [] (const MenuRules& r)
    {
        return ! r.scan() && ! r.effect() && ! r.master() && ! r.acxTest() && ! r.repairs() && ! r.fades();
    };

    // The other flags are all favourable, so the refusal can come only from the transport. The
    // next check does the same for the open panel.
    check (nothing (state (false, false, true, true, true)), "nothing is offered while the transport is running");
    check (nothing (state (true, true, true, true, true)), "nor while a page or a plugin window is already open");
}

} // namespace lk
