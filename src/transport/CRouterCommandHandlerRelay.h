// The router command handler a session's command handler owns: it puts the pieces of received
// router commands together, makes the acknowledgement the sender asked for, and hands what it
// carried back to the command handler as transport commands or as a record. Relaying to other
// clients belongs to the handlers of the keep-alive transport, which derive from this one and
// install their factory at start-up.
#pragma once

#include "core/CCommandType.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class CCommand;
class RouterCmd;
} // namespace rdhelper

namespace rdasiolib {

class IProcessCommandHandler;

class CRouterCommandHandlerRelay {
public:
    explicit CRouterCommandHandlerRelay(IProcessCommandHandler& handler);
    virtual ~CRouterCommandHandlerRelay();
    CRouterCommandHandlerRelay(const CRouterCommandHandlerRelay&) = delete;
    CRouterCommandHandlerRelay& operator=(const CRouterCommandHandlerRelay&) = delete;

    // A CMD_ROUTERCMD of at least the header's size; `data` is its payload. Calls the handler
    // back before it returns.
    virtual void ReceivedRouterCmd(const rdhelper::CCommand& command, rdhelper::CarrierType carrier,
                                   const uint8_t* data);

protected:
    IProcessCommandHandler& m_Handler;

private:
    std::unique_ptr<rdhelper::RouterCmd> m_Pieces;
};

// The process-wide maker of router command handlers; a plain one serves until another is installed.
class CRouterCommandHandlerRelayFactory {
public:
    virtual ~CRouterCommandHandlerRelayFactory() = default;

    virtual std::unique_ptr<CRouterCommandHandlerRelay> Create(IProcessCommandHandler& handler);

    static std::shared_ptr<CRouterCommandHandlerRelayFactory> GetInstance();
    // An empty factory puts the plain one back.
    static void SetInstance(std::shared_ptr<CRouterCommandHandlerRelayFactory> factory);
};

} // namespace rdasiolib
