#include "network/BCommandClassHandler.h"

namespace rdnetwork {

void BCommandClassHandler::ProcessBCommand(rdhelper::BCommand& command)
{
    if (NotifySignal.MayHaveSlots())
        NotifySignal(command);
    if (FilterSignal.MayHaveSlots() && FilterSignal(command))
        return;
    HandleBCommandInternal(command);
    if (AfterSignal.MayHaveSlots())
        AfterSignal(command);
}

} // namespace rdnetwork
