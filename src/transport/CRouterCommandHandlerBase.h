// The routing step shared by every router command handler: a router command for a reserved
// server ID goes to the keep-alive channel; otherwise it goes on, unchanged, over the routes
// that take router commands, unwrapped to hops that are the destination itself, or to the
// handler's no-route handling. Derived handlers supply the routes and what happens without one.
#pragma once

#include "core/CCommandType.h"
#include "core/LogRepeatLimiter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace rdhelper {
class CCommand;
class RouterCmd;
struct RouterCmdHeader;
} // namespace rdhelper

namespace rdasiolib {

class RemoteSession;

// Handed along by the sending side; the handlers only store and pass it, and it may be empty.
class CRouterCommandHandlerSendHelper {
public:
    virtual ~CRouterCommandHandlerSendHelper() = default;
};

struct RouterCmdRoute {
    // The hop's capability flag for router commands.
    static constexpr uint32_t kHopFlagRouterCommands = 1u << 16;

    uint32_t destinationId = 0;
    uint64_t hopSessionId = 0;
    uint32_t hopClientId = 0;
    uint32_t hopFlags = 0;
    std::weak_ptr<RemoteSession> sender;
};

class CRouterCommandHandlerBase {
public:
    using Chunks = std::vector<rdhelper::CCommand>;
    using Routes = std::vector<RouterCmdRoute>;
    using SendHelper = std::shared_ptr<CRouterCommandHandlerSendHelper>;

    // Results of unwrapped delivery.
    static constexpr uint32_t kResultNotHandled = 6;
    static constexpr uint32_t kResultUnwrapped = 7;
    // The carrier selector of the session's active carrier.
    static constexpr uint32_t kActiveCarrier = 1003;

    CRouterCommandHandlerBase();
    virtual ~CRouterCommandHandlerBase();
    CRouterCommandHandlerBase(const CRouterCommandHandlerBase&) = delete;
    CRouterCommandHandlerBase& operator=(const CRouterCommandHandlerBase&) = delete;

    // The chunks of one router command (or one chunk of it) towards targetId.
    virtual void SendRCmd(uint32_t targetId, const Chunks& chunks, const SendHelper& helper);
    // Hands router commands for the server IDs to the keep-alive channel; false for any other.
    virtual bool SendToReservedTarget(const rdhelper::RouterCmdHeader& header, const Chunks& chunks,
                                      const SendHelper& helper);
    virtual Routes GetRoutes(uint32_t targetId) = 0;
    virtual void SortRoutes(uint32_t targetId, Routes& routes);
    virtual void HandleNoRoutes(const rdhelper::RouterCmdHeader& header, const Chunks& chunks,
                                const SendHelper& helper) = 0;
    virtual void ForwardRouterCmd(const Chunks& chunks, const RouterCmdRoute& route,
                                  const rdhelper::RouterCmdHeader& header);
    virtual void ForwardCCommand(const rdhelper::CCommand& command, const RouterCmdRoute& route);
    virtual void ForwardCCommands(const Chunks& commands, const RouterCmdRoute& route);
    virtual void HandleRCmdResult(const rdhelper::RouterCmdHeader& header, uint32_t result,
                                  const SendHelper& helper) = 0;
    virtual bool IsDirectRoute(const RouterCmdRoute& route);

    static bool IsReservedTarget(uint32_t targetId);
    // Router commands with transport commands are kept for a resend after a reconnect.
    static bool ResendAfterReconnect(uint16_t contentKind);
    // The keep-alive channel, when one is installed; false when the chunks could not be handed on.
    static bool SendToKeepAliveChannel(const Chunks& chunks, bool resendAfterReconnect);

protected:
    rdhelper::RouterCmd& Reassembly() { return *m_Reassembly; }
    // The lines a peer can cause once per router command go through this; a handler that serves
    // a session gives that session's.
    virtual rdhelper::LogRepeatLimiter& GetLogLimiter() { return m_LogLimiter; }

private:
    // Delivers the command to the direct routes without its router wrapping: the result to report,
    // or none while the command is incomplete or its chunks were refused.
    std::optional<uint32_t> Unwrap(const rdhelper::RouterCmdHeader& header, const Chunks& chunks, const Routes& direct);

    std::unique_ptr<rdhelper::RouterCmd> m_Reassembly;
    rdhelper::LogRepeatLimiter m_LogLimiter{[] { return std::wstring(L"CRouterCommandHandlerBase"); }};
};

} // namespace rdasiolib
