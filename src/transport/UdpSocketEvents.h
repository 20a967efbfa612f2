// The events of the UDP connection creators' state machines that the socket regions (outcome,
// receive, send) share, and the send task that a front end queues for the send region. Light on
// purpose: code that fills send queues or raises these events needs no state-machine headers.
#pragma once

#include "transport/IUdpSocket.h"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace rdasiolib {

class IUdpCmdBuffer;

namespace rdudpsm {

// The creator's protocol has established the connection.
struct Succeeded {};

// The creation fails; the time-outs and a stop raise it with value 0.
struct FatalError {
    boost::system::error_code error;
};

struct NextPacket {
    // One datagram of a send queue.
    struct SendTask {
        // Asks for a socket-option holder while the datagram is sent.
        static constexpr uint32_t kWithSocketOption = 1;

        std::shared_ptr<IUdpCmdBuffer> packet;
        IUdpSocket::Endpoint destination;
        uint32_t socketOption = 0;
    };
    using Queue = std::deque<SendTask>;

    std::shared_ptr<Queue> queue;
};

using SendQueue = NextPacket::Queue;

// A filled queue for the send region; it is sent one datagram at a time.
struct SendingStarted {
    std::shared_ptr<SendQueue> queue;
};

struct AllPacketsSent {};
struct StartReceiving {};
struct StopReceiving {};

struct ReceivedDatagram {
    std::size_t bytes = 0;
    std::shared_ptr<IUdpCmdBuffer> buffer;
    std::shared_ptr<IUdpSocket::Endpoint> sender;
};

} // namespace rdudpsm
} // namespace rdasiolib
