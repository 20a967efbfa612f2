#include "network/Subscriber.h"

#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "network/DataStreamRouter.h"
#include "network/ParticipantRouter.h"
#include "support/Eventually.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingStreamFixture.h"
#include "support/MemoryCacheStore.h"
#include "support/RecordingRemoteSender.h"
#include "support/StrandWork.h"
#include "support/TestMeetingControl.h"

#include <boost/asio/streambuf.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using rdasiolib::CSubscriber;
using rdasiolib::DataStreamRouter;
using rdhelper::ParticipantIdentifier;
using rdtest::MemoryCacheStore;
using rdtest::RecordingParticipantRouter;

constexpr uint32_t kStreamId = 3;
constexpr uint8_t kType = 107;

class CountingReader : public rdasiolib::IStreamReader {
public:
    void ReadNext() override { ++reads; }
    int reads = 0;
};

std::vector<uint8_t> Payload(uint32_t bytes, uint8_t fill) { return std::vector<uint8_t>(bytes, fill); }

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> bytes;
    for (const auto& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// A subscriber of a cached stream that holds `cachedBytes`, registered with the stream, with a
// reader that counts the parts asked for.
struct Replay {
    explicit Replay(uint32_t cachedBytes)
    {
        stream->m_Properties.streamId = kStreamId;
        stream->m_Properties.priority = 90;
        stream->m_Properties.isCached = true;
        stream->SetCachedBytes(cachedBytes);
        subscriber = std::make_shared<CSubscriber>(participant, stream, factory);
        EXPECT_TRUE(stream->AddSubscriber(subscriber));
        subscriber->SetReader(reader);
    }

    void Feed(const std::vector<uint8_t>& bytes)
    {
        auto space = buffer.prepare(bytes.size());
        if (!bytes.empty())
            std::memcpy(space.data(), bytes.data(), bytes.size());
        buffer.commit(bytes.size());
        subscriber->FileWasRead(buffer);
    }

    std::vector<uint32_t> Lengths() const
    {
        std::vector<uint32_t> lengths;
        for (const auto& command : participant->Commands())
            lengths.push_back(command->m_Command.GetLength());
        return lengths;
    }

    std::shared_ptr<rdtest::CountingCommandFactory> factory = std::make_shared<rdtest::CountingCommandFactory>();
    std::shared_ptr<rdtest::TestMeetingControl> control = rdtest::MakeStreamTestMeetingControl(factory);
    std::shared_ptr<RecordingParticipantRouter> participant =
        std::make_shared<RecordingParticipantRouter>(ParticipantIdentifier(1, 1));
    std::shared_ptr<RecordingParticipantRouter> owner =
        std::make_shared<RecordingParticipantRouter>(ParticipantIdentifier(2, 2));
    std::shared_ptr<DataStreamRouter> stream = std::make_shared<DataStreamRouter>(control, owner);
    std::shared_ptr<CountingReader> reader = std::make_shared<CountingReader>();
    std::shared_ptr<CSubscriber> subscriber;
    boost::asio::streambuf buffer;
};

TEST(CSubscriber, APartIsQueuedRecordByRecordAndAnIncompleteRecordWaitsForTheNextPart)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> part;
        std::vector<uint32_t> lengths;
        uint32_t replayed;
        std::size_t left;
        int noCompleteLines;
        int readsAfter;
        bool caughtUp;
    };
    const std::vector<uint8_t> second = MemoryCacheStore::Record(kType, Payload(20, 2));
    const Case cases[] = {
        {"one record and the start of the next", Join({MemoryCacheStore::Record(kType, Payload(10, 1)),
                                                        {second.begin(), second.begin() + 3}}),
         {10}, 15, 3, 0, 0, false},
        {"four bytes are not parsed", {0x17, 0x24, kType, 0}, {}, 0, 4, 1, 1, false},
        {"two records and an empty one", Join({MemoryCacheStore::Record(kType, Payload(10, 1)), second,
                                                MemoryCacheStore::Record(kType, {})}),
         {10, 20, 0}, 45, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture capture(0);
        Replay replay(1000);
        replay.Feed(c.part);
        EXPECT_EQ(replay.Lengths(), c.lengths) << c.what;
        EXPECT_EQ(replay.subscriber->GetReplayedBytes(), c.replayed) << c.what;
        EXPECT_EQ(replay.buffer.size(), c.left) << c.what;
        EXPECT_EQ(rdtest::CountContaining(capture.Lines(), "CSubscriber::FileWasRead(): no complete command!"),
                  c.noCompleteLines)
            << c.what;
        EXPECT_EQ(replay.reader->reads, c.readsAfter) << c.what;
        EXPECT_EQ(replay.subscriber->IsCaughtUp(), c.caughtUp) << c.what;
        // Each replayed command is made as a live one would be, and only the last of the part
        // asks for the next part.
        const auto commands = replay.participant->Commands();
        for (std::size_t i = 0; i < commands.size(); ++i) {
            EXPECT_EQ(commands[i]->m_Priority, 90) << c.what;
            EXPECT_EQ(commands[i]->m_StreamId, kStreamId) << c.what;
            EXPECT_EQ(commands[i]->m_Command.GetType(), kType) << c.what;
            EXPECT_EQ(static_cast<bool>(commands[i]->m_OnDequeued), i + 1 == commands.size()) << c.what;
            if (i != 0)
                EXPECT_EQ(commands[i]->m_SequenceNumber, commands[i - 1]->m_SequenceNumber + 1) << c.what;
        }
        if (!commands.empty()) {
            commands.back()->m_OnDequeued();
            EXPECT_EQ(replay.reader->reads, c.readsAfter + 1) << c.what << ": the next part after the batch left";
        }
    }
}

