// The account object: its login states as the network comes and goes, the sign-in with password
// and token keys, login tokens, and the account operations, against a recording sender that
// plays the account server.
#include "gui/account/Account.h"

#include "core/BCommand.h"
#include "core/ByteBuffer.h"
#include "crypto/SRP.h"
#include "gui/account/AccountCommandHandler.h"
#include "gui/account/LoginKey.h"
#include "gui/buddy/AccountSession.h"
#include "gui/support/InstantSupportCase.h"
#include "ipc/CIOService.h"
#include "ui/account/AccountLoginGUI.h"
#include "ui/account/AccountWrapper.h"
#include "ui/sessionwidgets/BackendRoot.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/QueuedDispatcher.h"
#include "support/AccountServerAnswers.h"
#include "support/RecordingAccountSender.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace accounttest {
namespace {

using namespace rdguibackend;
using Detail::LoginKey;
using rdhelper::BCommand;
using rdhelper::ByteBuffer;
using rdtest::RecordingAccountSender;
namespace Keys = rdclientbase::ClientSettingsKeys;
namespace State = rdguibackend::Account;

constexpr const wchar_t* kPassword = L"Pw-7f3k9q";
constexpr uint32_t kClientId = 1234;

// Stands in for the stored login secrets. The strategy is shared by the process, so password and
// token show what was saved last, whichever key saved it.
class MemoryStorage : public Detail::ILoginKeyStorageStrategy {
public:
    void Load(std::wstring& pw, State::LoginToken& tok) override
    {
        pw = password;
        tok = token;
    }
    void Save(const std::wstring& pw, const State::LoginToken& tok) override
    {
        password = pw;
        token = tok;
    }
    // Counts the calls as well as clearing, since a test could not tell an erased secret from one
    // that was never saved by looking at empty fields.
    void Delete() override
    {
        ++deletes;
        password.clear();
        token = {};
    }

    std::wstring password;
    State::LoginToken token;
    int deletes = 0;
};

// Records the calls to the contacts list in order, with the password handed over at each sign-in.
// A test sets upgrading to make a logout be refused.
class FakeList : public Detail::ILegacyBuddyList {
public:
    void OnLoggedIn(const BCommand&, const std::shared_ptr<Detail::Account>&,
                    const std::shared_ptr<Detail::AccountSessionData>&, const std::wstring& password) override
    {
        calls.push_back("in");
        passwords.push_back(password);
    }
    bool IsUpgrading() const override { return upgrading; }
    void UpdateExpandedGroupsOnMaster() override { calls.push_back("expanded"); }
    void OnLoggedOut() override { calls.push_back("out"); }

    std::vector<std::string> calls;
    std::vector<std::wstring> passwords;
    bool upgrading = false;
};

// Records the session client's notices in order. The account ID is part of the "in" entry, which
// shows that the session data is filled by the time the client is told.
class FakeSessionClient : public Detail::IAccountSessionClient {
public:
    void LoginStarting() override { calls.push_back("starting"); }
    void LoggedIn(const std::shared_ptr<Detail::AccountSessionData>& data, const std::shared_ptr<BCommand>&) override
    {
        calls.push_back("in " + std::to_string(data->accountId));
    }
    void LogoutStarting() override { calls.push_back("logout"); }
    void SessionEnded() override { calls.push_back("ended"); }

    std::vector<std::string> calls;
};

// Compares with the ASCII ranges, so the result does not depend on the locale as iswalnum would.
// Empty text passes, which is why the callers check the length separately.
bool IsAlphanumeric(const std::wstring& text)
{
    return std::all_of(text.begin(), text.end(), [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    });
}

class AccountTest : public testing::Test {
protected:
    // Settings and storage strategy are global and must be in place before a test builds a key or
    // an account. Tests start online unless they say otherwise.
    AccountTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        Detail::LoginKeyStorage::SetStrategy(storage);
        SetOnline(true);
    }
    // The order matters: the account is cut off first, the sender drops the callbacks it still
    // holds, and the queues then run what was posted, all while the settings and storage are still
    // installed. The globals are cleared last.
    ~AccountTest() override
    {
        if (account)
            account->DisconnectAll();
        sender->Forget();
        Pump();
        Detail::LoginKeyStorage::SetStrategy(nullptr);
        rdshared::UserSettingsInstance.Reset();
    }

    // Changes both the connection flag and the client ID. SetLinkUp below changes the flag alone,
    // so after a short loss of the link the client ID is still there.
    void SetOnline(bool online)
    {
        settings->SetProperty(Keys::kIs_Logged_In, online, false, rdhelper::ChangedByLogic);
        settings->SetProperty(Keys::kClientIdOfSession, int32_t(online ? kClientId : 0), false,
                              rdhelper::ChangedByLogic);
    }
    void SetLinkUp(bool up) { settings->SetProperty(Keys::kIs_Logged_In, up, false, rdhelper::ChangedByLogic); }

    // Builds a new account in place of the old one. The lists of results are not cleared, so a
    // test that calls this again clears what it wants to compare, and usually disconnects the
    // previous account first.
    void Make(bool withList = true)
    {
        Detail::AccountLinks links;
        links.sender = sender;
        // The handler is kept so that tests can feed it the server's own commands; each Make
        // replaces it.
        links.createCommandHandler = [this](const std::shared_ptr<rdclientbase::IDispatcher>& dispatcher) {
            handler = std::make_shared<Detail::AccountCommandHandler>(dispatcher);
            return handler;
        };
        links.sendValueToService = [this](uint32_t id, int64_t value) { serviceValues.emplace_back(id, value); };
        account = Detail::Account::Create(ui, work,
                                          withList ? std::shared_ptr<Detail::ILegacyBuddyList>(list) : nullptr,
                                          std::move(links));
        account->SetSessionClient(sessionClient);
        // Connected after the account exists, so its initial state is not in the list: only later
        // changes are.
        account->ConnectLoginStateChanged([this](State::LoginState state) { states.push_back(state); });
        account->ConnectVisibilityChanged([this](State::AccountVisibility v) { visibilities.push_back(v); });
    }
    // Runs both queues until a whole pass finds nothing to do, because work on one posts to the
    // other. C++ leaves open which of the two runs first within a pass, so no test may depend on
    // that.
    void Pump()
    {
        while (work->RunAll() + ui->RunAll() > 0) {
        }
    }

