// A remote-support session's life: its states and their events, the three watchdogs on the test
// clock, the teardown exchange between two sessions, the module streams whose commands wait in a
// bounded cache until the partner subscribes, the bounded pending-request list, and what a
// partner's commands that do not fit the session do (a rate-limited line, nothing else).
#include "remotesupport/CRemoteSupportSession.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/RSCommandType.h"
#include "core/RecurringTimer.h"
#include "remotesupport/RSModuleManager_Base.h"
#include "session/CommandAccessControlHelpers.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CIPCMessageBox.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/DataStream.h"
#include "session/EventType.h"
#include "support/DueTimers.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace cremotesupportsessiontest {
namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdremotesupport::CRemoteSupportSession;
namespace State = rdremotesupport::StatefulSessionState;
namespace Source = rdremotesupport::TeardownSource;

constexpr uint32_t kSession = 91001;
constexpr uint32_t kPartnerSession = 91002;
constexpr uint32_t kControl = 14;

struct Event {
    int32_t type;
    uint32_t session;
    uint32_t value; // the new state of 1041, the end reason of 1015
    uint32_t mode;
};

// The session with the module manager a test gives it (none by default).
class Session : public CRemoteSupportSession {
public:
    using CRemoteSupportSession::CRemoteSupportSession;
    using CRemoteSupportSession::SetNegotiated;
    std::shared_ptr<rdremotesupport::RSModuleManager_Base> GetModuleManager() const override { return manager; }
    std::shared_ptr<rdremotesupport::RSModuleManager_Base> manager;
};

// One side of a session: its parameters, participant manager, pseudo socket and the session.
struct Side {
    Side(uint32_t session, ParticipantIdentifier own, ParticipantIdentifier partner) : own(own), partner(partner)
    {
        params->SessionID = session;
        params->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager->SetConnectParams(params);
        params->ParticipantManager->SetMyParticipantIdentifier(own);
        socket = rdshared::CPseudoSocket::GetOrCreate(session);
        params->AccessControl = rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess);
        this->session = std::make_shared<Session>(params);
        this->session->SetSocket(socket);
    }
    ~Side() { socket->Close(false); }

    rdhelper::DataStream Stream(ParticipantIdentifier source, uint32_t id, uint32_t type) const
    {
        rdhelper::DataStream stream;
        stream.source = source;
        stream.streamId = id;
        stream.type = type;
        return stream;
    }
    // The partner subscribes to this side's stream of the type.
    void PartnerSubscribes(uint32_t type, uint32_t id)
    {
        session->RemoteSupportStreamSubscribed(Stream(own, id, type), partner, true);
    }
    // The partner's own stream, which this side subscribes to.
    void PartnerStream(uint32_t type, uint32_t id) { session->NewStream(Stream(partner, id, type)); }
    // Its control streams both ways: this side's 14 under `ownId`, the partner's under `partnerId`.
    void Connected(uint32_t ownId, uint32_t partnerId)
    {
        session->CreateModuleStream(kControl);
        PartnerSubscribes(kControl, ownId);
        PartnerStream(kControl, partnerId);
    }

    ParticipantIdentifier own, partner;
    std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    std::shared_ptr<rdshared::CPseudoSocket> socket;
    std::shared_ptr<Session> session;
};

class CRemoteSupportSessionTest : public testing::Test {
protected:
    CRemoteSupportSessionTest()
    {
        rdshared::InterProcessSharedInstance.Set(link);
        for (const int32_t type : {rdshared::EVENT_STATEFUL_SESSION_STATE_CHANGED, rdshared::EVENT_RD_SESSION_END})
            connections.push_back(rdshared::CEventHub::GetInstance()->Connect(
                rdshared::eEventType(type),
                [this](rdshared::eEventType event, const std::shared_ptr<rdshared::CEventProperties>& properties) {
                    std::lock_guard lock(eventsLock);
                    const bool end = event == rdshared::EVENT_RD_SESSION_END;
                    events.push_back({event, properties->GetUInt(rdshared::EventParam::SessionID),
                                      properties->GetUInt(end ? rdshared::EventParam::EndReason
                                                              : rdshared::EventParam::StatefulSessionState),
                                      properties->GetUInt(rdshared::EventParam::SessionMode)});
                }));
    }
    ~CRemoteSupportSessionTest() override
    {
        for (auto& connection : connections)
            connection.disconnect();
        rdhelper::RecurringTimer::StopAll();
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        rdshared::InterProcessSharedInstance.Reset();
    }

