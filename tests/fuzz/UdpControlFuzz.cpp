// The PLC transmission control of one connection fed by its partner: received datagrams (any
// number, flags, acknowledgement and command bytes), CMD_UDP_ACKPACKETS and CMD_UDP_RESENDPACKETS
// with any payload, its own writes and its timers, all on fake timers and a manual clock. It must
// never acknowledge past what it received nor keep a gap at or below its acknowledgement, an
// acknowledgement frees only packets up to its number, and a resend request sends at most what
// the cache holds, each within the range asked for.
#include "../support/FakeUdpControlConnection.h"
#include "../support/QuietLogging.h"
#include "../support/StampedUdpCmdBuffer.h"
#include "FuzzInput.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "ipc/CStrand.h"
#include "platform/MonotonicClock.h"
#include "transport/PacketFlowControl.h"
#include "transport/PacketLossControl.h"
#include "transport/UdpSendCache.h"
#include "transport/UdpTransmissionControl.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using rdasiolib::IUdpCmdBuffer;
using rdasiolib::SequenceBefore;

// Reads little-endian, lowest byte first: 01 02 00 00 gives 513.
uint32_t U32(rdfuzz::FuzzInput& in)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(in.Byte()) << (8 * i);
    return value;
}

Bytes TakeBytes(rdfuzz::FuzzInput& in, size_t most)
{
    size_t got = 0;
    // The modulo is most + 1 so that the full length can occur: with most at 16, a byte of 33 asks
    // for 16 bytes. The result may be shorter when the input runs out.
    const uint8_t* bytes = in.Take(in.Byte() % (most + 1), got);
    return Bytes(bytes, bytes + got);
}

// A number near the highest received most of the time, any number otherwise.
uint32_t Near(rdfuzz::FuzzInput& in, uint32_t base)
{
    const uint8_t how = in.Byte();
    // 200 of the 256 values choose a signed offset of -128 to 127. The sum wraps as packet numbers
    // do: base 0 with offset -1 gives 0xFFFFFFFF.
    if (how < 200)
        return base + uint32_t(int32_t(int8_t(in.Byte())));
    return U32(in);
}

Bytes Content(rdfuzz::FuzzInput& in, uint32_t number)
{
    switch (in.Byte() % 4) {
    case 0: return rdtest::DataStreamBytes(in.Byte() % 3, number, in.Byte());
    case 1: return rdtest::ProtectedBytes(number, rdtest::V1Frame(5, {1, 2}));
    case 2: return rdtest::V1Frame(5, TakeBytes(in, 16));
    default: return TakeBytes(in, 40);
    }
}

