/*
 * Checks the wire form of a file list and the group that holds it: what Serialize writes, what the
 * parsing constructor accepts, and how lookups, visitors and the cursor answer. Valid records come
 * from TwoFilesFromAnn by way of Serialized, hand-built ones from Record; tests then damage single
 * fields and look at the entries and the sender name that survive. Damage to the header empties
 * the whole group, while a bad name costs only its own entry and a cut ends the list there. The
 * last test swaps the process-wide user settings and puts them back.
 */
#include "data/LegacyFileInfoGroup.h"

#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace legacyfileinfogrouptest {
namespace {

namespace dt = rddatatransceiver;
namespace fg = dt::fileinfogroup;
using dt::LegacyFileInfo;
using dt::LegacyFileInfoGroup;
using dt::LegacyFileTime;

// Puts the value together byte by byte, lowest first, so the result is the same on any host byte
// order. The caller must make sure that four bytes lie at the offset, as nothing here checks it.
uint32_t U32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

uint16_t U16(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

// Overwrites four bytes in place and never grows the vector: the value 100 becomes 64 00 00 00 in
// hexadecimal.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

LegacyFileTime Time(uint8_t second)
{
    LegacyFileTime time;
    time.year = 2024;
    time.month = 5;
    time.day = 6;
    time.hour = 7;
    time.minute = 8;
    time.second = second;
    return time;
}

// The record Serialize gives, as a vector (its length from its first word).
std::vector<uint8_t> Serialized(const LegacyFileInfoGroup& group, bool extended)
{
    const std::unique_ptr<uint8_t[]> record = LegacyFileInfoGroup::Serialize(group, extended);
    // A refused group becomes an empty vector, so a size assertion stops a test before it indexes
    // into the record.
    if (!record)
        return {};
    const uint8_t* bytes = record.get();
    const uint32_t length = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                            uint32_t(bytes[3]) << 24;
    return std::vector<uint8_t>(bytes, bytes + length);
}

LegacyFileInfoGroup Parsed(const std::vector<uint8_t>& record)
{
    return LegacyFileInfoGroup(record.data(), uint32_t(record.size()));
}

// A record written by hand, so that names can hold what our writer never writes.
struct Entry {
    uint32_t id = 0;
    std::u16string name;
    uint8_t attributes = 0;
};

std::vector<uint8_t> Record(uint32_t version, const std::u16string& sender, const std::vector<Entry>& entries)
{
    // Fourteen zero bytes: length, version and count of four bytes each, then a two-byte word at
    // 12 that stays 0 in version 2 and is rebuilt as the sender's length in version 3.
    std::vector<uint8_t> out(14, 0);
    const auto putText = [&out](const std::u16string& text) {
        const size_t at = out.size();
        // The length counts bytes and includes the terminator, which the zero fill of the resize
        // supplies. "Ann" gives 2 * (3 + 1) = 8, so the text takes 10 bytes with its length word.
        out.resize(at + 2 + 2 * (text.size() + 1), 0);
        out[at] = uint8_t(2 * (text.size() + 1));
        out[at + 1] = uint8_t((2 * (text.size() + 1)) >> 8);
        for (size_t i = 0; i < text.size(); ++i) {
            out[at + 2 + 2 * i] = uint8_t(text[i]);
            out[at + 3 + 2 * i] = uint8_t(text[i] >> 8);
        }
    };
    PutU32(out, 4, version);
    PutU32(out, 8, uint32_t(entries.size()));
    if (version == 3) {
        // Dropping the spare word lets the sender's own length land at offset 12. With "Ann" the
        // entries then start at 12 + 2 + 8 = 22. In version 2 the sender argument is ignored.
        out.resize(12);
        putText(sender);
    }
    for (const Entry& entry : entries) {
        const size_t at = out.size();
        if (version == 3) {
            // The fixed part is 33 bytes here and 27 in version 2, which lacks the four-byte
            // identifier and the two-byte marker; that is why the attributes move from offset 6 to
            // 0. Times, permissions and size stay zero.
            out.resize(at + 33, 0);
            PutU32(out, at, entry.id);
            out[at + 4] = 1;
            out[at + 6] = entry.attributes;
        } else {
            out.resize(at + 27, 0);
            out[at] = entry.attributes;
        }
        putText(entry.name);
    }
    // Written last, because the total is known only after the names have been appended.
    PutU32(out, 0, uint32_t(out.size()));
    return out;
}

std::vector<std::string> Names(const LegacyFileInfoGroup& group)
{
    std::vector<std::string> names;
    for (const LegacyFileInfo& record : group.Records())
        names.push_back(record.GetNarrowName());
    return names;
}

LegacyFileInfoGroup TwoFilesFromAnn()
{
    LegacyFileInfoGroup group;
    group.SetSenderName(L"Ann");
    group.Add(LegacyFileInfo(0x0a0b0c0d, "a.txt", "/home/ann", 1234, 0, Time(1), Time(2)));
    // The size needs all eight bytes and no two of them are equal, so a truncated or swapped byte
    // shows up in a comparison.
    group.Add(LegacyFileInfo(7, "b.pdf", "", 0x0102030405060708ull, LegacyFileInfo::kDirectoryAttribute, Time(3),
                             Time(4)));
    return group;
}

TEST(LegacyFileInfoGroup, TwoFilesOfFiveCharactersFromAThreeCharacterSenderMakeA116ByteRecord)
{
    const std::vector<uint8_t> record = Serialized(TwoFilesFromAnn(), true);
    // The header and sender take 22 bytes and an entry takes 33 + 2 + 12 = 47, so 22 + 2 * 47 =
    // 116. The assertion stops the test here because the lines below index without checks.
    ASSERT_EQ(record.size(), 116u);
    EXPECT_EQ(U32(record, 0), 116u);
    EXPECT_EQ(U32(record, 4), 3u);
    EXPECT_EQ(U32(record, 8), 2u);
    EXPECT_EQ(U16(record, 12), 8u);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 14, record.begin() + 22),
              (std::vector<uint8_t>{'A', 0, 'n', 0, 'n', 0, 0, 0}));
    // The first entry at 22: identifier, marker, attributes, times, permissions, size, name.
    EXPECT_EQ(U32(record, 22), 0x0a0b0c0du);
    EXPECT_EQ(U16(record, 26), 1u);
    EXPECT_EQ(record[28], 0);
    EXPECT_EQ(LegacyFileTime::ReadFrom(record.data() + 29), Time(1));
    EXPECT_EQ(LegacyFileTime::ReadFrom(record.data() + 37), Time(2));
    // Reads only the low half of the eight-byte size, which is enough for 1234. The name length
    // follows at 22 + 33 = 55.
    EXPECT_EQ(U32(record, 47), 1234u);
    EXPECT_EQ(U16(record, 55), 12u);
    EXPECT_EQ(record[57], 'a');
    EXPECT_EQ(U32(record, 22 + 47), 7u);
    EXPECT_EQ(record[22 + 47 + 6], LegacyFileInfo::kDirectoryAttribute);

