#include "network/DataCmdSender.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CStreamData.h"
#include "core/Logging.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "network/CCommandReceiver.h"
#include "network/CCommandSender.h"
#include "network/CarrierControl.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/PacketQueue.h"
#include "network/PacketTracer.h"
#include "network/RDSessionInformation.h"
#include "network/SessionMembers.h"
#include "platform/MonotonicClock.h"
#include "settings/ISettings.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace rdnetwork {
namespace {

constexpr uint32_t kData3HeaderSize = LegacyDataCmdReceiver::kData3HeaderSize;
constexpr uint32_t kData4HeaderSize = LegacyDataCmdReceiver::kData4HeaderSize;
constexpr uint32_t kLastData3Version = LegacyDataCmdSender::kLastData3Version;
// Packet sizes before the streams start, and the settings' defaults once they have.
constexpr uint32_t kMaxPacketSize = LegacyDataCmdSender::kLargestPacketBytes;
constexpr uint32_t kDefaultPrioritisedPacketSize = 2048;
constexpr uint32_t kDefaultPrioritisedHttpPacketSize = 16384;

void WriteI32(uint8_t* at, int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

void WriteDirectedTarget(uint8_t* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Partners above the last short-form version take CMD_DATA4, whose header carries the send class.
bool TakesData4(const RDSessionInformation& session)
{
    return session.PartnerProtocolVersion > kLastData3Version;
}

int32_t ClampToI32(int64_t value)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

uint32_t PacketSizeSetting(const wchar_t* key, uint32_t fallback)
{
    const std::shared_ptr<rdhelper::ISettings> settings = MachineSettingsInstance.Get();
    if (!settings || !settings->HasProperty(key))
        return fallback;
    return static_cast<uint32_t>(settings->GetInt(key));
}

void LogSendEncryptionNotReady(const RDSessionInformation& session)
{
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"LegacyDataCmdSender[%1%]::SendAllData(): encryption not ready!") %
                                         session.RemoteSessionID);
}

// The SendAllData calls running on this thread, innermost first. A write that completes inside
// the command sender's Send (a filter took the command) calls SendAllData again from within the
// pass that sent it: that nested call only asks the running one for another round, so that a
// long chain of such writes neither recurses nor re-enters a pass.
struct SendChain {
    const LegacyDataCmdSender* sender;
    bool again;
    SendChain* outer;
};
thread_local SendChain* t_SendChains = nullptr;

} // namespace

uint32_t DataCmdSender::GetMaxPacketSize() const
{
    const std::shared_ptr<rdasiolib::RemoteSession> remote = m_Session.RemoteSession.lock();
    if (!remote)
        return 0;
    if (const uint16_t udp = remote->GetActiveCarrierPacketSize())
        return udp;
    if (!m_Session.StreamsStarted)
        return kMaxPacketSize;
    if (remote->GetRouterCarrierType() == rdasiolib::Carrier::Type_Http)
        return PacketSizeSetting(MachineSettings::kMaxHttpPacketSizeWithPriorization,
                                 kDefaultPrioritisedHttpPacketSize);
    return PacketSizeSetting(MachineSettings::kMaxPacketSizeWithPriorization, kDefaultPrioritisedPacketSize);
}

struct LegacyDataCmdSender::State {
    struct WindowEntry {
        uint64_t time;
        uint64_t bytes;
    };

    // Guards the class streams, the send window and the two flags; one pass at a time.
    std::mutex streamLock;
    std::map<uint32_t, std::shared_ptr<rdhelper::CStreamData>> streams;
    bool sending = false;
    bool waiting = false;
    std::unique_ptr<rdhelper::CDeadlineTimer> waitTimer;
    // Large commands of the last kSendWindowMs, oldest first. 64 bits, so that the rate
    // arithmetic cannot wrap however much is in the window.
    std::deque<WindowEntry> window;
    uint64_t bytesInWindow = 0;
    std::atomic<uint32_t> bandwidthLimit{0};

    PacketQueue sendQueue;
    // Under the send queue's lock: ids whose copy sent again is not written yet. A request for
    // one of them adds no second copy, or a partner could have the whole queue queued again with
    // every 16-byte request.
    std::set<int32_t> resending;
    std::mutex ackLock;
    std::unique_ptr<rdhelper::CDeadlineTimer> ackTimer;
    bool stopped = false;
    std::atomic<bool> partnerRecovers{false};

