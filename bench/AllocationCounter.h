// Counts heap allocations made by this process, so a benchmark or a test can
// show that a real-time path allocates nothing once it is prepared. Every
// form of operator new and delete is replaced (AllocationCounter.cpp), so
// memory from any of them goes back through the matching release and tools
// such as AddressSanitizer see one consistent allocator. The benchmarks and
// the unit tests both link this one counter.

#pragma once

#include <cstddef>

namespace lk::allocations
{

/** Allocations made through any form of operator new, on any thread, since
    the program started. Take the difference around the code being checked. */
std::size_t count() noexcept;

/** The same, counting only what the calling thread allocated: what a
    real-time path makes itself, whatever other threads do meanwhile. */
std::size_t countOnThisThread() noexcept;

} // namespace lk::allocations
