/*
 * Turns the table a handler fills in into one registration per command class and priority, each
 * carrying the weak reference the caller passed in.
 */
#include "ipc/IpcCommandHandlerBase.h"

#include "core/Logging.h"
#include "ipc/InterProcessBase.h"

namespace rdinterprocessbase {

void IpcCommandHandlerBase::RegisterForCommands(const std::weak_ptr<IIpcCommandHandler>& self,
                                                const std::shared_ptr<InterProcessBase>& link)
{
    // This strong reference lasts until the return, so the handler cannot be destroyed while it
    // fills in its table.
    const std::shared_ptr<IIpcCommandHandler> handler = self.lock();
    if (!link || !handler) {
        RD_LOG(rdhelper::LogLevel::Error, L"IpcCommandHandlerBase::RegisterForCommands: IPC was not initalized");
        return;
    }
    IpcCommandTable table;
    handler->GetCommandsToRegister(table);
    // The link that owns dispatchers (the GUI link) takes registrations; other links have none.
    auto* registrar = dynamic_cast<IIpcCommandRegistrar*>(link.get());
    if (!registrar)
        return;
    // A handler with two priorities in one class is registered twice, each time with that
    // priority's types.
    for (const auto& [commandClass, priorities] : table)
        for (const auto& [priority, types] : priorities)
            registrar->RegisterCommandHandler(commandClass, types, IpcHandlerRegistration{priority, self});
}

} // namespace rdinterprocessbase
