// The picker page's commands: each reaches its callback with the body (paths without regard to
// case, a command without its callback unknown), the stored connections answered as JSON, and the
// page's log messages at their levels, cleaned, cut and limited.
#include "gui/web/CloudStorageWebService.h"

#include "core/Logging.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cloudstoragewebservicetest {
namespace {

using rdgui::CloudStorage::CloudStorageCommandAnswer;
using rdgui::CloudStorage::CloudStorageWebService;

// Each callback writes its own prefix and text into calls, so one comparison shows which callback
// ran, how often and with what.
class CloudStorageWebServiceTest : public ::testing::Test {
protected:
    // The order of the arguments is authentication, files, cancel. The callbacks write to calls,
    // which is declared later, so they may run only while the whole fixture exists.
    CloudStorageWebService service{[this](const std::wstring& text) { calls.push_back(L"auth:" + text); },
                                   [this](const std::wstring& text) { calls.push_back(L"files:" + text); },
                                   [this] { calls.push_back(L"cancel"); }};
    std::vector<std::wstring> calls;
};

TEST_F(CloudStorageWebServiceTest, CommandsReachTheirCallbacksAndAnswerEmpty)
{
    struct Case {
        const wchar_t* path;
        std::string body;
        const wchar_t* call;
    };
    // A body that is not UTF-8 still reaches the callback, but as empty text. Cancel takes no
    // text, so its body is ignored.
    const Case cases[] = {
        {L"/AuthenticationChanged.cmd", R"({"oauthData":[]})", L"auth:{\"oauthData\":[]}"},
        {L"/FilesSelected.cmd", "", L"files:"},
        {L"/filesselected.CMD", "\xc3\xa9", L"files:\u00e9"},
        {L"/FilesSelected.cmd", "\xff\xfe", L"files:"}, // not UTF-8
        {L"/Cancel.cmd", "ignored", L"cancel"},
    };
    for (const Case& c : cases) {
        // The service is shared by all cases, so the list is emptied to check each for exactly one
        // call.
        calls.clear();
        const auto answer = service.Answer(c.path, c.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->mimeType, L"text/plain");
        EXPECT_EQ(answer->body, "");
        EXPECT_EQ(calls, std::vector<std::wstring>{c.call});
    }
}

TEST_F(CloudStorageWebServiceTest, CommandsWithoutTheirCallbackAndOtherPathsAreUnknown)
{
    rdtest::LogCapture log;
    // Three empty functions: a command without its callback is answered like an unknown path and
    // must not call the empty function, which would throw.
    CloudStorageWebService bare({}, {}, {});
    for (const wchar_t* path : {L"/AuthenticationChanged.cmd", L"/FilesSelected.cmd", L"/Cancel.cmd"})
        EXPECT_FALSE(bare.Answer(path, "{}"));
    // This command needs no callback, since it answers from data the service itself holds.
    EXPECT_TRUE(bare.Answer(L"/GetAuthentications.cmd", ""));
    // Paths must match as a whole: a trailing slash is not trimmed, and dot segments, as in the
    // next check, are not resolved.
    EXPECT_FALSE(service.Answer(L"/Cancel.cmd/", ""));
    EXPECT_FALSE(service.Answer(L"/a/../Cancel.cmd", ""));
    EXPECT_FALSE(service.Answer(L"", ""));
    EXPECT_TRUE(calls.empty());
    // The quotes around the path belong to the searched text, so the lines for '/Cancel.cmd/' and
    // '/a/../Cancel.cmd' do not match and only the one from the bare service counts.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! CloudStorageRequestHandlerFactory: Unknown dispatch path '/Cancel.cmd'"), 1);
}

TEST_F(CloudStorageWebServiceTest, GetAuthenticationsAnswersTheDataAsItStands)
{
    const auto Body = [&] {
        const auto answer = service.Answer(L"/GetAuthentications.cmd", "");
        EXPECT_EQ(answer->mimeType, L"application/json");
        return answer->body;
    };
    // Before any data is set, the answer has no content member at all, not an empty one.
    EXPECT_EQ(Body(), R"({"result":"Success"})");
    service.SetAuthenticationData(L"{\"oauthData\":[{\"provider\":\"dr\u00efve\"}]}");
    EXPECT_EQ(Body(), "{\"result\":\"Success\",\"content\":{\"oauthData\":[{\"provider\":\"dr\xc3\xafve\"}]}}");
    service.SetAuthenticationData(L"not json");
    // The text is inserted without being parsed, so whoever sets it is responsible for it being
    // valid JSON.
    EXPECT_EQ(Body(), R"({"result":"Success","content":not json})");
}

TEST_F(CloudStorageWebServiceTest, PageLogMessagesAtTheirLevelsCleanedAndCut)
{
    struct Case {
        std::string body;
        std::string line; // as written, after the level's marker
    };
    // Levels are matched with regard to case, so "Info" is reported as a wrong level. A null
    // message counts as empty and true as text, while a number or a missing message is invalid
    // data. Each control character becomes one space: "\r\n" turns into two, so page text cannot
    // start a log line of its own.
    const Case cases[] = {
        {R"({"level":"verbose","msg":"v"})", "+  CloudStorageWebservice: v"},
        {R"({"level":"info","msg":"i"})", "   CloudStorageWebservice: i"},
        {R"({"level":"warn","msg":"w"})", "!  CloudStorageWebservice: w"},
        {R"({"level":"error","msg":null})", "!! CloudStorageWebservice: "},
        {R"({"level":"error","msg":true})", "!! CloudStorageWebservice: true"},
        {R"({"level":"Info","msg":"m"})", "!! CloudStorageWebservice: Wrong log level. Level: Info, Msg: m"},
        {R"({"level":"warn"})", R"(!! CloudStorageWebservice: invalid log data. Data: {"level":"warn"})"},
        {R"({"level":"warn","msg":5})", "!! CloudStorageWebservice: invalid log data. Data: "},
        {"[1]", "!! CloudStorageWebservice: invalid log data. Data: [1]"},
        {"{oops", "!! CloudStorageWebservice: Corrupted json log data. Data: {oops"},
        {R"({"level":"info","msg":"a\r\nforged line\u0007"})", "   CloudStorageWebservice: a  forged line "},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so the counts below start at zero.
        rdtest::LogCapture log;
        ASSERT_TRUE(service.Answer(L"/Logging.cmd", c.body));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), 1) << c.body << "\n" << log.Text();
        // Together with the check above, this shows that the expected line is the only one the
        // message caused.
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CloudStorage"), 1) << log.Text();
    }

    // From here on verbose lines fall below the captured level and must not appear.
    rdtest::LogCapture atInfo(rdhelper::LogLevel::Info);
    service.Answer(L"/Logging.cmd", R"({"level":"verbose","msg":"hidden"})");
    EXPECT_EQ(rdtest::CountContaining(atInfo.Lines(), "hidden"), 0);

    const std::string longMessage(5000, 'x');
    service.Answer(L"/Logging.cmd", R"({"level":"error","msg":")" + longMessage + "\"}");
    const auto lines = atInfo.Lines();
    ASSERT_EQ(rdtest::CountContaining(lines, "xxxx"), 1);
    // The rest of the line contains no x, so counting them gives the length of the message after
    // the cut from 5000 to 1024.
    for (const std::string& line : lines)
        if (line.find("xxxx") != std::string::npos)
            EXPECT_EQ(std::count(line.begin(), line.end(), 'x'), 1024);
}

TEST_F(CloudStorageWebServiceTest, APageThatFloodsTheLogIsLimited)
{
    rdtest::LogCapture log;
    // Identical messages in quick succession share one limit, so a page repeating itself 100 times
    // leaves no more lines than one window allows.
    for (int i = 0; i < 100; ++i)
        service.Answer(L"/Logging.cmd", R"({"level":"error","msg":"again"})");
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "CloudStorageWebservice: again"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

} // namespace
} // namespace cloudstoragewebservicetest
