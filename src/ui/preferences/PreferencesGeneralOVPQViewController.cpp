#include "ui/preferences/PreferencesGeneralOVPQViewController.h"

#include "gui/shell/LocalizedStrings.h"
#include "gui/shell/SRPPasswordWrapper.h"
#include "ui/preferences/OptionsPassword.h"

namespace rdgui {

PreferencesGeneralViewController::PreferencesGeneralViewController(std::string nibName)
    : PreferencesBaseViewController(std::move(nibName), GetLocalizedWString(kTitleKey))
{
}

OptionsPasswordProperty::OptionsPasswordProperty() : PreferencesPasswordProperty(OptionsPassword::kDefaultsKey, L"optionsPassword")
{
}

void OptionsPasswordProperty::reload() { Load(OptionsPassword::IsSet() ? SRPPasswordWrapper::kStoredPasswordText : L""); }

void OptionsPasswordProperty::commit()
{
    if (propertyValue().privatePassword() != SRPPasswordWrapper::kStoredPasswordText)
        OptionsPassword::Store(propertyValue().privatePassword());
    reload();
}

bool PasswordConfirmationValidator::validateWithError(std::wstring* error)
{
    if (m_property.propertyValue() == m_property.valueConfirm())
        return true;
    if (error)
        *error = GetLocalizedWString(kMismatchKey);
    return false;
}

PreferencesGeneralOVPQViewController::PreferencesGeneralOVPQViewController(PostNotification post)
    : PreferencesGeneralViewController(kViewName), m_post(std::move(post)),
      m_loggingEnabled(PreferencesObjectProperty::preferenceWithDefaultsKey(kLoggingKey)),
      m_optionsPassword(std::make_shared<OptionsPasswordProperty>())
{
    m_optionsPassword->addValidator(std::make_shared<PasswordConfirmationValidator>(*m_optionsPassword));
}

void PreferencesGeneralOVPQViewController::registerProperties()
{
    addProperty(m_loggingEnabled);
    addProperty(m_optionsPassword);
}

void PreferencesGeneralOVPQViewController::ShowLogFiles()
{
    if (m_post)
        m_post(kShowLogFilesNotification, this);
}

} // namespace rdgui
