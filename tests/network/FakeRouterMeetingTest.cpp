// The fake router as the meeting router of a spliced session, played against by two raw peers:
// joins, registrations and subscriptions come back as the stream manager expects them, a late
// joiner learns what is there already, and the congestion signal goes to a link when asked. A
// meeting pair the router authenticates hears its results; one whose host routes it is carried
// unchanged until the host hands it over, and the router then routes it from what it was given.
// A meeting the router admits takes any number of members: the router challenges each joiner,
// checks its proof, asks the organizer, passes the result on, blocks a joiner that keeps failing,
// routes streams and directed data among the members and reports the meeting at its end.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CParticipant.h"
#include "core/LittleEndian.h"
#include "network/MeetingRouterAuthentication.h"
#include "support/Eventually.h"
#include "support/FakeMaster.h"
#include "support/FakeRouter.h"
#include "support/FakeRouterPeer.h"
#include "support/FakeRouterUdp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fakeroutermeetingtest {
namespace {

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdhelper::ParticipantIdentifier;

constexpr uint32_t kIdA = 111000111;
constexpr uint32_t kIdB = 222000222;
constexpr uint32_t kAction = 5;
const ParticipantIdentifier kA = ParticipantIdentifier::FromClientAndSession(int32_t(kIdA), 424242);
const ParticipantIdentifier kB = ParticipantIdentifier::FromClientAndSession(int32_t(kIdB), 31337);

CCommand Meeting(const BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    return CCommand(rdhelper::CMD_MEETING_CONTROL, bytes.data.get(), bytes.length);
}

BCommand Join(const ParticipantIdentifier& participant)
{
    BCommand join(4, BCommand::ClassMeeting);
    rdhelper::CParticipant(participant).AddToCommand(join);
    join.SetParamU32(4, 0);
    return join;
}

BCommand Registration(const ParticipantIdentifier& source, uint32_t request, uint32_t type,
                      std::optional<ParticipantIdentifier> target = {})
{
    BCommand registration(1, BCommand::ClassMeeting);
    registration.SetParamBuffer(1, source.ToBuffer());
    registration.SetParamU32(100, type);
    registration.SetParamU8(101, 128);
    registration.SetParamU32(105, 2);
    registration.SetParamU32(245, 2);
    registration.SetParamU32(255, request);
    registration.SetParamU32(4, 0);
    if (target)
        registration.SetParamBuffer(2, target->ToBuffer());
    return registration;
}

ParticipantIdentifier ParticipantParam(const BCommand& command, uint8_t id)
{
    return ParticipantIdentifier::FromBuffer(command.GetParam(id));
}

// One side of the session: a raw session link that the router spliced with the other's.
class Side {
public:
    Side(uint16_t port, uint32_t id, uint32_t flags = rdtest::FakeRouterPeer::kFlags) : peer(port, id, flags) {}

    // The next meeting command the router sends here, read back; none in time.
    std::optional<BCommand> NextMeeting()
    {
        const std::optional<CCommand> command = peer.Next(rdhelper::CMD_MEETING_CONTROL);
        return command ? Parse(*command) : std::nullopt;
    }
    // The type and the source (parameter 1) of the next meeting command; 0 when none came.
    std::pair<uint8_t, ParticipantIdentifier> Next()
    {
        const std::optional<BCommand> command = NextMeeting();
        return command ? std::pair{command->GetType(), ParticipantParam(*command, 1)}
                       : std::pair{uint8_t(0), ParticipantIdentifier()};
    }

    rdtest::FakeRouterPeer peer;

private:
    static std::optional<BCommand> Parse(const CCommand& command)
    {
        BCommand parsed;
        const auto length = int32_t(command.GetLength());
        if (parsed.TryDeserialize(command.GetData(), length) != length)
            return std::nullopt;
        return parsed;
    }
};

class FakeRouterMeetingTest : public ::testing::Test {
protected:
    FakeRouterMeetingTest()
    {
        router.ServeSessions();
        router.ServeMeetings();
        // B is online (the echo of its beep shows the router took it) before A asks for a session
        // to B. B's session link identifies as B too, so it connects only once the request has
        // reached B's keep-alive link: the router would deliver it to either.
        keepAliveB.Send(CCommand(rdhelper::CMD_KEEPALIVEBEEP));
        EXPECT_TRUE(keepAliveB.Next(rdhelper::CMD_KEEPALIVEBEEP));
        a.peer.Send(rdtest::FakeRouter::RequestConnectCommand(kIdA, kIdB, "", kAction));
        EXPECT_TRUE(keepAliveB.Next(rdhelper::CMD_REQUESTCONNECT));
        b.emplace(router.Port(), kIdB);
        const CCommand request = rdtest::FakeRouter::RequestConnectCommand(kIdB, kIdA, "", kAction);
        b->peer.Send(CCommand(rdhelper::CMD_CONNECTTOWAITINGTHREAD, request.GetData(), request.GetLength()));
        EXPECT_TRUE(router.WaitForSplices(1));
    }

    rdtest::FakeRouter router;
    rdtest::FakeRouterPeer keepAliveB{router.Port(), kIdB};
    Side a{router.Port(), kIdA};
    std::optional<Side> b;
};

TEST_F(FakeRouterMeetingTest, RegistrationsAreAnnouncedToBothSidesAndTheOtherSideIsSubscribed)
{
    a.peer.Send(Meeting(Join(kA)));
    EXPECT_EQ(a.Next(), std::pair(uint8_t(4), kA)) << "the own participant's addition comes back";
    a.peer.Send(Meeting(Registration(kA, 77, 1)));
    const std::optional<BCommand> announcement = a.NextMeeting();
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->GetType(), 1);
    EXPECT_EQ(ParticipantParam(*announcement, 1), kA);
    const uint32_t stream = announcement->GetParamU32(3).value;
    EXPECT_NE(stream, 0u);
    EXPECT_EQ(announcement->GetParamU32(250).value, 77u);
    EXPECT_EQ(announcement->GetParamU32(100).value, 1u);
    EXPECT_EQ(announcement->GetParamU8(101).value, 128);
    EXPECT_EQ(announcement->GetParamU32(105).value, 2u);
    EXPECT_EQ(announcement->GetParamU32(4).value, 0u);
    EXPECT_EQ(announcement->GetParamU8(254).value, BCommand::ClassMeeting);
    EXPECT_FALSE(announcement->HasParam(255) || announcement->HasParam(245)) << "the request's own parameters stay";

