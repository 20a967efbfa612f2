#include "network/MasterLoginClient.h"

#include "core/MasterResponse.h"
#include "core/TextConversion.h"
#include "crypto/CEncryption.h"
#include "network/MachineSettings.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MasterTestSetup.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using rdnetwork::MasterLoginClient;
using LoginUserResponse = MasterLoginClient::LoginUserResponse;

constexpr int32_t kMasterClientID = 4242;

void RegisterMachine(rdasiolib::AsioSettings& settings)
{
    using namespace rdhelper::PropertyType;
    const auto add = [&settings](const wchar_t* key, const rdhelper::PropertyValue& value, uint32_t type) {
        if (!settings.HasProperty(key))
            settings.AddProperty(key, value, 0x40000009, type);
    };
    add(L"ConnectionProtocol", int32_t(8), Integer);
    add(L"Uses_CustomServer", false, Boolean);
    add(L"UDPPingdestination1", std::wstring(), Text);
    add(L"UDPPingdestination2", std::wstring(), Text);
    add(L"Demo_Available", int32_t(0), Integer);
    // Read by the login request.
    add(L"LastKeepalivePerformance", std::wstring(), Text);
    add(L"UsageEnvironment", int32_t(0), Integer);
    add(L"IsDemoMachine", false, Boolean);
    add(L"Demo_Password", std::wstring(), Text);
}

// The master as a script: key requests are answered "OK" unless told otherwise, logins with the
// queued answers. Answers come at once, on the caller's thread.
class ScriptedMaster {
public:
    MasterLoginClient::Environment Environment()
    {
        MasterLoginClient::Environment environment;
        environment.login = [this](MasterLoginClient::Connector::LoginCallback callback,
                                   MasterLoginClient::Connector::ConnectionProtocol, const MasterLoginClient::Connector::Proxy&) {
            calls.push_back("Login");
            LoginUserResponse answer = logins.empty() ? LoginUserResponse{} : logins.front();
            if (!logins.empty())
                logins.pop_front();
            callback(answer);
        };
        environment.send = [this](const rdhelper::MasterCommand& sent,
                                  std::function<void(const rdhelper::MasterResponse&)> callback,
                                  MasterLoginClient::Connector::ConnectionProtocol, const MasterLoginClient::Connector::Proxy&) {
            rdhelper::MasterCommand command(sent);
            const std::string text = rdhelper::WStringToUtf8(command.GetText());
            calls.push_back(text.substr(text.find("f=") + 2));
            binaries.emplace_back(command.payload.get(), command.payload.get() + command.payloadLength);
            rdhelper::MasterResponse response;
            response.text = L"OK";
            if (!keyAnswers.empty()) {
                response.code = keyAnswers.front().first;
                response.text = keyAnswers.front().second;
                keyAnswers.pop_front();
            }
            callback(response);
        };
        environment.recordClientID = [this](uint32_t id) { recordedIDs.push_back(id); };
        return environment;
    }

    std::deque<LoginUserResponse> logins;
    std::deque<std::pair<int32_t, std::wstring>> keyAnswers;
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> binaries;
    std::vector<uint32_t> recordedIDs;
};

LoginUserResponse Answer(int32_t code, int32_t keyChecksum, int32_t masterClientID = kMasterClientID)
{
    LoginUserResponse answer;
    answer.code = code;
    answer.keyChecksum = keyChecksum;
    answer.masterClientID = masterClientID;
    answer.keepAliveServerHost = "127.0.0.1";
    answer.keepAliveServerPort = 5938;
    return answer;
}

class MasterLoginClientTest : public testing::Test {
protected:
    MasterLoginClientTest()
    {
        RegisterMachine(*world.settings);
        rdhelper::CEncryption::SetMasterKeysChanged(false);
    }
    ~MasterLoginClientTest() override { rdhelper::CEncryption::SetMasterKeysChanged(false); }

    // Runs a login and returns the answers its completion got.
    std::vector<LoginUserResponse> Run()
    {
        std::vector<LoginUserResponse> completed;
        MasterLoginClient::Create([&completed](const LoginUserResponse& answer) { completed.push_back(answer); },
                                  std::nullopt, master.Environment())
            ->Start();
        return completed;
    }
    static int32_t Own() { return MasterLoginClient::KeyChecksum(); }

    rdtest::LogCapture log;
    rdtest::MasterTestSetup world;
    ScriptedMaster master;
};

