#include "transport/KeepAliveSession.h"

#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "transport/AsioLibError.h"
#include "transport/Carrier.h"
#include "transport/CarrierContainer.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace rdasiolib {

using rdhelper::CCommand;
using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;

KeepAliveSession::KeepAliveSession()
    : m_Strand(std::make_unique<rdhelper::CStrand>(*rdhelper::CIOService::GetIOService()))
{
}

KeepAliveSession::~KeepAliveSession() = default;

void KeepAliveSession::SendCommand(const CCommand& command, bool resendAfterReconnect)
{
    SendCommand(CCommand(command), resendAfterReconnect);
}

void KeepAliveSession::SendCommand(CCommand&& command, bool resendAfterReconnect)
{
    auto held = std::make_shared<CCommand>(std::move(command));
    m_Strand->Post([self = shared_from_this(), held, resendAfterReconnect] {
        self->EnqueueCommand(std::move(*held), resendAfterReconnect);
        self->TrySend();
    });
}

void KeepAliveSession::SendCommands(const std::vector<CCommand>& commands, bool resendAfterReconnect)
{
    if (commands.empty())
        return;
    SendCommands(std::vector<CCommand>(commands), resendAfterReconnect);
}

void KeepAliveSession::SendCommands(std::vector<CCommand>&& commands, bool resendAfterReconnect)
{
    if (commands.empty())
        return;
    auto held = std::make_shared<std::vector<CCommand>>(std::move(commands));
    m_Strand->Post([self = shared_from_this(), held, resendAfterReconnect] {
        for (CCommand& command : *held)
            self->EnqueueCommand(std::move(command), resendAfterReconnect);
        self->TrySend();
    });
}

void KeepAliveSession::PostStart()
{
    m_Strand->Dispatch([self = shared_from_this()] { self->Start(); });
}

void KeepAliveSession::PostStop()
{
    m_Strand->Dispatch([self = shared_from_this()] {
        self->Stop();
        if (const std::shared_ptr<RemoteSession> session = self->GetRemoteSession())
            session->Disconnect(0);
    });
}

void KeepAliveSession::EnqueueCommand(CCommand&& command, bool resendAfterReconnect)
{
    m_QueuedBytes += command.GetLength();
    m_Queue.push_back({std::move(command), resendAfterReconnect});
}

void KeepAliveSession::SetRemoteSession(const std::shared_ptr<RemoteSession>& session)
{
    if (!session)
        return;
    m_Session = session;
    m_BoundSessionID = session->GetInstanceID();
    m_EndedForAcknowledgements = false;
}

void KeepAliveSession::ResetRemoteSession() { m_Session.reset(); }

KeepAliveSession::QueueFigures KeepAliveSession::GetQueueFigures() const
{
    return {m_Queue.size(), m_QueuedBytes, m_BytesInWrite, m_SendIndex, m_AckIndex, m_HandedCount};
}

uint32_t KeepAliveSession::LengthOf(std::size_t first, uint32_t count) const
{
    uint32_t bytes = 0;
    const std::size_t end = std::min(m_Queue.size(), first + count);
    for (std::size_t index = first; index < end; ++index)
        bytes += m_Queue[index].command.GetLength();
    return bytes;
}

void KeepAliveSession::TrySend()
{
    const std::shared_ptr<RemoteSession> session = m_Session.lock();
    if (!session || !IsChannelReady())
        return;
    if (m_HandedCount >= m_Queue.size() || m_BytesInWrite > kMaxBytesInWrite - 1)
        return;

    std::vector<CCommand> batch;
    batch.reserve(std::min<std::size_t>(m_Queue.size() - m_HandedCount,
                                        (kMaxBytesInWrite - m_BytesInWrite) / kTypicalEntryBytes));
    while (m_HandedCount < m_Queue.size()) {
        const CCommand& command = m_Queue[m_HandedCount].command;
        // Summed wide: one entry alone may be longer than the window.
        if (uint64_t(m_BytesInWrite) + command.GetLength() > kMaxBytesInWrite)
            break;
        batch.push_back(command);
        m_BytesInWrite += command.GetLength();
        m_UnacknowledgedBytes += command.GetLength();
        ++m_HandedCount;
    }
    if (batch.empty())
        return;

    const uint64_t sessionId = session->GetInstanceID();
    const auto count = static_cast<uint32_t>(batch.size());
    auto completion = [self = shared_from_this(), count, sessionId](bool isAck) {
        return [self, count, sessionId, isAck](const boost::system::error_code& error) {
            self->m_Strand->Post([self, error, isAck, count, sessionId] {
                self->HandleWriteAck(error, isAck, count, sessionId);
            });
        };
    };
    session->SendCmds(std::move(batch), completion(false), completion(true), CarrierContainer::kSelectorPerCommand);
    EndAtUnacknowledgedLimit(*session);
}

