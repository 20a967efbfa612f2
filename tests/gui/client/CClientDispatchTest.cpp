// The dispatch of the partner's session commands: combined commands part by part with the
// combined command's stream and participant, nesting cut at its limit with a limited line,
// unknown types logged through the limiter, ignored types silent, and the dispatcher's own
// handlers (permissions, ping).
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/LogRepeatLimiter.h"
#include "core/ModuleType.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "support/LogCapture.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cclientdispatchtest {
namespace {

using rdgui::CClient;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;

std::shared_ptr<BCommand> Command(uint8_t type)
{
    return std::make_shared<BCommand>(type, BCommand::ClassSession);
}

std::shared_ptr<BCommand> Combined(const std::vector<std::shared_ptr<BCommand>>& parts)
{
    auto combined = Command(CClient::kTypeCombined);
    combined->AddParamVector(CClient::kParamCombinedParts, parts, [](const std::shared_ptr<BCommand>& part) {
        rdhelper::ByteArrayTuple bytes(part->GetSerializedSize(), std::make_shared<uint8_t[]>(part->GetSerializedSize()));
        part->SerializeInto(bytes.data.get());
        return bytes;
    });
    return combined;
}

// The mouse interval command, nested in `levels` combined commands.
std::shared_ptr<BCommand> NestedInterval(int levels, int32_t interval)
{
    auto command = Command(CClient::kTypePing);
    command->SetParamInt32(2, interval);
    for (int i = 0; i < levels; ++i)
        command = Combined({command});
    return command;
}

std::size_t CountLines(const std::vector<std::string>& lines, const std::string& text)
{
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class ClientDispatchTest : public testing::Test {
protected:
    ClientDispatchTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        rdshared::InterProcessSharedInstance.Set(link);
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = kSession;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        client = CClient::Create(params);
        client->Init();
        client->AttachSocket(CPseudoSocket::GetOrCreate(kSession), false);
    }
    ~ClientDispatchTest() override
    {
        client.reset();
        if (const auto socket = CPseudoSocket::Find(kSession))
            socket->Close(true);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }
    std::vector<BCommand> SentOfType(uint8_t type) const
    {
        std::vector<BCommand> found;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession &&
                sent.command.GetType() == type)
                found.push_back(sent.command);
        return found;
    }

    static constexpr uint32_t kSession = 9951;
    rdtest::LogFolder folder;
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<CClient> client;
};

TEST_F(ClientDispatchTest, CombinedCommandsAreDispatchedPartByPartAndNestedOnesToo)
{
    auto permissions = Command(CClient::kTypeSessionPermissions);
    permissions->SetParamBool(1, false);
    permissions->SetParamBool(4, false);
    // A ping without an interval is echoed to its sender: the part's participant shows what the
    // combined command handed on.
    auto ping = Command(CClient::kTypePing);
    ping->SetParamU32(1, 77);
    auto outer = Combined({permissions, Combined({NestedInterval(0, 250), ping})});
    const ParticipantIdentifier partner(kSession, 4711);
    outer->SetParticipantId(partner);
    outer->SetParamU32(CClient::kParamStreamId, 3);

    EXPECT_TRUE(client->Received_RDCommand(outer));
    EXPECT_FALSE(client->GetFeatureGrant(1));
    EXPECT_TRUE(client->GetFeatureGrant(2));
    EXPECT_FALSE(client->GetFeatureGrant(4));
    EXPECT_EQ(client->GetMouseMoveInterval(), 250);
    const auto echoes = SentOfType(CClient::kTypePing);
    ASSERT_EQ(echoes.size(), 1u);
    EXPECT_EQ(echoes[0].GetParamU32(1).value, 77u);
    EXPECT_EQ(echoes[0].GetParamUInt64(BCommand::ParamTargetParticipant).value, partner.ToUInt64());
}

TEST_F(ClientDispatchTest, NestingBeyondTheLimitIsDroppedWithALimitedLine)
{
    rdtest::LogCapture log;
    client->Received_RDCommand(NestedInterval(CClient::kMaxCombinedDepth, 120));
    EXPECT_EQ(client->GetMouseMoveInterval(), 120) << "at the limit";
    for (int i = 0; i < 20; ++i)
        client->Received_RDCommand(NestedInterval(CClient::kMaxCombinedDepth + 1 + i % 3, 60));
    EXPECT_EQ(client->GetMouseMoveInterval(), 120) << "deeper parts are dropped";
    const auto lines = log.Lines();
    const std::size_t dropped = CountLines(lines, "nested deeper than 4 levels dropped");
    EXPECT_GE(dropped, 1u);
    EXPECT_LE(dropped, rdhelper::LogRepeatLimiter::kLinesPerWindow);

    // A list that does not read is logged and none of it dispatched.
    auto broken = Command(CClient::kTypeCombined);
    const uint8_t bytes[] = {200, 0, 0, 0, 1, 2};
    broken->SetParam(CClient::kParamCombinedParts, bytes, sizeof(bytes));
    client->Received_RDCommand(broken);
    EXPECT_EQ(CountLines(log.Lines(), "Client.Received_RDCommand RDCmdCombinedCommands"), 1u);

    // A list that turns unreadable after its first part: that part has been dispatched.
    auto permissions = Command(CClient::kTypeSessionPermissions);
    permissions->SetParamBool(1, false);
    auto midway = Combined({permissions});
    const auto good = midway->GetParam(CClient::kParamCombinedParts);
    std::vector<uint8_t> list(good.data.get(), good.data.get() + good.length);
    list.insert(list.end(), {200, 0, 0, 0, 1, 2});
    midway->SetParam(CClient::kParamCombinedParts, list.data(), int32_t(list.size()));
    ASSERT_TRUE(client->GetFeatureGrant(1));
    client->Received_RDCommand(midway);
    EXPECT_FALSE(client->GetFeatureGrant(1));
    EXPECT_EQ(CountLines(log.Lines(), "Client.Received_RDCommand RDCmdCombinedCommands"), 2u);
}

