// The stream manager's send scheduling on a test clock: which own stream sends next, the per-type
// rate limits configured by a limits text, and the congestion state exchanged with the router. A
// small concrete manager records the commands it is asked to send and says whether the router
// carrier is active.
#include "network/CStreamManager.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CParticipant.h"
#include "core/CStreamData.h"
#include "network/CDataStreamOut.h"
#include "network/MeetingCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionMembers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace streamschedulingtest {
namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdnetwork::CDataStreamOut;
using rdnetwork::CStreamManager;

// Limits texts pick stream types by a bit mask in which type n is bit n. A mask of 4 therefore
// matches this type, 2 matches kMisc, and 6 matches both.
constexpr uint32_t kScreen = BCommand::StreamType_Screen;
constexpr uint32_t kMisc = BCommand::StreamType_Misc;
// What the wait parameter holds when no rate limit is holding a stream back. It cannot be mistaken
// for a real wait, because those are capped at 0x7FFFFFFF ms.
constexpr uint32_t kNoWait = 0xFFFFFFFF;
const ParticipantIdentifier kOwn(70, 7);

// The smallest manager that can be constructed. The scheduling under test is all in the base
// class; the overrides do nothing, except that SendCommand keeps each command for inspection and
// UsesFirstCarrier answers from a flag the test sets.
class RecordingManager : public CStreamManager {
public:
    using CStreamManager::CStreamManager;
    uint32_t GetOutgoingPacket(uint32_t, uint32_t, GetOutgoingPacketResult&) override { return 0; }
    void PostIncomingStreamCommand(const rdhelper::CCommand&, bool) override {}
    void SendCommand(rdhelper::CCommand& command) override { sent.push_back(command); }
    void SendData() override {}
    bool UsesFirstCarrier() override { return firstCarrier; }

    // Stands for the router carrier being active. Rate limits, their counters and the congestion
    // state all depend on it, so it starts as true and one test switches it off.
    bool firstCarrier = true;
    std::vector<rdhelper::CCommand> sent;
};

// Serializes the command and appends `tail` unchanged, so that a test can build a packet that is
// longer than the command inside it.
rdhelper::CCommand CongestionPacket(const BCommand& command, std::vector<uint8_t> tail = {})
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    std::vector<uint8_t> data(bytes.data.get(), bytes.data.get() + bytes.length);
    data.insert(data.end(), tail.begin(), tail.end());
    return rdhelper::CCommand(rdhelper::CMD_CONGESTION_CONTROL, data.data(), uint32_t(data.size()));
}

// The router's congestion signal: type 1 with a 32-bit parameter 100. The value 1 turns congestion
// on; the tests use 2 to turn it off again.
rdhelper::CCommand RouterSignal(uint32_t value, std::vector<uint8_t> tail = {})
{
    BCommand signal(1, BCommand::ClassNone);
    signal.SetParamU32(100, value);
    return CongestionPacket(signal, std::move(tail));
}

// Two time scales run side by side here. `now` is a millisecond counter set by hand that drives
// windows and blocks, while `LastSend` is a system_clock time that ranks the streams. Moving one
// does not move the other.
class StreamSchedulingTest : public ::testing::Test {
protected:
    // The clock reads `now` through the fixture at each call, so assigning `now` is enough to move
    // time. A test that replaces the manager and uses limits must install the clock again.
    StreamSchedulingTest() { manager->SetClockForTesting([this] { return now; }); }

    // An own stream with one command queued, in the send set, that last sent `lastSendMs` after a
    // common base time.
    std::shared_ptr<CDataStreamOut> Pending(uint32_t type, uint8_t priority = 128, int lastSendMs = 0,
                                            bool congestionControlled = false)
    {
        auto stream = std::make_shared<CDataStreamOut>(1);
        stream->streamId = ++nextStreamId;
        stream->type = type;
        stream->priority = priority;
        // This is the flag by which congestion holds a stream back, whatever its name suggests.
        stream->isCached = congestionControlled;
        BCommand command(100, BCommand::ClassSession);
        stream->Queue.push_back(rdnetwork::MakeStreamEntry(command));
        manager->MarkStreamPending(stream);
        // Set after the stream is marked pending, so the test's own time is the one that stands
        // when streams are compared.
        stream->LastSend = base + std::chrono::milliseconds(lastSendMs);
        return stream;
    }