    // A stored key keeps its secret only with automatic sign-in on.
    std::shared_ptr<LoginKey> PasswordKey(bool transient = false)
    {
        auto key = std::make_shared<LoginKey>(transient);
        // Set before the password: with it off, a stored key would not keep the secret given
        // below. A transient key goes without it.
        key->SetAutoLoginEnabled(!transient);
        key->SetLoginName(L"anna@example.org");
        key->SetPassword(kPassword);
        return key;
    }
    std::shared_ptr<LoginKey> TokenKey()
    {
        auto key = std::make_shared<LoginKey>(false);
        key->SetAutoLoginEnabled(true);
        key->SetLoginName(L"anna@example.org");
        // 5 + 91 = 96 characters, the length of the tokens that the account creates itself.
        key->SetToken({9, L"T0ken" + std::wstring(91, L'x'), L"S3cret0123456789"});
        return key;
    }
    State::LoginCallbackPtr LoginCallback()
    {
        return std::make_shared<State::LoginCallback>(
            [this](std::shared_ptr<State::LoginResult> result) { results.push_back(result->validationValue); },
            [this](const ErrorCode& error) { errors.push_back(error); });
    }
    State::SuccessCallback Callback()
    {
        return std::make_shared<ResultAndErrorCallback<Success>>([this](Success) { ++successes; },
                                                                 [this](const ErrorCode& error) { errors.push_back(error); });
    }
    // Runs a whole sign-in and returns the session key computed on the server's side, which a test
    // can compare with the account's. The secret has to be the one the key signs in with: the
    // token if it has one, otherwise the password.
    ByteBuffer SignIn(const std::shared_ptr<LoginKey>& key, rdtest::ServerAccount server = {})
    {
        account->Login(key, LoginCallback());
        const std::wstring secret = key->HasToken() ? key->GetToken().token : key->GetPassword();
        return rdtest::AnswerSignIn(*sender, secret, server, [this] { Pump(); });
    }
    // Signs in with a password key and answers the login-token request of a stored one.
    std::shared_ptr<LoginKey> SignedIn(bool transient = false)
    {
        // Signs in and brings the fixture to a clean start. A transient key asks for no login
        // token, so there is nothing to answer in that case. Only results, states and the list's
        // calls are cleared; the sender's requests and the session client's calls remain, hence
        // the counts taken beforehand in several tests.
        Make();
        auto key = PasswordKey(transient);
        SignIn(key);
        if (auto* request = sender->Pending(Detail::Account::kRequestLoginToken)) {
            auto answer = std::make_shared<BCommand>(1, BCommand::ClassAccount);
            answer->SetParamU32(100, 5);
            RecordingAccountSender::Succeed(*request, answer);
        }
        Pump();
        results.clear();
        states.clear();
        list->calls.clear();
        return key;
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<rdtest::QueuedDispatcher> ui = std::make_shared<rdtest::QueuedDispatcher>();
    std::shared_ptr<rdtest::QueuedDispatcher> work = std::make_shared<rdtest::QueuedDispatcher>();
    std::shared_ptr<RecordingAccountSender> sender = std::make_shared<RecordingAccountSender>();
    std::shared_ptr<FakeList> list = std::make_shared<FakeList>();
    std::shared_ptr<FakeSessionClient> sessionClient = std::make_shared<FakeSessionClient>();
    std::shared_ptr<Detail::AccountCommandHandler> handler;
    std::shared_ptr<Detail::Account> account;

    std::vector<State::LoginState> states;
    std::vector<State::AccountVisibility> visibilities;
    std::vector<int32_t> results;
    std::vector<ErrorCode> errors;
    std::vector<std::pair<uint32_t, int64_t>> serviceValues;
    int successes = 0;
};

TEST_F(AccountTest, TheLoginStatesFollowTheNetwork)
{
    // Offline before the account is made, so that its first state is Offline; the first recorded
    // change is then the step to LoggedOut.
    SetOnline(false);
    Make();
    EXPECT_EQ(account->GetLoginState(), State::Offline);
    SetOnline(true);
    Pump();
    EXPECT_EQ(states, (std::vector<State::LoginState>{State::LoggedOut}));
    SetOnline(false);
    Pump();

    // Offline, the sign-in waits for the network and sends nothing.
    account->Login(PasswordKey(), LoginCallback());
    Pump();
    EXPECT_EQ(account->GetLoginState(), State::WaitingForNetwork);
    EXPECT_TRUE(account->IsLoggingIn());
    EXPECT_TRUE(sender->requests.empty());
    SetOnline(true);
    Pump();
    EXPECT_EQ(account->GetLoginState(), State::LoggingIn);
    // The waiting sign-in starts by itself when the network returns, without a second call to
    // Login.
    EXPECT_EQ(sender->Types(), (std::vector<int>{4}));

    // Five losses during the sign-in wait again; the sixth gives up.
    for (int loss = 1; loss <= 5; ++loss) {
        SetLinkUp(false);
        Pump();
        EXPECT_EQ(account->GetLoginState(), State::WaitingForNetwork) << loss;
        SetLinkUp(true);
        Pump();
        EXPECT_EQ(account->GetLoginState(), State::LoggingIn) << loss;
    }
    EXPECT_TRUE(errors.empty());
    // The sixth loss exceeds the limit: the state becomes Offline instead of WaitingForNetwork,
    // and the caller gets its one error now.
    SetLinkUp(false);
    Pump();
    EXPECT_EQ(account->GetLoginState(), State::Offline);
    EXPECT_EQ(errors, (std::vector<ErrorCode>{ErrorCode(10, 1)}));
    EXPECT_EQ(sender->Types(), std::vector<int>(6, 4)) << "one attempt per return of the network";

    // The expected path in full: four states up to the first attempt, two for each of the five
    // losses, and Offline at the end, so 4 + 10 + 1 = 15 entries.
    std::vector<State::LoginState> walk{State::LoggedOut, State::Offline, State::WaitingForNetwork, State::LoggingIn};
    for (int loss = 1; loss <= 5; ++loss) {
        walk.push_back(State::WaitingForNetwork);
        walk.push_back(State::LoggingIn);
    }
    walk.push_back(State::Offline);
    EXPECT_EQ(states, walk);
}

TEST_F(AccountTest, ANetworkFlapBeforeTheSignInRunsStartsOneAttempt)
{
    // The network goes and comes back before the dispatcher has run anything: only the sign-in
    // of the state now current asks the server.
    Make();
    // The queues are deliberately not run between these three calls, so work from before and after
    // the flap is waiting together when Pump begins.
    account->Login(PasswordKey(true), LoginCallback());
    SetLinkUp(false);
    SetLinkUp(true);
    Pump();
    EXPECT_EQ(account->GetLoginState(), State::LoggingIn);
    EXPECT_EQ(sender->Types(), (std::vector<int>{4}));

    // The same from a sign-in that waited for the network.
    account->DisconnectAll();
    sender->requests.clear();
    SetOnline(false);
    Make();
    account->Login(PasswordKey(true), LoginCallback());
    Pump();
    ASSERT_EQ(account->GetLoginState(), State::WaitingForNetwork);
    // The network returns twice before anything runs, once here and once two lines below, and
    // still one request goes out.
    SetOnline(true);
    SetLinkUp(false);
    SetLinkUp(true);
    Pump();
    EXPECT_EQ(account->GetLoginState(), State::LoggingIn);
    EXPECT_EQ(sender->Types(), (std::vector<int>{4}));
}

TEST_F(AccountTest, SignedInTheNetworkLossKeepsTheKeyForTheNextSignIn)
{
    auto key = SignedIn();
    SetLinkUp(false);
    Pump();
    EXPECT_EQ(account->GetLoginState(), State::WaitingForNetwork);
    EXPECT_FALSE(account->GetSessionData());
    // A loss of the network reports "out" alone. The "expanded" call belongs to a logout by the
    // user, when the server can still be reached.
    EXPECT_EQ(list->calls, (std::vector<std::string>{"out"}));
    // The account still holds the key for the next sign-in, so it stays locked against changes.
    EXPECT_TRUE(key->IsReadOnly());
    const size_t before = sender->requests.size();
    SetLinkUp(true);
    Pump();
    EXPECT_EQ(account->GetLoginState(), State::LoggingIn);
    EXPECT_EQ(sender->requests.size(), before + 1);
    // Step 1 shows that a complete new exchange begins; the old session is not resumed.
    EXPECT_EQ(sender->requests.back().command.GetParamU8(201).value, 1);
}

TEST_F(AccountTest, APasswordSignInAndItsLoginToken)
{
    rdtest::LogCapture log;
    Make();
    auto key = PasswordKey();
    const ByteBuffer proof = SignIn(key);

    EXPECT_EQ(account->GetLoginState(), State::LoggedIn);
    EXPECT_EQ(results, (std::vector<int32_t>{0}));
    EXPECT_EQ(account->GetAccountId(), 4711u);
    EXPECT_EQ(account->GetLoginName(), L"anna@example.org");
    ASSERT_TRUE(account->GetSessionData());
    // The session token is the SRP key that both sides derived; it must be the same bytes the
    // server's side computed.
    EXPECT_EQ(account->GetSessionData()->sessionToken, proof.GetTuple());
    EXPECT_TRUE(account->GetSessionData()->encryption);
    // The sender is given the identity of the session, so that later requests can be made in its
    // name.
    ASSERT_FALSE(sender->identities.empty());
    const auto& identity = sender->identities.back();
    EXPECT_EQ(identity.accountId, 4711u);
    EXPECT_EQ(identity.sessionId, 77u);
    EXPECT_EQ(identity.sessionToken, proof.GetTuple());
    EXPECT_TRUE(identity.hasSignatureKey);
    EXPECT_EQ(list->calls, (std::vector<std::string>{"in"}));
    EXPECT_EQ(list->passwords, (std::vector<std::wstring>{kPassword}));
    EXPECT_EQ(serviceValues, (std::vector<std::pair<uint32_t, int64_t>>{{17, 1}}));
    EXPECT_EQ(sessionClient->calls, (std::vector<std::string>{"starting", "in 4711"}));
    EXPECT_EQ(states, (std::vector<State::LoginState>{State::LoggingIn, State::LoggedIn}));

    // A stored key gets a login token without a lifetime.
    auto* request = sender->Pending(Detail::Account::kRequestLoginToken);
    ASSERT_TRUE(request);
    const BCommand& tokenRequest = request->command;
    // The request holds a salt (97), a verifier (99) and the token's secret (101), but not the
    // token: the token text is made here and the server learns its verifier only. It answers with
    // the ID in parameter 100.
    EXPECT_EQ(rdtest::ParamIds(tokenRequest), (std::vector<int>{90, 97, 99, 101}));
    const std::wstring tokenSecret = tokenRequest.GetParamString(101).value;
    EXPECT_EQ(tokenSecret.size(), 16u);
    EXPECT_TRUE(IsAlphanumeric(tokenSecret));
    auto answer = std::make_shared<BCommand>(1, BCommand::ClassAccount);
    answer->SetParamU32(100, 5);
    RecordingAccountSender::Succeed(*request, answer);
    Pump();
    ASSERT_TRUE(key->HasToken());
    const State::LoginToken token = key->GetToken();
    EXPECT_EQ(token.tokenId, 5u);
    EXPECT_EQ(token.tokenSecret, tokenSecret);
    EXPECT_EQ(token.token.size(), 96u);
    EXPECT_TRUE(IsAlphanumeric(token.token));
    // The verifier lets the server sign in with the token later.
    EXPECT_EQ(tokenRequest.GetParamByteBuffer(99),
              rdencrypt::SRP::CreatePasswordVerifier(tokenRequest.GetParamByteBuffer(97), L"4711", token.token));
    // The token has also reached the storage, so a later start can sign in without the password.
    EXPECT_EQ(storage->token.tokenId, 5u);

    const std::string text = log.Text();
    for (const std::wstring& secret : {std::wstring(kPassword), token.token, token.tokenSecret})
        EXPECT_EQ(text.find(std::string(secret.begin(), secret.end())), std::string::npos);
}

TEST_F(AccountTest, ALateLoginTokenStaysWithTheSignInThatAskedForIt)
{
    // Signed out before the token came, and signed in to another account meanwhile: the first
    // account's token must not replace the second one's password.
    Make();
    SignIn(PasswordKey());
    // Left unanswered on purpose and answered further down, when another account is signed in.
    auto* late = sender->Pending(Detail::Account::kRequestLoginToken);
    ASSERT_TRUE(late);
    account->Logout(false, Callback());
    Pump();
    ASSERT_EQ(account->GetLoginState(), State::LoggedOut);

    auto other = std::make_shared<LoginKey>(false);
    other->SetAutoLoginEnabled(true);
    other->SetLoginName(L"bob@example.org");
    other->SetPassword(L"Bob-pw-2");
    rdtest::ServerAccount bob;
    bob.accountId = 4712;
    bob.name = L"bob@example.org";
    account->Login(other, LoginCallback());
    rdtest::AnswerSignIn(*sender, L"Bob-pw-2", bob, [this] { Pump(); });
    ASSERT_EQ(account->GetLoginState(), State::LoggedIn);

    auto answer = std::make_shared<BCommand>(1, BCommand::ClassAccount);
    answer->SetParamU32(100, 5);
    RecordingAccountSender::Succeed(*late, answer);
    Pump();
    // The late answer must leave three things alone: the second key has no token, it keeps its
    // password, and the storage holds that password without a token.
    EXPECT_FALSE(other->HasToken());
    EXPECT_EQ(other->GetPassword(), L"Bob-pw-2");
    EXPECT_EQ(storage->password, L"Bob-pw-2");
    EXPECT_EQ(storage->token.tokenId, 0u);
}

TEST_F(AccountTest, OnlyAStoredPasswordKeyAsksForALoginToken)
{
    struct Case {
        const char* name;
        std::shared_ptr<LoginKey> key;
        // What the contacts list is given at the sign-in: the password of a password key, and
        // empty text for a token key, which has none.
        std::wstring listPassword;
    };
    // The two keys that ask for nothing: one already has a token, the other is not to be stored. A
    // new token would serve neither.
    for (const Case& c : {Case{"token", TokenKey(), L""}, Case{"transient", PasswordKey(true), kPassword}}) {
        sender->requests.clear();
        list->passwords.clear();
        Make();
        SignIn(c.key);
        EXPECT_EQ(account->GetLoginState(), State::LoggedIn) << c.name;
        EXPECT_FALSE(sender->Pending(Detail::Account::kRequestLoginToken)) << c.name;
        EXPECT_EQ(list->passwords, (std::vector<std::wstring>{c.listPassword})) << c.name;
        // Cuts off this account before the next pass makes another on the same settings and
        // sender.
        account->DisconnectAll();
    }
}

TEST_F(AccountTest, TheLoginResultCarriesTheValidationValue)
{
    struct Case {
        uint32_t message;
        std::wstring text;
        int32_t value;
    };
    // The text in parameter 11 counts only together with message 33 in parameter 3. With message 1
    // the same "5" gives 0, and so does text that is empty or no number; the sign-in succeeds in
    // all four cases.
    for (const Case& c : {Case{33, L"5", 5}, Case{1, L"5", 0}, Case{33, L"five", 0}, Case{33, L"", 0}}) {
        results.clear();
        Make();
        rdtest::ServerAccount server;
        // The references to the case are good because the sign-in runs to its end inside this
        // pass.
        server.decorate = [&](BCommand& response) {
            response.SetParamU32(3, c.message);
            response.SetParamString(11, c.text);
        };
        SignIn(PasswordKey(true), server);
        EXPECT_EQ(results, (std::vector<int32_t>{c.value})) << c.message;
        account->DisconnectAll();
    }
}

TEST_F(AccountTest, ASecondSignInIsRefusedToItsOwnCaller)
{
    Make();
    account->Login(PasswordKey(true), LoginCallback());
    Pump();
    ASSERT_EQ(account->GetLoginState(), State::LoggingIn);

    std::vector<ErrorCode> refused;
    // A callback of its own, so the refusal can be told apart: it must arrive here and not in the
    // fixture's list, which belongs to the first sign-in.
    const auto second = std::make_shared<State::LoginCallback>(
        [](std::shared_ptr<State::LoginResult>) { ADD_FAILURE() << "refused sign-in succeeded"; },
        [&](const ErrorCode& error) { refused.push_back(error); });
    account->Login(PasswordKey(true), second);
    Pump();
    EXPECT_EQ(refused, (std::vector<ErrorCode>{ErrorCode(0, 5)}));
    EXPECT_EQ(account->GetLoginState(), State::LoggingIn);
    EXPECT_EQ(sender->Types(), (std::vector<int>{4}));

    // The first sign-in goes on and completes; once signed in, the refusal leaves the session.
    rdtest::AnswerSignIn(*sender, kPassword, {}, [this] { Pump(); });
    ASSERT_EQ(account->GetLoginState(), State::LoggedIn);
    account->Login(PasswordKey(true), second);
    Pump();
    // Both refusals are in the list, the one during the first sign-in and the one after it.
    EXPECT_EQ(refused, (std::vector<ErrorCode>(2, ErrorCode(0, 5))));
    EXPECT_EQ(account->GetLoginState(), State::LoggedIn);
    EXPECT_TRUE(account->GetSessionData());
    EXPECT_TRUE(errors.empty());
}

TEST_F(AccountTest, FailedSignIns)
{
    // A server error reaches the callback unchanged and clears the sender's identity.
    Make();
    account->Login(PasswordKey(true), LoginCallback());
    Pump();
    auto* first = sender->PendingLogin(1);
    ASSERT_TRUE(first);
    RecordingAccountSender::Fail(*first, ErrorCode(24, 2, L"wrong password"));
    Pump();
    ASSERT_EQ(errors.size(), 1u);
    // This equality leaves out the message, so the text is checked separately.
    EXPECT_EQ(errors[0], ErrorCode(24, 2));
    EXPECT_EQ(errors[0].message, L"wrong password");
    EXPECT_EQ(account->GetLoginState(), State::LoggedOut);
    // The session client is told "ended" although it never heard "in": every "starting" is closed,
    // also when the attempt fails.
    EXPECT_EQ(sessionClient->calls, (std::vector<std::string>{"starting", "ended"}));

    // A V1 account cannot go on without the contacts list.
    errors.clear();
    sender->requests.clear();
    Make(false);
    rdtest::ServerAccount v1;
    v1.accountFlags = 0;
    SignIn(PasswordKey(true), v1);
    EXPECT_EQ(errors, (std::vector<ErrorCode>{ErrorCode(1, 5)}));
    EXPECT_EQ(account->GetLoginState(), State::LoggedOut);
    // The server had already opened a session when the account gave up, so it has to be signed out
    // there.
    EXPECT_TRUE(sender->Pending(Detail::Account::kRequestLogout));
    EXPECT_TRUE(results.empty());

    // A login response that names no account ends the attempt; the stored secret stays.
    errors.clear();
    sender->requests.clear();
    storage->deletes = 0;
    Make();
    rdtest::ServerAccount nobody;
    // Runs after the helper has filled the response and overwrites the account ID with 0.
    nobody.decorate = [](BCommand& response) { response.SetParamU32(6, 0); };
    SignIn(PasswordKey(true), nobody);
    EXPECT_EQ(errors, (std::vector<ErrorCode>{ErrorCode(9, 1)}));
    EXPECT_EQ(account->GetLoginState(), State::LoggedOut);
    // The server's answer was at fault and not the secret, so the stored secret is kept; the
    // cancelled two-factor step below does delete it.
    EXPECT_EQ(storage->deletes, 0);
    EXPECT_FALSE(sender->Pending(Detail::Account::kRequestLoginToken));
    EXPECT_TRUE(results.empty());

    // A cancelled two-factor step fails the sign-in and forgets the stored secret.
    errors.clear();
    storage->deletes = 0;
    Make();
    auto key = PasswordKey();
    // Answers at once with a cancel. The attempt reports this as a success without a session, and
    // the account turns it into error 9 for its caller.
    key->SetTfaHandler([](State::TfaAnswer answer) { answer(0, true); });
    account->Login(key, LoginCallback());
    // A non-empty key shows that the challenge was answered; the two-factor question is accepted
    // only after that.
    ASSERT_FALSE(rdtest::AnswerChallenge(*sender, kPassword, {}, [this] { Pump(); }).IsEmpty());
    auto codeWanted = std::make_shared<BCommand>(1, BCommand::ClassAccount);
    codeWanted->SetParamU8(201, 5);
    RecordingAccountSender::Succeed(*sender->PendingLogin(2), codeWanted);
    Pump();
    EXPECT_EQ(errors, (std::vector<ErrorCode>{ErrorCode(9, 1)}));
    EXPECT_EQ(storage->deletes, 1);
    EXPECT_EQ(account->GetLoginState(), State::LoggedOut);

    // Without a key there is nothing to sign in with.
    errors.clear();
    account->Login(nullptr, LoginCallback());
    Pump();
    EXPECT_EQ(errors, (std::vector<ErrorCode>{ErrorCode(4, 1)}));
}

TEST_F(AccountTest, CreateLoginTokenAsksForOneWithALifetime)
{
    SignedIn();
    std::vector<State::LoginToken> tokens;
    const auto callback = std::make_shared<ResultAndErrorCallback<const State::LoginToken&>>(
        [&](const State::LoginToken& token) { tokens.push_back(token); },
        [&](const ErrorCode& error) { errors.push_back(error); });

    account->CreateLoginToken(callback);
    Pump();
    auto* request = sender->Pending(Detail::Account::kRequestLoginToken);
    ASSERT_TRUE(request);
    // Compared with the request made at sign-in, 202 and 203 have been added.
    EXPECT_EQ(rdtest::ParamIds(request->command), (std::vector<int>{90, 97, 99, 101, 202, 203}));
    // The width is part of the check: 202 is a single byte here, while the request that sets a
    // password uses the same ID with four bytes.
    EXPECT_EQ(request->command.GetParam(202).length, 1u);
    EXPECT_EQ(request->command.GetParamU8(202).value, 1);
    EXPECT_EQ(request->command.GetParamU32(203).value, 60u);
    auto answer = std::make_shared<BCommand>(1, BCommand::ClassAccount);
    answer->SetParamU32(100, 12);
    RecordingAccountSender::Succeed(*request, answer);
    EXPECT_TRUE(tokens.empty()) << "the answer is posted";
    Pump();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].tokenId, 12u);
    EXPECT_EQ(tokens[0].token.size(), 96u);

    account->CreateLoginToken(callback);
    Pump();
    RecordingAccountSender::Fail(*sender->Pending(Detail::Account::kRequestLoginToken), ErrorCode(3, 2, L"no"));
    account->CreateLoginToken(callback);
    Pump();
    RecordingAccountSender::TimeOut(*sender->Pending(Detail::Account::kRequestLoginToken));
    Pump();
    sender->refuse = true;
    account->CreateLoginToken(callback);
    Pump();
    // Three ways to fail, three errors: a refusal by the server becomes 1 and keeps the server's
    // text, a time-out becomes 2, and a send that was refused becomes 6.
    EXPECT_EQ(errors, (std::vector<ErrorCode>{ErrorCode(1, 1), ErrorCode(2, 1), ErrorCode(6, 1)}));
    EXPECT_EQ(errors[0].message, L"no");

    // Signed out, nothing is asked.
    sender->refuse = false;
    account->Logout(false, nullptr);
    Pump();
    // Counted after the logout, whose own request must not be mistaken for one for a token.
    const size_t before = sender->requests.size();
    account->CreateLoginToken(callback);
    Pump();
    EXPECT_EQ(sender->requests.size(), before);
}

