// The start-up's account sign-in against a recording account and key: what the user defaults and
// the files give the key (and in which order, so that the password is not kept before a sign-in
// with it succeeded), which requests are refused before anything reaches the account, the
// automatic sign-in, the two-factor code from its file, and the terminal's lines.
#include "gui/shell/AccountStartupLogin.h"

#include "platform/UserDefaults.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <boost/signals2/signal.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace accountstartuplogintest {
namespace {

namespace fs = std::filesystem;
namespace Account = rdguibackend::Account;
using rdgui::AccountStartupLogin;

constexpr const wchar_t* kPassword = L"p\u00e4ssword 1";

// Each call as a line, the password's value included: the test looks for it where it must not be.
class RecordingKey : public Account::ILoginKey {
public:
    explicit RecordingKey(std::wstring storedName = {}) : m_name(std::move(storedName)) {}

    void SetAutoLoginEnabled(bool enabled) override { calls.push_back(enabled ? "auto on" : "auto off"); }
    bool IsAutoLoginEnabled() const override { return false; }
    void SetLoginName(const std::wstring& name) override
    {
        m_name = name;
        calls.push_back("name");
    }
    std::wstring GetLoginName() const override { return m_name; }
    void SetAccountId(uint32_t) override { calls.push_back("account id"); }
    uint32_t GetAccountId() const override { return 0; }
    void SetPassword(const std::wstring& password) override
    {
        calls.push_back("password");
        this->password = password;
    }
    void SetTfaHandler(Account::TfaHandler handler) override
    {
        calls.push_back("tfa");
        tfa = std::move(handler);
    }
    std::wstring GetPasswordPlaceholder() const override { return {}; }
    void SetToken(const Account::LoginToken&) override { calls.push_back("token"); }
    bool IsLoginDataAvailable() const override { return true; }
    void SetAccountVisibility(Account::AccountVisibility visibility) override
    {
        calls.push_back("visibility " + std::to_string(visibility));
    }

    std::vector<std::string> calls;
    std::wstring password;
    Account::TfaHandler tfa;

private:
    std::wstring m_name;
};

// Login and TryAutoLogin are noted; TryAutoLogin moves to the state the test gives it.
class RecordingAccount : public Account::IAccount {
public:
    boost::signals2::connection ConnectLoginStateChanged(const Account::LoginStateSlot& slot) override
    {
        return stateChanged.connect(slot);
    }
    boost::signals2::connection ConnectVisibilityChanged(const Account::VisibilitySlot&) override { return {}; }
    Account::LoginState GetLoginState() const override { return state; }
    uint32_t GetAccountId() const override { return 0; }
    std::wstring GetLoginName() const override { return state == Account::LoggedIn ? name : L""; }
    bool IsLoggedIn() const override { return state == Account::LoggedIn; }
    bool IsLoggingIn() const override { return state == Account::LoggingIn; }
    void SetVisibility(Account::AccountVisibility, Account::SuccessCallback) override {}
    Account::AccountVisibility GetVisibility() const override { return 0; }
    void SaveForOneTimeAutologin() override {}
    void TryAutoLogin(Account::LoginCallbackPtr callback, Account::AccountVisibility visibility) override
    {
        autoLogins.push_back(visibility);
        this->callback = std::move(callback);
        state = stateAfterAutoLogin;
    }
    void Login(std::shared_ptr<Account::ILoginKey> key, Account::LoginCallbackPtr callback) override
    {
        logins.push_back(std::move(key));
        this->callback = std::move(callback);
        state = Account::LoggingIn;
    }
    void Logout(bool, Account::SuccessCallback) override {}
    void DeleteLoginSecret(std::shared_ptr<Account::ILoginKey>) override {}
    bool IsLoginKeyTransient() const override { return false; }
    void CreateLoginToken(Account::LoginTokenCallback) override {}
    void ChangePassword(const std::wstring&, const std::wstring&, Account::SuccessCallback) override {}
    void DisconnectAll() override { stateChanged.disconnect_all_slots(); }

    void Change(Account::LoginState next)
    {
        state = next;
        stateChanged(next);
    }

