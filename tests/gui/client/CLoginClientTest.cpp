// The controlling side's login. Against the incoming side's real login over a pair of pseudo
// sockets: it asks the network side for the connection, the right session password logs in by SRP,
// sends the connection mode, hands the session over to the network side and to a session whose
// remote desktop then takes the partner's screen commands; a wrong one is rejected after the
// partner's attempts, and the next login is refused with the partner's reason and the seconds of its
// block. Against a scripted partner: the online wait, the connect answer and its failures, the
// connection announcement, the parked login, the VPN check, the recording consent, the elevated
// restart and the events.
#include "gui/client/CLoginClient.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/client/CInstantSupportInfoWindow.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/FakeDialogViews.h"

#include "core/BCommand.h"
#include "core/LocalAddress.h"
#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "gui/client/CClient.h"
#include "gui/client/CRemoteDesktop.h"
#include "ui/remote/CRemoteDesktopPanelView.h"
#include "gui/client/ClientSessionManager.h"
#include "platform/DisplayPower.h"
#include "platform/MonotonicClock.h"
#include "login/BlockInformation.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "login/CLoginServer.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "session/CSRPPasswordHelper.h"
#include "session/MeetingAccessControl.h"
#include "session/ClientSettingsKeys.h"
#include "session/ISessionManager.h"
#include "login/LoginProtocol.h"
#include "settings/UserSettingsKeys.h"
#include "support/BlockStoreLink.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LoginAnswerLink.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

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
        Set(keys::kIs_Logged_In, true);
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

    // One login of the controlling side with `password`, against a fresh incoming login that the
    // fake network side starts when it answers the connect request; returns once the controlling
    // login has ended.
    void Login(const std::wstring& password, CLoginClient::PasswordSource retry = {})
    {
        End();
        auto params = std::make_shared<CConnectParam>();
        params->PartnerText = std::to_wstring(kPartnerID);
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        client = CLoginClient::Create(sessions, params, password, std::move(retry));
        ASSERT_TRUE(client->Connect({}));
        ASSERT_TRUE(link->WaitForRequest(CLoginClient::IpcConnect));
        controllingId = params->SessionID;
        incomingId = nextId++;
        link->Pair(incomingId, controllingId);
        BCommand incoming(login::IpcIncomingConnection, login::IpcClassSession);
        incoming.SetParamU32(1, kPartnerID);
        server = CLoginServer::Create(incomingManager);
        server->ConnectionIncoming(incoming, incomingId);
        BCommand success(CLoginClient::IpcConnect, login::IpcClassSession);
        success.SetParamString(8, CLoginClient::kConnectSuccess);
        success.SetParamU32(36, kPartnerID);
        ASSERT_TRUE(link->Answer(CLoginClient::IpcConnect, success));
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
    // The session's remote desktop draws into a panel, as the start-up registers them.
    rdgui::RemoteDesktopPanelMacFactory::Register();
    struct Unregister {
        ~Unregister() { rdgui::RemoteDesktopPanelFactoryInstance.Reset(); }
    } unregister;
    Login(kSessionPassword);
    ASSERT_TRUE(client->Succeeded()) << rdhelper::WStringToUtf8(client->GetLastStatus());
    EXPECT_TRUE(client->IsHandedOver());
    EXPECT_EQ(client->GetLastStatus(), L"IDS_STATUS_AUTHENTICATED");
    EXPECT_EQ(client->GetConnectParam()->PartnerID, kPartnerID) << "the answer's partner client ID";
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
            EXPECT_EQ(sent.command.GetParamU8(14).length, 1u);
            EXPECT_EQ(sent.command.GetParamU8(14).value, 1) << "a partner in meetings moves the session onto streams";
        }
    EXPECT_TRUE(client->GetConnectParam()->PartnerUsesRegisteredStreams.load());
    EXPECT_EQ(CountSentFor(login::IpcClassSession, login::IpcTerminate, controllingId), 0);

    // The session object tells the partner about this side, then decodes the partner's screen.
    const auto session = sessions->GetClientBySessionID(controllingId);
    ASSERT_TRUE(session);
    EXPECT_EQ(sessions->CountScreenSessions(), 1u);
    ASSERT_TRUE(rdtest::Eventually([&] { return CountPartnerTraffic(rdgui::CClient::kTypeInfo, controllingId) == 1; }));
    // The session takes screen commands only from a partner its Info named.
    BCommand info(rdgui::CClient::kTypeInfo, BCommand::ClassSession);
    ASSERT_TRUE(server->GetSocket()->Send(info, rdshared::CPseudoSocket::SendClassSession,
                                          rdshared::CPseudoSocket::DestinationService, {}, 0));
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
    EXPECT_EQ(session->GetRemoteDesktop()->GetRemoteBitmapSize(), CSize(64, 32));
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
    // The fifth refusal names the block it starts and its seconds.
    EXPECT_EQ(client->GetRefusalReason(), CLoginServer::RefusedNotAccepted);
    EXPECT_EQ(client->GetRefusalDetail(), 30u);
    EXPECT_EQ(client->GetLastStatus(), L"IDS_STATUS_AUTHENTICATION_BLOCKED");
    // A failed controlling login ends its session on the network side, and hands nothing over.
    EXPECT_EQ(CountSentFor(login::IpcClassSession, login::IpcTerminate, controllingId), 1);
    EXPECT_EQ(CountSentFor(login::IpcClassSession, CLoginClient::IpcHandOver, controllingId), 0);
    EXPECT_FALSE(sessions->GetClientBySessionID(controllingId));
    End();

    // Blocked for 30 seconds: even the right password is refused, with the seconds left.
    clock.Advance(10000);
    Login(kSessionPassword);
    EXPECT_FALSE(client->Succeeded());
    EXPECT_EQ(client->GetRefusalReason(), CLoginServer::RefusedNotAccepted);
    EXPECT_EQ(client->GetRefusalDetail(), 20u);
    EXPECT_EQ(client->GetLastStatus(), L"IDS_STATUS_AUTHENTICATION_BLOCKED");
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

