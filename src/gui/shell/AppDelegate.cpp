#include "gui/shell/AppDelegate.h"
#include "gui/shell/RunningSessionShutdownHandler.h"

#include "gui/widgets/DummyThread.h"

#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/PlatformWrappers.h"
#include "core/ProcessEnvironment.h"
#include "core/TextConversion.h"
#include "gui/shell/UserSettingsGUI.h"
#include "gui/shell/AppDelegateStatusItem.h"
#include "gui/shell/CMain.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/CustomConfigurationUpdaterGUI.h"
#include "gui/shell/DistributedNotifications.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/IApplicationShell.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/SRPPasswordWrapper.h"
#include "ipc/CIOService.h"
#include "ipc/LaunchJobPaths.h"
#include "ipc/RDProcessLock.h"
#include "platform/CrashTextHandler.h"
#include "session/ClientSettingsKeys.h"
#include "session/RDCrashReporterInformation.h"
#include "screen/RDWallpaper.h"
#include "settings/KeyValueObservable.h"
#include "settings/RDUserDefaults.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/shell/DisclaimerDialog.h"
#include "ui/shell/IMainWindowView.h"
#include "ui/shell/MainWindowController.h"
#include "ui/shell/MainWindowControllerServices.h"
#include "ui/kit/ConnectURLParser.h"
#include "ui/kit/ProtocolParser.h"
#include "ui/kit/ProtocolParserDummy.h"
#include "ui/kit/URLStarterBridge.h"
#include "ui/preferences/PreferenceController.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace rdgui {

namespace {

// A lock that could not be taken because its file could not even be opened says nothing about
// another instance.
bool LockHeldElsewhere(const RDProcessLock& lock) { return !lock.isLocked() && lock.lockFile() >= 0; }

} // namespace

AppDelegate::AppDelegate(IApplicationShell& shell) : AppDelegate(shell, Hooks{}) {}

// The two user defaults that change the status item's image.
class AppDelegate::StatusImageObserver : public rdhelper::IKeyValueObserver {
public:
    explicit StatusImageObserver(AppDelegate& delegate) : m_delegate(delegate) {}
    void ObserveValueForKeyPath(const std::wstring& keyPath, const rdhelper::KeyValueObservable&) override
    {
        if (AppDelegateStatusItem::ChangesMenuBarItemImage(keyPath))
            m_delegate.UpdateMenuBarItemImage();
    }

    std::weak_ptr<rdhelper::RDUserDefaults> observed;

private:
    AppDelegate& m_delegate;
};

namespace {

ShutdownControl::Actions WithTerminate(ShutdownControl::Actions actions, std::function<void()> terminate)
{
    actions.terminate = std::move(terminate);
    return actions;
}

} // namespace

AppDelegate::AppDelegate(IApplicationShell& shell, Hooks hooks)
    : m_shell(shell), m_hooks(std::move(hooks)),
      m_shutdown(WithTerminate(m_hooks.shutdownActions, [this] { Terminate(); }))
{
}

AppDelegate::~AppDelegate() { WillTerminate(); }

void AppDelegate::Init()
{
    m_agent = rdhelper::IsAgentProcess();
    if (m_agent) {
        m_protocolParser = ProtocolParser::parser();
        m_protocolParser->registerURLProtocolParser(std::make_shared<ConnectURLParserClass>());
        ServeNotifications();
        m_urlStarterBridge = URLStarterBridge::urlStarterBridgeWithCallback(
            [parser = std::weak_ptr<ProtocolParser>(m_protocolParser)](const std::string& url) {
                if (const auto running = parser.lock())
                    running->handleUrl(url);
            });
    }
    ObserveStatusImageDefaults();
    m_shutdown.RegisterShutdownConfirmationHandler(std::make_shared<RunningSessionShutdownHandler>());
    m_shutdown.AskForConfirmation();
    m_shouldShowNearbyDebugWindow = false;
    m_inSetup = false;
    m_shouldRestart = false;
}

uint32_t AppDelegate::Edition()
{
    if (rdhelper::ModuleFromArguments() != kHostEdition)
        return kEdition;
    std::error_code error;
    return std::filesystem::is_regular_file(rdhelper::LaunchJobPaths::ServiceDaemonPath(), error) ? kHostEdition
                                                                                                : kEdition;
}

