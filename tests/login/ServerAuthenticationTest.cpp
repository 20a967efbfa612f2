#include "login/CLoginServer.h"

#include "core/BCommand.h"
#include "core/Guid.h"
#include "core/ModuleType.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/SRP.h"
#include "login/AskForConfirmationServer.h"
#include "platform/DisplayPower.h"
#include "platform/MonotonicClock.h"
#include "login/AuthenticationPublicKey_Passive.h"
#include "login/BlockInformation.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/CSRPPasswordHelper.h"
#include "session/ClientSettingsKeys.h"
#include "session/ISessionManager.h"
#include "login/LoginProtocol.h"
#include "settings/UserSettingsKeys.h"
#include "support/BlockStoreLink.h"
#include "support/Eventually.h"
#include "support/FixedRsaKeys.h"
#include "support/LoginAnswerLink.h"
#include "support/ScratchFolder.h"
#include "support/TestControllingPeer.h"
#include "support/TestPublicKeyProver.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace serverauthenticationtest {
namespace {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdinterprocessbase::InterProcessBase;
using rdshared::CConnectParam;
using rdshared::CLoginServer;
using rdshared::CPseudoSocket;
namespace keys = rdclientbase::ClientSettingsKeys;
namespace login = rdshared::login;

constexpr uint32_t kPartnerID = 123456789;
const std::wstring kMeetingPassword = L"m33t";

ByteArrayTuple Challenge()
{
    ByteArrayTuple bytes = ByteArrayTuple::Allocate(CLoginServer::kChallengeLength);
    std::fill_n(bytes.data.get(), bytes.length, uint8_t(9));
    return bytes;
}

class SessionManager : public rdshared::ISessionManager {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    bool CreateSession(std::shared_ptr<CPseudoSocket>, std::shared_ptr<CConnectParam>) override { return true; }
    std::shared_ptr<CConnectParam> GetMeetingConnectParam() override { return {}; }
};

using ServiceLink = rdtest::BlockStoreLink;

class RecordingDisplay : public rdplatform::DisplayPower {
public:
    bool ReportUserActivity() override { return ++activity, true; }
    bool SwitchDisplayOn() override { return ++switchedOn, true; }
    std::atomic<int> activity{0};
    std::atomic<int> switchedOn{0};
};

// What the incoming side sent after the peer's last answer.
struct Reply {
    std::shared_ptr<BCommand> command;
    bool IsChallenge() const { return command && command->GetParam(0).length == CLoginServer::kChallengeLength; }
    int Verdict() const { return command && command->HasParam(2) ? int(command->GetParamU32(2).value) : -1; }
    std::optional<uint32_t> BlockedSeconds() const
    {
        if (command && command->GetParamU32(4).value == 1)
            return command->GetParamU32(5).value;
        return std::nullopt;
    }
};

class ServerAuthenticationTest : public testing::Test {
protected:
    ServerAuthenticationTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::InterProcessSharedInstance.Set(link);
        Set(L"Version", std::wstring(L"15.0.1"));
        Set(keys::kClientIdOfSession, int32_t(321));
        Set(keys::kClientIDOfServer, int32_t(654));
        Set(keys::kSecurity_Security_Limit_Authentication_Level, int32_t(CLoginServer::AccessPassword));
        rdshared::UserSettingsInstance.Set(settings);
        rdplatform::DisplayPower::SetForTesting(display);
        CLoginServer::SetConsoleSeatFile((folder.Path() / "seat0").string());
    }
    ~ServerAuthenticationTest() override
    {
        End();
        CLoginServer::SetManagedDevice({});
        CLoginServer::SetConsoleSeatFile({});
        rdplatform::DisplayPower::SetForTesting({});
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
    }

    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    }
    ByteArrayTuple Stored(const std::wstring& password)
    {
        return rdclientbase::CSRPPasswordHelper::StorePassword(password, *settings);
    }

    BCommand Incoming(const std::wstring& meetingPassword) const
    {
        BCommand command(login::IpcIncomingConnection, login::IpcClassSession);
        command.SetParamU32(1, kPartnerID);
        command.SetParamBool(14, true);
        command.SetParamU32(9, 4711);
        command.SetParamString(10, meetingPassword);
        return command;
    }

    // A login of the partner in `mode`; the first reply after the information exchange.
    Reply Begin(uint32_t mode, const BCommand& incoming)
    {
        End();
        const uint32_t id = nextId;
        nextId += 2;
        link->Pair(id, id + 1);
        peer = std::make_unique<rdtest::TestControllingPeer>(id + 1);
        server = CLoginServer::Create(manager);
        server->ConnectionIncoming(incoming, id);
        peer->greeting = login::FormatVersionGreeting(15, 0);
        EXPECT_EQ(peer->Greeting(), login::GreetingOk);
        EXPECT_TRUE(peer->Information(mode));
        return Next();
    }
    Reply Next() { return Reply{peer->Read()}; }
    // The partner's answer to a challenge with the digest of `password`.
    Reply Answer(const Reply& challenge, const std::wstring& password, std::optional<uint32_t> type = std::nullopt)
    {
        BCommand answer(login::CmdAuthenticate, BCommand::ClassSession);
        answer.SetParamByteBuffer(1, rdtest::TestControllingPeer::PasswordResponse(challenge.command->GetParam(0), password),
                                  true);
        if (type)
            answer.SetParamU32(26, *type);
        peer->SendAuthenticate(answer);
        return Next();
    }
    // Ends the login and waits for its thread, so that its block record has gone back.
    void End()
    {
        if (peer)
            peer->GetSocket()->Close(false);
        if (server) {
            // A login that got in waits for the connection mode.
            if (const auto socket = server->GetSocket())
                socket->Close(false);
            server->Stop();
            server.reset();
        }
        peer.reset();
    }
    // A login of its own beside the fixture's, for logins that run at once.
    struct Parallel {
        std::unique_ptr<rdtest::TestControllingPeer> peer;
        std::shared_ptr<CLoginServer> server;
        Reply reply;
        ~Parallel()
        {
            peer->GetSocket()->Close(false);
            if (const auto socket = server->GetSocket())
                socket->Close(false);
            server->Stop();
        }
        // Answers the challenge with a wrong password.
        void Guess()
        {
            BCommand answer(login::CmdAuthenticate, BCommand::ClassSession);
            answer.SetParamByteBuffer(
                1, rdtest::TestControllingPeer::PasswordResponse(reply.command->GetParam(0), L"wrong"), true);
            peer->SendAuthenticate(answer);
            reply = Reply{peer->Read()};
        }
    };
    std::unique_ptr<Parallel> Start(const BCommand& incoming)
    {
        auto login = std::make_unique<Parallel>();
        const uint32_t id = nextId;
        nextId += 2;
        link->Pair(id, id + 1);
        login->peer = std::make_unique<rdtest::TestControllingPeer>(id + 1);
        login->server = CLoginServer::Create(manager);
        login->server->ConnectionIncoming(incoming, id);
        login->peer->greeting = login::FormatVersionGreeting(15, 0);
        EXPECT_EQ(login->peer->Greeting(), login::GreetingOk);
        EXPECT_TRUE(login->peer->Information(CConnectParam::ModeMeeting));
        login->reply = Reply{login->peer->Read()};
        return login;
    }
    // Wrong guesses, one login after the other, until none asks any more; the guesses made.
    static int GuessUntilAllEnd(const std::vector<std::unique_ptr<Parallel>>& logins)
    {
        int guesses = 0;
        for (bool asked = true; asked;) {
            asked = false;
            for (const auto& login : logins)
                if (login->reply.IsChallenge()) {
                    login->Guess();
                    asked = true;
                    ++guesses;
                }
        }
        return guesses;
    }

    std::optional<rdclientbase::BlockInformation> Record() const { return link->store.Find(0, kPartnerID); }
    uint32_t Now() const { return uint32_t(rdplatform::MonotonicClock::NowMilliseconds() / 1000); }

    rdplatform::ScopedManualClock clock{5000000};
    rdtest::ScratchFolder folder;
    std::shared_ptr<ServiceLink> link = std::make_shared<ServiceLink>(0);
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<SessionManager> manager = std::make_shared<SessionManager>();
    std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
    std::shared_ptr<CLoginServer> server;
    std::unique_ptr<rdtest::TestControllingPeer> peer;
    uint32_t nextId = 8100;
};

