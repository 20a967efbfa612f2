#include "core/UpgradeMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <shared_mutex>
#include <thread>
#include <vector>

using rdhelper::UpgradedLock;
using rdhelper::UpgradeLock;
using rdhelper::UpgradeMutex;

namespace {

// What another thread could take at once: a shared hold, and the exclusive one.
struct Others {
    bool shared;
    bool exclusive;
    bool operator==(const Others&) const = default;
};

Others WhatOthersGet(UpgradeMutex& mutex)
{
    return std::async(std::launch::async, [&mutex] {
               Others got{mutex.try_lock_shared(), false};
               if (got.shared)
                   mutex.unlock_shared();
               got.exclusive = mutex.try_lock();
               if (got.exclusive)
                   mutex.unlock();
               return got;
           }).get();
}

} // namespace

TEST(UpgradeMutex, EachModeLetsInOnlyWhatItShould)
{
    UpgradeMutex mutex;
    EXPECT_EQ(WhatOthersGet(mutex), (Others{true, true}));
    {
        std::shared_lock read(mutex);
        EXPECT_EQ(WhatOthersGet(mutex), (Others{true, false}));
    }
    {
        std::unique_lock write(mutex);
        EXPECT_EQ(WhatOthersGet(mutex), (Others{false, false}));
    }
    {
        UpgradeLock upgrade(mutex);
        EXPECT_EQ(WhatOthersGet(mutex), (Others{true, false})) << "readers beside an upgrader, no writer";
        {
            UpgradedLock write(upgrade);
            EXPECT_EQ(WhatOthersGet(mutex), (Others{false, false}));
        }
        EXPECT_EQ(WhatOthersGet(mutex), (Others{true, false})) << "back to the upgradeable read";
    }
    EXPECT_EQ(WhatOthersGet(mutex), (Others{true, true}));
}

TEST(UpgradeMutex, AnUpgradeSeesNoChangeBetweenItsReadAndItsWrite)
{
    UpgradeMutex mutex;
    // Kept equal by every writer; readers check that they never see them apart.
    long first = 0;
    long second = 0;
    std::atomic<bool> torn{false};
    std::atomic<bool> done{false};
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if (t == 0) {
                    std::unique_lock write(mutex);
                    ++first;
                    ++second;
                    continue;
                }
                UpgradeLock upgrade(mutex);
                const long seen = first;
                UpgradedLock write(upgrade);
                first = seen + 1;
                second = seen + 1;
            }
        });
    std::thread reader([&] {
        while (!done) {
            std::shared_lock read(mutex);
            if (first != second)
                torn = true;
        }
    });
    for (auto& thread : threads)
        thread.join();
    done = true;
    reader.join();
    EXPECT_EQ(first, 3 * kRounds) << "an update was lost";
    EXPECT_EQ(second, first);
    EXPECT_FALSE(torn);
}
