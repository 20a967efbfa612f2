#include "network/MeetingCommandReceiver.h"

#include "core/BCommand.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using rdnetwork::MeetingCommandReceiver;

class RecordingParticipants : public rdnetwork::IMeetingParticipantManager {
public:
    void HandleCommand(const rdhelper::BCommand& command) override { types.push_back(command.GetType()); }
    std::vector<uint8_t> types;
};

TEST(MeetingCommandReceiver, CommitControlIsLoggedAndEverythingElseReachesTheParticipants)
{
    rdtest::LogCapture log;
    auto participants = std::make_shared<RecordingParticipants>();
    MeetingCommandReceiver receiver(31, participants);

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
    auto participants = std::make_shared<RecordingParticipants>();
    MeetingCommandReceiver receiver(31, participants);
    participants.reset();
    receiver.DefaultHandler(rdhelper::BCommand(11, rdhelper::BCommand::ClassMeeting));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "no participant manager"), 1);
}

} // namespace