    // Selecting does not send: the stream keeps its queue and its place in the set, so repeated
    // calls answer the same question under changed conditions.
    std::shared_ptr<CDataStreamOut> Select(uint32_t& wait) { return manager->SelectStreamToSend(wait); }
    std::shared_ptr<CDataStreamOut> Select()
    {
        uint32_t wait = 0;
        return Select(wait);
    }

    // Sends one packet of `bytes` of `type` at `atMs` and gives the type's blocked-until.
    uint32_t SendAt(uint32_t atMs, uint32_t type, uint16_t bytes)
    {
        // Sets the shared clock and leaves it at `atMs`. A later Select runs at that time unless
        // the test assigns `now` again.
        now = atMs;
        manager->AccountLimitedSend(type, bytes);
        return manager->GetBlockedUntil(type);
    }

    // An own stream as the router announces it.
    std::shared_ptr<CDataStreamOut> Registered(uint32_t streamId, bool congestionControlled)
    {
        // The meeting is joined once per fixture, not once per manager. A test that replaced the
        // manager after calling this would have to clear `joined`, or the new manager would never
        // join.
        if (!joined)
            manager->JoinMeeting(rdhelper::CParticipant(kOwn), nullptr, nullptr, 0, false);
        joined = true;
        BCommand announcement(CStreamManager::kTypeStreamRegistration, BCommand::ClassMeeting);
        announcement.SetParamBuffer(CStreamManager::kParamSource, kOwn.ToBuffer());
        announcement.SetParamU32(CStreamManager::kParamError, 0);
        announcement.SetParamU32(CStreamManager::kParamStreamId, streamId);
        announcement.SetParamU32(CStreamManager::kParamStreamType, kMisc);
        announcement.SetParamU32(CStreamManager::kParamCompressionLevel, 1);
        announcement.SetParamBool(CStreamManager::kParamCongestionControlled, congestionControlled);
        // The stream id doubles as the request number. It is remembered as an own request before
        // the announcement that answers it is delivered, which is how the stream comes to be found
        // among the own streams.
        announcement.SetParamU32(BCommand::ParamAnsweredRequest, streamId);
        manager->RememberOwnRegistration(streamId);
        manager->StreamRegistered(announcement);
        return manager->FindOwnStream(streamId);
    }

    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    // Declared after the session it refers to, so it is destroyed first.
    std::unique_ptr<RecordingManager> manager = std::make_unique<RecordingManager>(*session);
    uint32_t now = 0;
    uint32_t nextStreamId = 0;
    bool joined = false;
    const std::chrono::system_clock::time_point base = std::chrono::system_clock::now();
};

TEST_F(StreamSchedulingTest, AScreenLimitOfAThousandBytesASecondHoldsTheSecondPacketBack)
{
    manager->SetStreamLimits(L"4:1000");
    const auto screen = Pending(kScreen, 128, 0);
    const auto misc = Pending(kMisc, 128, 50);

    EXPECT_EQ(SendAt(0, kScreen, 1000), 0u) << "the first packet finds an empty window";
    EXPECT_EQ(SendAt(10, kScreen, 1000), 2000u) << "2000 bytes need 2000 ms; 10 have passed";
    EXPECT_EQ(manager->GetBlockedUntil(kMisc), 0u);

    // The wait is reported even though a stream was found: Screen is blocked until 2000, so 2000 -
    // 500 = 1500 ms remain.
    now = 500;
    uint32_t wait = 0;
    EXPECT_EQ(Select(wait), misc) << "the earlier Screen stream waits";
    EXPECT_EQ(wait, 1500u);

    now = 2000;
    EXPECT_EQ(Select(wait), screen) << "blocked until 2000 means free at 2000";
    EXPECT_EQ(wait, kNoWait);

    const CStreamManager::LimiterStatistics statistics = manager->GetLimiterStatistics();
    // Both 1000-byte packets count as limited sends, but only the second one reached the limit.
    EXPECT_EQ(statistics.LimitedSends, 2u);
    EXPECT_EQ(statistics.LimitsReached, 1u);

    // The next Screen packet clears the block before it books itself.
    EXPECT_EQ(SendAt(3100, kScreen, 10), 0u) << "both earlier records are older than 3 seconds";
}

