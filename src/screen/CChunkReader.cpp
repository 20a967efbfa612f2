#include "screen/CChunkReader.h"

namespace rdshared {

CChunkReader::CChunkReader(const rdhelper::ByteArrayTuple& bytes)
    : m_bytes(bytes), m_end(bytes.data ? bytes.length : 0)
{
}

uint8_t CChunkReader::NextChunk()
{
    if (m_failed || m_position >= m_end)
        return 0;
    const uint8_t* data = m_bytes.data.get();
    const uint8_t kind = data[m_position];
    const uint32_t fieldBytes = kind == 1 ? 2 : kind == 2 ? 4 : 0;
    const uint32_t left = m_end - m_position - 1;
    if (fieldBytes == 0 || left < fieldBytes) {
        m_failed = true;
        return 0;
    }
    const uint8_t* field = data + m_position + 1;
    uint32_t length = uint32_t(field[0]) | uint32_t(field[1]) << 8;
    if (kind == 2)
        length |= uint32_t(field[2]) << 16 | uint32_t(field[3]) << 24;
    if (length > left - fieldBytes) {
        m_failed = true;
        return 0;
    }
    m_chunk = field + fieldBytes;
    m_chunkLength = length;
    m_position += 1 + fieldBytes + length;
    return kind;
}

} // namespace rdshared
