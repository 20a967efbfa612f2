// The controlling login's conversation with a scripted partner: the greeting and the information
// answer it takes or ends the login on, the verdicts, refusal reasons and notices it reports, the
// answers it gives to challenges and SRP exchanges, and the password cache.
#include "gui/client/CLoginClient.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/client/PasswordCache.h"
#include "gui/client/PasswordDialogStatus.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/IMessageBox.h"
#include "session/ISessionManager.h"
#include "login/LoginProtocol.h"
#include "login/LoginRegistry.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/LoginClientSteps.h"
#include "support/PseudoSocketPairLink.h"
#include "support/ScriptedLoginPartner.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace loginconversationtest {
namespace {

using rdgui::CLoginClient;
using rdhelper::BCommand;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
using rdtest::ScriptedLoginPartner;
namespace login = rdshared::login;

class NoSessions : public rdshared::ISessionManager {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    bool CreateSession(std::shared_ptr<CPseudoSocket>, std::shared_ptr<CConnectParam>) override { return true; }
    std::shared_ptr<CConnectParam> GetMeetingConnectParam() override { return {}; }
};

std::string Text(const rdhelper::ByteArrayTuple& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data.get()), bytes.length);
}
std::string Text(const rdhelper::ByteBuffer& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.GetData().get()), bytes.GetLength());
}

// The pair link with one call once a session's information command has gone to its partner: the
// login thread that sent it is then held between the send and its read of the answer.
class LinkAfterInfo : public rdtest::PseudoSocketPairLink {
public:
    uint32_t SendCommand(BCommand& command, uint32_t destinationMask, ReplyCallback reply, uint32_t timeout,
                         bool flag) override
    {
        const bool info = command.GetType() == login::CmdInfo && sender != 0 &&
                          command.GetParamU32(CPseudoSocket::ParamSessionID).value == sender;
        const uint32_t sent = PseudoSocketPairLink::SendCommand(command, destinationMask, std::move(reply), timeout, flag);
        if (info && afterInfo)
            std::exchange(afterInfo, {})();
        return sent;
    }

    uint32_t sender = 0;
    std::function<void()> afterInfo;
};

class LoginConversation : public ::testing::Test {
protected:
    LoginConversation()
    {
        rdhelper::SetModuleType(1);
        Set(L"Version", std::wstring(L"15.0.1"));
        Set(rdshared::UserSettingsKeys::CachePasswords, true);
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::PasswordCache::Instance().Clear();
    }
    ~LoginConversation() override
    {
        if (client && !client->Succeeded())
            client->CloseAfterFailure();
        partner.reset();
        rdgui::PasswordCache::Instance().Clear();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    }

    // A fresh pair of sessions: the controlling login (not started; a test runs its steps on its
    // own thread or starts it) and the scripted partner.
    void Begin(uint32_t mode = CConnectParam::ModeRemoteControl, const std::wstring& password = L"pw",
               CLoginClient::PasswordSource retry = {})
    {
        if (client && !client->Succeeded())
            client->CloseAfterFailure();
        incomingId = nextId;
        controllingId = nextId + 1;
        nextId += 2;
        link->Pair(incomingId, controllingId);
        params = std::make_shared<CConnectParam>();
        params->SessionID = controllingId;
        params->PartnerText = L"123456789";
        params->SetConnectionMode(mode);
        params->Outgoing.AuthenticationType = 1; // the partner's password
        client = rdtest::LoginClientSteps::Create(manager, params, password, std::move(retry));
        client->SetReadLimit(std::chrono::seconds(20));
        partner = std::make_unique<ScriptedLoginPartner>(incomingId);
    }
    // The whole login on its thread, to its end.
    void RunToEnd()
    {
        client->Start();
        client->Wait();
    }

    // The status texts the login sent to the GUI processes, key and first text.
    std::vector<std::pair<std::wstring, std::wstring>> Statuses() const
    {
        std::vector<std::pair<std::wstring, std::wstring>> statuses;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetType() == login::IpcStatusText &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == login::IpcClassControl)
                statuses.emplace_back(sent.command.GetParamString(1).value, sent.command.GetParamString(3).value);
        return statuses;
    }
    int Terminates() const
    {
        int count = 0;
        for (const auto& sent : link->SentCommands())
            count += sent.command.GetType() == login::IpcTerminate &&
                     sent.command.GetParamU8(BCommand::ParamCommandClass).value == login::IpcClassSession &&
                     sent.command.GetParamU32(252).value == controllingId;
        return count;
    }
    // What the controlling side sent the partner of these types.
    int SentToPartner(uint8_t type) const
    {
        int count = 0;
        for (const auto& sent : link->PartnerTraffic())
            count += sent.command.GetType() == type && sent.command.GetParamU32(252).value == controllingId;
        return count;
    }
    std::vector<BCommand> AnswersSent() const
    {
        std::vector<BCommand> answers;
        for (const auto& sent : link->PartnerTraffic())
            if (sent.command.GetType() == login::CmdAuthenticate && sent.command.GetParamU32(252).value == controllingId)
                answers.push_back(sent.command);
        return answers;
    }

    rdtest::ScopedDialogViews dialogs;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<NoSessions> manager = std::make_shared<NoSessions>();
    std::shared_ptr<CConnectParam> params;
    std::shared_ptr<rdtest::LoginClientSteps> client;
    std::unique_ptr<ScriptedLoginPartner> partner;
    uint32_t nextId = 9800;
    uint32_t incomingId = 0;
    uint32_t controllingId = 0;
};

