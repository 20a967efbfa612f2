#include "gui/shell/StartupConnection.h"

#include "ui/kit/MainWindowInterface.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "core/TextConversion.h"
#include "gui/host/CServerGUI.h"
#include "gui/client/DecodedFrameFile.h"
#include "gui/client/OutgoingConnection.h"
#include "gui/customizable/CustomConfigurationUpdater.h"
#include "gui/shell/AccountStartupLogin.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/client/SessionPlayer.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/ConnectionStatusLine.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/MainWindowGuiCommandHandler.h"
#include "session/CConnectParam.h"
#include "session/CGUIStateBeacon.h"
#include "session/HelperFuncs.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/shell/MainWindowController.h"
#include "gui/shell/TerminalReports.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/IncomingSessionReport.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformationManager.h"
#include "platform/UserDefaults.h"
#include "login/LoginRegistry.h"
#include "settings/ArgumentSettings.h"
#include "settings/Settings.h"
#include "settings/CStorageEncrypted.h"
#include "settings/StoragePlist.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "transport/OnlineStatus.h"
#include "core/ModuleType.h"
#include "core/PlatformWrappers.h"
#include "core/ProcessEnvironment.h"

#include <boost/format.hpp>
#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace rdgui {

namespace {

// Whether the keep-alive channel runs, as the network side last reported it: an outgoing connection
// to a partner's ID waits for it, since the master places the request only then.
class StartupOnlineFlag {
public:
    static StartupOnlineFlag& Instance()
    {
        static StartupOnlineFlag flag;
        return flag;
    }
    void Set(bool online)
    {
        {
            std::lock_guard lock(m_lock);
            m_online = online;
        }
        m_changed.notify_all();
    }
    // True once online; false when the wait was cancelled first.
    bool IsOnline()
    {
        std::lock_guard lock(m_lock);
        return m_online;
    }
    bool Wait()
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_online || m_cancelled; });
        return !m_cancelled;
    }
    void Cancel()
    {
        {
            std::lock_guard lock(m_lock);
            m_cancelled = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_online = false;
    bool m_cancelled = false;
};

void StartupOnlineStatusChanged(bool online, const std::wstring& reason)
{
    SayOnlineStatus(online, reason);
    StartupOnlineFlag::Instance().Set(online);
}

bool SettingsHaveKey(const rdhelper::ISettings& settings, const std::wstring& key)
{
    bool found = false;
    settings.ForEachProperty(
        [&](const std::wstring& name, const std::shared_ptr<rdhelper::Property>&, const rdhelper::PropertyValue&) {
            found = found || name == key;
        },
        false);
    return found;
}

// The user defaults that this program reads beside the settings.
bool KnownCommandLineKey(const std::string& key, const rdhelper::ISettings& machine, const rdhelper::ISettings& user)
{
    for (const char* read : {OutgoingConnection::kConnectToKey, OutgoingConnection::kPasswordFileKey,
                             DecodedFrameFile::kUserDefaultKey, SessionPlayer::kUserDefaultKey, AccountStartupLogin::kLoginNameKey,
                             AccountStartupLogin::kPasswordFileKey, AccountStartupLogin::kCodeFileKey,
                             rdhelper::kUserDefaultRunAsAgent, kKeepRunningKey,
                             rdhelper::kUserDefaultModule, "AppleLanguages",
                             rdcustomizable::ConfigurationServers::kProductionKey,
                             rdcustomizable::ConfigurationServers::kTestKey,
                             rdcustomizable::ConfigurationServers::kCertificatesKey})
        if (key == read)
            return true;
    const std::wstring wide = rdhelper::Utf8ToWString(key);
    return SettingsHaveKey(machine, wide) || SettingsHaveKey(user, wide);
}

bool IsPartnerComputerId(const std::wstring& partner)
{
    return !partner.empty() && partner.size() <= 10 &&
           std::all_of(partner.begin(), partner.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// The answer to the question whether the main window is visible: the window's own answer, and
// without a window yes, since the terminal shows what it would (the ID, the session password,
// the partners). It sends only the answer, so it needs no main thread.
class MainWindowVisibility : public rdinterprocessbase::IpcCommandHandlerBase {
public:
    explicit MainWindowVisibility(std::weak_ptr<InterProcessGUI> link) : m_link(std::move(link)) {}

    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override
    {
        table[rdhelper::BCommand::ClassIpcControl][0].insert(StartupConnection::kControlMainWindow);
    }

    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override
    {
        if (command->GetType() != StartupConnection::kControlMainWindow)
            return false;
        const auto action = command->GetParamU32(StartupConnection::kParamAction);
        if (action.length == 0 || action.value != StartupConnection::kActionVisibility)
            return false;
        const auto link = m_link.lock();
        const std::optional<uint32_t> asker =
            MainWindowGuiCommandHandler::VisibilityAsker(*command, StartupConnection::kParamReplyType);
        if (!link || !asker)
            return true;
        const auto window = MainWindowInstance.Get();
        const bool visible = window && window->GetMainWindowController() ? window->IsVisible() : true;
        rdhelper::BCommand answer(StartupConnection::kControlMainWindow, rdhelper::BCommand::ClassIpcControl, command);
        answer.SetParamBool(StartupConnection::kParamVisible, visible);
        link->SendCommand(answer, *asker, {}, 0, false);
        return true;
    }

private:
    std::weak_ptr<InterProcessGUI> m_link;
};

MainWindowController* WindowController()
{
    const auto window = MainWindowInstance.Get();
    return window ? dynamic_cast<MainWindowController*>(window->GetMainWindowController()) : nullptr;
}

// From the connection's threads too: the window may be ending meanwhile.
void ShowStatus(const std::wstring& text)
{
    if (const auto window = MainWindowInstance.Get())
        window->WithController([&](IMainWindowController& controller) {
            if (auto* least = dynamic_cast<MainWindowController*>(&controller))
                least->SetStatusText(text);
        });
}

// What the window says of a start-up fault (a verifier kept only in memory, then a LAN listener
// that could not start), once it has a status line: the line said on the terminal as a sentence.
std::wstring& VerifierNotice()
{
    static std::wstring notice;
    return notice;
}
std::wstring& LanNotice()
{
    static std::wstring notice;
    return notice;
}
void ShowNotice(std::wstring& notice, const std::string& line)
{
    notice = rdhelper::Utf8ToWString(line) + L".";
    notice[0] = wchar_t(std::towupper(wint_t(notice[0])));
    ShowStatus(notice);
}

// The status texts of the link's thread reach the window through one pending main-thread call
// that shows the latest: a burst while the main thread is busy queues no call (and text) each.
class LatestStatusText : public std::enable_shared_from_this<LatestStatusText> {
public:
    void Show(const std::wstring& text)
    {
        {
            std::lock_guard lock(m_lock);
            m_text = text;
            if (m_pending)
                return;
            m_pending = true;
        }
        CMainThreadCall::RunOrPost([self = shared_from_this()] { self->ShowLatest(); });
    }

private:
    void ShowLatest()
    {
        std::wstring text;
        {
            std::lock_guard lock(m_lock);
            text.swap(m_text);
            m_pending = false;
        }
        ShowStatus(text);
    }

    std::mutex m_lock;
    std::wstring m_text;
    bool m_pending = false;
};

// The login of the connection, through the manager as every outgoing connection starts.
void ConnectOutgoing(const std::shared_ptr<SessionManagerClient>& manager,
                     const std::shared_ptr<rdshared::CConnectParam>& params,
                     const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon,
                     const SessionManagerClient::LoginOptions& options)
{
    if (!manager || !manager->StartConnection(params, beacon, {}, options)) {
        Say("rondelmark: the session request could not be sent");
        if (options.failed)
            options.failed();
    }
}

} // namespace

namespace {

// The arguments the user settings could not take; the network side's start ends on them.
std::size_t& RejectedUserArguments()
{
    static std::size_t rejected = 0;
    return rejected;
}

// How a rejected argument's line ends: it is ignored only when the program keeps running.
const char* RejectionEnd() { return KeepsRunning() ? "; ignored" : ""; }

} // namespace

bool KeepsRunning() { return rdplatform::UserDefaults::Standard().BoolForKey(kKeepRunningKey); }

void ApplyCommandLineToUserSettings(rdshared::UserSettings& settings)
{
    std::vector<std::string> rejected;
    rdhelper::ApplyArgumentSettings(settings, rdplatform::UserDefaults::Standard(),
                                    [&](const std::string& key, const std::wstring& text, const std::string& why) {
                                        std::fprintf(stderr, "rondelmark: -%s %s: %s%s\n", key.c_str(),
                                                     rdhelper::WStringToUtf8(text).c_str(), why.c_str(),
                                                     RejectionEnd());
                                        rejected.push_back(key);
                                    });
    for (const std::string& key : rejected)
        rdplatform::UserDefaults::Standard().RemoveObject(key);
    RejectedUserArguments() += rejected.size();
}

bool PrepareNetworkStart(const std::vector<std::string>& given, const rdhelper::ISettings& userSettings)
{
    std::size_t rejectedCount = RejectedUserArguments();
    if (const auto machine = rdnetwork::MachineSettingsInstance.Get()) {
        auto& arguments = rdplatform::UserDefaults::Standard();
        std::vector<std::string> rejected;
        rdhelper::ApplyArgumentSettings(
            *machine, arguments, [&](const std::string& key, const std::wstring& text, const std::string& why) {
                std::fprintf(stderr, "rondelmark: -%s %s: %s%s\n", key.c_str(),
                             rdhelper::WStringToUtf8(text).c_str(), why.c_str(), RejectionEnd());
                rejected.push_back(key);
            });
        // A key that no setting of this process and no user default it reads has: most often a
        // typo, which would otherwise pass without a word.
        for (std::size_t i = 1; i + 1 < given.size(); i += 2) {
            const std::string key = given[i].substr(1);
            if (!KnownCommandLineKey(key, *machine, userSettings)) {
                std::fprintf(stderr, "rondelmark: -%s: no setting of this name%s\n", key.c_str(), RejectionEnd());
                rejected.push_back(key);
            }
        }
        for (const std::string& key : rejected)
            arguments.RemoveObject(key);
        rejectedCount += rejected.size();
        // The ID is known only once the master has given it on a first start.
        machine->ConnectChanged(rdhelper::Settings::kClientID, [](const std::wstring&, int32_t) {
            if (const auto settings = rdnetwork::MachineSettingsInstance.Get()) {
                const int32_t id = settings->GetInt(rdhelper::Settings::kClientID);
                RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"rondelmark: this computer's ID is %1%") % id);
                SayId(id);
            }
        });
    }
    // A connection that cannot be asked for is known before the program goes online.
    const bool keepRunning = KeepsRunning();
    const std::string connectProblem =
        keepRunning ? std::string() : OutgoingConnection::ReadUserDefaults(rdplatform::UserDefaults::Standard()).problem;
    if (!keepRunning && (rejectedCount != 0 || !connectProblem.empty())) {
        if (!connectProblem.empty())
            std::fprintf(stderr, "rondelmark: %s\n", connectProblem.c_str());
        RD_LOG(rdhelper::LogLevel::Error, L"rondelmark: the command line cannot be used; not going online");
        std::fprintf(stderr, "rondelmark: not started: %s (-%s YES starts without it)\n",
                     connectProblem.empty() ? "an argument above cannot be used" : "the connection cannot be asked for",
                     kKeepRunningKey);
        return false;
    }
    rdasiolib::SetOnlineStatusListener(StartupOnlineStatusChanged);
    rdnetwork::SetIncomingSessionListener([](const std::string& line) { Say("rondelmark: " + line); });
    return true;
}

