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

    void OnTestStart (const ::testing::TestInfo& info) override
    {
        const std::lock_guard<std::mutex> held (mutex);
        running = std::string (info.test_suite_name()) + "." + info.name();
        deadline = std::chrono::steady_clock::now() + limit;
        woken.notify_all();
    }

    void OnTestEnd (const ::testing::TestInfo&) override
    {
        const std::lock_guard<std::mutex> held (mutex);
        running.clear();
        woken.notify_all();
    }

private:
    void watchTheRunningTest()
    {
        std::unique_lock<std::mutex> held (mutex);

        while (! finished)
        {
            if (running.empty())
            {
                woken.wait (held);
                continue;
            }

            const auto test = running;
            const auto until = deadline;

            if (woken.wait_until (held, until, [&] { return finished || running != test || deadline != until; }))
                continue;

            std::fprintf (stderr, "\n[  TIMEOUT ] %s ran past its limit of %lld s; the run stops here.\n",
                          test.c_str(), (long long) limit.count());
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
    bool finished = false;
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
