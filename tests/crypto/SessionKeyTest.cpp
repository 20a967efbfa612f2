#include "crypto/BlockChecksum.h"
#include "crypto/SessionKey.h"
#include "support/BitwiseBlockChecksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using rdhelper::SessionKey;

std::vector<uint8_t> SessionBytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

const SessionKey FipsKey = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                            0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

TEST(SessionKeyTest, FirstBlockUnderTheZeroIvIsPlainAes)
{
    // FIPS-197 appendix C.1: with an all-zero IV the first CBC block is the AES block itself.
    std::vector<uint8_t> block = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::vector<uint8_t> expected = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                           0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    ASSERT_TRUE(rdhelper::EncryptWithSessionKey(block.data(), 16, FipsKey));
    EXPECT_EQ(block, expected);
    ASSERT_TRUE(rdhelper::DecryptWithSessionKey(block.data(), 16, FipsKey));
    EXPECT_EQ(block[15], 0xff);
}

TEST(SessionKeyTest, EveryCallStartsItsOwnChain)
{
    std::vector<uint8_t> whole(48, 0x5a);
    std::vector<uint8_t> again = whole;
    ASSERT_TRUE(rdhelper::EncryptChunkAES(whole.data(), 48, std::make_shared<SessionKey>(FipsKey)));
    ASSERT_TRUE(rdhelper::EncryptWithSessionKey(again.data(), 48, FipsKey));
    EXPECT_EQ(whole, again);
    EXPECT_NE(std::vector<uint8_t>(whole.begin(), whole.begin() + 16), std::vector<uint8_t>(whole.begin() + 16, whole.begin() + 32));
    ASSERT_TRUE(rdhelper::DecryptWithSessionKey(whole.data(), 48, FipsKey));
    EXPECT_EQ(whole, std::vector<uint8_t>(48, 0x5a));
}

TEST(SessionKeyTest, PartialBlocksAndMissingKeysAreRefusedUntouched)
{
    std::vector<uint8_t> data(17, 1);
    EXPECT_FALSE(rdhelper::EncryptWithSessionKey(data.data(), 17, FipsKey));
    EXPECT_FALSE(rdhelper::DecryptWithSessionKey(data.data(), 17, FipsKey));
    EXPECT_FALSE(rdhelper::EncryptChunkAES(data.data(), 16, nullptr));
    EXPECT_EQ(data, std::vector<uint8_t>(17, 1));
    EXPECT_TRUE(rdhelper::EncryptWithSessionKey(nullptr, 0, FipsKey));
}

TEST(SessionKeyTest, KeysAreSixteenFreshBytes)
{
    const auto a = rdhelper::CreateSessionKey();
    const auto b = rdhelper::CreateSessionKey();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(rdhelper::GetSessionKeySize(), 16u);
    EXPECT_EQ(rdhelper::MakeSessionKey(FipsKey.data(), 15), nullptr);
    ASSERT_NE(rdhelper::MakeSessionKey(FipsKey.data(), 16), nullptr);
    EXPECT_EQ(*rdhelper::MakeSessionKey(FipsKey.data(), 16), FipsKey);
}

TEST(SessionKeyTest, RoundUpToBlockSize)
{
    const std::vector<std::pair<uint64_t, uint64_t>> cases = {
        {0, 0}, {1, 16}, {16, 16}, {17, 32}, {31744, 31744}, {0xFFFFFFFFu, 0x100000000u}};
    for (const auto& [length, rounded] : cases)
        EXPECT_EQ(rdhelper::RoundUpToBlockSize(length), rounded) << length;
}

TEST(BlockChecksumTest, BlockChecksumIsCrc32cWithoutInversionsAndCrc32IsZlibs)
{
    struct Row {
        std::string text;
        uint32_t block;
        uint32_t crc32;
    };
    // The usual CRC-32C of "123456789", with both inversions, would be 0xE3069283.
    const std::vector<Row> rows = {
        {"123456789", 0x58E3FA20u, 0xCBF43926u},
        {"abc", 0x562F9CCDu, 0x352441C2u},
        {std::string(32, '\xff'), 0xE8399DE9u, 0xFF6CAB0Bu},
        {std::string(32, '\0'), 0u, 0x190A55ADu},
    };
    for (const Row& row : rows) {
        const auto bytes = SessionBytes(row.text);
        EXPECT_EQ(rdhelper::ComputeBlockChecksum(bytes.data(), uint32_t(bytes.size())), row.block) << row.text;
        EXPECT_EQ(rdhelper::ComputeCrc32(bytes.data(), uint32_t(bytes.size())), row.crc32) << row.text;
    }
    EXPECT_EQ(rdhelper::ComputeBlockChecksum(nullptr, 0), 0u);
    EXPECT_EQ(rdhelper::ComputeCrc32(nullptr, 0), 0u);
}

TEST(BlockChecksumTest, EveryLengthAndAlignmentMatchesTheBitwiseDefinition)
{
    std::vector<uint8_t> bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 131 + 7);
    for (std::size_t offset = 0; offset < 8; ++offset)
        for (std::size_t length = 0; offset + length <= bytes.size(); ++length)
            ASSERT_EQ(rdhelper::ComputeBlockChecksum(bytes.data() + offset, uint32_t(length)),
                      rdtest::BitwiseBlockChecksum(bytes.data() + offset, length))
                << offset << "+" << length;
    for (std::size_t length = 0; length < bytes.size(); ++length)
        ASSERT_EQ(rdhelper::ComputeBlockChecksumPortable(bytes.data() + 1, uint32_t(length)),
                  rdtest::BitwiseBlockChecksum(bytes.data() + 1, length))
            << length;
}

TEST(BlockChecksumTest, ByteSumCountsBytesAsUnsigned)
{
    const auto check = SessionBytes("123456789");
    EXPECT_EQ(rdhelper::ComputeByteSum(check.data(), 9), 9 * '0' + 45);
    const std::vector<uint8_t> high(3, 0xff);
    EXPECT_EQ(rdhelper::ComputeByteSum(high.data(), 3), 765);
    EXPECT_EQ(rdhelper::ComputeByteSum(nullptr, 0), 0);
}

} // namespace
