#include "core/LittleEndian.h"
#include "network/Subscriber.h"
#include "support/Eventually.h"
#include "support/MeetingControlFixture.h"
#include "support/MeetingStreamFixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using rdasiolib::CMeetingControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdtest::MeetingControlFixture;
using rdtest::MeetingPeer;
using Texts = std::vector<std::string>;

class MeetingStreamCommandsTest : public ::testing::Test, public MeetingControlFixture {
protected:
    BCommand Registration(bool cached = false) const
    {
        BCommand command = Command(CMeetingControl::MeetingRegisterStream);
        command.SetParamU32(100, BCommand::StreamType_Screen);
        command.SetParamU8(101, 200);
        command.SetParamU8(106, cached ? 1 : 0);
        command.SetParamU32(255, 77);
        return command;
    }
    BCommand Private(const ParticipantIdentifier& target) const
    {
        BCommand command = Registration();
        command.SetParamU8(104, 1);
        command.SetParamBuffer(2, target.ToBuffer());
        return command;
    }
    BCommand Close(uint32_t streamId) const
    {
        BCommand command = Command(CMeetingControl::MeetingCloseStream);
        command.SetParamU32(3, streamId);
        return command;
    }
};

TEST_F(MeetingStreamCommandsTest, TheAnswerCarriesTheStreamAndTheRequestAndIsMarked)
{
    const MeetingPeer a = Join(1, Presenter);
    Send(a, Registration());
    const auto answers = Commands(a);
    ASSERT_EQ(answers.size(), 1u);
    const BCommand& answer = answers[0];
    EXPECT_EQ(answer.GetParamU32(3).value, 1u);
    EXPECT_EQ(answer.GetParamU32(4).length, 4u);
    EXPECT_EQ(answer.GetParamU32(4).value, 0u);
    EXPECT_EQ(answer.GetParamU32(250).value, 77u);
    EXPECT_FALSE(answer.HasParam(255));
    EXPECT_EQ(answer.GetParamU8(6).value, 1);
    EXPECT_EQ(control->GetStream(1)->m_Properties.priority, 200);
    EXPECT_EQ(control->GetStream(1)->m_Properties.type, uint32_t(BCommand::StreamType_Screen));
}

TEST_F(MeetingStreamCommandsTest, WithoutAPriorityTheStreamHasPriorityZero)
{
    const MeetingPeer a = Join(1);
    BCommand command = Registration();
    command = BCommand(command.GetType(), BCommand::ClassMeeting);
    command.SetParamU32(100, BCommand::StreamType_Misc);
    command.SetParamU32(101, 200); // wrongly sized
    Send(a, command);
    ASSERT_TRUE(control->HasStream(1));
    EXPECT_EQ(control->GetStream(1)->m_Properties.priority, 0);
}

// A registration that another meeting control replays is answered unmarked, and its cached stream
// waits for the owner to start it anew.
TEST_F(MeetingStreamCommandsTest, AReplayedRegistrationStartsWithAResetPending)
{
    const MeetingPeer a = Join(1);
    BCommand command = Registration(true);
    command.SetParamU8(5, 1);
    Send(a, command);
    const auto answers = Commands(a);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Text(answers[0]), "1/0 s1 p1=1");
    EXPECT_FALSE(answers[0].HasParam(6));
    EXPECT_TRUE(control->GetStream(1)->IsResetPending());
    Send(a, Registration(true));
    EXPECT_FALSE(control->GetStream(2)->IsResetPending());
}