    // B joins late: first what is there (A, A's stream), then its subscription to A's stream.
    b->peer.Send(Meeting(Join(kB)));
    EXPECT_EQ(b->Next(), std::pair(uint8_t(4), kA));
    EXPECT_EQ(b->Next(), std::pair(uint8_t(4), kB));
    const std::optional<BCommand> late = b->NextMeeting();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->GetType(), 1);
    EXPECT_EQ(late->GetParamU32(3).value, stream);
    EXPECT_EQ(ParticipantParam(*late, 1), kA);
    for (Side* side : {&a, &*b}) {
        if (side == &a) {
            EXPECT_EQ(a.Next(), std::pair(uint8_t(4), kB)) << "A hears of B";
        }
        const std::optional<BCommand> subscription = side->NextMeeting();
        ASSERT_TRUE(subscription);
        EXPECT_EQ(subscription->GetType(), 3);
        EXPECT_EQ(subscription->GetParamU32(3).value, stream);
        EXPECT_EQ(ParticipantParam(*subscription, 2), kB);
        EXPECT_TRUE(subscription->GetParamBool(100).value);
        EXPECT_EQ(subscription->GetParamU32(4).value, 0u);
    }

    // B's stream to A alone: announced to both, A subscribed.
    b->peer.Send(Meeting(Registration(kB, 91, 1, kA)));
    for (Side* side : {&a, &*b}) {
        const std::optional<BCommand> announced = side->NextMeeting();
        ASSERT_TRUE(announced);
        EXPECT_EQ(announced->GetType(), 1);
        EXPECT_EQ(ParticipantParam(*announced, 1), kB);
        EXPECT_EQ(announced->GetParamU32(250).value, 91u);
        const std::optional<BCommand> subscription = side->NextMeeting();
        ASSERT_TRUE(subscription);
        EXPECT_EQ(subscription->GetType(), 3);
        EXPECT_EQ(ParticipantParam(*subscription, 2), kA);
    }
    EXPECT_EQ(router.StreamsOf(1), std::vector<uint32_t>{stream});
    EXPECT_EQ(router.ParticipantOf(2), kB);
}

TEST_F(FakeRouterMeetingTest, OtherMeetingCommandsGoToTheirTargetOrTheOtherSide)
{
    // Before its join a side's commands go nowhere; the router's answers to a join come first.
    a.peer.Send(Meeting(Registration(kA, 1, 1)));
    a.peer.Send(Meeting(Join(kA)));
    EXPECT_EQ(a.Next(), std::pair(uint8_t(4), kA));
    b->peer.Send(Meeting(Join(kB)));
    EXPECT_EQ(a.Next(), std::pair(uint8_t(4), kB)) << "no announcement came of the early registration";
    EXPECT_EQ(b->Next(), std::pair(uint8_t(4), kA));
    EXPECT_EQ(b->Next(), std::pair(uint8_t(4), kB));

    BCommand limits(20, BCommand::ClassMeeting);
    limits.SetParamBuffer(1, kB.ToBuffer());
    limits.SetParamBuffer(2, kB.ToBuffer());
    limits.SetParamU32(4, 0);
    a.peer.Send(Meeting(limits));
    BCommand notice(15, BCommand::ClassMeeting);
    notice.SetParamBuffer(1, kA.ToBuffer());
    notice.SetParamU32(4, 0);
    a.peer.Send(Meeting(notice));
    BCommand removal(2, BCommand::ClassMeeting);
    removal.SetParamU32(3, 999);
    removal.SetParamU32(4, 0);
    a.peer.Send(Meeting(removal));
    b->peer.Send(Meeting(notice));
    EXPECT_EQ(b->Next().first, 20) << "to its target";
    EXPECT_EQ(b->Next().first, 15) << "to the other side";
    EXPECT_EQ(a.Next().first, 15) << "B's, the first A hears: nothing came back of A's own, nor of a foreign removal";
}

TEST_F(FakeRouterMeetingTest, TheCongestionSignalGoesToTheLinkItIsSentToAndASidesNoticeGoesToItsPartner)
{
    const std::vector<std::size_t> links = router.SessionLinks();
    ASSERT_EQ(links, (std::vector<std::size_t>{1, 2}));
    BCommand state(2, 9);
    state.SetParamU8(100, 1);
    const rdhelper::ByteArrayTuple bytes = state.Serialize();
    b->peer.Send(CCommand(rdhelper::CMD_CONGESTION_CONTROL, bytes.data.get(), bytes.length));
    EXPECT_TRUE(router.WaitForCommands(1, rdhelper::CMD_CONGESTION_CONTROL));
    EXPECT_TRUE(router.SendCongestion(1, true));
    EXPECT_TRUE(router.SendCongestion(1, false));
    EXPECT_FALSE(router.SendCongestion(7, true));
    // B's own notice, unchanged (A's sender is the one to slow down), and the router's two
    // signals in order; the relayed notice may come before or between them.
    const std::string relayed(reinterpret_cast<const char*>(bytes.data.get()), bytes.length);
    int notices = 0;
    std::vector<uint32_t> signals;
    for (int i = 0; i < 3; ++i) {
        const std::optional<CCommand> received = a.peer.Next(rdhelper::CMD_CONGESTION_CONTROL);
        ASSERT_TRUE(received);
        if (std::string(reinterpret_cast<const char*>(received->GetData()), received->GetLength()) == relayed) {
            ++notices;
            continue;
        }
        BCommand parsed;
        ASSERT_EQ(parsed.TryDeserialize(received->GetData(), int32_t(received->GetLength())),
                  int32_t(received->GetLength()));
        EXPECT_EQ(parsed.GetType(), 1);
        signals.push_back(parsed.GetParamU32(100).value);
    }
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(signals, (std::vector<uint32_t>{1, 0}));
}

