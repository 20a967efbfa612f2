#include "login/CLogin.h"

#include "core/BCommand.h"
#include "core/LocalAddress.h"
#include "crypto/SRP.h"
#include "gui/shell/IpcClientCommandHandlerImpl.h"
#include "login/CAuthenticationSRP.h"
#include "session/CConnectParam.h"
#include "session/CIPCMessageBox.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/ISessionManager.h"
#include "login/LoginProtocol.h"
#include "login/LoginRegistry.h"
#include "login/LoginServerBase.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestControllingPeer.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace clogintest {
namespace {

using rdhelper::BCommand;
using rdhelper::ByteBuffer;
using rdshared::CConnectParam;
using rdshared::CLogin;
using rdshared::CPseudoSocket;
using rdshared::LoginRegistry;
namespace login = rdshared::login;

const std::wstring kPassword = L"s3cret pass";
constexpr uint32_t kSupportNumber = 4711;

class SessionManager : public rdshared::ISessionManager {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    bool CreateSession(std::shared_ptr<CPseudoSocket>, std::shared_ptr<CConnectParam>) override { return true; }
    std::shared_ptr<CConnectParam> GetMeetingConnectParam() override { return {}; }
};

// The incoming side as far as greeting, information, SRP of a support session and the connection
// mode go: what the full incoming login does around them is not needed here.
class IncomingBody : public rdshared::LoginServerBase {
public:
    using LoginServerBase::LoginServerBase;

    void ReadIncomingParameters(const BCommand& command) override
    {
        const auto verifier = command.GetParam(20);
        const auto salt = command.GetParam(21);
        SetAuthenticationMethod(std::make_unique<rdshared::CAuthenticationSRP_Passive>(
            ByteBuffer(verifier.data, verifier.length, true), ByteBuffer(salt.data, salt.length, true)));
    }

    void runServer() override
    {
        if (waitForStop) {
            stopWaitResult = m_event.Wait(rdhelper::CEvent::NoTimeout);
            return;
        }
        greetingResult = NegotiateVersionServer();
        if (greetingResult != login::GreetingOk)
            return;
        if (m_connectParam->PartnerMajorVersion >= login::InfoMinimumMajor) {
            const auto info = MakeIncomingInfoCommand();
            if (!SendToPartner(*info))
                return;
            const auto partner = ReadFromPartner();
            if (!partner || partner->GetType() != login::CmdInfo)
                return;
            login::ReadControllingInfo(*partner, *m_connectParam, true);
        }
        authResult = RunAuthenticationMethod({});
        BCommand verdict(login::CmdAuthenticate, BCommand::ClassSession);
        verdict.SetParamU32(2, authResult == rdauthentication::StepAuthenticated ? 1 : 0);
        SendToPartner(verdict);
        if (authResult != rdauthentication::StepAuthenticated)
            return;
        uint32_t mode = 0;
        if (ReadConnectionMode(mode))
            m_success = true;
    }

    bool waitForStop = false;
    std::atomic<int> stopWaitResult{0};
    std::atomic<int> greetingResult{-1};
    std::atomic<int> authResult{-1};
};

// A login with a body of the test's choosing, run on the test's thread.
class BodyLogin : public CLogin {
public:
    BodyLogin(uint32_t sessionId, bool meeting) : CLogin({})
    {
        m_connectParam = std::make_shared<CConnectParam>();
        m_connectParam->SessionID = sessionId;
        m_connectParam->MeetingFlag = meeting;
        if (sessionId != 0)
            m_socket = CPseudoSocket::GetOrCreate(sessionId);
        else
            m_socket = CPseudoSocket::Create();
    }
    void Succeed() { m_success = true; }
};

class LoginTest : public testing::Test {
protected:
    LoginTest()
    {
        rdshared::InterProcessSharedInstance.Set(link);
        settings->SetValue(L"Version", std::wstring(L"10.0.1"), true, rdhelper::ChangedByUser);
        settings->SetValue(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(321), true,
                           rdhelper::ChangedByUser);
        rdshared::UserSettingsInstance.Set(settings);
    }
    ~LoginTest() override
    {
        for (const uint32_t id : used)
            if (const auto socket = CPseudoSocket::Find(id))
                socket->Close(false);
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
    }

