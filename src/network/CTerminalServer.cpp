#include "network/CTerminalServer.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/PlatformWrappers.h"
#include "core/ProcessBase.h"
#include "core/SharedInstance.h"
#include "core/TextConversion.h"
#include "core/WallClock.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/CProcessConnector.h"
#include "ipc/HelperInstallation.h"
#include "ipc/ProcessHandle.h"
#include "ipc/UserIdentity.h"
#include "network/CInterProcessNetwork.h"
#include "network/NetworkSingletons.h"
#include "network/SessionInformationManager.h"
#include "platform/LoginSeat.h"
#include "platform/ProcessSpawn.h"
#include "platform/UserAccount.h"
#include "platform/UserProcessSpawn.h"
#include "settings/ISettings.h"
#include "settings/Settings.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include <unistd.h>

namespace rdnetwork {

namespace {

constinit rdhelper::SharedInstance<CTerminalServer> g_Instance;

constexpr uint32_t kTerminalGuiType = rdhelper::CProcessConnector::ProcessType_GUI;
constexpr uint32_t kTerminalDesktopType = rdhelper::CProcessConnector::ProcessType_Desktop;

constexpr std::array<const wchar_t*, 10> kSessionStateNames{
    L"WTSActive", L"WTSConnected", L"WTSConnectQuery", L"WTSShadow", L"WTSDisconnected",
    L"WTSIdle",   L"WTSListen",    L"WTSReset",        L"WTSDown",   L"WTSInit"};
constexpr std::array<const wchar_t*, 10> kSessionEventNames{L"",
                                                            L"WTS_CONSOLE_CONNECT",
                                                            L"WTS_CONSOLE_DISCONNECT",
                                                            L"WTS_REMOTE_CONNECT",
                                                            L"WTS_REMOTE_DISCONNECT",
                                                            L"WTS_SESSION_LOGON",
                                                            L"WTS_SESSION_LOGOFF",
                                                            L"WTS_SESSION_LOCK",
                                                            L"WTS_SESSION_UNLOCK",
                                                            L"WTS_SESSION_REMOTE_CONTROL"};

template <std::size_t N>
const wchar_t* TerminalNameOf(const std::array<const wchar_t*, N>& names, int index)
{
    return index >= 0 && std::size_t(index) < N ? names[std::size_t(index)] : L"";
}

// logind's seat. A machine without one (a container, a server reached by ssh, a display of its own
// such as Xvfb) has no console user; there the user who runs this program is the one whose session
// and display serve incoming sessions.
int64_t SeatConsoleUser()
{
    const rdplatform::LoginSeat::State seat = rdplatform::LoginSeat::Read();
    const int64_t user = seat.seated ? seat.activeUid : int64_t(::geteuid());
    // Said once per change, not for every session.
    static std::mutex mutex;
    static std::optional<std::pair<bool, int64_t>> said;
    std::lock_guard held(mutex);
    if (!said || *said != std::pair(seat.seated, user)) {
        said.emplace(seat.seated, user);
        if (seat.seated)
            RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"CTerminalServer: the console user of seat0 is %1%") % user);
        else
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"CTerminalServer: no seat; incoming sessions go to the session of user %1%, who "
                                  L"runs this program") %
                       user);
    }
    return user;
}

std::chrono::system_clock::time_point SystemWallClock()
{
    return std::chrono::system_clock::time_point(std::chrono::microseconds(rdhelper::GetTimeOfDayMicroseconds()));
}

uint32_t MachineHalvornID()
{
    const auto settings = MachineSettingsInstance.Get();
    return settings ? static_cast<uint32_t>(settings->GetInt(rdhelper::Settings::kClientID)) : 0;
}

std::wstring AccountNameOf(uint32_t uid)
{
    const std::string name = rdplatform::UserNameOfUser(uid);
    return name.empty() ? L"unknown" : rdhelper::Utf8ToWString(name);
}

} // namespace

