#include "ui/meetings/CScheduledMeeting.h"

#include "core/BCommand.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/LegacyMeetingPassword.h"
#include "gui/meeting/ConfCallDataHelper.h"
#include "gui/widgets/ConferenceCommands.h"
#include "session/CTimedCallback.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "ui/meetings/ConferenceDialInData.h"

#include "support/BitwiseBlockChecksum.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingListRecords.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace scheduledmeetingtest {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using rdgui::CScheduledMeeting;
using rdhelper::BCommand;
namespace p = rdgui::MeetingParams;

rdhelper::ByteArrayTuple Tuple(const std::vector<uint8_t>& bytes)
{
    rdhelper::ByteArrayTuple tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    if (!bytes.empty())
        std::memcpy(tuple.data.get(), bytes.data(), bytes.size());
    return tuple;
}

std::vector<uint8_t> Utf16NoTerminator(const std::wstring& text)
{
    std::vector<uint8_t> bytes = rdtest::MeetingListRecords::Utf16(text);
    bytes.resize(bytes.size() - 2);
    return bytes;
}

std::vector<uint8_t> Le32(uint32_t value)
{
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

TEST(LegacyMeetingPasswordKeyTest, KeyIsTheMd5AndCheckTheCrc32cOfThePasswordsUtf16Units)
{
    // The reference checksum first: the reflected Castagnoli polynomial from 0, no final inversion.
    const char* ascii = "123456789";
    ASSERT_EQ(rdtest::BitwiseBlockChecksum(reinterpret_cast<const uint8_t*>(ascii), 9), 0x58E3FA20u);

    const auto key = rdencrypt::LegacyMeetingPasswordKey::Derive(L"123456789");
    const uint8_t md5[16] = {0xd2, 0xf2, 0x78, 0x0e, 0x25, 0x1d, 0x15, 0x66,
                             0xed, 0xd7, 0x28, 0x46, 0xd4, 0x0a, 0xd9, 0x7f};
    EXPECT_EQ(std::memcmp(key->Key(), md5, 16), 0);
    const std::vector<uint8_t> units = Utf16NoTerminator(L"123456789");
    EXPECT_EQ(key->Check(), rdtest::BitwiseBlockChecksum(units.data(), units.size()));
    EXPECT_EQ(key->Check(), 0xAA3088FDu);
}

TEST(LegacyMeetingPasswordKeyTest, ZeroIvCbcMeetsTheAesVectorAndRefusesPartBlocks)
{
    uint8_t key[16];
    uint8_t block[16];
    for (int i = 0; i < 16; ++i) {
        key[i] = uint8_t(i);
        block[i] = uint8_t(i * 0x11);
    }
    ASSERT_TRUE(rdhelper::AesCbcEncryptInPlace(key, block, 16));
    const uint8_t expected[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                  0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    EXPECT_EQ(std::memcmp(block, expected, 16), 0);
    ASSERT_TRUE(rdhelper::AesCbcDecryptInPlace(key, block, 16));
    EXPECT_EQ(block[15], 0xFF);

    uint8_t odd[20] = {1, 2, 3};
    EXPECT_FALSE(rdhelper::AesCbcDecryptInPlace(key, odd, sizeof odd));
    EXPECT_EQ(odd[0], 1);
}

// The contacts list's part: a legacy account signed in with "account-pw".
class MeetingPasswordTest : public ::testing::Test {
protected:
    MeetingPasswordTest()
    {
        rdgui::SetMeetingPasswordKeysSource([this] { return keys; });
        keys.legacy = rdencrypt::LegacyMeetingPasswordKey::Derive(L"account-pw");
    }
    ~MeetingPasswordTest() override { rdgui::SetMeetingPasswordKeysSource({}); }

    // An opened block as the password's owner would write it, sealed with the account's key.
    std::vector<uint8_t> Sealed(uint32_t stated, uint32_t check, const std::wstring& password, std::size_t padTo)
    {
        std::vector<uint8_t> block = Le32(stated);
        const std::vector<uint8_t> checkBytes = Le32(check);
        block.insert(block.end(), checkBytes.begin(), checkBytes.end());
        const std::vector<uint8_t> units = Utf16NoTerminator(password);
        block.insert(block.end(), units.begin(), units.end());
        block.resize(padTo, 0);
        if (padTo % 16 == 0)
            rdhelper::AesCbcEncryptInPlace(keys.legacy->Key(), block.data(), block.size());
        return block;
    }

    rdgui::MeetingPasswordKeys keys;
    rdtest::LogCapture log;
};

TEST_F(MeetingPasswordTest, OpensTheServersSealedBlock)
{
    CScheduledMeeting meeting(rdgui::MeetingDefaults{}, time_from_string("2030-01-01 10:00:00"));
    meeting.SetEncryptedPassword(Tuple(keys.legacy->Seal(L"m33t\u00e4ng")));
    EXPECT_EQ(meeting.GetPassword(), L"m33t\u00e4ng");
    EXPECT_FALSE(meeting.IsPasswordUnavailable());
    EXPECT_EQ(log.Text().find("m33t"), std::string::npos);
}

TEST_F(MeetingPasswordTest, BadBlocksEndInTheirLineAndState)
{
    const auto other = rdencrypt::LegacyMeetingPasswordKey::Derive(L"old-password");
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        const char* line;
        bool unavailable;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "Empty encrypted password: bad account or account V2 before meeting key!", false},
        {"shorter than the header", {1, 2, 3, 4, 5}, "Buffer too small!", false},
        {"part of a block", Sealed(4, keys.legacy->Check(), L"ab", 20), "no multiple of the block size", true},
        {"other account password", Sealed(4, other->Check(), L"ab", 16), "account-password changed", true},
        {"stated length beyond the block", Sealed(100, keys.legacy->Check(), L"abcdefghij", 32),
         "password-length too big for buffer", false},
        {"odd stated length", Sealed(3, keys.legacy->Check(), L"ab", 16), "odd password length", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScheduledMeeting meeting(rdgui::MeetingDefaults{}, time_from_string("2030-01-01 10:00:00"));
        meeting.SetEncryptedPassword(Tuple(c.block));
        EXPECT_TRUE(meeting.GetPassword().empty());
        EXPECT_EQ(meeting.IsPasswordUnavailable(), c.unavailable);
        EXPECT_NE(log.Text().find(c.line), std::string::npos);
    }
}

TEST_F(MeetingPasswordTest, KeyBasedAccountsOpenWithTheMeetingKeyOnly)
{
    keys.keyBased = true;
    CScheduledMeeting gone(rdgui::MeetingDefaults{}, time_from_string("2030-01-01 10:00:00"));
    gone.SetEncryptedPassword(Tuple(keys.legacy->Seal(L"x")));
    EXPECT_NE(log.Text().find("Buffer too small!"), std::string::npos);

    // An encryption that never got its meeting key cannot open it.
    const auto encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account-pw");
    keys.encryption = encryption;
    CScheduledMeeting meeting(rdgui::MeetingDefaults{}, time_from_string("2030-01-01 10:00:00"));
    meeting.SetEncryptedPassword(Tuple(keys.legacy->Seal(L"x")));
    EXPECT_TRUE(meeting.IsPasswordUnavailable());
    EXPECT_TRUE(meeting.GetPassword().empty());
    EXPECT_NE(log.Text().find("could not decrypt meeting password (might be old encryption)"), std::string::npos);
}

BCommand MeetingCommand(const std::wstring& start, const std::wstring& end)
{
    BCommand command(65, BCommand::ClassAccount);
    command.SetParamU32(p::Number, 123456789);
    command.SetParamString(p::Start, start);
    command.SetParamString(p::End, end);
    command.SetParamString(p::Guid, L"{0A1B}");
    command.SetParamString(p::Topic, L"Planning");
    command.SetParamInt32(p::Kind129, 7);
    command.SetParamInt32(p::Number121, 21);
    return command;
}

TEST_F(MeetingPasswordTest, CommandGivesItsFieldsAndKeepsBadDatesUnset)
{
    const CScheduledMeeting meeting(MeetingCommand(L"20150131T140000", L"20150131T150000"));
    EXPECT_EQ(meeting.GetEndTime() - meeting.GetStartTime(), boost::posix_time::hours(1));
    EXPECT_EQ(meeting.GetStartTime(), time_from_string("2015-01-31 14:00:00"));
    EXPECT_EQ(meeting.GetMeetingIdentifier().ToString(), L"m123-456-789");
    EXPECT_EQ(meeting.GetGuid(), L"{0A1B}");
    EXPECT_EQ(meeting.GetTopic(), L"Planning");
    EXPECT_EQ(meeting.GetKind129(), 0);
    EXPECT_EQ(meeting.GetNumber121(), 21);
    EXPECT_TRUE(meeting.GetPassword().empty());
    EXPECT_NE(log.Text().find("Empty encrypted password"), std::string::npos);

    const CScheduledMeeting bad(MeetingCommand(L"2015-01-31", L"20150131T150000"));
    EXPECT_TRUE(bad.GetStartTime().is_not_a_date_time());
    EXPECT_TRUE(bad.GetEndTime().is_not_a_date_time());
    const std::string text = log.Text();
    const auto first = text.find("CScheduledMeeting::CScheduledMeeting: bad date");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("CScheduledMeeting::CScheduledMeeting: bad date", first + 1), std::string::npos);
}

