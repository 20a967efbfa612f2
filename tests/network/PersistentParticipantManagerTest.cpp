// The network side's participant registry, three records on a meeting bus: the admin, the
// validation states, the full synchronisation of local processes and of a joining participant,
// the refusal of changes nobody may make, the two-party set-up, and which classic sessions share
// their registry through their router's meeting.
#include "network/PersistentParticipantManager.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "core/LogRepeatLimiter.h"
#include "network/DataCmdSender.h"
#include "network/RDSessionInformationManager.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingBus.h"

#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace persistentparticipantmanagertest {
namespace {

using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using rdnetwork::CPersistentParticipantManager;
using rdtest::MeetingBus;
using Labels = std::vector<std::string>;

constexpr uint32_t kPresenter = CParticipant::RolePresenter;
constexpr uint32_t kSpectator = CParticipant::RoleSpectator;
constexpr uint32_t kOrganizer = CParticipant::RoleOrganizer;
constexpr uint32_t kGui = 2;
constexpr uint32_t kDesktop = 4;

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Everything a registry holds about its participants and the meeting, comparable between records.
std::string Snapshot(const CPersistentParticipantManager& manager)
{
    std::ostringstream out;
    for (const ParticipantIdentifier& id : manager.GetParticipantIdentifiers()) {
        const CParticipant participant = manager.GetParticipant(id);
        out << id.GetLow() << ':' << id.GetHigh() << " roles=" << participant.GetRoles() << " "
            << Narrow(participant.GetName()) << " bits";
        for (uint32_t subject = 0; subject < 28; ++subject)
            out << ' ' << manager.GetRights(id, subject);
        rdclientbase::CParticipantManagerBase::AudienceRule rule;
        for (uint32_t right = 0; right < 6; ++right)
            if (manager.GetAudienceRule(id, right, rule))
                out << " g" << right << '=' << rule.mode;
        for (uint32_t type = 0; type < 28; ++type)
            for (uint32_t rightType = 0; rightType < 5; ++rightType)
                if (manager.GetStreamAudienceRule(id, type, rightType, rule))
                    out << " s" << type << '.' << rightType << '=' << rule.mode;
        for (uint32_t flag = 0; flag < 8; ++flag)
            out << (manager.GetParticipantFlag(id, flag) ? '1' : '0');
        out << '\n';
    }
    for (uint32_t key = 1; key <= 5; ++key)
        out << manager.IsMeetingSwitchSet(key);
    out << " options=" << manager.GetSessionOptions() << " name=" << Narrow(manager.GetDefaultName());
    return out.str();
}

// "u252" for an update, "2/17" for class 2 type 17; runs of one label as one.
std::string Label(const BCommand& command)
{
    const unsigned commandClass = command.GetParamU8(BCommand::ParamCommandClass).value;
    if (commandClass == BCommand::ClassMeeting && command.GetType() == 11)
        return "u" + std::to_string(command.GetParamU8(100).value);
    return std::to_string(commandClass) + "/" + std::to_string(command.GetType());
}

template <class Range, class Get>
Labels Runs(const Range& commands, Get get)
{
    Labels labels;
    for (const auto& entry : commands) {
        const std::string label = Label(get(entry));
        if (labels.empty() || labels.back() != label)
            labels.push_back(label);
    }
    return labels;
}

Labels LocalRuns(const rdtest::RecordingIPCHandler& ipc, std::size_t from = 0)
{
    const std::vector<rdtest::RecordingIPCHandler::Sent> sent(ipc.sent.begin() + std::ptrdiff_t(from), ipc.sent.end());
    return Runs(sent, [](const rdtest::RecordingIPCHandler::Sent& entry) -> const BCommand& { return entry.command; });
}

ParticipantIdentifier Identifier(const BCommand& command, uint8_t id)
{
    return ParticipantIdentifier::FromBuffer(command.GetParam(id));
}

uint32_t State(const BCommand& command)
{
    return command.GetParamU32(CPersistentParticipantManager::kParamState).value;
}

// An update as a participant's manager builds it, with its state and destination.
BCommand Update(uint8_t code, uint32_t state, const ParticipantIdentifier& destination)
{
    BCommand update = CPersistentParticipantManager::BuildMeetingCommand(code);
    update.SetParamU32(CPersistentParticipantManager::kParamState, state);
    update.SetParamBuffer(MeetingBus::kParamDestination, destination.ToBuffer());
    return update;
}

const ParticipantIdentifier kEveryone(0xFFFFFFFFu, -1);

// A (index 0) hosts as Organizer, B presents, C watches.
class MeetingOfThree : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.Join(0, kOrganizer);
        bus.Run();
        bus.Join(1, kPresenter);
        bus.Run();
        bus.Join(2, kSpectator);
        bus.Run();
    }
    CPersistentParticipantManager& M(std::size_t index) { return bus[index].Manager(); }
    ParticipantIdentifier Id(std::size_t index) { return bus[index].id; }

    MeetingBus bus;
};

