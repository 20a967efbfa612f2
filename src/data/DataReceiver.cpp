#include "data/DataReceiver.h"

#include "core/Logging.h"
#include "data/DataTransceiverBaseParticipantOptions.h"
#include "data/DataTransceiverStatusHandler.h"
#include "data/TransmissionControl.h"
#include "session/CPseudoSocket.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

DataReceiver::DataReceiver(TransmissionID id, std::shared_ptr<DataTransceiverBaseParticipantOptions> options,
                           uint8_t dataKind, int32_t mode)
    : m_id(id), m_options(std::move(options)), m_dataKind(dataKind),
      m_control(m_options ? std::make_shared<TransmissionControl>(mode, m_options->GetAnnouncedValue()) : nullptr),
      m_log([id] { return (boost::wformat(L"DataReceiver[%1%]") % id).str(); })
{
}

DataReceiver::~DataReceiver()
{
    if (m_options)
        if (const auto handler = m_options->GetStatusHandler())
            if (const auto transfer = handler->GetTransfer(m_id); transfer && transfer->GetTransmission().expired())
                handler->EndTransfer(m_id, uint32_t(CompletionCode::Aborted));
}

void DataReceiver::ReceiverStartTransfer(uint32_t transferID, uint32_t totalSizeLow, uint32_t totalSizeHigh,
                                         uint8_t flag)
{
    if (!m_options)
        return;
    const uint64_t total = uint64_t(totalSizeLow) | (uint64_t(totalSizeHigh) << 32);
    if (m_control && total != 0)
        m_control->SetDynamicChunksByTotalSize(total);
    const auto handler = m_options->GetStatusHandler();
    if (!handler)
        return;
    const std::shared_ptr<DataReceiver> self = shared_from_this();
    handler->StartTransfer(kDirectionReceiving, std::weak_ptr<ITransmission>(self), transferID, totalSizeLow,
                           totalSizeHigh, m_options->GetParticipantId(), flag);
}

bool DataReceiver::ReceiverRequestData(TransmissionID id, uint32_t format, uint32_t index)
{
    const std::weak_ptr<DataReceiver> weak = weak_from_this();
    auto buffer = std::make_shared<ReceivingBuffer>(m_control, format, index, [weak, format, index] {
        if (const auto self = weak.lock())
            self->Acknowledge(format, index);
    });
    std::shared_ptr<ReceivingBuffer> previous;
    std::lock_guard lock(m_lock);
    previous = std::move(m_buffer);
    if (previous)
        previous->Complete(CompletionCode::Superseded);
    m_buffer = std::move(buffer);
    m_finishedSent = false;
    PrivateStreamHeader header = Header();
    header.transmission = id;
    return SendPacket(MakeDataRequest(header, index, format));
}

void DataReceiver::ReceiverQueue(TransmissionID id, const rdhelper::ByteArrayTuple& data,
                                 const std::vector<ExtendedData>& items)
{
    const std::shared_ptr<ReceivingBuffer> buffer = GetBuffer();
    if (!buffer)
        return;
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"DataReceiver::ReceiverQueue: Snapshot: %1%, packet size: %2% ") % id % data.length);
    switch (buffer->Append(data, items)) {
    case ReceivingBuffer::AppendResult::Taken:
        if (m_options)
            if (const auto handler = m_options->GetStatusHandler())
                handler->AddProgress(id, buffer->GetIndex(), data.length);
        return;
    case ReceivingBuffer::AppendResult::Overrun:
        // More than the acknowledgements allowed: the partner does not keep to the window.
        RD_LOG_LIMITED(m_log, L"DataReceiver::ReceiverQueue: overrun", rdhelper::LogLevel::Error,
                       boost::wformat(L"DataReceiver::ReceiverQueue: Package beyond the window, aborting transmission: %1%") %
                           id);
        Abort(id);
        return;
    case ReceivingBuffer::AppendResult::Ended:
        return;
    }
}

