#include "network/CTerminalServer.h"

#include "core/Logging.h"
#include "core/SharedInstance.h"
#include "core/TextConversion.h"
#include "platform/MachineIdentity.h"
#include "platform/UserAccount.h"

#include <boost/format.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include <unistd.h>

namespace rdnetwork {

namespace {

constinit rdhelper::SharedInstance<CTerminalServer> g_Instance;

// logind's seat, below the system root that tests may move. A machine without one (a container, a
// server reached by ssh, a display of its own such as Xvfb) has no console user; there the user who
// runs this program is the one whose session and display serve incoming sessions.
int64_t SeatConsoleUser()
{
    const std::string seat = rdplatform::SystemFilesRoot().string() + "/run/systemd/seats/seat0";
    std::error_code ec;
    const bool seated = std::filesystem::exists(seat, ec);
    const int64_t user = seated ? rdplatform::ConsoleUserId(seat) : int64_t(::geteuid());
    // Said once per change, not for every session.
    static std::mutex mutex;
    static std::optional<std::pair<bool, int64_t>> said;
    std::lock_guard held(mutex);
    if (!said || *said != std::pair(seated, user)) {
        said.emplace(seated, user);
        if (seated)
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"CTerminalServer: the console user of the seat %1% is %2%") %
                       rdhelper::Utf8ToWString(seat) % user);
        else
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"CTerminalServer: no seat (%1% does not exist); incoming sessions go to the session "
                                  L"of user %2%, who runs this program") %
                       rdhelper::Utf8ToWString(seat) % user);
    }
    return user;
}

} // namespace

CTerminalServer::CTerminalServer(ConsoleUserReader consoleUser)
    : m_ConsoleUser(consoleUser ? std::move(consoleUser) : ConsoleUserReader(SeatConsoleUser))
{
}

std::shared_ptr<CTerminalServer> CTerminalServer::GetInstance()
{
    // Made on first use: the keep-alive channel may ask before the network start-up.
    static std::once_flag made;
    std::call_once(made, [] {
        if (!g_Instance.Get())
            g_Instance.Set(std::make_shared<CTerminalServer>());
    });
    return g_Instance.Get();
}

void CTerminalServer::SetInstance(std::shared_ptr<CTerminalServer> server)
{
    g_Instance.Set(server ? std::move(server) : std::make_shared<CTerminalServer>());
}

void CTerminalServer::ProcessConnected(int32_t pid, uint32_t session, uint32_t processType, const GuiProperties&)
{
    RD_LOG(rdhelper::LogLevel::Debug, boost::wformat(L"CTerminalServer::ProcessConnected() pid %1% session %2% type %3%") %
                                          pid % session % processType);
}

void CTerminalServer::ProcessTerminated(int32_t) {}

void CTerminalServer::SendStatusInfo(int, bool, bool) {}

int32_t CTerminalServer::GetStartedProcessID(int, uint32_t) const
{
    return 0;
}

uint32_t CTerminalServer::GetHalvornIDForSession(int) const
{
    return 0;
}

bool CTerminalServer::GUIProcessStartedByService(int)
{
    return false;
}

bool CTerminalServer::IsRemoteLogoffPending(int) const
{
    return false;
}

void CTerminalServer::DumpSessions() const {}

void CTerminalServer::RecordSession(uint32_t session, uint32_t halvornId)
{
    std::lock_guard held(m_TableLock);
    SessionInfo& record = m_Sessions[session];
    record.SessionID = session;
    record.HalvornID = halvornId;
}

int CTerminalServer::GetConsoleSession() const
{
    const int64_t user = m_ConsoleUser();
    return user < 0 ? -1 : static_cast<int>(user);
}

int CTerminalServer::Start()
{
    UpdateClientID(false);
    const int console = GetConsoleSession();
    std::lock_guard held(m_TableLock);
    m_ConsoleSession = console;
    return console;
}

void CTerminalServer::UpdateClientID(bool) {}

