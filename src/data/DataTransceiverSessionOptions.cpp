#include "data/DataTransceiverSessionOptions.h"

#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"

#include <utility>

namespace rddatatransceiver {

std::shared_ptr<rdshared::CPseudoSocket> DataTransceiverSessionOptions::GetSocket() const
{
    std::lock_guard lock(m_Lock);
    return m_Socket;
}

void DataTransceiverSessionOptions::SetSocket(std::shared_ptr<rdshared::CPseudoSocket> socket)
{
    // The old socket is released outside the lock: it may be its last owner.
    std::lock_guard lock(m_Lock);
    std::swap(m_Socket, socket);
}

std::weak_ptr<rdshared::CConnectParam> DataTransceiverSessionOptions::GetConnectionParameters() const
{
    std::lock_guard lock(m_Lock);
    return m_ConnectionParameters;
}

void DataTransceiverSessionOptions::SetConnectionParameters(std::weak_ptr<rdshared::CConnectParam> params)
{
    std::lock_guard lock(m_Lock);
    m_ConnectionParameters = std::move(params);
}

rdhelper::ParticipantIdentifier DataTransceiverSessionOptions::GetMyParticipantIdentifier() const
{
    // Both held for the call, so neither can go while the identifier is read.
    const std::shared_ptr<rdshared::CConnectParam> params = GetConnectionParameters().lock();
    if (!params)
        return {};
    const std::shared_ptr<rdshared::CParticipantManager> manager = params->ParticipantManager;
    if (!manager)
        return {};
    return manager->GetMyParticipantIdentifier();
}

} // namespace rddatatransceiver
