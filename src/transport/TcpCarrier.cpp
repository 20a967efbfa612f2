#include "transport/TcpCarrier.h"

#include "core/CCommand.h"
#include "core/PlatformWrappers.h"
#include "transport/CTcpConnection.h"
#include "transport/ConnectionContainer.h"
#include "transport/ICmdBuffer.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"

namespace rdasiolib {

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
        SendCmd(rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP), {}, {});
        return;
    }
    // On an outgoing session the connection beeped; this is the answer it waits for.
    const auto connection =
        std::dynamic_pointer_cast<CTcpConnection>(GetConnectionContainerBase()->GetFirstConnection());
    if (connection)
        connection->CancelKeepAliveBeepTimer();
}

} // namespace rdasiolib
