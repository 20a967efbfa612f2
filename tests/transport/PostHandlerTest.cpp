#include "transport/PostHandler.h"

#include "ipc/CIOService.h"
#include "transport/AsioLibError.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace rdasiolib;

namespace {

// Calls and their codes, as the handlers saw them, with the thread each ran on.
struct PostCalls {
    std::mutex lock;
    std::vector<int> codes;
    std::vector<std::thread::id> threads;
    PostedHandler Handler()
    {
        return [this](const boost::system::error_code& error) {
            std::lock_guard held(lock);
            codes.push_back(error.value());
            threads.push_back(std::this_thread::get_id());
        };
    }
    std::vector<int> Codes()
    {
        std::lock_guard held(lock);
        return codes;
    }
};

// Runs `work` on the I/O service's worker and waits until everything it posted has run too
// (one worker: a later post runs after them).
template <class Work>
void OnWorkerThenDrain(Work work)
{
    auto& service = *rdhelper::CIOService::GetIOService();
    std::promise<void> ran, drained;
    boost::asio::post(service, [&] {
        work();
        ran.set_value();
    });
    ran.get_future().wait();
    boost::asio::post(service, [&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

} // namespace

TEST(PostHandlerTest, RunsLaterOnTheWorkerWithTheCodeItWasPostedWith)
{
    PostCalls calls;
    std::size_t seenInsideTheCall = 99;
    std::thread::id worker;
    OnWorkerThenDrain([&] {
        worker = std::this_thread::get_id();
        PostHandler(calls.Handler(), error::make_error_code(error::connection_closing));
        seenInsideTheCall = calls.Codes().size();
    });
    EXPECT_EQ(seenInsideTheCall, 0u) << "never inside the call that completed it";
    EXPECT_EQ(calls.Codes(), std::vector<int>{3});
    EXPECT_EQ(calls.threads.at(0), worker);
}

TEST(PostHandlerTest, OnceEmptiesTheHolderSoASecondPathPostsNothing)
{
    PostCalls calls;
    PostedHandler holder = calls.Handler();
    OnWorkerThenDrain([&] {
        PostHandlerOnce(holder, {});
        EXPECT_FALSE(holder);
        PostHandlerOnce(holder, error::make_error_code(error::connection_closing));
    });
    EXPECT_EQ(calls.Codes(), std::vector<int>{0});
}

TEST(PostHandlerTest, EmptyHandlersPostNothingAndPairsRunBoth)
{
    PostCalls calls;
    const PostedHandler same = calls.Handler();
    OnWorkerThenDrain([&] {
        PostHandler(nullptr, {});
        PostHandlers(same, same, error::make_error_code(error::final_command_queued));
        PostHandlers(nullptr, same, error::make_error_code(error::remote_session_ending));
    });
    EXPECT_EQ(calls.Codes(), (std::vector<int>{5, 5, 1}));
}
