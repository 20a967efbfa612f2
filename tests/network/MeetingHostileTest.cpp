// A participant that sends what no well-behaved peer sends: commands only the meeting control
// sends, flags only the network side sets, packets no cache record can hold, subscriptions
// toggled to make the router log.
#include "core/LogRepeatLimiter.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingControlFixture.h"
#include "support/MeetingStreamFixture.h"

#include <gtest/gtest.h>

namespace {

using rdasiolib::CMeetingControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdtest::MeetingControlFixture;
using rdtest::MeetingPeer;
using rdtest::MemoryCacheStore;
using Texts = std::vector<std::string>;

// Every bit of both parts is set. As the target of a relay it addresses all participants instead
// of a single one.
const ParticipantIdentifier kEverybody = ParticipantIdentifier::FromClientAndSession(-1, 0xFFFFFFFF);

// Joins the Google Test fixture with the meeting control fixture. SendCompleted adds what the
// plain Send does not return: the code with which the control completed the command.
class MeetingHostileTest : public ::testing::Test, public MeetingControlFixture {
protected:
    // The code the command's handler completed with.
    boost::system::error_code SendCompleted(const MeetingPeer& peer, BCommand command)
    {
        // The command was taken by value, so stamping the sender's own identifier into it leaves
        // the caller's copy as it was.
        command.SetParamBuffer(CMeetingControl::kParamSource, peer.id.ToBuffer());
        const rdhelper::ByteArrayTuple bytes = command.Serialize();
        // Starts as would_block, so a handler that is never called cannot be taken for success.
        // The code is shared with the handler, which keeps it alive for as long as the handler
        // itself exists.
        auto code = std::make_shared<boost::system::error_code>(boost::asio::error::would_block);
        control->CmdMeetingControl(rdhelper::CCommand(CMeetingControl::kMeetingControlCommand, bytes.data.get(),
                                                      bytes.length),
                                   peer.sender, nullptr, false,
                                   [code](const boost::system::error_code& error) { *code = error; }, {});
        // The handler may run on the service, so the queue is worked off before the code is read.
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        return *code;
    }
};

// Two commands that belong to the control are sent by an ordinary participant, one to a single
// target and one to all. Both have to complete with code 14 and reach nobody, not even the forger.
TEST_F(MeetingHostileTest, AParticipantCannotSpeakForTheControlThroughARelay)
{
    const MeetingPeer organizer = Join(1, Organizer);
    const MeetingPeer owner = Join(2, Presenter);
    const MeetingPeer forger = Join(3);
    const uint32_t streamId = Register(owner, true, true);
    ASSERT_NE(streamId, 0u);
    // Reads off what joining and registering produced, so the empty lists expected below concern
    // the forged commands alone.
    for (const MeetingPeer* peer : {&organizer, &owner, &forger})
        Received(*peer);

    struct Case {
        const char* what;
        uint8_t type;
        ParticipantIdentifier target;
    };
    for (const Case& c : {Case{"a cache reset, to the owner", CMeetingControl::MeetingResetCachedStream, owner.id},
                          Case{"a cache restart, to all", CMeetingControl::MeetingRestartCachedStream, kEverybody}}) {
        BCommand forged = Command(c.type);
        forged.SetParamBuffer(CMeetingControl::kParamTarget, c.target.ToBuffer());
        forged.SetParamU32(CMeetingControl::kParamStreamId, streamId);
        forged.SetParamU8(CMeetingControl::kParamValue, 1);
        EXPECT_EQ(SendCompleted(forger, forged).value(), 14) << c.what;
        EXPECT_EQ(Received(organizer), Texts{}) << c.what;
        EXPECT_EQ(Received(owner), Texts{}) << c.what;
        EXPECT_EQ(Received(forger), Texts{}) << c.what;
    }

    // A relay that claims to be a replay still leaves marked as ours.
    BCommand replayed = Command(40);
    replayed.SetParamBuffer(CMeetingControl::kParamTarget, kEverybody.ToBuffer());
    replayed.SetParamU8(CMeetingControl::kParamReplay, 1);
    // An error code converts to false when it holds no error, so this expects the relay to be
    // accepted.
    EXPECT_FALSE(SendCompleted(forger, replayed));
    for (const MeetingPeer* peer : {&organizer, &owner}) {
        const std::vector<BCommand> relayed = Commands(*peer);
        ASSERT_EQ(relayed.size(), 1u);
        EXPECT_TRUE(relayed[0].GetParamBool(CMeetingControl::kParamMark).value);
    }
}

// The leaver joins as 2 and names itself as the participant to remove. The organizer is told that
// 2 has gone, and the leaver's connection is closed with the reason for removing oneself.
TEST_F(MeetingHostileTest, NamingItselfAsTheOneToRemoveIsLeaving)
{
    const MeetingPeer organizer = Join(1, Organizer);
    const MeetingPeer leaver = Join(2);
    Received(organizer);
    BCommand removal = Command(CMeetingControl::MeetingRemoveParticipant);
    removal.SetParamBuffer(CMeetingControl::kParamOther, leaver.id.ToBuffer());
    Send(leaver, removal);
    EXPECT_EQ(Received(organizer), Texts{"5/0 p1=2 r1"});
    EXPECT_EQ(leaver.sender->Disconnects(), std::vector<uint32_t>{CMeetingControl::ReasonRemovedItself});
}

// The two rows lie on either side of the bound. At the bound the joiner learns of both
// participants and the first one hears of the newcomer; one byte more gets an answer carrying 14,
// and the others hear nothing.
TEST_F(MeetingHostileTest, AParticipantsCommandIsBounded)
{
    const MeetingPeer first = Join(1);
    struct Case {
        const char* what;
        int overBound; // bytes beyond the bound
        Texts answer, toOthers;
    };
    const Case cases[] = {
        {"at the bound", 0, {"4/0 p1=1", "4/0 p1=2"}, {"4/0 p1=2"}},
        {"one byte beyond", 1, {"4/14 p1=3"}, {}},
    };
    int32_t client = 2;
    for (const Case& c : cases) {
        // Filled up with a long picture address.
        BCommand join = JoinCommand(Id(client), Spectator);
        join.SetParamByteString(rdhelper::CParticipant::ParamPictureBaseUrl, "u");
        // The command is measured with a one-byte address first, so the parameter's own overhead
        // is already counted. The new address replaces that byte, hence the + 1. If the bound were
        // 1000 and the command took 200, an address of 801 bytes would bring it to exactly 1000.
        // The conversion to int keeps the difference signed.
        const int urlBytes = int(CMeetingControl::kMaxJoinCommandBytes - join.GetWritableSize()) + 1 + c.overBound;
        join.SetParamByteString(rdhelper::CParticipant::ParamPictureBaseUrl, std::string(size_t(urlBytes), 'u'));
        // Checks the calculation itself, so that a row cannot pass with a command of another size
        // than its name says.
        ASSERT_EQ(int(join.GetWritableSize()) - int(CMeetingControl::kMaxJoinCommandBytes), c.overBound) << c.what;
        const auto sender = std::make_shared<rdtest::RecordingRemoteSender>();
        SendFrom(sender, join);
        EXPECT_EQ(Received(sender), c.answer) << c.what;
        EXPECT_EQ(Received(first), c.toOthers) << c.what;
        ++client;
    }
    // The first participant and the joiner at the bound; the refused one left no entry behind.
    EXPECT_EQ(control->GetParticipantCount(), 2u);
}

// One connection joins and leaves more often than the control keeps participant records, while
// packets of a cached stream keep arriving. Records, subscribers and reads from the store all have
// to stay within their limits.
TEST_F(MeetingHostileTest, LeavingAndJoiningAgainAndAgainHoldsNothingMore)
{
    const MeetingPeer organizer = Join(1, Organizer);
    const MeetingPeer owner = Join(2, Presenter);
    const uint32_t streamId = Register(owner, true, true);
    // Smaller than one packet, so a replay needs several reads and a departure can fall between
    // them.
    store->SetPartSize(100);
    rdtest::CompletionLog completions;
    const auto send = [&](uint32_t number) {
        control->CmdDataStream(rdtest::MakeDataStreamPacket(streamId, number, 200), owner.sender, false,
                               completions.Handler(), {});
    };
    for (uint32_t number = 1; number <= 10; ++number)
        send(number);
    // One session joins under ever new IDs and leaves again, mid-replay, with packets still coming.
    const auto flooder = std::make_shared<rdtest::RecordingRemoteSender>();
    // Fifty more than the records kept, so the limit is passed and old records have to give way.
    constexpr int kCycles = int(CMeetingControl::kMaxParticipantRecords) + 50;
    // Unlike the fixture's way of sending, this does not work off the queue after each command.
    // Join, packet and departure can therefore pile up and overlap with the replay.
    const auto post = [&](const BCommand& command) {
        const rdhelper::ByteArrayTuple bytes = command.Serialize();
        control->CmdMeetingControl(
            rdhelper::CCommand(CMeetingControl::kMeetingControlCommand, bytes.data.get(), bytes.length), flooder,
            nullptr, false, {}, {});
    };
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        post(JoinCommand(Id(100 + cycle), Spectator));
        send(11 + uint32_t(cycle));
        post(Command(CMeetingControl::MeetingPRRemovePartner));
    }
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(control->GetParticipantCount(), 2u);
    // Stays at the limit although kCycles identifiers came and went.
    EXPECT_EQ(control->GetParticipantRecords().size(), CMeetingControl::kMaxParticipantRecords);
    EXPECT_EQ(control->GetStream(streamId)->GetSubscriberCount(), 1u);
    EXPECT_FALSE(control->IsEndMeetingTimerPending());
    EXPECT_LE(store->PeakPartsInFlight(), 1u);
    // Every packet completed once; the organizer took each of them.
    EXPECT_TRUE(rdtest::Eventually([&] { return completions.Codes().size() >= size_t(10 + kCycles); }));
    // Eventually returns as soon as the number is reached. Draining and comparing again catches a
    // packet that completes more than once.
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(completions.Codes().size(), size_t(10 + kCycles));
    for (const boost::system::error_code& code : completions.Codes())
        EXPECT_FALSE(code);
    EXPECT_EQ(organizer.sender->BatchedCommands().size(), size_t(10 + kCycles));
}

