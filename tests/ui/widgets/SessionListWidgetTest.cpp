// The session-list widget: its rows by connection mode, its reactions to the meeting's events, the
// people waiting, locking and unlocking, its bounds, its menu option and its two time-outs.
#include "ui/widgets/SessionListFixture.h"

#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"
#include "gui/host/CServerGUI.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/ClientSettingsKeys.h"
#include "session/EventType.h"
#include "settings/UserSettingsKeys.h"
#include "support/DueTimers.h"
#include "support/FakeControlPanel.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "ui/widgets/CSessionListPartnerEntry.h"
#include "ui/kit/CMessageBoxImpl.h"
#include "ui/widgets/SessionListParticipantEntryBase.h"
#include "gui/meeting/ConfCallDataHelper.h"
#include "gui/meeting/MailUtil.h"
#include "gui/widgets/ConferenceCommands.h"
#include "settings/CountryPhoneData.h"
#include "ui/meetings/ConferenceDialInData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace sessionlisttest {
namespace {

using rdgui::ISessionListParticipantEntry;
using Entry = ISessionListParticipantEntry;

class SessionListWidgetTest : public testing::Test, public SessionListSetup {
protected:
    void Raise(rdshared::eEventType type, const std::function<void(rdshared::CEventProperties&)>& fill = {},
               uint32_t sessionId = kSessionId)
    {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetInt(rdshared::EventParam::SessionID, int32_t(sessionId));
        if (fill)
            fill(*properties);
        // Cleared first, so that hops holds what this one event caused, including what it posted
        // to the loop. The event goes straight to the widget, without an event hub in between.
        widget->hops.clear();
        widget->HandleEvent(type, properties);
        env.loop->RunPending();
    }
    static std::function<void(rdshared::CEventProperties&)> Participant(const ParticipantIdentifier& id)
    {
        // The identifier is captured by value because the returned function outlives the argument.
        // It travels as one 64-bit number, cast to signed to suit the property.
        return [id](auto& p) { p.SetInt64(rdshared::EventParam::ParticipantID, int64_t(id.ToUInt64())); };
    }
    static std::function<void(rdshared::CEventProperties&)> Value(int32_t key, int32_t value)
    {
        return [key, value](auto& p) { p.SetInt(key, value); };
    }
    void Wait(int32_t number, const std::wstring& name)
    {
        // Goes past the participant manager straight to the widget. The details follow from the
        // number: Wait(3) gives account 503 and a picture address ending in 3. The tests that look
        // for a sent decision use Request instead.
        widget->OnPendingParticipantChanged(Other(number), {name, 1, uint32_t(500 + number), "https://p/" + std::to_string(number)});
        env.loop->RunPending();
    }
    std::vector<uint32_t> Kinds() const
    {
        std::vector<uint32_t> kinds;
        for (const auto& entry : widget->GetEntries())
            kinds.push_back(entry->GetEntryKind());
        return kinds;
    }
    // A join request as the service distributes it, while the own participant decides on them.
    void Request(int32_t number, const std::wstring& name)
    {
        // The own participant gets its flag 7 first, then the request arrives, so that it reaches
        // the widget by way of the manager and not by a direct call as in Wait. Accounts count
        // from 600 here and from 500 there.
        manager->Received_MeetingCommand(rdtest::meeting::Flag(kOwn, 7, true));
        auto request = std::make_shared<rdhelper::BCommand>(rdclientbase::PendingParticipantsList::BuildPendingParticipantCommand(
            1, Other(number), name, 0, uint32_t(600 + number), ""));
        request->SetParamU32(101, rdtest::meeting::kDistributed);
        manager->Received_MeetingCommand(request);
        env.loop->RunPending();
    }
    // The decisions sent about a waiting participant: 3 admitted, 4 refused.
    std::vector<uint32_t> Decisions(const ParticipantIdentifier& id) const
    {
        std::vector<uint32_t> actions;
        // Looks through the whole history of the link for commands of type 236 whose parameter 201
        // names this participant, and returns their parameter 200 in sending order. An empty
        // result means that no decision was sent.
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetParamU8(100).value == 236 &&
                ParticipantIdentifier::FromBuffer(sent.command.GetParam(201)) == id)
                actions.push_back(sent.command.GetParamU32(200).value);
        return actions;
    }
    int SwitchCommands(uint32_t number) const
    {
        int count = 0;
        // A command may travel bare or packed as parameter 1 of another one; both forms are
        // counted. The comparison yields 0 or 1, which is added. The total covers the whole test
        // so far, so callers compare it before and after a step.
        for (const auto& sent : link->SentCommands())
            if (const auto inner = sent.command.GetParam(1); inner.length != 0) {
                const auto wrapped = rdhelper::BCommand::FromBuffer(inner);
                count += wrapped.GetParamU8(100).value == 245 && wrapped.GetParamU32(160).value == number;
            } else {
                count += sent.command.GetParamU8(100).value == 245 && sent.command.GetParamU32(160).value == number;
            }
        return count;
    }
};

