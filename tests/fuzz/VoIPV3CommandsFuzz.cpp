// Reads arbitrary V3 voice commands (types 84 to 87 with any parameters) as a partner's receive
// channel does. Every frame read must lie inside its parameter, whose array is exactly its bytes,
// so that a read past it meets the sanitizer; a refused block gives no frame.
#include "media/voip/VoIPV3Commands.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace rdmultimedia;

namespace {

rdhelper::ByteArrayTuple Exact(const uint8_t* bytes, size_t length)
{
    rdhelper::ByteArrayTuple tuple(uint32_t(length), length ? std::shared_ptr<uint8_t[]>(new uint8_t[length]) : nullptr);
    if (length)
        std::memcpy(tuple.data.get(), bytes, length);
    return tuple;
}

void Check(const V3Command& read)
{
    uint32_t sum = 0;
    for (const V3FrameSpan& frame : read.frames) {
        if (uint64_t(frame.offset) + frame.length > read.payload.length || frame.length == 0)
            std::abort();
        for (uint32_t i = 0; i < frame.length; ++i)
            sum += read.payload.data[frame.offset + i];
    }
    if (read.blockRefused && !read.frames.empty())
        std::abort();
    volatile uint32_t sink = sum;
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

// Input: the command type's choice, then parameters as (id, 16-bit length, bytes) until the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    rdhelper::BCommand command(uint8_t(VoIPV3::kInitCommand + input.Byte() % 4));
    while (!input.Empty()) {
        const uint8_t id = input.Byte();
        const size_t wanted = size_t(uint16_t(input.I16()));
        size_t got = 0;
        const uint8_t* bytes = input.Take(wanted, got);
        command.SetParamBuffer(id, Exact(bytes, got));
    }
    static VoIPV3CommandReader reader;
    Check(reader.Read(command));

    // The block reader straight over the whole input as one block.
    const rdhelper::ByteArrayTuple whole = Exact(data, size);
    const V3FrameBlock block = ReadV3FrameBlock(whole.begin(), whole.length, 1);
    for (const V3FrameSpan& frame : block.frames)
        if (uint64_t(frame.offset) + frame.length > whole.length)
            std::abort();
    return 0;
}