TEST_F(AccountTest, LogoutSendsWhetherToKeepTheToken)
{
    struct Case {
        bool deleteToken;
        uint8_t keep;
        int deletes;
    };
    // The wire value is the reverse of the argument: deleteToken true sends 0 in parameter 200 and
    // erases the stored secret, false sends 1 and leaves it.
    for (const Case& c : {Case{true, 0, 1}, Case{false, 1, 0}}) {
        storage->deletes = 0;
        successes = 0;
        SignedIn();
        account->Logout(c.deleteToken, Callback());
        Pump();
        EXPECT_EQ(account->GetLoginState(), State::LoggedOut) << "at once, before the answer";
        // The order counts: the expanded groups are handed over before the list is told that the
        // session is gone.
        EXPECT_EQ(list->calls, (std::vector<std::string>{"expanded", "out"}));
        auto* request = sender->Pending(Detail::Account::kRequestLogout);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->command.GetParamU32(16).value, kClientId);
        EXPECT_EQ(request->command.GetParam(200).length, 1u);
        EXPECT_EQ(request->command.GetParamU8(200).value, c.keep);
        EXPECT_EQ(storage->deletes, c.deletes);
        // The state has changed already, but the caller's success waits for the server's answer.
        EXPECT_EQ(successes, 0);
        RecordingAccountSender::Succeed(*request);
        Pump();
        EXPECT_EQ(successes, 1);
        account->DisconnectAll();
    }
}