TEST(CSubscriber, ARecordIsCompletedByTheNextPart)
{
    Replay replay(1000);
    const std::vector<uint8_t> record = MemoryCacheStore::Record(kType, Payload(300, 7));
    replay.Feed({record.begin(), record.begin() + 4});
    replay.Feed({record.begin() + 4, record.begin() + 200});
    EXPECT_TRUE(replay.participant->Commands().empty());
    replay.Feed({record.begin() + 200, record.end()});
    ASSERT_EQ(replay.Lengths(), (std::vector<uint32_t>{300}));
    EXPECT_EQ(replay.participant->Commands()[0]->m_Command.GetData()[299], 7);
    EXPECT_EQ(replay.buffer.size(), 0u);
    EXPECT_EQ(replay.subscriber->GetReplayedBytes(), 305u);
}

// A replay that cannot go on must not leave the subscriber without the stream: it takes the live
// packets from then on, with a line.
TEST(CSubscriber, AReplayThatCannotGoOnGivesWayToTheLivePackets)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> part;
        std::vector<uint32_t> lengths;
        const char* line;
    };
    const std::vector<uint8_t> good = MemoryCacheStore::Record(kType, Payload(10, 1));
    std::vector<uint8_t> swapped = good;
    std::swap(swapped[0], swapped[1]);
    const Case cases[] = {
        {"the mark's bytes swapped", swapped, {}, "CSubscriber::FileWasRead() invalid MagicCode"},
        {"a wrong mark after a good record", Join({good, {0x17, 0x25, kType, 0, 0}}), {10},
         "CSubscriber::FileWasRead() invalid MagicCode"},
        {"a part that adds nothing", {}, {}, "the cache has no more to read"},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture capture(0);
        Replay replay(1000);
        replay.Feed(c.part);
        EXPECT_EQ(replay.Lengths(), c.lengths) << c.what;
        EXPECT_TRUE(replay.subscriber->IsCaughtUp()) << c.what;
        EXPECT_FALSE(replay.subscriber->HasReader()) << c.what;
        EXPECT_EQ(replay.reader->reads, 0) << c.what;
        const auto lines = capture.Lines();
        EXPECT_EQ(rdtest::CountContaining(lines, c.line), 1) << c.what;
        EXPECT_EQ(rdtest::CountContaining(lines, "taking live packets"), 1) << c.what;
        replay.participant->Clear();
        const rdhelper::CCommand live = rdtest::MakeDataStreamPacket(kStreamId, 77, 4);
        replay.stream->HandleDataStreamPacket(live, live.GetData(), {}, {});
        EXPECT_EQ(replay.participant->Commands().size(), 1u) << c.what;
    }
    {
        rdtest::LogCapture capture(0);
        Replay replay(1000);
        replay.subscriber->SetReader(nullptr);
        replay.subscriber->StartReading();
        EXPECT_TRUE(replay.subscriber->IsCaughtUp());
        EXPECT_EQ(rdtest::CountContaining(capture.Lines(), "(no cache reader), taking live packets"), 1);
    }
}

