// The server-session manager on a manager of its own: the network side's announcement (type 5)
// and conference information (type 21) in either order, repeated announcements, the bound on
// conference information for sessions not made yet, the end of a known and an unknown session,
// the remote-support end event and the instance.
#include "gui/host/SessionManagerServer.h"

#include "core/BCommand.h"
#include "gui/host/CServerGUI.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/RSModuleServerFactory.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "remotesupport/CSessionIncomingRemoteSupport.h"
#include "remotesupport/RemoteSupportSessionManager.h"
#include "session/EventType.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "session/ClientSettingsKeys.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"
#include "ui/shell/IMainWindowController.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace sessionmanagerservertest {
namespace {

using rdgui::CServerThreadInfo;
using rdgui::SessionManagerServer;
using rdhelper::BCommand;
using rdshared::CConnectParam;

// The session ID goes in under kParamSessionID, and callers add their own parameters by number to
// the command returned, so those numbers have to stay clear of that key.
std::shared_ptr<BCommand> SessionControl(uint8_t type, uint32_t sessionId)
{
    auto command = std::make_shared<BCommand>(type, BCommand::ClassSessionControl);
    command->SetParamU32(SessionManagerServer::kParamSessionID, sessionId);
    return command;
}

// Parameter 3 carries the connection mode and parameter 1 the partner ID. Without a partner,
// parameter 1 is left out altogether instead of being sent as zero. Tests that need the partner
// text (2) or the ignore flag (9) add them to the returned command.
std::shared_ptr<BCommand> Announcement(uint32_t sessionId, uint32_t mode, std::optional<uint32_t> partner = {})
{
    auto command = SessionControl(SessionManagerServer::TypeNewServerSession, sessionId);
    command->SetParamU32(3, mode);
    if (partner)
        command->SetParamU32(1, *partner);
    return command;
}

// Parameter 1 is the conference value here, while in an announcement the same number holds the
// partner ID: what a parameter means depends on the command's type.
std::shared_ptr<BCommand> ConferenceInfo(uint32_t sessionId, uint32_t value)
{
    auto command = SessionControl(SessionManagerServer::TypeConferenceInfo, sessionId);
    command->SetParamU32(1, value);
    return command;
}

// Gives each test a manager and settings of its own. The pseudo sockets, the event hub and the
// instance holders are process-wide, so whatever a test leaves in them has to be undone before the
// next one.
class SessionManagerServerTest : public testing::Test {
protected:
    // Default member initialisers run before this body, so the manager is created before these
    // settings are installed; they are in place from the first command a test sends.
    SessionManagerServerTest() { rdshared::UserSettingsInstance.Set(settings); }
    // Releases the manager first, then closes the sockets the test's sessions left registered, and
    // takes the settings away last, so that they are still there while the sockets close. An ID
    // without a registered socket, such as that of a refused announcement, is skipped.
    ~SessionManagerServerTest() override
    {
        manager->Release();
        for (const uint32_t id : made)
            if (const auto socket = rdshared::CPseudoSocket::Find(id))
                socket->Close(false);
        rdshared::UserSettingsInstance.Reset();
    }