TEST_F(SessionListWidgetTest, AMeetingListsEveryoneWithTheOwnRowAndARemoteControlSessionItsPartner)
{
    Make(CConnectParam::ModeMeeting, 5, {0, 0});
    // The own participant and two others give three rows, the own one first because 7 is below 101
    // and 102.
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{Entry::kKindMyself, Entry::kKindParticipant, Entry::kKindParticipant}));
    EXPECT_EQ(widget->panel->rows.size(), 3u);
    ASSERT_NE(widget->GetMyselfEntry(), nullptr);
    EXPECT_EQ(widget->GetMyselfEntry()->GetParticipantIdentifier(), kOwn);
}

TEST_F(SessionListWidgetTest, OutsideMeetingsThereIsNoOwnRow)
{
    // The own participant joins the manager here too, yet just Other(1) gets a row, of the partner
    // kind.
    Make(CConnectParam::ModeRemoteControl, 1, {1});
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{Entry::kKindPartner}));
    EXPECT_EQ(widget->GetMyselfEntry(), nullptr);
}

TEST_F(SessionListWidgetTest, EventsChangeRowsAndRefreshAsTheirKindAsks)
{
    Make(CConnectParam::ModeMeeting, 5, {0});
    // One event type can ask for different refreshes depending on its value, so a case gives both.
    // The hops are the full expected sequence, and an empty one demands that the widget manager is
    // asked for nothing.
    struct Case {
        rdshared::eEventType type;
        std::function<void(rdshared::CEventProperties&)> fill;
        std::vector<std::string> hops;
    };
    // The cases share one widget and run in this order: the newcomer Other(5) adds the row that
    // the last case removes. For the stream right, values 3 and 5 refresh the widget and 4 does
    // not; for the general right, 3 brings the window forward while 4 and 5 update with flag 1.
    const std::vector<Case> cases = {
        {rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, Value(1005, 3), {"update -1"}},
        {rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, Value(1005, 5), {"update -1"}},
        {rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, Value(1005, 4), {}},
        {rdshared::EVENT_MEETING_SETTINGS_CHANGE, {}, {"update -1"}},
        {rdshared::EVENT_MEETING_PROPERTY_CHANGE, {}, {"update -1"}},
        {rdshared::EVENT_MEETING_MODIFY_GENERAL_RIGHT, Value(1019, 1), {"update -1"}},
        {rdshared::EVENT_MEETING_MODIFY_GENERAL_RIGHT, Value(1019, 3), {"forward"}},
        {rdshared::EVENT_MEETING_MODIFY_GENERAL_RIGHT, Value(1019, 4), {"update 1"}},
        {rdshared::EVENT_MEETING_MODIFY_GENERAL_RIGHT, Value(1019, 5), {"update 1"}},
        {rdshared::EVENT_MEETING_MODIFY_GENERAL_RIGHT, Value(1019, 2), {}},
        {rdshared::EVENT_ACCOUNT_PICTURE_CHANGED, {}, {"update 2"}},
        {rdshared::EVENT_MEETING_NEW_PARTICIPANT, Participant(Other(5)), {"update -1", "activate"}},
        {rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, Participant(Other(5)), {"update -1"}},
    };
    for (const Case& c : cases) {
        // The type alone would not tell the repeated ones apart, so the trace adds the index,
        // taken from the element's address: the first case gives 0.
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(&c - cases.data()));
        Raise(c.type, c.fill);
        EXPECT_EQ(widget->hops, c.hops);
    }
    // A session the widget never held is no business of it.
    Raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, Participant(Other(6)), kSessionId + 1);
    // Other(6) itself belongs to kSessionId, so the foreign number in the event alone has to keep
    // it out.
    EXPECT_TRUE(widget->hops.empty());
    EXPECT_EQ(widget->GetEntry(Other(6)), nullptr);
}

