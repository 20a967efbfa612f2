#include "ui/preferences/PreferencesPasswordProperty.h"

#include "gui/shell/SRPPasswordWrapper.h"
#include "settings/RDUserDefaults.h"

namespace rdgui {

PreferencesPasswordProperty::PreferencesPasswordProperty(const std::wstring& key, std::optional<std::wstring> identifier)
    : PreferencesBaseProperty(std::move(identifier)), m_key(key)
{
    ObserveKey(m_key, false);
}

bool PreferencesPasswordProperty::isModified() const
{
    return m_originalValue != m_propertyValue || m_originalValueConfirm != m_valueConfirm;
}

bool PreferencesPasswordProperty::isEnforced() const { return Defaults().isEnforcedForKey(m_key); }

void PreferencesPasswordProperty::setPropertyValue(PasswordObfuscator value)
{
    m_propertyValue = std::move(value);
    ValueChanged();
}

void PreferencesPasswordProperty::setValueConfirm(PasswordObfuscator value)
{
    m_valueConfirm = std::move(value);
    ValueChanged();
}

void PreferencesPasswordProperty::Load(const std::wstring& text)
{
    m_propertyValue = m_valueConfirm = m_originalValue = m_originalValueConfirm =
        PasswordObfuscator::passwordObfuscatorWithPrivatePassword(text);
    ValueChanged();
}

std::shared_ptr<SRPPreferencesPasswordProperty> SRPPreferencesPasswordProperty::passwordPreferenceWithDefaultsKey(
    const std::wstring& key, std::optional<std::wstring> identifier)
{
    return std::make_shared<SRPPreferencesPasswordProperty>(key, std::move(identifier));
}

SRPPreferencesPasswordProperty::SRPPreferencesPasswordProperty(const std::wstring& key,
                                                               std::optional<std::wstring> identifier)
    : PreferencesPasswordProperty(key, std::move(identifier))
{
}

void SRPPreferencesPasswordProperty::reload()
{
    const auto data = Defaults().dataForKey(defaultsKey());
    Load(data && !data->empty() ? SRPPasswordWrapper::kStoredPasswordText : L"");
}

void SRPPreferencesPasswordProperty::commit()
{
    SRPPasswordWrapper::storeSRPPassword(propertyValue().privatePassword(), defaultsKey());
    reload();
}

} // namespace rdgui