// Stopped, the router discards the session's stream packets both ways while its other commands
// go on; relayed again, the packets after that arrive, and none from the stop.
TEST_F(FakeRouterMeetingTest, WhileItsDataIsStoppedTheSessionsStreamPacketsAreDiscardedAndTheRestGoesOn)
{
    const auto command = [](uint16_t type, uint8_t mark) {
        const uint8_t bytes[4] = {mark, 0, 0, 0};
        return CCommand(type, bytes, uint32_t(sizeof bytes));
    };
    const auto markOf = [](const std::optional<CCommand>& received) {
        return received && received->GetLength() == 4 ? int(received->GetData()[0]) : -1;
    };
    a.peer.Send(command(rdhelper::CMD_DATA_STREAM, 1));
    EXPECT_EQ(markOf(b->peer.Next(rdhelper::CMD_DATA_STREAM)), 1);

    EXPECT_TRUE(router.StopRelayingData(1, true));
    // Once per session, whichever link names it; a link without a partner has none.
    EXPECT_FALSE(router.StopRelayingData(1, true));
    EXPECT_FALSE(router.StopRelayingData(2, true));
    EXPECT_FALSE(router.StopRelayingData(0, true));
    a.peer.Send(command(rdhelper::CMD_DATA_ENCRYPTED, 2));
    a.peer.Send(command(rdhelper::CMD_DATA_STREAM, 3));
    b->peer.Send(command(rdhelper::CMD_DATA_ENCRYPTED, 4));
    b->peer.Send(command(rdhelper::CMD_DATA_STREAM, 5));
    EXPECT_EQ(markOf(b->peer.Next(rdhelper::CMD_DATA_ENCRYPTED)), 2);
    EXPECT_EQ(markOf(a.peer.Next(rdhelper::CMD_DATA_ENCRYPTED)), 4);
    // The router has read both stopped packets (and chosen their way) before it relays again.
    EXPECT_TRUE(router.WaitForCommands(3, rdhelper::CMD_DATA_STREAM));

    EXPECT_TRUE(router.StopRelayingData(2, false));
    EXPECT_FALSE(router.StopRelayingData(1, false));
    a.peer.Send(command(rdhelper::CMD_DATA_STREAM, 6));
    b->peer.Send(command(rdhelper::CMD_DATA_STREAM, 7));
    EXPECT_EQ(markOf(b->peer.Next(rdhelper::CMD_DATA_STREAM)), 6);
    EXPECT_EQ(markOf(a.peer.Next(rdhelper::CMD_DATA_STREAM)), 7);
}

// A meeting's host (kind 3, with the session mode) and its joiner (kind 2), spliced by the
// meeting's number with the router authenticating them.
class FakeRouterHandOverTest : public ::testing::Test {
protected:
    static constexpr uint32_t kMeetingNumber = 40000001;
    static constexpr std::size_t kHostLink = 0;
    static constexpr std::size_t kJoinerLink = 1;

    static CCommand MeetingRequest(uint32_t source, uint8_t kind)
    {
        const CCommand request = rdtest::FakeRouter::RequestConnectCommand(source, kMeetingNumber, "", kAction);
        std::vector<uint8_t> bytes(request.GetData(), request.GetData() + request.GetLength());
        bytes.at(43) = kind;
        return CCommand(rdhelper::CMD_REQUESTCONNECT, bytes.data(), uint32_t(bytes.size()));
    }

    void Splice(bool hostNoPseudoRouter)
    {
        router.ServeSessions();
        router.ServeMeetings();
        router.AuthenticateMeetings(hostNoPseudoRouter);
        host.emplace(router.Port(), kIdA);
        host->peer.Send(MeetingRequest(kIdA, 3));
        ASSERT_TRUE(router.WaitForCommands(1, rdhelper::CMD_REQUESTCONNECT)) << "the host waits first";
        joiner.emplace(router.Port(), kIdB);
        joiner->peer.Send(MeetingRequest(kIdB, 2));
        ASSERT_TRUE(router.WaitForSplices(1));
    }

    static std::optional<BCommand> Authentication(Side& side)
    {
        const std::optional<CCommand> command = side.peer.Next(rdhelper::CMD_MEETING_AUTHENTICATION);
        BCommand result;
        if (!command || result.TryDeserialize(command->GetData(), int32_t(command->GetLength())) !=
                            int32_t(command->GetLength()))
            return std::nullopt;
        return result;
    }

    static std::string Bytes(const BCommand& command)
    {
        const rdhelper::ByteArrayTuple bytes = command.Serialize();
        return std::string(reinterpret_cast<const char*>(bytes.data.get()), bytes.length);
    }

    // A command of the host's configuration: parameter 5 set, 4 = 0 unless told otherwise.
    static BCommand Configuration(BCommand command, bool withError = true)
    {
        command.SetParamU8(5, 1);
        if (withError)
            command.SetParamU32(4, 0);
        return command;
    }
    static BCommand Step(uint32_t step)
    {
        BCommand command(7, BCommand::ClassMeeting);
        command.SetParamU32(100, step);
        return command;
    }

    rdtest::FakeRouter router;
    std::optional<Side> host;
    std::optional<Side> joiner;
};

TEST_F(FakeRouterHandOverTest, EachSideHearsItsResultAndTheHostsMeetingIsCarriedUnchanged)
{
    Splice(false);
    for (auto [side, noPseudoRouter] : {std::pair{&*host, false}, std::pair{&*joiner, true}}) {
        const std::optional<BCommand> result = Authentication(*side);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->GetType(), 2);
        EXPECT_EQ(result->GetParamU8(254).value, 8);
        EXPECT_EQ(result->GetParamU32(100).value, 3u);
        EXPECT_EQ(result->GetParamBool(107).value, noPseudoRouter);
        EXPECT_EQ(result->GetParamU32(111).value, 25u);
    }
    EXPECT_EQ(router.PseudoRoutedHosts(), std::vector<std::size_t>{kHostLink});

    // Nothing comes back to the sender and nothing is changed, a forged source included.
    BCommand forged(11, BCommand::ClassMeeting);
    forged.SetParamBuffer(1, kA.ToBuffer());
    forged.SetParamU32(100, 243);
    joiner->peer.Send(Meeting(Join(kB)));
    joiner->peer.Send(Meeting(forged));
    host->peer.Send(Meeting(Join(kA)));
    const std::optional<BCommand> join = host->NextMeeting();
    ASSERT_TRUE(join);
    EXPECT_EQ(Bytes(*join), Bytes(Join(kB)));
    const std::optional<BCommand> passed = host->NextMeeting();
    ASSERT_TRUE(passed);
    EXPECT_EQ(Bytes(*passed), Bytes(forged));
    const std::optional<BCommand> hostJoin = joiner->NextMeeting();
    ASSERT_TRUE(hostJoin);
    EXPECT_EQ(Bytes(*hostJoin), Bytes(Join(kA)));
    EXPECT_FALSE(router.ParticipantOf(kHostLink)) << "the router keeps no meeting of its own";
}