    void Elapse(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    }
    // The remote-support commands a session sent, in order, and forgets them.
    std::vector<BCommand> TakeSent(uint32_t session)
    {
        std::vector<BCommand> taken;
        std::vector<rdtest::FakeInterProcess::Sent> kept;
        for (auto& sent : link->sent) {
            if (sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassRemoteSupport &&
                sent.command.GetParamU32(rdshared::CPseudoSocket::ParamSessionID).value == session)
                taken.push_back(sent.command);
            else
                kept.push_back(sent);
        }
        link->sent = std::move(kept);
        return taken;
    }
    static std::vector<uint32_t> Types(const std::vector<BCommand>& commands)
    {
        std::vector<uint32_t> types;
        for (const auto& command : commands)
            types.push_back(command.GetType());
        return types;
    }
    std::vector<Event> Events()
    {
        std::lock_guard lock(eventsLock);
        return events;
    }
    std::vector<BCommand> SentOfClass(uint8_t commandClass, uint8_t type) const
    {
        std::vector<BCommand> found;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == type &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == commandClass)
                found.push_back(sent.command);
        return found;
    }
    static BCommand Command(uint8_t type, std::optional<uint32_t> stream = std::nullopt)
    {
        BCommand command(type, BCommand::ClassRemoteSupport);
        if (stream)
            command.SetParamU32(CRemoteSupportSession::kParamStreamId, *stream);
        return command;
    }

    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::mutex eventsLock;
    std::vector<Event> events;
    std::vector<boost::signals2::connection> connections;
    const ParticipantIdentifier serving = ParticipantIdentifier::FromClientAndSession(501, kSession);
    const ParticipantIdentifier asking = ParticipantIdentifier::FromClientAndSession(502, kSession);
};

TEST_F(CRemoteSupportSessionTest, StateChangesRaiseTheirEventOnceAndNothingLeavesEnded)
{
    Side side(kSession, serving, asking);
    EXPECT_EQ(side.session->getState(), State::Setup);

    EXPECT_EQ(side.session->setState(State::Running), State::Setup);
    // The same state again: nothing at all.
    EXPECT_EQ(side.session->setState(State::Running), State::Running);
    EXPECT_TRUE(SentOfClass(BCommand::ClassSessionControl, CRemoteSupportSession::kTerminateSessionType).empty());

    side.session->setState(State::Ended);
    EXPECT_EQ(side.session->setState(State::Running), State::Ended);
    side.session->SendSessionTeardown();
    EXPECT_EQ(side.session->getState(), State::Ended);

    const std::vector<Event> expected{{rdshared::EVENT_STATEFUL_SESSION_STATE_CHANGED, kSession, State::Running, 0},
                                      {rdshared::EVENT_STATEFUL_SESSION_STATE_CHANGED, kSession, State::Ended, 0},
                                      {rdshared::EVENT_RD_SESSION_END, kSession, 3, 10}};
    const auto seen = Events();
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].type, expected[i].type) << i;
        EXPECT_EQ(seen[i].session, expected[i].session) << i;
        EXPECT_EQ(seen[i].value, expected[i].value) << i;
        EXPECT_EQ(seen[i].mode, expected[i].mode) << i;
    }
    // Every process hears of the end, without waiting for an answer.
    const auto terminate = SentOfClass(BCommand::ClassSessionControl, CRemoteSupportSession::kTerminateSessionType);
    ASSERT_EQ(terminate.size(), 1u);
    EXPECT_EQ(terminate[0].GetParamU32(rdshared::CPseudoSocket::ParamSessionID).value, kSession);
    EXPECT_EQ(link->sent.back().destinationMask, 4095u);
    EXPECT_FALSE(link->sent.back().hadCallback);
}

TEST_F(CRemoteSupportSessionTest, RacingRequestsToEndRunTheEndOnce)
{
    Side side(kSession, serving, asking);
    side.session->setState(State::Running);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            while (!go.load()) {
            }
            side.session->setState(State::Ended);
            side.session->setState(State::Teardown);
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(side.session->getState(), State::Ended);
    int ends = 0;
    for (const Event& event : Events())
        ends += event.type == rdshared::EVENT_RD_SESSION_END;
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(SentOfClass(BCommand::ClassSessionControl, CRemoteSupportSession::kTerminateSessionType).size(), 1u);
}