TEST_F(StreamSchedulingTest, TheShortestWaitOfTheBlockedTypesIsReported)
{
    manager->SetStreamLimits(L"4:1000;2:500");
    Pending(kScreen);
    Pending(kMisc);
    SendAt(0, kScreen, 1000);
    SendAt(0, kMisc, 400);
    // Blocks are kept per type. Screen has 2000 bytes at 1000 a second, so it is blocked until
    // 2000. Misc has 500 bytes at 500 a second, so until 1000. At 700 the waits are 1300 and 300,
    // and the smaller one is reported.
    EXPECT_EQ(SendAt(100, kScreen, 1000), 2000u);
    EXPECT_EQ(SendAt(100, kMisc, 100), 1000u);
    now = 700;
    uint32_t wait = 0;
    EXPECT_FALSE(Select(wait));
    EXPECT_EQ(wait, 300u);
}

TEST_F(StreamSchedulingTest, LimitsTexts)
{
    // Two 1000-byte packets of the type, at 0 and 10 ms: the blocked-until the second leaves.
    const struct {
        const wchar_t* text;
        uint32_t type;
        uint32_t blockedUntil;
    } cases[] = {
        {L"4:1000", kScreen, 2000},
        {L"4:1000;4:2000", kScreen, 1000},    // the later piece wins
        {L";;4:1000;", kScreen, 2000},        // empty pieces are skipped
        {L"4:1000", kMisc, 0},
        {L"6:1000", kMisc, 2000},             // one mask, several types
        {L"4:1000;6:500", kScreen, 4000},     // every matching limit counts; the longest wait holds
        {L"4", kScreen, 0},
        {L"4:", kScreen, 0},
        {L"4:x1000", kScreen, 0},
        {L"4:99999999999", kScreen, 0},
        {L"0x4:1000", kScreen, 0},
        {L"4:1000:1", kScreen, 0},
        {L"2147483648:1000", 31, 2000},       // the highest type bit
    };
    // A new manager for each text, so that no window or limit from the case before can affect the
    // result.
    const auto fresh = [this](const wchar_t* text) {
        manager = std::make_unique<RecordingManager>(*session);
        manager->SetClockForTesting([this] { return now; });
        manager->SetStreamLimits(text);
    };
    for (const auto& c : cases) {
        fresh(c.text);
        SendAt(0, c.type, 1000);
        // With 2000 bytes booked from time 0, the end is 2000 * 1000 / limit: 2000 ms at 1000
        // bytes a second, 1000 at 2000, 4000 at 500. A result of 0 means that the text gave this
        // type no limit.
        EXPECT_EQ(SendAt(10, c.type, 1000), c.blockedUntil) << c.text;
    }

    // Pieces that configure nothing any type matches.
    fresh(L":5000;0:7000;6:0");
    // In order, the pieces have no mask, an empty mask and a limit of zero. Were 7000 applied, the
    // second packet would leave a block until 120000 * 1000 / 7000 = 17142. Types 32 to 39 lie
    // beyond the bits of a 32-bit mask.
    for (uint32_t type = 0; type < 40; ++type) {
        SendAt(0, type, 60000);
        EXPECT_EQ(SendAt(1, type, 60000), 0u) << type;
    }
    EXPECT_EQ(manager->GetLimiterStatistics().LimitedSends, 0u);
    EXPECT_EQ(manager->GetStreamLimits(), L":5000;0:7000;6:0");
}

TEST_F(StreamSchedulingTest, ReplacingTheLimitsTextDiscardsTheWindowsAndKeepingItChangesNothing)
{
    EXPECT_FALSE(manager->HasStreamLimits());
    manager->SetStreamLimits(L"4:1000", false);
    EXPECT_TRUE(manager->HasStreamLimits());
    SendAt(0, kScreen, 1000);

    // Had this text been taken, 2000 bytes at 10 a second would block until 200000. The result of
    // 2000 shows that both the old limit and its window survived.
    manager->SetStreamLimits(L"4:10", false);
    EXPECT_EQ(manager->GetStreamLimits(), L"4:1000") << "a stored text is kept unless replaced";
    EXPECT_EQ(SendAt(10, kScreen, 1000), 2000u);

    // Replacing is the default, and it empties the window even when the text is the same. With the
    // two earlier records kept, this third packet would give 3000.
    manager->SetStreamLimits(L"4:1000");
    EXPECT_EQ(SendAt(20, kScreen, 1000), 0u) << "the new limit starts with an empty window";
}

