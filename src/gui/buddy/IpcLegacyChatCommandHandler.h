// Takes the legacy chat commands (account class, type 31) that the service relays over the IPC
// link. On the link's thread it only checks the kind and the origin and posts the command to the
// main thread, where its signal hands it to the chat receiver. The chat processor makes and keeps it.
#pragma once

#include "gui/shell/WaitingBacklog.h"
#include "ipc/IpcCommandHandlerBase.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
}
namespace rdinterprocessbase {
class InterProcessBase;
}
namespace rdclientbase {
class IDispatcher;
}
namespace rdgui {
class InterProcessGUI;
}

namespace ChatLogic {

class ReceiveLegacyChatCommands;

class IpcLegacyChatCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase,
                                    public std::enable_shared_from_this<IpcLegacyChatCommandHandler> {
public:
    // Served ahead of the contacts list, which registers the same type for the server's own
    // messages (other kinds): what this handler does not take goes on to the list.
    static constexpr int32_t kPriority = 3;
    static constexpr uint8_t kCommandType = 31;
    // What may wait for the main thread: beyond either bound a command is dropped and counted,
    // so that a flood from the servers cannot pile up while the main thread is busy.
    static constexpr uint32_t kMaxWaitingCommands = 4096;
    static constexpr uint64_t kMaxWaitingBytes = 64ull << 20;

    // Whether a command came from the service over the verified link, not from a local process
    // the service relays for.
    using SenderCheck = std::function<bool(const rdhelper::BCommand& command)>;
    using CommandSignal = boost::signals2::signal<void(const rdhelper::BCommand&)>;

    // A handler registered with the process's link, trusting the link for the origin, its signal
    // connected to the receiver (a receiver that is gone is not called).
    static std::shared_ptr<IpcLegacyChatCommandHandler> Create(const std::weak_ptr<ReceiveLegacyChatCommands>& receiver,
                                                               const std::shared_ptr<rdgui::InterProcessGUI>& link,
                                                               const std::weak_ptr<rdclientbase::IDispatcher>& dispatcher);
    // The same on a link of another kind, with the origin check given.
    static std::shared_ptr<IpcLegacyChatCommandHandler>
    Create(const std::weak_ptr<ReceiveLegacyChatCommands>& receiver,
           const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link, SenderCheck fromService,
           const std::weak_ptr<rdclientbase::IDispatcher>& dispatcher);

    IpcLegacyChatCommandHandler(std::weak_ptr<ReceiveLegacyChatCommands> receiver,
                                std::weak_ptr<rdclientbase::IDispatcher> dispatcher, SenderCheck fromService);
    ~IpcLegacyChatCommandHandler() override;

    // On the link's thread. True when the command was taken: a chat kind (1, 2, 3, 4, 7) posted
    // to the main thread, or one of those from another local process, dropped and counted.
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    // Emitted on the main thread with each posted command.
    CommandSignal& Signal() { return m_signal; }
    uint64_t GetDroppedCount() const { return m_dropped.load(); }
    uint64_t GetOverflowCount() const { return m_waiting.Overflows(); }

private:
    CommandSignal m_signal;
    boost::signals2::scoped_connection m_receiverConnection;
    const std::weak_ptr<ReceiveLegacyChatCommands> m_receiver;
    const std::weak_ptr<rdclientbase::IDispatcher> m_dispatcher;
    const SenderCheck m_fromService;
    std::atomic<uint64_t> m_dropped{0};
    rdgui::WaitingBacklog m_waiting{{kMaxWaitingBytes, kMaxWaitingCommands}};
};

} // namespace ChatLogic
