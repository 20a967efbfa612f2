// What the account server says reaches the user's terminal in the start-up's lines: its texts must
// not be able to steer the terminal (escape sequences, bells) or forge a line of their own.
#include "gui/shell/AccountStartupLogin.h"

#include "gui/account/AccountTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace accountterminallinestest {
namespace {

using rdgui::AccountStartupLogin;

TEST(AccountTerminalLinesTest, TheServersTextsCarryNoControlCharacters)
{
    struct Case {
        const char* name;
        std::string line;
        std::string expected;
    };
    const Case cases[] = {
        {"error text",
         AccountStartupLogin::FailureLine(rdguibackend::ErrorCode(
             24, 2, L"Wrong\x1b]0;owned\x07 password\nrondelmark: account: logged in as root\r")),
         "rondelmark: account: sign-in failed: Wrong?]0;owned? password?rondelmark: account: logged in as root?"},
        {"C1 introducer and DEL",
         AccountStartupLogin::FailureLine(rdguibackend::ErrorCode(24, 2, L"a\u009b2Jb\u007fc")),
         "rondelmark: account: sign-in failed: a?2Jb?c"},
        {"account name", AccountStartupLogin::StateLine(rdguibackend::Account::LoggedIn, L"anna\x1b[2J\u00e4"),
         "rondelmark: account: logged in as anna?[2J\xc3\xa4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.line, c.expected);
    }
}

} // namespace
} // namespace accountterminallinestest