void AppDelegate::WillFinishLaunching()
{
    // A crash from here on leaves the program's description on stderr.
    rdplatform::installCrashTextHandler();
    rdclientbase::RDCrashReporterInformation::setDefaultCrashReporterInfo();
    // The configuration is brought up to date before anything reads it.
    UpdateCustomConfigurationAtStartup();
    rdhelper::SetModuleType(HasCustomProperties() ? kCustomisedEdition : Edition());
    if (m_hooks.registerSignalsHandler)
        m_hooks.registerSignalsHandler();
    m_sessionLock = RDProcessLock::userLock();
    if (!m_agent && !m_sessionLock->isLocked() && m_sessionLock->lockFile() < 0)
        std::fprintf(stderr, "rondelmark: cannot open the instance lock %s; a second instance would not be refused\n",
                     m_sessionLock->lockName().c_str());
    // The previous version's settings are imported by the settings storage on its first use.
    ContinueApplicationLaunch(L"");
}

bool AppDelegate::SingleInstanceTest()
{
    if (!m_sessionLock)
        m_sessionLock = RDProcessLock::userLock();
    // The machine-wide lock guards only the test itself; its file goes again with it.
    const std::unique_ptr<RDProcessLock> machineLock = RDProcessLock::globalLock();
    return !LockHeldElsewhere(*m_sessionLock) && !LockHeldElsewhere(*machineLock);
}

void AppDelegate::ServeNotifications()
{
    if (DistributedNotifications::Shared())
        return;
    m_notifications = DistributedNotifications::Listen(*rdhelper::CIOService::GetIOService());
    DistributedNotifications::SetShared(m_notifications);
}

void AppDelegate::ContinueApplicationLaunch(const std::wstring& password)
{
    if (!m_agent) {
        if (!SingleInstanceTest()) {
            std::puts(kAlreadyRunning);
            std::fflush(stdout);
            rdhelper::SysLogCritical(rdhelper::Utf8ToWString(kAlreadyRunning));
            if (m_hooks.otherInstanceFound)
                m_hooks.otherInstanceFound(*m_sessionLock);
            DistributedNotifications::Post(DistributedNotifications::kComeToForeground);
            m_protocolParserDummy = ProtocolParserDummy::parserDummy();
            m_shouldRestart = true;
            if (!password.empty())
                RequestTerminate(1);
            return;
        }
        DummyThread::Start();
        m_protocolParser = ProtocolParser::parser();
        m_protocolParser->registerURLProtocolParser(std::make_shared<ConnectURLParserClass>());
        ServeNotifications();
    }

    CMain::Hooks delegateHooks;
    delegateHooks.setAccount = [this](std::shared_ptr<AccountWrapper> account) { SetAccount(std::move(account)); };
    delegateHooks.requestTerminate = [this](int status) { RequestTerminate(status); };
    m_main = m_hooks.makeMain ? m_hooks.makeMain(delegateHooks) : std::make_shared<CMain>(delegateHooks);
    if (!m_main->Start()) {
        RequestTerminate(1);
        return;
    }

    auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    defaults->registerSettingsObservers();

    for (const char* pane : {"PreferencesGeneralOVPQViewController", "PreferencesAudioConferencingViewController",
                             "PreferencesVideoViewController"})
        PreferenceController::registerClass(pane);

    // A customised edition's disclaimer must be accepted before the program runs.
    if (HasCustomProperties() && m_hooks.customDisclaimer) {
        const std::wstring disclaimer = m_hooks.customDisclaimer();
        if (!disclaimer.empty() && !ShowDisclaimerWithText(disclaimer)) {
            RD_LOG(rdhelper::LogLevel::Info, L"AppDelegate: the disclaimer was declined; ending");
            RequestTerminate(0);
            return;
        }
    }

    // A password handed over at launch becomes the personal one, kept only as its verifier.
    if (!password.empty())
        SRPPasswordWrapper::storeSRPPassword(password, rdclientbase::ClientSettingsKeys::kPermanentPassword);

    CMain::EnforcePasswordSecurityOfAgent(m_agent);

    if (const auto link = InterProcessGUIInstance.Get())
        link->EnableCommandProcessing(true);

    if (const auto notifications = DistributedNotifications::Shared())
        m_comeToForegroundObserver = notifications->AddObserver(
            DistributedNotifications::kComeToForeground,
            [this](const std::string&, const DistributedNotifications::UserInfo&) { ComeToForeground(); });

    RDWallpaper::RestoreForApplication(rdshared::UserSettingsInstance.Get());
    UpdateMenuBarItemImage();

    // An agent shows its main window only when asked to at the last run; a stand-alone process
    // always does. Once shown, the request is used up.
    m_showMainWindow = !m_agent || defaults->boolForKey(UserSettingsGUI::kShowMainWindowDuringNextStartup);
    if (m_showMainWindow)
        defaults->setBool(false, UserSettingsGUI::kShowMainWindowDuringNextStartup);
}

