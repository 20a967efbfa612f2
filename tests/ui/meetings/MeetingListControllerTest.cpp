/*
 * Drives a MeetingListController over a real CMeetingScheduler and plays the server by hand.
 * Requests land in `sent` instead of going out, and Answer turns a recorded request into the
 * server's reply, which is what makes rows appear, change or vanish. So a test schedules, changes
 * or deletes first, answers next and then reads Rows. The invitation tests build a second
 * controller on the same scheduler with their own create or invite link, because the fixture's
 * controller keeps the links it was built with.
 */
#include "ui/meetings/MeetingListController.h"

#include "core/BCommand.h"
#include "gui/buddy/AccountSession.h"
#include "gui/meeting/MailUtil.h"
#include "crypto/LegacyMeetingPassword.h"
#include "gui/shell/LocalizedStrings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/meetings/CMeetingScheduler.h"
#include "ui/meetings/CScheduledMeeting.h"

#include "support/LogCapture.h"
#include "support/TestUserSettings.h"
#include "ui/meetings/ListLinksOverScheduler.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

namespace meetinglistcontrollertest {
namespace {

using boost::posix_time::time_from_string;
using rdgui::CMeetingScheduler;
using rdgui::CScheduledMeeting;
using rdgui::MeetingListController;
using rdhelper::BCommand;
namespace p = rdgui::MeetingParams;

// The controller on a scheduler of its own: what it sends, and the server's answers fed back.
class MeetingListControllerTest : public ::testing::Test {
protected:
    // Wires the fixture in the order the parts depend on each other: links before the scheduler,
    // the session before any request, and the list links before the controller that takes them.
    MeetingListControllerTest()
    {
        CMeetingScheduler::Links links;
        // Keeps a copy of each request, so a test can inspect it later and build the answer from
        // it. Returning true tells the scheduler that the request went out.
        links.send = [this](BCommand& request) {
            sent.push_back(request);
            return true;
        };
        // Drops the timeout function, so a request in these tests stays pending until it is
        // answered or the scheduler is reset.
        links.schedule = [](std::chrono::milliseconds, std::function<void()>) {};
        scheduler = CMeetingScheduler::Create(links);
        session->accountId = 4711;
        // Requests need this session: after Reset the same Schedule call ends in
        // IDS_MEETINGLIST_NOT_SENT.
        scheduler->SetAccountData(session);
        auto controls = rdtest::ListLinksOver(scheduler, started);
        // Replaces the create link to pin the clock. A meeting made at 08:30 proposes 09:00 as its
        // start, which the first test relies on.
        controls.create = [] {
            return std::make_shared<CScheduledMeeting>(rdgui::MeetingDefaults{L"My meeting", 0, 0, {}},
                                                       time_from_string("2030-06-01 08:30:00"));
        };
        controller = std::make_unique<MeetingListController>(controls);
    }

    // The server stores the request's meeting as number `number` and answers in its type.
    void Answer(const BCommand& request, uint32_t number)
    {
        // The answer repeats the request's type, which also picks the handler below. A delete goes
        // out as a kTypeAlter request, so it takes the alter path.
        BCommand answer(request.GetType(), BCommand::ClassAccount);
        answer.SetParamU32(p::Number, number);
        // The GUID has to come back unchanged, as it ties the answer to the pending request. The
        // password is not among the copied values, so a test that needs it back builds its answer
        // by hand.
        for (const uint8_t text : {p::Guid, p::Topic, p::Start, p::End})
            answer.SetParamString(text, request.GetParamString(text).value);
        // Echoing the flags is what completes a delete: kFlagDeleted comes back with the answer
        // and the scheduler takes the meeting off its list.
        answer.SetParamU32(p::Flags, request.GetParamU32(p::Flags).value);
        // Result 0 means success; with another result the meeting would not be listed.
        answer.SetParamU32(p::Result, 0);
        if (request.GetType() == CMeetingScheduler::kTypeAdd)
            scheduler->ProcessAddMeeting(answer);
        else
            scheduler->ProcessAlterMeeting(answer);
    }
    // Takes times as "YYYY-MM-DD HH:MM:SS" text. A case without a valid start can't be written
    // this way and fills the struct directly with an empty ptime.
    static MeetingListController::Entry Entry(const std::wstring& topic, const char* start, const char* end,
                                              const std::wstring& password = L"")
    {
        return {topic, time_from_string(start), time_from_string(end), password};
    }