// Five attempts, a 30-second block, then two attempts and a 60-second block; each refusal that
// starts a block names its seconds.
TEST_F(ServerAuthenticationTest, WrongPasswordsBlockThePartnerForADoublingTime)
{
    Reply reply = Begin(CConnectParam::ModeMeeting, Incoming(kMeetingPassword));
    std::vector<std::optional<uint32_t>> attemptsLeft;
    std::vector<std::optional<uint32_t>> rejection;
    while (reply.IsChallenge()) {
        const auto left = reply.command->GetParamU32(3);
        const auto code = reply.command->GetParamU32(14);
        attemptsLeft.push_back(left.length ? std::optional(left.value) : std::nullopt);
        rejection.push_back(code.length ? std::optional(code.value) : std::nullopt);
        reply = Answer(reply, L"wrong");
    }
    EXPECT_EQ(reply.Verdict(), 0);
    // The refusal that starts the block names it, as the attempts during it are told.
    EXPECT_EQ(reply.BlockedSeconds(), 30u);
    EXPECT_EQ(attemptsLeft, (std::vector<std::optional<uint32_t>>{std::nullopt, 4, 3, 2, 1}));
    EXPECT_EQ(rejection, (std::vector<std::optional<uint32_t>>{std::nullopt, 0, 0, 0, 0}));
    End();
    ASSERT_TRUE(Record());
    EXPECT_EQ(Record()->GetBlockedUntil(), Now() + 30);
    EXPECT_EQ(Record()->GetBlockLevel(), 1u);

    clock.Advance(10000);
    EXPECT_EQ(Begin(CConnectParam::ModeMeeting, Incoming(kMeetingPassword)).BlockedSeconds(), 20u);
    clock.Advance(20000);

    int challenges = 0;
    for (reply = Begin(CConnectParam::ModeMeeting, Incoming(kMeetingPassword)); reply.IsChallenge(); ++challenges)
        reply = Answer(reply, L"wrong");
    EXPECT_EQ(challenges, 2);
    EXPECT_EQ(reply.Verdict(), 0);
    EXPECT_EQ(reply.BlockedSeconds(), 60u);
    End();
    EXPECT_EQ(Record()->GetBlockedUntil(), Now() + 60);
    clock.Advance(59000);
    EXPECT_EQ(Begin(CConnectParam::ModeMeeting, Incoming(kMeetingPassword)).BlockedSeconds(), 1u);
    clock.Advance(1000);
    reply = Begin(CConnectParam::ModeMeeting, Incoming(kMeetingPassword));
    ASSERT_TRUE(reply.IsChallenge());
    EXPECT_EQ(Answer(reply, kMeetingPassword).Verdict(), 1);
    End();
    EXPECT_FALSE(Record()) << "a partner that got in starts afresh";
}

