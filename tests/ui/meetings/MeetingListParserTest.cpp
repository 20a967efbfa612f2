/*
 * Feeds hand-built blocks of tagged values to CListMeetingParser and checks which meetings come
 * out and what is logged. MeetingListRecords writes the bytes, Parse hands them over, and the
 * fixture supplies the key for sealed passwords. The tests separate two kinds of damage: a value
 * that can't be read ends the whole block, while a bad date ends just its own record. In both
 * cases the meetings read before it stay.
 */
#include "ui/meetings/CListMeetingParser.h"

#include "core/BCommand.h"
#include "crypto/LegacyMeetingPassword.h"
#include "ui/meetings/CScheduledMeeting.h"

#include "support/LogCapture.h"
#include "support/MeetingListRecords.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <set>

namespace meetinglistparsertest {
namespace {

using boost::posix_time::time_from_string;
using rdgui::CListMeetingParser;
using rdhelper::BCommand;
using rdtest::MeetingListRecords;
namespace p = rdgui::MeetingParams;

// The line logged when a block is given up. Tests count it, so that one broken block gives exactly
// one line and a bad date gives none.
constexpr const char* kFailed = "CListMeetingParser::DeserializeMeeting() failed to parse meeting list.";

// Counts the places where `line` begins in `text`. The search resumes one character after each
// hit, so overlapping hits would count too.
std::size_t Count(const std::string& text, const std::string& line)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

class MeetingListParserTest : public ::testing::Test {
protected:
    MeetingListParserTest()
    {
        keys.legacy = rdencrypt::LegacyMeetingPasswordKey::Derive(L"account-pw");
        // The source returns the fixture's `keys` as they are at the time of the call. It captures
        // this fixture, which is why the destructor has to take it out again.
        rdgui::SetMeetingPasswordKeysSource([this] { return keys; });
    }
    ~MeetingListParserTest() override { rdgui::SetMeetingPasswordKeysSource({}); }

    static CListMeetingParser::MeetingList Parse(const MeetingListRecords& records)
    {
        return CListMeetingParser::DeserializeMeetingList(records.Tuple());
    }

