#include "core/RCmdAckMap.h"

#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using rdhelper::ByteArrayTuple;
using rdhelper::RCmdAckMap;
using namespace std::chrono_literals;
using Call = std::tuple<uint32_t, uint32_t, uint32_t>; // result, sender, payload length

// Every call of the handlers it makes, in order.
struct Calls {
    std::mutex lock;
    std::vector<Call> calls;

    RCmdAckMap::AckHandler Handler()
    {
        return [this](rdrcmd::AckResult result, uint32_t sender, const ByteArrayTuple& payload) {
            std::lock_guard guard(lock);
            calls.emplace_back(result, sender, payload.length);
        };
    }
    std::vector<Call> Get()
    {
        std::lock_guard guard(lock);
        return calls;
    }
};

ByteArrayTuple Bytes(uint32_t n) { return ByteArrayTuple::Allocate(n); }

class RCmdAckMapTest : public testing::Test {
protected:
    void SetUp() override { RCmdAckMap::ClearAll(); }
    void TearDown() override
    {
        RCmdAckMap::ReopenForTesting();
        RCmdAckMap::ClearAll();
        rdtest::DrainService(Service());
    }
    static boost::asio::io_context& Service() { return *rdhelper::CIOService::GetIOService(); }
};

TEST_F(RCmdAckMapTest, AnswerCallsTheHandlerOnceAndALaterAnswerIsOnlyLogged)
{
    rdtest::LogCapture log;
    Calls calls;
    RCmdAckMap::AddAckHandler(7, 42, calls.Handler(), 300s);
    EXPECT_EQ(RCmdAckMap::PendingCount(), 1u);

    RCmdAckMap::RemoveAckHandler(7, 42, 42, rdrcmd::AckResult_Success, Bytes(9));
    RCmdAckMap::RemoveAckHandler(7, 42, 42, rdrcmd::AckResult_Success, Bytes(3));
    EXPECT_EQ(calls.Get(), (std::vector<Call>{{1, 42, 9}}));
    EXPECT_EQ(RCmdAckMap::PendingCount(), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "   RCmdAckMap::RemoveAckHandler(): AckMapEntry not found, CmdID 7, "
                                                   "TargetID 42, SenderID: 42, AckResult: 1, Payload: 3 Bytes"),
              1);
}

TEST_F(RCmdAckMapTest, TimeOutCallsTheHandlerWithResult2AtTheDeadline)
{
    rdplatform::ScopedManualClock clock;
    Calls calls;
    RCmdAckMap::AddAckHandler(1, 2, calls.Handler(), 300s);
    clock.Advance(299999);
    rdtest::RunDueTimers(Service());
    EXPECT_TRUE(calls.Get().empty());

    clock.Advance(1);
    rdtest::RunDueTimers(Service());
    EXPECT_EQ(calls.Get(), (std::vector<Call>{{2, 0, 0}}));
    EXPECT_EQ(RCmdAckMap::PendingCount(), 0u);
}

TEST_F(RCmdAckMapTest, AnsweredHandlerIsNotCalledAgainWhenItsTimeComes)
{
    rdplatform::ScopedManualClock clock;
    Calls first, second;
    RCmdAckMap::AddAckHandler(1, 2, first.Handler(), 10s);
    RCmdAckMap::RemoveAckHandler(1, 2, 2, rdrcmd::AckResult_NotHandled, {});
    // A new entry under the same key must not be completed by the old one's timer.
    RCmdAckMap::AddAckHandler(1, 2, second.Handler(), 20s);
    clock.Advance(10000);
    rdtest::RunDueTimers(Service());
    EXPECT_EQ(first.Get(), (std::vector<Call>{{6, 2, 0}}));
    EXPECT_TRUE(second.Get().empty());
    clock.Advance(10000);
    rdtest::RunDueTimers(Service());
    EXPECT_EQ(second.Get(), (std::vector<Call>{{2, 0, 0}}));
}

