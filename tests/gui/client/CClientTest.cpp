// The client session's lifecycle as the session manager drives it: the thread starts and tells
// the partner it runs, ends on a closed socket, a stop or an end command, the session finishes
// once with one end report and one session-ended event, Stop never waits for a thread that waits
// on the caller, an ended session is replaced rather than run again, and the loop waits on its
// stop event when it has nothing to read, also in the session player.
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/ModuleType.h"
#include "gui/ads/CAdHandler.h"
#include "gui/client/SessionManagerClient.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingCommands.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace cclienttest {
namespace {

using rdgui::CClient;
using rdgui::SessionManagerClient;
using rdhelper::BCommand;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;

// A main thread that the test turns by hand: what is posted waits until the test runs it.
class HandLoop : public rdgui::IMainThreadLoop {
public:
    void Post(std::function<void()> function) override
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back(std::move(function));
    }
    bool IsLoopThread() const override { return std::this_thread::get_id() == m_thread; }
    bool IsRunning() const override { return true; }
    std::size_t Queued() const
    {
        std::lock_guard lock(m_lock);
        return m_queue.size();
    }
    void RunPending()
    {
        std::deque<std::function<void()>> queue;
        {
            std::lock_guard lock(m_lock);
            queue.swap(m_queue);
        }
        for (auto& function : queue)
            function();
    }

private:
    const std::thread::id m_thread = std::this_thread::get_id();
    mutable std::mutex m_lock;
    std::deque<std::function<void()>> m_queue;
};

class ClientLifecycleTest : public testing::Test {
protected:
    ClientLifecycleTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        rdshared::InterProcessSharedInstance.Set(link);
        ended = rdshared::CEventHub::GetInstance()->Connect(
            rdshared::EVENT_RD_SESSION_END,
            [this](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& p) {
                std::lock_guard lock(mutex);
                endings.push_back(rdshared::EventSessionId(*p));
            });
    }
    ~ClientLifecycleTest() override
    {
        ended.disconnect();
        manager->StopAll();
        for (const uint32_t id : used)
            if (const auto socket = CPseudoSocket::Find(id))
                socket->Close(true);
        rdgui::CMainThreadCall::SetLoop({});
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    std::shared_ptr<CClient> Start(uint32_t session, uint32_t mode = CConnectParam::ModeRemoteControl,
                                   std::shared_ptr<rdshared::CParticipantManager> participants = {})
    {
        used.push_back(session);
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = session;
        params->SetConnectionMode(mode);
        if (participants) {
            params->ParticipantManager = participants;
            participants->SetConnectParams(params);
        }
        return manager->CreateClient(CPseudoSocket::GetOrCreate(session), params, false);
    }
    static void Deliver(uint32_t session, uint8_t type)
    {
        CPseudoSocket::Find(session)->Deliver(std::make_shared<BCommand>(type, BCommand::ClassSession));
    }
    // Session commands of a type this side sent on the session's socket.
    int SentToPartner(uint32_t session, uint8_t type) const
    {
        int count = 0;
        for (const auto& sent : link->SentCommands())
            count += sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession &&
                     sent.command.GetType() == type && sent.command.GetParamU32(252).value == session;
        return count;
    }
    // The end-of-session reports (class 2, type 4, to every process) of the session.
    int EndReports(uint32_t session) const
    {
        int count = 0;
        for (const auto& sent : link->SentCommands())
            count += sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl &&
                     sent.command.GetType() == 4 && sent.destinationMask == 4095 &&
                     sent.command.GetParamU32(252).value == session;
        return count;
    }
    std::vector<uint32_t> Endings()
    {
        std::lock_guard lock(mutex);
        return endings;
    }

    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<SessionManagerClient> manager = SessionManagerClient::Create();
    std::vector<uint32_t> used;
    boost::signals2::connection ended;
    std::mutex mutex;
    std::vector<uint32_t> endings;
};

