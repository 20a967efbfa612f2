#include "session/CTimedCallback.h"

#include "core/BCommand.h"
#include "platform/MonotonicClock.h"
#include "session/DurationClock.h"
#include "session/DurationTimeBase.h"
#include "support/Eventually.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ctimedcallbacktest {
namespace {

using namespace rdclientbase;
using Outcome = std::pair<std::string, ECallbackResult>; // name (answer type for answers), result
using Outcomes = std::vector<Outcome>;

// Collects what the callbacks were ended with; the worker thread adds to it.
struct Results {
    std::mutex mutex;
    Outcomes seen;

    std::shared_ptr<CBCommandCallback> Make(const std::string& name, uint32_t mask = 0)
    {
        return std::make_shared<CBCommandCallback>(
            [this, name](const rdhelper::BCommand& answer, ECallbackResult result) {
                std::lock_guard lock(mutex);
                seen.emplace_back(result == CBCommandCallback::Answered ? std::to_string(answer.GetType()) : name,
                                  result);
            },
            mask);
    }
    Outcomes Seen()
    {
        std::lock_guard lock(mutex);
        return seen;
    }
    bool WaitFor(std::size_t count)
    {
        return rdtest::Eventually([&] { return Seen().size() >= count; });
    }
};

constexpr auto Answered = CBCommandCallback::Answered;
constexpr auto TimedOut = CBCommandCallback::TimedOut;
constexpr auto Cancelled = CBCommandCallback::Cancelled;

TEST(CTimedCallbackTest, EntriesDueTogetherTimeOutInGroupThenIdOrder)
{
    rdplatform::ScopedManualClock clock;
    Results results;
    CTimedCallback registry;
    // Added out of order; ids and groups compare as signed numbers.
    for (const auto& [group, id] : std::vector<std::pair<int32_t, int32_t>>{{2, 5}, {1, 9}, {2, -3}, {-1, 4}, {1, 2}})
        registry.Add(group, id, results.Make(std::to_string(group) + "/" + std::to_string(id)), 3);
    registry.Add(1, 1, results.Make("later"), 4);

    // The five fire in one scan; a probe due one millisecond after them fires next, and the entry
    // due later still waits.
    clock.Advance(1);
    registry.Add(9, 0, results.Make("probe"), 3);
    clock.Advance(2999);
    ASSERT_TRUE(results.WaitFor(5));
    EXPECT_EQ(results.Seen(), (Outcomes{{"-1/4", TimedOut}, {"1/2", TimedOut}, {"1/9", TimedOut}, {"2/-3", TimedOut},
                                        {"2/5", TimedOut}}));
    clock.Advance(1);
    ASSERT_TRUE(results.WaitFor(6));
    EXPECT_EQ(results.Seen().back(), (Outcome{"probe", TimedOut}));
    EXPECT_EQ(registry.Size(), 1u);
}

TEST(CTimedCallbackTest, AnEntryEndsOnceByAnswerTimeOutOrCancel)
{
    rdplatform::ScopedManualClock clock;
    Results results;
    CTimedCallback registry;
    EXPECT_EQ(registry.Add(2, 7, results.Make("answered"), 0), (CallbackKey{7, 2}));
    registry.Add(2, 8, results.Make("timed out"), 5);
    registry.Add(2, 9, results.Make("never times out"), 0);
    EXPECT_EQ(registry.Add(2, 10, nullptr, 5), (CallbackKey{0, 0}));

    auto answered = std::dynamic_pointer_cast<CBCommandCallback>(registry.Take(2, 7));
    ASSERT_TRUE(answered);
    EXPECT_FALSE(registry.Take(2, 7));
    EXPECT_FALSE(registry.Take(1, 8)); // groups are apart
    EXPECT_TRUE(results.Seen().empty()); // taking tells nothing
    answered->Answer(rdhelper::BCommand(42));

    clock.Advance(1000u * 3600 * 24);
    ASSERT_TRUE(results.WaitFor(2));
    EXPECT_EQ(registry.Size(), 1u);

    // Stop cancels what is left and everything added later.
    registry.Stop();
    EXPECT_EQ(registry.Add(2, 11, results.Make("after stop"), 0), (CallbackKey{0, 0}));
    EXPECT_EQ(results.Seen(), (Outcomes{{"42", Answered},
                                        {"timed out", TimedOut},
                                        {"never times out", Cancelled},
                                        {"after stop", Cancelled}}));
    EXPECT_EQ(registry.Size(), 0u);
    registry.Stop(); // again, and on a registry whose worker never ran
    CTimedCallback idle;
    idle.Stop();
}

TEST(CTimedCallbackTest, GroupsErasingAndReplacing)
{
    Results results;
    CTimedCallback registry;
    registry.Add(1, 4, results.Make("1/4"), 0);
    registry.Add(2, 9, results.Make("2/9"), 0);
    registry.Add(2, -1, results.Make("2/-1"), 0);
    registry.Add(3, 0, results.Make("3/0"), 0);
    const auto group = registry.GetByGroup(2);
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(group[0].second, -1);
    EXPECT_EQ(group[1].second, 9);
    EXPECT_TRUE(registry.GetByGroup(4).empty());

    EXPECT_TRUE(registry.Erase(2, 9));
    EXPECT_FALSE(registry.Erase(2, 9));
    // A second entry under a key cancels the first, so that nobody waits for it in vain.
    registry.Add(1, 4, results.Make("1/4 again"), 0);
    EXPECT_EQ(results.Seen(), (Outcomes{{"1/4", Cancelled}}));
    EXPECT_EQ(registry.Size(), 3u);
}

TEST(CTimedCallbackTest, ARegistryCancelsTheRepliesOfALeavingProcessTypeItHolds)
{
    Results results;
    CTimedCallback registry;
    registry.Add(2, 1, results.Make("to 4", 4), 0);
    registry.Add(2, 2, results.Make("to 2 and 4", 2 | 4), 0);
    registry.Add(2, 3, results.Make("to 2", 2), 0);
    registry.Add(1, 4, results.Make("other group", 4), 0);
    registry.CancelByProcessMask(4);
    EXPECT_EQ(results.Seen(), (Outcomes{{"to 4", Cancelled}, {"to 2 and 4", Cancelled}}));
    EXPECT_TRUE(registry.Take(2, 3));
    EXPECT_TRUE(registry.Take(1, 4));
    // Another registry's entries are not this one's to cancel.
    CTimedCallback::Global().CancelByProcessMask(2);
    EXPECT_EQ(results.Seen().size(), 2u);
}

TEST(DurationClockTest, TheTickWrapsAtThirtyTwoBits)
{
    rdplatform::ScopedManualClock manual((uint64_t(1) << 32) - 2);
    DurationClock clock;
    EXPECT_EQ(clock.GetMilliseconds(), 0xFFFFFFFEu);
    EXPECT_EQ(clock.GetMillisecondsUntilWrap(), 1u);
    manual.Advance(3);
    EXPECT_EQ(clock.GetMilliseconds(), 1u);
    EXPECT_EQ(clock.GetMilliseconds() + clock.GetMillisecondsUntilWrap(), 0xFFFFFFFFu);
    EXPECT_EQ(clock.GetElapsedMilliseconds(), (uint64_t(1) << 32) + 1);
}

TEST(DurationClockTest, TheTimeBaseRunsOnFromTheTimeSet)
{
    using boost::posix_time::time_from_string;
    rdplatform::ScopedManualClock manual;
    DurationTimeBase base;
    base.Init(std::make_shared<DurationClock>());
    EXPECT_TRUE(base.Now().is_not_a_date_time());
    base.SetTime(time_from_string("2026-12-19 09:00:00"));
    EXPECT_TRUE(base.Now().is_not_a_date_time()); // the same millisecond
    manual.Advance(1000);
    EXPECT_EQ(base.Now(), time_from_string("2026-12-19 09:00:01"));
    EXPECT_EQ(base.GetMillisecondsUntilWrap(), ~uint32_t(manual.Now()));
    base.Reset();
    manual.Advance(1);
    EXPECT_TRUE(base.Now().is_not_a_date_time());
}

} // namespace
} // namespace ctimedcallbacktest
