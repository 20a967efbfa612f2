#include "ui/qt/account/QtSignInDialog.h"

#include "session/IMessageBox.h"
#include "ui/kit/IDialogViews.h"
#include "ui/account/AccountAppDelegate.h"
#include "ui/account/AccountLogin.h"
#include "ui/account/AccountLoginKeyWrapper.h"
#include "ui/account/AccountWrapper.h"
#include "ui/account/ConsoleUrlPrefix.h"
#include "ui/qt/account/AccountWindows.h"
#include "ui/qt/account/QtAccountPropertiesDialog.h"
#include "ui/qt/kit/QtMessageBox.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/account/TwoFactorAuthDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <boost/format.hpp>

#include <memory>
#include <utility>

namespace rdgui {

namespace {

QPointer<QtSignInDialog>& SignInDialog()
{
    static QPointer<QtSignInDialog> dialog;
    return dialog;
}

QPointer<QtAccountPropertiesDialog>& PropertiesDialog()
{
    static QPointer<QtAccountPropertiesDialog> dialog;
    return dialog;
}

// The account windows go, and the wrapper is let go of, when the loop ends: before the back end.
void EndWithTheLoop()
{
    static bool connected = false;
    if (connected || !QCoreApplication::instance())
        return;
    connected = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
        delete SignInDialog().data();
        delete PropertiesDialog().data();
        // An open two-factor window answers abort while the account can still hear it.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = dynamic_cast<QtTwoFactorAuthDialog*>(widget))
                delete window;
        accountAppDelegate().releaseAccount();
    });
}

} // namespace

