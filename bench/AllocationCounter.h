// Counts heap allocations made by this process, so a benchmark can show that
// a real-time path allocates nothing once it is prepared.

#pragma once

#include <cstddef>

namespace lk::bench
{

/** Allocations made through operator new since the program started. */
std::size_t allocationCount() noexcept;

} // namespace lk::bench
