#include "core/OpenURL.h"

#include "core/TextConversion.h"
#include "support/FakeURLOpener.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <sys/wait.h>

using namespace rdhelper;
namespace fs = std::filesystem;

TEST(OpenURL, WhichTextsAreOpened)
{
    const struct {
        const char* url;
        bool openable;
    } cases[] = {
        {"http://example.org", true},
        {"https://example.org/a?b=c#d", true},
        {"HTTPS://Example.org/%2F", true},
        {"mailto:someone@example.org", true},
        {"rondelmark:join?id=1", true},
        {"RondelMark://x", true},
        {"https://example.org/a b\"c';d", true},
        {"https://\xc3\xa9.example/", true},
        {"ftp://example.org/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"rondelmark10:x", false},
        {"http:example.org", false},
        {"https:///path", false},
        {"https://", false},
        {"mailto:", false},
        {"rondelmark:", false},
        {"-https://example.org", false},
        {"://example.org", false},
        {"example.org", false},
        {"", false},
        {"https://example.org/\n", false},
        {"https://example.org/\x7f", false},
        {"ht tp://example.org", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsOpenableURL(c.url), c.openable) << c.url;
    EXPECT_FALSE(IsOpenableURL(std::string_view("https://a\0b", 11)));
}

namespace {

using FakeOpener = rdtest::FakeURLOpener;

class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_saved = old;
        setenv(name, value, 1);
    }
    ~ScopedVariable() { m_saved ? setenv(m_name, m_saved->c_str(), 1) : unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_saved;
};

} // namespace

TEST(OpenURL, StartsTheOpenerWithTheUrlUnchangedAsOneArgument)
{
    FakeOpener opener;
    ScopedVariable display("DISPLAY", ":42");
    ScopedVariable secret("RD_NOT_FOR_THE_OPENER", "1");
    ScopedVariable path("PATH", "/home/someone/bin:/usr/bin");

    const std::string url = "https://example.org/a b\"c';d&e|f`g$(h)%2F%3F?x=%26#frag";
    ASSERT_TRUE(OpenURL(url));
    ASSERT_EQ(opener.WaitForExits(1).size(), 1u);
    EXPECT_EQ(opener.Arguments(), url + '\0');

    const std::vector<std::string> environment = opener.Environment();
    EXPECT_EQ(rdtest::CountContaining(environment, "DISPLAY=:42"), 1);
    EXPECT_EQ(rdtest::CountContaining(environment, "PATH=/usr/local/bin:/usr/bin:/bin"), 1);
    EXPECT_EQ(rdtest::CountContaining(environment, "someone"), 0);
    EXPECT_EQ(rdtest::CountContaining(environment, "RD_NOT_FOR_THE_OPENER"), 0);

    ASSERT_TRUE(OpenURLText(L"mailto:caf\u00e9@example.org?subject=a%20b"));
    const std::vector<int> statuses = opener.WaitForExits(2);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(opener.Arguments(), url + '\0' + "mailto:caf\xc3\xa9@example.org?subject=a%20b" + '\0') << "not decoded";
    for (int status : statuses)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(OpenURL, RefusesOtherSchemesAndLogsThem)
{
    rdtest::LogCapture log;
    FakeOpener opener;
    EXPECT_FALSE(OpenURL("file:///etc/passwd"));
    EXPECT_FALSE(OpenURLText(L"javascript:alert(1)"));
    EXPECT_FALSE(OpenURL("https:///no-host"));
    EXPECT_FALSE(OpenURL("not a url"));
    // An opener that a refused call had started would have ended before this later one.
    ASSERT_TRUE(OpenURL("rondelmark:join"));
    EXPECT_EQ(opener.WaitForExits(1).size(), 1u) << "only one opener ran";
    EXPECT_EQ(opener.Arguments(), std::string("rondelmark:join") + '\0');

    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!! OpenURL: refused the URL scheme \"file\""), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "!! OpenURL: refused the URL scheme \"javascript\""), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "!! OpenURL: refused a text that is not a URL to open"), 2);
    EXPECT_EQ(rdtest::CountContaining(lines, "etc/passwd"), 0);
}

TEST(OpenURL, NoOpenerNoOpening)
{
    SetURLOpenerForTesting("/nonexistent/opener", {});
    EXPECT_FALSE(OpenURL("https://example.org"));
    SetURLOpenerForTesting("relative/opener", {});
    EXPECT_FALSE(OpenURL("https://example.org"));
    SetURLOpenerForTesting({}, {});
}