TEST(CSubscriber, CatchesUpWhenItHasReplayedAllThatIsCachedAndThenTakesLivePacketsDirectly)
{
    Replay replay(105);
    replay.Feed(MemoryCacheStore::Record(kType, Payload(100, 1)));
    EXPECT_FALSE(replay.subscriber->IsCaughtUp());
    EXPECT_TRUE(replay.subscriber->HasReader());
    const rdhelper::CCommand live = rdtest::MakeDataStreamPacket(kStreamId, 5, 4);
    replay.stream->HandleDataStreamPacket(live, live.GetData(), {}, {});
    EXPECT_TRUE(replay.subscriber->IsCaughtUp());
    EXPECT_FALSE(replay.subscriber->HasReader()) << "the reader goes once caught up";
    ASSERT_EQ(replay.participant->Commands().size(), 2u);
    EXPECT_EQ(rdtest::PacketNumber(replay.participant->Commands()[1]->m_Command), 5u);
    // Its last replayed command leaving the queue now reads nothing more.
    replay.participant->Commands()[0]->m_OnDequeued();
    EXPECT_EQ(replay.reader->reads, 0);
}

TEST(CSubscriber, AResetCacheLetsAReplayingSubscriberTakeTheRestartedStreamLive)
{
    Replay replay(1000);
    replay.Feed(MemoryCacheStore::Record(kType, Payload(100, 1)));
    replay.stream->ResetCache();
    const rdhelper::CCommand start = rdtest::MakeDataStreamPacket(kStreamId, 1, 4, DataStreamRouter::kFlagStreamStart);
    replay.stream->HandleDataStreamPacket(start, start.GetData(), {}, {});
    EXPECT_TRUE(replay.subscriber->IsCaughtUp());
    EXPECT_EQ(replay.participant->Commands().size(), 2u);
}

// A cached stream of a meeting with the in-memory store behind it, its owner, and a late
// subscriber whose participant router writes to a recording sender.
struct CachedMeeting {
    explicit CachedMeeting(uint32_t partSize, rdtest::RecordingRemoteSender::Mode mode)
        : store(std::make_shared<MemoryCacheStore>(partSize)),
          control(rdtest::TestMeetingControl::Make(store, store)),
          sender(std::make_shared<rdtest::RecordingRemoteSender>(2, mode))
    {
        owner = control->Insert(ParticipantIdentifier(1, 1), 1, std::make_shared<rdtest::RecordingRemoteSender>(1));
        late = control->Insert(ParticipantIdentifier(1, 2), 0, sender);
        stream = std::make_shared<DataStreamRouter>(control, owner);
        stream->m_Properties.streamId = kStreamId;
        stream->m_Properties.isCached = true;
        stream->SetCacheWriter(store->CreateWriter(control->GetSessionNumber(), kStreamId));
    }

    void Route(uint32_t number)
    {
        const rdhelper::CCommand packet = rdtest::MakeDataStreamPacket(kStreamId, number, 1 + number * 37 % 300);
        stream->HandleDataStreamPacket(packet, packet.GetData(), {}, {});
    }

    void SubscribeLate()
    {
        subscriber = std::make_shared<CSubscriber>(late, stream, control->GetPriorizedCommandFactory());
        subscriber->SetReader(
            store->CreateReader(subscriber->MakeReadCallback(), control->GetSessionNumber(), kStreamId));
        ASSERT_TRUE(stream->AddSubscriber(subscriber));
        ASSERT_TRUE(late->AddSubscriber(subscriber));
        subscriber->StartReading();
    }

