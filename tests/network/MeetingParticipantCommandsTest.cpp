#include "platform/MonotonicClock.h"
#include "support/MeetingControlFixture.h"

#include <gtest/gtest.h>

namespace {

using rdasiolib::CMeetingControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdtest::MeetingControlFixture;
using rdtest::MeetingPeer;
using Texts = std::vector<std::string>;
using Reasons = std::vector<uint32_t>;

// Installed before the meeting control reads the clock.
struct ManualClock {
    rdplatform::ScopedManualClock clock;
};

class MeetingParticipantCommandsTest : public ::testing::Test, protected ManualClock, public MeetingControlFixture {
protected:
    static BCommand Removal(const ParticipantIdentifier* other = nullptr, bool endMeeting = false)
    {
        BCommand command = Command(CMeetingControl::MeetingRemoveParticipant);
        if (other)
            command.SetParamBuffer(101, other->ToBuffer());
        if (endMeeting)
            command.SetParamU8(100, 1);
        return command;
    }
    static BCommand RoleChange(const ParticipantIdentifier& changed, uint32_t roles)
    {
        BCommand command = Command(CMeetingControl::MeetingChangeRole);
        command.SetParamBuffer(101, changed.ToBuffer());
        command.SetParamU32(100, roles);
        return command;
    }
    static BCommand Relay(const ParticipantIdentifier& target, uint32_t result)
    {
        BCommand command = Command(40);
        command.SetParamBuffer(2, target.ToBuffer());
        command.SetParamU32(4, result);
        return command;
    }
    void LoseConnection(const MeetingPeer& peer)
    {
        SendFrom(peer.sender, Command(CMeetingControl::MeetingPRRemovePartner));
    }
    Reasons Disconnects(const MeetingPeer& peer) const { return peer.sender->Disconnects(); }
};

TEST_F(MeetingParticipantCommandsTest, TheFirstParticipantLearnsOnlyOfItself)
{
    const auto sender = std::make_shared<rdtest::RecordingRemoteSender>();
    SendFrom(sender, JoinCommand(Id(1), Organizer));
    EXPECT_EQ(Received(sender), Texts{"4/0 p1=1"});
}

// The others, its own join, the streams, then its subscriptions.
TEST_F(MeetingParticipantCommandsTest, ANewcomerLearnsTheMeetingInOrder)
{
    const MeetingPeer a = Join(1, Organizer);
    const MeetingPeer b = Join(2, Presenter);
    ASSERT_EQ(Register(b), 1u);
    Received(a);
    const MeetingPeer c{Id(3), std::make_shared<rdtest::RecordingRemoteSender>()};
    SendFrom(c.sender, JoinCommand(c.id, Spectator));
    EXPECT_EQ(Received(c), (Texts{"4/0 p1=1", "4/0 p1=2", "4/0 p1=3", "1/0 s1 p1=2", "3/0 s1 p1=3 v1"}));
    EXPECT_EQ(Received(a), Texts{"4/0 p1=3"});
    EXPECT_EQ(Received(b), (Texts{"4/0 p1=3", "3/0 s1 p1=3 v1"}));
}

// A second join of a participant ID changes no router, record or timer.
TEST_F(MeetingParticipantCommandsTest, ARefusedJoinChangesNothing)
{
    const MeetingPeer organizer = Join(1, Organizer);
    const MeetingPeer s = Join(2, Spectator);
    LoseConnection(organizer);
    ASSERT_TRUE(control->IsEndMeetingTimerPending());
    const auto router = control->FindParticipant(s.id);
    const auto records = control->GetParticipantRecords();
    Received(s);

    clock.Advance(5000);
    const auto intruder = std::make_shared<rdtest::RecordingRemoteSender>();
    SendFrom(intruder, JoinCommand(s.id, Organizer));
    EXPECT_EQ(Commands(intruder).size(), 1u);
    EXPECT_EQ(control->FindParticipant(s.id), router);
    EXPECT_EQ(control->GetParticipantRecords(), records);
    EXPECT_TRUE(control->IsEndMeetingTimerPending());
    EXPECT_EQ(Received(s), Texts{});
}

TEST_F(MeetingParticipantCommandsTest, RefusedJoinsAreAnsweredWithTheirCodes)
{
    const MeetingPeer a = Join(1);
    struct Case {
        const char* what;
        ParticipantIdentifier id;
        std::string answer;
    };
    const Case cases[] = {
        {"existing", a.id, "4/8 p1=1"},
        {"zero", {}, "4/4 p1=0"},
    };
    for (const Case& c : cases) {
        const auto sender = std::make_shared<rdtest::RecordingRemoteSender>();
        SendFrom(sender, JoinCommand(c.id, Spectator));
        const auto answers = Commands(sender);
        ASSERT_EQ(answers.size(), 1u) << c.what;
        EXPECT_EQ(Text(answers[0]), c.answer) << c.what;
    }
    EXPECT_EQ(control->GetParticipantCount(), 1u);
}

TEST_F(MeetingParticipantCommandsTest, AFullMeetingRefusesTheNextJoin)
{
    for (std::size_t k = 0; k < CMeetingControl::kMaxParticipants; ++k)
        control->Insert(Id(int32_t(k + 1)), Spectator, nullptr);
    const auto sender = std::make_shared<rdtest::RecordingRemoteSender>();
    SendFrom(sender, JoinCommand(Id(5000), Spectator));
    const auto answers = Commands(sender);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Text(answers[0]), "4/12 p1=5000");
    EXPECT_FALSE(control->HasParticipant(Id(5000)));
    EXPECT_EQ(control->GetParticipantCount(), CMeetingControl::kMaxParticipants);
}

