// The process-command handler of a routed session's transport session: it connects the session's
// record to a router as the active or the passive side, hands the session's commands to the
// record's command receiver, takes the partner's identification and starts the encryption
// negotiation.
#pragma once

#include "transport/IProcessCommandHandler.h"

#include <memory>

namespace rdnetwork {

class RDSessionInformation;

class CommandHandlerRouting : public rdasiolib::IProcessCommandHandler {
public:
    explicit CommandHandlerRouting(rdasiolib::RemoteSession& session);
    ~CommandHandlerRouting() override;

protected:
    std::shared_ptr<RDSessionInformation> m_SessionInformation;
    bool m_Active = false;
};

// The handler of a connection accepted on the LAN port.
std::unique_ptr<rdasiolib::IProcessCommandHandler> MakeLanCommandHandler(rdasiolib::RemoteSession& session);

} // namespace rdnetwork
