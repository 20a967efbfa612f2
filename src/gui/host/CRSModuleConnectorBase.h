// The interface's watch on one module of a remote-support session: it registers with the
// session's module manager for run-state changes and looks the module up when it runs. The
// send-file connector derives from it.
#pragma once

#include "core/Logging.h"
#include "remotesupport/IModuleStateListener.h"
#include "remotesupport/RSModuleManager_Server.h"

#include <boost/format.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdgui {

template <uint32_t ModuleType, class Module>
class CRSModuleConnectorBase : public rdremotesupport::IModuleStateListener {
public:
    // Only the receiving side has a module manager to ask.
    static constexpr int32_t kSideReceiving = 1;

    CRSModuleConnectorBase(uint32_t sessionId, bool registerListener, int32_t side)
        : m_sessionId(sessionId), m_register(registerListener), m_side(side)
    {
    }
    ~CRSModuleConnectorBase() override = default;

    uint32_t GetSessionId() const { return m_sessionId; }

    void OnModuleStateChanged(uint32_t moduleType, uint32_t runState, std::optional<uint32_t> value) override
    {
        if (moduleType == ModuleType)
            HandleModuleState(runState, value);
    }

    void RegisterModuleStateListener(const std::weak_ptr<rdremotesupport::IModuleStateListener>& listener)
    {
        if (!m_register)
            return;
        if (const auto manager = GetModuleManager())
            manager->AddModuleStateListener(listener);
        else
            RD_LOG(rdhelper::LogLevel::Error,
                   L"CRSModuleConnectorBase::RegisterModuleStateListener: pointer to module manager is null");
    }

    std::shared_ptr<rdremotesupport::RSModuleManager_Server> GetModuleManager() const
    {
        if (m_side != kSideReceiving)
            return nullptr;
        return rdremotesupport::RSModuleManager_Server::FindForSession(m_sessionId);
    }

    std::shared_ptr<Module> GetModuleObject() const
    {
        const auto manager = GetModuleManager();
        if (!manager) {
            RD_LOG(rdhelper::LogLevel::Error,
                   L"CRSModuleConnectorBase::GetModuleObject: call to getInstance() returned NULL");
            return nullptr;
        }
        auto module = std::dynamic_pointer_cast<Module>(manager->GetModule(ModuleType));
        if (!module)
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(
                       L"CRSModuleConnectorBase::GetModuleObject: Module is not available (Module-Type = %1%)") %
                       ModuleType);
        return module;
    }

protected:
    virtual void HandleModuleState(uint32_t, std::optional<uint32_t>) {}

private:
    const uint32_t m_sessionId;
    const bool m_register;
    const int32_t m_side;
    std::mutex m_lock;
    std::condition_variable m_condition;
    std::wstring m_text;
};

} // namespace rdgui
