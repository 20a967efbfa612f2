// Keeps the process-wide I/O worker busy while it lives, so that no completion runs before the
// test is ready for it.
#pragma once

#include "ipc/CIOService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <future>

namespace rdtest {

class HeldIOWorker {
public:
    HeldIOWorker()
    {
        std::promise<void> holding;
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [&holding, release = m_Release.get_future().share()] {
            holding.set_value();
            release.wait();
        });
        holding.get_future().wait();
    }
    ~HeldIOWorker() { m_Release.set_value(); }
    HeldIOWorker(const HeldIOWorker&) = delete;
    HeldIOWorker& operator=(const HeldIOWorker&) = delete;

private:
    std::promise<void> m_Release;
};

} // namespace rdtest
