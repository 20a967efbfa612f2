#include "gui/host/AutoRecordingSettings.h"

#include "core/Logging.h"
#include "core/ModuleType.h"
#include "settings/StorageInterface.h"
#include "settings/StoragePlist.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace rdgui::AutoRecordingSettings {

namespace {

constexpr int32_t kMachineWideDomain = 1;
constexpr const wchar_t* kNotSetText =
    L"AutoRecordingSettings::RemoteControl::IsEnabledForIncoming: Storage-Key for auto recording is not set";

std::mutex& FactoryLock()
{
    static std::mutex lock;
    return lock;
}

RemoteControl::StorageFactory& Factory()
{
    static RemoteControl::StorageFactory factory;
    return factory;
}

std::shared_ptr<rdhelper::StorageInterface> CreateSystemWideStorageInterface()
{
    RemoteControl::StorageFactory factory;
    {
        std::lock_guard lock(FactoryLock());
        factory = Factory();
    }
    return factory ? factory() : rdhelper::CreatePlistStorage(kMachineWideDomain);
}

} // namespace

namespace RemoteControl {

void SetStorageFactoryForTesting(StorageFactory factory)
{
    std::lock_guard lock(FactoryLock());
    Factory() = std::move(factory);
}

bool IsEnabledForIncoming(bool& confirmationRequired, std::wstring& storagePath)
{
    confirmationRequired = false;
    storagePath.clear();
    if (rdhelper::IsNoInstallationModule()) {
        RD_LOG(rdhelper::LogLevel::Verbose, L"AutoRecordingSettings::RemoteControl::IsEnabledForIncoming: Rondelmark not installed, auto "
                        L"recording is disabled");
        return false;
    }

    bool enabled = false;
    try {
        const std::shared_ptr<rdhelper::StorageInterface> storage = CreateSystemWideStorageInterface();
        if (!storage) {
            RD_LOG(rdhelper::LogLevel::Error, L"AutoRecordingSettings::RemoteControl::IsEnabledForIncoming: "
                          L"CreateSystemWideStorageInterface returned no StorageInterface");
            return false;
        }
        // The preference storage's reads need no end of access; only the start re-reads the domain.
        storage->BeginLoad();
        const std::optional<int32_t> value = storage->ReadInt(kEnabledKey);
        if (!value) {
            RD_LOG(rdhelper::LogLevel::Error, kNotSetText);
        } else {
            enabled = *value != 0;
            const std::optional<std::wstring> path = storage->ReadString(kStoragePathKey);
            if (!path) {
                RD_LOG(rdhelper::LogLevel::Error, kNotSetText);
            } else {
                storagePath = *path;
                const std::optional<int32_t> confirm = storage->ReadInt(kConfirmKey);
                if (!confirm)
                    RD_LOG(rdhelper::LogLevel::Error, kNotSetText);
                else
                    confirmationRequired = *confirm != 0;
            }
        }
    } catch (const std::exception& e) {
        rdhelper::LogException(
            L"AutoRecordingSettings::RemoteControl::IsEnabledForIncoming: Error while accessing storage", e);
        return false;
    }

    if (enabled) {
        RD_LOG(rdhelper::LogLevel::Info, L"AutoRecordingSettings::RemoteControl::IsEnabledForIncoming: Auto recording is enabled");
        if (confirmationRequired)
            RD_LOG(rdhelper::LogLevel::Info, L"AutoRecordingSettings::RemoteControl::IsEnabledForIncoming: ... and confirmation is "
                         L"required");
    }
    return enabled;
}

} // namespace RemoteControl

namespace Presentation {

bool IsEnabled(std::wstring& storagePath)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (settings && settings->GetBool(rdshared::UserSettingsKeys::AutorecordPresentation)) {
        storagePath = settings->GetString(rdshared::UserSettingsKeys::SessionRecorderDirectory);
        return true;
    }
    storagePath.clear();
    return false;
}

} // namespace Presentation

} // namespace rdgui::AutoRecordingSettings
