#include "login/CLoginServer.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "crypto/HmacProtectedCommand.h"
#include "gui/shell/IpcClientCommandHandlerImpl.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/CSRPPasswordHelper.h"
#include "session/ClientSettingsKeys.h"
#include "session/ISessionManager.h"
#include "login/LoginProtocol.h"
#include "login/LoginRegistry.h"
#include "settings/UserSettingsKeys.h"
#include "support/ControlPasswordKey.h"
#include "support/Eventually.h"
#include "support/HexBytes.h"
#include "support/LoginAnswerLink.h"
#include "support/TestControllingPeer.h"
#include "support/TestUserSettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cloginservertest {
namespace {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdinterprocessbase::InterProcessBase;
using rdshared::CConnectParam;
using rdshared::CLoginServer;
using rdshared::CPseudoSocket;
namespace keys = rdclientbase::ClientSettingsKeys;
namespace login = rdshared::login;
namespace pt = boost::posix_time;

constexpr uint32_t kPartnerID = 123456789;
constexpr uint32_t kLabelNumber = 42;

ByteArrayTuple Bytes(const void* bytes, std::size_t length)
{
    ByteArrayTuple tuple = ByteArrayTuple::Allocate(uint32_t(length));
    if (length)
        std::memcpy(tuple.data.get(), bytes, length);
    return tuple;
}

class SessionManager : public rdshared::ISessionManager {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    bool CreateSession(std::shared_ptr<CPseudoSocket>, std::shared_ptr<CConnectParam>) override { return true; }
    std::shared_ptr<CConnectParam> GetMeetingConnectParam() override { return {}; }
};

// The incoming login with a clock the test sets and, when the test gives one, its own
// authentication in place of the real one.
class TestLoginServer : public CLoginServer {
public:
    using CLoginServer::CLoginServer;

    std::function<int(TestLoginServer&)> authenticate;
    pt::ptime now = pt::second_clock::universal_time();

    int AuthenticateServer() override { return authenticate ? authenticate(*this) : CLoginServer::AuthenticateServer(); }
    pt::ptime CurrentUtcTime() const override { return now; }

    // A login without a thread, for the password checks.
    void Attach(uint32_t sessionId, const std::vector<uint8_t>& controlPasswordKey)
    {
        m_socket = CPseudoSocket::GetOrCreate(sessionId);
        m_connectParam = std::make_shared<CConnectParam>();
        m_connectParam->SessionID = sessionId;
        m_controlPasswordKey = Bytes(controlPasswordKey.data(), controlPasswordKey.size());
    }
    bool SendMarker()
    {
        BCommand marker(login::CmdAuthenticate, BCommand::ClassSession);
        marker.SetParamU32(2, 1);
        return SendAuthenticateCommand(marker);
    }
};

// What the partner learned at the end: the partner notice and the refusal reason (0 for none), or
// the verdict of the authentication (-1 for none).
struct Outcome {
    uint32_t notice = 0;
    uint32_t reason = 0;
    int verdict = -1;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    return out << "{notice " << o.notice << ", reason " << o.reason << ", verdict " << o.verdict << "}";
}

// Public members: the table cases set the fixture up.
class LoginServerTest : public testing::Test {
public:
    LoginServerTest()
    {
        rdhelper::SetModuleType(1);
        UseLink(0);
        Set(L"Version", std::wstring(L"15.0.1"));
        Set(keys::kClientIdOfSession, int32_t(321));
        rdshared::UserSettingsInstance.Set(settings);
        CLoginServer::SetSecureSender([this](uint32_t destination, const BCommand& command, auto completion) {
            std::lock_guard lock(secureLock);
            secureRequests.push_back({destination, command});
            secureCompletions.push_back(std::move(completion));
        });
    }
    ~LoginServerTest() override
    {
        // Closed sockets end every read, so that the login thread can be joined.
        for (const uint32_t id : used)
            if (const auto socket = CPseudoSocket::Find(id))
                socket->Close(false);
        if (server)
            server->Stop();
        server.reset();
        CLoginServer::SetSecureSender({});
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
    }

    void UseLink(uint32_t connectedPeers)
    {
        link = std::make_shared<rdtest::LoginAnswerLink>(connectedPeers);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    }

    // The network side's new-session command of an incoming meeting connection.
    BCommand Incoming(uint32_t partnerID = kPartnerID) const
    {
        BCommand command(login::IpcIncomingConnection, login::IpcClassSession);
        command.SetParamU32(1, partnerID);
        command.SetParamBool(14, true);
        command.SetParamU32(9, 4711);
        command.SetParamU32(11, 81);
        command.SetParamU32(12, 82);
        command.SetParamU32(24, kLabelNumber);
        return command;
    }

    // Session `id` for the login and `id + 1` for the peer; the login thread starts.
    void Start(uint32_t id, const BCommand& incoming)
    {
        used.push_back(id);
        used.push_back(id + 1);
        link->Pair(id, id + 1);
        peer = std::make_unique<rdtest::TestControllingPeer>(id + 1);
        server = std::make_shared<TestLoginServer>(manager);
        server->SetSelf(server);
        if (prepare)
            prepare(*server);
        server->ConnectionIncoming(incoming, id);
    }

    // Greeting and information as a partner of this version asking for `mode`.
    void Introduce(uint32_t mode, int major = 15)
    {
        peer->greeting = login::FormatVersionGreeting(major, 0);
        ASSERT_EQ(peer->Greeting(), login::GreetingOk);
        if (major >= login::InfoMinimumMajor) {
            ASSERT_TRUE(peer->Information(mode));
        }
    }