// Logins of one partner that run at once share the one budget of a login, and end in one block.
TEST_F(ServerAuthenticationTest, OverlappingLoginsOfAPartnerShareOneBudget)
{
    std::vector<std::unique_ptr<Parallel>> logins;
    for (int i = 0; i < 8; ++i)
        logins.push_back(Start(Incoming(kMeetingPassword)));
    EXPECT_EQ(GuessUntilAllEnd(logins), 5);
    for (const auto& login : logins)
        EXPECT_FALSE(login->reply.Verdict() == 1 || login->reply.IsChallenge());
    logins.clear();
    ASSERT_TRUE(Record());
    EXPECT_EQ(Record()->GetBlockedUntil(), Now() + 30);
    EXPECT_EQ(Record()->GetBlockLevel(), 1u);
    EXPECT_EQ(Record()->GetFailedAttempts(), 0);
}

// Two logins that fail at once block the partner for the level's duration: the sum of their
// blocked-until times, on a clock long after boot, would block it for as long as the machine has
// been up.
TEST_F(ServerAuthenticationTest, OverlappingFailuresBlockForTheLevelsDurationOnly)
{
    clock.Advance(uint64_t(30) * 24 * 3600 * 1000);
    std::vector<std::unique_ptr<Parallel>> logins;
    logins.push_back(Start(Incoming(kMeetingPassword)));
    logins.push_back(Start(Incoming(kMeetingPassword)));
    GuessUntilAllEnd(logins);
    logins.clear();
    ASSERT_TRUE(Record());
    EXPECT_EQ(Record()->GetBlockedUntil(), Now() + 30);
    EXPECT_EQ(Record()->GetBlockLevel(), 1u);
    EXPECT_EQ(Begin(CConnectParam::ModeMeeting, Incoming(kMeetingPassword)).BlockedSeconds(), 30u);
}

