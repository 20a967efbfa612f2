#include "transport/UdpCarrierDeactivationState.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "transport/AsioLibError.h"
#include "transport/Carrier.h"
#include "transport/IUdpCmdBuffer.h"
#include "transport/PostHandler.h"
#include "transport/RemoteSession.h"
#include "transport/UdpFlushSendBuffer.h"
#include "transport/UnacknowledgedBufferCollector.h"

#include <boost/format.hpp>

#include <mutex>
#include <string>
#include <utility>

namespace rdasiolib {

using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;

namespace {

// Calls a list of handlers once, when every one of `count` parts has reported, with the first error
// among them. A part that reports twice is not counted again. The parts keep it alive.
class FlushJointHandler : public std::enable_shared_from_this<FlushJointHandler> {
public:
    using Handler = UdpCarrierDeactivationState::Handler;

    FlushJointHandler(std::vector<Handler> handlers, std::size_t count)
        : m_Handlers(std::move(handlers)), m_Reported(count, false), m_Left(count)
    {
    }

    Handler Part(std::size_t index)
    {
        return [self = shared_from_this(), index](const boost::system::error_code& error) {
            self->Report(index, error);
        };
    }

private:

    void Report(std::size_t index, const boost::system::error_code& error)
    {
        std::vector<Handler> handlers;
        boost::system::error_code outcome;
        {
            std::lock_guard held(m_Lock);
            if (index >= m_Reported.size() || m_Reported[index])
                return;
            m_Reported[index] = true;
            if (error && !m_First)
                m_First = error;
            if (--m_Left != 0)
                return;
            handlers.swap(m_Handlers);
            outcome = m_First;
        }
        for (const Handler& handler : handlers)
            if (handler)
                handler(outcome);
    }

