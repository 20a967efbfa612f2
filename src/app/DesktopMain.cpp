// rondelmark-desktop: the desktop process of one user session. The network side starts it with
// "-IPCport <port> -Module <word>"; it links back over the loopback IPC with the full handshake
// and announces itself as process type 4, and then serves until SIGTERM or SIGINT, or until the
// network side ends it (a terminate request, its disconnect, or the link's close or break). It is
// the process-wide link of this process, and it leaves with a goodbye on the link. Incoming
// remote-control sessions that the network side announces on its mask log in here and are shown
// the screen of this process's X display and its cursor, and move its pointer while the GUI allows
// it; without a display it can show it does not start. A meeting session that the network side
// moves here (this computer presents) is shown the same screen on the meeting's screen stream.
#include "app/DesktopCommandLine.h"
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/ProcessEnvironment.h"
#include "core/TextConversion.h"
#include "core/VersionString.h"
#include "gui/host/CKeyboard.h"
#include "gui/host/CServerGUI.h"
#include "gui/host/KeyEventSource.h"
#include "gui/host/KeyInjectorSession.h"
#include "gui/host/UnicodeKeyMap.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcHandshake.h"
#include "ipc/InterProcessShared.h"
#include "login/LoginProtocol.h"
#include "platform/ScreenCapture.h"
#include "platform/XCursorImage.h"
#include "platform/XTestInput.h"
#include "screen/CMonitorInfo.h"
#include "session/CPseudoSocket.h"
#include "desktop/DesktopSessionHost.h"
#include "network/CTerminalServer.h"
#include "settings/CStorageEncrypted.h"
#include "settings/StoragePlist.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
namespace IpcControl = rdinterprocessbase::IpcControl;

// The stop signals, and the one by which the link wakes the main thread when the network side
// ends this process. Blocked in every thread; the main thread alone takes them, with sigwait.
constexpr int kLinkEndedSignal = SIGUSR1;
// How long the network side may take to close the link after this process's goodbye.
constexpr std::chrono::seconds kGoodbyeLimit{10};

// One X connection that the sessions of the process share, each session's object a view of it
// that holds it and asks under its lock: a connection costs some 70 KB of the process's memory
// and a session three of them, while what the sessions ask of one (the pointer's size and
// windows, the focus, the cursor's shape) or make with it (the pointer's events) is the
// display's, not the session's. It closes with the last view; the next one opens it again.
template <typename Object>
class SharedXConnection {
public:
    struct Held {
        std::mutex lock;
        std::unique_ptr<Object> object;
    };
    using Opener = std::function<std::unique_ptr<Object>()>;

    explicit SharedXConnection(Opener open) : m_open(std::move(open)) {}

    // Null when it cannot be opened (the opener says why).
    std::shared_ptr<Held> Get()
    {
        std::lock_guard held(m_lock);
        if (auto open = m_held.lock())
            return open;
        std::unique_ptr<Object> object = m_open();
        if (!object)
            return nullptr;
        auto open = std::make_shared<Held>();
        open->object = std::move(object);
        m_held = open;
        return open;
    }

private:
    std::mutex m_lock;
    const Opener m_open;
    std::weak_ptr<Held> m_held;
};

class SharedPointer final : public rdplatform::PointerInput {
public:
    explicit SharedPointer(std::shared_ptr<SharedXConnection<PointerInput>::Held> held) : m_held(std::move(held)) {}
    uint32_t Width() override { return Locked([](PointerInput& pointer) { return pointer.Width(); }); }
    uint32_t Height() override { return Locked([](PointerInput& pointer) { return pointer.Height(); }); }
    void MoveTo(int32_t x, int32_t y) override
    {
        Locked([&](PointerInput& pointer) { pointer.MoveTo(x, y); });
    }
    void SetButton(unsigned button, bool pressed) override
    {
        Locked([&](PointerInput& pointer) { pointer.SetButton(button, pressed); });
    }
    void Flush() override { Locked([](PointerInput& pointer) { pointer.Flush(); }); }
    bool IsOnWindow(int32_t x, int32_t y, const std::vector<uint64_t>& windows) override
    {
        return Locked([&](PointerInput& pointer) { return pointer.IsOnWindow(x, y, windows); });
    }

private:
    template <typename Call>
    std::invoke_result_t<const Call&, PointerInput&> Locked(const Call& call)
    {
        std::lock_guard held(m_held->lock);
        return call(*m_held->object);
    }

    const std::shared_ptr<SharedXConnection<PointerInput>::Held> m_held;
};

