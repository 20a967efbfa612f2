/*
 * Runs a CMeetingScheduler with every link to the outside replaced by a recorder: sent requests,
 * shown errors, change announcements and timeout functions end up in fixture members. A test signs
 * in, sends requests or loads a list, feeds answers to the Process methods and then compares the
 * two meeting lists, the pending count and the recorders. Answers are matched to pending requests
 * by GUID, while listed meetings are replaced or removed by number. The last test adds the command
 * handler, which moves commands arriving on other threads to the main thread.
 */
#include "ui/meetings/CMeetingScheduler.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/LegacyMeetingPassword.h"
#include "gui/buddy/AccountSession.h"
#include "gui/shell/LocalizedStrings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/meetings/CScheduledMeeting.h"
#include "ui/meetings/ScheduledMeetingsCommandHandler.h"

#include "support/LogCapture.h"
#include "support/MeetingListRecords.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace meetingschedulertest {
namespace {

using boost::posix_time::time_from_string;
using rdgui::CMeetingScheduler;
using rdgui::CScheduledMeeting;
using rdhelper::BCommand;
using rdtest::MeetingListRecords;
namespace p = rdgui::MeetingParams;

// Starts signed out, unlike the controller's fixture, so a test can check what happens before
// SignIn.
class MeetingSchedulerTest : public ::testing::Test {
protected:
    MeetingSchedulerTest()
    {
        keys.legacy = rdencrypt::LegacyMeetingPasswordKey::Derive(L"account-pw");
        rdgui::SetMeetingPasswordKeysSource([this] { return keys; });
        CMeetingScheduler::Links links;
        // Records the request even when `sendWorks` is false, so a failed send still adds an entry
        // to `sent`.
        links.send = [this](BCommand& request) {
            sent.push_back(request);
            return sendWorks;
        };
        links.showError = [this](const std::wstring& message, const std::wstring& caption) {
            shown.push_back(message);
            captions.push_back(caption);
        };
        // Notes the thread as well as the count, since the handler test has to prove that the
        // announcement is made on the main thread.
        links.raiseChanged = [this] {
            ++raised;
            raisedOn = std::this_thread::get_id();
        };
        // Nothing here runs by itself. A test lets a deadline pass by calling the stored function,
        // without waiting.
        links.schedule = [this](std::chrono::milliseconds delay, std::function<void()> function) {
            timers.emplace_back(delay, std::move(function));
        };
        // Reads the same `keys` that the password source returns, so setting keys.keyBased
        // switches both together.
        links.keyBased = [this] { return keys.keyBased; };
        scheduler = CMeetingScheduler::Create(links);
        session->accountId = 4711;
        session->sessionId = 99;
    }
    // Takes out the source that captures this fixture before its members are destroyed.
    ~MeetingSchedulerTest() override { rdgui::SetMeetingPasswordKeysSource({}); }

    // A list command carries two separate blocks, one for each of the scheduler's lists. An empty
    // block is valid and empties its list.
    static BCommand ListCommand(const MeetingListRecords& first, const MeetingListRecords& second)
    {
        BCommand command(CMeetingScheduler::kTypeList, BCommand::ClassAccount);
        command.SetParamBuffer(CMeetingScheduler::kParamFirstList, first.Tuple());
        command.SetParamBuffer(CMeetingScheduler::kParamSecondList, second.Tuple());
        return command;
    }
    // The server's answer: the meeting as it stored it, with the result and error code.
    static BCommand Answer(uint8_t type, uint32_t number, const std::wstring& guid, uint32_t result,
                           int32_t error = 0, uint32_t flags = 0)
    {
        BCommand answer(type, BCommand::ClassAccount);
        answer.SetParamU32(p::Number, number);
        answer.SetParamString(p::Guid, guid);
        // The topic is derived from the number, so a test can tell a meeting taken from an answer
        // from the one listed before, whose topic was never set to this.
        answer.SetParamString(p::Topic, L"Topic " + std::to_wstring(number));
        answer.SetParamString(p::Start, L"20300601T090000");
        answer.SetParamString(p::End, L"20300601T100000");
        answer.SetParamU32(p::Result, result);
        answer.SetParamInt32(p::ErrorCode, error);
        answer.SetParamU32(p::Flags, flags);
        return answer;
    }
    // The GUID is fixed by the caller, because the answer has to repeat it to find the pending
    // request.
    std::shared_ptr<CScheduledMeeting> NewMeeting(const std::wstring& guid)
    {
        auto meeting = std::make_shared<CScheduledMeeting>(rdgui::MeetingDefaults{L"Plan", 0, 0, {}},
                                                           time_from_string("2030-06-01 08:30:00"));
        meeting->SetGuid(guid);
        meeting->SetPassword(L"pw-1");
        return meeting;
    }
    void SignIn() { scheduler->SetAccountData(session); }
    // Fills the first list with meetings whose GUIDs follow their numbers, {L2} for 2. The second
    // block is empty, so this also clears the second list, and it counts as one announcement.
    void LoadList(std::initializer_list<int32_t> numbers)
    {
        MeetingListRecords first;
        for (const int32_t number : numbers)
            first.Meeting(number).Text(p::Guid, L"{L" + std::to_wstring(number) + L"}");
        scheduler->ProcessListMeeting(ListCommand(first, {}));
    }
    // Looks at the first list alone, in its stored order, so comparisons check the order too.
    std::vector<int32_t> Numbers() const
    {
        std::vector<int32_t> numbers;
        for (const auto& meeting : scheduler->GetMeetings())
            numbers.push_back(meeting->GetMeetingNumber());
        return numbers;
    }