// The asking side ends on the teardown response; the answering side on the session end.
TEST_F(CRemoteSupportSessionTest, TwoSessionsExchangeTheTeardownAndBothEnd)
{
    Side asker(kSession, asking, serving);
    Side server(kPartnerSession, serving, asking);
    asker.Connected(71, 72);
    server.Connected(72, 71);
    asker.session->setState(State::Running);
    server.session->setState(State::Running);
    // Delivers what each side sent to the other until neither sends more.
    std::vector<uint32_t> toServer, toAsker;
    const auto pump = [&] {
        for (bool moved = true; moved;) {
            moved = false;
            for (const BCommand& command : TakeSent(kSession)) {
                toServer.push_back(command.GetType());
                EXPECT_TRUE(server.session->ProcessRSCommand(command));
                moved = true;
            }
            for (const BCommand& command : TakeSent(kPartnerSession)) {
                toAsker.push_back(command.GetType());
                EXPECT_TRUE(asker.session->ProcessRSCommand(command));
                moved = true;
            }
        }
    };

    asker.session->SendSessionTeardown();
    pump();
    EXPECT_EQ(toServer, (std::vector<uint32_t>{rdhelper::RSCmdSessionTeardown, rdhelper::RSCmdSessionEnd}));
    EXPECT_EQ(toAsker, (std::vector<uint32_t>{rdhelper::RSCmdSessionTeardownResponse}));
    EXPECT_EQ(asker.session->getState(), State::Ended);
    EXPECT_EQ(server.session->getState(), State::Ended);
    EXPECT_EQ(asker.session->getTeardownSource(), Source::Local);
    EXPECT_EQ(server.session->getTeardownSource(), Source::Remote);
    EXPECT_TRUE(asker.session->GetPendingRequests().empty());
    EXPECT_TRUE(server.session->GetPendingRequests().empty());
    // The 3-second watchdog of the answering side went with the end.
    Elapse(5000);
    EXPECT_EQ(rdhelper::RecurringTimer::GetRegisteredCount(), 0u);
}

TEST_F(CRemoteSupportSessionTest, TheWireFormOfTheTeardownCommands)
{
    Side side(kSession, serving, asking);
    side.Connected(71, 72);
    side.session->setState(State::Running);
    side.session->ProcessRSCommand(Command(rdhelper::RSCmdSessionTeardown, 72));
    const auto sent = TakeSent(kSession);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetType(), rdhelper::RSCmdSessionTeardownResponse);
    EXPECT_EQ(sent[0].GetParamU32(1).value, Source::Remote);
    EXPECT_EQ(sent[0].GetParamU32(CRemoteSupportSession::kParamStreamId).value, 71u);
    EXPECT_EQ(sent[0].GetParamU32(rdshared::CPseudoSocket::ParamSendClass).value, 136u);
    EXPECT_EQ(side.session->GetPendingRequests(), std::vector<uint8_t>{rdhelper::RSCmdSessionTeardownResponse});
}

TEST_F(CRemoteSupportSessionTest, WithoutTheSessionEndTheAnsweringSideEndsAfterThreeSeconds)
{
    Side side(kSession, serving, asking);
    side.Connected(71, 72);
    side.session->setState(State::Running);
    side.session->ProcessRSCommand(Command(rdhelper::RSCmdSessionTeardown, 72));
    EXPECT_EQ(side.session->getState(), State::Ending);
    Elapse(2999);
    EXPECT_EQ(side.session->getState(), State::Ending);
    Elapse(1);
    EXPECT_EQ(side.session->getState(), State::Ended);
    EXPECT_EQ(side.session->getTeardownSource(), Source::Timeout);
}

