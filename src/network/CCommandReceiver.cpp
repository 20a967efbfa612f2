#include "network/CCommandReceiver.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/Logging.h"
#include "core/RecurringTimer.h"
#include "core/TextHelpers.h"
#include "network/CarrierControl.h"
#include "network/DataCmdSender.h"
#include "network/LegacyDataAccumulator.h"
#include "network/MeetingAuthenticationReceiver.h"
#include "network/PacketQueue.h"
#include "network/PacketTracer.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <limits>

namespace rdnetwork {
namespace {

constexpr uint32_t kDumpLimit = 1024;
constexpr uint32_t kDefaultSendClass = rdhelper::CCommand::DefaultSendClass;

int32_t ReadI32(const uint8_t* at)
{
    return static_cast<int32_t>(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24);
}

uint32_t ReadU32(const uint8_t* at) { return static_cast<uint32_t>(ReadI32(at)); }

std::wstring Dump(const rdhelper::CCommand& command)
{
    return rdhelper::HexDump(command.GetData(), std::min(command.GetLength(), kDumpLimit));
}

bool RecoversLosses(const RDSessionInformation& session)
{
    return session.LegacyDataCmdSenderMember && session.LegacyDataCmdSenderMember->RecoversLosses();
}

} // namespace

// PartnerReconnectRecord

std::optional<PartnerReconnectRecord> PartnerReconnectRecord::Read(const uint8_t* data, uint32_t length)
{
    if (length < kShortSize || (length > kShortSize && length < kSize))
        return std::nullopt;
    PartnerReconnectRecord record;
    record.state = static_cast<uint16_t>(data[2] | data[3] << 8);
    if (length >= kSize)
        record.participant = rdhelper::ParticipantIdentifier(ReadU32(data + 8), ReadI32(data + 12));
    return record;
}

// CCommandReceiver

CCommandReceiver::CCommandReceiver(RDSessionInformation& session)
    : m_Session(session),
      m_LogLimiter([&session] { return L"CCommandReceiver[" + std::to_wstring(session.RemoteSessionID) + L"]"; })
{
}

bool CCommandReceiver::ReceiveCCommand(const rdhelper::CCommand& command)
{
    NotifySignal(command);
    if (FilterSignal(command))
        return true;

    RDSessionInformation& s = m_Session;
    switch (command.GetType()) {
    case rdhelper::CMD_SESSIONMODE:
        ReceivedCmdSessionMode(command);
        break;
    case rdhelper::CMD_MEETING_CONTROL:
    case rdhelper::CMD_DATA_STREAM:
        if (s.PseudoRoutableCmdHandlerMember)
            s.PseudoRoutableCmdHandlerMember->ReceivedCCommand(command);
        break;
    case rdhelper::CMD_MEETING_AUTHENTICATION:
        ReceivedCmdMeetingAuthentication(command);
        break;
    case rdhelper::CMD_PARTNERRECONNECT:
        CmdPartnerReconnect(command);
        break;
    case rdhelper::CMD_CONGESTION_CONTROL:
        if (s.StreamManagerMember)
            s.StreamManagerMember->ReceivedCmdCongestionControl(command);
        break;
    case rdhelper::CMD_DATA:
    case rdhelper::CMD_DATA2:
    case rdhelper::CMD_DATA_ENCRYPTED:
        // The unnumbered forms of older partners are not spoken any more.
        RD_LOG(rdhelper::LogLevel::Critical,
               boost::wformat(L"CCommandReceiver[%1%]::ReceiveCCommand(): Invalid Command %2%") % s.RemoteSessionID %
                   rdhelper::GetCCommandName(command.GetType()));
        if (s.SessionControlMember)
            s.SessionControlMember->EndSession(SessionControl::kReasonReceiver);
        break;
    case rdhelper::CMD_DATA3:
    case rdhelper::CMD_DATA3_ENCRYPTED:
    case rdhelper::CMD_DATA3_RESENDPACKETS:
    case rdhelper::CMD_DATA3_ACKPACKET:
    case rdhelper::CMD_DATA4:
        if (s.LegacyDataCmdReceiverMember)
            s.LegacyDataCmdReceiverMember->HandleCCommand(command);
        break;
    case rdhelper::CMD_DATA_DIRECTED:
        if (s.MeetingAuthenticationMember)
            s.MeetingAuthenticationMember->ReceivedCmdDataDirected(command);
        break;
    default:
        UnhandledSignal(command);
        return false;
    }
    return true;
}

void CCommandReceiver::ReceivedCmdSessionMode(const rdhelper::CCommand& command)
{
    const uint32_t length = command.GetLength();
    if (length != tSessionMode::kShortSize && length < tSessionMode::kSize) {
        RD_LOG_LIMITED(m_LogLimiter, L"ReceivedCmdSessionMode(): invalid length", rdhelper::LogLevel::Error,
                       boost::wformat(L"CCommandReceiver[%1%]::ReceivedCmdSessionMode(): invalid length=%2%") %
                           m_Session.RemoteSessionID % length);
        return;
    }
    m_Session.SessionMode = tSessionMode::FromBytes(command.GetData(), length);
}

void CCommandReceiver::ReceivedCmdMeetingAuthentication(const rdhelper::CCommand& command)
{
    rdhelper::BCommand parsed;
    const auto length = static_cast<int32_t>(command.GetLength());
    if (length > 0 && parsed.TryDeserialize(command.GetData(), length) == length) {
        if (m_Session.MeetingAuthenticationReceiverMember)
            m_Session.MeetingAuthenticationReceiverMember->ProcessBCommand(parsed);
        return;
    }
    RD_LOG_LIMITED(m_LogLimiter, L"ReceivedCmdMeetingAuthentication(): deserialize failed", rdhelper::LogLevel::Error,
                   boost::wformat(L"CCommandReceiver[%1%]::ReceivedCmdMeetingAuthentication(): deserialize failed, "
                                  L"Dump:\n%2%") %
                       m_Session.RemoteSessionID % Dump(command));
}

void CCommandReceiver::CmdPartnerReconnect(const rdhelper::CCommand& command)
{
    const uint32_t length = command.GetLength();
    const auto record = PartnerReconnectRecord::Read(command.GetData(), length);
    if (!record) {
        const wchar_t* what = length < PartnerReconnectRecord::kShortSize ? L"Too short" : L"Invalid length";
        RD_LOG_LIMITED(m_LogLimiter, L"CmdPartnerReconnect(): invalid record", rdhelper::LogLevel::Critical,
                       boost::wformat(L"CommandHandlerRouting[%1%]::CmdPartnerReconnect(): %2% (%3% Bytes), Dump:\n%4%") %
                           m_Session.RemoteSessionID % what % length % Dump(command));
        return;
    }
    if (m_Session.SessionControlMember)
        m_Session.SessionControlMember->PartnerReconnect(record->participant, record->state);
}

// LegacyDataCmdReceiver

struct LegacyDataCmdReceiver::State {
    explicit State(RDSessionInformation& session) : accumulator(session) {}