// The partner's end of the session, played command by command.
class ScriptedPartner {
public:
    explicit ScriptedPartner(uint32_t sessionId) : m_socket(rdshared::CPseudoSocket::GetOrCreate(sessionId)) {}
    ~ScriptedPartner() { m_socket->Close(false); }
    bool Send(BCommand& command)
    {
        return m_socket->Send(command, rdshared::CPseudoSocket::SendClassSession,
                              rdshared::CPseudoSocket::DestinationService, {}, 0);
    }
    std::shared_ptr<BCommand> Read()
    {
        std::shared_ptr<BCommand> command;
        return m_socket->ReceiveWithin(command, std::chrono::seconds(20)) == rdshared::CGeneralSocket::Received ? command
                                                                                                         : nullptr;
    }
    // The greeting of a partner of that version; true once the login answered it.
    bool Greet(int major, int minor)
    {
        BCommand greeting(login::CmdNegotiateVersion, BCommand::ClassSession);
        const std::string text = login::FormatVersionGreeting(major, minor);
        greeting.SetParam(1, text.data(), int32_t(login::GreetingLength));
        return Send(greeting) && Read();
    }
    // Reads the login's information command and answers with one that may ask for consent to its
    // recording.
    bool ExchangeInformation(bool records)
    {
        const auto info = Read();
        if (!info || info->GetType() != login::CmdInfo)
            return false;
        BCommand answer(login::CmdInfo, BCommand::ClassSession);
        answer.SetParamBool(9, true);
        if (records)
            answer.SetParamBool(22, true);
        return Send(answer);
    }
    bool Verdict(uint8_t param, uint32_t value)
    {
        BCommand verdict(login::CmdAuthenticate, BCommand::ClassSession);
        // 9 (restart) and 15 (restart refused) are flags.
        if (param == 9 || param == 15)
            verdict.SetParamU8(param, 1);
        else
            verdict.SetParamU32(param, value);
        return Send(verdict);
    }
    // A partner of this side's version lets the login in: its greeting, its information (asking
    // for consent to its recording where `records`) and the authentication's verdict.
    void LetsIn(bool records)
    {
        ASSERT_TRUE(Greet(login::ProtocolMajor, login::ProtocolMinor));
        ASSERT_TRUE(ExchangeInformation(records));
        ASSERT_TRUE(Verdict(2, 1));
    }

private:
    std::shared_ptr<rdshared::CPseudoSocket> m_socket;
};

class EventRecorder : public rdshared::IEventHandler {
public:
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override
    {
        std::lock_guard lock(m_lock);
        events.emplace_back(type, properties);
    }
    std::vector<std::pair<rdshared::eEventType, std::shared_ptr<rdshared::CEventProperties>>> Of(
        rdshared::eEventType type)
    {
        std::lock_guard lock(m_lock);
        std::vector<std::pair<rdshared::eEventType, std::shared_ptr<rdshared::CEventProperties>>> found;
        for (const auto& event : events)
            if (event.first == type)
                found.push_back(event);
        return found;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<rdshared::eEventType, std::shared_ptr<rdshared::CEventProperties>>> events;
};

// A login whose network side and partner the test plays.
class LoginClientRunTest : public testing::Test {
protected:
    LoginClientRunTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::InterProcessSharedInstance.Set(link);
        Set(L"Version", std::wstring(L"15.0.1"));
        Set(keys::kClientIdOfSession, int32_t(321));
        Set(keys::kIs_Logged_In, true);
        rdshared::UserSettingsInstance.Set(settings);
        hub->RegisterEvent(rdshared::EVENT_OUTGOING_SESSION_AUTHENTICATED, events);
        hub->RegisterEvent(rdshared::EVENT_SESSION_TERMINATE, events);
    }
    ~LoginClientRunTest() override
    {
        if (client)
            client->CloseAfterFailure();
        client.reset();
        sessions->StopAll();
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
    }
    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    }

    std::shared_ptr<CConnectParam> Params(const std::wstring& partner, uint32_t mode = CConnectParam::ModeRemoteControl)
    {
        auto params = std::make_shared<CConnectParam>();
        params->PartnerText = partner;
        params->SetConnectionMode(mode);
        return params;
    }
    // Starts the login and waits for its connect request.
    void Connect(const std::shared_ptr<CConnectParam>& params)
    {
        client = CLoginClient::Create(sessions, params, L"pw");
        ASSERT_TRUE(client->Connect({}));
        ASSERT_TRUE(link->WaitForRequest(CLoginClient::IpcConnect));
        link->Pair(params->SessionID, params->SessionID + 1);
        partner.emplace(params->SessionID + 1);
    }
    // The connect request's answer, naming the partner by `partnerId` where one is given.
    bool AnswerConnect(const std::wstring& result, std::optional<uint32_t> partnerId = std::nullopt)
    {
        BCommand answer(CLoginClient::IpcConnect, login::IpcClassSession);
        answer.SetParamString(8, result);
        if (partnerId)
            answer.SetParamU32(36, *partnerId);
        return link->Answer(CLoginClient::IpcConnect, answer);
    }
    // A link of the process with nothing sent on it yet, for the next login.
    void FreshLink()
    {
        link = std::make_shared<rdtest::LoginAnswerLink>(0);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    std::vector<BCommand> SentOf(uint8_t commandClass, uint8_t type) const
    {
        std::vector<BCommand> found;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetParamU8(BCommand::ParamCommandClass).value == commandClass && sent.command.GetType() == type)
                found.push_back(sent.command);
        return found;
    }
    // The status texts shown, key and level.
    std::vector<std::pair<std::wstring, uint32_t>> Statuses() const
    {
        std::vector<std::pair<std::wstring, uint32_t>> shown;
        for (const BCommand& status : SentOf(login::IpcClassControl, login::IpcStatusText))
            shown.emplace_back(status.GetParamString(1).value, status.GetParamU32(2).value);
        return shown;
    }
    std::vector<uint32_t> ControlCodes() const
    {
        std::vector<uint32_t> codes;
        for (const BCommand& control : SentOf(login::IpcClassSession, rdshared::CPseudoSocket::ControlCommandType))
            if (control.HasParam(rdshared::CPseudoSocket::ParamControlCode))
                codes.push_back(control.GetParamU32(rdshared::CPseudoSocket::ParamControlCode).value);
        return codes;
    }

    rdplatform::ScopedManualClock clock{7000000};
    std::shared_ptr<rdtest::LoginAnswerLink> link = std::make_shared<rdtest::LoginAnswerLink>(0);
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdgui::ClientSessionManager> sessions = std::make_shared<rdgui::ClientSessionManager>();
    std::shared_ptr<rdshared::CEventHub> hub = rdshared::CEventHub::GetInstance();
    std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
    std::shared_ptr<CLoginClient> client;
    std::optional<ScriptedPartner> partner;
};

