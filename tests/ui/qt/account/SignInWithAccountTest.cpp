// The sign-in window in front of the account back end itself: Return starts the account's
// sign-in dialogue, a completed one closes the window, a refused one shows the server's text, and
// the server's question for a code is answered, or cancelled, from the two-factor window.
#include "ui/qt/TestApplication.h"
#include "gui/account/Account.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/AccountServerAnswers.h"
#include "support/FakeDialogViews.h"
#include "support/QueuedDispatcher.h"
#include "support/RecordingAccountSender.h"
#include "support/TestUserSettings.h"
#include "ui/account/AccountAppDelegate.h"
#include "ui/account/AccountWrapper.h"
#include "ui/qt/account/AccountWindows.h"
#include "ui/qt/account/QtSignInDialog.h"
#include "ui/qt/account/TwoFactorAuthDialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace signinwithaccounttest {
namespace {

namespace Keys = rdclientbase::ClientSettingsKeys;
using rdtest::RecordingAccountSender;

class SignInWithAccountTest : public testing::Test {
protected:
    SignInWithAccountTest()
    {
        rdtest::QtTestApplication::Ensure();
        rdshared::UserSettingsInstance.Set(settings);
        settings->SetProperty(Keys::kIs_Logged_In, true, false, rdhelper::ChangedByLogic);
        settings->SetProperty(Keys::kClientIdOfSession, int32_t(300000001), false, rdhelper::ChangedByLogic);
        rdguibackend::Detail::AccountLinks links;
        links.sender = sender;
        account = rdguibackend::Detail::Account::Create(ui, work, nullptr, std::move(links));
        rdgui::accountAppDelegate().setAccount(std::make_shared<rdgui::AccountWrapper>(account));
        Pump();
    }
    ~SignInWithAccountTest() override
    {
        delete dialog.data();
        rdgui::accountAppDelegate().releaseAccount();
        account->DisconnectAll();
        sender->Forget();
        Pump();
        rdshared::UserSettingsInstance.Reset();
    }

    void Pump()
    {
        while (work->RunAll() + ui->RunAll() > 0) {
        }
        QApplication::processEvents();
    }
    void SignIn(const QString& password)
    {
        rdgui::ShowSignInDialog(nullptr);
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<rdgui::QtSignInDialog*>(widget); found && found->isVisible())
                dialog = found;
        ASSERT_TRUE(dialog);
        dialog->loginNameField()->setText(QStringLiteral("anna@example.org"));
        dialog->passwordField()->setText(password);
        dialog->signInButton()->click();
        Pump();
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::QueuedDispatcher> ui = std::make_shared<rdtest::QueuedDispatcher>();
    std::shared_ptr<rdtest::QueuedDispatcher> work = std::make_shared<rdtest::QueuedDispatcher>();
    std::shared_ptr<RecordingAccountSender> sender = std::make_shared<RecordingAccountSender>();
    std::shared_ptr<rdguibackend::Detail::Account> account;
    rdtest::ScopedDialogViews views;
    QPointer<rdgui::QtSignInDialog> dialog;
};

TEST_F(SignInWithAccountTest, ACompletedSignInClosesTheWindow)
{
    SignIn(QStringLiteral("the password"));
    EXPECT_EQ(account->GetLoginState(), rdguibackend::Account::LoggingIn);
    rdtest::AnswerSignIn(*sender, L"the password", {}, [this] { Pump(); });
    Pump();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(account->GetLoginState(), rdguibackend::Account::LoggedIn);
    EXPECT_FALSE(dialog);
    EXPECT_TRUE(views->boxes.empty());
}

TEST_F(SignInWithAccountTest, ARefusedSignInShowsTheServersTextAndKeepsTheWindow)
{
    SignIn(QStringLiteral("wrong"));
    RecordingAccountSender::Request* first = sender->PendingLogin(1);
    ASSERT_TRUE(first);
    RecordingAccountSender::Fail(*first, rdguibackend::ErrorCode(17, 2, L"The password is wrong."));
    Pump();
    EXPECT_EQ(account->GetLoginState(), rdguibackend::Account::LoggedOut);
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message, L"The password is wrong.");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isSigningIn());
}

