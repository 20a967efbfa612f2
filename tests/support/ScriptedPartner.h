// The partner of a routed session, played by the test byte by byte over a plain loopback socket to
// the fake router (serving sessions): it identifies with its own client ID and capability word,
// opens the active side with CMD_REQUESTCONNECT to a client the router knows, and then sends and
// expects transport commands as raw frames on the spliced session. Every wait has a limit.
//   rdtest::ScriptedPartner partner(router.Port(), 1001);
//   partner.RequestConnect(ownId, actionId);       // the router delivers it to ownId
//   auto identify = partner.Next(rdhelper::CMD_IDENTIFY);   // the other side's, once spliced
//   partner.Send(rdhelper::CCommand(...));
#pragma once

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "support/CommandReading.h"
#include "support/RawLoopback.h"
#include "transport/CommandStreamParser.h"
#include "transport/IdentifyRecord.h"
#include "transport/RemoteSession.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

class ScriptedPartner {
public:
    static constexpr int kWaitMilliseconds = 20000;
    // The size of CMD_REQUESTCONNECT and the offsets of its fields.
    static constexpr uint32_t kRequestSize = 48;
    static constexpr uint32_t kAddressOffset = 8;
    static constexpr uint32_t kAddressField = 35;
    static constexpr uint32_t kActionOffset = 44;

    // This program's capabilities without numbered commands: the router relays unnumbered frames,
    // so a side that numbered its commands would wait for acknowledgements nobody sends.
    static constexpr uint32_t kDefaultCapabilities =
        rdasiolib::IdentifyRecord::kOwnFlags &
        ~(rdasiolib::RemoteSession::kPartnerFlagCommandsV2 | rdasiolib::RemoteSession::kPartnerFlagStrictNumbering);

    // Connects to 127.0.0.1 at the port and identifies; capabilities is the identify record's flags
    // word (bit 16 asks for the second encryption negotiation).
    ScriptedPartner(uint16_t port, uint32_t clientId, uint32_t capabilities = kDefaultCapabilities)
        : m_Socket(RawSocket::Connect(port)), m_ClientId(clientId)
    {
        rdasiolib::IdentifyRecord record;
        rdasiolib::IdentifyRecord::Fill(record);
        record.clientId = clientId;
        record.version = rdasiolib::IdentifyRecord::kOwnVersion;
        record.flags = capabilities;
        const auto bytes = record.ToBytes();
        Send(rdhelper::CCommand(rdhelper::CMD_IDENTIFY, bytes.data(), static_cast<uint32_t>(bytes.size())));
    }

    uint32_t ClientId() const { return m_ClientId; }

    // The active side's connection request to remoteClientId, with the router address it dialled.
    void RequestConnect(uint32_t remoteClientId, uint32_t actionId, const std::string& routerAddress = "127.0.0.1")
    {
        std::array<uint8_t, kRequestSize> payload{};
        rdhelper::WriteLittleEndian(payload.data(), m_ClientId);
        rdhelper::WriteLittleEndian(payload.data() + 4, remoteClientId);
        std::copy_n(routerAddress.begin(), std::min<std::size_t>(routerAddress.size(), kAddressField),
                    payload.begin() + kAddressOffset);
        rdhelper::WriteLittleEndian(payload.data() + kActionOffset, actionId);
        Send(rdhelper::CCommand(rdhelper::CMD_REQUESTCONNECT, payload.data(), kRequestSize));
    }

    void Send(const rdhelper::CCommand& command) { SendCommand(m_Socket, command); }

    // The next command that arrives, of any type; none when the link ends or the wait runs out.
    std::optional<rdhelper::CCommand> Next()
    {
        return ReadCommand(m_Socket, m_Parser,
                           std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMilliseconds));
    }

    // The next command of that type; those of other types before it are kept in Skipped().
    std::optional<rdhelper::CCommand> Next(uint16_t type)
    {
        while (std::optional<rdhelper::CCommand> command = Next()) {
            if (command->GetType() == type)
                return command;
            m_Skipped.push_back(command->GetType());
        }
        return std::nullopt;
    }
    const std::vector<uint16_t>& Skipped() const { return m_Skipped; }

    // True when the router ends the link (before anything else arrives).
    bool WaitForEnd() { return m_Socket.WaitForEnd(); }
    // The partner goes away.
    void Close() { m_Socket = RawSocket(); }

private:
    RawSocket m_Socket;
    const uint32_t m_ClientId;
    rdasiolib::CommandStreamParser m_Parser;
    std::vector<uint16_t> m_Skipped;
};

} // namespace rdtest