// A greeting that is not 12 bytes of a known version ends the login as a protocol error, with the
// session ended on the network side; an old product's "RFB" gets its box and the incompatible
// status; a version is taken and decides whether the information commands follow.
TEST_F(LoginConversation, TheGreetingDecidesHowTheLoginGoesOn)
{
    struct Case {
        const char* name;
        std::string bytes;
        const wchar_t* status; // the last status; null: the login goes on to authenticate
        bool box = false;
        int major = 0, minor = 0;
        bool info = false;
    };
    const Case cases[] = {
        {"version 9.2", std::string("RD 009.002\0\0", 12), nullptr, false, 9, 2, true},
        {"version 4.6", std::string("RD 004.006\0\0", 12), nullptr, false, 4, 6, false},
        {"11 bytes", std::string("RD 010.000\0", 11), L"IDS_CONNECT_PROTOCOL_ERROR"},
        {"13 bytes", std::string("RD 010.000\0\0\0", 13), L"IDS_CONNECT_PROTOCOL_ERROR"},
        {"old product", "RFB 003.008\n", L"IDS_STATUS_INCOMPATIBLE", true},
        {"no version", std::string("RD x10.000\0\0", 12), L"IDS_CONNECT_PROTOCOL_ERROR"},
        {"other text", "hello world!", L"IDS_CONNECT_PROTOCOL_ERROR"},
    };
    // The old product's box is answered as it comes up.
    dialogs.views->onShown = [](rdtest::ShownBox& box) {
        if (box.result)
            box.result(rdshared::IMessageBox::DefaultButton, false);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.views->boxes.clear();
        Begin();
        ASSERT_TRUE(partner->GreetBytes(c.bytes, L"Hello\n\x202e there"));
        if (!c.status) {
            if (c.info) {
                ASSERT_TRUE(partner->SendInfo());
            }
            ASSERT_TRUE(partner->Refuse(3));
        }
        RunToEnd();
        EXPECT_FALSE(client->Succeeded());
        if (c.status) {
            EXPECT_EQ(client->GetLastStatus(), c.status);
            EXPECT_EQ(SentToPartner(login::CmdAuthenticate), 0);
        } else {
            EXPECT_EQ(params->PartnerMajorVersion, c.major);
            EXPECT_EQ(params->PartnerMinorVersion, c.minor);
            EXPECT_EQ(SentToPartner(login::CmdInfo), c.info ? 1 : 0);
            EXPECT_EQ(client->GetRefusalReason(), 3u);
            // Kept for the password prompt, without the line feed and the direction override.
            EXPECT_EQ(client->GetGreetingText(), L"Hello there");
        }
        EXPECT_EQ(Terminates(), 1);
        EXPECT_TRUE(client->GetSocket()->IsClosed());
        ASSERT_EQ(dialogs.views->boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(dialogs.views->boxes[0].title, L"IDS_CONNECT_TO_OLD_RONDELMARK_CAPTION");
            EXPECT_EQ(dialogs.views->boxes[0].message, L"IDS_CONNECT_TO_OLDER_RONDELMARK");
            EXPECT_TRUE(dialogs.views->boxes[0].modal);
        }
    }
}

// The old product's box comes up without holding the main thread; the login waits for it to be
// answered, or for a stop, which closes it and shows no status.
TEST_F(LoginConversation, TheOldProductsBoxHoldsTheLoginUntilAnsweredOrStopped)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        dialogs.views->boxes.clear();
        dialogs.views->closedBoxes = 0;
        std::promise<void> shown;
        dialogs.views->onShown = [&](rdtest::ShownBox&) { shown.set_value(); };
        std::atomic<bool> finished{false};
        Begin();
        client->SetFinished([&](const CLoginClient&) { finished = true; });
        ASSERT_TRUE(partner->GreetBytes("RFB 003.008\n"));
        client->Start();
        ASSERT_EQ(shown.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        ASSERT_EQ(dialogs.views->boxes.size(), 1u);
        const rdtest::ShownBox box = dialogs.views->boxes[0];
        EXPECT_EQ(box.message, L"IDS_CONNECT_TO_OLDER_RONDELMARK");
        EXPECT_FALSE(finished.load());
        if (!box.result) {
            ADD_FAILURE() << "the box was not shown to be answered later";
            client->Wait();
            continue;
        }
        const std::size_t statuses = Statuses().size();
        if (stop)
            client->Stop();
        else
            box.result(rdshared::IMessageBox::DefaultButton, false);
        client->Wait();
        EXPECT_TRUE(finished.load());
        EXPECT_EQ(dialogs.views->closedBoxes, stop ? 1 : 0);
        if (stop) {
            EXPECT_EQ(Statuses().size(), statuses);
        } else {
            EXPECT_EQ(client->GetLastStatus(), L"IDS_STATUS_INCOMPATIBLE");
        }
        dialogs.views->onShown = {};
    }
}

// A login stopped while it waits for the partner's information shows no status of its failure.
TEST_F(LoginConversation, AStoppedLoginShowsNoStatus)
{
    Begin();
    ASSERT_TRUE(partner->Greet("RD 010.000"));
    client->Start();
    ASSERT_TRUE(partner->Read(login::CmdInfo));
    const std::size_t before = Statuses().size();
    // The stop comes first; the session's end then closes the socket the login reads.
    std::thread stopper([&] { client->Stop(); });
    while (!client->IsStopped())
        std::this_thread::yield();
    client->GetSocket()->Close(false);
    stopper.join();
    EXPECT_FALSE(client->Succeeded());
    EXPECT_EQ(Statuses().size(), before);
}