    std::mutex m_Lock;
    std::vector<Handler> m_Handlers;
    std::vector<bool> m_Reported;
    std::size_t m_Left;
    boost::system::error_code m_First;
};

std::shared_ptr<FlushJointHandler> MakeFlushJoint(std::vector<UdpCarrierDeactivationState::Handler> handlers, std::size_t count)
{
    return std::make_shared<FlushJointHandler>(std::move(handlers), count);
}

} // namespace

UdpCarrierDeactivationState::UdpCarrierDeactivationState(rdhelper::CarrierType carrierType,
                                                         std::shared_ptr<Receipt> receipt)
    : CarrierDeactivationState(carrierType), m_Receipt(receipt ? std::move(receipt) : std::make_shared<Receipt>())
{
    std::lock_guard held(m_Receipt->lock);
    m_ReceivePosition = m_Receipt->position;
}

void UdpCarrierDeactivationState::SetReceivePosition(UdpPacketNumber position)
{
    m_ReceivePosition = position;
    RecordReceivePosition(position);
}

void UdpCarrierDeactivationState::RecordReceivePosition(UdpPacketNumber position)
{
    if (position.none)
        return;
    std::lock_guard held(m_Receipt->lock);
    if (m_Receipt->position.none || SequenceBefore(m_Receipt->position.number, position.number))
        m_Receipt->position = position;
}

UdpCarrierDeactivationState::~UdpCarrierDeactivationState() { FailTakenHandlers(); }

void UdpCarrierDeactivationState::FailTakenHandlers()
{
    const auto ending = error::make_error_code(error::remote_session_ending);
    for (std::vector<Handler>* handlers : {&m_Completions, &m_AckHandlers})
        for (const Handler& handler : std::exchange(*handlers, {}))
            PostHandler(handler, ending);
}

void UdpCarrierDeactivationState::AbandonWork()
{
    // The packets' own handlers, if any are left in them, stay with the connection that holds
    // them; only those taken out belong to this state.
    m_FlushCommands.clear();
    m_Packets.clear();
    FailTakenHandlers();
}

void UdpCarrierDeactivationState::TakeHandlers()
{
    for (const std::shared_ptr<IUdpCmdBuffer>& packet : m_Packets) {
        if (Handler completion = std::exchange(packet->GetCompletionHandler(), {}))
            m_Completions.push_back(std::move(completion));
        if (Handler ackHandler = std::exchange(packet->GetAckHandler(), {}))
            m_AckHandlers.push_back(std::move(ackHandler));
    }
}

void UdpCarrierDeactivationState::RecordHeartbeatLoss(uint32_t udpValue)
{
    SetReestablishMarker(1);
    SetDeactivationFlag(udpValue);
}

void UdpCarrierDeactivationState::TakeCollector(UnacknowledgedBufferCollector& collector)
{
    // First the commands: a packet that fits no flush command leaves the collector there, with its
    // handlers failed, and must not be collected again.
    m_FlushCommands = collector.BuildFlushCommands();
    m_Packets.clear();
    for (const auto& [number, buffer] : collector.GetCache().GetPackets())
        m_Packets.push_back(buffer);
    SetReceivePosition(collector.GetReceivePosition());
    AddDeliveredIds(collector.GetDeliveredAhead());
}

void UdpCarrierDeactivationState::AddDeliveredIds(const std::vector<uint32_t>& ids)
{
    for (const uint32_t id : ids)
        IsNew(id);
}

void UdpCarrierDeactivationState::DiscloseStateToCarrier(const std::shared_ptr<Carrier>& carrier)
{
    if (m_FlushCommands.empty()) {
        RD_LOG(Info, L"UdpCarrierDeactivationState::DiscloseStateToCarrier: empty send buffer is not flushed");
        return;
    }
    if (!carrier)
        return;
    // Disclosed once: a second disclosure must not send the packets again.
    std::vector<rdhelper::CCommand> commands = std::exchange(m_FlushCommands, {});
    RD_LOG(Info, boost::wformat(L"UdpCarrierDeactivationState::DiscloseStateToCarrier: flush send buffer to partner "
                                L"(%1% commands)") %
                     commands.size());
    // The handlers are taken out of the packets, not copied: the packets may still sit in the
    // connection's send cache, and an acknowledgement that still comes over UDP must not call
    // them a second time. Only a disclosed state takes them; one made to read a partner's flush
    // leaves them where they are.
    std::vector<Handler> completions = std::exchange(m_Completions, {});
    std::vector<Handler> acks = std::exchange(m_AckHandlers, {});
    for (const std::shared_ptr<IUdpCmdBuffer>& packet : std::exchange(m_Packets, {})) {
        if (Handler completion = std::exchange(packet->GetCompletionHandler(), {}))
            completions.push_back(std::move(completion));
        if (Handler ackHandler = std::exchange(packet->GetAckHandler(), {}))
            acks.push_back(std::move(ackHandler));
    }
    const auto completion = MakeFlushJoint(std::move(completions), commands.size());
    const auto ack = MakeFlushJoint(std::move(acks), commands.size());
    // One send per flush command: a command the carrier refuses then reports its refusal through
    // the joint handlers, instead of the others reporting success for it.
    for (std::size_t i = 0; i < commands.size(); ++i)
        carrier->SendCmd(commands[i], completion->Part(i), ack->Part(i));
}

void UdpCarrierDeactivationState::ProcessRemoteDeactivationState(const std::shared_ptr<rdhelper::CCommand>& command,
                                                                 const std::shared_ptr<RemoteSession>& session)
{
    if (!command || !session)
        return;
    try {
        CheckValidFlushSendBufferCmd(*command);
        ProcessCmdUdpFlushSendBuffer(*command, *session);
    } catch (const rdhelper::CException& e) {
        ++m_RejectedFlushes;
        RD_LOG_LIMITED(m_Receipt->log, L"ProcessRemoteDeactivationState", Error,
                       boost::wformat(L"UdpCarrierDeactivationState[%1%]::ProcessRemoteDeactivationState %2%") %
                           session->GetInstanceID() % e.what());
    }
}

void UdpCarrierDeactivationState::ProcessCmdUdpFlushSendBuffer(const rdhelper::CCommand& command,
                                                              RemoteSession& session)
{
    const uint64_t sessionId = session.GetInstanceID();
    RD_LOG_LIMITED(m_Receipt->log, L"ProcessCmdUdpFlushSendBuffer", Info,
                   boost::wformat(L"UdpCarrierDeactivationState[%1%]::ProcessCmdUdpFlushSendBuffer") % sessionId);
    bool lastChunk = false;
    ReadFlushSendBufferCmd(
        command,
        [&](uint32_t id, const rdhelper::CCommand& flushed) {
            // Read as a flush again it would nest one call per level: a partner could run the
            // stack out with one routed command. A flush never carries another.
            if (flushed.GetType() == rdhelper::CMD_UDP_FLUSHSENDBUFFER) {
                ++m_RejectedFlushes;
                RD_LOG_LIMITED(m_Receipt->log, L"flush inside a flush", Warning,
                               boost::wformat(L"UdpCarrierDeactivationState[%1%]: drop flush command flushed as "
                                              L"globalID %2%") %
                                   sessionId % id);
                return;
            }
            const bool after = m_ReceivePosition.none || SequenceBefore(m_ReceivePosition.number, id);
            if (after && IsNew(id)) {
                session.ProcessCommand(flushed, rdhelper::CarrierType::UdpToPartner);
                return;
            }
            RD_LOG_LIMITED(m_Receipt->log, L"ignore globalID", Warning,
                           boost::wformat(L"UdpCarrierDeactivationState[%1%]: ignore globalID %2%") % sessionId % id);
        },
        &lastChunk);
    if (lastChunk)
        RD_LOG_LIMITED(m_Receipt->log, L"partner successfully flushed", Info,
                       boost::wformat(L"UdpCarrierDeactivationState[%1%]::ProcessCmdUdpFlushSendBuffer: partner "
                                      L"successfully flushed UDP send buffer") %
                           sessionId);
}

std::shared_ptr<CarrierDeactivationState> UdpCarrierDeactivationState::MakeReceiptHolder() const
{
    return std::make_shared<UdpCarrierDeactivationState>(GetCarrierKind(), m_Receipt);
}

void UdpCarrierDeactivationState::ShareReceiptOf(CarrierDeactivationState& holder)
{
    auto* udp = dynamic_cast<UdpCarrierDeactivationState*>(&holder);
    if (!udp || udp->m_Receipt == m_Receipt)
        return;
    {
        std::scoped_lock held(m_Receipt->lock, udp->m_Receipt->lock);
        for (const uint32_t id : m_Receipt->delivered)
            if (udp->m_Receipt->delivered.size() < kMaxDeliveredIds)
                udp->m_Receipt->delivered.insert(id);
        const UdpPacketNumber position = m_Receipt->position;
        if (!position.none &&
            (udp->m_Receipt->position.none || SequenceBefore(udp->m_Receipt->position.number, position.number)))
            udp->m_Receipt->position = position;
    }
    m_Receipt = udp->m_Receipt;
}

bool UdpCarrierDeactivationState::IsNew(uint32_t id)
{
    std::lock_guard held(m_Receipt->lock);
    if (m_Receipt->delivered.count(id))
        return false;
    if (m_Receipt->delivered.size() >= kMaxDeliveredIds)
        return false;
    m_Receipt->delivered.insert(id);
    return true;
}

} // namespace rdasiolib
