// Puts several variable-length payloads into one command parameter: each chunk is a kind byte
// (1 or 2), a little-endian length of 2 (kind 1) or 4 (kind 2) bytes and the payload.
#pragma once

#include "screen/ResizableBuffer.h"

#include <cstdint>

namespace rdshared {

class CChunkWriter {
public:
    // Clears the buffer; the buffer must outlive the writer.
    explicit CChunkWriter(ResizableBuffer& buffer);

    // Opens a chunk; its payload is then written into GetBuffer().
    void BeginChunk(uint8_t kind);
    // Closes the open chunk. A kind-1 chunk whose payload is over 65533 bytes becomes kind 2.
    void EndChunk();

    ResizableBuffer& GetBuffer() const { return m_buffer; }
    const uint8_t* GetData() const { return m_buffer.GetData(); }
    uint32_t GetLength() const { return m_buffer.GetLength(); }

private:
    ResizableBuffer& m_buffer;
    uint32_t m_lengthPosition = 0; // 0: no chunk open
};

} // namespace rdshared