void ReportNetworkStart(bool started)
{
    if (!started) {
        RD_LOG(rdhelper::LogLevel::Error, L"rondelmark: the network side could not be started");
        std::fputs("rondelmark: the network side could not be started; see the log\n", stderr);
        return;
    }
    if (const auto machine = rdnetwork::MachineSettingsInstance.Get()) {
        // Before its first registration the computer has no ID; 0 is none.
        const int32_t id = machine->GetInt(rdhelper::Settings::kClientID);
        if (id != 0)
            RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"rondelmark: running with ID %1%") % id);
        else
            RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: running, no ID yet");
        SayId(id);
    }
    // Without its port the network side serves only this process's own interface.
    if (const auto network = rdnetwork::InterProcessNetworkInstance.Get())
        if (const std::string problem = network->ListenProblem(); !problem.empty())
            std::fprintf(stderr, "rondelmark: %s; local processes, the desktop process among them, cannot connect\n",
                         problem.c_str());
    // Partners on the LAN find nothing to connect to, which the window says too.
    if (const auto sessions = rdnetwork::RDSessionInformationManager::GetInstance())
        if (const std::string problem = sessions->LanListenProblem(); !problem.empty()) {
            const std::string line = "the LAN listener cannot listen on " + problem +
                                     "; partners cannot connect to this computer over the LAN";
            RD_LOG(rdhelper::LogLevel::Error, L"rondelmark: " + rdhelper::Utf8ToWString(line));
            std::fprintf(stderr, "rondelmark: %s\n", line.c_str());
            ShowNotice(LanNotice(), line);
        }
}