    const LegacyFileInfoGroup read = Parsed(record);
    EXPECT_EQ(read.GetSenderName(), L"Ann");
    ASSERT_EQ(read.Count(), 2u);
    EXPECT_EQ(Names(read), (std::vector<std::string>{"a.txt", "b.pdf"}));
    const LegacyFileInfo second = read.GetAt(1);
    EXPECT_EQ(second.GetID(), 7u);
    EXPECT_EQ(second.GetSize(), 0x0102030405060708ull);
    EXPECT_TRUE(second.IsDirectory());
    EXPECT_EQ(second.GetCreationTime(), Time(3));
    EXPECT_EQ(second.GetLastWriteTime(), Time(4));
    EXPECT_EQ(second.GetPermissions(), 0777);
    EXPECT_TRUE(read.GetAt(0).GetNarrowPath().empty()) << "a received entry has no folder";
}

TEST(LegacyFileInfoGroup, TheShortVersionHasNoSenderAndNoIdentifiers)
{
    const std::vector<uint8_t> record = Serialized(TwoFilesFromAnn(), false);
    // The entries are 27 + 2 + 12 = 41 bytes long, so the record has 14 + 2 * 41 = 96 bytes.
    ASSERT_EQ(record.size(), 14u + 2 * 29 + 2 * 12);
    EXPECT_EQ(U32(record, 4), 2u);
    EXPECT_EQ(U16(record, 12), 0u);
    EXPECT_EQ(U16(record, 14 + 27), 12u) << "the first entry follows the header";

    const LegacyFileInfoGroup read = Parsed(record);
    EXPECT_EQ(read.GetSenderName(), L"");
    EXPECT_EQ(Names(read), (std::vector<std::string>{"a.txt", "b.pdf"}));
    // The identifiers 0x0a0b0c0d and 7 are lost on this way, so entries from a short record cannot
    // be told apart by identifier.
    EXPECT_EQ(read.GetAt(0).GetID(), 0u);
    EXPECT_EQ(read.GetAt(1).GetID(), 0u);
    EXPECT_EQ(read.GetAt(1).GetSize(), 0x0102030405060708ull);
}