TEST_F(AccountTest, LogoutRefusals)
{
    SignedIn();
    list->upgrading = true;
    const size_t before = sender->requests.size();
    account->Logout(false, Callback());
    Pump();
    ASSERT_EQ(errors.size(), 1u);
    // While the list is upgrading, the logout is refused with a text for the user, and the session
    // goes on without any request being sent.
    EXPECT_EQ(errors[0], ErrorCode(1, 1));
    EXPECT_FALSE(errors[0].message.empty());
    EXPECT_EQ(account->GetLoginState(), State::LoggedIn);
    EXPECT_EQ(sender->requests.size(), before);

    errors.clear();
    SetOnline(false);
    Pump();
    // A new account starts from the settings and is therefore Offline; there is no session to end,
    // and the logout is refused with the same error as a second sign-in.
    Make();
    ASSERT_EQ(account->GetLoginState(), State::Offline);
    account->Logout(false, Callback());
    EXPECT_TRUE(errors.empty()) << "answered on the interface dispatcher";
    Pump();
    EXPECT_EQ(errors, (std::vector<ErrorCode>{ErrorCode(0, 5)}));
}

TEST_F(AccountTest, VisibilityChangesAndTheRestartAfterError9)
{
    rdtest::LogCapture log;
    auto key = SignedIn();
    ASSERT_EQ(account->GetVisibility(), 3);

    account->SetVisibility(3, Callback());
    Pump();
    EXPECT_FALSE(sender->Pending(Detail::Account::kRequestVisibility)) << "unchanged";

    account->SetVisibility(1, Callback());
    // This call comes while the first is unanswered. It is logged and dropped, not queued: the
    // value on the wire is still that of the first.
    account->SetVisibility(2, Callback());
    Pump();
    const std::vector<int> types = sender->Types();
    EXPECT_EQ(std::count(types.begin(), types.end(), 33), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Account::SetVisibility: Already waiting for response."), 1);
    auto* request = sender->Pending(Detail::Account::kRequestVisibility);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command.GetParamU32(16).value, kClientId);
    // The wire value is one more than the visibility: 1 goes out as 2, and 3 as 4.
    EXPECT_EQ(request->command.GetParamU32(39).value, 2u);
    RecordingAccountSender::Succeed(*request);
    Pump();
    // Three calls have been made so far. Neither the unchanged value nor the dropped call reports
    // a success.
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(visibilities, (std::vector<State::AccountVisibility>{1}));
    // The new value is also written to the key, so the next sign-in uses it.
    EXPECT_EQ(key->GetAccountVisibility(), 1);

    // Error 9 is reported, then the server session is ended and signed in again.
    account->SetVisibility(0, Callback());
    Pump();
    auto failed = std::make_shared<BCommand>(1, BCommand::ClassAccount);
    failed->SetParamU32(3, 9);
    RecordingAccountSender::Fail(*sender->Pending(Detail::Account::kRequestVisibility), ErrorCode(9, 2), failed);
    Pump();
    EXPECT_EQ(errors, (std::vector<ErrorCode>{ErrorCode(9, 2)}));
    EXPECT_EQ(account->GetLoginState(), State::LoggedOut);
    auto* logout = sender->Pending(Detail::Account::kRequestLogout);
    ASSERT_TRUE(logout);
    // The value 1 keeps the token on the server, which the new sign-in may need.
    EXPECT_EQ(logout->command.GetParamU8(200).value, 1);
    EXPECT_FALSE(sender->PendingLogin(1)) << "the new sign-in waits for the server's answer";
    RecordingAccountSender::Succeed(*logout);
    Pump();
    EXPECT_EQ(account->GetLoginState(), State::LoggingIn);
    EXPECT_TRUE(sender->PendingLogin(1));
}

