#include "transport/TcpCarrier.h"

#include "core/CCommand.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/PlatformWrappers.h"
#include "core/TextConversion.h"
#include "ipc/CStrand.h"
#include "transport/CTcpConnection.h"
#include "transport/ConnectionContainer.h"
#include "transport/ICmdBuffer.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/ReconnectToSessionRecord.h"
#include "transport/RemoteSession.h"
#include "transport/RemoteSessionManager.h"

#include <boost/format.hpp>

namespace rdasiolib {

using rdhelper::CCommand;
using namespace rdhelper::LogLevel;

TcpCarrier::TcpCarrier(const std::shared_ptr<RemoteSession>& session, rdhelper::CStrand& strand)
    : TcpCarrierBase(session, strand)
{
    RemoteSession::CountCarrierCreated(Type_Tcp);
    StartActiveTime(rdhelper::GetMonotonicMilliseconds());
}

TcpCarrier::~TcpCarrier() { RemoteSession::CountCarrierDestroyed(Type_Tcp); }

bool TcpCarrier::WriteCommandBuffer(const std::shared_ptr<ICmdBuffer>& buffer, Handler completion)
{
    const std::shared_ptr<IConnection> connection = GetConnectionContainerBase()->GetFirstConnection();
    if (!connection)
        return false;
    MoveSendQueueToCurrentSendQueue();
    GetCongestionControl().BytesToSend(buffer->Size());
    IConnection::CompletionHandlers handlers;
    handlers.push_back(std::move(completion));
    connection->SendData(buffer, std::move(handlers));
    return true;
}

uint32_t TcpCarrier::GetTransportKind() const
{
    const std::shared_ptr<IConnection> connection = GetConnectionContainerBase()->GetFirstConnection();
    return connection && connection->GetPortIndex() == IConnection::PortIndex443 ? kTransportKindPort443 : 0;
}

void TcpCarrier::StartReading()
{
    if (const std::shared_ptr<IConnection> connection = GetConnectionContainerBase()->GetFirstConnection())
        connection->StartReading();
}

bool TcpCarrier::CanReconnect()
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    if (!session || !IsEndSessionSupported() || !session->PartnerHasFlag1())
        return false;
    IProcessCommandHandler* handler = session->GetProcessCommandHandler();
    return handler && handler->MayReconnect();
}

void TcpCarrier::ProcessKeepAliveBeep()
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    if (session && session->GetDirection() == RemoteSession::Dir_Incoming) {
        SendCmd(CCommand(rdhelper::CMD_KEEPALIVEBEEP), {}, {});
        return;
    }
    // On an outgoing session the connection beeped; this is the answer it waits for.
    const auto connection =
        std::dynamic_pointer_cast<CTcpConnection>(GetConnectionContainerBase()->GetFirstConnection());
    if (connection)
        connection->CancelKeepAliveBeepTimer();
}

void TcpCarrier::OnEndCarrier() { m_ReconnectLogic.CancelReconnectTimer(); }

void TcpCarrier::OnLastConnectionRemoved()
{
    m_ReconnectLogic.SetReconnecting();
    if (!CanReconnect())
        return;
    if (IProcessCommandHandler* handler = GetRemoteSession()->GetProcessCommandHandler())
        handler->WaitingForReconnect();
}

void TcpCarrier::OnWriteError()
{
    if (!m_ReconnectRequestPending)
        return;
    m_ReconnectRequestPending = false;
    SendReconnectToSession();
}

// The client side

bool TcpCarrier::StartReconnect(const std::shared_ptr<IConnection>& lost) { return StartReconnectOutgoing(lost); }

bool TcpCarrier::StartReconnectOutgoing(const std::shared_ptr<IConnection>& lost)
{
    const auto self = std::static_pointer_cast<TcpCarrier>(shared_from_this());
    if (!lost)
        return false;
    const std::string host = rdhelper::WStringToUtf8(rdhelper::IPv4ToString(lost->GetRemoteIp()));
    auto continuation = [self, session = GetRemoteSession()] {
        self->m_Strand.Dispatch([self, session] { self->ContinueReconnect(); });
    };
    return m_ReconnectLogic.StartReconnectAsClient(self, host, lost->GetRemotePort(), lost->GetPortIndex(),
                                                   lost->GetProtocol(), std::move(continuation), lost->GetProxy());
}

