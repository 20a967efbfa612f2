// Sends a record to another client ID as a router command. This program has no routes of its
// own, so what it sends leaves through the keep-alive channel to its router. One sender is made
// for each send by the process-wide factory and deleted after it.
#pragma once

#include "core/RCmdAckMap.h"
#include "transport/CRouterCommandHandlerBase.h"

#include <chrono>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdasiolib {

class CRouterCommandHandlerSend : public CRouterCommandHandlerBase {
public:
    explicit CRouterCommandHandlerSend(SendHelper helper);
    ~CRouterCommandHandlerSend() override;

    // From this client's own ID; a callback waits for the answer up to the time-out.
    void Send(uint32_t targetId, const rdhelper::BCommand& command, rdhelper::RCmdAckMap::AckHandler callback,
              std::chrono::milliseconds timeout);

    Routes GetRoutes(uint32_t targetId) override;
    void HandleNoRoutes(const rdhelper::RouterCmdHeader& header, const Chunks& chunks,
                        const SendHelper& helper) override;
    // Delivers a locally made result to the waiting originator.
    void HandleRCmdResult(const rdhelper::RouterCmdHeader& header, uint32_t result, const SendHelper& helper) override;

    // This client's own ID, 0 without transport settings.
    static uint32_t OwnClientId();

private:
    SendHelper m_Helper;
};

class CRouterCommandHandlerSendFactory {
public:
    virtual ~CRouterCommandHandlerSendFactory() = default;

    virtual std::unique_ptr<CRouterCommandHandlerSend> Create(std::shared_ptr<CRouterCommandHandlerSendHelper> helper);

    // Makes a new process-wide factory in place of the one before.
    static void Install();
    // The installed factory, or none before Install.
    static std::shared_ptr<CRouterCommandHandlerSendFactory> Get();
    static void SetInstance(std::shared_ptr<CRouterCommandHandlerSendFactory> factory);
};

} // namespace rdasiolib
