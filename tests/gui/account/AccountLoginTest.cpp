// One sign-in attempt against a server played by the test with the server side of SRP: the
// requests of each step, the secret used, the legacy digest and where it is refused, the
// two-factor step with its cancel and time-out, and the one verdict of every way to fail.
#include "gui/account/AccountLogin.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "crypto/SRP.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/account/LoginKey.h"
#include "gui/account/Sender.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "session/ClientFeatureFlags.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/DueTimers.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/QueuedDispatcher.h"
#include "support/RecordingAccountSender.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <boost/algorithm/string/replace.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace accountlogintest {
namespace {

using rdguibackend::ErrorCode;
using rdguibackend::Detail::AccountLogin;
using rdguibackend::Detail::LoginKey;
using rdhelper::BCommand;
using rdhelper::ByteBuffer;

constexpr uint32_t kClientId = 300000001;
// This number is part of the SRP identity: the verifier is built over its decimal text, and
// Challenge names it to the client in parameter 6. Both must stay the same number, or client and
// server derive different keys.
constexpr uint32_t kAccountId = 4711;
constexpr uint32_t kSessionId = 5150;
const wchar_t* const kPassword = L"Pw-of-Anna-7";

using RecordingSender = rdtest::RecordingAccountSender;

// The account server's side of the exchange for one stored secret.
struct SrpServer {
    // The salt must exist before the verifier is computed from it. The order that counts is that
    // of the member declarations below, not that of this list.
    explicit SrpServer(const std::wstring& secret)
        : salt(rdencrypt::SRP::CreateSalt()),
          verifier(rdencrypt::SRP::CreatePasswordVerifier(salt, std::to_wstring(kAccountId), secret))
    {
    }

    // Plays the server's first step: it takes the client's public value from parameter 200,
    // derives the server's value and the shared secret from it, and keeps the secret in the
    // member. SecretHex means something only after this call, and a second call replaces the
    // secret.
    std::shared_ptr<BCommand> Challenge(const BCommand& request)
    {
        const auto clientValue = request.GetParam(200);
        ByteBuffer challenge;
        // The call inside the macro does the work: it fills both the challenge and the secret
        // member, so it cannot be dropped as a mere check.
        EXPECT_TRUE(rdencrypt::SRP::CreateChallengeAndSecret(ByteBuffer(clientValue.data, clientValue.length, true),
                                                            verifier, challenge, secret));
        auto answer = Step(1);
        answer->SetParamU32(6, kAccountId);
        answer->SetParamU32(22, kSessionId);
        answer->SetParamByteBuffer(200, challenge, true);
        answer->SetParamByteBuffer(97, salt, true);
        return answer;
    }
    static std::shared_ptr<BCommand> Step(uint8_t step)
    {
        auto answer = std::make_shared<BCommand>(AccountLogin::kCommandType, BCommand::ClassAccount);
        answer->SetParamU8(201, step);
        return answer;
    }
    // The final answer carries the session ID but no key, so a token found in a verdict was
    // derived by the client itself.
    static std::shared_ptr<BCommand> Authenticated()
    {
        auto answer = Step(4);
        answer->SetParamU32(22, kSessionId);
        return answer;
    }
    std::string SecretHex() const { return rdtest::ToHex(secret.GetTuple()); }

    ByteBuffer salt;
    ByteBuffer verifier;
    ByteBuffer secret;
};

// Lists the parameters of a command in ascending order, so an expected list has to be written
// sorted and must be complete: an extra parameter fails the comparison as much as an absent one.
std::vector<int> ParamIds(const BCommand& command)
{
    std::vector<int> ids;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int id = 0; id < 256; ++id)
        if (command.HasParam(uint8_t(id)))
            ids.push_back(id);
    return ids;
}

// One outcome as reported by the attempt. A success fills the session ID, token and response and
// leaves the error at its default; a failure fills the error alone.
struct Verdict {
    bool success = false;
    uint32_t sessionId = 0;
    std::string token;
    std::shared_ptr<BCommand> response;
    ErrorCode error;
};