    Outcome ReadOutcome()
    {
        Outcome outcome;
        while (const auto command = peer->Read()) {
            if (command->GetType() == login::CmdPartnerNotice) {
                outcome.notice = command->GetParamU32(1).value;
                continue;
            }
            if (command->GetType() != login::CmdAuthenticate)
                continue;
            if (const auto reason = command->GetParamU32(CLoginServer::ParamRefusalReason); reason.length) {
                outcome.reason = reason.value;
                return outcome;
            }
            if (const auto verdict = command->GetParamU32(2); verdict.length) {
                outcome.verdict = int(verdict.value);
                return outcome;
            }
        }
        return outcome;
    }

    // The status texts reported so far.
    std::vector<std::wstring> Statuses() const
    {
        std::vector<std::wstring> texts;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetType() == login::IpcStatusText &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == login::IpcClassControl)
                texts.push_back(sent.command.GetParamString(1).value);
        return texts;
    }
    // The values of the pseudo-socket control commands with this code.
    std::vector<uint64_t> Controls(uint32_t code) const
    {
        std::vector<uint64_t> values;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetType() == CPseudoSocket::ControlCommandType &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl &&
                sent.command.GetParamU32(CPseudoSocket::ParamControlCode).value == code)
                values.push_back(sent.command.GetParamUInt64(CPseudoSocket::ParamControlValue).value);
        return values;
    }
    const rdtest::PseudoSocketPairLink::Sent* FindSent(uint8_t commandClass, uint8_t type) const
    {
        sentCopy = link->SentCommands();
        for (const auto& sent : sentCopy)
            if (sent.command.GetType() == type && sent.command.GetParamU8(BCommand::ParamCommandClass).value == commandClass)
                return &sent;
        return nullptr;
    }
    std::size_t SecureRequestCount()
    {
        std::lock_guard lock(secureLock);
        return secureRequests.size();
    }

    static rdencrypt::HmacProtectedCommand Token(uint32_t accountId)
    {
        return rdencrypt::HmacProtectedCommand(accountId, 7, 9, "login", rdhelper::ByteBuffer("key-bytes", 9));
    }
    // The partner claims `claimed` and carries the token.
    static std::function<void(BCommand&)> TokenInfo(uint32_t claimed, const rdencrypt::HmacProtectedCommand& token)
    {
        const rdhelper::ByteBuffer data = token.GetData();
        const rdhelper::ByteBuffer mac = token.GetMac();
        return [claimed, data, mac](BCommand& info) {
            info.SetParamU32(10, claimed);
            info.SetParamByteBuffer(26, data, true);
            info.SetParamByteBuffer(25, mac, true);
        };
    }
    void ClaimAccount(uint32_t claimed, const rdencrypt::HmacProtectedCommand& token)
    {
        peer->editInfo = TokenInfo(claimed, token);
    }

    std::shared_ptr<rdtest::LoginAnswerLink> link;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<SessionManager> manager = std::make_shared<SessionManager>();
    std::function<void(TestLoginServer&)> prepare;
    std::shared_ptr<TestLoginServer> server;
    std::unique_ptr<rdtest::TestControllingPeer> peer;
    std::vector<uint32_t> used;
    mutable std::vector<rdtest::PseudoSocketPairLink::Sent> sentCopy;

    struct SecureRequest {
        uint32_t destination = 0;
        BCommand command;
    };
    std::mutex secureLock;
    std::vector<SecureRequest> secureRequests;
    std::vector<std::function<void(const boost::system::error_code&, const BCommand&)>> secureCompletions;
};

struct RefusalCase {
    const char* name;
    std::function<void(LoginServerTest&)> setup; // before the login starts
    std::function<void(BCommand&)> info;         // the partner's information command
    uint32_t mode;
    int major;
    uint32_t notice;
    uint32_t reason;
    const wchar_t* status;
};

TEST_F(LoginServerTest, MeetingWithoutPasswordLogsInThroughTheGuiHandler)
{
    const uint32_t id = 7050;
    used = {id, id + 1};
    link->Pair(id, id + 1);
    peer = std::make_unique<rdtest::TestControllingPeer>(id + 1);
    rdgui::IpcClientCommandHandlerImpl handler(manager, [](const std::weak_ptr<rdshared::ISessionManager>& m) {
        return CLoginServer::Create(m);
    });
    BCommand incoming = Incoming();
    incoming.SetParamU32(252, id);
    ASSERT_TRUE(handler.HandleCommand(incoming));
    const auto login = std::dynamic_pointer_cast<CLoginServer>(rdshared::LoginRegistry::GetInstance()->Find(id));
    ASSERT_TRUE(login);

    ASSERT_EQ(peer->Greeting(), login::GreetingOk);
    ASSERT_TRUE(peer->Information(CConnectParam::ModeMeeting));
    EXPECT_EQ(peer->Verdict(), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeMeeting));
    ASSERT_TRUE(rdtest::Eventually([&] { return FindSent(8, 2) != nullptr; }));
    login->Stop();
    EXPECT_TRUE(login->Succeeded());
    EXPECT_EQ(FindSent(8, 2)->command.GetParamU32(CPseudoSocket::ParamSessionID).value, id);
    EXPECT_FALSE(FindSent(8, 2)->command.HasParam(CLoginServer::ParamWebMeetingKey));
    EXPECT_EQ(CPseudoSocket::Find(id)->GetPartnerIDText(), std::to_wstring(kPartnerID));
    EXPECT_TRUE(rdtest::Eventually([&] { return !rdshared::LoginRegistry::GetInstance()->Find(id); }));
}

