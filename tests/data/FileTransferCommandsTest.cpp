/*
 * Checks the encodings that file transfer commands are built from, without a session or a partner:
 * path lists, find-data records, listings, packages, sequence numbers and command names. Where a
 * writer and a reader exist, a value goes through both and is compared, and lengths or byte
 * offsets are pinned as well, so that the two cannot change together unnoticed. Malformed input is
 * built by hand and given to the readers directly. Each test makes its own commands, records and
 * scratch folder, so they can run in any order.
 */
#include "data/FileTransferCommands.h"

#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"
#include "core/TextConversion.h"
#include "session/CFileManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace filetransfercommandstest {
namespace {

using namespace rddatatransceiver;
using rdclientbase::WIN32_FIND_DATAW;
using rdhelper::BCommand;

// Held as std::wstring so that the tables below can join them to literals with +, which literals
// alone do not allow.
const std::wstring kSeparator(kPathListSeparator);
const std::wstring kTerminator(kPathListTerminator);

// Owns a new, uniquely named folder under the system's temporary folder and deletes it with all
// its contents at the end of the scope, also when a test leaves early through a failed ASSERT.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // mkdtemp overwrites the six X in place, so the pattern has to be a writable string, and
        // m_path may only be taken from it after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "rd-ftcmd-XXXXXX").string();
        // EXPECT instead of ASSERT, because a fatal assertion returns from the function and cannot
        // be used in a constructor.
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        m_path = pattern;
    }
    ~ScratchFolder() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Puts four bytes together with the lowest first, whatever the byte order of the host: 44 33 22 11
// gives 0x11223344. Each byte is widened before the shift, since a high byte of 0x80 or more would
// not fit a signed int when shifted by 24. The caller must provide four readable bytes.
uint32_t Read32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

TEST(FileTransferPathListTest, WritesFoldersWithSlashAndReadsBackEveryItem)
{
    ScratchFolder scratch;
    std::filesystem::create_directory(scratch.Path() / "a");
    std::filesystem::create_directory(scratch.Path() / "Ördner mit Leerzeichen");
    std::ofstream(scratch.Path() / "file.txt") << "x";

    // Even a list without items is terminated; the parser would take a text without terminator for
    // an incomplete one.
    EXPECT_EQ(MakePathList({}, scratch.Path()), kTerminator);
    // The slash comes from looking at the disk: "a" is a folder below the base, so it is marked as
    // one.
    EXPECT_EQ(MakePathList({"a"}, scratch.Path()), L"a/" + kSeparator + kTerminator);
    // Relative names resolve against the base given, not against the current folder.
    EXPECT_EQ(MakePathList({"a"}, scratch.Path() / "elsewhere"), L"a" + kSeparator + kTerminator);

    // Covers a file, two folders and two names that do not exist. The missing ones are passed on
    // unchanged, not left out. Spaces, non-ASCII letters and a slash inside a name must survive
    // the way from UTF-8 to wide text and back.
    const std::vector<std::string> names{"file.txt", "a", "Ördner mit Leerzeichen", "missing", "日本/語.txt"};
    BCommand command(RDCmdFT_RequestDownload);
    AddParamPathList(command, FTParam::PathList, names, scratch.Path());
    EXPECT_EQ(GetParamPathList(command, FTParam::PathList),
              (std::vector<std::string>{"file.txt", "a/", "Ördner mit Leerzeichen/", "missing", "日本/語.txt"}));
    // A parameter that was never set reads as an empty list.
    EXPECT_TRUE(GetParamPathList(command, FTParam::FilePath).empty());
}

