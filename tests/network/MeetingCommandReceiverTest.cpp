/*
 * Checks how a meeting command receiver splits incoming commands: the commit control goes to the
 * log, other types go on to the participant manager, and a type taken by a filter goes no further.
 * The tests enter either at DefaultHandler, which skips the filters, or at ProcessBCommand, which
 * asks them first. A recording participant manager stands behind the receiver, except in the last
 * test, which uses the receiver and manager that the session record brings itself.
 */
#include "network/MeetingCommandReceiver.h"

#include "core/BCommand.h"
#include "network/PersistentParticipantManager.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using rdnetwork::MeetingCommandReceiver;

// A record whose transport session has the ID 31, the number in the receiver's log lines.
std::shared_ptr<rdnetwork::RDSessionInformation> Session31(rdnetwork::RDSessionInformationManager& registry)
{
    auto session = registry.CreateSession(0);
    session->RemoteSessionID = 31;
    return session;
}

// Keeps the types in order of arrival, so one comparison of the vector shows a lost, repeated or
// reordered command at once.
class RecordingParticipants : public rdnetwork::IMeetingParticipantManager {
public:
    void HandleCommand(const rdhelper::BCommand& command) override { types.push_back(command.GetType()); }
    std::vector<uint8_t> types;
};

TEST(MeetingCommandReceiver, CommitControlIsLoggedAndEverythingElseReachesTheParticipants)
{
    rdtest::LogCapture log;
    rdnetwork::RDSessionInformationManager registry;
    const auto session = Session31(registry);
    auto participants = std::make_shared<RecordingParticipants>();
    MeetingCommandReceiver receiver(*session, participants);

    // The commit is sent first but is missing from the expected types 11, 1, 8; its only trace is
    // the log line with state=5.
    rdhelper::BCommand commit(MeetingCommandReceiver::kMeetingCommitControl, rdhelper::BCommand::ClassMeeting);
    commit.SetParamU32(MeetingCommandReceiver::kParamCommitState, 5);
    receiver.DefaultHandler(commit);
    for (uint8_t type : {11, 1, 8})
        receiver.DefaultHandler(rdhelper::BCommand(type, rdhelper::BCommand::ClassMeeting));

    EXPECT_EQ(participants->types, (std::vector<uint8_t>{11, 1, 8}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "MeetingCommandReceiver[31]::DefaultHandler(): MeetingCommitControl state=5"),
              1);
}

TEST(MeetingCommandReceiver, CommandsAfterTheParticipantManagerWentAreDropped)
{
    rdtest::LogCapture log;
    rdnetwork::RDSessionInformationManager registry;
    const auto session = Session31(registry);
    auto participants = std::make_shared<RecordingParticipants>();
    MeetingCommandReceiver receiver(*session, participants);
    // The test gives up its only reference here. The expected log line therefore also shows that
    // the receiver does not keep the manager alive: with an owning reference the command would
    // still be delivered.
    participants.reset();
    receiver.DefaultHandler(rdhelper::BCommand(11, rdhelper::BCommand::ClassMeeting));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "no participant manager"), 1);
}

TEST(MeetingCommandReceiver, AsItsRecordsClassHandlerItHandlesWhatNoFilterTakes)
{
    rdnetwork::RDSessionInformationManager registry;
    const auto session = Session31(registry);
    auto participants = std::make_shared<RecordingParticipants>();
    MeetingCommandReceiver receiver(*session, participants);
    // Returning true marks the command as taken. Of 1, 8 and 11 the filter takes 8, so 1 and 11
    // fall through to the default handling.
    receiver.FilterSignal.connect([](rdhelper::BCommand& command) { return command.GetType() == 8; });
    for (uint8_t type : {1, 8, 11}) {
        rdhelper::BCommand command(type, rdhelper::BCommand::ClassMeeting);
        receiver.ProcessBCommand(command);
    }
    EXPECT_EQ(participants->types, (std::vector<uint8_t>{1, 11}));
}

// The record's own receiver hands the meeting's updates to the record's participant manager, as
// coming from their sender: a joiner's manager takes the admin's opening claim.
TEST(MeetingCommandReceiver, TheRecordsReceiverFeedsTheRecordsParticipantManager)
{
    rdnetwork::RDSessionInformationManager registry;
    const auto session = Session31(registry);
    const rdhelper::ParticipantIdentifier admin(7, 70);
    rdhelper::BCommand claim = rdnetwork::CPersistentParticipantManager::BuildMeetingCommand(243);
    claim.SetParamU32(101, 3);
    // Parameters 170 and 1 both carry the admin's identifier: the participant that the claim names
    // is also its sender.
    claim.SetParamBuffer(170, admin.ToBuffer());
    claim.SetParamBuffer(1, admin.ToBuffer());
    session->MeetingCommandReceiverMember->ProcessBCommand(claim);
    EXPECT_EQ(session->ParticipantManagerMember->GetAdmin(), admin);
}

} // namespace
