// The service's end of one connection's handshake: it answers the process's challenge, checks the
// answer to its own, then checks the process's Control_InitIPC against its version and against
// who the kernel says the peer is. The peer's user (and, when known, its process ID) comes from
// the socket, never from the peer: a process that claims another user, another process, root or
// the service's type is refused. The owner sends what an outcome lists and builds the response.
#pragma once

#include "crypto/HashHandle.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdinterprocessbase {

class IpcServiceHandshake {
public:
    // IPCAuthStatus values.
    static constexpr int32_t AuthNotStarted = 0;
    static constexpr int32_t AuthChallengeSent = 1;
    static constexpr int32_t Authenticated = 2;
    static constexpr int32_t AuthFailed = 3;

    struct Outcome {
        std::vector<rdhelper::BCommand> send; // in order, on this connection
        bool close = false;                   // close the connection after sending
        bool accepted = false;                // a Control_InitIPC was accepted: answer it
    };

    // The peer's user ID as the kernel reports it for the socket, and its process ID when known.
    // Any local process can be refused without end: the refusals' lines go through `refusals`
    // when given, a limiter the owner shares between its connections and keeps beyond this one.
    explicit IpcServiceHandshake(uint32_t peerUid, std::optional<int32_t> peerPid = std::nullopt,
                                 rdhelper::LogRepeatLimiter* refusals = nullptr);
    ~IpcServiceHandshake();
    IpcServiceHandshake(const IpcServiceHandshake&) = delete;
    IpcServiceHandshake& operator=(const IpcServiceHandshake&) = delete;

    // Every command before authentication: anything but Control_IPCAuth fails the connection.
    Outcome ReceiveBeforeAuthentication(const rdhelper::BCommand& command);
    // A Control_InitIPC of an authenticated peer. A refusal (claims the kernel contradicts, another
    // version) fails the connection: the notice is sent, then it is closed.
    Outcome ReceiveInitIpc(const rdhelper::BCommand& command);

    // Marks a command of this peer with its sender as the connection knows it (243, the process
    // type; 242, the user), over whatever the command says, before the service acts on it or
    // forwards it.
    void StampSender(rdhelper::BCommand& command) const;

    int32_t GetAuthStatus() const { return m_authStatus; }
    bool IsAuthenticated() const { return m_authStatus == Authenticated; }
    // Of the last accepted Control_InitIPC; 0 before.
    uint32_t GetProcessType() const { return m_processType; }
    uint32_t GetProcessId() const { return m_processId; }
    // The peer's session: its user ID, from the kernel.
    uint32_t GetSessionUid() const { return m_peerUid; }

private:
    Outcome Fail(const wchar_t* line, const std::wstring& why);
    Outcome Refuse(uint32_t reason);

    const uint32_t m_peerUid;
    const std::optional<int32_t> m_peerPid;
    rdhelper::LogRepeatLimiter* const m_refusals;
    rdhelper::HashHandle m_challenge;
    int32_t m_authStatus = AuthNotStarted;
    uint32_t m_processType = 0;
    uint32_t m_processId = 0;
};

} // namespace rdinterprocessbase
