#include "transport/UdpCarrier.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/Logging.h"
#include "ipc/CStrand.h"
#include "transport/AsioLibError.h"
#include "transport/CUdpConnection.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/ConnectionContainer.h"
#include "transport/Heartbeat.h"
#include "transport/PostHandler.h"
#include "transport/RemoteSession.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpReceivedFrame.h"
#include "transport/UdpStatistics.h"
#include "transport/UdpTransmissionControl.h"
#include "transport/UnacknowledgedBufferCollector.h"

#include <boost/format.hpp>

#include <iterator>
#include <vector>

namespace rdasiolib {

using rdhelper::CCommand;
using namespace rdhelper::LogLevel;

UdpCarrier::UdpCarrier(const std::shared_ptr<RemoteSession>& session, rdhelper::CStrand& strand,
                       rdhelper::CarrierType type)
    : Carrier(session, strand), m_CarrierType(type), m_Heartbeat(std::make_shared<Heartbeat>(strand.GetIOService()))
{
    RemoteSession::CountCarrierCreated(Type_Udp);
}

UdpCarrier::~UdpCarrier()
{
    m_Heartbeat->Stop();
    RD_LOG(Verbose, L"UdpCarrier: destructing");
    RemoteSession::CountCarrierDestroyed(Type_Udp);
}

std::shared_ptr<CUdpConnection> UdpCarrier::GetUdpConnection() const
{
    return std::dynamic_pointer_cast<CUdpConnection>(GetConnectionContainerBase()->GetFirstConnection());
}

uint16_t UdpCarrier::GetPacketSize() const
{
    const std::shared_ptr<CUdpConnection> connection = GetUdpConnection();
    return connection ? connection->GetMaxPayload() : 0;
}

bool UdpCarrier::Activate()
{
    RD_LOG(Info, L"Activating UDP carrier ...");
    const std::shared_ptr<CUdpConnection> connection = GetUdpConnection();
    if (connection && !connection->IsLegacy())
        m_Heartbeat->Start();
    return true;
}

void UdpCarrier::StopHeartbeat() { m_Heartbeat->Stop(); }

void UdpCarrier::LinkHeartbeat()
{
    const std::weak_ptr<Carrier> weak = weak_from_this();
    m_Heartbeat->SetCallbacks(
        [weak] {
            const auto self = std::static_pointer_cast<UdpCarrier>(weak.lock());
            if (const std::shared_ptr<CUdpConnection> connection = self ? self->GetUdpConnection() : nullptr)
                connection->SendCommandDirect(CCommand(rdhelper::CMD_UDP_HEARTBEAT));
        },
        [weak] {
            // The strand is the session's: without the session there is nothing to switch.
            const auto self = std::static_pointer_cast<UdpCarrier>(weak.lock());
            if (const std::shared_ptr<RemoteSession> session = self ? self->GetRemoteSession() : nullptr)
                self->m_Strand.Dispatch([self, session] { self->OnHeartbeatLost(); });
            else if (self)
                self->CloseUdpConnection();
        });
}

void UdpCarrier::OnHeartbeatLost()
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    if (!session || session->GetActiveCarrierType() != int(m_CarrierType)) {
        CloseUdpConnection();
        return;
    }
    const std::weak_ptr<Carrier> weak = weak_from_this();
    // The connection closes once the switch is through: until then it still holds what the
    // partner has not acknowledged, which the switch hands to the router carrier.
    session->RequestCarrierSwitch([weak, session](bool switched) {
        const auto self = std::static_pointer_cast<UdpCarrier>(weak.lock());
        if (!self)
            return;
        if (!switched && session->GetActiveCarrierType() == int(self->m_CarrierType))
            session->RequestCarrierSwitch({});
        self->CloseUdpConnection();
    });
}

void UdpCarrier::CloseUdpConnection()
{
    if (const std::shared_ptr<CUdpConnection> connection = GetUdpConnection()) {
        connection->Close(false);
        return;
    }
    RD_LOG(Warning, boost::wformat(L"UdpCarrier[%1%]::CloseUdpConnection(): No UdpConnection.") % InstanceId());
}

// Sending

