// A growable byte buffer that the screen encoders write into: reserve, write through the pointer,
// then commit with Advance. Growth goes beyond the need, so a growing stream is copied rarely.
#pragma once

#include <cstdint>
#include <memory>

namespace rdshared {

class ResizableBuffer {
public:
    explicit ResizableBuffer(uint32_t capacity = 0);
    ResizableBuffer(const ResizableBuffer&) = delete;
    ResizableBuffer& operator=(const ResizableBuffer&) = delete;

    void Clear() { m_length = 0; }
    uint8_t* GetData() const { return m_data.get(); }
    uint32_t GetCapacity() const { return m_capacity; }
    uint32_t GetLength() const { return m_length; }

    // When the capacity is below `needed`, grows to needed × (growthPercent + 100) / 100 bytes
    // (at most 4 GiB - 1) keeping the written bytes. Throws std::bad_alloc when even that is below
    // the need.
    void Reserve(uint32_t needed, uint32_t growthPercent);
    // The first free byte, with at least n bytes free behind it.
    uint8_t* GetWritePointer(uint32_t n);
    // Commits n bytes written through GetWritePointer; at most the free room.
    void Advance(uint32_t n);

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_capacity;
    uint32_t m_length = 0;
};

} // namespace rdshared