TEST_F(LoginServerTest, TheOrganizersInterfaceLetsAMeetingJoinerInAtOnce)
{
    const uint32_t id = 7060;
    used = {id, id + 1};
    link->Pair(id, id + 1);
    peer = std::make_unique<rdtest::TestControllingPeer>(id + 1);
    rdgui::IpcClientCommandHandlerImpl handler(manager, [](const std::weak_ptr<rdshared::ISessionManager>& m) {
        return CLoginServer::CreateAdmittingMeetingJoiners(m);
    });
    BCommand incoming = Incoming();
    incoming.SetParamU32(252, id);
    incoming.SetParamU32(11, 41);
    incoming.SetParamU32(12, 3600);
    ASSERT_TRUE(handler.HandleCommand(incoming));
    // No greeting: the result goes to the network side with the request's values.
    ASSERT_TRUE(rdtest::Eventually([&] { return FindSent(8, 2) != nullptr; }));
    const BCommand& result = FindSent(8, 2)->command;
    EXPECT_EQ(result.GetParamU32(CPseudoSocket::ParamSessionID).value, id);
    EXPECT_EQ(result.GetParamU32(100).value, 3u);
    EXPECT_EQ(result.GetParamU32(108).value, 41u);
    EXPECT_EQ(result.GetParamU32(109).value, 3600u);
    EXPECT_EQ(result.GetParamU32(111).value, 25u);
    EXPECT_TRUE(rdtest::Eventually([&] { return !rdshared::LoginRegistry::GetInstance()->Find(id); }));

}

TEST_F(LoginServerTest, EveryRefusalCarriesItsNoticeReasonAndStatus)
{
    const std::vector<RefusalCase> cases = {
        {"module takes only meetings", [](LoginServerTest&) { rdhelper::SetModuleType(10); }, {}, 1, 15, 0, 1,
         L"IDS_STATUS_AUTHENTICATIONREJECTED"},
        {"send-file session not allowed",
         [](LoginServerTest& t) { t.Set(keys::kAccessControl_AC_Server_AccessControlType, int32_t(2)); },
         [](BCommand& info) { info.SetParamBool(21, true); }, 1, 15, 8, 12, L"IDS_STATUS_AUTHENTICATIONREJECTED"},
        {"older major version", {}, {}, 1, 8, 1, 7, L"IDS_STATUS_INCOMPATIBLE"},
        {"incompatible video chat", {}, [](BCommand& info) { info.SetParamBool(13, false); }, 1, 15, 5, 7,
         L"IDS_STATUS_AUTHENTICATIONFAILED"},
        {"file transfer without an interface", {}, {}, 5, 15, 2, 6, L"IDS_STATUS_AUTHENTICATIONREJECTED"},
        {"incoming connections not accepted", [](LoginServerTest& t) { t.Set(keys::kSecurity_AcceptIncoming, false); },
         {}, 1, 15, 0, 1, L"IDS_STATUS_AUTHENTICATIONFAILED"},
        {"access level 0 refuses meetings too",
         [](LoginServerTest& t) { t.Set(keys::kSecurity_Security_Limit_Authentication_Level, int32_t(0)); }, {}, 9,
         15, 0, 1, L"IDS_STATUS_AUTHENTICATIONFAILED"},
        {"hosting a meeting not allowed",
         [](LoginServerTest& t) {
             t.Set(rdshared::UserSettingsKeys::AccessControl_Meeting_AC_Custom_HostAMeetingAccess, int32_t(1));
         },
         {}, 9, 15, 0, 1, L"IDS_STATUS_AUTHENTICATIONFAILED"},
        {"blacklisted partner",
         [](LoginServerTest& t) { t.Set(keys::kBlacklist, std::vector<std::wstring>{L"123456789"}); }, {}, 1, 15, 0,
         3, L"IDS_STATUS_AUTHENTICATION_BLACKLISTEDSERVER"},
        {"partner not on the white list",
         [](LoginServerTest& t) {
             t.Set(keys::kUseWhitelist, true);
             t.Set(keys::kWhitelist, std::vector<std::wstring>{L"5"});
         },
         {}, 1, 15, 0, 3, L"IDS_STATUS_AUTHENTICATION_BLACKLISTEDSERVER"},
        {"claimed account without a token", {}, [](BCommand& info) { info.SetParamU32(10, 5); }, 1, 15, 0, 13,
         L"IDS_STATUS_AUTHENTICATIONREJECTED"},
        {"token of another account",
         [](LoginServerTest& t) {
             // With account entries in the list a matching token would be sent to the account service.
             t.Set(keys::kBlacklistBuddyAccountID, std::vector<int32_t>{99});
             t.Set(keys::kBlacklistBuddy, std::vector<std::wstring>{L"someone"});
         },
         TokenInfo(5, Token(6)), 1, 15, 0, 13, L"IDS_STATUS_AUTHENTICATIONREJECTED"},
    };
    uint32_t id = 7100;
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        rdhelper::SetModuleType(1);
        settings = std::make_shared<rdtest::TestUserSettings>();
        Set(L"Version", std::wstring(L"15.0.1"));
        rdshared::UserSettingsInstance.Set(settings);
        UseLink(0);
        if (c.setup)
            c.setup(*this);
        BCommand incoming = Incoming();
        incoming.SetParamBool(17, true); // the video-chat check
        Start(id, incoming);
        peer->editInfo = c.info;
        Introduce(c.mode, c.major);
        EXPECT_EQ(ReadOutcome(), (Outcome{c.notice, c.reason, -1}));
        server->Stop();
        const auto statuses = Statuses();
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), c.status);
        EXPECT_FALSE(server->Succeeded());
        EXPECT_EQ(SecureRequestCount(), 0u);
        id += 2;
    }
}

TEST_F(LoginServerTest, DirectLanConnectionIsRefusedUnlessAccepted)
{
    BCommand incoming = Incoming();
    incoming.SetParamU32(23, 1);
    Start(7300, incoming);
    Introduce(1);
    EXPECT_EQ(ReadOutcome(), (Outcome{0, 2, -1}));
    server->Stop();
    EXPECT_EQ(Statuses().back(), L"IDS_STATUS_AUTHENTICATIONFAILED");
}

