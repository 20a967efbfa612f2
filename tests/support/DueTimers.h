// For tests on a manual clock: RunDueTimers returns once every CDeadlineTimer of a service whose
// deadline has passed has run its handler, and every timer still in the future has not. It arms a
// probe that is due at once (the reactor collects all due timers in the same pass) and then waits
// for a marker posted behind their handlers. Call it from the test thread, not from the worker.
#pragma once

#include "ipc/CDeadlineTimer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace rdtest {

inline void RunDueTimers(boost::asio::io_context& service)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    auto probe = std::make_shared<rdhelper::CDeadlineTimer>(service);
    probe->ExpiresAfter(rdhelper::CDeadlineTimer::Clock::duration::zero());
    probe->AsyncWait([&service, done, probe](const boost::system::error_code&) {
        boost::asio::post(service, [done] { done->set_value(); });
    });
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "I/O worker did not run";
}

// Waits until everything posted to the service before this call has run.
inline void DrainService(boost::asio::io_context& service)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    boost::asio::post(service, [done] { done->set_value(); });
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "I/O worker did not run";
}

} // namespace rdtest