    rdgui::MeetingPasswordKeys keys;
    rdtest::LogCapture log;
};

TEST_F(MeetingListParserTest, EmptyBlockIsAnEmptyList)
{
    EXPECT_TRUE(Parse(MeetingListRecords()).empty());
}

TEST_F(MeetingListParserTest, ReadsEveryTagOfARecordAndKeepsDefaultsForTheRest)
{
    // The conference info is a serialized command nested in the record. Its ConferenceType 2 is
    // read back further down as conference mode 1, so the two numberings differ.
    BCommand info;
    info.SetParamInt32(p::ConferenceType, 2);
    const rdhelper::ByteArrayTuple infoBytes = info.Serialize();
    const auto sealed = keys.legacy->Seal(L"secret");
    // A meeting number opens a record and the next one closes it. Tag 200 is unknown to the parser
    // and has to be stepped over by its length, or the second meeting would be lost.
    MeetingListRecords records;
    records.Meeting(1001)
        .Text(p::Start, L"20300601T090000")
        .Text(p::End, L"20300601T100000.5")
        .Text(p::Text116, L"t116")
        .Text(p::Guid, L"{GUID-1}")
        .Int(p::Number118, -5)
        .Text(p::Topic, L"Review \U0001F600")
        .Int(p::Number121, 9)
        .Flag(p::Flag122, true)
        .Text(p::Text123, L"t123")
        .Int(p::ConferenceSelection, 2)
        .Text(p::CustomConferenceText, L"Call us")
        .Int(p::Number126, 126)
        .Text(p::Text128, L"t128")
        .Int(p::Kind129, 77)
        .Raw(p::ConferenceInfo, std::vector<uint8_t>(infoBytes.begin(), infoBytes.end()))
        .Raw(p::Password, sealed)
        .Raw(200, {1, 2, 3})
        .Meeting(1002)
        .Text(p::Topic, L"Second");
    const auto list = Parse(records);
    ASSERT_EQ(list.size(), 2u);
    const auto& m = *list[0];
    EXPECT_EQ(m.GetMeetingNumber(), 1001);
    EXPECT_EQ(m.GetStartTime(), time_from_string("2030-06-01 09:00:00"));
    // The fraction in 20300601T100000.5 survives as half a second.
    EXPECT_EQ(m.GetEndTime(), time_from_string("2030-06-01 10:00:00.5"));
    EXPECT_EQ(m.GetText116(), L"t116");
    EXPECT_EQ(m.GetGuid(), L"{GUID-1}");
    EXPECT_EQ(m.GetNumber118(), -5);
    EXPECT_EQ(m.GetTopic(), L"Review \U0001F600");
    EXPECT_EQ(m.GetNumber121(), 0);  // tag 121 is passed over
    EXPECT_TRUE(m.GetFlag122());
    EXPECT_EQ(m.GetText123(), L"t123");
    EXPECT_EQ(m.GetConferenceSelection(), 2);
    EXPECT_EQ(m.GetCustomConferenceText(), L"Call us");
    EXPECT_EQ(m.GetNumber126(), 126);
    EXPECT_EQ(m.GetText128(), L"t128");
    EXPECT_EQ(m.GetKind129(), 77);  // the list keeps any value
    EXPECT_EQ(m.GetConferenceMode(), 1);
    EXPECT_EQ(m.GetPassword(), L"secret");
    // A meeting from a list carries no local mark, unlike one that arrives by an add or alter
    // answer.
    EXPECT_EQ(m.GetLocalState(), 0);

    const auto& second = *list[1];
    EXPECT_EQ(second.GetMeetingNumber(), 1002);
    EXPECT_EQ(second.GetTopic(), L"Second");
    // The second record gives no times, so it keeps those of a new meeting, half an hour apart.
    EXPECT_EQ(second.GetEndTime() - second.GetStartTime(), boost::posix_time::minutes(30));
    // Without a GUID in the record one is made up: 36 characters and two braces are 38.
    EXPECT_EQ(second.GetGuid().size(), 38u);
    // The password was opened during parsing, but it must not show up in the log.
    EXPECT_EQ(log.Text().find("secret"), std::string::npos);
}

// A record that cannot be read is dropped with the rest of its block, never replaced by a made-up
// meeting; what came before it stays.
TEST_F(MeetingListParserTest, ABrokenRecordEndsTheBlockWithItsLine)
{
    // `tail` holds the broken bytes that are spliced between two good records, and `reason` is the
    // text the log has to contain.
    struct Case {
        const char* name;
        MeetingListRecords tail;
        const char* reason;
    };
    std::vector<Case> cases;
    // This tail starts with the broken number itself. The other tails open meeting 2 properly and
    // break on a value inside it, so that meeting has to be dropped as well.
    cases.push_back({"short meeting number", MeetingListRecords().Raw(p::Number, {1, 2}), "doesn't match an int"});
    cases.push_back({"flag of two bytes", MeetingListRecords().Meeting(2).Raw(p::Flag122, {1, 1}), "doesn't match a bool"});
    // Announces 400 bytes and supplies two. The record added after the tail brings another 26, 9
    // for its number and 17 for the topic "after", which is still far too little.
    cases.push_back({"text beyond the block", MeetingListRecords().Meeting(2).Length(p::Topic, 400).Bytes({65, 0}),
                     "string size too large"});
    cases.push_back({"password beyond the block", MeetingListRecords().Meeting(2).Length(p::Password, 64),
                     "buffer size too large"});
    cases.push_back({"skipped value beyond the block", MeetingListRecords().Meeting(2).Length(99, 64), "not enough data"});
    // The block does hold this text in full, but at two bytes a character it takes more than twice
    // kMaxTextBytes and is refused for its size.
    cases.push_back({"text longer than a meeting allows",
                     MeetingListRecords().Meeting(2).Text(p::Topic, std::wstring(CListMeetingParser::kMaxTextBytes, L'a')),
                     "longer than a meeting allows"});
    cases.push_back({"broken conference info", MeetingListRecords().Meeting(2).Raw(p::ConferenceInfo, {9, 9, 9}), ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case, so the count of one below isn't disturbed by lines from
        // earlier cases.
        rdtest::LogCapture caseLog;
        MeetingListRecords records;
        // Meeting 3 is intact but comes after the damage. Reading it would mean guessing where the
        // next record starts, so it must not appear in the list.
        records.Meeting(1).Text(p::Topic, L"kept").Bytes(c.tail.Data()).Meeting(3).Text(p::Topic, L"after");
        const auto list = Parse(records);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]->GetTopic(), L"kept");
        const std::string text = caseLog.Text();
        EXPECT_EQ(Count(text, kFailed), 1u);
        EXPECT_NE(text.find(c.reason), std::string::npos);
    }
}

TEST_F(MeetingListParserTest, BlockThatDoesNotBeginWithAMeetingNumberGivesNoMeeting)
{
    // A good record follows the stray topic, yet it isn't read either: the block is given up at
    // its first tag.
    EXPECT_TRUE(Parse(MeetingListRecords().Text(p::Topic, L"x").Meeting(1)).empty());
    EXPECT_EQ(Count(log.Text(), kFailed), 1u);
    EXPECT_NE(log.Text().find("record does not begin with a meeting number"), std::string::npos);
}

TEST_F(MeetingListParserTest, BadDateEndsItsRecordWhichIsKeptAndTheNextRecordIsRead)
{
    // Among the cases are a date without a time, a month 13 and a letter O in place of a zero.
    for (const std::wstring bad : {L"20300601", L"20301301T090000", L"", L"2030O601T090000"}) {
        SCOPED_TRACE(std::string(bad.begin(), bad.end()));
        rdtest::LogCapture caseLog;
        MeetingListRecords records;
        records.Meeting(1)
            .Text(p::Topic, L"first")
            .Text(p::Start, bad)
            .Text(p::Text116, L"after the date")
            .Meeting(2)
            .Text(p::Topic, L"second");
        const auto list = Parse(records);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0]->GetTopic(), L"first");
        // Values after the bad date are skipped up to the next meeting number, so this text is
        // never set, while the topic read before the date is kept.
        EXPECT_TRUE(list[0]->GetText116().empty());
        EXPECT_EQ(list[1]->GetTopic(), L"second");
        EXPECT_EQ(Count(caseLog.Text(), "CListMeetingParser::DeserializeMeeting(): bad date"), 1u);
        EXPECT_EQ(Count(caseLog.Text(), kFailed), 0u);
    }
}

