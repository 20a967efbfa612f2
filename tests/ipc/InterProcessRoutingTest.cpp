// The IPC link's handshake and routing with the test playing the service through a connector in
// memory: what the link sends is read from the connector, what "the service" sends is put into it.
#include "ipc/InterProcessBase.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "ipc/CIOService.h"
#include "ipc/IpcHandshake.h"
#include "ipc/IpcRouterClock.h"
#include "platform/MonotonicClock.h"
#include "platform/ProcessIdentity.h"
#include "session/CTimedCallback.h"
#include "support/DueTimers.h"
#include "support/FakeServiceConnector.h"
#include "support/FreshProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "IpcTestLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdtest::FakeServiceConnector;
using rdtest::TestLink;
using namespace rdinterprocessbase;

constexpr uint32_t kService = InterProcessBase::ProcessTypeService;
constexpr uint32_t kGui = InterProcessBase::ProcessTypeGUI;
constexpr uint32_t kDesktop = InterProcessBase::ProcessTypeDesktop;

class InterProcessRoutingTest : public testing::Test {
protected:
    void SetUp() override
    {
        link->StartWithConnector(connector);
        connector->Connect();
        const std::vector<BCommand> sent = connector->TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        challenge = sent[0];
    }
    void TearDown() override
    {
        link->StopCommunication(DisconnectReason::UserEnd);
        Settle();
    }

    // Until the worker has run what the deliveries put on the link's strands.
    static void Settle()
    {
        for (int i = 0; i < 3; ++i)
            rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    }
    BCommand ServiceAnswer(bool offByOne = false) const
    {
        IpcDigest digest = IpcAuthAnswer(challenge.GetParam(IpcAuthParam::Challenge),
                                         GetIpcAuthConstant(IpcAuthConstantKind::Service));
        if (offByOne)
            digest[7] ^= 0x10;
        BCommand answer = MakeIpcControl(IpcControl::IPCAuth);
        answer.SetParam(IpcAuthParam::Answer, digest.data(), 16);
        answer.SetParam(IpcAuthParam::Challenge, "fedcba9876543210", 16);
        return answer;
    }
    // Authenticates and returns what the link sent then: its answer and its Control_InitIPC.
    std::vector<BCommand> Authenticate()
    {
        connector->Deliver(ServiceAnswer());
        Settle();
        return connector->TakeSent();
    }
    static BCommand Response(uint32_t from, std::optional<uint32_t> running)
    {
        BCommand response = MakeInitIpcResponse(from, 4242, from == kService);
        if (running)
            response.SetParamU32(InitIpcResponseParam::RunningProcesses, *running);
        return response;
    }
    void Initialize(uint32_t running = kService | kGui)
    {
        Authenticate();
        connector->Deliver(Response(kService, running));
        Settle();
        ASSERT_EQ(link->GetState(), InterProcessBase::Initialized);
        connector->TakeSent();
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }
    static std::vector<uint8_t> Types(const std::vector<BCommand>& commands)
    {
        std::vector<uint8_t> types;
        for (const BCommand& command : commands)
            types.push_back(command.GetType());
        return types;
    }

    rdtest::LogCapture log{0};
    std::shared_ptr<TestLink> link = std::make_shared<TestLink>(kGui);
    std::shared_ptr<FakeServiceConnector> connector = FakeServiceConnector::Create(link->MakeEventFunction());
    BCommand challenge;
};

