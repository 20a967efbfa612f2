// Any sequence of puts (stamp, arrival time, payload length), sender closes, resets and takes
// into one jitter buffer, on a clock and a coin the input drives. After every step the buffer
// holds at most its bound; every take gives a result from 0 to 6, with a payload exactly for 0
// and 2, and an empty record otherwise.
#include "media/audio/JitterBufferB.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void Fail() { std::abort(); }

struct Payload : rdmultimedia::IJitterBufferPacketData {
    explicit Payload(std::vector<uint8_t> b) : bytes(std::move(b)) {}
    std::vector<uint8_t> bytes;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    uint64_t now = 1000000;
    uint32_t coin = 0;
    const double lengths[] = {20.0, 40.0, 60.0, 10.0};
    rdmultimedia::JitterBufferB buffer(lengths[input.Byte() % 4],
                                       rdmultimedia::JitterBufferB::Sources{[&] { return now; }, [&] { return coin; }});
    const uint32_t bound = buffer.GetMaxBufferedFrames();
    int32_t base = 0;
    while (!input.Empty()) {
        const uint8_t op = input.Byte();
        switch (op % 6) {
        case 0:
        case 1:
        case 2: {
            rdmultimedia::JitterBufferPacket packet;
            // Mostly near the stream, sometimes anywhere.
            packet.stamp = (op & 0x80) ? int32_t(uint32_t(input.I16()) << 16 | uint16_t(input.I16()))
                                       : base + int32_t(input.Byte() % 70) - 8;
            packet.data = std::make_shared<Payload>(input.Bytes(input.Byte() % 40));
            packet.timestamp = int64_t(input.I16()) * 977;
            now += uint64_t(input.Byte()) * 1000; // the arrival time
            buffer.Put(packet);
            ++base;
            break;
        }
        case 3: {
            coin = (op & 0x40) ? 2147483647u : 0u;
            now += 20000;
            rdmultimedia::JitterBufferPacket out;
            out.word3 = 5;
            const int result = buffer.Get(out, (op & 0x20) ? 0 : now);
            if (result < 0 || result > 6)
                Fail();
            const bool carries = result == rdmultimedia::ResultSourcePacket ||
                                 result == rdmultimedia::ResultNextSourcePacketReasonMissingSourcePacket;
            if (carries != bool(out.data) || (!carries && (out.stamp != 0 || out.kind != 1)))
                Fail();
            break;
        }
        case 4:
            buffer.OnSenderClosed(base + int32_t(input.Byte() % 20) - 10);
            break;
        case 5:
            if (op & 0x10)
                buffer.Reset();
            else
                buffer.SetMinimumTargetSize(input.Byte() % 8);
            break;
        }
        if (buffer.GetBufferedFrameCount() > bound)
            Fail();
    }
    return 0;
}
