// The sign-in and two-factor windows as a person uses them: their fields, focus and keys, the
// sign-in they start, a refusal's box, and that a two-factor request is answered exactly once.
#include "ui/qt/TestApplication.h"
#include "gui/account/LoginKey.h"
#include "support/FakeAccountBackend.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "ui/account/AccountAppDelegate.h"
#include "ui/account/AccountLogin.h"
#include "ui/account/AccountWrapper.h"
#include "ui/qt/account/AccountWindows.h"
#include "ui/qt/account/QtSignInDialog.h"
#include "ui/qt/account/TwoFactorAuthDialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace signindialogstest {
namespace {

using Answers = std::vector<std::pair<int, bool>>;

template <class Window>
Window* ShownWindow(const char* title)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == QString::fromLatin1(title))
            return dynamic_cast<Window*>(widget);
    return nullptr;
}

void Key(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// As typed: key by key, so that the field's validator sees each.
void Type(QLineEdit* field, const QString& text)
{
    field->setFocus();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}

// Deletions that the windows leave to the loop.
void Settle()
{
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

rdguibackend::Detail::LoginKey& KeyOf(const rdtest::FakeAccountBackend::SignIn& signIn)
{
    return *rdguibackend::Detail::AsLoginKey(signIn.key);
}

class SignInDialogsTest : public testing::Test {
protected:
    SignInDialogsTest()
    {
        rdtest::QtTestApplication::Ensure();
        rdgui::accountAppDelegate().setAccount(std::make_shared<rdgui::AccountWrapper>(account));
    }
    ~SignInDialogsTest() override
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (dynamic_cast<rdgui::QtSignInDialog*>(widget) || dynamic_cast<rdgui::QtTwoFactorAuthDialog*>(widget))
                delete widget;
        Settle();
        rdgui::accountAppDelegate().releaseAccount();
        rdgui::AccountLogin::SetTfaDialog(nullptr);
    }

    rdgui::QtSignInDialog* OpenSignIn()
    {
        rdgui::ShowSignInDialog(nullptr);
        return ShownWindow<rdgui::QtSignInDialog>(rdgui::QtSignInDialog::kTitle);
    }

    const std::shared_ptr<rdtest::FakeAccountBackend> account = std::make_shared<rdtest::FakeAccountBackend>();
    rdtest::ScopedDialogViews views;
};

TEST_F(SignInDialogsTest, TheNameFieldHasTheFocusTabLeadsToThePasswordAndReturnSignsIn)
{
    rdgui::QtSignInDialog* dialog = OpenSignIn();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->focusWidget(), dialog->loginNameField());
    EXPECT_EQ(dialog->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog->signInButton()->isEnabled()) << "nothing to sign in with yet";

    Type(dialog->loginNameField(), QStringLiteral("  one@example.test "));
    Key(dialog->loginNameField(), Qt::Key_Tab);
    EXPECT_EQ(dialog->focusWidget(), dialog->passwordField());
    Type(dialog->passwordField(), QStringLiteral("secret one"));
    Key(dialog->passwordField(), Qt::Key_Return);

    ASSERT_EQ(account->signIns.size(), 1u);
    const auto& key = KeyOf(account->signIns[0]);
    EXPECT_EQ(key.GetLoginName(), L"one@example.test");
    EXPECT_EQ(key.GetPassword(), L"secret one");
    EXPECT_FALSE(key.IsTransient());
    EXPECT_EQ(key.GetAccountVisibility(), 0);
    EXPECT_TRUE(key.GetTfaHandler());
    EXPECT_TRUE(dialog->isSigningIn());
    EXPECT_TRUE(dialog->loginNameField()->isReadOnly());

    // A second Return while it runs starts nothing.
    Key(dialog->passwordField(), Qt::Key_Return);
    EXPECT_EQ(account->signIns.size(), 1u);

    // Showing it again brings back the same window.
    rdgui::ShowSignInDialog(nullptr);
    EXPECT_EQ(ShownWindow<rdgui::QtSignInDialog>(rdgui::QtSignInDialog::kTitle), dialog);

    const QPointer<rdgui::QtSignInDialog> watched(dialog);
    account->Succeed();
    Settle();
    EXPECT_FALSE(watched) << "success closes the window";
    EXPECT_TRUE(views->boxes.empty());
}

TEST_F(SignInDialogsTest, ARefusalShowsTheServersTextAndTheWindowStaysForAnotherTry)
{
    rdgui::QtSignInDialog* dialog = OpenSignIn();
    ASSERT_TRUE(dialog);
    Type(dialog->loginNameField(), QStringLiteral("one"));
    Type(dialog->passwordField(), QStringLiteral("wrong"));
    Key(dialog->passwordField(), Qt::Key_Return);
    account->Fail(rdguibackend::ErrorCode(17, 2, L"The password is not right."));
    Settle();

    ASSERT_EQ(views->boxes.size(), 1u) << "told once, by the sign-in";
    EXPECT_EQ(views->boxes[0].title, L"Error");
    EXPECT_EQ(views->boxes[0].message, L"The password is not right.");
    EXPECT_EQ(views->boxes[0].buttons.at(0), L"IDS_OK");
    EXPECT_EQ(ShownWindow<rdgui::QtSignInDialog>(rdgui::QtSignInDialog::kTitle), dialog);
    EXPECT_FALSE(dialog->isSigningIn());
    EXPECT_FALSE(dialog->loginNameField()->isReadOnly());
    EXPECT_EQ(dialog->focusWidget(), dialog->passwordField());

    // A cancelled two-factor step is no refusal to tell of; the window stays all the same.
    Key(dialog->passwordField(), Qt::Key_Return);
    ASSERT_EQ(account->signIns.size(), 2u);
    account->Fail(rdguibackend::ErrorCode(9, 1));
    Settle();
    EXPECT_EQ(views->boxes.size(), 1u);
    EXPECT_TRUE(ShownWindow<rdgui::QtSignInDialog>(rdgui::QtSignInDialog::kTitle));
}