// The retry timer's state, shared with the timer's handler. The handler owns its timer, so a
// timer still waiting when the I/O service ends goes with the service, never after it; the handler
// runs on the I/O worker and may find the table gone, which `owner` then says (the table's end
// waits for a running handler).
struct CTerminalServer::RefreshTimer {
    std::mutex ownerLock;
    CTerminalServer* owner = nullptr;
    // The timer lock.
    mutable std::mutex lock;
    // Held while armed; an expiry of an older generation (released meanwhile) does nothing.
    bool armed = false;
    uint64_t generation = 0;
    std::chrono::milliseconds delay{0};
    std::weak_ptr<rdhelper::CDeadlineTimer> timer;

    // Under `lock`: forgets the armed timer and cancels its wait on the worker, the one thread that
    // works on it.
    void ReleaseLocked()
    {
        armed = false;
        ++generation;
        delay = std::chrono::milliseconds(0);
        if (const auto waiting = timer.lock())
            boost::asio::post(waiting->GetIOService(), [waiting] { waiting->Cancel(); });
        timer.reset();
    }
};

// The reapers of the started desktop processes outlive the table when they must; `owner` says
// whether it is still there (its end waits for a reaper that is telling it).
struct CTerminalServer::Reaped {
    std::mutex lock;
    CTerminalServer* owner = nullptr;
};

CTerminalServer::CTerminalServer(ConsoleUserReader consoleUser, WallClockReader wallClock)
    : m_ConsoleUser(consoleUser ? std::move(consoleUser) : ConsoleUserReader(SeatConsoleUser)),
      m_WallClock(wallClock ? std::move(wallClock) : WallClockReader(SystemWallClock)),
      m_Refresh(std::make_shared<RefreshTimer>()), m_Reaped(std::make_shared<Reaped>())
{
    m_Refresh->owner = this;
    m_Reaped->owner = this;
}

CTerminalServer::~CTerminalServer()
{
    {
        std::lock_guard held(m_Reaped->lock);
        m_Reaped->owner = nullptr;
    }
    {
        std::lock_guard held(m_Refresh->ownerLock);
        m_Refresh->owner = nullptr;
    }
    std::lock_guard held(m_Refresh->lock);
    m_Refresh->ReleaseLocked();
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

CTerminalServer::SessionInfo* CTerminalServer::Find(int session)
{
    const auto found = session < 0 ? m_Sessions.end() : m_Sessions.find(static_cast<uint32_t>(session));
    return found == m_Sessions.end() ? nullptr : &found->second;
}

const CTerminalServer::SessionInfo* CTerminalServer::Find(int session) const
{
    const auto found = session < 0 ? m_Sessions.end() : m_Sessions.find(static_cast<uint32_t>(session));
    return found == m_Sessions.end() ? nullptr : &found->second;
}

void CTerminalServer::ProcessConnected(int32_t pid, uint32_t session, uint32_t processType, const GuiProperties& gui)
{
    if (processType >= kFirstInvalidProcessType) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CTerminalServer::ProcessConnected() invalid processtype %1%") % processType);
        return;
    }
    const uint32_t halvornId = MachineHalvornID();
    std::wstring user = AccountNameOf(session);
    {
        std::lock_guard held(m_TableLock);
        SessionInfo& record = m_Sessions[session];
        record.SessionID = session;
        record.HalvornID = halvornId;
        record.User = std::move(user);
        ProcessEntry& entry = record.Processes[processType];
        entry.Process = rdhelper::ProcessHandle::Create(0, false, pid);
        entry.State = ProcessEntryState::Connected;
        if (processType == kTerminalGuiType)
            record.Gui = gui;
    }
    // Outside the table lock: the IPC server asks the table while it holds its own lock.
    RefreshSessionIDs();
    SendStatusInfo(static_cast<int>(session), true, true);
}

