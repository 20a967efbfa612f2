// The client's file helpers: the CRC of a stretch of a file and where it leaves the position, the
// file-information record byte for byte, file times past 2038, size texts of 64-bit sizes, path
// texts, folder sizes, deleting, appending to a log file, and what the desktop's opener is given.
#include "session/CFileHandle.h"
#include "session/CFileManager.h"
#include "session/HelperFuncs.h"

#include "support/FakeURLOpener.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <list>
#include <string>
#include <vector>

namespace cfilemanagertest {
namespace {

namespace fs = std::filesystem;
using rdclientbase::CFileHandle;
using rdclientbase::CFileManager;
using rdclientbase::WIN32_FIND_DATAW;

constexpr uint32_t kCheckValue = 0xCBF43926; // CRC-32 of "123456789"

fs::path MakeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

uint32_t ZlibCrc(const std::string& bytes)
{
    return uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

class CFileManagerTest : public ::testing::Test {
protected:
    rdtest::LogCapture log;
    rdtest::ScratchFolder scratch;
};

TEST_F(CFileManagerTest, CrcOfAStretchLeavesThePositionWhereItWas)
{
    const fs::path file = MakeFile(scratch.Path() / "digits", "123456789");
    CFileHandle handle;
    ASSERT_TRUE(handle.Open(file.string(), std::ios_base::in));
    EXPECT_EQ(handle.CRC32(9), kCheckValue);
    EXPECT_EQ(handle.GetPosition(), 0);
    // Length 0 is the whole file from position 0 ...
    EXPECT_EQ(handle.CRC32(0), kCheckValue);
    EXPECT_EQ(handle.CRC32(4), ZlibCrc("1234"));

    // ... and the rest of it from a later position, not as many bytes as the whole file.
    EXPECT_EQ(handle.Seek(3, CFileHandle::Begin), 3);
    EXPECT_EQ(handle.CRC32(0), ZlibCrc("456789"));
    EXPECT_EQ(handle.GetPosition(), 3);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CRC32(): trying to read"), 0);

    // Asking for more than there is: logged, and the CRC is that of the bytes that were read.
    EXPECT_EQ(handle.CRC32(100), ZlibCrc("456789"));
    EXPECT_EQ(handle.GetPosition(), 3);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CRC32(): trying to read 100 bytes, but only 6 read"), 1);
}

TEST_F(CFileManagerTest, CrcAcrossChunksMatchesTheWholeBuffer)
{
    std::string bytes(3 * CFileHandle::kCrcChunkSize + 123, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 1000);
    CFileHandle handle;
    ASSERT_TRUE(handle.Open(MakeFile(scratch.Path() / "big", bytes).string(), std::ios_base::in));
    EXPECT_EQ(handle.CRC32(0), ZlibCrc(bytes));
    EXPECT_EQ(handle.GetLength(), int64_t(bytes.size()));
    EXPECT_EQ(handle.GetPosition(), 0);
}

TEST_F(CFileManagerTest, CrcUpdateMatchesZlibAtEveryLengthAndAlignment)
{
    // Around the folding path's block sizes (16 and 64 bytes), from every alignment, continuing
    // from a CRC of earlier bytes as well as from the start.
    std::vector<uint8_t> bytes(1 << 16);
    uint64_t state = 0x2545F4914F6CDD1Dull;
    for (uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = uint8_t(state);
    }
    const auto zlib = [&](uint32_t crc, std::size_t offset, std::size_t size) {
        return uint32_t(::crc32(crc, bytes.data() + offset, uInt(size)));
    };
    int mismatches = 0;
    for (std::size_t offset = 0; offset < 16; ++offset)
        for (std::size_t size = 0; size <= 300; ++size)
            for (uint32_t start : {0u, 0xCBF43926u, 0xFFFFFFFFu})
                mismatches += CFileHandle::UpdateCrc32(start, bytes.data() + offset, size) != zlib(start, offset, size);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(CFileHandle::UpdateCrc32(0, bytes.data() + 3, bytes.size() - 3), zlib(0, 3, bytes.size() - 3));
    EXPECT_EQ(CFileHandle::UpdateCrc32(0, "123456789", 9), kCheckValue);
}

TEST_F(CFileManagerTest, KeptCrcOfTheWholeFileFollowsItsChanges)
{
    const fs::path file = MakeFile(scratch.Path() / "kept", "123456789");
    CFileHandle handle;
    ASSERT_TRUE(handle.Open(file.string(), std::ios_base::in | std::ios_base::out | std::ios_base::binary));
    ASSERT_EQ(handle.CRC32(0), kCheckValue);
    EXPECT_EQ(handle.CRC32(9), kCheckValue);
    EXPECT_EQ(handle.CRC32(4), ZlibCrc("1234"));

    // Written through the handle: same length, other bytes.
    EXPECT_EQ(handle.Write("X", 1), 1);
    EXPECT_EQ(handle.SeekToBegin(), 0);
    EXPECT_EQ(handle.CRC32(0), ZlibCrc("X23456789"));

    // Grown by another writer.
    std::ofstream(file, std::ios::binary | std::ios::app) << "0";
    EXPECT_EQ(handle.CRC32(0), ZlibCrc("X234567890"));

    // Another file under the same handle.
    ASSERT_TRUE(handle.Open(MakeFile(scratch.Path() / "other", "abcdefghi").string(), std::ios_base::in));
    EXPECT_EQ(handle.CRC32(0), ZlibCrc("abcdefghi"));
}

TEST_F(CFileManagerTest, HandleReadsWritesAndSeeks)
{
    CFileHandle handle;
    EXPECT_FALSE(handle.Open((scratch.Path() / "missing").string(), std::ios_base::in));
    EXPECT_FALSE(handle.IsOpen());

    const fs::path file = scratch.Path() / "rw";
    ASSERT_TRUE(handle.Open(file.string(), std::ios_base::in | std::ios_base::out | std::ios_base::trunc));
    EXPECT_EQ(handle.GetPath(), file.string());
    EXPECT_EQ(handle.Write("hello world", 11), 11);
    EXPECT_EQ(handle.GetPosition(), 11);
    EXPECT_EQ(rdtest::LogFolder::ReadFile(file), "hello world"); // flushed at once
    EXPECT_EQ(handle.Seek(-5, CFileHandle::End), 6);
    char read[8] = {};
    EXPECT_EQ(handle.Read(read, 8), 5);
    EXPECT_STREQ(read, "world");
    EXPECT_EQ(handle.GetPosition(), 11);
    EXPECT_EQ(handle.SeekToBegin(), 0);

    handle.Close();
    EXPECT_EQ(handle.GetPath(), "");
    EXPECT_EQ(handle.GetPosition(), 0);
}

TEST_F(CFileManagerTest, FileTimesKeepSixtyFourBitSeconds)
{
    EXPECT_EQ(CFileManager::UnixTimeToFileTime(0), CFileManager::kFileTimeOfUnixEpoch);
    EXPECT_EQ(CFileManager::FileTimeToUnixTime(CFileManager::kFileTimeOfUnixEpoch), 0);
    // 1 January 2100: beyond a signed 32-bit second count.
    constexpr int64_t k2100 = 4102444800;
    EXPECT_EQ(CFileManager::UnixTimeToFileTime(k2100), 157469184000000000);
    EXPECT_EQ(CFileManager::FileTimeToUnixTime(CFileManager::UnixTimeToFileTime(k2100)), k2100);
    EXPECT_EQ(CFileManager::FileTimeToUnixTime(CFileManager::UnixTimeToFileTime(-86400)), -86400);

    const fs::path file = MakeFile(scratch.Path() / "late", "x");
    CFileManager::SetFileTime(file, k2100);
    EXPECT_EQ(CFileManager::GetFileTime(file), k2100);
    const WIN32_FIND_DATAW data = CFileManager::Get_WIN32_FIND_DATA(file);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, uint32_t(157469184000000000 >> 32));
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, uint32_t(157469184000000000));