TEST_F(SignInDialogsTest, RefusalsWithoutTextAreToldInWordsOfTheirOwn)
{
    using rdguibackend::ErrorCode;
    EXPECT_EQ(rdgui::QtSignInDialog::RefusalText(ErrorCode(2, 1, L"Server text")), L"Server text");
    EXPECT_EQ(rdgui::QtSignInDialog::RefusalText(ErrorCode(2, 1)), L"The account server did not answer.");
    EXPECT_EQ(rdgui::QtSignInDialog::RefusalText(ErrorCode(0, 5)), L"A sign-in is already running.");
    EXPECT_EQ(rdgui::QtSignInDialog::RefusalText(ErrorCode(33, 2)), L"The sign-in failed (error 33 of category 2).");
}

// The sign-in's two-factor request, through the handler its key carries, opens the window.
class TwoFactorWindowTest : public SignInDialogsTest {
protected:
    rdgui::QtTwoFactorAuthDialog* RequestCode()
    {
        rdgui::QtSignInDialog* dialog = OpenSignIn();
        Type(dialog->loginNameField(), QStringLiteral("two"));
        Type(dialog->passwordField(), QStringLiteral("secret two"));
        Key(dialog->passwordField(), Qt::Key_Return);
        KeyOf(account->signIns.back()).GetTfaHandler()([this](int code, bool abort) { answers.emplace_back(code, abort); });
        Settle();
        return ShownWindow<rdgui::QtTwoFactorAuthDialog>(rdgui::QtTwoFactorAuthDialog::kTitle);
    }

    Answers answers;
};

TEST_F(TwoFactorWindowTest, TheCodeFieldHasTheFocusAndReturnAnswersTheCodeOnce)
{
    rdgui::QtTwoFactorAuthDialog* window = RequestCode();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->focusWidget(), window->codeField());
    // An incomplete code is not sent: Return leaves the window waiting.
    Key(window->codeField(), Qt::Key_Return);
    EXPECT_TRUE(answers.empty());
    Type(window->codeField(), QStringLiteral("12x3456"));
    EXPECT_EQ(window->codeField()->text(), QStringLiteral("123456")) << "only digits are taken";
    Key(window->codeField(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(answers, (Answers{{123456, false}}));
    EXPECT_FALSE(ShownWindow<rdgui::QtTwoFactorAuthDialog>(rdgui::QtTwoFactorAuthDialog::kTitle));
}

TEST_F(TwoFactorWindowTest, EscapeClosingOrDroppingTheWindowAnswersAbortOnce)
{
    rdgui::QtTwoFactorAuthDialog* window = RequestCode();
    ASSERT_TRUE(window);
    Type(window->codeField(), QStringLiteral("42"));
    Key(window->codeField(), Qt::Key_Escape);
    Settle();
    EXPECT_EQ(answers, (Answers{{0, true}}));

    answers.clear();
    window = RequestCode();
    ASSERT_TRUE(window);
    window->close();
    Settle();
    EXPECT_EQ(answers, (Answers{{0, true}}));

    answers.clear();
    window = RequestCode();
    ASSERT_TRUE(window);
    delete window;
    EXPECT_EQ(answers, (Answers{{0, true}}));
}

// A request while a window is open (one left from a sign-in that ended meanwhile) replaces it:
// the old one answers abort, so that no code is typed into a window nobody waits for.
TEST(TwoFactorAuthDialogTest, EachCallIsLoggedOnceAndANewRequestReplacesTheOpenWindow)
{
    rdtest::QtTestApplication::Ensure();
    const rdtest::LogCapture log;
    Answers first, second;
    rdgui::TwoFactorAuthDialog::ShowDialog([&](int code, bool abort) { first.emplace_back(code, abort); });
    rdgui::TwoFactorAuthDialog::ShowDialog([&](int code, bool abort) { second.emplace_back(code, abort); });
    Settle();
    const std::string text = log.Text();
    std::size_t lines = 0;
    for (std::size_t at = text.find(rdgui::TwoFactorAuthDialog::kCalledLine); at != std::string::npos;
         at = text.find(rdgui::TwoFactorAuthDialog::kCalledLine, at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u);
    std::vector<rdgui::QtTwoFactorAuthDialog*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<rdgui::QtTwoFactorAuthDialog*>(widget); window && window->isVisible())
            windows.push_back(window);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(first, (Answers{{0, true}}));
    EXPECT_TRUE(second.empty()) << "the open window waits for its code";
    Type(windows[0]->codeField(), QStringLiteral("654321"));
    Key(windows[0]->codeField(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(second, (Answers{{654321, false}}));
    EXPECT_EQ(first.size(), 1u);
}

} // namespace
} // namespace signindialogstest