TEST(LegacyFileInfoGroup, AWindowsPathKeepsOnlyItsLastElement)
{
    for (uint32_t version : {2u, 3u}) {
        const LegacyFileInfoGroup read = Parsed(Record(version, u"", {{5, u"C:\\Users\\ann\\report.txt"}}));
        EXPECT_EQ(Names(read), (std::vector<std::string>{"report.txt"})) << "version " << version;
    }
}

TEST(LegacyFileInfoGroup, EntriesAreReadOnlyWhileTheyLieWholeWithinTheRecord)
{
    const std::vector<uint8_t> whole = Serialized(TwoFilesFromAnn(), true);
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
        size_t entries;
    };
    std::vector<Case> cases;
    // A record cut inside its second entry, its length word saying so.
    for (size_t cut : {115u, 70u, 22u + 35 + 12}) {
        // The second entry fills bytes 69 to 115. A cut at 115 lacks its last byte, one at 70
        // leaves a single byte of it, and one at 69 ends exactly behind the first entry.
        std::vector<uint8_t> record(whole.begin(), whole.begin() + cut);
        // The length word has to match the cut; a word larger than the bytes received would empty
        // the whole group and never reach the entries.
        PutU32(record, 0, uint32_t(cut));
        cases.push_back({"cut", record, 1});
    }
    // Byte 40 lies within the first entry, which starts at 22, but behind the sender name, so the
    // name is still read.
    std::vector<uint8_t> cutInFirst(whole.begin(), whole.begin() + 40);
    PutU32(cutInFirst, 0, 40);
    cases.push_back({"cut inside the first entry", cutInFirst, 0});
    std::vector<uint8_t> countPastLength = whole;
    PutU32(countPastLength, 8, 5);
    cases.push_back({"a count beyond the record", countPastLength, 2});
    std::vector<uint8_t> hugeCount = whole;
    // Reading must end with the bytes and not with the count, which is far beyond what 116 bytes
    // can hold.
    PutU32(hugeCount, 8, 0xffffffff);
    cases.push_back({"a count of 2^32-1", hugeCount, 2});
    std::vector<uint8_t> shortLength = whole;
    // All 116 bytes are there, but the length word is the limit: the second entry would end at
    // 116, past 100, and is left out.
    PutU32(shortLength, 0, 100);
    cases.push_back({"a length word short of the bytes", shortLength, 1});
    std::vector<uint8_t> nameLengthPastEnd = whole;
    // Offset 102 is the low byte of the second name's length. It turns 12 into 255, while only 12
    // bytes follow the length word.
    nameLengthPastEnd[22 + 47 + 33] = 0xff;
    cases.push_back({"a name length past the end", nameLengthPastEnd, 1});

    for (const Case& c : cases) {
        const LegacyFileInfoGroup read = Parsed(c.record);
        EXPECT_EQ(read.Count(), c.entries) << c.what;
        EXPECT_EQ(read.GetSenderName(), L"Ann") << c.what;
    }
}

