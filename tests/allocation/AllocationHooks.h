// The allocation program's replacement of operator new (AllocationHooks.cpp): on the calling
// thread it counts every request and, while a test asks, fails the big ones.
#pragma once

#include <cstddef>

namespace rdtest {

// Requests of this many bytes or more fail on this thread while it is not 0.
extern thread_local std::size_t t_failAllocationsFrom;
// Requests made on this thread so far.
extern thread_local std::size_t t_allocations;

struct FailBigAllocations {
    explicit FailBigAllocations(std::size_t from) { t_failAllocationsFrom = from; }
    ~FailBigAllocations() { t_failAllocationsFrom = 0; }
};

} // namespace rdtest
