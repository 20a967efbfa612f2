#include "core/HttpUserAgent.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "support/FakeHttpServer.h"
#include "support/HttpRequestRun.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "transport/HttpClient.h"
#include "transport/HttpClientImpl.h"
#include "transport/HttpRequestImpl.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

using namespace rdasiolib;
using rdtest::FakeHttpServer;
using rdtest::HttpAnswer;
using rdtest::HttpRequestRecord;
using rdtest::HttpRun;
using rdtest::RunGet;

namespace {

using rdtest::IOService;

HttpAnswer Ok(std::string body)
{
    HttpAnswer answer;
    answer.body = std::move(body);
    return answer;
}

// A loopback port where nobody listens.
uint16_t ClosedPort()
{
    boost::asio::ip::tcp::acceptor acceptor(IOService(), {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

// Lets the server's answers wait until the test opens the gate.
class ClientGate {
public:
    void Open() { m_open.set_value(); }
    void Wait() const { m_opened.wait(); }

private:
    std::promise<void> m_open;
    std::shared_future<void> m_opened = m_open.get_future().share();
};

// An answer that never comes while the test runs.
HttpAnswer Held()
{
    HttpAnswer answer;
    answer.hold = true;
    return answer;
}

class HttpClientTest : public rdtest::HttpClientFixture {
protected:
    HttpClient MakeClient(HttpClientSettings settings = {}) { return HttpClient::Create(IOService(), settings); }
};

TEST_F(HttpClientTest, GetCollectsBodyHeadersAndRunsOnTheWorker)
{
    FakeHttpServer server([](const HttpRequestRecord&) {
        HttpAnswer answer;
        answer.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Spaced:   value  \r\nX-Tight:value\r\n"
                     "Content-Length: 5\r\n\r\nhello";
        return answer;
    });
    HttpClient client = MakeClient();
    HttpRequest request = client.CreateRequest();
    EXPECT_EQ(request.GetState(), HttpRequestStatus::Inactive);
    rdasiolib::HttpHeaders headers;
    headers.Add("X-Caller", "1");
    const rdtest::HttpRunResult result = RunGet(request, server.Url("/a?b=c"), headers);

    EXPECT_EQ(result.state, HttpRequestStatus::Finished);
    EXPECT_EQ(result.code, 200);
    EXPECT_EQ(result.body, "hello");
    EXPECT_EQ(result.downloaded, 5u);
    EXPECT_EQ(result.headerCalls, 1);
    EXPECT_FALSE(result.dataBeforeHeaders);
    EXPECT_TRUE(result.allOnWorker);
    EXPECT_EQ(request.GetResponseHeaderValues("content-type"), std::vector<std::string>{"text/plain"});
    EXPECT_EQ(request.GetResponseHeaderValues("X-Spaced"), std::vector<std::string>{"value"});
    EXPECT_EQ(request.GetResponseHeaderValues("X-Tight"), std::vector<std::string>{"value"});
    EXPECT_TRUE(request.GetResponseHeaderValues("X-None").empty());

    const HttpRequestRecord seen = server.Requests().at(0);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/a?b=c");
    EXPECT_EQ(seen.Header("User-Agent"), rdhelper::WStringToUtf8(std::wstring(rdhelper::HttpUserAgent)));
    EXPECT_EQ(seen.Header("X-Caller"), "1");
    EXPECT_FALSE(seen.HasHeader("Expect"));
}

TEST_F(HttpClientTest, RedirectsFollowedOnlyWhenAllowed)
{
    FakeHttpServer server([](const HttpRequestRecord& request) {
        HttpAnswer answer;
        if (request.target == "/old") {
            answer.status = 301;
            answer.reason = "Moved Permanently";
            answer.headers = {{"Location", "/new"}, {"X-First", "1"}};
            answer.body = "moved";
            return answer;
        }
        answer.headers = {{"X-Second", "2"}};
        answer.body = std::string(5000, 'n');
        answer.chunked = true;
        return answer;
    });
    HttpClientSettings follow;
    follow.MaxRedirects = 5;
    HttpClient client = MakeClient(follow);
    HttpRequest followed = client.CreateRequest();
    const rdtest::HttpRunResult result = RunGet(followed, server.Url("/old"));
    EXPECT_EQ(result.code, 200);
    EXPECT_EQ(result.body, std::string(5000, 'n'));
    EXPECT_EQ(result.headerCalls, 1);
    EXPECT_FALSE(result.dataBeforeHeaders);
    EXPECT_TRUE(followed.GetResponseHeaderValues("X-First").empty());
    EXPECT_TRUE(followed.GetResponseHeaderValues("Location").empty());
    EXPECT_EQ(followed.GetResponseHeaderValues("X-Second"), std::vector<std::string>{"2"});

    HttpRequestSettings noRedirects;
    HttpRequest stopped = client.CreateRequest(noRedirects);
    const rdtest::HttpRunResult notFollowed = RunGet(stopped, server.Url("/old"));
    EXPECT_EQ(notFollowed.state, HttpRequestStatus::Finished);
    EXPECT_EQ(notFollowed.code, 301);
    EXPECT_EQ(notFollowed.body, "moved");
    EXPECT_EQ(stopped.GetResponseHeaderValues("Location"), std::vector<std::string>{"/new"});
}

TEST_F(HttpClientTest, SecondGetReusesTheConnection)
{
    FakeHttpServer server([](const HttpRequestRecord&) { return Ok("x"); });
    HttpClient client = MakeClient();
    EXPECT_EQ(RunGet(client.CreateRequest(), server.Url("/1")).code, 200);
    EXPECT_EQ(RunGet(client.CreateRequest(), server.Url("/2")).code, 200);
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST_F(HttpClientTest, NoContentNotifiesHeadersBeforeFinished)
{
    FakeHttpServer server([](const HttpRequestRecord&) {
        HttpAnswer answer;
        answer.status = 204;
        answer.reason = "No Content";
        answer.raw = "HTTP/1.1 204 No Content\r\nX-A: 1\r\n\r\n";
        return answer;
    });
    HttpClient client = MakeClient();
    const rdtest::HttpRunResult result = RunGet(client.CreateRequest(), server.Url("/"));
    EXPECT_EQ(result.state, HttpRequestStatus::Finished);
    EXPECT_EQ(result.code, 204);
    EXPECT_EQ(result.headerCalls, 1);
    EXPECT_TRUE(result.body.empty());
}

TEST_F(HttpClientTest, ErrorStatusFinishesAndFailuresCarryCurlsText)
{
    FakeHttpServer server([](const HttpRequestRecord&) {
        HttpAnswer answer = Ok("missing");
        answer.status = 404;
        answer.reason = "Not Found";
        return answer;
    });
    HttpClient client = MakeClient();
    const rdtest::HttpRunResult notFound = RunGet(client.CreateRequest(), server.Url("/"));
    EXPECT_EQ(notFound.state, HttpRequestStatus::Finished);
    EXPECT_EQ(notFound.code, 404);

    const rdtest::HttpRunResult refused =
        RunGet(client.CreateRequest(), "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
    EXPECT_EQ(refused.state, HttpRequestStatus::Failed);
    EXPECT_FALSE(refused.error.empty());
    EXPECT_FALSE(refused.mayRetry);
}

TEST_F(HttpClientTest, HeaderLinesThatCannotBeReadAbortTheTransfer)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    FakeHttpServer server([](const HttpRequestRecord&) {
        HttpAnswer answer;
        answer.raw = "HTTP/1.1 200 OK\r\nX-A: 1\r\n\tfolded\r\nContent-Length: 0\r\n\r\n";
        return answer;
    });
    HttpClient client = MakeClient();
    const rdtest::HttpRunResult result = RunGet(client.CreateRequest(), server.Url("/"));
    EXPECT_EQ(result.state, HttpRequestStatus::Failed);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "header folding not supported in header line: '\tfolded"), 1);
}

TEST_F(HttpClientTest, HeaderLineParsing)
{
    using Line = HttpRequestImpl::HeaderLine;
    const auto parse = [](const std::string& line) {
        const Line parsed = HttpRequestImpl::ParseHeaderLine(line.data(), line.size());
        return std::make_tuple(parsed.kind, parsed.name, parsed.value);
    };
    EXPECT_EQ(parse("Name:   value  \r\n"), std::make_tuple(Line::Field, std::string("Name"), std::string("value")));
    EXPECT_EQ(parse("Name:value\r\n"), std::make_tuple(Line::Field, std::string("Name"), std::string("value")));
    EXPECT_EQ(parse("Name:\r\n"), std::make_tuple(Line::Field, std::string("Name"), std::string()));
    EXPECT_EQ(parse("Set: a: b\r\n"), std::make_tuple(Line::Field, std::string("Set"), std::string("a: b")));
    EXPECT_EQ(std::get<0>(parse("HTTP/1.1 200 OK\r\n")), Line::StatusLine);
    EXPECT_EQ(std::get<0>(parse("\r\n")), Line::EndOfBlock);
    EXPECT_EQ(std::get<0>(parse("\n")), Line::EndOfBlock);
    EXPECT_EQ(std::get<0>(parse("\tfolded\r\n")), Line::Folded);
    EXPECT_EQ(std::get<0>(parse(" folded\r\n")), Line::Folded);
    EXPECT_EQ(std::get<0>(parse("garbage")), Line::Invalid);
}

TEST_F(HttpClientTest, PostBodiesInAllThreeForms)
{
    FakeHttpServer server([](const HttpRequestRecord& request) { return Ok("got " + request.body); });
    HttpClient client = MakeClient();

    const std::string text = "in memory";
    HttpRequest copied = client.CreateRequest();
    HttpRun copiedRun;
    copied.Start(server.Url("/copy"), copiedRun.Callbacks(copied), boost::asio::buffer(text), {});
    EXPECT_EQ(copiedRun.Wait().body, "got in memory");

    auto stream = std::make_shared<boost::asio::streambuf>();
    std::ostream(stream.get()) << "from a stream buffer";
    HttpRequest shared = client.CreateRequest();
    HttpRun sharedRun;
    shared.Start(server.Url("/stream"), sharedRun.Callbacks(shared), stream, {});
    EXPECT_EQ(sharedRun.Wait().body, "got from a stream buffer");

    // Pulled in pieces of at most 3 bytes.
    const std::string pulled = "pulled body";
    auto offset = std::make_shared<std::size_t>(0);
    const auto read = [pulled, offset](boost::asio::mutable_buffer buffer) {
        HttpRequest::RequestReadResponse answer;
        const std::size_t n = std::min({buffer.size(), pulled.size() - *offset, std::size_t(3)});
        if (n == 0)
            return answer;
        std::memcpy(buffer.data(), pulled.data() + *offset, n);
        *offset += n;
        answer.count = static_cast<uint32_t>(n);
        answer.kind = HttpRequest::RequestReadKind::Data;
        return answer;
    };
    HttpRequest streamed = client.CreateRequest();
    HttpRun streamedRun;
    streamed.Start(server.Url("/pull"), streamedRun.Callbacks(streamed), pulled.size(), read,
                   [offset] { return *offset = 0, true; }, {});
    const rdtest::HttpRunResult streamedResult = streamedRun.Wait();
    EXPECT_EQ(streamedResult.body, "got pulled body");
    EXPECT_EQ(streamedResult.uploaded, pulled.size());

    HttpRequest empty = client.CreateRequest();
    HttpRun emptyRun;
    empty.Start(server.Url("/empty"), emptyRun.Callbacks(empty), 0, read, {}, {});
    EXPECT_EQ(emptyRun.Wait().state, HttpRequestStatus::Finished);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_FALSE(request.HasHeader("Expect")) << request.target;
        EXPECT_FALSE(request.HasHeader("Transfer-Encoding")) << request.target;
    }
    EXPECT_EQ(requests[2].Header("Content-Length"), "11");
    EXPECT_EQ(requests[3].Header("Content-Length"), "0");
}

TEST_F(HttpClientTest, CallersExpectHeaderIsKept)
{
    FakeHttpServer server([](const HttpRequestRecord& request) { return Ok(request.body); });
    HttpClient client = MakeClient();
    HttpRequest request = client.CreateRequest();
    rdasiolib::HttpHeaders headers;
    headers.Add("eXpEcT", "100-continue");
    HttpRun run;
    const std::string body = "abc";
    request.Start(server.Url("/"), run.Callbacks(request), boost::asio::buffer(body), headers);
    const rdtest::HttpRunResult result = run.Wait();
    EXPECT_EQ(result.body, "abc");
    EXPECT_EQ(result.code, 200);
    EXPECT_EQ(server.Requests().at(0).Header("Expect"), "100-continue");
}

TEST_F(HttpClientTest, PausedBodyGoesOnAfterResume)
{
    FakeHttpServer server([](const HttpRequestRecord& request) { return Ok(request.body); });
    HttpClient client = MakeClient();
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::promise<void> paused;
    auto pausedPointer = &paused;
    const auto read = [calls, pausedPointer](boost::asio::mutable_buffer buffer) {
        HttpRequest::RequestReadResponse answer;
        const int call = (*calls)++;
        if (call == 0) {
            answer.kind = HttpRequest::RequestReadKind::Pause;
            pausedPointer->set_value();
        } else if (call == 1) {
            std::memcpy(buffer.data(), "ok", 2);
            answer = {2, HttpRequest::RequestReadKind::Data};
        }
        return answer;
    };
    HttpRequest request = client.CreateRequest();
    HttpRun run;
    request.Start(server.Url("/"), run.Callbacks(request), 2, read, {}, {});
    paused.get_future().wait();
    EXPECT_FALSE(run.Done());
    client.ResumeRequestBodies();
    EXPECT_EQ(run.Wait().body, "ok");
}

TEST_F(HttpClientTest, TimeOutFailsTheRequest)
{
    FakeHttpServer server([](const HttpRequestRecord&) { return Held(); });
    HttpClient client = MakeClient();
    HttpRequestSettings quick;
    quick.Timeout = std::chrono::seconds(1);
    const rdtest::HttpRunResult result = RunGet(client.CreateRequest(quick), server.Url("/slow"));
    EXPECT_EQ(result.state, HttpRequestStatus::Failed);
    EXPECT_NE(rdhelper::WStringToUtf8(result.error).find("imed out"), std::string::npos)
        << rdhelper::WStringToUtf8(result.error);
}

// Curl's next time-out moves earlier when a shorter request starts and later when that one has
// ended: each request still fails at its own time-out.
TEST_F(HttpClientTest, EachTimeOutFiresWhileTheNextOneMovesEitherWay)
{
    FakeHttpServer server([](const HttpRequestRecord&) { return Held(); });
    HttpClient client = MakeClient();
    HttpRequestSettings longer;
    longer.Timeout = std::chrono::seconds(2);
    HttpRequestSettings shorter;
    shorter.Timeout = std::chrono::seconds(1);
    HttpRequest slow = client.CreateRequest(longer);
    HttpRun slowRun;
    slow.Start(server.Url("/slow"), slowRun.Callbacks(slow), {});
    ASSERT_TRUE(server.WaitForRequests(1));
    HttpRequest quick = client.CreateRequest(shorter);
    HttpRun quickRun;
    quick.Start(server.Url("/quick"), quickRun.Callbacks(quick), {});
    for (HttpRun* run : {&quickRun, &slowRun}) {
        const rdtest::HttpRunResult result = run->Wait(std::chrono::seconds(10));
        EXPECT_EQ(result.state, HttpRequestStatus::Failed);
        EXPECT_NE(rdhelper::WStringToUtf8(result.error).find("imed out"), std::string::npos)
            << rdhelper::WStringToUtf8(result.error);
        // The slow one's time-out is a second after the quick one's.
        if (run == &quickRun) {
            EXPECT_FALSE(slowRun.Done());
        }
    }
}

TEST_F(HttpClientTest, CancelEndsARunningRequest)
{
    FakeHttpServer server([](const HttpRequestRecord&) { return Held(); });
    HttpClient client = MakeClient();
    HttpRequest request = client.CreateRequest();
    HttpRun run;
    request.Start(server.Url("/"), run.Callbacks(request), {});
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(request.GetState(), HttpRequestStatus::Running);
    request.Cancel();
    const rdtest::HttpRunResult result = run.Wait();
    EXPECT_EQ(result.state, HttpRequestStatus::Cancelled);
    EXPECT_FALSE(result.mayRetry);
    rdtest::DrainService(IOService());
    EXPECT_EQ(run.Wait().finishedCalls, 1);
    request.Cancel();
    rdtest::DrainService(IOService());
    EXPECT_EQ(request.GetState(), HttpRequestStatus::Cancelled);
}

TEST_F(HttpClientTest, DroppingTheLastHandleCancels)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    FakeHttpServer server([](const HttpRequestRecord&) { return Held(); });
    HttpClient client = MakeClient();
    HttpRun run;
    std::promise<HttpRequestStatus> ended;
    {
        HttpRequest request = client.CreateRequest();
        HttpRequest::Callbacks callbacks;
        callbacks.onFinished = [&ended](uint64_t, uint64_t, bool, bool&, const std::wstring&) {
            ended.set_value(HttpRequestStatus::Cancelled);
        };
        request.Start(server.Url("/"), std::move(callbacks), {});
        ASSERT_TRUE(server.WaitForRequests(1));
    }
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "HttpRequestImpl::Delete: request wasn't finished yet, cancelling"), 1);
}

