// A preference held under one user-defaults key as any property-list value. It follows the stored
// value: a change from anywhere reloads it, which drops an edit in progress. A committer, when
// set, stores the value in place of the user defaults.
#pragma once

#include "platform/UserDefaultsValue.h"
#include "ui/preferences/PreferencesProperty.h"

#include <functional>

namespace rdgui {

class PreferencesObjectProperty : public PreferencesBaseProperty {
public:
    using Value = rdplatform::UserDefaultsValue;
    using Committer = std::function<void(const std::wstring& key, const Value& newValue, const Value& originalValue)>;

    static std::shared_ptr<PreferencesObjectProperty> preferenceWithDefaultsKey(
        const std::wstring& key, int priority = kDefaultPriority, bool requiresRestart = false,
        std::optional<std::wstring> identifier = std::nullopt);
    PreferencesObjectProperty(const std::wstring& key, int priority, bool requiresRestart,
                              std::optional<std::wstring> identifier);

    void reload() override;
    void commit() override;
    bool isModified() const override;
    bool isEnforced() const override;

    const std::wstring& defaultsKey() const { return m_key; }
    const Value& propertyValue() const { return m_propertyValue; }
    void setPropertyValue(Value value);
    const Value& originalValue() const { return m_originalValue; }
    void setCommitter(Committer committer) { m_committer = std::move(committer); }

    // Numbers compare by value whatever their kind, as the stored form may differ from the edit's.
    static bool SameValue(const Value& one, const Value& other);

protected:
    void DefaultsValueChanged(const std::wstring& key) override;

private:
    const std::wstring m_key;
    Value m_originalValue;
    Value m_propertyValue;
    Committer m_committer;
};

} // namespace rdgui