// Public: the table of failures works on the fixture from lambdas.
class AccountLoginTest : public testing::Test {
public:
    // The settings are installed globally before the key's setters run. The key itself is built
    // earlier, with the other members.
    AccountLoginTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(kClientId), false,
                              rdhelper::ChangedByLogic);
        key->SetLoginName(L"anna@example.com");
        key->SetPassword(kPassword);
    }
    // Clears the global settings pointer, so that the next test does not start on this fixture's
    // object.
    ~AccountLoginTest() override { rdshared::UserSettingsInstance.Reset(); }

    // Starts an attempt and runs its first step.
    void Start(uint32_t visibility = 4, std::shared_ptr<rdguibackend::Account::ILoginKey> loginKey = nullptr)
    {
        // Without a key argument the fixture's own key is used. The attempt is held in the
        // fixture, and the handlers append to verdicts, so that a test can count outcomes and
        // notice a second one.
        login = std::make_shared<AccountLogin>(sender, ui, work, loginKey ? loginKey : key, visibility);
        login->Start(
            [this](uint32_t sessionId, const rdhelper::ByteArrayTuple& token, const std::shared_ptr<BCommand>& response) {
                verdicts.push_back({true, sessionId, rdtest::ToHex(token), response, {}});
            },
            [this](const ErrorCode& error) { verdicts.push_back({false, 0, {}, nullptr, error}); });
        // The check also binds the tests: the recorded requests must be cleared, or the sender
        // replaced, before Start is called a second time.
        EXPECT_TRUE(sender->requests.empty()) << "nothing happens on the caller's thread";
        work->RunAll();
    }
    // With an index out of range this records a failure and returns an empty command, so the
    // checks that follow fail one by one instead of reading past the end.
    const BCommand& Sent(size_t index)
    {
        static const BCommand none;
        EXPECT_GT(sender->requests.size(), index);
        return sender->requests.size() > index ? sender->requests[index].command : none;
    }
    // Delivers an answer and lets it run its course. The order work, ui, work follows the
    // two-factor path: the answer is handled on the work queue, the question is asked on the
    // interface queue, and a handler that replies at once puts its code back on the work queue.
    void Answer(size_t index, const std::shared_ptr<BCommand>& response)
    {
        // A fatal assertion leaves this helper only; the calling test goes on with its next line.
        ASSERT_GT(sender->requests.size(), index);
        sender->requests[index].success(response, L"");
        work->RunAll();
        ui->RunAll();
        work->RunAll();
    }
    // Runs no dispatcher, unlike Answer: the error path gives its verdict inside the callback, and
    // the tests look for it right after this call. Without a response of its own, the error comes
    // with an answer of step 0.
    void Refuse(size_t index, const ErrorCode& error, const std::shared_ptr<BCommand>& response = nullptr)
    {
        ASSERT_GT(sender->requests.size(), index);
        sender->requests[index].error(response ? response : SrpServer::Step(0), error);
    }
    // Signs in up to the two-factor question; the handler keeps the answer function.
    void ReachTwoFactorStep(SrpServer& server)
    {
        key->SetTfaHandler([this](rdguibackend::Account::TfaAnswer answer) { tfaAnswers.push_back(answer); });
        Start();
        Answer(0, server.Challenge(Sent(0)));
        // The sender is called directly here because Answer would run the interface queue as well,
        // and the check that the question waits for that queue could not be made.
        sender->requests[1].success(SrpServer::Step(5), L"");
        work->RunAll();
        EXPECT_TRUE(tfaAnswers.empty()) << "the handler runs on the interface dispatcher";
        ui->RunAll();
        ASSERT_EQ(tfaAnswers.size(), 1u);
    }
    // Lets an expected list be written in braces inside EXPECT_EQ: the parentheses of the call
    // keep the macro from splitting the list at its commas.
    std::vector<int> Ids(std::initializer_list<int> ids) { return ids; }

    rdtest::ScopedConfigFolders folders;
    rdtest::LogCapture log{0};
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    // Both queues hold what is posted until a test runs them, so the tests decide when each step
    // happens and can check the state in between.
    std::shared_ptr<rdtest::QueuedDispatcher> work = std::make_shared<rdtest::QueuedDispatcher>();
    std::shared_ptr<rdtest::QueuedDispatcher> ui = std::make_shared<rdtest::QueuedDispatcher>();
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    std::shared_ptr<LoginKey> key = std::make_shared<LoginKey>(false);
    std::shared_ptr<AccountLogin> login;
    // Start does not clear this list; a test with several attempts does so itself.
    std::vector<Verdict> verdicts;
    // Holds one answer function for each question asked, in order, and so also counts the
    // questions.
    std::vector<rdguibackend::Account::TfaAnswer> tfaAnswers;
};

