#include "network/PendingAuthenticationTexts.h"

#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

using rdnetwork::PendingAuthenticationTexts;

namespace {

class PendingAuthenticationTextsTest : public testing::Test {
protected:
    static boost::asio::io_context& Service() { return *rdhelper::CIOService::GetIOService(); }

    // In steps of a second, so every expiry runs at its own time.
    void AdvanceSeconds(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1000);
            rdtest::RunDueTimers(Service());
        }
    }

    rdplatform::ScopedManualClock clock;
    PendingAuthenticationTexts texts{[] { return rdhelper::CIOService::GetIOService(); },
                                     [] { return int64_t(1800000000) + int64_t(rdplatform::MonotonicClock::NowMilliseconds() / 1000); }};
};

TEST_F(PendingAuthenticationTextsTest, ATextIsTakenOnceUnderItsOwnKey)
{
    texts.Put(L"first", 1, 2);
    texts.Put(L"second", 1, 2);
    texts.Put(L"other", 2, 1);
    EXPECT_EQ(texts.Take(1, 3), L"");
    EXPECT_EQ(texts.Take(1, 2), L"second");
    EXPECT_EQ(texts.Take(1, 2), L"");
    EXPECT_TRUE(texts.IsExpiryPending());
    texts.Remove(2, 1);
    texts.Remove(2, 1);
    EXPECT_EQ(texts.Take(2, 1), L"");
    EXPECT_FALSE(texts.IsExpiryPending());
}

TEST_F(PendingAuthenticationTextsTest, AnUntakenTextLivesSixtyToOneHundredTwentySeconds)
{
    texts.Put(L"early", 1, 1);
    AdvanceSeconds(30);
    texts.Put(L"late", 2, 2);
    AdvanceSeconds(30);  // the first expiry keeps both: neither is older than 60 s
    EXPECT_TRUE(texts.IsExpiryPending());
    AdvanceSeconds(59);
    EXPECT_TRUE(texts.IsExpiryPending());
    AdvanceSeconds(1);  // the second one drops both, at 120 and 90 s of age
    EXPECT_FALSE(texts.IsExpiryPending());
    EXPECT_EQ(texts.Take(1, 1), L"");
    EXPECT_EQ(texts.Take(2, 2), L"");
}

TEST_F(PendingAuthenticationTextsTest, ATextTakenBeforeItsExpiryIsThere)
{
    texts.Put(L"kept", 5, 6);
    AdvanceSeconds(119);
    EXPECT_EQ(texts.Take(5, 6), L"kept");
    EXPECT_FALSE(texts.IsExpiryPending());
}

TEST_F(PendingAuthenticationTextsTest, StopDropsEverythingAndALaterPutStartsAfresh)
{
    texts.Put(L"a", 1, 1);
    AdvanceSeconds(50);
    texts.Stop();
    EXPECT_FALSE(texts.IsExpiryPending());
    EXPECT_EQ(texts.Take(1, 1), L"");

    texts.Put(L"b", 1, 1);
    EXPECT_TRUE(texts.IsExpiryPending());
    AdvanceSeconds(70);
    EXPECT_EQ(texts.Take(1, 1), L"b");
}

// Local processes fill the store: past its bound the oldest text makes room, with a few lines for
// all the drops; a store whose timer cannot run still lets its texts go on access.
TEST_F(PendingAuthenticationTextsTest, TheStoreStaysBoundedAndLapsesWithoutItsTimer)
{
    rdtest::LogCapture log(0);
    for (uint32_t i = 0; i < PendingAuthenticationTexts::kMaxEntries + 50; ++i)
        texts.Put(L"x", 2, i);
    EXPECT_EQ(texts.Size(), PendingAuthenticationTexts::kMaxEntries);
    EXPECT_EQ(texts.Take(2, 49), L"");
    EXPECT_EQ(texts.Take(2, 50), L"x");
    texts.Put(L"replaced", 2, 51);
    EXPECT_EQ(texts.Size(), PendingAuthenticationTexts::kMaxEntries - 1);
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "PendingAuthenticationTexts: full"), 10);

    PendingAuthenticationTexts untimed{[]() -> boost::asio::io_context* { return nullptr; },
                                       [] { return int64_t(rdplatform::MonotonicClock::NowMilliseconds() / 1000); }};
    untimed.Put(L"a", 1, 1);
    clock.Advance(119000);
    EXPECT_EQ(untimed.Size(), 1u);
    clock.Advance(1000);
    EXPECT_EQ(untimed.Size(), 0u);
    EXPECT_EQ(untimed.Take(1, 1), L"");
}

} // namespace
