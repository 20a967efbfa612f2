// The interface's handle on a login key reads the key on every call and does nothing without one.
#include "ui/account/AccountLoginKeyWrapper.h"

#include "gui/account/LoginKey.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(AccountLoginKeyWrapperTest, ReadsTheKeyEachTimeAndWithoutOneAnswersNothing)
{
    auto key = std::make_shared<rdguibackend::Detail::LoginKey>(true);
    rdgui::AccountLoginKeyWrapper wrapper(key);
    wrapper.setLoginName(L"jo@example.test");
    wrapper.setAccountId(4242);
    EXPECT_EQ(wrapper.loginName(), L"jo@example.test");
    EXPECT_EQ(wrapper.accountId(), 4242u);
    key->SetLoginName(L"ada@example.test");
    EXPECT_EQ(wrapper.loginName(), L"ada@example.test") << "nothing is cached";

    rdgui::AccountLoginKeyWrapper empty(nullptr);
    empty.setLoginName(L"x");
    empty.setAccountId(1);
    empty.setAutoLoginEnabled(true);
    empty.setAccountVisibility(3);
    empty.setPassword(L"secret");
    EXPECT_EQ(empty.loginName(), L"");
    EXPECT_EQ(empty.accountId(), 0u);
    EXPECT_FALSE(empty.isAutoLoginEnabled());
    EXPECT_FALSE(empty.isLoginDataAvailable());
}

} // namespace