TEST_F(FakeRouterHandOverTest, AMeetingTheRouterRoutesCannotBeHandedOver)
{
    Splice(true);
    ASSERT_TRUE(Authentication(*host));
    EXPECT_TRUE(Authentication(*joiner)->GetParamBool(107).value);
    EXPECT_TRUE(router.PseudoRoutedHosts().empty());
    EXPECT_FALSE(router.HandOverMeeting(kHostLink));
    host->peer.Send(Meeting(Join(kA)));
    EXPECT_EQ(host->Next(), std::pair(uint8_t(4), kA)) << "the router answers the join itself";
}

TEST_F(FakeRouterHandOverTest, TheHandOverIsRecordedInOrderAndTheRouterThenRoutesWhatItWasGiven)
{
    Splice(false);
    ASSERT_TRUE(Authentication(*host));
    ASSERT_TRUE(Authentication(*joiner));
    // The joins pass while the host routes: the router learns which side each came from.
    joiner->peer.Send(Meeting(Join(kB)));
    ASSERT_TRUE(host->NextMeeting());
    EXPECT_FALSE(router.HandOverMeeting(kJoinerLink)) << "only the host hands over";
    ASSERT_TRUE(router.HandOverMeeting(kHostLink));
    const std::optional<BCommand> asked = host->NextMeeting();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->GetType(), 7);
    EXPECT_EQ(asked->GetParamU32(100).value, 1u);

    // What the joiner sends meanwhile waits for the router's own routing.
    BCommand notice(15, BCommand::ClassMeeting);
    notice.SetParamBuffer(1, kA.ToBuffer());
    joiner->peer.Send(Meeting(notice));
    ASSERT_TRUE(router.WaitForCommands(2, rdhelper::CMD_MEETING_CONTROL));

    BCommand begin = Configuration(Step(2));
    begin.SetParamU32(101, 2);
    BCommand registration(1, BCommand::ClassMeeting);
    registration.SetParamU32(3, 5);
    registration.SetParamBuffer(1, kA.ToBuffer());
    registration.SetParamU32(100, 1);
    registration.SetParamU8(101, 128);
    BCommand subscription(3, BCommand::ClassMeeting);
    subscription.SetParamU8(100, 1);
    subscription.SetParamU32(3, 5);
    subscription.SetParamBuffer(1, kB.ToBuffer());
    const std::vector<BCommand> sent = {begin,
                                        Configuration(Join(kA)),
                                        Configuration(Join(kB)),
                                        Configuration(registration, false),
                                        Configuration(subscription),
                                        Configuration(Step(3))};
    for (const BCommand& command : sent)
        host->peer.Send(Meeting(command));
    ASSERT_TRUE(router.WaitForHandOver(kHostLink));
    const std::vector<BCommand> recorded = router.HandOverOf(kHostLink);
    ASSERT_EQ(recorded.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(Bytes(recorded[i]), Bytes(sent[i])) << "command " << i;

    EXPECT_EQ(router.ParticipantOf(kHostLink), kA) << "the host's own participant, whose join the router never saw";
    EXPECT_EQ(router.ParticipantOf(kJoinerLink), kB);
    EXPECT_EQ(router.StreamsOf(kHostLink), std::vector<uint32_t>{5});
    EXPECT_EQ(router.SubscribersOf(kHostLink, 5), std::vector<std::size_t>{kJoinerLink});
    const std::optional<BCommand> routed = host->NextMeeting();
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->GetType(), 7);
    EXPECT_EQ(routed->GetParamU32(100).value, 4u);
    const std::optional<BCommand> held = host->NextMeeting();
    ASSERT_TRUE(held) << "the held notice follows";
    EXPECT_EQ(held->GetType(), 15);
    EXPECT_EQ(ParticipantParam(*held, 1), kB) << "its forged source is replaced by its sender";
    EXPECT_TRUE(router.PseudoRoutedHosts().empty());

    // From now on the router routes: a new stream gets the next ID and the other side is
    // subscribed; an update to every participant reaches the others only.
    joiner->peer.Send(Meeting(Registration(kB, 33, 1)));
    const std::optional<BCommand> announced = host->NextMeeting();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->GetType(), 1);
    EXPECT_EQ(announced->GetParamU32(3).value, 6u);
    const std::optional<BCommand> subscribed = host->NextMeeting();
    ASSERT_TRUE(subscribed);
    EXPECT_EQ(subscribed->GetType(), 3);
    EXPECT_EQ(ParticipantParam(*subscribed, 2), kA);
    BCommand update(11, BCommand::ClassMeeting);
    const uint8_t everyone[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    update.SetParam(2, everyone, 8);
    update.SetParamU32(100, 252);
    joiner->peer.Send(Meeting(update));
    host->peer.Send(Meeting(notice));
    const std::optional<BCommand> distributed = host->NextMeeting();
    ASSERT_TRUE(distributed);
    EXPECT_EQ(distributed->GetType(), 11);
    EXPECT_EQ(ParticipantParam(*distributed, 1), kB);
    // The joiner hears its stream's announcement and subscription, then the host's notice.
    std::vector<uint8_t> types;
    while (types.size() < 3)
        if (const std::optional<BCommand> next = joiner->NextMeeting())
            types.push_back(next->GetType());
        else
            break;
    EXPECT_EQ(types, (std::vector<uint8_t>{1, 3, 15})) << "the update does not come back to its sender";

    // A command taken as if the joiner had sent it is routed as the joiner's.
    EXPECT_EQ(router.AuthenticatedJoiners(), std::vector<std::size_t>{kJoinerLink});
    ASSERT_TRUE(router.InjectMeetingCommand(kJoinerLink, notice));
    const std::optional<BCommand> injected = host->NextMeeting();
    ASSERT_TRUE(injected);
    EXPECT_EQ(injected->GetType(), 15);
    EXPECT_EQ(ParticipantParam(*injected, 1), kB);
    EXPECT_FALSE(router.InjectMeetingCommand(7, notice));
}