// The session's end that a refusal brings stops the login, and the stop can come before the login
// read the partner's notice and refusal or after it read them but before it showed them: either
// way the status line ends with the partner's words, a block's with its seconds.
TEST_F(LoginConversation, ThePartnersWordsStayShownWhateverTheStopOvertakes)
{
    const std::vector<std::pair<std::wstring, std::wstring>> said = {
        {L"IDS_STATUS_AUTHENTICATIONREJECTED", L""}, {L"IDS_STATUS_AUTHENTICATION_BLOCKED", L"25"}};
    for (const bool readFirst : {false, true}) {
        SCOPED_TRACE(readFirst ? "read before the stop" : "stopped before the read");
        Begin();
        const std::size_t before = Statuses().size();
        if (readFirst) {
            client->Stop();
            BCommand notice(login::CmdPartnerNotice, BCommand::ClassSession);
            notice.SetParamU32(1, 2);
            client->AuthenticateClientShowMessageBox(client->GetSocket(), notice);
            client->ShowAuthenticationRejection(1, 25u);
        } else {
            ASSERT_TRUE(partner->Notice(2));
            ASSERT_TRUE(partner->Refuse(1, 25u));
            client->Stop();
            EXPECT_EQ(client->AuthenticateClient(), CLoginClient::AuthRefused);
        }
        const auto statuses = Statuses();
        ASSERT_GE(statuses.size(), before);
        EXPECT_EQ(std::vector(statuses.begin() + std::ptrdiff_t(before), statuses.end()), said);
        EXPECT_EQ(client->GetRefusalDetail(), 25u);
    }
}

// A partner that refuses ends the session at once, and that end can stop the login before its
// thread went on from the information answer to the authentication: the refusal that came before
// the end is still read and shown. The user's own cancel at that point ends the login silently.
TEST_F(LoginConversation, ARefusalThatCameBeforeTheSessionsEndIsShown)
{
    for (const bool sessionEnd : {true, false}) {
        SCOPED_TRACE(sessionEnd ? "the session ended" : "the user cancelled");
        rdtest::LogCapture log;
        const auto hooked = std::make_shared<LinkAfterInfo>();
        link = hooked;
        rdshared::InterProcessSharedInstance.Set(link);
        Begin();
        hooked->sender = controllingId;
        hooked->afterInfo = [&] {
            ASSERT_TRUE(partner->SendInfo());
            ASSERT_TRUE(partner->Refuse(1, 25u));
            if (sessionEnd)
                client->CloseAfterSessionEnd();
            else
                client->CloseAfterFailure();
        };
        ASSERT_TRUE(partner->Greet("RD 010.000"));
        const std::size_t before = Statuses().size();
        RunToEnd();
        EXPECT_TRUE(client->IsStopped());
        EXPECT_FALSE(client->Succeeded());
        const auto statuses = Statuses();
        ASSERT_GE(statuses.size(), before);
        const std::vector<std::pair<std::wstring, std::wstring>> blocked = {
            {L"IDS_STATUS_AUTHENTICATION_BLOCKED", L"25"}};
        EXPECT_EQ(std::vector(statuses.begin() + std::ptrdiff_t(before), statuses.end()),
                  sessionEnd ? blocked : decltype(blocked){});
        EXPECT_EQ(client->GetRefusalDetail(), sessionEnd ? 25u : 0u);
        EXPECT_EQ(client->RefusedByPartner(), sessionEnd);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Login.AuthenticateClient: NoIncomingOrBlocked"),
                  sessionEnd ? 1 : 0);
        // Nothing more goes to the partner once the session has ended.
        EXPECT_TRUE(AnswersSent().empty());
    }
}

// The partner's information answer may name the mode the login asked for, but no other: that
// ends the login as a protocol error before anything is proved, and the mode stays.
TEST_F(LoginConversation, APartnerThatNamesAnotherModeEndsTheLogin)
{
    for (const uint32_t named : {uint32_t(CConnectParam::ModeMeeting), uint32_t(CConnectParam::ModeRemoteSupport),
                                 uint32_t(CConnectParam::ModeRemoteControl)}) {
        SCOPED_TRACE(named);
        Begin();
        params->PartnerPlatform1 = 41;
        params->Outgoing.AnswerValue27 = 42;
        ASSERT_TRUE(partner->Greet("RD 010.000"));
        ASSERT_TRUE(partner->SendInfo([&](BCommand& info) {
            info.SetParamU32(14, named);
            info.SetParamBool(27, true);
        }));
        ASSERT_TRUE(partner->Challenge("challenge"));
        ASSERT_TRUE(partner->Verdict(1));
        RunToEnd();
        EXPECT_EQ(params->GetConnectionMode(), CConnectParam::ModeRemoteControl);
        // Values the answer lacks stay as they were.
        EXPECT_EQ(params->PartnerPlatform1, 41u);
        EXPECT_EQ(params->Outgoing.AnswerValue27, 42u);
        EXPECT_EQ(params->SessionInformation.PartnerCapabilityFlags & 8u, 8u);
        if (named == CConnectParam::ModeRemoteControl) {
            EXPECT_TRUE(client->Succeeded());
            continue;
        }
        EXPECT_FALSE(client->Succeeded());
        EXPECT_EQ(client->GetLastStatus(), L"IDS_CONNECT_PROTOCOL_ERROR");
        EXPECT_EQ(SentToPartner(login::CmdAuthenticate), 0);
        EXPECT_EQ(SentToPartner(login::CmdConnectionMode), 0);
        EXPECT_EQ(Terminates(), 1);
        EXPECT_TRUE(client->GetSocket()->IsClosed());
    }
}

