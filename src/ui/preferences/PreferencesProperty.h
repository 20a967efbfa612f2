// One editable preference of the preferences window: it loads the stored value as its original
// value and an editable copy that the pane's controls bind to, tells whether it is modified,
// enforced by policy or closed to this user, checks itself through its validators, writes the
// edited value back on commit and reads it again on reload. The window and its panes drive every
// property only through this base. Changes are reported by name ("propertyValue", "modified",
// "enforced", "enabled") to whoever connects. Main thread only.
#pragma once

#include <boost/signals2/signal.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class RDUserDefaults;
}

namespace rdgui {

class PreferencesValidator {
public:
    virtual ~PreferencesValidator() = default;
    // False with an explanation in `error` (when given) for a value that must not be committed.
    virtual bool validateWithError(std::wstring* error) = 0;
};

class PreferencesBaseProperty {
public:
    static constexpr int kDefaultPriority = 50;
    using ChangedSignal = boost::signals2::signal<void(const std::string& what)>;

    explicit PreferencesBaseProperty(std::optional<std::wstring> identifier = std::nullopt,
                                     int priority = kDefaultPriority, bool requiresRestart = false);
    virtual ~PreferencesBaseProperty();
    PreferencesBaseProperty(const PreferencesBaseProperty&) = delete;
    PreferencesBaseProperty& operator=(const PreferencesBaseProperty&) = delete;

    virtual void reload() = 0;
    virtual void commit() = 0;
    virtual bool isModified() const = 0;
    virtual bool isEnforced() const { return false; }
    bool isEnabled() const { return !m_hasInsufficientPrivileges && !isEnforced(); }

    // The validators in the order added; the first that answers false ends the walk.
    bool validateWithError(std::wstring* error) const;
    void addValidator(const std::shared_ptr<PreferencesValidator>& validator);
    void removeValidator(const std::shared_ptr<PreferencesValidator>& validator);
    const std::vector<std::shared_ptr<PreferencesValidator>>& validators() const { return m_validators; }

    bool requiresRestart() const { return m_requiresRestart; }
    void setRequiresRestart(bool value) { m_requiresRestart = value; }
    int priority() const { return m_priority; }
    void setPriority(int value) { m_priority = value; }
    const std::optional<std::wstring>& identifier() const { return m_identifier; }
    bool hasInsufficientPrivileges() const { return m_hasInsufficientPrivileges; }

    boost::signals2::connection ConnectChanged(const ChangedSignal::slot_type& slot) const;

protected:
    // Tells the connected of a change of the named state.
    void Changed(const std::string& what) const;
    // The edit or the original changed: "propertyValue" and "modified".
    void ValueChanged() const;
    // Follows the key's enforcement (and, with `values`, its stored value) in the defaults.
    void ObserveKey(const std::wstring& key, bool values);
    // A key observed with `values` changed in the defaults.
    virtual void DefaultsValueChanged(const std::wstring& /*key*/) {}
    rdhelper::RDUserDefaults& Defaults() const { return *m_defaults; }

private:
    class Observer;
    void UpdatePrivileges();

    const std::shared_ptr<rdhelper::RDUserDefaults> m_defaults;
    const std::shared_ptr<Observer> m_observer;
    std::vector<std::pair<std::wstring, bool>> m_observedKeys;
    std::optional<std::wstring> m_identifier;
    int m_priority;
    bool m_requiresRestart;
    bool m_hasInsufficientPrivileges = false;
    std::vector<std::shared_ptr<PreferencesValidator>> m_validators;
    mutable ChangedSignal m_changed;
};

} // namespace rdgui
