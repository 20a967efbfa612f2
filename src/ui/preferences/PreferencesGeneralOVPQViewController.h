// The general pane of the reduced preferences window of the quick-support editions: whether
// logging is on, and a button that asks the application to open the log folder. The pane keeps
// its preference properties, each bound to one user default, for the window to show; the Qt view
// draws them and calls ShowLogFiles from its button.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdgui {

// A preference bound to a boolean user default: reads and writes the value under its key.
class PreferencesObjectProperty {
public:
    static std::shared_ptr<PreferencesObjectProperty> preferenceWithDefaultsKey(const std::wstring& key);

    const std::wstring& Key() const { return m_key; }
    bool BoolValue() const;
    void SetBoolValue(bool value) const;

private:
    explicit PreferencesObjectProperty(std::wstring key) : m_key(std::move(key)) {}
    std::wstring m_key;
};

// The base of a general pane: its view's name and the list of its preference properties, which a
// pane fills in RegisterProperties when the list is first asked for.
class PreferencesGeneralViewController {
public:
    using Properties = std::vector<std::shared_ptr<PreferencesObjectProperty>>;

    explicit PreferencesGeneralViewController(std::string nibName) : m_nibName(std::move(nibName)) {}
    virtual ~PreferencesGeneralViewController() = default;
    PreferencesGeneralViewController(const PreferencesGeneralViewController&) = delete;
    PreferencesGeneralViewController& operator=(const PreferencesGeneralViewController&) = delete;

    const std::string& NibName() const { return m_nibName; }
    const Properties& PreferenceProperties();

protected:
    virtual void RegisterProperties(Properties& properties) = 0;

private:
    std::string m_nibName;
    Properties m_properties;
    bool m_registered = false;
};

class PreferencesGeneralOVPQViewController : public PreferencesGeneralViewController {
public:
    static constexpr const char* kViewName = "PreferencesOVGeneralView";
    static constexpr const char* kShowLogFilesNotification = "MainWindowShowLogFilesNotification";
    static constexpr const wchar_t* kLoggingKey = L"Logging";

    // Posts a notification by name with the pane as its object; the application delegate observes
    // the one of the log-files button.
    using PostNotification = std::function<void(const std::string& name, const void* object)>;

    explicit PreferencesGeneralOVPQViewController(PostNotification post);

    const std::shared_ptr<PreferencesObjectProperty>& LoggingEnabledProperty() const { return m_loggingEnabled; }
    // The log-files button, whether or not logging is on.
    void ShowLogFiles();

protected:
    void RegisterProperties(Properties& properties) override;

private:
    PostNotification m_post;
    std::shared_ptr<PreferencesObjectProperty> m_loggingEnabled;
};

} // namespace rdgui