TEST_F(MasterLoginClientTest, ChecksumIsTheByteSumOfBothPublicKeyBlobs)
{
    uint32_t sum = 0;
    for (int kind : {0, rdhelper::CEncryption::KeyKindSignature})
        for (uint8_t byte : rdtest::MasterTestSetup::OwnBlob(kind))
            sum += byte;
    EXPECT_EQ(MasterLoginClient::KeyChecksum(), static_cast<int32_t>(sum));
    EXPECT_NE(sum, 0u);
}

TEST_F(MasterLoginClientTest, MatchingKeysNeedOneLogin)
{
    master.logins = {Answer(2, Own())};
    const auto completed = Run();
    EXPECT_EQ(master.calls, std::vector<std::string>{"Login"});
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].code, 2);
    EXPECT_EQ(completed[0].keepAliveServerHost, "127.0.0.1");
    EXPECT_EQ(master.recordedIDs, std::vector<uint32_t>{kMasterClientID});
}

TEST_F(MasterLoginClientTest, NewKeysAreUploadedBeforeTheLogin)
{
    rdhelper::CEncryption::SetMasterKeysChanged(true);
    master.logins = {Answer(2, Own())};
    const auto completed = Run();
    const std::vector<std::string> expected = {"SetPublicKey", "SetSignatureKey", "Login"};
    EXPECT_EQ(master.calls, expected);
    ASSERT_EQ(master.binaries.size(), 2u);
    EXPECT_EQ(master.binaries[0], rdtest::MasterTestSetup::OwnBlob(0));
    EXPECT_EQ(master.binaries[1], rdtest::MasterTestSetup::OwnBlob(rdhelper::CEncryption::KeyKindSignature));
    EXPECT_FALSE(rdhelper::CEncryption::GetMasterKeysChanged());
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].code, 2);
}

TEST_F(MasterLoginClientTest, FailedUploadBeforeTheLoginEndsTheRunWithCode7)
{
    const struct {
        std::deque<std::pair<int32_t, std::wstring>> answers;
        std::vector<std::string> calls;
    } cases[] = {
        {{{0, L"ERROR"}}, {"SetPublicKey"}},
        {{{10, L""}}, {"SetPublicKey"}},
        {{{0, L"OK"}, {0, L"OK "}}, {"SetPublicKey", "SetSignatureKey"}},
        {{{0, L"OK"}, {14, L"OK"}}, {"SetPublicKey", "SetSignatureKey"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calls.size());
        master = ScriptedMaster();
        master.keyAnswers = c.answers;
        rdhelper::CEncryption::SetMasterKeysChanged(true);
        const auto completed = Run();
        EXPECT_EQ(master.calls, c.calls);
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(completed[0].code, 7);
        EXPECT_TRUE(rdhelper::CEncryption::GetMasterKeysChanged());
    }
}

TEST_F(MasterLoginClientTest, MismatchUploadsOnceAndLogsInAgain)
{
    for (int32_t wrong : {0, 12345}) {
        SCOPED_TRACE(wrong);
        master = ScriptedMaster();
        master.logins = {Answer(2, wrong), Answer(2, Own())};
        const auto completed = Run();
        const std::vector<std::string> expected = {"Login", "SetPublicKey", "SetSignatureKey", "Login"};
        EXPECT_EQ(master.calls, expected);
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(completed[0].code, 2);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Updating Keys on Login"), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "MC.Login.WrongKey"), 0);
}

TEST_F(MasterLoginClientTest, SecondMismatchGivesCode9AndBothChecksums)
{
    master.logins = {Answer(2, 0), Answer(2, 777)};
    const auto completed = Run();
    const std::vector<std::string> expected = {"Login", "SetPublicKey", "SetSignatureKey", "Login"};
    EXPECT_EQ(master.calls, expected);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].code, 9);
    EXPECT_EQ(completed[0].keepAliveServerHost, "127.0.0.1");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! MC.Login.WrongKey SH=777 MH=" + std::to_string(Own())), 1);
}

TEST_F(MasterLoginClientTest, FailedRepeatedUploadPassesTheAnswerOn)
{
    master.logins = {Answer(2, 1)};
    master.keyAnswers = {{0, L"NO"}};
    const auto completed = Run();
    const std::vector<std::string> expected = {"Login", "SetPublicKey"};
    EXPECT_EQ(master.calls, expected);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].code, 2);
}