TEST_F(SessionListWidgetTest, AParticipantArrivingTwiceKeepsOneRowTheNewOne)
{
    Make(CConnectParam::ModeMeeting, 5, {0});
    // Holding the old row keeps its address from being reused, so the later comparison by pointer
    // is reliable.
    const auto first = widget->GetEntry(Other(1));
    Raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, Participant(Other(1)));
    // Own row plus Other(1): the second arrival replaced a row and added none.
    ASSERT_EQ(widget->GetEntries().size(), 2u);
    EXPECT_NE(widget->GetEntry(Other(1)), first);
    EXPECT_EQ(widget->panel->rows.at(Other(1)), widget->GetEntry(Other(1)));
    EXPECT_EQ(first->GetSession().lock(), session);
}

TEST_F(SessionListWidgetTest, ParticipantsArrivingInAnyOrderAreListedByIdentifierOnceEach)
{
    // A newcomer with the highest number goes last without a search; any other one is still
    // placed, and one listed already is replaced.
    Make(CConnectParam::ModeMeeting, 5, {0});
    // Starting from the own row and 1: 5 goes last, 3 is placed before 5, 9 goes last, 3 and 9 are
    // replaced, and 2 lands between 1 and 3.
    for (const int32_t number : {5, 3, 9, 3, 9, 2})
        Raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, Participant(Other(number)));
    std::vector<ParticipantIdentifier> listed;
    for (const auto& entry : widget->GetEntries())
        listed.push_back(entry->GetParticipantIdentifier());
    const std::vector<ParticipantIdentifier> expected = {kOwn, Other(1), Other(2), Other(3), Other(5), Other(9)};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(widget->panel->rows.size(), expected.size());
    // These two came twice: the panel must hold the later row, the same one the widget lists.
    for (const int32_t number : {3, 9})
        EXPECT_EQ(widget->panel->rows.at(Other(number)), widget->GetEntry(Other(number)));
}

TEST_F(SessionListWidgetTest, AReplacedSessionHandsItsRowsToTheNewOne)
{
    Make(CConnectParam::ModeMeeting, 5, {0});
    auto next = std::make_shared<Session>(params, 2);
    // The second argument names the session being replaced. A row gives its session out as a weak
    // pointer, so one left on the old session would lose it when that ends.
    widget->AddSession(next, session);
    for (const auto& entry : widget->GetEntries())
        EXPECT_EQ(entry->GetSession().lock(), next);
}

TEST_F(SessionListWidgetTest, AttachingAgainConnectsTheWaitingPeopleOnce)
{
    Make(CConnectParam::ModeMeeting, 5, {0});
    // Make attached the session already, so these are the second and third time. A further
    // connection for each would report a waiting person repeatedly.
    widget->AddSession(session, {});
    widget->AddSession(session, {});
    EXPECT_EQ(widget->GetPendingConnectionCount(), 1u);
}

TEST_F(SessionListWidgetTest, UnlockingAsksWhenPeopleWaitAndUnlocksOnlyOnTheDefaultButton)
{
    Make(CConnectParam::ModeMeeting, 5, {0});
    // Nobody waits, so the unlock command, switch 5, goes out at once. This first one stays in the
    // count for the rest of the test.
    widget->OnUnlockMeeting();
    EXPECT_TRUE(widget->questions.empty());
    EXPECT_EQ(SwitchCommands(5), 1);

    Wait(3, L"Anna");
    widget->OnUnlockMeeting();
    ASSERT_EQ(widget->questions.size(), 1u);
    EXPECT_EQ(widget->questions[0].text, L"Anna waits.");
    EXPECT_EQ(widget->questions[0].accountId, 503u);
    EXPECT_EQ(widget->questions[0].pictureUrl, "https://p/3");

    Wait(4, L"Bert");
    Wait(5, L"Cleo");
    widget->OnUnlockMeeting();
    ASSERT_EQ(widget->questions.size(), 2u);
    // Three people wait: the first is named and the rest are counted, which gives 2.
    EXPECT_EQ(widget->questions[1].text, L"Anna and 2 more wait.");
    // Asking sends nothing by itself: the count stands at 1 through both questions and the
    // refusal, and rises to 2 with the consent.
    widget->questions[1].answered(false);
    EXPECT_EQ(SwitchCommands(5), 1);
    widget->questions[1].answered(true);
    EXPECT_EQ(SwitchCommands(5), 2);
}

