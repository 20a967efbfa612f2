// Another client on the fake router, played by the test over a plain loopback socket: it
// identifies with its own client ID, so the router relays router commands to it, and it sends
// and reads transport commands as raw frames. Every wait has a limit.
#pragma once

#include "core/CCommand.h"
#include "support/CommandReading.h"
#include "support/RawLoopback.h"
#include "transport/CommandStreamParser.h"
#include "transport/IdentifyRecord.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace rdtest {

class FakeRouterPeer {
public:
    static constexpr int kWaitMilliseconds = 20000;

    static constexpr uint32_t kFlags = 0x10;

    FakeRouterPeer(uint16_t port, uint32_t clientId, uint32_t flags = kFlags) : m_Socket(RawSocket::Connect(port))
    {
        Send(Identify(clientId, flags));
    }

    // The identification of a client of the router with that ID, which the router relays
    // router commands to.
    static rdhelper::CCommand Identify(uint32_t clientId, uint32_t flags = kFlags)
    {
        rdasiolib::IdentifyRecord record;
        record.clientId = clientId;
        record.constant = rdasiolib::IdentifyRecord::kConstant;
        record.version = rdasiolib::IdentifyRecord::kOwnVersion;
        record.flags = flags;
        const auto bytes = record.ToBytes();
        return rdhelper::CCommand(rdhelper::CMD_IDENTIFY, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    void Send(const rdhelper::CCommand& command) { SendCommand(m_Socket, command); }

    // The next command of that type that arrives; others are skipped.
    std::optional<rdhelper::CCommand> Next(uint16_t type)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMilliseconds);
        while (std::optional<rdhelper::CCommand> command = ReadCommand(m_Socket, m_Parser, deadline))
            if (command->GetType() == type)
                return command;
        return std::nullopt;
    }

private:
    RawSocket m_Socket;
    rdasiolib::CommandStreamParser m_Parser;
};

} // namespace rdtest
