// A growable byte buffer for the session recorder's blocks: it keeps its storage across blocks and
// grows by what is needed plus its capacity plus 100 KiB, so a recording reallocates only a few
// times. A failed reallocation empties it (logged) rather than throwing on the recording thread.
#pragma once

#include <cstdint>

namespace rdgui {

class CDataBuffer {
public:
    static constexpr uint32_t kGrowthReserve = 102400;

    CDataBuffer() = default;
    ~CDataBuffer();
    CDataBuffer(const CDataBuffer&) = delete;
    CDataBuffer& operator=(const CDataBuffer&) = delete;

    // Size 0 and at least `capacity` bytes of storage; Reset(0) empties and keeps the storage.
    bool Reset(uint32_t capacity);
    // At least `capacity` bytes of storage; on failure the buffer is released and false returned.
    bool Reserve(uint32_t capacity);
    // False, and the buffer released, when it cannot grow; the bytes are then lost.
    bool Append(const void* bytes, uint32_t count);
    void Release();

    const uint8_t* GetData() const { return m_data; }
    uint32_t GetSize() const { return m_size; }
    uint32_t GetCapacity() const { return m_capacity; }
    bool IsEmpty() const { return m_size == 0; }
    uint8_t ByteAt(uint32_t index) const { return m_data[index]; }

private:
    uint8_t* m_data = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_size = 0;
};

} // namespace rdgui