    rdtest::LogCapture log;
    std::shared_ptr<rdguibackend::Detail::AccountSessionData> session =
        std::make_shared<rdguibackend::Detail::AccountSessionData>();
    // Grows with every request, so a reference into it is good only until the next send. Tests
    // that go on sending copy the command first.
    std::vector<BCommand> sent;
    std::vector<std::wstring> started;
    // Declared after the containers its links write to, and before the controller. Members are
    // destroyed in reverse order, so the controller goes first, then the scheduler, and `started`
    // and `sent` outlive both.
    std::shared_ptr<CMeetingScheduler> scheduler;
    std::unique_ptr<MeetingListController> controller;
};

// The later meeting is scheduled and answered first, so the expected row order can come only from
// sorting by start time, not from the order of arrival.
TEST_F(MeetingListControllerTest, ScheduledMeetingsBecomeRowsEarliestFirstOnceTheServerAnswers)
{
    EXPECT_EQ(controller->NewEntry().topic, L"My meeting");
    EXPECT_EQ(controller->NewEntry().start, time_from_string("2030-06-01 09:00:00"));

    ASSERT_EQ(controller->Schedule(Entry(L"Later", "2030-06-03 10:00:00", "2030-06-03 11:00:00", L"pw 2")), L"");
    ASSERT_EQ(controller->Schedule(Entry(L"Sooner", "2030-06-02 10:00:00", "2030-06-02 10:30:00", L"pw 1")), L"");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].GetType(), CMeetingScheduler::kTypeAdd);
    EXPECT_FALSE(sent[0].HasParam(p::Number)) << "a new meeting has no number yet";
    EXPECT_EQ(sent[0].GetParamString(p::Topic).value, L"Later");
    // Times travel as compact text without separators: 2030-06-03 10:00:00 becomes
    // 20300603T100000.
    EXPECT_EQ(sent[0].GetParamString(p::Start).value, L"20300603T100000");
    EXPECT_EQ(sent[0].GetParamString(p::End).value, L"20300603T110000");
    EXPECT_EQ(sent[0].GetParamString(p::Password).value, L"pw 2");
    // Two new meetings need different GUIDs, because neither has a number yet and the GUID is what
    // tells their answers apart.
    EXPECT_NE(sent[0].GetParamString(p::Guid).value, sent[1].GetParamString(p::Guid).value);
    EXPECT_TRUE(controller->Rows().empty()) << "nothing shows before the server holds it";

    // The number the server gives becomes the row's id: 310000000 is shown as m310-000-000, in
    // groups of three digits.
    Answer(sent[0], 310000000);
    Answer(sent[1], 310000001);
    const auto rows = controller->Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].meetingId, L"m310-000-001");
    EXPECT_EQ(rows[0].entry.topic, L"Sooner");
    EXPECT_EQ(rows[1].meetingId, L"m310-000-000");
    EXPECT_EQ(rows[1].entry.end, time_from_string("2030-06-03 11:00:00"));
    // Both answers found their requests by GUID, so nothing is left waiting.
    EXPECT_EQ(scheduler->PendingRequestCount(), 0u);
}

