// The list fetch against a loopback HTTPS server: a 2xx answer with a body is the list; an error
// status, an empty body or a plain http address is a failure.
#include "gui/ads/FetchAdList.h"

#include "support/FakeHttpServer.h"
#include "support/HttpRequestRun.h"
#include "support/TestTlsAuthority.h"

#include <gtest/gtest.h>

#include <string>

namespace fetchadlisttest {
namespace {

// The fixture lets the I/O service release the client before the process ends.
class FetchAdListTest : public rdtest::HttpClientFixture {};

TEST_F(FetchAdListTest, OnlyATwoHundredWithABodyIsTheList)
{
    rdtest::FakeHttpServer server(
        [](const rdtest::HttpRequestRecord& request) {
            rdtest::HttpAnswer answer;
            if (request.target == "/list?x=1")
                answer.body = "{\"ads\": []}";
            else if (request.target == "/empty")
                answer.status = 204;
            else
                answer.status = 404;
            return answer;
        },
        rdtest::TestTlsAuthority::Shared().Server());
    rdgui::AdListRequester requester(std::nullopt, rdtest::TestTlsAuthority::Shared().AuthorityFile().string());
    std::string body;
    EXPECT_EQ(rdgui::FetchAdList(requester, server.Url("/list?x=1"), body), 0);
    EXPECT_EQ(body, "{\"ads\": []}");
    EXPECT_EQ(rdgui::FetchAdList(requester, server.Url("/missing"), body), 1);
    EXPECT_EQ(body, "");
    EXPECT_EQ(rdgui::FetchAdList(requester, server.Url("/empty"), body), 1);
    std::string plain = server.Url("/list?x=1");
    plain.replace(0, 5, "http");
    EXPECT_EQ(rdgui::FetchAdList(requester, plain, body), 1);
    EXPECT_EQ(server.Requests().size(), 3u);
}

} // namespace
} // namespace fetchadlisttest
