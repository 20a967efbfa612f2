// An owned byte array with its length, as passed around by the cryptography layer, the secure
// channel and the login. Unlike ByteArrayTuple, copies copy the bytes; sharing is explicit.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {

class ByteBuffer {
public:
    ByteBuffer() = default;
    // `length` bytes, not initialised.
    explicit ByteBuffer(uint32_t length);
    ByteBuffer(const void* bytes, uint32_t length);
    ByteBuffer(const ByteBuffer& other, bool share);
    ByteBuffer(std::shared_ptr<uint8_t[]> data, uint32_t length, bool share);

    ByteBuffer(const ByteBuffer& other);
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(const ByteBuffer& other);
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;

    uint32_t GetLength() const { return m_length; }
    const std::shared_ptr<uint8_t[]>& GetData() const { return m_data; }
    std::shared_ptr<uint8_t[]>& GetData() { return m_data; }
    bool IsEmpty() const { return m_length == 0; }

    bool operator==(const ByteBuffer& other) const;
    bool operator!=(const ByteBuffer& other) const { return !(*this == other); }
    ByteBuffer operator+(const ByteBuffer& other) const;

    // A tuple that shares this buffer's array.
    ByteArrayTuple GetTuple() const { return {m_length, m_data}; }
    ByteArrayTuple GetTuple() { return {m_length, m_data}; }
    std::shared_ptr<uint8_t[]> CopyData() const;
    std::string ToBase64() const;

private:
    uint32_t m_length = 0;
    std::shared_ptr<uint8_t[]> m_data;
};

} // namespace rdhelper
