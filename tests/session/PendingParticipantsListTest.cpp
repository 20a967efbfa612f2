#include "session/PendingParticipantsList.h"

#include "session/CParticipantManagerBase.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pendingparticipantslisttest {
namespace {

using rdclientbase::PendingParticipant;
using rdclientbase::PendingParticipantsList;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using Action = rdhelper::PendingParticipantChangeEnums::Action;

const ParticipantIdentifier kJoiner(9, 40);
const ParticipantIdentifier kOther(9, 41);

// The owner only records what the list asks it to distribute.
class Owner : public rdclientbase::CParticipantManagerBase {
public:
    Owner() : CParticipantManagerBase(SyncDone) {}
    rdclientbase::RCAccessControl GetAccessControl() const override { return m_accessControl; }
    rdclientbase::RCAccessControl::AccessValue GetAccess(rdclientbase::RCAccessControl::WhatAccess) const override
    {
        return rdclientbase::RCAccessControl::Denied;
    }
    void ProcessWrappedCommand(const BCommand&) override {}
    bool ValidateAndDistributeCommand(const BCommand& command) override
    {
        distributed.push_back(command);
        return true;
    }
    void SendCommand(const std::shared_ptr<BCommand>&) override {}
    void SendWrappedCommand(const BCommand&, uint32_t) override {}

    std::vector<BCommand> distributed;
};

// The list with its signals recorded as texts.
struct Fixture {
    Fixture()
    {
        list.ConnectAdded([this](const ParticipantIdentifier& id, const PendingParticipant& request) {
            events.push_back("added " + std::to_string(id.GetHigh()) + " " + rdhelper::WStringToUtf8(request.name));
        });
        list.ConnectRemoved([this](const ParticipantIdentifier& id) {
            events.push_back("removed " + std::to_string(id.GetHigh()));
        });
        list.ConnectChanged([this](const ParticipantIdentifier& id, Action action) {
            events.push_back("changed " + std::to_string(id.GetHigh()) + " " + std::to_string(action));
        });
    }
    int Request(const ParticipantIdentifier& id, uint32_t accountId = 0, const std::string& picture = "")
    {
        return list.PendingParticipantChanged(
            PendingParticipantsList::BuildPendingParticipantCommand(Action::Added, id, L"Joe", 0, accountId, picture));
    }
    int Decision(const ParticipantIdentifier& id, uint32_t action)
    {
        return list.PendingParticipantChanged(
            PendingParticipantsList::BuildPendingParticipantCommand(action, id, L"", 0, 0, ""));
    }
    uint32_t State(const ParticipantIdentifier& id)
    {
        PendingParticipant request;
        return list.GetRequest(id, request) ? request.state : 0;
    }
    // The decisions sent for distribution.
    std::vector<uint32_t> Decisions() const
    {
        std::vector<uint32_t> actions;
        for (const BCommand& command : owner.distributed)
            if (const uint32_t action = command.GetParamU32(PendingParticipantsList::kParamAction).value; action > 2)
                actions.push_back(action);
        return actions;
    }

    Owner owner;
    PendingParticipantsList& list = owner.GetPendingParticipants();
    std::vector<std::string> events;
};

TEST(PendingParticipantsListTest, RequestsAndDecisionsAreAnnouncedOnlyWhileActive)
{
    rdtest::LogCapture log;
    Fixture f;
    EXPECT_EQ(f.Request(kJoiner, 0, "https://pictures/joe"), 1);
    EXPECT_TRUE(f.events.empty());
    f.list.SetActive(true);
    EXPECT_EQ(f.events, std::vector<std::string>{"added 40 Joe"});
    EXPECT_EQ(f.Request(kJoiner), 0) << "already listed";

    EXPECT_EQ(f.Decision(kJoiner, Action::Accepted), 1);
    EXPECT_EQ(f.State(kJoiner), 3u);
    EXPECT_EQ(f.events.back(), "changed 40 3");
    EXPECT_TRUE(f.list.GetWaitingRequestCommands().empty()) << "a decided request no longer waits";
    EXPECT_EQ(f.Decision(kOther, Action::Denied), 0);

    EXPECT_EQ(f.Decision(kJoiner, Action::Removed), 1);
    EXPECT_EQ(f.events.back(), "removed 40");
    EXPECT_EQ(f.Decision(kJoiner, Action::Removed), 0);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "pid 9:40 already added"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "pid 9:40 not in list"), 1);
}

