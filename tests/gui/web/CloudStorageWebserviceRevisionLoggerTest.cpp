// The web service's revision against the HTTPS stand-in: the first line of a text/plain 200 answer
// is logged (with the test service's mark when asked), anything else logs nothing.
#include "gui/web/CloudStorageWebserviceRevisionLogger.h"

#include "support/Eventually.h"
#include "support/FakeHttpServer.h"
#include "support/HttpRequestRun.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestTlsAuthority.h"

#include <gtest/gtest.h>

namespace cloudstoragewebservicerevisionloggertest {
namespace {

using rdgui::CloudStorage::CloudStorageWebserviceRevisionLogger;
using rdtest::FakeHttpServer;
using rdtest::HttpAnswer;

// One table row: what the server answers, which of the two addresses must be asked, and the
// expected log. A row that expects an empty revision still holds the whole prefix, so it stays
// distinct from a row that expects no line.
struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool testService;
    // The line logged, or "" for none.
    std::string line;
};

class CloudStorageWebserviceRevisionLoggerTest : public rdtest::HttpClientFixture {
protected:
    // The revision lines logged once the server has answered and the completion has run.
    std::vector<std::string> Run(const Case& c)
    {
        // The capture starts before the logger exists, so a line written early in the request is
        // caught too.
        rdtest::LogCapture log;
        FakeHttpServer server(
            [&](const rdtest::HttpRequestRecord&) {
                HttpAnswer answer;
                answer.status = c.status;
                answer.headers = c.headers;
                answer.body = c.body;
                return answer;
            },
            rdtest::TestTlsAuthority::Shared().Server());
        CloudStorageWebserviceRevisionLogger::Links links;
        links.productionUrl = server.Url("/Content/revision.txt");
        links.testUrl = server.Url("/test/Content/revision.txt");
        links.testService = [&] { return c.testService; };
        links.certificateAuthorityFile = rdtest::TestTlsAuthority::Shared().AuthorityFile().string();
        // Atomic because the completion may run on another thread than the test's polling.
        std::atomic<int> completed{0};
        links.completed = [&] { ++completed; };
        {
            // The inner scope destroys the logger while the counter, the row and the server its
            // callbacks and request refer to are still alive.
            CloudStorageWebserviceRevisionLogger logger(links);
            logger.LogCloudStorageWebserviceRevisionAsync();
            // Without this wait the at(0) below could meet an empty request list and throw.
            EXPECT_TRUE(server.WaitForRequests(1));
            EXPECT_EQ(server.Requests().at(0).target, c.testService ? "/test/Content/revision.txt" : "/Content/revision.txt");
            EXPECT_EQ(server.Requests().at(0).method, "GET");
            // Rows that log nothing also wait for the completion; otherwise an empty result could
            // just mean the answer had not been handled yet.
            EXPECT_TRUE(rdtest::Eventually([&] { return completed.load() == 1; }));
        }
        std::vector<std::string> lines;
        // Lines without the marker are skipped, and text in front of it is cut off, so rows
        // compare from the marker on.
        for (const std::string& line : log.Lines())
            if (line.find("CloudStorageServiceRevision") != std::string::npos)
                lines.push_back(line.substr(line.find("CloudStorageServiceRevision")));
        return lines;
    }
};

const std::vector<std::pair<std::string, std::string>> kText{{"Content-Type", "text/plain"}};

TEST_F(CloudStorageWebserviceRevisionLoggerTest, TheFirstLineOfAPlainTextAnswerIsLogged)
{
    // The first row cuts "1.2.3\r\nmore\nlines" at the line break and drops the "\r" as well. The
    // escape byte 0x1b comes out as a space, so an answer cannot send control sequences into the
    // log. The content type must match exactly, as the charset row shows. The 301 and 404 rows
    // carry text/plain, so their status alone rejects them.
    const Case cases[] = {
        {200, kText, "1.2.3\r\nmore\nlines", false, "CloudStorageServiceRevision: 1.2.3"},
        {200, kText, "4.5\nx", true, "CloudStorageServiceRevision: 4.5 TestService"},
        {200, kText, "", false, "CloudStorageServiceRevision: "},
        {200, kText, "7\x1b[2Jforged", false, "CloudStorageServiceRevision: 7 [2Jforged"},
        {200, {{"Content-Type", "text/plain; charset=utf-8"}}, "1.2.3", false, ""},
        {200, {{"Content-Type", "text/html"}}, "1.2.3", false, ""},
        {200, {}, "1.2.3", false, ""},
        {301, {{"Location", "/elsewhere"}, {"Content-Type", "text/plain"}}, "1.2.3", false, ""},
        {404, kText, "1.2.3", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body + " " + std::to_string(c.status));
        const auto lines = Run(c);
        if (c.line.empty())
            EXPECT_TRUE(lines.empty());
        else
            EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
}

} // namespace
} // namespace cloudstoragewebservicerevisionloggertest
