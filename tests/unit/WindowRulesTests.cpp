// The main window's small rules as pure figures: the keys while a job runs, the
// disk watchdog's limit, the autosave's pace, the gain wheel and the kind cycle.

#include <gtest/gtest.h>

#include "Keymap.h"
#include "Recorder.h"
#include "WindowRules.h"

using lk::windowrules::KeyAnswer;

TEST (WindowRules, KeysWhileBusyFollowTheMaskAndUnboundKeysPassThrough)
{
    struct Case { lk::Action action; KeyAnswer idle, busy; };
    const Case table[] = {
        { lk::playStop,        KeyAnswer::run,  KeyAnswer::run },
        { lk::punchAndRoll,    KeyAnswer::run,  KeyAnswer::swallow },
        { lk::record,          KeyAnswer::run,  KeyAnswer::swallow },
        { lk::keepTake,        KeyAnswer::run,  KeyAnswer::run },
        { lk::abandonTake,     KeyAnswer::run,  KeyAnswer::run },
        { lk::deleteSelection, KeyAnswer::run,  KeyAnswer::swallow },
        { lk::roomTone,        KeyAnswer::run,  KeyAnswer::swallow },
        { lk::selectAll,       KeyAnswer::run,  KeyAnswer::swallow },
        { lk::undo,            KeyAnswer::run,  KeyAnswer::swallow },
        { lk::redo,            KeyAnswer::run,  KeyAnswer::swallow },
        { lk::zoomIn,          KeyAnswer::run,  KeyAnswer::run },
        { lk::zoomOut,         KeyAnswer::run,  KeyAnswer::run },
        { lk::fitChapter,      KeyAnswer::run,  KeyAnswer::run },
        { lk::fitSelection,    KeyAnswer::run,  KeyAnswer::run },
        { lk::none,            KeyAnswer::pass, KeyAnswer::pass },
    };

    for (const auto& c : table)
    {
        EXPECT_EQ (lk::windowrules::keyAnswer ((int) c.action, false), c.idle) << "action " << (int) c.action;
        EXPECT_EQ (lk::windowrules::keyAnswer ((int) c.action, true), c.busy) << "action " << (int) c.action;
    }

    EXPECT_EQ (lk::windowrules::keyAnswer (-1, true), KeyAnswer::pass);
    EXPECT_EQ (lk::windowrules::keyAnswer (99, false), KeyAnswer::pass);
}

TEST (WindowRules, TheDiskWatchdogStopsUnder30MiBButNotOnAVolumeThatWillNotSay)
{
    EXPECT_FALSE (lk::windowrules::diskTooFullToGoOn (0));
    EXPECT_TRUE (lk::windowrules::diskTooFullToGoOn (1));
    EXPECT_TRUE (lk::windowrules::diskTooFullToGoOn (29 * 1048576));
    EXPECT_TRUE (lk::windowrules::diskTooFullToGoOn (31457279));
    EXPECT_FALSE (lk::windowrules::diskTooFullToGoOn (31457280));
    EXPECT_FALSE (lk::windowrules::diskTooFullToGoOn (31 * 1048576));

    // A take that may start has room for the watchdog to stop it later.
    EXPECT_FALSE (lk::Recorder::roomToStartTake (lk::windowrules::diskNearlyFull));
}

namespace
{
/** Runs the cadence over a list of edit signatures and gives the ticks that saved. */
std::vector<int> savingTicks (const std::vector<juce::int32>& signatures)
{
    lk::windowrules::AutosavePace pace;
    std::vector<int> saved;

    for (int t = 0; t < (int) signatures.size(); ++t)
    {
        if (lk::windowrules::autosaveDue (pace, signatures[(size_t) t]))
        {
            saved.push_back (t);
            pace.lastSaved = signatures[(size_t) t];   // the save worked
        }
    }

    return saved;
}
} // namespace

TEST (WindowRules, AutosaveWaitsForASecondOfQuietOrFiveSecondsOfEditing)
{
    // One edit on tick 0, then nothing: saved on the 20th quiet tick after it.
    EXPECT_EQ (savingTicks (std::vector<juce::int32> (60, 7)), (std::vector<int> { 20 }));

    // An edit on every tick for 7 s: the 100th dirty tick saves, and again 100 later.
    std::vector<juce::int32> busy;

    for (int t = 0; t < 140; ++t)
        busy.push_back (t + 1);

    EXPECT_EQ (savingTicks (busy), (std::vector<int> { 99 }));

    // A save that fails is tried again on every quiet tick until it works.
    lk::windowrules::AutosavePace pace;
    int tries = 0;

    for (int t = 0; t < 25; ++t)
        tries += lk::windowrules::autosaveDue (pace, 3) ? 1 : 0;

    EXPECT_EQ (tries, 5);
}

TEST (WindowRules, TheGainWheelLandsOnWholeHundredthsBetweenZeroAndTwo)
{
    struct Case { float gain, delta, expected; };
    const Case table[] = {
        { 1.0f, 0.013f, 1.01f }, { 1.0f, -0.004f, 1.0f }, { 1.99f, 0.05f, 2.0f }, { 2.0f, 0.3f, 2.0f },
        { 0.02f, -0.05f, 0.0f }, { 0.0f, -1.0f, 0.0f }, { 0.5f, 0.255f, 0.76f },
    };

    for (const auto& c : table)
    {
        const auto g = lk::windowrules::nudgedGain (c.gain, c.delta);
        EXPECT_FLOAT_EQ (g, c.expected) << c.gain << " + " << c.delta;
        EXPECT_FLOAT_EQ (g * 100.0f, std::round (g * 100.0f));
    }
}

TEST (WindowRules, KindStepsVoiceMusicSfxFoleyAndBack)
{
    EXPECT_EQ (lk::windowrules::nextKind (0), 1);
    EXPECT_EQ (lk::windowrules::nextKind (1), 2);
    EXPECT_EQ (lk::windowrules::nextKind (2), 3);
    EXPECT_EQ (lk::windowrules::nextKind (3), 0);
    EXPECT_EQ (lk::windowrules::nextKind (7), 0);
}
