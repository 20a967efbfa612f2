#include "network/RDSessionInformationManager.h"

#include "core/Logging.h"
#include "core/RandomInRange.h"
#include "core/SharedInstance.h"
#include "network/CTerminalServer.h"
#include "network/CommandHandlerRoutingLan.h"
#include "network/MachineSettings.h"
#include "network/MeetingAuthentication.h"
#include "network/NetworkSingletons.h"
#include "network/OSSessionControl.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"
#include "network/SessionInformationManager.h"
#include "transport/CAcceptServer.h"
#include "transport/CarrierProducerContainer.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <limits>

namespace rdnetwork {

namespace {
rdhelper::SharedInstance<RDSessionInformationManager> g_Manager;
std::once_flag g_Created;

bool HasOpenTransport(const RDSessionInformation& session)
{
    const auto transport = session.RemoteSession.lock();
    return transport && !transport->AreAllCarriersEnding();
}
} // namespace

uint16_t RDSessionInformationManager::LanPort()
{
    const auto settings = MachineSettingsInstance.Get();
    if (!settings || !settings->HasProperty(MachineSettings::kLanAcceptServerPort))
        return kLanPort;
    const int32_t port = settings->GetInt(MachineSettings::kLanAcceptServerPort);
    return port > 0 && port <= 0xffff ? static_cast<uint16_t>(port) : kLanPort;
}

RDSessionInformationManager::RDSessionInformationManager() = default;

RDSessionInformationManager::~RDSessionInformationManager() = default;

void RDSessionInformationManager::CreateInstance()
{
    // A creation that throws leaves the flag unset, so that the next caller tries again.
    std::call_once(g_Created, [] {
        auto manager = std::make_shared<RDSessionInformationManager>();
        g_Manager.Set(manager);
        manager->CreateOSSessionControl();
    });
}

std::shared_ptr<RDSessionInformationManager> RDSessionInformationManager::GetInstance()
{
    return g_Manager.Get();
}

void RDSessionInformationManager::RunLanAcceptServer(bool open)
{
    CreateInstance();
    const auto manager = GetInstance();
    if (!manager)
        return;
    if (open)
        manager->CreateLanAcceptServer();
    else
        manager->StopLanAcceptServer();
}

void RDSessionInformationManager::CreateOSSessionControl()
{
    SetOSSessionControl(std::make_unique<OSSessionControlLinux>());
}

void RDSessionInformationManager::SetOSSessionControl(std::unique_ptr<OSSessionControl> control)
{
    m_OSSessionControl = std::move(control);
}

bool RDSessionInformationManager::Reserve(uint32_t id)
{
    std::lock_guard lock(m_MapLock);
    if (id == 0 || m_Sessions.count(id) != 0)
        return false;
    // Taken from now on, so that two creators never share an ID; the entry reads as expired
    // until the record is stored.
    m_Sessions.emplace(id, std::weak_ptr<RDSessionInformation>());
    return true;
}

std::shared_ptr<RDSessionInformation> RDSessionInformationManager::CreateSession(uint32_t requestedID)
{
    uint32_t id = requestedID;
    while (!Reserve(id))
        id = rdhelper::RandomInRange(1, std::numeric_limits<uint32_t>::max());

    std::shared_ptr<RDSessionInformation> session(new RDSessionInformation);
    session->WeakThis = session;
    session->RDSessionID = id;
    // Members are made and initialised without the lock: they may look at the registry.
    RDSessionInfoInitializerLinux initializer;
    initializer.CreateMembers(*session);
    initializer.InitializeMembers(*session);

    std::lock_guard lock(m_MapLock);
    m_Sessions[id] = session;
    m_Stored.push_back(id);
    ForgetOldGoneRecords();
    return session;
}

void RDSessionInformationManager::ForgetOldGoneRecords()
{
    // Two steps per stored record: over a round through the list every entry gone by its start
    // is forgotten, so the gone ones stay about as many as the bound plus the live ones. IDs
    // reserved for records still being made are not in the list.
    for (int step = 0; step < 2 && m_Stored.size() > kMaxGoneRecords; ++step) {
        const uint32_t id = m_Stored.front();
        m_Stored.pop_front();
        const auto found = m_Sessions.find(id);
        if (found == m_Sessions.end())
            continue;
        if (found->second.expired())
            m_Sessions.erase(found);
        else
            m_Stored.push_back(id);
    }
}

std::pair<std::shared_ptr<RDSessionInformation>, bool> RDSessionInformationManager::FindSessionByRDSessionID(uint32_t id)
{
    std::lock_guard lock(m_MapLock);
    const auto found = m_Sessions.find(id);
    if (found == m_Sessions.end()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"RDSessionInformationManager::FindSessionByRDSessionID(): sessionID=%1% not found") % id);
        return {nullptr, false};
    }
    return {found->second.lock(), true};
}

