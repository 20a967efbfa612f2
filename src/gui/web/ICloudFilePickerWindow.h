// The cloud-storage file picker as the file box opens it: a window that lists the providers'
// files, tells when the user connected a provider and hands back the files the user chose. The
// web-content side registers the maker of its window; without one the file box opens no picker.
#pragma once

#include "core/SharedInstance.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdgui::CloudStorage {

class ICloudFilePickerWindow {
public:
    // The picker's JSON texts: a connected provider's authentication, the chosen files.
    using JsonCallback = std::function<void(const std::wstring& json)>;

    virtual ~ICloudFilePickerWindow() = default;
    // Connects the callbacks and loads the picker page with the stored authentications and,
    // when not empty, the provider preselected.
    virtual void Open(const std::wstring& authentications, const std::wstring& provider,
                      JsonCallback authenticationChanged, JsonCallback filesSelected) = 0;
    // True while its window exists.
    virtual bool IsShown() const = 0;
    virtual void Show() = 0;
    virtual void Close() = 0;
    // Loads the page again with new authentications and the provider preselected.
    virtual void Reload(const std::wstring& authentications, const std::wstring& provider) = 0;
};

class ICloudFilePickerWindowFactory {
public:
    virtual ~ICloudFilePickerWindowFactory() = default;
    // Main thread.
    virtual std::shared_ptr<ICloudFilePickerWindow> CreatePickerWindow() = 0;
    // The providers the picker offers; the file box takes chosen files of these only.
    virtual std::vector<std::wstring> AllowedProviders() const = 0;
};

extern rdhelper::SharedInstance<ICloudFilePickerWindowFactory> CloudFilePickerWindowFactoryInstance;

} // namespace rdgui::CloudStorage