class SharedFocus final : public rdplatform::KeyboardFocus {
public:
    explicit SharedFocus(std::shared_ptr<SharedXConnection<KeyboardFocus>::Held> held) : m_held(std::move(held)) {}
    bool IsOnWindow(const std::vector<uint64_t>& windows) override
    {
        std::lock_guard held(m_held->lock);
        return m_held->object->IsOnWindow(windows);
    }

private:
    const std::shared_ptr<SharedXConnection<KeyboardFocus>::Held> m_held;
};

class SharedCursor final : public rdplatform::XCursorImage {
public:
    explicit SharedCursor(std::shared_ptr<SharedXConnection<XCursorImage>::Held> held) : m_held(std::move(held)) {}
    std::optional<rdplatform::CursorPicture> Read(std::optional<uint32_t> knownSerial) override
    {
        std::lock_guard held(m_held->lock);
        return m_held->object->Read(knownSerial);
    }

private:
    const std::shared_ptr<SharedXConnection<XCursorImage>::Held> m_held;
};

sigset_t WaitedSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, kLinkEndedSignal);
    return signals;
}

class DesktopLink final : public InterProcessBase {
public:
    static constexpr int kNotEnded = -1;

    DesktopLink(uint16_t port, std::weak_ptr<rdshared::DesktopSessionHost> host)
        : InterProcessBase(ProcessTypeDesktop, {}, port), m_host(std::move(host))
    {
    }

    // The exit code that the network side's end of the link gives; kNotEnded while it holds.
    int EndCode() const { return m_endCode.load(); }

protected:
    void ProcessControlCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (rdshared::DesktopSessionHost::TakesGuiCommand(rdshared::login::IpcClassControl, command->GetType())) {
            TakeFromGui(*command);
            return;
        }
        switch (command->GetType()) {
        case IpcControl::InitIPCResponse:
            ReceivedInitIpcResponse(*command);
            return;
        case IpcControl::DisconnectIPC:
            // The network side's notice about itself ends this process; one about another process
            // of the session only updates the link's table.
            if (IsFromService(*command) &&
                command->GetParamU32(rdinterprocessbase::DisconnectIpcParam::ProcessType).value ==
                    ProcessTypeService) {
                const uint32_t reason = command->GetParamU32(rdinterprocessbase::DisconnectIpcParam::Reason).value;
                if (GetState() != Initialized) {
                    RD_LOG(rdhelper::LogLevel::Error,
                           boost::wformat(L"rondelmark-desktop: the network side refused the link, reason %1%") %
                               reason);
                    SetStartResult(StartFailed);
                    return;
                }
                End(boost::str(boost::wformat(L"the network side disconnected, reason %1%") % reason), 0);
                return;
            }
            InterProcessBase::ProcessControlCommand(command);
            return;
        case rdshared::InterProcessShared::ControlSettings:
            // The network side's values of settings that this process reads too; nobody else's.
            if (IsFromService(*command))
                if (const auto settings = rdshared::UserSettingsInstance.Get())
                    settings->ReceivedSettingsCommand(*command);
            return;
        default:
            InterProcessBase::ProcessControlCommand(command);
        }
    }
    // Session control from the network side: new incoming sessions and the direction changes of
    // meeting sessions go to the host, the state of a session's channel to its socket.
    void ProcessSocketCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (rdshared::DesktopSessionHost::TakesGuiCommand(rdshared::login::IpcClassSession, command->GetType())) {
            TakeFromGui(*command);
            return;
        }
        if (!IsFromService(*command))
            return;
        if (command->GetType() == rdshared::InterProcessShared::SocketStateChanged) {
            rdshared::CPseudoSocket::Table()->MarkClosed(
                command->GetParamU32(rdshared::InterProcessShared::ParamSocketId).value, command->GetParamBool(1).value);
            return;
        }
        if (const auto host = m_host.lock())
            host->HandleCommand(*command);
    }
    // The partner's commands of a session, forwarded by the network side.
    void ProcessPartnerCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (IsFromService(*command))
            rdshared::CPseudoSocket::Table()->ReceiveCommand(
                command->GetParamU32(rdshared::InterProcessShared::ParamSocketId).value, *command);
    }
    void EventConnectFailed() override { SetStartResult(StartFailed); }
    void EventReadFailed() override
    {
        if (GetState() != Initialized)
            return;
        OnConnectionClosed();
        End(L"the link to the network side broke", 1);
    }
    void TerminateProcess() override { End(L"the network side ends this process", 0); }
    // A link that was up is not built again: the network side starts a desktop process anew
    // when it needs one.
    void RetryCommunication() override
    {
        if (GetState() == Initialized) {
            OnConnectionClosed();
            End(L"the network side closed the link", 0);
            return;
        }
        InterProcessBase::RetryCommunication();
    }