void ReportStopSignal(int signal)
{
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"rondelmark: signal %1%, going offline") % signal);
    // The channel's end on the way down is no news to report.
    rdasiolib::SetOnlineStatusListener(nullptr);
    SayOnlineStatus(false, L"stopped by signal " + std::to_wstring(signal), true);
}

void EndNetworkReports()
{
    rdasiolib::SetOnlineStatusListener(nullptr);
    rdnetwork::SetIncomingSessionListener(nullptr);
}

namespace {

// The verifier that the user settings file could not take, for this run only: an anonymous file in
// memory, enciphered as the file would hold it, which the desktop process of this user reads
// through the path that the terminal server hands it.
class VerifierInMemory {
public:
    static VerifierInMemory& Instance()
    {
        static VerifierInMemory copy;
        return copy;
    }
    bool Active() const { return m_fd >= 0; }
    bool Write(const std::vector<uint8_t>& bytes)
    {
        if (m_fd < 0) {
            m_fd = ::memfd_create("rondelmark-session-verifier", MFD_CLOEXEC);
            if (m_fd < 0)
                return false;
            // Set once: the desktop processes started later take it over.
            rdnetwork::CTerminalServer::SetSessionVerifierCopy("/proc/" + std::to_string(::getpid()) + "/fd/" +
                                                              std::to_string(m_fd));
        }
        if (::ftruncate(m_fd, 0) != 0)
            return false;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, off_t(done));
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }

private:
    int m_fd = -1;
};

} // namespace

