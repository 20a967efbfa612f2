#include "transport/CPacketGaps.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using rdasiolib::CPacketGaps;
using rdasiolib::UdpPacketNumber;
using Ranges = CPacketGaps::GapRanges;

class ClockedGaps : public CPacketGaps {
public:
    uint64_t now = 1000;

protected:
    uint64_t GetCurrentTime() const override { return now; }
};

UdpPacketNumber N(uint32_t number)
{
    return {number, false};
}

TEST(CPacketGaps, RangesAreRecordedInSerialOrderAcrossTheWrap)
{
    ClockedGaps gaps;
    const auto backwards = gaps.AddGaps(N(5), N(3));
    EXPECT_EQ(backwards.first, N(5));
    EXPECT_EQ(backwards.second, N(3));
    EXPECT_FALSE(gaps.HasGaps());
    EXPECT_EQ(gaps.FirstGap(), (UdpPacketNumber{0, true}));
    EXPECT_FALSE(gaps.RemoveGap(4));

    gaps.AddGaps(N(4294967295u), N(1));
    EXPECT_EQ(gaps.FirstGap(), N(4294967295u));
    EXPECT_EQ(gaps.GetRunCount(), 1u);
    gaps.now += 300;
    EXPECT_EQ(gaps.GapRangesToReport(), (Ranges{{4294967295u, 1}}));
    for (const uint32_t number : {0u, 4294967295u, 1u})
        EXPECT_TRUE(gaps.RemoveGap(number)) << number;
    EXPECT_FALSE(gaps.HasGaps());
}

TEST(CPacketGaps, DueRunsAreReportedOnceAndStampedUntilTheyAreDueAgain)
{
    ClockedGaps gaps;
    gaps.AddGaps(N(2), N(4));
    gaps.AddGaps(N(7), N(7));
    gaps.now += 299;
    EXPECT_TRUE(gaps.GapRangesToReport().empty()) << "younger than 300 ms";
    gaps.now += 1;
    EXPECT_EQ(gaps.GapRangesToReport(), (Ranges{{2, 4}, {7, 7}}));
    EXPECT_TRUE(gaps.GapRangesToReport().empty());
    gaps.now += 300;
    EXPECT_EQ(gaps.GapRangesToReport(), (Ranges{{2, 4}, {7, 7}}));
}

TEST(CPacketGaps, ARecentlyRequestedNumberSplitsTheReportedRun)
{
    ClockedGaps gaps;
    gaps.AddGaps(N(2), N(4));
    gaps.now += 490;
    ASSERT_TRUE(gaps.RemoveGap(3));
    gaps.AddGaps(N(3), N(3));
    gaps.now += 10;
    EXPECT_EQ(gaps.GapRangesToReport(), (Ranges{{2, 2}, {4, 4}}));

    // Adding over recorded numbers leaves their request times alone.
    ClockedGaps older;
    older.AddGaps(N(5), N(6));
    older.now += 200;
    older.AddGaps(N(3), N(8));
    older.now += 100;
    EXPECT_EQ(older.GapRangesToReport(), (Ranges{{5, 6}}));
    older.now += 200;
    EXPECT_EQ(older.GapRangesToReport(), (Ranges{{3, 4}, {7, 8}}));
    older.now += 300;
    EXPECT_EQ(older.GapRangesToReport(), (Ranges{{3, 8}})) << "stamped together, reported together";
}

TEST(CPacketGaps, ReportBeforeANumberLooksOnlyUpToItWithItsShorterAge)
{
    ClockedGaps gaps;
    gaps.AddGaps(N(2), N(4));
    gaps.now += 30;
    EXPECT_EQ(gaps.GapRangesToReportBefore(3), (Ranges{{2, 3}}));
    EXPECT_TRUE(gaps.GapRangesToReportBefore(3).empty());
    gaps.now += 270;
    EXPECT_EQ(gaps.GapRangesToReport(), (Ranges{{4, 4}})) << "4 was not stamped";
    EXPECT_TRUE(gaps.GapRangesToReportBefore(1).empty());
}

TEST(CPacketGaps, RemovingSplitsARunAndTheLowestLeftIsTheFirstGap)
{
    ClockedGaps gaps;
    gaps.AddGaps(N(10), N(20));
    for (const uint32_t number : {15u, 10u, 20u})
        EXPECT_TRUE(gaps.RemoveGap(number));
    EXPECT_FALSE(gaps.RemoveGap(15));
    EXPECT_EQ(gaps.FirstGap(), N(11));
    gaps.now += 300;
    EXPECT_EQ(gaps.GapRangesToReport(), (Ranges{{11, 14}, {16, 19}}));

    ClockedGaps none;
    none.AddGaps({8, true}, N(9));
    EXPECT_EQ(none.FirstGap(), (UdpPacketNumber{8, true}));
    EXPECT_TRUE(none.RemoveGap(8));
    EXPECT_EQ(none.FirstGap(), N(9));
}

TEST(CPacketGaps, AJumpFarAheadIsOneRunWithinTheWindowAndRefusedBeyondIt)
{
    ClockedGaps gaps;
    gaps.AddGaps(N(100), N(100 + CPacketGaps::kGapWindow - 1));
    EXPECT_EQ(gaps.GetRunCount(), 1u);
    for (const uint32_t last : {100 + CPacketGaps::kGapWindow, 100 + 0x7FFFFFFEu})
        EXPECT_THROW(gaps.AddGaps(N(100), N(last)), rdasiolib::CPacketGapsException) << last;
    EXPECT_EQ(gaps.GetRunCount(), 1u) << "a refused range records nothing";
    gaps.now += 300;
    EXPECT_EQ(gaps.GapRangesToReport(), (Ranges{{100, 100 + CPacketGaps::kGapWindow - 1}}));
}

