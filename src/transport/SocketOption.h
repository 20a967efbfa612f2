// A guard that stands for an option of one kind being in force on a UDP socket while it is held.
// The hole puncher and the router's UDP link make one for each sending step and keep it in that
// step's completion handler, so the option lasts exactly as long as the step. On this platform no
// kind installs a restore action: the guard only marks the step.
#pragma once

#include <functional>
#include <memory>

namespace rdasiolib {

class IUdpSocket;
struct UdpSocketHolder;

class SocketOption {
public:
    // Runs when the guard goes; it must not throw.
    using RestoreAction = std::function<void(UdpSocketHolder&)>;

    explicit SocketOption(UdpSocketHolder& socket);
    virtual ~SocketOption();
    SocketOption(const SocketOption&) = delete;
    SocketOption& operator=(const SocketOption&) = delete;

    void SetRestoreAction(RestoreAction restore) { m_RestoreAction = std::move(restore); }
    UdpSocketHolder& GetSocket() const { return m_Socket; }

private:
    RestoreAction m_RestoreAction;
    UdpSocketHolder& m_Socket;
};

// The kind that a sending step holds; every other kind gives no guard.
constexpr int kSocketOptionSendStep = 1;

// An empty pointer for another kind or for a socket that is not open.
std::shared_ptr<SocketOption> CreateSocketOption(IUdpSocket& socket, int kind);

} // namespace rdasiolib