// Who may remove whom, with which reason, and when the meeting ends with it.
TEST_F(MeetingParticipantCommandsTest, RemovalsAndTheirReasons)
{
    struct Case {
        const char* what;
        uint32_t actorRoles;
        bool other; // the actor removes the second participant
        bool endMeeting;
        Texts toThird; // what the third participant receives
        Reasons actor, second, third;
    };
    const Case cases[] = {
        {"itself", Spectator, false, false, {"5/0 p1=1 r1"}, {1}, {}, {}},
        {"itself, asking to end", Spectator, false, true, {"5/0 p1=1 r1"}, {1}, {}, {}},
        {"another, not allowed", Spectator, true, false, {}, {}, {}, {}},
        {"another, by an organizer", Organizer | Presenter, true, false, {"5/0 p1=2 r23"}, {}, {23}, {}},
        {"the end, by an organizer",
         Organizer,
         false,
         true,
         {"5/0 p1=1 r1", "9/0 v1", "5/0 p1=2 r20", "5/0 p1=3 r20"},
         {1},
         {20},
         {20}},
    };
    for (const Case& c : cases) {
        MeetingControlFixture meeting;
        const MeetingPeer keeper = meeting.Join(9, Organizer); // keeps an organizer in the meeting
        const MeetingPeer actor = meeting.Join(1, c.actorRoles);
        const MeetingPeer second = meeting.Join(2);
        const MeetingPeer third = meeting.Join(3);
        meeting.Received(third);
        meeting.Send(actor, Removal(c.other ? &second.id : nullptr, c.endMeeting));
        EXPECT_EQ(meeting.Received(third), c.toThird) << c.what;
        EXPECT_EQ(actor.sender->Disconnects(), c.actor) << c.what;
        EXPECT_EQ(second.sender->Disconnects(), c.second) << c.what;
        EXPECT_EQ(third.sender->Disconnects(), c.third) << c.what;
        (void)keeper;
    }
}

TEST_F(MeetingParticipantCommandsTest, TheLastOrganizerLeavingEndsTheMeetingAtOnce)
{
    const MeetingPeer organizer = Join(1, Organizer);
    const MeetingPeer s = Join(2);
    const MeetingPeer t = Join(3);
    Received(s);
    Received(t);
    Send(organizer, Removal());
    // Each is removed in turn, and told until it is.
    EXPECT_EQ(Received(s), (Texts{"5/0 p1=1 r1", "9/0 v1", "5/0 p1=2 r20"}));
    EXPECT_EQ(Received(t), (Texts{"5/0 p1=1 r1", "9/0 v1", "5/0 p1=2 r20", "5/0 p1=3 r20"}));
    EXPECT_EQ(Disconnects(organizer), Reasons{1});
    EXPECT_EQ(Disconnects(s), Reasons{20});
    EXPECT_EQ(Disconnects(t), Reasons{20});
    EXPECT_EQ(control->GetParticipantCount(), 0u);
}