TEST_F(HttpClientTest, StartsAfterTheFirstAreRefused)
{
    FakeHttpServer server([](const HttpRequestRecord&) { return Ok("first"); });
    HttpClient client = MakeClient();
    HttpRequest request = client.CreateRequest();
    HttpRun first;
    HttpRun second;
    request.Start(server.Url("/"), first.Callbacks(request), {});
    request.Start(server.Url("/again"), second.Callbacks(request), {});
    const rdtest::HttpRunResult refused = second.Wait();
    EXPECT_EQ(refused.downloaded, 0u);
    EXPECT_FALSE(refused.mayRetry);
    EXPECT_TRUE(refused.error.empty());
    EXPECT_EQ(first.Wait().body, "first");
    EXPECT_EQ(server.Requests().size(), 1u);

    HttpRequest cancelled = client.CreateRequest();
    cancelled.Cancel();
    HttpRun late;
    cancelled.Start(server.Url("/late"), late.Callbacks(cancelled), {});
    EXPECT_EQ(late.Wait().state, HttpRequestStatus::Cancelled);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(HttpClientTest, HeaderWithLineBreakIsRefused)
{
    FakeHttpServer server([](const HttpRequestRecord&) { return Ok("x"); });
    HttpClient client = MakeClient();
    for (const std::string& value : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
        rdasiolib::HttpHeaders headers;
        headers.Add("X-Value", value);
        EXPECT_EQ(RunGet(client.CreateRequest(), server.Url("/"), headers).state, HttpRequestStatus::HardFailed);
    }
    rdasiolib::HttpHeaders badName;
    badName.Add("X-A\r\nX-B", "1");
    EXPECT_EQ(RunGet(client.CreateRequest(), server.Url("/"), badName).state, HttpRequestStatus::HardFailed);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpClientTest, OnlyHttpSchemesAreReachable)
{
    FakeHttpServer server([](const HttpRequestRecord&) {
        HttpAnswer answer;
        answer.status = 302;
        answer.reason = "Found";
        answer.headers = {{"Location", "file:///etc/hostname"}};
        return answer;
    });
    HttpClientSettings follow;
    follow.MaxRedirects = 3;
    HttpClient client = MakeClient(follow);
    const rdtest::HttpRunResult direct = RunGet(client.CreateRequest(), "file:///etc/hostname");
    EXPECT_EQ(direct.state, HttpRequestStatus::Failed);
    EXPECT_TRUE(direct.body.empty());
    const rdtest::HttpRunResult redirected = RunGet(client.CreateRequest(), server.Url("/"));
    EXPECT_EQ(redirected.state, HttpRequestStatus::Failed);
    EXPECT_TRUE(redirected.body.empty());
}

TEST(HttpRequestStatus, NamesAndFinalStates)
{
    const std::pair<HttpRequestStatus, const wchar_t*> table[] = {
        {HttpRequestStatus::Inactive, L"Inactive"},   {HttpRequestStatus::WaitForRetry, L"WaitForRetry"},
        {HttpRequestStatus::Enqueued, L"Enqueued"},   {HttpRequestStatus::Running, L"Running"},
        {HttpRequestStatus::Finished, L"Finished"},   {HttpRequestStatus::HardFailed, L"HardFailed"},
        {HttpRequestStatus::Failed, L"Failed"},       {HttpRequestStatus::Cancelled, L"Cancelled"},
    };
    for (const auto& [state, name] : table) {
        std::wostringstream out;
        out << state;
        EXPECT_EQ(out.str(), name);
        EXPECT_EQ(IsFinalState(state), static_cast<int>(state) >= 4) << static_cast<int>(state);
    }
    EXPECT_FALSE(IsFinalState(static_cast<HttpRequestStatus>(12)));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ std::wostringstream out; out << static_cast<HttpRequestStatus>(8); }, "");
}

} // namespace