// Each answer removes one request of its type and re-arms the watchdog for the full 10 seconds.
TEST_F(CRemoteSupportSessionTest, TeardownWaitsForPendingRequestsOrTenSeconds)
{
    Side side(kSession, serving, asking);
    side.Connected(71, 72);
    side.session->setState(State::Running);
    BCommand discover = Command(rdhelper::RSCmdDiscoverModules);
    BCommand subscribe = Command(rdhelper::RSCmdSubscribeModules);
    side.session->SendCommandAwaitingResponse(discover, kControl);
    side.session->SendCommandAwaitingResponse(subscribe, kControl);
    side.session->SendSessionTeardown();
    EXPECT_EQ(side.session->getState(), State::Teardown);
    EXPECT_EQ(side.session->GetPendingRequests().size(), 3u);

    Elapse(9000);
    side.session->ProcessRSCommand(Command(rdhelper::RSCmdDiscoverModulesResponse, 72));
    Elapse(9000);
    side.session->ProcessRSCommand(Command(rdhelper::RSCmdSubscribeModulesResponse, 72));
    Elapse(9999);
    EXPECT_EQ(side.session->getState(), State::Teardown);
    EXPECT_EQ(side.session->GetPendingRequests(), std::vector<uint8_t>{rdhelper::RSCmdSessionTeardown});
    TakeSent(kSession);

    Elapse(1);
    // Given up on: the session end goes out and the session ends.
    EXPECT_EQ(side.session->getState(), State::Ended);
    EXPECT_EQ(side.session->getTeardownSource(), Source::Timeout);
    EXPECT_EQ(Types(TakeSent(kSession)), std::vector<uint32_t>{rdhelper::RSCmdSessionEnd});
}

TEST_F(CRemoteSupportSessionTest, SetupWatchdogEndsTheSessionWithItsMessage)
{
    Side side(kSession, serving, asking);
    side.Connected(71, 72);
    side.session->StartSetupTimeoutTimer();
    Elapse(9999);
    EXPECT_EQ(side.session->getState(), State::Setup);
    Elapse(1);
    EXPECT_EQ(side.session->getState(), State::Ended);
    EXPECT_EQ(side.session->getTeardownSource(), Source::Timeout);
    EXPECT_EQ(Types(TakeSent(kSession)), std::vector<uint32_t>{rdhelper::RSCmdSessionEnd});
    const auto boxes = SentOfClass(BCommand::ClassIpcControl, rdshared::CIPCMessageBox::RequestType);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].GetParamString(rdshared::CIPCMessageBox::ParamTitleKey).value, L"IDS_RONDELMARK_TITLE");
    EXPECT_EQ(boxes[0].GetParamString(rdshared::CIPCMessageBox::ParamMessageKey).value,
              L"IDS_REMOTESUPPORT_SETUP_TIMEOUT");
}

TEST_F(CRemoteSupportSessionTest, SetupWatchdogStopsWhenTheSessionRunsOrItsSocketCloses)
{
    Side running(kSession, serving, asking);
    Side closed(kPartnerSession, serving, asking);
    running.session->StartSetupTimeoutTimer();
    closed.session->StartSetupTimeoutTimer();
    running.session->setState(State::Running);
    closed.session->SocketClosed();
    EXPECT_EQ(closed.session->getState(), State::Ended);
    Elapse(20000);
    EXPECT_EQ(running.session->getState(), State::Running);
    EXPECT_TRUE(SentOfClass(BCommand::ClassIpcControl, rdshared::CIPCMessageBox::RequestType).empty());
    // A closed socket ends the session without the end exchange.
    EXPECT_TRUE(TakeSent(kPartnerSession).empty());
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(rdhelper::RecurringTimer::GetRegisteredCount(), 0u);
}