TEST_F(SessionListWidgetTest, ThePanelsDecisionsReachOnlyThePeopleThisListHoldsAsWaiting)
{
    Make(CConnectParam::ModeMeeting, 5, {0});
    Request(3, L"Wanda");
    Request(4, L"Walt");
    ASSERT_TRUE(widget->GetPendingParticipants().contains(Other(3)));
    ASSERT_TRUE(widget->panel->waiting.contains(Other(3)));

    // False refuses and sends action 4, true admits and sends action 3; the result tells whether
    // the person was found waiting.
    EXPECT_TRUE(widget->DecidePendingParticipant(Other(3), false));
    EXPECT_EQ(Decisions(Other(3)), std::vector<uint32_t>{4});
    EXPECT_TRUE(widget->DecidePendingParticipant(Other(4), true));
    EXPECT_EQ(Decisions(Other(4)), std::vector<uint32_t>{3});

    // Someone waiting at another meeting, a participant already in and a request gone meanwhile.
    const ParticipantIdentifier elsewhere{kSessionId + 1, 103};
    // The first of them has number 103 like Other(3), so the session half of the identifier is
    // what tells the two apart. For each the call returns false and no decision is sent, though
    // admission is asked for.
    for (const ParticipantIdentifier& id : {elsewhere, Other(1), Other(5)}) {
        EXPECT_FALSE(widget->DecidePendingParticipant(id, true));
        EXPECT_TRUE(Decisions(id).empty());
    }
}

// As the side panel makes it: the session comes before the widget owns itself, and the people who
// wait still reach its panel.
TEST_F(SessionListWidgetTest, AWidgetGivenItsSessionBeforeItOwnsItselfHearsWhoWaits)
{
    sessionBeforeOwnership = true;
    Make(CConnectParam::ModeMeeting, 5, {0});
    // Exactly one: attaching before ownership neither loses the connection nor doubles it.
    EXPECT_EQ(widget->GetPendingConnectionCount(), 1u);
    Request(3, L"Wanda");
    EXPECT_TRUE(widget->panel->waiting.contains(Other(3)));
}

TEST_F(SessionListWidgetTest, TheListBoundsItsWaitingPeopleAndItsRows)
{
    Make(CConnectParam::ModeMeeting, 5, {});
    // Ten more than fit are offered, under distinct identifiers from Other(0) on; the ones beyond
    // the bound are not taken in.
    for (int32_t i = 0; i < int32_t(rdgui::CRDWidgetSessionList::kMaxPendingParticipants) + 10; ++i)
        widget->OnPendingParticipantChanged(Other(i), {L"x", 1, 0, ""});
    EXPECT_EQ(widget->GetPendingParticipants().size(), rdgui::CRDWidgetSessionList::kMaxPendingParticipants);
    // A known person's change still comes through at the bound.
    widget->OnPendingParticipantChanged(Other(0), {L"renamed", 1, 0, ""});
    EXPECT_EQ(widget->GetPendingParticipants().at(Other(0)).name, L"renamed");

    // Numbers from 5000 lie far above the own 7, so each arrival is a new one. The own row counts
    // towards the bound: with it kMaxEntries + 6 rows are wanted, and six stay out.
    for (int32_t i = 0; i < int32_t(rdgui::CRDWidgetSessionList::kMaxEntries) + 5; ++i)
        Raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, Participant({kSessionId, 5000 + i}));
    EXPECT_EQ(widget->GetEntries().size(), rdgui::CRDWidgetSessionList::kMaxEntries);
}

TEST_F(SessionListWidgetTest, TheEverybodyVisibleOptionIsTheOrganizersInAMeeting)
{
    Make(CConnectParam::ModeMeeting, 5, {0});
    auto items = widget->GetWidgetMenuItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].identifier, 1u);
    // Choosing the option by its identifier 1 sends switch 3.
    widget->OnWidgetMenuItem(1);
    EXPECT_EQ(SwitchCommands(3), 1);
}

TEST_F(SessionListWidgetTest, TheMenuOfARemoteControlSessionHasNoOption)
{
    // The own roles are 5 as in the test above, so it is the connection mode that takes the option
    // away.
    Make(CConnectParam::ModeRemoteControl, 5, {1});
    EXPECT_TRUE(widget->GetWidgetMenuItems().empty());
}

