#include "session/CParticipantManagerBase.h"

#include "core/CException.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace cparticipantmanagerbasetest {
namespace {

using rdclientbase::CParticipantManagerBase;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using Set = CParticipantManagerBase::IdentifierSet;

const ParticipantIdentifier kMe(7, 1);
const ParticipantIdentifier kAlice(7, 2);
const ParticipantIdentifier kBob(7, 3);

// Records what the base hands to its derived class: the commands to validate, the commands to
// send, and every hook call as one text.
class Manager : public CParticipantManagerBase {
public:
    explicit Manager(uint32_t state = SyncDone) : CParticipantManagerBase(state) {}

    using CParticipantManagerBase::SetSyncState;

    rdclientbase::RCAccessControl GetAccessControl() const override
    {
        std::lock_guard lock(ManagerLock());
        return m_accessControl;
    }
    rdclientbase::RCAccessControl::AccessValue GetAccess(rdclientbase::RCAccessControl::WhatAccess what) const override
    {
        return GetAccessControl().getAccess(what);
    }
    void ProcessWrappedCommand(const BCommand&) override {}
    bool ValidateAndDistributeCommand(const BCommand& command) override
    {
        EXPECT_TRUE(LockIsFree()) << "validation under the lock";
        validated.push_back(command);
        return apply;
    }
    void SendCommand(const std::shared_ptr<BCommand>& command) override { sent.push_back(*command); }
    void SendWrappedCommand(const BCommand&, uint32_t) override {}

    void OnRightsChanged(const ParticipantIdentifier& id, uint32_t category, uint32_t bits) override
    {
        Hook("rights " + Text(id) + " " + std::to_string(category) + " " + std::to_string(bits));
    }
    void OnParticipantChanged(const ParticipantIdentifier& id, const rdhelper::CParticipant&) override
    {
        Hook("changed " + Text(id));
    }
    void OnParticipantAdded(const ParticipantIdentifier& id) override { Hook("added " + Text(id)); }
    void OnParticipantRoleChanged(const ParticipantIdentifier& id, uint32_t oldRoles, uint32_t newRoles) override
    {
        Hook("role " + Text(id) + " " + std::to_string(oldRoles) + ">" + std::to_string(newRoles));
    }
    void OnMeetingFlagChanged(uint32_t number, bool value) override
    {
        Hook("switch " + std::to_string(number) + (value ? " on" : " off"));
    }
    void OnAudienceRuleChanged(const ParticipantIdentifier& id, uint32_t kind, uint32_t mode, const Set& listed) override
    {
        Hook("rule " + Text(id) + " " + std::to_string(kind) + " " + std::to_string(mode) + " " +
             std::to_string(listed.size()));
    }

    // The lock is recursive, so only another thread can tell whether this one holds it.
    bool LockIsFree() const
    {
        bool free = false;
        std::thread([&] {
            if (ManagerLock().try_lock()) {
                free = true;
                ManagerLock().unlock();
            }
        }).join();
        return free;
    }
    static std::string Text(const ParticipantIdentifier& id) { return std::to_string(id.GetHigh()); }
    void Hook(const std::string& text)
    {
        EXPECT_TRUE(LockIsFree()) << "hook under the lock: " << text;
        hooks.push_back(text);
    }

