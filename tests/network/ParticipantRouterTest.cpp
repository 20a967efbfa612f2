#include "network/ParticipantRouter.h"

#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "network/DataStreamRouter.h"
#include "network/MeetingControl.h"
#include "network/MeetingFactories.h"
#include "network/RoutedCompletion.h"
#include "network/Subscriber.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/HeldIOWorker.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingRemoteSender.h"
#include "support/StrandWork.h"
#include "transport/AsioLibError.h"
#include "transport/PostCompletionHandlers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using rdasiolib::CParticipantRouter;
using rdasiolib::PriorizedCommmand;
using rdtest::RecordingRemoteSender;
using Mode = RecordingRemoteSender::Mode;

constexpr uint32_t kStream = 5;

// One participant subscribed to stream 5, whose sender holds every write until the test
// completes it. The first command sent is the plug: it goes out alone and holds the queue.
struct QueueFixture {
    std::shared_ptr<RecordingRemoteSender> sender = std::make_shared<RecordingRemoteSender>(1, Mode::Hold);
    std::shared_ptr<CParticipantRouter> router =
        std::make_shared<CParticipantRouter>(rdhelper::ParticipantIdentifier(1, 1));
    std::shared_ptr<rdasiolib::DataStreamRouter> stream =
        std::make_shared<rdasiolib::DataStreamRouter>(std::weak_ptr<rdasiolib::CMeetingControl>(), router);
    std::shared_ptr<rdasiolib::CSubscriber> subscriber;

    QueueFixture()
    {
        router->SetRemoteSession(sender);
        stream->m_Properties.streamId = kStream;
        subscriber = std::make_shared<rdasiolib::CSubscriber>(router, stream, nullptr);
        EXPECT_TRUE(router->AddSubscriber(subscriber));
    }

    // A packet whose first payload byte is its tag.
    static std::shared_ptr<PriorizedCommmand> Packet(uint8_t tag, uint32_t length, int32_t priority, uint32_t number,
                                                     uint32_t streamId = kStream,
                                                     PriorizedCommmand::Handler completion = {})
    {
        std::vector<uint8_t> payload(length, 0);
        if (length)
            payload[0] = tag;
        return std::make_shared<PriorizedCommmand>(rdhelper::CCommand(107, payload.data(), length), priority, number,
                                                   false, streamId, 1, completion, PriorizedCommmand::Handler());
    }
    void Send(const std::shared_ptr<PriorizedCommmand>& command) { router->SendPriorizedCommand(command); }
    void Settle() { rdtest::SettleStrand(router->GetStrand()); }
    void Plug()
    {
        Send(Packet(0, 1, 0, 0));
        Settle();
        ASSERT_EQ(sender->HeldCount(), 1u);
    }
    void CompleteOne(const boost::system::error_code& error = {})
    {
        ASSERT_EQ(sender->CompleteHeld(1, error), 1u);
        Settle();
    }
    void CompleteAll()
    {
        while (sender->CompleteHeld() != 0)
            Settle();
    }
    // Tags of each batch written so far, and the byte sum of each.
    std::vector<std::vector<uint8_t>> BatchTags() const
    {
        std::vector<std::vector<uint8_t>> tags;
        for (const auto& batch : sender->Batches()) {
            tags.emplace_back();
            for (const auto& command : *batch)
                tags.back().push_back(command.GetLength() ? command.GetData()[0] : 0);
        }
        return tags;
    }
};

TEST(ParticipantRouterTest, LeavesByPriorityThenByNumber)
{
    QueueFixture queue;
    queue.Plug();
    queue.Send(QueueFixture::Packet(1, 10, 128, 12));
    queue.Send(QueueFixture::Packet(2, 10, 200, 13));
    queue.Send(QueueFixture::Packet(3, 10, 128, 11));
    queue.Send(QueueFixture::Packet(4, 10, -1, 1));
    queue.Settle();
    queue.CompleteOne();
    EXPECT_EQ(queue.BatchTags(), (std::vector<std::vector<uint8_t>>{{0}, {2, 3, 1, 4}}));
    EXPECT_TRUE(queue.sender->SelectorsOk());
}

