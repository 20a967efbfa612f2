#include "core/ObjectPool.h"
#include "screen/ResizableBufferPool.h"

#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <latch>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

namespace resizablebufferpooltest {
namespace {

using rdshared::ResizableBuffer;
using rdshared::ResizableBufferPool;

// Counts destructions so sweeps and pool teardown can be observed.
struct Counted {
    explicit Counted(int v, int* deaths) : value(v), deathCount(deaths) {}
    ~Counted() { ++*deathCount; }
    int value;
    int* deathCount;
};

using CountedPool = rdhelper::ObjectPool<Counted>;

TEST(ObjectPoolTest, ReusesAReleasedObjectWithoutCallingTheFactory)
{
    int deaths = 0, made = 0;
    auto pool = std::make_shared<CountedPool>(60000);
    auto make = [&] { ++made; return new Counted(1, &deaths); };
    auto any = [](const Counted&) { return true; };

    Counted* first = nullptr;
    {
        auto object = pool->Acquire(any, make);
        first = object.get();
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(pool->IdleCount(), 1u);
    auto again = pool->Acquire(any, make);
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(pool->IdleCount(), 0u);
}

TEST(ObjectPoolTest, AcquireFromAPoolNotOwnedBySharedPointerThrows)
{
    int deaths = 0;
    CountedPool pool(60000);
    EXPECT_THROW(pool.Acquire([](const Counted&) { return true; }, [&] { return new Counted(1, &deaths); }),
                 std::bad_weak_ptr);
    EXPECT_EQ(deaths, 0);
}

TEST(ObjectPoolTest, HandedOutObjectsKeepThePoolAliveAndTeardownFreesTheIdle)
{
    int deaths = 0;
    auto pool = std::make_shared<CountedPool>(60000);
    std::weak_ptr<CountedPool> weak = pool;
    auto make = [&] { return new Counted(1, &deaths); };
    auto held = pool->Acquire([](const Counted&) { return true; }, make);
    { auto other = pool->Acquire([](const Counted&) { return true; }, make); }
    pool.reset();
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(deaths, 0);
    held.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(deaths, 2);
}

TEST(ObjectPoolTest, FactoryFailureLeavesTheIdleListAlone)
{
    int deaths = 0;
    auto pool = std::make_shared<CountedPool>(60000);
    { auto small = pool->Acquire([](const Counted&) { return true; }, [&] { return new Counted(1, &deaths); }); }
    EXPECT_THROW(pool->Acquire([](const Counted& c) { return c.value > 5; },
                               []() -> Counted* { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_EQ(pool->IdleCount(), 1u);
}

TEST(ObjectPoolTest, IdleListIsBoundedByDroppingTheOldest)
{
    int deaths = 0;
    auto pool = std::make_shared<CountedPool>(60000, 2);
    std::vector<std::shared_ptr<Counted>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(pool->Acquire([](const Counted&) { return false; }, [&, i] { return new Counted(i, &deaths); }));
    held.clear();
    EXPECT_EQ(pool->IdleCount(), 2u);
    EXPECT_EQ(deaths, 1);
    auto newest = pool->Acquire([](const Counted&) { return true; }, [&] { return new Counted(9, &deaths); });
    EXPECT_EQ(newest->value, 2);
    auto older = pool->Acquire([](const Counted&) { return true; }, [&] { return new Counted(9, &deaths); });
    EXPECT_EQ(older->value, 1);
}

std::vector<uint32_t> IdleCapacities(ResizableBufferPool& pool, std::vector<std::shared_ptr<ResizableBuffer>>& drain)
{
    // Takes every idle buffer out, newest first.
    std::vector<uint32_t> capacities;
    while (pool.IdleCount()) {
        drain.push_back(pool.AcquireBuffer(0));
        capacities.push_back(drain.back()->GetCapacity());
    }
    return capacities;
}

TEST(ResizableBufferPoolTest, NewestFittingBufferIsTakenAndTheOthersKeepTheirOrder)
{
    auto pool = std::make_shared<ResizableBufferPool>();
    {
        auto a = pool->AcquireBuffer(50000);
        auto b = pool->AcquireBuffer(200000);
        auto c = pool->AcquireBuffer(150000);
        a.reset();
        b.reset();
        c.reset();
    }
    auto taken = pool->AcquireBuffer(100000);
    EXPECT_EQ(taken->GetCapacity(), 150000u);
    std::vector<std::shared_ptr<ResizableBuffer>> drain;
    EXPECT_EQ(IdleCapacities(*pool, drain), (std::vector<uint32_t>{200000, 50000}));
}

TEST(ResizableBufferPoolTest, ReturnedBufferComesBackEmpty)
{
    auto pool = std::make_shared<ResizableBufferPool>();
    ResizableBuffer* raw = nullptr;
    {
        auto buffer = pool->AcquireBuffer(100);
        std::memset(buffer->GetWritePointer(40), 1, 40);
        buffer->Advance(40);
        raw = buffer.get();
    }
    auto again = pool->AcquireBuffer(100);
    EXPECT_EQ(again.get(), raw);
    EXPECT_EQ(again->GetLength(), 0u);
}

TEST(ResizableBufferPoolTest, SweepFreesOnlyOldUnsuitableBuffers)
{
    rdplatform::ScopedManualClock clock;
    auto pool = std::make_shared<ResizableBufferPool>();
    auto oldSmall = pool->AcquireBuffer(1000);
    auto oldFit = pool->AcquireBuffer(100000);
    auto youngSmall = pool->AcquireBuffer(2000);
    ResizableBuffer* oldFitRaw = oldFit.get();
    oldFit.reset();
    oldSmall.reset();
    clock.Advance(40000);
    youngSmall.reset();
    clock.Advance(30000);

    // 70,000 ms after the pool was made: the sweep runs; the old fitting buffer is taken first.
    auto taken = pool->AcquireBuffer(100000);
    EXPECT_EQ(taken.get(), oldFitRaw);
    std::vector<std::shared_ptr<ResizableBuffer>> drain;
    EXPECT_EQ(IdleCapacities(*pool, drain), (std::vector<uint32_t>{2000}));
}

TEST(ResizableBufferPoolTest, NoSweepWithinMaxIdleAgeOfTheLastOne)
{
    rdplatform::ScopedManualClock clock;
    auto pool = std::make_shared<ResizableBufferPool>();
    clock.Advance(60001);
    { auto swept = pool->AcquireBuffer(10); } // sweeps now, nothing idle
    { auto small = pool->AcquireBuffer(10); }
    clock.Advance(59999);
    auto big = pool->AcquireBuffer(100000);
    EXPECT_EQ(pool->IdleCount(), 1u);
    clock.Advance(2);
    auto big2 = pool->AcquireBuffer(100000);
    EXPECT_EQ(pool->IdleCount(), 0u);
}

TEST(ResizableBufferPoolTest, InstanceIsOneProcessWidePoolUnderConcurrentFirstUse)
{
    std::vector<std::shared_ptr<ResizableBufferPool>> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            seen[i] = ResizableBufferPool::Instance();
            auto buffer = seen[i]->AcquireBuffer(100000);
            EXPECT_GE(buffer->GetCapacity(), 100000u);
        });
    for (auto& thread : threads)
        thread.join();
    for (auto& pool : seen)
        EXPECT_EQ(pool, seen[0]);
}

std::shared_ptr<ResizableBufferPool> CachingPool(size_t maxIdleCount = ResizableBufferPool::MaxIdleBuffers)
{
    return std::make_shared<ResizableBufferPool>(ResizableBufferPool::MaxIdleAge, maxIdleCount, true);
}

// Runs `work` on a thread of its own and waits for its end, so that its cache ends with it.
template <class Work>
void OnThread(Work&& work)
{
    std::thread(std::forward<Work>(work)).join();
}

TEST(ResizableBufferPoolThreadCacheTest, AThreadGetsItsLastBufferBackAndItsEndReturnsIt)
{
    auto pool = CachingPool();
    OnThread([&] {
        ResizableBuffer* first = nullptr;
        {
            auto buffer = pool->AcquireBuffer(1000);
            buffer->Advance(10);
            first = buffer.get();
        }
        EXPECT_EQ(pool->IdleCount(), 0u);
        auto again = pool->AcquireBuffer(1000);
        EXPECT_EQ(again.get(), first);
        EXPECT_EQ(again->GetLength(), 0u);
        // Too small for the next request: it stays, and a new one is made.
        auto larger = pool->AcquireBuffer(5000);
        EXPECT_NE(larger.get(), first);
    });
    // Both buffers came back; the one the thread's cache held went to the shared list at its end.
    EXPECT_EQ(pool->IdleCount(), 2u);
}

// A buffer may outlive the thread that took it and go back on another; the pool lives until then
// and not after the threads that used it have ended.
TEST(ResizableBufferPoolThreadCacheTest, ABufferReleasedOnAnotherThreadKeepsThePoolUntilItComesBack)
{
    auto pool = CachingPool();
    std::weak_ptr<ResizableBufferPool> weak = pool;
    std::shared_ptr<ResizableBuffer> carried;
    OnThread([&] {
        { auto warm = pool->AcquireBuffer(100); }
        carried = pool->AcquireBuffer(100);
    });
    pool.reset();
    EXPECT_FALSE(weak.expired());
    OnThread([&] { carried.reset(); });
    EXPECT_TRUE(weak.expired());
}

// maxIdleCount 8 gives 2 threads a cache and keeps the shared list to 6, so the pool never holds
// more than 8 idle buffers.
TEST(ResizableBufferPoolThreadCacheTest, CachesAndTheSharedListTogetherKeepTheBound)
{
    auto pool = CachingPool(8);
    std::latch done(1);
    std::deque<std::latch> released;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        released.emplace_back(1);
        // Each asks for more than the one before, so that none takes another's buffer.
        threads.emplace_back([&, i] {
            { auto buffer = pool->AcquireBuffer(100 * uint32_t(i + 1)); }
            released[size_t(i)].count_down();
            done.wait();
        });
        released.back().wait();
    }
    // The first two threads keep theirs; the others have no seat.
    EXPECT_EQ(pool->IdleCount(), 2u);
    {
        std::vector<std::shared_ptr<ResizableBuffer>> many;
        for (int i = 0; i < 10; ++i)
            many.push_back(pool->AcquireBuffer(1000));
    }
    EXPECT_EQ(pool->IdleCount(), 6u);
    done.count_down();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(pool->IdleCount(), 6u);
}

// Buffers taken on one thread and released on others, all at once: each comes back empty and
// whole (the sanitizers see the rest).
TEST(ResizableBufferPoolThreadCacheTest, BuffersHandedBetweenThreadsComeBackEmpty)
{
    auto pool = CachingPool();
    std::mutex mutex;
    std::vector<std::shared_ptr<ResizableBuffer>> handed;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                auto buffer = pool->AcquireBuffer(1000 + 100 * uint32_t(t));
                EXPECT_EQ(buffer->GetLength(), 0u);
                std::memset(buffer->GetWritePointer(64), t, 64);
                buffer->Advance(64);
                std::shared_ptr<ResizableBuffer> other;
                {
                    std::lock_guard lock(mutex);
                    handed.push_back(std::move(buffer));
                    if (handed.size() > 3) {
                        other = std::move(handed.front());
                        handed.erase(handed.begin());
                    }
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    handed.clear();
    EXPECT_LE(pool->IdleCount(), ResizableBufferPool::MaxIdleBuffers);
}

} // namespace
} // namespace resizablebufferpooltest
