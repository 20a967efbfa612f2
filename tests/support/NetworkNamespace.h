// Runs a test body on a thread of its own inside fresh network and host-name namespaces: the
// interfaces it makes there with `ip` (iproute2), the host name it sets and the X servers it
// starts are seen only by that thread and the processes it starts, never by the machine. Needs
// the right to make namespaces (root in CI); Run says why not where it is missing, and the test
// skips.
#pragma once

#include "ipc/CIOService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rdtest {

class NetworkNamespace {
public:
    // Empty when the body ran; otherwise the reason the namespace could not be made.
    static std::string Run(const std::function<void(NetworkNamespace&)>& body)
    {
        // The process-wide I/O worker is made here, in the caller's namespace: one that a body made
        // first would stay in the body's namespace, which later tests' connections never reach.
        // A body may move it into its own namespace; it comes back here after the body.
        const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        rdhelper::CIOService::GetIOService();
        std::string reason;
        std::thread thread([&] {
            if (::unshare(CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS) != 0) {
                reason = std::string("cannot make a network namespace: ") + std::strerror(errno);
                return;
            }
            if (const std::string problem = OwnDisplayFolders(); !problem.empty()) {
                reason = problem;
                return;
            }
            NetworkNamespace space;
            if (!space.Ip("link show")) {
                reason = "ip (iproute2) cannot run in the namespace";
                return;
            }
            body(space);
            reason = space.m_skipReason;
        });
        thread.join();
        if (home >= 0 && !OnIOWorker([home] {
                (void)::setns(home, CLONE_NEWNET);
                ::close(home);
            }))
            ::close(home);
        return reason;
    }

    // Runs ip with the blank-separated arguments inside the namespace; true on exit status 0.
    bool Ip(const std::string& arguments)
    {
        std::vector<std::string> words{"ip"};
        std::istringstream in(arguments);
        for (std::string word; in >> word;)
            words.push_back(word);
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        int status = -1;
        pid_t pid = 0;
        bool ok = false;
        for (const char* program : {"ip", "/usr/sbin/ip", "/sbin/ip"}) {
            if (posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ) == 0) {
                ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
                break;
            }
        }
        posix_spawn_file_actions_destroy(&actions);
        return ok;
    }

    // Ends the test as skipped once the body returns, for a facility the kernel lacks.
    void Skip(const std::string& reason) { m_skipReason = reason; }

    // An interface that can carry addresses, down until it is set up: a dummy, or one end of a
    // veth pair where the kernel has no dummy driver (the other end stays down and bare).
    bool AddInterface(const std::string& name)
    {
        return Ip("link add " + name + " type dummy") || Ip("link add " + name + " type veth peer name " + name + "p");
    }

private:
    // Hands `work` to the process-wide I/O worker and waits a bounded time for it; false when the
    // process has no worker any more.
    static bool OnIOWorker(std::function<void()> work)
    {
        boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
        if (!service)
            return false;
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        boost::asio::post(*service, [done, work = std::move(work)] {
            work();
            done->set_value();
        });
        ran.wait_for(std::chrono::seconds(20));
        return true;
    }

    // An X server's abstract socket lives in the network namespace, its socket file in the shared
    // /tmp/.X11-unix. A server started here may so take a display number that a server elsewhere
    // holds too, and the other one's end removes this one's socket file (or leaves its own there):
    // a client that goes by the file then finds no display, or another test's. A folder of the
    // namespace's own, seen only by this thread and what it starts, keeps both sockets its own.
    // The same goes for the folder where a server compiles each keymap it loads (at its start, on
    // every layout switch) into a file named by its display number alone: two servers of one
    // number that load at once read each other's half-written file, and the switch fails ("Error
    // loading new keyboard description") or loads a broken keymap.
    static std::string OwnDisplayFolders()
    {
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the namespace's mounts its own: ") + std::strerror(errno);
        // The mode that X servers give the socket folder when they make it.
        if (::mkdir(kSockets, 01777) == 0)
            ::chmod(kSockets, 01777);
        ::mkdir(kCompiledKeymaps, 0755);
        for (const char* folder : {kSockets, kCompiledKeymaps}) {
            if (::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
                return std::string("cannot give the namespace its own ") + folder + ": " + std::strerror(errno);
        }
        return {};
    }

    static constexpr const char* kSockets = "/tmp/.X11-unix";
    // Where Xvfb writes the keymaps it compiles (it falls back to the shared /tmp when it cannot).
    static constexpr const char* kCompiledKeymaps = "/var/lib/xkb";

    std::string m_skipReason;
};

// Runs the body in a namespace of its own; the calling test skips where none can be made.
inline void RunInOwnNetworkNamespace(const std::function<void(NetworkNamespace&)>& body)
{
    const std::string skipped = NetworkNamespace::Run(body);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

} // namespace rdtest
