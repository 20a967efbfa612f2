#include "ui/qt/kit/InputMessageBoxController.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace rdgui {

InputMessageBoxController::InputMessageBoxController(const QString& title, const QString& label, QObject* parent)
    : DialogBaseWindowController(parent), m_title(title), m_label(label)
{
}

QDialog* InputMessageBoxController::loadWindow()
{
    auto* dialog = new QDialog();
    dialog->setObjectName(QStringLiteral("InputMessageBox"));
    dialog->setWindowTitle(m_title);
    auto* layout = new QVBoxLayout(dialog);
    m_labelView = new QLabel(m_label, dialog);
    m_labelView->setTextFormat(Qt::PlainText);
    m_labelView->setWordWrap(true);
    layout->addWidget(m_labelView);
    m_field = new QLineEdit(dialog);
    m_field->setMaxLength(kMaxLength);
    layout->addWidget(m_field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { closeDialogOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { closeDialogCancel(); });
    return dialog;
}

void InputMessageBoxController::setLabel(const QString& label)
{
    m_label = label;
    if (m_labelView)
        m_labelView->setText(label);
}

QString InputMessageBoxController::resultText() const { return m_field ? m_field->text() : QString(); }

void InputMessageBoxController::setResultText(const QString& text)
{
    window();
    m_field->setText(text);
}

std::optional<QString> InputMessageBoxController::Ask(QWidget* parentWindow, const QString& title, const QString& label)
{
    InputMessageBoxController box(title, label);
    QDialog* dialog = box.window();
    if (parentWindow)
        dialog->setParent(parentWindow, dialog->windowFlags() | Qt::Sheet);
    const int code = box.runModal();
    if (parentWindow)
        dialog->setParent(nullptr);
    if (code != kResultOK)
        return std::nullopt;
    return box.resultText();
}

} // namespace rdgui
