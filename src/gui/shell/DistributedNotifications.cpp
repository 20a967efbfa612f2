/*
 * Carries named notifications, with a map of texts, between processes of one user over a local
 * socket, one message per connection. The sender encodes and sends in one call. On the listening
 * side the server accepts, reads and decodes on the I/O service, then queues the result for the
 * main thread, where the observers run. Observers, queue and stop flag are shared between the
 * threads under m_lock, while the server's members belong to the I/O service, which is why
 * starting and closing it are posted there.
 */
#include "gui/shell/DistributedNotifications.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/UserSocket.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <deque>
#include <vector>

namespace rdgui {

namespace {

using rdplatform::UserSocket;
using NotificationDescriptor = boost::asio::posix::stream_descriptor;

void LogNotificationsProblem(int level, const std::wstring& what)
{
    RD_LOG(level, boost::wformat(L"DistributedNotifications: %1%") % what);
}

// Lock and slot are function-local statics, so they are made on first use and do not depend on the
// initialisation order of other globals.
std::mutex& SharedNotificationsLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<DistributedNotifications>& SharedNotificationsSlot()
{
    static std::shared_ptr<DistributedNotifications> center;
    return center;
}

} // namespace

// The socket's side on the I/O service: every member is used on its thread only.
struct DistributedNotifications::Server : std::enable_shared_from_this<DistributedNotifications::Server> {
    Server(boost::asio::io_context& io, std::unique_ptr<UserSocket> userSocket,
           std::weak_ptr<DistributedNotifications> notifications)
        : io(io), socket(std::move(userSocket)), listening(io, socket->Descriptor()), owner(std::move(notifications))
    {
    }
    ~Server()
    {
        // The descriptor is the user socket's, which closes it and removes the file.
        boost::system::error_code ignored;
        listening.cancel(ignored);
        // Without the release this object would close the descriptor as well, and the second close
        // could hit an unrelated file that had got the same number meanwhile.
        listening.release();
    }

    void WaitForConnection()
    {
        // The handler's shared pointer keeps the server alive while a wait is outstanding. The
        // wait reports readiness once and reads nothing, so it has to be started again after use.
        listening.async_wait(NotificationDescriptor::wait_read,
                             [self = shared_from_this()](const boost::system::error_code& ec) {
                                 // Cancelling does not recall a handler already queued as
                                 // successful, so the flag is checked too.
                                 if (!ec && !self->closed)
                                     self->TakeConnections();
                             });
    }

    void TakeConnections()
    {
        // One readiness report may stand for several connections, so they are taken until none is
        // left.
        for (;;) {
            const UserSocket::Accepted accepted = socket->Accept();
            if (accepted.status == UserSocket::Status::None)
                break;
            if (accepted.status == UserSocket::Status::Refused) {
                LogNotificationsProblem(rdhelper::LogLevel::Warning, L"a process of another user was refused");
                continue;
            }
            if (accepted.status != UserSocket::Status::Ok) {
                // Not waited on again: a socket that keeps failing would keep the worker busy.
                LogNotificationsProblem(rdhelper::LogLevel::Error, L"accepting failed; no longer listening");
                // Connections accepted before the failure stay in the list and can still deliver
                // their message.
                return;
            }
            // At the limit the oldest connection gives way, so senders that connect and stay
            // silent cannot keep newer ones out. Closing it also cancels its wait.
            if (waiting.size() >= kMaxWaitingConnections) {
                waiting.front()->close();
                waiting.pop_front();
            }
            // From here the descriptor object owns the accepted descriptor and closes it when its
            // last holder goes.
            auto connection = std::make_shared<NotificationDescriptor>(listening.get_executor(), accepted.fd);
            waiting.push_back(connection);
            WaitForMessage(connection);
        }
        WaitForConnection();
    }

    void WaitForMessage(const std::shared_ptr<NotificationDescriptor>& connection)
    {
        connection->async_wait(NotificationDescriptor::wait_read,
                               [self = shared_from_this(), connection](const boost::system::error_code& ec) {
                                   if (!ec && !self->closed)
                                       self->TakeMessage(connection);
                               });
    }

    void TakeMessage(const std::shared_ptr<NotificationDescriptor>& connection)
    {
        const UserSocket::Message message = UserSocket::Read(connection->native_handle());
        // Nothing to read yet: the connection stays in the list and waits again. With any other
        // outcome it is finished and closed below, before the message is looked at.
        if (message.status == UserSocket::Status::None) {
            WaitForMessage(connection);
            return;
        }
        Forget(connection);
        if (message.status == UserSocket::Status::Refused) {
            LogNotificationsProblem(rdhelper::LogLevel::Warning, L"a message over the size bound was dropped");
            return;
        }
        if (message.status != UserSocket::Status::Ok)
            return;
        std::string name;
        UserInfo userInfo;
        if (!Decode(message.text, name, userInfo)) {
            LogNotificationsProblem(rdhelper::LogLevel::Warning, L"a malformed message was dropped");
            return;
        }
        // The server can outlive its owner, because closing is posted and pending handlers hold
        // the server. A message read in that gap is dropped.
        if (const std::shared_ptr<DistributedNotifications> notifications = owner.lock())
            notifications->Deliver(name, userInfo);
    }