    bool apply = true;
    std::vector<BCommand> validated;
    std::vector<BCommand> sent;
    std::vector<std::string> hooks;
};

BCommand ParticipantCommand(const ParticipantIdentifier& id, uint32_t roles)
{
    BCommand command = CParticipantManagerBase::BuildMeetingCommand(CParticipantManagerBase::SubtypeParticipant);
    command.SetParamBuffer(CParticipantManagerBase::kParamParticipantId, id.ToBuffer());
    command.SetParamU32(CParticipantManagerBase::kParamRoles, roles);
    command.SetParamString(CParticipantManagerBase::kParamName, L"name");
    return command;
}

void Add(Manager& manager, const ParticipantIdentifier& id, uint32_t roles = rdhelper::CParticipant::RoleSpectator)
{
    ASSERT_EQ(manager.AddParticipant(ParticipantCommand(id, roles)), 2u);
}

rdhelper::DataStream Stream(uint32_t id, uint32_t type, uint64_t required = 0,
                            const ParticipantIdentifier& source = kAlice)
{
    rdhelper::DataStream stream;
    stream.source = source;
    stream.streamId = id;
    stream.type = type;
    stream.requiredFeatures = required;
    return stream;
}

BCommand Subscription(uint32_t streamId, const ParticipantIdentifier& who, bool subscribe, uint8_t participantParam = 2)
{
    BCommand command(CParticipantManagerBase::kSubscriptionCommandType, BCommand::ClassMeeting);
    command.SetParamU32(3, streamId);
    command.SetParamBuffer(participantParam, who.ToBuffer());
    command.SetParamBool(100, subscribe);
    return command;
}

TEST(CParticipantManagerBaseTest, LocalChangesAreMeetingCommandsAskedForBeforeTheyApply)
{
    Manager manager;
    Add(manager, kAlice);
    manager.validated.clear();
    EXPECT_EQ(manager.SetParticipantFlag(kAlice, 3, true), 2u);
    ASSERT_EQ(manager.validated.size(), 1u);
    const BCommand& command = manager.validated[0];
    EXPECT_EQ(command.GetType(), 11);
    EXPECT_EQ(command.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassMeeting);
    EXPECT_EQ(command.GetParamU32(101).value, 1u);
    EXPECT_EQ(command.GetParamU8(100).value, CParticipantManagerBase::SubtypeParticipantFlag);
    EXPECT_EQ(command.GetParamU32(4).length, 4u);
    EXPECT_TRUE(manager.GetParticipantFlag(kAlice, 3));

    // Refused by the derived class: reported as done, nothing changes.
    manager.apply = false;
    EXPECT_EQ(manager.SetParticipantFlag(kAlice, 3, false), 2u);
    EXPECT_EQ(manager.SendRightsCommand(kAlice, 5, 2), 2u);
    EXPECT_TRUE(manager.GetParticipantFlag(kAlice, 3));
    EXPECT_EQ(manager.GetRights(kAlice, 5), 0u);
}

TEST(CParticipantManagerBaseTest, TheSynchronisationStateGatesEachOperation)
{
    struct Case {
        const char* name;
        uint32_t (*run)(Manager&);
        uint32_t inState0, inState1;
    };
    const Case cases[] = {
        {"participant", [](Manager& m) { return m.AddParticipant(ParticipantCommand(kBob, 2)); }, 3, 2},
        {"rights", [](Manager& m) { return m.SendRightsCommand(kAlice, 5, 2); }, 3, 2},
        {"switch", [](Manager& m) { return m.SetMeetingSwitch(3, true); }, 3, 2},
        {"flag", [](Manager& m) { return m.SetParticipantFlag(kAlice, 1, true); }, 3, 2},
        {"rule", [](Manager& m) { return m.SetAudienceRule(kAlice, 1, 6, {}); }, 3, 2},
        {"stream rule", [](Manager& m) { return m.SetStreamAudienceRule(kAlice, 2, 0, 6, {}); }, 3, 2},
        {"access", [](Manager& m) { return m.SetMeetingAccessControl(kAlice, MeetingAccessControl(0)); }, 3, 2},
        {"defaults", [](Manager& m) { return m.SetInteractionDefaults(rdclientbase::CInteractionDefaults(2)); }, 3, 2},
        {"role", [](Manager& m) { return m.SetParticipantRole(kAlice, 1); }, 3, 2},
        {"add stream", [](Manager& m) { return m.AddRegStream(Stream(9, 2)); }, 3, 2},
        {"subscribe", [](Manager& m) { return m.ModifySubscriber(Subscription(1, kAlice, true)); }, 3, 2},
        {"options", [](Manager& m) { return m.SetSessionOptions(5); }, 2, 2},
        {"default name", [](Manager& m) { return m.SetDefaultName(L"Guest %1%", 1); }, 2, 2},
        {"remove stream", [](Manager& m) { return m.RemoveRegStream(1); }, 3, 3},
        {"remove participant", [](Manager& m) { return m.RemoveParticipant(kAlice); }, 3, 3},
        {"get stream", [](Manager& m) { rdhelper::DataStream s; return m.GetRegisteredStream(1, s); }, 3, 3},
        {"subscribers", [](Manager& m) { Set s; return m.GetStreamSubscribers(1, s); }, 3, 3},
    };
    for (const Case& c : cases) {
        for (const uint32_t state : {0u, 1u}) {
            Manager manager(CParticipantManagerBase::SyncRunning);
            Add(manager, kAlice);
            manager.AddRegStream(Stream(1, 2));
            manager.SetSyncState(state);
            EXPECT_EQ(c.run(manager), state == 0 ? c.inState0 : c.inState1) << c.name << " in state " << state;
        }
    }
}

TEST(CParticipantManagerBaseTest, SwitchesOneAndTwoNeedSwitchThree)
{
    Manager manager;
    manager.SetMeetingSwitch(1, true);
    EXPECT_FALSE(manager.IsMeetingSwitchSet(1));
    EXPECT_TRUE(manager.hooks.empty());

    manager.SetMeetingSwitch(3, true);
    manager.SetMeetingSwitch(1, true);
    manager.SetMeetingSwitch(2, true);
    manager.hooks.clear();
    manager.SetMeetingSwitch(3, false);
    EXPECT_EQ(manager.hooks, (std::vector<std::string>{"switch 1 off", "switch 2 off", "switch 3 off"}));
    EXPECT_FALSE(manager.IsMeetingSwitchSet(1));
    EXPECT_FALSE(manager.IsMeetingSwitchSet(2));
    // Other numbers are only stored; an unchanged value still calls the hook.
    manager.hooks.clear();
    manager.SetMeetingSwitch(40, false);
    EXPECT_EQ(manager.hooks, (std::vector<std::string>{"switch 40 off"}));
}

TEST(CParticipantManagerBaseTest, ParticipantDataAddsOnceAndThenUpdatesOnlySomeFields)
{
    Manager manager;
    BCommand first = ParticipantCommand(kAlice, 2);
    first.SetParamString(CParticipantManagerBase::kParamName, std::wstring(60, L'n'));
    first.SetParamU32(CParticipantManagerBase::kParamStatus, 9);
    first.SetParamU32(CParticipantManagerBase::kParamVersion, 25);
    first.SetParamU32(CParticipantManagerBase::kParamAccountId, 44);
    first.SetParamByteString(CParticipantManagerBase::kParamAccountName, "alice");
    EXPECT_EQ(manager.AddParticipant(first), 2u);
    EXPECT_EQ(manager.hooks, (std::vector<std::string>{"added 2", "role 2 0>2", "changed 2"}));
    rdhelper::CParticipant stored = manager.GetParticipant(kAlice);
    EXPECT_EQ(stored.GetName(), std::wstring(50, L'n'));
    EXPECT_EQ(stored.GetLevel(), 2u) << "a status above 2 reads as 2";
    EXPECT_TRUE(manager.HasCurrentVersion(kAlice));

    // Known: a new role is announced; features, version and (without 128) the account stay.
    BCommand second = ParticipantCommand(kAlice, 1);
    second.SetParamU32(CParticipantManagerBase::kParamVersion, 0);
    second.SetParamByteString(CParticipantManagerBase::kParamAccountName, "mallory");
    manager.hooks.clear();
    manager.AddParticipant(second);
    EXPECT_EQ(manager.hooks, (std::vector<std::string>{"role 2 2>1", "changed 2"}));
    stored = manager.GetParticipant(kAlice);
    EXPECT_EQ(stored.GetAccountId(), 44u);
    EXPECT_EQ(stored.GetAccountName(), "alice");
    EXPECT_TRUE(manager.HasCurrentVersion(kAlice));
    EXPECT_EQ(stored.GetName(), L"name");

    manager.hooks.clear();
    manager.AddParticipant(second);
    EXPECT_EQ(manager.hooks, (std::vector<std::string>{"changed 2"}));
    EXPECT_EQ(manager.GetParticipantCount(), 1u);
}

TEST(CParticipantManagerBaseTest, RoleChangesGoThroughAWholeRecordCommand)
{
    Manager manager;
    Add(manager, kAlice, 2);
    EXPECT_EQ(manager.SetParticipantRole(kBob, 1), 1u);
    EXPECT_EQ(manager.SetParticipantRole(kAlice, rdhelper::CParticipant::RoleOrganizer), 2u);
    EXPECT_TRUE(manager.IsOrganizer(kAlice));
    EXPECT_TRUE(manager.GetParticipant(kAlice).GetElevated());
    EXPECT_EQ(manager.GetFirstPresenter(), ParticipantIdentifier());
    manager.SetParticipantRole(kAlice, rdhelper::CParticipant::RoleSpectator);
    EXPECT_FALSE(manager.GetParticipant(kAlice).GetElevated());

    Add(manager, kBob, 1);
    EXPECT_EQ(manager.GetFirstPresenter(), kBob);
    EXPECT_EQ(manager.GetParticipantsWithRole(1 | 4).GetIdentifiers(), std::vector<ParticipantIdentifier>{kBob});
    EXPECT_TRUE(manager.CanMakePresenter(kBob, kAlice));
    EXPECT_FALSE(manager.CanMakePresenter(kAlice, kBob));
}

TEST(CParticipantManagerBaseTest, PropertySettersChangeOnlyParticipantsThatArePresent)
{
    Manager manager;
    manager.SetMyParticipantIdentifier(kMe);
    EXPECT_FALSE(manager.SetParticipantName(kAlice, L"Alice"));
    EXPECT_FALSE(manager.SetMyAccountId(5));
    manager.SetParticipantStatus(kAlice, 1);
    EXPECT_EQ(manager.GetParticipantCount(), 0u) << "no participant of the invalid identifier";

    Add(manager, kMe);
    manager.validated.clear();
    EXPECT_TRUE(manager.SetMyAccountId(5));
    EXPECT_TRUE(manager.SetMyAccountId(5));
    EXPECT_TRUE(manager.SetMyAccountName("me"));
    EXPECT_TRUE(manager.SetParticipantName(kMe, L"Me"));
    EXPECT_EQ(manager.validated.size(), 3u) << "unchanged values send nothing";
    const rdhelper::CParticipant me = manager.GetMyParticipant();
    EXPECT_EQ(me.GetAccountId(), 5u);
    EXPECT_EQ(me.GetAccountName(), "me");
    EXPECT_EQ(me.GetName(), L"Me");
}

TEST(CParticipantManagerBaseTest, RightsFollowTheParticipantsPresence)
{
    Manager manager;
    Add(manager, kAlice);
    EXPECT_EQ(manager.AddParticipantRights(kAlice, 11, 2), 2u);
    EXPECT_EQ(manager.AddParticipantRights(kAlice, 11, 1), 2u);
    EXPECT_EQ(manager.GetRights(kAlice, 11), 3u);
    EXPECT_EQ(manager.RemoveParticipantRights(kAlice, 11, 2), 2u);
    EXPECT_EQ(manager.GetRights(kAlice, 11), 1u);
    EXPECT_EQ(manager.hooks.back(), "rights 2 11 1");

    manager.hooks.clear();
    manager.SendRightsCommand(kAlice, 11, 1);
    EXPECT_TRUE(manager.hooks.empty()) << "unchanged bits call no hook";
    manager.SendRightsCommand(kBob, 11, 2);
    EXPECT_EQ(manager.GetRights(kBob, 11), 0u) << "no rights for someone not present";
    EXPECT_TRUE(manager.hooks.empty());

    // A refused change is not reported as done.
    manager.SetSyncState(0);
    EXPECT_EQ(manager.AddParticipantRights(kAlice, 5, 2), 3u);
}

TEST(CParticipantManagerBaseTest, FixedChecksReadRightsRolesAndAccessValues)
{
    Manager manager;
    manager.SetMyParticipantIdentifier(kMe);
    Add(manager, kMe, 2);
    Add(manager, kAlice, 2);
    manager.SendRightsCommand(kAlice, 11, 2);
    EXPECT_TRUE(manager.HasShareFilesRight(kAlice));
    EXPECT_FALSE(manager.HasShareFilesRightForRole(kAlice)) << "neither organizer nor switch 2";
    manager.SendRightsCommand(kAlice, 8, 2);
    EXPECT_TRUE(manager.HasMarkerRight(kAlice));
    manager.SendRightsCommand(kMe, 3, 2);
    EXPECT_TRUE(manager.HasMyAudioRight());

    EXPECT_FALSE(manager.MayControlMyComputer(kAlice)) << "without access records";
    manager.SetMeetingAccessControl(kMe, MeetingAccessControl(MeetingAccessControl::MeetingFullAccess));
    manager.SetMeetingAccessControl(kAlice, MeetingAccessControl(MeetingAccessControl::MeetingFullAccess));
    EXPECT_TRUE(manager.MayControlMyComputer(kAlice));
    MeetingAccessControl refusing(MeetingAccessControl::MeetingFullAccess);
    refusing.SetValue(2, 1);
    manager.SetMeetingAccessControl(kAlice, refusing);
    EXPECT_FALSE(manager.MayControlMyComputer(kAlice));
    MeetingAccessControl read(0);
    ASSERT_TRUE(manager.GetMeetingAccessControl(kAlice, read));
    EXPECT_EQ(read.values, refusing.values);
    EXPECT_EQ(read.type, MeetingAccessControl::MeetingCustom);
}

TEST(CParticipantManagerBaseTest, RemovingAParticipantClearsItsEntriesButNotItsStreams)
{
    Manager manager;
    Add(manager, kAlice);
    Add(manager, kBob);
    manager.SendRightsCommand(kAlice, 5, 2);
    manager.SetAudienceRule(kAlice, 1, 6, {});
    manager.SetAudienceRule(kBob, 1, 4, {kAlice, kMe});
    manager.SetStreamAudienceRule(kBob, 2, 0, 4, {kAlice});
    manager.SetParticipantFlag(kAlice, 6, true);
    manager.SetMeetingAccessControl(kAlice, MeetingAccessControl(0));
    manager.AddRegStream(Stream(5, 2, 0, kAlice));

    EXPECT_EQ(manager.RemoveParticipant(kAlice), 2u);
    EXPECT_EQ(manager.RemoveParticipant(kAlice), 1u);
    CParticipantManagerBase::AudienceRule rule;
    EXPECT_FALSE(manager.GetAudienceRule(kAlice, 1, rule));
    ASSERT_TRUE(manager.GetAudienceRule(kBob, 1, rule));
    EXPECT_EQ(rule.listed, Set{kMe});
    ASSERT_TRUE(manager.GetStreamAudienceRule(kBob, 2, 0, rule));
    EXPECT_TRUE(rule.listed.empty());
    EXPECT_EQ(manager.GetRights(kAlice, 5), 0u);
    EXPECT_FALSE(manager.GetParticipantFlag(kAlice, 6));
    MeetingAccessControl access(0);
    EXPECT_FALSE(manager.GetMeetingAccessControl(kAlice, access));
    EXPECT_EQ(manager.GetStreamSource(5), kAlice);
    EXPECT_EQ(manager.GetParticipantHistory().size(), 2u);
}

TEST(CParticipantManagerBaseTest, AudienceRulesByMode)
{
    struct Case {
        uint32_t mode;
        bool toOwner, toAlice, toBob;
    };
    // Bob is the presenter, Alice privileged and listed.
    const Case cases[] = {{0, false, false, false}, {1, false, false, true}, {2, true, false, false},
                          {3, false, true, true},   {4, false, true, false}, {5, false, true, false},
                          {6, true, true, true},    {7, false, false, false}};
    for (const Case& c : cases) {
        Manager manager;
        Add(manager, kMe, 2);
        Add(manager, kAlice, 2);
        Add(manager, kBob, 1);
        BCommand privileged = ParticipantCommand(kAlice, 2);
        privileged.SetParamBool(CParticipantManagerBase::kParamPrivileged, true);
        manager.AddParticipant(privileged);
        manager.SetAudienceRule(kMe, 9, c.mode, {kAlice});
        EXPECT_EQ(manager.IsAllowedByAudienceRule(kMe, kMe, 9), c.toOwner) << "mode " << c.mode;
        EXPECT_EQ(manager.IsAllowedByAudienceRule(kMe, kAlice, 9), c.toAlice) << "mode " << c.mode;
        EXPECT_EQ(manager.IsAllowedByAudienceRule(kMe, kBob, 9), c.toBob) << "mode " << c.mode;
        EXPECT_FALSE(manager.IsAllowedByAudienceRule(kMe, kBob, 8)) << "no rule";
    }

    // Mode 1 while nobody presents reaches nobody.
    Manager manager;
    Add(manager, kAlice, 2);
    manager.SetAudienceRule(kMe, 1, 1, {});
    EXPECT_FALSE(manager.IsAllowedByAudienceRule(kMe, kAlice, 1));
}

TEST(CParticipantManagerBaseTest, AudienceRuleSetsGrowAndSurviveAReset)
{
    Manager manager;
    manager.SetMyParticipantIdentifier(kMe);
    Add(manager, kAlice);
    Add(manager, kBob);
    manager.SetAudienceRule(kMe, 4, 4, {kAlice});
    manager.SetAudienceRule(kMe, 4, 4, {kBob});
    EXPECT_EQ(manager.GetVisibleParticipantIdentifiers(), (std::vector<ParticipantIdentifier>{kAlice, kBob}));
    manager.ResetAudienceRule(kMe, 4);
    CParticipantManagerBase::AudienceRule rule;
    ASSERT_TRUE(manager.GetAudienceRule(kMe, 4, rule));
    EXPECT_EQ(rule.mode, 0u);
    EXPECT_EQ(rule.listed, (Set{kAlice, kBob}));
    EXPECT_EQ(manager.IsParticipantVisible(kAlice), 1u);
    manager.SetMeetingSwitch(3, true);
    EXPECT_EQ(manager.IsParticipantVisible(kAlice), 2u);
    EXPECT_EQ(manager.IsParticipantVisible(kMe), 1u) << "unknown";
}

TEST(CParticipantManagerBaseTest, AMalformedListedSetChangesNothing)
{
    Manager manager;
    Add(manager, kAlice);
    manager.SetAudienceRule(kAlice, 2, 6, {});
    BCommand command = CParticipantManagerBase::BuildMeetingCommand(CParticipantManagerBase::SubtypeAudienceRule);
    command.SetParamBuffer(130, kAlice.ToBuffer());
    command.SetParamU32(132, 2);
    command.SetParamU32(133, 4);
    const uint8_t shortList[] = {8, 0, 0, 0, 1, 2, 3};
    command.SetParam(135, shortList, sizeof shortList);
    manager.hooks.clear();
    manager.validated.clear();
    EXPECT_THROW(manager.UpdateManagerByCommand(command), rdhelper::CException);
    EXPECT_EQ(manager.validated.size(), 1u);
    EXPECT_TRUE(manager.hooks.empty());
    CParticipantManagerBase::AudienceRule rule;
    ASSERT_TRUE(manager.GetAudienceRule(kAlice, 2, rule));
    EXPECT_EQ(rule.mode, 6u);
}

TEST(CParticipantManagerBaseTest, UnknownSubtypesAreRefusedAndLogged)
{
    rdtest::LogCapture log;
    Manager manager;
    EXPECT_EQ(manager.UpdateManagerByCommand(CParticipantManagerBase::BuildMeetingCommand(200)), 1u);
    EXPECT_EQ(manager.UpdateManagerByCommand(BCommand(11)), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UpdateManagerByCommand unknown command received"), 2);
}

TEST(CParticipantManagerBaseTest, RegisteredStreamsAndSubscribers)
{
    rdtest::LogCapture log;
    Manager manager;
    EXPECT_EQ(manager.AddRegStream(Stream(4, BCommand::StreamType_FileBox)), 2u);
    EXPECT_EQ(manager.AddRegStream(Stream(4, BCommand::StreamType_FileBox)), 1u);
    EXPECT_EQ(manager.RemoveRegStream(99), 1u);
    EXPECT_EQ(manager.FindStreamOfParticipant(kAlice, 11), 4u) << "FileBox streams belong to category 11";

    EXPECT_EQ(manager.ModifySubscriber(Subscription(4, kBob, true)), 2u);
    EXPECT_EQ(manager.ModifySubscriber(Subscription(4, kBob, true)), 1u);
    EXPECT_EQ(manager.ModifySubscriber(Subscription(4, kMe, true, 1)), 2u) << "the participant in 1 without 2";
    EXPECT_EQ(manager.ModifySubscriber(Subscription(5, kBob, true)), 1u);
    Set subscribers;
    EXPECT_EQ(manager.GetStreamSubscribers(4, subscribers), 2u);
    EXPECT_EQ(subscribers, (Set{kMe, kBob}));
    EXPECT_EQ(manager.ModifySubscriber(Subscription(4, kBob, false)), 2u);
    EXPECT_EQ(manager.ModifySubscriber(Subscription(4, kBob, false)), 1u);

    // A stream without a source is registered after a warning, and its source reads as unknown.
    EXPECT_EQ(manager.AddRegStream(Stream(6, 2, 0, ParticipantIdentifier())), 2u);
    EXPECT_EQ(manager.GetStreamSource(6), ParticipantIdentifier());
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "Stream already exists: 4, this="), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "RemoveRegStream(): Stream doesn't exist: 99"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "AddRegStream() Stream source is invalid."), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "GetStreamSource(): Stream doesn't exist: 6"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "participant 7:3 already subscribed!"), 1);

    rdhelper::DataStream copy;
    EXPECT_EQ(manager.GetRegisteredStream(4, copy), 2u);
    EXPECT_EQ(copy.type, BCommand::StreamType_FileBox);
    EXPECT_EQ(manager.RemoveRegStream(4), 2u);
    EXPECT_EQ(manager.GetRegisteredStream(4, copy), 1u);
}

