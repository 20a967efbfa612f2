#include "data/DataTransceiverBaseParticipantOptions.h"

#include "data/DataTransceiverSessionOptions.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"

#include <utility>

namespace rddatatransceiver {

DataTransceiverBaseParticipantOptions::DataTransceiverBaseParticipantOptions(
    uint8_t kind, std::shared_ptr<DataTransceiverSessionOptions> sessionOptions)
    : m_Kind(kind), m_SessionOptions(std::move(sessionOptions))
{
}

DataTransceiverBaseParticipantOptions::~DataTransceiverBaseParticipantOptions() = default;

rdhelper::ParticipantIdentifier DataTransceiverBaseParticipantOptions::GetParticipantId() const
{
    const uint64_t id = m_ParticipantId.load();
    return {static_cast<uint32_t>(id), static_cast<int32_t>(static_cast<uint32_t>(id >> 32))};
}

std::shared_ptr<DataTransceiverStatusHandler> DataTransceiverBaseParticipantOptions::GetStatusHandler() const
{
    std::lock_guard lock(m_HandlerLock);
    return m_StatusHandler;
}

void DataTransceiverBaseParticipantOptions::SetStatusHandler(std::shared_ptr<DataTransceiverStatusHandler> handler)
{
    // The replaced handler goes with the argument, after the lock.
    std::lock_guard lock(m_HandlerLock);
    std::swap(m_StatusHandler, handler);
}

std::wstring DataTransceiverBaseParticipantOptions::GetParticipantName() const
{
    const std::shared_ptr<rdshared::CConnectParam> params = GetConnectParam().lock();
    if (!params)
        return {};
    const std::shared_ptr<rdshared::CParticipantManager> manager = params->ParticipantManager;
    if (!manager)
        return {};
    return manager->GetParticipantDisplayName(GetParticipantId(), rdshared::CParticipantManager::kUsualNameFlags);
}

int32_t DataTransceiverBaseParticipantOptions::GetSessionSide() const
{
    return m_SessionOptions ? m_SessionOptions->GetSide() : 0;
}

rdhelper::ParticipantIdentifier DataTransceiverBaseParticipantOptions::GetOwnParticipantId() const
{
    return m_SessionOptions ? m_SessionOptions->GetMyParticipantIdentifier() : rdhelper::ParticipantIdentifier();
}

std::shared_ptr<rdshared::CPseudoSocket> DataTransceiverBaseParticipantOptions::GetSessionObject() const
{
    return m_SessionOptions ? m_SessionOptions->GetSocket() : nullptr;
}

std::weak_ptr<rdshared::CConnectParam> DataTransceiverBaseParticipantOptions::GetConnectParam() const
{
    return m_SessionOptions ? m_SessionOptions->GetConnectionParameters() : std::weak_ptr<rdshared::CConnectParam>();
}

std::shared_ptr<TransmitterSlots> DataTransceiverBaseParticipantOptions::GetTransmitterSlots() const
{
    return m_SessionOptions ? m_SessionOptions->GetTransmitterSlots() : nullptr;
}

bool DataTransceiverBaseParticipantOptions::GetDumpClipboardFormats() const
{
    return m_SessionOptions && m_SessionOptions->GetDumpClipboardFormats() != 0;
}

} // namespace rddatatransceiver