TEST_F(AccountLoginTest, PasswordSignInAgreesOnTheServersSessionKey)
{
    SrpServer server(kPassword);
    Start();
    const BCommand& first = Sent(0);
    EXPECT_EQ(first.GetType(), AccountLogin::kCommandType);
    // The exact list shows what is held back as well: neither a session key (93) nor the
    // visibility (39) is sent before the server has given its challenge.
    EXPECT_EQ(ParamIds(first), Ids({4, 16, 40, 47, 54, 113, 200, 201, 249}));
    EXPECT_EQ(first.GetParamU8(201).value, 1);
    EXPECT_EQ(first.GetParamU32(249).value, 3u);
    EXPECT_EQ(first.GetParamString(4).value, L"anna@example.com");
    EXPECT_EQ(first.GetParamU32(16).value, kClientId);
    EXPECT_EQ(first.GetParamU32(40).value, rdclientbase::GetClientFeatureFlags(*settings));
    EXPECT_EQ(first.GetParamU32(113).value, rdclientbase::GetExtendedFeatureFlags(*settings, false));
    EXPECT_EQ(first.GetParamString(54).value, GetLocalizedWString(L"IDS_LNG"));
    EXPECT_EQ(first.GetParamU8(47).value, 1);

    Answer(0, server.Challenge(first));
    const BCommand& second = Sent(1);
    // The login name (4) and the client's public value (200) are gone. From here on the session ID
    // from the challenge (22) identifies the exchange, and the derived key (93) goes with it.
    EXPECT_EQ(ParamIds(second), Ids({16, 22, 39, 40, 47, 54, 93, 113, 201, 208, 249}));
    EXPECT_EQ(second.GetParamU8(201).value, 2);
    EXPECT_EQ(rdtest::ToHex(second.GetParam(93)), server.SecretHex()) << "the client's key is the server's";
    EXPECT_EQ(second.GetParamU32(22).value, kSessionId);
    EXPECT_EQ(second.GetParamU32(39).value, 4u);
    EXPECT_EQ(second.GetParamU32(208).value, 2047u) << "a persistent key";
    EXPECT_EQ(second.GetParamU32(249).value, 3u);

    const auto final = SrpServer::Authenticated();
    Answer(1, final);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_TRUE(verdicts[0].success);
    EXPECT_EQ(verdicts[0].sessionId, kSessionId);
    EXPECT_EQ(verdicts[0].token, server.SecretHex());
    // This compares pointers: the caller gets the very response object that the server's answer
    // arrived in.
    EXPECT_EQ(verdicts[0].response, final);
    EXPECT_EQ(sender->requests.size(), 2u);

    const std::string text = log.Text();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AccountLogin::OnResponseSuccess: Authentication successful"), 1);
    EXPECT_EQ(text.find("Pw-of-Anna-7"), std::string::npos);
    std::string secretHex = server.SecretHex();
    // ToHex puts spaces between the bytes; they come out because the search is for the key as one
    // unbroken run of digits.
    secretHex.erase(std::remove(secretHex.begin(), secretHex.end(), ' '), secretHex.end());
    EXPECT_EQ(text.find(secretHex), std::string::npos);
}

// A key without a login name sends its account ID in parameter 6 in place of the name in parameter
// 4; the rest of the first request has the same parameters.
TEST_F(AccountLoginTest, WithoutLoginNameTheAccountIdIdentifies)
{
    const auto byId = std::make_shared<LoginKey>(true);
    byId->SetAccountId(42);
    byId->SetPassword(kPassword);
    Start(4, byId);
    EXPECT_EQ(ParamIds(Sent(0)), Ids({6, 16, 40, 47, 54, 113, 200, 201, 249}));
    EXPECT_EQ(Sent(0).GetParamU32(6).value, 42u);
}

