#include "gui/meeting/MailUtil.h"

#include "core/TimeTexts.h"
#include "gui/meeting/ConfCallDataHelper.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using rdgui::MailUtil;
namespace K = rdshared::UserSettingsKeys;

namespace {

struct Presented {
    CMailMessage message;
    std::wstring caption;
    MailUtil::Delivery delivery;
};

class MailUtilTest : public testing::Test {
protected:
    MailUtilTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        Set(K::Meeting_UserName, std::wstring(L"Mona Meeting"));
        Set(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(123456789));
        // What no template but the remote-control one may carry into a mail.
        Set(K::SessionPasswordText, std::wstring(L"s3ssion"));
        Set(K::PresentationPassword, std::wstring(L"pr3sent"));
        MailUtil::SetPresenter([this](const CMailMessage& message, const std::wstring& caption, MailUtil::Delivery delivery) {
            presented.push_back({message, caption, delivery});
        });
    }
    ~MailUtilTest() override
    {
        MailUtil::SetPresenter({});
        rdshared::UserSettingsInstance.Reset();
    }

    template <class T>
    void Set(const wchar_t* key, T value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }

    const Presented& Only() const
    {
        EXPECT_EQ(presented.size(), 1u);
        return presented.back();
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::vector<Presented> presented;
};

} // namespace

