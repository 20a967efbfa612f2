#include "data/DataTransceiverInstancePrivateStream.h"

#include "core/Logging.h"
#include "data/DataTransceiverBaseParticipantOptions.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverPackets.h"
#include "data/DataTransmissionSink.h"
#include "data/DataTransmissionSource.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

namespace {

constexpr uint8_t kInstanceRemoveStreamType = 2;
constexpr uint8_t kInstanceParamStreamId = 3;
constexpr uint8_t kInstanceParamResult = 4;

} // namespace

DataTransceiverInstancePrivateStream::DataTransceiverInstancePrivateStream(
    int32_t logType, int32_t streamType, uint32_t requiredFeaturesLow, uint32_t requiredFeaturesHigh,
    std::shared_ptr<DataTransceiverBaseParticipantOptions> options)
    : m_options(std::move(options)), m_logType(logType), m_streamType(streamType),
      m_requiredFeaturesLow(requiredFeaturesLow), m_requiredFeaturesHigh(requiredFeaturesHigh),
      m_log([] { return std::wstring(L"DataTransceiverInstancePrivateStream"); })
{
}

DataTransceiverInstancePrivateStream::~DataTransceiverInstancePrivateStream() { CloseStream(); }

bool DataTransceiverInstancePrivateStream::Init()
{
    if (!m_options)
        return true;
    const std::shared_ptr<rdshared::CConnectParam> params = m_options->GetConnectParam().lock();
    if (!params || !params->ParticipantManager)
        return true;
    const std::shared_ptr<DataTransceiverInstancePrivateStream> self = shared_from_this();
    const uint64_t requiredFeatures = uint64_t(m_requiredFeaturesLow) | (uint64_t(m_requiredFeaturesHigh) << 32);
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"DataTransceiverInstancePrivateStream::Init: registering a stream of type %1% to %2%:%3%") %
               m_streamType % m_options->GetParticipantId().GetLow() % m_options->GetParticipantId().GetHigh());
    params->ParticipantManager->RegisterNewStream(
        uint32_t(m_streamType),
        [self](const rdhelper::BCommand& reply, rdclientbase::ECallbackResult result) {
            self->OnStreamRegistered(reply, result);
        },
        kStreamPriority, false, kStreamValue105, false, true, requiredFeatures, m_options->GetParticipantId());
    return true;
}

bool DataTransceiverInstancePrivateStream::HasActiveTransmissions() const
{
    const auto source = GetSource();
    const auto sink = GetSink();
    return (source && source->HasActiveTransmissions()) || (sink && sink->HasActiveTransmissions());
}

bool DataTransceiverInstancePrivateStream::IsTransmissionActive(TransmissionID id) const
{
    const auto source = GetSource();
    const auto sink = GetSink();
    return (source && source->IsTransmissionActive(id)) || (sink && sink->IsTransmissionActive(id));
}

void DataTransceiverInstancePrivateStream::OnStreamRegistered(const rdhelper::BCommand& reply,
                                                              rdclientbase::ECallbackResult result)
{
    if (!m_options)
        return;
    if (result != rdclientbase::CallbackAnswered) {
        RD_LOG_LIMITED(m_log, L"OnStreamRegistered: result", rdhelper::LogLevel::Error,
                       boost::wformat(L"DataTransceiverInstancePrivateStream::OnStreamRegistered(): Result: %1%") %
                           uint32_t(result));
        return;
    }
    const auto streamId = ReadU32(reply, kInstanceParamStreamId);
    if (!streamId) {
        RD_LOG_LIMITED(m_log, L"OnStreamRegistered: no stream", rdhelper::LogLevel::Error,
                       std::wstring(L"DataTransceiverInstancePrivateStream::OnStreamRegistered(): StreamId not found"));
        return;
    }
    m_options->SetValue(int32_t(*streamId));
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"DataTransceiverInstancePrivateStream::OnStreamRegistered: registered stream, id: %1%, type: %2%") %
               *streamId % m_logType);
    StreamReady();
}

void DataTransceiverInstancePrivateStream::ReceivedStreamPacket(const std::shared_ptr<rdhelper::BCommand>& command)
{
    const auto source = GetSource();
    const auto sink = GetSink();
    if (!source || !sink || !command || !m_options)
        return;
    // The network side stamps who sent the packet: on this stream only the partner speaks, so no
    // other participant of the session ends, acknowledges or asks for the partner's transmissions.
    if (command->GetParticipantId() != m_options->GetParticipantId()) {
        RD_LOG_LIMITED(m_log, L"Received a packet of another participant", rdhelper::LogLevel::Error,
                       std::wstring(L"DataTransceiverInstancePrivateStream: Received a packet of another participant; "
                                    L"dropped"));
        return;
    }
    const auto id = ReadU32(*command, chunkparam::TransmissionId);
    if (!id) {
        RD_LOG_LIMITED(m_log, L"Received Malformed DataStream request", rdhelper::LogLevel::Error,
                       std::wstring(L"DataTransceiverInstancePrivateStream: Received Malformed DataStream request"));
        return;
    }
    if (sink->HasReceiver(*id))
        sink->HandlePacket(*command);
    else if (source->HasSender(*id))
        source->HandlePacket(*command);
}

void DataTransceiverInstancePrivateStream::CloseStream()
{
    if (!m_options)
        return;
    const std::shared_ptr<rdshared::CPseudoSocket> socket = m_options->GetSessionObject();
    const int32_t streamId = m_options->GetValue();
    if (streamId != 0 && socket && socket->IsEnabled()) {
        rdhelper::BCommand remove(kInstanceRemoveStreamType, rdhelper::BCommand::ClassMeeting);
        remove.SetParamU32(kInstanceParamResult, 0);
        remove.SetParamU32(kInstanceParamStreamId, uint32_t(streamId));
        socket->Send(remove, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Warning,
           boost::wformat(L"DataTransceiverInstancePrivateStream::CloseStream: Close stream called with streamID %1%") %
               streamId);
}

std::shared_ptr<DataTransmissionSource> DataTransceiverInstancePrivateStream::GetSource() const
{
    std::lock_guard lock(m_lock);
    return m_source;
}

std::shared_ptr<DataTransmissionSink> DataTransceiverInstancePrivateStream::GetSink() const
{
    std::lock_guard lock(m_lock);
    return m_sink;
}

void DataTransceiverInstancePrivateStream::SetSource(std::shared_ptr<DataTransmissionSource> source)
{
    std::lock_guard lock(m_lock);
    m_source = std::move(source);
}

void DataTransceiverInstancePrivateStream::SetSink(std::shared_ptr<DataTransmissionSink> sink)
{
    std::lock_guard lock(m_lock);
    m_sink = std::move(sink);
}

} // namespace rddatatransceiver
