// The token sign-in waits for a signed-out account, reports once and never repeats a refused
// sign-in by itself; the two-factor answer carrier calls only what it holds.
#include "gui/account/LoginKey.h"
#include "support/FakeAccountBackend.h"
#include "ui/account/AccountWrapper.h"
#include "ui/account/LoginWithTokenWrapper.h"
#include "ui/account/TwoFactorAuthCallbackWrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace loginwithtokenwrappertest {
namespace {

using State = rdguibackend::Account::LoginState;

class LoginWithTokenWrapperTest : public testing::Test {
protected:
    void Request() { wrapper->loginAccountWithId(77, L"the token", 5, [this](bool ok) { outcomes.push_back(ok); }); }

    const std::shared_ptr<rdtest::FakeAccountBackend> account = std::make_shared<rdtest::FakeAccountBackend>();
    const std::shared_ptr<rdgui::AccountWrapper> wrapped = std::make_shared<rdgui::AccountWrapper>(account);
    const std::shared_ptr<rdgui::LoginWithTokenWrapper> wrapper = rdgui::LoginWithTokenWrapper::init(wrapped);
    std::vector<bool> outcomes;
};

TEST_F(LoginWithTokenWrapperTest, ASignedInAccountIsWaitedForAndTheTokenKeyThenSignsIn)
{
    EXPECT_EQ(account->visibilities, (std::vector<int>{3}));
    account->SetState(State::LoggedIn);
    Request();
    EXPECT_TRUE(account->signIns.empty()) << "no sign-in while signed in";
    account->SetState(State::LoggingIn);
    EXPECT_TRUE(account->signIns.empty());
    account->SetState(State::LoggedOut);
    ASSERT_EQ(account->signIns.size(), 1u);

    const auto* key = rdguibackend::Detail::AsLoginKey(account->signIns[0].key);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->IsTransient());
    EXPECT_EQ(key->GetAccountId(), 77u);
    EXPECT_EQ(key->GetToken().tokenId, 5u);
    EXPECT_EQ(key->GetToken().token, L"the token");
    EXPECT_TRUE(key->GetToken().tokenSecret.empty());
    EXPECT_TRUE(key->GetTfaHandler());

    EXPECT_FALSE(wrapper->loginDidFinish());
    account->Succeed();
    EXPECT_EQ(outcomes, (std::vector<bool>{true}));
    EXPECT_TRUE(wrapper->loginDidFinish());
    EXPECT_FALSE(wrapper->callback());
}

TEST_F(LoginWithTokenWrapperTest, ARefusalIsReportedOnceAndTheSignedOutStateThatFollowsStartsNothing)
{
    Request();
    ASSERT_EQ(account->signIns.size(), 1u) << "signed out: at once";
    account->Fail(rdguibackend::ErrorCode(2, 2, L"refused"));
    account->SetState(State::LoggedIn);
    account->SetState(State::LoggedOut);
    EXPECT_EQ(account->signIns.size(), 1u);
    EXPECT_EQ(outcomes, (std::vector<bool>{false}));
    EXPECT_TRUE(wrapper->loginDidFinish());
}

// A second request while the first signs in takes over the completion; once that completion has
// had its verdict, the request is over: the user's later sign-out must not sign the other one in.
TEST_F(LoginWithTokenWrapperTest, ARequestAnsweredWhileItWaitedSignsInNothingLater)
{
    Request();
    ASSERT_EQ(account->signIns.size(), 1u);
    wrapper->loginAccountWithId(88, L"other token", 6, [this](bool ok) { outcomes.push_back(ok); });
    account->Succeed();
    EXPECT_EQ(outcomes, (std::vector<bool>{true}));
    account->SetState(State::LoggedOut);
    EXPECT_EQ(account->signIns.size(), 1u) << "signed in again after the user signed out";
}

TEST_F(LoginWithTokenWrapperTest, AKeyWithoutLoginDataStartsNothingAndShutdownStopsObserving)
{
    account->SetState(State::LoggedIn);
    wrapper->loginAccountWithId(77, L"", 0, [this](bool ok) { outcomes.push_back(ok); });
    account->SetState(State::LoggedOut);
    EXPECT_TRUE(account->signIns.empty());

    account->SetState(State::LoggedIn);
    Request();
    wrapper->shutdown();
    EXPECT_EQ(account->logouts, 1);
    EXPECT_FALSE(wrapper->accountLogin());
    account->SetState(State::LoggedOut);
    EXPECT_TRUE(account->signIns.empty());
    EXPECT_TRUE(outcomes.empty());
}

TEST(TwoFactorAuthCallbackWrapperTest, AnEmptyWrapperCallsNothingAndAFilledOneCallsItsFunction)
{
    rdgui::TwoFactorAuthCallbackWrapper empty;
    empty.invokeCallbackWithResult(123456, false);
    EXPECT_FALSE(empty.callback());

    std::vector<std::pair<int, bool>> calls;
    rdgui::TwoFactorAuthCallbackWrapper wrapper([&](int code, bool abort) { calls.emplace_back(code, abort); });
    wrapper.invokeCallbackWithResult(123456, false);
    wrapper.invokeCallbackWithResult(0, 2);
    EXPECT_EQ(calls, (std::vector<std::pair<int, bool>>{{123456, false}, {0, true}}));

    wrapper.setCallback({});
    wrapper.invokeCallbackWithResult(1, false);
    EXPECT_EQ(calls.size(), 2u);
}

} // namespace
} // namespace loginwithtokenwrappertest