    // The network side's incoming-connection command of a support meeting with an SRP verifier.
    BCommand Incoming(uint32_t sessionId, bool meeting = true) const
    {
        BCommand command(login::IpcIncomingConnection, login::IpcClassSession);
        command.SetParamU32(252, sessionId);
        command.SetParamU32(1, 123456789);
        if (meeting)
            command.SetParamBool(14, true);
        command.SetParamU32(19, 1);
        command.SetParamU32(18, kSupportNumber);
        command.SetParamByteBuffer(20, verifier, true);
        command.SetParamByteBuffer(21, salt, true);
        return command;
    }

    // Session `id` for the login and `id + 1` for the peer.
    std::shared_ptr<IncomingBody> StartIncoming(uint32_t id)
    {
        used.push_back(id);
        used.push_back(id + 1);
        link->Pair(id, id + 1);
        peer = std::make_unique<rdtest::TestControllingPeer>(id + 1);
        handler.HandleCommand(Incoming(id));
        return std::dynamic_pointer_cast<IncomingBody>(LoginRegistry::GetInstance()->Find(id));
    }

    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<SessionManager> manager = std::make_shared<SessionManager>();
    ByteBuffer salt = rdencrypt::SRP::CreateSalt();
    ByteBuffer verifier =
        rdencrypt::SRP::CreatePasswordVerifier(salt, std::to_wstring(kSupportNumber), kPassword);
    std::atomic<int> created{0};
    rdgui::IpcClientCommandHandlerImpl handler{manager, [this](const std::weak_ptr<rdshared::ISessionManager>& m) {
                                                   ++created;
                                                   return std::make_shared<IncomingBody>(m);
                                               }};
    std::unique_ptr<rdtest::TestControllingPeer> peer;
    std::vector<uint32_t> used;
};

// The controlling side's mode and remote-support flag as the incoming side reads them: only remote
// control with the flag, on a module that serves the partner's modules, becomes remote support.
TEST(ControllingInfo, RemoteControlWithTheRemoteSupportFlagBecomesRemoteSupport)
{
    struct Case {
        uint32_t mode;
        bool flag;
        bool module;
        uint32_t expectedMode;
        bool remoteSupport;
    };
    const Case cases[] = {
        {1, true, true, CConnectParam::ModeRemoteSupport, true},
        {1, false, true, 1, false},
        {1, true, false, 1, false},
        {5, true, true, 5, false},
        {10, false, true, CConnectParam::ModeRemoteSupport, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.flag << " " << c.module);
        BCommand info(login::CmdInfo, BCommand::ClassSession);
        info.SetParamU32(2, c.mode);
        info.SetParamBool(21, c.flag);
        CConnectParam params;
        login::ReadControllingInfo(info, params, c.module);
        EXPECT_EQ(params.GetConnectionMode(), c.expectedMode);
        EXPECT_EQ(params.GetRemoteSupportFlag(), c.remoteSupport);
        EXPECT_EQ(params.SendFileFlag, c.remoteSupport);
    }
}

TEST_F(LoginTest, PeerAndIncomingLoginExchangeGreetingInformationAndSrp)
{
    const auto incoming = StartIncoming(5100);
    ASSERT_TRUE(incoming);
    int greeting = -1;
    bool informed = false;
    int proof = -1;
    int verdict = -1;
    std::thread controlling([&] {
        greeting = peer->Greeting();
        informed = peer->Information(CConnectParam::ModeMeeting);
        proof = peer->Srp(kPassword, std::to_wstring(kSupportNumber));
        verdict = peer->Verdict();
        peer->ConnectionMode(CConnectParam::ModeMeeting);
    });
    controlling.join();
    incoming->Stop();

    EXPECT_EQ(greeting, login::GreetingOk);
    EXPECT_EQ(peer->partnerGreeting, std::string("RD 010.000\0\0", 12));
    EXPECT_EQ(peer->partnerMajor, 10);
    EXPECT_EQ(peer->partnerMinor, 0);
    ASSERT_TRUE(informed);
    EXPECT_EQ(peer->partnerInfo->GetParamString(1).value, L"10.0.1");
    EXPECT_EQ(peer->partnerInfo->GetParamU32(11).value, 25u);
    EXPECT_EQ(peer->partnerInfo->GetParamU32(7).value, 321u);
    EXPECT_EQ(peer->partnerInfo->GetParamU32(15).value, 2u);
    EXPECT_EQ(peer->partnerInfo->GetParamU32(16).value, 4096u);
    EXPECT_TRUE(peer->partnerInfo->HasParam(27)); // a meeting's
    EXPECT_EQ(peer->GetConnectParam()->PartnerPlatform1, 2u);
    EXPECT_EQ(peer->GetConnectParam()->PartnerPlatform2, 4096u);
    EXPECT_EQ(proof, rdauthentication::StepAuthenticated);
    EXPECT_EQ(verdict, 1);

    const auto params = incoming->GetConnectParam();
    EXPECT_EQ(params->PartnerMajorVersion, 10);
    EXPECT_EQ(params->PartnerID, 123456789u);
    EXPECT_EQ(params->PartnerInfo.Capabilities, 31u);
    EXPECT_EQ(params->GetConnectionMode(), CConnectParam::ModeMeeting);
    EXPECT_TRUE(incoming->Succeeded());
    EXPECT_FALSE(CPseudoSocket::Find(5100)->IsClosed());
    EXPECT_FALSE(LoginRegistry::GetInstance()->Find(5100));
    EXPECT_EQ(link->CountSent(login::IpcClassSession, login::IpcTerminate), 0);

    // The greeting the login sent first, as it went over the socket.
    const auto traffic = link->PartnerTraffic();
    ASSERT_FALSE(traffic.empty());
    EXPECT_EQ(traffic[0].command.GetType(), login::CmdNegotiateVersion);
    EXPECT_EQ(traffic[0].command.GetParam(1).length, 12u);
    EXPECT_EQ(traffic[0].command.GetParamU32(251).value, 136u);
}

TEST_F(LoginTest, APartnerBelowVersionFiveSkipsTheInformationAndAnOldOneIsRefused)
{
    const auto incoming = StartIncoming(5150);
    ASSERT_TRUE(incoming);
    peer->greeting = std::string("RD 4.1\0\0\0\0\0\0", 12);
    int verdict = -1;
    std::thread controlling([&] {
        peer->Greeting();
        peer->Srp(kPassword, std::to_wstring(kSupportNumber));
        verdict = peer->Verdict();
        peer->ConnectionMode(CConnectParam::ModeMeeting);
    });
    controlling.join();
    incoming->Stop();
    EXPECT_EQ(verdict, 1);
    EXPECT_EQ(incoming->GetConnectParam()->PartnerMajorVersion, 4);
    EXPECT_EQ(incoming->GetConnectParam()->PartnerMinorVersion, 1);
    for (const auto& sent : link->PartnerTraffic())
        EXPECT_NE(sent.command.GetType(), login::CmdInfo);

    const auto old = StartIncoming(5160);
    ASSERT_TRUE(old);
    peer->greeting = "RFB 003.008\n";
    std::thread refused([&] { peer->Greeting(); });
    refused.join();
    old->Stop();
    EXPECT_EQ(old->greetingResult.load(), login::GreetingOld);
    // The local user is told why: a box for the GUI process.
    EXPECT_EQ(link->CountSent(1, rdshared::CIPCMessageBox::RequestType), 1);
    EXPECT_FALSE(old->Succeeded());
    EXPECT_FALSE(CPseudoSocket::Find(5160));
}

TEST_F(LoginTest, AWrongProofIsRejectedAndTheMeetingLoginEndsWithoutTerminate)
{
    rdtest::LogCapture log;
    const auto incoming = StartIncoming(5200);
    ASSERT_TRUE(incoming);
    int proof = -1;
    int verdict = -1;
    std::thread controlling([&] {
        peer->Greeting();
        peer->Information(CConnectParam::ModeMeeting);
        proof = peer->Srp(L"wrong password", std::to_wstring(kSupportNumber));
        verdict = peer->Verdict();
    });
    controlling.join();
    incoming->Stop();

    // The active side cannot tell: it has sent its proof.
    EXPECT_EQ(proof, rdauthentication::StepAuthenticated);
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(incoming->authResult.load(), rdauthentication::StepFailed);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: "
                                                   "clientSecret!=serverSecret"),
              1);
    EXPECT_FALSE(incoming->Succeeded());
    EXPECT_EQ(link->CountSent(login::IpcClassSession, login::IpcTerminate), 0);
    EXPECT_FALSE(CPseudoSocket::Find(5200)); // closed and unregistered
    EXPECT_FALSE(LoginRegistry::GetInstance()->Find(5200));
}