    // Sends the announcement through the manager's command entry and looks the session up
    // afterwards. The command is expected to be claimed even when no session comes of it, so a
    // refusal shows only as a null result. The check is an EXPECT because gtest's ASSERT macros
    // need a function returning void.
    std::shared_ptr<CServerThreadInfo> Announce(uint32_t sessionId, uint32_t mode, std::optional<uint32_t> partner = {})
    {
        // Noted before the command is sent, so the socket is cleaned up whatever the announcement
        // leads to.
        made.push_back(sessionId);
        EXPECT_TRUE(manager->HandleIpcCommand(Announcement(sessionId, mode, partner)));
        return manager->FindServerThreadInfo(sessionId);
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<SessionManagerServer> manager = SessionManagerServer::Create(nullptr);
    // IDs whose sockets the destructor closes. A test that sends a first announcement without
    // Announce() has to add its ID by hand, or the socket could stay registered for a later test
    // that uses the same ID.
    std::vector<uint32_t> made;
};

// Records the session-end events (1015) while it lives.
class EndEvents {
public:
    // The handler captures this, so the object has to stay where it was built while connected.
    // Ends raised before construction are not recorded, which is why tests announce their sessions
    // first.
    EndEvents()
    {
        m_connection = rdshared::CEventHub::GetInstance()->Connect(
            rdshared::EVENT_RD_SESSION_END,
            [this](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
                events.push_back(properties);
            });
    }
    // Needed because a signals2 connection does not disconnect when it is destroyed. The
    // destructor body runs before the members go, so the handler is off the hub before the vector
    // it writes to disappears.
    ~EndEvents() { rdshared::CEventHub::GetInstance()->Disconnect(rdshared::EVENT_RD_SESSION_END, m_connection); }
    std::vector<std::shared_ptr<rdshared::CEventProperties>> events;

private:
    boost::signals2::connection m_connection;
};

TEST_F(SessionManagerServerTest, ConferenceInformationBeforeTheAnnouncementReachesTheSessionOnceMade)
{
    EXPECT_TRUE(manager->HandleIpcCommand(ConferenceInfo(7, 3)));
    EXPECT_TRUE(manager->HandleIpcCommand(ConferenceInfo(0, 5)));
    // Another process's, by the type the IPC layer stamps on it, is refused.
    const auto forged = ConferenceInfo(7, 9);
    forged->SetParamU32(rdinterprocessbase::InterProcessBase::ParamSenderType,
                        rdinterprocessbase::InterProcessBase::ProcessTypeDesktop);
    EXPECT_TRUE(manager->HandleIpcCommand(forged));
    // Three commands leave one entry: ID 0 is claimed but nothing waits for it. The count alone
    // does not prove the refusal, since a 9 written over the 3 would also leave one entry; the
    // value 3 read from the session below does.
    EXPECT_EQ(manager->PendingConferenceInfoCount(), 1u);

    const auto session = Announce(7, CConnectParam::ModeMeeting);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->GetConferenceValue(), 3);
    // Handing the value over uses the entry up, so it no longer takes one of the bounded places.
    EXPECT_EQ(manager->PendingConferenceInfoCount(), 0u);
    const auto& params = session->GetConnectParam();
    EXPECT_EQ(params->SessionID, 7u);
    EXPECT_EQ(params->OriginMarker, SessionManagerServer::kOriginIncoming);
    EXPECT_EQ(session->GetSessionSide(), 1);
}

TEST_F(SessionManagerServerTest, ConferenceInformationForAMadeSessionReachesItAtOnce)
{
    const auto session = Announce(9, CConnectParam::ModeMeeting);
    ASSERT_TRUE(session);
    EXPECT_TRUE(manager->HandleIpcCommand(ConferenceInfo(9, 4)));
    EXPECT_EQ(session->GetConferenceValue(), 4);
    // The session was there to take the 4, so nothing was put aside for it.
    EXPECT_EQ(manager->PendingConferenceInfoCount(), 0u);
}

TEST_F(SessionManagerServerTest, ConferenceInformationOfASessionThatEndsWithoutComingGoesWithItsEnd)
{
    // The controlling side's sessions get conference information too, and never come here.
    EXPECT_TRUE(manager->HandleIpcCommand(ConferenceInfo(11, 2)));
    EXPECT_EQ(manager->PendingConferenceInfoCount(), 1u);
    // The result is not checked here; that an end is left unclaimed is covered by the test of
    // ended sessions below.
    manager->HandleIpcCommand(SessionControl(SessionManagerServer::TypeSessionEnded, 11));
    // If the end did not drop the entry, it would hold a place for a session that never gets
    // announced.
    EXPECT_EQ(manager->PendingConferenceInfoCount(), 0u);
}

TEST_F(SessionManagerServerTest, ANewRemoteControlSessionAndAStartedMeetingHaveTheBlockedWindowsSent)
{
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    // The link has to be installed before the window is blocked, because that already sends a
    // list, the first one counted.
    rdshared::InterProcessSharedInstance.Set(link);
    rdgui::ServerGUIInstance.Set(rdgui::CServerGUI::Create(settings, nullptr));
    rdgui::ServerGUIInstance.Get()->BlockWindowForRemoteInput(5);
    // Counts the type 24 commands addressed to the desktop process alone: the mask is compared
    // whole, so a command sent to several process types would not count. Each comparison adds 0 or
    // 1.
    const auto blockedLists = [&] {
        std::size_t count = 0;
        for (const auto& sent : link->sent)
            count += sent.command.GetType() == 24 &&
                     sent.destinationMask == rdinterprocessbase::InterProcessBase::ProcessTypeDesktop;
        return count;
    };
    // Blocking window 5 sent one list with no session present. From this base the count goes to 2
    // for the remote-control session, stays at 2 when the meeting is made, and reaches 3 when the
    // meeting starts.
    ASSERT_EQ(blockedLists(), 1u);

    // A remote-control session gets them once it is made, a meeting's on its synchronisation.
    ASSERT_TRUE(Announce(11, CConnectParam::ModeRemoteControl));
    EXPECT_EQ(blockedLists(), 2u);
    ASSERT_TRUE(Announce(13, CConnectParam::ModeMeeting));
    EXPECT_EQ(blockedLists(), 2u);
    manager->OnSessionStarted(13);
    EXPECT_EQ(blockedLists(), 3u);
    manager->OnSessionStarted(12);
    EXPECT_EQ(blockedLists(), 3u) << "an unknown session starts nothing";

    // Both holders are process-wide; left set, they would hand later tests this test's GUI object
    // and link.
    rdgui::ServerGUIInstance.Reset();
    rdshared::InterProcessSharedInstance.Reset();
}

// A main window that counts how often it was asked to minimise itself.
class MinimisedWindow : public rdgui::IMainWindowController {
public:
    void PostNotification(const std::wstring&, const std::wstring&, const UserInfo&) override {}
    void ShowWindow() override {}
    void BringToFront() override {}
    void Miniaturize() override { ++minimised; }
    void Deminiaturize() override {}
    bool IsVisible() const override { return true; }
    int32_t WindowNumber() const override { return 1; }
    void ShowProxyAuthentification(const std::wstring&, const std::wstring&, const std::wstring&, ProxyCallback) override {}
    int minimised = 0;
};

TEST_F(SessionManagerServerTest, OnlyANewMeetingSessionMinimisesTheMainWindow)
{
    // Declared before the window because the window is given its address; locals are destroyed in
    // reverse order, so the controller outlives this reference to the window.
    MinimisedWindow controller;
    const auto window = rdgui::CMainWindow::Create();
    window->SetMainWindowController(&controller);
    rdgui::MainWindowInstance.Set(window);

    ASSERT_TRUE(Announce(31, CConnectParam::ModeRemoteControl));
    EXPECT_EQ(controller.minimised, 0);
    ASSERT_TRUE(Announce(33, CConnectParam::ModeMeeting));
    EXPECT_EQ(controller.minimised, 1);
    // Sent directly, since 33 is already noted for cleanup and only the command's effect on the
    // counter matters.
    EXPECT_TRUE(manager->HandleIpcCommand(Announcement(33, CConnectParam::ModeMeeting)));
    EXPECT_EQ(controller.minimised, 1) << "a repeated announcement changes nothing";

    rdgui::MainWindowInstance.Reset();
    // The window was given the address of a local, so it is detached before that local goes out of
    // scope.
    window->SetMainWindowController(nullptr);
}

// A repeat finds the session and changes nothing of it: the partner is the first announcement's.
TEST_F(SessionManagerServerTest, RepeatedAnnouncementMakesOneSessionAndChangesNothing)
{
    auto announcement = Announcement(8, CConnectParam::ModeRemoteControl, 111);
    announcement->SetParamString(2, std::wstring(L"111 111"));
    // This announcement bypasses Announce(), so its ID is noted by hand.
    made.push_back(8);
    EXPECT_TRUE(manager->HandleIpcCommand(announcement));
    const auto first = manager->FindServerThreadInfo(8);
    ASSERT_TRUE(first);
    // Differs from the first in each value checked below: mode, partner, ignore flag and partner
    // text. Whichever of them the repeat took over would show.
    auto again = Announcement(8, CConnectParam::ModeFileTransfer, 222);
    again->SetParamBool(9, true);
    again->SetParamString(2, std::wstring(L"222 222"));
    EXPECT_TRUE(manager->HandleIpcCommand(again));

    ASSERT_EQ(manager->GetSessions().size(), 1u);
    // Compares the pointers: the session object itself is kept, not replaced by one with equal
    // contents.
    EXPECT_EQ(manager->FindServerThreadInfo(8), first);
    const auto& params = first->GetConnectParam();
    EXPECT_EQ(params->PartnerID, 111u);
    EXPECT_FALSE(params->IgnorePartnerCommands);
    EXPECT_EQ(params->PartnerText, L"111 111");
    EXPECT_EQ(first->GetConnectionMode(), int32_t(CConnectParam::ModeRemoteControl));
}

// The end of a session (class 2 type 4) is seen, never claimed; an announcement of an ended
// session makes none, whether the end came before it or after the session was made and removed.
// The ended IDs are bounded, the oldest forgotten first.
TEST_F(SessionManagerServerTest, AnAnnouncementOfAnEndedSessionMakesNone)
{
    const auto ended = [&](uint32_t id) { return manager->HandleIpcCommand(SessionControl(SessionManagerServer::TypeSessionEnded, id)); };
    // False means the end was seen but left unclaimed. It arrives before any announcement of 30,
    // so the manager has to remember an ID it never had a session for.
    EXPECT_FALSE(ended(30));
    EXPECT_FALSE(Announce(30, CConnectParam::ModeRemoteControl));

    ASSERT_TRUE(Announce(31, CConnectParam::ModeRemoteControl));
    EXPECT_FALSE(ended(31));
    // Without the removal the next announcement could find the live session as a repeat, and the
    // null result would not be about the remembered end.
    manager->RemoveSession(31);
    EXPECT_FALSE(Announce(31, CConnectParam::ModeRemoteControl));

    // Ends 30 and 31 are already remembered. As many further ends as the bound allows push both
    // out, the first of the new IDs being 1000 and the last 1000 + kMaxEndedSessionIds - 1.
    for (uint32_t id = 1000; id < 1000 + SessionManagerServer::kMaxEndedSessionIds; ++id)
        ended(id);
    EXPECT_TRUE(Announce(30, CConnectParam::ModeRemoteControl)) << "the oldest end is forgotten";
    // The newest end is still remembered, so the bound drops old entries and does not clear the
    // whole list.
    EXPECT_FALSE(Announce(1000 + SessionManagerServer::kMaxEndedSessionIds - 1, CConnectParam::ModeRemoteControl));
    // The one session is 30; neither the refused announcements nor the ends added any.
    EXPECT_EQ(manager->GetSessions().size(), 1u);
}

TEST_F(SessionManagerServerTest, ConferenceInformationIsKeptForABoundedNumberOfSessions)
{
    for (uint32_t id = 1; id <= SessionManagerServer::kMaxPendingConferenceInfo + 5; ++id)
        manager->HandleIpcCommand(ConferenceInfo(id, 1));
    // Five more sessions were named than there are places, and the count stops at the bound.
    EXPECT_EQ(manager->PendingConferenceInfoCount(), SessionManagerServer::kMaxPendingConferenceInfo);
    // A session already waiting still gets its latest one.
    manager->HandleIpcCommand(ConferenceInfo(2, 9));
    const auto session = Announce(2, CConnectParam::ModeMeeting);
    // Session 2 was first sent 1, then 9 when the places were full; the later value is the one
    // handed over.
    EXPECT_EQ(session->GetConferenceValue(), 9);
}

TEST_F(SessionManagerServerTest, AMeetingIsAnnouncedOnceWhenItsSessionIsMade)
{
    int started = 0;
    // Only events naming session 9 count, each comparison adding 0 or 1: the first announcement
    // brings the count to 1 and the repeat leaves it there.
    const auto connection = rdshared::CEventHub::GetInstance()->Connect(
        rdshared::EVENT_RD_SESSION_MEETING_STARTED,
        [&](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
            started += properties->GetUInt(rdshared::EventParam::SessionID) == 9;
        });
    Announce(9, CConnectParam::ModeMeeting);
    Announce(9, CConnectParam::ModeMeeting);
    Announce(10, CConnectParam::ModeRemoteControl);
    // The handler refers to a local of this test, so it has to leave the hub before the test
    // returns.
    rdshared::CEventHub::GetInstance()->Disconnect(rdshared::EVENT_RD_SESSION_MEETING_STARTED, connection);
    EXPECT_EQ(started, 1);
}

TEST_F(SessionManagerServerTest, AnnouncementsBeyondTheSessionBoundMakeNoSession)
{
    for (uint32_t id = 1; id <= SessionManagerServer::kMaxSessions; ++id)
        ASSERT_TRUE(Announce(1000 + id, CConnectParam::ModeRemoteControl));
    // Announce() still expects the command to be claimed: beyond the bound it counts as handled,
    // and only the lookup shows that no session was made.
    EXPECT_FALSE(Announce(5000, CConnectParam::ModeRemoteControl));
    EXPECT_EQ(manager->GetSessions().size(), SessionManagerServer::kMaxSessions);
}

TEST_F(SessionManagerServerTest, LookupsFollowSessionIdOrder)
{
    // The higher ID is announced first, so a manager that kept the order of arrival would return
    // 30 where the checks below expect 20.
    const auto meeting = Announce(30, CConnectParam::ModeMeeting);
    const auto control = Announce(20, CConnectParam::ModeRemoteControl);
    // Written into the session's own parameters after it was made; the lookup by target has to
    // read them afresh to find it.
    control->GetConnectParam()->PartnerText = L"123 456 789";

    EXPECT_EQ(manager->GetFirstServerThread(), control);
    EXPECT_EQ(manager->GetMeetingSession(), meeting);
    EXPECT_EQ(manager->GetMeetingConnectParam(), meeting->GetConnectParam());
    CConnectParam target;
    target.PartnerText = L"123 456 789";
    EXPECT_EQ(manager->FindServerThreadInfoByTarget(target), control);
    // One character short of the session's text: a prefix does not match, the whole text has to.
    target.PartnerText = L"123 456 78";
    EXPECT_EQ(manager->FindServerThreadInfoByTarget(target), nullptr);
    EXPECT_EQ(manager->FindServerClientBase(30), meeting);
    EXPECT_EQ(manager->GetSessions(), (std::vector<std::shared_ptr<CServerThreadInfo>>{control, meeting}));

    // Both IDs exist, so the result does not say whether the session was found: it is true while
    // 30 remains and false once no session is left.
    EXPECT_TRUE(manager->RemoveSession(20));
    EXPECT_FALSE(manager->RemoveSession(30));
    EXPECT_FALSE(manager->HasSessions());
}

TEST_F(SessionManagerServerTest, EndOfAnUnknownSessionIsStillReportedWithoutSessionData)
{
    EndEvents ends;
    std::vector<std::pair<uint32_t, bool>> removed;
    manager->SetSessionRemovedHandler([&](uint32_t id, bool keepOpen) { removed.emplace_back(id, keepOpen); });
    // No session 99 was ever announced, so there is no mode or text to report; the event carries
    // mode 0 and empty texts, and the removal handler still runs.
    manager->EndSession(99, false, false);

    ASSERT_EQ(ends.events.size(), 1u);
    const auto& event = *ends.events[0];
    EXPECT_EQ(event.GetInt(rdshared::EventParam::SessionID), 99);
    EXPECT_EQ(event.GetInt(rdshared::EventParam::SessionMode), 0);
    EXPECT_EQ(event.GetInt(rdshared::EventParam::EndReason), 1);
    EXPECT_EQ(event.GetInt(rdshared::EventParam::EndCode), 1);
    EXPECT_EQ(event.GetString(rdshared::EventParam::EndText1), L"");
    EXPECT_EQ(event.GetString(rdshared::EventParam::EndText2), L"");
    // The handler's flag is the second argument of EndSession(), false here and true in the next
    // test.
    EXPECT_EQ(removed, (std::vector<std::pair<uint32_t, bool>>{{99, false}}));
}

TEST_F(SessionManagerServerTest, EndOfAKnownSessionReportsItsModeAndLetsTheServerObjectRemoveIt)
{
    Announce(40, CConnectParam::ModeRemoteControl);
    EndEvents ends;
    std::vector<std::pair<uint32_t, bool>> removed;
    // The handler calls back into the manager while EndSession() is still running, so EndSession()
    // has to allow that re-entry.
    manager->SetSessionRemovedHandler([&](uint32_t id, bool keepOpen) {
        removed.emplace_back(id, keepOpen);
        manager->RemoveSession(id);
    });
    manager->EndSession(40, true, false);

    ASSERT_EQ(ends.events.size(), 1u);
    // The event returns the mode as a signed number while the constants are unsigned, hence the
    // cast before comparing.
    EXPECT_EQ(uint32_t(ends.events[0]->GetInt(rdshared::EventParam::SessionMode)), CConnectParam::ModeRemoteControl);
    EXPECT_EQ(removed, (std::vector<std::pair<uint32_t, bool>>{{40, true}}));
    EXPECT_FALSE(manager->HasSessions());
}

// The status line said that the session starts; its end says whose session ended, by the ID the
// session reached the partner at. A meeting's end leaves the line alone.
TEST_F(SessionManagerServerTest, TheEndOfASessionTellsTheStatusLineWhoseSessionEnded)
{
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    rdshared::InterProcessSharedInstance.Set(link);
    // Keeps only type 7 commands whose parameter 1 is the session-closed text, as other commands
    // and status lines may travel over the same link, and collects parameter 3, the ID put into
    // the line.
    const auto statusLines = [&] {
        std::vector<std::wstring> lines;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == 7 && sent.command.GetParamString(1).value == L"IDS_STATUS_SESSIONCLOSED")
                lines.push_back(sent.command.GetParamString(3).value);
        return lines;
    };
    Announce(41, CConnectParam::ModeRemoteControl, 300000002);
    Announce(42, CConnectParam::ModeMeeting, 300000003);
    manager->EndSession(41, false, false);
    manager->EndSession(42, false, false);
    // The announcement gave only the number 300000002, which the line shows in groups of three. A
    // single entry also shows that ending meeting 42 added none.
    EXPECT_EQ(statusLines(), std::vector<std::wstring>{L"300 000 002"});
    rdshared::InterProcessSharedInstance.Reset();
}