// Which refusals use up a stream ID: the answer of each carries its result and the ID it took.
TEST_F(MeetingStreamCommandsTest, RefusedRegistrationsAndTheIdsTheyUseUp)
{
    const MeetingPeer a = Join(1);
    const MeetingPeer b = Join(2);
    Received(a);
    const auto stranger = std::make_shared<rdtest::RecordingRemoteSender>();
    struct Case {
        const char* what;
        std::function<void()> send;
        std::string answer;
    };
    const Case cases[] = {
        {"first", [&] { Send(a, Registration()); }, "1/0 s1 p1=1"},
        {"unknown owner",
         [&] {
             BCommand command = Registration();
             command.SetParamBuffer(1, Id(9).ToBuffer());
             SendFrom(stranger, command);
         },
         "1/4 p1=9"},
        {"no cache space",
         [&] {
             store->SetWriterFailure(rdtest::MemoryCacheStore::WriterFailure::NoWriter);
             Send(a, Registration(true));
         },
         "1/10 s2 p1=1"},
        {"cache throws",
         [&] {
             store->SetWriterFailure(rdtest::MemoryCacheStore::WriterFailure::Throw);
             Send(a, Registration(true));
             store->SetWriterFailure(rdtest::MemoryCacheStore::WriterFailure::None);
         },
         "1/1 s3 p1=1"},
        {"private to itself", [&] { Send(a, Private(a.id)); }, "1/9 s4 p1=1 p2=1"},
        {"private to a stranger", [&] { Send(a, Private(Id(9))); }, "1/9 s5 p1=1 p2=9"},
        {"private to half zero", [&] { Send(a, Private({0, 2})); }, "1/9 s6 p1=1 p2=2"},
        {"next", [&] { Send(a, Registration()); }, "1/0 s7 p1=1"},
    };
    for (const Case& c : cases) {
        c.send();
        auto texts = Received(a);
        const auto strangers = Commands(stranger);
        for (const BCommand& command : strangers)
            texts.push_back(Text(command));
        EXPECT_EQ(texts, Texts{c.answer}) << c.what;
    }
    EXPECT_EQ(control->GetStreamIds(), (std::vector<uint32_t>{1, 7}));
    // Only the accepted streams were announced.
    EXPECT_EQ(Received(b), (Texts{"1/0 s1 p1=1", "1/0 s7 p1=1"}));
}

TEST_F(MeetingStreamCommandsTest, AutoSubscriptionTellsOwnerAndEachSubscriber)
{
    const MeetingPeer a = Join(1);
    const MeetingPeer b = Join(2);
    const MeetingPeer c = Join(3);
    Received(a);
    Received(b);
    BCommand command = Registration();
    command.SetParamU8(102, 1);
    Send(a, command);
    EXPECT_EQ(Received(a), (Texts{"1/0 s1 p1=1", "3/0 s1 p1=2 v1", "3/0 s1 p1=3 v1"}));
    EXPECT_EQ(Received(b), (Texts{"1/0 s1 p1=1", "3/0 s1 p1=2 v1"}));
    EXPECT_EQ(Received(c), (Texts{"1/0 s1 p1=1", "3/0 s1 p1=3 v1"}));
    EXPECT_TRUE(control->GetStream(1)->HasSubscriber(b.id));
    EXPECT_TRUE(control->FindParticipant(c.id)->HasSubscription(1));
}

TEST_F(MeetingStreamCommandsTest, APrivateStreamGoesToItsTargetOnly)
{
    const MeetingPeer a = Join(1);
    const MeetingPeer b = Join(2);
    const MeetingPeer c = Join(3);
    Received(a);
    Received(b);
    BCommand command = Private(b.id);
    command.SetParamU8(102, 1);
    Send(a, command);
    EXPECT_EQ(Received(a), (Texts{"1/0 s1 p1=1 p2=2", "3/0 s1 p1=2 v1"}));
    EXPECT_EQ(Received(b), (Texts{"1/0 s1 p1=1 p2=2", "3/0 s1 p1=2 v1"}));
    EXPECT_EQ(Received(c), Texts{});
    // Nobody else subscribes it, and a newcomer does not learn of it.
    Send(c, Subscription(c, c.id, 1, true));
    EXPECT_EQ(Received(c), Texts{});
    const MeetingPeer d = Join(4);
    EXPECT_FALSE(control->GetStream(1)->HasSubscriber(d.id));
}

TEST_F(MeetingStreamCommandsTest, StreamsPerParticipantAreBoundedWithoutUsingUpIds)
{
    const MeetingPeer a = Join(1);
    for (std::size_t k = 0; k < CMeetingControl::kMaxStreamsPerParticipant; ++k)
        ASSERT_EQ(Register(a, false), k + 1);
    Send(a, Registration());
    EXPECT_EQ(Received(a), Texts{"1/13 p1=1"});
    Send(a, Close(5));
    Received(a);
    EXPECT_EQ(Register(a, false), CMeetingControl::kMaxStreamsPerParticipant + 1);
}

TEST_F(MeetingStreamCommandsTest, StreamsPerMeetingAreBounded)
{
    std::vector<MeetingPeer> owners;
    const std::size_t perOwner = CMeetingControl::kMaxStreamsPerParticipant;
    for (std::size_t k = 0; k <= CMeetingControl::kMaxStreams / perOwner; ++k)
        owners.push_back(Join(int32_t(k + 1)));
    for (std::size_t k = 0; k < CMeetingControl::kMaxStreams; ++k)
        ASSERT_NE(Register(owners[k / perOwner], false), 0u);
    Send(owners.back(), Registration());
    EXPECT_EQ(Received(owners.back()).back(), "1/13 p1=" + std::to_string(owners.size()));
    EXPECT_EQ(control->GetStreamIds().size(), CMeetingControl::kMaxStreams);
}

