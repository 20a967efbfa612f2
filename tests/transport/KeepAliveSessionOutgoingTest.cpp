#include "transport/KeepAliveSessionOutgoing.h"

#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeRouter.h"
#include "support/KeepAliveSessionDoubles.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/LoopbackKeepAliveSession.h"
#include "support/StrandWork.h"
#include "transport/AsioSettings.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using rdasiolib::KeepAliveSessionState;
using rdhelper::CCommand;
using rdtest::ScriptedOutgoingSession;
using Attempt = ScriptedOutgoingSession::Attempt;
using Hooks = std::vector<std::string>;
using AttemptHandler = ScriptedOutgoingSession::SessionHandler Attempt::*;

CCommand TypedCommand(uint16_t type)
{
    const uint8_t byte = 1;
    return CCommand(type, &byte, 1);
}

// An outgoing session whose connections the test plays through their handlers, on the test clock.
class KeepAliveSessionOutgoingTest : public ::testing::Test {
public:
    ~KeepAliveSessionOutgoingTest() override { Drop(); }

    // Stops the session and lets it go.
    void Drop()
    {
        keepAlive->PostStop();
        Settle();
        keepAlive->Forget();
    }
    void Renew()
    {
        Drop();
        keepAlive = std::make_shared<ScriptedOutgoingSession>();
    }

    void Settle()
    {
        for (int round = 0; round < 3; ++round) {
            rdtest::SettleStrand(keepAlive->GetStrand());
            if (keepAlive->AttemptCount() > 0)
                rdtest::SettleStrand(keepAlive->LastAttempt().connection.session->GetStrand());
        }
    }
    void Start()
    {
        keepAlive->PostStart();
        Settle();
    }
    void Stop()
    {
        keepAlive->PostStop();
        Settle();
    }
    // The last attempt's connection reports through one of its handlers.
    void Report(AttemptHandler handler) { Report(keepAlive->LastAttempt(), handler); }
    void Report(const Attempt& attempt, AttemptHandler handler)
    {
        (attempt.*handler)(attempt.connection.session);
        Settle();
    }
    void Pass(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
        Settle();
    }
    // Connected and initialised: the queue goes out.
    void ReachRunning()
    {
        Start();
        Report(&Attempt::connectSuccess);
        Report(&Attempt::channelInitialized);
        ASSERT_EQ(keepAlive->GetState(), KeepAliveSessionState::Running);
    }
    KeepAliveSessionState State() const { return keepAlive->GetState(); }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log{0};
    std::shared_ptr<ScriptedOutgoingSession> keepAlive = std::make_shared<ScriptedOutgoingSession>();
};

