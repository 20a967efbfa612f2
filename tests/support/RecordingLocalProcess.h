// A stand-in for one of the product's local processes (the GUI or a desktop process) that links to
// the network side over loopback IPC with the full handshake and records every command it is sent
// after that, by its process type (the destination mask it answers to) and its OS session (its
// user ID). Lines can also go to a file, one per command:
//   recv mask=<type> session=<uid> CC=<class> CT=<type> 252=<session ID or -> params=<id,id,...>
// tests/support/programs/ipc_peer.cpp runs one as a process of its own.
#pragma once

#include "core/BCommand.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdtest {

class RecordingLocalProcess {
public:
    struct Received {
        uint32_t mask = 0;
        int64_t session = -1;
        rdhelper::BCommand command;
    };

    // `claimedUid` is the user the handshake announces (the process's own when negative);
    // `recordPath` may be empty.
    RecordingLocalProcess(uint32_t processType, std::string recordPath = {}, int64_t claimedUid = -1);
    ~RecordingLocalProcess();
    RecordingLocalProcess(const RecordingLocalProcess&) = delete;
    RecordingLocalProcess& operator=(const RecordingLocalProcess&) = delete;

    // Further string parameters of its Control_InitIPC (a GUI's display, say); before Connect.
    void AddInitIpcString(uint8_t id, const std::wstring& value);

    // Blocks until the link is initialised (true) or has failed.
    bool Connect(uint16_t port);
    // Sends a command to the network side.
    void SendToService(rdhelper::BCommand& command);
    // Leaves with Control_DisconnectIPC.
    void Disconnect();

    std::vector<Received> ReceivedCommands() const;
    // Waits, within a generous bound, until `count` commands have come.
    bool WaitForCommands(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) const;
    // Whether the network side ended the link.
    bool IsDisconnected() const;
    // The link itself, for code that sends through the process-wide link.
    std::shared_ptr<rdinterprocessbase::InterProcessBase> GetLink() const;

    // The text of one record line without the line end.
    static std::string Describe(const Received& received);
    // The parameter IDs of a command, ascending.
    static std::vector<uint8_t> ParameterIds(const rdhelper::BCommand& command);

    struct Link;

private:
    std::shared_ptr<Link> m_link;
};

} // namespace rdtest