TEST_F(AccountTest, RefusedVisibilityRequestDoesNotBlockTheNext)
{
    SignedIn();
    sender->refuse = true;
    account->SetVisibility(1, Callback());
    Pump();
    sender->refuse = false;
    // The same value again: the refused request changed nothing, so this is still a change and
    // must be sent. It would be dropped if the mark for a waiting answer had been left set.
    account->SetVisibility(1, Callback());
    Pump();
    EXPECT_TRUE(sender->Pending(Detail::Account::kRequestVisibility));
}

TEST_F(AccountTest, ChangePasswordInTwoSteps)
{
    rdtest::LogCapture log;
    const std::wstring newPassword = L"N3w-pw-x8v";
    // A key without a token keeps the new password.
    auto key = SignedIn(true);
    account->ChangePassword(newPassword, kPassword, Callback());
    Pump();
    auto* saltRequest = sender->Pending(Detail::Account::kRequestPasswordSalt);
    ASSERT_TRUE(saltRequest);
    EXPECT_TRUE(rdtest::ParamIds(saltRequest->command).empty());
    // The salt that belongs to the current password. The client needs it to prove that it knows
    // that password.
    const ByteBuffer serverSalt = rdencrypt::SRP::CreateSalt();
    auto salt = std::make_shared<BCommand>(1, BCommand::ClassAccount);
    salt->SetParamByteBuffer(97, serverSalt, true);
    RecordingAccountSender::Succeed(*saltRequest, salt);
    Pump();

    auto* request = sender->Pending(Detail::Account::kRequestSetPassword);
    ASSERT_TRUE(request);
    const BCommand& set = request->command;
    // Two verifiers travel, but neither password: 203 proves the old one, computed with the
    // server's salt, and 99 is for the new one, with the fresh salt in 97.
    EXPECT_EQ(rdtest::ParamIds(set), (std::vector<int>{90, 97, 99, 202, 203}));
    EXPECT_EQ(set.GetParam(202).length, 4u);
    EXPECT_EQ(set.GetParamU32(202).value, 1u);
    EXPECT_EQ(set.GetParamByteBuffer(203), rdencrypt::SRP::CreatePasswordVerifier(serverSalt, L"4711", kPassword));
    EXPECT_EQ(set.GetParamByteBuffer(99),
              rdencrypt::SRP::CreatePasswordVerifier(set.GetParamByteBuffer(97), L"4711", newPassword));
    RecordingAccountSender::Succeed(*request);
    Pump();
    EXPECT_EQ(successes, 1);
    // The key changes after the server has accepted. Had it changed earlier, a refusal would leave
    // it with a password that does not work.
    EXPECT_EQ(key->GetPassword(), newPassword);
    const std::string text = log.Text();
    EXPECT_EQ(text.find(std::string(newPassword.begin(), newPassword.end())), std::string::npos);
}