    PacketQueue reorder;
    LegacyDataAccumulator accumulator;
    bool acceptOutOfWindow = false;
    std::mutex timerLock;
    std::shared_ptr<rdhelper::RecurringTimer> checkTimer;
};

LegacyDataCmdReceiver::LegacyDataCmdReceiver(RDSessionInformation& session)
    : CCommandReceiver(session), m_State(std::make_unique<State>(session))
{
}

LegacyDataCmdReceiver::~LegacyDataCmdReceiver()
{
    if (m_State->checkTimer)
        m_State->checkTimer->Stop();
}

PacketQueue& LegacyDataCmdReceiver::GetReorderQueue() { return m_State->reorder; }
LegacyDataAccumulator& LegacyDataCmdReceiver::GetAccumulator() { return m_State->accumulator; }

bool LegacyDataCmdReceiver::ReceiveCCommand(const rdhelper::CCommand& command)
{
    return HandleCCommand(command);
}

bool LegacyDataCmdReceiver::HandleCCommand(const rdhelper::CCommand& command)
{
    int32_t ack = 0;
    switch (command.GetType()) {
    case rdhelper::CMD_DATA3:
    case rdhelper::CMD_DATA3_ENCRYPTED:
    case rdhelper::CMD_DATA4:
        ack = CmdData(command);
        break;
    case rdhelper::CMD_DATA3_RESENDPACKETS:
        ack = CmdResendPackets(command);
        break;
    case rdhelper::CMD_DATA3_ACKPACKET:
        ack = CmdAckPacket(command);
        break;
    default:
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"LegacyDataCmdReceiver[%1%]::HandleCCommand(): Received unexpected CCommand %2%") %
                   m_Session.RemoteSessionID % rdhelper::GetCCommandName(command.GetType()));
        return false;
    }
    if (ack > 0 && m_Session.LegacyDataCmdSenderMember)
        m_Session.LegacyDataCmdSenderMember->RemoveAcknowledged(ack);
    return true;
}