TEST_F(SessionListWidgetTest, TheHeaderShowsWhatTheOwnRowMay)
{
    Make(CConnectParam::ModeMeeting, 4, {0});
    // The flag arrives after the widget was built and the test raises no event for it, so the
    // header follows through the explicit UpdateView and the loop run after it.
    manager->Received_MeetingCommand(rdtest::meeting::Flag(kOwn, 4, true));
    widget->UpdateView(-1);
    env.loop->RunPending();
    EXPECT_TRUE(widget->panel->meetingIdShown);
    EXPECT_TRUE(widget->panel->lockShown);
    EXPECT_TRUE(widget->panel->inviteShown);
    EXPECT_FALSE(widget->panel->passwordShown);
}

TEST_F(SessionListWidgetTest, EventsOnAnotherThreadMeetTheMainThreadsReadersOfTheOwnRow)
{
    Make(CConnectParam::ModeMeeting, 5, {0});
    // Set before the thread starts: hops is a plain vector, and recording from the events thread
    // would race with the main thread.
    widget->record = false;
    std::atomic<bool> done{false};
    std::thread events([&] {
        for (int32_t i = 0; i < 200; ++i) {
            auto properties = std::make_shared<rdshared::CEventProperties>();
            properties->SetInt(rdshared::EventParam::SessionID, int32_t(kSessionId));
            // Odd rounds replace the own row, even ones add a new person, from Other(10) to
            // Other(208): 100 of each.
            const ParticipantIdentifier who = i % 2 ? kOwn : Other(10 + i);
            properties->SetInt64(rdshared::EventParam::ParticipantID, int64_t(who.ToUInt64()));
            widget->HandleEvent(rdshared::EVENT_MEETING_NEW_PARTICIPANT, properties);
        }
        done = true;
    });
    while (!done) {
        env.loop->RunPending();
        // The returned pointer keeps a row alive even if the other thread replaces it during the
        // check. It may be empty, so it is tested first.
        if (const auto myself = widget->GetMyselfEntry()) {
            EXPECT_EQ(myself->GetParticipantIdentifier(), kOwn);
        }
        widget->GetWidgetMenuItems();
    }
    events.join();
    // The last events may have posted work after the final round of the loop above; it has to run
    // before the counting.
    env.loop->RunPending();
    // The own row and Other(1) come from Make, plus the 100 newcomers; the 100 repeats of the own
    // row add none.
    EXPECT_EQ(widget->GetEntries().size(), 2u + 100u);
    EXPECT_EQ(widget->panel->rows.size(), 2u + 100u);
    EXPECT_EQ(widget->GetMyselfEntry(), widget->GetEntry(kOwn));
}

// The time-outs run on the I/O service's timers, read on the manual clock.
class SessionListTimeoutTest : public SessionListWidgetTest {
protected:
    SessionListTimeoutTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        // The time-outs below are measured with this setting at 10; changing it may shift the
        // fifteen seconds the tests expect.
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout, int32_t(10), true,
                              rdhelper::ChangedByLogic);
    }
    // Runs before the base class takes the widget down, so the widget's own teardown meets
    // settings that are already reset.
    ~SessionListTimeoutTest() override { rdshared::UserSettingsInstance.Reset(); }
    ParticipantIdentifier Nominated() const
    {
        return rdgui::SessionListParticipantEntryBase::ReadParticipantSetting(
            rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter);
    }
    void After(std::chrono::milliseconds time)
    {
        // The clock moves first, then the timers due by it run on this thread, then the loop takes
        // what they posted. No real waiting is involved, and calls add up: 14900 and 100 make
        // 15000 ms.
        rdplatform::MonotonicClock::AdvanceManual(uint64_t(time.count()));
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
        env.loop->RunPending();
    }

    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

TEST_F(SessionListTimeoutTest, ANominationIsForgottenFifteenSecondsLaterOnce)
{
    Make(CConnectParam::ModeMeeting, 5, {0});
    rdgui::SessionListParticipantEntryBase::WriteParticipantSetting(
        rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, Other(1));
    widget->StartPresenterNominationTimeout();
    // At 100 ms short of fifteen seconds the nomination still stands; at 15000 ms it is gone.
    After(std::chrono::milliseconds(14900));
    EXPECT_EQ(Nominated(), Other(1));
    After(std::chrono::milliseconds(100));
    EXPECT_EQ(Nominated(), ParticipantIdentifier());
    // Once: a later nomination stays.
    rdgui::SessionListParticipantEntryBase::WriteParticipantSetting(
        rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, Other(2));
    // Longer than a full time-out, so a repeating timer would have fired again.
    After(std::chrono::seconds(20));
    EXPECT_EQ(Nominated(), Other(2));
}

