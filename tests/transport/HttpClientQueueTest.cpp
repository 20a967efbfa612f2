#include "core/Logging.h"
#include "ipc/Base64.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/FakeHttpServer.h"
#include "support/HttpRequestRun.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "transport/HttpClient.h"
#include "transport/HttpClientImpl.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>

using namespace rdasiolib;
using rdtest::FakeHttpServer;
using rdtest::HttpAnswer;
using rdtest::HttpRequestRecord;
using rdtest::HttpRun;

namespace {

using rdtest::IOService;


// Holds the server's answers until the test opens it.
class Gate {
public:
    void Open()
    {
        std::call_once(m_once, [this] { m_open.set_value(); });
    }
    void Wait() const { m_opened.wait(); }

private:
    std::once_flag m_once;
    std::promise<void> m_open;
    std::shared_future<void> m_opened = m_open.get_future().share();
};

class HttpClientQueueTest : public rdtest::HttpClientFixture {
protected:
    HttpClient MakeClient(int32_t maxRunning)
    {
        HttpClientSettings settings;
        settings.MaxRunningRequests = maxRunning;
        HttpClient client = HttpClient::Create(IOService(), settings);
        client.Impl()->ChangeSignal().connect([this](HttpClient::Change change) {
            ++(change == HttpClient::Change::RequestQueued ? m_queued : m_dequeued);
        });
        return client;
    }
    // Starts count requests, each with a run of its own.
    std::vector<HttpRequest> StartAll(HttpClient& client, std::vector<HttpRun>& runs)
    {
        std::vector<HttpRequest> requests;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            requests.push_back(client.CreateRequest());
            requests[i].Start(m_server.Url(std::string("/").append(std::to_string(i))), runs[i].Callbacks(requests[i]), {});
        }
        return requests;
    }

    void TearDown() override
    {
        m_gate.Open();
        HttpClientFixture::TearDown();
    }

    // The gate outlives the server, whose threads may still wait at it.
    Gate m_gate;
    FakeHttpServer m_server{[this](const HttpRequestRecord&) {
        m_gate.Wait();
        HttpAnswer answer;
        answer.body = "done";
        return answer;
    }};
    std::atomic<int> m_queued{0};
    std::atomic<int> m_dequeued{0};
};

TEST_F(HttpClientQueueTest, LimitQueuesTheRestUntilASlotFrees)
{
    HttpClient client = MakeClient(2);
    std::vector<HttpRun> runs(3);
    std::vector<HttpRequest> requests = StartAll(client, runs);
    ASSERT_TRUE(m_server.WaitForRequests(2));
    rdtest::DrainService(IOService());
    EXPECT_EQ(m_queued, 1);
    EXPECT_EQ(m_dequeued, 0);
    EXPECT_EQ(requests[2].GetState(), HttpRequestStatus::Enqueued);
    EXPECT_EQ(m_server.Requests().size(), 2u);
    m_gate.Open();
    for (auto& run : runs)
        EXPECT_EQ(run.Wait().body, "done");
    EXPECT_EQ(m_dequeued, 1);
    EXPECT_EQ(m_server.Requests().size(), 3u);
}

TEST_F(HttpClientQueueTest, NoLimitRunsEverything)
{
    HttpClient client = MakeClient(0);
    std::vector<HttpRun> runs(4);
    std::vector<HttpRequest> requests = StartAll(client, runs);
    EXPECT_TRUE(m_server.WaitForRequests(4));
    m_gate.Open();
    for (auto& run : runs)
        EXPECT_EQ(run.Wait().state, HttpRequestStatus::Finished);
    EXPECT_EQ(m_queued, 0);
}

TEST_F(HttpClientQueueTest, CancelledAndDroppedQueuedRequestsNeverRun)
{
    HttpClient client = MakeClient(1);
    HttpRequest running = client.CreateRequest();
    HttpRun runningRun;
    running.Start(m_server.Url("/running"), runningRun.Callbacks(running), {});
    ASSERT_TRUE(m_server.WaitForRequests(1));

    HttpRequest cancelled = client.CreateRequest();
    HttpRun cancelledRun;
    cancelled.Start(m_server.Url("/cancelled"), cancelledRun.Callbacks(cancelled), {});
    client.CreateRequest().Start(m_server.Url("/dropped"), {}, {});
    HttpRequest last = client.CreateRequest();
    HttpRun lastRun;
    last.Start(m_server.Url("/last"), lastRun.Callbacks(last), {});
    cancelled.Cancel();
    EXPECT_EQ(cancelledRun.Wait().state, HttpRequestStatus::Cancelled);

    m_gate.Open();
    EXPECT_EQ(runningRun.Wait().state, HttpRequestStatus::Finished);
    EXPECT_EQ(lastRun.Wait().state, HttpRequestStatus::Finished);
    std::vector<std::string> targets;
    for (const auto& request : m_server.Requests())
        targets.push_back(request.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"/running", "/last"}));
}

