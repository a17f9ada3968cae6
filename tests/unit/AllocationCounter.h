// Counts heap allocations made through operator new while armed, so a test can
// show that a path allocates nothing. The replacement operators live in
// AllocationCounter.cpp and serve the whole test binary.

#pragma once

#include <atomic>

namespace lk::test
{
    extern std::atomic<bool> countingAllocations;
    extern std::atomic<long> allocations;
}
