#include "ui/preferences/PreferencesObjectProperty.h"

#include "settings/RDUserDefaults.h"

namespace rdgui {

std::shared_ptr<PreferencesObjectProperty> PreferencesObjectProperty::preferenceWithDefaultsKey(
    const std::wstring& key, int priority, bool requiresRestart, std::optional<std::wstring> identifier)
{
    return std::make_shared<PreferencesObjectProperty>(key, priority, requiresRestart, std::move(identifier));
}

PreferencesObjectProperty::PreferencesObjectProperty(const std::wstring& key, int priority, bool requiresRestart,
                                                     std::optional<std::wstring> identifier)
    : PreferencesBaseProperty(std::move(identifier), priority, requiresRestart), m_key(key)
{
    ObserveKey(m_key, true);
    reload();
}

void PreferencesObjectProperty::reload()
{
    m_originalValue = Defaults().objectForKey(m_key);
    m_propertyValue = m_originalValue;
    ValueChanged();
    Changed("didReload");
}

void PreferencesObjectProperty::commit()
{
    if (m_committer) {
        const auto committer = m_committer;
        committer(m_key, m_propertyValue, m_originalValue);
    } else {
        Defaults().setObject(m_propertyValue, m_key);
    }
    reload();
}

bool PreferencesObjectProperty::isModified() const { return !SameValue(m_originalValue, m_propertyValue); }

bool PreferencesObjectProperty::isEnforced() const { return Defaults().isEnforcedForKey(m_key); }

void PreferencesObjectProperty::setPropertyValue(Value value)
{
    m_propertyValue = std::move(value);
    ValueChanged();
}

bool PreferencesObjectProperty::SameValue(const Value& one, const Value& other)
{
    if (one.IsNumber() && other.IsNumber())
        return one.DoubleValue() == other.DoubleValue();
    return one == other;
}

void PreferencesObjectProperty::DefaultsValueChanged(const std::wstring&) { reload(); }

} // namespace rdgui