bool UdpCarrier::QueueCommand(const CCommand& command, Handler completion, Handler ackHandler, bool front)
{
    std::shared_ptr<IUdpCmdBuffer> buffer = m_Factory->GetBufferForCommand(command);
    buffer->SetHandlers(std::move(completion), std::move(ackHandler));
    if (front)
        m_Pending.push_front(std::move(buffer));
    else
        m_Pending.push_back(std::move(buffer));
    return true;
}

void UdpCarrier::SetQueuedHandlers(Handler completion, Handler ackHandler)
{
    if (!m_Pending.empty())
        m_Pending.back()->SetHandlers(std::move(completion), std::move(ackHandler));
}

void UdpCarrier::SendCompleteQueue(bool)
{
    const std::shared_ptr<CUdpConnection> connection = GetUdpConnection();
    if (!connection) {
        // Nothing will ever write these: their handlers learn it now, and the carrier keeps none.
        const auto ending = error::make_error_code(error::remote_session_ending);
        Buffers pending;
        pending.swap(m_Pending);
        for (const std::shared_ptr<IUdpCmdBuffer>& buffer : pending) {
            PostHandlerOnce(buffer->GetCompletionHandler(), ending);
            PostHandlerOnce(buffer->GetAckHandler(), ending);
        }
        m_Sending = false;
        return;
    }
    uint64_t bytes = 0;
    while (!m_Pending.empty()) {
        bytes += m_Pending.front()->Size();
        m_InFlight.push_back(std::move(m_Pending.front()));
        m_Pending.pop_front();
    }
    GetCongestionControl().BytesToSend(bytes);
    std::vector<std::shared_ptr<ICmdBuffer>> batch(m_InFlight.begin(), m_InFlight.end());
    connection->SendDataList(std::move(batch), [weak = weak_from_this()](const boost::system::error_code& error) {
        const auto self = std::static_pointer_cast<UdpCarrier>(weak.lock());
        if (!self)
            return;
        if (const std::shared_ptr<RemoteSession> session = self->GetRemoteSession()) {
            self->m_Strand.Dispatch([self, session, error] { self->HandleWrite(error); });
            return;
        }
        // The session's strand went with the session, and nothing of this carrier runs there any
        // more: the batch is completed here, and nothing is sent again.
        self->CompleteInFlight(error);
        self->m_Sending = false;
    });
}

void UdpCarrier::CompleteInFlight(const boost::system::error_code& error)
{
    uint64_t bytes = 0;
    for (const std::shared_ptr<IUdpCmdBuffer>& buffer : m_InFlight) {
        bytes += buffer->Size();
        // Taken out, so that no later hand-over of the buffer can complete it twice.
        Handler completion = std::move(buffer->GetCompletionHandler());
        buffer->GetCompletionHandler() = nullptr;
        if (completion)
            completion(error);
        // Nothing acknowledges a datagram outside the numbered stream: it counts as
        // acknowledged once written. (The resend mark says nothing here: a numbered packet may
        // have been sent again before its batch completed.)
        if (!buffer->IsSequenced() || buffer->IsTolerant()) {
            Handler ack = std::move(buffer->GetAckHandler());
            buffer->GetAckHandler() = nullptr;
            if (ack)
                ack(error);
        }
    }
    AddBytesSent(bytes);
    GetCongestionControl().BytesWereSent(bytes);
    m_InFlight.clear();
}

void UdpCarrier::HandleWrite(const boost::system::error_code& error)
{
    CompleteInFlight(error);
    m_Sending = false;
    if (!error) {
        TrySend(false);
        return;
    }
    if (!m_Ending && !IsShutdownStarted())
        RD_LOG(Critical, boost::wformat(L"UdpCarrier[%1%]::HandleWrite: did not start sending again (IsEnding=%2%, "
                                        L"IsStopping=%3%)") %
                             InstanceId() % m_Ending.load() % IsShutdownStarted());
}

void UdpCarrier::AbortSendQueues()
{
    const auto ending = error::make_error_code(error::remote_session_ending);
    Buffers pending;
    pending.swap(m_Pending);
    for (const std::shared_ptr<IUdpCmdBuffer>& buffer : pending)
        PostHandlers(buffer->GetCompletionHandler(), buffer->GetAckHandler(), ending);
}

void UdpCarrier::OnEndCarrier() { m_Heartbeat->Stop(); }

// Receiving