void DataReceiver::ReceiverSignalFileCompletion(TransmissionID id, CompletionCode code)
{
    const std::shared_ptr<ReceivingBuffer> buffer = GetBuffer();
    if (!buffer)
        return;
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"DataReceiver::ReceiverSignalFileCompletion: Transmission: %1%, completion code: %2% ") % id %
               uint32_t(code));
    buffer->Complete(code);
    if (m_options)
        if (const auto handler = m_options->GetStatusHandler())
            handler->SetFileState(id, buffer->GetIndex(), uint32_t(code));
}

void DataReceiver::Abort(TransmissionID id)
{
    std::lock_guard lock(m_lock);
    if (!m_buffer)
        return;
    PrivateStreamHeader header = Header();
    header.transmission = id;
    SendPacket(MakeFinSession(header, FinSession::Aborted));
    m_buffer->Complete(CompletionCode::Aborted);
    m_buffer.reset();
    ReportEnd(CompletionCode::Aborted);
}

bool DataReceiver::IsActive() const
{
    const std::shared_ptr<ReceivingBuffer> buffer = GetBuffer();
    return buffer && !buffer->GetCompletion();
}

ReceivingBuffer::ReadResult DataReceiver::Read()
{
    const std::shared_ptr<ReceivingBuffer> buffer = GetBuffer();
    if (!buffer)
        return {};
    ReceivingBuffer::ReadResult result = buffer->Read();
    if (result.status == ReceivingBuffer::ReadResult::Data)
        return result;
    std::lock_guard lock(m_lock);
    // Only the current buffer speaks for the transmission, and only once.
    if (buffer != m_buffer || m_finishedSent)
        return result;
    if (result.status == ReceivingBuffer::ReadResult::TimedOut) {
        RD_LOG_LIMITED(m_log, L"DataReceiver::Read: timed out", rdhelper::LogLevel::Error,
                       boost::wformat(L"DataReceiver::Read: No data within %1% ms, transmission: %2%") %
                           TransmissionControl::GetWaitTimeout() % m_id);
        m_finishedSent = true;
        SendPacket(MakeFinSession(Header(), FinSession::Aborted));
        ReportEnd(CompletionCode::TimedOut);
    } else if (result.code == CompletionCode::Complete) {
        m_finishedSent = true;
        SendPacket(MakeFinSession(Header(), FinSession::Finished));
    }
    return result;
}

std::shared_ptr<ReceivingBuffer> DataReceiver::GetBuffer() const
{
    std::lock_guard lock(m_lock);
    return m_buffer;
}

PrivateStreamHeader DataReceiver::Header() const
{
    PrivateStreamHeader header;
    header.pid = m_options ? uint32_t(m_options->GetValue()) : 0;
    header.transmission = m_id;
    header.dataKind = m_dataKind;
    header.optionsKind = m_options ? m_options->GetKind() : 0;
    return header;
}

bool DataReceiver::SendPacket(const ChunksCommand& packet)
{
    const std::shared_ptr<rdshared::CPseudoSocket> socket = m_options ? m_options->GetSessionObject() : nullptr;
    if (!socket || packet.GetParamU32(chunkparam::Pid).value == 0) {
        RD_LOG_LIMITED(m_log, L"DataReceiver: invalid Pid or socket", rdhelper::LogLevel::Error,
                       boost::wformat(L"DataReceiver: Got Sink Request with invalid Pid or socket"));
        return false;
    }
    ChunksCommand copy = packet;
    return socket->Send(copy, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0);
}

void DataReceiver::Acknowledge(uint32_t format, uint32_t index)
{
    SendPacket(MakeAcknowledgement(Header(), index, format));
}

void DataReceiver::ReportEnd(CompletionCode code)
{
    if (m_options)
        if (const auto handler = m_options->GetStatusHandler())
            handler->EndTransfer(m_id, uint32_t(code));
}

} // namespace rddatatransceiver
