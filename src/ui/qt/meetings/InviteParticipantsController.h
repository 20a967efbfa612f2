// The dialog that shows a composed invitation: recipients, subject and text, all editable, and two
// buttons that hand what stands there now to the mail program (a mailto link opened through the
// desktop's services, never a shell) or copy the text to the clipboard. Installed as the
// composer's presenter, it also copies or sends a message without showing itself. A shown dialog
// keeps itself alive until its window closes. Main thread only.
#pragma once

#include "gui/meeting/MailUtil.h"
#include "ui/qt/kit/DialogBaseWindowController.h"

#include <QString>

#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QUrl;

namespace rdgui {

class InviteParticipantsController : public DialogBaseWindowController {
    Q_OBJECT

public:
    explicit InviteParticipantsController(const QString& title, QObject* parent = nullptr);
    ~InviteParticipantsController() override;

    // Installs present as the composer's presenter.
    static void Register();
    static void Unregister();
    // A new controller for the message: copied, sent, or shown until its window closes.
    static void present(const CMailMessage& message, const std::wstring& caption, MailUtil::Delivery delivery);
    // The dialog shown last, while it is open; for the tests.
    static InviteParticipantsController* shownController();

    // Tests: what opens the mailto link in place of the desktop's services (empty: those again).
    using UrlOpener = std::function<bool(const QUrl& url)>;
    static void setUrlOpenerForTesting(UrlOpener opener);

    const CMailMessage& mailMessage() const { return m_mailMessage; }
    // Fills the fields from the message; the message itself never takes the user's edits.
    void setMailMessage(const CMailMessage& message);
    QString recipients() const;
    QString subject() const;
    QString message() const;

    // The fields as they stand to the mail program; when none opens, an alert says so and the
    // dialog stays as it is. False then.
    bool sendEMail();
    void copyToClipboard();

    QLineEdit* recipientsField() const { return m_recipients; }
    QLineEdit* subjectField() const { return m_subject; }
    QPlainTextEdit* messageView() const { return m_message; }
    QPushButton* sendButton() const { return m_send; }
    QPushButton* copyButton() const { return m_copy; }

protected:
    QDialog* loadWindow() override;

private:
    CMailMessage m_mailMessage;
    QString m_title;
    QLineEdit* m_recipients = nullptr;
    QLineEdit* m_subject = nullptr;
    QPlainTextEdit* m_message = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_copy = nullptr;
};

} // namespace rdgui