// Walks one meeting through its whole life. The displayed id is the handle for every step, and the
// controller has to turn m310-000-005 back into number 310000005 for the requests.
TEST_F(MeetingListControllerTest, ChangeDeleteAndStartActOnTheListedMeetingByItsId)
{
    ASSERT_EQ(controller->Schedule(Entry(L"Plan", "2030-06-02 10:00:00", "2030-06-02 11:00:00")), L"");
    Answer(sent.back(), 310000005);
    const std::wstring guid = sent.back().GetParamString(p::Guid).value;

    ASSERT_EQ(controller->Change(L"m310-000-005", Entry(L"New plan", "2030-06-04 10:00:00", "2030-06-04 12:00:00", L"x")),
              L"");
    // Copied because `sent` grows again with the delete further down, while this request is still
    // needed for its answer.
    const BCommand change = sent.back();
    EXPECT_EQ(change.GetType(), CMeetingScheduler::kTypeAlter);
    EXPECT_EQ(change.GetParamU32(p::Number).value, 310000005u);
    // A change keeps the GUID the meeting was created with; the entry from the user doesn't carry
    // one, so it has to come from the listed meeting.
    EXPECT_EQ(change.GetParamString(p::Guid).value, guid);
    EXPECT_EQ(change.GetParamString(p::Topic).value, L"New plan");
    // A plain change carries no flags at all. The parameter turns up in the delete request below,
    // where it marks the meeting as deleted.
    EXPECT_FALSE(change.HasParam(p::Flags));
    EXPECT_EQ(controller->Rows().at(0).entry.topic, L"Plan") << "the row changes with the answer";
    Answer(change, 310000005);
    EXPECT_EQ(controller->Rows().at(0).entry.topic, L"New plan");

    EXPECT_EQ(controller->Start(L"m310-000-005"), L"");
    // Starting goes by the id text and sends no request; the link made by ListLinksOver notes it
    // in `started`.
    EXPECT_EQ(started, std::vector<std::wstring>{L"m310-000-005"});

    ASSERT_EQ(controller->Delete(L"m310-000-005"), L"");
    // Deleting is an alter request with a flag, so the row stays until the answer brings that flag
    // back.
    EXPECT_EQ(sent.back().GetParamU32(p::Flags).value, CMeetingScheduler::kFlagDeleted);
    Answer(sent.back(), 310000005);
    EXPECT_TRUE(controller->Rows().empty());

    // A meeting that is gone is neither changed, started nor deleted.
    const std::size_t before = sent.size();
    EXPECT_EQ(controller->Delete(L"m310-000-005"), L"IDS_MEETINGLIST_MEETING_GONE");
    EXPECT_EQ(controller->Start(L"m310-000-005"), L"IDS_MEETINGLIST_MEETING_GONE");
    EXPECT_EQ(controller->Change(L"m310-000-005", Entry(L"a", "2030-06-04 10:00:00", "2030-06-04 12:00:00")),
              L"IDS_MEETINGLIST_MEETING_GONE");
    // The refusals happen before anything is sent: the request count is unchanged, and `started`
    // still holds the one earlier start.
    EXPECT_EQ(sent.size(), before);
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(MeetingListControllerTest, AnUnfitMeetingIsRefusedWithItsReasonAndNothingIsSent)
{
    // Pairs an entry with the string id of its refusal. The limits are tested one step beyond: 201
    // characters of topic against 200, 65 of password against 64. An end equal to the start is
    // refused like an earlier one, and so is a start that is no date at all. A topic of blanks and
    // tabs counts as missing.
    const struct {
        MeetingListController::Entry entry;
        const wchar_t* why;
    } cases[] = {
        {Entry(L"", "2030-06-02 10:00:00", "2030-06-02 11:00:00"), L"IDS_MEETINGLIST_TOPIC_MISSING"},
        {Entry(L" \t ", "2030-06-02 10:00:00", "2030-06-02 11:00:00"), L"IDS_MEETINGLIST_TOPIC_MISSING"},
        {Entry(std::wstring(201, L'a'), "2030-06-02 10:00:00", "2030-06-02 11:00:00"), L"IDS_MEETINGLIST_TOPIC_TOO_LONG"},
        {Entry(L"a", "2030-06-02 10:00:00", "2030-06-02 11:00:00", std::wstring(65, L'p')),
         L"IDS_MEETINGLIST_PASSWORD_TOO_LONG"},
        {Entry(L"a", "2030-06-02 10:00:00", "2030-06-02 10:00:00"), L"IDS_MEETINGLIST_END_BEFORE_START"},
        {Entry(L"a", "2030-06-02 10:00:00", "2030-06-02 09:59:00"), L"IDS_MEETINGLIST_END_BEFORE_START"},
        {{L"a", boost::posix_time::ptime(), time_from_string("2030-06-02 10:00:00"), L""},
         L"IDS_MEETINGLIST_END_BEFORE_START"},
    };
    // The topic length in the failure message tells the cases apart, for instance 201 for the long
    // topic.
    for (const auto& c : cases)
        EXPECT_EQ(controller->Schedule(c.entry), c.why) << c.entry.topic.size();
    EXPECT_TRUE(sent.empty());
    // Sits exactly on the limits, 200 and 64 characters and a length of one minute, and has to
    // pass. It is also the one request that the last check of this test counts.
    EXPECT_EQ(controller->Schedule(Entry(std::wstring(200, L'a'), "2030-06-02 10:00:00", "2030-06-02 10:01:00",
                                         std::wstring(64, L'p'))),
              L"");

    // Signed out, the request cannot go.
    scheduler->Reset();
    // The entry itself is valid, so the refusal comes from the scheduler, which has no session
    // after Reset.
    EXPECT_EQ(controller->Schedule(Entry(L"a", "2030-06-02 10:00:00", "2030-06-02 11:00:00")), L"IDS_MEETINGLIST_NOT_SENT");
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(MeetingListControllerTest, AnInvitationNamesTheListedMeetingItsTopicTimesPasswordAndDialInText)
{
    namespace K = rdshared::UserSettingsKeys;
    // Puts the process-wide presenter, settings and key source back in a destructor, because a
    // failed ASSERT returns from the test early. The presenter captures locals by reference and
    // must not stay installed after they are gone.
    struct Restore {
        ~Restore()
        {
            rdgui::MailUtil::SetPresenter({});
            rdshared::UserSettingsInstance.Reset();
            rdgui::SetMeetingPasswordKeysSource({});
        }
    } restore;
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    settings->SetProperty(K::Meeting_UserName, std::wstring(L"Olga Organizer"), false, rdhelper::ChangedByLogic);
    // Set as a decoy: the mail must carry the meeting's own password, and a check below makes sure
    // this one doesn't appear.
    settings->SetProperty(K::SessionPasswordText, std::wstring(L"s3ssion"), false, rdhelper::ChangedByLogic);
    std::vector<std::pair<CMailMessage, std::wstring>> shown;
    rdgui::MailUtil::SetPresenter([&](const CMailMessage& message, const std::wstring& caption, rdgui::MailUtil::Delivery) {
        shown.emplace_back(message, caption);
    });
    auto controls = rdtest::ListLinksOver(scheduler, started);
    // The organizer's own conference call, as the meeting was made with it.
    controls.create = [] {
        // Mode 1 with selection 2 is the combination that makes DialInText return the meeting's
        // own text; the table at the end shows the others giving none.
        return std::make_shared<CScheduledMeeting>(rdgui::MeetingDefaults{L"My meeting", 1, 2, L"Dial 555 0100, code 42#"},
                                                   time_from_string("2030-06-01 08:30:00"));
    };
    // Takes the controller's real invite link, so the mail is really composed and ends at the
    // presenter installed above.
    controls.invite = MeetingListController::DefaultLinks().invite;
    MeetingListController inviting(controls);
    ASSERT_EQ(inviting.Schedule(Entry(L"Road map", "2030-06-02 10:00:00", "2030-06-02 11:30:00", L"Kite 7")), L"");
    // The server keeps what the request named of the conference call, and seals the password
    // with the account's key.
    const auto legacy = rdencrypt::LegacyMeetingPasswordKey::Derive(L"account-pw");
    // Has to be in place before the answer is processed, since the sealed password is opened with
    // this key when the meeting is read.
    rdgui::SetMeetingPasswordKeysSource([legacy] { return rdgui::MeetingPasswordKeys{false, {}, legacy}; });
    // Built by hand because Answer leaves out the password and the conference values, which this
    // test is about.
    BCommand answer(CMeetingScheduler::kTypeAdd, BCommand::ClassAccount);
    answer.SetParamU32(p::Number, 310000005);
    for (const uint8_t param : {p::Guid, p::Topic, p::Start, p::End, p::CustomConferenceText})
        answer.SetParamString(param, sent.back().GetParamString(param).value);
    // The request holds the password as text, while the answer holds sealed bytes. Finding "Kite
    // 7" in the mail therefore proves that the scheduler opened the seal.
    const std::vector<uint8_t> sealed = legacy->Seal(sent.back().GetParamString(p::Password).value);
    answer.SetParam(p::Password, sealed.data(), int32_t(sealed.size()));
    answer.SetParamInt32(p::ConferenceSelection, sent.back().GetParamInt32(p::ConferenceSelection).value);
    // Passed on as a whole buffer, unread, since the conference info is a block of its own inside
    // the command.
    answer.SetParamBuffer(p::ConferenceInfo, sent.back().GetParam(p::ConferenceInfo));
    answer.SetParamU32(p::Result, 0);
    scheduler->ProcessAddMeeting(answer);
    ASSERT_EQ(inviting.Rows().size(), 1u);

    EXPECT_EQ(inviting.Invite(L"m310-000-005"), L"");
    ASSERT_EQ(shown.size(), 1u);
    const CMailMessage& mail = shown[0].first;
    EXPECT_EQ(shown[0].second, GetLocalizedWString(L"IDS_MAILTO_CAPTION_PARTICIPANT"));
    EXPECT_EQ(mail.m_subject, L"Road map");
    // The number has to appear in two forms, grouped in the id as m310-000-005 and without dashes
    // in the link as m310000005.
    for (const wchar_t* part : {L"Olga Organizer", L"\"Road map\"", L"m310-000-005", L"https://go.rondelmark.invalid/m310000005",
                                L"Password: Kite 7", L"Dial 555 0100, code 42#"})
        EXPECT_NE(mail.m_text.find(part), std::wstring::npos) << part;
    EXPECT_EQ(mail.m_text.find(L"s3ssion"), std::wstring::npos);
    // An id that isn't listed is refused before the presenter is reached, so the count of shown
    // mails stays at one.
    EXPECT_EQ(inviting.Invite(L"m310-000-006"), L"IDS_MEETINGLIST_MEETING_GONE");
    EXPECT_EQ(shown.size(), 1u);

    // The dial-in text follows the meeting's own conference mode and selection.
    const struct {
        int32_t mode, selection;
        const wchar_t* text;
    } cases[] = {{0, 2, L""}, {2, 2, L""}, {1, 2, L"Own text"}};
    // DialInText works on the meeting alone, so these meetings are never scheduled. With selection
    // 2 throughout, mode 0 and mode 2 give no text and mode 1 gives "Own text".
    for (const auto& c : cases) {
        const CScheduledMeeting meeting(rdgui::MeetingDefaults{L"t", c.mode, c.selection, L"Own text"},
                                        time_from_string("2030-06-01 08:30:00"));
        EXPECT_EQ(MeetingListController::DialInText(meeting), c.text) << c.mode << "/" << c.selection;
    }
}

// A meeting whose password can't be opened stays listed, but inviting to it is refused, as the
// mail would otherwise go out without a password the guests need.
TEST_F(MeetingListControllerTest, AMeetingWhosePasswordCouldNotBeReadIsNotInvitedTo)
{
    int invited = 0;
    auto controls = rdtest::ListLinksOver(scheduler, started);
    controls.invite = [&](const CScheduledMeeting&) { ++invited; };
    MeetingListController inviting(controls);
    // No request came before this answer. A successful add is listed all the same, which lets the
    // test bring in a meeting with a password of its choosing.
    BCommand answer(CMeetingScheduler::kTypeAdd, BCommand::ClassAccount);
    answer.SetParamU32(p::Number, 310000009);
    answer.SetParamString(p::Topic, L"Plan");
    // The first byte is 1 and the other nineteen are zero. This wasn't made by Seal, and the test
    // installs no key source either, so the password can't be read.
    const uint8_t block[20] = {1};
    answer.SetParam(p::Password, block, sizeof block);
    scheduler->ProcessAddMeeting(answer);
    ASSERT_EQ(inviting.Rows().size(), 1u);
    EXPECT_EQ(inviting.Invite(L"m310-000-009"), L"IDS_MEETINGLIST_INVITE_NO_PASSWORD");
    // The refusal comes before the invite link is called, not from within it.
    EXPECT_EQ(invited, 0);
}

} // namespace
} // namespace meetinglistcontrollertest
