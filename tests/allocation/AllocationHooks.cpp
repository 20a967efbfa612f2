/*
 * Replaces the global allocation operators with malloc and free, steered by per-thread variables
 * that the guard objects set and reset. A guard's destructor switches its mode off outright, so
 * guards of one type do not nest.
 */
#include "allocation/AllocationHooks.h"

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t t_failFrom = 0;
thread_local bool t_counting = false;
thread_local std::size_t t_count = 0;

} // namespace

namespace rdtest {

FailBigAllocations::FailBigAllocations(std::size_t from)
{
    t_failFrom = from;
}

FailBigAllocations::~FailBigAllocations()
{
    t_failFrom = 0;
}

CountAllocations::CountAllocations()
{
    t_count = 0;
    t_counting = true;
}

CountAllocations::~CountAllocations()
{
    t_counting = false;
}

std::size_t CountAllocations::Count() const
{
    return t_count;
}

} // namespace rdtest

void* operator new(std::size_t size)
{
    // Zero means no limit. A request refused here is not counted.
    if (t_failFrom != 0 && size >= t_failFrom)
        throw std::bad_alloc();
    if (t_counting)
        ++t_count;
    // malloc(0) may return null, which would look like exhausted memory.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