TEST_F(ClientLifecycleTest, EachWayOfEndingFinishesOnceWithOneEndReportAndOneEvent)
{
    struct Case {
        const char* name;
        std::function<void(CClient&, uint32_t)> end;
    };
    const Case cases[] = {
        {"socket closed", [](CClient&, uint32_t s) { CPseudoSocket::Find(s)->Close(false); }},
        {"end command", [](CClient&, uint32_t s) { Deliver(s, CClient::kTypeEnd); }},
        {"stop", [](CClient& c, uint32_t) { c.Stop(false); }},
        {"closed by the user", [](CClient& c, uint32_t) { c.CloseConnection(false); }},
    };
    uint32_t session = 9901;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Start(++session);
        ASSERT_TRUE(client);
        // Up and running, then this side's Info.
        ASSERT_TRUE(rdtest::Eventually([&] { return SentToPartner(session, CClient::kTypeInfo) == 1; }));
        EXPECT_EQ(SentToPartner(session, CClient::kTypeUpAndRunning), 1);
        EXPECT_TRUE(client->IsRunning());

        c.end(*client, session);
        client->WaitForThreadEnd();
        ASSERT_TRUE(rdtest::Eventually([&] { return Endings().size() == 1; }));
        EXPECT_TRUE(client->IsFinished());
        EXPECT_FALSE(client->IsRunning());
        EXPECT_FALSE(manager->GetClientBySessionID(session));
        // Every later way of ending is no second end.
        client->Stop(true);
        client->CloseConnection(false);
        manager->RemoveClient(client);
        EXPECT_EQ(EndReports(session), 0) << "reported when the last reference goes";
        client.reset();
        // The thread may hold the session a moment after its end was signalled.
        EXPECT_TRUE(rdtest::Eventually([&] { return EndReports(session) == 1; }));
        EXPECT_EQ(EndReports(session), 1);
        EXPECT_EQ(Endings(), std::vector<uint32_t>{session});
        std::lock_guard lock(mutex);
        endings.clear();
    }
}

TEST_F(ClientLifecycleTest, TheEndTellsTheAdvertisementHandlerTheSessionsLengthStartTypeAndMode)
{
    const auto ads = rdgui::CAdHandler::Create({});
    rdgui::CAdHandler::SetInstance(ads);
    const uint32_t session = 9951;
    used.push_back(session);
    auto params = std::make_shared<CConnectParam>();
    params->SessionID = session;
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    params->ConnectionStartType = 3;
    auto client = manager->CreateClient(CPseudoSocket::GetOrCreate(session), params, false);
    ASSERT_TRUE(client);
    ASSERT_TRUE(rdtest::Eventually([&] { return SentToPartner(session, CClient::kTypeInfo) == 1; }));
    CPseudoSocket::Find(session)->SetStartTime(uint32_t(rdplatform::MonotonicClock::NowMilliseconds()) - 61200);
    client->Stop(false);
    client->WaitForThreadEnd();
    client.reset();
    params.reset();
    ASSERT_TRUE(rdtest::Eventually([&] { return EndReports(session) == 1; }));
    // Current values: 0 the mode (remote control converts to 1), 1 the start type, 2 the seconds.
    EXPECT_EQ(ads->GetCurrentValue(0), 1);
    EXPECT_EQ(ads->GetCurrentValue(1), 3);
    EXPECT_GE(ads->GetCurrentValue(2), 61);
    EXPECT_LT(ads->GetCurrentValue(2), 66);
    ads->Shutdown();
    rdgui::CAdHandler::SetInstance(nullptr);
}

TEST_F(ClientLifecycleTest, StopFromTheMainThreadDoesNotWaitForAClientThreadThatWaitsOnIt)
{
    const auto loop = std::make_shared<HandLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    // A file transfer answers the partner's Info by opening its window on the main thread, and
    // the client thread waits for that.
    const uint32_t session = 9911;
    auto client = Start(session, CConnectParam::ModeFileTransfer);
    ASSERT_TRUE(client);
    Deliver(session, CClient::kTypeInfo);
    // The session's own answer to the event of the partner's Info, then the window's opening.
    ASSERT_TRUE(rdtest::Eventually([&] { return loop->Queued() == 2; }));

    client->Stop(false); // returns: the thread is asked to stop, not joined
    EXPECT_FALSE(client->IsRunning());
    EXPECT_TRUE(manager->GetClientBySessionID(session)) << "the thread finishes the session";
    loop->RunPending();
    client->WaitForThreadEnd();
    ASSERT_TRUE(rdtest::Eventually([&] { return Endings().size() == 1; }));
    EXPECT_FALSE(manager->GetClientBySessionID(session));

    // The manager lets go; the stopped thread held the session until its end, so the last
    // reference may go here or on that thread, and the end is reported once either way.
    const std::weak_ptr<CClient> weak = client;
    client.reset();
    ASSERT_TRUE(rdtest::Eventually([&] { return weak.expired(); }));
    // Expired as the destructor starts; its report follows.
    EXPECT_TRUE(rdtest::Eventually([&] { return EndReports(session) == 1; }));
    EXPECT_EQ(EndReports(session), 1);
}

