#include "core/PlatformWrappers.h"

#include "platform/MonotonicClock.h"
#include "platform/SystemLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include <syslog.h>
#include <unistd.h>

using namespace rdhelper;

TEST(PlatformWrappers, MonotonicClockNeverDecreasesAndSleepAdvancesIt)
{
    uint64_t previous = GetMonotonicMilliseconds();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = GetMonotonicMilliseconds();
        EXPECT_GE(now, previous);
        previous = now;
    }
    EXPECT_EQ(SleepMilliseconds(0), 0);
    const uint64_t before = GetMonotonicMilliseconds();
    EXPECT_EQ(SleepMilliseconds(15), 0);
    EXPECT_GE(GetMonotonicMilliseconds() - before, 15u);
}

TEST(PlatformWrappers, MonotonicMillisecondsFollowTheTestClock)
{
    rdplatform::ScopedManualClock clock(5000);
    EXPECT_EQ(GetMonotonicMilliseconds(), 5000u);
    clock.Advance(300000);
    EXPECT_EQ(GetMonotonicMilliseconds(), 305000u);
}

TEST(PlatformWrappers, Identities)
{
    EXPECT_EQ(GetCurrentProcessId(), static_cast<int32_t>(getpid()));
    const ThreadIdentity mine = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), mine);
    ThreadIdentity other = mine;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, mine);

    errno = EACCES;
    EXPECT_EQ(GetLastSystemError(), EACCES);
}

TEST(PlatformWrappers, SysLogCriticalPassesTheTextLiterally)
{
    std::vector<std::pair<int, std::string>> seen;
    rdplatform::SystemLog::SetSinkForTesting([&](int priority, const std::string& text) { seen.emplace_back(priority, text); });
    SysLogCritical(L"100%s done %n \xE4");
    rdplatform::SystemLog::SetSinkForTesting({});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, LOG_CRIT);
    EXPECT_EQ(seen[0].second, "100%s done %n \xc3\xa4");
}
