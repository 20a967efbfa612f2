#include "ipc/InterProcessShared.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "ipc/IpcHandshake.h"
#include "session/ClientSettings.h"
#include "session/ClientSettingsKeys.h"
#include "login/SecureNetwork.h"
#include "settings/Property.h"
#include "support/DueTimers.h"
#include "support/FakeInterProcess.h"
#include "support/FakeServiceConnector.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdshared::InterProcessShared;
using namespace rdinterprocessbase;

class SharedLink : public InterProcessShared {
public:
    SharedLink(uint32_t type, std::weak_ptr<rdhelper::ISettings> settings) : InterProcessShared(type, settings) {}
    using InterProcessBase::MakeEventFunction;
    using InterProcessBase::StartWithConnector;
    using InterProcessShared::SetIpcThread;

    std::atomic<int> screenLocks{0};

protected:
    void OnControl39(const BCommand&) override {}
    void LockScreen() override { ++screenLocks; }
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}
};

struct RecordingSockets : rdshared::IPseudoSocketTable {
    std::vector<std::pair<uint32_t, uint8_t>> received; // socket, type
    std::vector<std::pair<uint32_t, bool>> closed;
    bool ReceiveCommand(uint32_t socketId, const BCommand& command) override
    {
        received.emplace_back(socketId, command.GetType());
        return true;
    }
    bool MarkClosed(uint32_t socketId, bool value) override
    {
        closed.emplace_back(socketId, value);
        return true;
    }
};

class InterProcessSharedTest : public testing::Test {
protected:
    void Start(uint32_t type = InterProcessBase::ProcessTypeGUI, int connectorType = 1)
    {
        link = std::make_shared<SharedLink>(type, settings);
        connector = rdtest::FakeServiceConnector::Create(link->MakeEventFunction(), connectorType);
        link->StartWithConnector(connector);
        connector->Connect();
        const BCommand challenge = connector->TakeSent().at(0);
        const IpcDigest digest = IpcAuthAnswer(challenge.GetParam(IpcAuthParam::Challenge),
                                               GetIpcAuthConstant(IpcAuthConstantKind::Service));
        BCommand answer = MakeIpcControl(IpcControl::IPCAuth);
        answer.SetParam(IpcAuthParam::Answer, digest.data(), 16);
        answer.SetParam(IpcAuthParam::Challenge, "0123456789abcdef", 16);
        connector->Deliver(answer);
        BCommand response = MakeInitIpcResponse(InterProcessBase::ProcessTypeService, 1, true);
        response.SetParamU32(InitIpcResponseParam::RunningProcesses, InterProcessBase::ProcessTypeService | type);
        connector->Deliver(response);
        Settle();
        ASSERT_EQ(link->GetState(), InterProcessBase::Initialized);
        link->ProcessQueuedCommands(true);
        Settle();
        connector->TakeSent();
    }
    void TearDown() override
    {
        if (link)
            link->StopCommunication(DisconnectReason::UserEnd);
        Settle();
        rdhelper::CLogging::Instance().ResetForTesting();
    }
    static void Settle()
    {
        for (int i = 0; i < 3; ++i)
            rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    }
    BCommand SettingFrom(std::optional<uint32_t> sender, int32_t level)
    {
        BCommand command(InterProcessShared::ControlSettings, BCommand::ClassIpcControl);
        command.SetParamString(rdhelper::Settings::ParamKey, rdhelper::Settings::kLogLevel);
        command.AddParamAny(rdhelper::Settings::ParamValue, level, rdhelper::Settings::ParamValueType);
        if (sender)
            command.SetParamU32(InterProcessBase::ParamSenderType, *sender);
        return command;
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdclientbase::ClientSettings> settings = std::make_shared<rdclientbase::ClientSettings>(
        rdhelper::UserDomainFlags, std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>{});
    std::shared_ptr<SharedLink> link;
    std::shared_ptr<rdtest::FakeServiceConnector> connector;
};

// Only the service may change this process's settings or lock its screen.
TEST_F(InterProcessSharedTest, SettingsAndTheScreenLockComeFromTheServiceOnly)
{
    Start();
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kAutoLockOnSessionEnd, true, true,
                          rdhelper::ChangedByLogic);
    connector->Deliver(SettingFrom(InterProcessBase::ProcessTypeDesktop, 50));
    BCommand lockFromDesktop(InterProcessShared::ControlLockScreen, BCommand::ClassIpcControl);
    lockFromDesktop.SetParamU32(InterProcessBase::ParamSenderType, InterProcessBase::ProcessTypeDesktop);
    connector->Deliver(lockFromDesktop);
    Settle();
    EXPECT_EQ(settings->GetInt(rdhelper::Settings::kLogLevel), rdhelper::Settings::kDefaultLogLevel);
    EXPECT_EQ(link->screenLocks.load(), 0);
    EXPECT_EQ(Logged("from process type 4 refused, only the service may send it"), 2);