using Status = std::pair<std::wstring, uint32_t>;

TEST_F(LoginClientRunTest, TheConnectRequestNamesTheCleanedPartnerTheModeAndARandomSession)
{
    auto params = Params(L"12\u00A034\u202E5\u206F");
    auto other = Params(L"12345");
    Connect(params);
    const auto first = SentOf(login::IpcClassSession, CLoginClient::IpcConnect);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].GetParamString(1).value, L"12 345") << "no-break space to space, direction marks gone";
    EXPECT_EQ(first[0].GetParamU32(13).value, CConnectParam::ModeRemoteControl);
    EXPECT_EQ(first[0].GetParamU32(252).value, params->SessionID);
    EXPECT_NE(params->SessionID, 0u);
    EXPECT_EQ(first[0].GetParamString(14).value, settings->GetString(L"Username")) << "mode 1 names the user";
    for (const uint8_t absent : {uint8_t(30), uint8_t(31), uint8_t(41), uint8_t(42), uint8_t(26), uint8_t(20)})
        EXPECT_FALSE(first[0].HasParam(absent)) << int(absent);
    client->CloseAfterFailure();
    FreshLink();
    Connect(other);
    EXPECT_NE(other->SessionID, params->SessionID);
}

TEST_F(LoginClientRunTest, AScheduledMeetingIsHostedInTheNameOfTheSignedInAccount)
{
    const auto root = std::make_shared<rdgui::CBListRoot>();
    root->SetLoggedInAccount(4711, 0, 0, L"one@example.test");
    rdgui::ListRootInstance.Set(root);
    // Hosting names the account that scheduled the meeting; joining one names no organizer.
    for (const bool hosts : {true, false}) {
        SCOPED_TRACE(hosts);
        auto params = Params(L"m310-000-005", CConnectParam::ModeMeeting);
        params->HostsMeeting = hosts;
        FreshLink();
        Connect(params);
        const auto sent = SentOf(login::IpcClassSession, CLoginClient::IpcConnect);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].GetParamU32(41).value, 4711u);
        EXPECT_EQ(sent[0].HasParam(17), hosts);
        EXPECT_EQ(sent[0].GetParamU32(17).value, hosts ? 4711u : 0u);
        client->CloseAfterFailure();
    }
    rdgui::ListRootInstance.Reset();
}

// The meeting's admin keeps what each participant's computer allows as that participant's record:
// the request carries this computer's profile, which the network side reads from parameter 20.
TEST_F(LoginClientRunTest, AMeetingsConnectRequestCarriesThisComputersMeetingAccessProfile)
{
    Set(rdshared::UserSettingsKeys::AccessControl_Meeting_AC_AccessControlType, int32_t(MeetingAccessControl::MeetingCustom));
    Set(rdshared::UserSettingsKeys::AccessControl_Meeting_AC_Custom_ControlThisComputersAccess, int32_t(2));
    auto params = Params(L"m310-000-005", CConnectParam::ModeMeeting);
    Connect(params);
    const auto sent = SentOf(login::IpcClassSession, CLoginClient::IpcConnect);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].HasParam(20));
    const MeetingAccessControl carried(20, sent[0]);
    MeetingAccessControl local(MeetingAccessControl::MeetingDenyAll);
    MeetingAccessControl::LoadLocalProfile(local);
    EXPECT_EQ(carried.values, local.values);
    EXPECT_EQ(carried.GetValue(3), 2) << "control of this computer denied";
    EXPECT_EQ(carried.GetValue(1), 0) << "joining allowed";
}

