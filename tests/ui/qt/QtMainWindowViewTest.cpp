// The least main window drawn offscreen: the full edition's fields in their focus order with
// Return pressing Connect once, the quick-support form without them, and the controller's changes
// reaching the widgets only on the main thread.
#include "ui/qt/TestApplication.h"
#include "ui/qt/QtMainWindowView.h"
#include "ui/qt/ProxyAuthentificationController.h"

#include "ui/CMainThreadCall.h"
#include "ui/MainWindowController.h"
#include "ui/qt/QtMainThreadLoop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qtmainwindowviewtest {
namespace {

using rdtest::EnsureApplication;

void Key(int key)
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

template <class T>
T* Child(const rdgui::QtMainWindowView& view, const char* name)
{
    return view.Widget()->findChild<T*>(QString::fromLatin1(name));
}

void Shown(rdgui::QtMainWindowView& view)
{
    view.Show();
    view.Widget()->activateWindow();
    QApplication::setActiveWindow(view.Widget());
    QCoreApplication::processEvents();
}


TEST(QtMainWindowView, TabWalksPartnerPasswordConnectAndReturnConnectsOnce)
{
    EnsureApplication();
    rdgui::QtMainWindowView view(true);
    std::vector<std::pair<std::wstring, std::wstring>> pressed;
    view.SetConnectHandler([&](const std::wstring& partner, const std::wstring& password) {
        pressed.emplace_back(partner, password);
    });
    Shown(view);
    EXPECT_EQ(view.Widget()->windowTitle(), QStringLiteral("Rondelmark"));
    auto* partner = Child<QLineEdit>(view, "PartnerIdField");
    auto* password = Child<QLineEdit>(view, "PartnerPasswordField");
    auto* connect = Child<QPushButton>(view, "ConnectButton");
    ASSERT_TRUE(partner && password && connect);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    ASSERT_EQ(QApplication::focusWidget(), partner);
    partner->setText(QStringLiteral("123 456 789"));
    Key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), password);
    password->setText(QStringLiteral("secret"));
    // Return in a field connects once, not once for the field and once for the window.
    Key(Qt::Key_Return);
    Key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), connect);
    Key(Qt::Key_Enter);
    connect->click();
    const std::pair<std::wstring, std::wstring> typed{L"123 456 789", L"secret"};
    EXPECT_EQ(pressed, (std::vector<std::pair<std::wstring, std::wstring>>{typed, typed, typed}));
}

