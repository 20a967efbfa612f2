// What a hostile incoming partner can make the controlling login write or spend before it has
// logged in: log lines per command it sends, its own texts in the log, and proofs of the password
// (each after a rejection reading the password again) for as long as it keeps asking.
#include "gui/client/CLoginClient.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/ModuleType.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "login/CLogin.h"
#include "session/CPseudoSocket.h"
#include "session/ISessionManager.h"
#include "login/LoginProtocol.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPairLink.h"
#include "support/ScriptedLoginPartner.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

namespace loginclienthostilepartnertest {
namespace {

using rdgui::CLoginClient;
using rdhelper::BCommand;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
namespace login = rdshared::login;

class NoSessions : public rdshared::ISessionManager {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    bool CreateSession(std::shared_ptr<CPseudoSocket>, std::shared_ptr<CConnectParam>) override { return true; }
    std::shared_ptr<CConnectParam> GetMeetingConnectParam() override { return {}; }
};

using Partner = rdtest::ScriptedLoginPartner;

// The controlling process's settings and the link its pseudo sockets take, in each test.
class LoginClientHostilePartner : public ::testing::Test {
protected:
    LoginClientHostilePartner()
    {
        rdhelper::SetModuleType(1);
        const auto settings = std::make_shared<rdtest::TestUserSettings>();
        settings->SetValue(L"Version", std::wstring(L"15.0.1"), true, rdhelper::ChangedByUser);
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    ~LoginClientHostilePartner() override
    {
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // What the controlling login starts with: remote control in the session of that ID.
    static std::shared_ptr<CConnectParam> RemoteControlParams(uint32_t sessionId)
    {
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = sessionId;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        return params;
    }

    const std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
};

TEST_F(LoginClientHostilePartner, FloodsBeforeTheLoginCostAFewLogLinesAndABoundedNumberOfProofs)
{
    rdtest::LogCapture log;
    constexpr uint32_t kIncoming = 9700, kControlling = 9701;
    link->Pair(kIncoming, kControlling);
    {
        const auto manager = std::make_shared<NoSessions>();
        const auto params = RemoteControlParams(kControlling);
        std::atomic<int> asked{0};
        const auto client = CLoginClient::Create(manager, params, L"pw", [&](const std::wstring&) {
            ++asked;
            return std::optional<std::wstring>(L"pw");
        });
        Partner peer(kIncoming);
        client->Start();
        ASSERT_TRUE(peer.Open());

        constexpr int kFlood = 300;
        const std::wstring forged = L"x\n2026/12/19 15:00:00.000  4242  4242 G!!   forged line\r";
        for (int i = 0; i < kFlood; ++i) {
            BCommand other(login::CmdConnectionMode, BCommand::ClassSession);
            ASSERT_TRUE(peer.Send(other));
            BCommand notice(login::CmdPartnerNotice, BCommand::ClassSession);
            notice.SetParamString(2, forged + std::wstring(10000, L'n'));
            ASSERT_TRUE(peer.Send(notice));
        }
        // Every challenge says the last password was wrong, and the partner never stops asking.
        for (int i = 0; i < kFlood; ++i) {
            BCommand challenge(login::CmdAuthenticate, BCommand::ClassSession);
            challenge.SetParam(0, "challenge", 9);
            challenge.SetParamU32(3, 4);
            ASSERT_TRUE(peer.Send(challenge));
        }
        BCommand refusal(login::CmdAuthenticate, BCommand::ClassSession);
        refusal.SetParamU32(4, 3);
        ASSERT_TRUE(peer.Send(refusal));
        client->Wait();

        EXPECT_FALSE(client->Succeeded());
        EXPECT_EQ(asked.load(), int(CLoginClient::kMaxProofsPerLogin));
        EXPECT_EQ(client->GetRefusalReason(), 0u) << "the login ended before the partner's refusal";
        client->CloseAfterFailure();
    }
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "expected RDCmdAuthenticate, received"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    EXPECT_EQ(rdtest::CountContaining(lines, "AuthenticateClientShowMessageBox"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    EXPECT_EQ(rdtest::CountContaining(lines, "more than 64 proofs"), 1);
    for (const std::string& line : lines) {
        EXPECT_NE(line.rfind("2026/12/19 15:00:00.000", 0), 0u) << line.substr(0, 80);
        EXPECT_LT(line.size(), 4096u);
    }
}

// A partner that restarts itself again and again makes the login start over only a bounded number
// of times; a stop during the wait before a restart ends the login.
TEST_F(LoginClientHostilePartner, RestartsWithoutEndAreGivenUp)
{
    rdtest::LogCapture log;
    const auto manager = std::make_shared<NoSessions>();
    const auto restart = [] {
        BCommand command(login::CmdAuthenticate, BCommand::ClassSession);
        command.SetParamU8(9, 1);  // the partner restarts itself with raised rights
        return command;
    };
    {
        constexpr uint32_t kIncoming = 9710, kControlling = 9711;
        link->Pair(kIncoming, kControlling);
        const auto params = RemoteControlParams(kControlling);
        const auto client = CLoginClient::Create(manager, params, L"pw");
        client->SetRestartSleepForTesting([](uint32_t) {});
        Partner peer(kIncoming);
        client->Start();
        // The last restart is one too many.
        for (uint32_t i = 0; i <= CLoginClient::kMaxRestarts; ++i) {
            ASSERT_TRUE(peer.Open()) << i;
            BCommand again = restart();
            ASSERT_TRUE(peer.Send(again));
        }
        ASSERT_TRUE(rdtest::Eventually([&] { return client->GetLastStatus() == L"IDS_CONNECT_PROTOCOL_ERROR"; }));
        client->Wait();
        EXPECT_FALSE(client->Succeeded());
        client->CloseAfterFailure();
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "restarted more than 8 times"), 1);
    {
        constexpr uint32_t kIncoming = 9712, kControlling = 9713;
        link->Pair(kIncoming, kControlling);
        const auto params = RemoteControlParams(kControlling);
        const auto client = CLoginClient::Create(manager, params, L"pw");
        Partner peer(kIncoming);
        client->Start();
        ASSERT_TRUE(peer.Open());
        BCommand again = restart();
        ASSERT_TRUE(peer.Send(again));
        ASSERT_TRUE(rdtest::Eventually([&] { return client->GetLastStatus() == L"IDS_RESTART_ELEVATED"; }));
        client->Stop();
        client->Wait();  // woken by the stop, not after the delay
        EXPECT_FALSE(client->Succeeded());
        client->CloseAfterFailure();
    }
}

} // namespace
} // namespace loginclienthostilepartnertest
