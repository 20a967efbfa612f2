// Drives one acknowledge data buffer with packets, reads, pushed-ahead items and the item's end in
// any order, as the receiving thread and the reader would. Whatever the order: the bytes read are
// the bytes of the accepted packets, in order; a packet is refused only when a mebibyte waits for
// the reader; no read waits when it need not; acknowledgements never run ahead of consumption.
#include "clipboard/AckDataBuffer.h"
#include "FuzzInput.h"
#include "DataTransceiverFuzzSetup.h"

#include <vector>

using rdfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace dt = rddatatransceiver;
    using dt::AckDataBuffer;
    if (size > 1 << 16)
        return 0;
    rdfuzz::FuzzInput input(data, size);
    uint64_t acknowledgements = 0, requests = 0;
    AckDataBuffer buffer(
        1, 2,
        [&](const dt::TransmissionStatus& status) {
            acknowledgements += status.kind == dt::TransmissionStatus::Acknowledge;
            requests += status.kind == dt::TransmissionStatus::Request;
        },
        nullptr, 0);
    buffer.Start(0, AckDataBuffer::kNoIndex, 1ull << 40);
    Check(requests == 1);

    uint64_t sent = 0, received = 0, firstPacket = 0;
    bool complete = false, failed = false;
    std::vector<uint8_t> packet, piece;
    while (!input.Empty()) {
        const uint8_t op = input.Byte() % 5;
        const uint32_t length = uint32_t(uint16_t(input.I16())) % 70000 + 1;
        if (op <= 1) {
            packet.resize(length);
            for (uint32_t i = 0; i < length; ++i)
                packet[i] = uint8_t((sent + i) % 251);
            const uint32_t stored = buffer.GetStoredLength();
            const bool accepted = buffer.Append(packet.data(), length, true);
            Check(accepted == (!complete && !failed && stored < AckDataBuffer::kMostAhead));
            if (accepted) {
                sent += length;
                if (firstPacket == 0)
                    firstPacket = length;
            } else if (!complete) {
                failed = true;
            }
        } else if (op <= 3) {
            const uint32_t stored = buffer.GetStoredLength();
            // Only what is there, unless the item is over: the reader would wait otherwise.
            const uint32_t most = complete || failed ? length : std::min(length, stored);
            if (most == 0)
                continue;
            piece.assign(most, 0);
            int32_t result = -1;
            const uint32_t count = buffer.Read(most, piece.data(), result);
            if (failed) {
                Check(count == 0 && result == AckDataBuffer::Aborted);
                continue;
            }
            Check(result == AckDataBuffer::Success);
            Check(count == std::min(most, stored));
            for (uint32_t i = 0; i < count; ++i)
                Check(piece[i] == uint8_t((received + i) % 251));
            received += count;
            Check(acknowledgements <= (firstPacket ? received / firstPacket + 1 : 0));
        } else if (length % 7 == 0) {
            buffer.SetState(AckDataBuffer::Success);
            complete = !failed;
        } else {
            const auto bytes = input.Bytes(length % 64);
            auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
            std::copy(bytes.begin(), bytes.end(), tuple.data.get());
            buffer.AddPrefetched({dt::ExtendedData(length % 5, 0, std::move(tuple))});
            Check(buffer.GetPrefetchedLength() <= AckDataBuffer::kMostPrefetched);
        }
    }
    if (!failed) {
        buffer.SetState(AckDataBuffer::Success);
        std::vector<uint8_t> rest(buffer.GetStoredLength() + 1);
        int32_t result = -1;
        const uint32_t count = buffer.Read(uint32_t(rest.size()), rest.data(), result);
        Check(result == AckDataBuffer::Success && received + count == sent);
        for (uint32_t i = 0; i < count; ++i)
            Check(rest[i] == uint8_t((received + i) % 251));
    }
    return 0;
}
