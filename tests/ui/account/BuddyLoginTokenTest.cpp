// The account login token: valid only with a token text and an ID; copying and clearing.
#include "ui/account/BuddyLoginToken.h"

#include <gtest/gtest.h>

#include <string>

namespace buddylogintokentest {
namespace {

using rdgui::BuddyLoginToken;

BuddyLoginToken Token(std::wstring token, std::wstring secret, uint32_t id)
{
    BuddyLoginToken made;
    made.setToken(std::move(token));
    made.setTokenSecret(std::move(secret));
    made.setTokenId(id);
    return made;
}

TEST(BuddyLoginTokenTest, ValidWithATokenTextAndAnIdWhateverTheSecret)
{
    EXPECT_FALSE(BuddyLoginToken().isValid());
    EXPECT_FALSE(Token(L"tok", L"sec", 0).isValid());
    EXPECT_FALSE(Token(L"", L"sec", 7).isValid());
    EXPECT_TRUE(Token(L"tok", L"", 7).isValid());
    EXPECT_TRUE(Token(L"tok", L"sec", 7).isValid());
}

TEST(BuddyLoginTokenTest, CopyingAndClearing)
{
    BuddyLoginToken token = Token(L"tok", L"sec", 7);
    BuddyLoginToken copy;
    copy.setBuddyLoginToken(token);
    EXPECT_EQ(copy.token(), L"tok");
    EXPECT_EQ(copy.tokenSecret(), L"sec");
    EXPECT_EQ(copy.tokenId(), 7u);
    EXPECT_TRUE(copy.isValid());

    copy.setBuddyLoginToken(BuddyLoginToken());
    EXPECT_FALSE(copy.isValid());
    EXPECT_EQ(copy.tokenSecret(), L"");

    token.clearBuddyLoginToken();
    EXPECT_FALSE(token.isValid());
    EXPECT_EQ(token.token(), L"");
    EXPECT_EQ(token.tokenSecret(), L"");
    EXPECT_EQ(token.tokenId(), 0u);
}

} // namespace
} // namespace buddylogintokentest