    // A missing file: logged, and the time is now rather than 0.
    EXPECT_GT(CFileManager::GetFileTime(scratch.Path() / "missing"), 1700000000);
    CFileManager::SetFileTime(scratch.Path() / "missing", 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CFileManager::GetFileTime exception"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CFileManager::SetFileTime exception"), 1);
}

TEST_F(CFileManagerTest, FileTimesAtTheEndsOfTheRangeDoNotOverflow)
{
    // A partner's record may hold any 64 bits; a local file any 64-bit time.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(CFileManager::FileTimeToUnixTime(kMin), (kMin / 10 - CFileManager::kFileTimeOfUnixEpoch / 10) / 1000000);
    EXPECT_EQ(CFileManager::FileTimeToUnixTime(kMax), (kMax - CFileManager::kFileTimeOfUnixEpoch) / 10000000);
    EXPECT_EQ(CFileManager::UnixTimeToFileTime(kMax), kMax);
    EXPECT_EQ(CFileManager::UnixTimeToFileTime(kMin), kMin);
    for (const uint32_t high : {0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        WIN32_FIND_DATAW record;
        record.ftLastWriteTime = {0xFFFFFFFFu, high};
        static_cast<void>(CFileManager::FormatFileTime(record, CFileManager::LastWriteTime));
    }
    const WIN32_FIND_DATAW late = CFileManager::MakeFindData(L"late", false, false, false, 1, kMax);
    EXPECT_EQ(late.ftLastWriteTime.dwHighDateTime, 0x7FFFFFFFu);
}

TEST_F(CFileManagerTest, FindDataRecordLayout)
{
    const fs::path folder = scratch.Path() / "folder";
    fs::create_directory(folder);
    const WIN32_FIND_DATAW dir = CFileManager::Get_WIN32_FIND_DATA(folder);
    EXPECT_EQ(dir.dwFileAttributes, CFileManager::kAttributeDirectory);
    EXPECT_EQ(CFileManager::GetFindDataSize(dir), 0u);
    EXPECT_EQ(CFileManager::GetFindDataName(dir), L"folder");

    const WIN32_FIND_DATAW file = CFileManager::Get_WIN32_FIND_DATA(MakeFile(scratch.Path() / "f\u00fcnf", "12345"));
    EXPECT_EQ(file.dwFileAttributes, CFileManager::kAttributeNormal);
    EXPECT_EQ(CFileManager::GetFindDataSize(file), 5u);
    EXPECT_NE(file.ftLastWriteTime.dwHighDateTime, 0u);
    EXPECT_EQ(CFileManager::GetFindDataName(file), L"f\u00fcnf");
    // A name stored decomposed (u and a combining diaeresis) reaches the partner composed.
    const WIN32_FIND_DATAW decomposed =
        CFileManager::Get_WIN32_FIND_DATA(MakeFile(scratch.Path() / "zu\u0308ge", "1"));
    EXPECT_EQ(CFileManager::GetFindDataName(decomposed), L"z\u00fcge");
    EXPECT_NE(CFileManager::FormatFileTime(file, CFileManager::LastWriteTime), L"");
    EXPECT_EQ(CFileManager::FormatFileTime(file, 3), L"");

    // The bytes as the partner reads them: size halves at 28 and 32, UTF-16 name at 44.
    const WIN32_FIND_DATAW big = CFileManager::MakeFindData(L"a\U0001F600", false, false, true, 0x500000007ull, 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&big);
    EXPECT_EQ(bytes[28], 5);
    EXPECT_EQ(bytes[32], 7);
    EXPECT_EQ(bytes[36], 1); // home marker
    EXPECT_EQ(std::memcmp(bytes + 44, "a\0\x3d\xd8\x00\xde\0\0", 8), 0);
    EXPECT_EQ(big.ftLastWriteTime.dwLowDateTime | big.ftLastWriteTime.dwHighDateTime, 0u);
    EXPECT_EQ(CFileManager::MakeFindData(L"/", true, true, false, 0, 0).dwFileAttributes,
              CFileManager::kAttributeVolume);

    // A name longer than the record: cut, terminated, never half a surrogate pair.
    const std::wstring longName = std::wstring(258, L'n') + L"\U0001F600" + L"tail";
    const WIN32_FIND_DATAW cut = CFileManager::MakeFindData(longName, false, false, false, 0, 0);
    EXPECT_EQ(CFileManager::GetFindDataName(cut), std::wstring(258, L'n'));

    const std::vector<WIN32_FIND_DATAW> roots = CFileManager::GetRootItems(true);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(CFileManager::GetFindDataName(roots[0]), L"/");
    EXPECT_EQ(roots[1].dwFileAttributes, CFileManager::kAttributeDirectory);
    EXPECT_EQ(roots[1].dwReserved0, 1u);
    EXPECT_EQ(CFileManager::GetFindDataName(roots[1]).back(), L'/');
    EXPECT_EQ(CFileManager::GetRootItems(false).size(), 1u);
}

TEST_F(CFileManagerTest, SizeTexts)
{
    struct Case {
        uint64_t size;
        int32_t minimumUnit;
        int32_t digits;
        uint64_t divisor;
        bool oneDecimal;
        const wchar_t* text;
    };
    constexpr int32_t all = CFileManager::kAllDigits;
    constexpr uint64_t tebi = 1ull << 40;
    for (const Case& c : {
             Case{1536, 0, all, 1024, false, L"1.50 kB"},
             Case{1023, 0, all, 1024, false, L"1023 Bytes"},
             Case{1500, 0, all, 1000, true, L"1.5 kB"},
             Case{100, 3, all, 1024, false, L"0.00 MB"},
             Case{6 * 1024 * tebi, 0, all, 1024, false, L"6144.00 TB"},
             Case{123456789, 0, 2, 1000, true, L"120.0 MB"},
             Case{1999, 0, all, 1000, false, L"1.99 kB"}, // cut, not rounded
             Case{5, 0, all, 0, false, L""},
             // 64-bit numbers whole, where a 32-bit format would print their low half.
             Case{1ull << 36, 0, all, tebi, false, L"68719476736 Bytes"},
             Case{~0ull, 0, all, 1ull << 62, false, L"3.99 kB"},
             Case{~0ull, 0, all, 1024, true, L"16777215.9 TB"},
         })
        EXPECT_EQ(CFileManager::FormatSize(c.size, c.minimumUnit, c.digits, c.divisor, c.oneDecimal), c.text)
            << c.size << " / " << c.divisor;
}

TEST_F(CFileManagerTest, PathTexts)
{
    using P = fs::path;
    EXPECT_EQ(CFileManager::GetRelativePath("/a/b", "/a/b/c.txt"), P("/c.txt"));
    EXPECT_EQ(CFileManager::GetRelativePath("/a/b/", "/a/b/c.txt"), P("c.txt"));
    EXPECT_EQ(CFileManager::GetRelativePath("/x", "/a/x/c"), P());
    // A text prefix is not a folder: "/a/b" is not the base of "/a/bc/d".
    EXPECT_EQ(CFileManager::GetRelativePath("/a/b", "/a/bc/d"), P());
    EXPECT_EQ(CFileManager::GetRelativePath("/a/b", "/a/b"), P());

    EXPECT_EQ(CFileManager::GetFileName("/a/b/c.txt"), P("c.txt"));
    EXPECT_EQ(CFileManager::GetFileName("C:\\d\\e.txt"), P("e.txt"));
    EXPECT_EQ(CFileManager::GetFileName("plain"), P("plain"));
    EXPECT_EQ(CFileManager::GetFolder("/a/b/c.txt"), P("/a/b/"));
    EXPECT_EQ(CFileManager::GetFolder("plain"), P("plain"));

    EXPECT_TRUE(CFileManager::IsNetworkPath("//server/share"));
    EXPECT_TRUE(CFileManager::IsNetworkPath("\\\\server\\share"));
    EXPECT_FALSE(CFileManager::IsNetworkPath("/local"));
    P slashes("a\\b\\c");
    CFileManager::ToForwardSlashes(slashes);
    EXPECT_EQ(slashes, P("a/b/c"));
    EXPECT_EQ(CFileManager::CountPathElements("/a/b/c"), 4u);
}

TEST_F(CFileManagerTest, PathKindsSizesAndDeleting)
{
    const fs::path folder = scratch.Path() / "tree";
    fs::create_directories(folder / "sub/deeper");
    MakeFile(folder / "one", "1");
    MakeFile(folder / "sub/two", "22");
    MakeFile(folder / "sub/deeper/three", "333");
    fs::create_directory_symlink(folder, scratch.Path() / "link");

    EXPECT_EQ(CFileManager::GetPathKind(folder), CFileManager::PathKindDirectory);
    EXPECT_EQ(CFileManager::GetPathKind(scratch.Path() / "link"), CFileManager::PathKindDirectory);
    EXPECT_EQ(CFileManager::GetPathKind(folder / "one"), CFileManager::PathKindOther);
    EXPECT_EQ(CFileManager::GetPathKind(scratch.Path() / "missing"), CFileManager::PathKindOther);
    EXPECT_EQ(CFileManager::CheckReadable(folder / "one"), CFileManager::ReadableYes);
    EXPECT_EQ(CFileManager::CheckReadable(scratch.Path() / "missing"), CFileManager::ReadableMissing);
    EXPECT_EQ(CFileManager::GetFileSize(scratch.Path() / "missing"), 0u);

    EXPECT_EQ(CFileManager::GetDirectorySize(folder), 6u);
    EXPECT_EQ(CFileManager::GetDirectorySize(folder / "sub/"), 5u);
    EXPECT_EQ(CFileManager::GetDirectorySize(folder / "one"), 1u);
    EXPECT_EQ(CFileManager::GetDirectorySize(folder.string() + "/sub/./"), 0u);
    EXPECT_EQ(CFileManager::GetDirectorySize(folder.string() + "/sub/../"), 0u);
    EXPECT_EQ(CFileManager::GetDirectorySize(""), 0u);
    // A folder whose path text is 260 characters long is not followed.
    const std::string base = folder.string() + "/";
    const fs::path longFolder = base + std::string(260 - base.size(), 'L');
    fs::create_directory(longFolder);
    MakeFile(longFolder / "x", "x");
    EXPECT_EQ(CFileManager::GetDirectorySize(longFolder), 0u);

    std::list<fs::path> paths = {folder / "sub", scratch.Path() / "missing", folder / "one"};
    EXPECT_FALSE(CFileManager::DeleteFiles(paths));
    EXPECT_EQ(paths, (std::list<fs::path>{folder / "sub", folder / "one"}));
    EXPECT_FALSE(fs::exists(folder / "sub"));
    EXPECT_FALSE(fs::exists(folder / "one"));
    paths = {longFolder};
    EXPECT_TRUE(CFileManager::DeleteFiles(paths));
}

TEST_F(CFileManagerTest, AFolderSizeDoesNotFollowLinksToFolders)
{
    // Two links back to the folder itself made the walk branch at every level down to the path
    // limit; one already counted the file once a level.
    const fs::path folder = scratch.Path() / "tree";
    fs::create_directories(folder);
    MakeFile(folder / "ten", "0123456789");
    fs::create_directory_symlink(".", folder / "l");
    EXPECT_EQ(CFileManager::GetDirectorySize(folder), 10u);
    fs::create_directory_symlink(".", folder / "m");
    EXPECT_EQ(CFileManager::GetDirectorySize(folder), 10u);
}

TEST_F(CFileManagerTest, SpecialFilesAreNotOpened)
{
    // Opening a pipe for reading waits for a writer that never comes; a device reads without end.
    const fs::path fifo = scratch.Path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CFileHandle handle;
    EXPECT_FALSE(handle.Open(fifo.string(), std::ios_base::in));
    EXPECT_EQ(CFileManager::CheckReadable(fifo), CFileManager::ReadableError);
    EXPECT_FALSE(handle.Open("/dev/zero", std::ios_base::in));
    EXPECT_FALSE(handle.Open(scratch.Path().string(), std::ios_base::in));
    EXPECT_FALSE(handle.IsOpen());
    // A file yet to be made still opens for writing.
    EXPECT_TRUE(handle.Open((scratch.Path() / "new").string(), std::ios_base::out));
}

TEST_F(CFileManagerTest, WriteToFileAppendsAndMakesTheFolder)
{
    const fs::path folder = scratch.Path() / "new/logs";
    rdclientbase::HelperFuncs::WriteToFile(folder.wstring(), L"log.txt", L"a");
    std::mutex lock;
    rdclientbase::HelperFuncs::WriteToFile(lock, folder.wstring(), L"log.txt", L"b\u00e4");
    EXPECT_EQ(rdtest::LogFolder::ReadFile(folder / "log.txt"), "ab\xc3\xa4");
    EXPECT_EQ(fs::status(folder / "log.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // No folder named, and a link planted where the file goes: logged, nothing written.
    rdclientbase::HelperFuncs::WriteToFile(L"", L"log.txt", L"c");
    MakeFile(scratch.Path() / "target", "keep");
    fs::create_symlink(scratch.Path() / "target", folder / "linked.txt");
    rdclientbase::HelperFuncs::WriteToFile(folder.wstring(), L"linked.txt", L"c");
    EXPECT_EQ(rdtest::LogFolder::ReadFile(scratch.Path() / "target"), "keep");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "HelperFuncs::WriteToFile() "), 2);
}

TEST_F(CFileManagerTest, TheOpenerGetsOneAbsolutePathOrFileURL)
{
    rdtest::FakeURLOpener opener;
    const fs::path current = fs::current_path();
    fs::current_path(scratch.Path());
    // A name that looks like an option reaches the opener as a path.
    EXPECT_TRUE(CFileManager::OpenWithDefaultApplication("-n x"));
    fs::current_path(current);
    // One at a time, so the arguments file holds them in order.
    ASSERT_EQ(opener.WaitForExits(1).size(), 1u);
    EXPECT_TRUE(CFileManager::OpenFileURL(L"/tmp/a b/\u00e4.txt"));
    ASSERT_EQ(opener.WaitForExits(2).size(), 2u);
    EXPECT_TRUE(CFileManager::OpenContainingFolder(L"/tmp/a b/\u00e4.txt"));
    EXPECT_EQ(opener.WaitForExits(3), (std::vector<int>{0, 0, 0}));
    const std::string expected = (scratch.Path() / "-n x").string() + '\0' + "file:///tmp/a%20b/%c3%a4.txt" + '\0' +
                                 "file:///tmp/a%20b" + '\0';
    EXPECT_EQ(opener.Arguments(), expected);
}

} // namespace
} // namespace cfilemanagertest
