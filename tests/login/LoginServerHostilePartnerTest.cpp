// What a hostile controlling partner can make the incoming login hold or write: log lines per
// command it sends, and its own texts in the log.
#include "login/CLoginServer.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "session/CConnectParam.h"
#include "core/LogRepeatLimiter.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/ISessionManager.h"
#include "login/LoginProtocol.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LoginAnswerLink.h"
#include "support/TestControllingPeer.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace loginserverhostilepartnertest {
namespace {

using rdhelper::BCommand;
using rdshared::CConnectParam;
using rdshared::CLoginServer;
using rdshared::CPseudoSocket;
namespace keys = rdclientbase::ClientSettingsKeys;
namespace login = rdshared::login;

class SessionManager : public rdshared::ISessionManager {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    bool CreateSession(std::shared_ptr<CPseudoSocket>, std::shared_ptr<CConnectParam>) override { return true; }
    std::shared_ptr<CConnectParam> GetMeetingConnectParam() override { return {}; }
};

class LoginServerHostilePartnerTest : public testing::Test {
protected:
    LoginServerHostilePartnerTest()
    {
        rdhelper::SetModuleType(1);
        settings->SetValue(L"Version", std::wstring(L"15.0.1"), true, rdhelper::ChangedByUser);
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    ~LoginServerHostilePartnerTest() override
    {
        for (const uint32_t id : {kId, kId + 1})
            if (const auto socket = CPseudoSocket::Find(id))
                socket->Close(false);
        if (server)
            server->Stop();
        server.reset();
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
    }

    // An incoming meeting connection without a password from partner `partnerID`.
    void Start(uint32_t partnerID = 123456789)
    {
        link->Pair(kId, kId + 1);
        peer = std::make_unique<rdtest::TestControllingPeer>(kId + 1);
        server = CLoginServer::Create(manager);
        BCommand incoming(login::IpcIncomingConnection, login::IpcClassSession);
        incoming.SetParamU32(1, partnerID);
        incoming.SetParamBool(14, true);
        server->ConnectionIncoming(incoming, kId);
        ASSERT_EQ(peer->Greeting(), login::GreetingOk);
    }

    std::size_t LinesWith(const std::string& text) const
    {
        const auto lines = log.Lines();
        return std::size_t(std::count_if(lines.begin(), lines.end(),
                                         [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    static constexpr uint32_t kId = 7900;
    rdtest::LogCapture log;
    std::shared_ptr<rdtest::LoginAnswerLink> link = std::make_shared<rdtest::LoginAnswerLink>(0);
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<SessionManager> manager = std::make_shared<SessionManager>();
    std::shared_ptr<CLoginServer> server;
    std::unique_ptr<rdtest::TestControllingPeer> peer;
};

TEST_F(LoginServerHostilePartnerTest, CommandsBeforeTheConnectionModeCostAFewLogLinesAndOneSummary)
{
    Start();
    ASSERT_TRUE(peer->Information(CConnectParam::ModeMeeting));
    ASSERT_EQ(peer->Verdict(), 1);
    constexpr int kSkipped = 200;
    for (int i = 0; i < kSkipped; ++i) {
        BCommand other(login::CmdInfo, BCommand::ClassSession);
        ASSERT_TRUE(peer->SendAuthenticate(other));
        BCommand modeless(login::CmdConnectionMode, BCommand::ClassSession);
        ASSERT_TRUE(peer->SendAuthenticate(modeless));
    }
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeMeeting));
    ASSERT_TRUE(rdtest::Eventually([&] { return server->Succeeded(); }));
    server->Stop();
    EXPECT_EQ(LinesWith("expected RDCmdConnectionMode, received"), rdhelper::LogRepeatLimiter::kLinesPerWindow);
    EXPECT_EQ(LinesWith("RDCmdConnectionMode: RDCmdConnectionMode_Mode missing"),
              rdhelper::LogRepeatLimiter::kLinesPerWindow);
    EXPECT_EQ(LinesWith("repeated " + std::to_string(kSkipped - rdhelper::LogRepeatLimiter::kLinesPerWindow) +
                        " more times"),
              2u);
}

// A meeting without a password lets its partner in without a challenge; the partner does not make
// the session another kind by asking for another mode afterwards.
TEST_F(LoginServerHostilePartnerTest, AMeetingPartnerGetsNoOtherModeAfterItsLogin)
{
    Start();
    ASSERT_TRUE(peer->Information(CConnectParam::ModeMeeting));
    ASSERT_EQ(peer->Verdict(), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return server->Succeeded() || LinesWith("partner authenticated for mode 9 asks for mode 1") == 1; }));
    server->Stop();
    EXPECT_FALSE(server->Succeeded());
    EXPECT_EQ(link->CountSent(CLoginServer::IpcClassMeeting, CLoginServer::IpcMeetingHandOver), 0);
}

TEST_F(LoginServerHostilePartnerTest, PartnerNameInTheRefusalLogForgesNoLineAndIsCut)
{
    settings->SetValue(keys::kBlacklist, std::vector<std::wstring>{L"123456789"}, true, rdhelper::ChangedByUser);
    Start();
    const std::wstring forged = L"x)\n2026/12/19 15:00:00.000  4242  4242 G!!   Login: forged line\r";
    const std::wstring name = forged + std::wstring(100000, L'n');
    peer->editInfo = [&](BCommand& info) { info.SetParamString(4, name); };
    ASSERT_TRUE(peer->Information(1));
    ASSERT_TRUE(rdtest::Eventually([&] { return LinesWith("Login.CheckIfConnectionIsAllowed: Partner") == 1; }));
    server->Stop();
    EXPECT_EQ(LinesWith("forged line"), 1u);
    for (const std::string& line : log.Lines()) {
        EXPECT_NE(line.rfind("2026/12/19 15:00:00.000", 0), 0u) << line.substr(0, 80);
        EXPECT_LT(line.size(), 4096u);
    }
}

TEST_F(LoginServerHostilePartnerTest, UnknownGreetingIsLoggedOnItsOwnLine)
{
    link->Pair(kId, kId + 1);
    peer = std::make_unique<rdtest::TestControllingPeer>(kId + 1);
    peer->greeting = std::string("\nforged 1.2\n", login::GreetingLength);
    server = CLoginServer::Create(manager);
    BCommand incoming(login::IpcIncomingConnection, login::IpcClassSession);
    incoming.SetParamBool(14, true);
    server->ConnectionIncoming(incoming, kId);
    ASSERT_EQ(peer->Greeting(), login::GreetingOk);
    ASSERT_TRUE(rdtest::Eventually([&] { return LinesWith("version unknown") == 1; }));
    server->Stop();
    for (const std::string& line : log.Lines())
        EXPECT_NE(line.rfind("forged", 0), 0u) << line.substr(0, 80);
}

} // namespace
} // namespace loginserverhostilepartnertest
