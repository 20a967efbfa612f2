#include "ui/kit/LatestHandOff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using rdgui::CMainThreadCall;
using rdgui::LatestHandOff;

namespace {

// The main thread's loop, counting the calls waiting in it.
class CountingLoop : public rdgui::IMainThreadLoop {
public:
    void Post(std::function<void()> function) override
    {
        const int waiting = ++m_waiting;
        int seen = m_mostWaiting.load();
        while (waiting > seen && !m_mostWaiting.compare_exchange_weak(seen, waiting)) {
        }
        m_loop.Post([this, function = std::move(function)] {
            --m_waiting;
            function();
        });
    }
    bool IsLoopThread() const override { return m_loop.IsLoopThread(); }
    bool IsRunning() const override { return true; }

    std::size_t RunPending() { return m_loop.RunPending(); }
    int MostWaiting() const { return m_mostWaiting; }

private:
    rdgui::MainThreadLoop m_loop;
    std::atomic<int> m_waiting{0};
    std::atomic<int> m_mostWaiting{0};
};

class LatestHandOffTest : public ::testing::Test {
protected:
    LatestHandOffTest() { CMainThreadCall::SetLoop(m_loop); }
    ~LatestHandOffTest() override { CMainThreadCall::SetLoop(nullptr); }

    std::shared_ptr<CountingLoop> m_loop = std::make_shared<CountingLoop>();
};

TEST_F(LatestHandOffTest, AFloodKeepsOneCallWaitingAndEndsOnTheNewestValue)
{
    std::vector<int> delivered;
    const auto handOff = LatestHandOff<int>::Create([&](int& value) { delivered.push_back(value); });
    constexpr int kCount = 20000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 1; i <= kCount; ++i)
            EXPECT_TRUE(handOff->Put(i));
        done = true;
    });
    while (!done)
        m_loop->RunPending();
    producer.join();
    m_loop->RunPending();

    EXPECT_EQ(m_loop->MostWaiting(), 1);
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.back(), kCount);
    for (std::size_t i = 1; i < delivered.size(); ++i)
        ASSERT_LT(delivered[i - 1], delivered[i]) << "at " << i;
}

TEST_F(LatestHandOffTest, CloseDropsTheWaitingValueAndLaterOnes)
{
    int calls = 0;
    const auto handOff = LatestHandOff<int>::Create([&](int&) { ++calls; });
    EXPECT_TRUE(handOff->Put(1));
    handOff->Close();
    EXPECT_FALSE(handOff->Put(2));
    m_loop->RunPending();
    EXPECT_EQ(calls, 0);
}

TEST_F(LatestHandOffTest, AValueIsDroppedWhileNoMainThreadTakesIt)
{
    CMainThreadCall::SetLoop(nullptr);
    int calls = 0;
    const auto handOff = LatestHandOff<int>::Create([&](int&) { ++calls; });
    EXPECT_FALSE(handOff->Put(1));
    // A later loop gets the next value: the failed post left nothing marked as queued.
    CMainThreadCall::SetLoop(m_loop);
    EXPECT_TRUE(handOff->Put(2));
    m_loop->RunPending();
    EXPECT_EQ(calls, 1);
}

TEST_F(LatestHandOffTest, AHandOffGoneBeforeItsCallRunsDeliversNothing)
{
    int calls = 0;
    auto handOff = LatestHandOff<int>::Create([&](int&) { ++calls; });
    handOff->Put(1);
    handOff.reset();
    m_loop->RunPending();
    EXPECT_EQ(calls, 0);
}

} // namespace