private:
    // The GUI's word on remote control and recording, as the network side forwards it: from the
    // GUI only.
    void TakeFromGui(const BCommand& command)
    {
        if (command.GetParamU32(ParamSenderType).value != ProcessTypeGUI) {
            RD_LOG_LIMITED(m_refusedLog, L"refused, only the GUI may send it", rdhelper::LogLevel::Error,
                           boost::wformat(L"rondelmark-desktop: command %1% of process type %2% refused, only the GUI "
                                          L"may send it") %
                               unsigned(command.GetType()) % command.GetParamU32(ParamSenderType).value);
            return;
        }
        if (const auto host = m_host.lock())
            host->HandleGuiCommand(command);
    }

    void End(const std::wstring& why, int code)
    {
        int expected = kNotEnded;
        if (!m_endCode.compare_exchange_strong(expected, code))
            return;
        RD_LOG(rdhelper::LogLevel::Info, L"rondelmark-desktop: " + why);
        ::kill(::getpid(), kLinkEndedSignal);
    }

    std::weak_ptr<rdshared::DesktopSessionHost> m_host;
    std::atomic<int> m_endCode{kNotEnded};
    rdhelper::LogRepeatLimiter m_refusedLog{[] { return std::wstring(L"rondelmark-desktop"); }};
};

// The user's settings as this process reads them; settings commands of other processes apply as
// they come.
class DesktopUserSettings final : public rdshared::UserSettings {
public:
    DesktopUserSettings() { rdgui::CServerGUI::AddFixedPasswordSetting(*this); }
    // What this process derives of a secret (the session password's verifier) serves its own
    // logins and is not announced to the network side.
    void SetProperty(const std::wstring& key, const rdhelper::PropertyValue& value, bool doNotStore,
                     rdhelper::PropertyChangedBy changedBy) override
    {
        if (IsSecretKey(key))
            rdhelper::Settings::SetProperty(key, value, doNotStore, changedBy);
        else
            rdshared::UserSettings::SetProperty(key, value, doNotStore, changedBy);
    }
    bool ReceivedSettingsCommand(const BCommand& command) override
    {
        ApplySettingsCommand(command);
        return false;
    }
};

// The session password in force for the next incoming login, read again from the user's settings
// file before a login (logins closer than a second share one read), so that it checks the password
// in force whichever process started first. A fixed password of the file is turned into a verifier
// here; otherwise the verifier that the interface process stored for the password it shows (the
// generated one, or a fixed one of its command line) is used as it stands. Secrets never travel over
// the link.
void ReadSessionPassword(const std::shared_ptr<DesktopUserSettings>& settings)
{
    if (!settings->LoadUserSettings())
        RD_LOG(rdhelper::LogLevel::Warning, L"rondelmark-desktop: the user settings could not be read again");
    if (!settings->GetString(rdgui::CServerGUI::kFixedPassword).empty()) {
        rdgui::CServerGUI(settings).UpdateSessionPassword(false);
        return;
    }
    // Read from the file itself: the edition's own loading leaves the key out.
    const std::wstring key = rdgui::CServerGUI::kSessionPasswordData;
    std::optional<rdhelper::ByteArrayTuple> verifier;
    try {
        const auto storage = rdhelper::CreatePlistStorage(2);
        // The interface keeps the verifier in its memory when the file could not take it: that
        // copy is the one in force then.
        const char* copy = std::getenv(rdnetwork::CTerminalServer::kSessionVerifierCopyVariable);
        std::ifstream in;
        if (copy && *copy)
            in.open(copy, std::ios::binary);
        auto* encrypted = dynamic_cast<rdhelper::CStorageEncrypted*>(storage.get());
        if (in.is_open() && encrypted) {
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            verifier = encrypted->DecryptByteArray(key, rdhelper::ConvertStringToByteArrayTuple(bytes, false),
                                                   settings->GetPropertyFlags(key));
        } else {
            verifier = storage->LoadCryptedByteArray(key, settings->GetPropertyFlags(key));
        }
    } catch (const std::exception& e) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"rondelmark-desktop: the session password's verifier cannot be read: " + rdhelper::Utf8ToWString(e.what()));
    }
    settings->SetProperty(key, verifier.value_or(rdhelper::ByteArrayTuple()), true, rdhelper::ChangedByLogic);
    if (!verifier || verifier->empty())
        RD_LOG(rdhelper::LogLevel::Warning, L"rondelmark-desktop: no session password is in force");
}