// The password, salt, client ID and challenge of a proof worked out once with Python's hashlib
// (pbkdf2_hmac("sha1", ..., 1000, 32) chained three times), the password with a character outside
// the basic plane so that its UTF-16 form takes a surrogate pair.
const std::wstring kVectorPassword = L"Tr\u00e4ffen-42\U0001F511";
constexpr uint32_t kVectorSalt = 0x5A17C0DE;
constexpr uint32_t kVectorClient = 123456789;
constexpr uint32_t kVectorChallenge = 0xC0FFEE01;
constexpr const char* kVectorProof = "ee0302ea18c4e4f7aae8702a27186ff67a2c4ff0d3170a7cc521ddcb567763f5";

template <typename Bytes>
std::string Hex(const Bytes& bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[uint8_t(bytes[i]) >> 4]);
        text.push_back(digits[uint8_t(bytes[i]) & 15]);
    }
    return text;
}

TEST(FakeRouterAdmissionProofTest, TheRoutersAndTheProductsProofEqualAnIndependentPbkdf2)
{
    const std::array<uint8_t, 32> router =
        rdtest::FakeRouter::AdmissionProof(kVectorPassword, kVectorSalt, kVectorClient, kVectorChallenge);
    EXPECT_EQ(Hex(router, router.size()), kVectorProof);
    const rdhelper::ByteArrayTuple product =
        rdnetwork::MeetingRouterProof(kVectorPassword, kVectorSalt, kVectorClient, kVectorChallenge);
    ASSERT_EQ(product.length, 32u);
    EXPECT_EQ(Hex(product.data.get(), product.length), kVectorProof);
}

constexpr uint32_t kMeetingNumber = 40000007;
constexpr uint32_t kOrganizerId = 300000003;
constexpr uint32_t kJoinerIds[] = {400000004, 500000005, 600000006};
constexpr uint32_t kKeyVersion3 = 0x10000;
constexpr uint32_t kAttempts = 2;

CCommand MeetingRequest(uint32_t source, uint8_t kind)
{
    const CCommand request = rdtest::FakeRouter::RequestConnectCommand(source, kMeetingNumber, "", kAction);
    std::vector<uint8_t> bytes(request.GetData(), request.GetData() + request.GetLength());
    bytes.at(43) = kind;
    return CCommand(rdhelper::CMD_REQUESTCONNECT, bytes.data(), uint32_t(bytes.size()));
}

CCommand Authentication(const BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    return CCommand(rdhelper::CMD_MEETING_AUTHENTICATION, bytes.data.get(), bytes.length);
}

BCommand Proof(const std::array<uint8_t, 32>& proof)
{
    BCommand answer(5, 8);
    answer.SetParam(100, proof.data(), int32_t(proof.size()));
    answer.SetParamU32(103, 25);
    return answer;
}

BCommand Result(uint32_t result, uint64_t session)
{
    BCommand command(2, 8);
    command.SetParamU32(100, result);
    command.SetParamUInt64(101, session);
    return command;
}

// The header of directed data naming a session, and three payload bytes.
CCommand Directed(uint64_t target)
{
    std::vector<uint8_t> bytes(16 + 3, 0);
    bytes[0] = 16;
    bytes[4] = 1;
    rdhelper::WriteLittleEndian<uint64_t>(bytes.data() + 8, target);
    bytes[16] = 'a';
    bytes[17] = 'b';
    bytes[18] = 'c';
    return CCommand(rdhelper::CMD_DATA_DIRECTED, bytes.data(), uint32_t(bytes.size()));
}

uint64_t DirectedTarget(const CCommand& command)
{
    return command.GetLength() >= 16 ? rdhelper::ReadLittleEndian<uint64_t>(command.GetData() + 8) : ~uint64_t(0);
}

CCommand StreamPacket(uint32_t stream, uint32_t packet)
{
    std::vector<uint8_t> bytes(12 + 4, 0);
    bytes[0] = 12;
    rdhelper::WriteLittleEndian<uint32_t>(bytes.data() + 4, packet);
    rdhelper::WriteLittleEndian<uint32_t>(bytes.data() + 8, stream);
    return CCommand(rdhelper::CMD_DATA_STREAM, bytes.data(), uint32_t(bytes.size()));
}

// One client's meeting session link: a raw peer with the capability flags of its identification.
struct MeetingLink {
    MeetingLink(uint16_t port, uint32_t id, uint8_t kind, uint32_t flags = rdtest::FakeRouterPeer::kFlags)
        : side(port, id, flags), id(id)
    {
        side.peer.Send(MeetingRequest(id, kind));
    }
    std::optional<BCommand> NextAuthentication()
    {
        const std::optional<CCommand> command = side.peer.Next(rdhelper::CMD_MEETING_AUTHENTICATION);
        BCommand read;
        if (!command || read.TryDeserialize(command->GetData(), int32_t(command->GetLength())) !=
                            int32_t(command->GetLength()))
            return std::nullopt;
        return read;
    }
    // Answers the next challenge with a proof for that password; false when none came.
    bool Answer(const std::wstring& password, uint32_t salt)
    {
        const std::optional<BCommand> challenge = NextAuthentication();
        if (!challenge || challenge->GetType() != 4 || !challenge->HasParam(100))
            return false;
        side.peer.Send(Authentication(
            Proof(rdtest::FakeRouter::AdmissionProof(password, salt, id, challenge->GetParamU32(100).value))));
        return true;
    }
    // The reason of the CMD_ENDSESSION the router ended the link with; none when it sent none.
    std::optional<uint16_t> EndReason()
    {
        const std::optional<CCommand> end = side.peer.Next(rdhelper::CMD_ENDSESSION);
        if (!end || end->GetLength() < 4)
            return std::nullopt;
        return rdhelper::ReadLittleEndian<uint16_t>(end->GetData() + 2);
    }