void AppDelegate::DidFinishLaunching()
{
    if (m_terminating)
        return;
    if (!m_agent && m_shouldRestart) {
        if (m_protocolParserDummy && m_protocolParserDummy->hasURL())
            URLStarterBridge::sendURL(m_protocolParserDummy->url());
        RequestTerminate(1);
        return;
    }
    m_finishedLaunching = true;
    MakeMainWindow();
    RD_LOG(rdhelper::LogLevel::Info, kFinishedLaunchingLine);
    if (m_hooks.launched)
        m_hooks.launched();
}

void AppDelegate::OpenURL(const std::string& url)
{
    // The process's URL event: the catcher of a second instance records it, the parser of a first
    // one hands it to the parser class that takes it.
    if (!url.empty())
        URLEvents::Deliver(url);
}

void AppDelegate::MakeMainWindow()
{
    const auto logic = MainWindowInstance.Get();
    if (!logic || m_windowController)
        return;
    // The full edition's window also connects to partners.
    constexpr uint32_t kFullModule = 1;
    const auto view = IMainWindowView::Make(rdhelper::ModuleFromArguments() == kFullModule);
    if (!view) {
        RD_LOG(rdhelper::LogLevel::Info, L"AppDelegate: no main window on this display");
        return;
    }
    auto services =
        WithBackEndServices(MainWindowControllerBase::RegisteredServices(), [this] { return m_terminating; });
    if (rdhelper::ModuleFromArguments() == kFullModule)
        m_windowController = std::make_shared<MainWindowController>(view, std::move(services));
    else {
        auto ovServices = WithBackEndOVServices(MainWindowOVController::RegisteredServices(), [this] { Shutdown(); });
        // The header's preferences button opens what the menus' item opens.
        ovServices.showPreferences = [this] { ShowPreferences(); };
        m_windowController =
            std::make_shared<MainWindowOVController>(view, std::move(services), std::move(ovServices));
    }
    m_windowController->SetQuitHandler([this] { ExitRondelmark(); });
    if (m_hooks.mainWindowMade)
        m_hooks.mainWindowMade(view);
    logic->SetMainWindowController(m_windowController.get());
    if (m_showMainWindow)
        logic->ShowWindow();
}

void AppDelegate::EndMainWindow()
{
    if (const auto logic = MainWindowInstance.Get()) {
        logic->UnregisterGuiStates();
        if (logic->GetMainWindowController() == m_windowController.get())
            logic->SetMainWindowController(nullptr);
    }
    m_windowController.reset();
}

void AppDelegate::ComeToForeground()
{
    RD_LOG(rdhelper::LogLevel::Info, L"AppDelegate: another start asks this instance to come to the front");
    if (m_windowController)
        m_windowController->BringToFront();
}

void AppDelegate::SetAccount(std::shared_ptr<AccountWrapper> account) { m_account = std::move(account); }

void AppDelegate::ChatMessageReceived(bool applicationActive, bool notifyUser)
{
    if (m_dockTile)
        AppDelegateStatusItem::ChatMessageReceived(*m_dockTile, applicationActive, notifyUser);
}

void AppDelegate::ClearDockBadge()
{
    if (m_dockTile)
        AppDelegateStatusItem::ClearBadge(*m_dockTile);
}

void AppDelegate::ObserveStatusImageDefaults()
{
    if (m_statusImageObserver)
        return;
    m_statusImageObserver = std::make_shared<StatusImageObserver>(*this);
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    m_statusImageObserver->observed = defaults;
    defaults->addObserver(m_statusImageObserver, AppDelegateStatusItem::kMonochromeIconKey);
    defaults->addObserver(m_statusImageObserver, AppDelegateStatusItem::kTrayStateKey);
}

void AppDelegate::StopObservingStatusImageDefaults()
{
    if (!m_statusImageObserver)
        return;
    if (const auto defaults = m_statusImageObserver->observed.lock()) {
        defaults->removeObserver(m_statusImageObserver.get(), AppDelegateStatusItem::kMonochromeIconKey);
        defaults->removeObserver(m_statusImageObserver.get(), AppDelegateStatusItem::kTrayStateKey);
    }
    m_statusImageObserver.reset();
}