    rdgui::MeetingPasswordKeys keys;
    rdtest::LogCapture log;
    std::shared_ptr<rdguibackend::Detail::AccountSessionData> session =
        std::make_shared<rdguibackend::Detail::AccountSessionData>();
    std::vector<BCommand> sent;
    bool sendWorks = true;
    std::vector<std::wstring> shown;
    std::vector<std::wstring> captions;
    int raised = 0;
    std::thread::id raisedOn;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    // Last of the members and so destroyed first, while the recorders its links write to still
    // exist.
    std::shared_ptr<CMeetingScheduler> scheduler;
};

TEST_F(MeetingSchedulerTest, ListWhileSignedOutChangesNothing)
{
    // Without a session a list is ignored as a whole: nothing is stored and nothing announced.
    scheduler->ProcessListMeeting(ListCommand(MeetingListRecords().Meeting(1), {}));
    EXPECT_TRUE(scheduler->GetMeetings().empty());
    EXPECT_EQ(raised, 0);
}

TEST_F(MeetingSchedulerTest, ListReplacesBothListsAndIsAnnounced)
{
    SignIn();
    LoadList({1, 2});
    scheduler->ProcessListMeeting(ListCommand(MeetingListRecords().Meeting(7).Meeting(8),
                                              MeetingListRecords().Meeting(9)));
    EXPECT_EQ(Numbers(), (std::vector<int32_t>{7, 8}));
    ASSERT_EQ(scheduler->GetSecondMeetings().size(), 1u);
    // One announcement for LoadList and one for the list after it, although the latter filled both
    // lists.
    EXPECT_EQ(raised, 2);

    // A key-based account's list needs its encryption; without the meeting key the lists still go.
    keys.keyBased = true;
    // The account is key-based now but the session has no encryption yet, so this list is refused
    // and 7 and 8 stay.
    scheduler->ProcessListMeeting(ListCommand(MeetingListRecords().Meeting(3), {}));
    EXPECT_EQ(Numbers(), (std::vector<int32_t>{7, 8}));
    // With encryption in the session the same command gets through. The absent meeting key costs a
    // log line, not the list.
    session->encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account-pw");
    scheduler->ProcessListMeeting(ListCommand(MeetingListRecords().Meeting(3), {}));
    EXPECT_EQ(Numbers(), (std::vector<int32_t>{3}));
    EXPECT_TRUE(scheduler->GetSecondMeetings().empty());
    EXPECT_NE(log.Text().find("CMeetingScheduler::ProcessListMeeting: no meetingkey attached"), std::string::npos);

    BCommand withKey = ListCommand(MeetingListRecords().Meeting(4), {});
    // Three bytes that can't be imported as a key. The failure is logged and the meetings are
    // still taken over.
    withKey.SetParamBuffer(CMeetingScheduler::kParamMeetingKey, MeetingListRecords().Bytes({1, 2, 3}).Tuple());
    scheduler->ProcessListMeeting(withKey);
    EXPECT_EQ(Numbers(), (std::vector<int32_t>{4}));
    EXPECT_NE(log.Text().find("CMeetingScheduler::ProcessListMeeting: could not import meeting key: "),
              std::string::npos);
    // Five lists arrived after sign-in and the one without encryption was refused, which leaves
    // four announcements.
    EXPECT_EQ(raised, 4);
}

TEST_F(MeetingSchedulerTest, ScheduledMeetingIsSentAwaitedAndAddedOnItsAnswer)
{
    // Refused while signed out, and nothing goes out: `sent` holds exactly one request after the
    // next call.
    EXPECT_FALSE(scheduler->ScheduleMeeting(*NewMeeting(L"{N1}")));
    SignIn();
    ASSERT_TRUE(scheduler->ScheduleMeeting(*NewMeeting(L"{N1}")));
    ASSERT_EQ(sent.size(), 1u);
    // A reference into `sent` is enough here, as this test sends nothing more.
    const BCommand& request = sent[0];
    EXPECT_EQ(request.GetType(), CMeetingScheduler::kTypeAdd);
    EXPECT_EQ(request.GetParamU32(BCommand::ParamAccountFirstValue).value, 4711u);
    // The request id is compared with zero only, since its actual value is up to the scheduler.
    EXPECT_NE(request.GetParamU32(BCommand::ParamRequestId).value, 0u);
    EXPECT_FALSE(request.HasParam(p::Number));
    EXPECT_EQ(request.GetParamString(p::Guid).value, L"{N1}");
    EXPECT_EQ(request.GetParamString(p::Topic).value, L"Plan");
    EXPECT_EQ(request.GetParamString(p::Start).value, L"20300601T090000");
    // The meeting was made at 08:30, so it starts at 09:00 and ends half an hour later at 09:30.
    EXPECT_EQ(request.GetParamString(p::End).value, L"20300601T093000");
    EXPECT_EQ(request.GetParamString(p::Password).value, L"pw-1");
    EXPECT_EQ(scheduler->PendingRequestCount(), 1u);
    ASSERT_EQ(timers.size(), 1u);
    // Sending also arms a deadline, which would otherwise remove the pending entry if no answer
    // came.
    EXPECT_EQ(timers[0].first, CMeetingScheduler::kRequestTimeout);

    // The meeting had no number until now. The answer finds its request by {N1} and brings 55, and
    // the listed meeting is built from the answer.
    scheduler->ProcessAddMeeting(Answer(CMeetingScheduler::kTypeAdd, 55, L"{N1}", 0));
    EXPECT_EQ(scheduler->PendingRequestCount(), 0u);
    ASSERT_EQ(Numbers(), (std::vector<int32_t>{55}));
    EXPECT_EQ(scheduler->GetMeetings()[0]->GetLocalState(), CScheduledMeeting::kLocalStateAdded);
    EXPECT_EQ(raised, 1);
    // The deadline of an answered request does nothing.
    timers[0].second();
    EXPECT_TRUE(shown.empty());
}

TEST_F(MeetingSchedulerTest, ErrorsOfOwnRequestsAreShownWithTheirTexts)
{
    SignIn();
    const std::wstring oldPassword = GetLocalizedWString(L"IDS_PWD_CONFIRM_OLD_NOT_CORRECT");
    const std::wstring general = GetLocalizedWString(L"IDS_BUDDY_SERVERERROR_1");
    // Pairs a server error code with the text to show. Code 56 has a text of its own; 0, 31 and 63
    // share the general one; 83 and -1 show nothing.
    const std::pair<int32_t, std::wstring> cases[] = {
        {56, oldPassword}, {0, general}, {31, general}, {63, general}, {83, L""}, {-1, L""},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        // Cleared for each code, so the size check below sees the messages of this case alone.
        shown.clear();
        captions.clear();
        ASSERT_TRUE(scheduler->ScheduleMeeting(*NewMeeting(L"{E}")));
        // Result 1 makes the answer a failure, and the code in the next argument picks the text.
        // The GUID is the same in every round, which works because each answer settles its request
        // before the next is sent.
        scheduler->ProcessAddMeeting(Answer(CMeetingScheduler::kTypeAdd, 0, L"{E}", 1, code));
        if (text.empty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], text);
            EXPECT_EQ(captions[0], GetLocalizedWString(L"IDS_SCHEDULEMEETING_ERROR_CAPTION"));
        }
    }
    // A refused meeting is neither listed nor announced; the message is the one visible effect.
    EXPECT_TRUE(scheduler->GetMeetings().empty());
    EXPECT_EQ(raised, 0);

    // An answer nobody here asked for, or one whose request timed out, shows nothing.
    scheduler->ProcessAddMeeting(Answer(CMeetingScheduler::kTypeAdd, 0, L"{other}", 1, 5));
    // Lets the deadline pass before the answer. The timeout removes the entry, so the failure that
    // follows belongs to no request and stays silent, just like the one for {other}.
    ASSERT_TRUE(scheduler->ChangeMeeting(*NewMeeting(L"{late}")));
    timers.back().second();
    EXPECT_EQ(scheduler->PendingRequestCount(), 0u);
    scheduler->ProcessAlterMeeting(Answer(CMeetingScheduler::kTypeAlter, 0, L"{late}", 1, 5));
    // Still empty from the last round of the loop, which cleared it and showed nothing for -1.
    EXPECT_TRUE(shown.empty());
    EXPECT_NE(log.Text().find("CMeetingScheduler: error 56!"), std::string::npos);
}

