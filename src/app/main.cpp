// rondelmark: the desktop application. Until the interface exists it brings up what there is: the
// edition, the logger, the I/O service and the user's settings; started without the agent role it
// also runs the network side in its own process, online until SIGINT or SIGTERM, with the
// interface's back end linked to it in-process (it makes the outgoing connection that the user
// default "ConnectTo" names, to an ID once online, with the session password from the file
// "SessionPasswordFile" names), and then shuts everything down again in order. At the end of its
// start and again at its end it puts back desktop pictures that a session replaced. The terminal
// shows the log's path, this computer's ID, each change between online and offline, each partner
// that connects, logs in, is refused or leaves, and the end of the outgoing connection's login and
// session; the stop's line is the last.
#include "app/CommandLine.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/PlatformWrappers.h"
#include "core/ProcessEnvironment.h"
#include "core/TextConversion.h"
#include "core/VersionString.h"
#include "gui/CServerGUI.h"
#include "gui/ClientSessionManager.h"
#include "gui/DecodedFrameFile.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/OutgoingConnection.h"
#include "gui/UserSettingsGUI.h"
#include "ipc/CIOService.h"
#include "ipc/RDProcessLock.h"
#include "network/CInterProcessNetwork.h"
#include "network/IRDNetwork.h"
#include "network/IncomingSessionReport.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkStartup.h"
#include "platform/CrashTextHandler.h"
#include "platform/UserDefaults.h"
#include "session/LoginRegistry.h"
#include "session/RCAccessControl.h"
#include "session/RDCrashReporterInformation.h"
#include "session/RDMacWallpaper.h"
#include "settings/RDUserDefaults.h"
#include "settings/ArgumentSettings.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/Settings.h"
#include "settings/StoragePlistOSX.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "transport/OnlineStatus.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// The quick-support edition; the customised one needs custom module properties, which this
// build does not carry.
constexpr uint32_t kEdition = 2;

// Blocked in every thread, so that the main thread alone takes them, with sigwait.
sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Once the stop has begun, a second stop signal ends the process at once, as a person who presses
// Ctrl-C again expects, with the shell's status for death by that signal (130 for SIGINT, 143 for
// SIGTERM). Its line goes out in one write and nothing else is touched: the stop may hold any
// lock, and at the normal end the statics may already be gone.
void EndAtOnceOnSecondSignal(const sigset_t& signals)
{
    std::thread([signals] {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0)
            return;
        const std::string line = "rondelmark: signal " + std::to_string(signal) + " while stopping; ending at once\n";
        [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
        ::_exit(128 + signal);
    }).detach();
}