// The partner ID of a LAN caller is its own word: a new one for each login from one address
// changes nothing, while another address keeps its own budget.
TEST_F(ServerAuthenticationTest, LanCallerIsThrottledByItsAddress)
{
    Set(keys::kGeneral_DirectLAN, true);
    const auto lan = [this](uint32_t partnerId, uint32_t address) {
        BCommand incoming = Incoming(kMeetingPassword);
        incoming.SetParamU32(1, partnerId);
        incoming.SetParamU32(23, address);
        return incoming;
    };
    constexpr uint32_t kAddress = 0xC0A80117;
    int guesses = 0;
    for (uint32_t session = 0; session < 6; ++session) {
        std::vector<std::unique_ptr<Parallel>> one;
        one.push_back(Start(lan(900000 + session, kAddress)));
        guesses += GuessUntilAllEnd(one);
        if (session > 0) {
            EXPECT_EQ(one[0]->reply.BlockedSeconds(), 30u) << session;
        }
    }
    EXPECT_EQ(guesses, 5);
    ASSERT_TRUE(link->store.Find(0, kAddress, rdclientbase::BlockInformationCommand::KeyCallerAddress));
    EXPECT_EQ(link->store.Find(0, kAddress, rdclientbase::BlockInformationCommand::KeyCallerAddress)->GetBlockLevel(), 1u);

    std::vector<std::unique_ptr<Parallel>> other;
    other.push_back(Start(lan(900100, kAddress + 1)));
    EXPECT_TRUE(other[0]->reply.IsChallenge());
}

TEST_F(ServerAuthenticationTest, RecordedFailuresLeaveFewerAttempts)
{
    BCommand update(rdclientbase::BlockInformationCommand::Type, BCommand::ClassIpcControl);
    update.SetParamU32(rdclientbase::BlockInformationCommand::ParamPartnerId, kPartnerID);
    update.SetParamU8(rdclientbase::BlockInformationCommand::ParamAction, rdclientbase::BlockInformationCommand::ActionUpdate);
    update.SetParamInt32(rdclientbase::BlockInformationCommand::ParamFailedAttempts, 4);
    link->store.Receive(update, {2, 0});

    Reply reply = Begin(CConnectParam::ModeMeeting, Incoming(kMeetingPassword));
    ASSERT_TRUE(reply.IsChallenge());
    EXPECT_FALSE(reply.command->HasParam(3));
    reply = Answer(reply, L"wrong");
    EXPECT_EQ(reply.Verdict(), 0);
    End();
    EXPECT_EQ(Record()->GetBlockedUntil(), Now() + 30);
}

TEST_F(ServerAuthenticationTest, UnrelatedAnswersUseUpAttemptsWithoutCountingFailures)
{
    Reply reply = Begin(CConnectParam::ModeMeeting, Incoming(kMeetingPassword));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(reply.IsChallenge());
        BCommand unrelated(99, BCommand::ClassSession);
        peer->SendAuthenticate(unrelated);
        reply = Next();
    }
    ASSERT_TRUE(reply.IsChallenge());
    EXPECT_EQ(reply.command->GetParamU32(3).value, 2u);
    End(); // no answer: the login gives up without blocking
    ASSERT_TRUE(Record());
    EXPECT_EQ(Record()->GetFailedAttempts(), 0);
    EXPECT_EQ(Record()->GetBlockedUntil(), 0u);
}

TEST_F(ServerAuthenticationTest, MeetingWithoutPasswordIsAuthenticatedWithoutAChallenge)
{
    const Reply reply = Begin(CConnectParam::ModeMeeting, Incoming(L""));
    EXPECT_EQ(reply.Verdict(), 1);
    End();
    EXPECT_EQ(display->activity.load(), 1);
    EXPECT_EQ(display->switchedOn.load(), 1);
}