TEST_F(CRemoteSupportSessionTest, CommandsWaitForTheSubscriptionAndGoOutInOrderWithTheStreamId)
{
    rdtest::LogCapture log;
    Side side(kSession, serving, asking);
    EXPECT_TRUE(side.session->CreateModuleStream(kControl));
    EXPECT_FALSE(side.session->CreateModuleStream(kControl));
    const auto registrations = SentOfClass(BCommand::ClassMeeting, rdshared::CParticipantManager::MeetingRegisterStream);
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].GetParamU32(100).value, kControl);
    EXPECT_EQ(registrations[0].GetParamU8(101).value, 192u);
    EXPECT_EQ(registrations[0].GetParamU32(105).value, 2u);

    for (uint8_t type : {rdhelper::RSCmdDiscoverModulesResponse, rdhelper::RSCmdSetupComplete,
                         rdhelper::RSCmdDeviceInfo}) {
        BCommand command = Command(type);
        side.session->SendCommandOnStream(command, kControl);
    }
    EXPECT_TRUE(TakeSent(kSession).empty());
    EXPECT_TRUE(side.session->IsModuleStreamPending(kControl));
    EXPECT_EQ(side.session->GetCachedCommandCount(kControl), 3u);

    // Neither our own subscription nor one to a stream the record marks as not ours to use
    // (registration values 102 and 108) makes it usable.
    side.session->RemoteSupportStreamSubscribed(side.Stream(serving, 71, kControl), serving, true);
    auto marked102 = side.Stream(serving, 71, kControl);
    marked102.flag102 = true;
    side.session->RemoteSupportStreamSubscribed(marked102, asking, true);
    auto marked108 = side.Stream(serving, 71, kControl);
    marked108.value108 = 1;
    side.session->RemoteSupportStreamSubscribed(marked108, asking, true);
    EXPECT_FALSE(side.session->IsModuleStreamReady(kControl));
    side.PartnerSubscribes(kControl, 71);
    EXPECT_TRUE(side.session->IsModuleStreamReady(kControl));
    BCommand later = Command(rdhelper::RSCmdSessionEnd);
    side.session->SendCommandOnStream(later, kControl);
    const auto sent = TakeSent(kSession);
    EXPECT_EQ(Types(sent), (std::vector<uint32_t>{rdhelper::RSCmdDiscoverModulesResponse, rdhelper::RSCmdSetupComplete,
                                                  rdhelper::RSCmdDeviceInfo, rdhelper::RSCmdSessionEnd}));
    for (const BCommand& command : sent)
        EXPECT_EQ(command.GetParamU32(CRemoteSupportSession::kParamStreamId).value, 71u);
    EXPECT_EQ(side.session->GetCachedCommandCount(kControl), 0u);

    // A stream type nobody registered takes nothing.
    BCommand lost = Command(rdhelper::RSCmdDeviceInfo);
    side.session->SendCommandOnStream(lost, 16);
    EXPECT_TRUE(TakeSent(kSession).empty());
    EXPECT_NE(log.Text().find("stream type '16' not found"), std::string::npos);
}

// What waited goes out byte for byte as a command sent at once does, whatever its parameters
// hold, and a short command read back after a long one carries nothing of it.
TEST_F(CRemoteSupportSessionTest, HeldBackCommandsGoOutAsTheyWouldHaveAtOnce)
{
    Side side(kSession, serving, asking);
    side.session->CreateModuleStream(kControl);
    const std::vector<uint8_t> packed(40, 3);
    const std::vector<uint8_t> large(5000, 9);
    BCommand shapes = Command(rdhelper::RSCmdDeviceInfo);
    shapes.SetParamU32(1, 5);
    shapes.SetParam(2, packed.data(), int32_t(packed.size()));
    shapes.SetParam(3, large.data(), int32_t(large.size()));
    shapes.SetEmptyParam(4);
    shapes.SetParamU32(BCommand::ParamAnsweredRequest, 77);
    // A stream ID of its own is replaced by the stream's.
    const std::vector<BCommand> commands = {shapes, Command(rdhelper::RSCmdSetupComplete, 5),
                                            Command(rdhelper::RSCmdSessionEnd)};
    for (BCommand command : commands)
        side.session->SendCommandOnStream(command, kControl);
    side.PartnerSubscribes(kControl, 71);
    const auto flushed = TakeSent(kSession);
    for (BCommand command : commands)
        side.session->SendCommandOnStream(command, kControl);
    const auto direct = TakeSent(kSession);
    ASSERT_EQ(flushed.size(), commands.size());
    ASSERT_EQ(direct.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(flushed[i].Serialize(), direct[i].Serialize());
        EXPECT_EQ(flushed[i].GetParamU32(CRemoteSupportSession::kParamStreamId).value, 71u);
    }
}