TEST(ParticipantRouterTest, CutsBatchesAt64KiB)
{
    struct Case {
        std::vector<uint32_t> lengths;
        std::vector<std::vector<uint8_t>> batches; // after the plug
    };
    const std::vector<Case> cases = {
        {{30000, 30000, 6000}, {{1, 2}, {3}}},
        {{30000, 35536}, {{1, 2}}},
        {{65536, 1}, {{1}, {2}}},
        // Larger than a whole batch: it goes alone rather than blocking the queue.
        {{10, 70000, 10}, {{1}, {2}, {3}}},
    };
    for (const Case& test : cases) {
        QueueFixture queue;
        queue.Plug();
        uint8_t tag = 1;
        for (uint32_t length : test.lengths)
            queue.Send(QueueFixture::Packet(tag, length, 128, tag)), ++tag;
        queue.Settle();
        while (queue.sender->HeldCount() != 0)
            queue.CompleteOne();
        auto batches = queue.BatchTags();
        batches.erase(batches.begin());
        EXPECT_EQ(batches, test.batches) << test.lengths.size() << " commands, second " << test.lengths[1];
        EXPECT_EQ(queue.router->GetBytesInQueue(), 0u);
        EXPECT_FALSE(queue.router->IsSending());
    }
}

TEST(ParticipantRouterTest, WritesEverythingWhenTheSenderCompletesInsideTheCall)
{
    QueueFixture queue;
    queue.sender->SetMode(Mode::CompleteAtOnce);
    std::atomic<int> calls{0};
    for (uint32_t i = 0; i < 100; ++i)
        queue.Send(QueueFixture::Packet(uint8_t(i), 30000, 128, i,  kStream,
                                        rdasiolib::RoutedCompletion::Wrap(
                                            [&calls](const boost::system::error_code& error) {
                                                if (!error)
                                                    ++calls;
                                            },
                                            {}, rdasiolib::error::MakeAsioLibError(16))));
    queue.Settle();
    const auto written = queue.sender->BatchedCommands();
    ASSERT_EQ(written.size(), 100u);
    for (uint32_t i = 0; i < 100; ++i)
        EXPECT_EQ(written[i].GetData()[0], uint8_t(i));
    EXPECT_FALSE(queue.router->IsSending());
    EXPECT_EQ(queue.router->GetBytesInQueue(), 0u);
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(calls.load(), 100);
}

// Keeps what it was handed, not the batch itself, so that the router reuses the batch's storage.
class CopyingSender : public rdasiolib::IRemoteSender {
public:
    void SendCommand(const rdhelper::CCommand&, Handler completion, Handler, uint32_t) override { completion({}); }
    void SendCommands(const std::shared_ptr<const Commands>& commands, Handler completion, Handler,
                      uint32_t) override
    {
        for (const rdhelper::CCommand& command : *commands)
            written.emplace_back(command.GetData(), command.GetData() + command.GetLength());
        completion({});
    }
    void Disconnect(uint32_t) override {}
    uint64_t GetRemoteSessionId() const override { return 2; }
    std::vector<std::vector<uint8_t>> written;
};

TEST(ParticipantRouterTest, ReusedBatchStorageCarriesEachCommandWhole)
{
    QueueFixture queue;
    auto sender = std::make_shared<CopyingSender>();
    queue.router->SetRemoteSession(sender);
    const std::vector<uint32_t> lengths = {20000, 10, 30000, 5, 0, 16384, 16385, 3};
    std::vector<std::vector<uint8_t>> expected;
    for (uint32_t i = 0; i < lengths.size(); ++i) {
        std::vector<uint8_t> payload(lengths[i]);
        for (uint32_t j = 0; j < lengths[i]; ++j)
            payload[j] = uint8_t(i * 31 + j);
        expected.push_back(payload);
        queue.Send(std::make_shared<PriorizedCommmand>(rdhelper::CCommand(107, payload.data(), lengths[i]), 128, i,
                                                       false, kStream, 1, PriorizedCommmand::Handler(),
                                                       PriorizedCommmand::Handler()));
        queue.Settle();
    }
    EXPECT_EQ(sender->written, expected);
}

TEST(ParticipantRouterTest, DisconnectsOnceAboveTenMiBAndTakesNothingMore)
{
    QueueFixture queue;
    queue.Plug();
    for (int i = 0; i < 160; ++i)
        queue.Send(QueueFixture::Packet(1, 65536, 128, 1 + i));
    queue.Settle();
    EXPECT_EQ(queue.router->GetBytesInQueue(), CParticipantRouter::kMaxQueueBytes);
    EXPECT_TRUE(queue.sender->Disconnects().empty());

    queue.Send(QueueFixture::Packet(2, 1, 128, 200));
    queue.Settle();
    EXPECT_EQ(queue.sender->Disconnects(), std::vector<uint32_t>{22});
    EXPECT_EQ(queue.router->GetBytesInQueue(), CParticipantRouter::kMaxQueueBytes + 1);

    // Further commands are discarded and counted; no second disconnect.
    std::atomic<int> notified{0};
    auto late = QueueFixture::Packet(3, 1000, 128, 201);
    late->m_OnDequeued = [&notified] { ++notified; };
    queue.Send(late);
    queue.Send(QueueFixture::Packet(3, 1000, 128, 202));
    queue.Settle();
    EXPECT_EQ(queue.sender->Disconnects(), std::vector<uint32_t>{22});
    EXPECT_EQ(queue.router->GetBytesInQueue(), CParticipantRouter::kMaxQueueBytes + 1);
    EXPECT_EQ(queue.router->GetDiscardedBytes(), 2000u);
    EXPECT_EQ(notified.load(), 1);
    EXPECT_FALSE(queue.router->SendCCommand(rdhelper::CCommand(57)));
}