TEST_F(HttpClientQueueTest, CancelAllEndsRunningAndQueued)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Warning);
    HttpClient client = MakeClient(1);
    HttpRequest running = client.CreateRequest();
    HttpRequest queued = client.CreateRequest();
    HttpRun runningRun;
    HttpRun queuedRun;
    running.Start(m_server.Url("/running"), runningRun.Callbacks(running), {});
    ASSERT_TRUE(m_server.WaitForRequests(1));
    queued.Start(m_server.Url("/queued"), queuedRun.Callbacks(queued), {});
    rdtest::DrainService(IOService());
    client.CancelAllRequests();
    EXPECT_EQ(runningRun.Wait().state, HttpRequestStatus::Cancelled);
    EXPECT_EQ(queuedRun.Wait().state, HttpRequestStatus::Cancelled);
    m_gate.Open();
    rdtest::DrainService(IOService());
    EXPECT_EQ(m_server.Requests().size(), 1u);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "HttpClientImpl::InternalCancelAllRequests(): Discarding 1 queued requests!"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "HttpClientImpl::InternalCancelAllRequests(): Discarding 1 pending requests!"), 1);
}

// Attempts of a request to a closed port, on the test clock: the age decides whether a retry is
// offered and which delay it waits.
class HttpRetryTest : public rdtest::HttpClientFixture {
protected:
    struct Attempt {
        uint64_t ageMs;
        bool mayRetry;
        HttpRequestStatus state;
    };

    void SetUp() override
    {
        boost::asio::ip::tcp::acceptor acceptor(IOService(), {boost::asio::ip::address_v4::loopback(), 0});
        m_url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
        m_start = m_clock.Now();
    }

    HttpRequest::Callbacks Recording(HttpRequest request)
    {
        HttpRequest::Callbacks callbacks;
        callbacks.onFinished = [this, request](uint64_t, uint64_t, bool mayRetry, bool& retry, const std::wstring&) {
            std::lock_guard held(m_lock);
            m_attempts.push_back({m_clock.Now() - m_start, mayRetry, request.GetState()});
            retry = true;
            m_changed.notify_all();
        };
        return callbacks;
    }
    // Also waits for the rest of the handler that reported, which arms the retry timer.
    size_t WaitForAttempts(size_t count)
    {
        {
            std::unique_lock held(m_lock);
            m_changed.wait_for(held, std::chrono::seconds(20), [&] { return m_attempts.size() >= count; });
        }
        rdtest::DrainService(IOService());
        std::lock_guard held(m_lock);
        return m_attempts.size();
    }
    size_t AttemptsAfter(uint64_t advanceMs)
    {
        m_clock.Advance(advanceMs);
        rdtest::RunDueTimers(IOService());
        rdtest::DrainService(IOService());
        std::lock_guard held(m_lock);
        return m_attempts.size();
    }
    Attempt At(size_t index)
    {
        std::lock_guard held(m_lock);
        return m_attempts.at(index);
    }

    rdplatform::ScopedManualClock m_clock;
    uint64_t m_start = 0;
    std::string m_url;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Attempt> m_attempts;
};