TEST_F(KeepAliveSessionOutgoingTest, ConnectsSendsTheQueueOnceIdentifiedAndReconnectsThreeSecondsAfterALoss)
{
    EXPECT_EQ(State(), KeepAliveSessionState::Idle);
    keepAlive->SendCommand(TypedCommand(61), true);
    Start();
    EXPECT_EQ(State(), KeepAliveSessionState::Connecting);
    ASSERT_EQ(keepAlive->AttemptCount(), 1u);
    EXPECT_EQ(keepAlive->LastAttempt().address, "router.test");
    EXPECT_EQ(keepAlive->LastAttempt().port, 5938);

    Report(&Attempt::connectSuccess);
    EXPECT_EQ(State(), KeepAliveSessionState::Connected);
    EXPECT_EQ(Logged("   KeepAliveSessionOutgoing::ConnectSuccessHandler(): KeepAliveConnect to router.test successful"), 1);
    keepAlive->SendCommand(TypedCommand(62), true);
    Settle();
    EXPECT_EQ(keepAlive->LastAttempt().connection.carrier->BatchCount(), 0u) << "nothing before the router identified";

    Report(&Attempt::channelInitialized);
    EXPECT_EQ(State(), KeepAliveSessionState::Running);
    // The hooks run in Initialized, then the queue goes out in Running.
    EXPECT_EQ(keepAlive->Hooks(), (Hooks{"Create 1", "OnChannelInitialized 3", "HandleKeepAliveInitialized 4"}));
    EXPECT_EQ(keepAlive->LastAttempt().connection.carrier->Types(), (std::vector<uint16_t>{61, 62}));

    Report(&Attempt::ended);
    EXPECT_EQ(State(), KeepAliveSessionState::WaitingForReconnect);
    EXPECT_EQ(Logged("KeepAliveSessionOutgoing::ConnectEndedHandler(): KeepAliveConnection with router.test ended"), 1);
    Pass(2999);
    EXPECT_EQ(keepAlive->AttemptCount(), 1u);
    Pass(1);
    EXPECT_EQ(State(), KeepAliveSessionState::Connecting);
    ASSERT_EQ(keepAlive->AttemptCount(), 2u);

    Report(&Attempt::failure);
    EXPECT_EQ(State(), KeepAliveSessionState::WaitingForReconnect);
    EXPECT_EQ(Logged("!!!KeepAliveSessionOutgoing::ConnectFailureHandler(): KeepAliveConnect to router.test failed"), 1);
    Pass(3000);
    EXPECT_EQ(keepAlive->AttemptCount(), 3u);
    EXPECT_EQ(keepAlive->Hooks(), (Hooks{"Create 1", "OnChannelInitialized 3", "HandleKeepAliveInitialized 4",
                                         "HandleKeepAliveEnded 4", "OnReconnectStarting 1", "Create 1",
                                         "HandleConnectFailure 1", "OnReconnectStarting 1", "Create 1"}));

    Stop();
    EXPECT_EQ(State(), KeepAliveSessionState::Stopped);
    Pass(3000);
    EXPECT_EQ(keepAlive->AttemptCount(), 3u);
}

TEST_F(KeepAliveSessionOutgoingTest, TheLongWaitIsTwentyFourSecondsAndStopCancelsEitherWait)
{
    struct Row {
        const char* name;
        std::function<void(KeepAliveSessionOutgoingTest&)> lose;
        uint64_t wait;
    };
    const std::vector<Row> rows = {
        {"connection ended", [](auto& test) { test.Report(&Attempt::ended); }, 3000},
        {"long wait asked for",
         [](auto& test) { rdtest::RunOnStrand(test.keepAlive->GetStrand(), [&] { test.keepAlive->ScheduleReconnect(true); }); },
         24000},
    };
    for (const Row& row : rows) {
        for (bool stop : {false, true}) {
            Renew();
            ReachRunning();
            row.lose(*this);
            ASSERT_EQ(State(), KeepAliveSessionState::WaitingForReconnect) << row.name;
            if (stop)
                Stop();
            Pass(row.wait - 1);
            EXPECT_EQ(keepAlive->AttemptCount(), 1u) << row.name;
            Pass(1);
            EXPECT_EQ(keepAlive->AttemptCount(), stop ? 1u : 2u) << row.name << (stop ? ", stopped" : "");
            EXPECT_EQ(State(), stop ? KeepAliveSessionState::Stopped : KeepAliveSessionState::Connecting) << row.name;
        }
    }
}

