// The session members whose work belongs to layers that come later (meetings, streams, guards):
// each exists on every record with the
// operations the session layer calls, and keeps a record of its latest calls, so that the members
// built now meet no empty slot.
#pragma once

#include "core/CParticipant.h"
#include "core/GenericSessionIdentifier.h"
#include "core/ParticipantIdentifier.h"
#include "network/BCommandClassHandler.h"
#include "network/RDConsoleHandler.h"
#include "network/SessionStatistics.h"
#include "network/StreamManagerAsio.h"
#include "session/CParticipantManagerBase.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

namespace rdhelper {
class CCommand;
class LogRepeatLimiter;
} // namespace rdhelper

class MeetingAccessControl;

namespace rdnetwork {

// The latest calls a placeholder member took, by operation name, in order. Some come once per
// partner command, so only the latest are kept.
class MemberCallLog {
public:
    static constexpr std::size_t kMaxCalls = 64;

    void Record(const char* operation);
    std::vector<std::string> Calls() const;

private:
    mutable std::mutex m_Lock;
    std::deque<std::string> m_Calls;
};

// A command-class handler that takes its commands and does nothing else with them.
class RecordingClassHandler : public BCommandClassHandler {
public:
    using BCommandClassHandler::BCommandClassHandler;
    MemberCallLog Log;

protected:
    void HandleBCommandInternal(rdhelper::BCommand& command) override;
};

// Sends the session's meeting commands (class 6) to the meeting's router as CMD_MEETING_CONTROL.
class MeetingCommandSender : public RecordingClassHandler {
public:
    explicit MeetingCommandSender(RDSessionInformation& session);
    ~MeetingCommandSender() override;

    // In a meeting, or once the session has joined one (its partner commands go on streams).
    bool IsInMeeting() const;

protected:
    void HandleBCommandInternal(rdhelper::BCommand& command) override;

private:
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_LogLimiter;
};

class RecordingMember : public RDSessionInformationMember {
public:
    explicit RecordingMember(RDSessionInformation& session) : m_Session(session) {}
    MemberCallLog Log;

protected:
    RDSessionInformation& m_Session;
};

class AskConfirmationWatcher : public RecordingMember {
public:
    using RecordingMember::RecordingMember;
};
// Direction changes of a session that its local processes ask for: the first one that comes once
// the session key is in place moves the session onto streams.
class DirectionControl : public RecordingMember {
public:
    // Session-control type 9 and its direction flag.
    static constexpr uint8_t kTypeDirectionChange = 9;
    static constexpr uint8_t kParamDirectionFlag = 13;

    // Session-control type 3: a local process takes the session over once the login is done.
    static constexpr uint8_t kTypeChangeMode = 3;
    static constexpr uint8_t kParamHandOverMode = 2;
    // Session-control type 5 to the GUI: an incoming session the desktop process has logged in.
    static constexpr uint8_t kTypeNewServerSession = 5;
    static constexpr uint8_t kParamNewSessionPartnerId = 1;
    static constexpr uint8_t kParamNewSessionPartnerText = 2;
    static constexpr uint8_t kParamNewSessionMode = 3;
    static constexpr uint8_t kParamNewSessionLan = 7;

    using RecordingMember::RecordingMember;
    void Process_SessionDirectionChange(const rdhelper::BCommand& command);
    // The GUI hears of a session once: a repeated hand-over, or one after the session's end was
    // reported, announces nothing.
    void Process_SessionChangeMode(const rdhelper::BCommand& command, uint32_t senderProcessType);

private:
    std::atomic<bool> m_HandedOver{false};
};
class MeetingInfo : public RecordingMember {
public:
    // Class 2, type 18 to the session's GUI processes; parameter 1 the state.
    static constexpr uint8_t kTypeMeetingState = 18;
    static constexpr uint8_t kParamMeetingState = 1;

    using RecordingMember::RecordingMember;
    void SendMeetingState(uint32_t state);
    void ReceivedMeetingInfoUpdate(const rdhelper::BCommand& command);
    void Received_ConferenceInfo(const rdhelper::BCommand& command);
};
class MeetingRouterAuthentication : public RecordingMember {
public:
    // Session-control type 19: the user's answer to a password request.
    static constexpr uint8_t kTypeNewPassword = 19;

    using RecordingMember::RecordingMember;
    // Each challenge of the router counts as one attempt.
    void Received_RouterAuthentication(const rdhelper::BCommand& command);
    void Received_NewPassword(const rdhelper::BCommand& command);
    // The router's challenges so far: whether a refusal by the router followed a password.
    uint32_t GetAttemptCount() const { return m_Attempts.load(); }

private:
    std::atomic<uint32_t> m_Attempts{0};
};

class MeetingAuthentication : public RecordingMember {
public:
    using RecordingMember::RecordingMember;
    // CMD_DATA_DIRECTED.
    void ReceivedCmdDataDirected(const rdhelper::CCommand& command);
    void Received_RequestAuthentication(const rdhelper::BCommand& command);
    void Received_AuthenticationResult(const rdhelper::BCommand& command);
};

class PseudoRoutableCmdHandler : public RecordingMember {
public:
    using Completion = std::function<void(const boost::system::error_code&)>;
    explicit PseudoRoutableCmdHandler(RDSessionInformation& session);
    ~PseudoRoutableCmdHandler() override;
    // CMD_MEETING_CONTROL and CMD_DATA_STREAM of the session: the packets to the stream manager,
    // the meeting commands to the meeting-command receiver. No local pseudo router runs.
    void ReceiveCCommand(const rdhelper::CCommand& command);
    // No local pseudo router yet: to the session's command sender on the active carrier.
    void SendCommand(const rdhelper::CCommand& command, Completion completion);

private:
    // The router and the partner send as much as they like.
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_LogLimiter;
};

} // namespace rdnetwork

// The participant manager has a file of its own; its callers reach it through this header.
#include "network/PersistentParticipantManager.h"
