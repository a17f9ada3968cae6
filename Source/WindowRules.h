// The main window's small rules, as pure figures: which keys work while a job
// runs, when the disk is too full to go on recording, how the autosave is paced,
// how the gain wheel rounds and how a track's kind steps on. The window follows
// them; the self-check and the tests state them without a window.
//
// Threads: pure functions, callable anywhere.

#pragma once

#include <juce_core/juce_core.h>

namespace lk
{
namespace windowrules
{

/** The actions that still run while a job runs: Play / stop, Keep take, Abandon take,
    Zoom in, Zoom out, Fit the chapter and Fit the selection (bits of Action). */
constexpr juce::uint32 busyKeys = 0x3C19;

/** What a key does: its action runs, it is consumed without effect, or it goes on. */
enum class KeyAnswer
{
    run,
    swallow,
    pass
};

/** The answer for an action (0 up to numActions less one; none or anything else is a
    key bound to nothing). */
KeyAnswer keyAnswer (int action, bool busy) noexcept;

/** Below this much free space a take that is recording is stopped and kept. */
constexpr juce::int64 diskNearlyFull = 31457280;

/** A running take stops when the volume reports from 1 byte up to 30 MiB less one
    free; 0 means the volume does not say, and never stops it. */
bool diskTooFullToGoOn (juce::int64 bytesFree) noexcept;

/** The free-space check while recording runs on every 20th tick. */
constexpr int diskCheckEvery = 20;

/** The autosave's counters, as the window keeps them. */
struct AutosavePace
{
    juce::int32 lastSeen = -1;
    juce::int32 lastSaved = -1;
    juce::int32 quietTicks = 0;
    juce::int32 dirtyTicks = 0;
};

/** One tick of the cadence with the session's edit signature n: true when the window
    should autosave now (after 20 quiet ticks, or on the 100th dirty tick of continuous
    editing). The caller sets lastSaved when the save succeeded. */
bool autosaveDue (AutosavePace& pace, juce::int32 n) noexcept;

/** The gain the wheel lands on: the nearest whole hundredth of gain + delta, 0 to 2. */
float nudgedGain (float gain, float delta) noexcept;

/** Voice, Music, SFX, Foley, then Voice again. */
int nextKind (int kind) noexcept;

} // namespace windowrules
} // namespace lk
