#include "allocation/AllocationHooks.h"

#include <cstdlib>
#include <new>

namespace rdtest {

thread_local std::size_t t_failAllocationsFrom = 0;
thread_local std::size_t t_allocations = 0;

} // namespace rdtest

void* operator new(std::size_t size)
{
    ++rdtest::t_allocations;
    if (rdtest::t_failAllocationsFrom != 0 && size >= rdtest::t_failAllocationsFrom)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
