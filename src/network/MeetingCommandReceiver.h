// Takes the meeting commands of one network session off the session's command dispatch and hands
// them to the session's persistent participant manager; commit-control notes are only logged. A
// member of the session's record, and the command-class handler of its meeting commands.
#pragma once

#include "network/BCommandClassHandler.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

// The session's persistent participant manager as the receiver sees it: type 11 is an option
// change, every other type a meeting command.
class IMeetingParticipantManager {
public:
    virtual ~IMeetingParticipantManager() = default;
    virtual void HandleCommand(const rdhelper::BCommand& command) = 0;
};

class MeetingCommandReceiver : public BCommandClassHandler {
public:
    static constexpr uint8_t kMeetingCommitControl = 7;
    static constexpr uint8_t kParamCommitState = 100;

    // The record's participant manager takes the commands; a receiver given another one hands
    // them there while it lives, and drops them (logged) once it has gone.
    explicit MeetingCommandReceiver(RDSessionInformation& session);
    MeetingCommandReceiver(RDSessionInformation& session, std::weak_ptr<IMeetingParticipantManager> participants);

    virtual void DefaultHandler(const rdhelper::BCommand& command);

protected:
    void HandleBCommandInternal(rdhelper::BCommand& command) override { DefaultHandler(command); }

private:
    const std::weak_ptr<IMeetingParticipantManager> m_participants;
    const bool m_givenParticipants = false;
};

} // namespace rdnetwork
