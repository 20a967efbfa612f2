// What the controlling side's session-command handler hands each of its commands to: one
// operation per session-control type it takes from the service.
#pragma once

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class IIpcClientCommandHandlerImpl {
public:
    virtual ~IIpcClientCommandHandlerImpl() = default;

    virtual void HandleSessionEnd(const rdhelper::BCommand& command) = 0;
    virtual void HandleFullSynchronisationStarted(const rdhelper::BCommand& command) = 0;
    virtual void HandlePartnerReconnecting(const rdhelper::BCommand& command) = 0;
    virtual void SessionChangeMode(const rdhelper::BCommand& command) = 0;
    virtual void HandleConnectionIncoming(const rdhelper::BCommand& command) = 0;
};

} // namespace rdgui
