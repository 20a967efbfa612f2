// A growable byte buffer on a malloc block: the session recorder gathers the records of a block
// and the command being sent into it. It keeps its storage when emptied, so a recording reuses
// one block for all its blocks.
#pragma once

#include <cstdint>

namespace rdgui {

class CDataBuffer {
public:
    // Room beyond the need and the present capacity that each growth adds.
    static constexpr uint32_t kGrowthExtra = 102400;

    CDataBuffer() = default;
    ~CDataBuffer();
    CDataBuffer(const CDataBuffer&) = delete;
    CDataBuffer& operator=(const CDataBuffer&) = delete;

    // Empties the buffer and makes room for capacity bytes; Reset(0) keeps the storage.
    bool Reset(uint32_t capacity);
    // Grows the block to exactly capacity bytes when it is smaller. A failed growth is logged and
    // leaves the buffer empty and without storage.
    bool Reserve(uint32_t capacity);
    // Appends count bytes, growing by count + capacity + kGrowthExtra when they do not fit; false
    // (and an empty buffer) when the growth fails or the size would pass 4 GiB.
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
