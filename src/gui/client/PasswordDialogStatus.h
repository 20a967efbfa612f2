// What one outgoing login proves itself with and what the password prompt shows: the password or
// token, the Windows-login credentials and choice, the access control the user picked, and the
// texts of the prompt. A login makes or reuses one; the password cache may keep it for the next
// connection to the same partner ID. The secrets are wiped when the record goes.
#pragma once

#include "session/RCAccessControl.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdgui {

// Overwrites the text's characters, so that the secret does not stay behind in freed memory, and
// empties it.
void WipePassword(std::wstring& text);

struct PasswordDialogStatus {
    PasswordDialogStatus() = default;
    ~PasswordDialogStatus() { WipeSecrets(); }
    PasswordDialogStatus& operator=(const PasswordDialogStatus&) = delete;

    // A record of its own with the same values, secrets included: what one login changes in it
    // (a retry's password, the mode) reaches no other holder.
    std::shared_ptr<PasswordDialogStatus> Copy() const;

    // Overwrites the password and the Windows password before they are emptied.
    void WipeSecrets();
    // Sets the password, wiping the one it replaces.
    void SetPassword(std::wstring next);

    rdclientbase::RCAccessControl AccessControl{rdclientbase::RCAccessControl::Undefined};
    // -1 whenever the record above was copied in from the connection.
    int32_t AccessControlMarker = 0;
    uint32_t Mode = 0;
    std::wstring PromptText;
    std::wstring Password;
    std::wstring WindowsLogin;
    std::wstring WindowsPassword;
    uint32_t WindowsLoginAllowed = 0;
    uint32_t WindowsLoginChosen = 0;
    bool PartnerOption = false;
    // 1 for a new record: the password is to be asked for; 0 when the partner offers the Windows login.
    bool PasswordPrompt = true;
    std::wstring GreetingText;
    bool Retry = false;
    std::wstring EmptyPasswordText;

private:
    // Only through Copy, so that no secret is copied by accident.
    PasswordDialogStatus(const PasswordDialogStatus&) = default;
};

} // namespace rdgui