// On a direct LAN connection the partner ID is the caller's own word (nothing on the LAN vouches
// for it): a caller that names a listed ID does not pass the white list by it.
TEST_F(LoginServerTest, ADirectLanCallerIsNotWhitelistedByTheIdItNames)
{
    Set(keys::kGeneral_DirectLAN, true);
    Set(keys::kUseWhitelist, true);
    Set(keys::kWhitelist, std::vector<std::wstring>{std::to_wstring(kPartnerID)});
    BCommand incoming = Incoming();
    incoming.SetParamU32(23, 1);
    Start(7400, incoming);
    std::atomic<bool> reached{false};
    server->authenticate = [&](TestLoginServer&) {
        reached = true;
        return 1;
    };
    Introduce(1);
    const auto listed = [&] {
        const auto statuses = Statuses();
        return !statuses.empty() && statuses.back() == L"IDS_STATUS_AUTHENTICATION_BLACKLISTEDSERVER";
    };
    ASSERT_TRUE(rdtest::Eventually([&] { return reached.load() || listed(); }));
    server->Stop();
    EXPECT_FALSE(reached) << "the caller's own ID passed the white list";
    EXPECT_TRUE(listed());
}

TEST_F(LoginServerTest, PartnerBelowVersion5PassesTheVersionCheckAndGetsTheLegacyControl)
{
    Start(7310, Incoming());
    std::atomic<bool> reached{false};
    server->authenticate = [&](TestLoginServer&) {
        reached = true;
        return 1;
    };
    Introduce(1, 4);
    ASSERT_TRUE(rdtest::Eventually([&] { return reached.load(); }));
    server->Stop();
    EXPECT_TRUE(reached);
    EXPECT_EQ(Controls(CLoginServer::ControlLegacyPartner), std::vector<uint64_t>{1});
    EXPECT_TRUE(server->GetConnectParam()->LegacyPartner);
}

TEST_F(LoginServerTest, VisibilityQueryTimesOutOnTheTestClockAndRefusesWithReason6)
{
    rdplatform::ScopedManualClock clock;
    UseLink(InterProcessBase::ProcessTypeGUI);
    Start(7320, Incoming());
    Introduce(1);
    ASSERT_TRUE(link->WaitForRequest(CLoginServer::IpcLoginState));
    const auto* query = FindSent(login::IpcClassControl, CLoginServer::IpcLoginState);
    ASSERT_TRUE(query);
    clock.Advance(CLoginServer::kVisibilityQuerySeconds * 1000);
    EXPECT_EQ(ReadOutcome(), (Outcome{0, 6, -1}));
    server->Stop();
    EXPECT_EQ(Controls(CLoginServer::ControlNotVisible), std::vector<uint64_t>{1});
    EXPECT_EQ(Statuses().back(), L"IDS_STATUS_AUTHENTICATIONREJECTED");
}

TEST_F(LoginServerTest, StopEndsTheWaitForTheInterface)
{
    UseLink(InterProcessBase::ProcessTypeGUI);
    Start(7325, Incoming());
    Introduce(1);
    ASSERT_TRUE(link->WaitForRequest(CLoginServer::IpcLoginState));
    server->Stop();
    server->Stop();
    EXPECT_FALSE(server->Succeeded());
    EXPECT_EQ(ReadOutcome(), (Outcome{0, 6, -1}));
}

TEST_F(LoginServerTest, VisibilityAnswerDecides)
{
    for (const bool visible : {true, false}) {
        SCOPED_TRACE(visible);
        UseLink(InterProcessBase::ProcessTypeGUI);
        const uint32_t id = visible ? 7330 : 7332;
        Start(id, Incoming());
        std::atomic<bool> reached{false};
        server->authenticate = [&](TestLoginServer&) {
            reached = true;
            return 1;
        };
        Introduce(1);
        ASSERT_TRUE(link->WaitForRequest(CLoginServer::IpcLoginState));
        BCommand answer(CLoginServer::IpcLoginState, login::IpcClassControl);
        answer.SetParamBool(CLoginServer::ParamWindowVisible, visible);
        ASSERT_TRUE(link->Answer(CLoginServer::IpcLoginState, answer));
        if (visible) {
            ASSERT_TRUE(rdtest::Eventually([&] { return reached.load(); }));
        } else {
            EXPECT_EQ(ReadOutcome(), (Outcome{0, 6, -1}));
        }
        server->Stop();
        EXPECT_EQ(reached.load(), visible);
        // A failed authentication tells the interface.
        int failedNotices = 0;
        for (const auto& sent : link->SentCommands())
            failedNotices += sent.command.GetType() == CLoginServer::IpcLoginState &&
                             sent.command.GetParamU32(1).value == CLoginServer::LoginStateFailed;
        EXPECT_EQ(failedNotices, visible ? 1 : 0);
    }
}