// The queue has a limit in bytes and one in commands. Packets this small would reach the byte
// limit far too late, so the number of commands has to end the connection.
TEST_F(MeetingHostileTest, AQueueOfTinyPacketsIsBoundedByItsCommandsToo)
{
    const MeetingPeer owner = Join(1, Presenter);
    const MeetingPeer stopped = Join(2);
    const uint32_t streamId = Register(owner, true, false);
    // The first batch is held and never completes, so everything after it has to wait in the
    // queue.
    stopped.sender->SetMode(rdtest::RecordingRemoteSender::Mode::Hold);
    const rdhelper::CCommand packet = rdtest::MakeDataStreamPacket(streamId, 1, 1);
    // One batch of 64 KiB on its way, then one command more than a queue holds.
    const uint32_t inFlight = rdasiolib::CParticipantRouter::kMaxBatchBytes / packet.GetLength() + 1;
    const uint32_t packets = inFlight + uint32_t(rdasiolib::CParticipantRouter::kMaxQueueCommands) + 2;
    // Makes sure that all packets together stay below the byte limit, so the overflow expected
    // below can only come from their number. The 64-bit product cannot wrap.
    ASSERT_LT(uint64_t{packets} * packet.GetLength(), rdasiolib::CParticipantRouter::kMaxQueueBytes);
    for (uint32_t number = 0; number < packets; ++number)
        control->CmdDataStream(packet, owner.sender, false, {}, {});
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(stopped.sender->Disconnects(), std::vector<uint32_t>{rdasiolib::CParticipantRouter::kReasonQueueOverflow});
    EXPECT_TRUE(control->FindParticipant(stopped.id)->HasOverflowed());
}

