#include "session/CPseudoSocket.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/InterProcessBase.h"
#include "ipc/UserIdentity.h"
#include "platform/MonotonicClock.h"

#include <boost/format.hpp>

#include <algorithm>
#include <boost/signals2/signal.hpp>

#include <map>

namespace rdshared {

namespace {

using rdhelper::BCommand;

constexpr uint32_t kInvalidUserID = 0xFFFFFFFFu;

bool IsEmpty(const std::weak_ptr<void>& pointer)
{
    const std::weak_ptr<void> empty;
    return !pointer.owner_before(empty) && !empty.owner_before(pointer);
}

// The process-wide map from session ID to socket; the mutex guards only the map.
class PseudoSocketTable : public IPseudoSocketTable {
public:
    std::shared_ptr<CPseudoSocket> Find(uint32_t sessionId)
    {
        std::lock_guard lock(m_Mutex);
        const auto found = m_Sockets.find(sessionId);
        return found == m_Sockets.end() ? nullptr : found->second;
    }
    void Put(uint32_t sessionId, std::shared_ptr<CPseudoSocket> socket)
    {
        std::lock_guard lock(m_Mutex);
        m_Sockets[sessionId] = std::move(socket);
    }
    // Only the socket's own entry: a newer socket registered under the same ID stays.
    void Remove(uint32_t sessionId, const CPseudoSocket* socket)
    {
        // Released after the lock: it may be the last owner, and its destructor reaches the table.
        std::shared_ptr<CPseudoSocket> removed;
        std::lock_guard lock(m_Mutex);
        const auto found = m_Sockets.find(sessionId);
        if (found != m_Sockets.end() && found->second.get() == socket) {
            removed = std::move(found->second);
            m_Sockets.erase(found);
        }
    }

    bool ReceiveCommand(uint32_t socketId, const BCommand& command) override
    {
        const auto socket = Find(socketId);
        if (!socket)
            return false;
        socket->Deliver(std::make_shared<BCommand>(command));
        return true;
    }
    bool MarkClosed(uint32_t socketId, bool value) override
    {
        const auto socket = Find(socketId);
        if (!socket)
            return false;
        socket->Close(value);
        return true;
    }

private:
    std::mutex m_Mutex;
    std::map<uint32_t, std::shared_ptr<CPseudoSocket>> m_Sockets;
};

const std::shared_ptr<PseudoSocketTable>& TheTable()
{
    static const auto table = std::make_shared<PseudoSocketTable>();
    return table;
}

// Made at start-up, so that the first session does not race to create it.
[[maybe_unused]] const bool kTableMade = static_cast<bool>(TheTable());

} // namespace

struct CPseudoSocket::Signals {
    boost::signals2::signal<bool(const std::shared_ptr<BCommand>&), CallOneHandler> receive;
    boost::signals2::signal<void()> notify;
    // Set on the first connection: a signal that never had a slot is not worth its lock per command.
    std::atomic<bool> receiveConnected{false};
    std::atomic<bool> notifyConnected{false};
};

CPseudoSocket::CPseudoSocket() : m_Signals(std::make_unique<Signals>()) {}

CPseudoSocket::~CPseudoSocket()
{
    // No entry of the table can hold a socket that is being destroyed, except the one whose
    // destruction this is (the table's own teardown at exit): reaching the table from here would
    // erase that entry a second time.
    CloseSocket(false, false);
}

std::shared_ptr<CPseudoSocket> CPseudoSocket::Create()
{
    return std::shared_ptr<CPseudoSocket>(new CPseudoSocket());
}

std::shared_ptr<CPseudoSocket> CPseudoSocket::GetOrCreate(uint32_t sessionId)
{
    if (auto found = Find(sessionId))
        return found;
    auto socket = Create();
    socket->Register(sessionId);
    return socket;
}

std::shared_ptr<CPseudoSocket> CPseudoSocket::Find(uint32_t sessionId)
{
    return TheTable()->Find(sessionId);
}

std::shared_ptr<IPseudoSocketTable> CPseudoSocket::Table()
{
    return TheTable();
}

void CPseudoSocket::Register(uint32_t sessionId)
{
    const uint32_t previous = m_SessionID.exchange(sessionId);
    if (previous == sessionId)
        return;
    m_State.store(Open);
    TheTable()->Put(sessionId, shared_from_this());
    // The entry under the old ID would keep the socket alive and take that session's commands.
    if (previous != 0)
        TheTable()->Remove(previous, this);
}

void CPseudoSocket::Deliver(const std::shared_ptr<BCommand>& command)
{
    if (m_Signals->receiveConnected.load() && m_Signals->receive(command))
        return;
    bool overflowed = false;
    std::size_t queued = 0;
    uint64_t queuedBytes = 0;
    const uint64_t bytes = command ? command->GetSerializedSize64() : 0;
    {
        std::lock_guard lock(m_Lock);
        if (m_QueueOverflowed)
            return;
        // One command of any size is always taken, so a reader is never starved of it.
        if (m_ReceiveQueue.size() < kMaxQueuedCommands &&
            (m_ReceiveQueue.empty() || m_QueuedBytes + bytes <= kMaxQueuedBytes)) {
            m_QueuedBytes += bytes;
            m_ReceiveQueue.emplace_back(command, bytes);
            m_QueueCondition.notify_all();
        } else {
            m_QueueOverflowed = overflowed = true;
            queued = m_ReceiveQueue.size();
            queuedBytes = m_QueuedBytes;
        }
    }
    if (overflowed) {
        EndBehindReader(queued, queuedBytes);
        return;
    }
    if (m_Signals->notifyConnected.load())
        m_Signals->notify();
}

void CPseudoSocket::EndBehindReader(std::size_t queued, uint64_t queuedBytes)
{
    // The commands form one ordered stream: going on without this one would hand the reader a
    // session with a hole in it. The reader still gets what is queued, then the end.
    const uint32_t id = m_SessionID.load();
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"PseudoSocket %1%: the session's reader is %2% commands (%3% bytes) behind, ending the "
                          L"session") %
               id % queued % queuedBytes);
    if (const auto ipc = InterProcessSharedInstance.Get(); ipc && id != 0) {
        BCommand terminate(TerminateCommandType, BCommand::ClassSessionControl);
        terminate.SetParamU32(ParamSessionID, id);
        terminate.SetParamU8(ParamTerminateFlag, 1);
        ipc->SendCommand(terminate, DestinationService, {}, 0, false);
    }
    Close(false);
}

