#include "ui/qt/account/TwoFactorAuthDialog.h"

#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/RDLogging.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace rdgui {

QtTwoFactorAuthDialog::QtTwoFactorAuthDialog(rdguibackend::Account::TfaAnswer answer, QWidget* parent)
    : QDialog(parent), m_answer(std::move(answer))
{
    setWindowTitle(QString::fromLatin1(kTitle));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromLatin1(kPrompt), this));
    m_code = new QLineEdit(this);
    m_code->setObjectName(QStringLiteral("code"));
    m_code->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{1,%1}").arg(kMaxCodeDigits)), m_code));
    layout->addWidget(m_code);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setDefault(true);
    m_ok->setEnabled(false);
    layout->addWidget(buttons);
    connect(m_code, &QLineEdit::textChanged, m_ok, [this] { m_ok->setEnabled(m_code->hasAcceptableInput()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_code->setFocus();
}

QtTwoFactorAuthDialog::~QtTwoFactorAuthDialog() { Answer(0, true); }

void QtTwoFactorAuthDialog::done(int result)
{
    // Return reaches accept even while the code is incomplete; the window then stays.
    if (result == Accepted && !m_code->hasAcceptableInput())
        return;
    if (result == Accepted)
        Answer(m_code->text().toInt(), false);
    else
        Answer(0, true);
    QDialog::done(result);
    deleteLater();
}

void QtTwoFactorAuthDialog::Answer(int code, bool abort)
{
    if (auto answer = std::exchange(m_answer, nullptr))
        answer(code, abort);
}

namespace {

QPointer<QtTwoFactorAuthDialog>& OpenWindow()
{
    static QPointer<QtTwoFactorAuthDialog> window;
    return window;
}

} // namespace

void TwoFactorAuthDialog::ShowDialog(rdguibackend::Account::TfaAnswer answer)
{
    RDLogging::sharedInstance().logErrorWithFormat("%s", kCalledLine);
    CMainThreadCall::RunOrPost([answer = std::move(answer)]() mutable {
        // One window at a time: one still open belongs to a sign-in that ended or that gives way
        // to this request, and answers abort rather than take a code nobody waits for.
        if (const QPointer<QtTwoFactorAuthDialog> open = OpenWindow())
            open->reject();
        auto* dialog = new QtTwoFactorAuthDialog(std::move(answer));
        OpenWindow() = dialog;
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    });
}

} // namespace rdgui
