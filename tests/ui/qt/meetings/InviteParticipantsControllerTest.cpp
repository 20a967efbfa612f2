/*
 * Drives the invitation dialog through present(), whose delivery argument decides between showing
 * the dialog, handing the message to the mail program and copying its text. The fixture replaces
 * the URL opener, so no real mail program starts and each mailto address is recorded. The dialog
 * is reached through shownController(), which gives null when none is shown. Closing its window
 * releases the controller only once Qt's deferred deletes are delivered.
 */
#include "ui/qt/meetings/InviteParticipantsController.h"

#include "gui/shell/LocalizedStrings.h"
#include "settings/MailComposer.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <string>
#include <vector>

namespace inviteparticipantstest {
namespace {

using rdgui::InviteParticipantsController;
using rdgui::MailUtil;

// The ampersand, the spaces and the line break are there because each must be percent-encoded in a
// mailto address.
CMailMessage Message()
{
    CMailMessage message;
    message.m_toAddresses = {L"ann@example.org", L"bob@example.org"};
    message.m_ccAddresses = {L"cc@example.org"};
    message.m_subject = L"Plans & dates";
    message.m_text = L"Line one\nLine two";
    return message;
}

// Gives the first visible alert with this object name, or null; a closed box that still exists is
// passed over.
QMessageBox* ShownAlert()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->objectName() == "NoMailingProgram" && box->isVisible())
            return box;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->objectName() == "NoMailingProgram" && box->isVisible())
            return box;
    return nullptr;
}

// The loop ends because a closed box is no longer visible and so is not found again.
void CloseAlerts()
{
    while (QMessageBox* box = ShownAlert())
        box->close();
    QCoreApplication::processEvents();
}

class InviteParticipantsTest : public testing::Test {
protected:
    InviteParticipantsTest()
    {
        rdtest::EnsureApplication();
        // The opener reads opens at each call, so a test may change it after the fixture is built.
        // It captures this and must be removed before the fixture goes away.
        InviteParticipantsController::setUrlOpenerForTesting([this](const QUrl& url) {
            // Stored in encoded form, so the tests compare the escapes themselves.
            opened.push_back(url.toEncoded().toStdString());
            return opens;
        });
    }
    ~InviteParticipantsTest() override
    {
        InviteParticipantsController::setUrlOpenerForTesting({});
        CloseAlerts();
        if (InviteParticipantsController* shown = InviteParticipantsController::shownController())
            shown->window()->close();
        // processEvents() alone leaves deferred deletes waiting while no event loop runs, so they
        // are delivered here by name; otherwise a closed controller could last into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::vector<std::string> opened;
    // What the opener answers; false stands for a machine without a mail program.
    bool opens = true;
};

} // namespace
} // namespace inviteparticipantstest

using namespace inviteparticipantstest;

TEST_F(InviteParticipantsTest, SendsWhatTheFieldsHoldNowWithEveryPartEncoded)
{
    InviteParticipantsController::present(Message(), L"Invite participants", MailUtil::Delivery::Show);
    InviteParticipantsController* shown = InviteParticipantsController::shownController();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->window()->isVisible());
    EXPECT_EQ(shown->window()->windowTitle(), "Invite participants");
    EXPECT_EQ(shown->recipients(), "ann@example.org,bob@example.org");
    EXPECT_EQ(shown->subject(), "Plans & dates");
    EXPECT_EQ(shown->message(), "Line one\nLine two");
    EXPECT_FALSE(shown->sendButton()->icon().isNull());
    EXPECT_FALSE(shown->sendButton()->toolTip().isEmpty());

    shown->sendButton()->click();
    // A typed recipient cannot add a header field of its own; the edited text is sent, the
    // composed one stays.
    shown->recipientsField()->setText("a@b?bcc=c@d");
    shown->messageView()->setPlainText("Edited & sent");
    shown->sendButton()->click();
    ASSERT_EQ(opened.size(), 2u);
    // The ampersand in the subject becomes %26, as a bare one would start a new field, and the
    // line break becomes %0A.
    EXPECT_EQ(opened[0], "mailto:ann@example.org,bob@example.org?subject=Plans%20%26%20dates&body=Line%20one%0ALine%20two"
                         "&cc=cc@example.org&bcc=");
    // The typed question mark becomes %3F, so "bcc=c@d" stays part of the recipient and the real
    // bcc field at the end is still empty.
    EXPECT_EQ(opened[1], "mailto:a@b%3Fbcc=c@d?subject=Plans%20%26%20dates&body=Edited%20%26%20sent&cc=cc@example.org&bcc=");
    // Editing the text view does not write back into the message the controller was given.
    EXPECT_EQ(shown->mailMessage().m_text, L"Line one\nLine two");
    EXPECT_TRUE(shown->window()->isVisible()) << "sending leaves the dialog open";
}

TEST_F(InviteParticipantsTest, WithoutAMailProgramAnAlertSaysSoAndTheDialogStays)
{
    opens = false;
    InviteParticipantsController::present(Message(), L"Invite", MailUtil::Delivery::Show);
    InviteParticipantsController* shown = InviteParticipantsController::shownController();
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->sendEMail());
    QMessageBox* alert = ShownAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text().toStdWString(), GetLocalizedWString(L"IDS_NO_MAILING_PROGRAM"));
    EXPECT_EQ(alert->windowTitle().toStdWString(), GetLocalizedWString(L"IDS_RONDELMARK_TITLE"));
    // The dialog is the parent, which ties the alert to the window the user sent from.
    EXPECT_EQ(alert->parentWidget(), shown->window());
    EXPECT_TRUE(shown->window()->isVisible());

    // A message that was to go straight to the mail program gets its alert on its own.
    CloseAlerts();
    // The dialog from above is still open here, yet the alert for this message must not attach to
    // it.
    InviteParticipantsController::present(Message(), L"Invite", MailUtil::Delivery::SendMail);
    alert = ShownAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->parentWidget(), nullptr);
}

TEST_F(InviteParticipantsTest, CopyingAndSendingShowNoDialogAndClosingOneLetsItGo)
{
    // A known text first, so the check below cannot pass on what the clipboard held earlier.
    QGuiApplication::clipboard()->setText("before");
    InviteParticipantsController::present(Message(), L"Invite", MailUtil::Delivery::CopyToClipboard);
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Line one\nLine two");
    InviteParticipantsController::present(Message(), L"Invite", MailUtil::Delivery::SendMail);
    // One address after two deliveries: copying opens none, sending opens one.
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(InviteParticipantsController::shownController(), nullptr);

    InviteParticipantsController::present(Message(), L"Invite", MailUtil::Delivery::Show);
    // QPointer turns null when its object is destroyed, which makes the release visible without
    // touching freed memory.
    QPointer<InviteParticipantsController> first = InviteParticipantsController::shownController();
    ASSERT_FALSE(first.isNull());
    first->copyButton()->click();
    first->window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the closed window released its controller";
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Line one\nLine two");

    // With the first controller gone, a new call has to build a fresh dialog under its own title;
    // the fixture closes it.
    InviteParticipantsController::present(Message(), L"Again", MailUtil::Delivery::Show);
    ASSERT_NE(InviteParticipantsController::shownController(), nullptr);
    EXPECT_EQ(InviteParticipantsController::shownController()->window()->windowTitle(), "Again");
}
