// The handler of a session that runs without a router: the calling side connects straight to the
// partner's LAN port, the accepting side is made by the LAN accept server.
#pragma once

#include "network/CommandHandlerRouting.h"

#include <memory>
#include <string>

namespace rdnetwork {

class CommandHandlerRoutingLan : public CommandHandlerRouting {
public:
    using CommandHandlerRouting::CommandHandlerRouting;

    // The transport session connecting to the address (host name or IP) at the LAN port, with the
    // record attached; completion gets the result. Empty when no connection can be made (offline):
    // the caller reports that as a failed connection.
    static std::shared_ptr<RemoteSession> CreateOutgoing(const std::wstring& address,
                                                         const std::shared_ptr<RDSessionInformation>& session,
                                                         ConnectCallback completion);
};

} // namespace rdnetwork