TEST_F(StreamSchedulingTest, LimitsTextsOfMeetingCommandsAndToJoiningParticipants)
{
    BCommand empty(CStreamManager::kTypeStreamLimits, BCommand::ClassMeeting);
    empty.SetParamString(CStreamManager::kParamLimitsText, L"");
    manager->ReceivedStreamLimits(empty);
    EXPECT_FALSE(manager->HasStreamLimits());

    BCommand limits(CStreamManager::kTypeStreamLimits, BCommand::ClassMeeting);
    limits.SetParamString(CStreamManager::kParamLimitsText, L"4:1000");
    manager->ReceivedStreamLimits(limits);
    EXPECT_EQ(manager->GetStreamLimits(), L"4:1000");
    SendAt(0, kScreen, 1000);
    EXPECT_EQ(SendAt(10, kScreen, 1000), 2000u);

    std::vector<BCommand> sent;
    // Captures what the session's meeting command sender passes on, so the limits command can be
    // examined as it would go to the participant.
    session->MeetingCommandSenderMember->AfterSignal.connect([&sent](BCommand& command) { sent.push_back(command); });
    const ParticipantIdentifier target(80, 8);
    manager->SendStreamLimits(target);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetType(), CStreamManager::kTypeStreamLimits);
    EXPECT_EQ(sent[0].GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassMeeting);
    // The length is checked along with the value because a zero alone would not show that the
    // parameter was sent as 32 bits.
    EXPECT_EQ(sent[0].GetParamU32(CStreamManager::kParamError).length, 4u);
    EXPECT_EQ(sent[0].GetParamU32(CStreamManager::kParamError).value, 0u);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(sent[0].GetParam(CStreamManager::kParamTarget)), target);
    EXPECT_EQ(sent[0].GetParamString(CStreamManager::kParamLimitsText).value, L"4:1000");
}

TEST_F(StreamSchedulingTest, CongestionHoldsBackOnlyCongestionControlledStreams)
{
    const auto controlled = Pending(kMisc, 128, 0, true);
    const auto ordinary = Pending(kMisc, 128, 100);
    EXPECT_EQ(Select(), controlled) << "without congestion the earlier stream goes";

    manager->ReceivedCmdCongestionControl(RouterSignal(1));
    ASSERT_TRUE(manager->IsCongested());
    uint32_t wait = 0;
    EXPECT_EQ(Select(wait), ordinary);
    EXPECT_EQ(wait, kNoWait) << "congestion is no rate-limit wait";
    // With the ordinary stream out of the set, the controlled one is the only candidate. Select
    // must return nothing without dropping it, or it could not resume when congestion ends.
    manager->RemoveFromSendSet(ordinary);
    EXPECT_FALSE(Select(wait));
    EXPECT_EQ(wait, kNoWait);
    EXPECT_TRUE(manager->HasStreamsToSend()) << "the held-back stream keeps its place";

    manager->ReceivedCmdCongestionControl(RouterSignal(2));
    EXPECT_FALSE(manager->IsCongested()) << "only 1 means congestion";
    EXPECT_EQ(Select(), controlled);
}