TEST_F(LoginServerTest, AccountTokenIsVerifiedByTheAccountServiceWhenTheListNamesAccounts)
{
    Set(keys::kBlacklistBuddyAccountID, std::vector<int32_t>{99});
    Set(keys::kBlacklistBuddy, std::vector<std::wstring>{L"someone"});
    const rdencrypt::HmacProtectedCommand token = Token(6);
    for (const uint32_t error : {0u, 3u}) {
        SCOPED_TRACE(error);
        {
            std::lock_guard lock(secureLock);
            secureRequests.clear();
            secureCompletions.clear();
        }
        Start(error == 0 ? 7340 : 7342, Incoming());
        std::atomic<int> reached{0};
        server->authenticate = [&](TestLoginServer&) {
            reached = 1;
            return 1;
        };
        ClaimAccount(6, token);
        Introduce(1);
        ASSERT_TRUE(rdtest::Eventually([&] { return SecureRequestCount() == 1; }));
        {
            std::lock_guard lock(secureLock);
            const SecureRequest& request = secureRequests.front();
            EXPECT_EQ(request.destination, CLoginServer::DestinationAccountService);
            EXPECT_EQ(request.command.GetType(), 9);
            EXPECT_EQ(request.command.GetParamByteString(1).value, "RDCmdInfoBeforeAuthentication42");
            EXPECT_EQ(request.command.GetParamByteBuffer(2), token.GetData());
            EXPECT_EQ(request.command.GetParamByteBuffer(3), token.GetMac());
            BCommand answer(10, 26);
            answer.SetParamU32(1, error);
            secureCompletions.front()({}, answer);
        }
        if (error != 0) {
            EXPECT_EQ(ReadOutcome(), (Outcome{0, 13, -1}));
        } else {
            ASSERT_TRUE(rdtest::Eventually([&] { return reached.load() == 1; }));
        }
        server->Stop();
        EXPECT_EQ(reached.load(), error == 0 ? 1 : 0);
        EXPECT_EQ(server->GetConnectParam()->VerifiedAccountID, error == 0 ? 6u : 0u);
    }
}

TEST_F(LoginServerTest, UnansweredAccountCheckRefusesAfter12SecondsOnTheTestClock)
{
    rdplatform::ScopedManualClock clock;
    Set(keys::kWhitelist, std::vector<std::wstring>{std::to_wstring(kPartnerID)});
    Set(keys::kUseWhitelist, true);
    Set(keys::kWhitelistCompanyID, std::vector<int32_t>{77});
    Set(keys::kWhitelistCompany, std::vector<std::wstring>{L"company"});
    Start(7350, Incoming());
    ClaimAccount(6, Token(6));
    Introduce(1);
    ASSERT_TRUE(rdtest::Eventually([&] { return SecureRequestCount() == 1; }));
    clock.Advance(CLoginServer::kAccountVerificationSeconds * 1000);
    EXPECT_EQ(ReadOutcome(), (Outcome{0, 13, -1}));
    server->Stop();
    EXPECT_EQ(server->GetConnectParam()->VerifiedAccountID, 0u);
}

TEST_F(LoginServerTest, MatchingTokenWithoutAccountEntriesPassesButStaysUnverified)
{
    Start(7360, Incoming());
    std::atomic<bool> reached{false};
    server->authenticate = [&](TestLoginServer&) {
        reached = true;
        return 1;
    };
    ClaimAccount(6, Token(6));
    Introduce(1);
    ASSERT_TRUE(rdtest::Eventually([&] { return reached.load(); }));
    server->Stop();
    EXPECT_EQ(SecureRequestCount(), 0u);
    EXPECT_EQ(server->GetTokenAccountId(), 6u);
    EXPECT_EQ(server->GetConnectParam()->VerifiedAccountID, 0u);
}

TEST_F(LoginServerTest, RestoreTokenIsTakenWithinTheHourAfterItsTime)
{
    const pt::ptime now = pt::from_iso_string("20261219T120000");
    const struct {
        const wchar_t* time;
        bool taken;
    } cases[] = {
        {L"20261219T110100", true},  // 59 minutes ago
        {L"20261219T105900", false}, // 61 minutes ago
        {L"20261219T120100", false}, // in the future
        {L"2026-12-19T11:30", false},
    };
    uint32_t id = 7400;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.time, c.time + wcslen(c.time)));
        Set(keys::kRestore_Session_Notify_ID, int32_t(kPartnerID));
        Set(keys::kRestore_Session_Token, int32_t(4321));
        Set(keys::kRestore_Session_Token_Time, std::wstring(c.time));
        Start(id, Incoming());
        server->now = now;
        std::atomic<uint32_t> token{1};
        std::atomic<bool> reached{false};
        server->authenticate = [&](TestLoginServer& s) {
            token = s.GetConnectParam()->RestoreSessionToken;
            reached = true;
            return 1;
        };
        Introduce(1);
        ASSERT_TRUE(rdtest::Eventually([&] { return reached.load(); }));
        server->Stop();
        EXPECT_EQ(token.load(), c.taken ? 4321u : 0u);
        EXPECT_EQ(settings->GetInt(keys::kRestore_Session_Notify_ID), 0);
        EXPECT_EQ(settings->GetInt(keys::kRestore_Session_Token), 0);
        EXPECT_EQ(settings->GetString(keys::kRestore_Session_Token_Time), L"");
        id += 2;
    }
}

TEST_F(LoginServerTest, MeetingFromAWebParticipantCarriesTheDerivedKey)
{
    // PBKDF2-HMAC-SHA1("pass" in UTF-16LE, salt 4711 as 4 bytes little-endian, 1000 rounds, 48 bytes).
    const std::string expected = "b8d4b52ec16bf2659175a794d04cd910461d24ea754708d5aa7fe28f0f45b152f0030e9ce7e001aecec719c8e75eb853";
    for (const uint32_t partner : {CLoginServer::kWebParticipantID, CLoginServer::kWebParticipantID + 1}) {
        SCOPED_TRACE(partner);
        UseLink(0);
        BCommand incoming = Incoming(partner);
        incoming.SetParamString(10, L"pass");
        Start(partner == CLoginServer::kWebParticipantID ? 7500 : 7502, incoming);
        server->authenticate = [](TestLoginServer&) { return 2; };
        Introduce(CConnectParam::ModeMeeting);
        ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeMeeting));
        ASSERT_TRUE(rdtest::Eventually([&] { return FindSent(8, 2) != nullptr; }));
        server->Stop();
        EXPECT_TRUE(server->Succeeded());
        const auto* handOver = FindSent(8, 2);
        ASSERT_TRUE(handOver);
        EXPECT_EQ(handOver->destinationMask, InterProcessBase::ProcessTypeService);
        EXPECT_EQ(handOver->command.GetParamU32(100).value, 3u);
        EXPECT_EQ(handOver->command.GetParamU32(108).value, 81u);
        EXPECT_EQ(handOver->command.GetParamU32(109).value, 82u);
        EXPECT_EQ(handOver->command.GetParamU32(111).value, 25u);
        if (partner == CLoginServer::kWebParticipantID) {
            EXPECT_EQ(rdtest::ToHex(handOver->command.GetParam(CLoginServer::ParamWebMeetingKey)),
                      rdtest::ToHex(rdtest::TupleFromHex(expected)));
        } else {
            EXPECT_FALSE(handOver->command.HasParam(CLoginServer::ParamWebMeetingKey));
        }
    }
}