TEST(PendingParticipantsListTest, ActivationAnnouncesWaitingRequestsAndDeactivationWithdrawsAll)
{
    Fixture f;
    f.Request(kJoiner);
    f.Request(kOther);
    f.Decision(kOther, Action::Accepted);
    f.list.SetActive(true);
    EXPECT_EQ(f.events, std::vector<std::string>{"added 40 Joe"});
    f.events.clear();
    f.list.SetActive(false);
    EXPECT_EQ(f.events, (std::vector<std::string>{"removed 40", "removed 41"}));

    // Inactive: no decision is taken or sent.
    f.owner.distributed.clear();
    f.list.Accept(kJoiner);
    f.owner.AcceptPendingParticipant(kJoiner);
    EXPECT_TRUE(f.owner.distributed.empty());
    EXPECT_EQ(f.State(kJoiner), 1u);

    f.list.SetActive(true);
    f.owner.DenyPendingParticipant(kJoiner);
    EXPECT_EQ(f.Decisions(), std::vector<uint32_t>{Action::Denied});
    EXPECT_EQ(f.State(kJoiner), 4u);
}

TEST(PendingParticipantsListTest, AutoAcceptTrustsParticipantNumbersAndOnlyVouchedForAccounts)
{
    Fixture f;
    f.list.SetActive(true);
    f.owner.AddAutoAcceptEntry(40, false);
    EXPECT_EQ(f.Request(kJoiner), 1);
    EXPECT_EQ(f.Decisions(), std::vector<uint32_t>{Action::Accepted});
    EXPECT_EQ(f.list.GetRequestCount(), 0u) << "accepted at once, never listed";

    // An account ID is the joiner's own claim: without the service vouching for it the request
    // waits for a decision.
    f.owner.AddAutoAcceptEntry(555, true);
    f.owner.distributed.clear();
    EXPECT_EQ(f.Request(kOther, 555), 1);
    EXPECT_TRUE(f.Decisions().empty());
    EXPECT_EQ(f.State(kOther), 1u);

    std::vector<uint32_t> asked;
    f.list.SetAccountVerifier([&](const ParticipantIdentifier&, uint32_t account) {
        asked.push_back(account);
        return account == 555;
    });
    const ParticipantIdentifier third(9, 42);
    EXPECT_EQ(f.Request(third, 555), 1);
    EXPECT_EQ(f.Decisions(), std::vector<uint32_t>{Action::Accepted});
    EXPECT_EQ(asked, std::vector<uint32_t>{555});
}

TEST(PendingParticipantsListTest, AnAutoAcceptedRequestWhileInactiveWaitsForActivation)
{
    Fixture f;
    f.list.AddAutoAcceptEntry(40, false);
    EXPECT_EQ(f.Request(kJoiner), 1);
    EXPECT_TRUE(f.Decisions().empty());
    EXPECT_EQ(f.State(kJoiner), 1u) << "not lost";
    f.list.SetActive(true);
    EXPECT_EQ(f.events, std::vector<std::string>{"added 40 Joe"});
}

TEST(PendingParticipantsListTest, TheWaitingCommandsCarryTheRequestsWithTheirPictures)
{
    Fixture f;
    f.Request(kOther, 0, "");
    f.Request(kJoiner, 77, "https://pictures/joe");
    const auto commands = f.list.GetWaitingRequestCommands();
    ASSERT_EQ(commands.size(), 2u);
    const BCommand& first = commands[0];
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(first.GetParam(201)), kJoiner);
    EXPECT_EQ(first.GetParamU32(200).value, 1u);
    EXPECT_EQ(first.GetParamU32(204).value, 77u);
    EXPECT_EQ(first.GetParamU8(100).value, PendingParticipantsList::kSubtype);
    EXPECT_EQ(PendingParticipantsList::ReadPictureUrl(first), "https://pictures/joe");
    EXPECT_EQ(commands[1].GetParam(205).length, 0u);
    EXPECT_TRUE(commands[1].HasParam(205));

    // A nested command of another type, or bytes that are no command, give no URL.
    BCommand wrongType = first;
    BCommand nested(2);
    nested.SetParamByteString(100, "https://elsewhere");
    wrongType.SetParamBuffer(205, nested.Serialize());
    EXPECT_EQ(PendingParticipantsList::ReadPictureUrl(wrongType), "");
    const uint8_t garbage[] = {1, 9, 100};
    wrongType.SetParam(205, garbage, sizeof garbage);
    EXPECT_EQ(PendingParticipantsList::ReadPictureUrl(wrongType), "");
}

} // namespace
} // namespace pendingparticipantslisttest