int CPseudoSocket::Receive(std::shared_ptr<BCommand>& command, bool wait)
{
    std::unique_lock lock(m_Lock);
    if (m_ReceiveQueue.empty() && wait && !IsClosed())
        m_QueueCondition.wait(lock);
    return TakeReceived(command);
}

int CPseudoSocket::ReceiveWithin(std::shared_ptr<BCommand>& command, std::chrono::milliseconds limit)
{
    using rdplatform::MonotonicClock;
    // A manual clock moves only when a test advances it, waking nobody: look at it now and then.
    constexpr std::chrono::milliseconds kManualClockGlance{5};
    const uint64_t deadline = MonotonicClock::NowMilliseconds() + uint64_t(std::max<int64_t>(limit.count(), 0));
    std::unique_lock lock(m_Lock);
    while (m_ReceiveQueue.empty() && !IsClosed()) {
        const uint64_t now = MonotonicClock::NowMilliseconds();
        if (now >= deadline)
            break;
        std::chrono::milliseconds wait(deadline - now);
        if (MonotonicClock::IsManual())
            wait = std::min(wait, kManualClockGlance);
        m_QueueCondition.wait_for(lock, wait);
    }
    return TakeReceived(command);
}

int CPseudoSocket::TakeReceived(std::shared_ptr<BCommand>& command)
{
    if (!m_ReceiveQueue.empty()) {
        command = std::move(m_ReceiveQueue.front().first);
        m_QueuedBytes -= std::min(m_QueuedBytes, m_ReceiveQueue.front().second);
        m_ReceiveQueue.pop_front();
        return Received;
    }
    const uint32_t state = m_State.load();
    return state == Open ? NothingYet : static_cast<int>(state);
}

