// The observer that passes changes of the user settings on to the service. Until it is built it
// observes nothing: it keeps only its weak reference to the settings and logs its creation.
#pragma once

#include <memory>

namespace rdshared {
class UserSettings;
}

namespace rdgui {

class SettingsObserver {
public:
    // Makes an observer of the settings; it never keeps them alive.
    static std::shared_ptr<SettingsObserver> Create(const std::shared_ptr<rdshared::UserSettings>& settings);

private:
    explicit SettingsObserver(std::weak_ptr<rdshared::UserSettings> settings);

    std::weak_ptr<rdshared::UserSettings> m_settings;
};

} // namespace rdgui
