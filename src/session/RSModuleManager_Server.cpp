#include "session/RSModuleManager_Server.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "session/IModuleStateListener.h"
#include "session/IRSModuleFactory.h"
#include "session/RSModule.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdremotesupport {

namespace rsmanager {

struct Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<RSModuleManager_Server>> managers;
};

Registry& TheRegistry()
{
    // Never destroyed: sessions may end while the process exits.
    static auto* const registry = new Registry;
    return *registry;
}

} // namespace rsmanager

std::shared_ptr<RSModuleManager_Server> RSModuleManager_Server::getInstance(uint32_t sessionId)
{
    rsmanager::Registry& registry = rsmanager::TheRegistry();
    const std::lock_guard<std::mutex> lock(registry.lock);
    for (const auto& manager : registry.managers)
        if (manager->GetSessionId() == sessionId)
            return manager;
    registry.managers.push_back(std::make_shared<RSModuleManager_Server>(sessionId));
    return registry.managers.back();
}

std::shared_ptr<RSModuleManager_Server> RSModuleManager_Server::FindForSession(uint32_t sessionId)
{
    rsmanager::Registry& registry = rsmanager::TheRegistry();
    const std::lock_guard<std::mutex> lock(registry.lock);
    for (const auto& manager : registry.managers)
        if (manager->GetSessionId() == sessionId)
            return manager;
    return nullptr;
}

void RSModuleManager_Server::removeInstance(uint32_t sessionId)
{
    std::shared_ptr<RSModuleManager_Server> removed;
    {
        rsmanager::Registry& registry = rsmanager::TheRegistry();
        const std::lock_guard<std::mutex> lock(registry.lock);
        const auto found = std::find_if(registry.managers.begin(), registry.managers.end(),
                                        [&](const auto& manager) { return manager->GetSessionId() == sessionId; });
        if (found == registry.managers.end())
            return;
        removed = *found;
        registry.managers.erase(found);
    }
    // Outside the registry's lock: a stopping module's connector may look managers up.
    removed->Shutdown();
}

RSModuleManager_Server::~RSModuleManager_Server() = default;

void RSModuleManager_Server::SetSession(std::shared_ptr<CRemoteSupportSession> session)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    m_session = std::move(session);
}

std::shared_ptr<CRemoteSupportSession> RSModuleManager_Server::GetSession() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_session;
}

void RSModuleManager_Server::TryCreateModule(uint32_t moduleType, IRSModuleFactory& factory, uint32_t value1,
                                             uint32_t value2)
{
    if (GetModule(moduleType)) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"RSModuleManager_Server::TryCreateModule: Module %1% already exists.") % moduleType);
        return;
    }
    std::shared_ptr<RSModule> module = factory.CreateModule(moduleType, value1, value2, GetSession());
    if (!module)
        return;
    const std::lock_guard<std::mutex> lock(m_lock);
    m_modules.try_emplace(moduleType, Entry{std::move(module), ModuleRunState::Undefined});
}

std::shared_ptr<RSModule> RSModuleManager_Server::GetModule(uint32_t moduleType) const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_modules.find(moduleType);
    return found != m_modules.end() ? found->second.module : nullptr;
}

uint32_t RSModuleManager_Server::GetModuleRunState(uint32_t moduleType) const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_modules.find(moduleType);
    return found != m_modules.end() ? found->second.runState : ModuleRunState::Undefined;
}

void RSModuleManager_Server::SetModuleRunState(uint32_t moduleType, uint32_t runState)
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_modules.find(moduleType);
        if (found == m_modules.end() || found->second.runState == runState)
            return;
        found->second.runState = runState;
    }
    NotifyModuleStateListeners(moduleType, runState, std::nullopt);
}

bool RSModuleManager_Server::ProcessRDCommand(const rdhelper::BCommand& command)
{
    std::vector<std::shared_ptr<RSModule>> started;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& [type, entry] : m_modules)
            if (entry.runState == ModuleRunState::Started)
                started.push_back(entry.module);
    }
    for (const auto& module : started)
        if (module->ProcessRDCommand(command))
            return true;
    return false;
}

void RSModuleManager_Server::AddModuleStateListener(std::weak_ptr<IModuleStateListener> listener)
{
    const std::lock_guard<std::mutex> lock(m_listenerLock);
    m_listeners.push_back(std::move(listener));
}

void RSModuleManager_Server::NotifyModuleStateListeners(uint32_t moduleType, uint32_t runState,
                                                        std::optional<uint32_t> value)
{
    std::vector<std::shared_ptr<IModuleStateListener>> listeners;
    {
        const std::lock_guard<std::mutex> lock(m_listenerLock);
        std::erase_if(m_listeners, [](const auto& listener) { return listener.expired(); });
        for (const auto& weak : m_listeners)
            if (auto listener = weak.lock())
                listeners.push_back(std::move(listener));
    }
    // Called without the lock: a listener may look the module up or register another listener.
    for (const auto& listener : listeners)
        listener->OnModuleStateChanged(moduleType, runState, value);
}

void RSModuleManager_Server::Shutdown()
{
    std::map<uint32_t, Entry> modules;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        modules.swap(m_modules);
        m_session.reset();
    }
    for (const auto& [type, entry] : modules)
        if (entry.runState == ModuleRunState::Started)
            entry.module->OnStopped();
    const std::lock_guard<std::mutex> lock(m_listenerLock);
    m_listeners.clear();
}

} // namespace rdremotesupport