TEST_F(InterProcessRoutingTest, AnnouncesItselfOnceTheServiceProvedItself)
{
    EXPECT_EQ(link->GetState(), InterProcessBase::Initializing);
    EXPECT_EQ(challenge.GetType(), IpcControl::IPCAuth);
    EXPECT_EQ(challenge.GetParam(IpcAuthParam::Challenge).length, 16u);
    EXPECT_EQ(connector->GetIPCAuthStatus(), 1);

    const std::vector<BCommand> sent = Authenticate();
    ASSERT_EQ(Types(sent), (std::vector<uint8_t>{IpcControl::IPCAuth, IpcControl::InitIPC}));
    EXPECT_EQ(connector->GetIPCAuthStatus(), 2);
    const IpcDigest expected = IpcAuthAnswer(ServiceAnswer().GetParam(IpcAuthParam::Challenge),
                                             GetIpcAuthConstant(IpcAuthConstantKind::Client));
    const rdhelper::ByteArrayTuple answer = sent[0].GetParam(IpcAuthParam::Answer);
    EXPECT_EQ(std::vector<uint8_t>(answer.begin(), answer.end()),
              std::vector<uint8_t>(expected.begin(), expected.end()));
    const BCommand& init = sent[1];
    EXPECT_EQ(init.GetParamU32(InitIpcParam::ProcessId).value, uint32_t(rdplatform::CurrentProcessId()));
    EXPECT_EQ(init.GetParamU32(InitIpcParam::ProcessType).value, kGui);
    EXPECT_EQ(init.GetParamU8(InitIpcParam::RunsAsRoot).length, 1u);
    EXPECT_EQ(init.GetParamU8(InitIpcParam::Flag13).length, 1u);
    EXPECT_TRUE(
        HasIpcVersion(init, InitIpcParam::VersionMajor, InitIpcParam::VersionMinor, InitIpcParam::VersionBuild));
    EXPECT_EQ(init.GetParamU32(InitIpcParam::UserId).value, rdhelper::GetCurrentUserID());
    EXPECT_EQ(init.GetParamU32(InterProcessBase::ParamDestination).value, 0xfffu & ~kGui);
    EXPECT_EQ(init.GetParamU32(InterProcessBase::ParamSenderType).value, kGui);
    EXPECT_NE(init.GetParamU32(BCommand::ParamRequestId).value, 0u);
}

TEST_F(InterProcessRoutingTest, AWrongDigestOrAStrayCommandAbortsTheStart)
{
    connector->Deliver(ServiceAnswer(true));
    Settle();
    EXPECT_EQ(Logged("InterProcessBase::Received_IPCAuth() invalid response"), 1);
    EXPECT_TRUE(connector->TakeSent().empty());
    EXPECT_TRUE(connector->IsClosed());
    EXPECT_FALSE(link->GetNetworkConnector());
    EXPECT_EQ(link->connectFailures.load(), 1);

    auto other = FakeServiceConnector::Create(link->MakeEventFunction());
    link->StartWithConnector(other);
    other->Connect();
    other->Deliver(BCommand(5, BCommand::ClassSessionControl));
    Settle();
    EXPECT_EQ(Logged("InterProcessBase::ProcessCommand expected Control_IPCAuth, received CC=2 CT=5, state=1"), 0)
        << "a class 2 command waits while initialising";
    other->Deliver(BCommand(96, BCommand::ClassIpcControl));
    Settle();
    EXPECT_EQ(Logged("InterProcessBase::ProcessCommand expected Control_IPCAuth, received CC=1 CT=96, state=1"), 1);
    EXPECT_TRUE(other->IsClosed());
    EXPECT_EQ(link->connectFailures.load(), 2);
}