// A partner that never subscribes gets the session torn down, not this side's memory filled.
TEST_F(CRemoteSupportSessionTest, AFullCacheTearsTheSessionDown)
{
    struct Case {
        const char* name;
        std::size_t commands;
        std::size_t payload;
    };
    const Case cases[] = {
        {"by count", CRemoteSupportSession::kMaxCachedCommands, 16},
        {"by size", 2, 600 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdtest::LogCapture log;
        Side side(kSession, serving, asking);
        side.session->setState(State::Running);
        side.session->CreateModuleStream(kControl);
        side.session->CreateModuleStream(15);
        const std::vector<uint8_t> payload(c.payload, 7);
        for (std::size_t i = 0; i < c.commands; ++i) {
            BCommand command = Command(rdhelper::RSCmdDeviceInfo);
            command.SetParam(1, payload.data(), int32_t(payload.size()));
            side.session->SendCommandOnStream(command, 15);
        }
        const bool fitsByCount = c.commands <= CRemoteSupportSession::kMaxCachedCommands && c.payload < 1024;
        EXPECT_EQ(side.session->getState(), fitsByCount ? State::Running : State::Teardown);
        if (fitsByCount) {
            BCommand one = Command(rdhelper::RSCmdDeviceInfo);
            side.session->SendCommandOnStream(one, 15);
            EXPECT_EQ(side.session->getState(), State::Teardown);
        }
        EXPECT_EQ(side.session->GetCachedCommandCount(15), 0u);
        EXPECT_EQ(side.session->getTeardownSource(), Source::Local);
        EXPECT_NE(log.Text().find("tearing the session down"), std::string::npos);
        // The teardown itself waits on the control stream.
        EXPECT_EQ(side.session->GetCachedCommandCount(kControl), 1u);
        side.session->SocketClosed();
    }
}

TEST_F(CRemoteSupportSessionTest, PendingListKeepsTheNewestRequests)
{
    rdtest::LogCapture log;
    Side side(kSession, serving, asking);
    side.Connected(71, 72);
    for (std::size_t i = 0; i <= CRemoteSupportSession::kMaxPendingRequests; ++i) {
        BCommand command = Command(i == 0 ? rdhelper::RSCmdDiscoverModules : rdhelper::RSCmdSubscribeModules);
        side.session->SendCommandAwaitingResponse(command, kControl);
    }
    const auto pending = side.session->GetPendingRequests();
    ASSERT_EQ(pending.size(), CRemoteSupportSession::kMaxPendingRequests);
    EXPECT_EQ(std::count(pending.begin(), pending.end(), rdhelper::RSCmdDiscoverModules), 0);
    EXPECT_NE(log.Text().find("is given up as timed out"), std::string::npos);
}

// Commands of the partner that do not fit the session: each has its line, which a flood cannot
// repeat without bound, and leaves state, pending requests and the handler's caller untouched.
TEST_F(CRemoteSupportSessionTest, CommandsThatDoNotFitTheSessionOnlyLog)
{
    struct Case {
        const char* name;
        uint32_t state;
        BCommand command;
        const char* line;
    };
    const Case cases[] = {
        {"request session while running", State::Running, Command(rdhelper::RSCmdRequestSession, 72),
         "set-up command 1 in session state 4"},
        {"setup complete response while tearing down", State::Teardown, Command(rdhelper::RSCmdSetupCompleteResponse, 72),
         "set-up command 6 in session state 8"},
        {"teardown response nothing asked for", State::Running, Command(rdhelper::RSCmdSessionTeardownResponse, 72),
         "answer 13 matches no pending request"},
        {"session end nothing asked for", State::Running, Command(rdhelper::RSCmdSessionEnd, 72),
         "answer 15 matches no pending request"},
        {"stream of another session", State::Running, Command(rdhelper::RSCmdSessionTeardown, 999),
         "on stream 999, which is not one of the session's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdtest::LogCapture log;
        Side side(kSession, serving, asking);
        side.Connected(71, 72);
        // Reached the state by a path that leaves nothing pending.
        {
            std::lock_guard lock(eventsLock);
            events.clear();
        }
        side.session->setState(State::Running);
        if (c.state == State::Teardown) {
            BCommand held = Command(rdhelper::RSCmdDiscoverModules);
            side.session->SendCommandAwaitingResponse(held, kControl);
            side.session->ProcessRSCommand(Command(rdhelper::RSCmdSessionTeardown, 72));
        }
        ASSERT_EQ(side.session->getState(), c.state);
        const auto pending = side.session->GetPendingRequests();
        TakeSent(kSession);
        const std::size_t eventsBefore = Events().size();

        for (int i = 0; i < 20; ++i) {
            bool taken = false;
            EXPECT_NO_THROW(taken = side.session->ProcessRSCommand(c.command));
            EXPECT_TRUE(taken);
        }
        EXPECT_EQ(side.session->getState(), c.state);
        EXPECT_EQ(side.session->GetPendingRequests(), pending);
        EXPECT_EQ(Events().size(), eventsBefore);
        EXPECT_TRUE(TakeSent(kSession).empty());
        const int lines = rdtest::CountContaining(log.Lines(), c.line);
        EXPECT_GE(lines, 1);
        EXPECT_LE(lines, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
        side.session->SocketClosed();
    }
}

// A module manager that records what reaches it and takes what it is told to.
class RecordingManager : public rdremotesupport::RSModuleManager_Base {
public:
    RecordingManager() : RSModuleManager_Base(kSession) {}
    bool InitSupportedModules(uint32_t) override { return true; }
    bool ProcessRSCommand(const BCommand& command, const Session&) override
    {
        received.push_back(command.GetType());
        return takes;
    }
    bool ProcessRDCommand(const BCommand& command, const Session&) override
    {
        received.push_back(command.GetType());
        return takes;
    }
    bool GetAccessOverride(uint32_t, const rdclientbase::RCAccessControl&, int32_t&) override { return false; }
    bool GetAccessSubject(uint32_t, int32_t&) override { return false; }
    void TryCreateModule(uint32_t, rdremotesupport::IRSModuleFactory&) override {}
    std::vector<uint32_t> received;
    bool takes = true;
};

TEST_F(CRemoteSupportSessionTest, CommandsReachTheModuleManagerOnlyInTheStatesOfTheirMask)
{
    rdtest::LogCapture log;
    Side side(kSession, serving, asking);
    const BCommand module = Command(40);
    EXPECT_FALSE(side.session->ForwardToModuleManager(module, State::Setup));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "module manager is not available!"), 1);

    const auto manager = std::make_shared<RecordingManager>();
    side.session->manager = manager;
    EXPECT_TRUE(side.session->ForwardToModuleManager(module, State::Setup | State::Running));
    EXPECT_FALSE(side.session->ForwardToModuleManager(module, State::Running));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received BCommand 40 in wrong session state: 2"), 1);
    // Session commands are for the modules of a running session only.
    const BCommand partner(62, BCommand::ClassSession);
    EXPECT_FALSE(side.session->ProcessRDCommand(partner));
    side.session->setState(State::Running);
    EXPECT_TRUE(side.session->ProcessRDCommand(partner));
    EXPECT_EQ(manager->received, (std::vector<uint32_t>{40, 62}));

    // The classic access control a version-1 partner sends along is dropped without a line.
    manager->takes = false;
    const int before = rdtest::CountContaining(log.Lines(), "was not handled");
    const BCommand classic(CRemoteSupportSession::kClassicAccessControlType, BCommand::ClassSession);
    EXPECT_FALSE(side.session->ProcessRDCommand(classic));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "was not handled"), before);
    side.session->SetNegotiated(2, CRemoteSupportSession::kFlagVersion2);
    EXPECT_FALSE(side.session->ProcessRDCommand(classic));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ProcessRDCommand: Command: 23 was not handled!"), 1);
    side.session->SocketClosed();
}