    // The reference must not point into `waiting`, since the erase would destroy what it refers to
    // before the close; the caller passes the handler's own copy.
    void Forget(const std::shared_ptr<NotificationDescriptor>& connection)
    {
        for (auto it = waiting.begin(); it != waiting.end(); ++it)
            if (*it == connection) {
                waiting.erase(it);
                break;
            }
        boost::system::error_code ignored;
        connection->close(ignored);
    }

    void Close()
    {
        // Set before the cancelling, for handlers that are already queued. Once the cancelled
        // waits have let go of the server, its destructor gives up the socket.
        closed = true;
        boost::system::error_code ignored;
        listening.cancel(ignored);
        for (const std::shared_ptr<NotificationDescriptor>& connection : waiting)
            connection->close(ignored);
        waiting.clear();
    }

    // A plain reference: the I/O service must outlive the server and also the owner, whose Stop
    // posts to it.
    boost::asio::io_context& io;
    // Must be declared before `listening`, which is initialised from this socket's descriptor.
    std::unique_ptr<UserSocket> socket;
    NotificationDescriptor listening;
    std::deque<std::shared_ptr<NotificationDescriptor>> waiting;
    std::weak_ptr<DistributedNotifications> owner;
    bool closed = false;
};

// True means that the message was sent, not that anyone observes the name.
bool DistributedNotifications::Post(const std::string& name, const UserInfo& userInfo)
{
    const std::filesystem::path path = UserSocket::DefaultPath();
    return !path.empty() && PostTo(path, name, userInfo);
}

bool DistributedNotifications::PostTo(const std::filesystem::path& path, const std::string& name,
                                      const UserInfo& userInfo)
{
    const std::optional<std::string> message = Encode(name, userInfo);
    return message && UserSocket::Send(path, *message);
}

std::shared_ptr<DistributedNotifications> DistributedNotifications::Listen(boost::asio::io_context& io,
                                                                           const std::filesystem::path& path)
{
    const std::filesystem::path where = path.empty() ? UserSocket::DefaultPath() : path;
    if (where.empty()) {
        LogNotificationsProblem(rdhelper::LogLevel::Warning, L"no private folder for the socket; not listening");
        return nullptr;
    }
    std::string problem;
    std::unique_ptr<UserSocket> socket = UserSocket::Listen(where, &problem);
    if (!socket) {
        const boost::wformat text = boost::wformat(L"cannot listen at %1% (%2%)") %
                                    rdhelper::Utf8ToWString(where.string()) % rdhelper::Utf8ToWString(problem);
        LogNotificationsProblem(rdhelper::LogLevel::Warning, text.str());
        return nullptr;
    }
    std::shared_ptr<DistributedNotifications> notifications(new DistributedNotifications(where));
    // The server gets a weak pointer to its owner, as the owner holds the server; two strong ones
    // would keep both alive forever.
    auto server = std::make_shared<Server>(io, std::move(socket), notifications);
    notifications->m_server = server;
    // The first wait is started on the I/O service like all later use of the server, and not at
    // all if the server was closed before this ran.
    boost::asio::post(io, [server] {
        if (!server->closed)
            server->WaitForConnection();
    });
    return notifications;
}

DistributedNotifications::DistributedNotifications(std::filesystem::path path) : m_path(std::move(path)) {}

DistributedNotifications::~DistributedNotifications()
{
    Stop();
}

uint64_t DistributedNotifications::AddObserver(const std::string& name, Observer observer)
{
    std::lock_guard guard(m_lock);
    const uint64_t id = m_nextId++;
    m_observers.emplace(name, std::make_pair(id, std::move(observer)));
    return id;
}

// Observers are keyed by name, so an id is found by walking them all; an unknown id changes
// nothing. A delivery that has already copied its observers may still call the removed one once.
void DistributedNotifications::RemoveObserver(uint64_t id)
{
    std::lock_guard guard(m_lock);
    for (auto it = m_observers.begin(); it != m_observers.end(); ++it)
        if (it->second.first == id) {
            m_observers.erase(it);
            return;
        }
}

// May be called again, as the destructor does: the swap leaves no server for a second close. It
// does not wait for the server to close or for an observer that is running, and notifications
// still queued are not delivered.
void DistributedNotifications::Stop()
{
    std::shared_ptr<Server> server;
    {
        std::lock_guard guard(m_lock);
        m_stopped = true;
        server.swap(m_server);
    }
    // The server goes on its own thread; its last holder there removes the socket.
    if (server)
        boost::asio::post(server->io, [server] { server->Close(); });
}

void DistributedNotifications::Deliver(const std::string& name, const UserInfo& userInfo)
{
    // Any process of the user may send message after message while the main thread is busy: a
    // name nobody observes goes here, and the rest wait in a bounded list for one pending drain.
    {
        std::lock_guard guard(m_lock);
        if (m_stopped || m_observers.count(name) == 0)
            return;
        // When the list is full the oldest notification is lost in favour of the new one.
        if (m_pending.size() >= kMaxPendingNotifications)
            m_pending.pop_front();
        m_pending.emplace_back(name, userInfo);
        // The drain under way will take this one too: three messages arriving before the main
        // thread gets to them cause one call, not three.
        if (m_drainPending)
            return;
        m_drainPending = true;
    }
    // Called with m_lock released, since a drain that runs within this call takes the lock itself.
    // The weak pointer turns a drain that comes after the object's end into nothing.
    CMainThreadCall::RunOrPost([weak = weak_from_this()] {
        if (const std::shared_ptr<DistributedNotifications> self = weak.lock())
            self->DeliverPending();
    });
}

void DistributedNotifications::DeliverPending()
{
    std::deque<std::pair<std::string, UserInfo>> pending;
    {
        // List and flag change under one lock. A notification that comes later finds the flag
        // cleared and asks for a new drain, so none is left in the list without one.
        std::lock_guard guard(m_lock);
        pending.swap(m_pending);
        m_drainPending = false;
    }
    for (const auto& [name, userInfo] : pending) {
        std::vector<Observer> observers;
        {
            // Locked anew for each notification, so an observer that stops the center or removes
            // another affects the rest of the batch. The observers are called from copies without
            // the lock, which lets them call back into this object.
            std::lock_guard guard(m_lock);
            if (m_stopped)
                return;
            const auto [first, last] = m_observers.equal_range(name);
            for (auto it = first; it != last; ++it)
                observers.push_back(it->second.second);
        }
        for (const Observer& observer : observers)
            if (observer)
                observer(name, userInfo);
    }
}

std::optional<std::string> DistributedNotifications::Encode(const std::string& name, const UserInfo& userInfo)
{
    // A zero byte ends each part, so one inside a text would shift the keys and values after it.
    const auto plain = [](const std::string& part) { return part.find('\0') == std::string::npos; };
    if (name.empty() || !plain(name))
        return std::nullopt;
    std::string message = name;
    message.push_back('\0');
    for (const auto& [key, value] : userInfo) {
        if (!plain(key) || !plain(value))
            return std::nullopt;
        message.append(key).push_back('\0');
        message.append(value).push_back('\0');
    }
    // The bound includes the terminators: name "a" with key "k" and value "v" takes six bytes.
    if (message.size() > UserSocket::kMaxMessageSize)
        return std::nullopt;
    return message;
}

// The two results are written only on success; a rejected message leaves them as they were.
bool DistributedNotifications::Decode(std::string_view message, std::string& name, UserInfo& userInfo)
{
    if (message.empty() || message.back() != '\0' || message.size() > UserSocket::kMaxMessageSize)
        return false;
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at < message.size();) {
        // The search cannot fail, because the last byte was checked to be zero.
        const std::size_t end = message.find('\0', at);
        parts.push_back(message.substr(at, end - at));
        at = end + 1;
    }
    // A name plus pairs makes an odd number of parts, so an even one means a key without a value.
    // Empty values are accepted, an empty name is not.
    if (parts.size() % 2 == 0 || parts.front().empty())
        return false;
    UserInfo decoded;
    for (std::size_t i = 1; i < parts.size(); i += 2)
        if (!decoded.emplace(std::string(parts[i]), std::string(parts[i + 1])).second)
            return false; // a key twice: not a message of ours
    name = std::string(parts.front());
    userInfo = std::move(decoded);
    return true;
}

void DistributedNotifications::SetShared(std::shared_ptr<DistributedNotifications> center)
{
    std::lock_guard guard(SharedNotificationsLock());
    // If nobody else holds the replaced center, it is destroyed here under the lock, so nothing
    // its observers own may call Shared or SetShared while being destroyed.
    SharedNotificationsSlot() = std::move(center);
}

// The caller's copy keeps the center alive even if another one is set meanwhile; it is null when
// none is set.
std::shared_ptr<DistributedNotifications> DistributedNotifications::Shared()
{
    std::lock_guard guard(SharedNotificationsLock());
    return SharedNotificationsSlot();
}

} // namespace rdgui