// A lost connection waits 600 s for an organizer; without one the timer ends the meeting.
TEST_F(MeetingParticipantCommandsTest, TheLastOrganizersLostConnectionStartsTheTimer)
{
    const MeetingPeer organizer = Join(1, Organizer);
    const MeetingPeer s = Join(2);
    Received(s);
    LoseConnection(organizer);
    EXPECT_EQ(Received(s), Texts{"5/0 p1=1 r0"});
    EXPECT_EQ(Disconnects(organizer), Reasons{});
    clock.Advance(599999);
    rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(Received(s), Texts{});
    clock.Advance(1);
    rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(Received(s), (Texts{"9/0 v2", "5/0 p1=2 r21"}));
    EXPECT_EQ(Disconnects(s), Reasons{21});
}

TEST_F(MeetingParticipantCommandsTest, AnOrganizerJoiningInTimeKeepsTheMeeting)
{
    const MeetingPeer organizer = Join(1, Organizer);
    const MeetingPeer s = Join(2);
    LoseConnection(organizer);
    clock.Advance(300000);
    Join(3, Organizer);
    EXPECT_FALSE(control->IsEndMeetingTimerPending());
    clock.Advance(600000);
    rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(Disconnects(s), Reasons{});
    EXPECT_EQ(control->GetParticipantCount(), 2u);
}

TEST_F(MeetingParticipantCommandsTest, AnEmptyMeetingKeepsNoTimer)
{
    const MeetingPeer organizer = Join(1, Organizer);
    LoseConnection(organizer);
    EXPECT_FALSE(control->IsEndMeetingTimerPending());
}

// Only an organizer changes roles; a new organizer stops the timer; nothing is sent.
TEST_F(MeetingParticipantCommandsTest, RoleChanges)
{
    const MeetingPeer organizer = Join(1, Organizer);
    const MeetingPeer s = Join(2, Spectator);
    Received(organizer);

    Send(s, RoleChange(s.id, Organizer));
    EXPECT_FALSE(control->FindParticipant(s.id)->IsOrganizer());

    control->StartEndMeetingTimer();
    Send(organizer, RoleChange(s.id, Organizer | Presenter));
    EXPECT_EQ(control->FindParticipant(s.id)->GetRoles(), uint32_t(Organizer | Presenter));
    EXPECT_FALSE(control->IsEndMeetingTimerPending());
    EXPECT_EQ(control->becameOrganizer, std::vector<ParticipantIdentifier>{s.id});
    EXPECT_EQ(control->GetParticipantRecords()[1].roles, uint32_t(Organizer | Presenter));

    Send(organizer, RoleChange(s.id, Spectator));
    EXPECT_EQ(control->FindParticipant(s.id)->GetRoles(), uint32_t(Spectator));
    Send(organizer, RoleChange(Id(9), Organizer));
    EXPECT_EQ(Received(organizer), Texts{});
    EXPECT_EQ(Received(s), Texts{});
    EXPECT_FALSE(control->IsEndMeetingTimerPending());
}

// A leaving participant's subscriptions and streams go before its removal notice.
TEST_F(MeetingParticipantCommandsTest, ALeaversStreamsCloseBeforeItsRemoval)
{
    const MeetingPeer organizer = Join(1, Organizer);
    const MeetingPeer owner = Join(2, Presenter);
    const MeetingPeer other = Join(3, Presenter);
    ASSERT_EQ(Register(other), 1u);
    ASSERT_EQ(Register(owner), 2u);
    Received(organizer);
    Received(other);
    Send(owner, Removal());
    EXPECT_EQ(Received(organizer), (Texts{"3/0 s2 p1=1 v0", "2/0 s2 p1=2", "5/0 p1=2 r1"}));
    EXPECT_EQ(Received(other), (Texts{"3/0 s1 p1=2 v0", "3/0 s2 p1=3 v0", "2/0 s2 p1=2", "5/0 p1=2 r1"}));
    EXPECT_EQ(control->GetStreamIds(), std::vector<uint32_t>{1});
    EXPECT_EQ(control->GetStream(1)->GetSubscriberIds(), std::vector<ParticipantIdentifier>{organizer.id});
}

