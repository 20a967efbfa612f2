// The (length, shared bytes) pair in which command parameters, settings byte arrays and
// cryptographic data travel. Copies share the bytes; length 0 stands for an absent value.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

namespace rdhelper {

struct ByteArrayTuple {
    uint32_t length = 0;
    std::shared_ptr<uint8_t[]> data;

    ByteArrayTuple() = default;
    ByteArrayTuple(uint32_t len, std::shared_ptr<uint8_t[]> bytes) : length(len), data(std::move(bytes)) {}

    // A fresh, zero-filled array of `len` bytes.
    static ByteArrayTuple Allocate(uint32_t len)
    {
        return {len, len ? std::shared_ptr<uint8_t[]>(new uint8_t[len]()) : nullptr};
    }

    const uint8_t* begin() const { return data.get(); }
    const uint8_t* end() const { return data.get() + length; }
    bool empty() const { return length == 0; }
};

// Byte-wise equality of the contents (not of the shared pointer).
inline bool operator==(const ByteArrayTuple& a, const ByteArrayTuple& b)
{
    return a.length == b.length && (a.length == 0 || std::memcmp(a.data.get(), b.data.get(), a.length) == 0);
}

} // namespace rdhelper