TEST_F(SessionListTimeoutTest, ACancelledNominationLeavesTheSettingAlone)
{
    Make(CConnectParam::ModeMeeting, 5, {0});
    rdgui::SessionListParticipantEntryBase::WriteParticipantSetting(
        rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, Other(1));
    widget->StartPresenterNominationTimeout();
    // Closing the boxes of this session also ends the time-out, without clearing the setting; 16
    // seconds are past the moment it would have fired.
    widget->CloseDirectionChangeBoxes(kSessionId);
    After(std::chrono::seconds(16));
    EXPECT_EQ(Nominated(), Other(1));
}

// A list whose sessions are gone waits for no answer: its time-outs end at once, forgetting what
// they would have forgotten, and leave no timer to hold the I/O service at the program's end.
TEST_F(SessionListTimeoutTest, TheTimeOutsEndWithTheListsLastSession)
{
    Make(CConnectParam::ModeMeeting, 5, {0});
    // Both settings are filled but just the nomination's time-out is started, so the end of the
    // sessions must clear the one and leave the other.
    for (const wchar_t* key : {rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter,
                               rdshared::UserSettingsKeys::ParticipantStartedDirectionChange})
        rdgui::SessionListParticipantEntryBase::WriteParticipantSetting(key, Other(1));
    widget->StartPresenterNominationTimeout();
    widget->OnAllSessionsRemoved(true);
    env.loop->RunPending();
    // The clock has not moved since the start: the end of the sessions did the forgetting, not a
    // timer that came due.
    EXPECT_EQ(Nominated(), ParticipantIdentifier());
    EXPECT_EQ(rdgui::SessionListParticipantEntryBase::ReadParticipantSetting(
                  rdshared::UserSettingsKeys::ParticipantStartedDirectionChange),
              Other(1))
        << "not armed: left alone";
    // A nomination made afterwards is not forgotten by the ended time-out.
    rdgui::SessionListParticipantEntryBase::WriteParticipantSetting(
        rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, Other(2));
    After(std::chrono::seconds(20));
    EXPECT_EQ(Nominated(), Other(2));
}

// The controlling side's change of direction from the partner's row: its "DC: " line, the partner
// stored as the running change, a second click refused while it runs, and the list's time-out
// forgetting it fifteen seconds later.
TEST_F(SessionListTimeoutTest, TheControllingSideChangesDirectionFromThePartnersRowOnceUntilItsTimeOut)
{
    Make(CConnectParam::ModeRemoteControl, 0, {1}, 2);
    session->startsDirectionChange = true;
    const auto widgets = std::make_shared<rdtest::FakeWidgetManager>();
    // The row finds its list through the widget manager, by session and widget type; without this
    // entry there would be no list to time the change.
    widgets->widgets[{session.get(), rdgui::WidgetTypeSessionList}] = widget;
    rdgui::CWidgetManager::SetInstance(widgets);
    const auto running = [] {
        return rdgui::SessionListParticipantEntryBase::ReadParticipantSetting(
            rdshared::UserSettingsKeys::ParticipantStartedDirectionChange);
    };
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    rdgui::CSessionListPartnerEntry row(session, Other(1));
    row.ChangePresenter();
    row.ChangePresenter();
    // Two clicks, one start: the second ends in the log line about a running change and never
    // reaches the session.
    EXPECT_EQ(session->directionChanges, std::vector<uint64_t>{Other(1).ToUInt64()});
    EXPECT_EQ(running(), Other(1));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DC: Initiate(client) change direction in remote control session with \""), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "called while already a direction change is running with"), 1);
    After(std::chrono::milliseconds(14900));
    EXPECT_EQ(running(), Other(1));
    After(std::chrono::milliseconds(100));
    EXPECT_EQ(running(), ParticipantIdentifier());
    // A change that did not start is neither stored nor timed.
    session->startsDirectionChange = false;
    row.ChangePresenter();
    // The session was asked a second time, so the change failed there and was not held back by one
    // still running.
    EXPECT_EQ(session->directionChanges.size(), 2u);
    EXPECT_EQ(running(), ParticipantIdentifier());
    // The instance is process-wide and would carry this test's widget into the next one.
    rdgui::CWidgetManager::SetInstance(nullptr);
}

