// The controlling side's login against the incoming side's real login over a pair of pseudo
// sockets: the right session password logs in by SRP, sends the connection mode, hands the session
// over to the network side and to a session whose remote desktop then takes the partner's screen
// commands; a wrong one is rejected after the partner's attempts, and the next login is refused with
// the partner's reason and the seconds of its block.
#include "gui/client/CLoginClient.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "gui/CClient.h"
#include "gui/CRemoteDesktop.h"
#include "gui/client/ClientSessionManager.h"
#include "platform/DisplayPower.h"
#include "platform/MonotonicClock.h"
#include "session/BlockInformation.h"
#include "session/CConnectParam.h"
#include "session/CLoginServer.h"
#include "session/CPseudoSocket.h"
#include "session/CScreenUpdateDecompressor.h"
#include "session/CSRPPasswordHelper.h"
#include "session/ClientSettingsKeys.h"
#include "session/ISessionManager.h"
#include "session/LoginProtocol.h"
#include "settings/UserSettingsKeys.h"
#include "support/BlockStoreLink.h"
#include "support/Eventually.h"
#include "support/LoginAnswerLink.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

namespace cloginclienttest {
namespace {

using rdgui::CLoginClient;
using rdhelper::BCommand;
using rdshared::CConnectParam;
using rdshared::CLoginServer;
namespace keys = rdclientbase::ClientSettingsKeys;
namespace login = rdshared::login;

constexpr uint32_t kPartnerID = 987654321;
const std::wstring kSessionPassword = L"s3ss10n-pw";

// The incoming side's manager: the meeting hand-over needs none of it.
class IncomingManager : public rdshared::ISessionManager {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    bool CreateSession(std::shared_ptr<rdshared::CPseudoSocket>, std::shared_ptr<CConnectParam>) override
    {
        return true;
    }
    std::shared_ptr<CConnectParam> GetMeetingConnectParam() override { return {}; }
};

using ServiceLink = rdtest::BlockStoreLink;

class NoDisplay : public rdplatform::DisplayPower {
public:
    bool ReportUserActivity() override { return true; }
    bool SwitchDisplayOn() override { return true; }
};

class LoginClientTest : public testing::Test {
protected:
    LoginClientTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::InterProcessSharedInstance.Set(link);
        Set(L"Version", std::wstring(L"15.0.1"));
        Set(keys::kClientIdOfSession, int32_t(321));
        Set(keys::kSecurity_Security_Limit_Authentication_Level, int32_t(CLoginServer::AccessPassword));
        Set(rdshared::UserSettingsKeys::SessionPasswordData,
            rdclientbase::CSRPPasswordHelper::StorePassword(kSessionPassword, *settings));
        rdshared::UserSettingsInstance.Set(settings);
        rdplatform::DisplayPower::SetForTesting(display);
        CLoginServer::SetConsoleSeatFile((folder.Path() / "seat0").string());
    }
    ~LoginClientTest() override
    {
        End();
        sessions->StopAll();
        CLoginServer::SetConsoleSeatFile({});
        rdplatform::DisplayPower::SetForTesting({});
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
    }

    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    }

