#include "gui/shell/CMain.h"

#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/ProcessEnvironment.h"
#include "core/WallClock.h"
#include "gui/account/Account.h"
#include "gui/shell/AccountStartupLogin.h"
#include "gui/host/CServerGUI.h"
#include "gui/host/ServerGUIInterface.h"
#include "gui/client/PasswordCache.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/shell/UserSettingsGUI.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyChatProcessor.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientAccountCommands.h"
#include "gui/buddy/CConnectionHistoryManager.h"
#include "gui/buddy/CInvitePartnerToSession.h"
#include "gui/buddy/JoinRequestSending.h"
#include "gui/buddy/CNameCacheGUI.h"
#include "gui/buddy/CProcessBuddyCOV.h"
#include "gui/account/LoginKeyStorageSettings.h"
#include "gui/host/MultipleSessionManager.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/ads/CAdHandler.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiPropertyAnnouncement.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/CaptureExclusionSender.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/SettingsObserver.h"
#include "gui/support/SessionManagerMeetingClient.h"
#include "ipc/BlessedHelper.h"
#include "ipc/HelperArguments.h"
#include "ipc/IpcHandshake.h"
#include "ipc/ProcessControl.h"
#include "network/IRDNetwork.h"
#include "network/NetworkStartup.h"
#include "platform/UserDefaults.h"
#include "session/RCAccessControl.h"
#include "remotesupport/RemoteSupportSessionManager.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "session/ClientSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/RDSounds.h"
#include "ui/kit/SoundPlayer.h"
#include "media/audio/ProcessAudioSystem.h"
#include "core/TextConversion.h"
#include "ui/remote/CRemoteDesktopPanelView.h"
#include "ui/account/AccountWrapper.h"
#include "ui/kit/AttachMessageBoxHandlers.h"
#include "ui/meetings/CMeetingScheduler.h"
#include "ui/sessionwidgets/BackendRoot.h"

#include <boost/format.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <filesystem>
#include <mutex>

#include <unistd.h>