QtSignInDialog::QtSignInDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromLatin1(kTitle));
    auto* layout = new QVBoxLayout(this);

    m_signInPage = new QWidget(this);
    auto* signInLayout = new QVBoxLayout(m_signInPage);
    signInLayout->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout();
    m_loginName = new QLineEdit(m_signInPage);
    m_loginName->setObjectName(QStringLiteral("loginName"));
    m_password = new QLineEdit(m_signInPage);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(QString::fromLatin1(kLoginNameLabel), m_loginName);
    form->addRow(QString::fromLatin1(kPasswordLabel), m_password);
    signInLayout->addLayout(form);
    auto* buttons = new QDialogButtonBox(m_signInPage);
    m_signIn = buttons->addButton(QString::fromLatin1(kSignInButton), QDialogButtonBox::AcceptRole);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_signIn->setDefault(true);
    signInLayout->addWidget(buttons);
    layout->addWidget(m_signInPage);

    m_accountPage = new QWidget(this);
    m_accountPage->setObjectName(QStringLiteral("accountPage"));
    auto* accountLayout = new QVBoxLayout(m_accountPage);
    accountLayout->setContentsMargins(0, 0, 0, 0);
    m_accountName = new QLabel(m_accountPage);
    m_visibility = new QLabel(m_accountPage);
    m_console = new QLabel(m_accountPage);
    m_console->setOpenExternalLinks(true);
    m_console->setTextFormat(Qt::RichText);
    for (QLabel* label : {m_accountName, m_visibility, m_console}) {
        label->setWordWrap(true);
        accountLayout->addWidget(label);
    }
    auto* accountButtons = new QDialogButtonBox(m_accountPage);
    m_signOut = accountButtons->addButton(QString::fromLatin1(kSignOutButton), QDialogButtonBox::DestructiveRole);
    m_close = accountButtons->addButton(QDialogButtonBox::Close);
    accountLayout->addWidget(accountButtons);
    layout->addWidget(m_accountPage);
    m_accountPage->hide();

    setTabOrder(m_loginName, m_password);
    setTabOrder(m_password, m_signIn);
    setTabOrder(m_signIn, m_cancel);
    // The button signs in; the window closes only on success or Cancel.
    connect(m_signIn, &QPushButton::clicked, this, [this] { SignIn(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_signOut, &QPushButton::clicked, this, [this] { SignOut(); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_loginName, &QLineEdit::textChanged, this, [this] { UpdateButton(); });
    connect(m_password, &QLineEdit::textChanged, this, [this] { UpdateButton(); });
    UpdateButton();
    m_loginName->setFocus();
}

QtSignInDialog::~QtSignInDialog() = default;

void QtSignInDialog::UpdateButton()
{
    m_signIn->setEnabled(!m_login && !m_loginName->text().trimmed().isEmpty() && !m_password->text().isEmpty());
}

void QtSignInDialog::SetBusy(bool busy)
{
    // Read-only rather than disabled: the focus stays in the field, not on Cancel, where a
    // Return would close the window.
    m_loginName->setReadOnly(busy);
    m_password->setReadOnly(busy);
    UpdateButton();
}

void QtSignInDialog::SignIn()
{
    if (m_login || !m_signIn->isEnabled())
        return;
    auto login = std::make_shared<AccountLogin>();
    login->setAccount(accountAppDelegate().account());
    login->createLoginKey(false);
    const auto& key = login->accountLoginKey();
    key->setLoginName(wstringFrom(m_loginName->text().trimmed()));
    // As at start-up: automatic sign-in is turned on once the password is in the key, so that the
    // settings keep it only after a sign-in with it succeeded.
    key->setAutoLoginEnabled(false);
    key->setPassword(wstringFrom(m_password->text()));
    key->setAutoLoginEnabled(true);
    const QPointer<QtSignInDialog> self(this);
    login->setLoginSuccessCallback([self] {
        if (self)
            self->Succeeded();
    });
    login->setLoginFailureCallback([self](const rdguibackend::ErrorCode& error) {
        if (self)
            self->Failed(error);
    });
    m_login = login;
    SetBusy(true);
    if (!login->login())
        Failed(rdguibackend::ErrorCode(0, 5, L"There is no account to sign in to."));
}

void QtSignInDialog::Succeeded()
{
    m_login.reset();
    m_password->clear();
    SetBusy(false);
    accept();
}

void QtSignInDialog::Failed(const rdguibackend::ErrorCode& error)
{
    m_login.reset();
    SetBusy(false);
    m_password->setFocus();
    m_password->selectAll();
    // A cancelled two-factor step was the user's own choice: nothing to tell.
    if (error.category == 1 && error.code == 9 && error.message.empty())
        return;
    // The server's own words are shown by the sign-in itself.
    if (AccountLogin::ShowsBoxFor(error))
        return;
    const auto views = IDialogViews::Registered();
    m_box = views ? views->CreateMessageBox() : std::make_shared<QtMessageBox>();
    m_box->SetTitle(kRefusalTitle);
    m_box->SetMessage(RefusalText(error));
    m_box->SetDefaultButton(rdshared::TextKey(L"IDS_OK"), {});
    m_box->Show();
}

std::wstring QtSignInDialog::RefusalText(const rdguibackend::ErrorCode& error)
{
    if (!error.message.empty())
        return error.message;
    struct Known {
        int32_t code;
        int32_t category;
        const wchar_t* text;
    };
    static constexpr Known known[] = {
        {2, 1, L"The account server did not answer."},
        {4, 1, L"A login name and a password are needed."},
        {10, 1, L"The network went away during the sign-in."},
        {0, 5, L"A sign-in is already running."},
    };
    for (const Known& k : known)
        if (k.code == error.code && k.category == error.category)
            return k.text;
    return (boost::wformat(L"The sign-in failed (error %1% of category %2%).") % error.code % error.category).str();
}

std::wstring QtSignInDialog::VisibilityText(int visibility)
{
    switch (visibility) {
    case 0:
        return L"Your contacts see you online.";
    case 3:
        return L"Your contacts do not see you online.";
    default:
        return (boost::wformat(L"Your contacts see you with visibility %1%.") % visibility).str();
    }
}

void QtSignInDialog::showPageForState()
{
    const std::shared_ptr<AccountWrapper> account = accountAppDelegate().account();
    const bool signedIn = account && account->isAccountLoggedIn();
    // A sign-in running in this window keeps its page until it ends.
    if (signedIn && !m_login) {
        setWindowTitle(QString::fromLatin1(kAccountTitle));
        m_accountName->setText(
            QString::fromStdWString((boost::wformat(L"You are signed in as %1%.") % account->loginName()).str()));
        m_visibility->setText(QString::fromStdWString(VisibilityText(account->accountVisibility())));
        const QString console = QString::fromStdWString(GetConsoleURL());
        m_console->setVisible(!console.isEmpty());
        m_console->setText(QStringLiteral("The management console is at <a href=\"%1\">%1</a>.")
                               .arg(console.toHtmlEscaped()));
        m_signOut->setEnabled(!m_logout);
        // Return closes; signing out takes a press of its own button.
        m_close->setDefault(true);
        m_signInPage->hide();
        m_accountPage->show();
        m_signOut->setFocus();
    } else {
        setWindowTitle(QString::fromLatin1(kTitle));
        m_signIn->setDefault(true);
        m_accountPage->hide();
        m_signInPage->show();
        m_loginName->setFocus();
    }
    adjustSize();
}

void QtSignInDialog::SignOut()
{
    if (m_logout)
        return;
    auto logout = std::make_shared<AccountLogin>();
    logout->setAccount(accountAppDelegate().account());
    const QPointer<QtSignInDialog> self(this);
    logout->setLogoutSuccessCallback([self] {
        if (!self)
            return;
        self->m_logout.reset();
        self->accept();
    });
    // The failure's box is the sign-out's own; the page stays for another try.
    logout->setLogoutFailureCallback([self](const rdguibackend::ErrorCode&) {
        if (!self)
            return;
        self->m_logout.reset();
        self->showPageForState();
    });
    m_logout = logout;
    m_signOut->setEnabled(false);
    logout->logout();
}

void ShowSignInDialog(QWidget* parent)
{
    AccountLogin::SetTfaDialog(&TwoFactorAuthDialog::ShowDialog);
    EndWithTheLoop();
    QPointer<QtSignInDialog>& dialog = SignInDialog();
    if (!dialog) {
        dialog = new QtSignInDialog(parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    dialog->showPageForState();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void ShowSignInDialogThen(QWidget* parent, std::function<void()> closed)
{
    ShowSignInDialog(parent);
    QtSignInDialog* dialog = SignInDialog().data();
    if (!dialog) {
        closed();
        return;
    }
    // The dialog deletes itself when it closes, whether it signed in or was cancelled.
    auto called = std::make_shared<bool>(false);
    QObject::connect(dialog, &QObject::destroyed, [closed, called] {
        if (!std::exchange(*called, true))
            closed();
    });
}

void ShowAccountPropertiesDialog(QWidget* parent)
{
    EndWithTheLoop();
    // Made afresh each time, so that it shows the values as they are now.
    QPointer<QtAccountPropertiesDialog>& dialog = PropertiesDialog();
    delete dialog.data();
    dialog = new QtAccountPropertiesDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace rdgui