void AppDelegate::SetStatusItem(std::shared_ptr<IStatusItem> item)
{
    const std::lock_guard lock(m_statusItemLock);
    m_statusItem = std::move(item);
}

bool AppDelegate::IsStatusItemVisible() const
{
    const std::lock_guard lock(m_statusItemLock);
    return m_statusItem != nullptr;
}

void AppDelegate::UpdateMenuBarItemImage()
{
    std::weak_ptr<IStatusItem> item;
    {
        const std::lock_guard lock(m_statusItemLock);
        item = m_statusItem;
    }
    if (item.expired())
        return;
    const StatusItemImages images = AppDelegateStatusItem::MenuBarItemImages(
        rdhelper::RDUserDefaults::rdUserDefaults()->boolForKey(AppDelegateStatusItem::kMonochromeIconKey));
    CMainThreadCall::RunOrPost([item, images] {
        if (const auto shown = item.lock())
            shown->SetImages(images);
    });
}

void AppDelegate::ApplicationDidBecomeActive(MainWindowState window)
{
    AppDelegateActivation::DidBecomeActive(m_windowController.get(), m_dockTile.get(), window, m_agent);
}

bool AppDelegate::ApplicationShouldHandleReopen(MainWindowState window)
{
    return AppDelegateActivation::ShouldHandleReopen(m_windowController.get(), m_dockTile.get(), window);
}

void AppDelegate::RegisterURLProtocolParser(std::shared_ptr<const IURLProtocolParserClass> parserClass)
{
    if (m_protocolParser)
        m_protocolParser->registerURLProtocolParser(std::move(parserClass));
}

void AppDelegate::UnregisterURLProtocolParser(const std::shared_ptr<const IURLProtocolParserClass>& parserClass)
{
    if (m_protocolParser)
        m_protocolParser->unregisterURLProtocolParser(parserClass);
}

void AppDelegate::ShowMainWindow()
{
    if (m_windowController)
        m_windowController->ShowWindow();
}

void AppDelegate::ShowPreferences() { PreferenceController::sharedInstance()->show(); }

bool AppDelegate::HasCustomProperties() const { return m_hooks.hasCustomProperties && m_hooks.hasCustomProperties(); }

void AppDelegate::RequestTerminate(int status)
{
    if (m_terminating)
        return;
    m_terminating = true;
    m_exitStatus = status;
    m_shell.Terminate(status);
}

void AppDelegate::Terminate()
{
    if (ApplicationShouldTerminate())
        RequestTerminate(0);
}

bool AppDelegate::ApplicationShouldTerminate()
{
    if (!m_shutdown.ShouldTerminate())
        return false;
    RD_LOG(rdhelper::LogLevel::Info, L"applicationShouldTerminate");
    return true;
}

void AppDelegate::WillTerminate()
{
    if (m_main)
        RD_LOG(rdhelper::LogLevel::Info, L"applicationWillTerminate");
    m_shutdown.MarkTerminating();
    if (m_comeToForegroundObserver != 0) {
        if (const auto notifications = DistributedNotifications::Shared())
            notifications->RemoveObserver(m_comeToForegroundObserver);
        m_comeToForegroundObserver = 0;
    }
    m_urlStarterBridge.reset();
    // Served on the I/O service, which a stand-alone network side takes down with it.
    if (m_notifications) {
        m_notifications->Stop();
        if (DistributedNotifications::Shared() == m_notifications)
            DistributedNotifications::SetShared(nullptr);
        m_notifications.reset();
    }
    if (m_main && m_hooks.willTerminate)
        m_hooks.willTerminate();
    EndMainWindow();
    // The account's requests wait on the I/O service, which the shut-down ends.
    m_account.reset();
    if (m_main) {
        CMain::ShutDown();
        CMain::Terminate();
    }
    m_main.reset();
    PreferenceController::resetSharedInstance();
    StopObservingStatusImageDefaults();
    SetStatusItem(nullptr);
    m_dockTile.reset();
    m_protocolParser.reset();
    m_protocolParserDummy.reset();
    if (m_hooks.resetSharedInstances)
        m_hooks.resetSharedInstances();
    m_sessionLock.reset();
}

} // namespace rdgui
