/*
 * Replaces global operator new and delete with malloc and free, counting requests while the flag
 * is set; array new goes through the scalar form, so it counts once.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace lk::test
{
    std::atomic<bool> countingAllocations { false };
    std::atomic<long> allocations { 0 };
}

void* operator new (std::size_t size)
{
    if (lk::test::countingAllocations.load (std::memory_order_relaxed))
        lk::test::allocations.fetch_add (1);

    // malloc (0) may return null, which would be thrown as a failure.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)                 { return operator new (size); }
void operator delete (void* p) noexcept                 { std::free (p); }
void operator delete[] (void* p) noexcept               { std::free (p); }
void operator delete (void* p, std::size_t) noexcept    { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept  { std::free (p); }
