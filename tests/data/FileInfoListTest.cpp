/*
 * Checks the binary file list in both directions: groups are built into blocks whose bytes are
 * compared at fixed offsets, and blocks are read back into groups. Long records carry an
 * identifier, a marker and a name, while short ones begin at the attributes and hold a whole path.
 * The reader yields an empty optional for a block it refuses, so tests assert on the result before
 * they dereference it. The last tests cover names too long for their length field and blocks
 * damaged in one place each.
 */
#include "data/FileInfoList.h"

#include "support/FileInfoBlock.h"

#include <gtest/gtest.h>

#include <functional>

namespace fileinfolisttest {
namespace {

namespace dt = rddatatransceiver;
using dt::LegacyFileInfo;
using dt::LegacyFileInfoGroup;
using dt::LegacyFileTime;

// Passes the real buffer size, which the reader can hold against the length the block states in
// its first four bytes.
std::optional<LegacyFileInfoGroup> Read(const std::vector<uint8_t>& block)
{
    return dt::ReadFileInfoList(block.data(), block.size());
}

// Puts the number together byte by byte, lowest first, so neither alignment nor the host's byte
// order matters. The four bytes from `at` on must lie inside the block.
uint32_t U32(const std::vector<uint8_t>& block, size_t at)
{
    return uint32_t(block[at]) | uint32_t(block[at + 1]) << 8 | uint32_t(block[at + 2]) << 16 |
           uint32_t(block[at + 3]) << 24;
}

// Overwrites four existing bytes, lowest first, and never grows the block: SetU32(b, 0, 10) leaves
// 10, 0, 0, 0 at its start. A case that changes the size therefore resizes first and sets the
// length afterwards.
void SetU32(std::vector<uint8_t>& block, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        block[at + i] = uint8_t(value >> (8 * i));
}

// Only year and second vary, so the two times of one record can be told apart, and the first and
// last parts of each are pinned to their offsets.
LegacyFileTime Time(uint16_t year, uint8_t second)
{
    LegacyFileTime time;
    time.year = year;
    time.month = 2;
    time.day = 3;
    time.hour = 4;
    time.minute = 5;
    time.second = second;
    return time;
}

TEST(FileInfoList, EmptyGroupsAreTheirHeader)
{
    // Kind 3 carries the group name, an empty one being its terminator alone.
    const std::vector<uint8_t> longBlock = dt::BuildFileInfoList({}, true);
    // Read in order: total length 16, kind 3, record count 0, a two-byte name length of 2, and the
    // two-byte terminator. That is the 14-byte header plus 2.
    EXPECT_EQ(longBlock, (std::vector<uint8_t>{16, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
    const std::vector<uint8_t> shortBlock = dt::BuildFileInfoList({}, false);
    // Kind 2 has no group name, so its length is 0 and not even a terminator follows the 14 bytes.
    EXPECT_EQ(shortBlock, (std::vector<uint8_t>{14, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(Read(longBlock));
    EXPECT_TRUE(Read(longBlock)->IsEmpty());
    ASSERT_TRUE(Read(shortBlock));
}

TEST(FileInfoList, LongRecordsCarryIdMarkerTimesAndNameAtTheirOffsets)
{
    LegacyFileInfoGroup group;
    group.SetText(L"Jo");
    group.Add(LegacyFileInfo(0x01020304, "a\xc3\xa9", "", 0x1122334455667788ull, 0, Time(2020, 7), Time(2021, 8)));
    group.Add(LegacyFileInfo(9, "", "", 0, LegacyFileInfo::kDirectoryAttribute, {}, {}));
    const std::vector<uint8_t> block = dt::BuildFileInfoList(group, true);
    // Header, group name "Jo" (6 bytes), then records of 35 + 6 ("aé" and terminator) and 35 + 2.
    ASSERT_EQ(block.size(), 14u + 6 + 35 + 6 + 35 + 2);
    EXPECT_EQ(U32(block, 0), block.size());
    EXPECT_EQ(U32(block, 8), 2u);
    EXPECT_EQ(block[12], 6);
    // The first record starts after the 14-byte header and the 6 bytes of "Jo" with its
    // terminator.
    const size_t r = 20;
    EXPECT_EQ(U32(block, r), 0x01020304u);
    EXPECT_EQ(block[r + 4], 1) << "marker";
    EXPECT_EQ(block[r + 6], 0) << "attributes";
    // Each time takes 8 bytes: creation begins at 7, last write at 15, and the permissions follow
    // at 23.
    EXPECT_EQ(block[r + 7] | block[r + 8] << 8, 2020) << "creation year";
    EXPECT_EQ(block[r + 13], 7) << "creation second";
    EXPECT_EQ(block[r + 15] | block[r + 16] << 8, 2021) << "last write year";
    EXPECT_EQ(block[r + 23] | block[r + 24] << 8, 0777) << "a received record's permissions";
    // The size fills bytes 25 to 32 with the lowest byte first, so 0x1122334455667788 starts with
    // 0x88 and ends with 0x11.
    EXPECT_EQ(block[r + 25], 0x88);
    EXPECT_EQ(block[r + 32], 0x11);
    EXPECT_EQ(block[r + 33], 6) << "name length with terminator";
    // The two UTF-8 bytes c3 a9 become the single 16-bit unit 0x00e9, so two characters and the
    // terminator make 6 bytes.
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + r + 35, block.begin() + r + 41),
              (std::vector<uint8_t>{'a', 0, 0xe9, 0, 0, 0}));
    const size_t folder = r + 41;
    EXPECT_EQ(block[folder + 6], 0x10);
    EXPECT_EQ(block[folder + 33], 2) << "an empty name is its terminator";

    const auto read = Read(block);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetText(), L"Jo");
    ASSERT_EQ(read->Size(), 2u);
    const LegacyFileInfo& file = read->At(0);
    EXPECT_EQ(file.GetID(), 0x01020304u);
    EXPECT_EQ(file.GetName(), L"a\u00e9");
    EXPECT_EQ(file.GetSize(), 0x1122334455667788ull);
    EXPECT_EQ(file.GetCreationTime(), Time(2020, 7));
    EXPECT_EQ(file.GetLastWriteTime(), Time(2021, 8));
    EXPECT_EQ(file.GetPermissions(), 0777);
    EXPECT_TRUE(read->At(1).IsDirectory());
    EXPECT_EQ(read->At(1).GetSize(), 0u);
}

TEST(FileInfoList, ShortRecordsHaveNoIdAndSplitTheirNameAtTheLastBackslash)
{
    const std::vector<uint8_t> block = rdtest::FileInfoBlock({{5, 0, 3, L"C:\\dir\\b.txt"}}, false);
    // A short record's fixed part is 29 bytes, the long one's 35 less the 6 before the attributes.
    // The path has 12 characters, and with the terminator 13 * 2 = 26 bytes.
    ASSERT_EQ(block.size(), 14u + 29 + 26);
    EXPECT_EQ(block[14 + 27], 26) << "the name's length sits after attributes, times, permissions and size";
    const auto read = Read(block);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->Size(), 1u);
    EXPECT_EQ(read->At(0).GetID(), 0u);
    EXPECT_EQ(read->At(0).GetName(), L"b.txt");
    EXPECT_EQ(read->At(0).GetPath(), L"C:\\dir");
    EXPECT_EQ(read->At(0).GetSize(), 3u);
}

TEST(FileInfoList, NamesBeyondTheLengthFieldAreNotWritten)
{
    LegacyFileInfoGroup group;
    group.Add(LegacyFileInfo(1, std::string(32766, 'x'), "", 0, 0, {}, {}));
    EXPECT_FALSE(dt::BuildFileInfoList(group, true).empty()) << "65532 bytes and the terminator fit";
    // 32767 characters and the terminator need 65536 bytes, one more than a 16-bit length can
    // hold. The first record still fits, yet the whole block is refused rather than written
    // without the second.
    group.Add(LegacyFileInfo(2, std::string(32767, 'x'), "", 0, 0, {}, {}));
    EXPECT_TRUE(dt::BuildFileInfoList(group, true).empty());

    // Nor does the writer pass the block it is given.
    LegacyFileInfoGroup one;
    one.Add(LegacyFileInfo(1, "abc", "", 0, 0, {}, {}));
    // Header, fixed part, "abc" with terminator and the empty group name's terminator add up to 59
    // bytes; the buffer is one byte short.
    std::vector<uint8_t> block(14 + 35 + 8 + 2 - 1, 0);
    EXPECT_FALSE(dt::WriteFileInfoList(block.data(), block.size(), one, dt::fileinfolist::kLongRecords));
}

TEST(FileInfoList, MalformedBlocksAreRefused)
{
    const std::vector<uint8_t> good = rdtest::FileInfoBlock({{7, 0, 5, L"a.txt"}});
    ASSERT_TRUE(Read(good));
    // Skips the header and the empty group name's terminator, then goes 33 bytes into the record.
    // The low byte there is 12 for "a.txt", so 11 is odd and 200 runs past the end.
    const size_t nameLength = dt::fileinfolist::kHeaderSize + 2 + 33;
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
    } cases[] = {
        {"length one more", [](auto& b) { SetU32(b, 0, uint32_t(b.size() + 1)); }},
        {"kind 4", [](auto& b) { SetU32(b, 4, 4); }},
        {"one record more", [](auto& b) { SetU32(b, 8, 2); }},
        {"count past the block", [](auto& b) { SetU32(b, 8, 0xffffffff); }},
        {"unterminated name", [&](auto& b) { b[b.size() - 1] = 'x'; }},
        {"odd name length", [&](auto& b) { b[nameLength] = 11; }},
        {"name past the end", [&](auto& b) { b[nameLength] = 200; }},
        {"group name past the end", [&](auto& b) { b[12] = 0xff; }},
        {"trailing byte",
         [](auto& b) {
             // The stated length is raised along with the size, so the refusal has to come from
             // the byte that no record accounts for.
             b.push_back(0);
             SetU32(b, 0, uint32_t(b.size()));
         }},
        {"header cut",
         [](auto& b) {
             // Ten bytes end inside the record count at 8 to 11. The length is made to agree,
             // which leaves the short header as the only fault.
             b.resize(10);
             SetU32(b, 0, 10);
         }},
    };
    for (const auto& c : cases) {
        // Starting from a fresh copy keeps the damage of one case out of the next.
        std::vector<uint8_t> block = good;
        c.change(block);
        EXPECT_FALSE(Read(block)) << c.what;
    }
}

} // namespace
} // namespace fileinfolisttest
