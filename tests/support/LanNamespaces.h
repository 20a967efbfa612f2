// Two machines on one LAN for a test that runs inside a NetworkNamespace: the test's own thread is
// machine A, and a second thread in a network namespace of its own is machine B, the two joined
// by a veth pair with an address each. What B runs (the processes it starts among them) is
// started through Run, on B's thread, and sees only B's namespace.
#pragma once

#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rdtest {

// A thread in a network namespace of its own, made from the caller's.
class InnerNamespace {
public:
    InnerNamespace()
    {
        std::promise<std::string> made;
        m_Thread = std::thread([this, &made] {
            if (::unshare(CLONE_NEWNET) != 0) {
                made.set_value("cannot make a second network namespace");
                return;
            }
            m_Tid = pid_t(::syscall(SYS_gettid));
            made.set_value({});
            Serve();
        });
        m_Failure = made.get_future().get();
    }
    ~InnerNamespace()
    {
        {
            std::lock_guard held(m_Lock);
            m_Stopping = true;
        }
        m_Changed.notify_all();
        m_Thread.join();
    }
    InnerNamespace(const InnerNamespace&) = delete;
    InnerNamespace& operator=(const InnerNamespace&) = delete;

    // Empty when the namespace was made.
    const std::string& Failure() const { return m_Failure; }
    // The thread's ID, which names its namespace to `ip link set ... netns`.
    pid_t Tid() const { return m_Tid; }

    // Runs the work on the thread and returns its result.
    template <typename Work>
    auto Run(Work work) -> decltype(work())
    {
        auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
        auto result = task->get_future();
        {
            std::lock_guard held(m_Lock);
            m_Work.push_back([task] { (*task)(); });
        }
        m_Changed.notify_all();
        return result.get();
    }

private:
    void Serve()
    {
        std::unique_lock held(m_Lock);
        for (;;) {
            m_Changed.wait(held, [&] { return m_Stopping || !m_Work.empty(); });
            if (m_Work.empty())
                return;
            std::function<void()> next = std::move(m_Work.front());
            m_Work.pop_front();
            held.unlock();
            next();
            held.lock();
        }
    }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::deque<std::function<void()>> m_Work;
    bool m_Stopping = false;
    pid_t m_Tid = 0;
    std::string m_Failure;
    std::thread m_Thread;
};

// A TCP connection to an address of the test's LAN, tried once: the socket, or -1.
inline int ConnectOnLan(const char* address, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket >= 0 && ::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// The caller's namespace as A (address a), a new one as B (address b), on one /24.
class LanNamespaces {
public:
    LanNamespaces(NetworkNamespace& ns, std::string a, std::string b) : m_ns(ns), m_a(std::move(a)), m_b(std::move(b))
    {
    }

    // Empty when both machines are on the LAN; otherwise why not, for the test's skip (a kernel
    // without namespaces or veth pairs) or failure (the other steps).
    std::string Join(bool& skip)
    {
        skip = true;
        if (!m_inner.Failure().empty())
            return m_inner.Failure();
        if (!m_ns.Ip("link set lo up"))
            return "the loopback interface cannot be set up";
        if (!m_ns.Ip("link add va type veth peer name vb"))
            return "the kernel makes no veth pair";
        skip = false;
        if (!m_ns.Ip("link set vb netns " + std::to_string(m_inner.Tid())) ||
            !m_ns.Ip("addr add " + m_a + "/24 dev va") || !m_ns.Ip("link set va up"))
            return "A's end of the veth pair cannot be set up";
        if (!m_inner.Run([&] {
                return m_ns.Ip("link set lo up") && m_ns.Ip("addr add " + m_b + "/24 dev vb") &&
                       m_ns.Ip("link set vb up");
            }))
            return "B's end of the veth pair cannot be set up";
        return {};
    }

    // Joins the LAN for a test body: true when both machines are on it; otherwise the body is to
    // return, skipped where the kernel lacks what the LAN needs and failed where a later step did.
    bool JoinOrEnd()
    {
        bool skip = false;
        const std::string problem = Join(skip);
        if (problem.empty())
            return true;
        if (skip)
            m_ns.Skip(problem);
        else
            ADD_FAILURE() << problem;
        return false;
    }

    InnerNamespace& B() { return m_inner; }

private:
    NetworkNamespace& m_ns;
    std::string m_a;
    std::string m_b;
    InnerNamespace m_inner;
};

} // namespace rdtest
