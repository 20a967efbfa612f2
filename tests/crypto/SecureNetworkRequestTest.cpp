#include "crypto/SecureNetworkRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using rdencrypt::SecureNetworkRequest;

// What each handler saw, in call order.
struct Seen {
    std::vector<bool> outcomes;
    SecureNetworkRequest::Handler Handler()
    {
        return [this](bool outcome) { outcomes.push_back(outcome); };
    }
};

TEST(SecureNetworkRequestTest, FirstOutcomeReachesEarlyAndLateHandlersOnce)
{
    SecureNetworkRequest request;
    Seen early1, early2, late;
    EXPECT_TRUE(request.Connect(early1.Handler()).connected());
    request.Connect(early2.Handler());

    request.Fire(true);
    request.Fire(false);
    EXPECT_EQ(early1.outcomes, std::vector<bool>{true});
    EXPECT_EQ(early2.outcomes, std::vector<bool>{true});

    // Called before Connect returns, with an empty connection.
    const boost::signals2::connection connection = request.Connect(late.Handler());
    EXPECT_EQ(late.outcomes, std::vector<bool>{true});
    EXPECT_FALSE(connection.connected());
}

TEST(SecureNetworkRequestTest, DestroyingAPendingRequestFiresFalse)
{
    Seen pending, disconnected;
    boost::signals2::connection connection;
    {
        SecureNetworkRequest request;
        request.Connect(pending.Handler());
        connection = request.Connect(disconnected.Handler());
        connection.disconnect();
        // An empty handler is never called.
        request.Connect(SecureNetworkRequest::Handler());
    }
    EXPECT_EQ(pending.outcomes, std::vector<bool>{false});
    EXPECT_TRUE(disconnected.outcomes.empty());

    // A fired request fires nothing more when it goes.
    Seen fired;
    {
        SecureNetworkRequest request;
        request.Connect(fired.Handler());
        request.Fire(true);
    }
    EXPECT_EQ(fired.outcomes, std::vector<bool>{true});
}

TEST(SecureNetworkRequestTest, HandlerMayConnectAgainWhileItFires)
{
    auto request = std::make_shared<SecureNetworkRequest>();
    Seen inner;
    bool connectedInside = true;
    request->Connect([&](bool) { connectedInside = request->Connect(inner.Handler()).connected(); });
    request->Fire(true);
    EXPECT_EQ(inner.outcomes, std::vector<bool>{true});
    EXPECT_FALSE(connectedInside);
}

// Handlers connected from several threads while another fires: whichever side wins the race,
// every handler runs exactly once and sees the fired outcome.
TEST(SecureNetworkRequestTest, RacingConnectAndFireCallEachHandlerOnce)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    for (int round = 0; round < 20; ++round) {
        auto request = std::make_shared<SecureNetworkRequest>();
        std::vector<std::atomic<int>> calls(kThreads * kPerThread);
        std::atomic<int> falses{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; i < kPerThread; ++i) {
                    std::atomic<int>& count = calls[t * kPerThread + i];
                    request->Connect([&count, &falses](bool outcome) {
                        ++count;
                        if (!outcome)
                            ++falses;
                    });
                }
            });
        }
        threads.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            request->Fire(true);
        });
        go = true;
        for (auto& thread : threads)
            thread.join();
        request.reset();
        for (const auto& count : calls)
            ASSERT_EQ(count.load(), 1) << "round " << round;
        EXPECT_EQ(falses.load(), 0);
    }
}

} // namespace
