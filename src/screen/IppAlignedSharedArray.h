// Shared ownership of 64-byte aligned scratch memory, so that image rows start on cache lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace rdclientbase {

constexpr size_t kImageAlignment = 64;

// Deleter of blocks from AllocateAligned.
template <typename T>
struct IppAlignedSharedArray {
    void operator()(T* block) const { std::free(block); }

    // `count` elements, uninitialised; empty for 0 elements or when memory runs out.
    static std::shared_ptr<T> Allocate(size_t count)
    {
        if (count == 0 || count > SIZE_MAX / sizeof(T) - kImageAlignment) {
            return {};
        }
        const size_t bytes = (count * sizeof(T) + kImageAlignment - 1) / kImageAlignment * kImageAlignment;
        T* block = static_cast<T*>(std::aligned_alloc(kImageAlignment, bytes));
        if (!block) {
            return {};
        }
        // A failing control-block allocation frees the block before bad_alloc propagates.
        return std::shared_ptr<T>(block, IppAlignedSharedArray<T>());
    }
};

} // namespace rdclientbase