// Relayed commands have limits of their own, apart from those for stream packets. Again the number
// is meant to run out before the bytes do.
TEST_F(MeetingHostileTest, TinyRelaysToAStoppedParticipantAreBoundedByTheirNumberToo)
{
    const MeetingPeer stopped = Join(1);
    const MeetingPeer relayer = Join(2);
    stopped.sender->SetMode(rdtest::RecordingRemoteSender::Mode::Hold);
    BCommand relay = Command(40);
    relay.SetParamBuffer(CMeetingControl::kParamSource, relayer.id.ToBuffer());
    relay.SetParamBuffer(CMeetingControl::kParamTarget, kEverybody.ToBuffer());
    const rdhelper::ByteArrayTuple bytes = relay.Serialize();
    const rdhelper::CCommand wire(CMeetingControl::kMeetingControlCommand, bytes.data.get(), bytes.length);
    const uint32_t relays = rdasiolib::CParticipantRouter::kMaxDirectCommands + 1;
    // Counts 32 bytes more for each relay than its wire length and still stays under the byte
    // limit, which leaves the number of commands as the limit that is reached.
    ASSERT_LT(uint64_t{relays} * (wire.GetLength() + 32), rdasiolib::CParticipantRouter::kMaxDirectBytes);
    for (uint32_t k = 0; k < relays; ++k)
        control->CmdMeetingControl(wire, relayer.sender, nullptr, false, {}, {});
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(stopped.sender->Disconnects(), std::vector<uint32_t>{rdasiolib::CParticipantRouter::kReasonQueueOverflow});
    // Everything up to the limit was handed to the sender; the one relay beyond it brought the
    // disconnect instead.
    EXPECT_EQ(stopped.sender->HeldCount(), size_t(rdasiolib::CParticipantRouter::kMaxDirectCommands));
}

