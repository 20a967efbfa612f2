#include "transport/CarrierDeactivationState.h"

#include "core/CCommand.h"
#include "transport/TcpCarrierBase.h"

#include <vector>

namespace rdasiolib {

void TcpCarrierDeactivationState::DiscloseStateToCarrier(const std::shared_ptr<Carrier>& carrier)
{
    const std::shared_ptr<TcpCarrierBase> old = m_Carrier.lock();
    if (!old || !carrier)
        return;
    std::vector<rdhelper::CCommand> commands;
    TcpCarrierBase::CompletionHandlers ackHandlers;
    TcpCarrierBase::CompletionHandlers handlers;
    old->ExtractSendQueue(commands, ackHandlers, handlers);
    // One send each: the new carrier's gate then answers every command's own handlers, so a
    // refused command never reports success with the ones queued before it.
    for (std::size_t i = 0; i < commands.size(); ++i)
        carrier->SendCmd(std::make_shared<const rdhelper::CCommand>(std::move(commands[i])), std::move(handlers[i]),
                         std::move(ackHandlers[i]));
}

} // namespace rdasiolib
