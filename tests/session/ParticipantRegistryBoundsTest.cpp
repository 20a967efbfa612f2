// What partners can make the participant registry and the join-request list hold: each table takes
// entries up to its bound, refuses new ones beyond it (replacing present ones still works), and
// logs the refusals through the manager's limiter, not once per command.
#include "session/CParticipantManagerBase.h"

#include "core/LogRepeatLimiter.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace participantregistryboundstest {
namespace {

using rdclientbase::CParticipantManagerBase;
using rdclientbase::PendingParticipantsList;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using Set = CParticipantManagerBase::IdentifierSet;
using Action = PendingParticipantsList::Action;

class Manager : public CParticipantManagerBase {
public:
    Manager() : CParticipantManagerBase(SyncDone) {}
    rdclientbase::RCAccessControl GetAccessControl() const override { return m_accessControl; }
    rdclientbase::RCAccessControl::AccessValue GetAccess(rdclientbase::RCAccessControl::WhatAccess) const override
    {
        return rdclientbase::RCAccessControl::Denied;
    }
    void ProcessWrappedCommand(const BCommand&) override {}
    bool ValidateAndDistributeCommand(const BCommand&) override { return true; }
    void SendCommand(const std::shared_ptr<BCommand>&) override {}
    void SendWrappedCommand(const BCommand&, uint32_t) override {}
};

ParticipantIdentifier Id(uint32_t n)
{
    return ParticipantIdentifier(7, int32_t(n + 1));
}

uint32_t AddParticipant(Manager& manager, uint32_t n)
{
    BCommand command = CParticipantManagerBase::BuildMeetingCommand(CParticipantManagerBase::SubtypeParticipant);
    command.SetParamBuffer(CParticipantManagerBase::kParamParticipantId, Id(n).ToBuffer());
    command.SetParamU32(CParticipantManagerBase::kParamRoles, rdhelper::CParticipant::RoleSpectator);
    return manager.AddParticipant(command);
}

rdhelper::DataStream Stream(uint32_t id)
{
    rdhelper::DataStream stream;
    stream.source = Id(0);
    stream.streamId = id;
    stream.type = BCommand::StreamType_Chat;
    return stream;
}

BCommand Subscription(uint32_t streamId, const ParticipantIdentifier& who)
{
    BCommand command(CParticipantManagerBase::kSubscriptionCommandType, BCommand::ClassMeeting);
    command.SetParamU32(CParticipantManagerBase::kParamSubscriptionStream, streamId);
    command.SetParamBuffer(CParticipantManagerBase::kParamSubscriptionParticipant, who.ToBuffer());
    command.SetParamBool(CParticipantManagerBase::kParamSubscribe, true);
    return command;
}

struct TableCase {
    const char* name;
    std::size_t limit;
    // Prepares the manager, once.
    std::function<void(Manager&)> setUp;
    // Sends the command that adds entry n; returns its status.
    std::function<uint32_t(Manager&, uint32_t)> add;
    // Whether entry n is held.
    std::function<bool(Manager&, uint32_t)> held;
};

} // namespace
} // namespace participantregistryboundstest

using namespace participantregistryboundstest;

