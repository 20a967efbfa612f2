#include "remotesupport/RemoteSupportSessionManager.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/InterProcessBase.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdremotesupport {

namespace {

uint32_t SocketIdOf(const CRemoteSupportSession& session)
{
    const std::shared_ptr<rdshared::CPseudoSocket>& socket = session.GetSocket();
    return socket ? socket->GetSessionID() : 0;
}

} // namespace

std::shared_ptr<RemoteSupportSessionManager> RemoteSupportSessionManager::getInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"RemoteSupportSessionManager::getInstance");
    static const std::shared_ptr<RemoteSupportSessionManager> instance =
        Make(rdshared::InterProcessSharedInstance.Get());
    return instance;
}

std::shared_ptr<RemoteSupportSessionManager>
RemoteSupportSessionManager::CreateForTest(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    return Make(link);
}

std::shared_ptr<RemoteSupportSessionManager>
RemoteSupportSessionManager::Make(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    std::shared_ptr<RemoteSupportSessionManager> registry(new RemoteSupportSessionManager);
    // Only the GUI process receives the meeting commands of its remote-support sessions.
    if (link && link->GetOwnProcessType() == rdinterprocessbase::InterProcessBase::ProcessTypeGUI)
        registry->m_ipcHandler = IpcRemoteSupportSessionCommandHandler::Create(registry, link);
    return registry;
}

RemoteSupportSessionManager::~RemoteSupportSessionManager() = default;

bool RemoteSupportSessionManager::AddSession(const std::shared_ptr<CRemoteSupportSession>& session)
{
    if (!session)
        return false;
    const uint32_t socketId = SocketIdOf(*session);
    {
        std::lock_guard lock(m_lock);
        if (std::find(m_sessions.begin(), m_sessions.end(), session) != m_sessions.end())
            return true;
        const bool taken = std::any_of(m_sessions.begin(), m_sessions.end(),
                                       [&](const auto& listed) { return SocketIdOf(*listed) == socketId; });
        if (!taken) {
            m_sessions.push_back(session);
            return true;
        }
    }
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"RemoteSupportSessionManager::AddSession: socket %1% has a remote-support session already") %
               socketId);
    return false;
}

void RemoteSupportSessionManager::RemoveSession(const std::shared_ptr<CRemoteSupportSession>& session)
{
    std::vector<std::shared_ptr<CRemoteSupportSession>> removed;
    {
        std::lock_guard lock(m_lock);
        const auto first = std::stable_partition(m_sessions.begin(), m_sessions.end(),
                                                 [&](const auto& listed) { return listed != session; });
        removed.assign(std::make_move_iterator(first), std::make_move_iterator(m_sessions.end()));
        m_sessions.erase(first, m_sessions.end());
    }
    // The last references go outside the lock: a session's destructor stops its timers.
}

std::shared_ptr<CRemoteSupportSession> RemoteSupportSessionManager::FindSession(uint32_t sessionId) const
{
    std::lock_guard lock(m_lock);
    for (const auto& session : m_sessions)
        if (sessionId == kFirstSession || SocketIdOf(*session) == sessionId)
            return session;
    return nullptr;
}

std::size_t RemoteSupportSessionManager::GetSessionCount() const
{
    std::lock_guard lock(m_lock);
    return m_sessions.size();
}

// ---- IPC handler ---------------------------------------------------------------------------

std::shared_ptr<IpcRemoteSupportSessionCommandHandler>
IpcRemoteSupportSessionCommandHandler::Create(std::weak_ptr<IFindRemoteSupportSession> registry,
                                              const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<IpcRemoteSupportSessionCommandHandler>(std::move(registry));
    RegisterForCommands(handler, link);
    return handler;
}

IpcRemoteSupportSessionCommandHandler::IpcRemoteSupportSessionCommandHandler(
    std::weak_ptr<IFindRemoteSupportSession> registry)
    : m_registry(std::move(registry))
{
}

rdinterprocessbase::IpcCommandTable IpcRemoteSupportSessionCommandHandler::GetHandledCommands()
{
    std::set<uint8_t> types;
    for (uint8_t type = 1; type <= 18; ++type)
        if (type != 12)
            types.insert(type);
    rdinterprocessbase::IpcCommandTable table;
    table[kMeetingClass][0] = std::move(types);
    return table;
}

bool IpcRemoteSupportSessionCommandHandler::ProcessIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command)
        return false;
    const uint32_t sessionId = command->GetParamU32(rdshared::CPseudoSocket::ParamSessionID).value;
    const std::shared_ptr<IFindRemoteSupportSession> registry = m_registry.lock();
    if (!registry)
        return false;
    const std::shared_ptr<CRemoteSupportSession> session = registry->FindSession(sessionId);
    if (!session)
        return false;
    const auto& params = session->GetConnectParam();
    // Outside the registry's lock.
    if (const std::shared_ptr<rdshared::CParticipantManager> manager = params ? params->ParticipantManager : nullptr)
        manager->Received_MeetingCommand(command);
    return true;
}

} // namespace rdremotesupport
