#include "network/CommandHandlerRouting.h"

#include "network/RDSessionInformation.h"

namespace rdnetwork {

CommandHandlerRouting::CommandHandlerRouting(rdasiolib::RemoteSession& session) : IProcessCommandHandler(session) {}

CommandHandlerRouting::~CommandHandlerRouting() = default;

std::unique_ptr<rdasiolib::IProcessCommandHandler> MakeLanCommandHandler(rdasiolib::RemoteSession& session)
{
    return std::make_unique<CommandHandlerRouting>(session);
}

} // namespace rdnetwork
