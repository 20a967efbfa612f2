// Passes real changes of six user settings on to where they take effect outside the GUI's own
// objects: the service (usage values), the account servers (the online state), the session
// password and the open remote-control windows. Start-up makes one over the GUI's user settings;
// the values in force at start reach the service with the property announcement.
#pragma once

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdhelper {
class ISettings;
}

namespace rdgui {

class SettingsObserver {
public:
    // The service's value of the presentation's autostart; the others share the announcement's
    // numbers.
    static constexpr uint32_t kValuePresAutostart = 114;

    // Makes an observer of the settings, which it never keeps alive, and connects it.
    static std::shared_ptr<SettingsObserver> Create(const std::shared_ptr<rdhelper::ISettings>& settings);
    // Disconnects every slot.
    ~SettingsObserver();
    SettingsObserver(const SettingsObserver&) = delete;
    SettingsObserver& operator=(const SettingsObserver&) = delete;

    // One slot per observed setting; each holds the observer weakly and does nothing once it is gone.
    void Connect(const std::weak_ptr<SettingsObserver>& self);

    // Each is called with the key and the value before the change, on the thread that changed
    // it, and acts only when the current value differs from that.
    void OnOnlineStateSettingChanged(const std::wstring& key, bool previous);
    void OnPasswordStrengthChanged(const std::wstring& key, int32_t previous);
    // Arranges the windows on the main thread.
    void OnClientTabsChanged(const std::wstring& key, bool previous);
    void OnPresentationAutostartChanged(const std::wstring& key, bool previous);
    void OnAdminRightsChanged(const std::wstring& key, bool previous);

private:
    explicit SettingsObserver(std::weak_ptr<rdhelper::ISettings> settings);

    // The settings while they exist, when the key's value now differs from `previous`.
    std::shared_ptr<rdhelper::ISettings> ChangedBool(const std::wstring& key, bool previous, bool& current) const;

    std::vector<boost::signals2::connection> m_connections;
    std::weak_ptr<rdhelper::ISettings> m_settings;
};

} // namespace rdgui
