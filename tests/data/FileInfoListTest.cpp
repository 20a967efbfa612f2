#include "data/FileInfoList.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fileinfolisttest {
namespace {

using rddatatransceiver::FileInfoList;
using rddatatransceiver::FileInfoRecord;

std::optional<FileInfoList> Read(const std::vector<uint8_t>& block)
{
    return FileInfoList::Read(block.data(), block.size());
}

void SetU32(std::vector<uint8_t>& block, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        block[at + i] = uint8_t(value >> (8 * i));
}

TEST(FileInfoList, RecordsReadBackAsWritten)
{
    FileInfoList list;
    list.groupName = L"group";
    list.records = {{7, 0, 5, L"a.txt"}, {9, FileInfoRecord::kDirectory, 0, L"folder"}, {11, 0, 1ull << 40, L"\u00e9"}};
    const auto read = Read(list.Write());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->groupName, L"group");
    EXPECT_EQ(read->records, list.records);

    // Short records carry no ID and a name that may hold a Windows path.
    FileInfoList shortList;
    shortList.kind = FileInfoList::kShortRecords;
    shortList.records = {{0, 0, 3, L"C:\\dir\\b.txt"}};
    const std::vector<uint8_t> block = shortList.Write();
    EXPECT_EQ(block.size(), 14u + 29 + 26);
    const auto shortRead = Read(block);
    ASSERT_TRUE(shortRead);
    EXPECT_EQ(shortRead->records, (std::vector<FileInfoRecord>{{0, 0, 3, L"b.txt"}}));

    // An empty long group is its header and a terminator for the name.
    EXPECT_EQ(FileInfoList{}.Write().size(), 16u);
}

TEST(FileInfoList, MalformedBlocksAreRefused)
{
    FileInfoList list;
    list.records = {{7, 0, 5, L"a.txt"}};
    const std::vector<uint8_t> good = list.Write();
    ASSERT_TRUE(Read(good));
    const size_t nameLength = FileInfoList::kHeaderSize + 2 + 33; // the record's name length, after an empty group name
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
        {"trailing byte",
         [](auto& b) {
             b.push_back(0);
             SetU32(b, 0, uint32_t(b.size()));
         }},
        {"header cut",
         [](auto& b) {
             b.resize(10);
             SetU32(b, 0, 10);
         }},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> block = good;
        c.change(block);
        EXPECT_FALSE(Read(block)) << c.what;
    }
}

} // namespace
} // namespace fileinfolisttest
