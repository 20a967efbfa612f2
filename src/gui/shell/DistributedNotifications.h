// Named notifications between the instances that one user runs: a second start of the program asks
// the first to come to the front and hands it the URL it was opened with. A notification is a name
// and a small text map (the user info); it travels as one message over the user's socket
// (platform/UserSocket), so only this user's processes can post one. The running instance serves
// the socket on the I/O service and hands each observed notification to its observers on the main
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}

namespace rdgui {

class DistributedNotifications : public std::enable_shared_from_this<DistributedNotifications> {
public:
    using UserInfo = std::map<std::string, std::string>;
    using Observer = std::function<void(const std::string& name, const UserInfo& userInfo)>;

    static constexpr const char* kComeToForeground = "RDComeToForegroundDistributedNotification";
    // Connections that have not sent their message yet; the oldest goes when one more arrives.
    static constexpr std::size_t kMaxWaitingConnections = 16;
    // Notifications waiting for the main thread; the oldest goes when one more arrives.
    static constexpr std::size_t kMaxPendingNotifications = 32;

    // Posts to the instance that listens at the user's socket (UserSocket::DefaultPath) or at the
    // path; false when none listens or the notification does not fit one message.
    static bool Post(const std::string& name, const UserInfo& userInfo = {});
    static bool PostTo(const std::filesystem::path& path, const std::string& name, const UserInfo& userInfo = {});

    // Listens at the path (empty: the user's socket) and serves it on the I/O context; null when
    // the socket cannot be had (logged). Observers are called on the main thread
    // (CMainThreadCall::RunOrPost).
    static std::shared_ptr<DistributedNotifications> Listen(boost::asio::io_context& io,
                                                           const std::filesystem::path& path = {});
    ~DistributedNotifications();
    DistributedNotifications(const DistributedNotifications&) = delete;
    DistributedNotifications& operator=(const DistributedNotifications&) = delete;

    // The observer gets the notifications of this name; the number removes it again.
    uint64_t AddObserver(const std::string& name, Observer observer);
    void RemoveObserver(uint64_t id);
    // Observers are no longer called from now on; serving ends and the socket is removed on the
    // I/O thread soon after. Any thread; before the I/O service stops, so that it can do so.
    void Stop();
    const std::filesystem::path& Path() const { return m_path; }

    // The message form: the name, then each key and value, each ended by a NUL byte. Nothing
    // when a part holds a NUL, the name is empty or the whole is over the socket's bound.
    static std::optional<std::string> Encode(const std::string& name, const UserInfo& userInfo);
    static bool Decode(std::string_view message, std::string& name, UserInfo& userInfo);

    // The process's listener, for the objects that observe (set by start-up); empty unregisters.
    static void SetShared(std::shared_ptr<DistributedNotifications> center);
    static std::shared_ptr<DistributedNotifications> Shared();

private:
    struct Server;
    explicit DistributedNotifications(std::filesystem::path path);
    // On the I/O thread: queues an observed notification for the main thread.
    void Deliver(const std::string& name, const UserInfo& userInfo);
    // On the main thread: hands the waiting notifications to their observers.
    void DeliverPending();

    const std::filesystem::path m_path;
    std::shared_ptr<Server> m_server;
    std::mutex m_lock;
    std::multimap<std::string, std::pair<uint64_t, Observer>> m_observers;
    uint64_t m_nextId = 1;
    bool m_stopped = false;
    std::deque<std::pair<std::string, UserInfo>> m_pending;
    bool m_drainPending = false;
};

} // namespace rdgui
