// The allocator of the allocation tests' program, which replaces the global operator new: on the
// thread that asks, it fails requests from a size on, or counts every request.
#pragma once

#include <cstddef>

namespace rdtest {

// Requests of `from` bytes or more fail with std::bad_alloc on this thread while it lives.
struct FailBigAllocations {
    explicit FailBigAllocations(std::size_t from);
    ~FailBigAllocations();
};

// Counts this thread's requests while it lives.
class CountAllocations {
public:
    CountAllocations();
    ~CountAllocations();
    std::size_t Count() const;
};

} // namespace rdtest
