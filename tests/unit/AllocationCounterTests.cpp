// The allocation counter the real-time tests rely on: every form of operator
// new is counted, and memory from each goes back through its own delete.

#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace
{
struct alignas (64) Wide
{
    double lanes[8];
};

/** Keeps the compiler from dropping a new and delete pair it can see through. */
template <typename T>
T* kept (T* p)
{
    static T* volatile sink;
    sink = p;
    return sink;
}
} // namespace

TEST (AllocationCounter, EveryFormOfNewIsCounted)
{
    const auto before = lk::allocations::count();

    delete kept (new int (1));
    delete[] kept (new int[4]);
    delete kept (new (std::nothrow) int (2));
    delete[] kept (new (std::nothrow) int[4]);

    auto* wide = kept (new Wide());
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (wide) % 64, 0u) << "an over-aligned object is given its alignment";
    delete wide;

    delete[] kept (new Wide[3]);
    delete kept (new (std::nothrow) Wide());
    delete[] kept (new (std::nothrow) Wide[2]);

    EXPECT_EQ (lk::allocations::count() - before, 8u);
}

TEST (AllocationCounter, AThreadsOwnCountLeavesOtherThreadsOut)
{
    // Starting a thread allocates on this one, so the counts are taken after that.
    std::atomic<bool> go { false };
    std::thread other ([&go]
    {
        while (! go.load())
            std::this_thread::yield();

        delete kept (new int (3));
    });

    const auto before = lk::allocations::countOnThisThread();
    const auto allBefore = lk::allocations::count();
    go = true;
    other.join();

    EXPECT_EQ (lk::allocations::countOnThisThread() - before, 0u);
    EXPECT_GE (lk::allocations::count() - allBefore, 1u);

    delete kept (new int (4));
    EXPECT_EQ (lk::allocations::countOnThisThread() - before, 1u);
}

TEST (AllocationCounter, StableSortsTemporaryBufferIsCounted)
{
    // std::stable_sort takes its buffer with the nothrow form and gives it back
    // with the plain delete: both must be this counter's.
    std::vector<int> values (10000);

    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (int) ((i * 7919) % 1000);

    const auto before = lk::allocations::count();
    std::stable_sort (values.begin(), values.end());

    EXPECT_GE (lk::allocations::count() - before, 1u);
    EXPECT_TRUE (std::is_sorted (values.begin(), values.end()));
}
