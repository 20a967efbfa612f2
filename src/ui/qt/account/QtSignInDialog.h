// The account's sign-in window: login name and password. Return signs in with a password key of
// the account (automatic sign-in kept, as at start-up); when the server asks for a two-factor code
// the two-factor window follows. A refused sign-in shows the server's text in a message box and
// the window stays; success closes it. Main thread only.
#pragma once

#include "gui/account/AccountTypes.h"

#include <QDialog>

#include <memory>

class QLineEdit;
class QPushButton;

namespace rdshared {
class IMessageBox;
}

namespace rdgui {

class AccountLogin;

class QtSignInDialog : public QDialog {
public:
    static constexpr const char* kTitle = "Sign In";
    static constexpr const char* kLoginNameLabel = "Login name:";
    static constexpr const char* kPasswordLabel = "Password:";
    static constexpr const char* kSignInButton = "Sign In";
    // The refusal's box, titled apart from the window so that each is found by its title.
    static constexpr const wchar_t* kRefusalTitle = L"Sign In Failed";

    explicit QtSignInDialog(QWidget* parent = nullptr);
    ~QtSignInDialog() override;

    QLineEdit* loginNameField() const { return m_loginName; }
    QLineEdit* passwordField() const { return m_password; }
    QPushButton* signInButton() const { return m_signIn; }
    bool isSigningIn() const { return m_login != nullptr; }
    // The box of the last refusal, while it is kept.
    const std::shared_ptr<rdshared::IMessageBox>& refusalBox() const { return m_box; }

    // What the box says of a refused sign-in: the server's text, else a line of its own.
    static std::wstring RefusalText(const rdguibackend::ErrorCode& error);

private:
    void SignIn();
    void Succeeded();
    void Failed(const rdguibackend::ErrorCode& error);
    void SetBusy(bool busy);
    void UpdateButton();

    QLineEdit* m_loginName = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_signIn = nullptr;
    QPushButton* m_cancel = nullptr;
    std::shared_ptr<AccountLogin> m_login;
    std::shared_ptr<rdshared::IMessageBox> m_box;
};

} // namespace rdgui
