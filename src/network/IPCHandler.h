// The session's link to the GUI and desktop processes of its OS session: what the session tells
// them goes out tagged with its ID, and what they send for it (once the IPC server has checked that
// the sender's OS session owns the session) goes to the member that deals with it. Session-control
// and meeting commands pass notify, filter and after signals on the way.
#pragma once

#include "network/BCommandClassHandler.h"
#include "network/RDSessionInformationMember.h"

#include <atomic>
#include <cstdint>

namespace rdhelper {
class BCommand;
class ParticipantIdentifier;
} // namespace rdhelper

namespace rdnetwork {

class CInterProcessNetwork;
class RDSessionInformation;

class IPCHandler : public RDSessionInformationMember {
public:
    using Notify = BCommandClassHandler::Notify;
    using Filter = BCommandClassHandler::Filter;

    // Process types.
    static constexpr uint32_t kGuiProcess = 2;
    static constexpr uint32_t kDesktopProcess = 4;
    static constexpr uint32_t kBothProcesses = 6;

    explicit IPCHandler(RDSessionInformation& session) : m_Session(session) {}

    // Stamps the session ID into parameter 252 and sends the command to the processes of the mask
    // (the session's direction for 0) in the session's OS session. False without an IPC server,
    // without an OS session (nothing is sent), or when a copy had to wait for a process that is
    // not connected.
    virtual bool SendCommand(rdhelper::BCommand& command, uint32_t processTypeMask, bool noQueue);

    // A session-control command (class 2) of a local process; the sender's process type as its
    // connection established it (0 unknown). Notify, filter (a taker ends it there), the member of
    // its type, after.
    virtual void HandleSessionControlCommand(rdhelper::BCommand& command, uint32_t senderProcessType = 0);
    // Partner commands (class 4), remote-support commands (class 12) and meeting logins (class 8)
    // go to the session's sender of their class, which sends them to the partner.
    virtual void ForwardPartnerCommand(rdhelper::BCommand& command);
    virtual void ForwardRemoteSupportCommand(rdhelper::BCommand& command);
    virtual void ForwardMeetingAuthentication(rdhelper::BCommand& command);
    // A meeting command (class 6): notify, filter, then to the meeting's sender, after.
    virtual void HandleMeetingCommand(rdhelper::BCommand& command);

    // Class 2 type 16 to both processes, never kept for one that is not connected. Interrupted
    // only while the session's transport can still bring the partner back.
    void ReportConnectionInterrupted(const rdhelper::ParticipantIdentifier& participant);
    void ReportConnectionRestored(const rdhelper::ParticipantIdentifier& participant);

    // At the session's end: what still waits for the session's processes is dropped, and a
    // session that the router refused tells the GUI why.
    void Shutdown() override { OnSessionShutdown(); }
    void OnSessionShutdown();

    // Session-control commands of the local processes.
    Notify SessionControlNotifySignal;
    Filter SessionControlFilterSignal;
    Notify SessionControlAfterSignal;
    // Meeting commands of the local processes.
    Notify MeetingNotifySignal;
    Filter MeetingFilterSignal;
    Notify MeetingAfterSignal;

    // Class 2 types.
    static constexpr uint8_t kTypeTerminate = 4;
    static constexpr uint8_t kTypeConnectionState = 16;
    // The desktop process's notice that the partner's login succeeded.
    static constexpr uint8_t kTypeAuthenticated = 27;
    // Parameter 6 of a terminate request: its cause.
    static constexpr uint8_t kParamTerminateCause = 6;
    // End reason of a terminate request without one of the known causes.
    static constexpr uint32_t kReasonTerminated = 1;
    // The end reason of a terminate request's cause (its parameter 6).
    static uint32_t TerminateReason(uint32_t cause);
    // A carrier's end reason: the router refused the session.
    static constexpr uint32_t kEndReasonRouterRefused = 17;

    // The session's direction when the partner called this side.
    static constexpr uint32_t kIncomingDirection = 4;

protected:
    // Taken only from the GUI or desktop process: any other process of the OS session could
    // claim a login that never ran.
    void LoginSucceeded(uint32_t senderProcessType);
    void DispatchSessionControl(rdhelper::BCommand& command, uint32_t senderProcessType);
    void SendReconnectState(bool interrupted, const rdhelper::ParticipantIdentifier& participant);

    RDSessionInformation& m_Session;

private:
    void HoldReadingWhileLagging(CInterProcessNetwork& network, uint32_t mask);

    // The partner of an incoming session has logged in.
    std::atomic<bool> m_LoginAnswered{false};
};

} // namespace rdnetwork