TEST_F(AccountLoginTest, TokenKeySendsTheTokenIdAndSignsInWithTheToken)
{
    const std::wstring token = L"T0ken-of-96-characters-in-real-life";
    const auto tokenKey = std::make_shared<LoginKey>(true);
    tokenKey->SetLoginName(L"anna@example.com");
    tokenKey->SetToken({77, token, L"token-secret"});
    // The server's verifier is built from the token text, not from a password, so the keys below
    // agree only if the client feeds the token itself into SRP.
    SrpServer server(token);
    Start(2, tokenKey);
    EXPECT_EQ(ParamIds(Sent(0)), Ids({4, 16, 40, 47, 54, 100, 113, 200, 201, 249}));
    EXPECT_EQ(Sent(0).GetParamU32(100).value, 77u);

    Answer(0, server.Challenge(Sent(0)));
    const BCommand& second = Sent(1);
    // The token ID (100) goes along in the second request too; a password key has no such
    // parameter in either step.
    EXPECT_EQ(ParamIds(second), Ids({16, 22, 39, 40, 47, 54, 93, 100, 113, 201, 208, 249}));
    EXPECT_EQ(second.GetParamU32(100).value, 77u);
    EXPECT_EQ(rdtest::ToHex(second.GetParam(93)), server.SecretHex()) << "the token is the SRP secret";
    EXPECT_EQ(second.GetParamU32(208).value, rdhelper::IsPelloquinModule() ? 129u : 1u) << "a transient key";
    // The code given to Start reaches the wire unchanged: 2 here, 4 in the password test.
    EXPECT_EQ(second.GetParamU32(39).value, 2u);
}

TEST_F(AccountLoginTest, LegacyDigestOnlyAnswersTheFirstStepOfAPasswordKey)
{
    key->SetPassword(L"abc");
    Start();
    Answer(0, SrpServer::Step(3));
    const BCommand& legacy = Sent(1);
    // Parameter 5 is the digest. There is no session ID (22) and no key (93), since no challenge
    // came before, and the login name is sent again to identify the account.
    EXPECT_EQ(ParamIds(legacy), Ids({4, 5, 16, 39, 40, 47, 54, 113, 201, 249}));
    EXPECT_EQ(legacy.GetParamU8(201).value, 3);
    // MD5 over the UTF-16LE code units of "abc".
    EXPECT_EQ(rdtest::ToHex(legacy.GetParam(5)), rdtest::NormalHex("ce1473cf80c6b3fda8e3dfc006adc315"));
    EXPECT_EQ(legacy.GetParamString(4).value, L"anna@example.com");
    EXPECT_EQ(legacy.GetParamU32(39).value, 4u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "the server asks for the legacy login"), 1);
    // After a legacy request the final answer is accepted without a challenge. The same answer to
    // the first request is refused with error 7, as the table of failures shows.
    Answer(1, SrpServer::Authenticated());
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_TRUE(verdicts[0].success);
    EXPECT_EQ(verdicts[0].token, "") << "no challenge, no session key";

    struct Case {
        const char* name;
        bool tokenKey;
        bool afterChallenge;
        ErrorCode expected;
    };
    // The request for the digest is honoured for a password key, and then only in reply to the
    // first step. After a challenge it is an unexpected answer (7); a token key has no password to
    // digest and ends with the error of a key without a secret (4).
    for (const Case& c : {Case{"after the challenge", false, true, {7, 1}}, Case{"token key", true, false, {4, 1}}}) {
        SCOPED_TRACE(c.name);
        sender->requests.clear();
        verdicts.clear();
        const auto attemptKey = std::make_shared<LoginKey>(true);
        attemptKey->SetLoginName(L"anna@example.com");
        if (c.tokenKey)
            attemptKey->SetToken({77, L"token", L""});
        else
            attemptKey->SetPassword(kPassword);
        SrpServer server(kPassword);
        Start(4, attemptKey);
        if (c.afterChallenge)
            Answer(0, server.Challenge(Sent(0)));
        // The last request is index 1 when the challenge was answered and index 0 when it was not.
        Answer(sender->requests.size() - 1, SrpServer::Step(3));
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_FALSE(verdicts[0].success);
        EXPECT_EQ(verdicts[0].error, c.expected);
        for (const auto& request : sender->requests)
            EXPECT_FALSE(request.command.HasParam(5)) << "no digest leaves";
    }
}