TEST(LegacyFileInfoGroup, AMalformedHeaderGivesAnEmptyGroup)
{
    const std::vector<uint8_t> whole = Serialized(TwoFilesFromAnn(), true);
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
        // Kept apart from the vector's size, so that a case can announce fewer bytes than the
        // vector holds.
        size_t received;
    };
    std::vector<Case> cases;
    // The last value is 3 with its bytes in reverse order, which must not be taken for version 3.
    for (uint32_t version : {0u, 1u, 4u, 0x03000000u}) {
        std::vector<uint8_t> record = whole;
        PutU32(record, 4, version);
        cases.push_back({"version", record, record.size()});
    }
    // Here 115 bytes arrive while the length word still says 116. The same cut with a corrected
    // word keeps the first entry in the test above.
    cases.push_back({"a length word past the bytes received", whole, whole.size() - 1});
    std::vector<uint8_t> belowHeader = whole;
    PutU32(belowHeader, 0, 13);
    cases.push_back({"a length word below the header", belowHeader, belowHeader.size()});
    cases.push_back({"fewer bytes than the header", whole, 13});
    std::vector<uint8_t> senderPastEnd = Record(3, u"Ann", {});
    // The record is 22 bytes long and the sender text starts at 14, so a length of 10 would end at
    // 24.
    senderPastEnd[12] = 10;
    cases.push_back({"a sender name past the end", senderPastEnd, senderPastEnd.size()});

    for (const Case& c : cases) {
        const LegacyFileInfoGroup read(c.record.data(), uint32_t(c.received));
        EXPECT_TRUE(read.IsEmpty()) << c.what;
        EXPECT_EQ(read.GetSenderName(), L"") << c.what;
    }
    EXPECT_TRUE(LegacyFileInfoGroup(nullptr, 0).IsEmpty());
}

TEST(LegacyFileInfoGroup, ANameThatIsNotOneFileNameComponentIsLeftOut)
{
    struct Case {
        const char* what;
        std::u16string name;
    };
    // Names are cut at the last backslash before they are judged: the parent after a Windows
    // folder is left as "..", and the name ending in a backslash is left empty. The inner NUL
    // needs the explicit length 4, or the string would end before it.
    const Case cases[] = {
        {"a parent step", u"../x"},
        {"an absolute name", u"/etc/passwd"},
        {"a subfolder", u"a/b"},
        {"an inner NUL", std::u16string(u"con\0", 4)},
        {"the parent", u".."},
        {"the folder itself", u"."},
        {"the parent after a Windows folder", u"C:\\dir\\.."},
        {"an empty name", u""},
        {"a name ending in a backslash", u"dir\\"},
        {"a line break", u"a\nb"},
        {"an escape", u"\x1b[2Jx"},
        {"DEL", u"a\x7f"},
        {"a C1 control", u"a\u0085b"},
    };
    for (const Case& c : cases) {
        for (uint32_t version : {2u, 3u}) {
            // Good entries on both sides show that the bad one is skipped by itself and that
            // reading goes on at the right offset.
            const LegacyFileInfoGroup read =
                Parsed(Record(version, u"", {{1, u"before.txt"}, {2, c.name}, {3, u"after.txt"}}));
            EXPECT_EQ(Names(read), (std::vector<std::string>{"before.txt", "after.txt"}))
                << c.what << ", version " << version;
        }
    }
    // What remains a name: other characters, dots inside, spaces.
    EXPECT_EQ(Names(Parsed(Record(3, u"", {{1, u"..hidden"}, {2, u"r\u00e9sum\u00e9 v2.txt"}, {3, u"..."}}))),
              (std::vector<std::string>{"..hidden", "r\xc3\xa9sum\xc3\xa9 v2.txt", "..."}));
}