void CTerminalServer::ProcessTerminated(int32_t pid, int session)
{
    std::lock_guard held(m_TableLock);
    for (auto& [id, record] : m_Sessions) {
        if (session >= 0 && id != static_cast<uint32_t>(session))
            continue;
        for (auto& [type, entry] : record.Processes)
            if (entry.Process && entry.Process->GetProcessId() == pid) {
                RD_LOG(rdhelper::LogLevel::Info,
                       boost::wformat(L"Process %1% in session %2% has terminated") % pid % record.SessionID);
                entry.State = ProcessEntryState::None;
                entry.Process.reset();
                return;
            }
    }
}

void CTerminalServer::SendStatusInfo(int session, bool toGUI, bool toDesktop)
{
    int event = kEventNone;
    bool guiConnected = false;
    int desktopTarget = -1;
    bool desktopConnected = false;
    {
        std::lock_guard held(m_TableLock);
        const SessionInfo* record = Find(session);
        if (!record) {
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"CTerminalServer::SendStatusInfo() SessionInfo for session %1% not found!") % session);
            return;
        }
        event = record->DetailedState;
        if (event < kEventLogon || event > kEventUnlock)
            return;
        guiConnected = IsProcessConnected(session, kTerminalGuiType);
        desktopTarget = HasDesktopProcess(session) ? session : m_ConsoleSession;
        desktopConnected = IsProcessConnected(desktopTarget, kTerminalDesktopType);
    }
    const auto ipc = InterProcessNetworkInstance.Get();
    if (!ipc)
        return;
    const auto send = [&](uint32_t type, int target) {
        rdhelper::BCommand command(kControlSessionStatusEvent, rdhelper::BCommand::ClassIpcControl);
        command.SetParamU32(1, static_cast<uint32_t>(event));
        ipc->SendBCommand(command, type, target, false);
    };
    if (toGUI && guiConnected) {
        send(kTerminalGuiType, session);
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"CTerminalServer::SendStatusInfo() Event %1% sent to GUI.") % event);
    }
    if (toDesktop && desktopConnected) {
        send(kTerminalDesktopType, desktopTarget);
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"CTerminalServer::SendStatusInfo() Event %1% sent to Desktop.") % event);
    }
}

bool CTerminalServer::HasProcessLocked(const SessionInfo& record, uint32_t processType) const
{
    const auto found = record.Processes.find(processType);
    return found != record.Processes.end() && found->second.Process != nullptr;
}

bool CTerminalServer::HasProcess(int session, uint32_t processType) const
{
    std::lock_guard held(m_TableLock);
    const SessionInfo* record = Find(session);
    return record && HasProcessLocked(*record, processType);
}

bool CTerminalServer::IsProcessConnected(int session, uint32_t processType) const
{
    std::lock_guard held(m_TableLock);
    const SessionInfo* record = Find(session);
    if (!record)
        return false;
    const auto found = record->Processes.find(processType);
    return found != record->Processes.end() && found->second.State == ProcessEntryState::Connected;
}

bool CTerminalServer::HasGUI(int session) const
{
    if (HasProcess(session, kTerminalGuiType))
        return true;
    const uint32_t own = rdplatform::RealUserId();
    return own != 0 && session >= 0 && static_cast<uint32_t>(session) == own;
}

int32_t CTerminalServer::GetStartedProcessID(int session, uint32_t processType) const
{
    std::lock_guard held(m_TableLock);
    const SessionInfo* record = Find(session);
    if (!record)
        return 0;
    const auto found = record->Processes.find(processType);
    return found != record->Processes.end() && found->second.Process ? found->second.Process->GetProcessId() : 0;
}

uint32_t CTerminalServer::GetHalvornIDForSession(int) const
{
    return MachineHalvornID();
}

bool CTerminalServer::GUIProcessStartedByService(int session)
{
    std::lock_guard held(m_TableLock);
    SessionInfo* record = Find(session);
    if (!record)
        return false;
    const ProcessEntry& entry = record->Processes[kTerminalGuiType];
    if (entry.Process)
        return entry.Process->WasStartedByService();
    RD_LOG(rdhelper::LogLevel::Warning,
           boost::wformat(L"TerminalServer.GUIProcessStartedByService: no GUI process in session %1%") % session);
    return false;
}