void TcpCarrier::ContinueReconnect()
{
    // Bytes of the old connection that were not parsed yet belong to a stream that has gone.
    ResetParser();
    // The request goes out once the write still outstanding on the old connection has failed.
    if (m_Sending) {
        m_ReconnectRequestPending = true;
        return;
    }
    SendReconnectToSession();
}

void TcpCarrier::SendReconnectToSession()
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    if (!session)
        return;
    const RemoteSession::SessionIdPair id = session->GetOrCreateSessionID();
    const auto payload = ReconnectToSessionRecord{id.randomPart, id.number}.ToBytes();
    // Alone from the front of the queue: nothing else may go out before the partner reattaches.
    SendCmdFront(CCommand(rdhelper::CMD_RECONNECT_TO_SESSION, payload.data(), uint32_t(payload.size())), {}, {}, true);
    StartReading();
}

void TcpCarrier::ProcessReconnectToSessionAnswer(const CCommand& command)
{
    const std::optional<uint16_t> result = ReconnectToSessionAnswerRecord::ReadResult(command.GetData(), command.GetLength());
    if (!result)
        return;
    // Only a reconnecting carrier has asked: a stray or repeated answer would write the
    // unacknowledged commands twice, or end a carrier whose connection stands.
    if (!m_ReconnectLogic.IsReconnecting()) {
        RD_LOG_LIMITED(m_LogLimiter, L"ProcessReconnectToSessionAnswer(): Not reconnecting, answer ignored", Warning,
                       boost::wformat(L"Carrier[%1%]::ProcessReconnectToSessionAnswer(): Not reconnecting, answer "
                                      L"%2% from client %3% ignored") %
                           InstanceId() % *result % GetClientID());
        return;
    }
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    if (*result != ReconnectToSessionAnswerRecord::kResultReattached) {
        RD_LOG(Warning, boost::wformat(L"Carrier[%1%]::ProcessReconnectToSessionAnswer(): Reconnect failed with client %2%") %
                            InstanceId() % GetClientID());
        EndCarrier(true);
        return;
    }
    RD_LOG(Info, boost::wformat(L"Carrier[%1%]::ProcessReconnectToSessionAnswer(): Reconnect was successful with client "
                                L"%2%. SendQueueEmpty: %3%") %
                     InstanceId() % GetClientID() % IsSendQueueEmpty());
    m_ReconnectLogic.OnReconnectAnswered();
    // The answer's acknowledgement number has already pruned the cache.
    ResendSendCache();
    TrySend(false);
    if (IProcessCommandHandler* handler = session ? session->GetProcessCommandHandler() : nullptr)
        handler->ReconnectSucceeded();
}

// The serving side

void TcpCarrier::SendReconnectAnswer(uint16_t result)
{
    const auto payload = ReconnectToSessionAnswerRecord::ToBytes(result);
    SendCmd(CCommand(rdhelper::CMD_RECONNECT_TO_SESSION_ANSWER, payload.data(), uint32_t(payload.size())), {}, {});
}

void TcpCarrier::ProcessReconnectToSession(const CCommand& command)
{
    const std::optional<ReconnectToSessionRecord> request =
        ReconnectToSessionRecord::Read(command.GetData(), command.GetLength());
    if (!request) {
        RD_LOG_LIMITED(m_LogLimiter, L"ProcessReconnectToSession(): Request too short", Warning,
                       boost::wformat(L"Carrier[%1%]::ProcessReconnectToSession(): Request too short, %2% Bytes") %
                           InstanceId() % command.GetLength());
        SendReconnectAnswer(ReconnectToSessionAnswerRecord::kResultRefused);
        return;
    }
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    const std::shared_ptr<RemoteSession> found = RemoteSessionManager::FindBySessionID(request->number);
    std::shared_ptr<TcpCarrier> target;
    if (found && found != session) {
        const std::shared_ptr<Carrier> router = found->GetCarrierByIndex(RemoteSession::kRouterSlot);
        if (router && router->GetType() == Type_Tcp)
            target = std::dynamic_pointer_cast<TcpCarrier>(router);
    }
    const std::shared_ptr<IConnection> connection = GetConnectionContainerBase()->GetFirstConnection();
    if (target && target->AcceptReattach(request->randomPart, connection ? connection->GetRemoteIp() : 0)) {
        RedirectConnection(target, session ? session->GetReadBufferSize() : IConnection::kDefaultReadChunkSize);
        return;
    }
    SendReconnectAnswer(ReconnectToSessionAnswerRecord::kResultRefused);
}