TEST(LegacyFileInfoGroup, APartnerCanMakeUsHoldNoMoreThanTheCaps)
{
    // One entry more than the cap. The surplus is dropped and the rest kept, and the equal
    // identifiers and names are not merged.
    std::vector<Entry> entries(fg::kMaxEntries + 1, Entry{1, u"f"});
    const LegacyFileInfoGroup read = Parsed(Record(3, u"", entries));
    EXPECT_EQ(read.Count(), fg::kMaxEntries);

    std::vector<uint8_t> huge = Record(3, u"", {{1, u"f"}});
    huge.resize(fg::kMaxRecordSize + 1, 0);
    // Without this the length word would still describe the small record, and a word short of the
    // bytes received is accepted.
    PutU32(huge, 0, uint32_t(huge.size()));
    EXPECT_TRUE(Parsed(huge).IsEmpty());

    // What a reader would not take whole is not written.
    LegacyFileInfoGroup tooMany;
    // The bound is inclusive, so this adds one entry too many. Writing refuses the whole group,
    // where reading only cuts the list short.
    for (uint32_t i = 0; i <= fg::kMaxEntries; ++i)
        tooMany.Add(LegacyFileInfo(i + 1, "f", "", 0, 0, {}, {}));
    EXPECT_EQ(LegacyFileInfoGroup::Serialize(tooMany, true), nullptr);
    LegacyFileInfoGroup longName;
    // With its terminator the name needs 2 * 40001 = 80002 bytes, more than the 65535 that its
    // two-byte length can state.
    longName.Add(LegacyFileInfo(1, std::string(40000, 'x'), "", 0, 0, {}, {}));
    EXPECT_EQ(LegacyFileInfoGroup::Serialize(longName, true), nullptr);
}

TEST(LegacyFileInfoGroup, LookupsAnswerADefaultRecordWhenNothingMatches)
{
    const LegacyFileInfoGroup group = TwoFilesFromAnn();
    EXPECT_EQ(group.GetFirstID(), 0x0a0b0c0du);
    EXPECT_EQ(group.FindByID(7).GetNarrowName(), "b.pdf");
    // An unknown identifier gives a record with identifier 0 and no name, not an error. As entries
    // read from a short record also have 0, the identifier alone does not prove a miss.
    EXPECT_EQ(group.FindByID(8).GetID(), 0u);
    EXPECT_EQ(group.FindByID(8).GetNarrowName(), "");
    EXPECT_EQ(group.GetAt(2).GetID(), 0u);
    EXPECT_EQ(LegacyFileInfoGroup().GetFirstID(), 0u);
    EXPECT_EQ(group.GetTotalSize(), 1234 + 0x0102030405060708ull);
    // Two names of 2 * (5 + 1) = 12 bytes, terminators included and length words left out.
    EXPECT_EQ(group.GetNamesWireSize(), 24u);

    std::vector<std::wstring> paths{L"kept"};
    group.GetPaths(paths, true);
    group.GetPaths(paths, false);
    // Both calls append and leave "kept" in place. With true an entry gives folder and name, or an
    // empty string if it has no folder; with false it gives the bare name.
    EXPECT_EQ(paths, (std::vector<std::wstring>{L"kept", L"/home/ann/a.txt", L"", L"a.txt", L"b.pdf"}));
    LegacyFileInfoGroup cleared = group;
    cleared.ClearFolders();
    EXPECT_EQ(cleared.GetAt(0).GetNarrowPath(), "");
}

TEST(LegacyFileInfoGroup, ContainsDirectoryKeepsItsFirstAnswer)
{
    LegacyFileInfoGroup group;
    group.Add(LegacyFileInfo(1, "a", "", 0, 0, {}, {}));
    EXPECT_FALSE(group.ContainsDirectory());
    group.Add(LegacyFileInfo(2, "d", "", 0, LegacyFileInfo::kDirectoryAttribute, {}, {}));
    // The first call fixed the answer, and adding a folder does not renew it. Ask only once the
    // group is complete, or use HasDirectory, which sees the new entry.
    EXPECT_FALSE(group.ContainsDirectory());
    EXPECT_TRUE(group.HasDirectory());
    EXPECT_TRUE(TwoFilesFromAnn().ContainsDirectory());
}

