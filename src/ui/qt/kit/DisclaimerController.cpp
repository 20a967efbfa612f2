#include "ui/qt/kit/DisclaimerController.h"

#include "ui/shell/DisclaimerDialog.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace rdgui {

bool DisclaimerController::showDisclaimerWithText(const QString& text)
{
    DisclaimerController controller(text);
    const int response = controller.runModal();
    controller.window()->close();
    return response == kResultOK;
}

void DisclaimerController::Register()
{
    RegisterDisclaimerDialog([](const std::wstring& text) { return showDisclaimerWithText(stringWithWString(text)); });
}

DisclaimerController::DisclaimerController(const QString& text, QObject* parent)
    : DialogBaseWindowController(parent), m_disclaimerText(text)
{
}

DisclaimerController::~DisclaimerController() = default;

QDialog* DisclaimerController::loadWindow()
{
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("Disclaimer"));
    dialog->setWindowTitle(QStringLiteral("Disclaimer"));
    auto* layout = new QVBoxLayout(dialog);
    m_text = new QPlainTextEdit(m_disclaimerText, dialog);
    m_text->setReadOnly(true);
    m_text->setMinimumSize(420, 260);
    layout->addWidget(m_text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_decline = new QPushButton(QStringLiteral("Decline"), dialog);
    m_accept = new QPushButton(QStringLiteral("Accept"), dialog);
    m_accept->setDefault(true);
    buttons->addWidget(m_decline);
    buttons->addWidget(m_accept);
    layout->addLayout(buttons);
    connect(m_accept, &QPushButton::clicked, this, [this] { closeDialogOK(); });
    connect(m_decline, &QPushButton::clicked, this, [this] { closeDialogCancel(); });
    return dialog;
}

} // namespace rdgui
