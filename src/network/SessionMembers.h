// The session members whose work belongs to layers that come later (meetings, remote-support
// commands, streams, guards): each exists on every record with the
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
class DataStream;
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
class RSCommandSender : public RecordingClassHandler {
public:
    using RecordingClassHandler::RecordingClassHandler;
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

    using RecordingMember::RecordingMember;
    void Process_SessionDirectionChange(const rdhelper::BCommand& command);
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
    using RecordingMember::RecordingMember;
    void Received_RouterAuthentication(const rdhelper::BCommand& command);
};

class MeetingAuthentication : public RecordingMember {
public:
    using RecordingMember::RecordingMember;
    // CMD_DATA_DIRECTED.
    void ReceivedCmdDataDirected(const rdhelper::CCommand& command);
    void Received_RequestAuthentication(const rdhelper::BCommand& command);
    void Received_AuthenticationResult(const rdhelper::BCommand& command);
};

class CPersistentParticipantManager : public RecordingMember {
public:
    using RecordingMember::RecordingMember;
    void SetMyParticipantIdentifier(const rdhelper::ParticipantIdentifier& identifier);
    rdhelper::ParticipantIdentifier GetMyParticipantIdentifier() const;
    // Bits 0 and 1 of the session options set and bit 4 clear.
    bool CheckSessionOptions() const;
    // All options, without bit 4 for a video call.
    static constexpr uint32_t kDefaultSessionOptions = 127;
    static constexpr uint32_t kSessionOptionNoVideoCall = 16;
    void SetDefaultSessionOptions(bool videoCall);
    uint32_t GetSessionOptions() const;
    // "%1%" stands for a running number in the names of participants that have none.
    void SetDefaultParticipantName(const std::wstring& pattern);
    std::wstring GetDefaultParticipantName() const;
    void RemoveSubscriberProcess(uint32_t processMask);
    // The session's partner, from its Info command; a later one replaces it.
    void AddPartnerParticipant(const rdhelper::CParticipant& partner);
    std::optional<rdhelper::CParticipant> GetPartnerParticipant() const;
    // The participants known: the partner, when there is one.
    std::size_t GetParticipantCount() const;
    void ReceivedPendingParticipant(const rdhelper::BCommand& command);

    // What the stream manager asks of the meeting's participants and streams. Results: 2 done,
    // 1 not (already there, or not there).
    static constexpr int kDone = 2;
    static constexpr int kNotDone = 1;
    // The participant of a type-4 meeting command, added or replaced.
    int AddParticipant(const rdhelper::BCommand& command);
    int RemoveParticipant(const rdhelper::ParticipantIdentifier& participant);
    std::optional<rdhelper::CParticipant> FindParticipant(const rdhelper::ParticipantIdentifier& participant) const;
    // In the order of their identifiers.
    std::vector<rdhelper::ParticipantIdentifier> GetParticipantsWithRole(uint32_t role) const;
    int AddRegStream(const rdhelper::DataStream& stream);
    int RemoveRegStream(uint32_t streamId);
    bool IsStreamRegistered(uint32_t streamId) const;
    // Subscribing waits for the participants' features; only noted so far.
    void CheckAndSubscribeNewStream(const rdhelper::DataStream& stream);
    // A subscription change (meeting command type 3) of a registered stream.
    int ModifySubscriber(const rdhelper::BCommand& command);
    void SetJoinState(uint8_t state);
    uint8_t GetJoinState() const;

private:
    mutable std::mutex m_Lock;
    rdhelper::ParticipantIdentifier m_Own;
    std::optional<rdhelper::CParticipant> m_Partner;
    uint32_t m_SessionOptions = 0;
    std::wstring m_DefaultParticipantName;
    std::map<rdhelper::ParticipantIdentifier, rdhelper::CParticipant> m_Participants;
    std::set<uint32_t> m_RegisteredStreams;
    uint8_t m_JoinState = 0;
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
