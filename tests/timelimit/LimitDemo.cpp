// The time limits' own test binary, run by tests/timelimit/limits.sh: five short tests
// under a limit of 2 s on each test, and, asked for by name, a test and a step inside a
// test that run past their limits.

#include <gtest/gtest.h>

#include "../TestTimeLimit.h"

#include <chrono>
#include <thread>

namespace
{

// Each runs well inside the limit; the five together run past it. The time is counted
// as the limit counts it, so that on a busy machine too the five together run past it.
void runFor (std::chrono::milliseconds time)
{
    testlimit::CoreClock clock;

    while (clock.advance() < time)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
}

constexpr std::chrono::milliseconds shortRun { 700 };

} // namespace

TEST (Short, one)   { runFor (shortRun); }
TEST (Short, two)   { runFor (shortRun); }
TEST (Short, three) { runFor (shortRun); }
TEST (Short, four)  { runFor (shortRun); }
TEST (Short, five)  { runFor (shortRun); }

TEST (Long, DISABLED_runsPastItsLimit) { runFor (std::chrono::seconds (20)); }

TEST (Long, DISABLED_aStepRunsPastItsLimit)
{
    const testlimit::ScopedLimit step ("the slow step", std::chrono::seconds (1));
    runFor (std::chrono::seconds (20));
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    testlimit::limitEachTest (std::chrono::seconds (2));
    return RUN_ALL_TESTS();
}
