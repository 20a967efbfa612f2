// The account wrapper's signed-in state as the toolbar observes it.
#include "ui/account/AccountWrapper.h"

#include "support/FakeAccountBackend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace accountwrappertest {
namespace {

struct Recorder : rdhelper::IKeyValueObserver {
    void ObserveValueForKeyPath(const std::wstring&, const rdhelper::KeyValueObservable& object) override
    {
        seen.push_back(static_cast<const rdgui::AccountWrapper&>(object).isAccountLoggedIn());
    }
    std::vector<bool> seen;
};

TEST(AccountWrapperTest, ObserversOfAccountLoggedInHearEachChangeOnly)
{
    rdgui::AccountWrapper account(nullptr);
    const auto recorder = std::make_shared<Recorder>();
    account.addObserver(recorder, L"accountLoggedIn");
    EXPECT_FALSE(account.isAccountLoggedIn());
    for (const bool state : {false, true, true, false})
        account.setAccountLoggedIn(state);
    EXPECT_EQ(recorder->seen, (std::vector<bool>{true, false}));
}

struct KeyRecorder : rdhelper::IKeyValueObserver {
    void ObserveValueForKeyPath(const std::wstring& key, const rdhelper::KeyValueObservable&) override
    {
        keys.push_back(key);
    }
    std::vector<std::wstring> keys;
};

TEST(AccountWrapperTest, TheAccountsStateAndVisibilityAreMirroredAndOnlyTheirChangesAreTold)
{
    const auto account = std::make_shared<rdtest::FakeAccountBackend>();
    account->SetVisibilityNow(2);
    account->SetState(rdguibackend::Account::LoggingIn);
    account->loginName = L"one@example.invalid";
    const auto recorder = std::make_shared<KeyRecorder>();
    {
        rdgui::AccountWrapper wrapper(account);
        for (const wchar_t* key : {L"accountLoggedIn", L"accountLoginState", L"accountVisibility"})
            wrapper.addObserver(recorder, key);
        EXPECT_EQ(wrapper.accountVisibility(), 2);
        EXPECT_EQ(wrapper.accountLoginState(), int(rdguibackend::Account::LoggingIn));
        EXPECT_TRUE(wrapper.isLoggingIn());
        EXPECT_EQ(wrapper.loginName(), L"one@example.invalid");
        EXPECT_TRUE(recorder->keys.empty()) << "the first values are read, not told";

        account->SetState(rdguibackend::Account::LoggedIn);
        account->SetVisibilityNow(1);
        EXPECT_EQ(recorder->keys, (std::vector<std::wstring>{L"accountLoginState", L"accountLoggedIn", L"accountVisibility"}));
        EXPECT_EQ(wrapper.accountVisibility(), 1);
        EXPECT_FALSE(wrapper.isLoggingIn());

        wrapper.changeAccountVisibility(0);
        EXPECT_EQ(account->visibilities, (std::vector<int>{0}));
        EXPECT_EQ(wrapper.accountVisibility(), 1) << "until the account says so";
        recorder->keys.clear();
        wrapper.reloadAccountVisibility();
        EXPECT_EQ(recorder->keys, (std::vector<std::wstring>{L"accountVisibility"}));
    }
    recorder->keys.clear();
    account->SetVisibilityNow(3);
    account->SetState(rdguibackend::Account::LoggedOut);
    EXPECT_TRUE(recorder->keys.empty()) << "a released wrapper hears nothing";
}

TEST(AccountWrapperTest, OnlyASignedInAccountIsSignedOutAndAutomaticSignInIsVisible)
{
    const auto account = std::make_shared<rdtest::FakeAccountBackend>();
    rdgui::AccountWrapper wrapper(account);
    wrapper.endCurrentSession();
    EXPECT_EQ(account->logouts, 0);
    account->SetState(rdguibackend::Account::LoggedIn);
    wrapper.endCurrentSessionAndDeleteToken(true);
    EXPECT_EQ(account->logouts, 1);
    wrapper.tryAutoLogin();
    wrapper.tryAutoLoginWithAccountVisibility(3);
    EXPECT_EQ(account->autoLogins, (std::vector<int>{0, 3}));

    rdgui::AccountWrapper none(nullptr);
    none.endCurrentSession();
    none.reloadAccountVisibility();
    EXPECT_FALSE(none.isLoggingIn());
    EXPECT_EQ(none.loginName(), L"");
}

} // namespace
} // namespace accountwrappertest
