// Reads a partner's chunk sequence to its end or its first broken chunk. Every chunk must lie
// inside the parameter, the chunks must follow one another without gaps, and writing the payloads
// again with the chunk writer must give the same bytes (but where a kind-1 chunk was widened).
#include "screen/CChunkReader.h"
#include "screen/CChunkWriter.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace chunkreaderfuzz {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace chunkreaderfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace chunkreaderfuzz;
    if (size > 0x30000)
        return 0;
    rdhelper::ByteArrayTuple bytes = rdhelper::ByteArrayTuple::Allocate(uint32_t(size));
    if (size)
        std::memcpy(bytes.data.get(), data, size);

    rdshared::CChunkReader reader(bytes);
    rdshared::ResizableBuffer buffer(64);
    rdshared::CChunkWriter writer(buffer);
    bool widened = false;
    size_t consumed = 0;
    for (uint8_t kind; (kind = reader.NextChunk()) != 0;) {
        Check(kind == 1 || kind == 2);
        const uint32_t header = kind == 1 ? 3 : 5;
        Check(reader.GetChunkData() == bytes.data.get() + consumed + header);
        Check(consumed + header + reader.GetChunkLength() <= size);
        consumed += header + reader.GetChunkLength();

        writer.BeginChunk(kind);
        const uint32_t n = reader.GetChunkLength();
        if (n)
            std::memcpy(writer.GetBuffer().GetWritePointer(n), reader.GetChunkData(), n);
        writer.GetBuffer().Advance(n);
        writer.EndChunk();
        widened |= kind == 1 && n > 65533;
    }
    Check(reader.NextChunk() == 0);
    if (!widened) {
        Check(writer.GetLength() == consumed);
        Check(consumed == 0 || std::memcmp(writer.GetData(), data, consumed) == 0);
    }
    return 0;
}
