// The growable byte store behind a command buffer, usable as a std::streambuf: bytes appended
// through the put operations (or prepared, filled and committed) become readable at once, and
// readable bytes are taken from the front. There is no upper bound; when room runs out the
// readable bytes move to the start of the storage or the storage grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>

namespace rdasiolib {

class CmdStreamBuffer : public std::streambuf {
public:
    CmdStreamBuffer() = default;
    ~CmdStreamBuffer() override;
    CmdStreamBuffer(const CmdStreamBuffer&) = delete;
    CmdStreamBuffer& operator=(const CmdStreamBuffer&) = delete;

    // Exactly `count` writable bytes behind the readable ones, valid until the next call that
    // adds room; earlier prepared bytes not committed are given up.
    uint8_t* Prepare(std::size_t count);
    // Up to `count` prepared bytes become readable; never more than were prepared.
    void Commit(std::size_t count);
    // Drops up to `count` readable bytes from the front.
    void Consume(std::size_t count);
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(gptr()); }
    std::size_t Size() const { return static_cast<std::size_t>(pptr() - gptr()); }
    std::size_t Capacity() const { return m_Capacity; }
    // Room for `count` more bytes without growing again.
    void Reserve(std::size_t count);

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char_type* bytes, std::streamsize count) override;
    int_type underflow() override;
    std::streamsize showmanyc() override;

private:
    char* Base() const { return reinterpret_cast<char*>(m_Storage.get()); }
    // Read position `begin`, write position `end`, both offsets into the storage.
    void SetPositions(std::size_t begin, std::size_t end);

    std::unique_ptr<uint8_t[]> m_Storage;
    // The bytes in use of the storage, which may be a larger block kept from an earlier buffer.
    std::size_t m_Capacity = 0;
    std::size_t m_BlockSize = 0;
};

} // namespace rdasiolib
