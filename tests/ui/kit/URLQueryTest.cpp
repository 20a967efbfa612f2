// Reading a URL's query, and the connect URL that asks the user before it connects.
#include "ui/kit/ConnectURLParser.h"
#include "ui/kit/URLQuery.h"

#include "support/FakeDialogViews.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace urlquerytest {
namespace {

using rdgui::ConnectURLParserClass;
using rdgui::StringForQueryParameter;

TEST(URLQuery, ParameterRules)
{
    struct Case {
        std::string url;
        std::string name;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {"rondelmark://connect?id=123", "id", "123"},
        {"rondelmark://connect?id=123", "ID", "123"},
        // Names that differ only in case: the later piece wins, for either spelling.
        {"rondelmark://connect?Id=1&iD=2", "id", "2"},
        {"rondelmark://connect?Id=1&iD=2", "ID", "2"},
        {"rondelmark://connect?id=1&mode=meeting&id=3", "id", "3"},
        // Two "=" or none: the piece is skipped.
        {"rondelmark://connect?id=a=b", "id", std::nullopt},
        {"rondelmark://connect?id=1&id=a=b", "id", "1"},
        {"rondelmark://connect?id", "id", std::nullopt},
        {"rondelmark://connect?id=", "id", ""},
        {"rondelmark://connect?=5", "", "5"},
        {"rondelmark://connect?&&id=7&", "id", "7"},
        // Escapes come off name and value before the comparison; "+" stays.
        {"rondelmark://connect?my%20name=a%20b", "my name", "a b"},
        {"rondelmark://connect?n=%C3%A9", "n", "\xC3\xA9"},
        {"rondelmark://connect?n=a+b", "n", "a+b"},
        {"rondelmark://connect?n=%3D", "n", "="},
        // A broken escape leaves the piece out, never half decoded.
        {"rondelmark://connect?n=1&n=%zz", "n", "1"},
        {"rondelmark://connect?n=%4", "n", std::nullopt},
        {"rondelmark://connect?n%=1", "n", std::nullopt},
        // No query, and the fragment is not part of it.
        {"rondelmark://connect", "id", std::nullopt},
        {"rondelmark://connect#id=1", "id", std::nullopt},
        {"rondelmark://connect?id=1#x=2", "id", "1"},
        {"rondelmark://connect?id=1#x=2", "x", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringForQueryParameter(c.url, c.name), c.value) << c.url << " / " << c.name;
}

TEST(URLQuery, NumberReadsLeadingDigits)
{
    EXPECT_EQ(rdgui::NumberForQueryParameter("x:?n=42", "n"), 42);
    EXPECT_EQ(rdgui::NumberForQueryParameter("x:?n=abc", "n"), 0) << "a value without digits is 0";
    EXPECT_EQ(rdgui::NumberForQueryParameter("x:?n=%20-17xy", "n"), -17);
    EXPECT_EQ(rdgui::NumberForQueryParameter("x:?m=1", "n"), std::nullopt);
    EXPECT_EQ(rdgui::IntegerValueOfText("99999999999999999999"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(rdgui::IntegerValueOfText("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(rdgui::IntegerValueOfText("-99999999999999999999"), std::numeric_limits<int64_t>::min());
}

struct Recorder {
    std::vector<std::wstring> asked;
    std::vector<std::function<void(bool)>> answers;
    std::vector<std::pair<std::wstring, std::wstring>> connected;

    std::shared_ptr<ConnectURLParserClass> MakeClass()
    {
        return std::make_shared<ConnectURLParserClass>(
            [this](const std::wstring& id, std::function<void(bool)> answer) {
                asked.push_back(id);
                answers.push_back(std::move(answer));
            },
            [this](const std::wstring& id, const std::wstring& mode) { connected.emplace_back(id, mode); });
    }
};

TEST(ConnectURL, TakesOnlyItsOwnAction)
{
    Recorder recorder;
    const auto parserClass = recorder.MakeClass();
    for (const std::string url : {"rondelmark://connect?id=1", "RONDELMARK://Connect?id=1", "rondelmark:connect?id=1",
                                  "rondelmark://connect/?id=1", "rondelmark://connect"})
        EXPECT_TRUE(parserClass->CanInitWithURL(url)) << url;
    for (const std::string url : {"rondelmark://join?id=1", "rondelmark://connectx?id=1", "https://connect?id=1",
                                  "rondelmark://", "rondelmark://connect?id=1\n"})
        EXPECT_FALSE(parserClass->CanInitWithURL(url)) << url;
}

// The partner comes from whoever wrote the link: nothing connects before the user says yes.
TEST(ConnectURL, AsksBeforeItConnects)
{
    Recorder recorder;
    rdgui::ProtocolParser parser;
    parser.registerURLProtocolParser(recorder.MakeClass());
    parser.handleUrl("rondelmark://connect?id=123456789&mode=fileTransfer");
    parser.handleUrl("rondelmark://connect?id=987654321");
    ASSERT_EQ(recorder.asked, (std::vector<std::wstring>{L"123456789", L"987654321"}));
    EXPECT_TRUE(recorder.connected.empty());
    recorder.answers[0](true);
    recorder.answers[1](false);
    EXPECT_EQ(recorder.connected,
              (std::vector<std::pair<std::wstring, std::wstring>>{{L"123456789", L"fileTransfer"}}));
}

// A process sending links without end gets a few questions at a time; an answer, or a box let go
// unanswered, makes room for the next.
TEST(ConnectURL, OnlyAFewQuestionsWaitAtOnce)
{
    Recorder recorder;
    rdgui::ProtocolParser parser;
    parser.registerURLProtocolParser(recorder.MakeClass());
    for (int link = 0; link < 1000; ++link)
        parser.handleUrl("rondelmark://connect?id=" + std::to_string(link));
    ASSERT_EQ(recorder.asked.size(), std::size_t(ConnectURLParserClass::kMaxOpenQuestions));
    recorder.answers[0](false);
    recorder.answers.erase(recorder.answers.begin() + 1); // its box closed without an answer
    parser.handleUrl("rondelmark://connect?id=7001");
    parser.handleUrl("rondelmark://connect?id=7002");
    parser.handleUrl("rondelmark://connect?id=7003");
    ASSERT_EQ(recorder.asked.size(), std::size_t(ConnectURLParserClass::kMaxOpenQuestions) + 2);
    EXPECT_EQ(recorder.asked.back(), L"7002");
    EXPECT_TRUE(recorder.connected.empty());
}

TEST(ConnectURL, ABadPartnerIdAsksNothing)
{
    Recorder recorder;
    const auto parserClass = recorder.MakeClass();
    for (const std::string url :
         {"rondelmark://connect", "rondelmark://connect?id=", "rondelmark://connect?id=12a", "rondelmark://connect?id=-1",
          "rondelmark://connect?id=1234567890123", "rondelmark://connect?id=1=2", "rondelmark://connect?id=%zz1",
          "rondelmark://connect?id=1%0A"}) {
        EXPECT_FALSE(parserClass->MakeParser()->ParseURL(url)) << url;
    }
    EXPECT_TRUE(recorder.asked.empty());
}

// The question of a real box: Yes and No buttons, the partner's ID in the text, No on Escape, and a
// timer's press never counts as a yes.
TEST(ConnectURL, TheQuestionIsAYesNoBox)
{
    rdtest::ScopedDialogViews views;
    std::vector<std::wstring> connected;
    ConnectURLParserClass parserClass({}, [&](const std::wstring& id, const std::wstring&) { connected.push_back(id); });
    for (int press = 0; press < 3; ++press)
        ASSERT_TRUE(parserClass.MakeParser()->ParseURL("rondelmark://connect?id=42"));
    ASSERT_EQ(views->boxes.size(), 3u);
    const rdtest::ShownBox& box = views->boxes[0];
    EXPECT_EQ(box.title, ConnectURLParserClass::kQuestionTitle);
    EXPECT_EQ(box.message, ConnectURLParserClass::kQuestionMessage);
    EXPECT_EQ(box.replacements, std::vector<std::wstring>{L"42"});
    EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{{0, L"IDS_YES"}, {1, L"IDS_NO"}}));
    EXPECT_EQ(box.cancel, rdshared::IMessageBox::AlternateButton);
    views->boxes[0].result(rdshared::IMessageBox::AlternateButton, false);
    views->boxes[1].result(rdshared::IMessageBox::DefaultButton, true);
    EXPECT_TRUE(connected.empty());
    views->boxes[2].result(rdshared::IMessageBox::DefaultButton, false);
    EXPECT_EQ(connected, std::vector<std::wstring>{L"42"});
}

} // namespace
} // namespace urlquerytest
