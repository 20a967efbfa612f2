// The GUI process's way out, as the application delegate runs it: whether a quit may go ahead
// (the registered confirmation handlers), the quit itself (a stand-alone process ends its loop; an
// agent tells the service and stops its units, whose manager then ends it with SIGTERM; when that
// stop fails, it ends its loop itself), quit
// requests that carry a reason, and the termination signals, which the event loop reads and hands
// here. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

// An object that may want the user's word before the application quits.
class ShutdownConfirmationHandling {
public:
    virtual ~ShutdownConfirmationHandling() = default;
    // This handler wants to ask.
    virtual bool needsConfirmation() = 0;
    // Asks the user; true: quitting may go ahead.
    virtual bool askForConfirmation() = 0;
};

// A four-character code ("rlgo") as the number it stands for.
constexpr uint32_t FourCharCode(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint32_t(uint8_t(code[3]));
}

class ShutdownControl {
public:
    // Reasons of a quit request that end an agent at once, without telling the service: every
    // application quits, or the user logs out for good.
    static constexpr uint32_t kQuitReasonQuitAll = FourCharCode("quia");
    static constexpr uint32_t kQuitReasonReallyLogOut = FourCharCode("rlgo");
    // Sent by an agent that quits, with its user ID in parameter 1.
    static constexpr uint8_t kControlStopService = 110;

    // What the quit does to the world around it. Empty members take the program's own behaviour
    // (the delegate always sets terminate); tests put recorders in their place.
    struct Actions {
        // Asks the application's loop to end ("terminate:"), through the should-terminate test.
        std::function<void()> terminate;
        // Whether this process is an agent; empty: the user default "RunAsAgent".
        std::function<bool()> isAgent;
        // Sends the command to the service over the IPC link.
        std::function<void(rdhelper::BCommand&)> sendToService;
        // Ends the incoming sessions and the server GUI object.
        std::function<void()> endServerSessions;
        // Stops the desktop process's unit, waiting for it when asked to; and this agent's own.
        std::function<int(bool wait)> unloadDesktopAgent;
        // Stops this agent's unit; stopped runs later on the main thread with whether it did.
        std::function<void(std::function<void(bool stopped)> stopped)> unloadGuiAgent;
        // Writes a line to the system log at information priority.
        std::function<void(const std::string&)> systemLog;
        // Ends the process without the termination path (SIGUSR1).
        std::function<void()> abort;
    };

    explicit ShutdownControl(Actions actions);
    ~ShutdownControl();
    ShutdownControl(const ShutdownControl&) = delete;
    ShutdownControl& operator=(const ShutdownControl&) = delete;

    // Ignores an empty one; duplicates are kept, and asked in the order of registration.
    void RegisterShutdownConfirmationHandler(std::shared_ptr<ShutdownConfirmationHandling> handler);
    // True turns the confirmation off; false leaves it as it is (it never turns it on).
    void SetShutdownWithoutConfirmation(bool withoutConfirmation);
    // The end of the start-up: quits are confirmed from now on.
    void AskForConfirmation() { m_shouldAskUserForConfirmation = true; }
    bool ShouldAskUserForConfirmation() const { return m_shouldAskUserForConfirmation; }

    // Whether quitting may go ahead: the first handler that wants to ask and refuses says no (and
    // is asked again next time); once one has confirmed, nobody is asked again.
    bool ShouldTerminate();
    // The orderly quit, once: a second call while one runs does nothing.
    void Shutdown();
    // The menu's quit: Shutdown when ShouldTerminate allows it.
    void ExitRondelmark();
    // A quit request with its reason (a four-character code, 0 for none).
    void ReceivedQuitRequest(uint32_t reason);
    // A signal that the event loop read: its line in the system log, then the quit without
    // confirmation; SIGUSR1 ends the process at once instead.
    void ReceivedSignal(int signal);

    // The back end's end has begun (the loop has ended): a Shutdown from now on does nothing.
    void MarkTerminating() { m_terminating = true; }
    bool Terminating() const { return m_terminating; }

    // "Rondelmark received SIGTERM" and the like; empty for a signal that has no line.
    static std::string SignalLine(int signal);
    // The code as text ("rlgo"), unprintable bytes as '?'.
    static std::string QuitReasonText(uint32_t reason);

private:
    bool IsAgent() const;
    // The unit's manager did not take the process down: the loop ends here instead.
    void OwnUnitNotStopped();

    Actions m_actions;
    // Held weakly by what comes back later on the main thread.
    const std::shared_ptr<ShutdownControl*> m_self = std::make_shared<ShutdownControl*>(this);
    std::vector<std::shared_ptr<ShutdownConfirmationHandling>> m_handlers;
    bool m_shouldAskUserForConfirmation = false;
    bool m_terminating = false;
};

} // namespace rdgui
