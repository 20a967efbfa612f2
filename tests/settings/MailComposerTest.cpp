/*
 * Builds a mailto URL from the parts of a message and hands it to the desktop's opener, which a
 * fake stands in for so that its arguments can be read. MailToURL is checked alone first, as it
 * decides what is escaped, and OpenMailComposer is then checked through the links the fake
 * receives. A text that UTF-8 cannot carry gives an empty URL, and in that case nothing is opened.
 */
#include "settings/MailComposer.h"

#include "core/OpenURL.h"
#include "support/FakeURLOpener.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace rdhelper;

TEST(MailComposer, EncodesEachPartSoThatNoneLeaksIntoAnother)
{
    // The escaping depends on the place. A '?' in the address becomes %3F, since a bare one would
    // start the fields, but in the body it stays as it is. '&' would begin a new field and '#' a
    // fragment, so they become %26 and %23.
    const struct {
        const wchar_t* to;
        const wchar_t* subject;
        const wchar_t* body;
        const wchar_t* cc;
        const wchar_t* bcc;
        const char* url;
    } cases[] = {
        {L"", L"", L"", L"", L"", "mailto:?subject=&body=&cc=&bcc="},
        {L"", L"A & B", L"", L"", L"", "mailto:?subject=A%20%26%20B&body=&cc=&bcc="},
        {L"ann@example.org,bob@example.org", L"Invitation", L"Join: https://go.example/j?id=1&pw=2\nBye",
         L"c@example.org", L"d@example.org",
         "mailto:ann@example.org,bob@example.org?subject=Invitation"
         "&body=Join:%20https://go.example/j?id=1%26pw=2%0ABye&cc=c@example.org&bcc=d@example.org"},
        // UTF-8, and the characters that would start an escape, a fragment or a header field.
        {L"j\u00fcrgen@example.org", L"100% #1 \u20ac", L"a=b;c+d 'e' (f)", L"", L"",
         "mailto:j%C3%BCrgen@example.org?subject=100%25%20%231%20%E2%82%AC&body=a=b;c+d%20'e'%20(f)&cc=&bcc="},
        // An address cannot add fields or end the URL.
        {L"a@example.org?bcc=evil@example.org", L"", L"", L"b@example.org&attach=/etc/passwd",
         L"c@example.org#x%41", "mailto:a@example.org%3Fbcc=evil@example.org?subject=&body="
                                "&cc=b@example.org%26attach=/etc/passwd&bcc=c@example.org%23x%2541"},
        {L"<a@example.org>", L"\"q\" <x> {y} |z| \\ ^ `", L"\t\r", L"", L"",
         "mailto:%3Ca@example.org%3E?subject=%22q%22%20%3Cx%3E%20%7By%7D%20%7Cz%7C%20%5C%20%5E%20%60"
         "&body=%09%0D&cc=&bcc="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MailToURL(c.to, c.subject, c.body, c.cc, c.bcc), c.url) << c.url;

    // A lone surrogate is no text that UTF-8 can carry.
    EXPECT_EQ(MailToURL(L"", std::wstring(1, wchar_t(0xd800)), L"", L"", L""), "");
}

namespace {

using FakeOpener = rdtest::FakeURLOpener;

} // namespace

TEST(MailComposer, OpensTheLinkWithTheDesktopsOpener)
{
    // Has to exist before the first OpenMailComposer call, so that the call reaches the fake and
    // not a real mail program.
    FakeOpener opener;
    ASSERT_TRUE(OpenMailComposer(L"", L"", L"", L"", L""));
    ASSERT_TRUE(OpenMailComposer(L"a@example.org", L"Hi & bye", L"Line 1\nLine 2", L"", L"b@example.org"));
    // The two openers run side by side, so their lines may come in either order.
    opener.WaitForExits(2);
    std::vector<std::string> links;
    std::istringstream arguments(opener.Arguments());
    // Each argument ends with a NUL, which cannot occur inside one, so splitting there gives back
    // whole links.
    for (std::string link; std::getline(arguments, link, '\0');)
        links.push_back(link);
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::string>{
                         "mailto:?subject=&body=&cc=&bcc=",
                         "mailto:a@example.org?subject=Hi%20%26%20bye&body=Line%201%0ALine%202&cc=&bcc=b@example.org"}));
}

TEST(MailComposer, ATextThatCannotBeConvertedOpensNothing)
{
    rdtest::LogCapture log;
    FakeOpener opener;
    EXPECT_FALSE(OpenMailComposer(L"a@example.org", L"", std::wstring(1, wchar_t(0xdfff)), L"", L""));
    // Shows that the opener works. Without this second call, empty arguments could also mean that
    // the first opener had not run yet.
    ASSERT_TRUE(OpenMailComposer(L"b@example.org", L"", L"", L"", L""));
    // The comma operator makes the wait finish before the arguments are read.
    EXPECT_EQ((opener.WaitForExits(1), opener.Arguments()), std::string("mailto:b@example.org?subject=&body=&cc=&bcc=") + '\0')
        << "only the second opened";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "OpenMailComposer: a text of the message could not be converted"), 1);
}
