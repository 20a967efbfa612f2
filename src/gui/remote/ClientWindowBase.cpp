#include "gui/remote/ClientWindowBase.h"

#include "gui/remote/ClientTabBase.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

namespace rdgui {
namespace {

struct WindowRegistry {
    std::mutex mutex;
    std::vector<std::weak_ptr<ClientWindowBase>> windows;
    ClientWindowBase::PlatformFactory factory;
};

WindowRegistry& Registry()
{
    static WindowRegistry registry;
    return registry;
}

bool ClientTabsSetting()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(rdshared::UserSettingsKeys::ClientTabs);
}

} // namespace

void ClientWindowBase::SetPlatformFactory(PlatformFactory factory)
{
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    registry.factory = std::move(factory);
}

std::shared_ptr<ClientWindowBase> ClientWindowBase::Create()
{
    auto& registry = Registry();
    PlatformFactory factory;
    {
        std::lock_guard lock(registry.mutex);
        factory = registry.factory;
    }
    // Outside the lock: the platform window may list the windows while it is made.
    auto window = factory ? factory() : nullptr;
    if (!window)
        return nullptr;
    std::lock_guard lock(registry.mutex);
    // Windows that went without unregistering leave no entries behind.
    std::erase_if(registry.windows, [](const auto& weak) { return weak.expired(); });
    registry.windows.push_back(window);
    return window;
}

std::vector<std::shared_ptr<ClientWindowBase>> ClientWindowBase::GetAllWindows()
{
    auto& registry = Registry();
    std::vector<std::shared_ptr<ClientWindowBase>> windows;
    std::lock_guard lock(registry.mutex);
    windows.reserve(registry.windows.size());
    for (const auto& weak : registry.windows)
        if (auto window = weak.lock())
            windows.push_back(std::move(window));
    return windows;
}

std::shared_ptr<ClientWindowBase> ClientWindowBase::FindWindowForNewTab()
{
    if (!ClientTabsSetting())
        return nullptr;
    const auto windows = GetAllWindows();
    for (const auto& window : windows)
        if (window->IsPreferredForNewTabs())
            return window;
    if (!windows.empty() && windows.back()->IsTabMode())
        return windows.back();
    return nullptr;
}

void ClientWindowBase::SyncTabMode()
{
    const bool tabs = ClientTabsSetting();
    for (const auto& window : GetAllWindows()) {
        if (window->IsTabMode() == tabs)
            continue;
        const auto windowTabs = window->GetTabs();
        if (!windowTabs.empty() && windowTabs.front()->GetTabType() != kTabMeeting)
            window->ToggleTabMode();
    }
}

void ClientWindowBase::Unregister(const std::shared_ptr<ClientWindowBase>& window)
{
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    auto& windows = registry.windows;
    std::erase_if(windows, [&window](const auto& weak) {
        const auto entry = weak.lock();
        return !entry || (window && entry == window);
    });
}

std::size_t ClientWindowBase::GetRegistrySize()
{
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    return registry.windows.size();
}

ClientWindowBase::~ClientWindowBase() = default;

ClientWindowBase& ClientWindowBase::ToggleTabMode()
{
    m_tabMode.store(!m_tabMode.load());
    return *this;
}

std::size_t ClientWindowBase::GetTabCount() const
{
    std::lock_guard lock(m_tabsMutex);
    return m_tabs.size();
}

std::vector<ClientWindowBase::TabPtr> ClientWindowBase::GetTabs() const
{
    std::lock_guard lock(m_tabsMutex);
    return m_tabs;
}

} // namespace rdgui
