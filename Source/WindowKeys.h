// The key every editor window closes on.
//
// Threads: message thread only (key events arrive there).

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lk
{

/** Escape with none of shift, control, alt or command held. */
inline bool isPlainEscape (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return key.getKeyCode() == juce::KeyPress::escapeKey
        && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
}

} // namespace lk