    Account::LoginState state = Account::Offline;
    Account::LoginState stateAfterAutoLogin = Account::Offline;
    std::wstring name = L"jo@example.test";
    std::vector<std::shared_ptr<Account::ILoginKey>> logins;
    std::vector<Account::AccountVisibility> autoLogins;
    Account::LoginCallbackPtr callback;
    boost::signals2::signal<void(Account::LoginState)> stateChanged;
};

class AccountStartupLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        services.makeKey = [this] {
            keys.push_back(std::make_shared<RecordingKey>(storedName));
            return keys.back();
        };
        services.say = [this](const std::string& line) { said.push_back(line); };
        services.complain = [this](const std::string& line) { complained.push_back(line); };
        services.post = [this](std::function<void()> job) { posted.push_back(std::move(job)); };
    }

    std::string File(const std::string& name, const std::string& text, fs::perms mode = fs::perms::owner_read |
                                                                                          fs::perms::owner_write)
    {
        const fs::path path = folder.Path() / name;
        std::ofstream(path) << text;
        fs::permissions(path, mode);
        return path.string();
    }

    std::shared_ptr<AccountStartupLogin> Start(const AccountStartupLogin::Request& request, bool expectStarted)
    {
        auto login = std::make_shared<AccountStartupLogin>(account, services);
        EXPECT_EQ(login->Start(request), expectStarted);
        return login;
    }

    void RunPosted()
    {
        for (auto jobs = std::move(posted); auto& job : jobs)
            job();
    }

    rdtest::ScratchFolder folder;
    std::shared_ptr<RecordingAccount> account = std::make_shared<RecordingAccount>();
    AccountStartupLogin::Services services;
    std::wstring storedName;
    std::vector<std::shared_ptr<RecordingKey>> keys;
    std::vector<std::string> said;
    std::vector<std::string> complained;
    std::vector<std::function<void()>> posted;
};

TEST_F(AccountStartupLoginTest, TheUserDefaultsNameTheAccountAndItsFiles)
{
    rdplatform::UserDefaults defaults;
    const char* arguments[] = {"rondelmark", "-AccountLoginName", "jo@example.test", "-AccountPasswordFile",
                               "/home/jo/pw", "-AccountCodeFile", "/home/jo/code"};
    defaults.RegisterArguments(7, arguments);
    const AccountStartupLogin::Request request = AccountStartupLogin::ReadUserDefaults(defaults);
    EXPECT_EQ(request.loginName, L"jo@example.test");
    EXPECT_EQ(request.passwordFile, "/home/jo/pw");
    EXPECT_EQ(request.codeFile, "/home/jo/code");
}

TEST_F(AccountStartupLoginTest, ThePasswordFileSignsInWithAKeyThatKeepsThePasswordOnlyOnceItWorked)
{
    const auto login = Start({L"jo@example.test", File("pw", "p\xc3\xa4ssword 1\nsecond line\n"), ""}, true);
    ASSERT_EQ(account->logins.size(), 1u);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(account->logins[0], keys[0]);
    EXPECT_EQ(keys[0]->GetLoginName(), L"jo@example.test");
    EXPECT_EQ(keys[0]->password, kPassword);
    // Automatic sign-in goes on only after the password is in the key: a persistent key keeps a
    // new secret in the settings when it is on.
    EXPECT_EQ(keys[0]->calls, (std::vector<std::string>{"name", "visibility 0", "tfa", "auto off", "password",
                                                         "auto on"}));
    EXPECT_TRUE(complained.empty()) << complained.front();
}

TEST_F(AccountStartupLoginTest, RequestsThatCannotSignInAreNamedAndReachNoAccount)
{
    struct Case {
        const char* what;
        std::wstring name;
        std::string passwordFile;
        const char* complaint;
    };
    const std::vector<Case> cases = {
        {"no login name", L"", File("pw1", "secret\n"), "-AccountPasswordFile needs the account's login name"},
        {"others may read it", L"jo", File("pw2", "secret\n", fs::perms::owner_read | fs::perms::others_read),
         "readable or writable by others"},
        {"no such file", L"jo", (folder.Path() / "missing").string(), "account password file "},
        {"empty first line", L"jo", File("pw3", "\nsecret\n"), "its first line is empty"},
    };
    for (const Case& c : cases) {
        complained.clear();
        Start({c.name, c.passwordFile, ""}, false);
        ASSERT_EQ(complained.size(), 1u) << c.what;
        EXPECT_NE(complained[0].find(c.complaint), std::string::npos) << c.what << ": " << complained[0];
        EXPECT_EQ(complained[0].find("secret"), std::string::npos) << c.what << ": " << complained[0];
    }
    EXPECT_TRUE(account->logins.empty());
    EXPECT_TRUE(account->autoLogins.empty());
    EXPECT_TRUE(said.empty());
}