void CTerminalServer::Stop()
{
    std::lock_guard held(m_TableLock);
    m_Sessions.clear();
    m_ConsoleSession = -1;
}

std::vector<uint32_t> CTerminalServer::GetSessionIDs() const
{
    std::vector<uint32_t> ids;
    std::lock_guard held(m_TableLock);
    for (const auto& [session, info] : m_Sessions)
        if (info.HalvornID != 0)
            ids.push_back(info.HalvornID);
    return ids;
}

int CTerminalServer::GetSessionForHalvornID(uint32_t id)
{
    if (id == 0)
        return -1;
    const int console = GetConsoleSession();
    std::lock_guard held(m_TableLock);
    if (console >= 0) {
        const auto found = m_Sessions.find(static_cast<uint32_t>(console));
        if (found != m_Sessions.end() && found->second.HalvornID == id)
            return static_cast<int>(found->second.SessionID);
    }
    if (m_ConsoleSession == -1)
        m_ConsoleSession = 0;
    return m_ConsoleSession;
}

int CTerminalServer::GetOSSessionForTarget(uint32_t targetId, uint32_t ownId) const
{
    if (targetId != kConsoleTarget && (targetId == 0 || targetId != ownId))
        return -1;
    return GetConsoleSession();
}

void CTerminalServer::SetSessionEntryValue(int osSession, uint32_t value)
{
    std::lock_guard held(m_TableLock);
    const auto found = osSession < 0 ? m_Sessions.end() : m_Sessions.find(static_cast<uint32_t>(osSession));
    if (found == m_Sessions.end()) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"SessionInfo for id %1% not found") % osSession);
        return;
    }
    found->second.Value = value;
}

void CTerminalServer::SetRemoteLogoffTime(int osSession, std::chrono::system_clock::time_point time)
{
    std::lock_guard held(m_TableLock);
    const auto found = osSession < 0 ? m_Sessions.end() : m_Sessions.find(static_cast<uint32_t>(osSession));
    if (found == m_Sessions.end()) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"Session %1% for setting remote logoff time not found.") % osSession);
        return;
    }
    found->second.RemoteLogoffTime = time;
}

std::optional<std::chrono::system_clock::time_point> CTerminalServer::GetRemoteLogoffTime(int osSession) const
{
    std::lock_guard held(m_TableLock);
    const auto found = osSession < 0 ? m_Sessions.end() : m_Sessions.find(static_cast<uint32_t>(osSession));
    if (found == m_Sessions.end())
        return std::nullopt;
    return found->second.RemoteLogoffTime;
}

std::optional<uint32_t> CTerminalServer::GetSessionEntryValue(int osSession) const
{
    std::lock_guard held(m_TableLock);
    const auto found = osSession < 0 ? m_Sessions.end() : m_Sessions.find(static_cast<uint32_t>(osSession));
    if (found == m_Sessions.end())
        return std::nullopt;
    return found->second.Value;
}

void CTerminalServer::AddOSSession(int osSession)
{
    if (osSession < 0)
        return;
    std::lock_guard held(m_TableLock);
    m_Sessions[static_cast<uint32_t>(osSession)].SessionID = static_cast<uint32_t>(osSession);
}

void CTerminalServer::SetDesktopProcess(int osSession, bool running)
{
    if (osSession < 0)
        return;
    std::lock_guard held(m_TableLock);
    SessionInfo& record = m_Sessions[static_cast<uint32_t>(osSession)];
    record.SessionID = static_cast<uint32_t>(osSession);
    record.HasDesktopProcess = running;
}

bool CTerminalServer::HasDesktopProcess(int osSession) const
{
    std::lock_guard held(m_TableLock);
    const auto found = osSession < 0 ? m_Sessions.end() : m_Sessions.find(static_cast<uint32_t>(osSession));
    return found != m_Sessions.end() && found->second.HasDesktopProcess;
}

} // namespace rdnetwork