TEST_F(LoginTest, AFailedLoginTerminatesItsSessionUnlessItIsAMeeting)
{
    struct Case {
        const char* what;
        uint32_t sessionId;
        bool meeting;
        bool succeeds;
        int terminates;
    };
    const Case cases[] = {
        {"a controlling login", 5301, false, false, 1},
        {"a meeting login", 5302, true, false, 0},
        {"a socket without a session ID", 0, false, false, 0},
        {"a login that succeeded", 5303, false, true, 0},
    };
    for (const Case& c : cases) {
        used.push_back(c.sessionId);
        const auto before = link->CountSent(login::IpcClassSession, login::IpcTerminate);
        auto login = std::make_shared<BodyLogin>(c.sessionId, c.meeting);
        login->SetSelf(login);
        const auto socket = login->GetSocket();
        login->run([&] {
            if (c.succeeds)
                login->Succeed();
        });
        EXPECT_EQ(link->CountSent(login::IpcClassSession, login::IpcTerminate) - before, c.terminates) << c.what;
        // A socket never opened under an ID has nothing to close.
        if (c.sessionId != 0) {
            EXPECT_EQ(socket->IsClosed(), !c.succeeds) << c.what;
        }
        if (!c.succeeds) {
            // A registry's stop arriving as well sends no second terminate.
            login->CloseAfterFailure();
            EXPECT_EQ(link->CountSent(login::IpcClassSession, login::IpcTerminate) - before, c.terminates) << c.what;
        }
    }
    const auto sent = link->SentCommands();
    const auto terminate = std::find_if(sent.begin(), sent.end(), [](const auto& s) {
        return s.command.GetType() == login::IpcTerminate;
    });
    ASSERT_NE(terminate, sent.end());
    EXPECT_EQ(terminate->destinationMask, 1u);
    EXPECT_EQ(terminate->command.GetParamU32(252).value, 5301u);
    EXPECT_EQ(terminate->command.GetParamU8(2).value, 1);
    EXPECT_EQ(terminate->command.GetParamU32(6).value, 1u);
}

