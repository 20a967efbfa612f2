// The modal dialog that shows a customised edition's disclaimer: Accept ends it with the OK result,
// Decline (or closing the window) with cancel, and only OK counts as accepted.
#pragma once

#include "ui/qt/kit/DialogBaseWindowController.h"

#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace rdgui {

class DisclaimerController : public DialogBaseWindowController {
    Q_OBJECT

public:
    // Runs the dialog as the application's modal window and closes it again; true exactly when
    // the run ended with the OK result.
    static bool showDisclaimerWithText(const QString& text);
    // Registers showDisclaimerWithText as the start-up's disclaimer dialog.
    static void Register();

    explicit DisclaimerController(const QString& text, QObject* parent = nullptr);
    ~DisclaimerController() override;

    const QString& disclaimerText() const { return m_disclaimerText; }

    // The controls, for the tests.
    QPlainTextEdit* textView() const { return m_text; }
    QPushButton* acceptButton() const { return m_accept; }
    QPushButton* declineButton() const { return m_decline; }

protected:
    QDialog* loadWindow() override;

private:
    QString m_disclaimerText;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_accept = nullptr;
    QPushButton* m_decline = nullptr;
};

} // namespace rdgui
