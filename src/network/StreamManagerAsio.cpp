#include "network/StreamManagerAsio.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/Logging.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/CDataStreamOut.h"
#include "network/CInterProcessNetwork.h"
#include "network/CarrierControl.h"
#include "network/DataCmdSender.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/SessionMembers.h"

#include <boost/format.hpp>

#include <chrono>
#include <utility>

namespace rdnetwork {

using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Warning;

StreamManagerAsio::StreamManagerAsio(RDSessionInformation& session)
    : CStreamManager(session),
      m_SendTimer(std::make_unique<rdhelper::CDeadlineTimer>(*rdhelper::CIOService::GetIOService())),
      m_Strand(std::make_unique<rdhelper::CStrand>(*rdhelper::CIOService::GetIOService()))
{
}

StreamManagerAsio::~StreamManagerAsio() = default;

void StreamManagerAsio::SendData()
{
    const std::shared_ptr<RDSessionInformation> session = m_Session.WeakThis.lock();
    if (!session)
        return;
    m_Strand->Dispatch([this, session] { SendDataInternal(session); });
}

void StreamManagerAsio::TriggerSendData() { SendData(); }

uint32_t StreamManagerAsio::GetMaxPacketSize() const
{
    return m_Session.StreamedDataCmdSenderMember ? m_Session.StreamedDataCmdSenderMember->GetMaxPacketSize() : 0;
}

void StreamManagerAsio::SendDataInternal(const std::shared_ptr<RDSessionInformation>& session)
{
    if (m_SendInProgress || m_Pumping)
        return;
    // A rate limit's wait holds the pump; the congestion retry only while congestion lasts.
    if (m_TimerPending && !(m_CongestionRetry && !IsCongested()))
        return;
    // Every packet's completion comes here, most often with nothing left to send: the packet
    // size, a settings lookup, is read only when something is.
    if (!HasStreamsToSend())
        return;
    const uint32_t maxPacketSize = GetMaxPacketSize();
    if (maxPacketSize <= kStreamHeaderSize) {
        RD_LOG(Warning, boost::wformat(L"CStreamManager::SendData(): maxPacketSize <= sizeof(tDataStream)"));
        return;
    }
    if (maxPacketSize < kMinMaxPacketSize) {
        RD_LOG(Warning, boost::wformat(L"CStreamManager::SendData(): maxPacketSize=%1% leaves no room for a payload") %
                            maxPacketSize);
        return;
    }

    struct PumpRun {
        bool& pumping;
        explicit PumpRun(bool& flag) : pumping(flag) { pumping = true; }
        ~PumpRun() { pumping = false; }
    } run(m_Pumping);
    for (;;) {
        rdhelper::CCommand packet;
        GetOutgoingPacketResultAsio result(packet);
        GetOutgoingPacket(maxPacketSize - kStreamHeaderSize, 0, result);
        if (result.Produced) {
            m_SendInProgress = true;
            HandOver(packet, std::move(result.Sent), session);
        }
        if (result.Wait != 0) {
            NoteSendWait(result.Wait);
            StartSendTimer(result.Wait, session);
            break;
        }
        if (!result.Produced) {
            // Data is left that no stream may send now and no limit says for how long: the streams
            // wait for the router to lift its congestion signal, which starts nothing by itself.
            if (HasStreamsToSend())
                StartSendTimer(kCongestionRetryMs, session, true);
            break;
        }
        if (!HasStreamsToSend())
            break;
    }
}

// The completion comes from the command path on any thread, possibly within the send itself; its
// step is always queued so that the pump never runs inside its own hand-over.
void StreamManagerAsio::HandOver(const rdhelper::CCommand& packet, SentHandler sent,
                                 const std::shared_ptr<RDSessionInformation>& session)
{
    auto completion = [this, session, sent = std::move(sent)](const boost::system::error_code& error) {
        m_Strand->Post([this, session, sent, error] { PacketSent(error, sent, session); });
    };
    if (m_Session.PseudoRoutableCmdHandlerMember)
        m_Session.PseudoRoutableCmdHandlerMember->SendCCommand(packet, std::move(completion));
    else
        completion(boost::system::errc::make_error_code(boost::system::errc::not_connected));
}

void StreamManagerAsio::PacketSent(const boost::system::error_code& error, const SentHandler& sent,
                                   const std::shared_ptr<RDSessionInformation>& session)
{
    m_SendInProgress = false;
    if (sent)
        sent(error);
    SendDataInternal(session);
}

void StreamManagerAsio::StartSendTimer(uint32_t waitMs, const std::shared_ptr<RDSessionInformation>& session,
                                       bool congestionRetry)
{
    if (m_TimerPending && m_PendingWaitMs <= waitMs)
        return;
    m_TimerPending = true;
    m_CongestionRetry = congestionRetry;
    m_PendingWaitMs = waitMs;
    m_SendTimer->ExpiresAfter(std::chrono::milliseconds(waitMs));
    m_SendTimer->AsyncWait([this, session, waitMs](const boost::system::error_code& error) {
        m_Strand->Dispatch([this, session, waitMs, error] { HandleSendTimer(error, waitMs, session); });
    });
}

void StreamManagerAsio::HandleSendTimer(const boost::system::error_code& error, uint32_t waitMs,
                                        const std::shared_ptr<RDSessionInformation>&)
{
    if (!m_TimerPending || waitMs != m_PendingWaitMs)
        return;
    m_TimerPending = false;
    m_CongestionRetry = false;
    if (!error)
        SendData();
}

uint32_t StreamManagerAsio::GetOutgoingPacket(uint32_t sizeBudget, uint32_t, GetOutgoingPacketResult& result)
{
    auto* const asio = dynamic_cast<GetOutgoingPacketResultAsio*>(&result);
    if (asio)
        asio->Wait = 0;
    uint32_t waitMs = kNoWait;
    if (const std::shared_ptr<CDataStreamOut> stream = SelectStreamToSend(waitMs)) {
        bool sendCongestionState = false;
        bool drained = false;
        {
            std::lock_guard lock(*stream->mutex);
            std::vector<SendAcknowledgeTask> tasks;
            result.Produced = BuildStreamPacket(*stream, sizeBudget, result.Command, tasks);
            if (!tasks.empty() && asio)
                asio->Sent = [tasks = std::move(tasks)](const boost::system::error_code& error) {
                    HandleSendAcknowledges(tasks, error);
                };
            drained = IsDrained(*stream);
            sendCongestionState = result.Produced && stream->isCached &&
                                  (stream->PacketCounter == 1 || stream->Finished);
        }
        // The send set's lock goes before the stream's; a command queued since keeps the stream in.
        if (drained)
            RemoveFromSendSetIfDrained(stream);
        if (sendCongestionState)
            SendCongestionState();
    }
    const uint32_t wait = waitMs == kNoWait ? 0 : waitMs;
    if (asio)
        asio->Wait = wait;
    return wait;
}

void StreamManagerAsio::PostIncomingStreamCommand(const rdhelper::CCommand& packet, bool fromCache)
{
    const std::shared_ptr<RDSessionInformation> session = m_Session.WeakThis.lock();
    if (!session)
        return;
    m_Strand->Post([this, session, copy = packet, fromCache] { IncomingStreamCommand(copy, fromCache); });
}

void StreamManagerAsio::SendCommand(rdhelper::CCommand& command)
{
    if (m_Session.PseudoRoutableCmdHandlerMember)
        m_Session.PseudoRoutableCmdHandlerMember->SendCCommand(command, {});
}

bool StreamManagerAsio::UsesFirstCarrier()
{
    return m_Session.CarrierControlMember &&
           m_Session.CarrierControlMember->GetActiveCarrierType() == kRouterCarrierType;
}

uint8_t StreamManagerAsio::GetDeliveryClass(const rdhelper::CCommand& command)
{
    return static_cast<uint8_t>(command.GetMarks() >> kDeliveryClassShift);
}

void CStreamManager::HandleSendAcknowledges(const std::vector<SendAcknowledgeTask>& tasks,
                                            const boost::system::error_code& error)
{
    if (error) {
        RD_LOG(Error, boost::wformat(L"CStreamManager::HandleSendAcknowledges: error %1% for %2% ackTasks") % error %
                          tasks.size());
        return;
    }
    const std::shared_ptr<CInterProcessNetwork> network = InterProcessNetworkInstance.Get();
    if (!network)
        return;
    for (const SendAcknowledgeTask& task : tasks)
        if (task.Command)
            network->SendBCommand(*task.Command, task.ProcessMask, task.OSSession, false);
}

// The transport reads the low marks as first and last piece and as the carrier switch mark: a
// stream packet is always a whole command on the active carrier, so the class goes above them.
uint8_t CStreamManager::SetCommandFlags(rdhelper::CCommand& command, uint8_t value)
{
    command.SetMarks(static_cast<uint8_t>(rdhelper::CCommand::MarksWhole |
                                          (value << StreamManagerAsio::kDeliveryClassShift)));
    return value;
}

} // namespace rdnetwork
