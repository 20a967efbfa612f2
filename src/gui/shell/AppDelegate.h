// The application delegate of the GUI process: the launch stages that the program entry runs in
// this order (Init, WillFinishLaunching, which runs ContinueApplicationLaunch, then
// DidFinishLaunching from the running loop), the single-instance test with the hand-over of a URL
// that a second instance was opened with, and the requests that end the process in order. It
// reaches the application's loop only through IApplicationShell, so it runs without a GUI
// toolkit in tests. Once launched it makes the main window through the registered view factory.
// Every member runs on the main thread.
#pragma once

#include "gui/shell/AppDelegateActivation.h"
#include "gui/shell/CMain.h"
#include "gui/shell/ShutdownControl.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class RDProcessLock;

namespace rdgui {

class AccountWrapper;
class DistributedNotifications;
class IDockTile;
class IApplicationShell;
class IMainWindowView;
class IStatusItem;
class IURLProtocolParserClass;
class MainWindowController;
class ProtocolParser;
class ProtocolParserDummy;
class URLStarterBridge;

class AppDelegate {
public:
    static constexpr const char* kAlreadyRunning = "A Rondelmark instance is already running.";
    // The quick-support edition, and its customised form when a custom configuration is in place.
    static constexpr uint32_t kEdition = 2;
    static constexpr uint32_t kCustomisedEdition = 3;
    // The host edition, an installed one: its units start it with "-Module Host", and only it
    // records incoming sessions where the machine settings ask.
    static constexpr uint32_t kHostEdition = 4;
    // kHostEdition where the command line names the host edition and the product's service unit
    // is installed on this machine (below RONDELMARK_ROOT); otherwise kEdition.
    static uint32_t Edition();

    struct Hooks {
        // Makes the start-up object from the delegate's hooks (the account, the terminate
        // request), to which it may add its own; empty makes a CMain with those alone.
        std::function<std::shared_ptr<CMain>(CMain::Hooks delegateHooks)> makeMain;
        // Runs after the stand-alone single-instance test found another instance: the lines for
        // the terminal beyond the fixed one (the lock's name).
        std::function<void(const RDProcessLock& userLock)> otherInstanceFound;
        // Installs the handler of the termination signals (in WillFinishLaunching).
        std::function<void()> registerSignalsHandler;
        // Runs at the end of DidFinishLaunching of a first instance (the terminal's lines of a
        // process that runs now).
        std::function<void()> launched;
        // Runs in WillTerminate before the back end goes (what start-up's hooks began).
        std::function<void()> willTerminate;
        // Runs in WillTerminate once the back end has gone, before the session lock is released:
        // the process-wide shared objects of the interface.
        std::function<void()> resetSharedInstances;
        // What the quit does beyond this process's loop; terminate is the delegate's own.
        ShutdownControl::Actions shutdownActions;
        // The interface's custom module properties: whether a usable custom configuration is in
        // place (after its update), and its disclaimer (empty: none). Empty functions: none.
        std::function<bool()> hasCustomProperties;
        std::function<std::wstring()> customDisclaimer;
        // Runs once the main window's view is made, before it is shown (the interface gives the
        // delegate the window's dock tile here).
        std::function<void(const std::shared_ptr<IMainWindowView>& view)> mainWindowMade;
    };

    // The line that says the process now runs (level Info).
    static constexpr const wchar_t* kFinishedLaunchingLine = L"AppDelegate: finished launching";

    explicit AppDelegate(IApplicationShell& shell);
    AppDelegate(IApplicationShell& shell, Hooks hooks);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The set-up before the launch stages. An agent makes its URL parser, serves the user's
    // notifications and receives the URLs that second instances hand over.
    void Init();
    // Takes the per-user lock and continues the launch without a password.
    void WillFinishLaunching();
    // The single-instance test, then the back end (CMain::Start) and the objects of a running
    // process. A non-empty password is stored for a first instance; a second instance given one
    // ends at once.
    void ContinueApplicationLaunch(const std::wstring& password);
    // A second instance hands over its URL and ends; a first one now runs.
    void DidFinishLaunching();

    // A URL the process was opened with (the command line's): caught for the hand-over in a
    // second instance, else handled.
    void OpenURL(const std::string& url);

    // Ends the process in order with the status, once: the first request's status holds.
    void RequestTerminate(int status);
    // The user's quit ("terminate:"): ends the loop with status 0 when ApplicationShouldTerminate
    // allows it.
    void Terminate();
    // Whether the quit may go ahead (the confirmation handlers); logged when it may.
    bool ApplicationShouldTerminate();