// A local close and the network side's end report can both end one session: its end goes out
// once, from threads racing or one after the other; a session added again can end again.
TEST_F(SessionManagerServerTest, ASessionEndedTwiceReportsItsEndOnce)
{
    Announce(60, CConnectParam::ModeRemoteControl);
    EndEvents ends;
    // May run on either thread, so it touches nothing but the manager.
    manager->SetSessionRemovedHandler([&](uint32_t id, bool) { manager->RemoveSession(id); });
    // Either thread may win the race; the checks hold for both outcomes.
    std::thread network([&] { manager->EndSession(60, false, false); });
    manager->EndSession(60, false, false);
    network.join();
    // The session is gone by now, yet this must not be reported like the unknown session 99 above:
    // the manager has to tell an ID that already ended from one it never had.
    manager->EndSession(60, false, false);
    ASSERT_EQ(ends.events.size(), 1u);
    // The one event carries the session's real mode. A 0 would mean that the call which found no
    // session had done the reporting.
    EXPECT_EQ(uint32_t(ends.events[0]->GetInt(rdshared::EventParam::SessionMode)), CConnectParam::ModeRemoteControl);

    // Adding the ID again makes it able to end once more, even with no session object behind it;
    // the total then goes from 1 to 2.
    manager->AddSession(60, nullptr);
    manager->EndSession(60, false, false);
    EXPECT_EQ(ends.events.size(), 2u);
}

