// The asio UDP socket underneath a UDP socket of the UDP transport, held by value so that code
// which only passes it on can forward-declare it.
#pragma once

#include <boost/asio/ip/udp.hpp>

namespace rdasiolib {

struct UdpSocketHolder {
    explicit UdpSocketHolder(boost::asio::io_context& service) : socket(service) {}
    boost::asio::ip::udp::socket socket;
};

} // namespace rdasiolib