TEST_F(MeetingListParserTest, BlockCutAnywhereKeepsOnlyWholeRecords)
{
    MeetingListRecords records;
    records.Meeting(1).Text(p::Topic, L"one").Meeting(2).Text(p::Topic, L"two").Int(p::Number126, 5);
    const std::vector<uint8_t>& whole = records.Data();
    // Where the second record starts: 9 bytes for the first number (tag 1, length 4, value 4), 5
    // for the topic's tag and length, and 8 for "one" with its terminator at two bytes a
    // character, 22 in all.
    const std::size_t secondStart = 9 + 5 + 8;
    // The block is 53 bytes long, so the cuts run from 1 to 52 and fall inside tags, lengths and
    // values alike.
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        rdtest::MeetingListRecords part;
        part.Bytes(std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(cut)));
        const auto list = Parse(part);
        // A record cut between its values is still whole as far as it goes.
        for (const auto& meeting : list)
            EXPECT_TRUE(meeting->GetMeetingNumber() == 1 || meeting->GetMeetingNumber() == 2);
        // Sets an upper bound: a cut before byte 22 can't yield the second meeting, and a later
        // one may yield both.
        EXPECT_LE(list.size(), cut < secondStart ? 1u : 2u);
    }
}

TEST_F(MeetingListParserTest, AtMostAThousandMeetingsPerBlock)
{
    MeetingListRecords records;
    // Numbers run from 0 to 1004. The first thousand are kept, so the last one listed is 999 and
    // the five beyond it are dropped with a log line.
    for (int32_t i = 0; i < 1005; ++i)
        records.Meeting(i).Text(p::Guid, L"{G}");
    const auto list = Parse(records);
    ASSERT_EQ(list.size(), CListMeetingParser::kMaxMeetingsPerBlock);
    EXPECT_EQ(list.back()->GetMeetingNumber(), 999);
    EXPECT_NE(log.Text().find("more than 1000 meetings"), std::string::npos);
}

} // namespace
} // namespace meetinglistparsertest