TEST_F(LoginTest, OnlyTheFirstMeetingConnectionOfASessionMakesALogin)
{
    std::vector<std::shared_ptr<CLogin>> released;
    rdgui::IpcClientCommandHandlerImpl withRelease{
        manager,
        [this](const std::weak_ptr<rdshared::ISessionManager>& m) {
            ++created;
            auto body = std::make_shared<IncomingBody>(m);
            body->waitForStop = true;
            return body;
        },
        [&](const std::shared_ptr<CLogin>& login) { released.push_back(login); }};
    used.push_back(5400);
    withRelease.HandleCommand(Incoming(5400));
    const auto first = LoginRegistry::GetInstance()->Find(5400);
    ASSERT_TRUE(first);
    withRelease.HandleCommand(Incoming(5400));
    EXPECT_EQ(created.load(), 1);
    EXPECT_EQ(LoginRegistry::GetInstance()->Find(5400), first);

    // Without the meeting flag no login is made; the listed one is told its partner arrived.
    withRelease.HandleCommand(Incoming(5400, false));
    EXPECT_EQ(created.load(), 1);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0], first);

    first->CloseAfterFailure();
    EXPECT_FALSE(LoginRegistry::GetInstance()->Find(5400));
}

// A flood of meeting connections whose partners say nothing: each login holds a thread, so only a
// bounded number run at once, and an ended one makes room again.
TEST_F(LoginTest, MeetingConnectionsBeyondTheRunningLoginLimitAreNotTaken)
{
    rdgui::IpcClientCommandHandlerImpl waiting{manager, [this](const std::weak_ptr<rdshared::ISessionManager>& m) {
                                                   ++created;
                                                   auto body = std::make_shared<IncomingBody>(m);
                                                   body->waitForStop = true;
                                                   return body;
                                               }};
    rdtest::LogCapture log{0};
    constexpr uint32_t kFirst = 6000;
    constexpr uint32_t kLimit = rdgui::IpcClientCommandHandlerImpl::kMaxRunningLogins;
    for (uint32_t id = kFirst; id < kFirst + kLimit + 10; ++id) {
        used.push_back(id);
        waiting.HandleCommand(Incoming(id));
    }
    EXPECT_EQ(created.load(), int(kLimit));
    EXPECT_EQ(LoginRegistry::GetInstance()->Count(), size_t(kLimit));
    EXPECT_FALSE(LoginRegistry::GetInstance()->Find(kFirst + kLimit));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "logins running, connection not taken"), 10);

    LoginRegistry::GetInstance()->Find(kFirst)->CloseAfterFailure();
    waiting.HandleCommand(Incoming(kFirst + kLimit));
    EXPECT_TRUE(LoginRegistry::GetInstance()->Find(kFirst + kLimit));
    LoginRegistry::GetInstance()->StopAll();
    EXPECT_TRUE(LoginRegistry::GetInstance()->IsEmpty());
}