TEST_F(AccountLoginTest, TwoFactorCodeIsSentWithTheSessionKey)
{
    SrpServer server(kPassword);
    ReachTwoFactorStep(server);
    tfaAnswers[0](123456, false);
    work->RunAll();
    const BCommand& code = Sent(2);
    // Compared with the second request, 208 is gone and the code in 212 has come in; session ID
    // and key are repeated.
    EXPECT_EQ(ParamIds(code), Ids({16, 22, 39, 40, 47, 54, 93, 113, 201, 212, 249}));
    EXPECT_EQ(code.GetParamU8(201).value, 6);
    EXPECT_EQ(code.GetParamU32(212).value, 123456u);
    EXPECT_EQ(code.GetParamU32(22).value, kSessionId);
    EXPECT_EQ(rdtest::ToHex(code.GetParam(93)), server.SecretHex());
    EXPECT_TRUE(verdicts.empty());

    // An answer function works once. A dialog that reports twice must not send a second code, so
    // the count stays at three.
    tfaAnswers[0](654321, false);
    work->RunAll();
    EXPECT_EQ(sender->requests.size(), 3u) << "a second answer sends nothing";

    Answer(2, SrpServer::Authenticated());
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_TRUE(verdicts[0].success);
    EXPECT_EQ(verdicts[0].sessionId, kSessionId);
    EXPECT_EQ(log.Text().find("123456"), std::string::npos) << "the code is never logged";
}

TEST_F(AccountLoginTest, TheTwoFactorQuestionIsAskedOnlyAFewTimes)
{
    // A handler that answers at once (a code read from a file) against a server that asks again
    // after every code would otherwise go round for ever.
    SrpServer server(kPassword);
    ReachTwoFactorStep(server);
    // The set-up has already asked question 1 and sent two requests. Each pass sends one code and
    // gets one more question: after pass 1 there are 3 requests and 2 questions. The loop ends
    // with kMaxTfaPrompts questions asked and the last one still open.
    for (int prompt = 1; prompt < AccountLogin::kMaxTfaPrompts; ++prompt) {
        SCOPED_TRACE(prompt);
        // The newest function has to be called, as the earlier ones are used up.
        tfaAnswers.back()(123456, false);
        work->RunAll();
        ASSERT_EQ(sender->requests.size(), size_t(prompt) + 2);
        Answer(sender->requests.size() - 1, SrpServer::Step(5));
        ASSERT_EQ(tfaAnswers.size(), size_t(prompt) + 1);
        EXPECT_TRUE(verdicts.empty());
    }
    tfaAnswers.back()(123456, false);
    work->RunAll();
    const size_t sent = sender->requests.size();
    // The code for the last permitted question has been sent; a further step 5 now ends the
    // attempt with error 7 instead of asking again.
    Answer(sent - 1, SrpServer::Step(5));
    EXPECT_EQ(tfaAnswers.size(), size_t(AccountLogin::kMaxTfaPrompts)) << "not asked again";
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_FALSE(verdicts[0].success);
    EXPECT_EQ(verdicts[0].error, ErrorCode(7, 1));
    EXPECT_EQ(sender->requests.size(), sent);
}

TEST_F(AccountLoginTest, CancelledTwoFactorStepSucceedsWithoutSession)
{
    SrpServer server(kPassword);
    ReachTwoFactorStep(server);
    // A cancel is reported as a success with session ID 0, no token and a null response. A caller
    // must therefore look at the session ID and not at the kind of callback alone.
    tfaAnswers[0](0, true);
    work->RunAll();
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_TRUE(verdicts[0].success);
    EXPECT_EQ(verdicts[0].sessionId, 0u);
    EXPECT_EQ(verdicts[0].token, "");
    EXPECT_EQ(verdicts[0].response, nullptr);
    EXPECT_EQ(sender->requests.size(), 2u);

    // A key without handler cancels at once instead of waiting.
    sender->requests.clear();
    verdicts.clear();
    key->SetTfaHandler(nullptr);
    Start();
    Answer(0, server.Challenge(Sent(0)));
    Answer(1, SrpServer::Step(5));
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_TRUE(verdicts[0].success);
    EXPECT_EQ(verdicts[0].sessionId, 0u);
}