// The service reports the GUI and a desktop process: the link completes on the last response,
// whichever comes last; a service response without the mask never completes it.
TEST_F(InterProcessRoutingTest, CompletesWhenEveryRunningProcessAnswered)
{
    connector->verifiedUid = 0;
    Authenticate();
    connector->Deliver(Response(kService, std::nullopt));
    Settle();
    EXPECT_EQ(link->GetState(), InterProcessBase::Initializing);
    connector->Deliver(Response(kService, kService | kGui | kDesktop));
    Settle();
    EXPECT_EQ(link->GetState(), InterProcessBase::Initializing);
    connector->Deliver(Response(kDesktop, std::nullopt));
    Settle();
    EXPECT_EQ(link->GetState(), InterProcessBase::Initialized);
    EXPECT_EQ(Logged("Control_InitIPC_Response: all processes 7 completely initialized"), 1);
    EXPECT_TRUE(link->IsConnectedToService());
    EXPECT_EQ(link->GetDestinationMask(true), kDesktop);
    EXPECT_EQ(link->GetDestinationMask(false), 0xfffu & ~kService & ~kGui);
    const std::vector<BCommand> sent = connector->TakeSent();
    ASSERT_EQ(Types(sent), (std::vector<uint8_t>{IpcControl::IPCConnected}));
    EXPECT_EQ(sent[0].GetParamU32(InterProcessBase::ParamDestination).value, kService);
    EXPECT_EQ(connector->GetProcessID(), 4242u);
    EXPECT_EQ(connector->GetProcessType(), kService);
}

TEST_F(InterProcessRoutingTest, AnOtherProcessMayAnswerBeforeTheService)
{
    Authenticate();
    connector->Deliver(Response(kDesktop, std::nullopt));
    Settle();
    EXPECT_EQ(link->GetState(), InterProcessBase::Initializing);
    EXPECT_EQ(link->GetConnectedProcesses(), kDesktop);
    connector->Deliver(Response(kService, kService | kGui | kDesktop));
    Settle();
    EXPECT_EQ(link->GetState(), InterProcessBase::Initialized);
}

// The service says it runs as root; only the kernel's word on the socket makes it so. (A service
// of neither root nor this user is not answered at all.)
TEST_F(InterProcessRoutingTest, TheServiceRunsAsRootOnlyWhenTheKernelSaysSo)
{
    if (rdhelper::GetCurrentUserID() == 0)
        GTEST_SKIP() << "a service of this test's user is root";
    connector->verifiedUid = rdhelper::GetCurrentUserID();
    Initialize();
    EXPECT_FALSE(link->IsConnectedToService());
    EXPECT_FALSE(link->GetProcessEntry(kService).runsAsRoot);
}

TEST_F(InterProcessRoutingTest, CommandsForTheOwnTypeStayInTheProcess)
{
    Initialize();
    BCommand local(11, BCommand::ClassSessionControl);
    local.SetParamU32(BCommand::ParamRequestId, 777);
    EXPECT_EQ(link->SendCommand(local, kGui, {}, 0, false), 777u);
    BCommand both(12, BCommand::ClassSessionControl);
    const uint32_t number = link->SendCommand(both, kGui | kService, {}, 0, false);
    EXPECT_NE(number, 0u);
    Settle();
    const std::vector<BCommand> sent = connector->TakeSent();
    ASSERT_EQ(Types(sent), (std::vector<uint8_t>{12}));
    EXPECT_EQ(sent[0].GetParamU32(InterProcessBase::ParamDestination).value, kService);
    EXPECT_EQ(Types(link->Received()), (std::vector<uint8_t>{11, 12}));
    EXPECT_EQ(link->Received()[0].GetParamU32(BCommand::ParamRequestId).value, 777u);

    // Nobody of that type is connected.
    std::optional<uint32_t> result;
    BCommand refused(13, BCommand::ClassSessionControl);
    EXPECT_EQ(link->SendCommand(
                  refused, kDesktop, [&](const std::shared_ptr<BCommand>&, uint32_t r) { result = r; }, 0, true),
              0u);
    EXPECT_EQ(result, 2u);
    EXPECT_TRUE(connector->TakeSent().empty());
}

// Before Initialized only the handshake's own types go out; the rest is sent in order when the
// link completes.
TEST_F(InterProcessRoutingTest, CommandsWaitForTheLinkAndGoOutInOrder)
{
    for (uint8_t type : {21, 22, 23}) {
        BCommand command(type, BCommand::ClassSessionControl);
        link->SendCommand(command, kService, {}, 0, false);
    }
    EXPECT_TRUE(connector->TakeSent().empty());
    Authenticate();
    connector->Deliver(Response(kService, kService | kGui));
    Settle();
    EXPECT_EQ(Types(connector->TakeSent()), (std::vector<uint8_t>{21, 22, 23, IpcControl::IPCConnected}));
    EXPECT_EQ(Logged("InterProcess: Sending 3 queued command(s)."), 1);
}

