/*
 * Settles which configuration id applies and hands it to the base class's update along with the
 * process's client settings. An id from the caller comes first, then the initial id, then the one
 * already present; with none of them no update runs. The start-up function sets the proxies on the
 * shared instance before it starts the update, which waits for them for a limited time.
 */
#include "gui/shell/CustomConfigurationUpdaterGUI.h"

#include "core/Logging.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "gui/customizable/CustomConfigurationPaths.h"
#include "network/NetworkSingletons.h"
#include "session/ClientSettings.h"

#include <boost/format.hpp>

#include <mutex>

namespace rdgui {

namespace {

constexpr bool kPlatformFlag = false;

} // namespace

const std::vector<std::wstring>& CustomConfigurationUpdaterGUI::ModuleNames()
{
    static const std::vector<std::wstring> names{rdcustomizable::kOrvatineModuleName};
    return names;
}

CustomConfigurationUpdaterGUI* CustomConfigurationUpdaterGUI::GetInstance()
{
    // Held by a shared_ptr because shared_from_this works only on an object that one owns; callers
    // get a plain pointer and must not delete it.
    static std::shared_ptr<CustomConfigurationUpdaterGUI> instance;
    static std::once_flag made;
    std::call_once(made, [] { instance = std::make_shared<CustomConfigurationUpdaterGUI>(); });
    return instance.get();
}

// ModuleNames is static, so it can be called before the base class is constructed.
CustomConfigurationUpdaterGUI::CustomConfigurationUpdaterGUI() : CustomConfigurationUpdater(ModuleNames(), kPlatformFlag) {}

CustomConfigurationUpdaterGUI::CustomConfigurationUpdaterGUI(
    std::shared_ptr<rdcustomizable::ICustomConfigurationUpdaterImpl> platform)
    : CustomConfigurationUpdater(ModuleNames(), kPlatformFlag, std::move(platform))
{
}

CustomConfigurationUpdaterGUI::~CustomConfigurationUpdaterGUI() = default;

bool CustomConfigurationUpdaterGUI::UpdateConfigurationIfRequired(const std::wstring& givenId)
{
    std::wstring id = givenId;
    if (id.empty()) {
        id = GetInitialConfigurationId();
        if (!id.empty())
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"CustomConfigurationUpdaterGUI::UpdateConfigurationIfRequired initial id: %1%") % id);
    }
    if (id.empty()) {
        id = ReadInitialConfigurationId();
        if (!id.empty())
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"CustomConfigurationUpdaterGUI::UpdateConfigurationIfRequired existing id: %1%") % id);
    }
    if (id.empty())
        return false;
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"CustomConfigurationUpdaterGUI::UpdateConfigurationIfRequired %1%") % id);
    // The local shared_ptr keeps the settings alive while the base class works with the plain
    // pointer.
    const std::shared_ptr<rdclientbase::ClientSettings> settings = rdnetwork::ClientSettingsInstance.Get();
    return CustomConfigurationUpdater::UpdateConfigurationIfRequired(settings.get(), id, kProxyWaitSeconds);
}

void UpdateCustomConfigurationAtStartup()
{
    CustomConfigurationUpdaterGUI::GetInstance()->SetProxies({}, true);
    // A missing id becomes an empty one, which sends UpdateConfigurationIfRequired through its own
    // two lookups.
    const std::wstring id =
        rdcustomizable::CustomConfigurationId(rdcustomizable::ApplicationBundle::Main()).value_or(std::wstring());
    CustomConfigurationUpdaterGUI::GetInstance()->UpdateConfigurationIfRequired(id);
}

} // namespace rdgui
