// URLs of our scheme reaching the program: which words count as one, which object catches the URL
// event, and which parser class handles it.
#include "ui/kit/ConnectURLParser.h"
#include "ui/kit/ProtocolParser.h"
#include "ui/kit/ProtocolParserDummy.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace protocolparsertest {
namespace {

using rdgui::ProtocolParser;
using rdgui::ProtocolParserDummy;
using rdgui::URLEvents;

TEST(LaunchURL, OnlyABoundedURLOfOurSchemeWithoutControlCharacters)
{
    const std::string longest = "rondelmark:" + std::string(rdgui::kMaxLaunchURLLength - 11, 'a');
    struct Case {
        std::string word;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{{"rondelmark://join?id=123", true},
                                           {"RondelMark:x", true},
                                           {longest, true},
                                           {longest + "a", false},
                                           {"rondelmark:", false},
                                           {"rondelmark", false},
                                           {"rondelmarks://x", false},
                                           {"https://example.org", false},
                                           {"rondelmark://x\ny", false},
                                           {"rondelmark://x\x7f", false},
                                           {std::string("rondelmark://x\0y", 16), false},
                                           {"-Key", false}})
        EXPECT_EQ(rdgui::IsLaunchURL(c.word), c.accepted) << c.word.substr(0, 40);
}

// A parser class that takes URLs with a given prefix and records what its instances parsed.
class PrefixParserClass : public rdgui::IURLProtocolParserClass {
public:
    PrefixParserClass(std::string prefix, std::vector<std::string>& parsed)
        : m_prefix(std::move(prefix)), m_parsed(parsed)
    {
    }
    bool CanInitWithURL(const std::string& url) const override { return url.rfind(m_prefix, 0) == 0; }
    std::unique_ptr<rdgui::IURLProtocolParsing> MakeParser() const override
    {
        struct Parser : rdgui::IURLProtocolParsing {
            explicit Parser(const PrefixParserClass& owner) : owner(owner) {}
            bool ParseURL(const std::string& url) override
            {
                owner.m_parsed.push_back(owner.m_prefix + "|" + url);
                return false;
            }
            const PrefixParserClass& owner;
        };
        return std::make_unique<Parser>(*this);
    }

private:
    std::string m_prefix;
    std::vector<std::string>& m_parsed;
};

TEST(ProtocolParser, TheFirstClassThatAcceptsParsesAndOthersAreNotAsked)
{
    std::vector<std::string> parsed;
    const auto broad = std::make_shared<PrefixParserClass>("rondelmark:", parsed);
    const auto narrow = std::make_shared<PrefixParserClass>("rondelmark://join", parsed);
    ProtocolParser parser;
    parser.registerURLProtocolParser(broad);
    parser.registerURLProtocolParser(narrow);

    EXPECT_TRUE(URLEvents::Deliver("rondelmark://join?id=1"));
    parser.handleUrl("other:x");
    EXPECT_EQ(parsed, (std::vector<std::string>{"rondelmark:|rondelmark://join?id=1"}))
        << "only the first, whatever it answered; a URL nobody takes is dropped";

    parser.unregisterURLProtocolParser(broad);
    parser.handleUrl("rondelmark://join?id=2");
    EXPECT_EQ(parsed.back(), "rondelmark://join|rondelmark://join?id=2");
}

// Any process of the user can hand over URLs without end: what they make us log is a few lines,
// and the URL's text in them breaks no line (NEL, U+2028 pass the launch test's byte check).
TEST(ProtocolParser, URLsNobodyTakesOrWithoutPartnerLogAFewCleanLines)
{
    rdtest::LogCapture log{0};
    ProtocolParser parser;
    parser.registerURLProtocolParser(std::make_shared<rdgui::ConnectURLParserClass>(
        [](const std::wstring&, std::function<void(bool)>) {}, [](const std::wstring&, const std::wstring&) {}));
    for (int link = 0; link < 200; ++link) {
        parser.handleUrl("rondelmark://x\xC2\x85" "forged\xE2\x80\xA8line" + std::to_string(link));
        parser.handleUrl("rondelmark://connect?id=x" + std::to_string(link));
    }
    const std::vector<std::string> lines = log.Lines();
    const auto count = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_LE(count("no parser takes"), 10);
    EXPECT_LE(count("names no partner ID"), 10);
    EXPECT_GE(count("no parser takes"), 1);
    const std::string text = log.Text();
    EXPECT_EQ(text.find("\xC2\x85"), std::string::npos);
    EXPECT_EQ(text.find("\xE2\x80\xA8"), std::string::npos);
}

TEST(ProtocolParser, HoldsTheURLEventWhileItHasClassesAndTheLastInstalledWins)
{
    std::vector<std::string> parsed;
    const auto first = std::make_shared<PrefixParserClass>("rondelmark:", parsed);
    const auto second = std::make_shared<PrefixParserClass>("rondelmark:", parsed);
    {
        ProtocolParser parser;
        EXPECT_FALSE(URLEvents::HasHandler()) << "no class: no handler";
        parser.registerURLProtocolParser(first);
        EXPECT_TRUE(URLEvents::HasHandler());
        {
            ProtocolParserDummy dummy;
            EXPECT_FALSE(dummy.hasURL());
            parser.registerURLProtocolParser(second);
            EXPECT_TRUE(URLEvents::Deliver("rondelmark://caught"));
            EXPECT_EQ(dummy.url(), "rondelmark://caught") << "installed last; the second class took nothing over";
            EXPECT_TRUE(parsed.empty());
        }
        EXPECT_FALSE(URLEvents::Deliver("rondelmark://gone")) << "the dummy took its handler along";

        // Re-installed by its first class only.
        parser.unregisterURLProtocolParser(first);
        parser.unregisterURLProtocolParser(second);
        parser.registerURLProtocolParser(first);
        EXPECT_TRUE(URLEvents::Deliver("rondelmark://back"));
        EXPECT_EQ(parsed, (std::vector<std::string>{"rondelmark:|rondelmark://back"}));

        // Removing the last class removes only a handler that is still the parser's.
        ProtocolParserDummy later;
        parser.unregisterURLProtocolParser(first);
        EXPECT_TRUE(URLEvents::Deliver("rondelmark://later"));
        EXPECT_EQ(later.url(), "rondelmark://later");
    }
    {
        ProtocolParser parser;
        parser.registerURLProtocolParser(first);
    }
    EXPECT_FALSE(URLEvents::HasHandler()) << "a parser's handler does not outlive it";
}

} // namespace
} // namespace protocolparsertest