TEST(ParticipantRegistryBoundsTest, EveryTableAPartnerFillsStopsAtItsBound)
{
    const auto none = [](Manager&) {};
    const TableCase cases[] = {
        {"participants", CParticipantManagerBase::kMaxParticipants, none,
         [](Manager& m, uint32_t n) { return AddParticipant(m, n); },
         [](Manager& m, uint32_t n) { return m.HasParticipant(Id(n)); }},
        {"registered streams", CParticipantManagerBase::kMaxRegisteredStreams, none,
         [](Manager& m, uint32_t n) { return m.AddRegStream(Stream(n + 1)); },
         [](Manager& m, uint32_t n) { return m.GetRegisteredStreams().count(n + 1) != 0; }},
        {"subscribers of a stream", CParticipantManagerBase::kMaxSubscribersPerStream,
         [](Manager& m) { m.AddRegStream(Stream(1)); },
         [](Manager& m, uint32_t n) { return m.ModifySubscriber(Subscription(1, Id(n))); },
         [](Manager& m, uint32_t n) {
             Set subscribers;
             m.GetStreamSubscribers(1, subscribers);
             return subscribers.count(Id(n)) != 0;
         }},
        {"rights", CParticipantManagerBase::kMaxTableEntries, [](Manager& m) { AddParticipant(m, 0); },
         [](Manager& m, uint32_t n) { return m.SendRightsCommand(Id(0), n, 2); },
         [](Manager& m, uint32_t n) { return m.GetRights(Id(0), n) == 2; }},
        {"participant flags", CParticipantManagerBase::kMaxTableEntries, none,
         [](Manager& m, uint32_t n) { return m.SetParticipantFlag(Id(n), 1, true); },
         [](Manager& m, uint32_t n) { return m.GetParticipantFlag(Id(n), 1); }},
        {"audience rules", CParticipantManagerBase::kMaxTableEntries, none,
         [](Manager& m, uint32_t n) { return m.SetAudienceRule(Id(n), 4, 6, {}); },
         [](Manager& m, uint32_t n) {
             CParticipantManagerBase::AudienceRule rule;
             return m.GetAudienceRule(Id(n), 4, rule);
         }},
        {"stream audience rules", CParticipantManagerBase::kMaxTableEntries, none,
         [](Manager& m, uint32_t n) { return m.SetStreamAudienceRule(Id(0), n, 1, 6, {}); },
         [](Manager& m, uint32_t n) {
             CParticipantManagerBase::AudienceRule rule;
             return m.GetStreamAudienceRule(Id(0), n, 1, rule);
         }},
        {"meeting access controls", CParticipantManagerBase::kMaxTableEntries, none,
         [](Manager& m, uint32_t n) {
             return m.SetMeetingAccessControl(Id(n), MeetingAccessControl(MeetingAccessControl::MeetingFullAccess));
         },
         [](Manager& m, uint32_t n) {
             MeetingAccessControl access(MeetingAccessControl::MeetingDenyAll);
             return m.GetMeetingAccessControl(Id(n), access);
         }},
        {"meeting switches", CParticipantManagerBase::kMaxTableEntries, none,
         [](Manager& m, uint32_t n) { return m.SetMeetingSwitch(n + 10, true); },
         [](Manager& m, uint32_t n) { return m.IsMeetingSwitchSet(n + 10); }},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        rdtest::LogCapture log;
        Manager manager;
        c.setUp(manager);
        const uint32_t limit = uint32_t(c.limit);
        for (uint32_t n = 0; n < limit; ++n)
            ASSERT_EQ(c.add(manager, n), 2u) << n;
        // Beyond the bound every new entry is refused, again and again; a present one still changes.
        for (uint32_t n = limit; n < limit + 20; ++n)
            EXPECT_EQ(c.add(manager, n), 1u);
        EXPECT_FALSE(c.held(manager, limit));
        EXPECT_TRUE(c.held(manager, 0));
        // A stream or a subscriber is refused when present anyway.
        const std::string name = c.name;
        if (name != "registered streams" && name != "subscribers of a stream") {
            EXPECT_EQ(c.add(manager, 0), 2u) << "a present entry is replaced";
        }
        // Partners cannot crowd out the own participant.
        manager.SetMyParticipantIdentifier(Id(limit + 99));
        if (name == "participants" || name == "subscribers of a stream") {
            EXPECT_EQ(c.add(manager, limit + 99), 2u);
        }
        const int refusals =
            rdtest::CountContaining(log.Lines(), std::string("CParticipantManagerBase: ") + c.name + " at its limit");
        EXPECT_GE(refusals, 1);
        EXPECT_LE(refusals, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    }
}

TEST(ParticipantRegistryBoundsTest, ListedParticipantsAreBoundedOverAllRulesAndAReplacementFreesThem)
{
    rdtest::LogCapture log;
    Manager manager;
    Set listed;
    for (uint32_t n = 0; n < CParticipantManagerBase::kMaxParticipants; ++n)
        listed.insert(Id(n));
    const uint32_t rules = uint32_t(CParticipantManagerBase::kMaxListedParticipants / listed.size());
    for (uint32_t r = 0; r < rules; ++r)
        ASSERT_EQ(r % 2 ? manager.SetAudienceRule(Id(r), 4, 4, listed) : manager.SetStreamAudienceRule(Id(r), 2, 1, 4, listed),
                  2u);
    EXPECT_EQ(manager.SetAudienceRule(Id(rules), 4, 4, {Id(1)}), 1u) << "the bound counts both tables";
    EXPECT_EQ(manager.SetStreamAudienceRule(Id(0), 2, 1, 4, {Id(1)}), 2u) << "replacing frees the old set";
    EXPECT_EQ(manager.SetAudienceRule(Id(rules), 4, 4, listed), 1u);

    // A removed participant's listings are freed as well.
    ASSERT_EQ(AddParticipant(manager, 1), 2u);
    ASSERT_EQ(manager.RemoveParticipant(Id(1)), 2u);
    EXPECT_EQ(manager.SetAudienceRule(Id(rules), 4, 4, {Id(2), Id(3)}), 2u);
}

TEST(ParticipantRegistryBoundsTest, TheHistoryOfComingAndGoingParticipantsIsBounded)
{
    rdtest::LogCapture log;
    Manager manager;
    const uint32_t cycles = uint32_t(CParticipantManagerBase::kMaxParticipantHistory) + 10;
    for (uint32_t n = 0; n < cycles; ++n) {
        ASSERT_EQ(AddParticipant(manager, n), 2u);
        ASSERT_EQ(manager.RemoveParticipant(Id(n)), 2u);
    }
    EXPECT_EQ(manager.GetParticipantHistory().size(), CParticipantManagerBase::kMaxParticipantHistory);
    EXPECT_EQ(manager.GetParticipantCount(), 0u);
}

TEST(ParticipantRegistryBoundsTest, JoinRequestsOfStrangersAreBounded)
{
    rdtest::LogCapture log;
    Manager manager;
    PendingParticipantsList& list = manager.GetPendingParticipants();
    const auto request = [&](uint32_t n) {
        return list.PendingParticipantChanged(
            PendingParticipantsList::BuildPendingParticipantCommand(Action::Added, Id(n), L"Joe", 0, 0, ""));
    };
    const uint32_t limit = uint32_t(PendingParticipantsList::kMaxRequests);
    for (uint32_t n = 0; n < limit; ++n)
        ASSERT_EQ(request(n), 1) << n;
    for (uint32_t n = limit; n < limit + 50; ++n)
        EXPECT_EQ(request(n), 0);
    EXPECT_EQ(list.GetRequestCount(), PendingParticipantsList::kMaxRequests);
    const int refusals = rdtest::CountContaining(log.Lines(), "requests held, pid");
    EXPECT_GE(refusals, 1);
    EXPECT_LE(refusals, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    // A withdrawn request makes room; an auto-accepted one needs none, as it is decided at once.
    EXPECT_EQ(list.PendingParticipantChanged(
                  PendingParticipantsList::BuildPendingParticipantCommand(Action::Removed, Id(0), L"", 0, 0, "")),
              1);
    EXPECT_EQ(request(limit), 1);
    list.SetActive(true);
    manager.AddAutoAcceptEntry(uint32_t(Id(limit + 1).GetHigh()), false);
    EXPECT_EQ(request(limit + 1), 1);
    EXPECT_EQ(list.GetRequestCount(), PendingParticipantsList::kMaxRequests);
}
