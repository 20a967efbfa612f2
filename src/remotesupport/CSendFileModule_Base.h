// The send-file module (module type 16) of a remote-support session, what both directions share:
// the interface receiver it reports to, and the abort of its transfer, which runs on the module's
// own executor. Its session is its module manager's.
#pragma once

#include "remotesupport/RSModule.h"

#include <functional>
#include <memory>
#include <mutex>

namespace rdremotesupport {

class ISendFileModuleUIReceiver;
class RSModuleManager_Base;

class CSendFileModule_Base : public RSModule {
public:
    using Executor = std::function<void(std::function<void()>)>;

    // The supported features as their low and high halves.
    CSendFileModule_Base(uint32_t supportedLow, uint32_t supportedHigh, std::weak_ptr<RSModuleManager_Base> manager);

    void SetUIReceiver(std::weak_ptr<ISendFileModuleUIReceiver> receiver);
    std::shared_ptr<ISendFileModuleUIReceiver> GetUIReceiver() const;
    // Posts the abort to the module's executor and returns at once.
    void Abort();
    // The process's I/O service unless set (tests run the work at once).
    void SetExecutor(Executor executor);

protected:
    virtual void AbortInternal() = 0;

private:
    mutable std::mutex m_receiverLock;
    std::weak_ptr<ISendFileModuleUIReceiver> m_receiver;
    Executor m_executor;
};

} // namespace rdremotesupport