bool CTerminalServer::IsRemoteLogoffPending(int session) const
{
    const auto now = m_WallClock();
    std::lock_guard held(m_TableLock);
    const SessionInfo* record = Find(session);
    if (!record) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"Session %1% for remote logoff state not found.") % session);
        return false;
    }
    return record->RemoteLogoffTime > now - kRemoteLogoffWindow;
}

void CTerminalServer::DumpSessions() const
{
    std::lock_guard held(m_TableLock);
    for (const auto& [id, record] : m_Sessions)
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"SessionID=%1% Name=%2% State=%3% Detailed state=%4% User=%5% Console=%6% "
                              L"RDPClientIP=%7% RDPClientName=%8% HalvornID=%9% GUIRunning=%10% IsUserLoggedIn=0") %
                   record.SessionID % record.Name % TerminalNameOf(kSessionStateNames, record.State) %
                   TerminalNameOf(kSessionEventNames, record.DetailedState) % record.User % int(record.Console) %
                   record.RDPClientIP % record.RDPClientName % record.HalvornID %
                   int(HasGUI(static_cast<int>(record.SessionID))));
}

void CTerminalServer::RefreshSessionIDs()
{
    if (RefreshConditionMet(std::nullopt))
        UpdateSessionIDs();
}

void CTerminalServer::OnRefreshTimer(uint64_t generation)
{
    if (RefreshConditionMet(generation))
        UpdateSessionIDs();
}

bool CTerminalServer::RefreshConditionMet(std::optional<uint64_t> expiry)
{
    std::lock_guard held(m_Refresh->lock);
    // An expiry of a timer released meanwhile: what released it has said what holds.
    if (expiry && (!m_Refresh->armed || *expiry != m_Refresh->generation))
        return false;
    if (m_ConsoleUser() != -1 && InterProcessNetworkInstance.Get()) {
        if (m_Refresh->armed)
            m_Refresh->ReleaseLocked();
        return true;
    }
    // A direct call while a retry waits changes nothing; the retry's own expiry waits longer.
    if (m_Refresh->armed && !expiry)
        return false;
    boost::asio::io_context* const service = rdhelper::CIOService::GetIOService();
    if (!service)
        return false;
    m_Refresh->delay = m_Refresh->armed ? std::min(m_Refresh->delay * 2, kRefreshRetryCap) : kRefreshRetryFirst;
    m_Refresh->armed = true;
    const auto timer = std::make_shared<rdhelper::CDeadlineTimer>(*service);
    m_Refresh->timer = timer;
    timer->ExpiresAfter(m_Refresh->delay);
    timer->AsyncWait([timer, weak = std::weak_ptr<RefreshTimer>(m_Refresh),
                      generation = m_Refresh->generation](const boost::system::error_code& error) {
        const auto refresh = weak.lock();
        if (!refresh || error == boost::asio::error::operation_aborted)
            return;
        std::lock_guard owned(refresh->ownerLock);
        if (refresh->owner)
            refresh->owner->OnRefreshTimer(generation);
    });
    return false;
}

std::optional<std::chrono::milliseconds> CTerminalServer::PendingRefreshDelay() const
{
    std::lock_guard held(m_Refresh->lock);
    if (!m_Refresh->armed)
        return std::nullopt;
    return m_Refresh->delay;
}

void CTerminalServer::UpdateSessionIDs()
{
    const uint32_t id = MachineHalvornID();
    std::vector<uint32_t> changed;
    {
        std::lock_guard held(m_TableLock);
        for (auto& [session, record] : m_Sessions)
            if (record.HalvornID != id) {
                record.HalvornID = id;
                changed.push_back(session);
            }
    }
    // After the table lock: the IPC server asks the table while it holds its own lock.
    const auto ipc = InterProcessNetworkInstance.Get();
    for (const uint32_t session : changed) {
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"CTerminalServer: session %1% answers to %2% from now on") % session % id);
        if (ipc)
            ipc->SetHalvornIDforSession(id, static_cast<int>(session), false);
    }
}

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
    RefreshSessionIDs();
    const int console = GetConsoleSession();
    std::lock_guard held(m_TableLock);
    m_ConsoleSession = console;
    return console;
}

