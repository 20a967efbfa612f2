#include "ui/qt/preferences/PreferencesPasswordWindowController.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/kit/QtRemoteInputKeeper.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace rdgui {

PreferencesPasswordWindowController::PreferencesPasswordWindowController(Target target) : m_target(std::move(target))
{
    // Closed with the window's own close box: as Cancel.
    connect(this, &DialogBaseWindowController::dialogEnded, this, [this](int code) {
        if (m_target)
            closeDialog(code);
    });
}

QDialog* PreferencesPasswordWindowController::loadWindow()
{
    auto* dialog = new QDialog();
    dialog->setObjectName(QStringLiteral("PreferencesPasswordDialog"));
    dialog->setWindowTitle(QStringLiteral("Rondelmark Preferences"));
    QtRemoteInputKeeper::MarkKept(*dialog);
    auto* layout = new QVBoxLayout(dialog);
    auto* prompt = new QLabel(stringWithWString(GetLocalizedWString(L"IDS_OPTIONS_PASSWORD_PROMPT")), dialog);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    m_field = new QLineEdit(dialog);
    m_field->setObjectName(QStringLiteral("optionsPassword"));
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setMaxLength(static_cast<int>(PasswordObfuscator::kMaxPasswordLength));
    layout->addWidget(m_field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { closeDialogOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { closeDialogCancel(); });
    return dialog;
}

void PreferencesPasswordWindowController::showKeptAlive()
{
    showWindow();
    window()->activateWindow();
    m_field->setFocus();
}

void PreferencesPasswordWindowController::closeDialog(int code)
{
    const Target target = std::exchange(m_target, nullptr);
    if (!target)
        return;
    m_password.setDisplayPassword(wstringFrom(m_field->text()));
    m_field->clear();
    DialogBaseWindowController::closeDialog(code);
    const std::wstring password = m_password.privatePassword();
    m_password = PasswordObfuscator();
    target(password, code);
    deleteLater();
}

} // namespace rdgui