void KeepAliveSession::EndAtUnacknowledgedLimit(RemoteSession& session)
{
    if (m_UnacknowledgedBytes <= kUnacknowledgedByteLimit || m_EndedForAcknowledgements)
        return;
    m_EndedForAcknowledgements = true;
    RD_LOG(Warning, boost::wformat(L"KeepAliveSession::TrySend(): %1% Bytes not acknowledged, ending the "
                                   L"KeepAlive-Connection, SendQueue %2% (%3% Bytes), SendIndex %4%, AckIndex %5%, "
                                   L"RemoteSession %6% (ClientID %7%)") %
                        m_UnacknowledgedBytes % m_Queue.size() % m_QueuedBytes % m_SendIndex % m_AckIndex %
                        session.GetInstanceID() % session.GetClientID());
    // The ended connection is replaced, and the queue goes out again on the new one.
    session.EndAllCarriers(true);
}

void KeepAliveSession::HandleWriteAck(const boost::system::error_code& error, bool isAck, uint32_t count,
                                      uint64_t sessionId)
{
    if (m_Queue.size() < count) {
        RD_LOG(Critical, boost::wformat(L"KeepAliveSession::HandleWriteAck(): Count %1%, SendQueue %2% (%3% Bytes)") %
                             count % m_Queue.size() % m_QueuedBytes);
        return;
    }
    // A carrier without acknowledgements answers every acknowledgement handler with error 6.
    const bool success = !error || (isAck && error == error::make_error_code(error::ack_handler_needs_v2));
    if (!success) {
        RD_LOG(Verbose, boost::wformat(L"KeepAliveSession::HandleWriteAck(): Count=%1%, SendQueue: %2% (%3% Bytes), "
                                       L"Error: %4%") %
                            count % m_Queue.size() % m_QueuedBytes % rdhelper::Utf8ToWString(error.message()));
        return;
    }
    if (sessionId != m_BoundSessionID)
        return;

    if (isAck) {
        const uint32_t acknowledged = std::min(m_AckIndex + count, m_HandedCount);
        m_UnacknowledgedBytes -= std::min(m_UnacknowledgedBytes, LengthOf(m_AckIndex, acknowledged - m_AckIndex));
        m_AckIndex = acknowledged;
    } else {
        m_BytesInWrite -= std::min(m_BytesInWrite, LengthOf(m_SendIndex, count));
        m_SendIndex = std::min(m_SendIndex + count, m_HandedCount);
    }
    TrimHead();
    TrySend();
}

void KeepAliveSession::TrimHead()
{
    const uint32_t done = std::min({m_SendIndex, m_AckIndex, m_HandedCount});
    m_QueuedBytes -= LengthOf(0, done);
    m_Queue.erase(m_Queue.begin(), m_Queue.begin() + done);
    m_SendIndex -= done;
    m_AckIndex -= done;
    m_HandedCount -= done;
}

void KeepAliveSession::SendCompleteQueue()
{
    const std::shared_ptr<RemoteSession> session = m_Session.lock();
    if (!session) {
        RD_LOG(Critical, boost::wformat(L"KeepAliveSession::SendCompleteQueue(): KeepAliveSession is NULL. SHOULD NOT "
                                        L"HAPPEN!"));
        return;
    }
    for (auto entry = m_Queue.begin(); entry != m_Queue.end();) {
        if (entry->resendAfterReconnect) {
            ++entry;
            continue;
        }
        m_QueuedBytes -= entry->command.GetLength();
        entry = m_Queue.erase(entry);
    }
    // Whatever the lost connection wrote or had acknowledged in part goes out again.
    m_SendIndex = 0;
    m_AckIndex = 0;
    m_HandedCount = 0;
    m_BytesInWrite = 0;
    m_UnacknowledgedBytes = 0;
    RD_LOG(Warning, boost::wformat(L"KeepAliveSession::SendCompleteQueue(): SendQueue: %1% (%2% Bytes), RemoteSession "
                                   L"%3% (ClientID %4%)") %
                        m_Queue.size() % m_QueuedBytes % session->GetInstanceID() % session->GetClientID());
    TrySend();
}

void KeepAliveSession::KeepAliveChannelInitialized(const std::shared_ptr<RemoteSession>& session)
{
    const std::shared_ptr<Carrier> carrier = session->GetCarrier(CarrierContainer::kSelectorActive);
    // A success: at the level of information, so that it carries no stale error code.
    RD_LOG(Info, boost::wformat(L"KeepAliveSession::KeepAliveChannelInitialized(): KeepAlive-Connection initialized "
                                 L"with ID %1% (IP: %2%), SendQueue %3% (%4% Bytes), SendIndex %5%, AckIndex %6%, "
                                 L"RemoteSessionID %7%") %
                      session->GetClientID() % rdhelper::IPv4ToString(carrier ? carrier->GetPeerAddress() : 0) %
                      m_Queue.size() % m_QueuedBytes % m_SendIndex % m_AckIndex % session->GetInstanceID());
}

} // namespace rdasiolib