// Every refusal reason: its status with its text, its log line and, for some, a box.
TEST_F(LoginConversation, EachRefusalReasonHasItsStatusLogAndBox)
{
    struct Case {
        uint32_t reason;
        std::optional<uint32_t> detail;
        const wchar_t* status; // null: nothing shown
        const wchar_t* text;
        const char* log;
        const wchar_t* boxMessage = nullptr;
        const wchar_t* boxTitle = nullptr;
    };
    const Case cases[] = {
        {1, 0u, L"IDS_STATUS_AUTHENTICATION_BLOCKED", L"0", "Login.AuthenticateClient: NoIncomingOrBlocked"},
        {1, 0xffffffffu, L"IDS_STATUS_AUTHENTICATION_BLOCKED", L"-1", "NoIncomingOrBlocked"},
        {1, std::nullopt, L"IDS_STATUS_AUTHENTICATION_NOINCOMMING", L"", "NoIncomingOrBlocked"},
        {2, std::nullopt, L"IDS_STATUS_AUTHENTICATION_NOLANCONNECTION", L"", "LAN connections disabled"},
        {3, std::nullopt, L"IDS_STATUS_AUTHENTICATION_BLACKLISTED", L"", "Login.AuthenticateClient: blacklisted"},
        {4, std::nullopt, L"IDS_QUICK_ACCESS_REJECTED", L"", "smart access rejected"},
        {5, std::nullopt, L"IDS_QUICK_ACCESS_REJECTED", L"", "smart access rejected", L"IDS_QUICK_ACCESS_REJECTED",
         L"IDS_BUDDY_PRESENTATION_QUICK"},
        {6, std::nullopt, L"IDS_STATUS_AUTHENTICATIONREJECTED", L"",
         "CLogin::AuthenticateClient() Connection to 123456789 denied, because remote Rondelmark is not visible"},
        {7, std::nullopt, L"IDS_STATUS_INCOMPATIBLE", L"", "denied, because remote version is incompatible"},
        {8, std::nullopt, L"IDS_INCOMING_BLOCKED_DUE_MEETING", L"", "denied, because there was running a hosted meeting"},
        {9, std::nullopt, L"IDS_STATUS_MODE_NOT_SUPPORTED", L"", "denied, because 1 is not supported"},
        {10, std::nullopt, L"IDS_STATUS_MULTIPLE_CONNECTIONS", L"", "denied, because remote Rondelmark "},
        {11, std::nullopt, nullptr, L"", nullptr},
        {12, std::nullopt, L"IDS_STATUS_AUTHENTICATION_NOINCOMMING", L"",
         "connection rejected due to access control limitations", L"IDS_STATUS_AUTHENTICATION_NOINCOMMING",
         L"IDS_BUDDY_REMOTE_CONTROL_QUICK"},
        {13, std::nullopt, L"IDS_STATUS_AUTHENTICATIONREJECTED", L"", "buddy account verification failed"},
        {0, std::nullopt, nullptr, L"", nullptr},
        {14, std::nullopt, nullptr, L"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        rdtest::LogCapture log;
        dialogs.views->boxes.clear();
        Begin();
        const std::size_t before = Statuses().size();
        ASSERT_TRUE(partner->Refuse(c.reason, c.detail));
        EXPECT_EQ(client->AuthenticateClient(), CLoginClient::AuthRefused);
        EXPECT_TRUE(params->OutgoingLogin.Rejected);
        EXPECT_EQ(client->GetRefusalReason(), c.reason);
        const auto statuses = Statuses();
        if (!c.status) {
            EXPECT_EQ(statuses.size(), before);
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AuthenticateClient: "), 0);
        } else {
            ASSERT_EQ(statuses.size(), before + 1);
            EXPECT_EQ(statuses.back().first, c.status);
            EXPECT_EQ(statuses.back().second, c.text);
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.log), 1);
        }
        ASSERT_EQ(dialogs.views->boxes.size(), c.boxMessage ? 1u : 0u);
        if (c.boxMessage) {
            EXPECT_EQ(dialogs.views->boxes[0].message, GetLocalizedWString(c.boxMessage));
            EXPECT_EQ(dialogs.views->boxes[0].title, GetLocalizedWString(c.boxTitle));
            EXPECT_EQ(dialogs.views->boxes[0].buttons.size(), 1u);
            EXPECT_FALSE(dialogs.views->boxes[0].modal);
        }
    }
}