TEST_F(LoginTest, StopReturnsWhenCalledTwiceOrFromTheLoginThread)
{
    rdgui::IpcClientCommandHandlerImpl waiting{manager, [](const std::weak_ptr<rdshared::ISessionManager>& m) {
                                                   auto body = std::make_shared<IncomingBody>(m);
                                                   body->waitForStop = true;
                                                   return body;
                                               }};
    used.push_back(5500);
    waiting.HandleCommand(Incoming(5500));
    const auto login = std::dynamic_pointer_cast<IncomingBody>(LoginRegistry::GetInstance()->Find(5500));
    ASSERT_TRUE(login);
    login->Stop();
    EXPECT_EQ(login->stopWaitResult.load(), rdhelper::CEvent::Stopped);
    login->Stop();
    // The body ended unsuccessful: its own end ran Stop on the login thread too.
    EXPECT_FALSE(LoginRegistry::GetInstance()->Find(5500));
    EXPECT_FALSE(CPseudoSocket::Find(5500));
}

// A joiner let in at once may end its thread before its creator adds it to the registry: added
// after its end it would stay listed for good, counted among the running logins.
TEST_F(LoginTest, ALoginThatEndedBeforeItWasAddedIsNotListed)
{
    const auto registry = LoginRegistry::GetInstance();
    const size_t before = registry->Count();
    const auto login = std::make_shared<IncomingBody>(manager);
    login->SetSelf(login);
    login->run({});
    registry->Add(login);
    EXPECT_EQ(registry->Count(), before);
}