int32_t LegacyDataCmdReceiver::CmdData(const rdhelper::CCommand& command)
{
    const uint16_t type = command.GetType();
    const uint32_t headerLength = type == rdhelper::CMD_DATA4 ? kData4HeaderSize : kData3HeaderSize;
    const uint32_t length = command.GetLength();
    const uint8_t* data = command.GetData();
    if (length <= headerLength) {
        RD_LOG_LIMITED(m_LogLimiter, L"CmdData(): headerlen", rdhelper::LogLevel::Critical,
                       boost::wformat(L"LegacyDataCmdReceiver[%1%]::CmdData(): headerlen=%2%, totallen=%3%") %
                           m_Session.RemoteSessionID % headerLength % length);
        return 0;
    }
    PacketTracer* const tracer = m_Session.PacketTracerInstance.get();
    if (!tracer)
        return 0;
    const bool encrypted = type == rdhelper::CMD_DATA4 ? data[8] != 0 : type == rdhelper::CMD_DATA3_ENCRYPTED;
    const uint32_t sendClass = type == rdhelper::CMD_DATA4 ? data[9] : kDefaultSendClass;

    const int32_t id = ReadI32(data);
    if (!m_Session.IsEncryptionReady()) {
        // Before the key exchange only the very first packet may pass, and only a plain one; one
        // numbered further on would wait in the reorder queue and pass behind it. It can hold no
        // more than the raw version greeting: anything else in it would reach the local processes
        // as the partner's commands before any key proved who sent them.
        const bool greetingOnly =
            sendClass == LegacyDataCmdSender::kRawSendClass && length - headerLength <= LegacyDataAccumulator::kGreetingSize;
        if (tracer->LastPacketReceived() != 0 || encrypted || id != 1 || !greetingOnly) {
            RD_LOG_LIMITED(m_LogLimiter, L"CmdData(): encryption status", rdhelper::LogLevel::Error,
                           boost::wformat(L"LegacyDataCmdReceiver[%1%]::CmdData(): encryption status = %2%") %
                               m_Session.RemoteSessionID % m_Session.EncryptionStatus.load());
            return 0;
        }
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"LegacyDataCmdReceiver[%1%]::CmdData(): first unencrypted CMD %2% accepted") %
                   m_Session.RemoteSessionID % type);
    } else if (!encrypted) {
        // Our side never sends plain data once the key is in place; such a packet was injected.
        RD_LOG_LIMITED(m_LogLimiter, L"CmdData(): unencrypted CMD dropped", rdhelper::LogLevel::Error,
                       boost::wformat(L"LegacyDataCmdReceiver[%1%]::CmdData(): unencrypted CMD %2% dropped, "
                                      L"encryption status = %3%") %
                           m_Session.RemoteSessionID % type % m_Session.EncryptionStatus.load());
        return 0;
    }

    const int32_t ack = ReadI32(data + 4);
    const uint8_t* payload = data + headerLength;
    const uint32_t payloadLength = length - headerLength;
    // 64 bits: ids near the end of the range must not wrap.
    const int64_t last = tracer->LastPacketReceived();
    LegacyDataCmdSender* const sender = m_Session.LegacyDataCmdSenderMember.get();

    if (id == last + 1) {
        {
            std::lock_guard held(m_State->reorder.Mutex());
            tracer->SetLastPacketReceived(id);
            m_State->accumulator.AddData(payload, payloadLength, encrypted, sendClass);
            DeliverQueued();
        }
        if (sender && int64_t{id} > int64_t{tracer->LastAckSent()} + kAckAfterPackets && RecoversLosses(m_Session))
            sender->SendAckPacket();
    } else if (id <= last) {
        // Most likely a resend that crossed our acknowledgement: tell the partner again.
        if (sender)
            sender->SendAckPacket();
    } else {
        std::lock_guard held(m_State->reorder.Mutex());
        // One packet past the window at a time: each reconnect must not add another.
        const QueuedPacket* back = m_State->reorder.Back();
        const bool farHeld = back && int64_t{back->id} >= last + kReorderWindow;
        if (id < last + kReorderWindow || (m_State->acceptOutOfWindow && !farHeld)) {
            RequestMissing(id);
            m_State->reorder.Add(id, payload, payloadLength, sendClass, encrypted, false);
        } else {
            RD_LOG_LIMITED(m_LogLimiter, L"CmdData(): packet dropped", rdhelper::LogLevel::Error,
                           boost::wformat(L"LegacyDataCmdReceiver[%1%]::CmdData(): packet dropped because PacketID=%2%, "
                                          L"LastPacketReceived()=%3%") %
                               m_Session.RemoteSessionID % id % last);
        }
    }
    m_State->acceptOutOfWindow = false;
    return ack;
}