TEST_F(CRemoteSupportSessionTest, NegotiatedFlagsKeepOnlyTheLowFiveBitsAndAccessControlsNeedVersionTwo)
{
    Side side(kSession, serving, asking);
    side.Connected(71, 72);
    side.session->manager = std::make_shared<RecordingManager>();
    TakeSent(kSession);
    // Without version 2 nothing is exchanged.
    side.session->SendAccessControls();
    BCommand partner = Command(rdhelper::RSCmdSendAccessControls);
    rdclientbase::RSCommandAccessControlHelper::ApplyAccessControlToRSCommand(
        rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::DenyAccess), partner);
    EXPECT_FALSE(side.session->ApplyRemoteAccessControls(partner));
    EXPECT_TRUE(TakeSent(kSession).empty());
    EXPECT_EQ(side.session->GetEffectiveAccessControl().getType(), rdclientbase::RCAccessControl::FullAccess);

    side.session->SetNegotiated(2, ~uint64_t(0));
    EXPECT_EQ(side.session->GetNegotiatedFlags(), 31u);
    EXPECT_TRUE(side.session->ApplyRemoteAccessControls(partner));
    EXPECT_TRUE(side.session->AreAccessControlsApplied());
    EXPECT_EQ(side.session->GetEffectiveAccessControl().getFileTransfer(), rdclientbase::RCAccessControl::Denied);
    EXPECT_EQ(side.session->GetOwnAccessControl().getType(), rdclientbase::RCAccessControl::FullAccess);
    side.session->SocketClosed();
}

} // namespace
} // namespace cremotesupportsessiontest
