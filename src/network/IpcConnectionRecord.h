// What the service keeps of one local process's connection, and what the command router may ask
// of the server that keeps them. The server owns the records; the router reads them and acts on
// the server only through IIpcConnectionServer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {
class BCommand;
class CDeadlineTimer;
class CProcessConnector;
} // namespace rdhelper

namespace rdinterprocessbase {
class IpcServiceHandshake;
}

namespace rdnetwork {

struct IpcConnectionRecord {
    IpcConnectionRecord(std::shared_ptr<rdhelper::CProcessConnector> connector,
                        std::unique_ptr<rdinterprocessbase::IpcServiceHandshake> handshake, uint32_t uid);
    ~IpcConnectionRecord();
    IpcConnectionRecord(const IpcConnectionRecord&) = delete;
    IpcConnectionRecord& operator=(const IpcConnectionRecord&) = delete;

    const std::shared_ptr<rdhelper::CProcessConnector> connector;
    // Driven only by the connection's own event handling, one command at a time.
    const std::unique_ptr<rdinterprocessbase::IpcServiceHandshake> handshake;
    // The peer's user as the kernel reports it for the socket: its OS session.
    const uint32_t uid;

    // Set once, by the accepted Control_InitIPC; other threads read them (sends, the session
    // table), hence atomics. The type and the session never change afterwards.
    std::atomic<bool> established{false};
    std::atomic<uint32_t> type{0};
    std::atomic<int32_t> session{-1};
    std::atomic<uint32_t> pid{0};
    // Session control ends the process itself: its going is no loss to the sessions.
    std::atomic<bool> disconnectExpected{false};
    // Set by the process's Control_IPC_Connected: until then what is sent for its type waits, so
    // that what waited for it before reaches it first.
    std::atomic<bool> ready{false};
    // Held while what waited is delivered, so that nothing sent later overtakes it.
    std::mutex deliveryLock;

    // Under the server's lock: the Control_InitIPC_Response that waits for this connection's
    // Control_InitIPC_Continue, with the values it was accepted with.
    struct DeferredResponse {
        bool pending = false;
        int32_t session = -1;
        uint32_t pid = 0;
        uint32_t type = 0;
    } deferred;

    // Ends a connection that has authenticated but not announced itself in time.
    std::unique_ptr<rdhelper::CDeadlineTimer> initIpcLimit;
};

// The server's operations that routing a command can call for.
class IIpcConnectionServer {
public:
    virtual ~IIpcConnectionServer() = default;

    // Control_InitIPC of a record that has not announced itself: checked, answered or refused.
    // False once the connection is closed.
    virtual bool ReceiveInitIpc(const std::shared_ptr<IpcConnectionRecord>& record,
                                const rdhelper::BCommand& command) = 0;
    // Closes the connection and forgets its record; when its process was the last of its type in
    // its OS session, the others there learn that it left, for that reason (a disconnect reason).
    virtual void Close(const std::shared_ptr<rdhelper::CProcessConnector>& connector, uint32_t reason) = 0;
    // Control_IPC_Connected: the record's process is ready for what waited for it.
    virtual void FlushPendingCommands(const std::shared_ptr<IpcConnectionRecord>& record) = 0;
    // Control_InitIPC_Continue: the record's deferred Control_InitIPC_Response, if one waits.
    virtual void ContinueInitIpc(const std::shared_ptr<IpcConnectionRecord>& record) = 0;
    // As CInterProcessNetwork::SendBCommand.
    virtual bool Send(rdhelper::BCommand& command, uint32_t processTypeMask, int32_t session, bool noQueue) = 0;
    // The records of the connections at this moment.
    virtual std::vector<std::shared_ptr<IpcConnectionRecord>> Connections() const = 0;
};

} // namespace rdnetwork
