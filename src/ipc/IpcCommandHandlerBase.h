// The base of every handler class of the GUI process: it registers the handler's table with the
// process's IPC link once the handler is under shared ownership.
#pragma once

#include "ipc/IIpcCommandHandler.h"

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace rdinterprocessbase {

class InterProcessBase;

class IpcCommandHandlerBase : public IIpcCommandHandler {
public:
    // Asks the handler for its table and registers each (class, priority) group with the link. A
    // missing link or a handler already gone is logged and registers nothing; a link that takes no
    // registrations registers nothing either.
    static void RegisterForCommands(const std::weak_ptr<IIpcCommandHandler>& self,
                                    const std::shared_ptr<InterProcessBase>& link);
};

// The deleter of the handlers MakeIpcCommandHandler makes. When the last owner lets a handler go
// while a dispatch on another thread (or on this one, further up the stack) is inside its
// HandleIpcCommand, the handler is destroyed by that dispatch once the call returns, on the
// dispatching thread; otherwise at once, on the releasing thread. It never waits.
class IpcHandlerDeleter {
public:
    IpcHandlerDeleter() = default;
    // A copy is a new deleter, for another ownership.
    IpcHandlerDeleter(const IpcHandlerDeleter&) noexcept {}
    IpcHandlerDeleter& operator=(const IpcHandlerDeleter&) = delete;

    void operator()(IIpcCommandHandler* handler) const noexcept;
    // Raised when the last owner has let go; what a dispatch reads before it calls the handler.
    bool Released() const noexcept { return m_released.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<bool> m_released{false};
};

// Makes a handler under shared ownership the dispatchers can call without touching its ownership
// count. Any handler under shared ownership can be registered; one made otherwise (make_shared, or
// an aliasing pointer) is kept alive through each call by a strong reference, which costs more.
//
// A handler made here may find, inside HandleIpcCommand, that its last owner has let it go on
// another thread meanwhile: there weak_from_this().lock() is empty and shared_from_this() throws
// std::bad_weak_ptr (the dispatch takes that as the handler being gone). The object itself stays
// valid until the call returns.
template <class T, class... Args>
std::shared_ptr<T> MakeIpcCommandHandler(Args&&... args)
{
    static_assert(std::is_base_of_v<IIpcCommandHandler, T>, "a handler derives from IIpcCommandHandler");
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), IpcHandlerDeleter{});
}

} // namespace rdinterprocessbase