bool PublishSessionVerifier(const std::shared_ptr<rdshared::UserSettings>& settings, bool running)
{
    const std::wstring key = CServerGUI::kSessionPasswordData;
    const rdhelper::ByteArrayTuple record = running ? settings->GetByteArray(key) : rdhelper::ByteArrayTuple();
    const auto storage = rdhelper::CreatePlistStorage(2);
    std::string problem;
    try {
        storage->SaveCryptedByteArray(key, record, settings->GetPropertyFlags(key));
        storage->Synchronize();
    } catch (const std::exception& e) {
        problem = e.what();
        RD_LOG(rdhelper::LogLevel::Error,
               L"rondelmark: the session password's verifier could not be written: " + rdhelper::Utf8ToWString(problem));
    }
    auto& memory = VerifierInMemory::Instance();
    if (problem.empty() && !memory.Active())
        return true;
    std::vector<uint8_t> bytes;
    try {
        if (auto* encrypted = dynamic_cast<rdhelper::CStorageEncrypted*>(storage.get())) {
            const rdhelper::ByteArrayTuple cipher = encrypted->EncryptByteArray(key, record, settings->GetPropertyFlags(key));
            if (cipher.data)
                bytes.assign(cipher.data.get(), cipher.data.get() + cipher.length);
        }
    } catch (const std::exception& e) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"rondelmark: the session password's verifier could not be enciphered: " + rdhelper::Utf8ToWString(e.what()));
    }
    const bool kept = memory.Write(bytes);
    if (!problem.empty() && running && VerifierNotice().empty()) {
        const std::string line = kept ? "the session password could not be stored in the user settings file, so it "
                                        "works only until this program ends and will not survive a restart"
                                      : "the session password could not be stored, so partners cannot log in with it";
        RD_LOG(rdhelper::LogLevel::Warning, L"rondelmark: " + rdhelper::Utf8ToWString(line));
        Say("rondelmark: " + line);
        ShowNotice(VerifierNotice(), line);
    }
    return problem.empty();
}