TEST_F(MeetingParticipantCommandsTest, RelayedCommands)
{
    const MeetingPeer a = Join(1);
    const MeetingPeer b = Join(2);
    const MeetingPeer c = Join(3);
    Received(a);
    Received(b);
    struct Case {
        const char* what;
        ParticipantIdentifier target;
        Texts a, b, c;
    };
    const ParticipantIdentifier everybody = ParticipantIdentifier::FromClientAndSession(-1, 0xFFFFFFFF);
    const Case cases[] = {
        {"to all", everybody, {}, {"40/0 p1=1 p2=-1"}, {"40/0 p1=1 p2=-1"}},
        {"to one, its own result", b.id, {}, {"40/5 p1=1 p2=2"}, {}},
        {"to nobody", {}, {}, {}, {}},
        {"to a stranger", Id(9), {}, {}, {}},
    };
    for (const Case& r : cases) {
        Send(a, Relay(r.target, 5));
        EXPECT_EQ(Received(a), r.a) << r.what;
        EXPECT_EQ(Received(b), r.b) << r.what;
        EXPECT_EQ(Received(c), r.c) << r.what;
    }
    // Whatever source it names, a relayed command leaves with its sender's.
    BCommand forged = Relay(everybody, 0);
    forged.SetParamBuffer(1, b.id.ToBuffer());
    SendFrom(a.sender, forged);
    EXPECT_EQ(Received(a), Texts{});
    EXPECT_EQ(Received(b), Texts{"40/0 p1=1 p2=-1"});
    EXPECT_EQ(Received(c), Texts{"40/0 p1=1 p2=-1"});
}

TEST_F(MeetingParticipantCommandsTest, AnEndSessionCommandChangesNothing)
{
    const MeetingPeer a = Join(1, Organizer);
    const MeetingPeer b = Join(2);
    Received(a);
    Send(a, Command(CMeetingControl::MeetingEndSession));
    EXPECT_EQ(Received(a), Texts{});
    EXPECT_EQ(Received(b), Texts{});
    EXPECT_EQ(control->GetParticipantCount(), 2u);
}

// Commands whose parameters do not read whole change nothing and answer nothing.
TEST_F(MeetingParticipantCommandsTest, MisshapenParametersChangeNothing)
{
    const MeetingPeer organizer = Join(1, Organizer);
    const MeetingPeer s = Join(2, Presenter);
    ASSERT_EQ(Register(s), 1u);
    Received(organizer);
    const auto withParam = [](BCommand command, uint8_t id, std::vector<uint8_t> bytes) {
        command.SetParam(id, bytes.data(), int32_t(bytes.size()));
        return command;
    };
    const std::vector<uint8_t> four{2, 0, 0, 0};
    struct Case {
        const char* what;
        BCommand command;
    };
    const Case cases[] = {
        {"role word of one byte", withParam(RoleChange(s.id, Spectator), 100, {2})},
        {"removed ID of four bytes", withParam(Removal(), 101, four)},
        {"closed stream of two bytes", withParam(Command(CMeetingControl::MeetingCloseStream), 3, {1, 0})},
        {"relay target of four bytes", withParam(Command(40), 2, four)},
    };
    for (const Case& c : cases) {
        Send(organizer, c.command);
        EXPECT_EQ(Received(organizer), Texts{}) << c.what;
        EXPECT_EQ(Received(s), Texts{}) << c.what;
    }
    EXPECT_EQ(control->GetParticipantCount(), 2u);
    EXPECT_EQ(control->FindParticipant(s.id)->GetRoles(), uint32_t(Presenter));
    EXPECT_TRUE(control->HasStream(1));
}

} // namespace
