#include "core/ThreadHelpers.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace rdhelper;

namespace {

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(ThreadHelpers, ThreadNameIsLoggedAtVerboseOnly)
{
    for (int level : {50, 70, 100}) {
        SCOPED_TRACE(level);
        rdtest::LogCapture log(level);
        SetThreadName(L"RunLogin");
        LogThreadPriority(L"FindFile");
        const std::string text = log.Text();
        EXPECT_EQ(Count(text, "Thread: RunLogin\n"), level <= 70 ? 1u : 0u);
        EXPECT_EQ(Count(text, "Thread: FindFile\n"), level <= 70 ? 1u : 0u);
    }
}

TEST(ThreadHelpers, PriorityOfAnObjectWithoutAThreadFails)
{
    for (int level : {200, 300}) {
        SCOPED_TRACE(level);
        rdtest::LogCapture log(level);
        std::thread empty;
        EXPECT_FALSE(IncreaseThreadPriority(empty));
        EXPECT_EQ(Count(log.Text(), "Unable to increase the thread priority for thread {Not-any-thread}"),
                  level <= 200 ? 1u : 0u);
    }
}

TEST(ThreadHelpers, PriorityOfARunningThreadIsRaisedWithinItsPolicy)
{
    rdtest::LogCapture log(200);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop)
            std::this_thread::yield();
    });
    // Raising within the thread's own policy needs no privilege.
    EXPECT_TRUE(IncreaseThreadPriority(worker));
    stop = true;
    worker.join();
    EXPECT_EQ(Count(log.Text(), "Unable to increase"), 0u);
}