// The verdicts of the partner: authenticated, rejected, the elevated restart (quiet or not) and
// its refusal; nothing the partner says without them ends the login but an empty challenge.
TEST_F(LoginConversation, TheVerdictsEndTheAuthentication)
{
    struct Case {
        const char* name;
        std::function<bool(ScriptedLoginPartner&, CPseudoSocket& own)> say;
        int result;
        const wchar_t* status; // the last status, null: none of its own
    };
    const Case cases[] = {
        {"authenticated", [](ScriptedLoginPartner& p, CPseudoSocket&) { return p.Verdict(7); }, CLoginClient::AuthOk, nullptr},
        {"rejected", [](ScriptedLoginPartner& p, CPseudoSocket&) { return p.Verdict(0); }, CLoginClient::AuthRefused,
         L"IDS_STATUS_AUTHENTICATIONREJECTED"},
        {"restart", [](ScriptedLoginPartner& p, CPseudoSocket&) { return p.Restart(); }, CLoginClient::AuthRestart, nullptr},
        {"quiet restart", [](ScriptedLoginPartner& p, CPseudoSocket&) { return p.Restart(true); }, CLoginClient::AuthQuiet, nullptr},
        {"restart denied", [](ScriptedLoginPartner& p, CPseudoSocket&) { return p.RestartDenied(); }, CLoginClient::AuthRestartDenied,
         nullptr},
        {"empty challenge", [](ScriptedLoginPartner& p, CPseudoSocket&) { return p.Challenge(""); }, CLoginClient::AuthFailed, nullptr},
        {"closed", [](ScriptedLoginPartner&, CPseudoSocket& own) { return own.Close(false); }, CLoginClient::AuthFailed,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Begin();
        // Other commands first: read and passed over.
        BCommand other(login::CmdConnectionMode, BCommand::ClassSession);
        ASSERT_TRUE(partner->Send(other));
        ASSERT_TRUE(partner->Notice(99, L"hi"));
        ASSERT_TRUE(c.say(*partner, *client->GetSocket()));
        EXPECT_EQ(client->AuthenticateClient(), c.result);
        if (c.status) {
            EXPECT_EQ(client->GetLastStatus(), c.status);
        }
        EXPECT_EQ(SentToPartner(login::CmdAuthenticate), 0);
    }
}

// Partner notices: the four known ones show their texts and statuses, any other the partner's own
// text, cut and without control characters in the box and in the log.
TEST_F(LoginConversation, PartnerNoticesAreShownAndTheirTextsCleaned)
{
    struct Case {
        uint32_t code;
        std::optional<std::wstring> text;
        const wchar_t* box; // null: no box
        const wchar_t* status;
    };
    const std::wstring hostile = L"x\n2026/12/19 15:00:00.000  G!!   forged\r\x202e\x1b[2J" + std::wstring(5000, L'n');
    const Case cases[] = {
        {1, L"ignored", L"IDS_PARTNER_NEW_MAJOR_VERSION_MAC", L"IDS_STATUS_INCOMPATIBLE"},
        {2, std::nullopt, L"IDS_FT_NOGUIISRUNNING", L"IDS_STATUS_AUTHENTICATIONREJECTED"},
        {3, std::nullopt, L"IDS_INCOMING_BLOCKED_DUE_MEETING", L"IDS_STATUS_AUTHENTICATIONREJECTED"},
        {4, std::nullopt, L"IDS_STATUS_MSG_NOROUTE_Meeting_IncompatibleVersion", L"IDS_STATUS_AUTHENTICATIONREJECTED"},
        {5, L"See you", L"See you", nullptr},
        {0, hostile, L"", nullptr},
        {6, std::nullopt, nullptr, nullptr},
        {6, L"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        rdtest::LogCapture log;
        dialogs.views->boxes.clear();
        Begin();
        const std::size_t before = Statuses().size();
        ASSERT_TRUE(partner->Notice(c.code, c.text));
        ASSERT_TRUE(partner->Verdict(0));
        EXPECT_EQ(client->AuthenticateClient(), CLoginClient::AuthRefused);
        const auto statuses = Statuses();
        ASSERT_GE(statuses.size(), before + 1);
        if (c.status)
            EXPECT_EQ(statuses[before].first, c.status);
        else
            EXPECT_EQ(statuses.size(), before + 1) << "only the verdict's";
        const auto lines = log.Lines();
        if (!c.box) {
            EXPECT_TRUE(dialogs.views->boxes.empty());
            EXPECT_EQ(rdtest::CountContaining(lines, "couldn't show messagebox, no messagetext provided"), 1);
            continue;
        }
        ASSERT_EQ(dialogs.views->boxes.size(), 1u);
        const rdtest::ShownBox& box = dialogs.views->boxes[0];
        EXPECT_FALSE(box.modal);
        EXPECT_EQ(box.title, GetLocalizedWString(L"IDS_RONDELMARK_TITLE"));
        if (c.code >= 1 && c.code <= 4) {
            EXPECT_EQ(box.message, GetLocalizedWString(c.box));
            continue;
        }
        if (c.code == 5) {
            EXPECT_EQ(box.message, c.box);
            continue;
        }
        EXPECT_EQ(box.message.size(), CLoginClient::kMaxPartnerTextLength);
        EXPECT_EQ(box.message.rfind(L"x2026/12/19 15:00:00.000  G!!   forged[2Jnnn", 0), 0u);
        for (const wchar_t character : box.message)
            EXPECT_TRUE(character >= 0x20 && character != 0x7f && character != 0x202e) << int(character);
        for (const std::string& line : lines) {
            EXPECT_NE(line.rfind("2026/12/19 15:00:00.000", 0), 0u);
            EXPECT_EQ(line.find('\x1b'), std::string::npos);
            EXPECT_LT(line.size(), 2 * CLoginClient::kMaxPartnerTextLength);
        }
    }
}

// The answer to a challenge: the digest of the challenge alone, of it and the meeting password in
// a meeting, or the token text; a meeting without a password answers nothing.
TEST_F(LoginConversation, ChallengesAreAnsweredByKind)
{
    const std::string challenge = "0123456789abcdefg";
    {
        Begin();
        ASSERT_TRUE(partner->Challenge(challenge));
        ASSERT_TRUE(partner->Verdict(1));
        EXPECT_EQ(client->AuthenticateClient(), CLoginClient::AuthOk);
        const auto answers = AnswersSent();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].GetParamU32(26).value, 0u);
        EXPECT_EQ(Text(answers[0].GetParam(1)), Text(ScriptedLoginPartner::Digest(challenge)));
        EXPECT_FALSE(answers[0].HasParam(13));
        EXPECT_FALSE(answers[0].HasParam(16));
        EXPECT_FALSE(answers[0].HasParam(18));
    }
    {
        Begin(CConnectParam::ModeMeeting);
        params->Outgoing.MeetingPassword = L"m33t";
        ASSERT_TRUE(partner->Challenge(challenge));
        ASSERT_TRUE(partner->Verdict(1));
        EXPECT_EQ(client->AuthenticateClient(), CLoginClient::AuthOk);
        const auto answers = AnswersSent();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].GetParamU32(26).value, 3u);
        EXPECT_EQ(Text(answers[0].GetParam(1)), Text(ScriptedLoginPartner::Digest(challenge, L"m33t")));
    }
    {
        Begin();
        params->OutgoingLogin.TokenText = L"token-text";
        params->RestoreSessionToken = 77;
        ASSERT_TRUE(partner->Challenge(challenge));
        ASSERT_TRUE(partner->Verdict(1));
        EXPECT_EQ(client->AuthenticateClient(), CLoginClient::AuthOk);
        const auto answers = AnswersSent();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].GetParamU32(26).value, 2u);
        EXPECT_EQ(answers[0].GetParamString(13).value, L"token-text");
        EXPECT_FALSE(answers[0].HasParam(1));
        EXPECT_FALSE(answers[0].HasParam(16));
    }
    {
        Begin(CConnectParam::ModeMeeting);
        ASSERT_TRUE(partner->Challenge(challenge));
        ASSERT_TRUE(partner->Verdict(1));
        EXPECT_EQ(client->AuthenticateClient(), CLoginClient::AuthFailed);
        EXPECT_TRUE(AnswersSent().empty());
    }
}

