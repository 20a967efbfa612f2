#include "ui/qt/preferences/QtProxyDialog.h"

#include "gui/shell/LocalizedStrings.h"
#include "ipc/InterProcessBase.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace rdgui {

namespace {

QString ProxyText(const wchar_t* key) { return stringWithWString(GetLocalizedWString(key)); }

void ToService(rdhelper::BCommand& command)
{
    if (const auto link = rdshared::InterProcessSharedInstance.Get())
        link->SendCommand(command, rdinterprocessbase::InterProcessBase::ProcessTypeService, {}, 0, false);
}

} // namespace

QtProxyDialog::QtProxyDialog(QObject* parent, Sender sender)
    : DialogBaseWindowController(parent), m_sender(sender ? std::move(sender) : Sender(&ToService))
{
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        m_model.Fill(*settings);
}

QDialog* QtProxyDialog::loadWindow()
{
    auto* dialog = new QDialog();
    dialog->setObjectName(QStringLiteral("ProxyDialog"));
    dialog->setWindowTitle(ProxyText(L"IDS_PROXY_SETTINGS"));
    auto* layout = new QVBoxLayout(dialog);
    m_modes = new QButtonGroup(dialog);
    const wchar_t* modeKeys[] = {L"IDS_PROXY_NONE", L"IDS_PROXY_SYSTEM", L"IDS_PROXY_MANUAL"};
    for (int mode = 0; mode < 3; ++mode) {
        auto* button = new QRadioButton(ProxyText(modeKeys[mode]), dialog);
        m_modes->addButton(button, mode);
        layout->addWidget(button);
    }
    auto* form = new QFormLayout();
    m_ip = new QLineEdit(dialog);
    m_port = new QLineEdit(dialog);
    m_user = new QLineEdit(dialog);
    m_password = new QLineEdit(dialog);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(static_cast<int>(PasswordObfuscator::kMaxPasswordLength));
    m_ip->setObjectName(QStringLiteral("proxyAddress"));
    m_port->setObjectName(QStringLiteral("proxyPort"));
    m_user->setObjectName(QStringLiteral("proxyUser"));
    m_password->setObjectName(QStringLiteral("proxyPassword"));
    form->addRow(ProxyText(L"IDS_PROXY_ADDRESS") + QLatin1Char(':'), m_ip);
    form->addRow(ProxyText(L"IDS_PROXY_PORT") + QLatin1Char(':'), m_port);
    form->addRow(ProxyText(L"IDS_PROXY_USER") + QLatin1Char(':'), m_user);
    form->addRow(ProxyText(L"IDS_PROXY_PASSWORD") + QLatin1Char(':'), m_password);
    layout->addLayout(form);
    m_message = new QLabel(dialog);
    m_message->setObjectName(QStringLiteral("proxyMessage"));
    m_message->setWordWrap(true);
    m_message->hide();
    layout->addWidget(m_message);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { closeDialogOK(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, [this] { closeDialogCancel(); });
    QObject::connect(m_modes, &QButtonGroup::idClicked, this, [this](int mode) { SelectMode(mode); });

    m_modes->button(m_model.selectedTag)->setChecked(true);
    m_ip->setText(stringWithWString(m_model.ip));
    m_port->setText(stringWithWString(m_model.port));
    m_user->setText(stringWithWString(m_model.username));
    m_password->setText(stringWithWString(m_model.password.privatePassword()));
    UpdateEnabled();
    return dialog;
}

void QtProxyDialog::SelectMode(int mode)
{
    window();
    m_model.selectedTag = mode;
    if (QAbstractButton* button = m_modes->button(mode))
        button->setChecked(true);
    UpdateEnabled();
}

void QtProxyDialog::UpdateEnabled()
{
    for (QLineEdit* field : {m_ip, m_port, m_user, m_password})
        field->setEnabled(m_model.enableCustomSettings());
}

void QtProxyDialog::ReadFields()
{
    m_model.ip = wstringFrom(m_ip->text().trimmed());
    m_model.port = wstringFrom(m_port->text().trimmed());
    m_model.username = wstringFrom(m_user->text());
    m_model.password.setDisplayPassword(wstringFrom(m_password->text()));
}

void QtProxyDialog::closeDialogOK()
{
    window();
    ReadFields();
    ProxyDialogModel::Outcome outcome = m_model.Ok();
    if (!outcome.command) {
        QLineEdit* field = outcome.focus == ProxyDialogModel::Field::Address ? m_ip : m_port;
        field->setFocus();
        m_message->setVisible(!outcome.messageKey.empty());
        m_message->setText(outcome.messageKey.empty() ? QString() : stringWithWString(GetLocalizedWString(outcome.messageKey)));
        return;
    }
    m_sender(*outcome.command);
    DialogBaseWindowController::closeDialogOK();
}

} // namespace rdgui
