// Reads the chunks that CChunkWriter put into a command parameter, one after the other. The
// parameter comes from the partner: every length is checked against the bytes there are, and a
// reader that failed once stays failed.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>

namespace rdshared {

class CChunkReader {
public:
    explicit CChunkReader(const rdhelper::ByteArrayTuple& bytes);

    // The kind (1 or 2) of the next chunk, which becomes the current one; 0 when there is none or
    // the rest is not a whole chunk.
    uint8_t NextChunk();
    const uint8_t* GetChunkData() const { return m_chunk; }
    uint32_t GetChunkLength() const { return m_chunkLength; }

private:
    rdhelper::ByteArrayTuple m_bytes;
    uint32_t m_position = 0;
    uint32_t m_end;
    const uint8_t* m_chunk = nullptr;
    uint32_t m_chunkLength = 0;
    bool m_failed = false;
};

} // namespace rdshared