std::pair<std::shared_ptr<RDSessionInformation>, bool>
RDSessionInformationManager::FindSessionByRDMeetingID(uint32_t meetingNumber)
{
    std::lock_guard lock(m_MapLock);
    for (const auto& [id, weak] : m_Sessions) {
        auto record = weak.lock();
        if (record && static_cast<uint32_t>(record->MeetingBlock.Identifier.GetNumber()) == meetingNumber)
            return {std::move(record), true};
    }
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"RDSessionInformationManager::FindSessionByRDMeetingID(): meetingId=%1% not found") %
               meetingNumber);
    return {nullptr, false};
}

std::vector<std::shared_ptr<RDSessionInformation>> RDSessionInformationManager::GetSessions(int32_t osSession)
{
    std::vector<std::shared_ptr<RDSessionInformation>> sessions;
    // A record that is passed over and whose last other owner lets go meanwhile is destroyed
    // here, after the lock.
    std::vector<std::shared_ptr<RDSessionInformation>> passedOver;
    std::lock_guard lock(m_MapLock);
    for (const auto& [id, weak] : m_Sessions)
        if (auto record = weak.lock())
            (osSession == -1 || record->OSSessionID == osSession ? sessions : passedOver).push_back(std::move(record));
    return sessions;
}

std::shared_ptr<RDSessionInformation> RDSessionInformationManager::FindSessionByRemoteSession(
    const rdasiolib::RemoteSession* session)
{
    if (!session)
        return nullptr;
    // A record that only carries an admission shares its organizer's transport: the transport
    // belongs to the organizer's record.
    for (std::shared_ptr<RDSessionInformation>& information : GetSessions(-1))
        if (information->SessionRole != MeetingAuthentication::kRoleAdmission &&
            information->RemoteSession.lock().get() == session)
            return std::move(information);
    return nullptr;
}

void RDSessionInformationManager::EndAllSessions(uint32_t reason)
{
    // On a snapshot: ending a session must not run under the map lock.
    for (const auto& session : GetSessions(-1))
        if (session->SessionControlMember)
            session->SessionControlMember->EndSession(reason);
}

std::size_t RDSessionInformationManager::CountActiveSessions()
{
    std::size_t count = 0;
    for (const auto& session : GetSessions(-1))
        count += session->SessionRole != MeetingAuthentication::kRoleAdmission && HasOpenTransport(*session);
    return count;
}

void RDSessionInformationManager::SessionEnded(int32_t osSession)
{
    StopDesktopProcessIfUnused(osSession);
    if (CountActiveSessions() != 0)
        return;
    if (m_OSSessionControl)
        m_OSSessionControl->LastRDSessionTerminated();
}

void RDSessionInformationManager::StopDesktopProcessIfUnused(int32_t osSession)
{
    if (osSession != -1 && CTerminalServer::GetInstance()->HasDesktopProcess(osSession))
        SessionInformationManager::StopDesktopIfUnused(osSession, false);
}

void RDSessionInformationManager::CreateLanAcceptServer()
{
    std::lock_guard lock(m_LanLock);
    if (!m_LanAcceptServer.expired())
        return;
    rdasiolib::RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = &CommandHandlerRoutingLan::CreateIncomingHandler;
    factories.carrierProducerContainer = &rdasiolib::CreateDefaultCarrierProducerContainer;
    m_LanProblem.clear();
    try {
        m_LanAcceptServer = rdasiolib::CAcceptServer::CreateAcceptServer(kLanListenIP, LanPort(), factories, kLanPort);
    } catch (const rdhelper::CException& e) {
        m_LanProblem = "port " + std::to_string(LanPort()) + ": " + e.what();
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error)
            rdhelper::LogException(
                L"RDSessionInformationManager::CreateLanAcceptServer: LAN accept server could not be started", e);
    }
}

void RDSessionInformationManager::StopLanAcceptServer()
{
    std::lock_guard lock(m_LanLock);
    if (const auto server = m_LanAcceptServer.lock())
        rdasiolib::CAcceptServer::StopAcceptServer(server);
    m_LanAcceptServer.reset();
}

std::string RDSessionInformationManager::LanListenProblem() const
{
    std::lock_guard lock(m_LanLock);
    return m_LanProblem;
}

std::shared_ptr<rdasiolib::CAcceptServer> RDSessionInformationManager::GetLanAcceptServer() const
{
    std::lock_guard lock(m_LanLock);
    return m_LanAcceptServer.lock();
}

void RDSessionInformationManager::Shutdown()
{
    rdasiolib::CAcceptServer::StopAllAcceptServers();
    std::lock_guard lock(m_MapLock);
    m_Sessions.clear();
    m_Stored.clear();
}

void RDSessionInformationManager::ClearAcceptServers()
{
    rdasiolib::CAcceptServer::RemoveAllAcceptServers();
}

} // namespace rdnetwork