TEST_F(RCmdAckMapTest, DuplicateKeyKeepsTheFirstAndFailsTheSecondAtOnce)
{
    rdtest::LogCapture log;
    Calls first, second;
    RCmdAckMap::AddAckHandler(5, 6, first.Handler(), 300s);
    RCmdAckMap::AddAckHandler(5, 6, second.Handler(), 300s);
    EXPECT_EQ(second.Get(), (std::vector<Call>{{5, 0, 0}}));
    EXPECT_TRUE(first.Get().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! RCmdAckMap::AddAckHandler(): Insert failed, CommandID: 5, TargetID: 6"), 1);

    RCmdAckMap::RemoveAckHandler(5, 6, 6, rdrcmd::AckResult_Success, {});
    EXPECT_EQ(first.Get(), (std::vector<Call>{{1, 6, 0}}));
    EXPECT_EQ(second.Get().size(), 1u);
}

TEST_F(RCmdAckMapTest, OnlyTheTargetOrTheRoutersNoRouteReportCompletesAnEntry)
{
    rdtest::LogCapture log;
    Calls sameCommandOtherTarget, spoofed;
    RCmdAckMap::AddAckHandler(9, 100, sameCommandOtherTarget.Handler(), 300s);
    RCmdAckMap::AddAckHandler(9, 200, spoofed.Handler(), 300s);

    RCmdAckMap::RemoveAckHandler(9, 200, 666, rdrcmd::AckResult_Success, Bytes(4));
    EXPECT_TRUE(spoofed.Get().empty());
    EXPECT_EQ(RCmdAckMap::PendingCount(), 2u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SenderID: 666"), 1);

    RCmdAckMap::RemoveAckHandler(9, 200, 1, rdrcmd::AckResult_NoRoute, {});
    EXPECT_EQ(spoofed.Get(), (std::vector<Call>{{3, 1, 0}}));
    EXPECT_TRUE(sameCommandOtherTarget.Get().empty());
    RCmdAckMap::RemoveAckHandler(9, 100, 100, rdrcmd::AckResult_Success, {});
    EXPECT_EQ(sameCommandOtherTarget.Get(), (std::vector<Call>{{1, 100, 0}}));
}

TEST_F(RCmdAckMapTest, ClearAllCancelsEveryHandlerInKeyOrderAndTheMapStaysUsable)
{
    RCmdAckMap::ClearAll();
    std::vector<std::pair<uint32_t, uint32_t>> order;
    auto record = [&](uint32_t command, uint32_t target) {
        return [&order, command, target](rdrcmd::AckResult result, uint32_t sender, const ByteArrayTuple&) {
            EXPECT_EQ(result, rdrcmd::AckResult_Cancelled);
            EXPECT_EQ(sender, 0u);
            order.emplace_back(command, target);
        };
    };
    RCmdAckMap::AddAckHandler(3, 1, record(3, 1), 300s);
    RCmdAckMap::AddAckHandler(1, 9, record(1, 9), 300s);
    RCmdAckMap::AddAckHandler(1, 2, [](auto...) { throw std::runtime_error("handler failed"); }, 300s);
    RCmdAckMap::AddAckHandler(2, 0, record(2, 0), 300s);
    RCmdAckMap::ClearAll();
    EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 9}, {2, 0}, {3, 1}}));

    Calls again;
    RCmdAckMap::AddAckHandler(3, 1, again.Handler(), 300s);
    RCmdAckMap::RemoveAckHandler(3, 1, 1, rdrcmd::AckResult_Success, {});
    EXPECT_EQ(again.Get().size(), 1u);
}

TEST_F(RCmdAckMapTest, HandlerMayRegisterTheNextOne)
{
    Calls next;
    RCmdAckMap::AddAckHandler(1, 1, [&](auto...) { RCmdAckMap::AddAckHandler(2, 1, next.Handler(), 300s); }, 300s);
    RCmdAckMap::RemoveAckHandler(1, 1, 1, rdrcmd::AckResult_Success, {});
    RCmdAckMap::RemoveAckHandler(2, 1, 1, rdrcmd::AckResult_Success, {});
    EXPECT_EQ(next.Get().size(), 1u);
}

// A cancelled request that retries at once, as the certificate request does, would arm a fresh
// time-out behind the stop and keep the I/O worker busy until it expires.
TEST_F(RCmdAckMapTest, ShutdownCancelsEveryHandlerAndRefusesRetriesWithoutArmingATimeOut)
{
    std::vector<Call> retried;
    std::vector<rdrcmd::AckResult> first;
    RCmdAckMap::AddAckHandler(
        1, 15,
        [&](rdrcmd::AckResult result, uint32_t, const ByteArrayTuple&) {
            first.push_back(result);
            RCmdAckMap::AddAckHandler(
                2, 15,
                [&](rdrcmd::AckResult again, uint32_t sender, const ByteArrayTuple& payload) {
                    retried.emplace_back(again, sender, payload.length);
                },
                12s);
        },
        12s);

    RCmdAckMap::Shutdown();
    EXPECT_EQ(first, (std::vector<rdrcmd::AckResult>{rdrcmd::AckResult_Cancelled}));
    EXPECT_EQ(retried, (std::vector<Call>{{rdrcmd::AckResult_Cancelled, 0, 0}}));
    EXPECT_EQ(RCmdAckMap::PendingCount(), 0u);

    Calls late;
    RCmdAckMap::AddAckHandler(3, 15, late.Handler(), 12s);
    EXPECT_EQ(late.Get(), (std::vector<Call>{{rdrcmd::AckResult_Cancelled, 0, 0}}));
    EXPECT_EQ(RCmdAckMap::PendingCount(), 0u);
    RCmdAckMap::ReopenForTesting();
}

// Answers, no-route reports, time-outs and ClearAll race for the same entries from several
// threads; each handler must run exactly once.
TEST_F(RCmdAckMapTest, EveryHandlerRunsExactlyOnceWhateverWinsTheRace)
{
    rdplatform::ScopedManualClock clock;
    constexpr uint32_t kRounds = 20;
    constexpr uint32_t kKeys = 200;
    for (uint32_t round = 0; round < kRounds; ++round) {
        std::vector<std::atomic<int>> counts(kKeys);
        for (uint32_t key = 0; key < kKeys; ++key)
            RCmdAckMap::AddAckHandler(key, round, [&counts, key](auto...) { ++counts[key]; },
                                      std::chrono::milliseconds(key % 3));
        std::barrier start(4);
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (uint32_t key = 0; key < kKeys; ++key)
                RCmdAckMap::RemoveAckHandler(key, round, round, rdrcmd::AckResult_Success, {});
        });
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (uint32_t key = kKeys; key-- > 0;)
                RCmdAckMap::RemoveAckHandler(key, round, 77, rdrcmd::AckResult_NoRoute, {});
        });
        threads.emplace_back([&] {
            start.arrive_and_wait();
            clock.Advance(2);
        });
        threads.emplace_back([&] {
            start.arrive_and_wait();
            if (round % 2)
                RCmdAckMap::ClearAll();
        });
        for (auto& thread : threads)
            thread.join();
        rdtest::RunDueTimers(Service());
        for (uint32_t key = 0; key < kKeys; ++key)
            ASSERT_EQ(counts[key], 1) << "round " << round << " key " << key;
        ASSERT_EQ(RCmdAckMap::PendingCount(), 0u);
    }
}

} // namespace