TEST_F(KeepAliveSessionOutgoingTest, AHandlerOutOfTurnIsLoggedWithTheStateAndChangesNothing)
{
    struct Row {
        KeepAliveSessionState in;
        AttemptHandler handler;
        std::string line;
    };
    const std::vector<Row> rows = {
        {KeepAliveSessionState::Connecting, &Attempt::ended, "ConnectEndedHandler(): State is 1"},
        {KeepAliveSessionState::Connecting, &Attempt::reconnect, "ReconnectHandler(): State is 1"},
        {KeepAliveSessionState::Connecting, &Attempt::channelInitialized, "KeepAliveChannelInitialized(): State is 1"},
        {KeepAliveSessionState::Connected, &Attempt::connectSuccess, "ConnectSuccessHandler(): State is 2"},
        {KeepAliveSessionState::Connected, &Attempt::failure, "ConnectFailureHandler(): State is 2"},
        {KeepAliveSessionState::Connected, &Attempt::reconnect, "ReconnectHandler(): State is 2"},
        {KeepAliveSessionState::Running, &Attempt::channelInitialized, "KeepAliveChannelInitialized(): State is 4"},
        {KeepAliveSessionState::Running, &Attempt::failure, "ConnectFailureHandler(): State is 4"},
    };
    for (const Row& row : rows) {
        Renew();
        Start();
        if (row.in != KeepAliveSessionState::Connecting)
            Report(&Attempt::connectSuccess);
        if (row.in == KeepAliveSessionState::Running)
            Report(&Attempt::channelInitialized);
        ASSERT_EQ(State(), row.in);
        const Hooks before = keepAlive->Hooks();
        const int lines = Logged(row.line);
        Report(row.handler);
        EXPECT_EQ(Logged("KeepAliveSessionOutgoing[router.test]::" + row.line), lines + 1) << row.line;
        EXPECT_EQ(State(), row.in) << row.line;
        EXPECT_EQ(keepAlive->Hooks(), before) << row.line;
        Pass(3000);
        EXPECT_EQ(keepAlive->AttemptCount(), 1u) << row.line;
    }
}

TEST_F(KeepAliveSessionOutgoingTest, TheHandlersOfAnEarlierConnectionAreIgnored)
{
    ReachRunning();
    const Attempt earlier = keepAlive->LastAttempt();
    Report(&Attempt::ended);
    Pass(3000);
    ASSERT_EQ(keepAlive->AttemptCount(), 2u);
    const uint64_t bound = keepAlive->LastAttempt().connection.session->GetInstanceID();

    for (AttemptHandler handler : {&Attempt::connectSuccess, &Attempt::failure, &Attempt::ended})
        Report(earlier, handler);
    EXPECT_EQ(State(), KeepAliveSessionState::Connecting);
    EXPECT_EQ(keepAlive->GetBoundRemoteSessionID(), bound);
    for (const char* name : {"ConnectSuccessHandler", "ConnectFailureHandler", "ConnectEndedHandler"})
        EXPECT_EQ(Logged(std::string("KeepAliveSessionOutgoing[router.test]::") + name + "(): RemoteSession " +
                         std::to_string(earlier.connection.session->GetInstanceID()) +
                         " does not match expected RemoteSession " + std::to_string(bound)),
                  1)
            << name;
}

TEST_F(KeepAliveSessionOutgoingTest, ARouterPingTimeOutWhileRunningEndsTheSessionAndWaitsForItsEnd)
{
    ReachRunning();
    Report(&Attempt::reconnect);
    EXPECT_EQ(State(), KeepAliveSessionState::Running);
    EXPECT_EQ(keepAlive->Hooks().back(), "OnRouterPingTimeout 4");
    Report(&Attempt::ended);
    EXPECT_EQ(State(), KeepAliveSessionState::WaitingForReconnect);
}

TEST_F(KeepAliveSessionOutgoingTest, AfterStopTheLastConnectionsEndOrFailureRunsItsHookButNoReconnection)
{
    for (AttemptHandler handler : {&Attempt::failure, &Attempt::ended}) {
        Renew();
        Start();
        if (handler == &Attempt::ended)
            Report(&Attempt::connectSuccess);
        Stop();
        Report(handler);
        EXPECT_EQ(State(), KeepAliveSessionState::Stopped);
        Pass(3000);
        EXPECT_EQ(keepAlive->AttemptCount(), 1u);
        EXPECT_EQ(keepAlive->Hooks().back(), handler == &Attempt::ended ? "HandleKeepAliveEnded 6" : "HandleConnectFailure 6");
    }
    EXPECT_EQ(Logged("KeepAliveConnect to router.test failed"), 1);

    // Start leaves Stopped.
    Start();
    EXPECT_EQ(State(), KeepAliveSessionState::Connecting);
    EXPECT_EQ(keepAlive->AttemptCount(), 2u);
}