TEST(MailUtilPlaceholders, KeysAreReplacedInOrderAndInsertedTextOnlyForLaterKeys)
{
    const MailUtil::PlaceholderMap map = {
        {L"@@CONFCALL@@", L"dial in to @@MID@@"}, // @@MID@@ comes later: replaced in turn
        {L"@@ID@@", L"1 234"},
        {L"@@MID@@", L"m12-345-678"},
        {L"@@NAME@@", L"@@ID@@ and @@NAME@@"},    // earlier key and its own: both stay
        {L"", L"never"},
    };
    const struct {
        const wchar_t* text;
        const wchar_t* expanded;
    } cases[] = {
        {L"", L""},
        {L"no placeholder at all", L"no placeholder at all"},
        {L"@@CONFCALL@@!", L"dial in to m12-345-678!"},
        {L"@@NAME@@|@@NAME@@", L"@@ID@@ and @@NAME@@|@@ID@@ and @@NAME@@"},
        {L"@@ID@@@@ID@@", L"1 2341 234"},
        {L"@@name@@ @@UNKNOWN@@ @@MID@", L"@@name@@ @@UNKNOWN@@ @@MID@"},
        {L"@@@MID@@@", L"@m12-345-678@"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MailUtil::ReplacePlaceholders(map, c.text), c.expanded) << c.text;
}

TEST(MailUtilPlaceholders, TextThatAReplacementJoinsIsSearchedByTheLaterKeys)
{
    const struct {
        MailUtil::PlaceholderMap map;
        const wchar_t* text;
        const wchar_t* expanded;
    } cases[] = {
        // The value's "@" and the text after it make the later key.
        {{{L"@@A@@", L"@"}, {L"@@B@@", L"x"}}, L"@@A@@@B@@", L"x"},
        // An empty value joins the text around it.
        {{{L"@@A@@", L""}, {L"@@B@@", L"x"}}, L"@@@A@@@B@@", L"x"},
        // A key before in the order does not see what a later one made.
        {{{L"@@A@@", L"a"}, {L"@@B@@", L"@@A@@"}}, L"@@B@@ @@A@@", L"@@A@@ a"},
        // Keys of another form are matched wherever they stand.
        {{{L"@", L"at"}, {L"@@B@@", L"x"}}, L"a@b", L"aatb"},
        {{{L"@@", L"-"}, {L"@@B@@", L"x"}}, L"@@@B@@", L"-@B-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MailUtil::ReplacePlaceholders(c.map, c.text), c.expanded) << c.text;
}

TEST(MailUtilPlaceholders, AnExpansionStopsAt64KiB)
{
    rdtest::LogCapture log;
    // Each of the 100 "@@A@@" brings two "@@B@@", each of those 1000 characters.
    const MailUtil::PlaceholderMap map = {{L"@@A@@", L"@@B@@@@B@@"}, {L"@@B@@", std::wstring(1000, L'b')}};
    std::wstring text;
    for (int i = 0; i < 100; ++i)
        text += L"@@A@@";
    const std::wstring expanded = MailUtil::ReplacePlaceholders(map, text);
    EXPECT_EQ(expanded.size(), MailUtil::kMaxTextLength);
    EXPECT_EQ(expanded.find_first_not_of(L'b'), std::wstring::npos);
    EXPECT_EQ(MailUtil::ReplacePlaceholders({}, std::wstring(MailUtil::kMaxTextLength + 1, L'x')).size(),
              MailUtil::kMaxTextLength);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "the text was cut to 65536 characters"), 2);
}

TEST_F(MailUtilTest, DefaultsFillTheIdsAndLeaveThePasswordsEmpty)
{
    auto map = MailUtil::CreatePlaceholderMap();
    EXPECT_EQ(map[L"@@SHORT_ID@@"], L"123456789");
    EXPECT_EQ(map[L"@@ID@@"], L"123 456 789");
    EXPECT_EQ(map[L"@@NAME@@"], L"Mona Meeting");
    EXPECT_EQ(map[L"@@MID@@"], L"mxx-xxx-xxx");
    EXPECT_EQ(map[L"@@PW:MEETING@@"], L"-");
    EXPECT_EQ(map[L"@@PW:MEETINGTEXT@@"], L"Password: xxxxx");
    EXPECT_EQ(map[L"@@STARTTIME@@"], L"8:00");
    EXPECT_EQ(map[L"@@TIMEZONE@@"], L"UTC");
    EXPECT_EQ(map[L"@@PW@@"], L"");
    EXPECT_EQ(map[L"@@PW:PRES@@"], L"");
    EXPECT_EQ(map[L"@@CONFCALL@@"], L"") << "the main mode is not the telephone conference";

    for (const auto& [id, grouped] : {std::pair{1234u, L"1 234"}, {0u, L"0"}, {999u, L"999"}, {4294967295u, L"4 294 967 295"}})
        EXPECT_EQ(MailUtil::GroupedId(id), grouped);

    Set(K::AudioConference_MainMode, int32_t(1));
    EXPECT_EQ(MailUtil::CreatePlaceholderMap()[L"@@CONFCALL@@"],
              rdgui::ConfCallDataHelper::CreateDialText(L"", L"#### ### ###", L"mxx-xxx-xxx"));
    Set(K::ConferenceSelection, int32_t(2));
    Set(K::CustomConferenceText, std::wstring(L"Call 555 and say @@MID@@."));
    EXPECT_EQ(MailUtil::CreatePlaceholderMap()[L"@@CONFCALL@@"], L"Call 555 and say @@MID@@.");
}

TEST_F(MailUtilTest, AMeetingInvitationNeverCarriesTheSessionPasswords)
{
    // A custom template that asks for them, with a space written as "%20" before the name.
    Set(K::CustomInvitationTextP, std::wstring(L"Hi,%20@@NAME@@ %2540 @@PW@@/@@PW:PRES@@ @@MID@@ @@URL:MID@@ "
                                               L"@@PW:MEETING@@ [@@PW:MEETINGTEXT@@] @@SUBJECT@@ @@STARTTIME@@-@@ENDTIME@@"));
    Set(K::CustomInvitationSubjectP, std::wstring(L"Plans%20for%202027"));
    const boost::posix_time::ptime start(boost::gregorian::date(2027, 1, 4), boost::posix_time::hours(9));
    const boost::posix_time::ptime end = start + boost::posix_time::minutes(90);
    MailUtil::Shared()->ComposeMeetingInvitation(rdhelper::MeetingIdentifier(L"m12-345-678"), L"secret", L"", start,
                                                 end, L"");
    const Presented& mail = Only();
    EXPECT_EQ(mail.message.m_subject, L"Plans for 2027");
    EXPECT_EQ(mail.message.m_text, L"Hi, Mona Meeting %40 / m12-345-678 https://go.rondelmark.invalid/m12345678 secret "
                                   L"[Password: secret] Plans for 2027 " +
                                       TimeUtils::Time2String(start, L"%H:%M", false) + L"-" +
                                       TimeUtils::Time2String(end, L"%H:%M", false));
    EXPECT_EQ(mail.caption, GetLocalizedWString(L"IDS_MAILTO_CAPTION_PARTICIPANT"));
    EXPECT_EQ(mail.delivery, MailUtil::Delivery::Show);
    EXPECT_TRUE(mail.message.m_toAddresses.empty());
    EXPECT_EQ(mail.message.m_text.find(L"s3ssion"), std::wstring::npos);
    EXPECT_EQ(mail.message.m_text.find(L"pr3sent"), std::wstring::npos);
}

TEST_F(MailUtilTest, AnInstantMeetingWithoutPasswordUsesItsOwnSubjectAndNoEnd)
{
    Set(K::CustomInvitationTextP, std::wstring(L"@@SUBJECT@@|@@ENDTIME@@|@@PW:MEETING@@|@@PW:MEETINGTEXT@@|@@CONFCALL@@|@@TIMEZONE@@"));
    MailUtil::Shared()->ComposeMeetingInvitation(rdhelper::MeetingIdentifier(L"m1"), L"", L"Given%21",
                                                 boost::posix_time::not_a_date_time,
                                                 boost::posix_time::not_a_date_time, L"dial 1");
    const Presented& mail = Only();
    EXPECT_EQ(mail.message.m_subject, L"Given!");
    EXPECT_EQ(mail.message.m_text, L"Instant meeting|open end|||dial 1|" + rdhelper::TimeZoneText(true));
}

TEST_F(MailUtilTest, TheDefaultMeetingTextNamesTheMeetingAndNoSessionPassword)
{
    MailUtil::Shared()->ComposeMeetingInvitation(rdhelper::MeetingIdentifier(L"m98-765-432"), L"", L"",
                                                 boost::posix_time::not_a_date_time,
                                                 boost::posix_time::not_a_date_time, L"");
    const Presented& mail = Only();
    EXPECT_EQ(mail.message.m_subject, GetLocalizedWString(L"IDS_INVITATION_SUBJECT_PRESENTATION"));
    EXPECT_NE(mail.message.m_text.find(L"m98-765-432"), std::wstring::npos);
    EXPECT_NE(mail.message.m_text.find(L"https://go.rondelmark.invalid/m98765432"), std::wstring::npos);
    EXPECT_EQ(mail.message.m_text.find(L"@@"), std::wstring::npos) << "every placeholder of the default text is filled";
    EXPECT_EQ(mail.message.m_text.find(L"s3ssion"), std::wstring::npos);
}

TEST_F(MailUtilTest, TheRemoteControlInvitationCarriesTheSessionPassword)
{
    Set(K::Username, std::wstring(L"Rita Remote"));
    Set(K::CustomInvitationSubject, std::wstring(L"Help%3F"));
    Set(K::CustomInvitationText, std::wstring(L"@@NAME@@ @@ID@@ @@PW@@ @@PW:PRES@@ @@MID@@"));
    MailUtil::Shared()->ComposeRemoteControlInvitation();
    const Presented& mail = Only();
    EXPECT_EQ(mail.message.m_subject, L"Help?");
    EXPECT_EQ(mail.message.m_text, L"Rita Remote 123 456 789 s3ssion pr3sent mxx-xxx-xxx");
    EXPECT_EQ(mail.caption, GetLocalizedWString(L"IDS_MAILTO_CAPTION_PARTNER"));
    EXPECT_EQ(mail.delivery, MailUtil::Delivery::Show);
}

TEST_F(MailUtilTest, EachCompositionChoosesItsDelivery)
{
    const rdhelper::MeetingIdentifier meeting(L"m12-345-678");
    MailUtil::Shared()->ComposeVideoCallInvitation(meeting, L"pw", L"", false);
    MailUtil::Shared()->ComposeVideoCallInvitation(meeting, L"pw", L"", true);
    MailUtil::Shared()->ComposeConferenceCallInvitation(L"", L"dial 1", false);
    MailUtil::Shared()->ComposeConferenceCallInvitation(L"Call%20me", L"dial 1", true);
    MailUtil::Shared()->ComposeMessage(MailUtil::CreatePlaceholderMap(), L"a@example.org", L"S @@ID@@", L"T", L"C");
    ASSERT_EQ(presented.size(), 5u);
    EXPECT_EQ(presented[0].delivery, MailUtil::Delivery::Show);
    EXPECT_EQ(presented[1].delivery, MailUtil::Delivery::CopyToClipboard);
    EXPECT_EQ(presented[2].delivery, MailUtil::Delivery::SendMail) << "no dialog for the conference call";
    EXPECT_EQ(presented[3].delivery, MailUtil::Delivery::CopyToClipboard);
    EXPECT_NE(presented[0].message.m_text.find(L"m12-345-678"), std::wstring::npos);
    EXPECT_NE(presented[0].message.m_text.find(L"Password: pw"), std::wstring::npos);
    EXPECT_EQ(presented[2].message.m_subject, GetLocalizedWString(L"IDS_INVITATION_SUBJECT_CONFERENCE_CALL"));
    EXPECT_NE(presented[2].message.m_text.find(L"dial 1"), std::wstring::npos);
    EXPECT_EQ(presented[3].message.m_subject, L"Call%20me") << "the conference call's subject is not decoded";
    EXPECT_EQ(presented[4].message.m_subject, L"S 123 456 789");
    EXPECT_EQ(presented[4].message.m_toAddresses, std::vector<std::wstring>{L"a@example.org"});
    EXPECT_EQ(presented[4].caption, L"C");
}

TEST_F(MailUtilTest, TheInstanceLivesWhileHeldAndAMessageWithoutPresenterIsDropped)
{
    std::weak_ptr<MailUtil> first;
    {
        const auto held = MailUtil::Shared();
        first = held;
        EXPECT_EQ(MailUtil::Shared(), held);
    }
    EXPECT_TRUE(first.expired());
    rdtest::LogCapture log;
    MailUtil::SetPresenter({});
    MailUtil::Shared()->ComposeRemoteControlInvitation();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "MailUtil::ComposeMessage: no interface shows the message"), 1);
}
