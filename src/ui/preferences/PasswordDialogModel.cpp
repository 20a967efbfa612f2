#include "ui/preferences/PasswordDialogModel.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/preferences/OptionsPassword.h"
#include "ui/preferences/PreferencesAdminGate.h"

#include <boost/format.hpp>

namespace rdgui {

PasswordDialogModel::PasswordDialogModel(const std::wstring& initialPassword, int lastAccessControlSelection,
                                         FileTransferAccess fileTransferAccess)
    : password(PasswordObfuscator::passwordObfuscatorWithPrivatePassword(initialPassword)),
      m_fileTransferAccess(std::move(fileTransferAccess)), m_infoText(GetLocalizedWString(L"IDS_AUTH_TEXT"))
{
    if (lastAccessControlSelection > 0)
        m_accessControlType = static_cast<unsigned>(lastAccessControlSelection);
}

void PasswordDialogModel::setConnectionMode(int mode)
{
    m_connectionMode = mode;
    m_accessControlEnabled = !(OptionsPassword::IsSet() || !PreferencesAdminGate::ControlsEnabled()) && mode != kModeMeeting;
    if (mode == kModeFileTransfer)
        m_accessControlType = m_fileTransferAccess && m_fileTransferAccess() ? kFileTransferWithAccessControl
                                                                              : kFileTransferAccessControl;
    else if (mode == kModeMeeting)
        m_accessControlType = kMeetingAccessControl;
}

PasswordDialogModel::Menu PasswordDialogModel::menuForConnectionMode() const
{
    switch (m_connectionMode) {
    case 0:
    case 1:
    case 6:
    case 7:
    case 8:
    case 10:
        return Menu::RemoteControl;
    case kModeFileTransfer:
        return Menu::FileTransfer;
    case kModeMeeting:
        return Menu::Meeting;
    default:
        return Menu::None;
    }
}

void PasswordDialogModel::changeAuthentication(unsigned type, int windowsLoginType)
{
    m_authenticationType = type;
    if (type == kAuthenticationProduct) {
        setInfoText(GetLocalizedWString(L"IDS_AUTH_TEXT"));
        return;
    }
    if (type != kAuthenticationWindows)
        return;
    switch (windowsLoginType) {
    case 0:
        setInfoText(GetLocalizedWString(L"IDS_WINDOWS_LOGIN_DENIED"));
        break;
    case 1:
        setInfoText(GetLocalizedWString(L"IDS_WINDOWS_LOGIN_ADMINONLY"));
        break;
    case 2:
        setInfoText(GetLocalizedWString(L"IDS_WINDOWS_LOGIN_TEXT"));
        break;
    case -1:
        setInfoText(GetLocalizedWString(L"IDS_WINDOWS_LOGIN_UNAVAILABLE"));
        break;
    default:
        break;
    }
}

PasswordDialogModel::View PasswordDialogModel::viewForState() const
{
    if (m_advancedState != 1)
        return View::Normal;
    if (m_authenticationType == kAuthenticationProduct)
        return View::PasswordRondelmark;
    if (m_authenticationType == kAuthenticationWindows)
        return View::PasswordWindows;
    return View::None;
}

void PasswordDialogModel::setInfoText(const std::wstring& text)
{
    m_infoText = text.empty() ? GetLocalizedWString(L"IDS_AUTH_TEXT") : text;
}

bool PasswordDialogModel::closeDialogOK()
{
    if (m_advancedState == 1 && m_authenticationType == kAuthenticationWindows) {
        if (username.empty()) {
            setInfoText(GetLocalizedWString(L"IDS_WINLOGIN_REQUIRED"));
            return false;
        }
        if (password.privatePassword().size() < kMinimumWindowsPasswordLength) {
            try {
                setInfoText((boost::wformat(GetLocalizedWString(L"IDS_WINLOGIN_SHORT_PASSWORD")) %
                             kMinimumWindowsPasswordLength)
                                .str());
            } catch (const boost::io::format_error&) {
                setInfoText(GetLocalizedWString(L"IDS_WINLOGIN_SHORT_PASSWORD"));
            }
            return false;
        }
        return true;
    }
    if (password.privatePassword().empty()) {
        setInfoText(GetLocalizedWString(L"IDS_EMPTYPASSWORD"));
        return false;
    }
    return true;
}

} // namespace rdgui