    Side side;
    uint32_t id;
};

class FakeRouterAdmissionTest : public ::testing::Test {
protected:
    const std::wstring kPassword = L"meeting \u00fc pass";
    static constexpr uint32_t kSalt = 77665544;

    FakeRouterAdmissionTest()
    {
        router.ServeSessions();
        router.HandBuddyCommandsTo(rdtest::FakeRouter::kAccountServerId);
        router.AdmitMeetings({kPassword, kSalt, kAttempts});
        router.ObserveMeetings([this](const std::string& note) {
            std::lock_guard held(m_NotesLock);
            m_Notes.push_back(note);
        });
        master.TakeStatisticsFrom(router.Port());
        EXPECT_TRUE(router.WaitForClient(rdtest::FakeRouter::kAccountServerId));
    }

    // The organizer's link, once it heard that it is in.
    MeetingLink& Organize()
    {
        organizer.emplace(router.Port(), kOrganizerId, 3);
        const std::optional<BCommand> own = organizer->NextAuthentication();
        EXPECT_TRUE(own && own->GetType() == 2 && own->GetParamU32(100).value == 3u);
        return *organizer;
    }

    // A joiner that proved the password and the organizer's request for it, read at the organizer.
    std::pair<std::unique_ptr<MeetingLink>, std::optional<BCommand>> Prove(uint32_t id, uint32_t flags)
    {
        auto joiner = std::make_unique<MeetingLink>(router.Port(), id, 2, flags);
        EXPECT_TRUE(joiner->Answer(kPassword, kSalt));
        return {std::move(joiner), organizer->NextAuthentication()};
    }

    bool Noted(const std::string& text) const
    {
        std::lock_guard held(m_NotesLock);
        return std::any_of(m_Notes.begin(), m_Notes.end(),
                           [&](const std::string& note) { return note.find(text) != std::string::npos; });
    }

private:
    // Gone after the router, whose thread notes.
    mutable std::mutex m_NotesLock;
    std::vector<std::string> m_Notes;

protected:
    rdtest::FakeRouter router;
    rdtest::FakeMaster master;
    std::optional<MeetingLink> organizer;
};