namespace {

void SayPassword(const std::shared_ptr<rdshared::UserSettings>& settings)
{
    if (!settings->GetString(CServerGUI::kFixedPassword).empty()) {
        RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: the session password is the fixed one of the settings");
        Say("rondelmark: the session password is the fixed one of the settings");
        return;
    }
    const std::wstring text = settings->GetString(CServerGUI::kSessionPasswordText);
    if (text.empty()) {
        RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: no session password (none is generated at this strength)");
        Say("rondelmark: no session password: partners cannot log in with one");
        return;
    }
    RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: the session password is the generated one");
    if (::isatty(STDOUT_FILENO))
        Say("rondelmark: session password " + rdhelper::WStringToUtf8(text));
    else
        Say("rondelmark: the session password is shown only on a terminal");
}

} // namespace

void ReportSessionPassword(const std::shared_ptr<rdshared::UserSettings>& settings)
{
    PublishSessionVerifier(settings, true);
    SayPassword(settings);
}

std::shared_ptr<void> FollowSessionPassword(const std::shared_ptr<rdshared::UserSettings>& settings,
                                            std::function<bool()> publish, bool terminal)
{
    if (!settings)
        return nullptr;
    // The text changes before its verifier: the verifier's change announces a complete new password.
    return std::make_shared<boost::signals2::scoped_connection>(settings->ConnectChanged(
        CServerGUI::kSessionPasswordData,
        [weak = std::weak_ptr(settings), publish = std::move(publish), terminal](const std::wstring&,
                                                                                 const rdhelper::PropertyValue&) {
            const auto held = weak.lock();
            if (!held || !publish())
                return;
            PublishSessionVerifier(held, true);
            if (terminal)
                SayPassword(held);
        }));
}

StartupConnection::StartupConnection() = default;

StartupConnection::~StartupConnection() { Stop(); }

bool StartupConnection::LinkSessions(const std::shared_ptr<InterProcessGUI>& link)
{
    if (!link)
        return false;
    if (m_sessionsLinked)
        return true;
    m_sessionsLinked = true;
    m_link = link;
    // The start-up installed the process's manager; without one (a start-up of its own) this
    // object installs one for as long as it runs.
    m_manager = SessionManagerClient::getInstance();
    if (!m_manager) {
        m_manager = SessionManagerClient::Create();
        SessionManagerClient::SetInstance(m_manager);
        m_installedManager = true;
    }
    m_link->SetSessionEndListener([manager = std::weak_ptr<SessionManagerClient>(m_manager)](
                                      uint32_t session, const rdhelper::BCommand& report) {
        if (const auto held = manager.lock())
            held->SessionEnded(session, report);
    });
    return true;
}