void UdpCarrier::ApplyHeaderMarks(CCommand& command, const rdhelper::CCommandHeader&, const ICmdBuffer& buffer)
{
    // A legacy datagram carries no delivery flags: its command stays whole.
    const auto* frame = dynamic_cast<const UdpReceivedFrame*>(&buffer);
    if (frame && frame->GetDatagram().GetPoolIndex() != 0)
        command.SetMarks(frame->GetDatagram().GetDeliveryFlags());
}

void UdpCarrier::ProcessCommand(CCommand& command, const rdhelper::CCommandHeader& header)
{
    switch (command.GetType()) {
    case rdhelper::CMD_UDP_RESENDPACKETS:
    case rdhelper::CMD_UDP_ACKPACKETS:
    case UdpTransmissionControl::kUdpAck2:
        if (const std::shared_ptr<CUdpConnection> connection = GetUdpConnection())
            connection->PostUdpControlCommand(command);
        return;
    case rdhelper::CMD_UDP_HEARTBEAT:
        m_Heartbeat->Received();
        return;
    default:
        Carrier::ProcessCommand(command, header);
    }
}

void UdpCarrier::ReceiveCCommandInternal(const boost::system::error_code& error)
{
    if (error == error::wrong_magic_code) {
        if (const std::shared_ptr<CUdpConnection> connection = GetUdpConnection())
            connection->CountStatistic(UdpStatistics::kInvalidPacket);
        // Every datagram is a frame of its own: the next one starts afresh.
        ResetParser();
        return;
    }
    Carrier::ReceiveCCommandInternal(error);
}

// Deactivation

std::shared_ptr<CarrierDeactivationState> UdpCarrier::CreateCarrierDeactivationState()
{
    return std::make_shared<UdpCarrierDeactivationState>(GetCarrierKind(), m_Receipt);
}

void UdpCarrier::FillOwnCarrierDeactivationState(const std::shared_ptr<CarrierDeactivationState>& state,
                                                 DeactivationCompletion completion,
                                                 const std::shared_ptr<IConnection>& connection)
{
    m_Heartbeat->Stop();
    Carrier::FillOwnCarrierDeactivationState(state, {}, connection);
    const auto udpState = std::dynamic_pointer_cast<UdpCarrierDeactivationState>(state);
    if (udpState && m_Heartbeat->IsLost())
        udpState->RecordHeartbeatLoss(m_DeactivationValue);
    const std::shared_ptr<CUdpConnection> udpConnection = GetUdpConnection();
    if (!udpState || !udpConnection) {
        const std::shared_ptr<RemoteSession> session = GetRemoteSession();
        RD_LOG(Error, boost::wformat(L"UdpCarrier[%1%]::FillOwnCarrierDeactivationState(): No UdpConnection.") %
                          (session ? session->GetInstanceID() : 0));
        if (completion)
            completion(state);
        return;
    }
    udpState->SetLegacy(udpConnection->IsLegacy());
    // Taken out of the queue: what the flush carries must not also leave over UDP later.
    std::vector<std::shared_ptr<IUdpCmdBuffer>> pending(std::make_move_iterator(m_Pending.begin()),
                                                        std::make_move_iterator(m_Pending.end()));
    m_Pending.clear();
    udpConnection->CollectUnacknowledged(
        [udpState, pending = std::move(pending), completion = std::move(completion)](
            UnacknowledgedBufferCollector& collector) {
            collector.AddPendingBuffers(pending);
            udpState->TakeCollector(collector);
            udpState->TakeHandlers();
            if (completion)
                completion(udpState);
        });
}

void UdpCarrier::CaptureReceiptState(DeactivationCompletion completion)
{
    auto state = std::make_shared<UdpCarrierDeactivationState>(GetCarrierKind(), m_Receipt);
    const std::shared_ptr<CUdpConnection> connection = GetUdpConnection();
    if (!connection) {
        if (completion)
            completion(state);
        return;
    }
    connection->ReadReceivePosition([state, completion = std::move(completion)](
                                        UdpPacketNumber position, const std::vector<uint32_t>& deliveredAhead) {
        state->SetReceivePosition(position);
        state->AddDeliveredIds(deliveredAhead);
        if (completion)
            completion(state);
    });
}

} // namespace rdasiolib