TEST_F(FakeRouterAdmissionTest, JoinersThatProveThePasswordAreAdmittedByTheOrganizerAndTheMeetingIsRoutedAmongAll)
{
    MeetingLink& host = Organize();
    std::vector<std::unique_ptr<MeetingLink>> joiners;
    std::vector<uint64_t> sessions;
    for (const uint32_t flags : {rdtest::FakeRouterPeer::kFlags | kKeyVersion3, rdtest::FakeRouterPeer::kFlags}) {
        auto [joiner, request] = Prove(kJoinerIds[joiners.size()], flags);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->GetType(), 1);
        EXPECT_EQ(request->GetParamU32(100).value, 2u);
        EXPECT_EQ(request->GetParamU32(102).value, joiner->id);
        EXPECT_EQ(request->GetParamU32(105).value, flags) << "the capabilities of the joiner's identification";
        const rdhelper::ParamResult<uint64_t> session = request->GetParamUInt64(101);
        ASSERT_EQ(session.length, 8u);
        sessions.push_back(session.value);

        BCommand admitted = Result(3, session.value);
        admitted.SetParam(103, "blob", 4);
        admitted.SetParamU32(111, 25);
        host.side.peer.Send(Authentication(admitted));
        const std::optional<BCommand> result = joiner->NextAuthentication();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->GetType(), 2);
        EXPECT_EQ(result->GetParamU32(100).value, 3u);
        EXPECT_EQ(result->GetParamU32(102).value, kOrganizerId) << "the router names the organizer";
        EXPECT_EQ(result->GetParam(103).length, 4u);
        EXPECT_EQ(result->GetParamU32(111).value, 25u);
        joiners.push_back(std::move(joiner));
    }
    EXPECT_NE(sessions[0], sessions[1]);
    ASSERT_EQ(router.MembersOf(kMeetingNumber).size(), 3u);

    // All three join; the first joiner's stream reaches both others, and no one else's packets of it.
    const ParticipantIdentifier participants[] = {ParticipantIdentifier::FromClientAndSession(int32_t(kOrganizerId), 1),
                                                  ParticipantIdentifier::FromClientAndSession(int32_t(kJoinerIds[0]), 2),
                                                  ParticipantIdentifier::FromClientAndSession(int32_t(kJoinerIds[1]), 3)};
    Side* const sides[] = {&host.side, &joiners[0]->side, &joiners[1]->side};
    for (int i = 0; i < 3; ++i) {
        sides[i]->peer.Send(Meeting(Join(participants[i])));
        // Each hears the earlier ones, then itself.
        for (int earlier = 0; earlier <= i; ++earlier)
            EXPECT_EQ(sides[i]->Next(), std::pair(uint8_t(4), participants[earlier])) << i << " of " << earlier;
        for (int before = 0; before < i; ++before)
            EXPECT_EQ(sides[before]->Next(), std::pair(uint8_t(4), participants[i]));
    }
    joiners[0]->side.peer.Send(Meeting(Registration(participants[1], 5, 1)));
    const std::optional<BCommand> announced = host.side.NextMeeting();
    ASSERT_TRUE(announced);
    const uint32_t stream = announced->GetParamU32(3).value;
    host.side.peer.Send(StreamPacket(stream, 99));
    joiners[0]->side.peer.Send(StreamPacket(stream, 1));
    for (Side* subscriber : {&host.side, &joiners[1]->side}) {
        const std::optional<CCommand> packet = subscriber->peer.Next(rdhelper::CMD_DATA_STREAM);
        ASSERT_TRUE(packet);
        EXPECT_EQ(rdhelper::ReadLittleEndian<uint32_t>(packet->GetData() + 4), 1u) << "the owner's packet only";
    }

    // A member without a role may not take another's subscription away: the organizer still
    // gets the stream.
    BCommand unsubscribe(3, BCommand::ClassMeeting);
    unsubscribe.SetParamBuffer(1, participants[2].ToBuffer());
    unsubscribe.SetParamBuffer(2, participants[0].ToBuffer());
    unsubscribe.SetParamU32(3, stream);
    unsubscribe.SetParamU8(100, 0);
    unsubscribe.SetParamU32(4, 0);
    joiners[1]->side.peer.Send(Meeting(unsubscribe));
    EXPECT_TRUE(rdtest::Eventually([&] { return Noted("may not change the subscriptions of"); }));
    joiners[0]->side.peer.Send(StreamPacket(stream, 2));
    const std::optional<CCommand> still = host.side.peer.Next(rdhelper::CMD_DATA_STREAM);
    ASSERT_TRUE(still);
    EXPECT_EQ(rdhelper::ReadLittleEndian<uint32_t>(still->GetData() + 4), 2u);
    ASSERT_TRUE(joiners[1]->side.peer.Next(rdhelper::CMD_DATA_STREAM));

    // A stream to one participant is its target's alone: the organizer's stream to the second
    // joiner is announced to it only, the first joiner's subscription to it is dropped, and its
    // packets reach the target; the first joiner's next announcement and packet are of a public
    // stream the target registers after them.
    host.side.peer.Send(Meeting(Registration(participants[0], 6, 5, participants[2])));
    const std::optional<BCommand> toOne = joiners[1]->side.NextMeeting();
    ASSERT_TRUE(toOne);
    ASSERT_EQ(toOne->GetType(), 1);
    const uint32_t privateStream = toOne->GetParamU32(3).value;
    BCommand intrude(3, BCommand::ClassMeeting);
    intrude.SetParamBuffer(1, participants[1].ToBuffer());
    intrude.SetParamU32(3, privateStream);
    intrude.SetParamU8(100, 1);
    intrude.SetParamU32(4, 0);
    joiners[0]->side.peer.Send(Meeting(intrude));
    EXPECT_TRUE(rdtest::Eventually([&] { return Noted("to the private stream " + std::to_string(privateStream)); }));
    host.side.peer.Send(StreamPacket(privateStream, 3));
    const std::optional<CCommand> forTarget = joiners[1]->side.peer.Next(rdhelper::CMD_DATA_STREAM);
    ASSERT_TRUE(forTarget);
    EXPECT_EQ(rdhelper::ReadLittleEndian<uint32_t>(forTarget->GetData() + 4), 3u);
    joiners[1]->side.peer.Send(Meeting(Registration(participants[2], 7, 1)));
    uint32_t targetsStream = 0;
    while (const std::optional<BCommand> seen = joiners[0]->side.NextMeeting()) {
        EXPECT_NE(seen->GetParamU32(3).value, privateStream) << "of the private stream, type " << int(seen->GetType());
        if (seen->GetType() == 1 && ParticipantParam(*seen, 1) == participants[2]) {
            targetsStream = seen->GetParamU32(3).value;
            break;
        }
    }
    ASSERT_NE(targetsStream, 0u);
    joiners[1]->side.peer.Send(StreamPacket(targetsStream, 4));
    uint32_t packet = 0;
    while (const std::optional<CCommand> next = joiners[0]->side.peer.Next(rdhelper::CMD_DATA_STREAM)) {
        EXPECT_NE(rdhelper::ReadLittleEndian<uint32_t>(next->GetData() + 8), privateStream);
        packet = rdhelper::ReadLittleEndian<uint32_t>(next->GetData() + 4);
        if (packet == 4)
            break;
    }
    EXPECT_EQ(packet, 4u);

    // Directed data: the organizer's to the session it names, a member's to every other member;
    // what arrives names no session.
    host.side.peer.Send(Directed(sessions[1]));
    joiners[0]->side.peer.Send(Directed(~uint64_t(0)));
    for (Side* receiver : {&joiners[1]->side, &host.side, &joiners[1]->side}) {
        const std::optional<CCommand> data = receiver->peer.Next(rdhelper::CMD_DATA_DIRECTED);
        ASSERT_TRUE(data);
        EXPECT_EQ(DirectedTarget(*data), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->GetData() + 16), 3), "abc");
    }

    // The organizer goes: so do the others, and the master hears of the three of them.
    host.side.peer.Send(CCommand(rdhelper::CMD_DISCONNECT));
    EXPECT_TRUE(joiners[0]->side.peer.Next(rdhelper::CMD_DISCONNECT)) << "the organizer's end goes to all";
    organizer.reset();
    for (const std::size_t link : {std::size_t(1), std::size_t(2), std::size_t(3)})
        EXPECT_TRUE(router.WaitForLinkEnd(link)) << link;
    ASSERT_TRUE(master.WaitForMeetingStatistics(1));
    const BCommand report = master.MeetingStatistics().at(0);
    EXPECT_EQ(report.GetParamU32(1).value, kMeetingNumber);
    EXPECT_EQ(report.GetParamU32(2).value, 3u) << "the peak of members";
    const auto entries = rdtest::FakeMaster::StatisticsEntries(report);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ((*entries)[i].participant, participants[i].ToUInt64());
        EXPECT_FALSE((*entries)[i].removed);
        EXPECT_LE((*entries)[i].joined, (*entries)[i].left);
    }
}

