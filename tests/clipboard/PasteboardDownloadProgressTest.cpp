/*
 * Checks how a download's progress is turned into text, a fraction and a start time. One test
 * feeds fixed second counts to the remaining-time wording; the others build a progress object, add
 * bytes and read its state back. A manual clock drives the estimate test, so its two-second wait
 * takes no real time.
 */
#include "clipboard/PasteboardDownloadProgress.h"

#include "login/NearbyAccess.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <any>
#include <string>

namespace pasteboarddownloadprogresstest {
namespace {

using Progress = rddatatransceiver::PasteboardDownloadProgress;

std::wstring Size(uint64_t bytes)
{
    // The expected sizes come from the formatter itself, so the tests do not depend on how it
    // words a byte count.
    return *rdshared::FileSizeFormatter::StringForObjectValue(std::any(bytes));
}

TEST(PasteboardDownloadProgressTest, RemainingTimesChooseTheirTextAtEachThreshold)
{
    // A threshold belongs to the later text: 6.9 is still five seconds, 7.0 is ten. Units are cut,
    // not rounded: 3599 / 60 = 59.98 gives 59 minutes. A day count too large for a signed 64-bit
    // integer stops at that type's maximum.
    const struct {
        double seconds;
        const wchar_t* text;
    } cases[] = {
        {0.0, L""},
        {1e-17, L""},
        {0.5, L"about five seconds"},
        {6.9, L"about five seconds"},
        {7.0, L"about ten seconds"},
        {12.9, L"about ten seconds"},
        {-3.0, L"about ten seconds"}, // not above 0: the second test takes it
        {13.0, L"less than a minute"},
        {59.9, L"less than a minute"},
        {60.0, L"about a minute"},
        {89.9, L"about a minute"},
        {90.0, L"about 1 minutes"},
        {3599.0, L"about 59 minutes"},
        {3600.0, L"about an hour"},
        {7199.0, L"about an hour"},
        {7200.0, L"about 2 hours"},
        {86399.0, L"about 23 hours"},
        {86400.0, L"about a day"},
        {172799.0, L"about a day"},
        {172800.0, L"about 2 days"},
        {1e30, L"about 9223372036854775807 days"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Progress::StringForRemainingTime(c.seconds), c.text) << c.seconds;
}

TEST(PasteboardDownloadProgressTest, TheEstimateWaitsTwoSecondsAfterTheFirstBytes)
{
    rdplatform::ScopedManualClock clock;
    Progress progress(1000);
    // No bytes yet: no clock running, however long it waits.
    clock.Advance(5000);
    EXPECT_FALSE(progress.StartTime());
    const std::wstring estimating = Size(0) + L" of " + Size(1000) + L" received; estimating\u2026";
    EXPECT_EQ(progress.LocalizedProgressInformation(), estimating);

    progress.AddBytesDownloaded(100);
    EXPECT_EQ(progress.StartTime(), clock.Now());
    clock.Advance(1999);
    progress.AddBytesDownloaded(100);
    EXPECT_EQ(progress.LocalizedProgressInformation(),
              Size(200) + L" of " + Size(1000) + L" received; estimating\u2026");
    // 200 bytes in 2 s: 800 bytes take 8 s more.
    clock.Advance(1);
    EXPECT_EQ(progress.LocalizedProgressInformation(),
              Size(200) + L" of " + Size(1000) + L"; about ten seconds left.");
    EXPECT_FLOAT_EQ(progress.FractionCompleted(), 0.2f);
}

TEST(PasteboardDownloadProgressTest, ATotalOfNothingIsNoFraction)
{
    Progress progress(0);
    // Adding zero bytes must not start the clock, and 0 of 0 must give 0, where a plain division
    // would give NaN.
    progress.AddBytesDownloaded(0);
    EXPECT_EQ(progress.FractionCompleted(), 0.0f);
    EXPECT_FALSE(progress.StartTime());
}

} // namespace
} // namespace pasteboarddownloadprogresstest
