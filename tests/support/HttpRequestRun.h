// Runs one request of the HTTP client from a test and collects what its callbacks reported: the
// body, how often and when the header callback came, the counts and texts of onFinished, and
// whether every callback ran on the I/O worker thread.
#pragma once

#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "transport/HttpRequest.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace rdtest {

struct HttpRunResult {
    rdasiolib::HttpRequestStatus state = rdasiolib::HttpRequestStatus::Inactive;
    int32_t code = 0;
    std::string body;
    int headerCalls = 0;
    bool dataBeforeHeaders = false;
    int finishedCalls = 0;
    uint64_t downloaded = 0;
    uint64_t uploaded = 0;
    bool mayRetry = false;
    std::wstring error;
    bool allOnWorker = true;
};

inline boost::asio::io_context& IOService()
{
    return *rdhelper::CIOService::GetIOService();
}

// Lets what dropped handles still post run out (a request's, then its client's, then the curl
// multi wrapper's deletion, each through strands and cancelled socket waits), so that nothing of
// a test is left for the next one or for exit. A round is one post and wait: cheap, so plenty.
inline void SettleIOService()
{
    for (int round = 0; round < 16; ++round)
        DrainService(IOService());
}

// Fixture of the HTTP client's tests: settles the I/O service after each test.
class HttpClientFixture : public ::testing::Test {
protected:
    void TearDown() override { SettleIOService(); }
};

// The thread that runs the process-wide I/O service's handlers.
inline std::thread::id IOWorkerThread()
{
    std::promise<std::thread::id> id;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [&id] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
}

class HttpRun {
public:
    HttpRun() : m_state(std::make_shared<State>()) { m_state->worker = IOWorkerThread(); }

    // Callbacks that record into this run; the request handle is kept until onFinished.
    rdasiolib::HttpRequest::Callbacks Callbacks(const rdasiolib::HttpRequest& request)
    {
        std::shared_ptr<State> state = m_state;
        rdasiolib::HttpRequest::Callbacks callbacks;
        callbacks.onResponseData = [state](boost::asio::const_buffer chunk) {
            state->Check();
            if (state->result.headerCalls == 0)
                state->result.dataBeforeHeaders = true;
            state->result.body.append(static_cast<const char*>(chunk.data()), chunk.size());
        };
        callbacks.onResponseHeaders = [state] {
            state->Check();
            ++state->result.headerCalls;
        };
        callbacks.onFinished = [state, request](uint64_t down, uint64_t up, bool mayRetry, bool&,
                                                const std::wstring& error) {
            state->Check();
            HttpRunResult& result = state->result;
            result.downloaded = down;
            result.uploaded = up;
            result.mayRetry = mayRetry;
            result.error = error;
            result.state = request.GetState();
            result.code = request.GetResponseCode();
            if (++result.finishedCalls == 1)
                state->done.set_value();
        };
        return callbacks;
    }

    // The result once onFinished has run (fails the test after the limit).
    HttpRunResult Wait(std::chrono::seconds limit = std::chrono::seconds(30))
    {
        EXPECT_EQ(m_state->finished.wait_for(limit), std::future_status::ready) << "onFinished never ran";
        return m_state->result;
    }
    bool Done() const { return m_state->finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

private:
    struct State {
        void Check()
        {
            if (std::this_thread::get_id() != worker)
                result.allOnWorker = false;
        }
        std::thread::id worker;
        HttpRunResult result;
        std::promise<void> done;
        std::shared_future<void> finished = done.get_future().share();
    };
    std::shared_ptr<State> m_state;
};

// Starts a GET and waits for its end.
inline HttpRunResult RunGet(rdasiolib::HttpRequest request, const std::string& url,
                            const rdasiolib::HttpHeaders& headers = {})
{
    HttpRun run;
    request.Start(url, run.Callbacks(request), headers);
    return run.Wait();
}

} // namespace rdtest
