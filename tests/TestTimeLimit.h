// A time limit on every test of a gtest binary: a test that runs past it is named on
// stderr and the whole binary ends at once, so a hang fails in minutes, not when ctest's
// limit for the binary runs out, and the report says which test hung.
//
// Threads: the listener's callbacks come on the thread that runs the tests; the watch
// runs on a thread of its own and only reads what they publish under the mutex.

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testlimit
{

class TimeLimit final : public ::testing::EmptyTestEventListener
{
public:
    explicit TimeLimit (std::chrono::seconds limitToUse) : limit (limitToUse)
    {
        watch = std::thread ([this] { watchTheRunningTest(); });
    }

    ~TimeLimit() override
    {
        {
            const std::lock_guard<std::mutex> held (mutex);
            finished = true;
        }
        woken.notify_all();
        watch.join();
    }

    // The name is made here, before the test's body runs: the watch itself allocates
    // nothing, so tests that count the allocations of their own thread's work, or of
    // the whole process, see none of its doing.
    void OnTestStart (const ::testing::TestInfo& info) override
    {
        const std::lock_guard<std::mutex> held (mutex);
        running = std::string (info.test_suite_name()) + "." + info.name();
        deadline = std::chrono::steady_clock::now() + limit;
        ++started;
        isRunning = true;
        woken.notify_all();
    }

    void OnTestEnd (const ::testing::TestInfo&) override
    {
        const std::lock_guard<std::mutex> held (mutex);
        isRunning = false;
        woken.notify_all();
    }

private:
    void watchTheRunningTest()
    {
        std::unique_lock<std::mutex> held (mutex);

        while (! finished)
        {
            if (! isRunning)
            {
                woken.wait (held);
                continue;
            }

            const auto test = started;
            const auto until = deadline;

            if (woken.wait_until (held, until, [&] { return finished || ! isRunning || started != test; }))
                continue;

            std::fprintf (stderr, "\n[  TIMEOUT ] %s ran past its limit of %lld s; the run stops here.\n",
                          running.c_str(), (long long) limit.count());
            std::fflush (stderr);
            std::fflush (stdout);
            std::_Exit (124);
        }
    }

    const std::chrono::seconds limit;
    std::mutex mutex;
    std::condition_variable woken;
    std::string running;
    std::chrono::steady_clock::time_point deadline;
    unsigned long long started = 0;
    bool isRunning = false, finished = false;
    std::thread watch;
};

/** How many times longer a test runs in this build than in Release: a sanitized build
    checks every access and runs several times slower. */
constexpr int slowdownOfThisBuild()
{
   #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
    return 4;
   #else
    return 1;
   #endif
}

/** Puts a time limit on each test of the run, given as it is in a Release build; call
    after InitGoogleTest. gtest owns the listener once appended. */
inline void limitEachTest (std::chrono::seconds limit)
{
    ::testing::UnitTest::GetInstance()->listeners().Append (new TimeLimit (limit * slowdownOfThisBuild()));
}

} // namespace testlimit