TEST_F(MeetingOfThree, TheHostIsAdminAndEveryRecordHoldsTheSameRegistryWithTheDefaultRights)
{
    for (std::size_t i = 0; i < bus.Size(); ++i) {
        EXPECT_EQ(M(i).GetAdmin(), Id(0)) << i;
        EXPECT_EQ(M(i).GetParticipantCount(), 3u) << i;
        EXPECT_TRUE(M(i).IsSynchronisedWithMeeting()) << i;
        EXPECT_EQ(Snapshot(M(i)), Snapshot(M(0))) << i;
    }
    // The rows of the roles, as the admin granted them.
    EXPECT_EQ(M(2).GetRights(Id(1), 2), 7u);
    EXPECT_EQ(M(2).GetRights(Id(2), 2), 1u);
    EXPECT_EQ(M(2).GetRights(Id(2), 6), 1u) << "subject 6 takes the spectator's value of subject 2";
    EXPECT_EQ(M(2).GetRights(Id(0), 9), 1u);
    EXPECT_TRUE(M(1).GetParticipantFlag(Id(1), 2));
    EXPECT_TRUE(M(1).GetParticipantFlag(Id(0), 7));
    EXPECT_FALSE(M(1).GetParticipantFlag(Id(2), 2));
}

TEST(PersistentParticipantManagerTest, AnOrganizerJoiningLaterYieldsAndTheGreatestOrganizerTakesOverWhenTheAdminLeaves)
{
    MeetingBus bus(4);
    bus.Join(0, kOrganizer);
    bus.Run();
    bus.Join(1, kOrganizer);
    bus.Run();
    bus.Join(3, kSpectator);
    bus.Run();
    bus.Join(2, kOrganizer);
    bus.Run();
    for (std::size_t i = 0; i < bus.Size(); ++i)
        EXPECT_EQ(bus[i].Manager().GetAdmin(), bus[0].id) << "a joiner's own claim gives way to the admin's, " << i;

    bus.Leave(0);
    bus.Run();
    for (std::size_t i = 1; i < bus.Size(); ++i)
        EXPECT_EQ(bus[i].Manager().GetAdmin(), bus[2].id) << i;
    EXPECT_TRUE(bus[2].Manager().IsAdmin());
    EXPECT_EQ(Snapshot(bus[1].Manager()), Snapshot(bus[2].Manager()));
    EXPECT_EQ(Snapshot(bus[3].Manager()), Snapshot(bus[2].Manager()));
}

// The router tells a newcomer of everybody already there before it echoes the newcomer's join and
// before the admin's synchronisation reaches it; an Organizer that claimed the admin role for itself
// must still yield to the admin, and must not admit those it was introduced to.
TEST(PersistentParticipantManagerTest, AnOrganizerJoiningAfterTheRoutersIntroductionsYieldsToTheAdmin)
{
    MeetingBus bus(3);
    bus.Join(0, kOrganizer);
    bus.Run();
    bus.Join(2, kSpectator);
    bus.Run();
    bus.Join(1, kOrganizer);
    for (const std::size_t there : {0, 2})
        bus[1].Manager().AddParticipant(MeetingBus::JoinCommand(bus[there].id, there == 0 ? kOrganizer : kSpectator,
                                                                L"P" + std::to_wstring(there)));
    bus.Run();
    for (std::size_t i = 0; i < bus.Size(); ++i) {
        EXPECT_EQ(bus[i].Manager().GetAdmin(), bus[0].id) << i;
        EXPECT_EQ(Snapshot(bus[i].Manager()), Snapshot(bus[0].Manager())) << i;
    }
}

// A newcomer holds only itself until the admin's synchronisation brings the others; a claim that
// the router delivers between the admin's claim and the admin's records must not take over.
TEST(PersistentParticipantManagerTest, AClaimArrivingInsideTheAdminsSynchronisationDoesNotTakeOver)
{
    MeetingBus bus(3);
    bus.Join(1, kSpectator);
    const auto claim = [&](std::size_t from) {
        BCommand update = Update(243, 3, bus[1].id);
        update.SetParamBuffer(170, bus[from].id.ToBuffer());
        update.SetParamBuffer(MeetingBus::kParamSender, bus[from].id.ToBuffer());
        bus[1].Manager().ProcessNetworkMeetingCommand(update);
    };
    claim(0);
    ASSERT_EQ(bus[1].Manager().GetAdmin(), bus[0].id);
    claim(2);
    EXPECT_EQ(bus[1].Manager().GetAdmin(), bus[0].id);
}

// The admin's broadcasts of a joiner's admission (its record, its rights, its access) reach the
// joiner before the admin's synchronisation names the admin. The joiner holds them until that
// claim holds and then takes those of the admin, in the order sent; what another participant
// validated meanwhile is refused once the admin is known.
TEST(PersistentParticipantManagerTest, AJoinerTakesTheAdminsUpdatesThatOvertakeItsSynchronisation)
{
    MeetingBus bus(3);
    bus.Join(0, kOrganizer);
    bus.Run();
    bus.Join(2, kSpectator);
    bus.Run();
    rdtest::LogCapture log;
    bus.Join(1, kSpectator);
    bus[1].Manager().AddParticipant(MeetingBus::JoinCommand(bus[0].id, kOrganizer, L"P0"));
    // Ahead of everything the admin sends the joiner: a validated raise of its own bits that the
    // spectator P2 made up.
    BCommand forged = Update(254, 3, kEveryone);
    forged.SetParamBuffer(113, bus[2].id.ToBuffer());
    forged.SetParamU32(110, 2);
    forged.SetParamU32(111, 7);
    bus.Inject(2, forged);
    bus.Run();

    for (std::size_t i = 0; i < bus.Size(); ++i) {
        EXPECT_EQ(bus[i].Manager().GetAdmin(), bus[0].id) << i;
        EXPECT_EQ(Snapshot(bus[i].Manager()), Snapshot(bus[0].Manager())) << i;
    }
    EXPECT_EQ(bus[1].Manager().GetRights(bus[2].id, 2), 1u);
    // The joiner's lines: the forgery alone, under the sender that made it.
    std::vector<std::string> joiners;
    for (const std::string& line : log.Lines())
        if (line.find("CPersistentParticipantManager[501]") != std::string::npos &&
            line.find("refused") != std::string::npos)
            joiners.push_back(line);
    ASSERT_EQ(joiners.size(), 1u) << ::testing::PrintToString(joiners);
    EXPECT_NE(joiners[0].find("update 254 from 102:12 refused: a validated update that did not come from the admin"),
              std::string::npos)
        << joiners[0];
}