TEST(ParticipantRouterTest, WarnsAboveFiveMiBAtMostOncePer1001Milliseconds)
{
    rdtest::LogCapture log;
    rdplatform::ScopedManualClock clock;
    QueueFixture queue;
    queue.Plug();
    uint32_t number = 1;
    auto add = [&](uint32_t length) {
        queue.Send(QueueFixture::Packet(1, length, 128, number++));
        queue.Settle();
        return rdtest::CountContaining(log.Lines(), "::SendNextCommand(): BytesInQueue=");
    };
    EXPECT_EQ(add(CParticipantRouter::kWarnQueueBytes), 0);
    EXPECT_EQ(add(1), 1);
    EXPECT_EQ(add(1), 1);
    clock.Advance(1000);
    EXPECT_EQ(add(1), 1);
    clock.Advance(1);
    EXPECT_EQ(add(1), 2);
}

TEST(ParticipantRouterTest, DropsCommandsOfAStreamNoLongerSubscribed)
{
    QueueFixture queue;
    queue.Plug();
    std::atomic<int> notified{0};
    auto stale = QueueFixture::Packet(1, 300, 128, 1);
    stale->m_OnDequeued = [&notified] { ++notified; };
    queue.Send(stale);
    queue.Send(QueueFixture::Packet(2, 40, 128, 2, 9)); // a stream never subscribed
    queue.Settle();
    EXPECT_TRUE(queue.router->RemoveSubscriber(kStream));
    queue.CompleteOne();
    EXPECT_EQ(queue.BatchTags().size(), 1u);
    EXPECT_EQ(queue.router->GetBytesInQueue(), 0u);
    EXPECT_EQ(queue.router->GetDiscardedBytes(), 340u);
    EXPECT_EQ(notified.load(), 1);
    EXPECT_FALSE(queue.router->IsSending());
}

TEST(ParticipantRouterTest, RewritesAFailedBatchOnATimerThenGivesUp)
{
    rdplatform::ScopedManualClock clock;
    auto& service = *rdhelper::CIOService::GetIOService();
    {
        // The second attempt succeeds; the failed batch goes before the command queued meanwhile.
        QueueFixture queue;
        queue.Plug();
        queue.CompleteOne(boost::system::error_code(104, boost::system::system_category()));
        queue.Send(QueueFixture::Packet(7, 10, 255, 1));
        queue.Settle();
        EXPECT_EQ(queue.sender->BatchCount(), 1u);
        clock.Advance(CParticipantRouter::kWriteRetryDelayMs);
        rdtest::RunDueTimers(service);
        queue.Settle();
        ASSERT_EQ(queue.sender->BatchCount(), 2u);
        queue.CompleteOne();
        queue.CompleteOne();
        EXPECT_EQ(queue.BatchTags(), (std::vector<std::vector<uint8_t>>{{0}, {0}, {7}}));
        EXPECT_TRUE(queue.sender->Disconnects().empty());
    }
    {
        QueueFixture queue;
        queue.Plug();
        queue.Send(QueueFixture::Packet(7, 10, 128, 1));
        queue.Settle();
        const boost::system::error_code broken(32, boost::system::system_category());
        for (uint32_t attempt = 0; attempt <= CParticipantRouter::kMaxWriteRetries; ++attempt) {
            queue.CompleteOne(broken);
            clock.Advance(CParticipantRouter::kWriteRetryDelayMs);
            rdtest::RunDueTimers(service);
            queue.Settle();
        }
        EXPECT_EQ(queue.sender->BatchCount(), 1u + CParticipantRouter::kMaxWriteRetries);
        EXPECT_EQ(queue.sender->Disconnects(), std::vector<uint32_t>{22});
        EXPECT_EQ(queue.router->GetBytesInQueue(), 0u);
        EXPECT_FALSE(queue.router->IsSending());
    }
}