TEST_F(SessionManagerServerTest, OnlyTheEndedStateOfAStatefulSessionRemovesIt)
{
    Announce(50, CConnectParam::ModeRemoteControl);
    // Raises the state change over the hub, not by calling the manager, so the test also depends
    // on the manager having subscribed. The lookups follow at once, so the event has to be handled
    // before RaiseEvent() returns.
    const auto raise = [](uint32_t state) {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetUInt(rdshared::EventParam::SessionID, 50);
        properties->SetUInt(rdshared::EventParam::StatefulSessionState, state);
        rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_STATEFUL_SESSION_STATE_CHANGED, properties);
    };
    raise(31);
    EXPECT_TRUE(manager->FindServerThreadInfo(50));
    raise(SessionManagerServer::kStatefulSessionEnded);
    EXPECT_FALSE(manager->FindServerThreadInfo(50));
}

TEST_F(SessionManagerServerTest, ModuleSessionsAreTheOnlyOnesMadeForASocket)
{
    auto params = std::make_shared<CConnectParam>();
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    // Remote control is not a mode this call makes sessions for, so it returns null, and the
    // second check shows that nothing was registered on the way.
    EXPECT_FALSE(manager->CreateSessionForSocket(rdshared::CPseudoSocket::Create(), params));
    EXPECT_FALSE(manager->HasSessions());
}

