#include "data/LegacyFileInfo.h"

#include "support/ScratchFolder.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include <sys/stat.h>

namespace legacyfileinfotest {
namespace {

namespace dt = rddatatransceiver;
using dt::LegacyFileInfo;
using dt::LegacyFileTime;

TEST(LegacyFileTime, UnixTimeIsUtcCalendarTime)
{
    LegacyFileTime time;
    time.unused = 0x5a;
    time.FromUnixTime(0);
    EXPECT_EQ(time.year, 1970);
    EXPECT_EQ(time.month, 1);
    EXPECT_EQ(time.day, 1);
    EXPECT_EQ(time.hour + time.minute + time.second, 0);
    EXPECT_EQ(time.unused, 0x5a) << "the conversions leave the last byte";
    time.FromUnixTime(951827696); // 2000-02-29 12:34:56 UTC
    EXPECT_EQ(time, (LegacyFileTime{2000, 2, 29, 12, 34, 56, 0x5a}));

    uint8_t bytes[8] = {};
    time.WriteTo(bytes);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 2000);
    EXPECT_EQ(LegacyFileTime::ReadFrom(bytes), time);

    LegacyFileTime posix;
    posix.FromPosixTime(boost::posix_time::ptime(boost::gregorian::date(2024, 12, 31),
                                                 boost::posix_time::hours(23) + boost::posix_time::minutes(59) +
                                                     boost::posix_time::seconds(58) +
                                                     boost::posix_time::microseconds(999999)));
    EXPECT_EQ(posix, (LegacyFileTime{2024, 12, 31, 23, 59, 58, 0}));
}

TEST(LegacyFileLoad, PercentIsRoundedDownAndDoneNeverPassesTotal)
{
    dt::LegacyFileLoad empty;
    empty.Add(5);
    EXPECT_EQ(empty.GetDone(), 0u);
    EXPECT_EQ(empty.GetPercent(), 0u);

    dt::LegacyFileLoad load(200);
    load.Add(199);
    EXPECT_EQ(load.GetPercent(), 99u);
    load.Add(5);
    EXPECT_EQ(load.GetDone(), 200u);
    EXPECT_EQ(load.GetPercent(), 100u);
    load.Reset();
    EXPECT_EQ(load.GetDone(), 0u);
    load.SetComplete();
    EXPECT_EQ(load.GetDone(), 200u);

    dt::LegacyFileLoad huge(UINT64_MAX);
    huge.Add(UINT32_MAX);
    EXPECT_EQ(huge.GetPercent(), 0u);
}

TEST(LegacyFileInfo, PathRecordsReadTheFileSystemAndTakeConsecutiveIds)
{
    rdtest::ScratchFolder folder;
    const std::string file = (folder.Path() / "a.bin").string();
    std::ofstream(file, std::ios::binary) << "12345";
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

    const LegacyFileInfo first(file);
    const LegacyFileInfo second(folder.Path().string());
    EXPECT_EQ(second.GetID(), first.GetID() + 1);
    EXPECT_NE(first.GetID(), 0u);
    EXPECT_EQ(LegacyFileInfo(file, 77).GetID(), 77u);

    EXPECT_EQ(first.GetSize(), 5u);
    EXPECT_FALSE(first.IsDirectory());
    EXPECT_EQ(first.GetPermissions(), 0640);
    EXPECT_EQ(first.GetName(), L"a.bin");
    EXPECT_EQ(first.GetPath(), folder.Path().wstring());
    EXPECT_EQ(first.GetFullPath(), (folder.Path() / "a.bin").wstring());
    EXPECT_EQ(first.GetMarker(), 1);
    EXPECT_TRUE(second.IsDirectory());
    EXPECT_EQ(second.GetSize(), 0u);

    LegacyFileTime now;
    now.SetNow();
    EXPECT_EQ(first.GetLastAccessTime().year, now.year);

    // A missing file keeps the defaults: no attributes, size or permissions, now in all times.
    const LegacyFileInfo missing((folder.Path() / "gone").string());
    EXPECT_EQ(missing.GetAttributes(), 0);
    EXPECT_EQ(missing.GetSize(), 0u);
    EXPECT_EQ(missing.GetPermissions(), 0);
    EXPECT_EQ(missing.GetLastWriteTime().year, now.year);
}

TEST(LegacyFileInfo, PathsAndNamesOfReceivedRecords)
{
    const LegacyFileInfo received(3, "sub/name.txt", "C:\\dir\\\\", 9, 0, {}, {});
    EXPECT_EQ(received.GetPath(), L"C:\\dir");
    EXPECT_EQ(received.GetFileName(), L"name.txt");
    EXPECT_EQ(received.GetPermissions(), 0777);
    EXPECT_EQ(LegacyFileInfo(1, "x", "", 0, 0, {}, {}).GetFullPath(), L"") << "no directory, no full path";
    EXPECT_EQ(LegacyFileInfo(1, "", "/tmp", 0, 0, {}, {}).GetFullPath(), L"/tmp");
    EXPECT_EQ(LegacyFileInfo(1, "x", "/tmp", 0, 0, {}, {}).GetFullPath(), L"/tmp/x");

    LegacyFileInfo record;
    record.SetPath(L"\\\\\\");
    EXPECT_EQ(record.GetPath(), L"");
    record.SetPath(L"/home/u");
    record.ClearPath();
    EXPECT_EQ(record.GetPath(), L"");

    dt::ShortFileInfoRecord shortRecord;
    shortRecord.name = L"one\\two\\file.txt";
    const LegacyFileInfo split(shortRecord, 8);
    EXPECT_EQ(split.GetPath(), L"one\\two");
    EXPECT_EQ(split.GetName(), L"file.txt");
    EXPECT_EQ(split.GetID(), 0u);
    const LegacyFileInfo whole(shortRecord, -1);
    EXPECT_EQ(whole.GetPath(), L"");
    EXPECT_EQ(whole.GetName(), L"one\\two\\file.txt");
}

} // namespace
} // namespace legacyfileinfotest