TEST_F(ClientLifecycleTest, ARunningSessionIsReusedAndAnEndedOneReplacedNeverRunAgain)
{
    const uint32_t session = 9921;
    const auto first = Start(session);
    ASSERT_TRUE(first);
    ASSERT_TRUE(rdtest::Eventually([&] { return SentToPartner(session, CClient::kTypeUpAndRunning) == 1; }));
    // Handed over again while it runs: the same object keeps its one thread.
    EXPECT_EQ(Start(session), first);
    first->StartThread();
    EXPECT_EQ(SentToPartner(session, CClient::kTypeUpAndRunning), 1);

    first->Stop(false);
    first->WaitForThreadEnd();
    ASSERT_TRUE(rdtest::Eventually([&] { return Endings().size() == 1; }));
    // Ended: a session made again for the ID is a fresh object that runs with fresh state.
    const auto second = Start(session);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->IsFinished());
    ASSERT_TRUE(rdtest::Eventually([&] { return SentToPartner(session, CClient::kTypeUpAndRunning) == 2; }));
    EXPECT_TRUE(second->IsRunning());
    EXPECT_TRUE(first->IsFinished());
    EXPECT_FALSE(first->IsRunning());
}

TEST_F(ClientLifecycleTest, TheLoopWaitsOnItsStopEventWhenIdleInEveryMode)
{
    static_assert(CClient::kIdleWaitMicroseconds <= 5000);
    const uint32_t modes[] = {CConnectParam::ModeRemoteControl, CConnectParam::ModeFileTransfer,
                              CConnectParam::ModeVPN, CConnectParam::ModeSessionPlayer};
    uint32_t session = 9930;
    for (const uint32_t mode : modes) {
        SCOPED_TRACE(mode);
        const auto client = Start(++session, mode);
        ASSERT_TRUE(client);
        ASSERT_TRUE(rdtest::Eventually([&] { return client->GetIdlePasses() >= 3; }));
        if (mode == CConnectParam::ModeSessionPlayer) {
            // The session player reads no commands: an end command stays unread.
            Deliver(session, CClient::kTypeEnd);
            const uint64_t passes = client->GetIdlePasses();
            ASSERT_TRUE(rdtest::Eventually([&] { return client->GetIdlePasses() >= passes + 3; }));
            EXPECT_TRUE(client->IsRunning());
        }
        // The wait is on the stop event: a stop ends it.
        client->Stop(false);
        client->WaitForThreadEnd();
        EXPECT_TRUE(client->IsFinished());
    }
}

// The session's end shows on the status line with the partner's name, whether or not the session
// lists it (unlisted, by the ID it was reached at); the full edition adds the session's duration.
TEST_F(ClientLifecycleTest, TheEndShowsThePartnersNameOnTheStatusLine)
{
    struct Case {
        const char* name;
        uint32_t edition;
        const wchar_t* partner; // the partner's name in the participant list; none: not listed
        const wchar_t* key;
        const wchar_t* shown;
        uint32_t partnerId = 0; // the ID the session reached the partner at
    };
    const Case cases[] = {
        {"listed partner, quick support", 2, L"Alice", L"IDS_STATUS_SESSIONCLOSED", L"Alice (123 456 789)"},
        {"listed partner, full edition", 1, L"Alice", L"IDS_STATUS_SESSIONCLOSED_EX", L"Alice (123 456 789)"},
        {"partner listed without a name", 2, L"", L"IDS_STATUS_SESSIONCLOSED", L"123 456 789"},
        {"no partner listed, nor its ID known", 2, nullptr, L"IDS_STATUS_SESSIONCLOSED", L"Unknown partner"},
        {"no partner listed, its ID known", 2, nullptr, L"IDS_STATUS_SESSIONCLOSED", L"300 000 001", 300000001},
        {"a name with a line break and direction overrides", 2, L"Al\nice\u202e\u2066\r",
         L"IDS_STATUS_SESSIONCLOSED", L"Alice (123 456 789)"},
    };
    uint32_t session = 9960;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdhelper::SetModuleType(c.edition);
        ++session;
        used.push_back(session);
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = session;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        params->PartnerID = c.partnerId;
        auto participants = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager = participants;
        participants->SetConnectParams(params);
        if (c.partner) {
            participants->MarkFullSynchronisationStarted();
            ASSERT_EQ(participants->AddParticipant(*rdtest::meeting::Participant(
                          rdhelper::ParticipantIdentifier::FromClientAndSession(123456789, 7),
                          rdhelper::CParticipant::RolePresenter, c.partner)),
                      2u);
            participants->SynchronizationComplete();
        }
        const std::size_t before = link->SentCommands().size();
        auto client = manager->CreateClient(CPseudoSocket::GetOrCreate(session), params, false);
        ASSERT_TRUE(client);
        client->Stop(false);
        client->WaitForThreadEnd();
        client.reset();
        params.reset();
        std::vector<BCommand> shown;
        ASSERT_TRUE(rdtest::Eventually([&] {
            shown.clear();
            const auto sentNow = link->SentCommands();
            for (std::size_t i = before; i < sentNow.size(); ++i)
                if (const auto& sent = sentNow[i]; sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassIpcControl &&
                    sent.command.GetType() == 7 &&
                    sent.command.GetParamString(1).value.rfind(L"IDS_STATUS_SESSIONCLOSED", 0) == 0)
                    shown.push_back(sent.command);
            return !shown.empty();
        }));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].GetParamString(1).value, c.key);
        EXPECT_EQ(shown[0].GetParamString(3).value, c.shown);
        EXPECT_EQ(shown[0].GetParamString(4).value.empty(), c.edition == 2);
    }
}