TEST_F(LoginTest, TheIncomingConnectionFillsTheConnectionParameters)
{
    for (const bool lan : {false, true}) {
        const uint32_t id = lan ? 5602 : 5601;
        used.push_back(id);
        BCommand command = Incoming(id);
        if (lan)
            command.SetParamU32(23, 77);
        command.SetParamU32(2, 4);
        command.SetParamString(5, L"10.1.2.3");
        command.SetParamString(10, L"meeting pw");
        command.SetParamU32(11, 1111);
        command.SetParamU32(22, 0x40);
        command.SetParamU32(24, 2424);
        command.SetParam(3, "xx", 2); // a u32 of the wrong width reads as 0
        auto body = std::make_shared<IncomingBody>(manager);
        body->waitForStop = true;
        body->SetSelf(body);
        body->ConnectionIncoming(command, id);
        const auto params = body->GetConnectParam();
        EXPECT_EQ(manager->GetConnectParam(id), params);
        EXPECT_EQ(params->DirectLAN, lan);
        EXPECT_EQ(params->Incoming.LanNumber, lan ? 77u : 0u);
        EXPECT_EQ(params->Incoming.Type, 4u);
        EXPECT_EQ(params->Incoming.TypeValue, 0u);
        EXPECT_EQ(params->Incoming.AddressText, "10.1.2.3");
        EXPECT_EQ(params->Incoming.MeetingPassword, L"meeting pw");
        EXPECT_EQ(params->Incoming.HandOverValue, 1111u);
        EXPECT_TRUE(params->Incoming.HasWarningMask);
        EXPECT_EQ(params->Incoming.WarningMask, 0x40u);
        EXPECT_EQ(params->Incoming.SupportNumber, kSupportNumber);
        EXPECT_EQ(params->Incoming.LabelNumber, 2424u);
        EXPECT_TRUE(params->MeetingFlag);
        EXPECT_EQ(body->GetSocket(), CPseudoSocket::Find(id));
        const int32_t own = lan ? int32_t(rdhelper::GetLocalIPv4()) : 321;
        EXPECT_EQ(params->ParticipantManager->GetMyParticipantIdentifier(),
                  rdhelper::ParticipantIdentifier::FromClientAndSession(own, id));
        body->CloseAfterFailure();
    }
}

TEST_F(LoginTest, StatusTextsGoToTheGuiProcesses)
{
    BodyLogin login(5900, false);
    used.push_back(5900);
    login.SendStatusFailure(L"IDS_STATUS_AUTHENTICATIONFAILED", L"one", L"two");
    const auto sent = link->SentCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].destinationMask, 2u);
    EXPECT_EQ(sent[0].command.GetType(), login::IpcStatusText);
    EXPECT_EQ(sent[0].command.GetParamString(1).value, L"IDS_STATUS_AUTHENTICATIONFAILED");
    EXPECT_EQ(sent[0].command.GetParamU32(2).value, 2u);
    EXPECT_EQ(sent[0].command.GetParamString(4).value, L"two");
    rdshared::InterProcessSharedInstance.Reset();
    login.SendStatusProgress(L"IDS_X"); // without a link nothing is sent, and nothing breaks
}

TEST(VersionGreetingTest, ParsesTheGreetingsOfEveryKindOfPartner)
{
    struct Case {
        std::string text;
        int result;
        int major;
        int minor;
    };
    const Case cases[] = {
        {std::string("RD 010.000\0\0", 12), login::GreetingOk, 10, 0},
        {std::string("RD 009.999\0\0", 12), login::GreetingOk, 9, 999},
        {std::string("RD 4.1\0\0\0\0\0\0", 12), login::GreetingOk, 4, 1},
        {"RFB 003.008\n", login::GreetingOld, -1, -1},
        {std::string("RD 010.000\0", 11), login::GreetingError, -1, -1},
        {std::string("RD 010.000\0\0\0", 13), login::GreetingError, -1, -1},
        {"HELLO WORLD!", login::GreetingError, -1, -1},
        {"RD 12345678.", login::GreetingError, -1, -1},
    };
    for (const Case& c : cases) {
        int major = -1;
        int minor = -1;
        EXPECT_EQ(login::ParseVersionGreeting(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), major,
                                              minor),
                  c.result)
            << c.text;
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
    }
    EXPECT_EQ(login::FormatVersionGreeting(10, 0), std::string("RD 010.000\0\0", 12));
}

} // namespace
} // namespace clogintest
