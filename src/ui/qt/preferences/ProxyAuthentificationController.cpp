#include "ui/qt/preferences/ProxyAuthentificationController.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace rdgui {

ProxyAuthentificationController::ProxyAuthentificationController(const QString& username, const QString& password,
                                                                 const QString& description, Callback callback,
                                                                 QObject* parent)
    : DialogBaseWindowController(parent), m_initialUsername(username), m_initialPassword(password),
      m_description(description), m_callback(std::move(callback))
{
}

ProxyAuthentificationController::~ProxyAuthentificationController() = default;

QDialog* ProxyAuthentificationController::loadWindow()
{
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("ProxyAuthentification"));
    dialog->setWindowTitle(QString::fromLatin1(kWindowTitle));
    auto* layout = new QVBoxLayout(dialog);
    m_descriptionLabel = new QLabel(m_description);
    // The proxy's own words are part of it: never read as markup.
    m_descriptionLabel->setTextFormat(Qt::PlainText);
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setObjectName(QStringLiteral("ProxyDescription"));
    layout->addWidget(m_descriptionLabel);

    auto* fields = new QFormLayout;
    m_usernameField = new QLineEdit(m_initialUsername);
    m_usernameField->setObjectName(QStringLiteral("ProxyUsername"));
    m_passwordField = new QLineEdit(m_initialPassword);
    m_passwordField->setObjectName(QStringLiteral("ProxyPassword"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    fields->addRow(QStringLiteral("User name"), m_usernameField);
    fields->addRow(QStringLiteral("Password"), m_passwordField);
    layout->addLayout(fields);
    m_saveBox = new QCheckBox(QStringLiteral("Save the credentials"));
    m_saveBox->setObjectName(QStringLiteral("ProxySaveCredentials"));
    layout->addWidget(m_saveBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { closeDialogOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { closeDialogCancel(); });
    layout->addWidget(buttons);
    // Typing starts in the user name, or in the password when the name is known.
    QWidget* first = m_initialUsername.isEmpty() ? static_cast<QWidget*>(m_usernameField) : m_passwordField;
    dialog->setFocusProxy(first);
    first->setFocus(Qt::OtherFocusReason);
    return dialog;
}

QString ProxyAuthentificationController::username() const
{
    return m_usernameField ? m_usernameField->text() : m_initialUsername;
}

QString ProxyAuthentificationController::password() const
{
    return m_passwordField ? m_passwordField->text() : m_initialPassword;
}

bool ProxyAuthentificationController::saveCredentials() const { return m_saveBox && m_saveBox->isChecked(); }

} // namespace rdgui
