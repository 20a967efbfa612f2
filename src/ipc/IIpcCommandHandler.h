// What an object of the GUI process implements to receive IPC commands by (command class,
// command type), the table in which it names them, and the registration the dispatchers keep of
// it. The GUI link sorts received commands by class and hands them to one dispatcher per class.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace rdhelper {
class BCommand;
}

namespace rdinterprocessbase {

// Command class -> priority -> command types.
using IpcCommandTable = std::map<uint8_t, std::map<int32_t, std::set<uint8_t>>>;

class IIpcCommandHandler {
public:
    IIpcCommandHandler() = default;
    virtual ~IIpcCommandHandler() = default;
    IIpcCommandHandler(const IIpcCommandHandler&) = delete;
    IIpcCommandHandler& operator=(const IIpcCommandHandler&) = delete;

    // True consumes the command: handlers of later priority groups do not see it.
    virtual bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) = 0;
    virtual void GetCommandsToRegister(IpcCommandTable& table) = 0;
};

// A dispatcher keeps only a weak reference: the handler's owners keep it alive.
struct IpcHandlerRegistration {
    int32_t priority = 0;  // smaller is served first
    std::weak_ptr<IIpcCommandHandler> handler;
};

// Smaller priority first; within one priority any fixed order of the handlers' ownership.
struct IpcHandlerRegistrationOrder {
    bool operator()(const IpcHandlerRegistration& a, const IpcHandlerRegistration& b) const
    {
        if (a.priority != b.priority)
            return a.priority < b.priority;
        return a.handler.owner_before(b.handler);
    }
};

using IpcHandlerSet = std::set<IpcHandlerRegistration, IpcHandlerRegistrationOrder>;

// The IPC link's registration entry: the GUI link finds the dispatcher of the class and registers
// there; a class without a dispatcher is ignored.
class IIpcCommandRegistrar {
public:
    virtual ~IIpcCommandRegistrar() = default;
    virtual void RegisterCommandHandler(uint8_t commandClass, const std::set<uint8_t>& commandTypes,
                                        const IpcHandlerRegistration& registration) = 0;
};

} // namespace rdinterprocessbase
