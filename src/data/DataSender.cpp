#include "data/DataSender.h"

#include "core/Logging.h"
#include "data/DataTransceiverBaseParticipantOptions.h"
#include "data/DataTransceiverPackets.h"
#include "data/DataTransceiverStatusHandler.h"
#include "data/TransmissionControl.h"
#include "session/CPseudoSocket.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

DataSender::DataSender(TransmissionID id, std::shared_ptr<DataTransceiverBaseParticipantOptions> options,
                       uint8_t dataKind, int32_t mode)
    : m_id(id), m_options(std::move(options)), m_dataKind(dataKind),
      m_control(m_options ? std::make_shared<TransmissionControl>(mode, m_options->GetAnnouncedValue()) : nullptr),
      m_log([id] { return (boost::wformat(L"DataSender[%1%]") % id).str(); })
{
}

DataSender::~DataSender()
{
    // A sender that goes before its transfer was reported ended leaves no record behind; a record
    // of the id that a newer sender made stays.
    if (m_options)
        if (const auto handler = m_options->GetStatusHandler())
            if (const auto transfer = handler->GetTransfer(m_id); transfer && transfer->GetTransmission().expired())
                handler->EndTransfer(m_id, uint32_t(CompletionCode::Aborted));
}

void DataSender::Abort(TransmissionID id) { Finish(id, CompletionCode::Aborted); }

void DataSender::SenderStartTransfer(uint32_t transferID, uint32_t totalSizeLow, uint32_t totalSizeHigh, uint8_t flag)
{
    if (!m_options)
        return;
    const auto handler = m_options->GetStatusHandler();
    if (!handler)
        return;
    const std::shared_ptr<DataSender> self = shared_from_this();
    handler->StartTransfer(kDirectionSending, std::weak_ptr<ITransmission>(self), transferID, totalSizeLow,
                           totalSizeHigh, m_options->GetParticipantId(), flag);
}

void DataSender::SenderAddFile(uint32_t transferID, uint32_t fileID, uint32_t sizeLow, uint32_t sizeHigh,
                               const std::wstring& fileName)
{
    if (!m_options)
        return;
    if (const auto handler = m_options->GetStatusHandler())
        handler->AddFile(transferID, fileID, sizeLow, sizeHigh, fileName);
}

void DataSender::SetTransmitter(TransmissionID id, std::shared_ptr<ITransmitter> transmitter)
{
    std::shared_ptr<TransmitterSlots::Slot> released; // given back once no lock is held
    bool replacing = false;
    {
        std::lock_guard lock(m_lock);
        replacing = m_transmitter != nullptr;
        released = std::move(m_slot);
    }
    // The old transmitter is finished while it is still the current one, so that its abort
    // event is taken for its own; its thread has ended when Finish returns.
    if (replacing)
        Finish(id, CompletionCode::Superseded);
    std::lock_guard lock(m_lock);
    m_transmitter = std::move(transmitter);
    // A transmitter set outside a request carries on with the slot of the one it replaces.
    if (m_pendingSlot)
        m_slot = std::move(m_pendingSlot);
    else
        m_slot = std::move(released);
}

std::shared_ptr<ITransmitter> DataSender::GetTransmitter() const
{
    std::lock_guard lock(m_lock);
    return m_transmitter;
}

void DataSender::Finish(TransmissionID id, CompletionCode code)
{
    std::shared_ptr<TransmitterSlots::Slot> released; // given back once no lock is held
    std::shared_ptr<ITransmitter> transmitter;
    {
        std::lock_guard lock(m_lock);
        transmitter = m_transmitter;
        released = std::move(m_slot);
    }
    if (!transmitter) {
        SenderSignalNoData(id);
        return;
    }
    if (m_options)
        if (const auto handler = m_options->GetStatusHandler())
            handler->EndTransfer(id, uint32_t(code));
    transmitter->Abort();
}

void DataSender::PartnerCancelled(TransmissionID id)
{
    std::shared_ptr<TransmitterSlots::Slot> released; // given back once no lock is held
    std::shared_ptr<ITransmitter> transmitter;
    {
        std::lock_guard lock(m_lock);
        transmitter = m_transmitter;
        released = std::move(m_slot);
    }
    if (!transmitter || !transmitter->IsRunning())
        return;
    if (const auto own = std::dynamic_pointer_cast<Transmitter>(transmitter))
        own->Stop();
    else
        transmitter->Abort();
    if (m_options)
        if (const auto handler = m_options->GetStatusHandler())
            handler->EndTransfer(id, uint32_t(CompletionCode::Aborted));
}

void DataSender::SenderSignalNoData(TransmissionID id)
{
    if (!m_options)
        return;
    if (weak_from_this().expired())
        throw std::bad_weak_ptr();
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"DataSender::SenderSignalNoData: Snapshot: %1%") % id);
    TransmitterEvent event;
    event.code = TransmitterEvent::NoData;
    event.transmissionID = id;
    event.pid = uint32_t(m_options->GetValue());
    SendPacket(event);
}

void DataSender::SenderRefuse(TransmissionID id)
{
    if (!m_options)
        return;
    TransmitterEvent event;
    event.code = TransmitterEvent::Aborted;
    event.transmissionID = id;
    event.pid = uint32_t(m_options->GetValue());
    WritePacket(event);
}