    // Under streamLock.
    rdhelper::CStreamData& StreamOf(uint32_t sendClass)
    {
        std::shared_ptr<rdhelper::CStreamData>& stream = streams[sendClass];
        if (!stream)
            stream = std::make_shared<rdhelper::CStreamData>(rdhelper::IsCompressedSendClass(sendClass)
                                                                 ? rdhelper::CStreamData::ModeDeflate
                                                                 : rdhelper::CStreamData::ModePlain,
                                                             kCompressionLevel);
        return *stream;
    }
};

LegacyDataCmdSender::LegacyDataCmdSender(RDSessionInformation& session)
    : DataCmdSender(session), m_State(std::make_unique<State>())
{
}

LegacyDataCmdSender::~LegacyDataCmdSender() = default;

PacketQueue& LegacyDataCmdSender::GetSendQueue() { return m_State->sendQueue; }

void LegacyDataCmdSender::SendBCommand(rdhelper::BCommand& command)
{
    const auto param = command.GetParamU32(rdhelper::BCommand::ParamSendClass);
    const uint32_t sendClass =
        param.length == 4 && param.value != 0 ? param.value : rdhelper::CCommand::DefaultSendClass;
    command.RemoveRoutingParams();
    {
        std::lock_guard held(m_State->streamLock);
        // The short packet form carries no class: its partner reads every packet as the deflated
        // stream, so a command of another class would reach it as bytes in the middle of that one.
        const bool classTravels =
            m_Session.MeetingBlock.DirectedSessionID != 0 || TakesData4(m_Session);
        const uint32_t streamClass = classTravels ? sendClass : rdhelper::CCommand::DefaultSendClass;
        if (!command.SerializeToStreamData(m_State->StreamOf(streamClass)))
            RD_LOG(rdhelper::LogLevel::Critical,
                   boost::wformat(L"LegacyDataCmdSender[%1%]::SendBCommand(): stream of class %2% refused %3%") %
                       m_Session.RemoteSessionID % sendClass % command.ToString());
        // Any class but the plain and the compressed default means prioritised traffic.
        if ((sendClass | rdhelper::CCommand::CompressedSendClassBit) != rdhelper::CCommand::DefaultSendClass)
            m_Session.StreamsStarted = true;
    }
    SendAllData();
}

void LegacyDataCmdSender::SendRawData(const uint8_t* data, uint32_t length)
{
    {
        std::lock_guard held(m_State->streamLock);
        m_State->StreamOf(kRawSendClass).Append(data, length, true);
    }
    SendAllData();
}

void LegacyDataCmdSender::SendAllData()
{
    for (SendChain* chain = t_SendChains; chain; chain = chain->outer) {
        if (chain->sender == this) {
            chain->again = true;
            return;
        }
    }
    SendChain chain{this, false, t_SendChains};
    t_SendChains = &chain;
    struct Unlink {
        SendChain* outer;
        ~Unlink() { t_SendChains = outer; }
    } unlink{chain.outer};
    do {
        chain.again = false;
        SendNextPacket();
    } while (chain.again);
}