TEST_F(MeetingStreamCommandsTest, StreamIdsAreNeverReusedAndRunOut)
{
    const MeetingPeer a = Join(1);
    control->SetHighestStreamId(std::numeric_limits<uint32_t>::max() - 1);
    EXPECT_EQ(Register(a), std::numeric_limits<uint32_t>::max());
    Send(a, Close(std::numeric_limits<uint32_t>::max()));
    Received(a);
    Send(a, Registration());
    EXPECT_EQ(Received(a), Texts{"1/13 p1=1"});
}

// Only the owner or an organizer closes; the subscribers' notices come before the close.
TEST_F(MeetingStreamCommandsTest, WhoClosesAStream)
{
    const MeetingPeer owner = Join(1, Presenter);
    const MeetingPeer organizer = Join(2, Organizer);
    const MeetingPeer other = Join(3, Presenter);
    ASSERT_EQ(Register(owner), 1u);
    ASSERT_EQ(Register(owner), 2u);
    Received(organizer);
    Received(other);

    Send(other, Close(1));
    EXPECT_EQ(Received(owner), Texts{});
    EXPECT_TRUE(control->HasStream(1));

    Send(owner, Close(1));
    EXPECT_EQ(Received(other), (Texts{"3/0 s1 p1=3 v0", "2/0 s1 p1=1"}));
    EXPECT_EQ(Received(owner), (Texts{"3/0 s1 p1=2 v0", "3/0 s1 p1=3 v0", "2/0 s1 p1=1"}));

    Send(organizer, Close(2));
    EXPECT_EQ(Received(other), (Texts{"3/0 s2 p1=3 v0", "2/0 s2 p1=2"}));
    EXPECT_FALSE(control->HasStream(2));
    // The owner's own list lost it too.
    EXPECT_EQ(control->FindParticipant(owner.id)->GetOwnStreamCount(), 0u);

    Received(owner);
    Send(owner, Close(9));
    EXPECT_EQ(Received(owner), Texts{});
}