TEST_F(LoginClientRunTest, AnEmptyPartnerStartsNothing)
{
    client = CLoginClient::Create(sessions, Params(L""), L"pw");
    EXPECT_FALSE(client->Connect({}));
    client->Wait();
    EXPECT_TRUE(Statuses().empty());
    client = CLoginClient::Create(sessions, Params(L"\u202E"), L"pw");
    EXPECT_FALSE(client->Connect({})) << "nothing left once cleaned";
}

TEST_F(LoginClientRunTest, TheOnlineWaitEndsSilentlyOnStopAndWakesWhenThisSideGoesOnline)
{
    Set(keys::kIs_Logged_In, false);
    {
        rdtest::LogCapture log;
        client = CLoginClient::Create(sessions, Params(L"123456789"), L"pw");
        ASSERT_TRUE(client->Connect({}));
        ASSERT_TRUE(rdtest::Eventually([&] { return log.Text().find("waiting for the network") != std::string::npos; }));
        client->Stop();
        client->Wait();
    }
    EXPECT_EQ(Statuses(), (std::vector<Status>{{L"IDS_STATUS_CONNECTTOPARTNER", 1}})) << "nothing after the stop";
    EXPECT_TRUE(SentOf(login::IpcClassSession, CLoginClient::IpcConnect).empty());

    client = CLoginClient::Create(sessions, Params(L"123456789"), L"pw");
    ASSERT_TRUE(client->Connect({}));
    Set(keys::kIs_Logged_In, true);
    EXPECT_TRUE(link->WaitForRequest(CLoginClient::IpcConnect));

    // An own ID above 2^31 reads negative from the setting; logging in wakes the wait all the same.
    ASSERT_TRUE(AnswerConnect(L"ConnectFailed"));
    client->Wait();
    Set(keys::kIs_Logged_In, false);
    Set(keys::kClientIdOfSession, int32_t(int64_t(3000000000) - (int64_t(1) << 32)));
    rdtest::LogCapture log;
    client = CLoginClient::Create(sessions, Params(L"123456789"), L"pw");
    ASSERT_TRUE(client->Connect({}));
    ASSERT_TRUE(rdtest::Eventually([&] { return log.Text().find("waiting for the network") != std::string::npos; }));
    Set(keys::kIs_Logged_In, true);
    EXPECT_TRUE(link->WaitForRequest(CLoginClient::IpcConnect));
}

TEST_F(LoginClientRunTest, OnlyIdsAndMeetingsWaitForTheOnlineState)
{
    Set(keys::kIs_Logged_In, false);
    struct Case {
        const wchar_t* partner;
        uint32_t mode;
        bool lanOnly;
        bool waits;
    };
    const Case cases[] = {
        {L"123456789", CConnectParam::ModeRemoteControl, false, true},
        {L"10.0.0.2", CConnectParam::ModeRemoteControl, false, false},
        {L"10.0.0.2", CConnectParam::ModeMeeting, false, true},
        {L"123456789", CConnectParam::ModeRemoteControl, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rdhelper::WStringToUtf8(c.partner) + " mode " + std::to_string(c.mode));
        Set(keys::kLanOnly, c.lanOnly);
        rdtest::LogCapture log;
        client = CLoginClient::Create(sessions, Params(c.partner, c.mode), L"pw");
        ASSERT_TRUE(client->Connect({}));
        if (c.waits) {
            EXPECT_TRUE(rdtest::Eventually([&] { return log.Text().find("waiting for the network") != std::string::npos; }));
            EXPECT_FALSE(link->WaitForRequest(CLoginClient::IpcConnect, std::chrono::seconds(0)));
        } else {
            EXPECT_TRUE(link->WaitForRequest(CLoginClient::IpcConnect));
        }
        client->CloseAfterFailure();
        AnswerConnect(L"ConnectFailed");
        client.reset();
    }
}