void DataSender::SenderAck(TransmissionID id)
{
    const std::shared_ptr<ITransmitter> transmitter = GetTransmitter();
    // A transmitter that has sent its last package has stopped: the acknowledgements of its
    // last window change nothing.
    if (!transmitter || !transmitter->IsRunning())
        return;
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"DataSender::SenderAck: Transmission: %1%") % id);
    transmitter->Ack();
}

bool DataSender::IsActive() const
{
    const std::shared_ptr<ITransmitter> transmitter = GetTransmitter();
    return transmitter && transmitter->IsRunning();
}

void DataSender::OnTransmitterEvent(const std::shared_ptr<void>& owner, const TransmitterEvent& event)
{
    if (owner)
        static_cast<DataSender*>(owner.get())->SendPacket(event);
}

std::shared_ptr<Transmitter> DataSender::MakeTransmitter()
{
    return std::make_shared<Transmitter>(
        std::weak_ptr<void>(shared_from_this()), &DataSender::OnTransmitterEvent, m_id,
        m_options ? uint32_t(m_options->GetValue()) : 0, m_control,
        m_options ? m_options->GetParticipantId() : rdhelper::ParticipantIdentifier());
}

void DataSender::HoldSlot(std::shared_ptr<TransmitterSlots::Slot> slot)
{
    std::shared_ptr<TransmitterSlots::Slot> released;
    std::lock_guard lock(m_lock);
    released = std::move(m_pendingSlot);
    m_pendingSlot = std::move(slot);
}

void DataSender::ReleaseSlotUnlessActive()
{
    std::shared_ptr<TransmitterSlots::Slot> released;
    std::shared_ptr<TransmitterSlots::Slot> pending;
    {
        std::lock_guard lock(m_lock);
        pending = std::move(m_pendingSlot);
        if (!m_transmitter || !m_transmitter->IsRunning())
            released = std::move(m_slot);
    }
}

void DataSender::AdoptHeldSlot()
{
    std::shared_ptr<TransmitterSlots::Slot> released;
    std::lock_guard lock(m_lock);
    if (!m_pendingSlot)
        return;
    released = std::move(m_slot);
    m_slot = std::move(m_pendingSlot);
}

void DataSender::EndedLocally(CompletionCode code)
{
    std::shared_ptr<TransmitterSlots::Slot> released;
    std::shared_ptr<ITransmitter> transmitter;
    {
        std::lock_guard lock(m_lock);
        transmitter = m_transmitter;
        released = std::move(m_slot);
    }
    if (code != CompletionCode::Complete && m_options)
        if (const auto handler = m_options->GetStatusHandler())
            handler->EndTransfer(m_id, uint32_t(code));
    // From inside the transmitter's callback its thread is let go and ends on its own.
    if (const auto own = std::dynamic_pointer_cast<Transmitter>(transmitter))
        own->Stop();
}

void DataSender::WritePacket(const TransmitterEvent& event)
{
    const std::shared_ptr<rdshared::CPseudoSocket> socket = m_options ? m_options->GetSessionObject() : nullptr;
    if (socket && event.pid != 0) {
        const PrivateStreamHeader header{event.pid, event.transmissionID, m_dataKind, m_options->GetKind()};
        ChunksCommand packet;
        bool known = true;
        switch (event.code) {
        case TransmitterEvent::PackageRead:
            packet = MakeDataPackage(header, {}, event.appendedItems);
            // Borrowed: the socket's hand-over makes the one copy of the package.
            if (event.size != 0 && event.data)
                packet.SetParam(chunkparam::Data, event.data, int32_t(event.size), false);
            break;
        case TransmitterEvent::Complete:
            packet = MakeFinRequest(header, FinRequest::DataComplete);
            break;
        case TransmitterEvent::NoData:
            packet = MakeFinRequest(header, FinRequest::NoData);
            break;
        case TransmitterEvent::ReadError:
            packet = MakeFinRequest(header, FinRequest::ReadError);
            break;
        case TransmitterEvent::Aborted:
            packet = MakeFinSession(header, FinSession::Aborted);
            break;
        default:
            known = false;
            break;
        }
        if (known)
            socket->Send(packet, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0);
    } else {
        RD_LOG_LIMITED(m_log, L"DataSender: invalid Pid or socket", rdhelper::LogLevel::Error,
                       boost::wformat(L"DataSender: Got Source Request with invalid Pid or socket"));
    }
}

void DataSender::SendPacket(const TransmitterEvent& event)
{
    WritePacket(event);
    // The ends a transmission reaches on its own. Its thread and slot go with it; a transmission
    // that sent its last package waits only for the partner's end packet.
    switch (event.code) {
    case TransmitterEvent::Complete:
        EndedLocally(CompletionCode::Complete);
        break;
    case TransmitterEvent::ReadError:
        EndedLocally(CompletionCode::SourceReadError);
        break;
    case TransmitterEvent::NoData:
        EndedLocally(CompletionCode::Aborted);
        break;
    case TransmitterEvent::Aborted:
        EndedLocally(event.timedOut ? CompletionCode::TimedOut : CompletionCode::Aborted);
        break;
    default:
        break;
    }
}

} // namespace rddatatransceiver
