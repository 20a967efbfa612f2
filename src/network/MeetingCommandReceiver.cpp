/*
 * Sends a meeting command one of two ways: commit control ends in a verbose log line, anything
 * else goes to a participant manager. Which manager that is gets settled at construction: the
 * record's own, looked up anew for each command, or the one handed in, held weakly.
 */
#include "network/MeetingCommandReceiver.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "network/PersistentParticipantManager.h"
#include "network/RDSessionInformation.h"

#include <boost/format.hpp>

namespace rdnetwork {

MeetingCommandReceiver::MeetingCommandReceiver(RDSessionInformation& session) : BCommandClassHandler(session) {}

// The flag remembers the choice, because an expired pointer looks like one never given, and
// commands would then fall back to the record's manager.
MeetingCommandReceiver::MeetingCommandReceiver(RDSessionInformation& session,
                                               std::weak_ptr<IMeetingParticipantManager> participants)
    : BCommandClassHandler(session), m_participants(std::move(participants)), m_givenParticipants(true)
{
}

void MeetingCommandReceiver::DefaultHandler(const rdhelper::BCommand& command)
{
    // Tested before a manager is looked for, so the note is logged even where there is none.
    if (command.GetType() == kMeetingCommitControl) {
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"MeetingCommandReceiver[%1%]::DefaultHandler(): MeetingCommitControl state=%2%") %
                   m_Session.RemoteSessionID % command.GetParamU32(kParamCommitState).value);
        return;
    }
    if (!m_givenParticipants) {
        if (m_Session.ParticipantManagerMember)
            m_Session.ParticipantManagerMember->ProcessNetworkMeetingCommand(command);
        else
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"MeetingCommandReceiver[%1%]::DefaultHandler(): no participant manager, %2% dropped") %
                       m_Session.RemoteSessionID % command.ToString());
        return;
    }
    // The locked pointer keeps the manager alive until HandleCommand returns.
    const auto participants = m_participants.lock();
    if (!participants) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"MeetingCommandReceiver[%1%]::DefaultHandler(): no participant manager, %2% dropped") %
                   m_Session.RemoteSessionID % command.ToString());
        return;
    }
    participants->HandleCommand(command);
}

} // namespace rdnetwork
