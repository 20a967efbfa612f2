#include "screen/CChunkWriter.h"

#include <cstring>

namespace rdshared {

CChunkWriter::CChunkWriter(ResizableBuffer& buffer) : m_buffer(buffer)
{
    m_buffer.Clear();
}

void CChunkWriter::BeginChunk(uint8_t kind)
{
    uint8_t* out = m_buffer.GetWritePointer(5);
    out[0] = kind;
    m_buffer.Advance(1);
    m_lengthPosition = m_buffer.GetLength();
    m_buffer.Advance(kind == 2 ? 4 : 2);
}

void CChunkWriter::EndChunk()
{
    if (m_lengthPosition == 0)
        return;
    uint32_t n = m_buffer.GetLength() - m_lengthPosition;
    uint8_t kind = m_buffer.GetData()[m_lengthPosition - 1];
    if (n >= 0x10000 && kind != 2) {
        m_buffer.Reserve(m_buffer.GetLength() + 2, 50);
        uint8_t* data = m_buffer.GetData();
        std::memmove(data + m_lengthPosition + 4, data + m_lengthPosition + 2, n - 2);
        m_buffer.Advance(2);
        n += 2;
        kind = 2;
        data[m_lengthPosition - 1] = 2;
    }
    uint8_t* field = m_buffer.GetData() + m_lengthPosition;
    const uint32_t payload = n - (kind == 2 ? 4 : 2);
    field[0] = uint8_t(payload);
    field[1] = uint8_t(payload >> 8);
    if (kind == 2) {
        field[2] = uint8_t(payload >> 16);
        field[3] = uint8_t(payload >> 24);
    }
    m_lengthPosition = 0;
}

} // namespace rdshared
