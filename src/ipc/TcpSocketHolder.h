// The TCP socket of a CTcpProcessConnector, for the code that accepts into it.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace rdhelper {

struct TcpSocketHolder {
    explicit TcpSocketHolder(boost::asio::io_context& service) : socket(service) {}
    boost::asio::ip::tcp::socket socket;
};

} // namespace rdhelper
