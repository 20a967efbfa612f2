// The send-file module (module type 16) of a remote-support session, what both directions share:
// its session, the interface receiver it reports to, and the abort of its transfer, which runs on
// the module's own executor.
#pragma once

#include "remotesupport/RSModule.h"

#include <functional>
#include <memory>
#include <mutex>

namespace rdremotesupport {

class CRemoteSupportSession;
class ISendFileModuleUIReceiver;

class CSendFileModule_Base : public RSModule {
public:
    using Executor = std::function<void(std::function<void()>)>;

    CSendFileModule_Base(uint32_t value1, uint32_t value2, std::weak_ptr<CRemoteSupportSession> session);

    uint32_t GetValue1() const { return m_value1; }
    uint32_t GetValue2() const { return m_value2; }
    std::shared_ptr<CRemoteSupportSession> GetSession() const { return m_session.lock(); }

    void SetUIReceiver(std::weak_ptr<ISendFileModuleUIReceiver> receiver);
    std::shared_ptr<ISendFileModuleUIReceiver> GetUIReceiver() const;
    // Posts the abort to the module's executor and returns at once.
    void Abort();
    // The process's I/O service unless set (tests run the work at once).
    void SetExecutor(Executor executor);

protected:
    virtual void AbortInternal() = 0;

private:
    const uint32_t m_value1;
    const uint32_t m_value2;
    const std::weak_ptr<CRemoteSupportSession> m_session;
    mutable std::mutex m_receiverLock;
    std::weak_ptr<ISendFileModuleUIReceiver> m_receiver;
    Executor m_executor;
};

} // namespace rdremotesupport