bool LegacyDataCmdSender::SendNextPacket()
{
    const std::shared_ptr<RDSessionInformation> session = m_Session.WeakThis.lock();
    const std::shared_ptr<PacketTracer> tracer = m_Session.PacketTracerInstance;
    CCommandSender* const commands = m_Session.CCommandSenderMember.get();
    if (!session || !tracer || !commands)
        return false;
    State& state = *m_State;
    rdhelper::CCommand command;
    int selector = CCommandSender::kSelectorActive;
    bool large = false;
    {
        std::lock_guard held(state.streamLock);
        if (state.sending || state.waiting)
            return false;
        // Directed data wait for the key like numbered data, and go out encrypted.
        const uint64_t directedTo = m_Session.MeetingBlock.DirectedSessionID;
        if (!m_Session.IsEncryptionReady()) {
            LogSendEncryptionNotReady(m_Session);
            return false;
        }
        const bool data4 = TakesData4(m_Session);
        const uint32_t headerSize = directedTo ? kDirectedHeaderSize : data4 ? kData4HeaderSize : kData3HeaderSize;
        const uint32_t maxSize = GetMaxPacketSize();
        if (maxSize <= headerSize) {
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"LegacyDataCmdSender[%1%]:::SendAllData(): maxPacketSize <= headerSize") %
                       m_Session.RemoteSessionID);
            return false;
        }
        const auto pending = std::find_if(state.streams.rbegin(), state.streams.rend(),
                                          [](const auto& entry) { return !entry.second->IsEmpty(); });
        if (pending == state.streams.rend())
            return false;
        const uint32_t sendClass = pending->first;
        rdhelper::CStreamData& stream = *pending->second;

        const uint32_t chunkSize = std::min(stream.GetLength(), maxSize - headerSize);
        const uint16_t type = directedTo ? rdhelper::CMD_DATA_DIRECTED
                              : data4    ? rdhelper::CMD_DATA4
                                         : rdhelper::CMD_DATA3_ENCRYPTED;
        uint8_t* const data = command.AssignUninitialised(type, headerSize + chunkSize);
        uint8_t* const chunk = data + headerSize;
        stream.Peek(chunk, chunkSize);
        // A status that counts as ready without a key in place: the bytes stay in the stream
        // rather than go out unencrypted under an encrypted type.
        if (!m_Session.EncryptWithSessionKey(chunk, chunkSize, 0)) {
            LogSendEncryptionNotReady(m_Session);
            return false;
        }
        stream.Skip(chunkSize);
        command.SetSendClass(sendClass);

        if (directedTo) {
            data[0] = static_cast<uint8_t>(kDirectedHeaderSize);
            std::memset(data + 1, 0, 3);
            data[4] = 1;
            data[5] = static_cast<uint8_t>(sendClass);
            data[6] = 0;
            data[7] = 0;
            WriteDirectedTarget(data + 8, directedTo);
            selector = CCommandSender::kSelectorRouter;
        } else {
            const int32_t id = tracer->LastPacketSent() + 1;
            WriteI32(data, id);
            WriteI32(data + 4, tracer->LastPacketReceived());
            const uint32_t keptClass = data4 ? sendClass : rdhelper::CCommand::DefaultSendClass;
            if (data4) {
                data[8] = 1;
                data[9] = static_cast<uint8_t>(sendClass);
                data[10] = 0;
                data[11] = 0;
            }
            {
                std::lock_guard kept(state.sendQueue.Mutex());
                state.sendQueue.Add(id, chunk, chunkSize, keptClass, true, false);
                while (state.sendQueue.TotalSize() > kMaxUnacknowledgedBytes)
                    state.sendQueue.PopFront();
            }
            tracer->SetLastPacketSent(id);
            tracer->SetLastAckSent(tracer->LastPacketReceived());
        }

        const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
        while (!state.window.empty() && now - state.window.front().time > kSendWindowMs) {
            state.bytesInWindow -= state.window.front().bytes;
            state.window.pop_front();
        }
        state.sending = true;
        const uint32_t total = command.GetLength();
        large = total > kLargePacketBytes;
        if (large) {
            state.window.push_back({now, total});
            state.bytesInWindow += total;
        }
    }
    // Sent outside the stream lock: a write that completes at once finds the pass finished.
    commands->Send(
        command, [this, session, large](const boost::system::error_code& error) { HandleWrite(session, error, large); },
        {}, selector);
    return true;
}

void LegacyDataCmdSender::HandleWrite(const std::shared_ptr<RDSessionInformation>&,
                                      const boost::system::error_code& error, bool large)
{
    bool waiting = false;
    {
        std::lock_guard held(m_State->streamLock);
        if (!m_State->sending) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"LegacyDataCmdSender[%1%]::HandleWrite(): !m_Sending") % m_Session.RemoteSessionID);
            return;
        }
        m_State->sending = false;
        if (error)
            return;
        // Decided in the same hold that ends the write, so that no pass slips in before the wait.
        waiting = large && StartWaitIfOverLimit();
    }
    StartAckTimer();
    if (!waiting)
        SendAllData();
}