TEST(CParticipantManagerBaseTest, NewStreamsAreSubscribedOnlyWithTheirFeaturesSupported)
{
    struct Case {
        uint32_t type;
        uint64_t required;
        bool subscribed;
    };
    const Case cases[] = {{BCommand::StreamType_VPN, 1, false},   {BCommand::StreamType_VPN, 0, true},
                          {BCommand::StreamType_Screen, 15, true}, {BCommand::StreamType_Screen, 16, false},
                          {BCommand::StreamType_Chat, 1, true},    {500, 1, false}};
    for (const Case& c : cases) {
        Manager manager(CParticipantManagerBase::SyncNone);
        manager.CheckAndSubscribeNewStream(Stream(8, c.type, c.required));
        ASSERT_EQ(manager.sent.size(), c.subscribed ? 1u : 0u) << "type " << c.type << " required " << c.required;
        if (c.subscribed) {
            EXPECT_EQ(manager.sent[0].GetType(), 3);
            EXPECT_EQ(manager.sent[0].GetParamU32(3).value, 8u);
            EXPECT_TRUE(manager.sent[0].GetParamBool(100).value);
        }
    }
    Manager manager;
    manager.UnsubscribeStream(8);
    ASSERT_EQ(manager.sent.size(), 1u);
    EXPECT_FALSE(manager.sent[0].GetParamBool(100).value);
    EXPECT_EQ(manager.sent[0].GetParamBool(100).length, 1u);
}