    // One login of the controlling side with `password`, against a fresh incoming login; returns
    // once the controlling login has ended.
    void Login(const std::wstring& password, CLoginClient::PasswordSource retry = {})
    {
        End();
        incomingId = nextId;
        controllingId = nextId + 1;
        nextId += 2;
        link->Pair(incomingId, controllingId);
        // The controlling login (and with it its socket) first: the pair link drops what is
        // sent to a socket that does not exist yet, and the incoming side greets at once.
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = controllingId;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        client = CLoginClient::Create(sessions, params, password, std::move(retry));
        BCommand incoming(login::IpcIncomingConnection, login::IpcClassSession);
        incoming.SetParamU32(1, kPartnerID);
        server = CLoginServer::Create(incomingManager);
        server->ConnectionIncoming(incoming, incomingId);
        client->Start();
        client->Wait();
    }
    void End()
    {
        if (server) {
            if (const auto socket = server->GetSocket())
                socket->Close(false);
            server->Stop();
            server.reset();
        }
        if (client) {
            if (!client->Succeeded())
                client->CloseAfterFailure();
            client.reset();
        }
    }
    int CountSentFor(uint8_t commandClass, uint8_t type, uint32_t session) const
    {
        int count = 0;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetParamU8(BCommand::ParamCommandClass).value == commandClass &&
                sent.command.GetType() == type && sent.command.GetParamU32(252).value == session)
                ++count;
        return count;
    }
    // The partner's commands of a type that reached the incoming side's socket.
    int CountPartnerTraffic(uint8_t type, uint32_t fromSession) const
    {
        int count = 0;
        for (const auto& sent : link->PartnerTraffic())
            if (sent.command.GetType() == type && sent.command.GetParamU32(252).value == fromSession)
                ++count;
        return count;
    }

    rdplatform::ScopedManualClock clock{7000000};
    rdtest::ScratchFolder folder;
    std::shared_ptr<ServiceLink> link = std::make_shared<ServiceLink>(0);
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<IncomingManager> incomingManager = std::make_shared<IncomingManager>();
    std::shared_ptr<rdgui::ClientSessionManager> sessions = std::make_shared<rdgui::ClientSessionManager>();
    std::shared_ptr<NoDisplay> display = std::make_shared<NoDisplay>();
    std::shared_ptr<CLoginServer> server;
    std::shared_ptr<CLoginClient> client;
    uint32_t nextId = 9100;
    uint32_t incomingId = 0;
    uint32_t controllingId = 0;
};

