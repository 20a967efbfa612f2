#include "ui/preferences/PreferencesSessionProperties.h"

#include "gui/shell/LocalizedStrings.h"
#include "settings/RDUserDefaults.h"

#include <algorithm>

namespace rdgui {

std::shared_ptr<PreferencesQualityProperty> PreferencesQualityProperty::qualityPreferenceWithKeys(Keys keys)
{
    return std::make_shared<PreferencesQualityProperty>(std::move(keys));
}

PreferencesQualityProperty::PreferencesQualityProperty(Keys keys) : m_keys(std::move(keys))
{
    for (const std::wstring* key : {&m_keys.qualityMode, &m_keys.bitsPerPixel, &m_keys.compression, &m_keys.useHooks,
                                    &m_keys.useAero})
        ObserveKey(*key, false);
}

void PreferencesQualityProperty::reload()
{
    const rdhelper::RDUserDefaults& defaults = Defaults();
    QualityPreference value;
    value.mode = defaults.integerForKey(m_keys.qualityMode);
    value.bitsPerPixel = defaults.unsignedIntegerForKey(m_keys.bitsPerPixel);
    value.quality = defaults.unsignedIntegerForKey(m_keys.compression);
    value.aeroUsed = defaults.boolForKey(m_keys.useAero);
    value.hooksUsed = defaults.boolForKey(m_keys.useHooks);
    m_propertyValue = m_originalValue = value;
    ValueChanged();
}

void PreferencesQualityProperty::commit()
{
    rdhelper::RDUserDefaults& defaults = Defaults();
    defaults.setInteger(m_propertyValue.mode, m_keys.qualityMode);
    defaults.setUnsignedInteger(m_propertyValue.bitsPerPixel, m_keys.bitsPerPixel);
    defaults.setUnsignedInteger(m_propertyValue.quality, m_keys.compression);
    defaults.setBool(m_propertyValue.aeroUsed, m_keys.useAero);
    defaults.setBool(m_propertyValue.hooksUsed, m_keys.useHooks);
    reload();
}

bool PreferencesQualityProperty::isEnforced() const
{
    const rdhelper::RDUserDefaults& defaults = Defaults();
    for (const std::wstring* key : {&m_keys.qualityMode, &m_keys.bitsPerPixel, &m_keys.compression, &m_keys.useHooks,
                                    &m_keys.useAero})
        if (defaults.isEnforcedForKey(*key))
            return true;
    return false;
}

void PreferencesQualityProperty::setPropertyValue(const QualityPreference& value)
{
    m_propertyValue = value;
    ValueChanged();
}

std::shared_ptr<PreferencesAccessControlProperty> PreferencesAccessControlProperty::accessControlPreferenceWithAccessControl(
    std::shared_ptr<AccessControlWrapping> accessControl)
{
    return std::make_shared<PreferencesAccessControlProperty>(std::move(accessControl));
}

PreferencesAccessControlProperty::PreferencesAccessControlProperty(std::shared_ptr<AccessControlWrapping> accessControl)
    : m_propertyValue(std::move(accessControl))
{
    for (const std::wstring& key : m_propertyValue->keysAffectingEnforced())
        ObserveKey(key, false);
}

void PreferencesAccessControlProperty::reload()
{
    m_propertyValue->pullAccessControls();
    m_originalValue = m_propertyValue->copy();
    ValueChanged();
}

void PreferencesAccessControlProperty::commit()
{
    m_propertyValue->pushAccessControls();
    reload();
}

bool PreferencesAccessControlProperty::isModified() const
{
    return !m_originalValue || !m_propertyValue->isEqualToAccessControl(*m_originalValue);
}

bool PreferencesAccessControlProperty::isEnforced() const
{
    bool enforced = false;
    for (const std::wstring& key : m_propertyValue->keysAffectingEnforced())
        enforced = Defaults().isEnforcedForKey(key) || enforced;
    return enforced;
}

std::wstring AccessControlButtonText(bool custom)
{
    return GetLocalizedWString(custom ? L"IDS_ACCESS_CUSTOM_BUTTON" : L"IDS_ACCESS_DETAILS_BUTTON");
}

std::wstring AccessControlButtonTooltip(bool custom)
{
    return GetLocalizedWString(custom ? L"IDS_HELP_ACCESS_CONFIGUREBUTTON" : L"IDS_HELP_ACCESS_DETAILSBUTTON");
}

} // namespace rdgui
