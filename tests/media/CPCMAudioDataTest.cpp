#include "media/audio/CPCMAudioData.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using rdmultimedia::CPCMAudioData;

std::vector<int16_t> Ramp(uint32_t count, int16_t first)
{
    std::vector<int16_t> samples(count);
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

std::vector<int16_t> ReadAll(CPCMAudioData& ring, uint32_t count)
{
    std::vector<int16_t> out(count);
    out.resize(ring.Read(out.data(), count));
    return out;
}

TEST(CPCMAudioDataTest, HoldsExactlyAQuarterOfASecond)
{
    EXPECT_EQ(CPCMAudioData(1, 16000).GetCapacity(), 4000u);
    EXPECT_EQ(CPCMAudioData(2, 48000).GetCapacity(), 24000u);

    CPCMAudioData ring(1, 16000);
    EXPECT_EQ(ring.GetAvailable(), 0u);
    const auto full = Ramp(4000, 0);
    ring.Write(full.data(), 4000);
    EXPECT_EQ(ring.GetAvailable(), 4000u);
    // One sample more than the ring holds is refused whole.
    const auto tooLong = Ramp(4001, 7);
    ring.Write(tooLong.data(), 4001);
    EXPECT_EQ(ring.GetAvailable(), 4000u);
    EXPECT_EQ(ReadAll(ring, 4000), full);
    EXPECT_EQ(ring.GetAvailable(), 0u);
}

TEST(CPCMAudioDataTest, AFullRingDropsItsOldestSamples)
{
    CPCMAudioData ring(1, 16000);
    const auto first = Ramp(4000, 0);
    ring.Write(first.data(), 4000);
    const auto more = Ramp(100, 4000);
    ring.Write(more.data(), 100);
    EXPECT_EQ(ring.GetAvailable(), 4000u);
    EXPECT_EQ(ReadAll(ring, 4000), Ramp(4000, 100));
}

TEST(CPCMAudioDataTest, WrapsAroundTheEndInBothDirections)
{
    CPCMAudioData ring(1, 16000);
    std::vector<int16_t> expected;
    int16_t next = 0;
    // Blocks of sizes that meet the end of the storage exactly and in the middle of a block.
    for (uint32_t size : {1000u, 3000u, 700u, 2500u, 4000u, 1u, 3999u}) {
        const auto block = Ramp(size, next);
        next = int16_t(next + size);
        ring.Write(block.data(), size);
        EXPECT_EQ(ReadAll(ring, size), block) << size;
    }
    // A short read takes what there is.
    const auto block = Ramp(300, 5);
    ring.Write(block.data(), 300);
    EXPECT_EQ(ReadAll(ring, 500), block);
    EXPECT_EQ(ring.GetAvailable(), 0u);
}

TEST(CPCMAudioDataTest, CountsTheTimeStampBackBySamples)
{
    CPCMAudioData ring(1, 16000);
    const auto block = Ramp(8000, 0);
    // The stamp is taken also when the write is refused.
    ring.WriteWithTimeStamp(block.data(), 8000, 10000);
    EXPECT_EQ(ring.GetAvailable(), 0u);
    EXPECT_EQ(ring.GetTimeStampBefore(1600), 9900u);
    EXPECT_EQ(ring.GetTimeStampBefore(0), 10000u);
    CPCMAudioData slow(1, 999);
    slow.WriteWithTimeStamp(block.data(), 10, 500);
    EXPECT_EQ(slow.GetTimeStampBefore(100), 500u);
}

} // namespace