bool CPseudoSocket::Send(BCommand& command, uint32_t sendClass, uint32_t destinations, ReplyCallback reply,
                         uint32_t timeoutSeconds)
{
    const auto ipc = InterProcessSharedInstance.Get();
    const uint32_t state = m_State.load();
    if ((state != Open && state != StateClosing) || !ipc)
        return false;
    if (!m_Enabled.load())
        return true;
    if (command.GetParamU8(BCommand::ParamCommandClass).value == 0)
        command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassSession);
    command.SetParamU32(ParamSessionID, m_SessionID.load());
    command.SetParamU32(ParamSendClass, sendClass);
    if (reply) {
        try {
            const uint32_t user = rdhelper::GetCurrentUserID();
            if (user != kInvalidUserID) {
                command.SetParamU32(ParamUserID, user);
                command.SetParamU8(ParamHasUserID, 1);
            }
        } catch (const std::exception& e) {
            rdhelper::LogException(L"PseudoSocket.Send", e);
        }
    }
    ipc->SendCommand(command, destinations, reply, timeoutSeconds, false);
    m_BytesSent.fetch_add(command.GetSerializedSize64());
    return true;
}

bool CPseudoSocket::Close(bool flag)
{
    return CloseSocket(flag, true);
}

bool CPseudoSocket::CloseSocket(bool flag, bool leaveTable)
{
    std::unique_lock lock(m_Lock);
    m_CloseFlag = flag;
    if (m_State.load() != Open)
        return true;
    m_State.store(StateClosing);
    m_QueueCondition.notify_all();
    lock.unlock();
    if (m_Signals->notifyConnected.load())
        m_Signals->notify();
    if (const uint32_t id = m_SessionID.load(); id != 0 && leaveTable)
        TheTable()->Remove(id, this);
    lock.lock();
    m_State.store(StateClosed);
    return true;
}

void CPseudoSocket::SetEnabled(bool enabled)
{
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"PseudoSocket set enabled from %1% to %2%") % int(m_Enabled.load()) % int(enabled));
    m_Enabled.store(enabled);
}

bool CPseudoSocket::GetCloseFlag() const
{
    std::lock_guard lock(m_Lock);
    return m_CloseFlag;
}

std::wstring CPseudoSocket::GetPartnerIDText() const
{
    std::lock_guard lock(m_Lock);
    return m_PartnerIDText;
}

void CPseudoSocket::SetPartnerIDText(const std::wstring& text)
{
    std::lock_guard lock(m_Lock);
    m_PartnerIDText = text;
}

bool CPseudoSocket::IsClosed() const
{
    const uint32_t state = m_State.load();
    return state == StateClosing || state == StateClosed;
}

void CPseudoSocket::SendControlCommand(BCommand& command)
{
    if (const auto ipc = InterProcessSharedInstance.Get())
        ipc->SendCommand(command, DestinationService, {}, 0, false);
}

void CPseudoSocket::SendControl(uint32_t code, uint64_t value)
{
    BCommand command(ControlCommandType, BCommand::ClassSessionControl);
    command.SetParamU32(ParamSessionID, m_SessionID.load());
    command.SetParamU32(ParamControlCode, code);
    command.SetParamUInt64(ParamControlValue, value);
    SendControlCommand(command);
}

void CPseudoSocket::SendControlText(uint32_t code, const std::wstring& text)
{
    BCommand command(ControlCommandType, BCommand::ClassSessionControl);
    command.SetParamU32(ParamSessionID, m_SessionID.load());
    command.SetParamU32(ParamControlCode, code);
    command.SetParamString(ParamControlText, text);
    SendControlCommand(command);
}

void CPseudoSocket::SetSessionOption(uint8_t option)
{
    m_SessionOption.store(option);
    BCommand command(ControlCommandType, BCommand::ClassSessionControl);
    command.SetParamU32(ParamSessionID, m_SessionID.load());
    command.SetParamU8(ParamSessionOption, option);
    SendControlCommand(command);
}

boost::signals2::connection CPseudoSocket::ConnectReceiveHandler(ReceiveHandler handler, std::weak_ptr<void> track)
{
    using Slot = decltype(m_Signals->receive)::slot_type;
    Slot slot(std::move(handler));
    if (!IsEmpty(track))
        slot.track_foreign(track);
    auto connection = m_Signals->receive.connect(slot);
    m_Signals->receiveConnected.store(true);
    return connection;
}

boost::signals2::connection CPseudoSocket::ConnectNotifyHandler(NotifyHandler handler, std::weak_ptr<void> track)
{
    using Slot = decltype(m_Signals->notify)::slot_type;
    Slot slot(std::move(handler));
    if (!IsEmpty(track))
        slot.track_foreign(track);
    auto connection = m_Signals->notify.connect(slot);
    m_Signals->notifyConnected.store(true);
    return connection;
}

} // namespace rdshared