TEST_F(LoginClientRunTest, AConnectAnswerWithoutSuccessShowsItsReasonAndEndsTheSession)
{
    struct Case {
        const char* name;
        std::optional<std::wstring> result; // none: the IPC layer's cancel
        std::wstring reason;
    };
    const Case cases[] = {
        {"a reason", std::wstring(L"IdNotFound"), L"IdNotFound"},
        {"no result word", std::wstring(), L""},
        {"a cancel", std::nullopt, CLoginClient::kConnectCanceled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto params = Params(L"123456789");
        Connect(params);
        if (c.result) {
            BCommand answer(CLoginClient::IpcConnect, login::IpcClassSession);
            if (!c.result->empty())
                answer.SetParamString(8, *c.result);
            ASSERT_TRUE(link->Answer(CLoginClient::IpcConnect, answer));
        } else {
            // The link goes down under the waiting request; a new one carries what follows.
            auto old = std::exchange(link, std::make_shared<rdtest::LoginAnswerLink>(0));
            rdshared::InterProcessSharedInstance.Set(link);
            old->CancelWaiting();
        }
        client->Wait();
        EXPECT_FALSE(client->Succeeded());
        EXPECT_EQ(client->GetConnectResult(), c.reason);
        EXPECT_EQ(client->GetLastStatus(), L"IDS_NO_CONNECTION_ERROR");
        int terminated = 0;
        for (const BCommand& end : SentOf(login::IpcClassSession, login::IpcTerminate))
            terminated += end.GetParamU32(252).value == params->SessionID;
        EXPECT_EQ(terminated, 1) << "the network side ends the session";
        client.reset();
        FreshLink();
    }
}

// The end report that follows a failed answer stops the login, and that stop can come before the
// login thread has read the answer: the answer's reason still reaches the user.
TEST_F(LoginClientRunTest, AReasonStaysShownWhenTheStopOvertakesIt)
{
    auto params = Params(L"123456789");
    Connect(params);
    client->SetConnectAnswered([this](const std::wstring&) { client->Stop(); });
    ASSERT_TRUE(AnswerConnect(L"IdNotFound"));
    client->Wait();
    EXPECT_FALSE(client->Succeeded());
    EXPECT_EQ(client->GetLastStatus(), L"IDS_NO_CONNECTION_ERROR");
}

TEST_F(LoginClientRunTest, AnAnswerAfterTheLoginEndedChangesNothing)
{
    auto params = Params(L"123456789");
    Connect(params);
    client->CloseAfterFailure();
    client->Wait();
    BCommand late(CLoginClient::IpcConnect, login::IpcClassSession);
    late.SetParamString(8, CLoginClient::kConnectSuccess);
    late.SetParamString(10, L"late router");
    late.SetParamU32(36, 77);
    link->Answer(CLoginClient::IpcConnect, late);
    EXPECT_EQ(params->PartnerID, 0u);
    EXPECT_TRUE(params->ThirdText.empty());
    EXPECT_EQ(client->GetConnectResult(), L"");
}

TEST_F(LoginClientRunTest, TheAnnouncementSendsTheControlCodesOfItsConditionsInOrder)
{
    struct Case {
        const char* name;
        std::wstring partner;
        bool all;
        std::vector<uint32_t> codes;
    };
    const Case cases[] = {
        {"none of the conditions", L"123456789", false, {32}},
        {"all of them", L"10101", true, {32, 36, 37, 59, 91}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshLink();
        auto params = Params(c.partner);
        if (c.all) {
            params->RouteInfo.Value1 = 7;
            params->Window = WindowHandle(int32_t(4711));
            params->Outgoing.AuthenticationType = 6;
        }
        Connect(params);
        ASSERT_TRUE(AnswerConnect(CLoginClient::kConnectSuccess));
        ASSERT_TRUE(rdtest::Eventually([&] { return ControlCodes().size() >= c.codes.size(); }));
        // The partner's greeting is awaited after it: nothing more goes out.
        EXPECT_EQ(ControlCodes(), c.codes);
        EXPECT_EQ(params->SpecialPartner, c.all);
        for (const BCommand& control : SentOf(login::IpcClassSession, rdshared::CPseudoSocket::ControlCommandType)) {
            if (control.GetParamU32(rdshared::CPseudoSocket::ParamControlCode).value == 32) {
                EXPECT_EQ(control.GetParamUInt64(rdshared::CPseudoSocket::ParamControlValue).value,
                          CConnectParam::ModeRemoteControl);
            }
        }
        EXPECT_EQ(Statuses().back(), (Status{L"IDS_STATUS_SECURITY", 0}));
        client->CloseAfterFailure();
        client.reset();
    }
}

TEST_F(LoginClientRunTest, AParkedLoginKeepsItsSessionUntilStopped)
{
    auto params = Params(L"123456789");
    params->Outgoing.IdentifierFlags = rdshared::OutgoingConnectionValues::kIdentifierParked;
    Connect(params);
    const auto request = SentOf(login::IpcClassSession, CLoginClient::IpcConnect);
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].GetParamU32(31).value, uint32_t(rdshared::OutgoingConnectionValues::kIdentifierParked));
    EXPECT_TRUE(request[0].HasParam(30));
    ASSERT_TRUE(AnswerConnect(CLoginClient::kConnectSuccess));
    ASSERT_TRUE(rdtest::Eventually([&] { return client->IsHandedOver(); }));
    EXPECT_TRUE(ControlCodes().empty()) << "no announcement";
    client->Stop();
    client->Wait();
    EXPECT_TRUE(SentOf(login::IpcClassSession, login::IpcTerminate).empty()) << "the session is not the login's";
}

TEST_F(LoginClientRunTest, AVpnConnectionNeedsAPartnerOfAtLeastThreeFive)
{
    struct Case {
        int major;
        int minor;
        bool refused;
    };
    for (const Case& c : {Case{3, 4, true}, Case{3, 5, false}, Case{2, 9, true}}) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        FreshLink();
        Connect(Params(L"123456789", CConnectParam::ModeVPN));
        ASSERT_TRUE(AnswerConnect(CLoginClient::kConnectSuccess));
        ASSERT_TRUE(partner->Greet(c.major, c.minor));
        if (c.refused) {
            client->Wait();
            EXPECT_EQ(client->GetLastStatus(), L"IDS_STATUS_INCOMPATIBLE_VPN");
        } else {
            // No information exchange before 5.0: the login goes on to the authentication.
            ASSERT_TRUE(partner->Verdict(2, 1));
            client->Wait();
            EXPECT_TRUE(client->Succeeded()) << rdhelper::WStringToUtf8(client->GetLastStatus());
        }
        client.reset();
        partner.reset();
    }
}

