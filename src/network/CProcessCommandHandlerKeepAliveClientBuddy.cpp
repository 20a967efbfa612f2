#include "network/CProcessCommandHandlerKeepAliveClient.h"

#include "core/BCommand.h"
#include "core/CCommand.h"

namespace rdnetwork {

void CProcessCommandHandlerKeepAliveClient::ProcessBuddyCommand(const CCommand&, int) {}

bool CProcessCommandHandlerKeepAliveClient::HandleLogfileRequest(const rdhelper::BCommand&) { return false; }

} // namespace rdnetwork
