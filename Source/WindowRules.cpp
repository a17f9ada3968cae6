/*
 * Each answer comes from the arguments alone, except the autosave's, whose counters live between
 * ticks in the caller's AutosavePace.
 */
#include "WindowRules.h"

#include "Keymap.h"

#include <cmath>

namespace lk
{
namespace windowrules
{

KeyAnswer keyAnswer (int action, bool busy) noexcept
{
    static_assert (numActions <= 32, "every action needs its own bit in busyKeys");

    // Must come before the shift below, which is undefined for a negative count.
    if (action < 0 || action >= numActions)
        return KeyAnswer::pass;

    if (busy && (busyKeys & (1u << (juce::uint32) action)) == 0)
        return KeyAnswer::swallow;

    return KeyAnswer::run;
}

bool diskTooFullToGoOn (juce::int64 bytesFree) noexcept
{
    return bytesFree >= 1 && bytesFree < diskNearlyFull;
}

bool autosaveDue (AutosavePace& pace, juce::int32 n) noexcept
{
    if (n == pace.lastSeen)
    {
        ++pace.quietTicks;
    }
    else
    {
        pace.lastSeen = n;
        pace.quietTicks = 0;
    }

    if (n == pace.lastSaved)
    {
        pace.dirtyTicks = 0;
        return false;
    }

    // The old count is compared, so 99 makes the 100th dirty tick due. quietTicks keeps its value,
    // so an unchanged session stays due every tick until lastSaved matches.
    const auto due = pace.dirtyTicks++ > 98 || pace.quietTicks >= 20;

    if (due)
        pace.dirtyTicks = 0;

    return due;
}

float nudgedGain (float gain, float delta) noexcept
{
    const auto k = (int) std::lround ((delta + gain) * 100.0f);
    return (float) juce::jlimit (0, 200, k) / 100.0f;
}

int nextKind (int kind) noexcept
{
    // 3 and anything out of range give 0.
    return kind >= 0 && kind < 3 ? kind + 1 : 0;
}

} // namespace windowrules
} // namespace lk