TEST_F(InterProcessRoutingTest, ReceivedCommandsWaitUntilTheApplicationIsReady)
{
    Initialize();
    connector->Deliver(BCommand(31, BCommand::ClassSessionControl));
    connector->Deliver(BCommand(32, BCommand::ClassSessionControl));
    Settle();
    EXPECT_TRUE(link->Received().empty());
    link->ProcessQueuedCommands(true);
    Settle();
    EXPECT_EQ(Types(link->Received()), (std::vector<uint8_t>{31, 32}));
    EXPECT_EQ(Logged("InterProcessBase: Processing 2 commands"), 1);
    connector->Deliver(BCommand(33, BCommand::ClassSessionControl));
    Settle();
    EXPECT_EQ(Types(link->Received()), (std::vector<uint8_t>{31, 32, 33}));
    link->ProcessQueuedCommands(false);
    connector->Deliver(BCommand(34, BCommand::ClassSessionControl));
    Settle();
    EXPECT_EQ(link->Received().size(), 3u);
}

TEST_F(InterProcessRoutingTest, AnswersReachTheirCallbackAndTheClassOnlyWhenAsked)
{
    Initialize();
    link->ProcessQueuedCommands(true);
    std::vector<uint32_t> results;
    std::mutex mutex;
    const auto callback = [&](const std::shared_ptr<BCommand>& answer, uint32_t result) {
        std::lock_guard lock(mutex);
        results.push_back(result == 0 ? answer->GetType() : 1000 + result);
    };
    BCommand first(41, BCommand::ClassSessionControl);
    BCommand second(42, BCommand::ClassSessionControl);
    const uint32_t firstNumber = link->SendCommand(first, kService, callback, 0, false);
    const uint32_t secondNumber = link->SendCommand(second, kService, callback, 0, false);

    auto firstRequest = std::make_shared<const BCommand>(first);
    BCommand plain(51, BCommand::ClassSessionControl, firstRequest);
    auto secondRequest = std::make_shared<const BCommand>(second);
    BCommand alsoDispatched(52, BCommand::ClassSessionControl, secondRequest);
    alsoDispatched.SetParamBool(InterProcessBase::ParamAlsoDispatch, true);
    ASSERT_EQ(plain.GetParamU32(BCommand::ParamAnsweredRequest).value, firstNumber);
    ASSERT_EQ(alsoDispatched.GetParamU32(BCommand::ParamAnsweredRequest).value, secondNumber);
    connector->Deliver(plain);
    connector->Deliver(alsoDispatched);
    connector->Deliver(plain); // its callback has gone: an ordinary command now
    Settle();
    EXPECT_EQ(results, (std::vector<uint32_t>{51, 52}));
    EXPECT_EQ(Types(link->Received()), (std::vector<uint8_t>{52, 51}));

    // Stopping fails what still waits.
    BCommand third(43, BCommand::ClassSessionControl);
    link->SendCommand(third, kService, callback, 0, false);
    link->StopCommunication(DisconnectReason::UserEnd);
    EXPECT_EQ(results.back(), 1002u);
}

