// A replacement operator new that counts every allocation, for benchmarks that report allocations
// per call. Include it in exactly one file of a benchmark program.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace rdbench {

inline size_t g_allocations = 0;

} // namespace rdbench

// Kept out of line so that the compiler does not pair an inlined free with a new expression.

[[gnu::noinline]] void* operator new(size_t size)
{
    ++rdbench::g_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void* operator new[](size_t size)
{
    return operator new(size);
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete[](void* p) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