    connector->Deliver(SettingFrom(std::nullopt, 50));
    connector->Deliver(BCommand(InterProcessShared::ControlLockScreen, BCommand::ClassIpcControl));
    Settle();
    EXPECT_EQ(settings->GetInt(rdhelper::Settings::kLogLevel), 50);
    EXPECT_EQ(link->screenLocks.load(), 1);
    EXPECT_FALSE(settings->GetBool(rdclientbase::ClientSettingsKeys::kAutoLockOnSessionEnd));
    EXPECT_EQ(Logged("InterProcessShared::Received_LockScreen sessionID: "), 1);
}

// A process answers an announcement for its own type only: a desktop process that answers in the
// name of the monitoring process, or of the service, is not taken for it.
TEST_F(InterProcessSharedTest, AnAnswerToTheAnnouncementSpeaksOnlyForItsSender)
{
    Start();
    constexpr uint32_t kMonitoring = 16;
    for (const uint32_t claimed : {kMonitoring, InterProcessBase::ProcessTypeService}) {
        BCommand forged = MakeInitIpcResponse(claimed, 666, true);
        forged.SetParamU32(InterProcessBase::ParamSenderType, InterProcessBase::ProcessTypeDesktop);
        connector->Deliver(forged);
    }
    Settle();
    EXPECT_EQ(link->GetDestinationMask(true) & kMonitoring, 0u);
    EXPECT_NE(link->GetProcessEntry(InterProcessBase::ProcessTypeService).processId, 666u);

    BCommand own = MakeInitIpcResponse(kMonitoring, 77, false);
    own.SetParamU32(InterProcessBase::ParamSenderType, kMonitoring);
    connector->Deliver(own);
    Settle();
    EXPECT_NE(link->GetDestinationMask(true) & kMonitoring, 0u);
}

// The encrypted command channel's acknowledgements are the service's to give.
TEST_F(InterProcessSharedTest, SecureChannelAcknowledgementsComeFromTheServiceOnly)
{
    Start();
    const auto recorder = std::make_shared<rdtest::FakeInterProcess>();
    rdshared::InterProcessSharedInstance.Set(recorder);
    std::atomic<int> completions{0};
    rdshared::SecureNetwork::GetInstance()->SendBCommand(18, BCommand(9, 26),
                                                         [&](const auto&, const BCommand&) { ++completions; });
    rdshared::InterProcessSharedInstance.Reset();
    ASSERT_EQ(recorder->sent.size(), 1u);
    BCommand ack(rdshared::SecureNetwork::ControlAck, BCommand::ClassIpcControl);
    const auto response = BCommand(10, 26).Serialize();
    ack.SetParam(1, response.data.get(), static_cast<int32_t>(response.length));
    ack.SetParamU32(2, recorder->sent[0].command.GetParamU32(3).value);
    ack.SetParamU32(3, 0);
    ack.SetParamByteString(4, "SecureNetwork");
    BCommand fromDesktop = ack;
    fromDesktop.SetParamU32(InterProcessBase::ParamSenderType, InterProcessBase::ProcessTypeDesktop);
    connector->Deliver(fromDesktop);
    Settle();
    EXPECT_EQ(completions.load(), 0);
    connector->Deliver(ack);
    Settle();
    EXPECT_EQ(completions.load(), 1);
}

