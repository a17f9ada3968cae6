#include "Controls.h"

namespace lk
{

int twoWayButton (int result, bool remapped) noexcept
{
    if (! remapped)
        return result == 0 ? 0 : 1;

    // (result + 1) mod 2, the remainder taking the sign of result + 1: a raw 1 is the
    // first button, a raw 0 (also what a dismissed box gives) the second.
    return (int) (((long long) result + 1) % 2) == 0 ? 0 : 1;
}

void answerTwoWay (int result, bool remapped, const std::function<void()>& onFirst,
                   const std::function<void()>& onSecond)
{
    const auto& action = twoWayButton (result, remapped) == 0 ? onFirst : onSecond;

    if (action != nullptr)
        action();
}

} // namespace lk
