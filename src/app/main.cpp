// rondelmark: the desktop application, a Qt application whose launch stages the application
// delegate runs. Started without the agent role it runs the network side in its own process,
// online until SIGINT or SIGTERM, with the interface's end of the IPC link joined to it
// in-process (and makes the outgoing connection that the user default "ConnectTo" names); as an
// agent it connects to the service. Either way it then shuts everything down again in order.
// Without a display it runs offscreen. The terminal shows the log's path, this computer's ID, each
// change between online and offline, each partner that connects, logs in, is refused or leaves,
// and the end of the outgoing connection's login and session; the stop's line is the last.
#include "app/CommandLine.h"
#include "clipboard/ClipboardDataProviderImplLinux.h"
#include "clipboard/ClipboardSnapshotImplLinux.h"
#include "clipboard/PasteboardProviderController.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/ProcessEnvironment.h"
#include "core/TextConversion.h"
#include "core/VersionString.h"
#include "gui/shell/AppDelegate.h"
#include "gui/shell/CMain.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/IApplicationShell.h"
#include "gui/shell/StartupConnection.h"
#include "gui/shell/TerminalReports.h"
#include "ipc/CIOService.h"
#include "ipc/RDProcessLock.h"
#include "platform/SignalFd.h"
#include "platform/XDisplayCheck.h"
#include "platform/UserDefaults.h"
#include "session/RDCrashReporterInformation.h"
#include "screen/RDWallpaper.h"
#include "settings/RDUserDefaults.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/ProtocolParser.h"
#include "ui/kit/IDialogViews.h"
#include "ui/qt/meetings/InviteParticipantsController.h"
#include "ui/qt/account/AccountPictureCache.h"
#include "ui/qt/shell/CustomModuleProperties.h"
#include "ui/qt/shell/CustomisedEditionRegistration.h"
#include "ui/qt/shell/QtAppDelegateBridge.h"
#include "ui/qt/shell/QtApplicationRun.h"
#include "ui/qt/kit/PasteboardDownloadController.h"
#include "ui/qt/kit/ProcessActivityManager.h"
#include "ui/qt/kit/QtDialogViews.h"
#include "ui/qt/kit/RDNotificationCenter.h"
#include "ui/qt/kit/WebEngineHostedWebView.h"
#include "ui/qt/browser/CloudStorageWebView.h"
#include "ui/qt/files/QtFileTransferProgressDialog.h"
#include "ui/qt/files/QtFiletransferLogWindowRegistration.h"
#include "ui/qt/files/QtFiletransferWindowRegistration.h"
#include "ui/files/IFileTransferWindowView.h"
#include "ui/qt/shell/QtApplicationShell.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/kit/QtPasteboard.h"
#include "ui/qt/remote/QtClientDisplaySizesRegistration.h"
#include "ui/qt/remote/QtClientWindowRegistration.h"
#include "ui/qt/remote/QtControlPanelRegistration.h"
#include "ui/qt/sessionwidgets/QtMarkerLabelRegistration.h"
#include "ui/qt/sessionwidgets/QtWhiteboardRegistration.h"
#include "ui/qt/widgets/QtAudioConferenceWidgetRegistration.h"
#include "ui/qt/widgets/QtBackMonitorWidgetRegistration.h"
#include "ui/qt/widgets/QtChatWidgetRegistration.h"
#include "ui/qt/widgets/QtFileShareWidgetRegistration.h"
#include "ui/qt/widgets/QtSessionListWidgetRegistration.h"
#include "ui/qt/widgets/QtVideoWidgetRegistration.h"
#include "ui/qt/widgets/QtWidgetFrameRegistration.h"
#include "ui/qt/remote/QtConnectionInfoWindowFactory.h"
#include "gui/widgets/SidePanelWidgetManager.h"
#include "ui/qt/shell/QtMainWindowView.h"
#include "ui/qt/kit/QtChooseDialog.h"
#include "ui/qt/preferences/QtPreferencesWindow.h"
#include "ui/qt/kit/QtRemoteInputKeeper.h"
#include "ui/qt/kit/QtSignalNotifier.h"

#include <boost/format.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {


bool Named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

// A QApplication on a display platform without a display aborts; with none named, and no platform
// chosen by the user, the interface runs offscreen.
bool ChooseOffscreenWithoutDisplay()
{
    if (Named("DISPLAY") || Named("WAYLAND_DISPLAY") || Named("QT_QPA_PLATFORM"))
        return false;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}

// The user's settings, read from the log's settings and the command line before the log starts.
void PrepareUserSettings()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    rdgui::ApplyCommandLineToUserSettings(*settings);
    rdhelper::CLogging& logging = rdhelper::CLogging::Instance();
    settings->ConnectLogging();
    logging.SetLogLevel(settings->GetInt(rdhelper::Settings::kLogLevel));
    logging.SetMaxLogFileSize(
        rdhelper::CLogging::MaxLogFileSizeFromMiB(settings->GetInt(rdhelper::Settings::kMaxLogFileSize)));
}