TEST_F(SessionManagerServerTest, AModuleSessionServesTheRemoteSupportModulesBesideItsSessionObject)
{
    constexpr uint32_t kSession = 61;
    constexpr int32_t kOwnId = 4321;
    // Has to be set before the session is made: the participant identifier checked below is built
    // from this client ID and the session ID, here 4321 and 61.
    settings->SetValue(rdclientbase::ClientSettingsKeys::kClientIdOfSession, kOwnId, true, rdhelper::ChangedByUser);
    auto params = std::make_shared<CConnectParam>();
    params->SessionID = kSession;
    params->SetConnectionMode(CConnectParam::ModeRemoteSupport);
    params->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
    params->ParticipantManager->SetConnectParams(params);
    made.push_back(kSession);
    // Registered under the session's ID, so the fixture's destructor can find and close it if an
    // assertion ends the test early.
    const auto socket = rdshared::CPseudoSocket::GetOrCreate(kSession);
    ASSERT_TRUE(manager->CreateSessionForSocket(socket, params));

    EXPECT_TRUE(manager->FindServerThreadInfo(kSession));
    // The session is held in two places, the server manager and the remote-support module's own
    // manager. The cast also checks that the module's one is of the incoming kind.
    const auto moduleSession = std::dynamic_pointer_cast<rdremotesupport::CSessionIncomingRemoteSupport>(
        rdremotesupport::RemoteSupportSessionManager::getInstance()->FindSession(kSession));
    ASSERT_TRUE(moduleSession) << "no remote-support module session for the socket";
    EXPECT_EQ(moduleSession->GetSocket(), socket);
    EXPECT_TRUE(std::dynamic_pointer_cast<rdgui::RSModuleServerFactory>(moduleSession->GetModuleFactory()));
    EXPECT_TRUE(moduleSession->IsModuleStreamPending(14));
    EXPECT_EQ(params->ParticipantManager->GetMyParticipantIdentifier(),
              rdhelper::ParticipantIdentifier::FromClientAndSession(kOwnId, kSession));

    // The partner's remote-support commands that nobody takes write a limited count of lines.
    {
        // The capture lives only in this block, so the socket's close below is not part of the
        // counted lines.
        rdtest::LogCapture log;
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(moduleSession->ProcessCommand(rdhelper::BCommand(200, rdhelper::BCommand::ClassRemoteSupport)));
        const int lines = rdtest::CountContaining(log.Lines(), "Command: 200 for module 0 was not handled!");
        // 100 unhandled commands, each still reported as processed, may write at most 5 lines. The
        // lower bound is needed too, or writing nothing at all would pass.
        EXPECT_GE(lines, 1);
        EXPECT_LE(lines, 5);
    }

    // The socket's close ends the module session with it.
    socket->Close(false);
    EXPECT_FALSE(rdremotesupport::RemoteSupportSessionManager::getInstance()->FindSession(kSession));
}

// Uses the process-wide instance in place of the fixture's manager, so it has to begin and end
// with none set.
TEST(SessionManagerServerInstanceTest, InstanceIsMadeOnceUntilReleased)
{
    const auto first = SessionManagerServer::getInstance();
    EXPECT_EQ(SessionManagerServer::getInstance(), first);
    first->Release();
    // FindInstance() only looks, while getInstance() would make a new one and hide whether the
    // release had cleared the old. The local pointer still holds the first object, so null here is
    // about the instance holder, not the object's lifetime.
    EXPECT_EQ(SessionManagerServer::FindInstance(), nullptr);
    const auto second = SessionManagerServer::getInstance();
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(SessionManagerServer::getInstance(), second);
    EXPECT_EQ(SessionManagerServer::FindInstance(), second);
    // Leaves no instance behind for later tests in the same process.
    second->Release();
}

} // namespace
} // namespace sessionmanagerservertest