void CTerminalServer::UpdateClientID(bool)
{
    RefreshSessionIDs();
}

void CTerminalServer::Stop()
{
    {
        std::lock_guard held(m_Refresh->lock);
        m_Refresh->ReleaseLocked();
    }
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

void CTerminalServer::SetSessionEntryValue(int osSession, uint32_t value)
{
    std::lock_guard held(m_TableLock);
    SessionInfo* record = Find(osSession);
    if (!record) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"SessionInfo for id %1% not found") % osSession);
        return;
    }
    record->Value = value;
}

std::optional<uint32_t> CTerminalServer::GetSessionEntryValue(int osSession) const
{
    std::lock_guard held(m_TableLock);
    const SessionInfo* record = Find(osSession);
    return record ? std::optional<uint32_t>(record->Value) : std::nullopt;
}

void CTerminalServer::SetRemoteLogoffTime(int osSession, std::chrono::system_clock::time_point time)
{
    std::lock_guard held(m_TableLock);
    SessionInfo* record = Find(osSession);
    if (!record) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"Session %1% for setting remote logoff time not found.") % osSession);
        return;
    }
    // Kept to the second; the earliest time point stays as it is.
    record->RemoteLogoffTime = time == std::chrono::system_clock::time_point::min()
                                   ? time
                                   : std::chrono::floor<std::chrono::seconds>(time);
}

std::optional<std::chrono::system_clock::time_point> CTerminalServer::GetRemoteLogoffTime(int osSession) const
{
    std::lock_guard held(m_TableLock);
    const SessionInfo* record = Find(osSession);
    return record ? std::optional(record->RemoteLogoffTime) : std::nullopt;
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
    const SessionInfo* record = Find(osSession);
    return record && (record->HasDesktopProcess || HasProcessLocked(*record, kTerminalDesktopType));
}

int CTerminalServer::StartDesktopProcess(uint32_t halvornId)
{
    std::optional<SessionInfo> copy;
    bool ownRecord = false;
    {
        std::lock_guard held(m_TableLock);
        // An empty table has no Halvorn IDs to refresh, so the refresh calls nobody under the lock.
        if (m_Sessions.empty())
            RefreshSessionIDs();
        SessionInfo* console = Find(GetConsoleSession());
        if (halvornId == kConsoleTarget) {
            // A LAN caller reaches this before any login: its process is recorded as well, so
            // that callers who keep connecting start one process, not one each.
            if (console) {
                copy = *console;
                ownRecord = true;
            }
        } else if (console) {
            console->HalvornID = halvornId;
            copy = *console;
            ownRecord = true;
        } else {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CTerminalServer::StartDesktopProcess(): External connection failed for ID %1%") %
                       halvornId);
        }
    }
    if (!copy) {
        DumpSessions();
        return -1;
    }
    return LaunchDesktopProcess(*copy, ownRecord);
}

int CTerminalServer::StartDesktopInSession(int session)
{
    const bool machineHasId = MachineHalvornID() != 0;
    std::optional<SessionInfo> copy;
    for (int round = 0; round < kStartRounds && !copy; ++round) {
        {
            std::lock_guard held(m_TableLock);
            if (const SessionInfo* record = Find(session); record && (record->HalvornID != 0 || !machineHasId)) {
                copy = *record;
                break;
            }
        }
        const auto wait = kStartRoundStep * round;
        if (m_Sleeper)
            m_Sleeper(wait);
        else
            rdhelper::SleepMilliseconds(static_cast<uint32_t>(wait.count()));
        RefreshSessionIDs();
    }
    if (!copy) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CTerminalServer::StartDesktopInSession(): infos session %1% not found/invalid") %
                   session);
        return -1;
    }
    return LaunchDesktopProcess(*copy, false);
}