bool LegacyDataCmdSender::StartWaitIfOverLimit()
{
    State& state = *m_State;
    const uint32_t limit = state.bandwidthLimit.load();
    if (limit == 0 || state.window.empty())
        return false;
    const uint64_t need = state.bytesInWindow * 1000 / limit;
    const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
    const uint64_t oldest = state.window.front().time;
    const uint64_t elapsed = now > oldest ? now - oldest : 0;
    if (need <= elapsed)
        return false;
    if (!state.waitTimer) {
        boost::asio::io_context* const service = rdhelper::CIOService::GetIOService();
        if (!service)
            return false;
        state.waitTimer = std::make_unique<rdhelper::CDeadlineTimer>(*service);
    }
    state.waiting = true;
    state.waitTimer->ExpiresAfter(std::chrono::milliseconds(need - elapsed));
    // Weak, like the ack timer: a record that has gone by then is left alone.
    state.waitTimer->AsyncWait([weak = m_Session.WeakThis, this](const boost::system::error_code& error) {
        const std::shared_ptr<RDSessionInformation> session = weak.lock();
        if (session && session->LegacyDataCmdSenderMember.get() == this)
            HandleWait(error);
    });
    return true;
}

void LegacyDataCmdSender::HandleWait(const boost::system::error_code& error)
{
    {
        std::lock_guard held(m_State->streamLock);
        if (!m_State->waiting) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"LegacyDataCmdSender[%1%]::HandleWait(): !m_Waiting") % m_Session.RemoteSessionID);
            return;
        }
        m_State->waiting = false;
        if (error)
            return;
    }
    SendAllData();
}

void LegacyDataCmdSender::SetBandwidthLimit(uint32_t bytesPerSecond) { m_State->bandwidthLimit = bytesPerSecond; }

uint32_t LegacyDataCmdSender::GetBandwidthLimit() const { return m_State->bandwidthLimit; }

uint32_t LegacyDataCmdSender::BandwidthOfPacketRate(uint32_t packetsPerSecond)
{
    const uint64_t bytes = uint64_t(packetsPerSecond) * kLargestPacketBytes;
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
}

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
        std::set<int32_t>& resending = m_State->resending;
        queue.ForEachInRange(from, to, [&kept, &resending](const QueuedPacket& entry) {
            if (!entry.placeholder && resending.insert(entry.id).second)
                kept.push_back({entry.id, entry.sendClass,
                                std::vector<uint8_t>(entry.data.get(), entry.data.get() + entry.length)});
        });
    }
    // Weak, like the timers: a record that has gone by the time a write completes is left alone.
    const auto resent = [weak = m_Session.WeakThis, this](int32_t id) {
        return [weak, this, id](const boost::system::error_code&) {
            const std::shared_ptr<RDSessionInformation> session = weak.lock();
            if (!session || session->LegacyDataCmdSenderMember.get() != this)
                return;
            std::lock_guard held(m_State->sendQueue.Mutex());
            m_State->resending.erase(id);
        };
    };

    const auto tracer = m_Session.PacketTracerInstance;
    CCommandSender* const commands = m_Session.CCommandSenderMember.get();
    if (!tracer || !commands) {
        std::lock_guard held(m_State->sendQueue.Mutex());
        for (const Kept& packet : kept)
            m_State->resending.erase(packet.id);
        return ClampToI32(bounded);
    }
    const bool ready = m_Session.IsEncryptionReady();
    const bool data4 = TakesData4(m_Session);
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
        commands->Send(command, resent(packet.id), {}, CCommandSender::kSelectorActive);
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
    if (!tracer || m_Session.IsMeeting || !RecoversLosses())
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

bool LegacyDataCmdSender::RecoversLosses() const
{
    if (m_State->partnerRecovers.load(std::memory_order_relaxed))
        return true;
    const CarrierControl* const control = m_Session.CarrierControlMember.get();
    if (!control)
        return false;
    // The UDP carrier to the router runs beside the router's carrier, which stays the active one:
    // the router sends what it relays down the UDP one.
    return control->GetActiveCarrierType() == static_cast<int32_t>(rdhelper::CarrierType::UdpToPartner) ||
           control->GetCarrier(CarrierControl::kSelectorUdp) != nullptr;
}

void LegacyDataCmdSender::PartnerRecoversLosses()
{
    // The first word arms the ack timer, so that a side with nothing more to write still reports
    // its last packet; later ones leave the timer as it runs.
    if (!m_State->partnerRecovers.exchange(true))
        StartAckTimer();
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