TEST_F(AccountTest, ChangePasswordAlwaysAnswers)
{
    SignedIn();
    // A refused send at either step.
    sender->refuse = true;
    account->ChangePassword(L"new", kPassword, Callback());
    Pump();
    sender->refuse = false;
    account->ChangePassword(L"new", kPassword, Callback());
    Pump();
    auto* saltRequest = sender->Pending(Detail::Account::kRequestPasswordSalt);
    ASSERT_TRUE(saltRequest);
    // The first step went out; the refusal now meets the second request, which is sent when the
    // salt arrives.
    sender->refuse = true;
    RecordingAccountSender::Succeed(*saltRequest);
    Pump();
    // Each of the two calls got one error, whichever step was refused.
    EXPECT_EQ(errors, (std::vector<ErrorCode>{ErrorCode(6, 1), ErrorCode(6, 1)}));

    // The salt arrives after the session has gone.
    errors.clear();
    sender->refuse = false;
    account->ChangePassword(L"new", kPassword, Callback());
    Pump();
    saltRequest = sender->Pending(Detail::Account::kRequestPasswordSalt);
    ASSERT_TRUE(saltRequest);
    // A logout without a callback is allowed. It ends the session between the two steps of the
    // password change.
    account->Logout(false, nullptr);
    Pump();
    RecordingAccountSender::Succeed(*saltRequest);
    Pump();
    EXPECT_EQ(errors, (std::vector<ErrorCode>{ErrorCode(7, 1)}));
}