TEST_F(MeetingOfThree, ARequestIsShownWithState2ThenValidatedAndShownEverywhereWithState3)
{
    // B's and A's GUI processes follow the registry.
    M(1).StartSynchronisations(kGui);
    M(0).StartSynchronisations(kGui);
    ASSERT_EQ(M(1).SetParticipantName(Id(1), L"Bea"), true);

    const BCommand& forwarded = bus.SentBy(1).back();
    EXPECT_EQ(Label(forwarded), "u252");
    EXPECT_EQ(State(forwarded), 2u);
    EXPECT_EQ(Identifier(forwarded, MeetingBus::kParamDestination), Id(0));
    const BCommand& shown = bus[1].ipc->sent.back().command;
    EXPECT_EQ(State(shown), 2u) << "applied and shown before the admin has seen it";
    EXPECT_EQ(M(1).GetParticipant(Id(1)).GetName(), L"Bea");
    EXPECT_EQ(M(2).GetParticipant(Id(1)).GetName(), L"P1");

    bus.Run();
    EXPECT_EQ(State(bus[0].ipc->sent.back().command), 3u);
    EXPECT_EQ(Identifier(bus.SentBy(0).back(), MeetingBus::kParamDestination), kEveryone);
    for (std::size_t i = 0; i < bus.Size(); ++i)
        EXPECT_EQ(M(i).GetParticipant(Id(1)).GetName(), L"Bea") << i;
    EXPECT_EQ(State(bus[1].ipc->sent.back().command), 3u) << "the validated update reaches the requester's GUI";
}

TEST_F(MeetingOfThree, LocalProcessesGetTheWholeStateInOrderAndOnlyTheirPartOfIt)
{
    rdhelper::DataStream stream;
    stream.source = Id(1);
    stream.streamId = 41;
    stream.type = BCommand::StreamType_Screen;
    ASSERT_EQ(M(0).AddRegStream(stream), 2u);
    BCommand subscription = *CPersistentParticipantManager::BuildSubscriptionCommand(41, true);
    subscription.SetParamBuffer(1, Id(2).ToBuffer());
    ASSERT_EQ(M(0).ModifySubscriber(subscription), 2u);
    BCommand waiting(13);
    waiting.SetParamU32(100, 1);
    waiting.SetParamBuffer(101, ParticipantIdentifier(900, 90).ToBuffer());
    waiting.SetParamString(102, L"Knocking");
    M(0).ProcessPendingParticipantCommand(waiting);
    ASSERT_EQ(M(0).GetPendingParticipants().GetRequestCount(), 1u);

    M(0).StartSynchronisations(kDesktop);
    const auto& sent = bus[0].ipc->sent;
    EXPECT_EQ(LocalRuns(*bus[0].ipc), (Labels{"2/17", "u252", "6/1", "6/3", "u244", "u254", "u250", "u249", "u247",
                                              "u245", "u238", "2/28", "u237", "u236", "6/13"}));
    for (const auto& entry : sent)
        EXPECT_EQ(entry.mask, kDesktop);
    EXPECT_EQ(Identifier(sent[1].command, 120), Id(0)) << "the own participant first";
    EXPECT_EQ(Identifier(sent[2].command, 120), Id(1));
    const auto firstFlag = std::find_if(sent.begin(), sent.end(), [](const auto& e) { return Label(e.command) == "u245"; });
    EXPECT_EQ(firstFlag->command.GetParamU32(160).value, 3u) << "meeting flag 3 before the others";
    EXPECT_EQ(M(0).GetSynchronisedSubscribers(), kDesktop);

    // Asked twice, twice whole; a process that goes gets nothing more.
    const std::size_t before = sent.size();
    M(0).StartSynchronisations(kDesktop);
    EXPECT_EQ(sent.size() - before, before);
    M(0).RemoveSubscriberProcess(kGui);
    EXPECT_EQ(M(0).GetSynchronisedSubscribers(), kDesktop);
    M(0).RemoveSubscriberProcess(kDesktop);
    M(0).SetMeetingSwitch(4, false);
    EXPECT_EQ(sent.size() - before, before);

    // The admin's decision on a waiting participant goes to the admission sender.
    M(0).GetPendingParticipants().SetActive(true);
    M(0).AcceptPendingParticipant(ParticipantIdentifier(900, 90));
    ASSERT_EQ(bus[0].admission.size(), 1u);
    EXPECT_EQ(bus[0].admission[0].GetType(), 13);
    EXPECT_EQ(bus[0].admission[0].GetParamU32(100).value, 3u);
    EXPECT_EQ(Identifier(bus[0].admission[0], 101), ParticipantIdentifier(900, 90));
}