// The termination signals, SIGQUIT, and SIGUSR1, which aborts.
std::vector<int> QuitSignals()
{
    std::vector<int> quit = rdplatform::SignalFd::TerminationSignals();
    quit.insert(quit.end(), {SIGQUIT, SIGUSR1});
    return quit;
}

void LogEdition()
{
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"rondelmark: edition %1%, module from arguments %2%") %
                                         rdhelper::GetModuleType() % rdhelper::ModuleFromArguments());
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
        rdhelper::SetModuleType(rdgui::AppDelegate::kEdition);
        std::printf("rondelmark %s\n", rdhelper::WStringToUtf8(rdhelper::GetVersionString()).c_str());
        return 0;
    case rdapp::CommandLine::Action::Refuse:
        return 2;
    case rdapp::CommandLine::Action::Run:
        break;
    }

    // Before any thread exists, so that every thread inherits the mask: the loop reads the
    // signals from a descriptor, and the stop's second signal is waited for by a thread.
    rdplatform::SignalFd::BlockSignals(QuitSignals());
    std::vector<const char*> arguments;
    for (const std::string& argument : commandLine.arguments)
        arguments.push_back(argument.c_str());
    rdplatform::UserDefaults::Standard().RegisterArguments(int(arguments.size()), arguments.data());
    rdhelper::SetModuleType(rdgui::AppDelegate::Edition());
    const bool agent = rdhelper::IsAgentProcess();
    const bool offscreen = ChooseOffscreenWithoutDisplay();
    // Qt aborts on an X display it cannot open, with a hint about reinstalling; the person is told
    // which display it was instead, and the log says so too.
    if (!offscreen && !Named("QT_QPA_PLATFORM") && !Named("WAYLAND_DISPLAY") &&
        !rdplatform::XDisplayOpens(std::getenv("DISPLAY"))) {
        const std::string line =
            std::string("rondelmark: the X display ") + std::getenv("DISPLAY") +
            " cannot be opened; start the program on a running display, or without DISPLAY to run it offscreen";
        rdhelper::CLogging::Instance().SetState(true);
        RD_LOG(rdhelper::LogLevel::Error, rdhelper::Utf8ToWString(line));
        rdgui::SayLogFile();
        std::fprintf(stderr, "%s\n", line.c_str());
        rdhelper::CLogging::Instance().SetState(false);
        return 1;
    }

    int exitCode = 0;
    {
        const rdgui::QtApplicationRun application(argv[0]);
        // The person is told at once: without a display no window shows, and a partner who logs in
        // gets no screen.
        if (offscreen) {
            RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: no display is named; the interface runs offscreen");
            std::fputs("rondelmark: no display is named (DISPLAY is not set), so no window is shown and partners "
                       "cannot be shown this screen\n",
                       stderr);
        }
        rdhelper::CLogging& logging = rdhelper::CLogging::Instance();
        rdhelper::CIOService::GetIOService();

        const auto shell = std::make_shared<rdgui::QtApplicationShell>();
        rdgui::QtMainWindowView::Register();
        rdgui::WebEngineHostedWebView::Register();
        rdgui::CloudStorage::CloudFilePickerWindowFactory::Register(rdgui::CloudStorage::CloudStoragePickerSettings::Product());
        rdgui::RegisterCustomisedEditionViews();
        rdgui::RegisterQtClientWindow();
        rdgui::RegisterQtControlPanel();
        rdgui::RegisterQtClientDisplaySizes();
        // The sessions and their windows reach the side-panel widgets through the widget manager.
        rdgui::CWidgetManager::SetInstance(rdgui::SidePanelWidgetManager::GetInstance());
        rdgui::RegisterQtVideoWidgets();
        rdgui::RegisterQtAudioConferenceWidgets();
        rdgui::RegisterQtBackMonitorWidgets();
        rdgui::RegisterQtWhiteboardWidget();
        rdgui::RegisterQtChatWidget();
        rdgui::RegisterQtFileShareWidget();
        rdgui::RegisterQtSessionListWidgets();
        // Invitations show in the invite dialog, which hands them to the mail program.
        rdgui::InviteParticipantsController::Register();
        rdgui::RegisterQtMarkerLabels();
        rdgui::RegisterQtWidgetFrames();
        rdgui::RegisterQtConnectionInfoWindows();
        rdgui::QtPreferencesWindow::Register();
        rdgui::QtChooseDialog::Register();
        // The menus, dialogs and the preferences window are kept from remote input as the main
        // window keeps itself.
        const rdgui::QtRemoteInputKeeper remoteInputKeeper;
        shell->SetQuitOnLastWindowClosed(false);
        // Registered before the stages: a notification that a second start sends while this one
        // still builds its back end then waits for the loop instead of running on the I/O thread.
        const auto mainThreadLoop = std::make_shared<rdgui::QtMainThreadLoop>();
        rdgui::CMainThreadCall::SetLoop(mainThreadLoop);
        // The back end's events reach the windows as notifications (a changed account picture,
        // say) only through this bridge.
        const rdgui::RDNotificationCenter eventNotifications(nullptr);
        // The account pictures' cache ends with the back end, while its I/O service still runs.
        rdgui::CMain::SetInterfaceShutDown([] { rdgui::AccountPictureCache::ShutdownInstance(); });
        // The clipboard synchronisation reads and writes the desktop's clipboard through Qt's.
        const rdgui::QtPasteboardRegistration pasteboard;
        rddatatransceiver::ClipboardSnapshotImplLinux::Register();
        // A partner's clipboard is offered there as promises that a paste fulfils.
        rddatatransceiver::ClipboardDataProviderImplLinux::Register();
        // The partner's files that a file manager pastes download in this window.
        rdgui::PasteboardDownloadController downloadWindow;
        downloadWindow.registerAsDownloadWindow();
        // One process activity spans the sessions, from the first's start to the last's end.
        const rdgui::ProcessActivityManager processActivity;
        rdgui::IDialogViews::Register(std::make_shared<rdgui::QtDialogViews>());
        rdgui::IFileTransferProcessDialogViewFactory::Set(
            std::make_shared<rdgui::QtFileTransferProgressDialogFactory>());
        rdgui::RegisterQtFiletransferWindow();
        rdgui::RegisterQtFiletransferLogWindow();

        std::unique_ptr<rdgui::AppDelegate> delegate;
        std::unique_ptr<rdgui::QtAppDelegateBridge> delegateInterface;
        const auto quitSignals = std::make_shared<rdplatform::SignalFd>(QuitSignals());
        std::unique_ptr<rdgui::QtSignalNotifier> notifier;
        std::unique_ptr<rdgui::StartupConnection> connection;
        bool stopping = false;
        // The verifier written for the desktop process is emptied again at the end.
        bool verifierPublished = false;
        // Each new session password of the run is published (and told) as the first was.
        std::shared_ptr<void> passwordFollower;

        rdgui::AppDelegate::Hooks hooks;
        hooks.registerSignalsHandler = [&] {
            if (!quitSignals->IsOpen()) {
                std::fputs("rondelmark: the stop quitSignals cannot be read; stop it with SIGKILL\n", stderr);
                return;
            }
            notifier = std::make_unique<rdgui::QtSignalNotifier>(quitSignals, [&](int signal) {
                if (signal == SIGUSR1)
                    delegate->ReceivedSignal(signal);
                if (stopping)
                    rdgui::EndAtOnceForSignal(signal);
                stopping = true;
                if (agent)
                    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"rondelmark: signal %1%, ending") % signal);
                else
                    rdgui::ReportStopSignal(signal);
                // Emptied before a second signal can end the stop at once: that exit would leave the
                // verifier in the user's file. No partner logs in while the program goes offline.
                if (std::exchange(verifierPublished, false))
                    rdgui::PublishSessionVerifier(rdshared::UserSettingsInstance.Get(), false);
                rdgui::EndAtOnceOnSecondSignal();
                // Its line in the system log, then the quit without confirmation.
                delegate->ReceivedSignal(signal);
            });
        };
        hooks.otherInstanceFound = [](const RDProcessLock& userLock) {
            std::fprintf(stderr,
                         "rondelmark: another instance runs for this user (it holds %s); stop it first, or give this "
                         "one its own XDG_RUNTIME_DIR, XDG_CONFIG_HOME and XDG_STATE_HOME\n",
                         userLock.lockName().c_str());
        };
        hooks.makeMain = [&](rdgui::CMain::Hooks mainHooks) {
            mainHooks.makeMainThreadLoop = [mainThreadLoop] { return mainThreadLoop; };
            mainHooks.userSettingsReady = PrepareUserSettings;
            mainHooks.loggingReady = [&] {
                // The network side's start-up starts the log of a stand-alone process.
                if (agent) {
                    LogEdition();
                    rdgui::SayLogFile();
                }
            };
            mainHooks.beforeNetworkStart = [&] {
                return rdgui::PrepareNetworkStart(commandLine.arguments, *rdshared::UserSettingsInstance.Get());
            };
            mainHooks.afterNetworkStart = [](bool started) {
                LogEdition();
                rdgui::SayLogFile();
                rdgui::ReportNetworkStart(started);
            };
            mainHooks.sessionPasswordReady = [&] {
                // Nothing is published once the stop has begun: a second signal would leave it.
                if (stopping)
                    return;
                // The desktop process the service starts in an agent's session reads the verifier
                // from the same user's file; an agent has no terminal to tell.
                if (agent)
                    rdgui::PublishSessionVerifier(rdshared::UserSettingsInstance.Get(), true);
                else
                    rdgui::ReportSessionPassword(rdshared::UserSettingsInstance.Get());
                verifierPublished = true;
                passwordFollower = rdgui::FollowSessionPassword(
                    rdshared::UserSettingsInstance.Get(), [&] { return verifierPublished && !stopping; }, !agent);
            };
            return std::make_shared<rdgui::CMain>(std::move(mainHooks));
        };
        hooks.hasCustomProperties = rdgui::HasCustomModuleProperties;
        hooks.customDisclaimer = rdgui::CustomModuleDisclaimer;
        hooks.launched = [&] {
            // An agent answers the desktop process's visibility question over its link to the service.
            connection = std::make_unique<rdgui::StartupConnection>();
            // A connection of the command line that fails ends the run, as a stop would, with 1.
            connection->SetRequestFailed([&] {
                rdgui::CMainThreadCall::RunOrPost([&] {
                    if (!stopping && delegate)
                        delegate->RequestTerminate(1);
                });
            });
            connection->Start(rdgui::InterProcessGUIInstance.Get());
        };
        hooks.willTerminate = [&] {
            if (connection)
                connection->Stop();
            passwordFollower.reset();
            if (verifierPublished)
                rdgui::PublishSessionVerifier(rdshared::UserSettingsInstance.Get(), false);
            if (!agent)
                rdgui::EndNetworkReports();
        };
        hooks.mainWindowMade = [&](const std::shared_ptr<rdgui::IMainWindowView>& view) {
            if (delegateInterface)
                delegateInterface->MainWindowMade(view);
        };
        hooks.resetSharedInstances = [] { rdgui::CustomModuleProperties::resetSharedInstance(); };

        delegate = std::make_unique<rdgui::AppDelegate>(*shell, std::move(hooks));
        delegateInterface = std::make_unique<rdgui::QtAppDelegateBridge>(*delegate);
        delegate->Init();
        delegate->WillFinishLaunching();
        // The URL the program was opened with arrives while it finishes launching.
        delegate->OpenURL(commandLine.url);
        shell->PostToLoop([&] { delegate->DidFinishLaunching(); });
        shell->Run();
        exitCode = delegate->ExitStatus();

        delegate->WillTerminate();
        // A paste from now on gets nothing of a partner's clipboard: its sessions are ending.
        rddatatransceiver::PasteboardProviderController::SharedInstance().Shutdown();
        connection.reset();
        // A second instance made no settings and touched no desktop.
        if (const auto settings = rdshared::UserSettingsInstance.Get())
            RDWallpaper::RestoreForApplication(settings);
        rdclientbase::RDCrashReporterInformation::setShutDownCrashReporterInfo();
        notifier.reset();
        delegateInterface.reset();
        delegate.reset();
        rdgui::QtPreferencesWindow::Unregister();
        rdgui::RegisterChooseDialogMaker({});
        // The widget classes go while the application still exists.
        rdgui::UnregisterQtBackMonitorWidgets();
        rdgui::UnregisterQtWhiteboardWidget();
        rdgui::UnregisterQtChatWidget();
        rdgui::UnregisterQtFileShareWidget();
        rdgui::UnregisterQtAudioConferenceWidgets();
        rdgui::UnregisterQtVideoWidgets();
        rdgui::UnregisterQtWidgetFrames();
        rdgui::UnregisterQtConnectionInfoWindows();
        rdgui::CWidgetManager::SetInstance(nullptr);
        rdgui::SidePanelWidgetManager::ResetInstance();
        rdgui::IMainWindowView::RegisterFactory({});
        rdgui::IDialogViews::Register(nullptr);
        rddatatransceiver::ClipboardDataProviderImplLinux::Unregister();
        rdgui::IFileTransferProcessDialogViewFactory::Set(nullptr);
        rdgui::IFileTransferWindowFactory::Set(nullptr);
        rdgui::RegisterQtFiletransferLogWindow(false);
        rdgui::EndCustomisedEditionViews();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdhelper::RDUserDefaults::resetRDUserDefaults();
        rdshared::UserSettingsInstance.Reset();
        logging.StopRotation();
        rdhelper::CIOService::StopOnce();
        rdhelper::CIOService::DestroyOnce();
        // The last line: the I/O threads that might still log have ended.
        RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: shutting down");
        logging.SetState(false);
    }
    return exitCode;
}
