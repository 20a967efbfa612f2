#include "remotesupport/CRemoteSupportSession.h"

#include "core/BCommand.h"
#include "session/DataStream.h"
#include "core/Logging.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"

namespace rdremotesupport {

CRemoteSupportSession::CRemoteSupportSession(std::shared_ptr<rdshared::CConnectParam> connectParam)
    : CConnectionHandler(std::move(connectParam))
{
}

CRemoteSupportSession::~CRemoteSupportSession() = default;

bool CRemoteSupportSession::CreateModuleStream(uint32_t moduleStream)
{
    const auto params = GetConnectParam();
    const std::shared_ptr<rdshared::CParticipantManager> manager = params ? params->ParticipantManager : nullptr;
    if (!manager) {
        RD_LOG(rdhelper::LogLevel::Error, L"CRemoteSupportSession::CreateModuleStream: no participant manager");
        return false;
    }
    {
        std::lock_guard lock(m_lock);
        if (m_pendingModuleStream) {
            RD_LOG(rdhelper::LogLevel::Warning,
                   L"CRemoteSupportSession::CreateModuleStream: registration already triggered");
            return false;
        }
        m_pendingModuleStream = moduleStream;
    }
    const std::weak_ptr<CRemoteSupportSession> weak = weak_from_this();
    manager->RegisterNewStream(
        moduleStream,
        [weak](const rdhelper::BCommand&, rdclientbase::ECallbackResult) {
            if (const auto self = weak.lock())
                self->ModuleStreamAnswered();
        },
        std::make_shared<rdshared::StreamRegistrationRequest>());
    return true;
}

std::optional<uint32_t> CRemoteSupportSession::GetPendingModuleStream() const
{
    std::lock_guard lock(m_lock);
    return m_pendingModuleStream;
}

void CRemoteSupportSession::ModuleStreamAnswered()
{
    std::lock_guard lock(m_lock);
    m_pendingModuleStream.reset();
}

void CRemoteSupportSession::ConnectParticipantManagerStreams()
{
    const auto params = GetConnectParam();
    const std::shared_ptr<rdshared::CParticipantManager> manager = params ? params->ParticipantManager : nullptr;
    if (!manager) {
        RD_LOG(rdhelper::LogLevel::Error, L"CRemoteSupportSession::ConnectParticipantManagerStreams: no participant manager");
        return;
    }
    {
        std::lock_guard lock(m_lock);
        if (m_streamRegistered.connected())
            return;
    }
    const std::weak_ptr<CRemoteSupportSession> weak = weak_from_this();
    // Outside the session's lock: the manager replays the streams it knows into the slot at once.
    boost::signals2::connection registered = manager->ConnectStreamRegistered([weak](const rdhelper::DataStream& stream) {
        if (const auto self = weak.lock()) {
            std::lock_guard lock(self->m_lock);
            self->m_knownStreams.insert(stream.streamId);
        }
    });
    boost::signals2::connection closed = manager->ConnectStreamClosed([weak](const rdhelper::DataStream& stream) {
        if (const auto self = weak.lock()) {
            std::lock_guard lock(self->m_lock);
            self->m_knownStreams.erase(stream.streamId);
        }
    });
    std::lock_guard lock(m_lock);
    m_streamRegistered = registered;
    m_streamClosed = closed;
}

std::set<uint32_t> CRemoteSupportSession::GetKnownStreams() const
{
    std::lock_guard lock(m_lock);
    return m_knownStreams;
}

void CRemoteSupportSession::SendCommandOnStream(rdhelper::BCommand& command, uint32_t)
{
    if (const auto& socket = GetSocket())
        socket->Send(command, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService, {},
                     0);
}

void CRemoteSupportSession::SendCommandAwaitingResponse(rdhelper::BCommand& command, uint32_t streamType)
{
    SendCommandOnStream(command, streamType);
}

rdclientbase::RCAccessControl CRemoteSupportSession::GetEffectiveAccessControl() const
{
    return rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess);
}

} // namespace rdremotesupport