// The service's word that a presenter change of an incoming session was answered reaches the host's
// session list: the rows' boxes waiting for that session's answer close, those of another session
// stay, the nomination's time-out ends and the list shows itself again. Without the session's number
// the word is nothing.
TEST_F(SessionListTimeoutTest, TheAnswerToAnIncomingPresenterChangeClosesTheListsBoxesOfThatSession)
{
    rdtest::ScopedDialogViews views;
    Make(CConnectParam::ModeMeeting, 5, {0, 0});
    const auto widgets = std::make_shared<rdtest::FakeWidgetManager>();
    // Registered with a null session, under which the host's list is found; the test of the
    // partner's row used its session as the key.
    widgets->widgets[{nullptr, rdgui::WidgetTypeSessionList}] = widget;
    rdgui::CWidgetManager::SetInstance(widgets);
    const auto waitFor = [&](const ParticipantIdentifier& row, uint32_t session) {
        rdgui::CMessageBoxImpl box(rdshared::TextKey{L"IDS_PRESENTER_HANDOVER"},
                                   rdshared::TextKey{L"IDS_ACCESS_WAITFORCONFIRMATION"}, {0, 0, 0, 0});
        const auto shown = box.GetBox();
        shown->SetCategory(rdgui::CRDWidgetSessionList::kDirectionChangeBoxCategory);
        // The box carries the number of the session it waits on as its id, and the answer is
        // matched against that, not against the row it belongs to.
        shown->SetId(session);
        shown->Show();
        std::dynamic_pointer_cast<rdshared::CRDMessageBoxHandler>(widget->GetEntry(row))->AddMessageBox(shown);
        return shown;
    };
    rdgui::CServerGUI host({});
    const auto answer = [&](std::optional<uint32_t> session) {
        auto command = std::make_shared<rdhelper::BCommand>(rdgui::CServerGUI::kTypeCloseQuestion,
                                                            rdhelper::BCommand::ClassIpcControl);
        // An absent number leaves the parameter out altogether, which is not the same as sending
        // 0.
        if (session)
            command->SetParamU32(rdgui::CServerGUI::kParamCloseQuestionId, *session);
        widget->hops.clear();
        EXPECT_TRUE(host.HandleIpcCommand(command));
        env.loop->RunPending();
    };
    rdgui::SessionListParticipantEntryBase::WriteParticipantSetting(
        rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, Other(1));
    widget->StartPresenterNominationTimeout();
    // Boxes on two rows for sessions 6161 and 6162: the answer for 6161 may close the first alone.
    const auto ofThisSession = waitFor(Other(1), kSessionId);
    const auto ofAnother = waitFor(Other(2), kSessionId + 1);

    answer(std::nullopt);
    EXPECT_TRUE(ofThisSession->IsShown());
    EXPECT_TRUE(widget->hops.empty());

    answer(kSessionId);
    EXPECT_FALSE(ofThisSession->IsShown());
    EXPECT_TRUE(ofAnother->IsShown());
    EXPECT_EQ(views->closedBoxes, 1);
    EXPECT_EQ(widget->hops, std::vector<std::string>{"update -1"});
    // The time-out ended: the nomination stays for the session to settle.
    After(std::chrono::seconds(16));
    EXPECT_EQ(Nominated(), Other(1));
    // The rows let their boxes go before the box views do.
    for (const auto& entry : widget->GetEntries())
        if (const auto handler = std::dynamic_pointer_cast<rdshared::CRDMessageBoxHandler>(entry))
            handler->CloseAllMessageBoxes();
    rdgui::CWidgetManager::SetInstance(nullptr);
}

