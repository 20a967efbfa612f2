// The network side's participant manager keeps its registry in the participant manager base: the
// stream manager's participant commands, removals and join requests land there.
#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionMembers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace persistentparticipantmanagertest {
namespace {

using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;

const ParticipantIdentifier kOther(5, 77);

TEST(PersistentParticipantManagerTest, TheStreamManagersParticipantCommandsFillTheBaseRegistry)
{
    rdnetwork::RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    rdnetwork::CPersistentParticipantManager& manager = *session->ParticipantManagerMember;
    EXPECT_EQ(manager.GetSyncState(), 2u);

    BCommand added(CParticipant::CommandType, BCommand::ClassMeeting);
    CParticipant(kOther, CParticipant::RolePresenter, L"Other", 12u, false, 1, {}, 0, "").AddToCommand(added);
    EXPECT_EQ(manager.AddParticipant(added), 2u);
    EXPECT_TRUE(manager.IsPresenter(kOther));
    EXPECT_EQ(manager.GetParticipantsWithRole(CParticipant::RolePresenter).GetIdentifiers(),
              std::vector<ParticipantIdentifier>{kOther});
    const CParticipant stored = manager.GetParticipant(kOther);
    EXPECT_EQ(stored.GetName(), L"Other");
    EXPECT_EQ(stored.GetAccountId(), 12u);
    EXPECT_EQ(stored.GetEntries(), manager.GetDefaultStreamFeatures()) << "a new participant gets the defaults";

    manager.SendRightsCommand(kOther, 5, 2);
    EXPECT_TRUE(manager.HasChatRight(kOther));
    EXPECT_EQ(manager.RemoveParticipant(kOther), 2u);
    EXPECT_FALSE(manager.FindParticipant(kOther));
    EXPECT_FALSE(manager.HasChatRight(kOther));

    manager.SetDefaultSessionOptions(true);
    EXPECT_TRUE(manager.CheckSessionOptions());
    manager.SetDefaultParticipantName(L"Guest %1%");
    EXPECT_EQ(manager.GetDefaultParticipantName(), L"Guest %1%");

    manager.ReceivedPendingParticipant(rdclientbase::PendingParticipantsList::BuildPendingParticipantCommand(
        1, kOther, L"Joiner", 0, 0, ""));
    EXPECT_EQ(manager.GetPendingParticipants().GetRequestCount(), 1u);
}

} // namespace
} // namespace persistentparticipantmanagertest
