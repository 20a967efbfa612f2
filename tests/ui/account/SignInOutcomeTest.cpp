// The sign-in's outcome as the user sees it: the validation reminder after a sign-in that left
// e-mail addresses unvalidated, the server's refusal boxes, and the hooks that always follow.
#include "ui/account/AccountLogin.h"

#include "gui/account/LoginKey.h"
#include "support/FakeAccountBackend.h"
#include "support/FakeDialogViews.h"
#include "support/FakeURLOpener.h"
#include "ui/account/AccountLoginKeyWrapper.h"
#include "ui/account/AccountWrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace accountlogintest {
namespace {

class SignInOutcomeTest : public testing::Test {
protected:
    SignInOutcomeTest()
    {
        login->setAccount(wrapped);
        login->createLoginKey(true);
        login->setLoginSuccessCallback([this] { outcomes.push_back(L"success"); });
        login->setLoginFailureCallback(
            [this](const rdguibackend::ErrorCode& error) { outcomes.push_back(L"failure " + error.message); });
        EXPECT_TRUE(login->login());
    }
    void Result(int32_t count)
    {
        account->signIns.back().callback->CallResult(
            std::make_shared<rdguibackend::Account::LoginResult>(rdguibackend::Account::LoginResult{count}));
    }

    rdtest::ScopedDialogViews views;
    const std::shared_ptr<rdtest::FakeAccountBackend> account = std::make_shared<rdtest::FakeAccountBackend>();
    const std::shared_ptr<rdgui::AccountWrapper> wrapped = std::make_shared<rdgui::AccountWrapper>(account);
    std::shared_ptr<rdgui::AccountLogin> login = std::make_shared<rdgui::AccountLogin>();
    std::vector<std::wstring> outcomes;
};

TEST_F(SignInOutcomeTest, UnvalidatedAddressesAreRemindedOfAndTheResendButtonOpensTheValidationPage)
{
    Result(2);
    ASSERT_EQ(views->boxes.size(), 1u);
    const rdtest::ShownBox& box = views->boxes[0];
    EXPECT_FALSE(box.modal);
    EXPECT_EQ(box.title, L"Account information");
    EXPECT_NE(box.message.find(L"2 of your e-mail addresses"), std::wstring::npos) << box.message;
    EXPECT_NE(box.message.find(L"Send the validation e-mail again."), std::wstring::npos) << box.message;
    EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{{0, L"Send the validation e-mail again."}, {1, L"Ignore"}}));
    EXPECT_EQ(outcomes, (std::vector<std::wstring>{L"success"}));

    rdtest::FakeURLOpener opener;
    ASSERT_TRUE(box.callbacks.at(0));
    box.callbacks.at(0)();
    EXPECT_EQ(opener.WaitForExits(1), (std::vector<int>{0}));
    EXPECT_EQ(opener.Arguments(), std::string("https://console.rondelmark.invalid/validation.aspx?lng=en") + '\0');
    EXPECT_FALSE(box.callbacks.at(1)) << "ignore does nothing";
}