TEST_F(LoginServerTest, OldPartnerIsWarnedAndGoesOnOnlyInRemoteControl)
{
    const struct {
        int major;
        uint32_t mode;
        bool box;
        bool handOver;
    } cases[] = {{4, 1, true, true}, {4, 5, true, false}, {9, 10, false, true}};
    uint32_t id = 7550;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << " mode " << c.mode);
        UseLink(InterProcessBase::ProcessTypeGUI);
        Start(id, Incoming());
        server->authenticate = [](TestLoginServer&) { return 2; };
        Introduce(c.mode, c.major);
        ASSERT_TRUE(link->WaitForRequest(CLoginServer::IpcLoginState));
        BCommand visible(CLoginServer::IpcLoginState, login::IpcClassControl);
        visible.SetParamBool(CLoginServer::ParamWindowVisible, true);
        ASSERT_TRUE(link->Answer(CLoginServer::IpcLoginState, visible));
        ASSERT_TRUE(peer->ConnectionMode(c.mode));
        ASSERT_TRUE(rdtest::Eventually([&] {
            return FindSent(8, 2) != nullptr || (!Statuses().empty() && Statuses().back() == L"IDS_STATUS_INCOMPATIBLE");
        }));
        if (c.box && c.handOver) {
            ASSERT_TRUE(rdtest::Eventually([&] { return FindSent(8, 2) != nullptr; }));
        }
        server->Stop();
        EXPECT_TRUE(server->GetConnectParam()->LegacyPartner);
        EXPECT_FALSE(Controls(CLoginServer::ControlLegacyPartner).empty());
        const auto* box = FindSent(login::IpcClassControl, 4);
        EXPECT_EQ(box != nullptr, c.box);
        if (box) {
            EXPECT_NE(box->command.GetParamString(3).value.find(L"version 4.0."), std::wstring::npos);
        }
        EXPECT_EQ(FindSent(8, 2) != nullptr, c.handOver);
        EXPECT_EQ(server->Succeeded(), c.handOver);
        id += 2;
    }
}

TEST_F(LoginServerTest, NearbyAccessAsksTheLocalUserOnlyForTheOwnSecret)
{
    const struct {
        const wchar_t* presented;
        int answer; // the GUI's answer to the question, -1 when none is asked
        int result;
    } cases[] = {{L"nearby secret", 1, 2}, {L"nearby secret", 2, 1}, {L"nearby", -1, 1}};
    uint32_t id = 7570;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.answer);
        UseLink(InterProcessBase::ProcessTypeGUI);
        BCommand incoming = Incoming();
        incoming.SetParamString(25, L"nearby secret");
        Start(id, incoming);
        std::atomic<int> result{-1};
        server->authenticate = [&](TestLoginServer& s) {
            s.SetAuthenticationMethod(s.MakeNearbyAccessMethod());
            result = s.RunAuthenticationMethod({});
            return 1;
        };
        Introduce(1);
        ASSERT_TRUE(link->WaitForRequest(CLoginServer::IpcLoginState));
        BCommand visible(CLoginServer::IpcLoginState, login::IpcClassControl);
        visible.SetParamBool(CLoginServer::ParamWindowVisible, true);
        ASSERT_TRUE(link->Answer(CLoginServer::IpcLoginState, visible));
        ASSERT_TRUE(peer->Nearby(1, c.presented));
        if (c.answer >= 0) {
            ASSERT_TRUE(link->WaitForRequest(26));
            BCommand answer(26, login::IpcClassControl);
            answer.SetParamU32(3, uint32_t(c.answer));
            ASSERT_TRUE(link->Answer(26, answer));
        }
        ASSERT_TRUE(rdtest::Eventually([&] { return result.load() >= 0; }));
        server->Stop();
        EXPECT_EQ(result.load(), c.result);
        const auto* question = FindSent(login::IpcClassControl, 26);
        EXPECT_EQ(question != nullptr, c.answer >= 0);
        id += 2;
    }
}

