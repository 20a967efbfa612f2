// The small dialog that asks for the options password before the preferences window opens. It
// keeps itself alive while it is shown, hands the typed password and its return code (1 OK,
// 0 Cancel) to its target once when it closes, forgets the password, and then lets itself go.
#pragma once

#include "ui/preferences/PasswordObfuscator.h"
#include "ui/qt/kit/DialogBaseWindowController.h"

#include <functional>
#include <string>

class QLineEdit;

namespace rdgui {

class PreferencesPasswordWindowController : public DialogBaseWindowController {
    Q_OBJECT

public:
    using Target = std::function<void(const std::wstring& password, int code)>;

    explicit PreferencesPasswordWindowController(Target target);

    // Shown as a free window; it deletes itself after telling its target.
    void showKeptAlive();
    void closeDialog(int code) override;
    const std::wstring& password() const { return m_password.privatePassword(); }
    QLineEdit* Field() const { return m_field; }

protected:
    QDialog* loadWindow() override;

private:
    Target m_target;
    PasswordObfuscator m_password;
    QLineEdit* m_field = nullptr;
};

} // namespace rdgui