// A writer that keeps whatever it is given, as a record's 16-bit length field lets it.
class TrustingWriters : public rdasiolib::IStreamWriterFactory {
public:
    explicit TrustingWriters(std::shared_ptr<MemoryCacheStore> store) : m_Store(std::move(store)) {}

    std::shared_ptr<rdasiolib::IStreamWriter> CreateWriter(uint32_t sessionNumber, uint32_t streamId) override
    {
        return std::make_shared<Writer>(m_Store, sessionNumber, streamId);
    }

private:
    class Writer : public rdasiolib::IStreamWriter {
    public:
        Writer(std::shared_ptr<MemoryCacheStore> store, uint32_t sessionNumber, uint32_t streamId)
            : m_Store(std::move(store)), m_SessionNumber(sessionNumber), m_StreamId(streamId)
        {
        }
        void Restart() override { m_Store->CreateWriter(m_SessionNumber, m_StreamId)->Restart(); }
        // Takes a packet of any length and reports success, so a refusal of an oversized packet
        // has to come from the caller.
        bool Append(const rdhelper::CCommand& packet) override
        {
            const std::vector<uint8_t> payload(packet.GetData(), packet.GetData() + packet.GetLength());
            m_Store->PutRaw(m_SessionNumber, m_StreamId,
                            MemoryCacheStore::Record(static_cast<uint8_t>(packet.GetType()), payload));
            return true;
        }

    private:
        const std::shared_ptr<MemoryCacheStore> m_Store;
        const uint32_t m_SessionNumber;
        const uint32_t m_StreamId;
    };

    const std::shared_ptr<MemoryCacheStore> m_Store;
};

TEST_F(MeetingHostileTest, APacketNoCacheRecordHoldsEndsTheCacheInsteadOfForgingRecords)
{
    // Replaced before anybody joins, since participants and streams belong to the control they
    // were registered with. The same store takes the records and serves the replay, so whatever
    // the writer puts there is what a late joiner would be sent.
    control = std::make_shared<rdtest::HandlerTestControl>(kSessionNumber, std::make_shared<TrustingWriters>(store),
                                                           store,
                                                           std::make_shared<rdasiolib::ParticipantRouterFactory>(),
                                                           std::make_shared<rdasiolib::CPriorizedCommandFactory>());
    const MeetingPeer owner = Join(1, Presenter);
    const MeetingPeer early = Join(2);
    const uint32_t streamId = Register(owner, true, true);
    ASSERT_NE(streamId, 0u);

    // 16 bytes more than a 16-bit length holds: cut, the record ends after 16 payload bytes, where
    // the owner put a record of the control's end of the meeting.
    constexpr uint32_t kCut = 16;
    // The payload is 65536 + 16 - 12 = 65540 bytes, and with the 12 bytes in front of it the
    // packet has 65552. The low 16 bits of that length are 16, which is kCut.
    rdhelper::CCommand big = rdtest::MakeDataStreamPacket(streamId, 1, 0x10000 + kCut - 12);
    BCommand end = Command(CMeetingControl::MeetingEndSession);
    end.SetParamU32(CMeetingControl::kParamValue, 1);
    const rdhelper::CCommand endWire = CMeetingControl::ToMeetingControlCCommand(end);
    const std::vector<uint8_t> forged = MemoryCacheStore::Record(
        CMeetingControl::kMeetingControlCommand,
        std::vector<uint8_t>(endWire.GetData(), endWire.GetData() + endWire.GetLength()));
    // Lands at offset 16 of the packet, so a reader that trusts the cut length would take these
    // bytes for the next record.
    std::copy(forged.begin(), forged.end(), big.GetData() + kCut);
    control->CmdDataStream(big, owner.sender, false, {}, {});

    // Joins after the oversized packet, so a replay could hand it whatever the cache holds by
    // then.
    const MeetingPeer late = Join(3);
    control->CmdDataStream(rdtest::MakeDataStreamPacket(streamId, 2, 100), owner.sender, false, {}, {});
    EXPECT_TRUE(rdtest::Eventually([&] { return !late.sender->BatchedCommands().empty(); }));
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());

    std::vector<std::pair<uint16_t, uint32_t>> lateGot; // type, length
    for (const rdhelper::CCommand& command : late.sender->BatchedCommands())
        lateGot.emplace_back(command.GetType(), command.GetLength());
    // The late joiner gets the second packet alone, 12 + 100 = 112 bytes. Neither the oversized
    // packet nor the forged end of the meeting comes out of the cache.
    const std::vector<std::pair<uint16_t, uint32_t>> liveOnly{{CMeetingControl::kDataStreamCommand, 112}};
    EXPECT_EQ(lateGot, liveOnly);
    const std::vector<rdhelper::CCommand> earlyGot = early.sender->BatchedCommands();
    ASSERT_EQ(earlyGot.size(), 2u);
    // The participant who was there from the start still gets the big packet in full: the length
    // limit concerns the cache and not live delivery.
    EXPECT_EQ(earlyGot[0].GetLength(), big.GetLength());
}