// Up to the server's question for a code: the two-factor window that asks it, or null.
rdgui::QtTwoFactorAuthDialog* AskForCode(RecordingAccountSender& sender, const std::function<void()>& pump)
{
    rdtest::AnswerChallenge(sender, L"the password", {}, pump);
    RecordingAccountSender::Request* proof = sender.PendingLogin(2);
    if (!proof)
        return nullptr;
    auto question = std::make_shared<rdhelper::BCommand>(4, rdhelper::BCommand::ClassAccount);
    question->SetParamU8(201, 5);
    RecordingAccountSender::Succeed(*proof, question);
    pump();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<rdgui::QtTwoFactorAuthDialog*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

void Press(QWidget* target, int key, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
}

TEST_F(SignInWithAccountTest, TheServersQuestionForACodeIsAnsweredFromTheTwoFactorWindow)
{
    SignIn(QStringLiteral("the password"));
    rdgui::QtTwoFactorAuthDialog* window = AskForCode(*sender, [this] { Pump(); });
    ASSERT_TRUE(window);
    for (const QChar digit : QStringLiteral("123456"))
        Press(window->codeField(), 0, QString(digit));
    Press(window->codeField(), Qt::Key_Return);
    Pump();
    RecordingAccountSender::Request* code = sender->PendingLogin(6);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->command.GetParamU32(212).value, 123456u);
    EXPECT_EQ(account->GetLoginState(), rdguibackend::Account::LoggingIn);
}

TEST_F(SignInWithAccountTest, ACancelledCodeEndsTheSignInSignedOutWithoutABox)
{
    SignIn(QStringLiteral("the password"));
    rdgui::QtTwoFactorAuthDialog* window = AskForCode(*sender, [this] { Pump(); });
    ASSERT_TRUE(window);
    Press(window->codeField(), Qt::Key_Escape);
    Pump();
    EXPECT_EQ(account->GetLoginState(), rdguibackend::Account::LoggedOut);
    EXPECT_FALSE(sender->PendingLogin(6));
    EXPECT_TRUE(views->boxes.empty());
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->isSigningIn()) << "the window takes another try";
}

// Opened again while signed in, the window is the account's own: its name, how the contacts see
// it, and Sign Out, whose completed logout closes it; the next opening asks for the fields again.
TEST_F(SignInWithAccountTest, SignedInTheWindowNamesTheAccountAndSignsOut)
{
    SignIn(QStringLiteral("the password"));
    rdtest::AnswerSignIn(*sender, L"the password", {}, [this] { Pump(); });
    Pump();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(account->GetLoginState(), rdguibackend::Account::LoggedIn);
    ASSERT_FALSE(dialog);

    rdgui::ShowSignInDialog(nullptr);
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<rdgui::QtSignInDialog*>(widget); found && found->isVisible())
            dialog = found;
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QString::fromLatin1(rdgui::QtSignInDialog::kAccountTitle));
    EXPECT_TRUE(dialog->accountPage()->isVisible());
    EXPECT_FALSE(dialog->loginNameField()->isVisible());
    EXPECT_TRUE(dialog->accountNameLabel()->text().contains(QString::fromStdWString(account->GetLoginName())))
        << dialog->accountNameLabel()->text().toStdString();
    EXPECT_EQ(dialog->visibilityLabel()->text(), QStringLiteral("Your contacts see you online."));

    const std::size_t before = sender->requests.size();
    dialog->signOutButton()->click();
    Pump();
    EXPECT_TRUE(dialog->isSigningOut());
    EXPECT_FALSE(dialog->signOutButton()->isEnabled()) << "one sign-out at a time";
    RecordingAccountSender::Request* logout = sender->Pending(5);
    ASSERT_TRUE(logout) << testing::PrintToString(sender->Types());
    EXPECT_EQ(sender->requests.size(), before + 1);
    RecordingAccountSender::Succeed(*logout, std::make_shared<rdhelper::BCommand>(1, rdhelper::BCommand::ClassAccount));
    Pump();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(account->GetLoginState(), rdguibackend::Account::LoggedOut);
    EXPECT_FALSE(dialog);
    EXPECT_TRUE(views->boxes.empty());

    rdgui::ShowSignInDialog(nullptr);
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<rdgui::QtSignInDialog*>(widget); found && found->isVisible())
            dialog = found;
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QString::fromLatin1(rdgui::QtSignInDialog::kTitle));
    EXPECT_TRUE(dialog->loginNameField()->isVisible());
    EXPECT_FALSE(dialog->accountPage()->isVisible());
}

} // namespace
} // namespace signinwithaccounttest