// Told how to answer a stream type, the router refuses it to the registering link alone, leaves
// it unanswered, or answers the first one after that link's next registration.
TEST_F(FakeRouterAdmissionTest, RegistrationsOfAStreamTypeAreRefusedDroppedOrAnsweredLateWhenTold)
{
    using Answer = rdtest::FakeRouter::StreamAnswer;
    router.AnswerStreamRegistrations(25, Answer::Refused);
    router.AnswerStreamRegistrations(27, Answer::Dropped);
    router.AnswerStreamRegistrations(26, Answer::Late);
    MeetingLink& host = Organize();
    const ParticipantIdentifier own = ParticipantIdentifier::FromClientAndSession(int32_t(kOrganizerId), 1);
    host.side.peer.Send(Meeting(Join(own)));
    ASSERT_EQ(host.side.Next(), std::pair(uint8_t(4), own));

    // Each answer read: (request answered, error, stream ID).
    auto next = [&]() -> std::optional<std::array<uint32_t, 3>> {
        const std::optional<BCommand> answer = host.side.NextMeeting();
        if (!answer || answer->GetType() != 1)
            return std::nullopt;
        return std::array<uint32_t, 3>{answer->GetParamU32(250).value, answer->GetParamU32(4).value,
                                       answer->GetParamU32(3).value};
    };
    host.side.peer.Send(Meeting(Registration(own, 1, 26)));
    host.side.peer.Send(Meeting(Registration(own, 2, 27)));
    host.side.peer.Send(Meeting(Registration(own, 3, 25)));
    host.side.peer.Send(Meeting(Registration(own, 4, 3)));
    host.side.peer.Send(Meeting(Registration(own, 5, 26)));
    const auto refused = next();
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)[0], 3u);
    EXPECT_NE((*refused)[1], 0u) << "an error";
    EXPECT_EQ((*refused)[2], 0u) << "no stream";
    const auto next3 = next();
    const auto late = next();
    const auto second26 = next();
    ASSERT_TRUE(next3 && late && second26);
    EXPECT_EQ((*next3)[0], 4u);
    EXPECT_EQ((*late)[0], 1u) << "after the link's next answer";
    EXPECT_EQ((*second26)[0], 5u) << "only the first one waits";
    for (const auto& answered : {*next3, *late, *second26}) {
        EXPECT_EQ(answered[1], 0u);
        EXPECT_NE(answered[2], 0u);
    }
    EXPECT_EQ(router.StreamsOf(1), (std::vector<uint32_t>{(*next3)[2], (*late)[2], (*second26)[2]}))
        << "neither the refused nor the dropped one made a stream";
    EXPECT_TRUE(rdtest::Eventually([&] { return Noted("registration of type 27 for request 2 not answered"); }));
    EXPECT_TRUE(rdtest::Eventually([&] { return Noted("registration of type 25 for request 3 refused"); }));

    BCommand removal(2, BCommand::ClassMeeting);
    removal.SetParamBuffer(1, own.ToBuffer());
    removal.SetParamU32(3, (*late)[2]);
    removal.SetParamU32(4, 0);
    host.side.peer.Send(Meeting(removal));
    ASSERT_TRUE(host.side.NextMeeting());
    EXPECT_TRUE(rdtest::Eventually([&] { return Noted("closed stream " + std::to_string((*late)[2])); }));
}

TEST_F(FakeRouterAdmissionTest, AWrongProofIsChallengedAgainUntilTheJoinerIsBlockedAndRefusalsReachTheirJoiner)
{
    MeetingLink& host = Organize();
    {
        MeetingLink wrong(router.Port(), kJoinerIds[0], 2);
        for (uint32_t attempt = 0; attempt < kAttempts; ++attempt)
            ASSERT_TRUE(wrong.Answer(L"not it", kSalt)) << "challenge " << attempt + 1;
        EXPECT_EQ(wrong.EndReason(), 17);
    }
    EXPECT_EQ(router.BlockedClients(), std::vector<uint32_t>{kJoinerIds[0]});
    {
        MeetingLink again(router.Port(), kJoinerIds[0], 2);
        EXPECT_EQ(again.EndReason(), 17);
    }
    EXPECT_TRUE(Noted("link 3 of " + std::to_string(kJoinerIds[0]) + " is blocked, refused"));
    EXPECT_FALSE(Noted("link 3 challenged")) << "a blocked client hears no challenge";

    // A joiner the organizer refuses hears the refusal and stays out of the meeting.
    auto [refused, request] = Prove(kJoinerIds[1], rdtest::FakeRouterPeer::kFlags);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetParamU32(102).value, kJoinerIds[1]) << "the blocked joiner was never announced";
    host.side.peer.Send(Authentication(Result(4, request->GetParamUInt64(101).value)));
    const std::optional<BCommand> result = refused->NextAuthentication();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->GetParamU32(100).value, 4u);
    EXPECT_EQ(router.MembersOf(kMeetingNumber), std::vector<std::size_t>{1});
    // Nothing more of it counts: a later result for it, nor its meeting commands.
    host.side.peer.Send(Authentication(Result(3, request->GetParamUInt64(101).value)));
    refused->side.peer.Send(Meeting(Join(kB)));
    EXPECT_TRUE(rdtest::Eventually([&] { return Noted("a result for no joiner asked about, dropped"); }));
    EXPECT_TRUE(rdtest::Eventually([&] { return Noted("link 4 is not in the meeting"); }));
    EXPECT_EQ(router.MembersOf(kMeetingNumber), std::vector<std::size_t>{1});

    // A second organizer of the meeting hears that there is one.
    MeetingLink second(router.Port(), kOrganizerId, 3);
    const std::optional<BCommand> already = second.NextAuthentication();
    ASSERT_TRUE(already);
    EXPECT_EQ(already->GetParamU32(100).value, 7u);
}

TEST_F(FakeRouterAdmissionTest, AJoinerThatProvedThePasswordBeforeTheOrganizerCameIsAskedAboutOnceItComes)
{
    MeetingLink early(router.Port(), kJoinerIds[0], 2);
    ASSERT_TRUE(early.Answer(kPassword, kSalt));
    ASSERT_TRUE(rdtest::Eventually([&] { return Noted("link 1 proved the password"); }));
    MeetingLink& host = Organize();
    const std::optional<BCommand> request = host.NextAuthentication();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetType(), 1);
    EXPECT_EQ(request->GetParamUInt64(101).value, rdtest::FakeRouter::SessionIdOf(1));
}

TEST_F(FakeRouterAdmissionTest, OnlyTheChosenClientsLinkGetsUdpOnceAdmitted)
{
    router.ServeUdp();
    router.UdpForClientOnly(kJoinerIds[0]);
    MeetingLink& host = Organize();
    auto [chosen, request] = Prove(kJoinerIds[0], rdtest::FakeRouterPeer::kFlags);
    ASSERT_TRUE(request);
    host.side.peer.Send(Authentication(Result(3, request->GetParamUInt64(101).value)));
    ASSERT_TRUE(chosen->NextAuthentication());
    EXPECT_TRUE(chosen->side.peer.Next(rdhelper::CMD_REQUEST_UDP_TO_ROUTER)) << "asked to start its UDP link";
    EXPECT_FALSE(router.InitUdpLink(1)) << "the organizer's link gets none";
    EXPECT_TRUE(router.InitUdpLink(2));
}

} // namespace
} // namespace fakeroutermeetingtest
