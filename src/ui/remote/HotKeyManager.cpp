#include "ui/remote/HotKeyManager.h"

#include <mutex>

namespace rdgui {

namespace {

std::mutex g_serviceLock;
std::shared_ptr<HotKeyModeService> g_service;

} // namespace

void HotKeyModeService::Register(std::shared_ptr<HotKeyModeService> service)
{
    std::lock_guard lock(g_serviceLock);
    g_service = std::move(service);
}

std::shared_ptr<HotKeyModeService> HotKeyModeService::Get()
{
    std::lock_guard lock(g_serviceLock);
    return g_service;
}

std::shared_ptr<HotKeyManager> HotKeyManager::Create()
{
    std::shared_ptr<HotKeyManager> manager(new HotKeyManager());
    manager->m_service = HotKeyModeService::Get();
    return manager;
}

// A manager that goes while active gives the keyboard back.
HotKeyManager::~HotKeyManager() { TryDeactivating(); }

bool HotKeyManager::IsProcessTrusted() const { return m_service && m_service->IsProcessTrusted(); }

bool HotKeyManager::TryActivatingAndShowDialog(bool showDialog)
{
    if (m_defaultHotKeyMode)
        return true;
    if (IsProcessTrusted()) {
        m_defaultHotKeyMode = m_service->PushAllDisabled();
        return bool(m_defaultHotKeyMode);
    }
    if (showDialog && m_service)
        m_service->RequestTrustPrompt();
    return false;
}

void HotKeyManager::TryDeactivating()
{
    if (!m_defaultHotKeyMode)
        return;
    const auto token = std::move(m_defaultHotKeyMode);
    m_defaultHotKeyMode.reset();
    m_service->Pop(token);
}

} // namespace rdgui