namespace rdgui {

namespace LogLevel = rdhelper::LogLevel;

namespace {

std::mutex g_interfaceShutDownLock;
std::function<void()> g_interfaceShutDown;
// How long an agent that leaves waits for its service to close the link.
constexpr std::chrono::seconds kGoodbyeLimit{10};
// Set by Start; each taken by the one call of its stage that ends what it made.
std::atomic<bool> g_firstStageDue{false};
std::atomic<bool> g_secondStageDue{false};
// The sign-in the user defaults ask for, until the first stage of the end.
std::mutex g_accountSignInLock;
std::shared_ptr<AccountStartupLogin> g_accountSignIn;
} // namespace

CMain::CMain() : CMain(Hooks{}) {}

CMain::CMain(Hooks hooks) : m_hooks(std::move(hooks)) {}

CMain::~CMain()
{
    // An end that skipped the application's (a test's, a failed launch's) still runs both.
    ShutDown();
    Terminate();
    m_settingsObserver.reset();
}

bool CMain::Start()
{
    g_firstStageDue.store(true);
    g_secondStageDue.store(true);
    RecordStartTime();
    SetProcessMarker();
    MakeUserSettings();
    if (!MakeInterProcessLink()) {
        m_failure = Failure::NoLink;
        return false;
    }
    MakeContactsListRoot();
    MakeMainThreadCall();
    MakeSettingsObserver();
    StartAgentLogging();
    SwitchLogging();
    MakeBackendRootAndLoginKeyStorage();
    WrapAccount();
    MakeMessageBoxHandler();
    MakeSoundPlayer();
    InitAccessControl();
    MakeSessionManagers();
    MakeServerGUI();
    if (rdhelper::IsAgentProcess()) {
        if (!ConnectToService()) {
            m_failure = Failure::ServiceUnreachable;
            return false;
        }
    } else if (!StartNetworkInProcess()) {
        m_failure = Failure::NetworkNotStarted;
        return false;
    }
    MarkLinkStarted();
    MakeMainWindow();
    MakeNameCache();
    StartServerGUI();
    MakeBuddyReceiveTimer();
    AnnounceGuiProperties();
    StartMessagingAndHistory();
    StartAccountSignIn();
    return true;
}

void CMain::RecordStartTime()
{
    // The image primitives need no set-up for this processor.
    RecordProcessStartMilliseconds(uint64_t(rdhelper::GetTimeOfDayMicroseconds() / 1000));
}

void CMain::SetProcessMarker() { rdhelper::CLogging::Instance().SetProcessMarker(L'G'); }

void CMain::MakeUserSettings()
{
    std::shared_ptr<rdshared::UserSettings> settings;
    CreateUserSettingsGUI(settings);
    rdshared::UserSettingsInstance.Set(settings);
    PasswordCache::Instance().FollowCachingSetting(settings);
    rdhelper::RDUserDefaults::rdUserDefaults()->addSettingsResolver(
        rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    if (m_hooks.userSettingsReady)
        m_hooks.userSettingsReady();
}

bool CMain::MakeInterProcessLink()
{
    std::shared_ptr<InterProcessGUI> link;
    try {
        link = m_hooks.makeLink ? m_hooks.makeLink() : InterProcessGUI::Create();
    } catch (const std::exception& e) {
        rdhelper::LogException(L"Caught exception while creating InterProcessGUI.", e);
        return false;
    }
    // The link's calls come on its own thread; the application ends on the main thread.
    if (const auto terminate = m_hooks.requestTerminate) {
        link->SetTerminateHandler(
            [terminate](int status) { CMainThreadCall::RunOrPost([terminate, status] { terminate(status); }); });
        link->SetQuitHandler([terminate] { CMainThreadCall::RunOrPost([terminate] { terminate(0); }); });
    }
    InterProcessGUIInstance.Set(link);
    rdshared::InterProcessSharedInstance.Set(link);
    m_captureExclusion = CaptureExclusionSender::Create(rdshared::UserSettingsInstance.Get(), link);
    return true;
}

void CMain::MakeContactsListRoot()
{
    const auto root = std::make_shared<CBListRoot>();
    ListRootInstance.Set(root);
    CBListRoot::AttachIpcHandler(root);
}

void CMain::MakeMainThreadCall()
{
    std::shared_ptr<IMainThreadLoop> loop =
        m_hooks.makeMainThreadLoop ? m_hooks.makeMainThreadLoop() : std::make_shared<MainThreadLoop>();
    MainThreadCallInstance.Set(loop);
    CMainThreadCall::SetLoop(loop);
    // The panels of the remote desktops draw for that loop.
    RemoteDesktopPanelMacFactory::Register();
}

void CMain::MakeSettingsObserver() { m_settingsObserver = SettingsObserver::Create(rdshared::UserSettingsInstance.Get()); }

void CMain::StartAgentLogging()
{
    if (!rdhelper::IsAgentProcess())
        return;
    // The machine is identified by the service; this process's log needs no identification.
    rdhelper::CLogging::Instance().Start(rdshared::UserSettingsInstance.Get(), nullptr);
    RD_LOG(LogLevel::Info, L" ");
    RD_LOG(LogLevel::Info, L"Rondelmark started as agent");
}

void CMain::EnforcePasswordSecurityOfAgent(bool agent)
{
    if (!agent)
        return;
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (settings && settings->GetInt(rdclientbase::ClientSettingsKeys::kSecurity_PasswordStrength) == 0)
        ServerGUIInterface::sharedInstance().enforcePasswordSecurity(1);
}

void CMain::SwitchLogging()
{
    rdhelper::CLogging& logging = rdhelper::CLogging::Instance();
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        logging.SetState(settings->GetBool(rdhelper::Settings::kLogging));
    if (m_hooks.loggingReady)
        m_hooks.loggingReady();
}

void CMain::MakeBackendRootAndLoginKeyStorage()
{
    // In place before the account is made: its first automatic sign-in reads the stored secret.
    rdguibackend::SetLoginKeyStorage(std::make_shared<rdguibackend::Detail::LoginKeyStorageSettings>());
    rdviewmodel::CreateBackendRoot();
}

void CMain::WrapAccount()
{
    auto account = std::make_shared<AccountWrapper>(rdviewmodel::GetAccount());
    if (m_hooks.setAccount)
        m_hooks.setAccount(std::move(account));
}

void CMain::MakeMessageBoxHandler()
{
    const auto handler = std::make_shared<CRDMessageBoxHandlerGUI>();
    MessageBoxHandlerInstance.Set(handler);
    AttachMessageBoxHandlers(handler);
}

void CMain::MakeSoundPlayer()
{
    // Made at the first sound: asking for a sound server may take seconds, and most runs play none.
    struct Output {
        std::mutex lock;
        std::unique_ptr<SoundPlayer> player;
    };
    const auto output = std::make_shared<Output>();
    RDSounds::SetPlayer([output](const std::filesystem::path& file) {
        std::lock_guard held(output->lock);
        if (!output->player)
            output->player = std::make_unique<SoundPlayer>(
                rdmultimedia::GetProcessAudioSystem(), [weak = std::weak_ptr<Output>(output)] {
                    CMainThreadCall::Post([weak] {
                        if (const auto held = weak.lock()) {
                            std::lock_guard lock(held->lock);
                            if (held->player)
                                held->player->ReleaseFinished();
                        }
                    });
                });
        std::string why;
        if (output->player->Play(file, &why))
            return true;
        RD_LOG(LogLevel::Warning, boost::wformat(L"RDSounds: %1%: %2%") % file.filename().wstring() %
                                      rdmultimedia::AudioTextForLog(why));
        return false;
    });
}

void CMain::InitAccessControl() { rdclientbase::RCAccessControl::InitTexts(); }

void CMain::MakeSessionManagers()
{
    CMeetingScheduler::ListenToAccountSessions();
    // The controlling side's sessions: its handler of the service's session commands is on the
    // link from now on, whether or not a connection is asked for.
    SessionManagerClient::SetInstance(SessionManagerClient::Create());
    SessionManagerServer::getInstance();
    MultipleSessionManager::getInstance();
    SessionManagerMeetingClient::getInstance();
    rdremotesupport::RemoteSupportSessionManager::getInstance();
}

void CMain::MakeServerGUI()
{
    const auto made = CServerGUI::Create(rdshared::UserSettingsInstance.Get(), InterProcessGUIInstance.Get());
    ServerGUIInstance.Set(made);
    ServerGUIInterface::sharedInstance().HandOverKeptWindows(*made);
    SessionManagerServer::getInstance()->SetSessionRemovedHandler([](uint32_t sessionId, bool keepOpen) {
        if (const auto server = ServerGUIInstance.Get())
            server->OnIncomingSessionRemoved(sessionId, keepOpen);
        else if (const auto sessions = SessionManagerServer::FindInstance())
            sessions->RemoveSession(sessionId);
    });
}

bool CMain::ConnectToService()
{
    const auto link = InterProcessGUIInstance.Get();
    link->SetMaxRetries(kFirstConnectAttempts);
    if (link->StartTcpCommunication(m_hooks.servicePort, true))
        return true;

    RD_LOG(LogLevel::Error, L"IPC connection failed. Starting Helper...");
    rdhelper::HelperArgumentFlags flags;
    flags.updateLaunchPropertyLists = false;
    flags.launchPropertyListValue = false;
    flags.deleteOverrides = false;
    flags.loadDaemon = true;
    flags.host = rdhelper::IsHostModule();
    const rdhelper::HelperArguments arguments = rdhelper::MakeHelperArguments(flags);
    // The helper's own result is not awaited: the second round of attempts tells.
    if (m_hooks.launchPrivilegedHelper)
        m_hooks.launchPrivilegedHelper(arguments);
    else
        rdhelper::launchPrivilegedHelperWithArguments(arguments);
    link->SetMaxRetries(kSecondConnectAttempts);
    if (link->StartTcpCommunication(m_hooks.servicePort, true))
        return true;

    RD_LOG(LogLevel::Error, boost::wformat(L"IPC connection failed. Unloading GUI in session %1%") % ::getuid());
    if (m_hooks.unloadGuiAgent)
        m_hooks.unloadGuiAgent();
    else
        rdhelper::UnloadGUIAgent();
    return false;
}

bool CMain::StartNetworkInProcess()
{
    bool started = false;
    if (m_hooks.startNetwork) {
        started = m_hooks.startNetwork();
    } else {
        rdnetwork::InitializeNetwork(std::make_shared<rdconfig::RDNetwork>());
        if (m_hooks.beforeNetworkStart && !m_hooks.beforeNetworkStart())
            return false;
        started = rdnetwork::StartupHalvorn(rdshared::GetUILanguage(), rdnetwork::kNetworkModeStandAlone, nullptr);
        if (m_hooks.afterNetworkStart)
            m_hooks.afterNetworkStart(started);
    }
    if (!started)
        return false;
    if (!InterProcessGUIInstance.Get()->StartIntraProcessConnection()) {
        RD_LOG(LogLevel::Error, L"rondelmark: the interface could not link to the network side");
        return false;
    }
    RD_LOG(LogLevel::Info, L"rondelmark: the interface is linked to the network side");
    return true;
}

void CMain::MarkLinkStarted() { InterProcessGUIInstance.Get()->MarkStarted(); }

void CMain::MakeMainWindow()
{
    CMainWindow::Services services;
    // An instant-support error box ends the application without asking.
    if (const auto terminate = m_hooks.requestTerminate)
        services.terminate = [terminate] { CMainThreadCall::RunOrPost([terminate] { terminate(0); }); };
    MainWindowInstance.Set(CMainWindow::Create(std::move(services)));
}

void CMain::MakeNameCache()
{
    if (!CNameCacheGUI::GetInstance())
        CNameCacheGUI::Create();
}

void CMain::StartServerGUI()
{
    if (const auto server = ServerGUIInstance.Get()) {
        server->Init();
        server->UpdateSessionPassword(false);
    }
    if (m_hooks.sessionPasswordReady)
        m_hooks.sessionPasswordReady();
}

void CMain::MakeBuddyReceiveTimer() { CBuddyClientReceive::Initialize(); }

void CMain::AnnounceGuiProperties()
{
    RD_LOG(LogLevel::Verbose, L"CMain::AnnounceGuiProperties");
    if (const auto link = InterProcessGUIInstance.Get())
        GuiPropertyAnnouncement::Announce(*link, rdshared::UserSettingsInstance.Get());
}

void CMain::StartMessagingAndHistory()
{
    CMessageLayer::Init();
    CBuddyChatProcessor::Create();
    CConnectionHistoryManager::GetInstance();
    // The history knows this run's partners and decides whether an adder is asked about.
    SetAddToListQuestion(
        [](uint32_t accountId, uint32_t partnerId, const std::wstring& name, const std::wstring& extra) {
            if (const auto history = CConnectionHistoryManager::GetInstance())
                history->AskToAddComputer(accountId, partnerId, name, extra);
        });
}

void CMain::StartAccountSignIn()
{
    // Made through the back-end root, the account is the one the interface's wrapper shows.
    const std::shared_ptr<rdguibackend::Account::IAccount> account = rdviewmodel::GetAccount();
    if (!account)
        return;
    const auto signIn = std::make_shared<AccountStartupLogin>(account, AccountStartupLogin::ProgramServices());
    {
        std::lock_guard lock(g_accountSignInLock);
        g_accountSignIn = signIn;
    }
    signIn->Start(AccountStartupLogin::ReadUserDefaults(rdplatform::UserDefaults::Standard()));
}

void CMain::ShutDown()
{
    if (g_firstStageDue.exchange(false))
        ShutDownOnce();
}

void CMain::Terminate()
{
    if (g_secondStageDue.exchange(false))
        TerminateOnce();
}

void CMain::SayGoodbyeToService(InterProcessGUI& link)
{
    const bool goodbye = link.GetState() == InterProcessGUI::Initialized && link.GetNetworkConnector();
    auto closed = std::make_shared<std::promise<void>>();
    const boost::signals2::scoped_connection closing =
        link.ConnectOnConnectionLost([closed, once = std::make_shared<std::once_flag>()] {
            std::call_once(*once, [&] { closed->set_value(); });
        });
    link.StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
    if (goodbye && closed->get_future().wait_for(kGoodbyeLimit) != std::future_status::ready)
        RD_LOG(LogLevel::Warning, L"CMain: the service did not close the link");
}

void CMain::SetInterfaceShutDown(std::function<void()> shutDown)
{
    std::lock_guard lock(g_interfaceShutDownLock);
    g_interfaceShutDown = std::move(shutDown);
}

void CMain::ShutDownOnce()
{
    RD_LOG(LogLevel::Info, L"ShutDownOnce");
    // Once the end has begun, the terminal hears no more of the account.
    {
        std::shared_ptr<AccountStartupLogin> signIn;
        {
            std::lock_guard lock(g_accountSignInLock);
            signIn = std::move(g_accountSignIn);
        }
        if (signIn)
            signIn->Stop();
    }
    // The partner's temporary session is signed off while the link can still carry it.
    if (const auto settings = rdshared::UserSettingsInstance.Get();
        settings && settings->GetInt(rdshared::UserSettingsKeys::CM_PartnerAccountID) != 0)
        CProcessBuddyCOV::Stop();
    // The link first, so that no command reaches an object on its way out; a stand-alone
    // process's network side after it.
    if (const auto link = InterProcessGUIInstance.Get()) {
        link->ProcessQueuedCommands(false);
        link->SetTerminateHandler({});
        link->SetQuitHandler({});
        // The service hears that this agent leaves and closes the link once it has read that:
        // waited for, so that the link's own I/O is over before its objects go. The in-process
        // pair is simply closed.
        if (rdhelper::IsAgentProcess())
            SayGoodbyeToService(*link);
        else
            link->DisconnectInProcess();
    }
    // In the reverse order of their making; the link (and its timers on the I/O service) goes
    // before the network side shuts down.
    MainWindowInstance.Reset();
    // Every chat event is dropped from here on; the windows go before the processor.
    if (const auto chat = CBuddyChatProcessor::GetInstance())
        chat->CloseChats(false);
    CBuddyChatProcessor::Destroy();
    {
        std::function<void()> interfaceShutDown;
        {
            std::lock_guard lock(g_interfaceShutDownLock);
            interfaceShutDown = std::move(g_interfaceShutDown);
        }
        if (interfaceShutDown)
            interfaceShutDown();
    }
    // Its response timer lives on the I/O service that the network side's shut-down ends.
    CBuddyClientReceive::Shutdown();
    // No join request comes any more: its open questions go while the interface still exists.
    CInvitePartnerToSession::CloseQuestions();
    // The requests still waiting hold their timers on that I/O service, and the timers them.
    JoinRequestSending::Clear();
    // The account's response timer, too, lives on that I/O service.
    rdviewmodel::DestroyBackendRoot();
    if (const auto server = ServerGUIInstance.Get()) {
        server->Shutdown();
    } else {
        SessionManagerClient::Shutdown();
        SessionManagerServer::Shutdown();
    }
    MessageBoxHandlerInstance.Reset();
    // What still plays stops with its player.
    RDSounds::SetPlayer({});
    CAdHandler::Stop(CAdHandler::GetInstance());
    RemoteDesktopPanelFactoryInstance.Reset();
    CMainThreadCall::SetLoop(nullptr);
    MainThreadCallInstance.Reset();
    rdshared::InterProcessSharedInstance.Reset();
    InterProcessGUIInstance.Reset();
    // A network side that never started has nothing to shut down.
    if (!rdhelper::IsAgentProcess())
        rdnetwork::ShutdownHalvorn();
}

void CMain::TerminateOnce()
{
    RD_LOG(LogLevel::Info, L"TerminateOnce");
    SetAddToListQuestion({});
    ServerGUIInstance.Reset();
    ListRootInstance.Reset();
    // Its stored part writes the partners back to the settings as it goes.
    CConnectionHistoryManager::Reset();
}

} // namespace rdgui