TEST_F(InterProcessSharedTest, SessionCommandsReachTheirPseudoSocket)
{
    Start();
    auto sockets = std::make_shared<RecordingSockets>();
    link->SetPseudoSocketTable(sockets);
    BCommand partner(17, BCommand::ClassSession);
    partner.SetParamU32(InterProcessShared::ParamSocketId, 9);
    BCommand closing(InterProcessShared::SocketStateChanged, BCommand::ClassSessionControl);
    closing.SetParamU32(InterProcessShared::ParamSocketId, 9);
    BCommand closingTrue = closing;
    closingTrue.SetParamBool(1, true);
    BCommand remoteSupport(18, BCommand::ClassRemoteSupport);
    remoteSupport.SetParamU32(InterProcessShared::ParamSocketId, 3);
    for (const BCommand& command : {partner, closing, closingTrue, remoteSupport})
        connector->Deliver(command);
    Settle();
    EXPECT_EQ(sockets->received, (std::vector<std::pair<uint32_t, uint8_t>>{{9, 17}, {3, 18}}));
    EXPECT_EQ(sockets->closed, (std::vector<std::pair<uint32_t, bool>>{{9, false}, {9, true}}));
    sockets.reset();
    connector->Deliver(partner); // no table: dropped
    Settle();
}

TEST_F(InterProcessSharedTest, WakeUpRequestsGoOnToTheService)
{
    Start();
    BCommand request(InterProcessShared::WakeupRequest, 13);
    request.SetParamU32(1, 11);
    request.SetParamString(3, L"mac");
    request.SetParamU32(4, 99);
    connector->Deliver(request);
    connector->Deliver(BCommand(6, 13));
    Settle();
    const std::vector<BCommand> sent = connector->TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetType(), InterProcessShared::ControlWakeup);
    EXPECT_EQ(sent[0].GetParamU8(BCommand::ParamCommandClass).value, 1);
    EXPECT_EQ(sent[0].GetParamU32(InterProcessBase::ParamDestination).value, InterProcessBase::ProcessTypeService);
    EXPECT_EQ(sent[0].GetParamU32(1).value, 11u);
    EXPECT_FALSE(sent[0].HasParam(2));
    EXPECT_EQ(sent[0].GetParamString(3).value, L"mac");
    EXPECT_FALSE(sent[0].HasParam(4));
    EXPECT_EQ(Logged("Unknown WakeupCommand received: 6"), 1);
}

TEST_F(InterProcessSharedTest, TheLoggingSettingsApplyOnceTheLinkIsUpOverTcp)
{
    settings->SetProperty(rdhelper::Settings::kMaxLogFileSize, 3, true, rdhelper::ChangedByLogic);
    Start(InterProcessBase::ProcessTypeGUI, rdhelper::CProcessConnector::ConnectorTypeIntraProcess);
    EXPECT_NE(rdhelper::CLogging::Instance().GetMaxLogFileSize(), 3145728u);
    link->StopCommunication(DisconnectReason::UserEnd);
    Start(InterProcessBase::ProcessTypeGUI, rdhelper::CProcessConnector::ConnectorTypeTcp);
    EXPECT_EQ(rdhelper::CLogging::Instance().GetMaxLogFileSize(), 3145728u);
}

TEST_F(InterProcessSharedTest, StopJoinsTheIpcThreadAndMessagesGoToTheGui)
{
    Start(InterProcessBase::ProcessTypeDesktop);
    std::atomic<bool> ran{false};
    link->SetIpcThread(std::make_shared<std::thread>([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ran = true;
    }));
    link->ShowMessage(L"text", L"title");
    const std::vector<BCommand> sent = connector->TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetType(), InterProcessShared::ControlShowMessage);
    EXPECT_EQ(sent[0].GetParamString(3).value, L"text");
    EXPECT_EQ(sent[0].GetParamString(2).value, L"title");
    EXPECT_EQ(sent[0].GetParamU32(InterProcessBase::ParamDestination).value, InterProcessBase::ProcessTypeGUI);
    link->StopCommunication(DisconnectReason::UserEnd);
    EXPECT_TRUE(ran.load());
}

} // namespace
