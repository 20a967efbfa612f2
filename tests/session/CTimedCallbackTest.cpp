#include "session/CTimedCallback.h"

#include "core/BCommand.h"
#include "platform/MonotonicClock.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace rdclientbase;

// Collects what the callbacks were ended with; a result can be awaited from another thread.
struct Results {
    std::mutex mutex;
    std::vector<std::pair<uint8_t, ECallbackResult>> seen; // answer type, result

    std::shared_ptr<CBCommandCallback> Make(uint32_t mask = 0)
    {
        return std::make_shared<CBCommandCallback>(
            [this](const rdhelper::BCommand& answer, ECallbackResult result) {
                std::lock_guard lock(mutex);
                seen.emplace_back(answer.GetType(), result);
            },
            mask);
    }
    std::vector<std::pair<uint8_t, ECallbackResult>> Seen()
    {
        std::lock_guard lock(mutex);
        return seen;
    }
    bool WaitFor(std::size_t count)
    {
        return rdtest::Eventually([&] { return Seen().size() >= count; });
    }
};

using Seen = std::vector<std::pair<uint8_t, ECallbackResult>>;

TEST(CTimedCallbackTest, AnEntryEndsOnceByAnswerTimeOutOrFailure)
{
    rdplatform::ScopedManualClock clock;
    Results results;
    CTimedCallback registry;
    registry.Add(2, 7, results.Make(), 0);
    registry.Add(2, 8, results.Make(), 5);
    registry.Add(2, 9, results.Make(), 30);

    auto answered = std::dynamic_pointer_cast<CBCommandCallback>(registry.Take(2, 7));
    ASSERT_TRUE(answered);
    EXPECT_FALSE(registry.Take(2, 7));
    EXPECT_FALSE(registry.Take(1, 8)); // kinds are apart
    answered->OnAnswer(rdhelper::BCommand(42));

    clock.Advance(4999);
    std::this_thread::sleep_for(3 * CTimedCallback::kManualClockPoll);
    EXPECT_EQ(results.Seen(), (Seen{{42, CallbackAnswered}}));
    clock.Advance(1);
    ASSERT_TRUE(results.WaitFor(2));
    EXPECT_EQ(results.Seen()[1], (std::pair<uint8_t, ECallbackResult>{0, CallbackTimedOut}));
    EXPECT_EQ(registry.Size(), 1u);

    // Stop fails what is left and everything added later.
    registry.Stop();
    registry.Add(2, 10, results.Make(), 0);
    EXPECT_EQ(results.Seen(), (Seen{{42, CallbackAnswered}, {0, CallbackTimedOut}, {0, CallbackFailed},
                                    {0, CallbackFailed}}));
    EXPECT_EQ(registry.Size(), 0u);
}

TEST(CTimedCallbackTest, EntriesForAProcessTypeFailWhenItLeaves)
{
    Results results;
    CTimedCallback registry;
    registry.Add(2, 1, results.Make(4), 0);
    registry.Add(2, 2, results.Make(2 | 4), 0);
    registry.Add(2, 3, results.Make(2), 0);
    registry.Add(1, 4, results.Make(4), 0);
    registry.FailForProcessType(2, 4);
    EXPECT_EQ(results.Seen(), (Seen{{0, CallbackFailed}, {0, CallbackFailed}}));
    EXPECT_TRUE(registry.Take(2, 3));
    EXPECT_TRUE(registry.Take(1, 4));

    // A second entry under the same number fails the first.
    registry.Add(2, 5, results.Make(), 0);
    registry.Add(2, 5, results.Make(), 0);
    EXPECT_EQ(results.Seen().size(), 3u);
    EXPECT_EQ(registry.Size(), 1u);
}

} // namespace