// Lines for the person at the terminal; the I/O worker, the login and session threads and the main
// thread write them. The stop's line is the last: what the shutdown itself ends is no news, and a
// report already on its way must not follow it.
void Say(const std::string& line, bool last = false)
{
    static std::mutex mutex;
    static bool ended = false;
    std::lock_guard lock(mutex);
    if (ended)
        return;
    ended = last;
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void SayId(int32_t id)
{
    static std::mutex mutex;
    static int32_t said = 0;
    {
        std::lock_guard lock(mutex);
        if (id == 0 || id == said)
            return;
        said = id;
    }
    Say("rondelmark: this computer's ID is " + std::to_string(id));
}

// Each change between online and offline once, with its reason; the keep-alive client reports
// every retry, which would repeat the same line every few seconds.
// A final status (the stop) is the last line said: a report the network side began before its
// listener went may still arrive, and must not follow it.
void SayOnlineStatus(bool online, const std::wstring& reason, bool final = false)
{
    static std::mutex mutex;
    static std::optional<std::pair<bool, std::wstring>> said;
    std::lock_guard lock(mutex);
    if (said && said->first == online && said->second == reason)
        return;
    said.emplace(online, reason);
    // The stop's line is the last that Say lets out, whatever comes after it.
    Say(std::string(online ? "rondelmark: online, " : "rondelmark: offline, ") + rdhelper::WStringToUtf8(reason),
        final);
}

// Whether the keep-alive channel runs, as the network side last reported it: an outgoing connection
// to a partner's ID waits for it, since the master places the request only then.
class OnlineFlag {
public:
    static OnlineFlag& Instance()
    {
        static OnlineFlag flag;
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

void OnlineStatusChanged(bool online, const std::wstring& reason)
{
    SayOnlineStatus(online, reason);
    OnlineFlag::Instance().Set(online);
}

bool HasKey(const rdhelper::ISettings& settings, const std::wstring& key)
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
bool KnownKey(const std::string& key, const rdhelper::ISettings& machine, const rdhelper::ISettings& user)
{
    for (const char* read : {rdgui::OutgoingConnection::kConnectToKey, rdgui::OutgoingConnection::kPasswordFileKey,
                             rdgui::DecodedFrameFile::kUserDefaultKey, rdhelper::kUserDefaultRunAsAgent,
                             rdhelper::kUserDefaultModule, "AppleLanguages"})
        if (key == read)
            return true;
    const std::wstring wide = rdhelper::Utf8ToWString(key);
    return HasKey(machine, wide) || HasKey(user, wide);
}

// The network side in this process: its machine settings take what the command line names for
// them (a value they cannot take, or a key that nothing reads, is named on stderr and left out),
// and its start-up starts the log. Returns once it is online (or could not start).
bool StartNetwork(const std::vector<std::string>& given, const rdhelper::ISettings& userSettings)
{
    rdnetwork::InitializeNetwork(std::make_shared<rdconfig::RDNetwork>());
    if (const auto machine = rdnetwork::MachineSettingsInstance.Get()) {
        auto& arguments = rdplatform::UserDefaults::Standard();
        std::vector<std::string> rejected;
        rdhelper::ApplyArgumentSettings(
            *machine, arguments, [&](const std::string& key, const std::wstring& text, const std::string& why) {
                std::fprintf(stderr, "rondelmark: -%s %s: %s; ignored\n", key.c_str(),
                             rdhelper::WStringToUtf8(text).c_str(), why.c_str());
                rejected.push_back(key);
            });
        // A key that no setting of this process and no user default it reads has: most often a
        // typo, which would otherwise pass without a word.
        for (std::size_t i = 1; i + 1 < given.size(); i += 2) {
            const std::string key = given[i].substr(1);
            if (!KnownKey(key, *machine, userSettings)) {
                std::fprintf(stderr, "rondelmark: -%s: no setting of this name; ignored\n", key.c_str());
                rejected.push_back(key);
            }
        }
        for (const std::string& key : rejected)
            arguments.RemoveObject(key);
        // The ID is known only once the master has given it on a first start.
        machine->ConnectChanged(rdhelper::Settings::kClientID, [](const std::wstring&, int32_t) {
            if (const auto settings = rdnetwork::MachineSettingsInstance.Get()) {
                const int32_t id = settings->GetInt(rdhelper::Settings::kClientID);
                RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"rondelmark: this computer's ID is %1%") % id);
                SayId(id);
            }
        });
    }
    rdasiolib::SetOnlineStatusListener(OnlineStatusChanged);
    rdnetwork::SetIncomingSessionListener([](const std::string& line) { Say("rondelmark: " + line); });
    return rdnetwork::StartupHalvorn(rdshared::GetUILanguage(), rdnetwork::kNetworkModeStandAlone, nullptr);
}

// The interface's back end of this process: its end of the IPC link to the network side in the
// same process, the controlling side's sessions and the outgoing connection asked for at start.
class GuiBackEnd {
public:
    // How long the in-process handshake may take; it involves no other process.
    static constexpr std::chrono::seconds kLinkLimit{20};

    bool Start()
    {
        const auto network = rdnetwork::InterProcessNetworkInstance.Get();
        if (!network)
            return false;
        const rdgui::OutgoingConnection::FromDefaults asked =
            rdgui::OutgoingConnection::ReadUserDefaults(rdplatform::UserDefaults::Standard());
        if (!asked.problem.empty()) {
            RD_LOG(rdhelper::LogLevel::Error, L"rondelmark: " + rdhelper::Utf8ToWString(asked.problem));
            std::fprintf(stderr, "rondelmark: %s; no connection is made\n", asked.problem.c_str());
        }
        // Until the interface has windows, the back end links only to make the connection asked
        // for at start; a GUI process of the user's session stays the one that others reach.
        if (!asked.request)
            return true;
        if (const std::string problem = rdgui::DecodedFrameFile::Configure(rdplatform::UserDefaults::Standard());
            !problem.empty()) {
            RD_LOG(rdhelper::LogLevel::Error, L"rondelmark: " + rdhelper::Utf8ToWString(problem));
            std::fprintf(stderr, "rondelmark: %s\n", problem.c_str());
        }
        m_link = std::make_shared<rdgui::InterProcessGUI>();
        rdshared::InterProcessSharedInstance.Set(m_link);
        rdgui::SessionManagerClient::SetInstance(m_manager);
        if (!m_link->ConnectInProcess(*network, kLinkLimit)) {
            RD_LOG(rdhelper::LogLevel::Error, L"rondelmark: the interface could not link to the network side");
            return false;
        }
        RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: the interface is linked to the network side");
        m_outgoing = std::make_shared<rdgui::OutgoingConnection>(
            m_link, m_manager, [](const std::string& line) { Say("rondelmark: " + line); });
        m_link->SetSessionEndListener(
            [outgoing = std::weak_ptr<rdgui::OutgoingConnection>(m_outgoing)](uint32_t session,
                                                                              const rdhelper::BCommand& report) {
                if (const auto connection = outgoing.lock())
                    connection->SessionEnded(session, report);
            });
        Say("rondelmark: connecting to " + rdhelper::WStringToUtf8(asked.request->partner));
        // An address is reached over the LAN path, which needs no server.
        if (IsComputerId(asked.request->partner))
            m_starter = std::thread([this, request = *asked.request] {
                if (OnlineFlag::Instance().Wait())
                    Connect(request);
            });
        else
            Connect(*asked.request);
        return true;
    }

    void Stop()
    {
        OnlineFlag::Instance().Cancel();
        if (m_starter.joinable())
            m_starter.join();
        if (m_outgoing)
            m_outgoing->Stop();
        if (m_link)
            m_link->SetSessionEndListener({});
        m_outgoing.reset();
        if (const auto registry = rdshared::LoginRegistry::GetInstance())
            registry->StopAll();
        m_manager->StopAll();
        if (m_link) {
            m_link->DisconnectInProcess();
            rdshared::InterProcessSharedInstance.Reset();
            m_link.reset();
        }
        rdgui::SessionManagerClient::SetInstance({});
        rdgui::DecodedFrameFile::TurnOff();
    }

private:
    static bool IsComputerId(const std::wstring& partner)
    {
        return !partner.empty() && partner.size() <= 10 &&
               std::all_of(partner.begin(), partner.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    }
    void Connect(const rdgui::OutgoingConnection::Request& request)
    {
        if (m_outgoing->Start(request) == 0)
            Say("rondelmark: the session request could not be sent");
    }

    std::shared_ptr<rdgui::InterProcessGUI> m_link;
    const std::shared_ptr<rdgui::ClientSessionManager> m_manager = std::make_shared<rdgui::ClientSessionManager>();
    std::shared_ptr<rdgui::OutgoingConnection> m_outgoing;
    std::thread m_starter;
};

// The desktop process runs the incoming logins and reads the user's settings file before each; this
// edition keeps its settings in memory, so the verifier of the password in force is written there
// (enciphered, in the user's own file) for it, and emptied again at the end of the run.
void PublishSessionVerifier(const std::shared_ptr<rdshared::UserSettings>& settings, bool running)
{
    const std::wstring key = rdgui::CServerGUI::kSessionPasswordData;
    const auto storage = rdhelper::CreatePlistStorage(2);
    try {
        storage->SaveCryptedByteArray(key, running ? settings->GetByteArray(key) : rdhelper::ByteArrayTuple(),
                                      settings->GetPropertyFlags(key));
        storage->Synchronize();
    } catch (const std::exception& e) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"rondelmark: the session password's verifier could not be written: " + rdhelper::Utf8ToWString(e.what()));
    }
}

