#include "clipboard/AckDataReceiver.h"

#include "core/Logging.h"
#include "data/DataTransceiverBaseParticipantOptions.h"
#include "data/DataTransceiverStatusHandler.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

AckDataReceiver::AckDataReceiver(TransmissionID id, std::shared_ptr<DataTransceiverBaseParticipantOptions> options,
                                 uint8_t kind, int32_t mode)
    : DataReceiver(id, options, kind, mode), m_ackOptions(std::move(options))
{
}

AckDataReceiver::~AckDataReceiver() = default;

void AckDataReceiver::Abort(TransmissionID id) { ReceiverFinSession(id); }

void AckDataReceiver::ReceiverStartTransmission(TransmissionID id, uint32_t sizeLow, uint32_t sizeHigh, uint8_t flag)
{
    ReceiverStartTransfer(id, sizeLow, sizeHigh, flag);
}

void AckDataReceiver::ReceiverSetFileInfo(TransmissionID id, uint32_t dataIndex, uint32_t sizeLow, uint32_t sizeHigh,
                                          const std::wstring& fileName)
{
    if (m_ackOptions)
        if (const auto handler = m_ackOptions->GetStatusHandler())
            handler->AddFile(id, dataIndex, sizeLow, sizeHigh, fileName);
}

void AckDataReceiver::ReceiverQueue(TransmissionID id, const rdhelper::ByteArrayTuple& data,
                                    const std::vector<ExtendedData>& items)
{
    const std::shared_ptr<AckDataBuffer> buffer = GetAckDataBuffer();
    if (!buffer)
        return;
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"DataReceiver::ReceiverQueue: Snapshot: %1%, packet size: %2% ") % id % data.length);
    buffer->Append(data.data.get(), data.length, true);
    buffer->AddPrefetched(items);
    if (m_ackOptions)
        if (const auto handler = m_ackOptions->GetStatusHandler())
            handler->AddProgress(id, buffer->GetDataIndex(), data.length);
}

void AckDataReceiver::ReceiverSignalFileCompletion(TransmissionID id, CompletionCode code)
{
    const std::shared_ptr<AckDataBuffer> buffer = GetAckDataBuffer();
    if (!buffer)
        return;
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"DataReceiver::ReceiverSignalFileCompletion: Transmission: %1%, completion code: %2% ") % id %
               uint32_t(code));
    buffer->SetState(int32_t(code));
    if (m_ackOptions)
        if (const auto handler = m_ackOptions->GetStatusHandler())
            handler->SetFileState(id, buffer->GetDataIndex(), uint32_t(code));
}

std::shared_ptr<AckDataBuffer> AckDataReceiver::GetAckDataBuffer() const
{
    std::lock_guard lock(m_bufferLock);
    return m_ackBuffer;
}

bool AckDataReceiver::IsReceiving() const
{
    const std::shared_ptr<AckDataBuffer> buffer = GetAckDataBuffer();
    return buffer && buffer->IsRunning();
}

void AckDataReceiver::ReceiverStop(TransmissionID id, bool abort)
{
    std::lock_guard lock(m_bufferLock);
    if (!m_ackBuffer)
        return;
    TransmissionStatus status;
    status.kind = abort ? TransmissionStatus::Cancel : TransmissionStatus::Done;
    status.transmissionId = id;
    status.streamId = m_ackBuffer->GetStreamId();
    SendStatus(WeakSelf(), status);
    if (abort)
        m_ackBuffer->SetState(AckDataBuffer::Aborted);
    m_ackBuffer.reset();
    if (m_ackOptions)
        if (const auto handler = m_ackOptions->GetStatusHandler())
            handler->EndTransfer(id, uint32_t(abort ? CompletionCode::Aborted : CompletionCode::Complete));
}

void AckDataReceiver::CreateAckDataBuffer(TransmissionID id, std::shared_ptr<TransmissionControl> control)
{
    if (!m_ackOptions)
        return;
    const std::weak_ptr<AckDataReceiver> self = WeakSelf();
    auto buffer = std::make_shared<AckDataBuffer>(
        id, uint32_t(m_ackOptions->GetValue()), [self](const TransmissionStatus& status) { SendStatus(self, status); },
        std::move(control), m_ackOptions->GetParticipantId().ToUInt64());
    std::shared_ptr<AckDataBuffer> previous;
    std::lock_guard lock(m_bufferLock);
    previous = std::move(m_ackBuffer);
    m_ackBuffer = std::move(buffer);
}

std::weak_ptr<AckDataReceiver> AckDataReceiver::WeakSelf()
{
    return std::static_pointer_cast<AckDataReceiver>(weak_from_this().lock());
}

void AckDataReceiver::SendStatus(const std::weak_ptr<AckDataReceiver>& receiver, const TransmissionStatus& status)
{
    if (const auto self = receiver.lock())
        self->SendStatusCommand(status);
}

void AckDataReceiver::SendStatusCommand(const TransmissionStatus& status)
{
    PrivateStreamHeader header = Header();
    header.pid = status.streamId;
    header.transmission = status.transmissionId;
    switch (status.kind) {
    case TransmissionStatus::Request:
        SendPacket(MakeDataRequest(header, status.index, status.format));
        return;
    case TransmissionStatus::Acknowledge:
        SendPacket(MakeAcknowledgement(header, status.index, status.format));
        return;
    case TransmissionStatus::Cancel:
        SendPacket(MakeFinSession(header, FinSession::Aborted));
        return;
    case TransmissionStatus::Done:
        SendPacket(MakeFinSession(header, FinSession::Finished));
        return;
    default:
        SendPacket(MakeDataPackage(header, rdhelper::ByteArrayTuple()));
        return;
    }
}

} // namespace rddatatransceiver