TEST_F(LoginServerTest, ConnectionWarningFollowsTheMaskAndTheAnswer)
{
    struct Case {
        const char* name;
        uint32_t mask;
        uint32_t kind;
        bool guiConnected;
        int answer; // -1 none, else parameter 1 of the answer
        bool other; // parameter 2 of the answer
        bool allowed;
        std::vector<uint64_t> controls;
        std::size_t reports;
    };
    const Case cases[] = {
        {"kind not in the mask", 2, 1, true, -1, false, true, {}, 0},
        {"accepted", 3, 1, true, 1, false, true, {1}, 0},
        {"declined", 3, 1, true, 0, false, false, {2}, 1},
        {"declined elsewhere", 3, 1, true, 0, true, false, {3}, 0},
        {"no interface to show it", 3, 1, false, -1, false, false, {2}, 0},
    };
    uint32_t id = 7600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(secureLock);
            secureRequests.clear();
        }
        UseLink(c.guiConnected ? InterProcessBase::ProcessTypeGUI : 0);
        BCommand incoming = Incoming();
        incoming.SetParamU32(22, c.mask);
        Start(id, incoming);
        server->GetConnectParam();
        std::atomic<int> allowed{-1};
        server->authenticate = [&](TestLoginServer& s) {
            allowed = s.ShowConnectionWarningIfNecessary(c.kind) ? 1 : 0;
            return 1;
        };
        Introduce(1);
        if (c.guiConnected) {
            // The visibility query first.
            ASSERT_TRUE(link->WaitForRequest(CLoginServer::IpcLoginState));
            BCommand visible(CLoginServer::IpcLoginState, login::IpcClassControl);
            visible.SetParamBool(CLoginServer::ParamWindowVisible, true);
            ASSERT_TRUE(link->Answer(CLoginServer::IpcLoginState, visible));
        }
        if (c.answer >= 0) {
            ASSERT_TRUE(link->WaitForRequest(CLoginServer::IpcServerMessage));
            EXPECT_EQ(FindSent(login::IpcClassControl, CLoginServer::IpcServerMessage)->command.GetParamU32(1).value,
                      CLoginServer::ServerMessageConnectionWarning);
            BCommand answer(CLoginServer::IpcServerMessage, login::IpcClassControl);
            answer.SetParamU32(1, uint32_t(c.answer));
            answer.SetParamBool(2, c.other);
            ASSERT_TRUE(link->Answer(CLoginServer::IpcServerMessage, answer));
        }
        ASSERT_TRUE(rdtest::Eventually([&] { return allowed.load() >= 0; }));
        server->Stop();
        EXPECT_EQ(allowed.load(), c.allowed ? 1 : 0);
        EXPECT_EQ(Controls(CLoginServer::ControlConnectionWarning), c.controls);
        std::lock_guard lock(secureLock);
        ASSERT_EQ(secureRequests.size(), c.reports);
        if (c.reports) {
            EXPECT_EQ(secureRequests[0].destination, CLoginServer::DestinationPartnerReport);
            EXPECT_EQ(secureRequests[0].command.GetParamU32(1).value, kLabelNumber);
            EXPECT_EQ(secureRequests[0].command.GetParamU32(2).value, kPartnerID);
        }
        id += 2;
    }
}

class PasswordCheckTest : public LoginServerTest {
protected:
    PasswordCheckTest()
    {
        used = {7700, 7701};
        link->Pair(7700, 7701);
        peer = std::make_unique<rdtest::TestControllingPeer>(7701);
        server = std::make_shared<TestLoginServer>(manager);
        server->SetSelf(server);
        server->Attach(7700, rdtest::ControlPasswordKeyBlob());
    }

    rdhelper::ByteArrayTuple Stored(const std::wstring& password)
    {
        return rdclientbase::CSRPPasswordHelper::StorePassword(password, *settings);
    }