TEST_F(KeepAliveSessionOutgoingTest, ACreationThatMakesNoSessionIsRetriedAndStopEndsTheRetries)
{
    keepAlive->m_CreateFails = true;
    Start();
    EXPECT_EQ(State(), KeepAliveSessionState::WaitingForReconnect);
    EXPECT_EQ(Logged("!!!KeepAliveSessionOutgoing[router.test]::Connect(): No KeepAliveConnection to router.test created"),
              1);
    Pass(3000);
    EXPECT_EQ(keepAlive->Hooks(), (Hooks{"Create 1", "OnReconnectStarting 1", "Create 1"}));

    keepAlive->m_CreateFails = false;
    Pass(3000);
    EXPECT_EQ(State(), KeepAliveSessionState::Connecting);
    ASSERT_EQ(keepAlive->AttemptCount(), 1u);

    keepAlive->m_CreateFails = true;
    Report(&Attempt::failure);
    Pass(3000);
    Stop();
    Pass(3000);
    EXPECT_EQ(State(), KeepAliveSessionState::Stopped);
    const Hooks hooks = keepAlive->Hooks();
    EXPECT_EQ(std::count(hooks.begin(), hooks.end(), "Create 1"), 4);
}

} // namespace

namespace {

using rdtest::FakeRouter;

constexpr uint32_t kOutgoingOwnClientId = 123456789;

CCommand Named(const std::string& text)
{
    return CCommand(rdhelper::CMD_ROUTERCMD, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
}

// A port on 127.0.0.1 where nobody listens.
uint16_t RefusingPort()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

// The outgoing session against the fake router over loopback TCP, on the test clock.
class KeepAliveSessionAgainstRouterTest : public ::testing::Test {
protected:
    KeepAliveSessionAgainstRouterTest()
    {
        settings->SetProperty(L"ClientID", int32_t(kOutgoingOwnClientId), false, rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
    }
    ~KeepAliveSessionAgainstRouterTest() override
    {
        rdtest::StopAndClose(*keepAlive);
        rdasiolib::SetTransportSettings(nullptr);
    }

    void Pass(uint64_t milliseconds) { rdtest::PassOnClock(clock, *keepAlive, milliseconds); }
    bool Reaches(KeepAliveSessionState state) { return rdtest::ReachesState(*keepAlive, state); }
    // The payloads of the CMD_ROUTERCMDs the router got on that link.
    std::vector<std::string> Received(std::size_t link)
    {
        std::vector<std::string> payloads;
        for (const FakeRouter::Received& command : router.CommandsOf(rdhelper::CMD_ROUTERCMD))
            if (command.link == link)
                payloads.push_back(command.payload);
        return payloads;
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log{0};
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    FakeRouter router;
    std::shared_ptr<rdtest::LoopbackKeepAliveSession> keepAlive =
        std::make_shared<rdtest::LoopbackKeepAliveSession>(router.Port());
};

TEST_F(KeepAliveSessionAgainstRouterTest, TheQueueReachesTheRouterInOrderAndAfterALostLinkGoesOutAgainFromItsHead)
{
    keepAlive->SendCommand(Named("one"), false);
    keepAlive->SendCommand(Named("two"), true);
    keepAlive->PostStart();
    ASSERT_TRUE(Reaches(KeepAliveSessionState::Running));
    // Every connection starts with a queue of the resendable entries only, the first one too.
    ASSERT_TRUE(router.WaitForCommands(1, rdhelper::CMD_ROUTERCMD));
    EXPECT_EQ(Received(0), (std::vector<std::string>{"two"}));
    EXPECT_EQ(keepAlive->GetClientID(), FakeRouter::kRouterClientId);
    EXPECT_EQ(Logged("   KeepAliveSession::KeepAliveChannelInitialized(): KeepAlive-Connection initialized with ID "
                     "900000001 (IP: 127.0.0.1)"),
              1);

    // The router drops the link; what is sent meanwhile waits, and only what is meant to survive
    // a new connection goes out on the next one, in order, after 3 seconds.
    router.WaitForLink(0)->Break();
    ASSERT_TRUE(Reaches(KeepAliveSessionState::WaitingForReconnect));
    keepAlive->SendCommand(Named("three"), true);
    keepAlive->SendCommands(std::vector<CCommand>{Named("four"), Named("five")}, false);
    keepAlive->SendCommand(Named("six"), true);
    Pass(2999);
    EXPECT_EQ(keepAlive->AttemptCount(), 1u);
    Pass(1);
    ASSERT_NE(router.WaitForLink(1), nullptr);
    ASSERT_TRUE(Reaches(KeepAliveSessionState::Running));
    ASSERT_TRUE(router.WaitForCommands(3, rdhelper::CMD_ROUTERCMD));
    rdtest::SettleStrand(keepAlive->GetStrand());
    EXPECT_EQ(Received(1), (std::vector<std::string>{"three", "six"}));
    // Written and acknowledged (a carrier without acknowledgements counts each write as one).
    rdtest::RunOnStrand(keepAlive->GetStrand(), [&] {
        EXPECT_EQ(keepAlive->GetQueueFigures(), rdasiolib::KeepAliveSession::QueueFigures{});
    });
}

TEST_F(KeepAliveSessionAgainstRouterTest, ARefusedConnectionIsTriedAgainEveryThreeSecondsUntilStopped)
{
    keepAlive->Close();
    keepAlive = std::make_shared<rdtest::LoopbackKeepAliveSession>(RefusingPort());
    keepAlive->PostStart();
    ASSERT_TRUE(Reaches(KeepAliveSessionState::WaitingForReconnect));
    Pass(3000);
    EXPECT_EQ(keepAlive->AttemptCount(), 2u);
    ASSERT_TRUE(Reaches(KeepAliveSessionState::WaitingForReconnect));
    keepAlive->PostStop();
    Pass(3000);
    EXPECT_EQ(keepAlive->AttemptCount(), 2u);
    EXPECT_EQ(keepAlive->GetState(), KeepAliveSessionState::Stopped);
    EXPECT_EQ(Logged("KeepAliveSessionOutgoing::ConnectFailureHandler(): KeepAliveConnect to 127.0.0.1 failed"), 2);
}

TEST_F(KeepAliveSessionAgainstRouterTest, AnUnansweredRouterPingEndsTheLinkAndTheNextOneFollows)
{
    router.SetAnswer(rdhelper::CMD_BUDDY, {});
    keepAlive->PostStart();
    ASSERT_TRUE(Reaches(KeepAliveSessionState::Running));
    ASSERT_TRUE(router.WaitForCommands(1, rdhelper::CMD_BUDDY));
    Pass(6000);
    ASSERT_TRUE(router.WaitForLinkEnd(0));
    ASSERT_TRUE(Reaches(KeepAliveSessionState::WaitingForReconnect));
    Pass(3000);
    ASSERT_NE(router.WaitForLink(1), nullptr);
    EXPECT_TRUE(Reaches(KeepAliveSessionState::Running));
}

TEST_F(KeepAliveSessionAgainstRouterTest, StopEndsTheLinkForGood)
{
    keepAlive->PostStart();
    ASSERT_TRUE(Reaches(KeepAliveSessionState::Running));
    keepAlive->PostStop();
    ASSERT_TRUE(router.WaitForLinkEnd(0));
    Pass(3000);
    EXPECT_EQ(keepAlive->AttemptCount(), 1u);
    EXPECT_EQ(keepAlive->GetState(), KeepAliveSessionState::Stopped);
}

} // namespace