// A retry names the prompt's text by its kind; the prompt's password is the one proved next, and
// a prompt that gives none ends the login.
TEST_F(LoginConversation, ARetryAsksThePromptWithItsText)
{
    for (const auto& [kind, key] : std::vector<std::pair<std::optional<uint32_t>, std::wstring>>{
             {2u, L"IDS_AUTH_RETRY_DYN_OR_FIXED_PWD"}, {1u, L"IDS_AUTH_RETRY_PRES_PWD"}, {0u, L"IDS_AUTH_RETRY"}}) {
        SCOPED_TRACE(rdhelper::WStringToUtf8(key));
        std::vector<std::wstring> asked;
        Begin(CConnectParam::ModeRemoteControl, L"first", [&](const std::wstring& retryKey) {
            asked.push_back(retryKey);
            return std::optional<std::wstring>(L"second");
        });
        ASSERT_TRUE(partner->Challenge("c1"));
        ASSERT_TRUE(partner->Challenge("c2", kind));
        ASSERT_TRUE(partner->Verdict(1));
        EXPECT_EQ(client->AuthenticateClient(), CLoginClient::AuthOk);
        EXPECT_EQ(asked, std::vector<std::wstring>{key});
        const auto status = client->GetPasswordStatus();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->Retry);
        EXPECT_EQ(status->PromptText, GetLocalizedWString(key));
        EXPECT_EQ(status->Password, L"second");
        EXPECT_FALSE(params->OutgoingLogin.TakePassword);
    }
    // Without a prompt the retry ends the login.
    Begin(CConnectParam::ModeRemoteControl, L"first");
    ASSERT_TRUE(partner->Challenge("c1", 0u));
    EXPECT_EQ(client->AuthenticateClient(), CLoginClient::AuthFailed);
}