// Why the X display of this session cannot be shown to a partner, naming the DISPLAY tried; empty
// when it can.
std::string ScreenProblem()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return "no X display to show: DISPLAY is not set; partners cannot be shown this screen";
    std::string problem;
    if (rdplatform::ScreenCapture::Open({}, &problem))
        return {};
    if (problem.rfind("cannot open the display", 0) == 0)
        return std::string("cannot open the X display DISPLAY=") + display + "; partners cannot be shown this screen";
    return std::string("the X display DISPLAY=") + display + " cannot be shown: " + problem;
}

} // namespace

int main(int argc, char** argv)
{
    const rdapp::DesktopCommandLine commandLine = rdapp::ParseDesktopCommandLine(argc, argv);
    switch (commandLine.action) {
    case rdapp::DesktopCommandLine::Action::Help:
        std::fputs(rdapp::DesktopUsageText().c_str(), stdout);
        return 0;
    case rdapp::DesktopCommandLine::Action::Version:
        // The edition of the program that starts it.
        rdhelper::SetModuleType(2);
        std::printf("rondelmark-desktop %s\n", rdhelper::WStringToUtf8(rdhelper::GetVersionString()).c_str());
        return 0;
    case rdapp::DesktopCommandLine::Action::Refuse:
        std::fprintf(stderr, "%s\n", commandLine.problem.c_str());
        return 2;
    case rdapp::DesktopCommandLine::Action::Run:
        break;
    }

    // Before any thread starts, so that every thread inherits the mask.
    const sigset_t waited = WaitedSignals();
    pthread_sigmask(SIG_BLOCK, &waited, nullptr);

    // The edition of the program that started the process: the incoming login's rules depend on it.
    rdhelper::SetModuleType(rdhelper::ModuleOfName(rdhelper::Utf8ToWString(commandLine.module)));

    rdhelper::CLogging& logging = rdhelper::CLogging::Instance();
    logging.SetProcessMarker(L'D');
    logging.SetLogLevel(rdhelper::LogLevel::Info);
    logging.SetState(true);
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"rondelmark-desktop: started, pid %1%, IPC port %2%, module %3%") % ::getpid() %
               commandLine.ipcPort % rdhelper::Utf8ToWString(commandLine.module));
    // Without a screen to show, said at once; the process still serves, so that each partner who
    // connects is refused with the reason instead of waiting for a login nobody runs.
    const std::string screenProblem = ScreenProblem();
    if (!screenProblem.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"rondelmark-desktop: " + rdhelper::Utf8ToWString(screenProblem));
        std::fprintf(stderr, "rondelmark-desktop: %s\n", screenProblem.c_str());
    }
    rdhelper::CIOService::GetIOService();

    // The user's settings hold the session password and the security settings that the incoming
    // login checks.
    const auto settings = std::make_shared<DesktopUserSettings>();
    if (!settings->LoadUserSettings())
        RD_LOG(rdhelper::LogLevel::Warning, L"rondelmark-desktop: the user settings could not be read");
    rdshared::UserSettingsInstance.Set(settings);

    int exitCode = 0;
    {
        // Only a login that starts reads the settings and makes a verifier: an announcement that
        // starts none (a meeting, a repeat) must not cost them.
        const auto host = rdshared::DesktopSessionHost::Create(
            [] { return rdshared::DesktopSessionHost::OpenXScreen(); },
            [weak = std::weak_ptr(settings)] {
                if (const auto held = weak.lock())
                    ReadSessionPassword(held);
            });
        if (!screenProblem.empty())
            host->SetNoScreen();
        // The served sessions move the pointer through one connection.
        const auto pointers = std::make_shared<SharedXConnection<rdplatform::PointerInput>>([] {
            std::string problem;
            auto pointer = rdplatform::XTestInput::Open({}, &problem);
            if (!pointer)
                RD_LOG(rdhelper::LogLevel::Error,
                       L"rondelmark-desktop: no pointer to move: " + rdhelper::Utf8ToWString(problem));
            return pointer;
        });
        host->SetPointerFactory([pointers]() -> std::unique_ptr<rdplatform::PointerInput> {
            const auto held = pointers->Get();
            return held ? std::make_unique<SharedPointer>(held) : nullptr;
        });
        // And read the cursor they show the partner, through XFixes, on another.
        const auto cursors = std::make_shared<SharedXConnection<rdplatform::XCursorImage>>([] {
            std::string problem;
            auto cursor = rdplatform::XCursorImage::Open({}, &problem);
            if (!cursor)
                RD_LOG(rdhelper::LogLevel::Error,
                       L"rondelmark-desktop: no cursor to send: " + rdhelper::Utf8ToWString(problem));
            return cursor;
        });
        host->SetCursorFactory([cursors]() -> std::unique_ptr<rdplatform::XCursorImage> {
            const auto held = cursors->Get();
            return held ? std::make_unique<SharedCursor>(held) : nullptr;
        });
        // And shows the partner the monitor it picks, of those the display's RandR lists, kept
        // current after reconfigurations.
        host->SetMonitorList([] {
            const auto info = rdshared::CMonitorInfo::getInstance();
            std::vector<CRect> monitors;
            for (int32_t index = 0; index < info->GetMonitorCount(); ++index)
                if (const auto monitor = info->GetMonitorInfoByIndex(index))
                    monitors.push_back(monitor->bounds);
            return monitors;
        });
        // And types the partner's keys into this display with its own layout.
        const char* const displayName = std::getenv("DISPLAY");
        const std::string display = displayName ? displayName : "";
        rdgui::KeyInjectorSession::SetDefaultEventSourceFactory(rdgui::MakeXTestKeyEventSourceFactory(display));
        rdgui::UnicodeKeyMapFactory::sharedInstance().SetDisplayName(display);
        host->SetKeyboardFactory(
            [] { return std::make_unique<rdshared::CKeyboard>(std::weak_ptr<rdshared::CServerClientBase>()); });
        // But none into a window that the GUI keeps from remote input while it has the focus.
        const auto focuses = std::make_shared<SharedXConnection<rdplatform::KeyboardFocus>>([display] {
            std::string problem;
            auto focus = rdplatform::XTestInput::OpenFocus(display, &problem);
            if (!focus)
                RD_LOG(rdhelper::LogLevel::Error, L"rondelmark-desktop: no keyboard focus to look at, the partner's keys "
                                                  L"are kept back while a window is kept from remote input: " +
                                                      rdhelper::Utf8ToWString(problem));
            return focus;
        });
        host->SetFocusFactory([focuses]() -> std::unique_ptr<rdplatform::KeyboardFocus> {
            const auto held = focuses->Get();
            return held ? std::make_unique<SharedFocus>(held) : nullptr;
        });
        const auto link = std::make_shared<DesktopLink>(commandLine.ipcPort, host);
        // The process-wide link, as the code of the sessions reaches it.
        rdshared::InterProcessSharedInstance.Set(link);
        auto closed = std::make_shared<std::promise<void>>();
        const auto closedConnection = link->ConnectOnConnectionLost([closed, once = std::make_shared<std::once_flag>()] {
            std::call_once(*once, [&] { closed->set_value(); });
        });
        if (link->StartCommunication(commandLine.ipcPort, false)) {
            link->ProcessQueuedCommands(true);
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"rondelmark-desktop: linked to the network side as process type %1%") %
                       InterProcessBase::ProcessTypeDesktop);
            int signal = 0;
            sigwait(&waited, &signal);
            if (signal == kLinkEndedSignal)
                exitCode = link->EndCode();
            else
                RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"rondelmark-desktop: signal %1%, leaving") % signal);
        } else {
            RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"rondelmark-desktop: no link to the network side on "
                                                             L"port %1%") %
                                                  commandLine.ipcPort);
            std::fprintf(stderr, "rondelmark-desktop: no link to the network side on port %u; see the log\n",
                         unsigned(commandLine.ipcPort));
            exitCode = 1;
        }
        // A link that is up says goodbye, and the network side closes it once it has read that.
        host->Stop();
        const bool goodbye = link->GetState() == InterProcessBase::Initialized && link->GetNetworkConnector();
        InterProcessBase::ShutdownIPC(rdinterprocessbase::DisconnectReason::UserEnd);
        if (goodbye && closed->get_future().wait_for(kGoodbyeLimit) != std::future_status::ready)
            RD_LOG(rdhelper::LogLevel::Warning, L"rondelmark-desktop: the network side did not close the link");
        closedConnection.disconnect();
        rdshared::InterProcessSharedInstance.Reset();
    }
    rdshared::UserSettingsInstance.Reset();

    rdhelper::CIOService::StopOnce();
    rdhelper::CIOService::DestroyOnce();
    // Last, once the I/O worker that reports the link's close has ended.
    RD_LOG(rdhelper::LogLevel::Info, L"rondelmark-desktop: shutting down");
    logging.SetState(false);
    return exitCode;
}
