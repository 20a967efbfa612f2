#include "platform/NetworkReachability.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rdplatform {

namespace {

// /proc/self would show the main thread's namespace, not the caller's.
constexpr const char* kRouteTable = "/proc/thread-self/net/route";

// Empty when the table cannot be read.
std::optional<bool> DefaultRouteUp()
{
    std::ifstream table(kRouteTable);
    if (!table)
        return std::nullopt;
    std::string line;
    std::getline(table, line); // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refs, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refs >> use >> metric >> mask))
            continue;
        const unsigned long flagBits = std::stoul(flags, nullptr, 16);
        if (iface != "lo" && destination == "00000000" && mask == "00000000" && (flagBits & RTF_UP) != 0)
            return true;
    }
    return false;
}

bool InterfaceWithAddressUp()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        found = entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && (flags & IFF_UP) &&
                (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
    }
    ::freeifaddrs(list);
    return found;
}

int OpenRoutingMessages()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the watch's thread uses: it owns a share, so that a watch ended from its own callback can
// let the thread finish on its own.
struct WatchState {
    ReachabilityWatch::Callback callback;
    std::chrono::milliseconds pollInterval;
    int stop = -1;
    int messages = -1;
    ~WatchState()
    {
        if (messages >= 0)
            ::close(messages);
        if (stop >= 0)
            ::close(stop);
    }

    void Run()
    {
        Reachability last = CurrentReachability();
        pollfd watched[2] = {{stop, POLLIN, 0}, {messages, POLLIN, 0}};
        const nfds_t count = messages >= 0 ? 2 : 1;
        const int timeout = messages >= 0 ? -1 : static_cast<int>(pollInterval.count());
        for (;;) {
            const int ready = ::poll(watched, count, timeout);
            if (ready < 0 && errno != EINTR)
                return;
            if (watched[0].revents != 0)
                return;
            if (count == 2 && watched[1].revents != 0) {
                char buffer[8192];
                while (::recv(messages, buffer, sizeof buffer, 0) > 0) {
                }
            }
            const Reachability now = CurrentReachability();
            if (now != last) {
                last = now;
                callback(now);
            }
        }
    }
};

class LinuxReachabilityWatch : public ReachabilityWatch {
public:
    LinuxReachabilityWatch(ReachabilityWatch::Callback callback, std::chrono::milliseconds pollInterval)
        : m_State(std::make_shared<WatchState>())
    {
        m_State->callback = std::move(callback);
        m_State->pollInterval = pollInterval;
        m_State->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_State->stop < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
        m_State->messages = OpenRoutingMessages();
        m_Thread = std::thread([state = m_State] { state->Run(); });
    }
    ~LinuxReachabilityWatch() override
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_State->stop, &one, sizeof one);
        if (m_Thread.get_id() == std::this_thread::get_id())
            m_Thread.detach();
        else if (m_Thread.joinable())
            m_Thread.join();
    }
    bool FollowsRoutingMessages() const override { return m_State->messages >= 0; }

private:
    std::shared_ptr<WatchState> m_State;
    std::thread m_Thread;
};

} // namespace

Reachability CurrentReachability()
{
    Reachability state;
    const std::optional<bool> route = DefaultRouteUp();
    state.reachable = route ? *route : InterfaceWithAddressUp();
    return state;
}

std::unique_ptr<ReachabilityWatch> WatchReachability(ReachabilityWatch::Callback callback,
                                                     std::chrono::milliseconds pollInterval)
{
    try {
        return std::make_unique<LinuxReachabilityWatch>(std::move(callback), pollInterval);
    } catch (const std::system_error&) {
        return nullptr;
    }
}

} // namespace rdplatform