// An SRP exchange that this side could not finish fails the login, whatever verdict the partner
// sends next: the protocol has no proof of the partner, so its word alone lets nobody in.
TEST_F(LoginConversation, AFailedOwnSrpStepFailsWhateverThePartnerSays)
{
    struct Case {
        const char* name;
        std::wstring password;
        bool salt;
        int result;
    };
    const Case cases[] = {
        {"the partner's challenge lacks the salt", L"pw", false, CLoginClient::AuthFailed},
        {"no password", L"", true, CLoginClient::AuthFailed},
        {"a proof made", L"pw", true, CLoginClient::AuthOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Begin(CConnectParam::ModeRemoteControl, c.password);
        ASSERT_TRUE(partner->AnnounceSrp(L"4711"));
        ASSERT_TRUE(partner->SrpChallenge(c.salt));
        ASSERT_TRUE(partner->Verdict(1));
        EXPECT_EQ(client->AuthenticateClient(), c.result);
    }
}

// A support session proves the password for its identifier's number first, by SRP, taking the
// partner's notices on the way; with a restore token it does not.
TEST_F(LoginConversation, ASupportSessionProvesItsIdentifierFirst)
{
    for (const bool restoring : {false, true}) {
        SCOPED_TRACE(restoring);
        dialogs.views->boxes.clear();
        Begin(CConnectParam::ModeRemoteControl, L"pw");
        params->Outgoing.IdentifierFlags = 4;
        params->SupportSessionID = rdhelper::SupportSessionIdentifier(int32_t(4000000000u));
        params->RestoreSessionToken = restoring ? 5 : 0;
        int result = -1;
        std::thread login([&] { result = client->AuthenticateClient(); });
        if (!restoring) {
            ASSERT_TRUE(partner->Notice(5, L"during the exchange"));
            EXPECT_EQ(partner->ProveSrp(L"pw", L"4000000000"), 2);
        } else {
            ASSERT_TRUE(partner->Challenge("c"));
        }
        ASSERT_TRUE(partner->Verdict(1));
        login.join();
        EXPECT_EQ(result, CLoginClient::AuthOk);
        EXPECT_EQ(dialogs.views->boxes.size(), restoring ? 0u : 1u);
    }
}

// A partner that keeps sending notices gets a few of them shown, during the identifier's SRP
// exchange as after it: the rest neither open boxes nor fill the log.
TEST_F(LoginConversation, AFloodOfNoticesOpensOnlyAFewBoxes)
{
    rdtest::LogCapture log(0);
    Begin(CConnectParam::ModeRemoteControl, L"pw");
    params->Outgoing.IdentifierFlags = 4;
    params->SupportSessionID = rdhelper::SupportSessionIdentifier(4711);
    int result = -1;
    std::thread login([&] { result = client->AuthenticateClient(); });
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(partner->Notice(5, L"look at me"));
    EXPECT_EQ(partner->ProveSrp(L"pw", L"4711"), 2);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(partner->Notice(i % 2 ? 5 : 1, L"look at me"));
    ASSERT_TRUE(partner->Verdict(1));
    login.join();
    EXPECT_EQ(result, CLoginClient::AuthOk);
    EXPECT_LE(dialogs.views->boxes.size(), 10u);
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "look at me"), 10);
}

// Challenges and SRP exchanges together are answered 64 times in one login, then it ends; notices
// between them are shown and do not end it.
TEST_F(LoginConversation, OneLoginProvesItselfAtMost64Times)
{
    Begin();
    for (int i = 0; i < 40; ++i) {
        if (i == 1) {
            ASSERT_TRUE(partner->Notice(5, L"between the proofs"));
        }
        ASSERT_TRUE(partner->AnnounceSrp(L"4711"));
        ASSERT_TRUE(partner->SrpChallenge(true));
        ASSERT_TRUE(partner->Challenge("challenge"));
    }
    ASSERT_TRUE(partner->Verdict(1));
    EXPECT_EQ(client->AuthenticateClient(), CLoginClient::AuthFailed);
    // Each SRP exchange sends two commands, each challenge one.
    const auto answers = AnswersSent();
    int proofs = 0;
    for (const BCommand& answer : answers)
        proofs += answer.HasParam(1) || answer.HasParam(19);
    EXPECT_EQ(proofs, int(CLoginClient::kMaxProofsPerLogin));
    ASSERT_EQ(dialogs.views->boxes.size(), 1u);
    EXPECT_EQ(dialogs.views->boxes[0].message, L"between the proofs");
}

// The status record is cached on success for the partner ID while caching is on, for a connection
// of authentication type 1, 2 or 7 that did not come from a connection file; a later connection
// without a password reuses it until the cache is cleared.
TEST_F(LoginConversation, ThePasswordCacheKeepsWhatALoginProvedWith)
{
    struct Case {
        const char* name;
        bool caching;
        uint32_t type;
        const wchar_t* file;
        bool cached;
    };
    const Case cases[] = {
        {"type 1", true, 1, L"", true},     {"type 2", true, 2, L"", true},
        {"type 7", true, 7, L"", true},     {"type 6", true, 6, L"", false},
        {"connection file", true, 1, L"[rdc]", false}, {"caching off", false, 1, L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdgui::PasswordCache::Instance().Clear();
        Set(rdshared::UserSettingsKeys::CachePasswords, c.caching);
        Begin(CConnectParam::ModeRemoteControl, L"secret");
        params->Outgoing.AuthenticationType = c.type;
        params->Outgoing.ConnectionFileText = c.file;
        ASSERT_TRUE(partner->Challenge("c"));
        ASSERT_TRUE(partner->Verdict(1));
        ASSERT_EQ(client->AuthenticateClient(), CLoginClient::AuthOk);
        EXPECT_EQ(rdgui::PasswordCache::Instance().Size(), c.cached ? 1u : 0u);
    }

    Set(rdshared::UserSettingsKeys::CachePasswords, true);
    rdgui::PasswordCache::Instance().Clear();
    Begin(CConnectParam::ModeRemoteControl, L"secret");
    ASSERT_TRUE(partner->Challenge("c"));
    ASSERT_TRUE(partner->Restart());
    ASSERT_EQ(client->AuthenticateClient(), CLoginClient::AuthRestart);
    const auto first = client->GetPasswordStatus();
    ASSERT_TRUE(first);
    const auto cached = rdgui::PasswordCache::Instance().Find(L"123456789");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->Password, L"secret");

    // The next connection to that partner without a password, in another mode, takes over a copy.
    Begin(CConnectParam::ModeFileTransfer, L"");
    ASSERT_TRUE(partner->Refuse(3));
    client->AuthenticateClient();
    const auto taken = client->GetPasswordStatus();
    EXPECT_NE(taken, first);
    EXPECT_EQ(taken->Mode, CConnectParam::ModeFileTransfer);
    EXPECT_EQ(taken->AccessControlMarker, -1);
    EXPECT_EQ(taken->Password, L"secret");
    EXPECT_EQ(first->Mode, CConnectParam::ModeRemoteControl);

    // One with a password of its own, or once the cache is cleared, makes a new record.
    Begin(CConnectParam::ModeRemoteControl, L"other");
    ASSERT_TRUE(partner->Refuse(3));
    client->AuthenticateClient();
    EXPECT_EQ(client->GetPasswordStatus()->Password, L"other");
    CLoginClient::ClearPasswordCache();
    EXPECT_EQ(rdgui::PasswordCache::Instance().Size(), 0u);
    Begin(CConnectParam::ModeRemoteControl, L"");
    ASSERT_TRUE(partner->Refuse(3));
    client->AuthenticateClient();
    EXPECT_NE(client->GetPasswordStatus(), first);
    EXPECT_TRUE(client->GetPasswordStatus()->Password.empty());
}