TEST(LegacyFileInfoGroup, VisitorsAndTheCursorWalkTheEntriesInOrder)
{
    LegacyFileInfoGroup group = TwoFilesFromAnn();
    group.Add(LegacyFileInfo(9, "c", "", 0, 0, {}, {}));
    std::vector<std::pair<uint32_t, uint32_t>> visited;
    EXPECT_TRUE(group.ForEach([&](const LegacyFileInfo& record, uint32_t remaining) {
        visited.emplace_back(record.GetID(), remaining);
        return true;
    }));
    // The second number counts the current entry too, so it runs 3, 2, 1 and is 1 for the last.
    EXPECT_EQ(visited, (std::vector<std::pair<uint32_t, uint32_t>>{{0x0a0b0c0d, 3}, {7, 2}, {9, 1}}));
    int calls = 0;
    // The visitor returns true on its first call and false on its second, which ends the walk
    // before the third entry and makes ForEach return false.
    EXPECT_FALSE(group.ForEach([&](const LegacyFileInfo&, uint32_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    // The visitor is not called for an empty group, so its false has no effect.
    EXPECT_TRUE(LegacyFileInfoGroup().ForEach([](const LegacyFileInfo&, uint32_t) { return false; }));

    EXPECT_EQ(group.ResetIteration(), 3u);
    // Looking at the current entry does not move the cursor: the loop below still starts at index
    // 0.
    EXPECT_EQ(group.Current()->GetID(), 0x0a0b0c0du);
    std::vector<uint32_t> indexes;
    while (auto next = group.Next())
        indexes.push_back(next->second);
    EXPECT_EQ(indexes, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_FALSE(group.Current());
    group.ResetIteration();
    EXPECT_EQ(group.Next()->first.GetID(), 0x0a0b0c0du);
}

TEST(LegacyFileInfoGroup, TheOwnSenderNameFollowsThePresentationState)
{
    namespace keys = rdshared::UserSettingsKeys;
    struct Case {
        bool presenting;
        const wchar_t* meetingName;
        const wchar_t* userName;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {false, L"Host", L"ann", L"ann"},
        {false, L"Host", L"", L"Host"},
        {true, L"Host", L"ann", L"Host"},
        {true, L"", L"ann", L"ann"},
    };
    // The instance is shared by the whole process, so it is saved here and restored at the end.
    // The checks between are EXPECT, since a failing ASSERT would leave the test before the
    // restore.
    const auto previous = rdshared::UserSettingsInstance.Get();
    for (const Case& c : cases) {
        // New settings for each case, so no value from the case before can decide the result.
        const auto settings = std::make_shared<rdtest::TestUserSettings>();
        settings->SetValue(keys::PresentationRunning, c.presenting, true, rdhelper::ChangedByLogic);
        settings->SetValue(keys::Meeting_UserName, std::wstring(c.meetingName), true, rdhelper::ChangedByLogic);
        settings->SetValue(keys::Username, std::wstring(c.userName), true, rdhelper::ChangedByLogic);
        rdshared::UserSettingsInstance.Set(settings);
        EXPECT_EQ(LegacyFileInfoGroup::WithOwnSenderName().GetSenderName(), c.expected)
            << c.presenting << " " << c.meetingName << " " << c.userName;
    }
    // With no settings at all the name is empty. The lookup has to cope with a null instance.
    rdshared::UserSettingsInstance.Set(nullptr);
    EXPECT_EQ(LegacyFileInfoGroup::WithOwnSenderName().GetSenderName(), L"");
    EXPECT_EQ(LegacyFileInfoGroup().GetSenderName(), L"");
    rdshared::UserSettingsInstance.Set(previous);
}

} // namespace
} // namespace legacyfileinfogrouptest
