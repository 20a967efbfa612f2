// Another client on the fake router, played by the test over a plain loopback socket: it
// identifies with its own client ID, so the router relays router commands to it, and it sends
// and reads transport commands as raw frames. Every wait has a limit.
#pragma once

#include "core/CCommand.h"
#include "support/RawLoopback.h"
#include "transport/AsioLibError.h"
#include "transport/CommandStreamParser.h"
#include "transport/IdentifyRecord.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace rdtest {

class FakeRouterPeer {
public:
    static constexpr int kWaitMilliseconds = 20000;

    FakeRouterPeer(uint16_t port, uint32_t clientId) : m_Socket(RawSocket::Connect(port))
    {
        rdasiolib::IdentifyRecord record;
        record.clientId = clientId;
        record.constant = rdasiolib::IdentifyRecord::kConstant;
        record.version = rdasiolib::IdentifyRecord::kOwnVersion;
        record.flags = 0x10;
        const auto bytes = record.ToBytes();
        Send(rdhelper::CCommand(rdhelper::CMD_IDENTIFY, bytes.data(), static_cast<uint32_t>(bytes.size())));
    }

    void Send(const rdhelper::CCommand& command)
    {
        std::vector<uint8_t> frame;
        command.WriteV1ToBuffer(frame);
        m_Socket.Send(std::string(frame.begin(), frame.end()));
    }

    // The next command of that type that arrives; others are skipped.
    std::optional<rdhelper::CCommand> Next(uint16_t type)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMilliseconds);
        for (;;) {
            rdhelper::CCommand command;
            rdhelper::CCommandHeader header;
            const boost::system::error_code error = m_Parser.Parse(command, header);
            if (!error) {
                if (command.GetType() == type)
                    return command;
                continue;
            }
            if (error != rdasiolib::error::make_error_code(rdasiolib::error::not_enough_data))
                return std::nullopt;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd wait{m_Socket.Get(), POLLIN, 0};
            if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            std::array<uint8_t, 65536> buffer;
            const ssize_t n = recv(m_Socket.Get(), buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return std::nullopt;
            m_Parser.Append(buffer.data(), static_cast<std::size_t>(n));
        }
    }

private:
    RawSocket m_Socket;
    rdasiolib::CommandStreamParser m_Parser;
};

} // namespace rdtest