TEST_F(ServerAuthenticationTest, ChallengeOffersTheTypesOfTheAccessLevel)
{
    struct Case {
        int32_t level;
        int32_t managerRights;
        std::vector<uint32_t> offered;
    };
    const Case cases[] = {
        {1, 0, {1, 3, 5, 4, 2}},
        {5, 2, {1, 3, 5, 4, 2, 7, 8}},
        {4, 0, {8}},
        {0, 3, {7}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level * 10 + c.managerRights);
        Set(keys::kSecurity_Security_Limit_Authentication_Level, c.level);
        Set(keys::kOwningManagerAccountRights, c.managerRights);
        EXPECT_EQ(CLoginServer::GetOfferedAuthenticationTypes(), c.offered);
        const auto challenge = CLoginServer::MakeChallengeCommand(3, CLoginServer::RejectPublicKey, Challenge());
        EXPECT_EQ(challenge->GetParam(0).length, CLoginServer::kChallengeLength);
        EXPECT_EQ(challenge->GetParamU32(12).value, uint32_t(c.level));
        EXPECT_EQ(challenge->GetParamU32(10).length, 4u);
        EXPECT_EQ(challenge->GetParamU32(14).value, 3u);
        EXPECT_EQ(challenge->GetParamU32(3).value, 3u);
        const ByteArrayTuple offered = challenge->GetParam(25);
        EXPECT_EQ(offered.length, 4 * c.offered.size());
        for (size_t i = 0; i < c.offered.size() && offered.length == 4 * c.offered.size(); ++i)
            EXPECT_EQ(offered.data[4 * i], c.offered[i]);
    }
    // Reasons 1, 2 and 3 go out as codes 2, 1 and 0; no reason, no code.
    const ByteArrayTuple challenge = Challenge();
    EXPECT_EQ(CLoginServer::MakeChallengeCommand(2, CLoginServer::RejectRemoteControlPassword, challenge)
                  ->GetParamU32(14).value,
              2u);
    EXPECT_EQ(CLoginServer::MakeChallengeCommand(2, CLoginServer::RejectPresentationPassword, challenge)
                  ->GetParamU32(14).value,
              1u);
    EXPECT_EQ(CLoginServer::MakeChallengeCommand(2, CLoginServer::RejectWrongPassword, challenge)->GetParamU32(14).value,
              0u);
    const auto first = CLoginServer::MakeChallengeCommand(5, CLoginServer::RejectNone, challenge);
    EXPECT_FALSE(first->HasParam(14));
    EXPECT_FALSE(first->HasParam(3));
}

