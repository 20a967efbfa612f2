// The GUI process's start-up object: Start builds every long-lived back-end object of the process
// in a fixed order, each step a function of its own, and opens the IPC link: to the service for an
// agent, in-process to a network side of its own for a stand-alone process. The objects it makes
// live in the process-wide holders of GuiSingletons.h (the start-up's account sign-in in one of
// its own); the object itself keeps only the settings observer. Destroying it ends the back end
// once per process (Terminate).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class HelperArguments;
}

namespace rdgui {

class AccountWrapper;
class CaptureExclusionSender;
class IMainThreadLoop;
class InterProcessGUI;
class SettingsObserver;

class CMain {
public:
    // How many failed connects to the service an agent makes before, and after, it asks the
    // privileged helper to load the service.
    static constexpr uint32_t kFirstConnectAttempts = 10;
    static constexpr uint32_t kSecondConnectAttempts = 20;

    // What start-up asks of the machine and of the program around it. Empty members take the
    // production behaviour; tests put recorders in their place.
    struct Hooks {
        // Asks the privileged helper to act (agent: load the service); its result is not awaited.
        std::function<void(const rdhelper::HelperArguments&)> launchPrivilegedHelper;
        // Stops this agent's own user unit, in the background.
        std::function<void()> unloadGuiAgent;
        // Stand-alone: starts the network side in this process; empty starts it as the program
        // does (with the two hooks below). True when it started.
        std::function<bool()> startNetwork;
        // Stand-alone: runs between the network side's initialisation and its start (the command
        // line's machine settings, the terminal's listeners); false ends the start there, before
        // the network side goes online.
        std::function<bool()> beforeNetworkStart;
        // Stand-alone: runs once the network side has started (true) or failed to (false).
        std::function<void(bool started)> afterNetworkStart;
        // Runs once the user settings are made and held, before the log starts.
        std::function<void()> userSettingsReady;
        // Runs once logging has its state, whatever the mode.
        std::function<void()> loggingReady;
        // The session password is in place (after the server GUI object's start).
        std::function<void()> sessionPasswordReady;
        // Hands the account wrapper to the application delegate.
        std::function<void(std::shared_ptr<AccountWrapper>)> setAccount;
        // Asks the application to end in order with the status; on the main thread. The link
        // asks for it when it is lost for good (1) or the service stops a stand-alone process (0).
        std::function<void(int status)> requestTerminate;
        // Makes the main-thread call object (the loop of the application); empty makes our own.
        std::function<std::shared_ptr<IMainThreadLoop>()> makeMainThreadLoop;
        // Makes the IPC link; empty makes it with InterProcessGUI::Create.
        std::function<std::shared_ptr<InterProcessGUI>()> makeLink;
        // The service's port for an agent; 0 takes the one of the settings.
        uint16_t servicePort = 0;
    };

    // Why Start stopped early; None when it went through.
    enum class Failure { None, NoLink, NetworkNotStarted, ServiceUnreachable };

    CMain();
    explicit CMain(Hooks hooks);
    // Runs ShutDown and Terminate, then releases the settings observer.
    ~CMain();
    CMain(const CMain&) = delete;
    CMain& operator=(const CMain&) = delete;

    // Builds the back end. False when the IPC link object could not be made, when a stand-alone
    // network side did not start, or when an agent reached no service and has unloaded itself:
    // the process then ends in order (with status 1, see Failed()).
    bool Start();
    Failure Failed() const { return m_failure; }

    // The back end's end in two one-time stages, whatever object or path calls them: the first
    // call of each after a Start ends what it made (only some of the objects, when it stopped
    // early); later calls, and calls before any Start, do nothing. ShutDown stops the link, the
    // sessions and the network side; Terminate then releases the objects that outlive them.
    static void ShutDown();
    static void Terminate();
    // What the interface ends in ShutDown while the I/O service still runs (the account pictures'
    // cache with its timer and downloads); registered once at start-up.
    static void SetInterfaceShutDown(std::function<void()> shutDown);

    // Tells the service the GUI's properties, once (GuiPropertyAnnouncement).
    void AnnounceGuiProperties();

    // Launch step of an agent: settings whose password strength is still 0 get password security
    // enforced through the server GUI object. A stand-alone process, or one without user
    // settings, leaves them alone.
    static void EnforcePasswordSecurityOfAgent(bool agent);

    const std::shared_ptr<SettingsObserver>& Observer() const { return m_settingsObserver; }

private:
    void RecordStartTime();
    void SetProcessMarker();
    void MakeUserSettings();
    bool MakeInterProcessLink();
    void MakeContactsListRoot();
    void MakeMainThreadCall();
    void MakeSettingsObserver();
    void StartAgentLogging();
    void SwitchLogging();
    void MakeBackendRootAndLoginKeyStorage();
    void WrapAccount();
    void MakeMessageBoxHandler();
    void MakeSoundPlayer();
    void InitAccessControl();
    void MakeSessionManagers();
    void MakeServerGUI();
    bool ConnectToService();
    bool StartNetworkInProcess();
    void MarkLinkStarted();
    void MakeMainWindow();
    void MakeNameCache();
    void StartServerGUI();
    void MakeBuddyReceiveTimer();
    void StartMessagingAndHistory();
    void StartAccountSignIn();

    static void ShutDownOnce();
    static void TerminateOnce();
    static void SayGoodbyeToService(InterProcessGUI& link);

    Hooks m_hooks;
    Failure m_failure = Failure::None;
    std::shared_ptr<SettingsObserver> m_settingsObserver;
    std::shared_ptr<CaptureExclusionSender> m_captureExclusion;
};

} // namespace rdgui