// Every round leaves one packet waiting for a stream that its receiver has just given up, and
// dropping it is worth a log line. The participant sets the pace, so the lines need a limit.
TEST_F(MeetingHostileTest, ToggledSubscriptionsCannotFloodTheLog)
{
    rdtest::LogCapture capture;
    const MeetingPeer owner = Join(1, Presenter);
    const MeetingPeer toggler = Join(2);
    const uint32_t streamId = Register(owner, false, false);
    ASSERT_NE(streamId, 0u);
    toggler.sender->SetMode(rdtest::RecordingRemoteSender::Mode::Hold);
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        Send(toggler, Subscription(toggler, toggler.id, streamId, true));
        // One packet on its way, one waiting; the second is dropped once the toggler has left.
        for (uint32_t number = 1; number <= 2; ++number)
            control->CmdDataStream(rdtest::MakeDataStreamPacket(streamId, number, 100), owner.sender, false, {}, {});
        // The first packet has to be on its way before the subscription ends, otherwise both could
        // be dropped and no batch would be held.
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        Send(toggler, Subscription(toggler, toggler.id, streamId, false));
        toggler.sender->CompleteHeld();
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    }
    // One batch a round shows that the second packet was dropped all 20 times, so the log had 20
    // occasions for a line.
    EXPECT_EQ(toggler.sender->Batches().size(), size_t(kRounds));
    const int lines = rdtest::CountContaining(capture.Lines(), "because participant has no longer subscribed stream");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

TEST_F(MeetingHostileTest, ResubscribingToABrokenCacheCannotFloodTheLog)
{
    rdtest::LogCapture capture;
    const MeetingPeer owner = Join(1, Presenter);
    const MeetingPeer toggler = Join(2);
    const uint32_t streamId = Register(owner, false, true);
    ASSERT_NE(streamId, 0u);
    control->CmdDataStream(rdtest::MakeDataStreamPacket(streamId, 1, 100), owner.sender, false, {}, {});
    // Damages the cached record at its very start, so every replay breaks off before the first
    // byte is delivered, which is what the "after 0 bytes" line reports.
    store->Poke(kSessionNumber, streamId, 0, 0);
    constexpr int kRounds = 20;
    // Each new subscription starts another replay of the same damaged cache, and the queue is
    // drained so that it fails before the subscription is taken back.
    for (int round = 0; round < kRounds; ++round) {
        Send(toggler, Subscription(toggler, toggler.id, streamId, true));
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        Send(toggler, Subscription(toggler, toggler.id, streamId, false));
    }
    const std::vector<std::string> lines = capture.Lines();
    // One failed replay writes two different lines, and each has to stay within the limit by
    // itself while still appearing at least once.
    for (const char* line : {"invalid MagicCode", "replay ends after 0 bytes (wrong record mark)"}) {
        EXPECT_GE(rdtest::CountContaining(lines, line), 1) << line;
        EXPECT_LE(rdtest::CountContaining(lines, line), int(rdhelper::LogRepeatLimiter::kLinesPerWindow)) << line;
    }
}

} // namespace
