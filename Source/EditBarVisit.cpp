/*
 * Runs one visit to the edit bar: takes the range when the bar opens, turns its callbacks into
 * chapter edits and recorder selections, and ends by keeping or dropping the edits. show wires the
 * bar; the first armed or clicked dial opens a gesture on the focused chapter, and later dials go
 * on in the same one. finish closes that gesture with its edits in place, while abandon takes them
 * back. `visitFrom` and `visitTo` are the range the dials share, and a Spacing turn moves its end.
 * The bar can go before the visit does, so the dial code checks `bar` before writing to it.
 */
#include "EditBarVisit.h"

#include <cmath>

namespace lk
{

EditBarVisit::EditBarVisit (FlowHost& h, Recorder& r, Session& s, const Keymap& k, const MasterSettings& m)
    : host (h), recorder (r), session (s), keymap (k), master (m)
{
}

EditBarVisit::~EditBarVisit() = default;

//==============================================================================
void EditBarVisit::show (juce::Point<int> screenPoint)
{
    auto* chapter = host.focusedChapter();

    // A visit edits the chapter and moves the selection, so it opens only with the recorder
    // stopped, the host idle and a chapter in focus.
    if (recorder.state.load() != Stopped || ! host.isIdle() || chapter == nullptr)
        return;

    const auto hasSel = recorder.selectionStart < recorder.selectionEnd;
    const auto from = hasSel ? recorder.selectionStart : recorder.cursor.load();
    const auto to = hasSel ? recorder.selectionEnd : from;
    double gainDb = 0.0;

    {
        const juce::ScopedLock sl (chapter->lock);
        juce::int64 pos = 0;

        // `pos` is the running start of each segment, and the test is half open, so a point on a
        // join belongs to the later clip. Past the last clip gainDb stays 0.
        for (const auto& segment : chapter->segments)
        {
            if (from >= pos && from < pos + segment.len)
            {
                // A linear 0.5 gives about -6 dB. Zero and below have no logarithm and take the
                // -100 floor.
                gainDb = segment.gain > 0.0f ? juce::jmax (-100.0, 20.0 * std::log10 ((double) segment.gain)) : -100.0;
                break;
            }

            pos += segment.len;
        }
    }

    const auto rate = juce::jmax (chapter->rate, 1.0);
    const auto pauseSeconds = (double) (to - from) / rate;
    auto made = std::make_unique<EditBar> (pauseSeconds, gainDb, hasSel);

    // A visit still open from an earlier bar is thrown away before this one starts.
    abandon();
    clearState();

    const auto canPaste = commands.canPaste != nullptr && commands.canPaste();
    made->canPaste = canPaste;
    made->pasteButton.setEnabled (canPaste);
    made->values[EditBar::Spacing] = juce::String (pauseSeconds, 2) + " s";

    // The commands reach the window through what the owner set, looked up at the click.
    const auto run = [this] (std::function<void()> Commands::* command)
    {
        return [this, command]
        {
            if (auto& f = commands.*command)
                f();
        };
    };

    made->onDelete = run (&Commands::deleteRange);
    made->onRoomTone = run (&Commands::roomTone);
    made->onRerecord = run (&Commands::rerecord);
    made->onExport = [this, from, to]
    {
        if (commands.exportRange != nullptr)
            commands.exportRange (from, to);
    };
    made->onCut = [this, from, to, cut = run (&Commands::cut)] { onCapturedRange (from, to, cut); };
    made->onCopy = [this, from, to, copy = run (&Commands::copy)] { onCapturedRange (from, to, copy); };
    made->onPaste = [this, from, to, paste = run (&Commands::paste)] { onCapturedRange (from, to, paste); };
    made->onArm = [this, from, to] (EditBar::Dial dial)
    {
        if (dial == 0)
        {
            flushPendingRender();
            return;
        }

        openGesture();
        visitFrom = from;
        visitTo = to;
        armDial ((int) dial);
    };
    made->onDialClick = [this, from, to] (EditBar::Dial dial)
    {
        // An open gesture keeps its range, so a repair right after a Spacing turn covers the pause
        // at its new length.
        if (! gesture)
        {
            openGesture();
            visitFrom = from;
            visitTo = to;
        }

        clickDial ((int) dial);
    };
    made->onTurn = [this, rate] (EditBar::Dial dial, int steps) { turnDial ((int) dial, steps, rate); };
    made->onKey = [this] (const juce::KeyPress& press) { return key (press); };
    made->onDone = [this] { finish(); };

    bar = made.get();
    box = &host.showCallOut (std::move (made), screenPoint);

    if (bar != nullptr)
        bar->grabKeyboardFocus();
}

void EditBarVisit::clearState()
{
    pendingRender = 0;
    visitFrom = visitTo = 0;
    gapSegments.clear();
    gapLength = 0;
    baseline = {};
    // -1 means no turn yet; 0 can't serve, as it is a valid length for a pause closed up.
    gapLengthNow = -1;
    spacingSteps = 0;
    spacingFailureShown.clear();
    denoise = 0.0;
    deplosive = 0.0;
}

void EditBarVisit::openGesture()
{
    if (gesture)
        return;

    visitChapter = host.focusedChapter();

    if (visitChapter == nullptr)
        return;

    visitChapter->beginGesture();
    gesture = true;
}

void EditBarVisit::armDial (int dial)
{
    spacingSteps = 0;
    gapLengthNow = -1;
    spacingFailureShown.clear();

    if (dial == EditBar::Spacing && visitChapter != nullptr)
    {
        // These segments go to setGapLength on every turn, so a new length is made from the pause
        // as it was armed, not from the last turn's result.
        gapSegments = visitChapter->extract (visitFrom, visitTo);
        gapLength = 0;

        for (const auto& segment : gapSegments)
            gapLength += segment.len;
    }
}

void EditBarVisit::turnDial (int dial, int steps, double rate)
{
    if (! gesture || visitChapter == nullptr || steps == 0)
        return;

    if (dial == EditBar::Volume)
        turnVolume (steps);
    else if (dial == EditBar::Spacing)
        turnSpacing (steps, rate);
}

void EditBarVisit::turnVolume (int steps)
{
    auto change = (double) steps * 0.5;
    bool atCeiling = false;
    float peak = 0.0f;

    // Mastered audio is held under the limiter's ceiling; raw audio and cuts are never limited.
    if (change > 0.0 && visitChapter->masteredPeak (visitFrom, visitTo, peak))
    {
        auto peakDb = peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -100.0;

        if (peakDb <= -100.0)
            peakDb = -100.0;

        // With a ceiling of -3 and a peak of -3.2, headroom is 0.2, so a step of +0.5 becomes +0.2
        // and raises the warning. A peak already over the ceiling gives a negative headroom, held
        // at 0 so that turning up never turns down.
        const auto headroom = master.ceiling - peakDb;

        if (change > headroom)
        {
            change = juce::jmax (headroom, 0.0);
            atCeiling = true;
        }
    }

    // Done before the early return, so the warning shows even when there is no gain left to add.
    // An empty note clears it on the next turn that fits.
    if (bar != nullptr)
    {
        const auto note = atCeiling ? "at the " + juce::String (master.ceiling, 1)
                                          + " dB ceiling -- any louder and the master fails ACX"
                                    : juce::String();

        if (bar->warning != note)
        {
            bar->warning = note;
            bar->repaint();
        }
    }

    if (change == 0.0)
        return;

    const auto now = visitChapter->adjustGain (visitFrom, visitTo, change);

    if (bar != nullptr)
    {
        bar->values[EditBar::Volume] = (now > 0.049 ? "+" : "") + juce::String (now, 1) + " dB";
        bar->repaint();
    }

    host.chapterEdited();
}

void EditBarVisit::turnSpacing (int steps, double rate)
{
    spacingSteps += steps;
    const auto step = (juce::int64) std::lround (rate * 0.1);
    // At rate 44100 a step is 4410 samples, 0.1 s. A pause of 22050 samples at 3 steps wants 22050
    // + 13230 = 35280, or 0.8 s; at -6 steps it wants -4410, held at 0.
    const auto wanted = gapLength + (juce::int64) spacingSteps * step;
    const auto newLength = juce::jmax<juce::int64> (wanted, 0);
    // What the chapter holds now: the armed length before the first turn, then the last length
    // set.
    const auto oldLength = gapLengthNow < 0 ? gapLength : gapLengthNow;

    // A failure may come after the pause was put back, so the whole list as it was
    // before the turn goes back too: the dial and the chapter never disagree.
    const auto before = visitChapter->snapshot();
    juce::String error;

    if (! setGapLength (*visitChapter, host.sessionFolder(), visitFrom, gapSegments, oldLength, newLength, error))
    {
        if (Chapter::textOf (visitChapter->snapshot()) != Chapter::textOf (before))
            visitChapter->splice (0, visitChapter->length(), before);

        // The refused steps are taken back, so the next turn counts from the length still in
        // place.
        spacingSteps -= steps;

        // No room tone is the dial's to say; any other failure (a take that did not read,
        // a full disk) is the user's to know, and the dial keeps the length it still has.
        if (error == noRoomToneToStretch)
        {
            if (bar != nullptr)
            {
                bar->values[EditBar::Spacing] = "no room tone";
                bar->repaint();
            }
        }
        else if (error.isNotEmpty() && error != spacingFailureShown)
        {
            // One scroll can send many events; remembering the last text keeps a repeated failure
            // from opening an alert for each.
            spacingFailureShown = error;
            host.showAlert (juce::MessageBoxIconType::WarningIcon, "Could not do that", error);
        }

        return;
    }

    gapLengthNow = newLength;
    visitTo = visitFrom + newLength;
    const auto start = juce::jmax<juce::int64> (visitFrom, 0);

    if (wanted > 0)
        recorder.setSelection (start, juce::jmax<juce::int64> (visitFrom + newLength, 0));
    else
        recorder.clearSelection();

    recorder.setCursor (start);
    recorder.sendChangeMessage();

    if (bar != nullptr)
    {
        bar->values[EditBar::Spacing] = juce::String ((double) newLength / juce::jmax (rate, 1.0), 2) + " s";
        bar->repaint();
    }

    host.chapterEdited();
}

void EditBarVisit::clickDial (int dial)
{
    if (dial == EditBar::Noise)
    {
        // Clicks give 6, 12, 18 and 24 dB, and a fifth does nothing. The test sits a little under
        // the limit to allow for floating point.
        if (denoise >= 23.9)
            return;

        denoise = juce::jmin (denoise + 6.0, 24.0);

        if (bar != nullptr)
            bar->values[EditBar::Noise] = "-" + juce::String (juce::roundToInt (denoise)) + " dB";
    }
    else if (dial == EditBar::Plosive)
    {
        if (deplosive >= 0.999)
            return;

        deplosive = juce::jmin (deplosive + 0.3, 1.0);

        if (bar != nullptr)
            bar->values[EditBar::Plosive] = juce::String (std::lround (deplosive * 100.0)) + "%";
    }
    else
    {
        return;
    }

    pendingRender = dial;
    flushPendingRender();
}

void EditBarVisit::flushPendingRender()
{
    if (pendingRender == 0)
        return;

    // Cleared first, so a render that fails isn't tried again by the flush in finish.
    pendingRender = 0;
    auto* chapter = host.focusedChapter();

    if (chapter == nullptr)
        return;

    // Putting the baseline back first keeps strengths from stacking: a second Noise click renders
    // 12 dB from the audio as it was, not on top of the 6 dB result.
    if (! baseline.segments.empty() && baseline.start == visitFrom && baseline.end == visitTo)
        chapter->splice (visitFrom, visitTo, baseline.segments);
    else
        baseline = { visitFrom, visitTo, chapter->extract (visitFrom, visitTo) };

    // Both repairs are rendered from the baseline in turn, so each dial shows what is applied.
    juce::String error;
    // Both run on each click, a dial not yet used at strength 0, because restoring the baseline
    // took out the other repair too.
    auto ok = denoiseRange (*chapter, host.sessionFolder(), visitFrom, visitTo, denoise, error);

    if (ok)
        ok = deplosiveRange (*chapter, host.sessionFolder(), visitFrom, visitTo, deplosive, error);

    // The first repair may have gone in before the second failed, so the range goes back whole.
    if (! ok)
        chapter->splice (visitFrom, visitTo, baseline.segments);

    if (bar != nullptr)
        bar->repaint();

    if (! ok && error.isNotEmpty())
        host.showAlert (juce::MessageBoxIconType::WarningIcon, "Could not do that", error);

    host.chapterEdited();
}

void EditBarVisit::onCapturedRange (juce::int64 from, juce::int64 to, const std::function<void()>& action)
{
    // The commands work on the selection: the bar's range, as the Spacing dial left it
    // when it changed the range, else as it was captured when the bar opened.
    if (gesture)
    {
        from = visitFrom;
        to = visitTo;
    }

    if (from < to)
        recorder.setSelection (from, to);
    else
    {
        recorder.clearSelection();
        recorder.setCursor (juce::jmax<juce::int64> (from, 0));
    }

    action();
}

bool EditBarVisit::key (const juce::KeyPress& press)
{
    if (keymap.find (press) != playStop)
        return false;

    if (recorder.state.load() != Stopped)
    {
        host.stopPlayback();
        return true;
    }

    recorder.play();
    return true;
}

void EditBarVisit::finish()
{
    // The order counts: a pending render must land inside the gesture, and clearState would wipe
    // `pendingRender` and the range it needs.
    flushPendingRender();
    endGesture();
    clearState();
    bar = nullptr;

    if (auto* shown = box.getComponent())
        shown->dismiss();

    box = nullptr;
}

void EditBarVisit::endGesture()
{
    if (gesture && visitChapter != nullptr)
    {
        // Just the flag is cleared, under the same lock show takes to read the segments; the edits
        // stay, unlike in abandon.
        const juce::ScopedLock sl (visitChapter->lock);
        visitChapter->gestureOpen = false;
    }

    visitChapter = nullptr;
    gesture = false;
}

void EditBarVisit::abandon()
{
    // show calls this without asking, so a visit with no gesture must pass through without telling
    // the host of an edit.
    if (! gesture)
        return;

    if (visitChapter != nullptr)
    {
        visitChapter->abandonGesture();

        // The chapter is as the history already holds it: no step for the visit.
        for (int i = 0; i < session.trackCount(); ++i)
            if (&session.track (i).chapter == visitChapter)
                session.takeAsSeen (i);
    }

    visitChapter = nullptr;
    gesture = false;
    host.chapterEdited();
    host.remeasure (false);
    clearState();
}

void EditBarVisit::dismiss()
{
    // A bar still up goes with the window, and nothing it is told later reaches it.
    if (auto* shown = bar.getComponent())
    {
        // These closures hold `this`, and the bar may live on for a moment after dismiss, so they
        // go first. Unlike in finish, nothing is rendered and the gesture is not closed here.
        shown->onDelete = shown->onRoomTone = shown->onRerecord = shown->onCut = shown->onCopy = shown->onPaste
            = shown->onExport = {};
        shown->onTurn = {};
        shown->onArm = shown->onDialClick = {};
        shown->onDone = {};
        shown->onKey = {};
    }

    if (auto* shown = box.getComponent())
        shown->dismiss();
}

} // namespace lk
