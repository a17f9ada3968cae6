// The shared questions: how the answer of a two-button box picks the action
// that runs.

#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace lk
{

/** True where the platform's two-button box reports its own codes instead of the
    clicked button's index: JUCE's Linux alert answers an OK / Cancel pair with 1 for
    the first button and 0 for the second. */
#if JUCE_LINUX
constexpr bool twoWayResultRemapped = true;
#else
constexpr bool twoWayResultRemapped = false;
#endif

/** The button a two-button box's result names: 0 the first, 1 the second (a dismissed
    box reads as the second). */
int twoWayButton (int result, bool remapped) noexcept;

/** Runs the action of the button the result names; an empty action does nothing. */
void answerTwoWay (int result, bool remapped, const std::function<void()>& onFirst,
                   const std::function<void()>& onSecond);

} // namespace lk