TEST_F(MeetingOfThree, AJoiningParticipantGetsTheStateThroughTheMeetingWithoutStreamsOrTheAccessRecord)
{
    // What A sent to C alone, as C joined.
    std::vector<BCommand> toC;
    for (const BCommand& command : bus.SentBy(0))
        if (Identifier(command, MeetingBus::kParamDestination) == Id(2))
            toC.push_back(command);
    EXPECT_EQ(Runs(toC, [](const BCommand& c) -> const BCommand& { return c; }),
              (Labels{"u243", "u239", "u252", "u244", "u254", "u250", "u249", "u247", "u245", "u238", "u237", "u241"}));
    EXPECT_EQ(Identifier(toC.front(), 170), Id(0));
    EXPECT_EQ(State(toC.front()), 3u);
    EXPECT_EQ(State(toC[1]), 1u);
    EXPECT_EQ(toC.back().GetParamU32(180).value, 2u);
}

TEST(PersistentParticipantManagerTest, ProcessesThatAskBeforeTheStateIsThereAreSynchronisedWhenItArrives)
{
    MeetingBus bus;
    bus[0].Manager().StartSynchronisations(kGui);
    bus[1].Manager().StartSynchronisations(kGui | kDesktop);
    EXPECT_TRUE(bus[0].ipc->sent.empty());
    EXPECT_EQ(bus[1].Manager().GetPendingDestinations(), kGui | kDesktop);
    // Without a known admin a request is neither applied nor sent.
    bus[1].Manager().SetMeetingSwitch(4, true);
    EXPECT_FALSE(bus[1].Manager().IsMeetingSwitchSet(4));
    EXPECT_TRUE(bus.SentBy(1).empty());

    // The admin adding itself holds the meeting's state, as does a joiner once update 241 came.
    bus.Join(0, kOrganizer);
    ASSERT_FALSE(bus[0].ipc->sent.empty());
    EXPECT_EQ(LocalRuns(*bus[0].ipc).front(), "2/17");
    EXPECT_EQ(LocalRuns(*bus[0].ipc).back(), "6/13");
    bus.Join(1, kPresenter);
    EXPECT_TRUE(bus[1].ipc->sent.empty());
    bus.Run();
    const Labels synchronised = LocalRuns(*bus[1].ipc);
    ASSERT_FALSE(synchronised.empty());
    EXPECT_EQ(synchronised.front(), "2/17");
    EXPECT_EQ(synchronised.back(), "6/13");
    EXPECT_EQ(bus[1].Manager().GetSynchronisedSubscribers(), kGui | kDesktop);
    EXPECT_EQ(bus[1].Manager().GetPendingDestinations(), 0u);
    EXPECT_EQ(bus[1].ipc->sent.front().mask, kGui | kDesktop);
}