// The participant manager announces its synchronisation with a signed session ID: the meeting
// takes it as its own and makes its remote desktop.
TEST_F(ClientLifecycleTest, AMeetingTakesItsManagersSynchronisationEvent)
{
    const uint32_t session = 9950;
    auto participants = std::make_shared<rdshared::CParticipantManager>();
    auto params = std::make_shared<CConnectParam>();
    params->SessionID = session;
    params->SetConnectionMode(CConnectParam::ModeMeeting);
    params->ParticipantManager = participants;
    participants->SetConnectParams(params);
    participants->SetMyParticipantIdentifier(rdhelper::ParticipantIdentifier(session, 1));
    const auto client = CClient::Create(params);
    client->Init();
    participants->MarkFullSynchronisationStarted();
    participants->SynchronizationComplete();
    EXPECT_TRUE(client->GetRemoteDesktop());
}

// A meeting's thread waits for its participant list; a manager whose event named no session is
// seen synchronised on the wait's next pass, and the thread goes on.
TEST_F(ClientLifecycleTest, AMeetingsThreadSeesItsManagerSynchronisedWithoutTheEvent)
{
    rdtest::LogCapture log;
    const uint32_t session = 9952;
    auto participants = std::make_shared<rdshared::CParticipantManager>();
    participants->MarkFullSynchronisationStarted();
    const auto client = Start(session, CConnectParam::ModeMeeting, participants);
    ASSERT_TRUE(client);
    ASSERT_TRUE(rdtest::Eventually([&] {
        return rdtest::CountContaining(log.Lines(), "Waiting for ParticipantManager synchronization") == 1;
    }));
    EXPECT_EQ(SentToPartner(session, CClient::kTypeUpAndRunning), 0);
    participants->SynchronizationComplete();
    EXPECT_TRUE(rdtest::Eventually([&] { return SentToPartner(session, CClient::kTypeUpAndRunning) == 1; }));
    client->Stop(false);
    client->WaitForThreadEnd();
}

TEST_F(ClientLifecycleTest, ConferenceInformationReachesARunningSessionAndGoesWithIt)
{
    rdtest::LogCapture log;
    const uint32_t session = 9941;
    const auto client = Start(session);
    ASSERT_TRUE(client);
    auto info = std::make_shared<BCommand>(SessionManagerClient::kTypeConferenceInfo, BCommand::ClassSessionControl);
    info->SetParamU32(SessionManagerClient::kParamSessionId, session);
    EXPECT_TRUE(manager->HandleIpcCommand(info));
    EXPECT_EQ(client->GetConferenceInfo(), info);

    // Information for a session still to come waits for it, bounded, and goes with its session;
    // what is dropped costs a few lines.
    for (uint32_t id = 1; id <= SessionManagerClient::kMaxPendingConferenceInfo + 100; ++id) {
        auto waiting = std::make_shared<BCommand>(*info);
        waiting->SetParamU32(SessionManagerClient::kParamSessionId, 20000 + id);
        EXPECT_TRUE(manager->HandleIpcCommand(waiting));
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "dropped, 64 sessions wait for theirs"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    const auto early = Start(20001);
    ASSERT_TRUE(early);
    EXPECT_TRUE(early->GetConferenceInfo());
    const auto late = Start(20000 + SessionManagerClient::kMaxPendingConferenceInfo + 5);
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->GetConferenceInfo()) << "beyond the bound";
}

} // namespace
} // namespace cclienttest
