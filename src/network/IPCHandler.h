// The session's link to the GUI and desktop processes of its OS session.
#pragma once

#include "network/RDSessionInformationMember.h"

#include <atomic>
#include <cstdint>

namespace rdhelper {
class BCommand;
class ParticipantIdentifier;
} // namespace rdhelper

namespace rdnetwork {

class RDSessionInformation;

class IPCHandler : public RDSessionInformationMember {
public:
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
    // Class 2 type 16 to both processes: interrupted (only while the transport is in trouble) or
    // restored.
    virtual void SendConnectionState(bool interrupted, const rdhelper::ParticipantIdentifier& participant);
    // A class 2 command of a local process of the session's OS session, named to this session by
    // its parameter 252; the sender's process type as its connection established it (0 unknown).
    virtual void ReceiveCommand(const rdhelper::BCommand& command, uint32_t senderProcessType = 0);
    // A partner command (class 4) of a local process of the session's OS session: to the partner.
    virtual void ForwardPartnerCommand(rdhelper::BCommand& command);
    // Meeting commands (class 6), meeting logins (class 8) and remote-support commands (class 12)
    // of a local process of the session's OS session. Sessions do not act on them yet: logged.
    virtual void HandleMeetingCommand(const rdhelper::BCommand& command);
    virtual void ForwardMeetingAuthentication(const rdhelper::BCommand& command);
    virtual void ForwardRemoteSupportCommand(const rdhelper::BCommand& command);

    // Class 2 types.
    static constexpr uint8_t kTypeTerminate = 4;
    static constexpr uint8_t kTypeConnectionState = 16;
    // The desktop process's notice that the partner's login succeeded.
    static constexpr uint8_t kTypeAuthenticated = 27;
    // End reason of a terminate request without one of the known causes.
    static constexpr uint32_t kReasonTerminated = 1;
    // The end reason of a terminate request's cause (its parameter 6).
    static uint32_t TerminateReason(uint32_t cause);

    // The session's direction when the partner called this side.
    static constexpr uint32_t kIncomingDirection = 4;

protected:
    // Taken only from the GUI or desktop process: any other process of the OS session could
    // claim a login that never ran.
    void LoginSucceeded(uint32_t senderProcessType);

    RDSessionInformation& m_Session;

private:
    // The partner of an incoming session has logged in.
    std::atomic<bool> m_LoginAnswered{false};
};

} // namespace rdnetwork