TEST_F(StreamSchedulingTest, MalformedCongestionCommandsChangeNothing)
{
    rdtest::LogCapture log;
    // The command must fill the packet exactly. One byte too many is refused just like one too
    // few, although the signal itself could be read here.
    manager->ReceivedCmdCongestionControl(RouterSignal(1, {0}));
    EXPECT_FALSE(manager->IsCongested()) << "a trailing byte";
    const rdhelper::CCommand whole = RouterSignal(1);
    manager->ReceivedCmdCongestionControl(
        rdhelper::CCommand(rdhelper::CMD_CONGESTION_CONTROL, whole.GetData(), whole.GetLength() - 1));
    EXPECT_FALSE(manager->IsCongested()) << "a cut command";
    manager->ReceivedCmdCongestionControl(rdhelper::CCommand(rdhelper::CMD_CONGESTION_CONTROL));
    EXPECT_FALSE(manager->IsCongested()) << "no data";

    // Type 2 with class 9 is the state this side sends, not a signal it accepts. It carries the
    // value 1, so a manager that ignored the type would become congested.
    BCommand state(2, 9);
    state.SetParamU32(100, 1);
    manager->ReceivedCmdCongestionControl(CongestionPacket(state));
    EXPECT_FALSE(manager->IsCongested());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "!! CStreamManager[" + std::to_string(session->RemoteSessionID) +
                                          "]::ReceivedCmdCongestionControl(): unexpected CommandType=2"),
              1);

    // A well-formed signal still works, so the refusals above came from the packets and not from a
    // manager that had stopped listening.
    manager->ReceivedCmdCongestionControl(RouterSignal(1));
    EXPECT_TRUE(manager->IsCongested());
}

TEST_F(StreamSchedulingTest, EqualPrioritiesGoByTheTimeOfLastSend)
{
    const auto late = Pending(kMisc, 128, 5);
    const auto early = Pending(kMisc, 128, 4);
    EXPECT_EQ(Select(), early);

    // Equal times: the set's order decides, which is the order of the records' addresses.
    early->LastSend = late->LastSend;
    // Changing LastSend leaves the set intact because its order does not depend on that time.
    // std::min on shared pointers compares the same addresses.
    EXPECT_EQ(Select(), std::min(early, late));
}

TEST_F(StreamSchedulingTest, EachPriorityStepIsWorthTwoMilliseconds)
{
    // A 192 stream that sent `laterMs` after a 128 one.
    const struct {
        int laterMs;
        bool highGoes;
    } cases[] = {{-50, true}, {0, true}, {127, true}, {129, false}, {500, false}};
    // The priorities differ by 64, worth 64 * 2 = 128 ms. At 127 ms later the high stream still
    // wins, at 129 it loses. Exactly 128 would be a tie settled by address, so it is not tried.
    // Both creation orders are run so that the outcome cannot hang on which stream was made first.
    for (const auto& c : cases) {
        for (const bool highFirst : {true, false}) {
            manager = std::make_unique<RecordingManager>(*session);
            std::shared_ptr<CDataStreamOut> high, low;
            if (highFirst) {
                high = Pending(kMisc, 192, c.laterMs);
                low = Pending(kMisc, 128, 0);
            } else {
                low = Pending(kMisc, 128, 0);
                high = Pending(kMisc, 192, c.laterMs);
            }
            EXPECT_EQ(Select(), c.highGoes ? high : low) << c.laterMs;
        }
    }
}

TEST_F(StreamSchedulingTest, WithoutTheRouterCarrierNothingIsLimitedCountedOrSent)
{
    manager->SetStreamLimits(L"4:1000");
    SendAt(0, kScreen, 1000);
    ASSERT_EQ(SendAt(10, kScreen, 1000), 2000u);
    Pending(kScreen);
    // This stream would make the congestion state 1, so the empty `sent` further down is due to
    // the inactive carrier and not to a lack of streams.
    Registered(40, true);

    manager->firstCarrier = false;
    now = 500;
    uint32_t wait = 0;
    EXPECT_TRUE(Select(wait)) << "the block is not applied";
    EXPECT_EQ(wait, kNoWait);
    const auto before = manager->GetLimiterStatistics();
    // Twenty packets of 60000 bytes would block the type for twenty minutes if they were booked.
    // Each one still clears the existing block.
    for (uint32_t at = 20; at < 40; ++at)
        EXPECT_EQ(SendAt(at, kScreen, 60000), 0u);
    EXPECT_EQ(manager->GetLimiterStatistics().LimitedSends, before.LimitedSends);
    EXPECT_EQ(manager->GetLimiterStatistics().LimitsReached, before.LimitsReached);
    manager->SendCongestionState();
    EXPECT_TRUE(manager->sent.empty());

    manager->firstCarrier = true;
    EXPECT_EQ(manager->GetBlockedUntil(kScreen), 0u) << "every packet clears its type's block";
    // The window holds the records of 0, 10 and 50 ms: 3000 bytes at 1000 a second, counted from
    // 0.
    EXPECT_EQ(SendAt(50, kScreen, 1000), 3000u) << "packets sent meanwhile were not booked";
}

