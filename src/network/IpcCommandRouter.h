// Carries out or passes on each command that an authenticated local process sends to the
// service: Control_InitIPC first (the server checks and answers it), then the relay to the
// sender's OS session that parameter 253 asks for, then what the service itself does with it.
// The server owns the router and calls it on the connection's event thread, one command at a time.
#pragma once

#include "core/LogRepeatLimiter.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
class CProcessConnector;
} // namespace rdhelper

namespace rdnetwork {

class BlockInformationStore;
class IIpcConnectionServer;
class RDRouterClockSubscriptions;
class SecureNetworkIPCAdapter;
struct IpcConnectionRecord;

class IpcCommandRouter {
public:
    IpcCommandRouter(IIpcConnectionServer& server, RDRouterClockSubscriptions& routerTime);
    ~IpcCommandRouter();
    IpcCommandRouter(const IpcCommandRouter&) = delete;
    IpcCommandRouter& operator=(const IpcCommandRouter&) = delete;

    // One command of an authenticated connection. False once the connection is closed: the
    // rest of what it sent is not to be read.
    bool Route(const std::shared_ptr<IpcConnectionRecord>& record, rdhelper::BCommand& command);
    // The connection has gone: what the router keeps for it goes too.
    void ConnectionEnded(const std::shared_ptr<rdhelper::CProcessConnector>& connector);

private:
    void ToSession(const IpcConnectionRecord& record, const rdhelper::BCommand& command);
    void ToPartner(const IpcConnectionRecord& record, rdhelper::BCommand& command);

    IIpcConnectionServer& m_Server;
    RDRouterClockSubscriptions& m_RouterTime;
    // The logins' block records; they live as long as the server does.
    const std::unique_ptr<BlockInformationStore> m_BlockInformation;
    // The GUI processes' encrypted command channel.
    const std::shared_ptr<SecureNetworkIPCAdapter> m_SecureChannel;
    rdhelper::LogRepeatLimiter m_DropLog;
};

} // namespace rdnetwork