TEST(FileTransferPathListTest, ReadsOnlyWhatStandsBeforeTheLastTerminator)
{
    struct Case {
        std::wstring text;
        std::vector<std::string> items;
    };
    // The text is cut at the last terminator and the rest split at the separators. The fourth row
    // is a terminator without its last character and so counts as none. In the row with "tail"
    // only "a" remains, as the tail stands behind the terminator. The literal with U+0001 is
    // written in two pieces because "b" is a hex digit and would otherwise become part of the
    // escape.
    const std::vector<Case> cases{
        {L"", {}},
        {kTerminator, {}},
        // Without a terminator nothing counts, separators or not.
        {L"a" + kSeparator + L"b" + kSeparator, {}},
        {L"CW\x0003\x0001\x0002", {}},
        {L"a" + kSeparator + kTerminator + L"tail" + kSeparator, {"a"}},
        // The last item may lack its separator.
        {L"a" + kSeparator + L"b" + kTerminator, {"a", "b"}},
        // Empty items between separators are items too.
        {kSeparator + kSeparator + kTerminator, {"", ""}},
        // A lone U+0001 is part of a name.
        {L"a\x0001" L"b" + kSeparator + kTerminator, {"a\x01" "b"}},
        // Cut at the last terminator: an earlier one is part of the items.
        {L"a" + kSeparator + kTerminator + L"b" + kSeparator + kTerminator, {"a", "CW\x03\x01\x02\x03" "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParsePathList(c.text), c.items) << rdhelper::WStringToUtf8(c.text);
}

// Checks that no item is lost or reordered among 20000. Time is not measured, so a split that
// copies the remaining text for each item would show only as a slow run.
TEST(FileTransferPathListTest, SplitsALongListInOnePass)
{
    std::wstring text;
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) {
        names.push_back("name-" + std::to_string(i));
        // Joined by hand and not with MakePathList, which would look up each name on the disk.
        text += rdhelper::Utf8ToWString(names.back()) + kSeparator;
    }
    text += kTerminator;
    EXPECT_EQ(ParsePathList(text), names);
}

// Pins the layout by offset: attributes at 0, three times of 8 bytes from 4, the size at 28 and
// 32, the reserved words at 36 and 40, the name at 44. The name takes 260 units of 2 bytes, so the
// alternate name starts at 44 + 520 = 564, and its 14 units end the record at 592.
TEST(FileTransferFindDataTest, WritesTheWindowsLayoutAndReadsItBack)
{
    WIN32_FIND_DATAW record;
    // The bytes differ within each of these values and from one to the next, so a swapped field or
    // a wrong byte order cannot pass by chance.
    record.dwFileAttributes = 0x11223344;
    record.ftCreationTime = {0x01020304, 0x05060708};
    record.ftLastAccessTime = {0x090A0B0C, 0x0D0E0F10};
    record.ftLastWriteTime = {0x11121314, 0x15161718};
    record.nFileSizeHigh = 0x191A1B1C;
    record.nFileSizeLow = 0x1D1E1F20;
    record.dwReserved0 = 1;
    record.dwReserved1 = 0x21222324;
    // The page symbol lies outside the 16-bit range and takes two units, so the name has 13 units
    // and its end is expected at byte 44 + 26 = 70. The copy below writes no terminator; the test
    // counts on the new record being zeroed.
    const std::u16string name = u"Résumé 📄.txt";
    std::copy(name.begin(), name.end(), record.cFileName);
    record.cAlternateFileName[0] = u'A';

    const rdhelper::ByteArrayTuple bytes = FindDataToBytes(record);
    ASSERT_EQ(bytes.length, 592u);
    const uint8_t* b = bytes.data.get();
    EXPECT_EQ(Read32(b + 0), 0x11223344u);
    EXPECT_EQ(Read32(b + 4), 0x01020304u);
    EXPECT_EQ(Read32(b + 8), 0x05060708u);
    EXPECT_EQ(Read32(b + 12), 0x090A0B0Cu);
    EXPECT_EQ(Read32(b + 20), 0x11121314u);
    EXPECT_EQ(Read32(b + 24), 0x15161718u);
    EXPECT_EQ(Read32(b + 28), 0x191A1B1Cu);
    EXPECT_EQ(Read32(b + 32), 0x1D1E1F20u);
    EXPECT_EQ(Read32(b + 36), 1u);
    EXPECT_EQ(Read32(b + 40), 0x21222324u);
    EXPECT_EQ(b[44], uint8_t(u'R'));
    EXPECT_EQ(b[45], 0);
    EXPECT_EQ(b[46], 0xE9); // é, little-endian
    EXPECT_EQ(b[44 + 2 * name.size()], 0);
    EXPECT_EQ(b[564], uint8_t(u'A'));

    WIN32_FIND_DATAW read;
    ASSERT_TRUE(ReadFindData(bytes, read));
    // Compares the unused ends of both name arrays too, so the reader has to fill the whole
    // record.
    EXPECT_EQ(std::memcmp(&read, &record, sizeof record), 0);
    EXPECT_EQ(rdclientbase::CFileManager::GetFindDataName(read), L"Résumé 📄.txt");
}

TEST(FileTransferFindDataTest, RefusesShortDataAndTerminatesThePartnersNames)
{
    WIN32_FIND_DATAW untouched;
    untouched.dwFileAttributes = 7;
    // One byte short of a record. The call must fail without writing to its output, which the 7
    // set above makes visible.
    std::vector<uint8_t> bytes(591, 0x41);
    EXPECT_FALSE(ReadFindData(bytes.data(), bytes.size(), untouched));
    EXPECT_EQ(untouched.dwFileAttributes, 7u);
    // A null pointer is refused even though the length given would be enough.
    EXPECT_FALSE(ReadFindData(nullptr, 592, untouched));

    // More bytes than a record needs are accepted and the surplus is ignored. As no byte is zero,
    // neither name has an end of its own; the reader has to set the last unit of each to 0, which
    // leaves 259 of the 260 units for the name.
    bytes.assign(600, 0x41);
    WIN32_FIND_DATAW read;
    ASSERT_TRUE(ReadFindData(bytes.data(), bytes.size(), read));
    EXPECT_EQ(read.cFileName[258], u'\x4141');
    EXPECT_EQ(read.cFileName[259], 0);
    EXPECT_EQ(read.cAlternateFileName[13], 0);
    EXPECT_EQ(rdclientbase::CFileManager::GetFindDataName(read).size(), 259u);
}

TEST(FileTransferFileTimeTest, ConvertsBetweenUnixSecondsAndFileTime)
{
    // A file time counts steps of 100 ns from 1601, 10000000 to the second; this constant is the
    // start of 1970 on that scale.
    EXPECT_EQ(UnixTimeFromFileTime(116444736000000000), 0);
    EXPECT_EQ(FileTimeFromUnixTime(0), 116444736000000000);
    EXPECT_EQ(FileTimeFromUnixTime(1700000000), 1700000000 * 10000000LL + 116444736000000000);
    // 9999999 steps are one short of a full second and are dropped.
    EXPECT_EQ(UnixTimeFromFileTime(FileTimeFromUnixTime(1700000000) + 9999999), 1700000000);
    // Before 1970 the division rounds toward zero.
    EXPECT_EQ(UnixTimeFromFileTime(116444736000000000 - 5), 0);
    // Exactly one second before 1970 gives -1, and one and a half seconds before, on the next
    // line, give -1 too, not -2.
    EXPECT_EQ(UnixTimeFromFileTime(116444736000000000 - 10000000), -1);
    EXPECT_EQ(UnixTimeFromFileTime(116444736000000000 - 15000000), -1);
    EXPECT_EQ(UnixTimeFromFileTime(0), -11644473600);

    // In the record 0 seconds stays 0; other times are the file time in two words.
    const rdclientbase::FILETIME zero = RecordFileTime(0);
    EXPECT_EQ(FileTimeValue(zero), 0);
    const rdclientbase::FILETIME time = RecordFileTime(1700000000);
    EXPECT_EQ(FileTimeValue(time), FileTimeFromUnixTime(1700000000));
    // The cast keeps the lower 32 bits. This fixes which half goes into the low word; the
    // comparison above would also pass if writer and reader both swapped the halves.
    EXPECT_EQ(time.dwLowDateTime, uint32_t(FileTimeFromUnixTime(1700000000)));
}

// Only the name and the folder flag matter to the listing test; the size and the time are fixed
// values that it does not look at.
WIN32_FIND_DATAW Named(const std::wstring& name, bool folder)
{
    return rdclientbase::CFileManager::MakeFindData(name, folder, false, false, 10, 1700000000);
}

TEST(FileTransferListingTest, CarriesRecordsCountAndDriveTypes)
{
    // An empty listing leaves the Records parameter out but still sends the count, 4 bytes holding
    // 0, and reads back as valid with no records.
    BCommand empty(RDCmdFT_Reply_GetDir);
    AddDirectoryListing(empty, L"", {});
    EXPECT_FALSE(empty.HasParam(FTParam::Records));
    EXPECT_EQ(empty.GetParamU32(FTParam::Count).length, 4u);
    EXPECT_EQ(empty.GetParamU32(FTParam::Count).value, 0u);
    const DirectoryListing emptyRead = GetDirectoryListing(empty);
    EXPECT_TRUE(emptyRead.valid);
    EXPECT_TRUE(emptyRead.folder.empty());
    EXPECT_TRUE(emptyRead.records.empty());

    const std::vector<WIN32_FIND_DATAW> records{Named(L"a", true), Named(L"b.txt", false)};
    // One drive type for each record, in the same order. They are optional, which is why they are
    // passed by pointer.
    const std::vector<uint32_t> drives{3, 4};
    BCommand listing(RDCmdFT_Reply_GetDir);
    AddDirectoryListing(listing, L"/home/", records, &drives);
    EXPECT_EQ(listing.GetParam(FTParam::Records).length, 2 * 592u);
    const DirectoryListing read = GetDirectoryListing(listing);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.folder, L"/home/");
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(rdclientbase::CFileManager::GetFindDataName(read.records[1]), L"b.txt");
    // With both other flags false the folder bit is the only attribute set.
    EXPECT_EQ(read.records[0].dwFileAttributes, kAttributeFolder);
    EXPECT_EQ(read.driveTypes, drives);
}

// The number of whole 592-byte records must equal the count, or the listing is refused with
// nothing taken from it. Drive types are judged separately: 12 bytes are 3 values for 1 record, so
// they are dropped while the listing stays valid.
TEST(FileTransferListingTest, AcceptsOnlyDataThatMatchesTheCount)
{
    struct Case {
        uint32_t dataLength;
        int32_t count;
        uint32_t driveLength;
        bool valid;
        std::size_t records;
        std::size_t drives;
    };
    const std::vector<Case> cases{
        {2 * 592 + 100, 2, 8, true, 2, 2},  // a tail short of a record is ignored
        {2 * 592, 3, 12, false, 0, 0},      // one record short
        {3 * 592, 2, 0, false, 0, 0},       // one record too many
        {0, 1, 0, false, 0, 0},             // no data for a count
        {592, 1, 7, true, 1, 1},            // drive types: length / 4 rounded down
        {592, 1, 12, true, 1, 0},           // drive types that do not match are dropped
        {592, -1, 4, true, 0, 0},           // a negative count is an empty listing
    };
    for (const Case& c : cases) {
        BCommand command(RDCmdFT_Reply_GetDir);
        command.SetParamString(FTParam::Folder, L"/x/");
        // A length of 0 leaves the parameter out entirely, here and for the drive types.
        if (c.dataLength) {
            std::vector<uint8_t> data(c.dataLength, 0);
            command.SetParam(FTParam::Records, data.data(), int32_t(data.size()));
        }
        if (c.driveLength) {
            std::vector<uint8_t> data(c.driveLength, 1);
            command.SetParam(FTParam::DriveTypes, data.data(), int32_t(data.size()));
        }
        // Written as a signed number so that -1 reaches the reader as it is. That row is valid but
        // empty: its 592 bytes and its one drive type are both ignored.
        command.SetParamInt32(FTParam::Count, c.count);
        const DirectoryListing read = GetDirectoryListing(command);
        SCOPED_TRACE(testing::Message() << c.dataLength << " bytes, count " << c.count);
        EXPECT_EQ(read.valid, c.valid);
        EXPECT_EQ(read.records.size(), c.records);
        EXPECT_EQ(read.driveTypes.size(), c.drives);
        // The announced count is kept as received even when the listing is refused, so it can
        // still be reported.
        EXPECT_EQ(read.announcedCount, c.count);
    }
}

TEST(FileTransferPackageTest, PackagesAndAcknowledgementsUseTheirParameterSizes)
{
    // Ten bytes more than a package may hold; SetFilePackage has to cut them off, not refuse the
    // call.
    const std::vector<uint8_t> data(kMaxPackageSize + 10, 0x5A);
    const bool restart = true;
    BCommand package(RDCmdFT_ReceivedFilePackage);
    SetFilePackage(package, 7, data.data(), uint32_t(data.size()), &restart);
    EXPECT_EQ(package.GetParam(FTParam::FileNumber).length, 4u);
    const FilePackage read = GetFilePackage(package);
    EXPECT_EQ(read.fileNumber, 7u);
    EXPECT_TRUE(read.restart);
    EXPECT_EQ(read.bytes.length, kMaxPackageSize);

    // An empty read sends no data parameter; the client's packages carry no restart flag.
    BCommand empty(RDCmdFT_ReceivedFilePackage);
    // The length alone decides: the pointer is valid, yet with 0 bytes no Package parameter is
    // written.
    SetFilePackage(empty, 1, data.data(), 0);
    EXPECT_FALSE(empty.HasParam(FTParam::Package));
    EXPECT_FALSE(empty.HasParam(FTParam::Restart));
    EXPECT_EQ(GetFilePackage(empty).bytes.length, 0u);

    BCommand acknowledgement(RDCmdFT_ReceivedFilePackage);
    SetPackageAcknowledgement(acknowledgement, 7);
    // The same command type and parameter carry the file number in 4 bytes with a package but in 8
    // with an acknowledgement, so the two need different readers.
    EXPECT_EQ(acknowledgement.GetParam(FTParam::FileNumber).length, 8u);
    EXPECT_EQ(acknowledgement.GetParamUInt64(FTParam::FileNumber).value, 7u);
}

// The client's sequence counts up before it hands out a number, the server's afterwards. Therefore
// they start differently, and the tests near the end also have to begin at different values to
// reach the maximum.
TEST(FileTransferSequenceTest, ClientStartsAtTwoServerAtZeroAndBothWrap)
{
    FileTransferSequence client = FileTransferSequence::ForClient();
    EXPECT_EQ(client.Next(), 2u);
    EXPECT_EQ(client.Next(), 3u);
    FileTransferSequence server = FileTransferSequence::ForServer();
    EXPECT_EQ(server.Next(), 0u);
    EXPECT_EQ(server.Next(), 1u);

    // The first draw raises the value to the maximum, which is still handed out; the next one
    // wraps to 0. After that the client goes on with 1 and does not return to its first number, 2.
    FileTransferSequence clientAtEnd(kMaxSequenceNumber - 1, FileTransferSequence::Order::IncrementBeforeSend);
    EXPECT_EQ(clientAtEnd.Next(), kMaxSequenceNumber);
    EXPECT_EQ(clientAtEnd.Next(), 0u);
    EXPECT_EQ(clientAtEnd.Next(), 1u);
    FileTransferSequence serverAtEnd(kMaxSequenceNumber, FileTransferSequence::Order::IncrementAfterSend);
    EXPECT_EQ(serverAtEnd.Next(), kMaxSequenceNumber);
    EXPECT_EQ(serverAtEnd.Next(), 0u);
}

TEST(FileTransferSequenceTest, NumbersDrawnOnManyThreadsAreDistinct)
{
    FileTransferSequence sequence = FileTransferSequence::ForServer();
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    // Sized before the threads start, so that each thread appends to a vector of its own and the
    // outer one never moves. Only Next is shared between them.
    std::vector<std::vector<uint32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    // The lambda takes t by value, because the loop goes on changing it while the threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                drawn[t].push_back(sequence.Next());
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<uint32_t> all;
    for (const auto& numbers : drawn)
        all.insert(numbers.begin(), numbers.end());
    // A number drawn twice would collapse in the set and leave fewer than 4 * 5000 = 20000. With
    // 19999 as the largest, the numbers 0 to 19999 were all drawn without a gap.
    EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(*all.rbegin(), uint32_t(kThreads * kEach - 1));
}

// The same number means different commands depending on who sends it: 200 is the request from the
// client and the reply from the server. A number without a name for that sender, such as 209 from
// the client, still gives a text.
TEST(FileTransferCommandNameTest, NamesFollowTheSender)
{
    EXPECT_STREQ(FileTransferCommandName(200, true), L"RDCmdFT_RequestSession");
    EXPECT_STREQ(FileTransferCommandName(200, false), L"RDCmdFT_Reply_Session");
    EXPECT_STREQ(FileTransferCommandName(213, false), L"RDCmdFT_ReplyDeleteStatus");
    EXPECT_STREQ(FileTransferCommandName(206, false), L"RDCmdFT_ReceivedFilePackage");
    EXPECT_STREQ(FileTransferCommandName(209, true), L"RDCmdFT_Unknown");
    EXPECT_TRUE(IsValidResumeType(3));
    EXPECT_FALSE(IsValidResumeType(0));
    // 2 lies below the valid 3 and is refused all the same, so a comparison with an upper limit
    // would not do.
    EXPECT_FALSE(IsValidResumeType(2));
}

TEST(BCommandMakeForParticipantTest, AddressesOneParticipant)
{
    // All eight bytes differ, so the checks below show both the order of the two halves and that
    // each is written lowest byte first.
    const rdhelper::ParticipantIdentifier participant(0x01020304, 0x0A0B0C0D);
    const BCommand command = BCommand::MakeForParticipant(RDCmdFT_ReplyError, participant);
    EXPECT_EQ(command.GetType(), RDCmdFT_ReplyError);
    EXPECT_EQ(command.GetParamU8(BCommand::ParamCommandClass).value, 4u);
    EXPECT_EQ(command.GetParamU32(BCommand::ParamStreamSelector).value, 1u);
    const rdhelper::ByteArrayTuple target = command.GetParam(BCommand::ParamTargetParticipant);
    ASSERT_EQ(target.length, 8u);
    EXPECT_EQ(Read32(target.data.get()), 0x01020304u);
    EXPECT_EQ(Read32(target.data.get() + 4), 0x0A0B0C0Du);
}

} // namespace
} // namespace filetransfercommandstest
