#include "ui/qt/meetings/InviteParticipantsController.h"

#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "settings/MailComposer.h"
#include "ui/qt/kit/Clipboard.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace rdgui {

namespace {

QPointer<InviteParticipantsController> g_shown;
InviteParticipantsController::UrlOpener g_opener;

QString InviteText(const wchar_t* key) { return stringWithWString(GetLocalizedWString(key)); }

std::wstring Joined(const std::vector<std::wstring>& addresses)
{
    std::wstring joined;
    for (const std::wstring& address : addresses)
        joined += (joined.empty() ? L"" : L",") + address;
    return joined;
}

bool OpenMailLink(const std::string& link)
{
    if (link.empty())
        return false;
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(link), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    return g_opener ? g_opener(url) : QDesktopServices::openUrl(url);
}

} // namespace

InviteParticipantsController::InviteParticipantsController(const QString& title, QObject* parent)
    : DialogBaseWindowController(parent), m_title(title)
{
}

InviteParticipantsController::~InviteParticipantsController() = default;

void InviteParticipantsController::Register() { MailUtil::SetPresenter(&InviteParticipantsController::present); }

void InviteParticipantsController::Unregister() { MailUtil::SetPresenter({}); }

void InviteParticipantsController::present(const CMailMessage& message, const std::wstring& caption,
                                           MailUtil::Delivery delivery)
{
    auto* controller = new InviteParticipantsController(stringWithWString(caption));
    controller->setMailMessage(message);
    switch (delivery) {
    case MailUtil::Delivery::CopyToClipboard:
        controller->copyToClipboard();
        delete controller;
        return;
    case MailUtil::Delivery::SendMail:
        controller->sendEMail();
        delete controller;
        return;
    case MailUtil::Delivery::Show:
        break;
    }
    // The open window holds the controller; closing it lets it go.
    connect(controller, &DialogBaseWindowController::dialogEnded, controller, &QObject::deleteLater);
    g_shown = controller;
    controller->showWindow();
}

InviteParticipantsController* InviteParticipantsController::shownController() { return g_shown.data(); }

void InviteParticipantsController::setUrlOpenerForTesting(UrlOpener opener) { g_opener = std::move(opener); }

QDialog* InviteParticipantsController::loadWindow()
{
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("InviteParticipants"));
    dialog->setWindowTitle(m_title);
    auto* layout = new QVBoxLayout(dialog);
    m_recipients = new QLineEdit(dialog);
    m_recipients->setObjectName(QStringLiteral("InviteRecipients"));
    m_recipients->setPlaceholderText(InviteText(L"IDS_INVITE_RECIPIENTS_PLACEHOLDER"));
    m_recipients->setToolTip(InviteText(L"IDS_INVITE_RECIPIENTS_PLACEHOLDER"));
    m_subject = new QLineEdit(dialog);
    m_subject->setObjectName(QStringLiteral("InviteSubject"));
    m_subject->setPlaceholderText(InviteText(L"IDS_INVITE_SUBJECT_PLACEHOLDER"));
    m_subject->setToolTip(InviteText(L"IDS_INVITE_SUBJECT_PLACEHOLDER"));
    m_message = new QPlainTextEdit(dialog);
    m_message->setObjectName(QStringLiteral("InviteMessage"));
    m_message->setMinimumSize(460, 260);
    layout->addWidget(m_recipients);
    layout->addWidget(m_subject);
    layout->addWidget(m_message);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    const auto button = [dialog, buttons](const char* name, const char* icon, const wchar_t* text) {
        auto* made = new QPushButton(ThemeIcon(icon), InviteText(text), dialog);
        made->setObjectName(QString::fromLatin1(name));
        made->setToolTip(InviteText(text));
        buttons->addWidget(made);
        return made;
    };
    m_copy = button("InviteCopy", "edit-copy", L"IDS_INVITE_COPY_TO_CLIPBOARD");
    m_send = button("InviteSend", "mail-send", L"IDS_INVITE_SEND_MAIL");
    m_send->setDefault(true);
    layout->addLayout(buttons);
    connect(m_send, &QPushButton::clicked, this, [this] { sendEMail(); });
    connect(m_copy, &QPushButton::clicked, this, [this] { copyToClipboard(); });
    return dialog;
}

void InviteParticipantsController::setMailMessage(const CMailMessage& message)
{
    m_mailMessage = message;
    window();
    m_recipients->setText(stringWithWString(Joined(message.m_toAddresses)));
    m_subject->setText(stringWithWString(message.m_subject));
    m_message->setPlainText(stringWithWString(message.m_text));
}

QString InviteParticipantsController::recipients() const { return m_recipients ? m_recipients->text() : QString(); }

QString InviteParticipantsController::subject() const { return m_subject ? m_subject->text() : QString(); }

QString InviteParticipantsController::message() const { return m_message ? m_message->toPlainText() : QString(); }

bool InviteParticipantsController::sendEMail()
{
    const std::string link = rdhelper::MailToURL(wstringFrom(recipients()), wstringFrom(subject()), wstringFrom(message()),
                                                 Joined(m_mailMessage.m_ccAddresses), Joined(m_mailMessage.m_bccAddresses));
    if (OpenMailLink(link))
        return true;
    RD_LOG(rdhelper::LogLevel::Error, L"InviteParticipantsController: no mail program took the invitation");
    // Over the dialog when it shows, on its own when the message was to go straight to the mail.
    QWidget* over = isWindowLoaded() && window()->isVisible() ? window() : nullptr;
    auto* alert = new QMessageBox(QMessageBox::Warning, InviteText(L"IDS_RONDELMARK_TITLE"), InviteText(L"IDS_NO_MAILING_PROGRAM"),
                                  QMessageBox::NoButton, over);
    alert->setObjectName(QStringLiteral("NoMailingProgram"));
    alert->addButton(InviteText(L"IDS_OK"), QMessageBox::AcceptRole);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    if (over) {
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
    } else {
        alert->show();
    }
    return false;
}

void InviteParticipantsController::copyToClipboard() { rdgui::copyToClipboard(wstringFrom(message())); }

} // namespace rdgui