// The completion of a packet that two queues hold runs once, posted, after both let it go.
TEST(ParticipantRouterTest, CompletesARoutedPacketOnceAfterEveryQueue)
{
    struct Case {
        bool firstWrites;
        bool secondWrites;
        int expected; // the error value seen
    };
    const std::vector<Case> cases = {
        {true, true, 0},
        {true, false, 0},
        {false, false, rdasiolib::RoutedCompletion::kNotDelivered},
    };
    for (const Case& test : cases) {
        QueueFixture one;
        QueueFixture two;
        one.Plug();
        two.Plug();
        std::atomic<int> calls{0};
        std::atomic<int> seen{-1};
        auto handler = [&](const boost::system::error_code& error) {
            ++calls;
            seen = error.value();
        };
        auto packet = QueueFixture::Packet(
            5, 10, 128, 1, kStream,
            rdasiolib::RoutedCompletion::Wrap(handler, {}, rdasiolib::error::MakeAsioLibError(16)));
        one.Send(packet);
        two.Send(packet);
        packet.reset();
        one.Settle();
        two.Settle();
        if (!test.firstWrites)
            one.router->RemoveSubscriber(kStream);
        if (!test.secondWrites)
            two.router->RemoveSubscriber(kStream);
        one.CompleteAll();
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        EXPECT_EQ(calls.load(), 0) << "completed while the second queue holds it";
        two.CompleteAll();
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(seen.load(), test.expected);
    }
}

TEST(ParticipantRouterTest, PostsCompletionsNeverInline)
{
    std::atomic<int> calls{0};
    {
        rdtest::HeldIOWorker held;
        rdasiolib::PostCompletionHandlers([&](const boost::system::error_code&) { ++calls; },
                                          [&](const boost::system::error_code&) { ++calls; },
                                          boost::system::error_code());
        auto handler = rdasiolib::RoutedCompletion::Wrap([&](const boost::system::error_code&) { ++calls; }, {},
                                                         rdasiolib::error::MakeAsioLibError(16));
        handler = {};
        EXPECT_EQ(calls.load(), 0);
    }
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(calls.load(), 3);
}

TEST(ParticipantRouterTest, ReplacesAnExpiredSubscriptionEntry)
{
    QueueFixture queue;
    auto again = std::make_shared<rdasiolib::CSubscriber>(queue.router, queue.stream, nullptr);
    EXPECT_FALSE(queue.router->AddSubscriber(again)) << "a live entry stays";
    queue.subscriber.reset();
    EXPECT_EQ(queue.router->GetSubscriber(kStream), nullptr);
    EXPECT_TRUE(queue.router->AddSubscriber(again));
    EXPECT_EQ(queue.router->GetSubscriber(kStream), again);
    EXPECT_EQ(queue.router->GetSubscriptionCount(), 1u);
}

TEST(ParticipantRouterTest, BoundsCommandsSentStraight)
{
    QueueFixture queue;
    const std::vector<uint8_t> megabyte(1 << 20, 0);
    const rdhelper::CCommand command(57, megabyte.data(), static_cast<uint32_t>(megabyte.size()));
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(queue.router->SendCCommand(command));
    EXPECT_TRUE(queue.sender->Disconnects().empty());
    EXPECT_FALSE(queue.router->SendCCommand(command));
    EXPECT_EQ(queue.sender->Disconnects(), std::vector<uint32_t>{22});
    queue.sender->CompleteHeld();
    EXPECT_EQ(queue.router->GetDirectBytes(), 0u);
    EXPECT_FALSE(queue.router->SendCCommand(command)) << "an overflowed participant takes nothing more";
    EXPECT_EQ(queue.sender->CommandCount(), 10u);
}

TEST(ParticipantRouterTest, IgnoresAnEmptyCommandAndAGoneSession)
{
    QueueFixture queue;
    queue.Send(nullptr);
    queue.Settle();
    EXPECT_EQ(queue.router->GetBytesInQueue(), 0u);
    EXPECT_FALSE(queue.router->IsSending());

    // Without a session the batch waits, and goes out once there is one again.
    queue.router->SetRemoteSession(nullptr);
    queue.Send(QueueFixture::Packet(1, 10, 128, 1));
    queue.Settle();
    EXPECT_FALSE(queue.router->IsSending());
    EXPECT_FALSE(queue.router->SendCCommand(rdhelper::CCommand(57)));
    queue.router->SetRemoteSession(queue.sender);
    queue.Send(QueueFixture::Packet(2, 10, 128, 2));
    queue.Settle();
    queue.CompleteOne();
    queue.CompleteOne();
    EXPECT_EQ(queue.BatchTags(), (std::vector<std::vector<uint8_t>>{{1}, {2}}));
}

} // namespace
