// Moves the process-wide I/O worker into the calling thread's network namespace for an object's
// life, so that the connections it makes reach the peers the test runs there.
#pragma once

#include "ipc/CIOService.h"
#include "support/NetworkNamespace.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <future>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace rdtest {

class IOWorkerInNamespace {
public:
    IOWorkerInNamespace()
    {
        m_Home = OnWorker([] { return ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); });
        const int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        m_Moved = m_Home >= 0 && here >= 0 && OnWorker([here] { return ::setns(here, CLONE_NEWNET) == 0 ? 1 : 0; }) == 1;
        if (here >= 0)
            ::close(here);
    }
    ~IOWorkerInNamespace()
    {
        if (m_Moved)
            OnWorker([home = m_Home] { return ::setns(home, CLONE_NEWNET); });
        if (m_Home >= 0)
            ::close(m_Home);
    }
    IOWorkerInNamespace(const IOWorkerInNamespace&) = delete;
    IOWorkerInNamespace& operator=(const IOWorkerInNamespace&) = delete;
    bool Moved() const { return m_Moved; }

private:
    static int OnWorker(std::function<int()> work)
    {
        std::promise<int> done;
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [&] { done.set_value(work()); });
        return done.get_future().get();
    }

    int m_Home = -1;
    bool m_Moved = false;
};

// Runs body in a fresh network namespace with its loopback up and the I/O worker in it. Empty
// when the body ran; otherwise the reason it could not, for the test to skip with.
inline std::string RunWithIOWorkerInNamespace(const std::function<void()>& body)
{
    // The worker must be made here: one started from the namespace's thread would stay there.
    rdhelper::CIOService::GetIOService();
    return NetworkNamespace::Run([&](NetworkNamespace& space) {
        if (!space.Ip("link set lo up"))
            return space.Skip("no loopback in the namespace");
        IOWorkerInNamespace worker;
        if (!worker.Moved())
            return space.Skip("the I/O worker cannot join the namespace");
        body();
    });
}

} // namespace rdtest
