// What the partner-password dialog of a connection decides: which of its three views shows (the
// plain entry, the product password with its access control, a Windows login), its explanatory
// or error text, whether the access control may be changed for the connection's mode and which
// choices it offers, and whether OK may close it. Main thread only.
#pragma once

#include "ui/preferences/PasswordObfuscator.h"

#include <functional>
#include <string>

namespace rdgui {

class PasswordDialogModel {
public:
    enum class View { None, Normal, PasswordRondelmark, PasswordWindows };
    enum class Menu { None, RemoteControl, FileTransfer, Meeting };
    static constexpr int kModeRemoteControl = 1;
    static constexpr int kModeFileTransfer = 5;
    static constexpr int kModeMeeting = 9;
    static constexpr unsigned kAuthenticationProduct = 0;
    static constexpr unsigned kAuthenticationWindows = 1;
    static constexpr std::size_t kMinimumWindowsPasswordLength = 6;
    // The access-control types a mode forces.
    static constexpr unsigned kMeetingAccessControl = 4;
    static constexpr unsigned kFileTransferAccessControl = 5;
    static constexpr unsigned kFileTransferWithAccessControl = 6;

    // The access control's stored file-transfer access, read afresh ("pull") when asked.
    using FileTransferAccess = std::function<bool()>;

    PasswordDialogModel(const std::wstring& password, int lastAccessControlSelection,
                        FileTransferAccess fileTransferAccess = {});

    void setConnectionMode(int mode);
    int connectionMode() const { return m_connectionMode; }
    bool accessControlEnabled() const { return m_accessControlEnabled; }
    unsigned accessControlType() const { return m_accessControlType; }
    void setAccessControlType(unsigned type) { m_accessControlType = type; }
    Menu menuForConnectionMode() const;

    void setAdvancedState(int state) { m_advancedState = state; }
    int advancedState() const { return m_advancedState; }
    unsigned authenticationType() const { return m_authenticationType; }
    // Switches the authentication and sets the text that explains it.
    void changeAuthentication(unsigned type, int windowsLoginType);
    View viewForState() const;

    const std::wstring& infoText() const { return m_infoText; }
    // An empty text stands for the plain explanation.
    void setInfoText(const std::wstring& text);

    PasswordObfuscator password;
    std::wstring username;

    // OK: true when the dialog may close; otherwise the info text says what is missing.
    bool closeDialogOK();

private:
    FileTransferAccess m_fileTransferAccess;
    int m_connectionMode = 0;
    bool m_accessControlEnabled = true;
    unsigned m_accessControlType = 0;
    int m_advancedState = 0;
    unsigned m_authenticationType = kAuthenticationProduct;
    std::wstring m_infoText;
};

} // namespace rdgui
