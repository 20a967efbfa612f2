#include "transport/CTcpConnection.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "transport/Carrier.h"
#include "transport/CmdBufferImpl.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>

namespace rdasiolib {

CTcpConnection::CTcpConnection(PortIndex portIndex, ConnectionProtocol protocol)
    : CTcpConnectionBase(portIndex, protocol), m_IsPort443(portIndex == PortIndex443),
      m_KeepAliveBeepTimer(*rdhelper::CIOService::GetIOService())
{
}

CTcpConnection::~CTcpConnection() = default;

std::chrono::seconds CTcpConnection::GetIdleTimeout() const
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    const std::shared_ptr<Carrier> carrier = GetCarrier();
    if (!session || !carrier)
        return kIdleTimeoutDetached;
    if (session->GetDirection() == RemoteSession::Dir_Outgoing)
        return session->GetSessionType() == RemoteSession::SessionType_RoutingSession ? kIdleTimeoutRouting
                                                                                       : kIdleTimeoutOutgoing;
    return carrier->CanReconnect() ? kIdleTimeoutShort : kIdleTimeoutIncoming;
}

void CTcpConnection::ResetTimeout()
{
    if (m_IdleDeadline.MoveTo(rdhelper::CDeadlineTimer::Clock::now() + GetIdleTimeout()))
        ArmIdleWait();
}

void CTcpConnection::ArmIdleWait()
{
    const uint64_t wait = m_IdleDeadline.Arm();
    auto self = SharedAs<CTcpConnection>();
    m_Timer.AsyncWait([self, wait](const boost::system::error_code& error) {
        self->m_Strand.Dispatch([self, wait, error] { self->HandleIdleWait(wait, error); });
    });
}

void CTcpConnection::HandleIdleWait(uint64_t wait, const boost::system::error_code& error)
{
    switch (m_IdleDeadline.Completed(wait, error)) {
    case rdhelper::MovingDeadline::Outcome::Stale:
        return;
    case rdhelper::MovingDeadline::Outcome::WaitAgain:
        ArmIdleWait();
        return;
    case rdhelper::MovingDeadline::Outcome::Expired:
        HandleTimeOut(error);
        return;
    }
}

void CTcpConnection::HandleTimeOut(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    // Quiet because this side does not read it: the line is judged again once reading resumes.
    if (m_ReadParked) {
        ResetTimeout();
        return;
    }
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    const std::shared_ptr<Carrier> carrier = GetCarrier();
    if (session && carrier && session->GetDirection() == RemoteSession::Dir_Outgoing && !carrier->IsEndSessionSent()) {
        StartKeepAliveBeepTimer();
        carrier->SendCmd(rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP), {}, {});
        return;
    }
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CTcpConnection[%1%]::HandleTimeOut(): Connection TimedOut") % m_ConnectionId);
    StopInternal();
}

void CTcpConnection::StartKeepAliveBeepTimer()
{
    m_KeepAliveBeepTimer.ExpiresAfter(kKeepAliveBeepAnswer);
    auto self = SharedAs<CTcpConnection>();
    m_KeepAliveBeepTimer.AsyncWait([self](const boost::system::error_code& error) {
        self->m_Strand.Dispatch([self, error] { self->KeepAliveBeepTimerHandler(error); });
    });
}

void CTcpConnection::KeepAliveBeepTimerHandler(const boost::system::error_code& error)
{
    if (error)
        return;
    // The answer may be waiting unread behind the parked read.
    if (m_ReadParked) {
        StartKeepAliveBeepTimer();
        return;
    }
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"CTcpConnection[%1%]::KeepAliveBeepTimerHandler(): No "
                                                    L"KeepAliveBeepAnswer was sent. Stopping connection.") %
                                         m_ConnectionId);
    StopInternal();
}

void CTcpConnection::CancelKeepAliveBeepTimer()
{
    // The carrier's strand is another one; the timer is touched on this connection's strand only.
    EndHandOver();
    m_Strand.Dispatch([self = SharedAs<CTcpConnection>()] { self->m_KeepAliveBeepTimer.Cancel(); });
}

void CTcpConnection::ProcessReceivedData(ICmdBuffer& buffer)
{
    const std::shared_ptr<Carrier> carrier = GetCarrier();
    if (!carrier)
        return;
    carrier->ReceiveData(CmdBufferImpl::CopyOf(buffer.Data(), buffer.Size()));
    buffer.Consume(buffer.Size());
    if (!ParkReading())
        StartReading();
}

bool CTcpConnection::ParkReading()
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    if (!session)
        return false;
    const std::weak_ptr<CTcpConnection> weak = SharedAs<CTcpConnection>();
    m_ReadParked = session->GetReadGate()->Park([weak] {
        if (const auto self = weak.lock())
            self->m_Strand.Post([self] {
                self->m_ReadParked = false;
                if (!self->m_Closing)
                    self->StartReadInternal();
            });
    });
    return m_ReadParked;
}

void CTcpConnection::StopTimers() { m_KeepAliveBeepTimer.Cancel(); }

bool CTcpConnection::CheckCarrierType(const std::shared_ptr<Carrier>& carrier)
{
    if (!carrier || carrier->GetType() == Carrier::Type_Tcp)
        return true;
    RD_LOG(rdhelper::LogLevel::Critical,
           boost::wformat(L"CTcpConnection[%1%]::CheckCarrierType(): Wrong type %2%") % m_ConnectionId % carrier->GetType());
    return false;
}

} // namespace rdasiolib
