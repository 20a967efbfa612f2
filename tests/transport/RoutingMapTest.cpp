#include "transport/RoutingMap.h"

#include "support/Eventually.h"
#include "support/RoutingMapTestPeer.h"
#include "transport/CAsioStatistics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using rdasiolib::CAsioStatistics;
using rdasiolib::RoutingMap;
using rdasiolib::RoutingMapTestPeer;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

int64_t Readers() { return CAsioStatistics::GetInstance()->GetGauge(CAsioStatistics::Gauge_RoutingMapConcurrentReaders); }
uint64_t Reads() { return CAsioStatistics::GetInstance()->GetTotal(CAsioStatistics::Total_RMReadClient); }

TEST(RoutingMapTest, TheEmptyRegistryKnowsNoSessionAndNoRouteAndCountsEveryReadOnce)
{
    const int64_t readersBefore = Readers();
    const uint64_t readsBefore = Reads();
    uint64_t calls = 0;
    for (const int32_t client : {0, 1, 5, 63, 64, 69, -1, -64, kMin, kMax}) {
        for (const uint64_t session : {uint64_t{0}, uint64_t{1}, uint64_t{4711}, std::numeric_limits<uint64_t>::max()}) {
            EXPECT_FALSE(RoutingMap::HasSession(client, session)) << client << " on " << session;
            ++calls;
        }
        EXPECT_TRUE(RoutingMap::GetRoutes(client).empty()) << client;
        ++calls;
    }
    EXPECT_EQ(Readers(), readersBefore);
    EXPECT_EQ(Reads(), readsBefore + calls);
}

TEST(RoutingMapTest, AClientsStripeIsItsLowSixBits)
{
    const rdasiolib::RoutingMapCleared cleared;
    struct Case {
        int32_t client;
        uint32_t stripe;
    };
    const std::vector<Case> cases = {{0, 0},   {5, 5},   {69, 5},    {63, 63},   {64, 0},
                                     {-1, 63}, {-64, 0}, {-65, 63},  {kMin, 0},  {kMax, 63}};
    uint64_t session = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(RoutingMap::StripeIndex(c.client), c.stripe);
        // A look-up finds what is in that stripe, and only there.
        RoutingMapTestPeer::AddInStripe((c.stripe + 1) % RoutingMap::kStripeCount, c.client, ++session);
        EXPECT_FALSE(RoutingMap::HasSession(c.client, session));
        RoutingMapTestPeer::AddInStripe(c.stripe, c.client, session);
        EXPECT_TRUE(RoutingMap::HasSession(c.client, session));
    }
}

TEST(RoutingMapTest, ASessionIsFoundOnlyUnderItsOwnClientAndWithAllSixtyFourBits)
{
    const rdasiolib::RoutingMapCleared cleared;
    RoutingMapTestPeer::Add(7, 0x100000001);
    RoutingMapTestPeer::Add(7, 2);
    RoutingMapTestPeer::Add(71, 3); // the same stripe as 7
    RoutingMapTestPeer::Add(-7, 4);
    struct Case {
        int32_t client;
        uint64_t session;
        bool found;
    };
    for (const Case& c : std::vector<Case>{{7, 0x100000001, true},
                                           {7, 1, false},
                                           {7, 0x200000001, false},
                                           {7, 2, true},
                                           {7, 3, false},
                                           {71, 3, true},
                                           {71, 2, false},
                                           {-7, 4, true},
                                           {7, 4, false},
                                           {8, 2, false}}) {
        EXPECT_EQ(RoutingMap::HasSession(c.client, c.session), c.found) << c.client << " on " << c.session;
    }
    // Registered sessions give no routes to send over.
    EXPECT_TRUE(RoutingMap::GetRoutes(7).empty());
    EXPECT_TRUE(RoutingMap::GetRoutes(71).empty());
}

TEST(RoutingMapTest, ALookUpWaitsOnlyForItsOwnStripeAndCountsAsAReaderMeanwhile)
{
    const int64_t before = Readers();
    std::unique_lock<std::mutex> held = RoutingMapTestPeer::HoldStripe(5);
    std::future<bool> waiting = std::async(std::launch::async, [] { return RoutingMap::HasSession(69, 1); });
    // The reader is counted before it takes the stripe's lock.
    EXPECT_TRUE(rdtest::Eventually([&] { return Readers() == before + 1; }));

    // Other stripes answer meanwhile.
    std::future<bool> others = std::async(std::launch::async, [] {
        return RoutingMap::HasSession(6, 1) || RoutingMap::HasSession(-1, 1) || RoutingMap::HasSession(4, 1) ||
               !RoutingMap::GetRoutes(5).empty();
    });
    const bool othersDone = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(othersDone);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_EQ(Readers(), before + 1);

    held.unlock();
    EXPECT_FALSE(waiting.get());
    if (othersDone)
        EXPECT_FALSE(others.get());
    EXPECT_EQ(Readers(), before);
}

// Routes registered while readers run are seen by every later look-up, and readers never see a
// session that was not registered.
TEST(RoutingMapTest, ConcurrentReadersAndWritersAgree)
{
    const rdasiolib::RoutingMapCleared cleared;
    const int64_t before = Readers();
    constexpr int32_t kClientsPerWriter = 2000;
    constexpr int kWriters = 2;
    constexpr int kReaders = 4;
    // Writer w registers client w + kWriters * i with session 1000 + i, then publishes i + 1.
    std::atomic<int32_t> published[kWriters] = {};
    std::atomic<bool> readersWrong{false};
    std::atomic<int> readersDone{0};

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            for (int32_t i = 0; i < kClientsPerWriter; ++i) {
                RoutingMapTestPeer::Add(w + kWriters * i, 1000 + static_cast<uint64_t>(i));
                published[w].store(i + 1, std::memory_order_release);
            }
        });
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&, r] {
            uint32_t step = static_cast<uint32_t>(r) * 7919;
            for (int round = 0; round < 20000; ++round) {
                const int w = round % kWriters;
                const int32_t seen = published[w].load(std::memory_order_acquire);
                step = step * 1103515245 + 12345;
                const int32_t i = static_cast<int32_t>(step % kClientsPerWriter);
                const int32_t client = w + kWriters * i;
                const bool found = RoutingMap::HasSession(client, 1000 + static_cast<uint64_t>(i));
                if ((i < seen && !found) || RoutingMap::HasSession(client, 999) ||
                    RoutingMap::HasSession(client, 1000 + static_cast<uint64_t>(i) + 1) ||
                    !RoutingMap::GetRoutes(client).empty())
                    readersWrong = true;
            }
            ++readersDone;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(readersWrong.load());
    EXPECT_EQ(readersDone.load(), kReaders);
    EXPECT_EQ(Readers(), before);
    for (int w = 0; w < kWriters; ++w)
        for (int32_t i = 0; i < kClientsPerWriter; i += 97)
            EXPECT_TRUE(RoutingMap::HasSession(w + kWriters * i, 1000 + static_cast<uint64_t>(i)));
}

} // namespace