void LegacyDataCmdReceiver::RequestMissing(int32_t id)
{
    PacketTracer* const tracer = m_Session.PacketTracerInstance.get();
    PacketQueue& queue = m_State->reorder;
    const QueuedPacket* back = queue.Back();
    const int64_t last = tracer->LastPacketReceived();
    const int64_t from = std::max<int64_t>(back ? back->id : 0, last);
    // Placeholders only where a packet could be queued: a far packet let through after a
    // reconnect must not fill memory with its gap.
    const int64_t placeholderEnd = std::min<int64_t>(int64_t{id} - 1, last + kReorderWindow - 1);
    for (int64_t missing = from + 1; missing <= placeholderEnd; ++missing)
        queue.Add(static_cast<int32_t>(missing), nullptr, 0, 0, false, true);
    if (from < int64_t{id} - 1 && m_Session.LegacyDataCmdSenderMember)
        m_Session.LegacyDataCmdSenderMember->RequestResend(static_cast<int32_t>(from + 1), id - 1);
}

void LegacyDataCmdReceiver::DeliverQueued()
{
    PacketTracer* const tracer = m_Session.PacketTracerInstance.get();
    PacketQueue& queue = m_State->reorder;
    while (const QueuedPacket* front = queue.FrontHeld()) {
        const int64_t last = tracer->LastPacketReceived();
        if (!front->placeholder && front->id == last + 1) {
            m_State->accumulator.AddData(front->data.get(), front->length, front->encrypted, front->sendClass);
            tracer->SetLastPacketReceived(front->id);
        } else if (front->id > last) {
            return;
        }
        queue.PopFrontHeld();
    }
}