TEST(CParticipantManagerBaseTest, SessionOptionsAccessControlAndDefaults)
{
    rdtest::LogCapture log;
    Manager manager;
    manager.SetDefaultSessionOptions(true);
    EXPECT_EQ(manager.GetSessionOptions(), 111u);
    EXPECT_TRUE(manager.CheckSessionOptions());
    manager.SetDefaultSessionOptions(false);
    EXPECT_EQ(manager.GetSessionOptions(), 127u);
    EXPECT_FALSE(manager.CheckSessionOptions());

    manager.SetAccessControlWithPriority(rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::ViewAndShow), 0);
    EXPECT_EQ(manager.GetAccessControl().getType(), rdclientbase::RCAccessControl::ViewAndShow);
    manager.SetAccessControlWithPriority(rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::DenyAccess), 5);
    manager.SetAccessControlWithPriority(rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess), 4);
    EXPECT_EQ(manager.GetAccessControl().getType(), rdclientbase::RCAccessControl::DenyAccess);
    EXPECT_EQ(manager.GetAccessControlPriority(), 5u);

    rdclientbase::CInteractionDefaults defaults(rdclientbase::CInteractionDefaults::TypeCustom);
    defaults.setChatAccess(0);
    defaults.setMarkerAccess(2);
    EXPECT_EQ(manager.SetInteractionDefaults(defaults), 2u);
    EXPECT_EQ(rdtest::CountContaining(
                  log.Lines(), "InteractionDefaults arrived : CInteractionDefaults = (2) [ 1,0,2,1,1,1,1]"),
              1);
    const rdclientbase::CInteractionDefaults stored = manager.GetInteractionDefaults();
    EXPECT_EQ(stored.type, 2);
    EXPECT_EQ(stored.ChatAccess, 0);
    EXPECT_EQ(stored.MarkerAccess, 2);
    EXPECT_EQ(stored.VideoAccess, defaults.VideoAccess);

    manager.SetDefaultName(L"Guest %1%", 3);
    EXPECT_EQ(manager.GetDefaultName(), L"Guest %1%");
    EXPECT_EQ(manager.GetDefaultNameCounter(), 3u);
    EXPECT_FALSE(manager.AddRightsOfParticipantDefault(kAlice, rdhelper::CParticipant::RoleSpectator));
}

TEST(CParticipantManagerBaseTest, TheOwnFlagSevenSwitchesTheJoinRequests)
{
    Manager manager;
    manager.SetMyParticipantIdentifier(kMe);
    std::vector<ParticipantIdentifier> announced;
    manager.ConnectPendingParticipantAdded(
        [&](const ParticipantIdentifier& id, const rdclientbase::PendingParticipant&) { announced.push_back(id); });
    manager.UpdateManagerByCommand(rdclientbase::PendingParticipantsList::BuildPendingParticipantCommand(
        1, kBob, L"Bob", 0, 0, ""));
    EXPECT_TRUE(announced.empty());
    manager.SetParticipantFlag(kAlice, 7, true);
    EXPECT_TRUE(announced.empty()) << "another participant's flag";
    manager.SetParticipantFlag(kMe, 7, true);
    EXPECT_EQ(announced, std::vector<ParticipantIdentifier>{kBob});
    EXPECT_TRUE(manager.GetPendingParticipants().IsActive());
}

} // namespace
} // namespace cparticipantmanagerbasetest