TEST_F(LoginClientRunTest, ARecordingPartnerNeedsTheUsersConsent)
{
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "denied");
        FreshLink();
        auto params = Params(L"123456789");
        client = CLoginClient::Create(sessions, params, L"pw");
        std::atomic<int> asked{0};
        client->SetRecordingQuestion([&] {
            ++asked;
            return allowed;
        });
        ASSERT_TRUE(client->Connect({}));
        ASSERT_TRUE(link->WaitForRequest(CLoginClient::IpcConnect));
        link->Pair(params->SessionID, params->SessionID + 1);
        partner.emplace(params->SessionID + 1);
        ASSERT_TRUE(AnswerConnect(CLoginClient::kConnectSuccess));
        ASSERT_NO_FATAL_FAILURE(partner->LetsIn(true));
        client->Wait();
        EXPECT_EQ(asked.load(), 1);
        EXPECT_EQ(client->Succeeded(), allowed);
        EXPECT_EQ(SentOf(login::IpcClassSession, CLoginClient::IpcHandOver).size(), allowed ? 1u : 0u);
        EXPECT_EQ(SentOf(login::IpcClassSession, login::IpcTerminate).size(), allowed ? 0u : 1u);
        EXPECT_EQ(bool(sessions->GetClientBySessionID(params->SessionID)), allowed);
        sessions->StopAll();
        client.reset();
        partner.reset();
    }
}

TEST_F(LoginClientRunTest, ARemoteControlLoginRaisesItsEventAndARefusalEndsTheSession)
{
    auto params = Params(L"123456789");
    params->Outgoing.AuthenticationType = 3;
    Connect(params);
    ASSERT_TRUE(AnswerConnect(CLoginClient::kConnectSuccess));
    ASSERT_NO_FATAL_FAILURE(partner->LetsIn(false));
    client->Wait();
    ASSERT_TRUE(client->Succeeded());
    const auto authenticated = events->Of(rdshared::EVENT_OUTGOING_SESSION_AUTHENTICATED);
    ASSERT_EQ(authenticated.size(), 1u);
    const auto& properties = *authenticated[0].second;
    EXPECT_EQ(properties.GetUInt(1000), params->SessionID);
    EXPECT_EQ(properties.GetUInt(1013), CConnectParam::ModeRemoteControl);
    EXPECT_EQ(properties.GetUInt(1014), 3u);
    EXPECT_EQ(properties.GetUInt(1048), 3u);
    // The partner's Info says it speaks the meeting protocols: the session's parameters keep that
    // (it offers the file box) and the hand-over names it.
    EXPECT_TRUE(params->ParticipantSynchronisation);
    EXPECT_TRUE(params->DataTransceiver);
    const auto handOver = SentOf(login::IpcClassSession, CLoginClient::IpcHandOver);
    ASSERT_EQ(handOver.size(), 1u);
    EXPECT_EQ(handOver[0].GetParamU8(14).value, 1);
    // The GUI-control command follows the hand-over.
    const auto control = SentOf(login::IpcClassControl, CLoginClient::IpcGuiControl);
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(control[0].GetParamU32(1).value, CLoginClient::kGuiControlAction);
    EXPECT_TRUE(events->Of(rdshared::EVENT_SESSION_TERMINATE).empty());
    sessions->StopAll();
    partner.reset();

    auto refused = Params(L"123456789");
    Connect(refused);
    ASSERT_TRUE(AnswerConnect(CLoginClient::kConnectSuccess));
    ASSERT_TRUE(partner->Greet(login::ProtocolMajor, login::ProtocolMinor));
    ASSERT_TRUE(partner->ExchangeInformation(false));
    ASSERT_TRUE(partner->Verdict(4, 3));
    client->Wait();
    const auto terminated = events->Of(rdshared::EVENT_SESSION_TERMINATE);
    ASSERT_EQ(terminated.size(), 1u);
    EXPECT_EQ(terminated[0].second->GetUInt(1000), refused->SessionID);
    EXPECT_EQ(events->Of(rdshared::EVENT_OUTGOING_SESSION_AUTHENTICATED).size(), 1u) << "none for the refusal";
}

// The network side answers a connection to an address with the LAN placeholder as the partner: the
// session is then a LAN one, whose hand-over says so and whose own participant number is this
// computer's address, the sender that the partner's desktop takes input from. A partner reached by
// its ID keeps the session's own ID.
TEST_F(LoginClientRunTest, AConnectionAnsweredAsALanOneIsHandedOverAsOne)
{
    struct Case {
        const wchar_t* partner;
        uint32_t answeredPartner;
        bool lan;
    };
    for (const Case& c : {Case{L"10.9.0.1", CLoginClient::kLanPartnerId, true}, Case{L"123456789", 123456789, false}}) {
        SCOPED_TRACE(rdhelper::WStringToUtf8(c.partner));
        auto params = Params(c.partner);
        Connect(params);
        ASSERT_TRUE(AnswerConnect(CLoginClient::kConnectSuccess, c.answeredPartner));
        ASSERT_NO_FATAL_FAILURE(partner->LetsIn(false));
        client->Wait();
        ASSERT_TRUE(client->Succeeded());
        EXPECT_EQ(params->DirectLAN, c.lan);
        const auto handOver = SentOf(login::IpcClassSession, CLoginClient::IpcHandOver);
        ASSERT_EQ(handOver.size(), 1u);
        EXPECT_EQ(handOver[0].GetParamU8(8).value, c.lan ? 1 : 0);
        EXPECT_EQ(rdshared::CConnectionHandler::OwnIdOfSession(*params), c.lan ? rdhelper::GetLocalIPv4() : 321u);
        sessions->StopAll();
        partner.reset();
        client.reset();
        FreshLink();
    }
}

