// The account window. Signed out, it asks for login name and password: Return signs in with a
// password key of the account (automatic sign-in kept, as at start-up); when the server asks for a
// two-factor code the two-factor window follows. A refused sign-in shows the server's text in a
// message box and the window stays; success closes it. Opened while signed in, it names the
// account, tells how the contacts see it and where the management console is, and signs out;
// a completed sign-out closes it. Main thread only.
#pragma once

#include "gui/account/AccountTypes.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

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
    // Signed in: the window's title and its button.
    static constexpr const char* kAccountTitle = "Account";
    static constexpr const char* kSignOutButton = "Sign Out";

    explicit QtSignInDialog(QWidget* parent = nullptr);
    ~QtSignInDialog() override;

    QLineEdit* loginNameField() const { return m_loginName; }
    QLineEdit* passwordField() const { return m_password; }
    QPushButton* signInButton() const { return m_signIn; }
    bool isSigningIn() const { return m_login != nullptr; }
    // The box of the last refusal, while it is kept.
    const std::shared_ptr<rdshared::IMessageBox>& refusalBox() const { return m_box; }
    // The signed-in page and its parts.
    QWidget* accountPage() const { return m_accountPage; }
    QLabel* accountNameLabel() const { return m_accountName; }
    QLabel* visibilityLabel() const { return m_visibility; }
    QLabel* consoleLabel() const { return m_console; }
    QPushButton* signOutButton() const { return m_signOut; }
    bool isSigningOut() const { return m_logout != nullptr; }

    // The page for the account's state now: the account's own while someone is signed in, else
    // the fields; the title follows.
    void showPageForState();

    // How the contacts see an account of that visibility.
    static std::wstring VisibilityText(int visibility);

    // What the box says of a refused sign-in: the server's text, else a line of its own.
    static std::wstring RefusalText(const rdguibackend::ErrorCode& error);

private:
    void SignIn();
    void Succeeded();
    void Failed(const rdguibackend::ErrorCode& error);
    void SetBusy(bool busy);
    void UpdateButton();
    void SignOut();

    QLineEdit* m_loginName = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_signIn = nullptr;
    QPushButton* m_cancel = nullptr;
    QWidget* m_signInPage = nullptr;
    QWidget* m_accountPage = nullptr;
    QLabel* m_accountName = nullptr;
    QLabel* m_visibility = nullptr;
    QLabel* m_console = nullptr;
    QPushButton* m_signOut = nullptr;
    QPushButton* m_close = nullptr;
    std::shared_ptr<AccountLogin> m_login;
    std::shared_ptr<AccountLogin> m_logout;
    std::shared_ptr<rdshared::IMessageBox> m_box;
};

} // namespace rdgui