TEST_F(AccountLoginTest, UnansweredTwoFactorStepTimesOutAfterFiveMinutes)
{
    // The manual clock has to be in place before the two-factor step starts its timer, or the
    // timer would be set by real time and the advances below would not reach it.
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context& service = *rdhelper::CIOService::GetIOService();
    SrpServer server(kPassword);
    ReachTwoFactorStep(server);

    // 299 seconds is one short of the limit and must change nothing; the further second below
    // makes exactly 300, which is five minutes.
    clock.Advance(299 * 1000);
    rdtest::RunDueTimers(service);
    work->RunAll();
    EXPECT_TRUE(verdicts.empty());

    clock.Advance(1000);
    rdtest::RunDueTimers(service);
    // The expiry passes through the I/O service before it reaches the work queue, so this allows
    // up to ten seconds for it to arrive.
    work->WaitAndRunAll(std::chrono::seconds(10));
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_FALSE(verdicts[0].success);
    EXPECT_EQ(verdicts[0].error, ErrorCode(2, 1));

    tfaAnswers[0](123456, false);
    work->RunAll();
    EXPECT_EQ(sender->requests.size(), 2u) << "a late answer sends nothing";
    EXPECT_EQ(verdicts.size(), 1u);
}

TEST_F(AccountLoginTest, EveryFailureEndsInOneError)
{
    struct Case {
        const char* name;
        std::function<void(AccountLoginTest&)> run;
        ErrorCode expected;
    };
    // Each case prepares the fixture, drives the attempt to its end and names the one error
    // expected. The loop below restores what a case may change, so the cases do not depend on
    // their order.
    const Case cases[] = {
        {"visibility code 0", [](AccountLoginTest& t) { t.Start(0); }, {3, 1}},
        {"no client ID",
         [](AccountLoginTest& t) {
             t.settings->SetProperty(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(0), false,
                                     rdhelper::ChangedByLogic);
             t.Start();
         },
         {7, 1}},
        {"no secret",
         [](AccountLoginTest& t) {
             t.key->DeleteSecret();
             t.Start();
         },
         {4, 1}},
        {"neither name nor account ID",
         [](AccountLoginTest& t) {
             const auto bare = std::make_shared<LoginKey>(true);
             bare->SetPassword(kPassword);
             t.Start(4, bare);
         },
         {4, 1}},
        {"refused send",
         [](AccountLoginTest& t) {
             t.sender->refuse = true;
             t.Start();
         },
         {6, 1}},
        {"time-out",
         [](AccountLoginTest& t) {
             t.Start();
             t.sender->requests[0].timeout(AccountLogin::kCommandType);
         },
         {2, 1}},
        {"answer without step", [](AccountLoginTest& t) { t.Start(), t.Answer(0, SrpServer::Step(0)); }, {7, 1}},
        {"unknown step", [](AccountLoginTest& t) { t.Start(), t.Answer(0, SrpServer::Step(9)); }, {7, 1}},
        {"challenge of value 0",
         [](AccountLoginTest& t) {
             t.Start();
             auto challenge = SrpServer::Step(1);
             challenge->SetParamU32(6, kAccountId);
             // SRP has the client abort when the server's public value is zero modulo the prime,
             // as the key would no longer depend on the password.
             challenge->SetParamU8(200, 0);
             t.Answer(0, challenge);
         },
         {7, 1}},
        // Without the challenge answered nobody proved anything: neither a verdict nor the
        // two-factor step may stand in for it.
        {"authenticated before the challenge",
         [](AccountLoginTest& t) { t.Start(), t.Answer(0, SrpServer::Authenticated()); }, {7, 1}},
        {"token key authenticated before the challenge",
         [](AccountLoginTest& t) {
             const auto tokenKey = std::make_shared<LoginKey>(true);
             tokenKey->SetLoginName(L"anna@example.com");
             tokenKey->SetToken({77, L"token", L"secret"});
             t.Start(4, tokenKey);
             t.Answer(0, SrpServer::Authenticated());
         },
         {7, 1}},
        {"two-factor step before the challenge",
         [](AccountLoginTest& t) {
             // This handler would reply at once, so a step 5 taken too early would send a code
             // before the server had proved anything.
             t.key->SetTfaHandler([](rdguibackend::Account::TfaAnswer answer) { answer(123456, false); });
             t.Start();
             t.Answer(0, SrpServer::Step(5));
         },
         {7, 1}},
        {"second challenge",
         [](AccountLoginTest& t) {
             SrpServer server(kPassword);
             t.Start();
             t.Answer(0, server.Challenge(t.Sent(0)));
             // The second request has no public value of its own, so the repeated challenge is
             // computed from the one in the first request.
             t.Answer(1, server.Challenge(t.Sent(0)));
         },
         {7, 1}},
        {"password the hash cannot take",
         [](AccountLoginTest& t) {
             // 0xD800 is half of a surrogate pair and has no valid UTF-8 form. The server is built
             // from the ordinary password, so the failure lies on the client's side.
             t.key->SetPassword(std::wstring(L"pw") + wchar_t(0xD800));
             SrpServer server(kPassword);
             t.Start();
             t.Answer(0, server.Challenge(t.Sent(0)));
         },
         {7, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sender drops the old requests and also the refuse flag that one of the cases sets.
        sender = std::make_shared<RecordingSender>();
        verdicts.clear();
        key = std::make_shared<LoginKey>(true);
        key->SetLoginName(L"anna@example.com");
        key->SetPassword(kPassword);
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(kClientId), false,
                              rdhelper::ChangedByLogic);
        c.run(*this);
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_FALSE(verdicts[0].success);
        EXPECT_EQ(verdicts[0].error, c.expected);
        // Whatever else arrives for the attempt changes nothing.
        for (auto& request : sender->requests) {
            // The callbacks are fired again even on requests already answered or timed out; the
            // attempt must ignore them once it has given its verdict.
            request.timeout(AccountLogin::kCommandType);
            request.success(SrpServer::Authenticated(), L"");
        }
        work->RunAll();
        EXPECT_EQ(verdicts.size(), 1u);
    }
}

TEST_F(AccountLoginTest, ServerErrorsGetTheirTexts)
{
    // Error 34 takes its text from the string table, with the placeholder filled by another
    // localized string; nothing from the server enters it.
    const auto resend = [] {
        std::wstring text = GetLocalizedWString(L"IDS_BUDDY_SERVERERROR_34");
        boost::replace_all(text, L"%1%", GetLocalizedWString(L"IDS_RESEND_VALIDATION_MAIL"));
        return text;
    };
    // Errors 40 and 41 fill their placeholder with parameter 11 of the server's response, here "in
    // 5 minutes".
    const auto withDetail = [](int code) {
        std::wstring text = GetLocalizedWString(L"IDS_BUDDY_SERVERERROR_" + std::to_wstring(code));
        boost::replace_all(text, L"%1%", L"in 5 minutes");
        return text;
    };
    struct Case {
        ErrorCode error;
        std::wstring message;
        int unexpectedLines;
    };
    const Case cases[] = {
        {{24, 2, L"Wrong password"}, L"Wrong password", 0},
        {{60, 2, L"Locked"}, L"Locked", 0},
        {{34, 2, L"Not validated"}, resend(), 0},
        {{40, 2, L"Too many"}, withDetail(40), 0},
        {{41, 2, L"Too many"}, withDetail(41), 0},
        {{99, 2, L"Other"}, L"Other", 1},
        {{5, 3, L"Odd"}, L"Odd", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.code);
        sender->requests.clear();
        verdicts.clear();
        // The log grows over all cases, so the lines of one case are counted as a difference.
        const int before = rdtest::CountContaining(log.Lines(), "AccountLogin::OnResponseError: Unexpected");
        Start();
        auto response = SrpServer::Step(1);
        // Sent in every case, so the cases other than 40 and 41 also show that the parameter is
        // left out of their texts.
        response->SetParamString(11, L"in 5 minutes");
        Refuse(0, c.error, response);
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_EQ(verdicts[0].error, c.error);
        // Compared on its own because the equality of error codes ignores the text: the check
        // above passes for error 34 although its message was replaced.
        EXPECT_EQ(verdicts[0].error.message, c.message);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AccountLogin::OnResponseError: Unexpected") - before,
                  c.unexpectedLines);
    }
}

TEST_F(AccountLoginTest, AnswersAfterTheAttemptWasDroppedReachNobody)
{
    Start();
    // Copied, so that the callbacks can still be called once the attempt is gone. They must not
    // keep it alive or reach into it.
    const auto request = sender->requests.at(0);
    login.reset();
    request.success(SrpServer::Authenticated(), L"");
    request.error(SrpServer::Step(0), ErrorCode(24, 2));
    request.timeout(AccountLogin::kCommandType);
    work->RunAll();
    EXPECT_TRUE(verdicts.empty());
}

} // namespace
} // namespace accountlogintest