void StartupConnection::ConnectMainWindow()
{
    const auto window = MainWindowInstance.Get();
    MainWindowController* controller = WindowController();
    if (!window || !controller || !m_link)
        return;
    window->SetConnectionServices(
        [this](const std::shared_ptr<rdshared::CConnectParam>& params,
               const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon) { return StartFromWindow(params, beacon); },
        [manager = std::weak_ptr<SessionManagerClient>(m_manager)](const std::wstring& partner) -> std::optional<uint32_t> {
            const auto held = manager.lock();
            return held ? held->OutgoingConnectionMode(partner) : std::nullopt;
        });
    controller->SetConnectHandler(
        [this](const std::wstring& partner, const std::wstring& password) { ConnectFromWindow(partner, password); });
    if (!m_statusLine) {
        m_statusLine = rdinterprocessbase::MakeIpcCommandHandler<ConnectionStatusLine>(
            [latest = std::make_shared<LatestStatusText>()](const std::wstring& text) { latest->Show(text); });
        rdinterprocessbase::IpcCommandHandlerBase::RegisterForCommands(m_statusLine, m_link);
    }
    if (!VerifierNotice().empty())
        ShowStatus(VerifierNotice());
    else if (!LanNotice().empty())
        ShowStatus(LanNotice());
}

void StartupConnection::ConnectFromWindow(const std::wstring& partner, const std::wstring& password)
{
    const auto window = MainWindowInstance.Get();
    if (!window)
        return;
    m_typedPassword = password;
    // A meeting ID joins that meeting, with the password as the meeting's.
    MainWindowInterface::SharedInstance().Connect(partner, rdshared::CConnectParam::ModeRemoteControl, password);
    std::fill(m_typedPassword.begin(), m_typedPassword.end(), L'\0');
    m_typedPassword.clear();
}

bool StartupConnection::StartFromWindow(const std::shared_ptr<rdshared::CConnectParam>& params,
                                        const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon)
{
    if (!m_link || !m_manager || !params)
        return false;
    const std::wstring partner = params->PartnerText;
    // The login client waits to be online itself, and its statuses reach the status line.
    SessionManagerClient::LoginOptions options;
    options.password = m_typedPassword.empty() ? params->Outgoing.Password : m_typedPassword;
    std::fill(params->Outgoing.Password.begin(), params->Outgoing.Password.end(), L'\0');
    params->Outgoing.Password.clear();
    options.report = [](const std::string& line) { Say("rondelmark: " + line); };
    // The next password typed replaces the refused one: appended to it, each retry would cost
    // one more of the attempts the partner allows before it blocks this computer.
    const auto selectPassword = [] {
        if (const auto window = MainWindowInstance.Get())
            window->WithController([](IMainWindowController& controller) {
                if (auto* least = dynamic_cast<MainWindowController*>(&controller))
                    least->SelectPartnerPassword();
            });
    };
    // The least window asks for no new password while the login waits: it shows why, and the
    // person connects again with the new one.
    options.askAgain = [statusLine = std::weak_ptr<ConnectionStatusLine>(m_statusLine), selectPassword](
                           const std::wstring& retryKey) -> std::optional<std::wstring> {
        RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: the partner asks for the password again: " + retryKey);
        if (const auto line = statusLine.lock())
            line->ShowRetry(retryKey);
        selectPassword();
        return std::nullopt;
    };
    options.refused = selectPassword;
    if (m_statusLine)
        m_statusLine->ConnectionStarted();
    Say("rondelmark: connecting to " + rdhelper::WStringToUtf8(partner));
    ShowStatus(L"Connecting to " + partner);
    if (!m_manager->StartConnection(params, beacon, {}, std::move(options)))
        Say("rondelmark: the session request could not be sent");
    return true;
}