// A process that leaves takes the replies it owed with it: they are cancelled in this link's
// registry, where they wait, and the replies owed by others still wait.
TEST_F(InterProcessRoutingTest, RepliesOwedByALeavingProcessAreCancelled)
{
    Initialize();
    std::vector<uint32_t> results;
    std::mutex mutex;
    const auto callback = [&](const std::shared_ptr<BCommand>&, uint32_t result) {
        std::lock_guard lock(mutex);
        results.push_back(result);
    };
    BCommand toDesktop(41, BCommand::ClassSessionControl);
    BCommand toService(42, BCommand::ClassSessionControl);
    link->SendCommand(toDesktop, kDesktop, callback, 0, false);
    link->SendCommand(toService, kService, callback, 0, false);
    BCommand left = MakeIpcControl(IpcControl::DisconnectIPC);
    left.SetParamU32(DisconnectIpcParam::ProcessType, kDesktop);
    connector->Deliver(left);
    Settle();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(results, (std::vector<uint32_t>{rdclientbase::CBCommandCallback::Cancelled}));
    }
    link->StopCommunication(DisconnectReason::UserEnd);
    std::lock_guard lock(mutex);
    EXPECT_EQ(results.size(), 2u);
}

TEST_F(InterProcessRoutingTest, AFloodOfCommandsOnlyTheServiceMaySendCostsAFewLogLines)
{
    Initialize();
    link->ProcessQueuedCommands(true);
    constexpr int kFlood = 200;
    for (int i = 0; i < kFlood; ++i) {
        BCommand fromDesktop(IpcControl::TerminateProcess, BCommand::ClassIpcControl);
        fromDesktop.SetParamU32(InterProcessBase::ParamSenderType, kDesktop);
        connector->Deliver(fromDesktop);
    }
    Settle();
    EXPECT_EQ(link->terminations.load(), 0);
    EXPECT_EQ(Logged("refused, only the service may send it"), int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    link->StopCommunication(DisconnectReason::UserEnd);
}

TEST_F(InterProcessRoutingTest, StopNamesTheFirstReasonRecorded)
{
    Initialize();
    link->ProcessQueuedCommands(true);
    // Only the service may end the process, not a process whose command it forwards.
    BCommand fromDesktop(IpcControl::TerminateProcess, BCommand::ClassIpcControl);
    fromDesktop.SetParamU32(InterProcessBase::ParamSenderType, kDesktop);
    connector->Deliver(fromDesktop);
    connector->Deliver(BCommand(IpcControl::TerminateProcess, BCommand::ClassIpcControl));
    Settle();
    EXPECT_EQ(link->terminations.load(), 1);
    EXPECT_EQ(Logged("Command 12 from process type 4 refused, only the service may send it"), 1);
    link->StopCommunication(DisconnectReason::UserEnd);
    const std::vector<BCommand> sent = connector->TakeSent();
    ASSERT_EQ(Types(sent), (std::vector<uint8_t>{IpcControl::DisconnectIPC}));
    EXPECT_EQ(sent[0].GetParamU32(DisconnectIpcParam::Reason).value, DisconnectReason::TerminatedByNetwork);
    EXPECT_EQ(sent[0].GetParamString(DisconnectIpcParam::ReasonName).value, L"TerminatedByNetwork");
    EXPECT_EQ(sent[0].GetParamU32(DisconnectIpcParam::ProcessType).value, kGui);
    EXPECT_EQ(sent[0].GetParamU32(InterProcessBase::ParamDestination).value, kService);
    // The service closes; with a reason recorded the link ends.
    connector->Report(rdhelper::CProcessConnector::EventClosed);
    EXPECT_EQ(link->GetState(), InterProcessBase::Idle);
    EXPECT_FALSE(link->GetNetworkConnector());
}

// The process-wide link is shut down once, whoever asks again. Once in the process's life: in a
// process of its own.
TEST_F(InterProcessRoutingTest, ShutdownIPCStopsTheProcessWideLinkOnce)
{
    rdtest::RunInFreshProcess([this] {
        Initialize();
        rdshared::InterProcessSharedInstance.Set(link);
        InterProcessBase::ShutdownIPC(DisconnectReason::UserEnd);
        InterProcessBase::ShutdownIPC(DisconnectReason::Logoff);
        rdshared::InterProcessSharedInstance.Reset();
        const std::vector<BCommand> sent = connector->TakeSent();
        ASSERT_EQ(Types(sent), (std::vector<uint8_t>{IpcControl::DisconnectIPC}));
        EXPECT_EQ(sent[0].GetParamU32(DisconnectIpcParam::Reason).value, DisconnectReason::UserEnd);
        EXPECT_EQ(link->GetDisconnectReason(), DisconnectReason::UserEnd);
    });
}

TEST_F(InterProcessRoutingTest, TerminateAfterStopKeepsTheStopsReason)
{
    Initialize();
    link->ProcessQueuedCommands(true);
    link->StopCommunication(DisconnectReason::Logoff);
    connector->Deliver(BCommand(IpcControl::TerminateProcess, BCommand::ClassIpcControl));
    Settle();
    EXPECT_EQ(link->terminations.load(), 1);
    EXPECT_EQ(link->GetDisconnectReason(), DisconnectReason::Logoff);
}

TEST_F(InterProcessRoutingTest, AClosedConnectionWithoutReasonIsRetried)
{
    rdplatform::ScopedManualClock clock; // the retry stays pending
    Initialize();
    connector->Report(rdhelper::CProcessConnector::EventClosed);
    EXPECT_TRUE(connector->IsClosed());
    EXPECT_EQ(link->GetState(), InterProcessBase::Idle);
    EXPECT_FALSE(link->GetNetworkConnector());
    EXPECT_EQ(Logged("IPC-Connection Closed"), 0);
}

// An initialised link that breaks or fails to read tells its derived class and its listeners.
TEST_F(InterProcessRoutingTest, ABrokenOrFailedConnectionIsLostOnceInitialized)
{
    Initialize();
    int lost = 0;
    link->ConnectOnConnectionLost([&] { ++lost; });
    connector->Report(rdhelper::CProcessConnector::EventConnectionBroken);
    connector->Report(rdhelper::CProcessConnector::EventReadFailed);
    EXPECT_EQ(link->readFailures.load(), 2);
    EXPECT_EQ(lost, 2);
    EXPECT_EQ(Logged("InterProcessBase::EventFunctionInternal(): DoRetry: EventReadFailed"), 1);
    EXPECT_EQ(Logged("InterProcessBase::EventFunctionInternal(): IPC-Connection EventReadFailed"), 1);
    connector->Report(rdhelper::CProcessConnector::EventConnectFailed);
    EXPECT_EQ(link->connectFailures.load(), 1);
}

TEST_F(InterProcessRoutingTest, ConnectToServiceDeclinesARunningServiceUnlessToldToProceed)
{
    rdshared::InterProcessSharedInstance.Set(link);
    EXPECT_FALSE(link->ConnectToService(0, false, true));
    rdshared::InterProcessSharedInstance.Reset();
    EXPECT_FALSE(link->ConnectToService(0, true, false));
    EXPECT_EQ(Logged("Service status unknown, IPC connection failed"), 1);
}

TEST_F(InterProcessRoutingTest, StopBeforeInitializedSendsNothing)
{
    link->StopCommunication(DisconnectReason::UserEnd);
    EXPECT_TRUE(connector->TakeSent().empty());
    EXPECT_TRUE(connector->IsClosed());
    EXPECT_EQ(link->GetState(), InterProcessBase::Idle);
    EXPECT_EQ(Logged("InterProcessBase::StopCommunication(): resetting m_NetworkConnector"), 1);
}

TEST_F(InterProcessRoutingTest, ControlCommandsOfNoHandlerAreLogged)
{
    Initialize();
    link->ProcessQueuedCommands(true);
    for (const int type : {110, 111, int(IpcControl::IPCAuth)})
        connector->Deliver(BCommand(uint8_t(type), BCommand::ClassIpcControl));
    Settle();
    EXPECT_EQ(Logged("InterProcessBase::ProcessControlCommand Command 110 not handled"), 0);
    EXPECT_EQ(Logged("InterProcessBase::ProcessControlCommand Command 111 not handled"), 1);
    EXPECT_EQ(Logged("InterProcessBase::ProcessControlCommand Command 45 not handled"), 1);
    EXPECT_EQ(link->GetState(), InterProcessBase::Initialized);
}

TEST_F(InterProcessRoutingTest, ControlCommandsOfTheBase)
{
    Initialize();
    link->ProcessQueuedCommands(true);
    connector->Deliver(BCommand(37, BCommand::ClassIpcControl));
    connector->Deliver(BCommand(107, BCommand::ClassIpcControl));
    connector->Deliver(BCommand(71, BCommand::ClassIpcControl));
    connector->Deliver(BCommand(53, BCommand::ClassIpcControl));
    Settle();
    EXPECT_EQ(Logged("Received AccountInfo but ServerThread has already terminated"), 1);
    EXPECT_EQ(Logged("InterProcessBase::Receive_RouterTime() No clock."), 1);
    EXPECT_EQ(Logged("not handled"), 0);
    EXPECT_FALSE(link->WaitForControlSignal(std::chrono::milliseconds(0))); // 53 without parameter 1

    // The router time reaches the clock while it lives; other owners take their types.
    auto clock = std::make_shared<IpcRouterClock>();
    link->SetRouterClock(clock);
    BCommand time(IpcRouterClock::CommandRouterTime, BCommand::ClassIpcControl);
    time.SetParamString(IpcRouterClock::ParamRouterTime, L"20261217T071500");
    std::vector<uint8_t> handled;
    link->SetControlHandler(62, [&handled](const std::shared_ptr<BCommand>& c) { handled.push_back(c->GetType()); });
    BCommand signal(53, BCommand::ClassIpcControl);
    signal.SetParamBool(1, true);
    for (const BCommand& command : {time, BCommand(62, BCommand::ClassIpcControl), signal})
        connector->Deliver(command);
    Settle();
    EXPECT_EQ(Logged("IpcRouterClock: received router time: 20261217T071500"), 1);
    EXPECT_EQ(handled, (std::vector<uint8_t>{62}));
    EXPECT_EQ(Logged("InterProcessBase::Receive_RouterTime() No clock."), 1);
    EXPECT_TRUE(link->WaitForControlSignal(std::chrono::milliseconds(0)));
    clock.reset();
    connector->Deliver(time);
    Settle();
    EXPECT_EQ(Logged("InterProcessBase::Receive_RouterTime() No clock."), 2);
}

// Not waiting for the service: the link gives up when the handshake has not ended in 4 seconds.
TEST(InterProcessTimerTest, AnUnansweredHandshakeTimesOut)
{
    rdtest::LogCapture log(0);
    rdplatform::ScopedManualClock clock;
    auto link = std::make_shared<TestLink>(kGui);
    auto connector = FakeServiceConnector::Create(link->MakeEventFunction());
    link->StartWithConnector(connector);
    connector->Connect();
    boost::asio::io_context& io = *rdhelper::CIOService::GetIOService();
    clock.Advance(3999);
    rdtest::RunDueTimers(io);
    EXPECT_EQ(link->connectFailures.load(), 0);
    clock.Advance(1);
    rdtest::RunDueTimers(io);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "InterProcessBase::HandleTimer: Init-IPC timed out (state: 2, send: 0, rec: 0)"),
              1);
    EXPECT_EQ(link->connectFailures.load(), 1);
    EXPECT_TRUE(connector->IsClosed());
    link->StopCommunication(DisconnectReason::UserEnd);
}

TEST(InterProcessTimerTest, DestroyingALinkThatStillHasItsConnectorIsLogged)
{
    rdtest::LogCapture log(0);
    {
        auto link = std::make_shared<TestLink>(kGui);
        auto connector = FakeServiceConnector::Create(link->MakeEventFunction());
        link->StartWithConnector(connector);
    }
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "m_NetworkConnector is not NULL. EventFuncError_Closed not received"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "IPC deleted without calling ShutdownIPC"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "IPC deleted but thread or timer still alive"), 1);
}

} // namespace
