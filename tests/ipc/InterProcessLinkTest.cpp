// The IPC link against the fake service running as a process of its own, over loopback TCP.
#include "ipc/InterProcessBase.h"

#include "core/BCommand.h"
#include "ipc/CIOService.h"
#include "ipc/IpcHandshake.h"
#include "ipc/UserIdentity.h"
#include "settings/Property.h"
#include "settings/Settings.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/FakeServiceProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RawLoopback.h"
#include "IpcTestLink.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;
using namespace rdinterprocessbase;
using rdtest::TestLink;

class InterProcessLinkTest : public testing::Test {
protected:
    rdtest::FakeServiceProcess StartService(rdtest::FakeServiceOptions options = {})
    {
        return rdtest::FakeServiceProcess(RD_FAKE_SERVICE_PATH, options);
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
};

TEST_F(InterProcessLinkTest, ReachesInitializedSendsTheQueueAndStopsWithTheReason)
{
    rdtest::FakeServiceProcess service = StartService();
    auto link = std::make_shared<TestLink>();
    std::atomic<int> initialised{0};
    std::atomic<int> lost{0};
    link->ConnectOnInitialized([&] { ++initialised; });
    link->ConnectOnConnectionLost([&] { ++lost; });

    BCommand early(7, BCommand::ClassSessionControl);
    link->SendCommand(early, InterProcessBase::ProcessTypeService, {}, 0, false);
    ASSERT_TRUE(link->StartCommunication(service.Port(), true));
    EXPECT_EQ(link->GetState(), InterProcessBase::Initialized);
    EXPECT_EQ(initialised.load(), 1);
    EXPECT_EQ(link->GetRunningProcesses(), 3u);
    EXPECT_EQ(Logged("Control_InitIPC_Response: all processes 3 completely initialized"), 1);
    EXPECT_EQ(Logged("InterProcess: Sending 1 queued command(s)."), 1);
    EXPECT_NE(link->GetProcessEntry(InterProcessBase::ProcessTypeService).processId, 0u);
    // The fake service runs as this test's user: it is the root service only when that is root.
    EXPECT_EQ(link->IsConnectedToService(), geteuid() == 0);

    ASSERT_TRUE(service.WaitForRecord("recv CC=1 CT=60"));
    std::vector<std::string> received;
    for (const std::string& line : service.Record())
        if (line.rfind("recv", 0) == 0)
            received.push_back(line);
    EXPECT_EQ(received, (std::vector<std::string>{"recv CC=1 CT=1", "recv CC=2 CT=7", "recv CC=1 CT=60"}));

    link->StopCommunication(DisconnectReason::UserEnd);
    EXPECT_TRUE(service.WaitForRecord("recv CC=1 CT=22 reason=1 name=UserEnd"));
    // The service closes; with a reason recorded the link ends instead of reconnecting.
    EXPECT_TRUE(rdtest::Eventually([&] { return lost.load() == 1; }));
    EXPECT_EQ(link->GetState(), InterProcessBase::Idle);
    EXPECT_FALSE(link->GetNetworkConnector());
    EXPECT_EQ(Logged("InterProcessBase::EventFunctionInternal(): IPC-Connection Closed"), 1);
    EXPECT_EQ(Logged("Retrying TCP communication"), 0);
}

// Without a port of its own the link takes the one of "IPC_Port_Service".
TEST_F(InterProcessLinkTest, ThePortComesFromTheSetting)
{
    rdtest::FakeServiceProcess service = StartService();
    auto settings = std::make_shared<rdhelper::Settings>(rdhelper::UserDomainFlags,
                                                         std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>{});
    EXPECT_EQ(TestLink(InterProcessBase::ProcessTypeGUI, settings).GetPort(), 5939);
    settings->SetProperty(rdhelper::Settings::kIPCPortService, int32_t(service.Port()), true, rdhelper::ChangedByLogic);
    auto link = std::make_shared<TestLink>(InterProcessBase::ProcessTypeGUI, settings);
    EXPECT_EQ(link->GetPort(), service.Port());
    EXPECT_TRUE(link->StartCommunication(0, true));
    link->StopCommunication(DisconnectReason::UserEnd);
}

TEST_F(InterProcessLinkTest, AOneByteWrongDigestAbortsWithNothingElseSent)
{
    rdtest::FakeServiceOptions options;
    options.wrongDigest = true;
    rdtest::FakeServiceProcess service = StartService(options);
    auto link = std::make_shared<TestLink>();
    EXPECT_FALSE(link->StartCommunication(service.Port(), false));
    EXPECT_EQ(Logged("InterProcessBase::Received_IPCAuth() invalid response"), 1);
    EXPECT_EQ(link->connectFailures.load(), 1);
    EXPECT_FALSE(link->GetNetworkConnector());
    // The service answered the challenge and then saw only the end of the connection.
    ASSERT_TRUE(service.WaitForRecord("closed"));
    EXPECT_EQ(service.Record(), (std::vector<std::string>{"auth step", "closed event=3"}));
}

TEST_F(InterProcessLinkTest, TheServiceRefusesAnInitIpcThatClaimsAnotherUser)
{
    rdtest::FakeServiceProcess service = StartService();
    auto link = std::make_shared<TestLink>();
    link->claimedUid = rdhelper::GetCurrentUserID() + 1;
    EXPECT_FALSE(link->StartCommunication(service.Port(), false));
    ASSERT_TRUE(service.WaitForRecord("refused"));
    EXPECT_NE(link->GetState(), InterProcessBase::Initialized);
    EXPECT_EQ(Logged("Received Control_DisconnectIPC processtype=1"), 1) << log.Text();
    EXPECT_EQ(Logged("Control_InitIPC_Response"), 0);
}

TEST_F(InterProcessLinkTest, TheServicesRefusalEndsTheStart)
{
    rdtest::FakeServiceOptions options;
    options.disconnectReason = DisconnectReason::IncompatibleVersion;
    rdtest::FakeServiceProcess service = StartService(options);
    auto link = std::make_shared<TestLink>();
    EXPECT_FALSE(link->StartCommunication(service.Port(), true));
    EXPECT_EQ(link->GetState(), InterProcessBase::Idle);
    EXPECT_EQ(Logged("Control_InitIPC_Response: all processes"), 0);
    link->StopCommunication(DisconnectReason::UserEnd);
}

// A GUI completes only once the desktop process that the service reports has answered too; then
// commands travel between the two through the service, and answers reach reply callbacks.
TEST_F(InterProcessLinkTest, ProcessesOfOneUserMeetThroughTheService)
{
    rdtest::FakeServiceProcess service = StartService();
    auto desktop = std::make_shared<TestLink>(InterProcessBase::ProcessTypeDesktop);
    ASSERT_TRUE(desktop->StartCommunication(service.Port(), true));
    desktop->ProcessQueuedCommands(true);
    std::atomic<uint32_t> announced{0};
    desktop->ConnectOnProcessConnected([&](uint32_t type) { announced = type; });

    auto gui = std::make_shared<TestLink>(InterProcessBase::ProcessTypeGUI);
    ASSERT_TRUE(gui->StartCommunication(service.Port(), true));
    gui->ProcessQueuedCommands(true);
    EXPECT_EQ(gui->GetRunningProcesses(), 7u);
    EXPECT_EQ(gui->GetConnectedProcesses(), 5u);
    EXPECT_EQ(announced.load(), InterProcessBase::ProcessTypeGUI);
    EXPECT_EQ(Logged("Control_InitIPC_Response: all processes 7 completely initialized"), 1);
    // Once through, only the GUI still takes a broken connection for a reason to reconnect.
    EXPECT_FALSE(desktop->GetNetworkConnector()->GetReportBroken());
    EXPECT_TRUE(gui->GetNetworkConnector()->GetReportBroken());

    std::promise<uint32_t> answer;
    desktop->SetClassHandler(BCommand::ClassSessionControl, [&](const std::shared_ptr<BCommand>& request) {
        auto original = std::make_shared<const BCommand>(*request);
        BCommand reply(9, BCommand::ClassSessionControl, original);
        desktop->SendCommand(reply, request->GetParamU32(InterProcessBase::ParamSenderType).value, {}, 0, false);
    });
    BCommand request(8, BCommand::ClassSessionControl);
    const uint32_t number = gui->SendCommand(
        request, InterProcessBase::ProcessTypeDesktop,
        [&](const std::shared_ptr<BCommand>& reply, uint32_t result) {
            answer.set_value(result == 0 ? reply->GetType() : 0);
        },
        0, true);
    EXPECT_NE(number, 0u);
    auto got = answer.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(got.get(), 9u);

    gui->StopCommunication(DisconnectReason::UserEnd);
    desktop->StopCommunication(DisconnectReason::UserEnd);
    EXPECT_TRUE(service.WaitForRecord("recv CC=1 CT=22 reason=1 name=UserEnd"));
}

// What a process may send before it has authenticated is bounded; the handshake passes, and after
// it a large command crosses the service from one process to another.
TEST_F(InterProcessLinkTest, AfterTheHandshakeALargeCommandCrossesTheService)
{
    rdtest::FakeServiceProcess service = StartService();
    auto desktop = std::make_shared<TestLink>(InterProcessBase::ProcessTypeDesktop);
    ASSERT_TRUE(desktop->StartCommunication(service.Port(), true));
    desktop->ProcessQueuedCommands(true);
    auto gui = std::make_shared<TestLink>(InterProcessBase::ProcessTypeGUI);
    ASSERT_TRUE(gui->StartCommunication(service.Port(), true));
    gui->ProcessQueuedCommands(true);

    constexpr size_t kLarge = 16u << 20;
    BCommand large(8, BCommand::ClassSessionControl);
    large.SetParamByteString(1, std::string(kLarge, 'x'));
    gui->SendCommand(large, InterProcessBase::ProcessTypeDesktop, {}, 0, false);
    ASSERT_TRUE(rdtest::Eventually([&] { return !desktop->Received().empty(); }));
    EXPECT_EQ(desktop->Received().at(0).GetParamByteString(1).value, std::string(kLarge, 'x'));

    gui->StopCommunication(DisconnectReason::UserEnd);
    desktop->StopCommunication(DisconnectReason::UserEnd);
}

// Waiting for the service, an unanswered handshake is tried again with a time-out of 4, 8, 12, 16
// and then 16 seconds, until the retries run out.
TEST_F(InterProcessLinkTest, WaitingForTheServiceTheInitTimeOutGrowsToSixteenSeconds)
{
    rdtest::FakeServiceOptions options;
    options.noAnswer = true;
    rdtest::FakeServiceProcess service = StartService(options);
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context& io = *rdhelper::CIOService::GetIOService();
    auto link = std::make_shared<TestLink>();
    link->SetMaxRetries(4);
    std::future<bool> started =
        std::async(std::launch::async, [&] { return link->StartCommunication(service.Port(), true); });
    const auto timeouts = [&] { return Logged("InterProcessBase::HandleTimer: Init-IPC timed out (state: 2"); };
    const auto challenges = [&] { return rdtest::CountContaining(service.Record(), "challenge ignored"); };
    int attempt = 0;
    for (const uint64_t seconds : {4, 8, 12, 16, 16}) {
        ++attempt;
        // The challenge went out after the init timer was armed.
        ASSERT_TRUE(rdtest::Eventually([&] { return challenges() == attempt; }));
        rdtest::RunDueTimers(io);
        clock.Advance(seconds * 1000 - 1);
        rdtest::RunDueTimers(io);
        EXPECT_EQ(timeouts(), attempt - 1) << seconds;
        clock.Advance(1);
        rdtest::RunDueTimers(io);
        EXPECT_EQ(timeouts(), attempt) << seconds;
        // The time-out closes the connection on the worker; the retry is armed once the link is idle.
        if (attempt < 5) {
            ASSERT_TRUE(rdtest::Eventually([&] {
                return link->GetState() == InterProcessBase::Idle && !link->GetNetworkConnector();
            }));
        }
        clock.Advance(InterProcessBase::kRetryDelayMilliseconds);
        rdtest::RunDueTimers(io);
    }
    EXPECT_FALSE(started.get());
    EXPECT_EQ(challenges(), 5);
}

// Runs the peer program as another user and returns its exit status, or -1.
int RunPeer(const std::vector<std::string>& arguments)
{
    const int32_t pid =
        rdplatform::SpawnProcess(RD_IPC_PEER_PATH, arguments, rdplatform::CurrentEnvironment()).processId;
    int status = -1;
    if (pid < 0 || !rdtest::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }))
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The service knows a peer's user from the socket: another user's process can neither pass for
// this user nor reach this user's processes.
TEST_F(InterProcessLinkTest, AProcessOfAnotherUserCannotActForThisUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running a peer as another user needs root";
    constexpr uint32_t kOtherUser = 65534;
    rdtest::FakeServiceProcess service = StartService();
    auto gui = std::make_shared<TestLink>(InterProcessBase::ProcessTypeGUI);
    ASSERT_TRUE(gui->StartCommunication(service.Port(), true));
    gui->ProcessQueuedCommands(true);
    const std::string port = std::to_string(service.Port());

    EXPECT_EQ(RunPeer({"--port", port, "--uid", std::to_string(kOtherUser), "--claim-uid",
                       std::to_string(rdhelper::GetCurrentUserID())}),
              3);
    EXPECT_TRUE(service.WaitForRecord("refused"));

    EXPECT_EQ(RunPeer({"--port", port, "--uid", std::to_string(kOtherUser)}), 0);
    ASSERT_TRUE(service.WaitForRecord("forwarded CT=99 to 0"));
    EXPECT_EQ(gui->GetConnectedProcesses(), InterProcessBase::ProcessTypeService);
    EXPECT_TRUE(gui->Received().empty());
    gui->StopCommunication(DisconnectReason::UserEnd);
}

