#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<std::size_t> made { 0 };
thread_local std::size_t madeHere = 0;   // constant-initialised: safe inside operator new

/** Memory from the system, or null when it has none left. */
void* fromSystem (std::size_t size, std::size_t alignment) noexcept
{
    if (size == 0)
        size = 1;

    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);

    void* p = nullptr;
    return posix_memalign (&p, alignment, size) == 0 ? p : nullptr;
}

/** What the throwing forms do: count the allocation once, then ask the
    new-handler for room until there is some, throwing when there is no handler. */
void* allocateOrThrow (std::size_t size, std::size_t alignment)
{
    made.fetch_add (1, std::memory_order_relaxed);
    ++madeHere;

    for (;;)
    {
        if (auto* p = fromSystem (size, alignment))
            return p;

        auto handler = std::get_new_handler();

        if (handler == nullptr)
            throw std::bad_alloc();

        handler();
    }
}

/** What the nothrow forms do: the throwing form, with a failure as null. */
void* allocateOrNull (std::size_t size, std::size_t alignment) noexcept
{
    try
    {
        return allocateOrThrow (size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

constexpr std::size_t plain = alignof (std::max_align_t);
} // namespace

std::size_t lk::allocations::count() noexcept               { return made.load (std::memory_order_relaxed); }
std::size_t lk::allocations::countOnThisThread() noexcept   { return madeHere; }

// malloc and posix_memalign memory are both released by free, so every
// delete form below comes down to it.
void* operator new (std::size_t size)                                               { return allocateOrThrow (size, plain); }
void* operator new[] (std::size_t size)                                             { return allocateOrThrow (size, plain); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept               { return allocateOrNull (size, plain); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept             { return allocateOrNull (size, plain); }
void* operator new (std::size_t size, std::align_val_t a)                           { return allocateOrThrow (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a)                         { return allocateOrThrow (size, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept     { return allocateOrNull (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept   { return allocateOrNull (size, (std::size_t) a); }

void operator delete (void* p) noexcept                                             { std::free (p); }
void operator delete[] (void* p) noexcept                                           { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                                { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                              { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept                      { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept                    { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept                           { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                         { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept              { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept            { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept    { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept  { std::free (p); }
