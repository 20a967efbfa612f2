// The two-factor step of a sign-in as the user sees it: a small window that asks for the code.
// The account's interface hands ShowDialog the step's answer function; the window answers it
// exactly once, with the code (OK, Return) or abort (Cancel, Escape, closing the window), so no
// sign-in waits for a code for ever. Main thread only.
#pragma once

#include "gui/account/AccountTypes.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace rdgui {

class QtTwoFactorAuthDialog : public QDialog {
public:
    static constexpr const char* kTitle = "Two-Factor Authentication";
    static constexpr const char* kPrompt = "Enter the code of your authenticator app:";
    // The longest code the field takes.
    static constexpr int kMaxCodeDigits = 9;

    explicit QtTwoFactorAuthDialog(rdguibackend::Account::TfaAnswer answer, QWidget* parent = nullptr);
    // A window that goes unanswered answers abort.
    ~QtTwoFactorAuthDialog() override;

    QLineEdit* codeField() const { return m_code; }
    QPushButton* okButton() const { return m_ok; }
    void done(int result) override;

private:
    void Answer(int code, bool abort);

    rdguibackend::Account::TfaAnswer m_answer;
    QLineEdit* m_code = nullptr;
    QPushButton* m_ok = nullptr;
};

class TwoFactorAuthDialog {
public:
    static constexpr const char* kCalledLine = "TwoFactorAuthDialogOSX::ShowDialog called from within OV or PQ";

    // Logs the call and shows a new window for the answer, in place of one still open (which
    // answers abort); from another thread the window is made on the main thread.
    static void ShowDialog(rdguibackend::Account::TfaAnswer answer);
};

} // namespace rdgui