TEST_F(AccountStartupLoginTest, WithoutAPasswordFileTheStoredSignInIsTriedAndOnlyAStartedOneIsReported)
{
    // Nothing stored: the automatic sign-in does not start, and a plain start says nothing.
    auto login = Start({}, false);
    EXPECT_EQ(account->autoLogins, (std::vector<Account::AccountVisibility>{0}));
    account->Change(Account::LoggedOut);
    EXPECT_TRUE(said.empty());
    EXPECT_TRUE(complained.empty());

    // Stored for the account that is named: it waits for the network and each change is said.
    storedName = L"jo@example.test";
    account->state = Account::Offline;
    account->stateAfterAutoLogin = Account::WaitingForNetwork;
    login = Start({L"jo@example.test", "", ""}, true);
    EXPECT_EQ(account->autoLogins.size(), 2u);
    for (const Account::LoginState state : {Account::WaitingForNetwork, Account::LoggingIn, Account::LoggedIn})
        account->Change(state);
    EXPECT_EQ(said, (std::vector<std::string>{"rondelmark: account: waiting for the network",
                                              "rondelmark: account: logging in",
                                              "rondelmark: account: logged in as jo@example.test"}));

    // A name that is not the stored one is not signed in with another account's token.
    complained.clear();
    Start({L"someone@example.test", "", ""}, false);
    EXPECT_EQ(account->autoLogins.size(), 2u);
    ASSERT_EQ(complained.size(), 1u);
    EXPECT_EQ(complained[0], "rondelmark: no stored sign-in for someone@example.test; -AccountPasswordFile F signs in with the "
                             "password");
}

TEST_F(AccountStartupLoginTest, AFailedSignInShowsTheServersTextAndStopEndsTheLines)
{
    const auto login = Start({L"jo", File("pw", "secret\n"), ""}, true);
    account->Change(Account::LoggingIn);
    account->callback->CallError(rdguibackend::ErrorCode(3, 2, L"The login name or the password is not correct"));
    account->Change(Account::LoggedOut);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "rondelmark: account: logging in",
                        "rondelmark: account: sign-in failed: The login name or the password is not correct",
                        "rondelmark: account: logged out"}));

    // Without a server text the client's own error is put in words.
    EXPECT_EQ(AccountStartupLogin::FailureLine(rdguibackend::ErrorCode(2, 1)),
              "rondelmark: account: sign-in failed: the server did not answer");
    EXPECT_EQ(AccountStartupLogin::FailureLine(rdguibackend::ErrorCode(42, 1)),
              "rondelmark: account: sign-in failed: error 42 of category 1");

    login->Stop();
    account->Change(Account::LoggingIn);
    account->callback->CallError(rdguibackend::ErrorCode(2, 1));
    EXPECT_EQ(said.size(), 3u);
}

TEST_F(AccountStartupLoginTest, TheTwoFactorCodeComesFromItsFileAndAnythingElseAbandonsTheStep)
{
    struct Case {
        const char* what;
        std::string codeFile;
        int code;
        bool abort;
    };
    const std::vector<Case> cases = {
        {"a code", File("code1", "123456\n"), 123456, false},
        {"no code file named", "", 0, true},
        {"the file is gone", (folder.Path() / "missing").string(), 0, true},
        {"others may read it", File("code2", "123456\n", fs::perms::owner_read | fs::perms::group_read), 0, true},
        {"not a number", File("code3", "12a456\n"), 0, true},
        {"too long for a code", File("code4", "1234567890\n"), 0, true},
    };
    for (const Case& c : cases) {
        keys.clear();
        complained.clear();
        const auto login = Start({L"jo", File("pw", "secret\n"), c.codeFile}, true);
        ASSERT_EQ(keys.size(), 1u);
        std::vector<std::pair<int, bool>> answers;
        keys[0]->tfa([&](int code, bool abort) { answers.emplace_back(code, abort); });
        // Answered later, from the loop.
        EXPECT_TRUE(answers.empty()) << c.what;
        RunPosted();
        EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{c.code, c.abort}})) << c.what;
        EXPECT_EQ(complained.size(), c.abort ? 1u : 0u) << c.what;
        for (const std::string& line : complained)
            EXPECT_EQ(line.find("123456"), std::string::npos) << c.what << ": " << line;
    }
}

} // namespace
} // namespace accountstartuplogintest