TEST_F(MasterLoginClientTest, AnswerWithoutMasterIDCompletesWithoutKeyCheck)
{
    master.logins = {Answer(2, 0, 0)};
    const auto completed = Run();
    EXPECT_EQ(master.calls, std::vector<std::string>{"Login"});
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].code, 2);
    EXPECT_TRUE(master.recordedIDs.empty());
}

TEST_F(MasterLoginClientTest, SettingsOfTheAnswerAreAppliedOnlyOnSuccess)
{
    LoginUserResponse answer = Answer(2, 0, 0);
    answer.masterServerName = L"master.example";
    answer.udpPingDestination1 = L"ping1.example";
    answer.udpPingDestination2 = L"ping2.example";
    answer.demoAvailable = 3;
    const auto& settings = *world.settings;
    const std::wstring gateway = settings.GetString(L"Gatewayname");

    for (int32_t code : {3, 10, 7}) {
        SCOPED_TRACE(code);
        master = ScriptedMaster();
        LoginUserResponse failed = answer;
        failed.code = code;
        master.logins = {failed};
        const auto completed = Run();
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(completed[0].code, code);
        EXPECT_EQ(master.calls, std::vector<std::string>{"Login"});
        EXPECT_EQ(settings.GetString(L"UDPPingdestination1"), L"");
        EXPECT_EQ(settings.GetInt(L"Demo_Available"), 0);
    }

    master.logins = {answer};
    Run();
    EXPECT_EQ(settings.GetString(L"Gatewayname"), gateway) << "a server name without a custom server";
    EXPECT_EQ(settings.GetString(L"UDPPingdestination1"), L"ping1.example");
    EXPECT_EQ(settings.GetString(L"UDPPingdestination2"), L"ping2.example");
    EXPECT_EQ(settings.GetInt(L"Demo_Available"), 3);

    world.settings->SetProperty(L"Uses_CustomServer", true, false, rdhelper::ChangedByLogic);
    master.logins = {answer};
    Run();
    EXPECT_EQ(settings.GetString(L"Gatewayname"), L"master.example");

    // Empty values leave what is there.
    master.logins = {Answer(2, 0, 0)};
    Run();
    EXPECT_EQ(settings.GetString(L"Gatewayname"), L"master.example");
    EXPECT_EQ(settings.GetString(L"UDPPingdestination1"), L"ping1.example");
    EXPECT_EQ(settings.GetInt(L"Demo_Available"), 3);
}

// The program's own path to the fake master, which answers every login with checksum 0.
TEST_F(MasterLoginClientTest, AgainstTheFakeMaster)
{
    world.SetClientID(kMasterClientID);
    world.master.AddMachine(kMasterClientID, rdtest::MasterTestSetup::kClientIC);
    world.master.SetRouter("127.0.0.1:5938");
    rdhelper::CEncryption::SetMasterKeysChanged(true);
    rdtest::Answers<LoginUserResponse> answers;
    MasterLoginClient::StartMasterLogin(answers.Callback(), std::nullopt);
    ASSERT_TRUE(answers.WaitForFirst());
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    MasterLoginClient::Connector::SetLoginUserCommandBuilder(nullptr);

    EXPECT_EQ(answers.Count(), 1u);
    EXPECT_EQ(answers.First().code, 9);
    EXPECT_FALSE(rdhelper::CEncryption::GetMasterKeysChanged());
    std::vector<std::string> functions;
    for (const auto& request : world.master.Requests()) {
        EXPECT_FALSE(request.encrypted);
        functions.push_back(request.Param("f"));
        if (functions.back() == "SetPublicKey") {
            EXPECT_EQ(request.binary, std::string(reinterpret_cast<const char*>(rdtest::MasterTestSetup::OwnBlob(0).data()),
                                                  rdhelper::CEncryption::PublicKeyBlobSize));
        }
    }
    const std::vector<std::string> expected = {"SetPublicKey", "SetSignatureKey", "Login",
                                               "SetPublicKey", "SetSignatureKey", "Login"};
    EXPECT_EQ(functions, expected);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "MC.Login.WrongKey SH=0 MH=" + std::to_string(Own())), 1);
}

} // namespace

namespace {

TEST(MasterKeysChanged, NewKeyPairsMarkTheKeysForUpload)
{
    rdhelper::CEncryption::SetMasterKeysChanged(false);
    rdhelper::CEncryption::GeneratePrivateKeys();
    EXPECT_TRUE(rdhelper::CEncryption::GetMasterKeysChanged());
    rdhelper::CEncryption::SetMasterKeysChanged(false);
}

} // namespace