TEST_F(StreamSchedulingTest, TheCongestionStateNamesUnfinishedCongestionControlledStreams)
{
    const auto state = [this] {
        // Cleared first, so that the packet looked at below is the one from this call.
        manager->sent.clear();
        manager->SendCongestionState();
        EXPECT_EQ(manager->sent.size(), 1u);
        // An ASSERT macro returns void and cannot be used in a lambda that returns a value, so the
        // empty case is left by hand. The -1 cannot be confused with a sent 8-bit value.
        if (manager->sent.empty())
            return -1;
        const rdhelper::CCommand& packet = manager->sent.back();
        EXPECT_EQ(packet.GetType(), rdhelper::CMD_CONGESTION_CONTROL);
        BCommand command;
        // The number of bytes read must equal the packet's length, which rules out anything
        // trailing the command.
        EXPECT_EQ(uint32_t(command.TryDeserialize(packet.GetData(), int32_t(packet.GetLength()))), packet.GetLength());
        EXPECT_EQ(command.GetType(), 2);
        EXPECT_EQ(command.GetParamU8(BCommand::ParamCommandClass).value, 9);
        const auto value = command.GetParamU8(100);
        EXPECT_EQ(value.length, 1u) << "an 8-bit parameter";
        return value.length ? int(value.value) : -1;
    };

    EXPECT_EQ(state(), 0) << "no streams";
    Registered(40, false);
    EXPECT_EQ(state(), 0);
    const auto controlled = Registered(41, true);
    ASSERT_TRUE(controlled);
    EXPECT_EQ(state(), 1);
    // The stream stays registered; being finished is enough to take it out of the state.
    controlled->Finished = true;
    EXPECT_EQ(state(), 0);
}

TEST_F(StreamSchedulingTest, DrainedStreamsLeaveTheSendSet)
{
    const auto drained = Pending(kMisc, 128, 0);
    // This stream has the earlier send time, so it would be chosen if an empty queue were
    // overlooked. Select removes it from the set while searching.
    drained->Queue.clear();
    const auto buffered = Pending(kMisc, 128, 10);
    buffered->Queue.clear();
    const uint8_t byte = 1;
    ASSERT_TRUE(buffered->SendBuffer->Append(&byte, 1, true));
    EXPECT_TRUE(CStreamManager::IsDrained(*drained));
    EXPECT_FALSE(CStreamManager::IsDrained(*buffered)) << "bytes in the send buffer still go";

    EXPECT_EQ(Select(), buffered);
    EXPECT_FALSE(manager->IsStreamPending(drained));
    EXPECT_TRUE(manager->IsStreamPending(buffered));

    buffered->SendBuffer->Clear();
    EXPECT_FALSE(Select());
    EXPECT_FALSE(manager->HasStreamsToSend());
}

TEST_F(StreamSchedulingTest, TheClockWrapEmptiesTheWindow)
{
    manager->SetStreamLimits(L"4:1000");
    // This is 256 ms before the counter wraps, so the next record is really 306 ms later and would
    // fall inside the 3-second window if the difference were taken across the wrap.
    SendAt(0xFFFFFF00, kScreen, 1000);
    EXPECT_EQ(SendAt(50, kScreen, 1000), 0u) << "the record from before the wrap is dropped";
    EXPECT_EQ(SendAt(60, kScreen, 1000), 2050u) << "only the record at 50 is in the window";
}

