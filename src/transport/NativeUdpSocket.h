// A UDP socket of the UDP transport as the socket option guard and the hole puncher see it: the
// socket object underneath, if there is one yet.
#pragma once

namespace rdasiolib {

struct UdpSocketHolder;

class NativeUdpSocket {
public:
    virtual ~NativeUdpSocket() = default;
    // Nullptr when the socket has none (not opened yet, or already released).
    virtual UdpSocketHolder* GetUnderlyingSocket() = 0;
};

} // namespace rdasiolib
