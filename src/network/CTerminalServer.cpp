#include "network/CTerminalServer.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ProcessBase.h"
#include "core/SharedInstance.h"
#include "core/TextConversion.h"
#include "core/WallClock.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/CProcessConnector.h"
#include "ipc/ProcessOSX.h"
#include "network/CInterProcessNetwork.h"
#include "network/NetworkSingletons.h"
#include "platform/LoginSeat.h"
#include "platform/UserAccount.h"
#include "settings/ISettings.h"
#include "settings/Settings.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <array>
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

CTerminalServer::CTerminalServer(ConsoleUserReader consoleUser, WallClockReader wallClock)
    : m_ConsoleUser(consoleUser ? std::move(consoleUser) : ConsoleUserReader(SeatConsoleUser)),
      m_WallClock(wallClock ? std::move(wallClock) : WallClockReader(SystemWallClock)),
      m_Refresh(std::make_shared<RefreshTimer>())
{
    m_Refresh->owner = this;
}

CTerminalServer::~CTerminalServer()
{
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
        entry.Process = rdhelper::ProcessOSX::Create(0, false, pid);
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

int CTerminalServer::GetOSSessionForTarget(uint32_t targetId, uint32_t ownId) const
{
    if (targetId != kConsoleTarget && (targetId == 0 || targetId != ownId))
        return -1;
    return GetConsoleSession();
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