TEST_F(StreamSchedulingTest, ABlockRunsOnAcrossTheClockWrap)
{
    manager->SetStreamLimits(L"4:1000");
    const auto screen = Pending(kScreen);
    SendAt(0xFFFFFC00, kScreen, 1000);
    const uint32_t until = SendAt(0xFFFFFC0A, kScreen, 1000);
    // The sum wraps: 1024 ms remain before zero, so the block ends at 2000 - 1024 = 976. The
    // checks below sit on both sides of the wrap, at 500 ms into the block and at 900 on the
    // clock.
    EXPECT_EQ(until, 0xFFFFFC00u + 2000u);
    uint32_t wait = 0;
    now = 0xFFFFFC00 + 500;
    EXPECT_FALSE(Select(wait)) << "an end past the wrap is still ahead";
    EXPECT_EQ(wait, 1500u);
    now = until - 76;
    EXPECT_FALSE(Select(wait));
    EXPECT_EQ(wait, 76u);
    now = until;
    EXPECT_EQ(Select(wait), screen);

    // A block that ended just before the wrap is over once the clock has wrapped.
    SendAt(0xFFFFF000, kScreen, 1000);
    // The clock has been set back, and the records from the first half, now later than the clock,
    // do not count: 2000 bytes from 0xFFFFF000 end 0x7D0 ms later. At 5 past the wrap that end
    // lies 2101 ms back.
    ASSERT_EQ(SendAt(0xFFFFF010, kScreen, 1000), 0xFFFFF7D0u);
    now = 5;
    EXPECT_EQ(Select(wait), screen);
    EXPECT_EQ(wait, kNoWait);
}

TEST_F(StreamSchedulingTest, MegabyteWindowsGiveTheRightWaits)
{
    // 10 MB/s with 5 MB booked at 0: the next 50000 bytes at 100 ms need 505 ms in all.
    manager->SetStreamLimits(L"4:10000000");
    for (int i = 0; i < 100; ++i)
        SendAt(0, kScreen, 50000);
    // 5050000 bytes * 1000 / 10000000 = 505. The product of 5050000000 does not fit in 32 bits, so
    // the calculation has to be wider.
    EXPECT_EQ(SendAt(100, kScreen, 50000), 505u);

    // 4 GB/s, the largest limit, with 300 MB in the window at 0: 75 ms.
    manager->SetStreamLimits(L"4:4000000000");
    for (int i = 0; i < 4578; ++i)
        SendAt(0, kScreen, 65535);
    // 4579 packets of 65535 bytes are 300084765 bytes; times 1000 and divided by 4000000000 that
    // is 75, rounded down. Packet sizes are 16-bit, hence the many sends.
    EXPECT_EQ(SendAt(1, kScreen, 65535), 75u);

    // A wait stays within half the clock's range, so that its end still reads as ahead.
    manager->SetStreamLimits(L"4:1");
    for (int i = 0; i < 40; ++i)
        SendAt(0, kScreen, 65535);
    const uint32_t until = SendAt(1, kScreen, 65535);
    // 41 packets are 2686935 bytes, which at one byte a second would take 2686935000 ms. That
    // exceeds 0x7FFFFFFF, so the wait is cut to that value and counted from the current time of 1.
    EXPECT_EQ(until, 1u + 0x7FFFFFFFu);
    Pending(kScreen);
    uint32_t wait = 0;
    EXPECT_FALSE(Select(wait));
    EXPECT_EQ(wait, 0x7FFFFFFFu);
}

TEST_F(StreamSchedulingTest, TheCountersAreLoggedWhenTheManagerGoes)
{
    rdtest::LogCapture log;
    manager->SetStreamLimits(L"4:1000");
    SendAt(0, kScreen, 1000);
    SendAt(10, kScreen, 1000);
    // The counters are written by the destructor, so the manager is destroyed here while the log
    // is still being captured.
    manager.reset();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "LimitedStreams"), 0) << "no waits noted";

    manager = std::make_unique<RecordingManager>(*session);
    manager->SetClockForTesting([this] { return now; });
    manager->SetStreamLimits(L"4:1000");
    SendAt(0, kScreen, 1000);
    SendAt(10, kScreen, 1000);
    // The noted wait supplies both the accumulated time and the count of waits in the line;
    // without it the destructor logs nothing about limits, as the first half shows.
    manager->NoteSendWait(1990);
    manager.reset();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "   CStreamManager::~CStreamManager(): LimitedStreams: AccumulatedTime: 1990ms, 2 "
                                      "limited sends triggered 1 waits, 1 limits reached"),
              1);
}

} // namespace
} // namespace streamschedulingtest
