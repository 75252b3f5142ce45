#pragma once

// Counts this process's heap allocations made through operator new (boost::json values and the
// standard containers; Qt's containers allocate with malloc and are not counted). Include it in
// exactly one source file of a benchmark program: it replaces the global operator new.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace orvanta::bench {
inline std::atomic<std::uint64_t> g_allocations{0};
inline std::atomic<std::uint64_t> g_allocatedBytes{0};

// Allocations and allocated bytes so far.
inline std::pair<std::uint64_t, std::uint64_t> allocationCount()
{
    return {g_allocations.load(), g_allocatedBytes.load()};
}
} // namespace orvanta::bench

void *operator new(std::size_t size)
{
    orvanta::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    orvanta::bench::g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
