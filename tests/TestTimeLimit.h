// Time limits for the tests of a gtest binary: one on every test (TimeLimit, re-armed as
// each test starts) and one on a step inside a test (ScopedLimit). A test or step that
// runs past its limit is named on stderr and the whole binary ends at once, so a hang
// fails in minutes, not when ctest's limit for the binary runs out, and the report says
// which test hung.
//
// The limits count the time the machine had a core for the test (CoreClock), not the
// time on the wall: a test waiting for cores on a machine busy with other work is not
// running late, and one that hangs still reaches its limit.
//
// Threads: start and stop come on the thread that runs the tests; each Watch runs on a
// thread of its own and only reads what they publish under its mutex.

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace testlimit
{

/** Time as a test on a busy machine has it: each stretch of wall time counted at the share
    of a core a runnable thread had then. While no more threads are runnable than there are
    cores that is all of it; while three wait for each core, a third. The share is read from
    /proc/loadavg (the threads runnable now) when the clock advances, so advance it often
    (every quarter second or so); where that cannot be read, wall time is counted. Reads
    allocate nothing. Not thread-safe: one thread advances a clock. */
class CoreClock
{
public:
    using Clock = std::chrono::steady_clock;

    explicit CoreClock (Clock::time_point from = Clock::now()) : last (from) {}

    /** Counts the time since the last advance at the share of a core there is now, and
        returns all the time counted since the clock began. */
    std::chrono::milliseconds advance()
    {
        const auto now = Clock::now();
        counted += std::chrono::duration<double, std::milli> (now - last) * shareOfACore();
        last = now;
        return std::chrono::duration_cast<std::chrono::milliseconds> (counted);
    }

    /** The share of a core each runnable thread has now, from 1 (a core for each) down. */
    static double shareOfACore()
    {
        const auto cores = coresOfThisProcess();
        const auto runnable = threadsRunnable();
        return cores > 0 && runnable > cores ? (double) cores / (double) runnable : 1.0;
    }

private:
    /** The cores this process may run on: a run pinned to some of the machine's cores
        (taskset) shares those out, not all of them. */
    static long coresOfThisProcess()
    {
        cpu_set_t set;
        CPU_ZERO (&set);

        if (::sched_getaffinity (0, sizeof (set), &set) == 0)
            return CPU_COUNT (&set);

        return ::sysconf (_SC_NPROCESSORS_ONLN);
    }

    /** The fourth field of /proc/loadavg, "runnable/all"; 0 when it cannot be read. */
    static long threadsRunnable()
    {
        const auto fd = ::open ("/proc/loadavg", O_RDONLY | O_CLOEXEC);

        if (fd < 0)
            return 0;

        char text[128] {};
        const auto size = ::read (fd, text, sizeof (text) - 1);
        ::close (fd);

        int spaces = 0;
        long runnable = 0;

        for (ssize_t i = 0; i < size && text[i] != '/'; ++i)
        {
            if (text[i] == ' ')
                ++spaces;
            else if (spaces == 3 && text[i] >= '0' && text[i] <= '9')
                runnable = runnable * 10 + (text[i] - '0');
        }

        return runnable;
    }

    Clock::time_point last;
    std::chrono::duration<double, std::milli> counted { 0 };
};

/** A thread that ends the process with exit code 124 when what it was started on runs
    past its limit, counted on a CoreClock. One thing at a time: starting again replaces
    what it watched. */
class Watch
{
public:
    Watch() : thread ([this] { watch(); }) {}

    ~Watch()
    {
        {
            const std::lock_guard<std::mutex> held (mutex);
            finished = true;
        }
        woken.notify_all();
        thread.join();
    }

    /** The name is copied here, on the caller's thread: the watch itself allocates
        nothing, so tests that count the allocations of their own thread's work, or of
        the whole process, see none of its doing. */
    void start (const std::string& what, std::chrono::seconds limitToUse)
    {
        const std::lock_guard<std::mutex> held (mutex);
        name = what;
        limit = limitToUse;
        began = CoreClock::Clock::now();
        ++started;
        isRunning = true;
        woken.notify_all();
    }

    void stop()
    {
        const std::lock_guard<std::mutex> held (mutex);
        isRunning = false;
        woken.notify_all();
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> held (mutex);

        while (! finished)
        {
            if (! isRunning)
            {
                woken.wait (held);
                continue;
            }

            // Each start begins a clock of its own: a limit never runs on from what was
            // watched before.
            const auto watched = started;
            CoreClock clock (began);
            const auto stillWatched = [&] { return ! finished && isRunning && started == watched; };

            while (stillWatched() && clock.advance() < limit)
                woken.wait_for (held, std::chrono::milliseconds (250), [&] { return ! stillWatched(); });

            if (! stillWatched())
                continue;

            std::fprintf (stderr, "\n[  TIMEOUT ] %s ran past its limit of %lld s; the run stops here.\n",
                          name.c_str(), (long long) limit.count());
            std::fflush (stderr);
            std::fflush (stdout);
            std::_Exit (124);
        }
    }

    std::mutex mutex;
    std::condition_variable woken;
    std::string name;
    std::chrono::seconds limit { 0 };
    CoreClock::Clock::time_point began;
    unsigned long long started = 0;
    bool isRunning = false, finished = false;
    std::thread thread;
};

/** A limit on every test of the run, each test's counted from its own start. */
class TimeLimit final : public ::testing::EmptyTestEventListener
{
public:
    explicit TimeLimit (std::chrono::seconds limitToUse) : limit (limitToUse) {}

    void OnTestStart (const ::testing::TestInfo& info) override
    {
        watch.start (std::string (info.test_suite_name()) + "." + info.name(), limit);
    }

    void OnTestEnd (const ::testing::TestInfo&) override { watch.stop(); }

private:
    const std::chrono::seconds limit;
    Watch watch;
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

/** A limit on one step inside a test, from here to the end of the scope, the same in
    every build: a step that can be caught in a loop fails at once, named, instead of
    holding its test until the test's own limit. */
class ScopedLimit
{
public:
    ScopedLimit (const std::string& what, std::chrono::seconds limit)
    {
        watch.start (what, limit);
    }

private:
    Watch watch;
};

/** Puts a time limit on each test of the run, given as it is in a Release build; call
    after InitGoogleTest. gtest owns the listener once appended. */
inline void limitEachTest (std::chrono::seconds limit)
{
    ::testing::UnitTest::GetInstance()->listeners().Append (new TimeLimit (limit * slowdownOfThisBuild()));
}

} // namespace testlimit
