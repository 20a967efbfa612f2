// The session members whose work belongs to layers that come later (meetings, streams, guards):
// each exists on every record with the
// operations the session layer calls, and keeps a record of its latest calls, so that the members
// built now meet no empty slot.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/CParticipant.h"
#include "core/GenericSessionIdentifier.h"
#include "core/ParticipantIdentifier.h"
#include "network/BCommandClassHandler.h"
#include "network/PseudoRoutableCmdHandler.h"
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
class LogRepeatLimiter;
} // namespace rdhelper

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

// Sends the session's meeting commands (class 6) towards the meeting as CMD_MEETING_CONTROL,
// through the session's pseudo-router handler.
class MeetingCommandSender : public RecordingClassHandler {
public:
    explicit MeetingCommandSender(RDSessionInformation& session);
    ~MeetingCommandSender() override;

    // Whether the session may carry meeting commands: in a meeting, or once the session has
    // joined one (its partner commands go on streams).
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

} // namespace rdnetwork

// The participant manager has a file of its own; its callers reach it through this header.
#include "network/PersistentParticipantManager.h"

// So does the router authentication.
#include "network/MeetingRouterAuthentication.h"

// And the meeting authentication.
#include "network/MeetingAuthentication.h"

// And direction control with the confirmation watcher.
#include "network/DirectionControl.h"

// So does the meeting information.
#include "network/MeetingInfo.h"