int32_t LegacyDataCmdReceiver::CmdAckPacket(const rdhelper::CCommand& command)
{
    PacketTracer* const tracer = m_Session.PacketTracerInstance.get();
    if (command.GetLength() < kAckRecordSize || !tracer)
        return 0;
    const int32_t partnerLastSent = ReadI32(command.GetData());
    const int32_t ack = ReadI32(command.GetData() + 4);
    if (m_Session.LegacyDataCmdSenderMember)
        m_Session.LegacyDataCmdSenderMember->PartnerRecoversLosses();
    const int64_t last = tracer->LastPacketReceived();
    if (partnerLastSent <= last)
        return ack;

    std::lock_guard held(m_State->reorder.Mutex());
    PacketQueue& queue = m_State->reorder;
    const QueuedPacket* back = queue.Back();
    const int64_t from = std::max<int64_t>(back ? back->id : 0, last);
    // The partner's word alone must not make the gap grow past the window.
    const int64_t end = std::min<int64_t>(partnerLastSent, last + kReorderWindow - 1);
    if (from >= end)
        return ack;
    for (int64_t missing = from + 1; missing <= end; ++missing)
        queue.Add(static_cast<int32_t>(missing), nullptr, 0, 0, false, true);
    if (RecoversLosses(m_Session) && m_Session.LegacyDataCmdSenderMember)
        m_Session.LegacyDataCmdSenderMember->RequestResend(static_cast<int32_t>(from + 1), static_cast<int32_t>(end));
    return ack;
}

int32_t LegacyDataCmdReceiver::CmdResendPackets(const rdhelper::CCommand& command)
{
    PacketTracer* const tracer = m_Session.PacketTracerInstance.get();
    if (command.GetLength() < kResendRecordSize || !tracer)
        return 0;
    const uint8_t* data = command.GetData();
    const int32_t ack = ReadI32(data + 4);
    const int32_t first = ReadI32(data + 8);
    const int32_t last = ReadI32(data + 12);
    LegacyDataCmdSender* const sender = m_Session.LegacyDataCmdSenderMember.get();
    if (sender)
        sender->PartnerRecoversLosses();
    if (first > last)
        return ack;
    // Only what the send queue can hold can be sent again, and counted.
    const int32_t resent = sender ? sender->ResendPackets(first, last) : 0;
    tracer->AddResendRequests(resent);
    return ack;
}

void LegacyDataCmdReceiver::AcceptNextPacketOutOfWindow()
{
    m_State->acceptOutOfWindow = true;
}

void LegacyDataCmdReceiver::AddDirectedData(const uint8_t* data, uint32_t length, bool encrypted, uint32_t sendClass)
{
    std::lock_guard held(m_State->reorder.Mutex());
    m_State->accumulator.AddData(data, length, encrypted, sendClass);
}

void LegacyDataCmdReceiver::CheckMissing()
{
    if (!RecoversLosses(m_Session) || !m_Session.LegacyDataCmdSenderMember)
        return;
    std::lock_guard held(m_State->reorder.Mutex());
    constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int32_t highest = std::numeric_limits<int32_t>::max();
    m_State->reorder.ForEachInRange(lowest, highest, [this](const QueuedPacket& entry) {
        if (entry.placeholder)
            m_Session.LegacyDataCmdSenderMember->RequestResend(entry.id, entry.id);
    });
}

void LegacyDataCmdReceiver::Initialize()
{
    // Weak: a record that its owners have let go must not be kept by its own timer (and its
    // destructor stops the timer). Each tick holds the record while it runs.
    std::weak_ptr<RDSessionInformation> weak = m_Session.WeakThis;
    if (weak.expired())
        return;
    std::lock_guard held(m_State->timerLock);
    if (m_State->checkTimer)
        return;
    m_State->checkTimer = rdhelper::RecurringTimer::Create(
        [weak = std::move(weak), this] {
            const std::shared_ptr<RDSessionInformation> session = weak.lock();
            if (session && session->LegacyDataCmdReceiverMember.get() == this)
                CheckMissing();
        },
        std::chrono::milliseconds(kCheckIntervalMs), true);
}

void LegacyDataCmdReceiver::Shutdown()
{
    std::shared_ptr<rdhelper::RecurringTimer> timer;
    {
        std::lock_guard held(m_State->timerLock);
        timer = std::move(m_State->checkTimer);
    }
    if (timer)
        timer->Stop();
}

} // namespace rdnetwork
