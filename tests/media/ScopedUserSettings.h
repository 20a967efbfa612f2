// Installs a fresh user settings object as the process's one for a test, so that code reading a
// setting sees the registered defaults and the values the test sets.
#pragma once

#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <memory>

namespace rdtest {

class ScopedUserSettings {
public:
    ScopedUserSettings() { rdshared::UserSettingsInstance.Set(settings); }
    ~ScopedUserSettings() { rdshared::UserSettingsInstance.Reset(); }
    ScopedUserSettings(const ScopedUserSettings&) = delete;
    ScopedUserSettings& operator=(const ScopedUserSettings&) = delete;

    template <class T>
    void Set(const wchar_t* key, T value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    }

    const std::shared_ptr<TestUserSettings> settings = std::make_shared<TestUserSettings>();
};

} // namespace rdtest
