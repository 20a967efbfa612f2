#include "core/RandomInRange.h"

#include <gtest/gtest.h>

#include <set>

using namespace rdhelper;

TEST(RandomInRange, StaysInTheRangeAndReachesBothEnds)
{
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(RandomInRange(5, 5), 5u);
    EXPECT_EQ(RandomInRange(0xFFFFFFFF, 0xFFFFFFFF), 0xFFFFFFFFu);

    std::set<uint32_t> seen;
    for (int i = 0; i < 200; ++i) {
        const uint32_t value = RandomInRange(7, 10);
        ASSERT_GE(value, 7u);
        ASSERT_LE(value, 10u);
        seen.insert(value);
    }
    EXPECT_EQ(seen, (std::set<uint32_t>{7, 8, 9, 10})) << "200 draws miss a value with odds below 1e-24";
}
