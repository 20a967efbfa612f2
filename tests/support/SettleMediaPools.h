// After sessions that made voice objects (a test, a fuzz input): their media pools stop on the
// process's I/O thread, posted there by the last owner, which may let go a little after the
// session on a pool's own strand. A few turns of that thread see them gone before what comes next,
// and none left running when the program ends.
#pragma once

#include "ipc/CIOService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace rdtest {

inline void SettleMediaPools()
{
    boost::asio::io_context* io = rdhelper::CIOService::GetIOService();
    if (!io)
        return;
    for (int turn = 0; turn < 3; ++turn) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::promise<void> done;
        std::future<void> passed = done.get_future();
        boost::asio::post(*io, [&done] { done.set_value(); });
        passed.wait_for(std::chrono::seconds(10));
    }
}

} // namespace rdtest