// The sign-in works with the objects set at the time: a key made elsewhere, and no sign-in once
// the key or the account is taken away.
TEST_F(SignInOutcomeTest, TheKeyAndAccountSetLastAreTheOnesSignedInWith)
{
    auto made = std::make_shared<rdguibackend::Detail::LoginKey>(true);
    const auto wrapper = std::make_shared<rdgui::AccountLoginKeyWrapper>(made);
    login->setAccountLoginKey(wrapper);
    EXPECT_TRUE(login->login());
    ASSERT_EQ(account->signIns.size(), 2u);
    EXPECT_EQ(account->signIns.back().key, made);

    login->setAccountLoginKey(nullptr);
    login->setAutoLoginEnabled(false);
    EXPECT_FALSE(login->login()) << "no key";
    login->createLoginKey(true);
    login->setAccount(nullptr);
    EXPECT_FALSE(login->login()) << "no account";
    EXPECT_EQ(account->signIns.size(), 2u);
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(SignInOutcomeTest, ACountOfZeroOrLessOrNoResultShowsNoBoxAndStillSucceeds)
{
    Result(0);
    EXPECT_TRUE(login->login());
    Result(-1);
    EXPECT_TRUE(login->login());
    account->signIns.back().callback->CallResult(nullptr);
    EXPECT_TRUE(views->boxes.empty());
    EXPECT_EQ(outcomes, (std::vector<std::wstring>(3, L"success")));
}

TEST_F(SignInOutcomeTest, OnlyTheServersErrorsShowABoxAndEveryErrorReachesTheFailureHook)
{
    struct Case {
        int32_t category;
        int32_t code;
        const wchar_t* text;
        const wchar_t* title; // of the box shown, or none
        std::map<int, std::wstring> buttons;
    };
    const std::vector<Case> cases = {
        {2, 34, L"The account is not validated yet.", L"Account error",
         {{0, L"Send the validation e-mail again."}, {1, L"Close"}}},
        {2, 12, L"The password is wrong.", L"Error", {{0, L"IDS_OK"}}},
        {2, 12, L"", nullptr, {}},
        {1, 34, L"No link to the server.", nullptr, {}},
        {7, 0, L"A kind nobody knows.", nullptr, {}},
    };
    for (const Case& c : cases) {
        views->boxes.clear();
        outcomes.clear();
        EXPECT_TRUE(login->login());
        account->signIns.back().callback->CallError(rdguibackend::ErrorCode(c.code, c.category, c.text));
        EXPECT_EQ(outcomes, (std::vector<std::wstring>{std::wstring(L"failure ") + c.text})) << c.category << c.code;
        if (!c.title) {
            EXPECT_TRUE(views->boxes.empty()) << c.category << " " << c.code;
            continue;
        }
        ASSERT_EQ(views->boxes.size(), 1u) << c.code;
        EXPECT_FALSE(views->boxes[0].modal);
        EXPECT_EQ(views->boxes[0].title, c.title);
        EXPECT_EQ(views->boxes[0].message, c.text);
        EXPECT_EQ(views->boxes[0].buttons, c.buttons);
    }
}

TEST_F(SignInOutcomeTest, AResultAfterTheSignInObjectIsGoneShowsAndCallsNothing)
{
    const auto pending = account->signIns.back().callback;
    login.reset();
    pending->CallResult(std::make_shared<rdguibackend::Account::LoginResult>(rdguibackend::Account::LoginResult{4}));
    pending->CallError(rdguibackend::ErrorCode(12, 2, L"late"));
    EXPECT_TRUE(views->boxes.empty());
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(SignInOutcomeTest, SignOutDeletesTheTokenAndARefusalIsShownBeforeItIsReported)
{
    login->setLogoutSuccessCallback([this] { outcomes.push_back(L"signed out"); });
    login->setLogoutFailureCallback([this](const rdguibackend::ErrorCode& error) {
        outcomes.push_back(L"not signed out " + error.message + L" after " + std::to_wstring(views->boxes.size()));
    });
    login->logout();
    EXPECT_TRUE(account->logoutDeletedToken);
    ASSERT_TRUE(account->logoutCallback);
    account->logoutCallback->CallResult({});
    login->logout();
    account->logoutCallback->CallError(rdguibackend::ErrorCode(3, 1, L"The server is gone."));
    EXPECT_EQ(outcomes, (std::vector<std::wstring>{L"signed out", L"not signed out The server is gone. after 1"}));
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].title, L"Error");
    EXPECT_EQ(views->boxes[0].message, L"The server is gone.");
}

TEST_F(SignInOutcomeTest, ATwoFactorStepWithNoDialogToShowIsAnsweredAsCancelledAtOnce)
{
    rdgui::AccountLogin::SetTfaDialog(nullptr);
    const auto bare = std::make_shared<rdgui::AccountLogin>();
    bare->setAccount(wrapped);
    bare->createLoginKey(true);
    ASSERT_TRUE(bare->login());
    const auto* key = rdguibackend::Detail::AsLoginKey(account->signIns.back().key);
    ASSERT_TRUE(key && key->GetTfaHandler());
    std::vector<std::pair<int, bool>> answers;
    key->GetTfaHandler()([&](int code, bool abort) { answers.emplace_back(code, abort); });
    EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{0, true}}));
    EXPECT_FALSE(bare->IsWaitingForTfaCode());
}

} // namespace
} // namespace accountlogintest