TEST(QtMainWindowView, QuickSupportFormShowsIdPasswordAndStatusOnly)
{
    EnsureApplication();
    rdgui::QtMainWindowView view(false);
    Shown(view);
    EXPECT_EQ(Child<QLineEdit>(view, "PartnerIdField"), nullptr);
    EXPECT_EQ(Child<QPushButton>(view, "ConnectButton"), nullptr);
    view.SetIdText(L"123 456 789");
    view.SetPasswordText(L"pw4711");
    view.SetStatusText(L"Ready");
    EXPECT_EQ(Child<QLabel>(view, "IdLabel")->text(), QStringLiteral("123 456 789"));
    EXPECT_EQ(Child<QLabel>(view, "PasswordLabel")->text(), QStringLiteral("pw4711"));
    EXPECT_EQ(Child<QLabel>(view, "StatusLine")->text(), QStringLiteral("Ready"));
    // A status line with a partner's words in it is no markup.
    EXPECT_EQ(Child<QLabel>(view, "StatusLine")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(view.IsVisible());
    // Without a field nothing connects.
    view.PressConnect();
}

TEST(QtMainWindowView, ControllerChangesTheWidgetsOnTheMainThreadOnly)
{
    EnsureApplication();
    const auto loop = std::make_shared<rdgui::QtMainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    const auto view = std::make_shared<rdgui::QtMainWindowView>(false);
    rdgui::MainWindowController controller(view);
    std::thread([&] {
        controller.PostNotification(rdgui::IMainWindowController::kIdDidUpdate, L"987 654 321", {});
        controller.PostNotification(rdgui::IMainWindowController::kPasswordDidUpdate, L"abc", {});
        controller.SetStatusText(L"Connecting to 1");
        controller.ShowWindow();
    }).join();
    EXPECT_EQ(Child<QLabel>(*view, "IdLabel")->text(), QStringLiteral("-"));
    EXPECT_FALSE(controller.IsVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(Child<QLabel>(*view, "IdLabel")->text(), QStringLiteral("987 654 321"));
    EXPECT_EQ(Child<QLabel>(*view, "PasswordLabel")->text(), QStringLiteral("abc"));
    EXPECT_EQ(Child<QLabel>(*view, "StatusLine")->text(), QStringLiteral("Connecting to 1"));
    EXPECT_TRUE(controller.IsVisible());
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

// The service's question for proxy credentials: the window comes up with the dialog over it, the
// known name filled in and the password field empty and hidden; OK answers what was typed, Cancel or
// closing the dialog answers no. Each dialog answers once, and one is open at a time.
TEST(QtMainWindowView, TheProxyDialogAnswersWhatWasTypedOnOkAndNoOtherwise)
{
    EnsureApplication();
    const auto loop = std::make_shared<rdgui::QtMainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    const auto view = std::make_shared<rdgui::QtMainWindowView>(false);
    rdgui::MainWindowController controller(view);
    struct Answer {
        bool accepted;
        std::wstring user, password;
        bool save;
        bool operator==(const Answer&) const = default;
    };
    std::vector<Answer> answers;
    const auto ask = [&] {
        controller.ShowProxyAuthentification(L"The proxy 127.0.0.1:3128 asks for a user name and a password.",
                                             L"known", L"", [&](bool accepted, const std::wstring& user,
                                                                const std::wstring& password, bool save) {
                                                 answers.push_back({accepted, user, password, save});
                                             });
        QCoreApplication::processEvents();
        const auto dialogs = view->Widget()->findChildren<QDialog*>(QStringLiteral("ProxyAuthentification"));
        return dialogs.isEmpty() ? nullptr : dialogs.back();
    };

    QDialog* dialog = ask();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(view->IsVisible()) << "the window comes up with its dialog";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    auto* user = dialog->findChild<QLineEdit*>(QStringLiteral("ProxyUsername"));
    auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("ProxyPassword"));
    ASSERT_TRUE(user && password);
    EXPECT_EQ(user->text(), QStringLiteral("known"));
    EXPECT_EQ(password->text(), QString());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("ProxyDescription"))->textFormat(), Qt::PlainText);
    user->setText(QStringLiteral("alice"));
    password->setText(QStringLiteral("wonder"));
    dialog->findChild<QCheckBox*>(QStringLiteral("ProxySaveCredentials"))->setChecked(true);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (Answer{true, L"alice", L"wonder", true}));

    dialog = ask();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    dialog = ask();
    ASSERT_NE(dialog, nullptr);
    dialog->close();
    QCoreApplication::processEvents();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_FALSE(answers[1].accepted);
    EXPECT_FALSE(answers[2].accepted);

    // One at a time: the next question ends the open dialog as no, and the window can end the
    // open one itself (nobody answered it in time).
    ask();
    ask();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_FALSE(answers[3].accepted);
    controller.CloseProxyAuthentification();
    QCoreApplication::processEvents();
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_FALSE(answers[4].accepted);
    controller.CloseProxyAuthentification();
    QCoreApplication::processEvents();
    EXPECT_EQ(answers.size(), 5u) << "nothing open, nothing answered";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view->Widget()->findChildren<rdgui::ProxyAuthentificationController*>().isEmpty())
        << "each dialog goes once it has answered";
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

} // namespace
} // namespace qtmainwindowviewtest