// What C, who may change nothing but give up its own, tries; and what others may do.
TEST_F(MeetingOfThree, ForgedClaimsUpdatesAndRequestsChangeNothing)
{
    rdtest::LogCapture log;
    const std::string before = Snapshot(M(0));
    const auto forged = [&](const char* what, std::function<BCommand()> make) {
        bus.Inject(2, make());
        bus.Run();
        for (std::size_t i = 0; i < bus.Size(); ++i) {
            EXPECT_EQ(M(i).GetAdmin(), Id(0)) << what << " " << i;
            EXPECT_EQ(Snapshot(M(i)), before) << what << " " << i;
        }
    };
    forged("a claim of the admin role", [&] {
        BCommand claim = Update(243, 1, Id(0));
        claim.SetParamBuffer(170, Id(2).ToBuffer());
        return claim;
    });
    forged("a validated claim to everyone", [&] {
        BCommand claim = Update(243, 3, kEveryone);
        claim.SetParamBuffer(170, Id(2).ToBuffer());
        return claim;
    });
    forged("a claim for another Organizer", [&] {
        BCommand claim = Update(243, 3, kEveryone);
        claim.SetParamBuffer(170, Id(1).ToBuffer());
        return claim;
    });
    forged("making itself Organizer", [&] {
        BCommand roles = Update(252, 2, Id(0));
        roles.SetParamBuffer(120, Id(2).ToBuffer());
        roles.SetParamU32(121, kOrganizer | kSpectator);
        roles.SetParamString(124, L"P2");
        return roles;
    });
    forged("a general right for itself", [&] {
        BCommand right = Update(250, 2, Id(0));
        right.SetParamBuffer(130, Id(2).ToBuffer());
        right.SetParamU32(132, 1);
        right.SetParamU32(133, 6);
        return right;
    });
    forged("a validated raise of its bits to everyone", [&] {
        BCommand bits = Update(254, 3, kEveryone);
        bits.SetParamBuffer(113, Id(2).ToBuffer());
        bits.SetParamU32(110, 2);
        bits.SetParamU32(111, 7);
        return bits;
    });
    forged("taking B's rights", [&] {
        BCommand bits = Update(254, 2, Id(0));
        bits.SetParamBuffer(113, Id(1).ToBuffer());
        bits.SetParamU32(110, 2);
        bits.SetParamU32(111, 0);
        return bits;
    });
    forged("a meeting-wide option", [&] {
        BCommand options = Update(237, 1, Id(0));
        options.SetParamU32(205, 0);
        return options;
    });
    forged("a waiting participant", [&] {
        BCommand waiting = rdclientbase::PendingParticipantsList::BuildPendingParticipantCommand(
            1, ParticipantIdentifier(900, 90), L"Sneak", 0, 0, "");
        waiting.SetParamBuffer(2, kEveryone.ToBuffer());
        return waiting;
    });
    EXPECT_EQ(M(0).GetPendingParticipants().GetRequestCount(), 0u);
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "refused"), 5);

    // The admin too claims only for itself: naming another would move the admin on the others
    // while what it distributes no longer counts as the admin's.
    BCommand handOff = Update(243, 3, kEveryone);
    handOff.SetParamBuffer(170, Id(1).ToBuffer());
    bus.Inject(0, handOff);
    bus.Run();
    for (std::size_t i = 1; i < bus.Size(); ++i)
        EXPECT_EQ(M(i).GetAdmin(), Id(0)) << "an admin naming another " << i;

    // Giving up its own flag is allowed, and so is handing the presenter role on by the presenter.
    BCommand giveUp = Update(247, 2, Id(0));
    giveUp.SetParamBuffer(150, Id(2).ToBuffer());
    giveUp.SetParamU32(151, 1);
    giveUp.SetParamBool(152, false);
    bus.Inject(2, giveUp);
    bus.Run();
    for (std::size_t i = 0; i < bus.Size(); ++i)
        EXPECT_FALSE(M(i).GetParticipantFlag(Id(2), 1)) << i;
    EXPECT_TRUE(M(1).SetParticipantRole(Id(2), kSpectator | kPresenter) == 2u);
    bus.Run();
    for (std::size_t i = 0; i < bus.Size(); ++i) {
        EXPECT_TRUE(M(i).IsPresenter(Id(2))) << i;
        EXPECT_EQ(M(i).GetRights(Id(2), 2), 7u) << "the admin granted the presenter's rights, " << i;
    }
}

TEST_F(MeetingOfThree, UnreadableOrUnknownUpdatesEndInALimitedLineAndChangeNothing)
{
    rdtest::LogCapture log;
    const std::string before = Snapshot(M(1));
    for (int round = 0; round < 20; ++round) {
        BCommand noCode(11, BCommand::ClassMeeting);
        noCode.SetParamU32(101, 3);
        bus.Inject(0, noCode);
        BCommand noState = Update(247, 0, kEveryone);
        noState.SetParamBuffer(150, Id(2).ToBuffer());
        bus.Inject(0, noState);
        BCommand unknown = Update(254, 3, kEveryone);
        unknown.SetParamBuffer(113, ParticipantIdentifier(999, 99).ToBuffer());
        unknown.SetParamU32(110, 2);
        unknown.SetParamU32(111, 7);
        bus.Inject(0, unknown);
        // A list of participants whose element claims more bytes than there are.
        BCommand badList = Update(250, 3, kEveryone);
        badList.SetParamBuffer(130, Id(2).ToBuffer());
        badList.SetParamU32(132, 1);
        badList.SetParamU32(133, 6);
        badList.SetParam(135, "\x20\0\0\0\x01", 5);
        bus.Inject(0, badList);
        bus.Run();
    }
    EXPECT_EQ(Snapshot(M(1)), before);
    EXPECT_EQ(M(1).GetRights(ParticipantIdentifier(999, 99), 2), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "participant list does not parse"),
              2 * int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    // Each receiving record logs through its own limiter.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "without sender or code"),
              2 * int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "command with invalid state received"),
              2 * int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

TEST(PersistentParticipantManagerTest, AdmissionNamesBlankParticipantsAndKeepsNamesApartUpToTheBound)
{
    rdnetwork::RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    CPersistentParticipantManager& manager = *session->ParticipantManagerMember;
    const ParticipantIdentifier own(1, 1);
    manager.SetMyParticipantIdentifier(own);
    manager.SetDefaultNameTemplate(L"Guest %1%");
    ASSERT_EQ(manager.AddParticipant(MeetingBus::JoinCommand(own, kOrganizer, L"Host")), 2u);
    ASSERT_TRUE(manager.IsAdmin());

    const auto join = [&](uint32_t n, const std::wstring& name) {
        return manager.AddParticipant(MeetingBus::JoinCommand(ParticipantIdentifier(5, int32_t(n + 2)), kSpectator, name));
    };
    EXPECT_EQ(join(0, L"  "), 2u);
    EXPECT_EQ(manager.GetParticipant(ParticipantIdentifier(5, 2)).GetName(), L"Guest 1");
    EXPECT_EQ(manager.GetDefaultNameCounter(), 1u);
    EXPECT_EQ(join(1, L"Host"), 2u);
    EXPECT_EQ(manager.GetParticipant(ParticipantIdentifier(5, 3)).GetName(), L"Host (1)");
    EXPECT_EQ(manager.AddParticipant(MeetingBus::JoinCommand(ParticipantIdentifier(5, 3), kOrganizer, L"Again")), 2u);
    EXPECT_EQ(manager.GetParticipant(ParticipantIdentifier(5, 3)).GetRoles(), kSpectator) << "a second join changes nothing";

    const uint32_t bound = uint32_t(CPersistentParticipantManager::kMaxParticipants);
    for (uint32_t n = 2; manager.GetParticipantCount() < bound; ++n)
        ASSERT_EQ(join(n, L"P" + std::to_wstring(n)), 2u);
    EXPECT_EQ(join(bound + 10, L"Late"), 1u);
    EXPECT_EQ(manager.GetParticipantCount(), bound);
}

