// A small dialog that asks for one line of text: a title, a label above the field, OK and Cancel.
// Callers run it modally over one of their windows; only OK gives the entered text. Main thread.
#pragma once

#include "ui/qt/kit/DialogBaseWindowController.h"

#include <QString>

#include <optional>

class QLabel;
class QLineEdit;

namespace rdgui {

class InputMessageBoxController : public DialogBaseWindowController {
    Q_OBJECT

public:
    // What one line may hold.
    static constexpr int kMaxLength = 1024;

    InputMessageBoxController(const QString& title, const QString& label, QObject* parent = nullptr);

    const QString& label() const { return m_label; }
    void setLabel(const QString& label);
    QString resultText() const;
    void setResultText(const QString& text);
    QLineEdit* Field() const { return m_field; }

    // Runs the box modally over the parent; the text when the user chose OK.
    static std::optional<QString> Ask(QWidget* parentWindow, const QString& title, const QString& label);

protected:
    QDialog* loadWindow() override;

private:
    const QString m_title;
    QString m_label;
    QLabel* m_labelView = nullptr;
    QLineEdit* m_field = nullptr;
};

} // namespace rdgui