// Nobody listens: a new connector every 250 ms, and after the eleventh the start fails.
TEST_F(InterProcessLinkTest, WithoutAServiceItRetriesEvery250MillisecondsAndGivesUp)
{
    const rdtest::RawListener refusing(false);
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context& io = *rdhelper::CIOService::GetIOService();
    auto link = std::make_shared<TestLink>();
    link->SetMaxRetries(10);
    std::future<bool> started =
        std::async(std::launch::async, [&] { return link->StartCommunication(refusing.Port(), true); });
    const auto connectors = [&] { return Logged("setting m_NetworkConnector to new TCP connector"); };
    const auto waitingForRetry = [&] {
        return link->GetState() == InterProcessBase::Idle && !link->GetNetworkConnector();
    };
    ASSERT_TRUE(rdtest::Eventually([&] { return connectors() == 1; }));
    // Ten retries, each 250 ms after the failure before it; the eleventh failure ends the start.
    for (int attempt = 0; attempt < 10; ++attempt) {
        ASSERT_TRUE(rdtest::Eventually(waitingForRetry)) << "attempt " << attempt;
        const int before = connectors();
        clock.Advance(249);
        rdtest::RunDueTimers(io);
        EXPECT_EQ(connectors(), before) << "attempt " << attempt;
        clock.Advance(1);
        rdtest::RunDueTimers(io);
        ASSERT_TRUE(rdtest::Eventually([&] { return connectors() == before + 1; })) << "attempt " << attempt;
    }
    EXPECT_FALSE(started.get());
    EXPECT_EQ(connectors(), 11);
    EXPECT_EQ(Logged("InterProcessBase::HandleRetryTimer(): Retrying TCP communication"), 10);
    link->StopCommunication(DisconnectReason::UserEnd);
}

} // namespace
