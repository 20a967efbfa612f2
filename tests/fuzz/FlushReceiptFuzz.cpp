// A partner's flush commands into the receiving UDP carrier state, which keeps what this side
// already has from reaching the session again. The input gives the receive position (five bytes:
// a none flag and the number), then flush commands, each a mode byte and a length byte: an even
// mode takes that many bytes as a raw payload, an odd one takes that many packet numbers (four
// bytes each) and builds a well-formed flush of one-byte commands for them. The state must hand
// the session exactly the commands after the position that it has not handed on before, in order,
// count exactly the flush commands that do not read, and never read outside a payload.
#include "../support/QuietLogging.h"
#include "FuzzInput.h"

#include "core/CCommand.h"
#include "core/CException.h"
#include "transport/RemoteSession.h"
#include "transport/UdpCarrierDeactivationState.h"
#include "transport/UdpFlushSendBuffer.h"
#include "transport/UnacknowledgedBufferCollector.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A session that only records what it is handed.
class RecordingSession : public rdasiolib::RemoteSession {
public:
    void ProcessCommand(const rdhelper::CCommand& command, rdhelper::CarrierType carrier) override
    {
        if (carrier != rdhelper::CarrierType::UdpToPartner)
            std::abort();
        Bytes frame;
        command.WriteV1ToBuffer(frame);
        received.push_back(frame);
    }
    std::vector<Bytes> received;
};

rdhelper::CCommand BuiltFlush(rdfuzz::FuzzInput& input, size_t count)
{
    std::vector<uint32_t> ids;
    Bytes frames;
    for (size_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        for (int b = 0; b < 4; ++b)
            id |= uint32_t(input.Byte()) << (8 * b);
        ids.push_back(id);
        const uint8_t payload = uint8_t(id);
        rdhelper::CCommand(uint16_t(90 + id % 30), &payload, 1).WriteV1ToBuffer(frames);
    }
    return rdasiolib::MakeFlushSendBufferCmd(ids, frames, input.Byte() % 2 == 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    rdasiolib::UdpPacketNumber position{0, input.Byte() % 2 == 1};
    for (int b = 0; b < 4; ++b)
        position.number |= uint32_t(input.Byte()) << (8 * b);

    const auto session = std::shared_ptr<RecordingSession>(new RecordingSession());
    auto state = std::make_shared<rdasiolib::UdpCarrierDeactivationState>(rdhelper::CarrierType::UdpToPartner);
    rdasiolib::UnacknowledgedBufferCollector collector(nullptr, position);
    state->TakeCollector(collector);

    std::set<uint32_t> delivered;
    std::vector<Bytes> expected;
    uint32_t rejected = 0;
    while (input.Has(2)) {
        const uint8_t mode = input.Byte();
        const size_t length = input.Byte();
        rdhelper::CCommand command;
        if (mode % 2 == 0) {
            size_t got = 0;
            const uint8_t* payload = input.Take(length, got);
            command = rdhelper::CCommand(rdhelper::CMD_UDP_FLUSHSENDBUFFER, payload, uint32_t(got));
        } else {
            command = BuiltFlush(input, length % 48);
        }

        // The expectation from the reader alone: what follows the position and is new.
        try {
            rdasiolib::ReadFlushSendBufferCmd(command, [&](uint32_t id, const rdhelper::CCommand& flushed) {
                // A flush inside a flush is dropped and counted, never delivered.
                if (flushed.GetType() == rdhelper::CMD_UDP_FLUSHSENDBUFFER) {
                    ++rejected;
                    return;
                }
                const bool after = position.none || rdasiolib::SequenceBefore(position.number, id);
                if (after && delivered.size() < rdasiolib::UdpCarrierDeactivationState::kMaxDeliveredIds &&
                    delivered.insert(id).second) {
                    Bytes frame;
                    flushed.WriteV1ToBuffer(frame);
                    expected.push_back(frame);
                }
            });
        } catch (const rdhelper::CException&) {
            ++rejected;
        }
        state->ProcessRemoteDeactivationState(std::make_shared<rdhelper::CCommand>(command), session);
        if (session->received != expected || state->GetRejectedFlushCount() != rejected)
            std::abort();
    }
    return 0;
}