TEST_F(MeetingSchedulerTest, OnePendingRequestPerMeetingAndAFailedSendLeavesNone)
{
    SignIn();
    const auto meeting = NewMeeting(L"{S}");
    // Both requests concern {S}. The second takes the place of the first, so the count is one, not
    // two.
    scheduler->ScheduleMeeting(*meeting);
    scheduler->ChangeMeeting(*meeting);
    EXPECT_EQ(scheduler->PendingRequestCount(), 1u);
    sendWorks = false;
    // The entry for {T} must not stay behind, because no answer will come for a request that
    // wasn't sent.
    EXPECT_FALSE(scheduler->DeleteMeeting(*NewMeeting(L"{T}")));
    EXPECT_EQ(scheduler->PendingRequestCount(), 1u);
    sendWorks = true;
    // A hundred more GUIDs on top of {S} would make 101 entries. The count stops at kMaxEntries,
    // so unanswered requests can't pile up without limit.
    for (int i = 0; i < 100; ++i)
        scheduler->ScheduleMeeting(*NewMeeting(L"{M" + std::to_wstring(i) + L"}"));
    EXPECT_EQ(scheduler->PendingRequestCount(), rdgui::CPendingMeetingRequests::kMaxEntries);
}

TEST_F(MeetingSchedulerTest, ChangeAnswersReplaceOrRemoveTheListedMeeting)
{
    SignIn();
    LoadList({1, 2, 3});
    // Holding this pointer keeps the old meeting alive, so its address can't be reused and the
    // comparison below really shows a new object.
    const auto listedTwo = scheduler->GetMeetings()[1];

    // The answer replaces number 2 at its place in the list: the order stays 1, 2, 3, and holders
    // of the old object keep it unchanged.
    scheduler->ProcessAlterMeeting(Answer(CMeetingScheduler::kTypeAlter, 2, L"{L2}", 0));
    ASSERT_EQ(Numbers(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_NE(scheduler->GetMeetings()[1], listedTwo);
    EXPECT_EQ(scheduler->GetMeetings()[1]->GetTopic(), L"Topic 2");
    EXPECT_EQ(scheduler->GetMeetings()[1]->GetLocalState(), CScheduledMeeting::kLocalStateAltered);

    // The last argument is the flags value. With 2 in it the same kind of answer removes the
    // meeting instead of replacing it.
    scheduler->ProcessAlterMeeting(Answer(CMeetingScheduler::kTypeAlter, 2, L"{L2}", 0, 0, 2));
    EXPECT_EQ(Numbers(), (std::vector<int32_t>{1, 3}));

    // Number 77 isn't listed. A change answer doesn't add it, but leaves the list alone and logs
    // the meeting's id.
    scheduler->ProcessAlterMeeting(Answer(CMeetingScheduler::kTypeAlter, 77, L"{x}", 0));
    EXPECT_EQ(Numbers(), (std::vector<int32_t>{1, 3}));
    const std::string line = "CMeetingScheduler::AlterMeeting: meeting " +
                             rdhelper::WStringToUtf8(rdhelper::MeetingIdentifier(77u).ToString()) +
                             " could not be updated!";
    EXPECT_NE(log.Text().find(line), std::string::npos);
    // One for LoadList and one for each of the three answers. The answer for 77 is announced too,
    // although it changed nothing.
    EXPECT_EQ(raised, 4);

    // Delete as the user asks it: the number and the deleted flag go to the server.
    ASSERT_TRUE(scheduler->DeleteMeeting(*scheduler->GetMeetings()[0]));
    EXPECT_EQ(sent.back().GetType(), CMeetingScheduler::kTypeAlter);
    EXPECT_EQ(sent.back().GetParamU32(p::Number).value, 1u);
    EXPECT_EQ(sent.back().GetParamU32(p::Flags).value, CMeetingScheduler::kFlagDeleted);
}

TEST_F(MeetingSchedulerTest, FurtherRecordsExtendTheSecondListQuietlyAndSignOutEmptiesAll)
{
    SignIn();
    // These records go to the second list. The first has result 0 and is added, the second has
    // result 3 and is passed over.
    scheduler->ProcessMeetingRecord(Answer(CMeetingScheduler::kTypeRecord, 5, L"{R}", 0));
    scheduler->ProcessMeetingRecord(Answer(CMeetingScheduler::kTypeRecord, 6, L"{R}", 3));
    ASSERT_EQ(scheduler->GetSecondMeetings().size(), 1u);
    EXPECT_EQ(scheduler->GetSecondMeetings()[0]->GetLocalState(), CScheduledMeeting::kLocalStateAdded);
    EXPECT_EQ(raised, 0);

    LoadList({1});
    // Leaves a request open, so that Reset has something pending to drop.
    scheduler->ScheduleMeeting(*NewMeeting(L"{P}"));
    scheduler->Reset();
    EXPECT_TRUE(scheduler->GetMeetings().empty());
    EXPECT_TRUE(scheduler->GetSecondMeetings().empty());
    EXPECT_EQ(scheduler->PendingRequestCount(), 0u);
    EXPECT_FALSE(scheduler->GetAccountSession());
    // The one announcement is from LoadList. Reset empties everything without announcing it.
    EXPECT_EQ(raised, 1);
}

TEST_F(MeetingSchedulerTest, HandlerCarriesServiceCommandsToTheMainThread)
{
    // Stands in for the main thread's queue: steps handed over from other threads wait until
    // RunPending is called.
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    bool trusted = true;
    // The handler asks for the scheduler through a function, so clearing this pointer later shows
    // what it does when there is none.
    std::shared_ptr<CMeetingScheduler> target = scheduler;
    const auto handler = std::make_shared<rdgui::ScheduledMeetingsCommandHandler>(
        [&trusted](const BCommand&) { return trusted; }, [&target] { return target; });
    SignIn();

    rdinterprocessbase::IpcCommandTable table;
    handler->GetCommandsToRegister(table);
    // The handler has to be entered for exactly these four types of the account class, or the
    // command would not be passed to it.
    EXPECT_EQ(table[BCommand::ClassAccount][rdgui::ScheduledMeetingsCommandHandler::kPriority],
              (std::set<uint8_t>{64, 65, 66, 162}));

    const auto list = std::make_shared<BCommand>(ListCommand(MeetingListRecords().Meeting(12), {}));
    bool taken = false;
    // Called from a thread of its own to get the queued path. The join makes sure `taken` is
    // written before it is read. The result says that the command was accepted, not that it was
    // carried out.
    std::thread([&] { taken = handler->HandleIpcCommand(list); }).join();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(scheduler->GetMeetings().empty());
    // The list was still empty before this call; the one waiting step is what fills it, on the
    // thread that runs the loop.
    EXPECT_EQ(loop->RunPending(), 1u);
    EXPECT_EQ(Numbers(), (std::vector<int32_t>{12}));
    EXPECT_EQ(raisedOn, std::this_thread::get_id());

    // Another process's command is taken and dropped; an unknown type, or no scheduler, does
    // nothing. On the main thread itself the step runs at once.
    trusted = false;
    // True is returned for a command that is dropped, too, so the dropped count is what shows the
    // difference.
    EXPECT_TRUE(handler->HandleIpcCommand(std::make_shared<BCommand>(ListCommand({}, {}))));
    EXPECT_EQ(handler->GetDroppedCount(), 1u);
    trusted = true;
    EXPECT_TRUE(handler->HandleIpcCommand(std::make_shared<BCommand>(BCommand(63, BCommand::ClassAccount))));
    target.reset();
    EXPECT_TRUE(handler->HandleIpcCommand(std::make_shared<BCommand>(ListCommand({}, {}))));
    // The calls since the last run came from this thread, so none of them left a step in the
    // queue.
    EXPECT_EQ(loop->RunPending(), 0u);
    EXPECT_EQ(Numbers(), (std::vector<int32_t>{12}));
    // Still the single announcement from the list with 12: neither the dropped, the unknown nor
    // the targetless command reached the scheduler.
    EXPECT_EQ(raised, 1);
    // The loop is registered process-wide and would otherwise stay in use for later tests.
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

} // namespace
} // namespace meetingschedulertest