// Without gaps, everything up to the highest number has arrived, so both positions must be equal,
// including when both are none. With gaps, the acknowledgement stops just below the first one:
// after 10 and then 13, it stays at 10, the highest is 13 and the first gap is 11. SequenceBefore
// is used instead of a plain less-than because numbers wrap.
void CheckReceivePosition(rdasiolib::PacketLossControl& loss)
{
    const rdasiolib::UdpPacketNumber ack = loss.GetAckNumber();
    const rdasiolib::UdpPacketNumber highest = loss.GetHighestReceived();
    if (!loss.GetGaps().HasGaps()) {
        if (!(ack == highest))
            std::abort();
        return;
    }
    if (ack.none || highest.none || !SequenceBefore(ack.number, highest.number) ||
        loss.GetGaps().FirstGap().number != ack.number + 1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Declared first, so the manual clock is in force before the control is made and until after
    // it is destroyed.
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context service;
    rdhelper::CStrand strand(service);
    rdtest::FakeUdpControlConnection connection;
    rdtest::FakeControlTimers timers;
    rdasiolib::UdpTransmissionControl control =
        rdasiolib::UdpTransmissionControl::CreatePlc(connection, &strand, timers.Factory());
    control.Start();
    // These casts are unchecked and rely on CreatePlc making exactly these classes; the checks
    // need their send cache and gaps.
    auto& flow = static_cast<rdasiolib::PacketFlowControl&>(*control.GetFlowControl());
    auto& loss = static_cast<rdasiolib::PacketLossControl&>(*control.GetLossControl());
    std::vector<uint32_t> freed;

    rdfuzz::FuzzInput in(data, size);
    for (int step = 0; step < 256 && in.Has(1); ++step) {
        switch (in.Byte() % 6) {
        case 0: {
            const uint32_t number = Near(in, loss.GetHighestReceived().number);
            const uint8_t flags = in.Byte();
            const uint32_t ack = Near(in, flow.GetLastAssignedNumber().number);
            control.Process(rdtest::NumberedUdpCommand::Make(Content(in, number), number, flags, {ack, false}));
            // Takes out all that has become deliverable, so that packets do not pile up from step
            // to step.
            while (control.GetNextDeliverable()) {
            }
            break;
        }
        case 1:
        case 2: {
            Bytes payload = TakeBytes(in, 16);
            // The range occupies bytes 4 to 11, hence the minimum of 12. The steering byte is read
            // only when the payload is long enough.
            if (payload.size() >= 12 && in.Byte() < 128) {
                // A range around what is cached, so that resends happen.
                const uint32_t first = Near(in, flow.GetLastAssignedNumber().number);
                const uint32_t last = Near(in, first);
                for (int i = 0; i < 4; ++i) {
                    payload[4 + i] = uint8_t(first >> (8 * i));
                    payload[8 + i] = uint8_t(last >> (8 * i));
                }
            }
            const bool isAck = in.Byte() % 2;
            const uint16_t type = isAck ? rdhelper::CMD_UDP_ACKPACKETS : rdhelper::CMD_UDP_RESENDPACKETS;
            // Copied before the command runs, since processing may change the cache that the
            // number of resends is measured against.
            const std::vector<uint32_t> before = [&] {
                std::vector<uint32_t> numbers;
                for (const auto& [number, buffer] : flow.GetSendCache().GetPackets())
                    numbers.push_back(number);
                return numbers;
            }();
            // Both lists are emptied so that the checks below see only what this command caused.
            connection.resent.clear();
            freed.clear();
            control.ProcessUdpControlCommands(rdhelper::CCommand(type, payload.data(), uint32_t(payload.size())));
            if (connection.resent.size() > before.size())
                std::abort();
            if (!isAck && payload.size() >= 12) {
                const uint32_t first = uint32_t(payload[4] | payload[5] << 8 | payload[6] << 16 | uint32_t(payload[7]) << 24);
                const uint32_t last = uint32_t(payload[8] | payload[9] << 8 | payload[10] << 16 | uint32_t(payload[11]) << 24);
                // Distances from first are compared unsigned, which holds across the wrap: for
                // 0xFFFFFFFE to 1 the width is 3, so 0 at distance 2 passes and 2 at distance 4
                // aborts.
                for (const auto& buffer : connection.resent)
                    if (uint32_t(buffer->GetPacketNumber().number - first) > uint32_t(last - first))
                        std::abort();
            }
            if (isAck && payload.size() >= 8) {
                const uint32_t acknowledged =
                    uint32_t(payload[0] | payload[1] << 8 | payload[2] << 16 | uint32_t(payload[3]) << 24);
                for (const uint32_t number : freed)
                    if (number != acknowledged && !SequenceBefore(number, acknowledged))
                        std::abort();
            }
            break;
        }
        case 3: {
            const uint16_t type = in.Byte() % 2 ? rdhelper::CMD_DATA_STREAM : rdhelper::CMD_UDP_PROTECTEDCCOMMAND;
            auto packet = rdtest::StampedUdpCmdBuffer::Make(type, 1 + in.Byte() * 8, in.Byte() & IUdpCmdBuffer::kTolerant,
                                                            type == rdhelper::CMD_UDP_PROTECTEDCCOMMAND);
            control.PreparePacket(packet);
            // The handler reads the number when it runs. It captures a raw pointer because a
            // shared one, stored in the packet's own handler, would keep the packet alive for
            // ever.
            packet->SetHandlers({}, [&freed, raw = packet.get()](const boost::system::error_code&) {
                freed.push_back(raw->GetPacketNumber().number);
            });
            // One value in four leaves the packet prepared but never reported as sent.
            if (in.Byte() % 4)
                control.PacketSent(packet);
            break;
        }
        case 4:
            // The clock moves by 0 to 1020 before the timers fire, so their handlers see the later
            // time.
            rdplatform::MonotonicClock::AdvanceManual(in.Byte() * 4);
            for (rdtest::FakeControlTimer* timer : timers.made)
                timer->Fire();
            break;
        default:
            control.CanSend();
            break;
        }
        // Checked after each step, whatever its kind, since any of them could disturb the receive
        // position.
        CheckReceivePosition(loss);
        connection.direct.clear();
    }
    // Runs while the connection, the timers and the freed list still exist, as packet handlers may
    // still write to that list.
    control.Shutdown();
    return 0;
}
