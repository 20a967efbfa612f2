// A Unix socket that only processes of this user can talk to: the link between two instances of
// the program started by one user (the second hands its request to the first and quits). It lives
// in the user's runtime folder, else in the user's state folder, inside a folder of mode 0700,
// and is itself 0600. Each connection carries one message of at most kMaxMessageSize bytes
// (sequenced packets keep its bounds); the listener takes it only when the kernel names the peer
// as this user (SO_PEERCRED), and the sender sends only to a listener of this user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace rdplatform {

class UserSocket {
public:
    static constexpr std::size_t kMaxMessageSize = 4096;
    // The folder below the runtime (or state) folder and the socket's name in it.
    static constexpr const char* kFolderName = "rondelmark";
    static constexpr const char* kSocketName = "instance.socket";

    // The socket's path for this user; the folder is made (0700) and checked here. Empty when no
    // folder of this user, private to it, can be had, or the path is too long for a socket.
    static std::filesystem::path DefaultPath();

    // Binds and listens at the path. A socket file that nobody listens at any more is replaced; a
    // live listener is left alone (null then). Null on failure, logged.
    static std::unique_ptr<UserSocket> Listen(const std::filesystem::path& path);
    // Closes the socket and removes its file while the path still names it.
    ~UserSocket();
    UserSocket(const UserSocket&) = delete;
    UserSocket& operator=(const UserSocket&) = delete;

    // The listening descriptor (non-blocking): readable while a connection waits.
    int Descriptor() const { return m_fd; }
    const std::filesystem::path& Path() const { return m_path; }

    enum class Status {
        Ok,      // a connection (Accept) or a message (Read)
        None,    // nothing waits yet
        Refused, // a peer of another user, or a message over the bound: closed, logged
        Closed,  // the peer went without a message
        Failed,
    };
    struct Accepted {
        Status status = Status::None;
        int fd = -1; // the caller's to close; non-blocking, close-on-exec
    };
    // Takes one waiting connection; one of another user is closed at once (Refused).
    Accepted Accept();

    struct Message {
        Status status = Status::None;
        std::string text;
    };
    // Reads the one message of an accepted connection without waiting.
    static Message Read(int fd);

    // Connects to the listener at the path, checks that it is this user's and sends one message;
    // false when nobody of this user listens there or the message is over the bound.
    static bool Send(const std::filesystem::path& path, std::string_view message);

private:
    UserSocket(int fd, std::filesystem::path path, uint64_t device, uint64_t inode);

    int m_fd;
    std::filesystem::path m_path;
    uint64_t m_device;
    uint64_t m_inode;
};

} // namespace rdplatform