TEST_F(MeetingStreamCommandsTest, WhoSubscribesWhom)
{
    const MeetingPeer owner = Join(1);
    const MeetingPeer s = Join(2);
    const MeetingPeer t = Join(3);
    const MeetingPeer presenter = Join(4, Presenter);
    ASSERT_EQ(Register(owner, false), 1u);
    for (const MeetingPeer* peer : {&s, &t, &presenter})
        Received(*peer);
    struct Case {
        const char* what;
        const MeetingPeer& sender;
        BCommand command;
        Texts owner, s, t, presenter;
    };
    const Case cases[] = {
        {"itself", s, Subscription(s, s.id, 1, true), {"3/0 s1 p1=2 v1"}, {"3/0 s1 p1=2 v1"}, {}, {}},
        {"twice", s, Subscription(s, s.id, 1, true), {}, {"3/7 s1 p1=2 v1"}, {}, {}},
        {"another, not allowed", s, Subscription(s, t.id, 1, true), {}, {}, {}, {}},
        {"another, by a presenter",
         presenter,
         Subscription(presenter, t.id, 1, true),
         {"3/0 s1 p1=4 p2=3 v1"},
         {},
         {"3/0 s1 p1=4 p2=3 v1"},
         {"3/0 s1 p1=4 p2=3 v1"}},
        {"its own stream", owner, Subscription(owner, owner.id, 1, true), {}, {}, {}, {}},
        {"an unknown stream", s, Subscription(s, s.id, 9, true), {}, {}, {}, {}},
        {"unsubscribe", s, Subscription(s, s.id, 1, false), {"3/0 s1 p1=2 v0"}, {"3/0 s1 p1=2 v0"}, {}, {}},
        // The stream list's 3 is overwritten by the participant list's 11.
        {"unsubscribe again", s, Subscription(s, s.id, 1, false), {}, {"3/11 s1 p1=2 v0"}, {}, {}},
        {"unsubscribe another, not allowed", s, Subscription(s, t.id, 1, false), {}, {}, {}, {}},
        // Owning the stream gives no right over others in a meeting.
        {"another, by the stream's owner", owner, Subscription(owner, t.id, 1, false), {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SendFrom(c.sender.sender, c.command);
        EXPECT_EQ(Received(owner), c.owner) << c.what;
        EXPECT_EQ(Received(s), c.s) << c.what;
        EXPECT_EQ(Received(t), c.t) << c.what;
        EXPECT_EQ(Received(presenter), c.presenter) << c.what;
    }
    const auto stream = control->GetStream(1);
    EXPECT_EQ(stream->GetSubscriberIds(), std::vector<ParticipantIdentifier>{t.id});
}

// A remote-control session's screen is offered to its viewer by the side that shows it; the same
// owner in a meeting, or in a pseudo-routed one of more than two, may not push it onto anyone.
TEST_F(MeetingStreamCommandsTest, AStreamsOwnerSubscribesItsPartnerOnlyInAPseudoRoutedSessionOfTwo)
{
    const MeetingPeer owner = Join(1);
    const MeetingPeer viewer = Join(2);
    const auto offer = [&](bool pseudoRouted) {
        control->SetPseudoRouted(pseudoRouted);
        const uint32_t stream = Register(owner, false);
        SendFrom(owner.sender, Subscription(owner, viewer.id, stream, true));
        return control->GetStream(stream)->GetSubscriberIds() == std::vector<ParticipantIdentifier>{viewer.id};
    };
    EXPECT_TRUE(offer(true)) << "pseudo-routed, two";
    EXPECT_FALSE(offer(false)) << "a meeting of two";
    Join(3);
    EXPECT_FALSE(offer(true)) << "pseudo-routed, three";
}

// A subscription that the participant's list refuses is taken back from the stream's list.
TEST_F(MeetingStreamCommandsTest, ASubscriptionIsInBothListsOrInNeither)
{
    const MeetingPeer owner = Join(1);
    const MeetingPeer s = Join(2);
    ASSERT_EQ(Register(owner, false), 1u);
    const auto router = control->FindParticipant(s.id);
    const auto stream = control->GetStream(1);
    const auto stray = std::make_shared<rdasiolib::CSubscriber>(router, stream, control->GetPriorizedCommandFactory());
    ASSERT_TRUE(router->AddSubscriber(stray));
    Received(s);

    Send(s, Subscription(s, s.id, 1, true));
    EXPECT_EQ(Received(s), Texts{"3/7 s1 p1=2 v1"});
    EXPECT_FALSE(stream->HasSubscriber(s.id));
}

TEST_F(MeetingStreamCommandsTest, ACacheReaderThatCannotBeMadeRefusesTheSubscription)
{
    const MeetingPeer owner = Join(1);
    const MeetingPeer s = Join(2);
    ASSERT_EQ(Register(owner, false, true), 1u);
    control->GetStream(1)->SetCachedBytes(105);
    store->SetReadersThrow(true);
    Received(s);
    Send(s, Subscription(s, s.id, 1, true));
    EXPECT_EQ(Received(s), Texts{"3/1 s1 p1=2 v1"});
    EXPECT_EQ(Received(owner), Texts{});
    EXPECT_FALSE(control->GetStream(1)->HasSubscriber(s.id));
    EXPECT_FALSE(control->FindParticipant(s.id)->HasSubscription(1));
}

// In a pseudo-routed meeting of two, the second join restarts the cached streams and an
// unsubscription resets its stream.
TEST_F(MeetingStreamCommandsTest, CachedStreamsRestartInAMeetingOfTwo)
{
    control->SetPseudoRouted(true);
    const MeetingPeer owner = Join(1);
    ASSERT_EQ(Register(owner, true, true), 1u);
    ASSERT_EQ(Register(owner, true, false), 2u);

    const MeetingPeer s = Join(2);
    EXPECT_EQ(Received(owner), (Texts{"4/0 p1=2", "3/0 s1 p1=2 v1", "3/0 s2 p1=2 v1", "10/0 s1"}));
    EXPECT_TRUE(control->GetStream(1)->IsResetPending());
    EXPECT_EQ(control->GetStream(1)->GetCachedBytes(), 0u);
    EXPECT_FALSE(control->GetStream(2)->IsResetPending());

    control->GetStream(1)->SetResetPending(false);
    control->GetStream(1)->SetCachedBytes(105);
    Send(s, Subscription(s, s.id, 1, false));
    EXPECT_EQ(Received(owner), (Texts{"14/0 s1", "3/0 s1 p1=2 v0"}));
    EXPECT_TRUE(control->GetStream(1)->IsResetPending());
    EXPECT_EQ(control->GetStream(1)->GetCachedBytes(), 0u);
}

// A subscriber that comes late to a cached stream replays it from the store, records across the
// parts' ends, and goes on with the live packets, none missing or twice.
TEST_F(MeetingStreamCommandsTest, ALateSubscriberReplaysTheCacheThenGoesLive)
{
    store->SetPartSize(150);
    const MeetingPeer owner = Join(1, Presenter);
    const MeetingPeer early = Join(2);
    ASSERT_EQ(Register(owner, true, true), 1u);
    const auto packet = [&](uint32_t number) {
        control->CmdDataStream(rdtest::MakeDataStreamPacket(1, number, 100), owner.sender, false, {}, {});
    };
    for (uint32_t number = 1; number <= 5; ++number)
        packet(number);
    const MeetingPeer late = Join(3);
    for (uint32_t number = 6; number <= 8; ++number)
        packet(number);

    const auto numbers = [](const MeetingPeer& peer) {
        std::vector<uint32_t> seen;
        for (const rdhelper::CCommand& command : peer.sender->BatchedCommands())
            seen.push_back(rdtest::PacketNumber(command));
        return seen;
    };
    const std::vector<uint32_t> all{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(rdtest::Eventually([&] { return numbers(late).size() >= all.size(); }));
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(numbers(late), all);
    EXPECT_EQ(numbers(early), all);
    EXPECT_GT(store->PartsRead(), 1u);
}

// The packets of one stream that a peer's queue took, by number.
std::vector<uint32_t> NumbersOn(const MeetingPeer& peer, uint32_t streamId)
{
    std::vector<uint32_t> seen;
    for (const rdhelper::CCommand& command : peer.sender->BatchedCommands())
        if (rdhelper::ReadLittleEndian<uint32_t>(command.GetData() + 8) == streamId)
            seen.push_back(rdtest::PacketNumber(command));
    return seen;
}

// In a pseudo-routed meeting the owner's first packets may go before its partner has joined or
// subscribed: the first subscriber takes them, in order and before the live ones, and the owner's
// handlers do not wait for it. Elsewhere, and past the bound, packets that went to nobody are gone
// and the subscriber starts with the live ones.
TEST_F(MeetingStreamCommandsTest, InAPseudoRoutedMeetingTheFirstSubscriberTakesWhatWentBeforeIt)
{
    const uint32_t overBound = uint32_t(rdasiolib::DataStreamRouter::kMaxKeptPackets) + 1;
    const uint32_t overBytes = uint32_t(rdasiolib::DataStreamRouter::kMaxKeptBytes / 60000) + 1;
    struct Case {
        const char* name;
        bool pseudoRouted;
        bool byJoin;
        uint32_t before;
        uint32_t bytes;
        bool kept;
    };
    const Case cases[] = {
        {"joining", true, true, 3, 100, true},
        {"subscribing", true, false, 3, 100, true},
        {"not pseudo-routed", false, false, 3, 100, false},
        {"too many packets", true, false, overBound, 100, false},
        {"too many bytes", true, false, overBytes, 60000, false},
    };
    const MeetingPeer owner = Join(1, Presenter);
    int32_t client = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control->SetPseudoRouted(c.pseudoRouted);
        const uint32_t stream = Register(owner, c.byJoin);
        ASSERT_NE(stream, 0u);
        rdtest::CompletionLog completions;
        const auto packet = [&](uint32_t number) {
            control->CmdDataStream(rdtest::MakeDataStreamPacket(stream, number, c.bytes), owner.sender, false,
                                   completions.Handler(), completions.Handler());
        };
        for (uint32_t number = 1; number <= c.before; ++number)
            packet(number);
        const MeetingPeer late = Join(client++);
        if (!c.byJoin)
            Send(late, Subscription(late, late.id, stream, true));
        ASSERT_TRUE(control->GetStream(stream)->HasSubscriber(late.id));
        packet(c.before + 1);

        std::vector<uint32_t> expected;
        for (uint32_t number = c.kept ? 1 : c.before + 1; number <= c.before + 1; ++number)
            expected.push_back(number);
        EXPECT_TRUE(rdtest::Eventually([&] { return NumbersOn(late, stream).size() >= expected.size(); }));
        EXPECT_TRUE(rdtest::Eventually([&] { return completions.Codes().size() == 2 * (c.before + 1); }));
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        EXPECT_EQ(NumbersOn(late, stream), expected);
        if (c.kept)
            for (const boost::system::error_code& code : completions.Codes())
                EXPECT_FALSE(code) << code.message();
        // Later subscribers get the live packets only.
        const MeetingPeer later = Join(client++);
        Send(later, Subscription(later, later.id, stream, true));
        packet(c.before + 2);
        EXPECT_TRUE(rdtest::Eventually([&] { return !NumbersOn(later, stream).empty(); }));
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        EXPECT_EQ(NumbersOn(later, stream), std::vector<uint32_t>{c.before + 2});
    }
}


} // namespace