    std::vector<uint32_t> Received() const
    {
        std::vector<uint32_t> numbers;
        for (const rdhelper::CCommand& command : sender->BatchedCommands())
            numbers.push_back(rdtest::PacketNumber(command));
        return numbers;
    }

    std::shared_ptr<MemoryCacheStore> store;
    std::shared_ptr<rdtest::TestMeetingControl> control;
    std::shared_ptr<rdtest::RecordingRemoteSender> sender;
    std::shared_ptr<rdasiolib::CParticipantRouter> owner;
    std::shared_ptr<rdasiolib::CParticipantRouter> late;
    std::shared_ptr<DataStreamRouter> stream;
    std::shared_ptr<CSubscriber> subscriber;
};

std::vector<uint32_t> Sequence(uint32_t first, uint32_t last)
{
    std::vector<uint32_t> numbers;
    for (uint32_t number = first; number <= last; ++number)
        numbers.push_back(number);
    return numbers;
}

TEST(CSubscriber, ALateSubscriberReplaysTheCacheAcrossPartsThenTakesTheLivePacketsNoneMissingOrTwice)
{
    CachedMeeting meeting(97, rdtest::RecordingRemoteSender::Mode::CompleteAtOnce);
    for (uint32_t number = 1; number <= 200; ++number)
        meeting.Route(number);
    meeting.SubscribeLate();
    // Live packets keep coming while the replay runs on the I/O thread.
    for (uint32_t number = 201; number <= 400; ++number)
        meeting.Route(number);
    ASSERT_TRUE(rdtest::Eventually([&] { return meeting.subscriber->IsCaughtUp(); }));
    for (uint32_t number = 401; number <= 410; ++number)
        meeting.Route(number);
    ASSERT_TRUE(rdtest::Eventually([&] { return meeting.sender->BatchedCommands().size() >= 410; }));
    rdtest::SettleStrand(meeting.late->GetStrand());
    EXPECT_EQ(meeting.Received(), Sequence(1, 410));
    EXPECT_EQ(meeting.store->PeakPartsInFlight(), 1u);
    EXPECT_GT(meeting.store->PartsRead(), 10u) << "records fell across parts";
    EXPECT_FALSE(meeting.subscriber->HasReader());
}

TEST(CSubscriber, OnlyOnePartOfTheReplayIsOnItsWayToAParticipantThatDoesNotRead)
{
    CachedMeeting meeting(200, rdtest::RecordingRemoteSender::Mode::Hold);
    for (uint32_t number = 1; number <= 100; ++number)
        meeting.Route(number);
    meeting.SubscribeLate();
    ASSERT_TRUE(rdtest::Eventually([&] { return meeting.sender->HeldCount() == 1; }));
    rdtest::SettleStrand(meeting.late->GetStrand());
    const uint32_t parts = meeting.store->PartsRead();
    EXPECT_LE(parts, 2u);
    rdtest::SettleStrand(meeting.late->GetStrand());
    EXPECT_EQ(meeting.store->PartsRead(), parts) << "the replay waits for the participant";
    EXPECT_EQ(meeting.sender->BatchCount(), 1u);

    ASSERT_EQ(meeting.sender->CompleteHeld(1), 1u);
    ASSERT_TRUE(rdtest::Eventually([&] { return meeting.sender->HeldCount() == 1; }));
    rdtest::SettleStrand(meeting.late->GetStrand());
    EXPECT_EQ(meeting.store->PartsRead(), parts + 1);

    // The participant leaves while replaying: its replay ends with it.
    EXPECT_TRUE(meeting.stream->RemoveSubscriber(meeting.late->GetId()));
    EXPECT_FALSE(meeting.subscriber->HasReader());
    meeting.sender->CompleteHeld();
    rdtest::SettleStrand(meeting.late->GetStrand());
    EXPECT_LE(meeting.store->PartsRead(), parts + 2);
}

} // namespace