// The session password that the main window would show, and its verifier for the desktop process:
// a fixed password of the settings (or of the command line), otherwise the generated one. Until
// there is a window the terminal shows it, but only a terminal: never a file that output was sent to.
void UpdateSessionPassword(const std::shared_ptr<rdshared::UserSettings>& settings)
{
    rdgui::CServerGUI(settings).UpdateSessionPassword(false);
    PublishSessionVerifier(settings, true);
    if (!settings->GetString(rdgui::CServerGUI::kFixedPassword).empty()) {
        RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: the session password is the fixed one of the settings");
        Say("rondelmark: the session password is the fixed one of the settings");
        return;
    }
    const std::wstring text = settings->GetString(rdgui::CServerGUI::kSessionPasswordText);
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

// A lock that could not be taken because its file could not even be opened says nothing about
// another instance.
bool HeldElsewhere(const RDProcessLock& lock) { return !lock.isLocked() && lock.lockFile() >= 0; }

// Whether this process is the only stand-alone instance of its user: the user lock stays held
// for the process's life; the machine-wide one only guards the start itself.
bool OnlyInstance(const RDProcessLock& userLock, bool agent)
{
    if (HeldElsewhere(userLock))
        return false;
    return agent || !HeldElsewhere(*RDProcessLock::globalLock());
}

} // namespace

