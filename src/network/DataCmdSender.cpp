#include "network/DataCmdSender.h"

#include "core/CCommand.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "network/CCommandReceiver.h"
#include "network/CCommandSender.h"
#include "network/CarrierControl.h"
#include "network/PacketQueue.h"
#include "network/PacketTracer.h"
#include "network/RDSessionInformation.h"
#include "network/SessionMembers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

namespace rdnetwork {
namespace {

constexpr uint32_t kData3HeaderSize = LegacyDataCmdReceiver::kData3HeaderSize;
constexpr uint32_t kData4HeaderSize = LegacyDataCmdReceiver::kData4HeaderSize;
// Partners above this protocol version take CMD_DATA4.
constexpr uint32_t kLastData3Version = 34;

void WriteI32(uint8_t* at, int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t ClampToI32(int64_t value)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

uint32_t DataCmdSender::GetMaxPacketSize() const
{
    return 32768;
}

struct LegacyDataCmdSender::State {
    PacketQueue sendQueue;
    std::mutex ackLock;
    std::unique_ptr<rdhelper::CDeadlineTimer> ackTimer;
    bool stopped = false;
    std::atomic<uint32_t> bandwidthLimit{0};
};

LegacyDataCmdSender::LegacyDataCmdSender(RDSessionInformation& session)
    : DataCmdSender(session), m_State(std::make_unique<State>())
{
}

LegacyDataCmdSender::~LegacyDataCmdSender() = default;

PacketQueue& LegacyDataCmdSender::GetSendQueue() { return m_State->sendQueue; }

void LegacyDataCmdSender::SendBCommand(rdhelper::BCommand&) {}
void LegacyDataCmdSender::SendAllData() {}

void LegacyDataCmdSender::SetBandwidthLimit(uint32_t bytesPerSecond) { m_State->bandwidthLimit = bytesPerSecond; }

void LegacyDataCmdSender::RemoveAcknowledged(int32_t ack)
{
    PacketQueue& queue = m_State->sendQueue;
    std::lock_guard held(queue.Mutex());
    while (const QueuedPacket* front = queue.Front()) {
        if (front->id > ack)
            break;
        queue.PopFront();
    }
}

int32_t LegacyDataCmdSender::ResendPackets(int32_t first, int32_t last)
{
    if (first > last)
        return 0;
    struct Kept {
        int32_t id;
        uint32_t sendClass;
        std::vector<uint8_t> payload;
    };
    std::vector<Kept> kept;
    int64_t bounded = 0;
    {
        PacketQueue& queue = m_State->sendQueue;
        std::lock_guard held(queue.Mutex());
        const QueuedPacket* front = queue.Front();
        const QueuedPacket* back = queue.Back();
        if (!front)
            return 0;
        const int32_t from = std::max(first, front->id);
        const int32_t to = std::min(last, back->id);
        if (from > to)
            return 0;
        bounded = int64_t{to} - from + 1;
        // Copied out, so that nothing is sent under the queue's lock.
        queue.ForEachInRange(from, to, [&kept](const QueuedPacket& entry) {
            if (!entry.placeholder)
                kept.push_back({entry.id, entry.sendClass,
                                std::vector<uint8_t>(entry.data.get(), entry.data.get() + entry.length)});
        });
    }

    const auto tracer = m_Session.PacketTracerInstance;
    CCommandSender* const commands = m_Session.CCommandSenderMember.get();
    if (!tracer || !commands)
        return ClampToI32(bounded);
    const bool ready = m_Session.IsEncryptionReady();
    const bool data4 = m_Session.PartnerProtocolVersion > kLastData3Version;
    const uint32_t headerSize = data4 ? kData4HeaderSize : kData3HeaderSize;
    for (const Kept& packet : kept) {
        const uint16_t type = data4 ? rdhelper::CMD_DATA4 : ready ? rdhelper::CMD_DATA3_ENCRYPTED : rdhelper::CMD_DATA3;
        rdhelper::CCommand command;
        uint8_t* data = command.AssignUninitialised(type, headerSize + uint32_t(packet.payload.size()));
        WriteI32(data, packet.id);
        WriteI32(data + 4, tracer->LastPacketReceived());
        if (data4) {
            data[8] = ready ? 1 : 0;
            data[9] = static_cast<uint8_t>(packet.sendClass);
            data[10] = 0;
            data[11] = 0;
            command.SetSendClass(packet.sendClass);
        }
        if (!packet.payload.empty())
            std::memcpy(data + headerSize, packet.payload.data(), packet.payload.size());
        commands->Send(command, {}, {}, CCommandSender::kSelectorActive);
        StartAckTimer();
    }
    return ClampToI32(bounded);
}

void LegacyDataCmdSender::RequestResend(int32_t first, int32_t last)
{
    const auto tracer = m_Session.PacketTracerInstance;
    if (!tracer || first > last)
        return;
    tracer->SetLastAckSent(tracer->LastPacketReceived());
    rdhelper::CCommand command;
    uint8_t* data =
        command.AssignUninitialised(rdhelper::CMD_DATA3_RESENDPACKETS, LegacyDataCmdReceiver::kResendRecordSize);
    WriteI32(data, tracer->LastPacketSent());
    WriteI32(data + 4, tracer->LastPacketReceived());
    WriteI32(data + 8, first);
    WriteI32(data + 12, last);
    if (CCommandSender* const commands = m_Session.CCommandSenderMember.get())
        commands->Send(command, {}, {}, CCommandSender::kSelectorActive);
    tracer->AddResendRequests(ClampToI32(int64_t{last} - first + 1));
    StartAckTimer();
}

void LegacyDataCmdSender::SendAckPacket()
{
    const auto tracer = m_Session.PacketTracerInstance;
    if (!tracer)
        return;
    rdhelper::CCommand command;
    uint8_t* data =
        command.AssignUninitialised(rdhelper::CMD_DATA3_ACKPACKET, LegacyDataCmdReceiver::kAckRecordSize);
    WriteI32(data, tracer->LastPacketSent());
    WriteI32(data + 4, tracer->LastPacketReceived());
    if (CCommandSender* const commands = m_Session.CCommandSenderMember.get())
        commands->Send(command, {}, {}, CCommandSender::kSelectorActive);
    tracer->SetLastAckSent(tracer->LastPacketReceived());
    StartAckTimer();
}

void LegacyDataCmdSender::StartAckTimer()
{
    const auto tracer = m_Session.PacketTracerInstance;
    constexpr auto udpToPartner = static_cast<int32_t>(rdhelper::CarrierType::UdpToPartner);
    if (!tracer || m_Session.IsMeeting || !m_Session.CarrierControlMember ||
        m_Session.CarrierControlMember->GetActiveCarrierType() != udpToPartner)
        return;
    const bool outstanding = !m_State->sendQueue.Empty() || tracer->LastPacketReceived() > tracer->LastAckSent();
    const auto delay = std::chrono::milliseconds(outstanding ? kAckDelayBusyMs : kAckDelayIdleMs);

    std::lock_guard held(m_State->ackLock);
    if (m_State->stopped)
        return;
    if (!m_State->ackTimer) {
        boost::asio::io_context* const service = rdhelper::CIOService::GetIOService();
        if (!service)
            return;
        m_State->ackTimer = std::make_unique<rdhelper::CDeadlineTimer>(*service);
    }
    m_State->ackTimer->ExpiresAfter(delay);
    // Weak: a record that has gone by the time the wait completes is left alone.
    m_State->ackTimer->AsyncWait([weak = m_Session.WeakThis, this](const boost::system::error_code& error) {
        const std::shared_ptr<RDSessionInformation> session = weak.lock();
        if (session && session->LegacyDataCmdSenderMember.get() == this)
            HandleAckTimer(error);
    });
}

void LegacyDataCmdSender::HandleAckTimer(const boost::system::error_code& error)
{
    if (!error)
        SendAckPacket();
}

void LegacyDataCmdSender::Shutdown()
{
    std::lock_guard held(m_State->ackLock);
    m_State->stopped = true;
    if (m_State->ackTimer)
        m_State->ackTimer->Cancel();
}

void StreamedDataCmdSender::SendBCommand(rdhelper::BCommand& command)
{
    if (m_Session.StreamManagerMember)
        m_Session.StreamManagerMember->OutgoingRDCommand(command);
}

} // namespace rdnetwork