// A partner dialled by its ID and reached through the router stays a routed one whatever number the
// answer names it by: 77 is also an ID the master may answer with, and taking it for the LAN mark
// makes this side name itself by its LAN address to a routed partner, hand the session over as a
// LAN one and leave it out of the history.
TEST_F(LoginClientRunTest, ARoutedPartnerAnsweredAs77StaysRouted)
{
    auto params = Params(L"123456789");
    Connect(params);
    ASSERT_TRUE(AnswerConnect(CLoginClient::kConnectSuccess, CLoginClient::kLanPartnerId));
    ASSERT_NO_FATAL_FAILURE(partner->LetsIn(false));
    client->Wait();
    ASSERT_TRUE(client->Succeeded());
    EXPECT_FALSE(params->DirectLAN);
    const auto handOver = SentOf(login::IpcClassSession, CLoginClient::IpcHandOver);
    ASSERT_EQ(handOver.size(), 1u);
    EXPECT_EQ(handOver[0].GetParamU8(8).value, 0);
    EXPECT_EQ(rdshared::CConnectionHandler::OwnIdOfSession(*params), 321u);
}

TEST_F(LoginClientRunTest, AfterAnElevatedRestartTheLoginReconnectsUntilThirtySecondsHavePassed)
{
    auto params = Params(L"123456789");
    client = CLoginClient::Create(sessions, params, L"pw");
    std::atomic<uint32_t> slept{0};
    client->SetRestartSleepForTesting([&](uint32_t milliseconds) {
        slept += milliseconds;
        clock.Advance(milliseconds);
    });
    ASSERT_TRUE(client->Connect({}));
    ASSERT_TRUE(link->WaitForRequest(CLoginClient::IpcConnect));
    link->Pair(params->SessionID, params->SessionID + 1);
    partner.emplace(params->SessionID + 1);
    ASSERT_TRUE(AnswerConnect(CLoginClient::kConnectSuccess));
    ASSERT_TRUE(partner->Greet(login::ProtocolMajor, login::ProtocolMinor));
    ASSERT_TRUE(partner->ExchangeInformation(false));
    ASSERT_TRUE(partner->Verdict(9, 1));
    ASSERT_TRUE(rdtest::Eventually([&] { return client->GetLastStatus() == L"IDS_RESTART_ELEVATED"; }));
    // Every 3 s a new request, refused, until more than 30 s have passed since the restart.
    for (int attempt = 1; attempt <= 11; ++attempt) {
        ASSERT_TRUE(link->WaitForRequest(CLoginClient::IpcConnect)) << attempt;
        ASSERT_TRUE(AnswerConnect(L"ConnectFailed"));
    }
    client->Wait();
    EXPECT_FALSE(link->WaitForRequest(CLoginClient::IpcConnect, std::chrono::seconds(0))) << "given up after 33 s";
    EXPECT_EQ(slept.load(), 3000u * 11);
    EXPECT_EQ(client->GetLastStatus(), L"IDS_NO_CONNECTION_ERROR");
    EXPECT_EQ(client->GetConnectResult(), L"ConnectFailed");
}

TEST_F(LoginClientRunTest, AnInstantSupportLoginOpensItsWaitingRoomUnlessThePartnerArrivesFirst)
{
    for (const bool arrives : {false, true}) {
        SCOPED_TRACE(arrives ? "the partner arrives" : "the partner keeps them waiting");
        rdtest::LogCapture log;
        FreshLink();
        auto params = Params(L"123456789");
        params->Outgoing.IdentifierFlags = rdshared::OutgoingConnectionValues::kIdentifierWaitingRoom;
        Connect(params);
        BCommand answer(CLoginClient::IpcConnect, login::IpcClassSession);
        answer.SetParamString(8, CLoginClient::kConnectSuccess);
        answer.SetParamString(32, L"Your supporter is on the way");
        ASSERT_TRUE(link->Answer(CLoginClient::IpcConnect, answer));
        // The login goes on to the partner's greeting meanwhile.
        ASSERT_TRUE(rdtest::Eventually([&] { return !ControlCodes().empty(); }));
        if (arrives)
            client->CancelWaitingRoomTimer();
        clock.Advance(CLoginClient::kWaitingRoomDelay.count());
        const auto shown = [&] { return log.Text().find("waiting room: Your supporter is on the way") != std::string::npos; };
        if (arrives)
            EXPECT_FALSE(shown());
        else
            EXPECT_TRUE(rdtest::Eventually(shown));
        client->CloseAfterFailure();
        client.reset();
    }
}

