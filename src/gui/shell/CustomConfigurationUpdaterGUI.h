// The GUI process's configuration updater: accepts the one module of the customised quick-support
// edition, lives once per process, finds the configuration id when the caller has none, and runs
// the update with the process's client settings. The application delegate runs it early in its
// launch, before anything is shown; the holders of the customised properties read the result.
#pragma once

#include "gui/customizable/CustomConfigurationUpdater.h"

#include <memory>
#include <string>
#include <vector>

namespace rdgui {

class CustomConfigurationUpdaterGUI : public rdcustomizable::CustomConfigurationUpdater,
                                      public std::enable_shared_from_this<CustomConfigurationUpdaterGUI> {
public:
    // How long the first revision request waits for the proxies.
    static constexpr int32_t kProxyWaitSeconds = 15;

    // The process's instance, made on the first call.
    static CustomConfigurationUpdaterGUI* GetInstance();
    // The module names the GUI's configurations must name: "Orvatine" alone.
    static const std::vector<std::wstring>& ModuleNames();

    // With the system's platform side, or (tests) the one given.
    CustomConfigurationUpdaterGUI();
    explicit CustomConfigurationUpdaterGUI(std::shared_ptr<rdcustomizable::ICustomConfigurationUpdaterImpl> platform);
    ~CustomConfigurationUpdaterGUI() override;

    using CustomConfigurationUpdater::UpdateConfigurationIfRequired;
    // False at once when no id is given or found: nothing is customised.
    bool UpdateConfigurationIfRequired(const std::wstring& id);
};

// The start-up's step: the direct connection as the only proxy, then the update for the id of
// the installed program (none when it carries none).
void UpdateCustomConfigurationAtStartup();

} // namespace rdgui