TEST_F(SessionListWidgetTest, TheInviteButtonMailsTheMeetingsIdPasswordAndDialInButNoSessionPassword)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    namespace K = rdshared::UserSettingsKeys;
    settings->SetProperty(K::SessionPasswordText, std::wstring(L"s3ssion"), false, rdhelper::ChangedByLogic);
    settings->SetProperty(K::AudioConference_MainMode, int32_t(1), false, rdhelper::ChangedByLogic);
    settings->SetProperty(K::ConferenceSelection, int32_t(2), false, rdhelper::ChangedByLogic);
    settings->SetProperty(K::CustomConferenceText, std::wstring(L"Dial 555."), false, rdhelper::ChangedByLogic);
    std::vector<CMailMessage> mails;
    // Takes the place of the real mail hand-over. It refers to the local list of mails, so it is
    // removed before the test ends.
    rdgui::MailUtil::SetPresenter([&](const CMailMessage& mail, const std::wstring&, rdgui::MailUtil::Delivery delivery) {
        EXPECT_EQ(delivery, rdgui::MailUtil::Delivery::Show);
        mails.push_back(mail);
    });
    Make(CConnectParam::ModeMeeting, 4, {0});
    manager->Received_MeetingCommand(rdtest::meeting::Flag(kOwn, 4, true));
    params->Outgoing.MeetingPassword = L"meet";

    // The meeting has no number yet here; the second invitation is made after it got one, so
    // mails[0] and mails[1] show both cases.
    widget->InviteParticipants();
    params->MeetingID = rdhelper::MeetingIdentifier(L"m12-345-678");
    widget->InviteParticipants();
    // The presenter and the settings are put back before the first ASSERT, which could leave the
    // test early.
    rdgui::MailUtil::SetPresenter({});
    rdshared::UserSettingsInstance.Reset();

    ASSERT_EQ(mails.size(), 2u);
    EXPECT_NE(mails[0].m_text.find(rdhelper::MeetingIdentifier::NewMeetingText), std::wstring::npos)
        << "a meeting without its number yet";
    const std::wstring& text = mails[1].m_text;
    EXPECT_NE(text.find(L"m12-345-678"), std::wstring::npos);
    EXPECT_NE(text.find(L"Instant meeting"), std::wstring::npos);
    EXPECT_NE(text.find(L"Dial 555."), std::wstring::npos);
    // Both sides must agree: the password line is there exactly when the widget gives the password
    // out.
    EXPECT_EQ(text.find(L"Password: meet") != std::wstring::npos, !widget->GetMeetingPassword().empty())
        << "the password only when this side may see it";
    EXPECT_EQ(text.find(L"s3ssion"), std::wstring::npos);
}

// The service's telephone conference chosen and no audio-conference text to take (a hosted
// meeting's widget holds only the session number): the invitation gets the process's dial-in
// text for the meeting's number.
TEST_F(SessionListWidgetTest, WithoutAConferenceTextTheInvitationDialsInWithTheMeetingsNumber)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    namespace K = rdshared::UserSettingsKeys;
    settings->SetProperty(K::AudioConference_MainMode, int32_t(1), false, rdhelper::ChangedByLogic);
    settings->SetProperty(K::ConferenceSelection, int32_t(1), false, rdhelper::ChangedByLogic);
    Make(CConnectParam::ModeMeeting, 4, {0});
    params->MeetingID = rdhelper::MeetingIdentifier(L"m12-345-678");
    EXPECT_EQ(widget->GetDialInText(), L"") << "no dial-in data in the process yet";

    rdgui::ConfCallDataHelper::Links links;
    // Fixed answers in place of the process: nothing is sent, the time stands at 1000, and the
    // last country 44 matches the one entry of the table below.
    links.now = [] { return 1000u; };
    links.send = [](rdhelper::BCommand&, rdgui::ConfCallDataHelper::Reply) {};
    links.announceSessionNumberRequest = [] {};
    links.loggedIn = [] { return true; };
    links.lastCountry = [] { return 44; };
    links.localeDialCode = [] { return std::wstring(); };
    const auto dialIn = rdgui::ConfCallDataHelper::Create(links);
    rdhelper::BCommand list(36);
    list.AddParamVector(rdgui::conference::kParamMasterCountryTable,
                        std::vector<rdhelper::CountryPhoneData>{{44, {L"UK", L"44", L"+44 20 000", L"local rate"}, 0}},
                        rdhelper::SerializeCountryPhoneData);
    // Feeds the table in by hand, since the send above does nothing and no answer would come.
    dialIn->OnTelephoneListAnswer(list, 0);
    rdgui::SetConferenceDialInData(dialIn);

    // The number to dial in with is the meeting's without its m and dashes: m12-345-678 becomes
    // 12345678. Building the expected text with the same function checks what goes into it, not
    // its layout.
    const std::wstring expected = rdgui::ConfCallDataHelper::CreateDialText(L"(local rate)", L"+44 20 000", L"12345678");
    EXPECT_EQ(widget->GetDialInText(), expected);
    settings->SetProperty(K::AudioConference_MainMode, int32_t(2), false, rdhelper::ChangedByLogic);
    // The dial-in data is still set here, so the empty text comes from main mode 2 alone.
    EXPECT_EQ(widget->GetDialInText(), L"") << "voice over the session has no dial-in";
    rdgui::SetConferenceDialInData(nullptr);
    rdshared::UserSettingsInstance.Reset();
}

} // namespace
} // namespace sessionlisttest
