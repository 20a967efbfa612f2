#include "core/ObjectPool.h"
#include "session/ResizableBufferPool.h"

#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <cstring>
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

} // namespace
} // namespace resizablebufferpooltest