TEST_F(ClientDispatchTest, UnknownTypesAreLoggedThroughTheLimiterAndIgnoredOnesSilently)
{
    rdtest::LogCapture log;
    // 199: the classic file transfer's types begin at 200.
    for (int i = 0; i < 50; ++i)
        client->Received_RDCommand(Command(199));
    client->Received_RDCommand(Command(CClient::kTypeIgnored27));
    client->Received_RDCommand(Command(CClient::kTypeIgnored68));
    const auto lines = log.Lines();
    const std::size_t unknown = CountLines(lines, "CClient: Unknown commandtype 199");
    EXPECT_GE(unknown, 1u);
    EXPECT_LE(unknown, rdhelper::LogRepeatLimiter::kLinesPerWindow);
    EXPECT_EQ(CountLines(lines, "commandtype 27"), 0u);
    EXPECT_EQ(CountLines(lines, "commandtype 68"), 0u);
}

// Lines that each of a partner's (or the service's) commands would log go through the session's
// limiter: the first of a minute are logged, the rest counted.
TEST_F(ClientDispatchTest, LinesThatThePartnerRepeatsAreLimited)
{
    rdtest::LogCapture log;
    constexpr int kFlood = 100;
    // The file transfer opens its window on the main thread, which this one is.
    rdgui::CMainThreadCall::SetLoop(std::make_shared<rdgui::MainThreadLoop>());
    auto params = std::make_shared<CConnectParam>();
    params->SessionID = kSession + 1;
    params->SetConnectionMode(CConnectParam::ModeFileTransfer);
    auto transfer = CClient::Create(params);
    // Without its data-transceiver manager the window's client cannot bind, which each of the
    // partner's rights commands tries again.
    transfer->SetDataTransceiverManager(nullptr);
    transfer->Init();
    const auto transferSocket = CPseudoSocket::GetOrCreate(kSession + 1);
    transfer->AttachSocket(transferSocket, false);
    for (int i = 0; i < kFlood; ++i) {
        client->Received_RDCommand(Command(CClient::kTypeBlackWhiteListAnswer));
        client->Received_ConferenceInfo(std::make_shared<BCommand>(21, BCommand::ClassSessionControl));
        transfer->Received_RDCommand(Command(i % 2 ? CClient::kTypeInfo : CClient::kTypeAccessControlSettings));
    }
    const auto lines = log.Lines();
    for (const char* line : {"response has no guid", "conference information", "Unable to initialize File Transfer",
                             "ConnectionAccessSettings"})
        EXPECT_EQ(CountLines(lines, line), rdhelper::LogRepeatLimiter::kLinesPerWindow) << line;
    EXPECT_EQ(client->GetConferenceInfo()->GetType(), 21) << "the information itself is still taken";
    transfer.reset();
    transferSocket->Close(true);
    rdgui::CMainThreadCall::SetLoop({});
}

TEST_F(ClientDispatchTest, ThePingSetsTheIntervalOrIsEchoedAndPermissionsKeepWhatIsAbsent)
{
    auto interval = Command(CClient::kTypePing);
    interval->SetParamInt32(2, 1000);
    client->Received_RDCommand(interval);
    EXPECT_EQ(client->GetMouseMoveInterval(), 1000);
    EXPECT_TRUE(SentOfType(CClient::kTypePing).empty()) << "an interval is not answered";

    auto some = Command(CClient::kTypeSessionPermissions);
    some->SetParamBool(5, false);
    client->Received_RDCommand(some);
    auto more = Command(CClient::kTypeSessionPermissions);
    more->SetParamBool(2, false);
    more->SetParamBool(5, true);
    client->Received_RDCommand(more);
    const bool expected[] = {true, false, true, true, true};
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(client->GetFeatureGrant(i), expected[i - 1]) << i;
}

} // namespace
} // namespace cclientdispatchtest
