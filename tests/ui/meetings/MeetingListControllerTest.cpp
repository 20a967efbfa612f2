#include "ui/meetings/MeetingListController.h"

#include "core/BCommand.h"
#include "gui/buddy/AccountSession.h"
#include "ui/meetings/CMeetingScheduler.h"
#include "ui/meetings/CScheduledMeeting.h"

#include "support/LogCapture.h"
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
    MeetingListControllerTest()
    {
        CMeetingScheduler::Links links;
        links.send = [this](BCommand& request) {
            sent.push_back(request);
            return true;
        };
        links.schedule = [](std::chrono::milliseconds, std::function<void()>) {};
        scheduler = CMeetingScheduler::Create(links);
        session->accountId = 4711;
        scheduler->SetAccountData(session);
        auto controls = rdtest::ListLinksOver(scheduler, started);
        controls.create = [] {
            return std::make_shared<CScheduledMeeting>(rdgui::MeetingDefaults{L"My meeting", 0, 0, {}},
                                                       time_from_string("2030-06-01 08:30:00"));
        };
        controller = std::make_unique<MeetingListController>(controls);
    }

    // The server stores the request's meeting as number `number` and answers in its type.
    void Answer(const BCommand& request, uint32_t number)
    {
        BCommand answer(request.GetType(), BCommand::ClassAccount);
        answer.SetParamU32(p::Number, number);
        for (const uint8_t text : {p::Guid, p::Topic, p::Start, p::End})
            answer.SetParamString(text, request.GetParamString(text).value);
        answer.SetParamU32(p::Flags, request.GetParamU32(p::Flags).value);
        answer.SetParamU32(p::Result, 0);
        if (request.GetType() == CMeetingScheduler::kTypeAdd)
            scheduler->ProcessAddMeeting(answer);
        else
            scheduler->ProcessAlterMeeting(answer);
    }
    static MeetingListController::Entry Entry(const std::wstring& topic, const char* start, const char* end,
                                              const std::wstring& password = L"")
    {
        return {topic, time_from_string(start), time_from_string(end), password};
    }

    rdtest::LogCapture log;
    std::shared_ptr<rdguibackend::Detail::AccountSessionData> session =
        std::make_shared<rdguibackend::Detail::AccountSessionData>();
    std::vector<BCommand> sent;
    std::vector<std::wstring> started;
    std::shared_ptr<CMeetingScheduler> scheduler;
    std::unique_ptr<MeetingListController> controller;
};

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
    EXPECT_EQ(sent[0].GetParamString(p::Start).value, L"20300603T100000");
    EXPECT_EQ(sent[0].GetParamString(p::End).value, L"20300603T110000");
    EXPECT_EQ(sent[0].GetParamString(p::Password).value, L"pw 2");
    EXPECT_NE(sent[0].GetParamString(p::Guid).value, sent[1].GetParamString(p::Guid).value);
    EXPECT_TRUE(controller->Rows().empty()) << "nothing shows before the server holds it";

    Answer(sent[0], 310000000);
    Answer(sent[1], 310000001);
    const auto rows = controller->Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].meetingId, L"m310-000-001");
    EXPECT_EQ(rows[0].entry.topic, L"Sooner");
    EXPECT_EQ(rows[1].meetingId, L"m310-000-000");
    EXPECT_EQ(rows[1].entry.end, time_from_string("2030-06-03 11:00:00"));
    EXPECT_EQ(scheduler->PendingRequestCount(), 0u);
}

TEST_F(MeetingListControllerTest, ChangeDeleteAndStartActOnTheListedMeetingByItsId)
{
    ASSERT_EQ(controller->Schedule(Entry(L"Plan", "2030-06-02 10:00:00", "2030-06-02 11:00:00")), L"");
    Answer(sent.back(), 310000005);
    const std::wstring guid = sent.back().GetParamString(p::Guid).value;

    ASSERT_EQ(controller->Change(L"m310-000-005", Entry(L"New plan", "2030-06-04 10:00:00", "2030-06-04 12:00:00", L"x")),
              L"");
    const BCommand change = sent.back();
    EXPECT_EQ(change.GetType(), CMeetingScheduler::kTypeAlter);
    EXPECT_EQ(change.GetParamU32(p::Number).value, 310000005u);
    EXPECT_EQ(change.GetParamString(p::Guid).value, guid);
    EXPECT_EQ(change.GetParamString(p::Topic).value, L"New plan");
    EXPECT_FALSE(change.HasParam(p::Flags));
    EXPECT_EQ(controller->Rows().at(0).entry.topic, L"Plan") << "the row changes with the answer";
    Answer(change, 310000005);
    EXPECT_EQ(controller->Rows().at(0).entry.topic, L"New plan");

    EXPECT_EQ(controller->Start(L"m310-000-005"), L"");
    EXPECT_EQ(started, std::vector<std::wstring>{L"m310-000-005"});

    ASSERT_EQ(controller->Delete(L"m310-000-005"), L"");
    EXPECT_EQ(sent.back().GetParamU32(p::Flags).value, CMeetingScheduler::kFlagDeleted);
    Answer(sent.back(), 310000005);
    EXPECT_TRUE(controller->Rows().empty());

    // A meeting that is gone is neither changed, started nor deleted.
    const std::size_t before = sent.size();
    EXPECT_EQ(controller->Delete(L"m310-000-005"), L"IDS_MEETINGLIST_MEETING_GONE");
    EXPECT_EQ(controller->Start(L"m310-000-005"), L"IDS_MEETINGLIST_MEETING_GONE");
    EXPECT_EQ(controller->Change(L"m310-000-005", Entry(L"a", "2030-06-04 10:00:00", "2030-06-04 12:00:00")),
              L"IDS_MEETINGLIST_MEETING_GONE");
    EXPECT_EQ(sent.size(), before);
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(MeetingListControllerTest, AnUnfitMeetingIsRefusedWithItsReasonAndNothingIsSent)
{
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
    for (const auto& c : cases)
        EXPECT_EQ(controller->Schedule(c.entry), c.why) << c.entry.topic.size();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(controller->Schedule(Entry(std::wstring(200, L'a'), "2030-06-02 10:00:00", "2030-06-02 10:01:00",
                                         std::wstring(64, L'p'))),
              L"");

    // Signed out, the request cannot go.
    scheduler->Reset();
    EXPECT_EQ(controller->Schedule(Entry(L"a", "2030-06-02 10:00:00", "2030-06-02 11:00:00")), L"IDS_MEETINGLIST_NOT_SENT");
    EXPECT_EQ(sent.size(), 1u);
}

} // namespace
} // namespace meetinglistcontrollertest