// The admin tells the router of the meeting's lock in the class the router reads admission
// commands by; without it the router would keep admitting people to a locked meeting.
TEST(PersistentParticipantManagerTest, TheAdminTellsTheRouterOfTheLockAsAnAdmissionCommand)
{
    rdnetwork::RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    CPersistentParticipantManager& manager = *session->ParticipantManagerMember;
    const ParticipantIdentifier own(1, 1);
    manager.SetMyParticipantIdentifier(own);
    ASSERT_EQ(manager.AddParticipant(MeetingBus::JoinCommand(own, kOrganizer, L"Host")), 2u);
    ASSERT_TRUE(manager.IsAdmin());
    std::vector<BCommand> toRouter;
    session->MeetingAuthenticationSenderMember->NotifySignal.connect([&](BCommand& c) { toRouter.push_back(c); });
    for (const bool locked : {true, false})
        manager.SetMeetingSwitch(5, locked);
    ASSERT_EQ(toRouter.size(), 2u);
    for (std::size_t i = 0; i < toRouter.size(); ++i) {
        EXPECT_EQ(toRouter[i].GetType(), CPersistentParticipantManager::kTypeMeetingFlag5Changed);
        EXPECT_EQ(toRouter[i].GetParamU8(BCommand::ParamCommandClass).value, 8);
        EXPECT_EQ(toRouter[i].GetParamBool(CPersistentParticipantManager::kParamAdmissionAction).value, i == 0);
    }
}

// A joiner chooses its name: the admission's lines carry it cut, with its line ends and escapes
// made blanks, and however many join, those lines are limited.
TEST(PersistentParticipantManagerTest, JoinersNamesMakeNoLinesOfTheirOwnAndTheirJoinsNoFlood)
{
    // The limiter's window is a minute: a slow build must not see the joins in two of them.
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log(0);
    rdnetwork::RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    CPersistentParticipantManager& manager = *session->ParticipantManagerMember;
    const ParticipantIdentifier own(1, 1);
    manager.SetMyParticipantIdentifier(own);
    ASSERT_EQ(manager.AddParticipant(MeetingBus::JoinCommand(own, kOrganizer, L"Host")), 2u);
    ASSERT_TRUE(manager.IsAdmin());
    const std::wstring forged = L"x\n2026-01-01 00:00:00.000 [rondelmark] !!! FORGED\x1b[2J\r\u2028" +
                                std::wstring(100 * 1024, L'y');
    for (int32_t n = 0; n < 200; ++n)
        ASSERT_EQ(manager.AddParticipant(
                      MeetingBus::JoinCommand(ParticipantIdentifier(7, n + 2), kSpectator, forged + std::to_wstring(n))),
                  2u);
    ASSERT_EQ(manager.GetParticipantCount(), 201u);

    const std::string text = log.Text();
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    for (const std::string& line : log.Lines()) {
        EXPECT_LT(line.size(), 1000u);
        if (line.find("FORGED") != std::string::npos)
            EXPECT_NE(line.find("articipant"), std::string::npos) << line.substr(0, 200);
    }
    for (const char* repeated : {"CPersistentParticipantManager::AddParticipant: ",
                                 "CPersistentParticipantManager as admin add new participant",
                                 "CParticipantManagerBase participant "})
        EXPECT_LE(rdtest::CountContaining(log.Lines(), repeated), int(rdhelper::LogRepeatLimiter::kLinesPerWindow))
            << repeated;
}