// The client of a login handed over to its session lives on for the session: its waiting room
// goes with the login's end, not with the client.
TEST_F(LoginClientRunTest, TheWaitingRoomClosesWhenTheLoginEndsInItsSession)
{
    rdtest::ScopedDialogViews views;
    auto params = Params(L"123456789");
    params->Outgoing.IdentifierFlags = rdshared::OutgoingConnectionValues::kIdentifierWaitingRoom;
    // A restored session proves no password for its code: the scripted partner plays no SRP.
    params->RestoreSessionToken = 5;
    Connect(params);
    ASSERT_TRUE(AnswerConnect(CLoginClient::kConnectSuccess));
    ASSERT_TRUE(partner->Greet(login::ProtocolMajor, login::ProtocolMinor));
    clock.Advance(CLoginClient::kWaitingRoomDelay.count());
    ASSERT_TRUE(rdtest::Eventually([&] { return views->boxes.size() == 1; }));
    ASSERT_TRUE(partner->ExchangeInformation(false));
    ASSERT_TRUE(partner->Verdict(2, 1));
    client->Wait();
    ASSERT_TRUE(client->Succeeded()) << rdhelper::WStringToUtf8(client->GetLastStatus());
    EXPECT_EQ(views->closedBoxes, 1) << "the room stays over the session";
}

TEST_F(LoginClientRunTest, ARefusedElevatedRestartForgetsTheSessionToRestore)
{
    Set(keys::kRestore_Session_Notify_ID, int32_t(123456789));
    Set(keys::kRestore_Session_Do_Notify, int32_t(1));
    Set(keys::kRestore_Session_Token, int32_t(4711));
    Set(keys::kRestore_Session_Token_Time, std::wstring(L"2026-12-29 09:00:00"));
    Connect(Params(L"123456789"));
    ASSERT_TRUE(AnswerConnect(CLoginClient::kConnectSuccess));
    ASSERT_TRUE(partner->Greet(login::ProtocolMajor, login::ProtocolMinor));
    ASSERT_TRUE(partner->ExchangeInformation(false));
    ASSERT_TRUE(partner->Verdict(15, 1));
    client->Wait();
    EXPECT_FALSE(client->Succeeded());
    EXPECT_EQ(Statuses().back(), (Status{L"IDS_UAC_DENIED_AT_RESTART", 2}));
    EXPECT_EQ(settings->GetInt(keys::kRestore_Session_Notify_ID), 0);
    EXPECT_EQ(settings->GetInt(keys::kRestore_Session_Do_Notify), 0);
    EXPECT_EQ(settings->GetInt(keys::kRestore_Session_Token), 0);
    EXPECT_EQ(settings->GetString(keys::kRestore_Session_Token_Time), L"");
}

} // namespace
} // namespace cloginclienttest

// The instant-support waiting room: the text it shows, and that its closing aborts the connection
// exactly once when the customer closes it, never when the login that owns it ends.
namespace rdgui {
namespace {

class InstantSupportWaitingRoomTest : public testing::Test {
protected:
    InstantSupportWaitingRoomTest()
    {
        InstantSupportWaitingRoom::SetAbortConnection([this] { ++aborts; });
    }
    ~InstantSupportWaitingRoomTest() override { InstantSupportWaitingRoom::SetAbortConnection(nullptr); }

    rdtest::ScopedDialogViews views;
    int aborts = 0;
};

TEST_F(InstantSupportWaitingRoomTest, ShowsTheAnswersTextUnlessTheStandardOneIsAsked)
{
    const std::wstring standard = GetLocalizedWString(L"IDS_INSTANT_SUPPORT_WAITING_ROOM_MESSAGE");
    const struct {
        const wchar_t* text;
        bool useStandard;
        std::wstring shown;
    } cases[] = {{L"", false, standard}, {L"On the way", false, L"On the way"}, {L"On the way", true, standard}};
    for (const auto& c : cases) {
        const auto room = CInstantSupportInfoWindow::Create({c.text, c.useStandard});
        EXPECT_EQ(room->GetCloseCode(), 1);
        EXPECT_TRUE(views->boxes.empty()) << "made, not shown";
        room->Show();
        ASSERT_EQ(views->boxes.size(), 1u);
        EXPECT_EQ(views->boxes.back().message, c.shown);
        EXPECT_EQ(views->boxes.back().title, GetLocalizedWString(L"IDS_WAITING_FOR_PARTNER"));
        views->boxes.clear();
    }
}

TEST_F(InstantSupportWaitingRoomTest, TheCustomersCloseAbortsOnceAndTheOwnersReleaseOnlyCloses)
{
    auto room = CInstantSupportInfoWindow::Create({L"", false});
    room->Show();
    ASSERT_EQ(views->boxes.size(), 1u);
    const auto closed = views->boxes.back().result;
    ASSERT_TRUE(closed);
    closed(rdshared::IMessageBox::NoButton, false);
    closed(rdshared::IMessageBox::NoButton, false);
    EXPECT_EQ(aborts, 1) << "a second close does not abort again";
    room->SetCloseCode(3);
    room.reset();
    EXPECT_EQ(views->closedBoxes, 1) << "the release closes the window once more";
    EXPECT_EQ(aborts, 1);

    // The login ends first: its release closes the window and aborts nothing.
    room = CInstantSupportInfoWindow::Create({L"", false});
    room->Show();
    const auto later = views->boxes.back().result;
    room.reset();
    EXPECT_EQ(views->closedBoxes, 2);
    if (later)
        later(rdshared::IMessageBox::NoButton, false);
    EXPECT_EQ(aborts, 1);

    // Released without being shown: no window was made.
    CInstantSupportInfoWindow::Create({L"", false}).reset();
    EXPECT_EQ(views->boxes.size(), 2u);
}

} // namespace
} // namespace rdgui