// The type of a partner's proof: what parameter 26 names, else guessed from the parameters.
TEST_F(ServerAuthenticationTest, AuthenticationTypeComesFromParameter26OrTheProof)
{
    class Login : public CLoginServer {
    public:
        using CLoginServer::CLoginServer;
        void Params(uint32_t mode, uint32_t restoreToken, const std::wstring& additional, bool meetingSession = true)
        {
            m_connectParam = std::make_shared<CConnectParam>();
            m_connectParam->Incoming.MeetingSession = meetingSession;
            m_connectParam->SetConnectionMode(mode);
            m_connectParam->RestoreSessionToken = restoreToken;
            m_connectParam->Incoming.AdditionalPassword = additional;
        }
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> params;
        int32_t level;
        uint32_t mode;
        uint32_t token;
        const wchar_t* additional;
        uint32_t type;
        bool meetingSession = true; // the network side announced a meeting
    };
    const Case cases[] = {
        {"named", {26}, 0, 1, 0, L"", 99},
        {"system account", {6, 1}, 1, 1, 0, L"", 6},
        {"level without passwords", {1}, 4, 1, 0, L"", 0},
        {"meeting", {}, 1, 9, 0, L"", 3},
        {"meeting mode on a session that is no meeting", {1}, 1, 9, 0, L"", 1, false},
        {"response, mode 2", {1}, 1, 2, 0, L"", 1},
        {"control password, mode 2", {1, 13}, 1, 2, 0, L"", 2},
        {"nothing, mode 2", {16}, 1, 2, 0, L"", 0},
        {"restore token", {16, 1}, 1, 1, 77, L"", 4},
        {"restore token without one kept", {16}, 1, 1, 0, L"", 0},
        {"additional password", {18, 1}, 1, 1, 0, L"extra", 5},
        {"additional password without one", {18, 13}, 1, 1, 0, L"", 2},
        {"response, mode 1", {1}, 1, 1, 0, L"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(keys::kSecurity_Security_Limit_Authentication_Level, c.level);
        Login login(std::weak_ptr<rdshared::ISessionManager>{});
        login.Params(c.mode, c.token, c.additional, c.meetingSession);
        BCommand command(login::CmdAuthenticate, BCommand::ClassSession);
        for (const uint8_t id : c.params)
            command.SetParamU32(id, id == 26 ? 99 : 1);
        EXPECT_EQ(login.GetAuthenticationType(command), c.type);
    }
    // A named type 0 falls back on the guess.
    Login login(std::weak_ptr<rdshared::ISessionManager>{});
    login.Params(9, 0, L"");
    BCommand command(login::CmdAuthenticate, BCommand::ClassSession);
    command.SetParamU32(26, 0);
    EXPECT_EQ(login.GetAuthenticationType(command), 3u);
}

TEST_F(ServerAuthenticationTest, PartnerWhoKnowsOnlyTheSecondPermanentPasswordNeedsThreeExchanges)
{
    Set(rdshared::UserSettingsKeys::SessionPasswordData, Stored(L"dynamic"));
    Set(keys::kPermanentPassword, Stored(L"first"));
    Set(keys::kMultiPwdMgmtPwdData, std::vector<ByteArrayTuple>{Stored(L"second")});
    // The connection warning is asked for the kinds in the mask; a warning that cannot be shown
    // (no interface here) lets nobody in.
    for (const uint32_t mask : {uint32_t(CLoginServer::WarnDynamicPassword), uint32_t(CLoginServer::WarnPermanentPassword)}) {
        SCOPED_TRACE(mask);
        BCommand incoming = Incoming(L"");
        incoming.SetParamU32(22, mask);
        const Reply challenge = Begin(CConnectParam::ModeRemoteControl, incoming);
        ASSERT_TRUE(challenge.IsChallenge());
        BCommand answer(login::CmdAuthenticate, BCommand::ClassSession);
        answer.SetParamByteBuffer(
            1, rdtest::TestControllingPeer::PasswordResponse(challenge.command->GetParam(0), L"second"), true);
        peer->SendAuthenticate(answer);
        const Reply after{peer->ProveStoredPassword(L"second")};
        EXPECT_EQ(peer->storedPasswordExchanges, 3);
        EXPECT_EQ(after.Verdict(), mask == CLoginServer::WarnPermanentPassword ? 0 : 1);
        End();
        // A declined warning after the right password blocks like the wrong one.
        if (mask == CLoginServer::WarnPermanentPassword) {
            ASSERT_TRUE(Record());
            EXPECT_EQ(Record()->GetBlockedUntil(), Now() + 30);
        }
    }
}

TEST_F(ServerAuthenticationTest, PresentationPasswordForRemoteControlIsToldApartExceptOnHostModules)
{
    Set(rdshared::UserSettingsKeys::PresentationPassword, std::wstring(L"show"));
    for (const uint32_t module : {1u, 4u}) {
        SCOPED_TRACE(module);
        rdhelper::SetModuleType(module);
        const size_t before = link->SentCommands().size();
        Reply reply = Begin(CConnectParam::ModeRemoteControl, Incoming(L""));
        ASSERT_TRUE(reply.IsChallenge());
        reply = Answer(reply, L"show");
        ASSERT_TRUE(reply.IsChallenge());
        EXPECT_EQ(reply.command->GetParamU32(14).value, module == 1 ? 1u : 0u);
        End();
        const auto sent = link->SentCommands();
        const bool told = std::any_of(sent.begin() + std::ptrdiff_t(before), sent.end(), [](const auto& s) {
            return s.command.GetType() == login::IpcStatusText &&
                   s.command.GetParamString(1).value == L"IDS_STATUS_AUTH_REJ_PRESENTATION_PW_USED";
        });
        EXPECT_EQ(told, module == 1);
    }
}

// Connections of incoming types 2 and 4 ask the local user instead of a password.
TEST_F(ServerAuthenticationTest, QuickAccessConnectionIsDecidedByTheLocalUser)
{
    Set(keys::kSecurity_Security_Limit_Authentication_Level, int32_t(CLoginServer::AccessUsual));
    for (const uint32_t answer : {rdshared::AskForConfirmationServer::AnswerAccepted,
                                  rdshared::AskForConfirmationServer::AnswerRefused}) {
        SCOPED_TRACE(answer);
        End();
        link = std::make_shared<ServiceLink>(InterProcessBase::ProcessTypeGUI);
        rdshared::InterProcessSharedInstance.Set(link);
        link->Pair(nextId, nextId + 1);
        peer = std::make_unique<rdtest::TestControllingPeer>(nextId + 1);
        server = CLoginServer::Create(manager);
        BCommand incoming = Incoming(L"");
        incoming.SetParamU32(2, 2);
        server->ConnectionIncoming(incoming, nextId);
        nextId += 2;
        ASSERT_EQ(peer->Greeting(), login::GreetingOk);
        ASSERT_TRUE(peer->Information(CConnectParam::ModeRemoteControl));
        ASSERT_TRUE(link->WaitForRequest(CLoginServer::IpcLoginState));
        BCommand visible(CLoginServer::IpcLoginState, login::IpcClassControl);
        visible.SetParamBool(CLoginServer::ParamWindowVisible, true);
        ASSERT_TRUE(link->Answer(CLoginServer::IpcLoginState, visible));

        ASSERT_TRUE(link->WaitForRequest(rdshared::AskForConfirmationServer::ControlQuickAccessMsgBox));
        BCommand decision(rdshared::AskForConfirmationServer::ControlQuickAccessMsgBox, login::IpcClassControl);
        decision.SetParamU32(rdshared::AskForConfirmationServer::ParamAnswer, answer);
        ASSERT_TRUE(link->Answer(rdshared::AskForConfirmationServer::ControlQuickAccessMsgBox, decision));
        const Reply reply = Next();
        ASSERT_TRUE(reply.command);
        EXPECT_FALSE(reply.IsChallenge());
        if (answer == rdshared::AskForConfirmationServer::AnswerAccepted)
            EXPECT_EQ(reply.Verdict(), 1);
        else
            EXPECT_TRUE(reply.command->HasParam(CLoginServer::ParamRefusalReason));
        End();
        EXPECT_FALSE(Record() && Record()->GetBlockedUntil() != 0);
    }
}

// The login's Stop ends its wait for the local user's answer at once, not after the question's
// reply time-out.
TEST_F(ServerAuthenticationTest, StopEndsTheWaitForTheLocalUser)
{
    Set(keys::kSecurity_Security_Limit_Authentication_Level, int32_t(CLoginServer::AccessUsual));
    link = std::make_shared<ServiceLink>(InterProcessBase::ProcessTypeGUI);
    rdshared::InterProcessSharedInstance.Set(link);
    link->Pair(nextId, nextId + 1);
    peer = std::make_unique<rdtest::TestControllingPeer>(nextId + 1);
    server = CLoginServer::Create(manager);
    BCommand incoming = Incoming(L"");
    incoming.SetParamU32(2, 2);
    server->ConnectionIncoming(incoming, nextId);
    nextId += 2;
    ASSERT_EQ(peer->Greeting(), login::GreetingOk);
    ASSERT_TRUE(peer->Information(CConnectParam::ModeRemoteControl));
    ASSERT_TRUE(link->WaitForRequest(CLoginServer::IpcLoginState));
    BCommand visible(CLoginServer::IpcLoginState, login::IpcClassControl);
    visible.SetParamBool(CLoginServer::ParamWindowVisible, true);
    ASSERT_TRUE(link->Answer(CLoginServer::IpcLoginState, visible));
    ASSERT_TRUE(link->WaitForRequest(rdshared::AskForConfirmationServer::ControlQuickAccessMsgBox));

    std::atomic<bool> stopped{false};
    std::thread stopping([&] {
        server->Stop();
        stopped = true;
    });
    const bool promptly = rdtest::Eventually([&] { return stopped.load(); });
    if (!promptly) // lets the thread end, so that the test can report
        clock.Advance(rdshared::AskForConfirmationServer::kReplyTimeoutSeconds * 1000);
    stopping.join();
    EXPECT_TRUE(promptly);
    EXPECT_FALSE(server->Succeeded());
}

// A wrong nearby-access secret costs an attempt like a wrong password, or it could be guessed
// one login after another without ever a block.
TEST_F(ServerAuthenticationTest, WrongNearbySecretsUseUpTheAttemptsAndBlock)
{
    Set(keys::kSecurity_Security_Limit_Authentication_Level, int32_t(CLoginServer::AccessUsual));
    BCommand incoming = Incoming(L"");
    incoming.SetParamString(25, L"nearby secret");
    for (int guess = 0; guess < 5; ++guess) {
        SCOPED_TRACE(guess);
        ASSERT_TRUE(Begin(CConnectParam::ModeRemoteControl, incoming).IsChallenge());
        BCommand select(login::CmdAuthenticate, BCommand::ClassSession);
        select.SetParamU32(26, 8);
        peer->SendAuthenticate(select);
        ASSERT_TRUE(peer->Nearby(1, L"guess " + std::to_wstring(guess)));
        ASSERT_TRUE(rdtest::Eventually([&] { return server->IsStopped(); })) << "the login ends";
        End();
    }
    ASSERT_TRUE(Record());
    EXPECT_EQ(Record()->GetFailedAttempts(), 5);
    EXPECT_EQ(Begin(CConnectParam::ModeRemoteControl, incoming).Verdict(), 0) << "no attempt is left";
    End();
    EXPECT_EQ(Record()->GetBlockedUntil(), Now() + 30);
}

TEST_F(ServerAuthenticationTest, SupportSessionWithTheWrongSessionPasswordFailsWithoutBlocking)
{
    constexpr uint32_t kSupportNumber = 4711;
    const rdhelper::ByteBuffer salt = rdencrypt::SRP::CreateSalt();
    const rdhelper::ByteBuffer verifier =
        rdencrypt::SRP::CreatePasswordVerifier(salt, std::to_wstring(kSupportNumber), L"session pass");
    BCommand incoming = Incoming(L"");
    incoming.SetParamU32(18, kSupportNumber);
    incoming.SetParamU32(19, 1);
    incoming.SetParamByteBuffer(20, verifier, true);
    incoming.SetParamByteBuffer(21, salt, true);
    End();
    link->Pair(nextId, nextId + 1);
    peer = std::make_unique<rdtest::TestControllingPeer>(nextId + 1);
    server = CLoginServer::Create(manager);
    server->ConnectionIncoming(incoming, nextId);
    nextId += 2;
    ASSERT_EQ(peer->Greeting(), login::GreetingOk);
    ASSERT_TRUE(peer->Information(CConnectParam::ModeRemoteControl));
    peer->Srp(L"guessed", std::to_wstring(kSupportNumber));
    EXPECT_EQ(peer->Verdict(), 0);
    End();
    EXPECT_FALSE(Record() && Record()->GetBlockedUntil() != 0);
}

TEST_F(ServerAuthenticationTest, ManagementIdentityLogsInWithItsKey)
{
    Set(keys::kOwningManagerAccountRights, int32_t(2));
    const auto trusted = std::make_shared<rdencrypt::CryptoKeyRSA>(rdtest::FixedRsaKey(1)->ExportEncryptionKey());
    rdshared::AuthenticationPublicKey_Passive::ManagedDevice device;
    device.getRights = [](const boost::uuids::uuid&, auto answer) { answer(2); };
    device.getKey = [trusted](const boost::uuids::uuid&, auto answer) { answer(trusted); };
    CLoginServer::SetManagedDevice(device);
    const auto management = rdhelper::CreateGuid();

    for (const int keyIndex : {2, 1}) {
        SCOPED_TRACE(keyIndex);
        Reply reply = Begin(CConnectParam::ModeRemoteControl, Incoming(L""));
        ASSERT_TRUE(reply.IsChallenge());
        BCommand select(login::CmdAuthenticate, BCommand::ClassSession);
        select.SetParamU32(26, 7);
        peer->SendAuthenticate(select);
        EXPECT_EQ(peer->PublicKey(std::make_unique<rdtest::TestPublicKeyProver>(rdtest::FixedRsaKey(keyIndex), management,
                                                                             654, kPartnerID)),
                  rdauthentication::StepAuthenticated);
        reply = Next();
        if (keyIndex == 1) {
            EXPECT_EQ(reply.Verdict(), 1);
        } else {
            ASSERT_TRUE(reply.IsChallenge());
            EXPECT_EQ(reply.command->GetParamU32(14).value, 3u) << "public key refused";
        }
        End();
    }
}

TEST_F(ServerAuthenticationTest, AuthenticatedNoticeCarriesTheConsoleState)
{
    const std::filesystem::path seat = folder.Path() / "seat0";
    struct Case {
        const char* seat; // nullptr: no seat
        bool screenSaver;
        uint8_t state;
    };
    const Case cases[] = {
        {nullptr, false, 0}, {nullptr, true, 1}, {"ACTIVE=c1\n", false, 1}, {"ACTIVE_UID=0\n", false, 1},
        {"ACTIVE_UID=1000\n", false, 0}, {"ACTIVE_UID=1000\n", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.seat ? c.seat : "none") + (c.screenSaver ? " saver" : ""));
        std::filesystem::remove(seat);
        if (c.seat)
            std::ofstream(seat) << c.seat;
        Set(rdshared::UserSettingsKeys::ScreenSaverActive, c.screenSaver);
        EXPECT_EQ(Begin(CConnectParam::ModeMeeting, Incoming(L"")).Verdict(), 1);
        const uint32_t session = server->GetSessionId();
        End();
        const auto sent = link->SentCommands();
        const auto notice = std::find_if(sent.rbegin(), sent.rend(), [](const auto& s) {
            return s.command.GetType() == 27 && s.command.GetParamU8(BCommand::ParamCommandClass).value == 2;
        });
        ASSERT_NE(notice, sent.rend());
        EXPECT_EQ(notice->destinationMask, InterProcessBase::ProcessTypeService);
        EXPECT_EQ(notice->command.GetParamU8(1).value, c.state);
        EXPECT_EQ(notice->command.GetParamU32(252).value, session);
    }
}

} // namespace
} // namespace serverauthenticationtest