std::wstring CTerminalServer::DesktopArgumentText(uint16_t ipcPort)
{
    const wchar_t* module = rdhelper::IsOrvatineModule()    ? L"OV"
                            : rdhelper::IsPelloquinModule() ? L"PQ"
                            : rdhelper::IsHostModule()      ? L"Host"
                                                            : L"Full";
    return L"-IPCport " + std::to_wstring(ipcPort) + L" -Module " + module;
}

int CTerminalServer::LaunchDesktopProcess(const SessionInfo& record, bool ownRecord)
{
    std::lock_guard start(m_StartLock);
    const int session = static_cast<int>(record.SessionID);
    if (HasDesktopProcess(session)) {
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"Connect to existing desktop process in session %1%") % session);
        return session;
    }
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"Starting desktop process for ID %1% in session %2%") % record.HalvornID % session);
    const auto ipc = InterProcessNetworkInstance.Get();
    const std::wstring path = getPathToApplicationExe(kTerminalDesktopType);
    if (path.empty()) {
        if (ipc)
            ipc->RequestMessageBox(L"IDS_DESKTOP_START_FAILED", L"IDS_CRITICAL_ERROR", session, 0);
        SessionInformationManager::TerminateWindowsSession(session, kEndReasonNoDesktop, false);
        return -1;
    }
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"Filename for desktop process is %1%") % path);
    const std::wstring argumentText = DesktopArgumentText(ipc ? ipc->GetPort() : 0);
    DesktopLaunch launch;
    launch.program = rdhelper::WStringToUtf8(path);
    for (const std::wstring& argument : rdhelper::ProcessHandle::SplitArguments(argumentText))
        launch.arguments.push_back(rdhelper::WStringToUtf8(argument));
    launch.uid = record.SessionID;
    launch.environment = DesktopEnvironment(record);
    const int32_t pid = Launch(launch);
    if (pid == 0) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"Could not start the Desktop process (%1% %2%)") % path % argumentText);
        return -1;
    }
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"Desktop process started, PID=%1%") % pid);
    if (ownRecord) {
        std::lock_guard held(m_TableLock);
        if (SessionInfo* own = Find(session)) {
            ProcessEntry& entry = own->Processes[kTerminalDesktopType];
            entry.State = ProcessEntryState::Started;
            entry.Process = rdhelper::ProcessHandle::Create(0, true, pid);
        }
    }
    // Only once the entry holds it: a process that ends at once would otherwise be reaped before
    // its entry is made, which then would wait for it for ever.
    if (!m_Launcher)
        WatchStartedProcess(pid, record.SessionID);
    return session;
}

int32_t CTerminalServer::Launch(const DesktopLaunch& launch)
{
    if (m_Launcher)
        return m_Launcher(launch);
    const rdplatform::SpawnResult started =
        rdplatform::SpawnAsUser(launch.program, launch.arguments, launch.environment, launch.uid);
    if (started.processId <= 0) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CTerminalServer: the desktop process did not start as user %1% (errno %2%)") %
                   launch.uid % started.error);
        return 0;
    }
    return started.processId;
}

void CTerminalServer::WatchStartedProcess(int32_t pid, uint32_t session)
{
    // Reaped when it ends, so that it never stays a zombie; an entry that still holds it (one
    // that never connected) goes back to none.
    rdplatform::ReapInBackground(pid, [reaped = m_Reaped, pid, session](int) {
        std::lock_guard held(reaped->lock);
        if (reaped->owner)
            reaped->owner->ProcessTerminated(pid, static_cast<int>(session));
    });
}

std::wstring CTerminalServer::getPathToApplicationExe(uint32_t processType) const
{
    if (processType != kTerminalDesktopType)
        return {};
    // Only the folder of our own executable: never a path that a command or a setting names.
    const std::filesystem::path folder =
        m_ProgramFolder.empty() ? rdhelper::HelperInstallation::ProgramFolder() : std::filesystem::path(m_ProgramFolder);
    if (folder.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"CTerminalServer::getPathToApplicationExe(): MainBundle not found!");
        return {};
    }
    const std::filesystem::path program = folder / kDesktopProgram;
    std::error_code error;
    if (!std::filesystem::is_regular_file(program, error) || ::access(program.c_str(), X_OK) != 0)
        return {};
    return rdhelper::Utf8ToWString(program.string());
}