TEST_F(LoginClientTest, TheSessionPasswordLogsInAndTheSessionTakesThePartnersScreen)
{
    Login(kSessionPassword);
    ASSERT_TRUE(client->Succeeded()) << rdhelper::WStringToUtf8(client->GetLastStatus());
    EXPECT_EQ(client->GetLastStatus(), L"IDS_STATUS_AUTHENTICATED");
    EXPECT_EQ(client->GetRefusalReason(), 0u);
    // Greeting, information, the digest and one SRP exchange for the session password.
    EXPECT_EQ(CountPartnerTraffic(login::CmdNegotiateVersion, controllingId), 1);
    EXPECT_EQ(CountPartnerTraffic(login::CmdInfo, controllingId), 1);
    EXPECT_GE(CountPartnerTraffic(login::CmdAuthenticate, controllingId), 3);
    EXPECT_EQ(CountPartnerTraffic(login::CmdConnectionMode, controllingId), 1);
    // The incoming side read the mode and handed its end over.
    ASSERT_TRUE(rdtest::Eventually([&] { return server->Succeeded(); }));
    EXPECT_EQ(server->GetConnectParam()->GetConnectionMode(), CConnectParam::ModeRemoteControl);

    // The network side has the session, with its mode; nothing ends it.
    ASSERT_EQ(CountSentFor(login::IpcClassSession, CLoginClient::IpcHandOver, controllingId), 1);
    for (const auto& sent : link->SentCommands())
        if (sent.command.GetType() == CLoginClient::IpcHandOver && sent.command.GetParamU32(252).value == controllingId) {
            EXPECT_EQ(sent.destinationMask, login::DestinationService);
            EXPECT_EQ(sent.command.GetParamU32(2).value, CConnectParam::ModeRemoteControl);
        }
    EXPECT_EQ(CountSentFor(login::IpcClassSession, login::IpcTerminate, controllingId), 0);

    // The session object tells the partner about this side, then decodes the partner's screen.
    const auto session = sessions->FindSession(controllingId);
    ASSERT_TRUE(session);
    EXPECT_EQ(sessions->CountScreenSessions(), 1u);
    ASSERT_TRUE(rdtest::Eventually([&] { return CountPartnerTraffic(rdgui::CClient::kTypeInfo, controllingId) == 1; }));
    BCommand screen(rdgui::CRemoteDesktop::kTypeDisplayParams, BCommand::ClassSession);
    screen.SetParamU32(rdgui::CRemoteDesktop::kParamWidth, 64);
    screen.SetParamU32(rdgui::CRemoteDesktop::kParamHeight, 32);
    screen.SetParamU32(rdgui::CRemoteDesktop::kParamBitsPerPixel, 32);
    screen.SetParamInt32(rdgui::CRemoteDesktop::kParamTileSize, 16);
    ASSERT_TRUE(server->GetSocket()->Send(screen, rdshared::CPseudoSocket::SendClassSession,
                                          rdshared::CPseudoSocket::DestinationService, {}, 0));
    // The remote desktop belongs to the session's thread: its reply to a frame's end says when the
    // parameters before it were applied.
    BCommand frameEnd(rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    frameEnd.SetParamU32(rdshared::CScreenUpdateDecompressor::kParamAcknowledge, 1);
    ASSERT_TRUE(server->GetSocket()->Send(frameEnd, rdshared::CPseudoSocket::SendClassSession,
                                          rdshared::CPseudoSocket::DestinationService, {}, 0));
    ASSERT_TRUE(rdtest::Eventually([&] {
        return CountPartnerTraffic(rdshared::CScreenUpdateDecompressor::kTypeUpdateReply, controllingId) == 1;
    }));
    ASSERT_TRUE(session->GetRemoteDesktop()->GetBitmap());
    EXPECT_EQ(session->GetRemoteDesktop()->GetBitmap()->GetWidth(), 64u);
}

TEST_F(LoginClientTest, AWrongPasswordIsRejectedAndTheNextLoginIsRefusedWithThePartnersReason)
{
    // Each rejection asks for a new password; the same wrong one comes every time.
    std::atomic<int> asked{0};
    std::wstring retryKey;
    Login(L"wrong", [&](const std::wstring& key) {
        ++asked;
        retryKey = key;
        return std::optional<std::wstring>(L"wrong");
    });
    EXPECT_FALSE(client->Succeeded());
    EXPECT_EQ(asked.load(), 4) << "five attempts in all";
    EXPECT_EQ(retryKey, L"IDS_AUTH_RETRY");
    EXPECT_EQ(client->GetRefusalReason(), 0u);
    EXPECT_EQ(client->GetLastStatus(), L"IDS_STATUS_AUTHENTICATIONFAILED");
    // A failed controlling login ends its session on the network side, and hands nothing over.
    EXPECT_EQ(CountSentFor(login::IpcClassSession, login::IpcTerminate, controllingId), 1);
    EXPECT_EQ(CountSentFor(login::IpcClassSession, CLoginClient::IpcHandOver, controllingId), 0);
    EXPECT_FALSE(sessions->FindSession(controllingId));
    End();

    // Blocked for 30 seconds: even the right password is refused, with the seconds left.
    clock.Advance(10000);
    Login(kSessionPassword);
    EXPECT_FALSE(client->Succeeded());
    EXPECT_EQ(client->GetRefusalReason(), CLoginServer::RefusedNotAccepted);
    EXPECT_EQ(client->GetRefusalDetail(), 20u);
    EXPECT_EQ(client->GetLastStatus(), L"IDS_STATUS_AUTHENTICATIONFAILED");
    EXPECT_EQ(CountSentFor(login::IpcClassSession, login::IpcTerminate, controllingId), 1);
    End();

    // Once the block has passed the session password gets in again.
    clock.Advance(20000);
    Login(kSessionPassword);
    EXPECT_TRUE(client->Succeeded());
}

TEST_F(LoginClientTest, WithoutANewPasswordTheFirstRejectionEndsTheLogin)
{
    Login(L"wrong");
    EXPECT_FALSE(client->Succeeded());
    EXPECT_EQ(CountPartnerTraffic(login::CmdConnectionMode, controllingId), 0);
    EXPECT_EQ(CountSentFor(login::IpcClassSession, login::IpcTerminate, controllingId), 1);
}

} // namespace
} // namespace cloginclienttest
