// The recorder's block buffer: it grows past its capacity with the bytes intact and keeps its
// storage when emptied, so a recording's blocks reuse one allocation.
#include "screen/CDataBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace cdatabuffertest {
namespace {

TEST(CDataBufferTest, GrowsWithTheBytesIntactAndKeepsItsStorageWhenEmptied)
{
    rdgui::CDataBuffer buffer;
    EXPECT_TRUE(buffer.Reset(0));
    EXPECT_EQ(buffer.GetData(), nullptr);
    std::vector<uint8_t> bytes(150000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    ASSERT_TRUE(buffer.Append(bytes.data(), 1000));
    EXPECT_EQ(buffer.GetCapacity(), 1000u + rdgui::CDataBuffer::kGrowthReserve);
    ASSERT_TRUE(buffer.Append(bytes.data() + 1000, uint32_t(bytes.size() - 1000)));
    EXPECT_EQ(buffer.GetCapacity(), 149000u + 103400u + rdgui::CDataBuffer::kGrowthReserve);
    ASSERT_EQ(buffer.GetSize(), bytes.size());
    EXPECT_EQ(std::memcmp(buffer.GetData(), bytes.data(), bytes.size()), 0);

    const uint8_t* storage = buffer.GetData();
    EXPECT_TRUE(buffer.Reset(0));
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetData(), storage);
    ASSERT_TRUE(buffer.Append(bytes.data(), 3));
    EXPECT_EQ(buffer.ByteAt(2), bytes[2]);
    buffer.Release();
    EXPECT_EQ(buffer.GetCapacity(), 0u);
    EXPECT_EQ(buffer.GetData(), nullptr);
}

} // namespace
} // namespace cdatabuffertest
