// The general pane of the preferences window. The base carries the pane's identity and the proxy
// settings button; the quick-support editions' pane adds whether logging is on, a button that asks
// the application to open the log folder and the options password that guards the window.
#pragma once

#include "ui/preferences/PreferencesBaseViewController.h"
#include "ui/preferences/PreferencesObjectProperty.h"
#include "ui/preferences/PreferencesPasswordProperty.h"

#include <functional>
#include <memory>
#include <string>

namespace rdgui {

class PreferencesGeneralViewController : public PreferencesBaseViewController {
public:
    static constexpr const char* kTabIdentifier = "PreferenceTabGeneral";
    static constexpr const wchar_t* kTitleKey = L"IDS_OPTIONS_TAB_GENERAL";

    explicit PreferencesGeneralViewController(std::string nibName);

    std::string tabIdentifier() const override { return kTabIdentifier; }
    std::string imageName() const override { return "preferences_general"; }
};

// Kept as the options password's verifier; "********" stands for a stored one.
class OptionsPasswordProperty : public PreferencesPasswordProperty {
public:
    OptionsPasswordProperty();
    void reload() override;
    void commit() override;
};

// The password and its confirmation must agree.
class PasswordConfirmationValidator : public PreferencesValidator {
public:
    static constexpr const wchar_t* kMismatchKey = L"IDS_PASSWORDS_DO_NOT_MATCH";
    explicit PasswordConfirmationValidator(const PreferencesPasswordProperty& property) : m_property(property) {}
    bool validateWithError(std::wstring* error) override;

private:
    const PreferencesPasswordProperty& m_property;
};

class PreferencesGeneralOVPQViewController : public PreferencesGeneralViewController {
public:
    static constexpr const char* kViewName = "PreferencesOVGeneralView";
    static constexpr const char* kShowLogFilesNotification = "MainWindowShowLogFilesNotification";
    static constexpr const wchar_t* kLoggingKey = L"Logging";

    // Posts a notification by name with the pane as its object; the application delegate observes
    // the one of the log-files button.
    using PostNotification = PreferencesBaseViewController::PostNotification;

    explicit PreferencesGeneralOVPQViewController(PostNotification post);

    const std::shared_ptr<PreferencesObjectProperty>& LoggingEnabledProperty() const { return m_loggingEnabled; }
    const std::shared_ptr<OptionsPasswordProperty>& OptionsPasswordPreference() const { return m_optionsPassword; }
    void registerProperties() override;
    // The log-files button, whether or not logging is on.
    void ShowLogFiles();

private:
    PostNotification m_post;
    std::shared_ptr<PreferencesObjectProperty> m_loggingEnabled;
    std::shared_ptr<OptionsPasswordProperty> m_optionsPassword;
};

} // namespace rdgui
