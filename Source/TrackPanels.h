// The two call-out panels of the track buttons, each a sentence built from rows
// of numbered chips: the immersion panel ("Record track [chips] while playing
// track(s) [chips] in output.") that edits the session's immersion settings at
// once, and the mixdown panel ("Mix track(s) [chips] down into one.") that only
// reports the chosen tracks.
//
// The panels hold the session by reference and were built from the tracks that
// existed when they opened: every use of a track index is checked against the
// session's present track count, and the window closes a panel whose session it
// replaces (shows() tells it which). Threads: message thread only.

#pragma once

#include "Session.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace lk
{

/** A numbered chip, one per track. A press on a disabled chip still calls onClick:
    the owner decides what to ignore. */
class Chip  : public juce::Component
{
public:
    explicit Chip (int number);
    ~Chip() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** The owner's setter: repaints only when a flag changes. */
    void setFlags (bool selected, bool disabled);

    std::function<void()> onClick;
    int number = 1;
    bool selected = false;
    bool hover = false;
    bool disabled = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Chip)
};

//==============================================================================
/** Which track a take goes into, and which others are heard while recording. Every
    click changes the session at once; OK only asks to be closed. */
class ImmersionPanel  : public juce::Component
{
public:
    explicit ImmersionPanel (Session& session);
    ~ImmersionPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The panel's size for this many tracks: (width, height). */
    static std::pair<int, int> wantedSize (int trackCount);

    /** Brings the switch and the chips into line with the session, then repaints. */
    void refresh();

    /** True when this panel shows that session (and has not been told it is gone). */
    bool shows (const Session& s) const noexcept   { return ! sessionGone && &session == &s; }

    /** The session is about to be replaced: from now on the panel touches nothing of it. */
    void forgetSession() noexcept   { sessionGone = true; }

    std::function<void()> onChange;
    std::function<void()> onClose;

    Session& session;
    juce::TextButton toggle;
    juce::TextButton okButton { "OK" };
    std::vector<std::unique_ptr<Chip>> recordChips;
    std::vector<std::unique_ptr<Chip>> playChips;
    int recordX = 0;
    int playX = 0;
    int playEnd = 0;
    bool sessionGone = false;

private:
    void recordChipClicked (int index);
    void playChipClicked (int index);
    void switchClicked();
    bool anotherTrackPlays() const;
    void changed();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImmersionPanel)
};

//==============================================================================
/** The tracks to mix into one. Nothing changes until Mix is pressed. */
class MixdownPanel  : public juce::Component
{
public:
    explicit MixdownPanel (Session& session);
    ~MixdownPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The panel's size for this many tracks: (width, height). */
    static std::pair<int, int> wantedSize (int trackCount);

    /** The chosen track indices, ascending, among the tracks that still exist. */
    std::vector<int> chosen() const;

    /** The Mix button's state and tooltip from the choice, then a repaint. */
    void refresh();

    bool shows (const Session& s) const noexcept   { return ! sessionGone && &session == &s; }
    void forgetSession() noexcept   { sessionGone = true; }

    std::function<void (std::vector<int>)> onMix;

    Session& session;
    juce::TextButton mixButton { "Mix" };
    std::vector<std::unique_ptr<Chip>> chips;
    int chipsX = 0;
    int chipsEnd = 0;
    bool sessionGone = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixdownPanel)
};

//==============================================================================
/** Closes a call-out box whose panel shows this session. The window calls it before it
    replaces the session: the panel forgets the session at once (the box goes later,
    from the message loop) and is hidden, so nothing is left reading a session that is
    gone. True when the box held such a panel. */
bool dismissCallOutShowing (juce::CallOutBox* box, const Session& session);

} // namespace lk