TEST_F(MeetingPasswordTest, NestedConferenceInfoSetsTheModeAndABrokenOneIsLogged)
{
    BCommand command = MeetingCommand(L"20150131T140000", L"20150131T150000");
    BCommand info;
    info.SetParamInt32(p::ConferenceType, 1);
    command.SetParamBuffer(p::ConferenceInfo, info.Serialize());
    EXPECT_EQ(CScheduledMeeting(command).GetConferenceMode(), 2);

    command.SetParamBuffer(p::ConferenceInfo, Tuple({0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(CScheduledMeeting(command).GetConferenceMode(), 0);
    EXPECT_NE(log.Text().find("bad additional conference info"), std::string::npos);
}

TEST(MeetingTimeTest, IsoBasicFormOnly)
{
    struct Case {
        const char* text;
        const char* expected;  // empty: refused
    };
    const Case cases[] = {
        {"20150131T140000", "2015-01-31 14:00:00"},
        {"20150131T140000.25", "2015-01-31 14:00:00.250000"},
        {"14000101T000000", "1400-01-01 00:00:00"},
        {"20150131", ""},
        {"", ""},
        {"20151331T140000", ""},
        {"20150230T140000", ""},
        {"13991231T235959", ""},
        {"2015013XT140000", ""},
        {"20150131T240000", ""},
        {"20150131T140000.1234567", ""},
        {"20150131T140000Z", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = rdgui::ParseMeetingTime(c.text);
        if (*c.expected == 0)
            EXPECT_FALSE(parsed);
        else
            EXPECT_EQ(parsed, time_from_string(c.expected));
    }
    EXPECT_EQ(rdgui::FormatMeetingTime(time_from_string("2030-06-01 09:30:00.5")), L"20300601T093000");
}

TEST(MeetingDefaultsTest, StartsAtTheNextFullHourAfterFiveMinutes)
{
    const std::pair<const char*, const char*> cases[] = {
        {"2030-01-01 10:54:30", "2030-01-01 11:00:00"},
        {"2030-01-01 10:55:10", "2030-01-01 11:00:00"},
        {"2030-01-01 10:56:00", "2030-01-01 12:00:00"},
        {"2030-12-31 23:56:00", "2031-01-01 01:00:00"},
    };
    for (const auto& [made, start] : cases) {
        SCOPED_TRACE(made);
        EXPECT_EQ(CScheduledMeeting::DefaultStart(time_from_string(made)), time_from_string(start));
    }
}

TEST(MeetingDefaultsTest, NewMeetingTakesSettingsTopicAndAFreshUpperCaseGuid)
{
    namespace key = rdshared::UserSettingsKeys;
    rdtest::ScopedConfigFolders folders;
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    settings->SetProperty(key::AudioConference_MainMode, int32_t(1), false, rdhelper::ChangedByLogic);
    settings->SetProperty(key::ConferenceSelection, int32_t(2), false, rdhelper::ChangedByLogic);
    settings->SetProperty(key::CustomConferenceText, std::wstring(L"Dial 123"), false, rdhelper::ChangedByLogic);
    rdshared::UserSettingsInstance.Set(settings);

    const auto first = CScheduledMeeting::CreateDefault();
    const auto second = CScheduledMeeting::CreateScheduledMeeting();
    rdshared::UserSettingsInstance.Reset();

    EXPECT_TRUE(first->GetMeetingIdentifier().IsSpecial());
    EXPECT_EQ(first->GetMeetingNumber(), 0);
    EXPECT_EQ(first->GetTopic(), L"My meeting");
    EXPECT_EQ(first->GetConferenceMode(), 1);
    EXPECT_EQ(first->GetConferenceSelection(), 2);
    EXPECT_EQ(first->GetCustomConferenceText(), L"Dial 123");
    EXPECT_EQ(first->GetEndTime() - first->GetStartTime(), boost::posix_time::minutes(30));
    EXPECT_EQ(first->GetStartTime().time_of_day().minutes(), 0);
    const std::wstring guid = first->GetGuid();
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), L'{');
    EXPECT_EQ(guid.back(), L'}');
    for (std::size_t i = 1; i < 37; ++i) {
        SCOPED_TRACE(i);
        if (i == 9 || i == 14 || i == 19 || i == 24)
            EXPECT_EQ(guid[i], L'-');
        else
            EXPECT_TRUE(std::iswdigit(guid[i]) || (guid[i] >= L'A' && guid[i] <= L'F'));
    }
    EXPECT_NE(first->GetGuid(), second->GetGuid());
    EXPECT_TRUE(first->HasSameMeetingNumber(*second));
}

// A link that keeps each dial-in request's reply, so that the test answers it or times it out.
class ReplyingLink : public rdtest::FakeInterProcess {
public:
    uint32_t SendCommand(BCommand& command, uint32_t mask, ReplyCallback callback, uint32_t timeout, bool flag) override
    {
        replies.emplace_back(command.GetParamU32(3).value, std::move(callback));
        return FakeInterProcess::SendCommand(command, mask, nullptr, timeout, flag);
    }
    std::vector<std::pair<uint32_t, ReplyCallback>> replies;
};

// A master that once stays silent does not end the dial-in text for the run: the next scheduled
// meeting asks again, its answers build the text, and once it is there no meeting asks.
TEST(MeetingDefaultsTest, EveryNewMeetingAsksForTheDialInDataUntilTheTextIsThere)
{
    namespace conf = rdgui::conference;
    rdtest::ScopedConfigFolders folders;
    rdtest::LogCapture log{0};
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kIs_Logged_In, true, false, rdhelper::ChangedByLogic);
    rdshared::UserSettingsInstance.Set(settings);
    const auto link = std::make_shared<ReplyingLink>();
    rdshared::InterProcessSharedInstance.Set(link);
    const auto asked = [&] {
        std::multiset<uint32_t> kinds;
        for (const auto& reply : link->replies)
            kinds.insert(reply.first);
        return kinds;
    };
    const std::multiset<uint32_t> both{conf::kMasterWhatCountryTable, conf::kMasterWhatSessionNumber};

    CScheduledMeeting::CreateDefault();
    EXPECT_EQ(asked(), both);
    for (auto& [what, reply] : std::exchange(link->replies, {}))
        reply(nullptr, rdclientbase::CallbackTimedOut);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not received from master Server. Timeout/Canceled"), 2);

    CScheduledMeeting::CreateDefault();
    EXPECT_EQ(asked(), both);
    for (auto& [what, reply] : std::exchange(link->replies, {})) {
        auto answer = std::make_shared<BCommand>(36);
        if (what == conf::kMasterWhatSessionNumber)
            answer->SetParamString(conf::kParamMasterSessionNumber, L"m12-345-678");
        else
            answer->AddParamVector(conf::kParamMasterCountryTable,
                                   std::vector<rdhelper::CountryPhoneData>{{3, {L"UK", L"44", L"+44 20 000", L"local rate"}, 0}},
                                   rdhelper::SerializeCountryPhoneData);
        reply(answer, rdclientbase::CallbackAnswered);
    }
    const auto holder = rdgui::GetConferenceDialInData();
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->GetDialText(0), rdgui::ConfCallDataHelper::CreateDialText(L"(local rate)", L"+44 20 000", L"m12-345-678"));

    CScheduledMeeting::CreateDefault();
    EXPECT_TRUE(link->replies.empty());
    rdshared::InterProcessSharedInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
}

} // namespace
} // namespace scheduledmeetingtest