// Any Organizer sets the default-name template. One that would build a name beyond a name's
// length (a width or precision of millions, a second counter, a text too long) is refused with
// one line where it arrives and changes nothing; a name made from one that is taken is cut to a
// name's length.
TEST(PersistentParticipantManagerTest, ADefaultNameTemplateIsCheckedWhereItArrivesAndItsNamesAreCut)
{
    MeetingBus bus(2);
    bus.Join(0, kOrganizer);
    bus.Run();
    bus.Join(1, kOrganizer);
    bus.Run();
    CPersistentParticipantManager& admin = bus[0].Manager();
    CPersistentParticipantManager& organizer = bus[1].Manager();
    ASSERT_TRUE(admin.IsAdmin());
    organizer.SetDefaultName(L"Guest %1%", 0);
    bus.Run();
    ASSERT_EQ(admin.GetDefaultName(), L"Guest %1%");

    const std::wstring refused[] = {L"%1$2147483647d", L"%1$100000000d", L"%100000d", L"%1$.100000d",
                                    L"%|1$100000|",    L"%|1$.100000|",  L"%1%%1%",   L"%1% %2%",
                                    L"%2%",            L"Guest",         L"%1$*d",    std::wstring(51, L'x') + L"%1%",
                                    L"%1$100000d"};
    rdtest::LogCapture log;
    for (const std::wstring& pattern : refused) {
        SCOPED_TRACE(Narrow(pattern));
        // Made by the Organizer's own manager, and sent to the admin as a request past it.
        organizer.SetDefaultName(pattern, 0);
        BCommand request = Update(238, CPersistentParticipantManager::kStateRequested, bus[0].id);
        request.SetParamString(200, pattern);
        request.SetParamU32(201, 0);
        bus.Inject(1, request);
        bus.Run();
        for (std::size_t i = 0; i < bus.Size(); ++i)
            EXPECT_EQ(bus[i].Manager().GetDefaultName(), L"Guest %1%") << i;
        // One line each where it arrived, the first time; the Organizer may send them again and again.
        if (pattern == refused[0])
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), "default-name template refused"), 2) << log.Text();
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "default-name template refused"),
              2 * int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    // A nameless participant under the refused templates gets its name from the one taken.
    ASSERT_EQ(admin.AddParticipant(MeetingBus::JoinCommand(ParticipantIdentifier(9, 9), kSpectator, L" ")), 2u);
    EXPECT_EQ(admin.GetParticipant(ParticipantIdentifier(9, 9)).GetName(), L"Guest 1");

    // Widths up to a name's length are taken; the name is cut to it.
    for (const std::wstring pattern : {L"%1$05d. Gast", L"P%|1$3|", L"100%% %1%", L"%1$-50s", L"%|1$.50|"}) {
        organizer.SetDefaultName(pattern, 1);
        bus.Run();
        EXPECT_EQ(admin.GetDefaultName(), pattern);
    }
    organizer.SetDefaultName(L"Guest %1$050d", 1);
    bus.Run();
    ASSERT_EQ(admin.GetDefaultName(), L"Guest %1$050d");
    ASSERT_EQ(admin.AddParticipant(MeetingBus::JoinCommand(ParticipantIdentifier(9, 10), kSpectator, L"")), 2u);
    const std::wstring name = admin.GetParticipant(ParticipantIdentifier(9, 10)).GetName();
    EXPECT_EQ(name.size(), std::size_t(CPersistentParticipantManager::kMaxNameLength));
    EXPECT_EQ(name.substr(0, 8), L"Guest 00");
}

TEST(PersistentParticipantManagerTest, ATwoPartySessionMakesThisSideTheAdminOrganizerAndThePartnerPresenter)
{
    rdnetwork::RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    session->ParticipantName = L"Me";
    CPersistentParticipantManager& manager = *session->ParticipantManagerMember;
    const ParticipantIdentifier own(session->RDSessionID, 555);
    const ParticipantIdentifier partner(session->RDSessionID, 777);
    manager.SetMyParticipantIdentifier(own);
    manager.StartSynchronisations(kGui);
    EXPECT_EQ(manager.GetPendingDestinations(), kGui);

    manager.SetUpClassicSession(CParticipant(partner, kPresenter | kSpectator, L"You", std::nullopt, false, 0, {}, 0, ""));
    EXPECT_TRUE(manager.IsAdmin());
    EXPECT_EQ(manager.GetParticipant(own).GetRoles(), kSpectator | kOrganizer);
    EXPECT_EQ(manager.GetParticipant(own).GetMeetingVersion(), 25u);
    EXPECT_EQ(manager.GetParticipant(own).GetName(), L"Me");
    EXPECT_EQ(manager.GetParticipant(partner).GetRoles(), kPresenter | kSpectator);
    EXPECT_EQ(manager.GetRights(partner, 2), 7u) << "the partner got the presenter's defaults";
    EXPECT_EQ(manager.GetInitState(), 0);
    EXPECT_EQ(manager.GetSynchronisedSubscribers(), kGui) << "the GUI that asked early is synchronised";
    EXPECT_EQ(manager.GetPendingDestinations(), 0u);

    // Only once.
    manager.SetUpClassicSession(CParticipant(ParticipantIdentifier(9, 9), kPresenter, L"X", std::nullopt, false, 0, {}, 0, ""));
    EXPECT_EQ(manager.GetParticipantCount(), 2u);
}

TEST(PersistentParticipantManagerTest, TheAccessRecordComesWrappedAndOnlyAtAPriorityAtLeastTheHighest)
{
    rdnetwork::RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    CPersistentParticipantManager& manager = *session->ParticipantManagerMember;
    const auto wrapped = [](uint8_t innerType, int32_t type, uint32_t priority) {
        BCommand inner(innerType, BCommand::ClassSessionControl);
        inner.SetParamInt32(0, type);
        BCommand outer(CPersistentParticipantManager::kTypeWrappedCommand, BCommand::ClassSessionControl);
        outer.SetParamBuffer(1, inner.Serialize());
        outer.SetParamU32(2, priority);
        return outer;
    };
    manager.ProcessWrappedCommand(wrapped(23, rdclientbase::RCAccessControl::ViewAndShow, 5));
    EXPECT_EQ(manager.GetAccessControl().getType(), rdclientbase::RCAccessControl::ViewAndShow);
    EXPECT_EQ(manager.GetAccessControlPriority(), 5u);
    manager.ProcessWrappedCommand(wrapped(23, rdclientbase::RCAccessControl::FullAccess, 4));
    manager.ProcessWrappedCommand(wrapped(24, rdclientbase::RCAccessControl::FullAccess, 9));
    manager.ProcessWrappedCommand(BCommand(CPersistentParticipantManager::kTypeWrappedCommand));
    EXPECT_EQ(manager.GetAccessControl().getType(), rdclientbase::RCAccessControl::ViewAndShow);
}