// A later login without a password proves itself with the cached one, on a record of its own: a
// retry with another password that fails leaves the cache as it was. A cached record of the
// Windows login keeps the connection's password as it is.
TEST_F(LoginConversation, ACachedPasswordProvesTheNextLoginOnItsOwnRecord)
{
    Begin(CConnectParam::ModeRemoteControl, L"secret");
    ASSERT_TRUE(partner->Challenge("c"));
    ASSERT_TRUE(partner->Verdict(1));
    ASSERT_EQ(client->AuthenticateClient(), CLoginClient::AuthOk);

    Begin(CConnectParam::ModeRemoteControl, L"");
    int result = -1;
    std::thread login([&] { result = client->AuthenticateClient(); });
    ASSERT_TRUE(partner->Challenge("c"));
    ASSERT_TRUE(partner->Read(login::CmdAuthenticate));
    ASSERT_TRUE(partner->AnnounceSrp(L"4711"));
    EXPECT_EQ(partner->ProveSrp(L"secret", L"4711"), 2);
    ASSERT_TRUE(partner->Verdict(1));
    login.join();
    EXPECT_EQ(result, CLoginClient::AuthOk);

    Begin(CConnectParam::ModeRemoteControl, L"",
          [](const std::wstring&) { return std::optional<std::wstring>(L"wrong"); });
    ASSERT_TRUE(partner->Challenge("c", 0u));
    ASSERT_TRUE(partner->Verdict(0));
    EXPECT_EQ(client->AuthenticateClient(), CLoginClient::AuthRefused);
    EXPECT_EQ(client->GetPasswordStatus()->Password, L"wrong");
    const auto cached = rdgui::PasswordCache::Instance().Find(L"123456789");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->Password, L"secret");
    EXPECT_NE(rdgui::PasswordCache::Instance().Find(L"123456789"), cached);

    cached->WindowsLoginChosen = 1;
    rdgui::PasswordCache::Instance().Put(L"123456789", cached);
    Begin(CConnectParam::ModeRemoteControl, L"");
    ASSERT_TRUE(partner->Refuse(3));
    client->AuthenticateClient();
    EXPECT_EQ(client->GetPasswordStatus()->Password, L"secret");
    EXPECT_FALSE(params->OutgoingLogin.TakePassword);
}

// A login of a quick-access group that gets in marks every login of its group, so that their
// later quick-access refusals post no notification of their own.
TEST_F(LoginConversation, AnAuthenticatedQuickAccessLoginMarksItsGroup)
{
    Begin();
    const auto first = client;
    const auto firstParams = params;
    const auto firstPartner = std::move(partner);
    Begin();
    const auto registry = rdshared::LoginRegistry::GetInstance();
    for (const auto& [login, parameters] : {std::pair{first, firstParams}, std::pair{client, params}}) {
        parameters->GroupFlag = true;
        parameters->GroupID = 31;
        registry->Add(login);
    }
    ASSERT_TRUE(partner->Verdict(1));
    EXPECT_EQ(client->AuthenticateClient(), CLoginClient::AuthOk);
    EXPECT_TRUE(first->IsQuickAccessNotified());
    EXPECT_TRUE(client->IsQuickAccessNotified());
    registry->Remove(first);
    registry->Remove(client);
    first->CloseAfterFailure();
}

// A whole login writes its passwords nowhere in the log, at any level.
TEST_F(LoginConversation, NoPasswordReachesTheLog)
{
    rdtest::LogCapture log(0);
    Begin(CConnectParam::ModeRemoteControl, L"Zq7-first-secret",
          [](const std::wstring&) { return std::optional<std::wstring>(L"Zq7-second-secret"); });
    params->OutgoingLogin.SecondChallengeText = L"Zq7-additional";
    ASSERT_TRUE(partner->Open());
    ASSERT_TRUE(partner->Challenge("c1"));
    ASSERT_TRUE(partner->AnnounceSrp(L"4711"));
    ASSERT_TRUE(partner->SrpChallenge(true));
    ASSERT_TRUE(partner->Challenge("c2", 2u));
    ASSERT_TRUE(partner->AnnounceSrp(L"4711"));
    ASSERT_TRUE(partner->SrpChallenge(true));
    ASSERT_TRUE(partner->Verdict(1));
    RunToEnd();
    EXPECT_TRUE(client->Succeeded());
    const auto lines = log.Lines();
    EXPECT_GT(lines.size(), 5u);
    EXPECT_EQ(rdtest::CountContaining(lines, "Zq7"), 0);
}

} // namespace
} // namespace loginconversationtest