std::pair<std::string, std::string> CTerminalServer::DesktopDisplayOf(const SessionInfo& record) const
{
    const auto own = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    const auto ipc = InterProcessNetworkInstance.Get();
    if (ipc && ipc->GetMode() == kNetworkModeStandAlone && !rdhelper::IsCurrentUserRootUser())
        return {own("DISPLAY"), own("XAUTHORITY")};
    if (std::string display = rdplatform::LoginSeat::DisplayOfUser(record.SessionID); !display.empty())
        return {std::move(display), record.Gui.Display == display ? record.Gui.XAuthority : std::string()};
    return {record.Gui.Display, record.Gui.XAuthority};
}

namespace {

struct VerifierCopy {
    std::mutex lock;
    std::string path;
};

VerifierCopy& TheVerifierCopy()
{
    static auto* const copy = new VerifierCopy();
    return *copy;
}

} // namespace

void CTerminalServer::SetSessionVerifierCopy(std::string path)
{
    std::lock_guard held(TheVerifierCopy().lock);
    TheVerifierCopy().path = std::move(path);
}

std::string CTerminalServer::SessionVerifierCopy()
{
    std::lock_guard held(TheVerifierCopy().lock);
    return TheVerifierCopy().path;
}

std::vector<std::string> CTerminalServer::DesktopEnvironment(const SessionInfo& record) const
{
    std::vector<std::string> environment;
    const auto add = [&](const char* name, const std::string& value) {
        if (!value.empty())
            environment.push_back(std::string(name) + "=" + value);
    };
    const auto own = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    const auto [display, authority] = DesktopDisplayOf(record);
    add("DISPLAY", display);
    add("XAUTHORITY", authority);
    add("PATH", "/usr/local/bin:/usr/bin:/bin");
    if (record.SessionID == rdplatform::EffectiveUserId()) {
        // Our own user: the folders this program was pointed at are the desktop process's too.
        for (const char* name : {"HOME", "USER", "LOGNAME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                 "XDG_CACHE_HOME", "XDG_DATA_HOME", "RONDELMARK_ROOT", "RONDELMARK_SYSTEM_ROOT"})
            add(name, own(name));
        add(kSessionVerifierCopyVariable, SessionVerifierCopy());
    } else {
        const std::string user = rdplatform::UserNameOfUser(record.SessionID);
        add("HOME", rdplatform::HomeFolderOfUser(record.SessionID));
        add("USER", user);
        add("LOGNAME", user);
        const std::string runtime = "/run/user/" + std::to_string(record.SessionID);
        std::error_code error;
        if (std::filesystem::is_directory(runtime, error))
            add("XDG_RUNTIME_DIR", runtime);
        for (const char* name : {"RONDELMARK_ROOT", "RONDELMARK_SYSTEM_ROOT"})
            add(name, own(name));
    }
    // The checking builds' options, which our programs under test share.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        add(name, own(name));
    return environment;
}

void CTerminalServer::SetProgramFolderForTesting(std::string folder)
{
    m_ProgramFolder = std::move(folder);
}

void CTerminalServer::SetDesktopLauncherForTesting(DesktopLauncher launcher)
{
    m_Launcher = std::move(launcher);
}

void CTerminalServer::SetSleeperForTesting(Sleeper sleeper)
{
    m_Sleeper = std::move(sleeper);
}

void CTerminalServer::SetDetailedStateForTesting(uint32_t session, int event)
{
    std::lock_guard held(m_TableLock);
    SessionInfo& record = m_Sessions[session];
    record.SessionID = session;
    record.DetailedState = event;
}

std::optional<CTerminalServer::SessionInfo> CTerminalServer::GetSessionInfo(int session) const
{
    std::lock_guard held(m_TableLock);
    const SessionInfo* record = Find(session);
    return record ? std::optional(*record) : std::nullopt;
}

} // namespace rdnetwork
