// Transport commands as raw frames over a plain loopback socket, for the test peers that play a
// client of the fake router byte by byte (FakeRouterPeer, ScriptedPartner).
#pragma once

#include "core/CCommand.h"
#include "support/RawLoopback.h"
#include "transport/AsioLibError.h"
#include "transport/CommandStreamParser.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

inline void SendCommand(const RawSocket& socket, const rdhelper::CCommand& command)
{
    std::vector<uint8_t> frame;
    command.WriteV1ToBuffer(frame);
    socket.Send(std::string(frame.begin(), frame.end()));
}

// The next command on the socket; the parser keeps what arrived beyond it. None when the link
// ends, the stream cannot be read or the deadline passes.
inline std::optional<rdhelper::CCommand> ReadCommand(const RawSocket& socket, rdasiolib::CommandStreamParser& parser,
                                                     std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        rdhelper::CCommand command;
        rdhelper::CCommandHeader header;
        const boost::system::error_code error = parser.Parse(command, header);
        if (!error)
            return command;
        if (error != rdasiolib::error::make_error_code(rdasiolib::error::not_enough_data))
            return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{socket.Get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        std::array<uint8_t, 65536> buffer;
        const ssize_t n = recv(socket.Get(), buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return std::nullopt;
        parser.Append(buffer.data(), static_cast<std::size_t>(n));
    }
}

} // namespace rdtest
