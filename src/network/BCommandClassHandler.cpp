#include "network/BCommandClassHandler.h"

namespace rdnetwork {

void BCommandClassHandler::ProcessBCommand(rdhelper::BCommand& command)
{
    NotifySignal(command);
    if (FilterSignal(command))
        return;
    HandleBCommandInternal(command);
    AfterSignal(command);
}

} // namespace rdnetwork