TEST(CPacketGaps, AFewDueRunsAmongManyRecentOnesAreFoundInOrderJoinedAndCutAtTheLimit)
{
    ClockedGaps gaps;
    gaps.AddGaps(N(400), N(410));
    gaps.AddGaps(N(50), N(50));
    gaps.AddGaps(N(10), N(11));
    gaps.AddGaps(N(12), N(12));
    gaps.now += 20;
    for (uint32_t n = 1000; n < 1200; n += 2)
        gaps.AddGaps(N(n), N(n));
    gaps.now += 10;
    EXPECT_EQ(gaps.GapRangesToReportBefore(405), (Ranges{{10, 12}, {50, 50}, {400, 405}}));
    gaps.now += 270;
    EXPECT_EQ(gaps.GapRangesToReport(), (Ranges{{406, 410}})) << "the part beyond the limit kept its time";
    gaps.now += 20;
    const Ranges recent = gaps.GapRangesToReport();
    ASSERT_EQ(recent.size(), 100u);
    EXPECT_EQ(recent.front(), (Ranges::value_type{1000, 1000}));
    EXPECT_EQ(recent.back(), (Ranges::value_type{1198, 1198}));
}

// Bounded, a report takes the runs asked for longest ago, so each run has its turn.
TEST(CPacketGaps, ABoundedReportTakesTheRunsAskedForLongestAgoInTurn)
{
    ClockedGaps gaps;
    for (uint32_t n = 2; n <= 12; n += 2)
        gaps.AddGaps(N(n), N(n));
    gaps.now += 300;
    EXPECT_EQ(gaps.GapRangesToReport(2), (Ranges{{2, 2}, {4, 4}}));
    gaps.now += 1;
    EXPECT_EQ(gaps.GapRangesToReport(2), (Ranges{{6, 6}, {8, 8}}));
    gaps.now += 300;
    EXPECT_EQ(gaps.GapRangesToReport(3), (Ranges{{2, 2}, {10, 10}, {12, 12}}));
    EXPECT_EQ(gaps.GapRangesToReportBefore(12, 2), (Ranges{{4, 4}, {6, 6}}));
    EXPECT_TRUE(gaps.GapRangesToReport(0).empty());
}

// A run is given up by its age since it was found missing, however often it was split, joined or
// asked for; it stays recorded and can still be filled.
TEST(CPacketGaps, ARunMissingLongerThanTheBoundIsAskedForNoMore)
{
    ClockedGaps gaps;
    gaps.AddGaps(N(2), N(4));
    gaps.now += 5000;
    gaps.AddGaps(N(6), N(6));
    EXPECT_TRUE(gaps.RemoveGap(3));
    gaps.now += CPacketGaps::kGiveUpAge - 5000;
    EXPECT_EQ(gaps.GapRangesToReport(), (Ranges{{2, 2}, {4, 4}, {6, 6}}));
    gaps.now += 301;
    EXPECT_EQ(gaps.GapRangesToReport(), (Ranges{{6, 6}}));
    EXPECT_EQ(gaps.GetGivenUpCount(), 2u);
    gaps.now += 300;
    EXPECT_EQ(gaps.GapRangesToReportBefore(10), (Ranges{{6, 6}}));
    EXPECT_EQ(gaps.FirstGap(), N(2));
    EXPECT_TRUE(gaps.RemoveGap(2));
    EXPECT_TRUE(gaps.RemoveGap(4));
    gaps.now += CPacketGaps::kGiveUpAge;
    EXPECT_TRUE(gaps.GapRangesToReport().empty());
    EXPECT_TRUE(gaps.RemoveGap(6));
    EXPECT_FALSE(gaps.HasGaps());
}

TEST(CPacketGaps, MoreRunsThanAPartnerCanHaveInFlightAreRefusedWhole)
{
    ClockedGaps gaps;
    for (uint32_t i = 0; i < CPacketGaps::kMaxRuns; ++i)
        gaps.AddGaps(N(2 * i), N(2 * i));
    // 1..3 lies over held numbers, yet 1 and 3 would be runs of their own.
    EXPECT_THROW(gaps.AddGaps(N(1), N(3)), rdasiolib::CPacketGapsException);
    EXPECT_THROW(gaps.AddGaps(N(2 * CPacketGaps::kMaxRuns), N(2 * CPacketGaps::kMaxRuns)),
                 rdasiolib::CPacketGapsException);
    EXPECT_EQ(gaps.GetRunCount(), CPacketGaps::kMaxRuns);
    EXPECT_FALSE(gaps.RemoveGap(1)) << "a refused range records nothing";
    gaps.AddGaps(N(2), N(2));
    EXPECT_EQ(gaps.GetRunCount(), CPacketGaps::kMaxRuns) << "numbers already held cost nothing";

    ASSERT_TRUE(gaps.RemoveGap(0));
    gaps.AddGaps(N(2 * CPacketGaps::kMaxRuns), N(2 * CPacketGaps::kMaxRuns + 5));
    EXPECT_EQ(gaps.GetRunCount(), CPacketGaps::kMaxRuns);
    gaps.now += 300;
    const Ranges due = gaps.GapRangesToReport();
    ASSERT_EQ(due.size(), CPacketGaps::kMaxRuns);
    EXPECT_EQ(due.front(), (Ranges::value_type{2, 2}));
    EXPECT_EQ(due.back(), (Ranges::value_type{2 * CPacketGaps::kMaxRuns, 2 * CPacketGaps::kMaxRuns + 5}));
}

} // namespace