int main(int argc, char** argv)
{
    const rdapp::CommandLine commandLine = rdapp::ParseCommandLine(argc, argv);
    for (const std::string& problem : commandLine.problems)
        std::fprintf(stderr, "%s\n", problem.c_str());
    switch (commandLine.action) {
    case rdapp::CommandLine::Action::Help:
        std::fputs(rdapp::UsageText().c_str(), stdout);
        return 0;
    case rdapp::CommandLine::Action::Version:
        rdhelper::SetModuleType(kEdition);
        std::printf("rondelmark %s\n", rdhelper::WStringToUtf8(rdhelper::GetVersionString()).c_str());
        return 0;
    case rdapp::CommandLine::Action::Refuse:
        return 2;
    case rdapp::CommandLine::Action::Run:
        break;
    }

    const sigset_t stopSignals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::vector<const char*> arguments;
    for (const std::string& argument : commandLine.arguments)
        arguments.push_back(argument.c_str());
    rdplatform::UserDefaults::Standard().RegisterArguments(int(arguments.size()), arguments.data());
    rdhelper::SetModuleType(kEdition);

    // Two instances of one user would share the settings and the log and register twice.
    const std::unique_ptr<RDProcessLock> userLock = RDProcessLock::userLock();
    if (!OnlyInstance(*userLock, rdhelper::IsAgentProcess())) {
        std::puts("A Rondelmark instance is already running.");
        rdhelper::SysLogCritical(L"A Rondelmark instance is already running.");
        std::fprintf(stderr,
                     "rondelmark: another instance runs for this user (it holds %s); stop it first, or give this one "
                     "its own XDG_RUNTIME_DIR, XDG_CONFIG_HOME and XDG_STATE_HOME\n",
                     userLock->lockName().c_str());
        return 1;
    }
    if (!userLock->isLocked())
        std::fprintf(stderr, "rondelmark: cannot open the instance lock %s; a second instance would not be refused\n",
                     userLock->lockName().c_str());

    rdhelper::CLogging& logging = rdhelper::CLogging::Instance();
    logging.SetProcessMarker(L'G');
    rdhelper::CIOService::GetIOService();

    std::shared_ptr<rdshared::UserSettings> settings;
    rdgui::CreateUserSettingsGUI(settings);
    rdshared::UserSettingsInstance.Set(settings);
    rdhelper::RDUserDefaults::rdUserDefaults()->addSettingsResolver(
        rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    // The user's settings take what the command line names for them, for this run only; a value
    // they cannot take is named once, here or by the machine settings below.
    std::vector<std::string> userRejected;
    rdhelper::ApplyArgumentSettings(*settings, rdplatform::UserDefaults::Standard(),
                                    [&](const std::string& key, const std::wstring& text, const std::string& why) {
                                        std::fprintf(stderr, "rondelmark: -%s %s: %s; ignored\n", key.c_str(),
                                                     rdhelper::WStringToUtf8(text).c_str(), why.c_str());
                                        userRejected.push_back(key);
                                    });
    for (const std::string& key : userRejected)
        rdplatform::UserDefaults::Standard().RemoveObject(key);

    rdclientbase::RCAccessControl::InitTexts();
    const bool agent = rdhelper::IsAgentProcess();
    // A crash from here on leaves the program's description on stderr.
    rdplatform::installCrashTextHandler();
    rdclientbase::RDCrashReporterInformation::setDefaultCrashReporterInfo();
    settings->ConnectLogging();
    logging.SetLogLevel(settings->GetInt(rdhelper::Settings::kLogLevel));
    logging.SetMaxLogFileSize(
        rdhelper::CLogging::MaxLogFileSizeFromMiB(settings->GetInt(rdhelper::Settings::kMaxLogFileSize)));
    // The log is started before it is switched on, so that the header leads the file: by the agent
    // itself, in a stand-alone process by the network side's start-up.
    if (agent) {
        logging.Start(settings, nullptr);
        RD_LOG(rdhelper::LogLevel::Info, L" ");
        RD_LOG(rdhelper::LogLevel::Info, L"Rondelmark started as agent");
    }
    logging.SetState(settings->GetBool(rdhelper::Settings::kLogging));
    const bool networkStarted = !agent && StartNetwork(commandLine.arguments, *settings);
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"rondelmark: edition %1%, module from arguments %2%") %
                                         rdhelper::GetModuleType() % rdhelper::ModuleFromArguments());

    // An agent shows its main window only when asked to at the last run; a stand-alone process
    // always does. Once shown, the request is used up.
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    if (!agent || defaults->boolForKey(rdgui::UserSettingsGUI::kShowMainWindowDuringNextStartup))
        defaults->setBool(false, rdgui::UserSettingsGUI::kShowMainWindowDuringNextStartup);

    // With no usable log folder at all the logger has said so on stderr; there is no file to name.
    if (!logging.IsUnreachable())
        std::puts(rdhelper::WStringToUtf8(logging.GetLogFilePath()).c_str());
    std::fflush(stdout);
    RDMacWallpaper::RestoreForApplication(settings);

    int exitCode = 0;
    GuiBackEnd gui;
    if (!agent) {
        if (networkStarted) {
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
            UpdateSessionPassword(settings);
            if (!gui.Start())
                std::fputs("rondelmark: the interface could not link to the network side; see the log\n", stderr);
            int signal = 0;
            sigwait(&stopSignals, &signal);
            RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"rondelmark: signal %1%, going offline") % signal);
            // The channel's end on the way down is no news to report.
            rdasiolib::SetOnlineStatusListener(nullptr);
            SayOnlineStatus(false, L"stopped by signal " + std::to_wstring(signal), true);
            EndAtOnceOnSecondSignal(stopSignals);
            gui.Stop();
            PublishSessionVerifier(settings, false);
        } else {
            RD_LOG(rdhelper::LogLevel::Error, L"rondelmark: the network side could not be started");
            std::fputs("rondelmark: the network side could not be started; see the log\n", stderr);
            exitCode = 1;
        }
        rdasiolib::SetOnlineStatusListener(nullptr);
        rdnetwork::ShutdownHalvorn();
        rdnetwork::SetIncomingSessionListener(nullptr);
    }

    RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: shutting down");
    RDMacWallpaper::RestoreForApplication(settings);
    rdclientbase::RDCrashReporterInformation::setShutDownCrashReporterInfo();
    rdhelper::RDUserDefaults::resetRDUserDefaults();
    rdshared::UserSettingsInstance.Reset();
    settings.reset();
    logging.StopRotation();
    rdhelper::CIOService::StopOnce();
    rdhelper::CIOService::DestroyOnce();
    logging.SetState(false);
    return exitCode;
}
