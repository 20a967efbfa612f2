#include "ui/preferences/PreferencesGeneralOVPQViewController.h"

#include "settings/RDUserDefaults.h"

namespace rdgui {

std::shared_ptr<PreferencesObjectProperty> PreferencesObjectProperty::preferenceWithDefaultsKey(const std::wstring& key)
{
    return std::shared_ptr<PreferencesObjectProperty>(new PreferencesObjectProperty(key));
}

bool PreferencesObjectProperty::BoolValue() const
{
    return rdhelper::RDUserDefaults::rdUserDefaults()->boolForKey(m_key);
}

void PreferencesObjectProperty::SetBoolValue(bool value) const
{
    rdhelper::RDUserDefaults::rdUserDefaults()->setBool(value, m_key);
}

const PreferencesGeneralViewController::Properties& PreferencesGeneralViewController::PreferenceProperties()
{
    if (!m_registered) {
        m_registered = true;
        RegisterProperties(m_properties);
    }
    return m_properties;
}

PreferencesGeneralOVPQViewController::PreferencesGeneralOVPQViewController(PostNotification post)
    : PreferencesGeneralViewController(kViewName), m_post(std::move(post)),
      m_loggingEnabled(PreferencesObjectProperty::preferenceWithDefaultsKey(kLoggingKey))
{
}

void PreferencesGeneralOVPQViewController::RegisterProperties(Properties& properties)
{
    properties.push_back(m_loggingEnabled);
}

void PreferencesGeneralOVPQViewController::ShowLogFiles()
{
    if (m_post)
        m_post(kShowLogFilesNotification, this);
}

} // namespace rdgui