// One classic session's record whose meeting sends are kept: the controlling side of a pair, its
// own join made (as Organizer, so it claims the admin role) and not yet echoed by the router.
class ClassicPair {
public:
    ClassicPair(uint32_t connectionMode, bool onStreams)
    {
        record->ConnectionMode = connectionMode;
        rdnetwork::DataCmdSender* const sender =
            onStreams ? static_cast<rdnetwork::DataCmdSender*>(record->StreamedDataCmdSenderMember.get())
                      : record->LegacyDataCmdSenderMember.get();
        record->ExchangeCurrentDataCmdSender(sender);
        record->MeetingCommandSenderMember->FilterSignal.connect([this](BCommand& command) {
            meeting.push_back(command);
            return true;
        });
        Manager().SetMyParticipantIdentifier(own);
        Manager().AddParticipant(MeetingBus::JoinCommand(own, kOrganizer, L"Me"));
    }
    CPersistentParticipantManager& Manager() const { return *record->ParticipantManagerMember; }
    // The partner's join as the router announces it, ahead of the echo of the own join.
    void PartnerJoins(uint32_t roles) { Manager().AddParticipant(MeetingBus::JoinCommand(partner, roles, L"You")); }
    bool MeetingGotSomethingFor(const ParticipantIdentifier& destination) const
    {
        return std::any_of(meeting.begin(), meeting.end(), [&](const BCommand& command) {
            return Identifier(command, MeetingBus::kParamDestination) == destination;
        });
    }

    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> record = registry.CreateSession(0);
    const ParticipantIdentifier own{uint32_t(record->RDSessionID), 555};
    const ParticipantIdentifier partner{uint32_t(record->RDSessionID), 777};
    std::vector<BCommand> meeting;
};

// A classic session's registry goes through the meeting only when it is a remote-support or a
// remote-control session (connection modes 10 and 1) that has moved onto its streams; any other
// keeps it local, and the admin's synchronisation of the partner then reaches no meeting.
TEST(PersistentParticipantManagerTest, ARemoteSupportOrControlSessionOnItsStreamsAloneSharesItsRegistryThroughTheMeeting)
{
    const struct {
        const char* what;
        uint32_t mode;
        bool onStreams;
        bool shares;
    } cases[] = {
        {"remote support on its streams", 10, true, true},
        {"remote support still on the legacy sender", 10, false, false},
        {"remote control on its streams", 1, true, true},
        {"remote control on the legacy sender", 1, false, false},
        {"another classic mode on streams", 5, true, false},
        {"the default mode on streams", 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClassicPair pair(c.mode, c.onStreams);
        ASSERT_TRUE(pair.Manager().IsAdmin());
        pair.PartnerJoins(kPresenter | kSpectator);

        // Shared or not, the registry is the pair's, with this side its admin.
        EXPECT_TRUE(pair.Manager().IsAdmin());
        EXPECT_EQ(pair.Manager().GetParticipantCount(), 2u);
        EXPECT_EQ(pair.Manager().GetRights(pair.partner, 2), 7u) << "the partner got the presenter's defaults";
        EXPECT_EQ(pair.MeetingGotSomethingFor(pair.partner), c.shares);
        EXPECT_EQ(!pair.meeting.empty(), c.shares);

        // A command another member hands over for the meeting takes the same way.
        const std::size_t before = pair.meeting.size();
        pair.Manager().SendMeetingCommand(std::make_shared<BCommand>(Update(252, 2, pair.partner)));
        EXPECT_EQ(pair.meeting.size(), before + (c.shares ? 1u : 0u));
    }
}

// In the shared pair the partner's join can overtake the echo of this side's own; a partner that
// is not an Organizer introduces no meeting and is admitted by this side as admin, while an
// Organizer's join there is the router's introduction of a meeting this side's claim gives way to.
TEST(PersistentParticipantManagerTest, InASharedPairOnlyAnOrganizersEarlyJoinTakesTheAdminRoleAway)
{
    ClassicPair presenter(10, true);
    presenter.PartnerJoins(kPresenter);
    EXPECT_EQ(presenter.Manager().GetAdmin(), presenter.own);
    EXPECT_TRUE(presenter.Manager().FindParticipant(presenter.partner).has_value());

    ClassicPair organizer(10, true);
    organizer.PartnerJoins(kOrganizer);
    EXPECT_EQ(organizer.Manager().GetAdmin(), ParticipantIdentifier()) << "the own claim gives way";
    EXPECT_FALSE(organizer.Manager().FindParticipant(organizer.partner).has_value())
        << "an introduced participant comes with the admin's synchronisation, not by this side's admission";
    EXPECT_FALSE(organizer.MeetingGotSomethingFor(organizer.partner));
}

} // namespace
} // namespace persistentparticipantmanagertest