TEST_F(HttpRetryTest, DelayGrowsWithAgeAndEndsAfterThePeriod)
{
    HttpRequestSettings settings;
    settings.RetryPeriod = std::chrono::minutes(5);
    HttpClient client = HttpClient::Create(IOService(), {});
    HttpRequest request = client.CreateRequest(settings);
    m_clock.Advance(30000);
    request.Start(m_url, Recording(request), {});
    ASSERT_EQ(WaitForAttempts(1), 1u);
    EXPECT_TRUE(At(0).mayRetry);
    EXPECT_EQ(At(0).state, HttpRequestStatus::Failed);
    rdtest::DrainService(IOService());
    EXPECT_EQ(request.GetState(), HttpRequestStatus::WaitForRetry);

    // RetryDelay (10 s) while younger than 120 s.
    EXPECT_EQ(AttemptsAfter(9999), 1u);
    AttemptsAfter(110001);
    ASSERT_EQ(WaitForAttempts(2), 2u);
    EXPECT_EQ(At(1).ageMs, 150000u);
    EXPECT_TRUE(At(1).mayRetry);

    // LongRetryDelay (60 s) from then on.
    EXPECT_EQ(AttemptsAfter(59999), 2u);
    AttemptsAfter(1);
    ASSERT_EQ(WaitForAttempts(3), 3u);
    EXPECT_EQ(At(2).ageMs, 210000u);

    // At 6 minutes no retry is offered; the request stays failed.
    AttemptsAfter(150000);
    ASSERT_EQ(WaitForAttempts(4), 4u);
    EXPECT_EQ(At(3).ageMs, 360000u);
    EXPECT_FALSE(At(3).mayRetry);
    rdtest::DrainService(IOService());
    EXPECT_EQ(request.GetState(), HttpRequestStatus::Failed);
    EXPECT_EQ(AttemptsAfter(600000), 4u);
}

TEST_F(HttpRetryTest, CancelDuringTheWaitEndsIt)
{
    HttpRequestSettings settings;
    settings.RetryPeriod = std::chrono::minutes(5);
    HttpClient client = HttpClient::Create(IOService(), {});
    HttpRequest request = client.CreateRequest(settings);
    request.Start(m_url, Recording(request), {});
    ASSERT_EQ(WaitForAttempts(1), 1u);
    rdtest::DrainService(IOService());
    ASSERT_EQ(request.GetState(), HttpRequestStatus::WaitForRetry);
    request.Cancel();
    ASSERT_EQ(WaitForAttempts(2), 2u);
    EXPECT_EQ(At(1).state, HttpRequestStatus::Cancelled);
    EXPECT_FALSE(At(1).mayRetry);
    EXPECT_EQ(AttemptsAfter(60000), 2u);
}

using HttpConnectTest = rdtest::HttpClientFixture;

TEST_F(HttpConnectTest, ProxyChallengeThenTunnelWithCredentials)
{
    const std::string credentials = rdhelper::Base64Encode(reinterpret_cast<const uint8_t*>("user:secret"), 11);
    FakeHttpServer proxy(FakeHttpServer::ProxyRequiringBasic(credentials));
    HttpClientSettings settings;
    settings.Proxy = rdhelper::ProxyOptions(L"127.0.0.1", proxy.Port(), std::nullopt, std::nullopt);
    HttpClient client = HttpClient::Create(IOService(), settings);

    HttpRequest refused = client.CreateRequest();
    HttpRun refusedRun;
    refused.StartConnect("partner.invalid", 443, refusedRun.Callbacks(refused), {});
    const rdtest::HttpRunResult challenge = refusedRun.Wait();
    EXPECT_EQ(challenge.code, 407);
    EXPECT_FALSE(refused.TakeConnectedSocket());
    EXPECT_EQ(refused.GetResponseHeaderValues(HttpHeaderProxyAuthenticate),
              std::vector<std::string>{"Basic realm=\"fake\""});
    EXPECT_EQ(proxy.Requests().at(0).target, "partner.invalid:443");

    client.SetProxy(rdhelper::ProxyOptions(L"127.0.0.1", proxy.Port(), L"user", L"secret"));
    HttpRequest tunnel = client.CreateRequest();
    HttpRun tunnelRun;
    tunnel.StartConnect("partner.invalid", 443, tunnelRun.Callbacks(tunnel), {});
    const rdtest::HttpRunResult opened = tunnelRun.Wait();
    EXPECT_EQ(opened.state, HttpRequestStatus::Finished);
    EXPECT_EQ(opened.code, 200);
    std::optional<boost::asio::ip::tcp::socket> socket = tunnel.TakeConnectedSocket();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->is_open());
    // Everything curl still held is gone before the tunnel is used.
    rdtest::SettleIOService();
    boost::asio::write(*socket, boost::asio::buffer(std::string("ping")));
    std::string echoed(4, '\0');
    boost::asio::read(*socket, boost::asio::buffer(echoed));
    EXPECT_EQ(echoed, "ping");
    std::optional<boost::asio::ip::tcp::socket> again = tunnel.TakeConnectedSocket();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->is_open());
}

} // namespace