    // The quit of the menu, of the service, of a signal (see ShutdownControl).
    void RegisterShutdownConfirmationHandler(std::shared_ptr<ShutdownConfirmationHandling> handler)
    {
        m_shutdown.RegisterShutdownConfirmationHandler(std::move(handler));
    }
    void SetShutdownWithoutConfirmation(bool withoutConfirmation)
    {
        m_shutdown.SetShutdownWithoutConfirmation(withoutConfirmation);
    }
    bool ShouldTerminate() { return m_shutdown.ShouldTerminate(); }
    void Shutdown() { m_shutdown.Shutdown(); }
    void ExitRondelmark() { m_shutdown.ExitRondelmark(); }
    void ReceivedQuitRequest(uint32_t reason) { m_shutdown.ReceivedQuitRequest(reason); }
    void ReceivedSignal(int signal) { m_shutdown.ReceivedSignal(signal); }
    // The application's loop has ended: releases the back end and the per-user lock.
    void WillTerminate();

    int ExitStatus() const { return m_exitStatus; }
    bool ShouldRestart() const { return m_shouldRestart; }
    bool ShouldAskUserForConfirmation() const { return m_shutdown.ShouldAskUserForConfirmation(); }
    bool Terminating() const { return m_terminating; }
    bool FinishedLaunching() const { return m_finishedLaunching; }
    const std::shared_ptr<CMain>& Main() const { return m_main; }
    const std::shared_ptr<AccountWrapper>& Account() const { return m_account; }
    // The main window's controller once a first instance has finished launching with a window
    // factory registered; empty otherwise.
    const std::shared_ptr<MainWindowController>& WindowController() const { return m_windowController; }
    void SetAccount(std::shared_ptr<AccountWrapper> account);

    // The tile that shows the badge (the interface's); none: chat messages raise no badge.
    void SetDockTile(std::shared_ptr<IDockTile> tile) { m_dockTile = std::move(tile); }
    const std::shared_ptr<IDockTile>& DockTileFacade() const { return m_dockTile; }
    // A chat message arrived; notifyUser is the message's "RDChatMessageNotifyUserKey".
    void ChatMessageReceived(bool applicationActive, bool notifyUser);
    // The application became active or was reopened: the badge goes.
    void ClearDockBadge();
    // This edition makes no status item of its own.
    static bool WantsMenuBarItem() { return false; }
    // The status item the interface made for the delegate; none: no image to update.
    void SetStatusItem(std::shared_ptr<IStatusItem> item);
    bool IsStatusItemVisible() const;
    // The status item's images by the user default "MonochromeIcon", applied on the main thread.
    // Also called when "MonochromeIcon" or "CGSTrayState" changes, from the changing thread.
    void UpdateMenuBarItemImage();

    // The application became active, and the user reopened it.
    void ApplicationDidBecomeActive(MainWindowState window);
    bool ApplicationShouldHandleReopen(MainWindowState window);

    // Parser classes of the URL scheme, for the running instance's parser; nothing before the
    // single-instance test made it (a second instance hands its URL over instead).
    void RegisterURLProtocolParser(std::shared_ptr<const IURLProtocolParserClass> parserClass);
    void UnregisterURLProtocolParser(const std::shared_ptr<const IURLProtocolParserClass>& parserClass);
    // The application opens no files.
    static bool OpenFile(const std::string&) { return false; }

    // Menu actions that this edition carries out here; the quit is ExitRondelmark.
    void ShowMainWindow();
    void ShowPreferences();

private:
    // True when this is the only stand-alone instance of its user.
    bool SingleInstanceTest();
    bool HasCustomProperties() const;
    void ServeNotifications();
    void ComeToForeground();
    // Makes the main window and hands its controller to the main window logic.
    void MakeMainWindow();
    void EndMainWindow();
    void ObserveStatusImageDefaults();
    void StopObservingStatusImageDefaults();

    IApplicationShell& m_shell;
    Hooks m_hooks;
    ShutdownControl m_shutdown;
    bool m_agent = false;
    std::shared_ptr<CMain> m_main;
    std::unique_ptr<RDProcessLock> m_sessionLock;
    std::shared_ptr<ProtocolParser> m_protocolParser;
    std::shared_ptr<ProtocolParserDummy> m_protocolParserDummy;
    std::shared_ptr<URLStarterBridge> m_urlStarterBridge;
    std::shared_ptr<AccountWrapper> m_account;
    std::shared_ptr<DistributedNotifications> m_notifications;
    std::shared_ptr<MainWindowController> m_windowController;
    std::shared_ptr<IDockTile> m_dockTile;
    // Also read by the image update on the thread that changed the user default.
    mutable std::mutex m_statusItemLock;
    std::shared_ptr<IStatusItem> m_statusItem;
    class StatusImageObserver;
    std::shared_ptr<StatusImageObserver> m_statusImageObserver;
    uint64_t m_comeToForegroundObserver = 0;
    bool m_showMainWindow = false;
    bool m_shouldRestart = false;
    bool m_shouldShowNearbyDebugWindow = false;
    bool m_inSetup = false;
    bool m_terminating = false;
    bool m_finishedLaunching = false;
    int m_exitStatus = 0;
};

} // namespace rdgui