TEST_F(AccountTest, TheServerEndsTheSessionWithItsToken)
{
    // Builds the server's command with just the first bytes of a token, as many as length says.
    const auto ended = [](const ByteBuffer& token, uint32_t length) {
        auto command = std::make_shared<BCommand>(Detail::AccountCommandHandler::kTypeSessionEnded,
                                                  BCommand::ClassAccount);
        command->SetParam(93, token.GetData().get(), int32_t(length));
        return command;
    };
    SignedIn();
    ASSERT_TRUE(handler);
    const ByteBuffer token(account->GetSessionData()->sessionToken.data,
                           account->GetSessionData()->sessionToken.length, false);
    // The shortest accepted piece is 16 bytes, so the session token must have at least that many
    // for the cases below.
    ASSERT_GE(token.GetLength(), 16u);
    ByteBuffer foreign(token);
    // Flipping every bit of one byte is enough to make the token differ within the part that is
    // compared.
    foreign.GetData()[0] ^= 0xff;

    // The 15 bytes are correct and are refused for their length alone; the first 16 are enough
    // further down.
    handler->HandleIpcCommand(ended(token, 15));
    handler->HandleIpcCommand(ended(foreign, foreign.GetLength()));
    Pump();
    EXPECT_EQ(account->GetLoginState(), State::LoggedIn) << "too short or foreign";
    EXPECT_EQ(storage->deletes, 0);

    handler->HandleIpcCommand(ended(token, 16));
    Pump();
    EXPECT_EQ(account->GetLoginState(), State::LoggedOut);
    // A session ended by the server also erases the stored secret; a logout does so only when
    // asked to.
    EXPECT_EQ(storage->deletes, 1);
    EXPECT_EQ(list->calls, (std::vector<std::string>{"out"}));
}

TEST_F(AccountTest, TheServerAsksForANewSignIn)
{
    SignedIn();
    ASSERT_TRUE(handler);
    handler->HandleIpcCommand(
        std::make_shared<BCommand>(Detail::AccountCommandHandler::kTypeRelogin, BCommand::ClassAccount));
    Pump();
    auto* logout = sender->Pending(Detail::Account::kRequestLogout);
    ASSERT_TRUE(logout);
    // The new sign-in starts once the logout has been answered, so the old session is closed
    // before another is opened.
    RecordingAccountSender::Succeed(*logout);
    Pump();
    EXPECT_EQ(account->GetLoginState(), State::LoggingIn);
    EXPECT_TRUE(sender->PendingLogin(1));
}

TEST_F(AccountTest, ABurstOfReloginCommandsEndsTheSessionOnce)
{
    SignedIn();
    ASSERT_TRUE(handler);
    const size_t before = sender->requests.size();
    // All five commands are queued before any is handled. The first ends the session, and the
    // others must find that under way and do nothing.
    for (int i = 0; i < 5; ++i)
        handler->HandleIpcCommand(
            std::make_shared<BCommand>(Detail::AccountCommandHandler::kTypeRelogin, BCommand::ClassAccount));
    Pump();
    std::vector<int> sent;
    for (size_t i = before; i < sender->requests.size(); ++i)
        sent.push_back(sender->requests[i].command.GetType());
    // The exact list rules out a second logout and also a sign-in that starts too early.
    EXPECT_EQ(sent, (std::vector<int>{Detail::Account::kRequestLogout}));
    RecordingAccountSender::Succeed(*sender->Pending(Detail::Account::kRequestLogout));
    Pump();
    EXPECT_EQ(account->GetLoginState(), State::LoggingIn);
}

TEST_F(AccountTest, AtTheEndTheWaitingRequestsLetGoOfTheAccount)
{
    // The sender's requests are dropped when the back end ends, and with them their hold on it.
    class CancellingSender : public RecordingAccountSender {
    public:
        // The fixture's usual sender keeps its requests; this one drops them when asked, and with
        // them the callbacks that hold the account.
        void CancelPendingRequests() override
        {
            ++cancels;
            Forget();
        }
        int cancels = 0;
    };
    const auto cancelling = std::make_shared<CancellingSender>();
    // Replaced before Make, which hands the sender to the account.
    sender = cancelling;
    Make();
    SignIn(PasswordKey());
    ASSERT_TRUE(sender->Pending(Detail::Account::kRequestLoginToken));
    // Watches the account without owning it, so that expiry shows whether anyone still holds it.
    const std::weak_ptr<Detail::Account> weak = account;
    account->DisconnectAll();
    account.reset();
    Pump();
    // Exactly one call: letting go of the account after DisconnectAll does not cancel again.
    EXPECT_EQ(cancelling->cancels, 1);
    EXPECT_TRUE(weak.expired());
}