bool TcpCarrier::AcceptReattach(uint16_t randomPart, uint32_t address)
{
    // Whoever knows a session's number and its random part could take its byte stream over: the
    // handler must allow it, the partner must have identified itself and its handler must accept
    // the new address, and guesses are limited.
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    const wchar_t* refusal = nullptr;
    bool counted = false;
    if (!session || IsEnding()) {
        refusal = L"RemoteSession is ending";
    } else if (m_RefusedReattachRequests >= kMaxRefusedReattachRequests) {
        refusal = L"Too many refused requests";
    } else if (!CanReconnect()) {
        refusal = L"Reconnect is not allowed";
    } else if (session->GetClientID() == 0) {
        refusal = L"Partner has not identified itself";
    } else if (randomPart != session->GetCurrentSessionIdPair().randomPart) {
        refusal = L"Wrong session ID";
        counted = true;
    } else if (!session->GetProcessCommandHandler()->AcceptPeerAddress(address, GetCarrierKind())) {
        refusal = L"Peer address not accepted";
        counted = true;
    }
    if (!refusal)
        return true;
    if (counted)
        ++m_RefusedReattachRequests;
    RD_LOG(Warning, boost::wformat(L"Carrier[%1%]::AcceptReattach(): %2%, ClientID %3%, IP %4%, Refused %5%") %
                        InstanceId() % refusal % GetClientID() % rdhelper::IPv4ToString(address) %
                        m_RefusedReattachRequests.load());
    return false;
}

void TcpCarrier::RedirectConnection(const std::shared_ptr<TcpCarrier>& target, uint32_t readSize)
{
    const std::vector<std::shared_ptr<IConnection>> connections = GetConnectionContainerBase()->GetConnections();
    if (connections.size() != 1) {
        RD_LOG(Warning, boost::wformat(L"Carrier[%1%]::RedirectConnection(): Carrier has %2% connections") % InstanceId() %
                            connections.size());
        return;
    }
    const std::shared_ptr<IConnection> connection = connections.front();
    ConnectionRemoved(connection);
    if (const std::shared_ptr<RemoteSession> session = GetRemoteSession())
        session->EndAllCarriers(true);
    if (connection->IsClosing()) {
        RD_LOG(Warning, boost::wformat(L"Carrier[%1%]::RedirectConnection(): Connection %2% is already closing") %
                            InstanceId() % connection->GetConnectionId());
        return;
    }
    target->DetachConnections();
    connection->setRemoteSession(target);
    target->AddConnection(connection, readSize);
    // The acknowledgement number that came with the request.
    const uint32_t ackNumber = m_LastAckReceived;
    target->m_Strand.Dispatch(
        [target, session = target->GetRemoteSession(), ackNumber] { target->FinishRedirect(ackNumber); });
}

void TcpCarrier::FinishRedirect(uint32_t ackNumber)
{
    ResetParser();
    if (ackNumber != 0)
        HandleAckNumber(ackNumber, 0, rdhelper::CMD_RECONNECT_TO_SESSION);
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    m_ReconnectLogic.HandleReconnectServerInternal(m_LastAckReceived, session);
    ResendSendCache();
    // The answer goes ahead of the resent commands.
    const auto payload = ReconnectToSessionAnswerRecord::ToBytes(ReconnectToSessionAnswerRecord::kResultReattached);
    SendCmdFront(CCommand(rdhelper::CMD_RECONNECT_TO_SESSION_ANSWER, payload.data(), uint32_t(payload.size())), {}, {},
                 true);
    if (!m_FinalCommandQueued)
        SendCmdFront(CCommand(rdhelper::CMD_KEEPALIVEBEEP), {}, {}, false);
    if (IProcessCommandHandler* handler = session ? session->GetProcessCommandHandler() : nullptr)
        handler->ConnectionReattached(true);
}

} // namespace rdasiolib