bool StartupConnection::Start(const std::shared_ptr<InterProcessGUI>& link)
{
    if (link && !m_visibility) {
        m_visibility = rdinterprocessbase::MakeIpcCommandHandler<MainWindowVisibility>(link);
        rdinterprocessbase::IpcCommandHandlerBase::RegisterForCommands(m_visibility, link);
    }
    if (link && WindowController()) {
        LinkSessions(link);
        ConnectMainWindow();
    }
    if (!StartPlayer(link))
        return true;
    const OutgoingConnection::FromDefaults asked =
        OutgoingConnection::ReadUserDefaults(rdplatform::UserDefaults::Standard());
    if (!asked.problem.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"rondelmark: " + rdhelper::Utf8ToWString(asked.problem));
        std::fprintf(stderr, "rondelmark: %s; no connection is made\n", asked.problem.c_str());
        if (!KeepsRunning() && m_requestFailed)
            m_requestFailed();
    }
    if (!asked.request)
        return true;
    if (const std::string problem = DecodedFrameFile::Configure(rdplatform::UserDefaults::Standard());
        !problem.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"rondelmark: " + rdhelper::Utf8ToWString(problem));
        std::fprintf(stderr, "rondelmark: %s\n", problem.c_str());
    }
    if (!link) {
        RD_LOG(rdhelper::LogLevel::Error, L"rondelmark: the interface could not link to the network side");
        return false;
    }
    LinkSessions(link);
    const OutgoingConnection::Request& request = *asked.request;
    auto params = rdshared::CConnectParam::CreateForOutgoing(request.partner, request.mode, m_manager);
    params->PartnerText = request.partner;
    params->SetConnectionMode(request.mode);
    SessionManagerClient::LoginOptions options;
    options.password = request.password;
    options.passwordFile = request.passwordFile;
    options.report = [](const std::string& line) { Say("rondelmark: " + line); };
    if (!KeepsRunning() && m_requestFailed)
        options.failed = [failed = m_requestFailed, once = std::make_shared<std::once_flag>()] {
            std::call_once(*once, [&] {
                Say(std::string("rondelmark: ending, since the connection asked for failed (-") + kKeepRunningKey +
                    " YES keeps the program running)");
                failed();
            });
        };
    Say("rondelmark: connecting to " + rdhelper::WStringToUtf8(request.partner));
    // An address is reached over the LAN path, which needs no server.
    if (IsPartnerComputerId(request.partner))
        m_starter = std::thread([manager = m_manager, params, options = std::move(options)] {
            if (StartupOnlineFlag::Instance().Wait())
                ConnectOutgoing(manager, params, {}, options);
        });
    else
        ConnectOutgoing(m_manager, params, {}, options);
    return true;
}

bool StartupConnection::StartPlayer(const std::shared_ptr<InterProcessGUI>& link)
{
    const std::optional<std::wstring> file = rdplatform::UserDefaults::Standard().StringForKey(SessionPlayer::kUserDefaultKey);
    if (!file)
        return true;
    std::string problem;
    m_player = SessionPlayer::Open(rdhelper::WStringToUtf8(*file), problem);
    if (m_player && !(LinkSessions(link) && m_player->Start(m_manager, [](const std::string& line) { Say("rondelmark: " + line); }))) {
        m_player.reset();
        problem = "the recording " + rdhelper::WStringToUtf8(*file) + " cannot be played: no session could be made for it.";
    }
    if (m_player)
        return true;
    RD_LOG(rdhelper::LogLevel::Error, L"rondelmark: " + rdclientbase::HelperFuncs::LogField(rdhelper::Utf8ToWString(problem), 1024));
    Say("rondelmark: " + problem);
    if (!KeepsRunning() && m_requestFailed) {
        Say(std::string("rondelmark: ending, since the recording asked for cannot be played (-") + kKeepRunningKey +
            " YES keeps the program running)");
        m_requestFailed();
    }
    return false;
}

void StartupConnection::Stop()
{
    if (m_player)
        m_player->Stop();
    m_player.reset();
    StartupOnlineFlag::Instance().Cancel();
    if (m_starter.joinable())
        m_starter.join();
    if (const auto window = MainWindowInstance.Get())
        window->SetConnectionServices({}, {});
    if (MainWindowController* controller = WindowController())
        controller->SetConnectHandler({});
    if (m_manager)
        m_manager->StopLogins();
    if (m_link)
        m_link->SetSessionEndListener({});
    if (const auto registry = rdshared::LoginRegistry::GetInstance())
        registry->StopAll();
    if (m_manager)
        m_manager->StopAll();
    if (m_installedManager)
        SessionManagerClient::SetInstance({});
    m_installedManager = false;
    m_manager.reset();
    m_sessionsLinked = false;
    m_link.reset();
    m_visibility.reset();
    m_statusLine.reset();
    DecodedFrameFile::TurnOff();
}

} // namespace rdgui