TEST_F(AccountTest, AtTheEndAWaitingTwoFactorStepLetsGoOfItsTimer)
{
    // The two-factor wait's timer lives on the I/O service too: an account that ends after the
    // service (its last owner let go late) must not reach it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The steps run in a child process, because destroying the I/O service here would take it from
    // the tests that follow. The exit code tells what happened: 2 means the second login request
    // never came, 3 that the question was not asked once, 0 that the account was released after
    // the service without a crash. _Exit leaves at once and skips destructors and exit handlers.
    EXPECT_EXIT(
        {
            Make();
            auto key = PasswordKey(true);
            std::vector<State::TfaAnswer> asked;
            key->SetTfaHandler([&asked](State::TfaAnswer answer) { asked.push_back(answer); });
            account->Login(key, LoginCallback());
            rdtest::AnswerChallenge(*sender, kPassword, {}, [this] { Pump(); });
            auto* second = sender->PendingLogin(2);
            if (!second)
                std::_Exit(2);
            auto ask = std::make_shared<BCommand>(1, BCommand::ClassAccount);
            ask->SetParamU8(201, 5);
            RecordingAccountSender::Succeed(*second, ask);
            Pump();
            if (asked.size() != 1)
                std::_Exit(3);
            account->DisconnectAll();
            rdhelper::CIOService::DestroyOnce();
            sender->Forget();
            asked.clear();
            key.reset();
            account.reset();
            Pump();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(AccountTest, DeleteLoginSecretAsksTheServerOnlyForAToken)
{
    Make();
    account->DeleteLoginSecret(PasswordKey());
    // Checked without running the queues: a password is known to this computer alone, so deleting
    // it needs no request.
    EXPECT_TRUE(sender->requests.empty());
    EXPECT_EQ(storage->deletes, 1);

    account->DeleteLoginSecret(TokenKey());
    auto* request = sender->Pending(Detail::Account::kRequestDeleteToken);
    ASSERT_TRUE(request);
    EXPECT_EQ(rdtest::ParamIds(request->command), (std::vector<int>{100, 101}));
    EXPECT_EQ(request->command.GetParamU32(100).value, 9u);
    // The token's secret authorises the deletion; the token itself is not sent. No session is
    // needed, since nobody is signed in here.
    EXPECT_EQ(request->command.GetParamString(101).value, L"S3cret0123456789");
    // The local copy is erased at once, without waiting for the server.
    EXPECT_EQ(storage->deletes, 2);
}

TEST_F(AccountTest, TryAutoLoginSignsInWithTheStoredKeyWhenAllowed)
{
    rdtest::LogCapture log;
    settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginName, std::wstring(L"anna@example.org"), false,
                          rdhelper::ChangedByLogic);
    // Put straight into the storage, as if an earlier run had saved it; the account has to build
    // its key from this and the login name in the settings.
    storage->password = kPassword;
    Make();

    // Automatic sign-in is off: nothing happens.
    account->TryAutoLogin(LoginCallback(), 0);
    Pump();
    EXPECT_TRUE(sender->requests.empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Account::TryAutoLogin: enabled: 0"), 1);

    // Marked once, it signs in once even so, and the mark is gone before the sign-in starts.
    LoginKey(false).SetOneTimeAutoLogin(true);
    account->TryAutoLogin(LoginCallback(), 1);
    // Read through a new key before the queues run. The mark is kept outside the key object, and
    // clearing it first means that a failed sign-in is not repeated at the next start.
    EXPECT_FALSE(LoginKey(false).IsOneTimeAutoLogin());
    rdtest::AnswerSignIn(*sender, kPassword, {}, [this] { Pump(); });
    EXPECT_EQ(account->GetLoginState(), State::LoggedIn);
    EXPECT_EQ(results, (std::vector<int32_t>{0}));
    // The second argument of TryAutoLogin is the visibility to sign in with.
    EXPECT_EQ(account->GetVisibility(), 1);

    // Signed in, it refuses and changes nothing.
    const size_t before = sender->requests.size();
    account->TryAutoLogin(LoginCallback(), 0);
    Pump();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Account::TryAutoLogin: Failed due to wrong account state."), 1);
    EXPECT_EQ(sender->requests.size(), before);
    EXPECT_EQ(account->GetLoginState(), State::LoggedIn);
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(AccountTest, TheSupportCaseSignsInWithAKeyThatIsNeverStored)
{
    Make();
    // 12 + 84 = 96 characters, the usual length of a token.
    const State::LoginToken token{815, L"SupportT0ken" + std::wstring(84, L'q'), L"supportSecret123"};
    account->Login(rdgui::InstantSupportCase::MakeCustomAccountKey(4711, token), LoginCallback());
    rdtest::AnswerSignIn(*sender, token.token, {}, [this] { Pump(); });
    EXPECT_EQ(account->GetLoginState(), State::LoggedIn);
    ASSERT_EQ(sender->requests.size(), 2u);
    // The key has no login name, so the account ID identifies it, with the token ID beside it.
    EXPECT_EQ(sender->requests[0].command.GetParamU32(6).value, 4711u);
    EXPECT_EQ(sender->requests[0].command.GetParamU32(100).value, 815u);
    EXPECT_EQ(sender->requests[1].command.GetParamU32(39).value, 4u) << "visibility 3 on the wire";
    EXPECT_TRUE(account->IsLoginKeyTransient());
    EXPECT_EQ(account->GetVisibility(), 3);
    EXPECT_FALSE(sender->Pending(Detail::Account::kRequestLoginToken));
    // Nothing of the support token has reached the storage that an ordinary key would write to.
    EXPECT_EQ(storage->token.tokenId, 0u);
}

TEST_F(AccountTest, TheWrapperFollowsTheLoginState)
{
    Make();
    // Made while signed out and used throughout, so the values below show that the wrapper follows
    // the account and does not keep its first state.
    rdgui::AccountWrapper wrapper(account);
    EXPECT_EQ(wrapper.accountLoginState(), int(State::LoggedOut));
    SignIn(PasswordKey(true));
    EXPECT_EQ(wrapper.accountLoginState(), int(State::LoggedIn));
    EXPECT_TRUE(wrapper.isAccountLoggedIn());
    wrapper.logout(false);
    Pump();
    // The logout request is still unanswered: the wrapper shows the local state, which changes at
    // once.
    EXPECT_EQ(wrapper.accountLoginState(), int(State::LoggedOut));
    EXPECT_FALSE(wrapper.isAccountLoggedIn());
}

TEST_F(AccountTest, TheBackEndRootHoldsTheProcessAccountUntilShutDown)
{
    rdviewmodel::DestroyBackendRoot(); // without a root: nothing
    EXPECT_FALSE(rdviewmodel::GetAccount());
    rdviewmodel::CreateBackendRoot();
    const auto processAccount = rdviewmodel::GetAccount();
    ASSERT_TRUE(processAccount);
    EXPECT_EQ(processAccount->GetLoginState(), State::LoggedOut);
    EXPECT_TRUE(Detail::LoginKeyStorage::GetStrategy());

    // A second root replaces the first; the first account lives on while it is held, and it does
    // not keep its root alive.
    const std::weak_ptr<rdviewmodel::Detail::BackendRoot> firstRoot = rdviewmodel::GetBackendRoot();
    rdviewmodel::CreateBackendRoot();
    EXPECT_TRUE(firstRoot.expired());
    EXPECT_NE(rdviewmodel::GetAccount(), processAccount);
    // The account still answers after its root has gone.
    EXPECT_EQ(processAccount->GetLoginState(), State::LoggedOut);

    const std::weak_ptr<rdguibackend::Detail::IAccountBackend> secondAccount = rdviewmodel::GetAccount();
    rdviewmodel::DestroyBackendRoot();
    EXPECT_FALSE(rdviewmodel::GetAccount());
    EXPECT_FALSE(rdviewmodel::GetBackendRoot());
    EXPECT_TRUE(secondAccount.expired()) << "the root owned it";
}

TEST(AccountLoginGUITest, TheTwoFactorAnswerReachesTheSignInOnce)
{
    rdguibackend::Account::TfaAnswer shown;
    const auto gui = std::make_shared<rdgui::AccountLoginGUI>([&](rdguibackend::Account::TfaAnswer answer) {
        shown = std::move(answer);
    });
    std::vector<std::pair<int, bool>> forwarded;
    // TfaHandler returns the function a key would be given. Calling it plays the sign-in asking
    // its question, and the argument is the way back for the answer.
    gui->TfaHandler()([&](int code, bool abort) { forwarded.emplace_back(code, abort); });
    EXPECT_TRUE(gui->IsWaitingForTfaCode());
    ASSERT_TRUE(shown);
    shown(123456, false);
    // A dialog may report both the code and its closing. The first answer counts and this one is
    // dropped.
    shown(0, true);
    EXPECT_EQ(forwarded, (std::vector<std::pair<int, bool>>{{123456, false}}));
    EXPECT_FALSE(gui->IsWaitingForTfaCode());

    // Without a dialog the step is aborted rather than left waiting.
    forwarded.clear();
    const auto silent = std::make_shared<rdgui::AccountLoginGUI>(nullptr);
    silent->TfaHandler()([&](int code, bool abort) { forwarded.emplace_back(code, abort); });
    // Code 0 with the abort flag is the same answer a cancelled dialog gives, so the sign-in need
    // not wait for its time-out.
    EXPECT_EQ(forwarded, (std::vector<std::pair<int, bool>>{{0, true}}));
}

} // namespace
} // namespace accounttest