    ByteArrayTuple challenge = [] {
        uint8_t bytes[CLoginServer::kChallengeLength];
        for (uint8_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = uint8_t(i + 1);
        return Bytes(bytes, sizeof bytes);
    }();
};

TEST_F(PasswordCheckTest, ResponseIsTheDigestOfChallengeAndUtf16Password)
{
    // MD5 of the bytes 1..17 followed by "a\0b\0c\0".
    const ByteArrayTuple response = rdtest::TupleFromHex("352b0aeaae35a6ac4842690d3944695d");
    EXPECT_TRUE(CLoginServer::CheckPasswordResponse(challenge, response, L"abc"));
    EXPECT_FALSE(CLoginServer::CheckPasswordResponse(challenge, response, L"abd"));
    EXPECT_FALSE(CLoginServer::CheckPasswordResponse(challenge, ByteArrayTuple(), L""));
    const auto empty = rdtest::TestControllingPeer::PasswordResponse(challenge, L"");
    EXPECT_FALSE(CLoginServer::CheckPasswordResponse(challenge, ByteArrayTuple(empty.GetLength(), empty.GetData()), L""));
}

TEST_F(PasswordCheckTest, PartnerWhoKnowsOnlyTheSecondPermanentPasswordPassesInTheThirdExchange)
{
    Set(rdshared::UserSettingsKeys::SessionPasswordData, Stored(L"dynamic"));
    Set(keys::kPermanentPassword, Stored(L"first"));
    Set(keys::kMultiPwdMgmtPwdData, std::vector<ByteArrayTuple>{Stored(L"second")});
    BCommand proof(login::CmdAuthenticate, BCommand::ClassSession);
    proof.SetParamByteBuffer(CLoginServer::ParamPasswordResponse,
                             rdtest::TestControllingPeer::PasswordResponse(challenge, L"second"), true);
    std::atomic<int> result{-1};
    uint32_t kind = 0;
    std::thread incoming([&] {
        result = server->CheckPasswordAuthentication(proof, challenge, kind);
        server->SendMarker();
    });
    const auto after = peer->ProveStoredPassword(L"second");
    incoming.join();
    ASSERT_TRUE(after);
    EXPECT_EQ(result.load(), 2);
    EXPECT_EQ(kind, uint32_t(CLoginServer::WarnPermanentPassword));
    EXPECT_EQ(peer->storedPasswordExchanges, 3);
}

TEST_F(PasswordCheckTest, DynamicPasswordIsTriedFirst)
{
    Set(rdshared::UserSettingsKeys::SessionPasswordData, Stored(L"dynamic"));
    Set(keys::kPermanentPassword, Stored(L"first"));
    BCommand proof(login::CmdAuthenticate, BCommand::ClassSession);
    proof.SetParamByteBuffer(CLoginServer::ParamPasswordResponse,
                             rdtest::TestControllingPeer::PasswordResponse(challenge, L"dynamic"), true);
    std::atomic<int> result{-1};
    uint32_t kind = 0;
    std::thread incoming([&] {
        result = server->CheckPasswordAuthentication(proof, challenge, kind);
        server->SendMarker();
    });
    peer->ProveStoredPassword(L"dynamic");
    incoming.join();
    EXPECT_EQ(result.load(), 2);
    EXPECT_EQ(kind, uint32_t(CLoginServer::WarnDynamicPassword));
    EXPECT_EQ(peer->storedPasswordExchanges, 1);
}

TEST_F(PasswordCheckTest, PredefinedPasswordOfTheCustomisedEditionIsTheOnlyOneTried)
{
    rdhelper::SetModuleType(3);
    Set(keys::kCOVPasswordData, Stored(L"predefined"));
    Set(rdshared::UserSettingsKeys::SessionPasswordData, Stored(L"dynamic"));
    Set(keys::kPermanentPassword, Stored(L"first"));
    BCommand proof(login::CmdAuthenticate, BCommand::ClassSession);
    proof.SetParamByteBuffer(CLoginServer::ParamPasswordResponse,
                             rdtest::TestControllingPeer::PasswordResponse(challenge, L"x"), true);
    for (const wchar_t* known : {L"predefined", L"dynamic"}) {
        SCOPED_TRACE(testing::Message() << (known[0] == L'p' ? "predefined" : "dynamic"));
        peer->storedPasswordExchanges = 0;
        std::atomic<int> result{-1};
        uint32_t kind = 0;
        std::thread incoming([&] {
            result = server->CheckPasswordAuthentication(proof, challenge, kind);
            server->SendMarker();
        });
        peer->ProveStoredPassword(known);
        incoming.join();
        const bool predefined = known[0] == L'p';
        EXPECT_EQ(result.load(), predefined ? 2 : 1);
        EXPECT_EQ(kind, predefined ? uint32_t(CLoginServer::WarnPredefinedPassword) : 0u);
        EXPECT_EQ(peer->storedPasswordExchanges, 1);
    }
    rdhelper::SetModuleType(1);
}

TEST_F(PasswordCheckTest, ControlPasswordIsProvenLocallyAgainstThePermanentPasswords)
{
    const std::vector<rdclientbase::StoredSRPPassword> none;
    EXPECT_FALSE(server->ControlPasswordAuthenticationServer(rdtest::EncryptControlPassword("second"), none));
    Set(keys::kPermanentPassword, Stored(L"first"));
    Set(keys::kMultiPwdMgmtPwdData, std::vector<ByteArrayTuple>{Stored(L"second")});
    const auto permanent = CLoginServer::LoadPermanentPasswords();
    ASSERT_EQ(permanent.size(), 2u);
    EXPECT_TRUE(server->ControlPasswordAuthenticationServer(rdtest::EncryptControlPassword("second"), permanent));
    EXPECT_FALSE(server->ControlPasswordAuthenticationServer(rdtest::EncryptControlPassword("third"), permanent));
    EXPECT_FALSE(server->ControlPasswordAuthenticationServer(L"not base64 of anything", permanent));

    // Through the check of the partner's answer: no SRP exchange with the partner.
    BCommand proof(login::CmdAuthenticate, BCommand::ClassSession);
    proof.SetParamString(CLoginServer::ParamControlPassword, rdtest::EncryptControlPassword("first"));
    uint32_t kind = 99;
    EXPECT_EQ(server->CheckPasswordAuthentication(proof, challenge, kind), 2);
    EXPECT_EQ(kind, 99u);
}

TEST_F(PasswordCheckTest, PermanentPasswordsThatDoNotUnpackAreSkipped)
{
    Set(keys::kPermanentPassword, Bytes("bad", 3));
    Set(keys::kMultiPwdMgmtPwdData,
        std::vector<ByteArrayTuple>{Stored(L"one"), Bytes("no", 2),
                                    Stored(L"two")});
    EXPECT_EQ(CLoginServer::LoadPermanentPasswords().size(), 1u);
}

TEST_F(PasswordCheckTest, RestoreTokenAndAdditionalPasswordAreTriedOnce)
{
    server->GetConnectParam()->SetConnectionMode(CConnectParam::ModeRemoteControl);
    server->GetConnectParam()->RestoreSessionToken = 4321;
    server->GetConnectParam()->Incoming.AdditionalPassword = L"extra";
    BCommand token(login::CmdAuthenticate, BCommand::ClassSession);
    token.SetParamByteBuffer(CLoginServer::ParamTokenResponse,
                             rdtest::TestControllingPeer::PasswordResponse(challenge, L"4321"), true);
    BCommand additional(login::CmdAuthenticate, BCommand::ClassSession);
    additional.SetParamByteBuffer(CLoginServer::ParamAdditionalResponse,
                                  rdtest::TestControllingPeer::PasswordResponse(challenge, L"extra"), true);
    uint32_t kind = 0;
    EXPECT_EQ(server->CheckTokenResponse(token, challenge, kind), 2);
    EXPECT_EQ(kind, uint32_t(CLoginServer::WarnRestoreToken));
    EXPECT_EQ(server->CheckTokenResponse(token, challenge, kind), 1);
    EXPECT_EQ(server->CheckTokenResponse(additional, challenge, kind), 2);
    EXPECT_EQ(kind, uint32_t(CLoginServer::WarnAdditionalPassword));
    EXPECT_EQ(server->CheckTokenResponse(additional, challenge, kind), 1);
}

TEST_F(PasswordCheckTest, AccessLevelWithoutPasswordsRefusesAndEmptyAnswersAreUnusable)
{
    BCommand empty(login::CmdAuthenticate, BCommand::ClassSession);
    uint32_t kind = 0;
    EXPECT_EQ(server->CheckPasswordAuthentication(empty, challenge, kind), 0);
    Set(keys::kSecurity_Security_Limit_Authentication_Level, int32_t(4));
    EXPECT_EQ(server->CheckPasswordAuthentication(empty, challenge, kind), 1);
}

} // namespace
} // namespace cloginservertest
