// The least main window drawn offscreen: the full edition's fields in their focus order with
// Return pressing Connect once, the quick-support form without them, and the controller's changes
// reaching the widgets only on the main thread.
#include "ui/qt/TestApplication.h"
#include "support/Eventually.h"
#include "ui/qt/shell/QtMainWindowView.h"
#include "ui/qt/preferences/ProxyAuthentificationController.h"

#include "ui/kit/CMainThreadCall.h"
#include "ui/shell/MainWindowController.h"
#include "ui/shell/MainWindowOVController.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/shell/QtMainWindowViewAppearance.h"
#include "ui/qt/kit/RDColor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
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

// After a refusal the refused password is selected in its field, wherever the focus was: the
// next one typed replaces it instead of being appended to it.
TEST(QtMainWindowView, ARefusedPasswordIsSelectedSoTheNextOneReplacesIt)
{
    EnsureApplication();
    const auto loop = std::make_shared<rdgui::QtMainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    const auto view = std::make_shared<rdgui::QtMainWindowView>(true);
    rdgui::MainWindowController controller(view);
    std::vector<std::wstring> passwords;
    controller.SetConnectHandler(
        [&](const std::wstring&, const std::wstring& password) { passwords.push_back(password); });
    Shown(*view);
    auto* partner = Child<QLineEdit>(*view, "PartnerIdField");
    auto* password = Child<QLineEdit>(*view, "PartnerPasswordField");
    partner->setText(QStringLiteral("123456789"));
    password->setText(QStringLiteral("wrong"));
    partner->setFocus();
    std::thread([&] { controller.SelectPartnerPassword(); }).join();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), password);
    EXPECT_EQ(password->selectedText(), QStringLiteral("wrong"));
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, QStringLiteral("r"));
    QApplication::sendEvent(password, &typed);
    Key(Qt::Key_Return);
    EXPECT_EQ(passwords, (std::vector<std::wstring>{L"r"}));
    rdgui::CMainThreadCall::SetLoop(nullptr);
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
    // Saving the window state takes it off the screen.
    view.OrderOut();
    EXPECT_FALSE(view.IsVisible());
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

// A minimised window is out of sight though Qt still calls it visible; what the controller tells
// the other processes follows the window manager's minimises and hides, not only its own calls.
TEST(QtMainWindowView, AMinimisedOrHiddenWindowCountsAsNotVisible)
{
    EnsureApplication();
    const auto view = std::make_shared<rdgui::QtMainWindowView>(false);
    rdgui::MainWindowController controller(view);
    controller.ShowWindow();
    EXPECT_TRUE(controller.IsVisible());
    controller.Miniaturize();
    EXPECT_FALSE(view->IsVisible());
    EXPECT_FALSE(controller.IsVisible());
    view->Widget()->showNormal();
    EXPECT_TRUE(view->IsVisible());
    EXPECT_TRUE(controller.IsVisible());
    view->Widget()->showMinimized();
    EXPECT_FALSE(controller.IsVisible());
    view->Widget()->showNormal();
    view->Widget()->hide();
    EXPECT_FALSE(controller.IsVisible());
}

// The status row as the controller drives it: the state's image and indicator colour (another
// state clears the colour and keeps the image), the update button while an update waits, the
// beta mark of a beta build, and the own password's menu, which no other label has.
TEST(QtMainWindowView, TheStatusRowUpdateButtonBetaMarkAndPasswordMenuFollowTheController)
{
    EnsureApplication();
    const auto view = std::make_shared<rdgui::QtMainWindowView>(false);
    std::vector<std::wstring> done;
    auto services = rdgui::QtMainWindowView::InterfaceServices();
    services.statusOKColor = [] { return std::optional<uint32_t>(0xFF00FF00); };
    services.isBeta = true;
    services.postNotification = [&](const std::wstring& name) { done.push_back(name); };
    services.copyToClipboard = [&](const std::wstring& text) { done.push_back(L"copy " + text); };
    services.blockWindowForRemoteInput = [&](int32_t number) {
        done.push_back(number == view->WindowNumber() ? L"blocked" : L"blocked another");
    };
    rdgui::MainWindowController controller(view, services);
    controller.ShowWindow();
    controller.ShowWindow();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Child<QLabel>(*view, "BetaLogo")->isVisible());

    const auto indicatorPixel = [&] {
        QWidget* indicator = Child<QWidget>(*view, "StatusIndicator");
        return view->Widget()->grab().toImage().pixelColor(indicator->geometry().center());
    };
    const QColor background = indicatorPixel();
    controller.ComplexStatusChanged(std::vector<std::wstring>{L"0", L"Ready"});
    EXPECT_EQ(indicatorPixel(), QColor(0, 0xFF, 0));
    const QImage green = Child<QLabel>(*view, "StatusImage")->pixmap().toImage();
    EXPECT_FALSE(green.isNull());
    controller.ComplexStatusChanged(std::vector<std::wstring>{L"5", L"Other"});
    EXPECT_EQ(indicatorPixel(), background);
    EXPECT_EQ(Child<QLabel>(*view, "StatusImage")->pixmap().toImage(), green);
    EXPECT_EQ(Child<QLabel>(*view, "StatusLine")->text(), QStringLiteral("Other"));

    auto* update = Child<QPushButton>(*view, "UpdateButton");
    EXPECT_FALSE(update->isVisible());
    controller.PostNotification(rdgui::MainWindowControllerBase::kNewUpdateAvailable, {}, {});
    EXPECT_TRUE(update->isVisible());
    update->click();
    EXPECT_FALSE(update->isVisible());

    controller.PostNotification(rdgui::IMainWindowController::kPasswordDidUpdate, L"pw4711", {});
    ASSERT_EQ(view->PasswordContextMenu()->actions().size(), 4);
    view->PasswordContextMenu()->actions()[2]->trigger();
    EXPECT_EQ(Child<QLabel>(*view, "PasswordLabel")->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_NE(Child<QLabel>(*view, "IdLabel")->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(done, (std::vector<std::wstring>{L"blocked", L"RDAutoUpdateShowUpdateNotification", L"copy pw4711"}));
}

// The quick-support window's content with name and description, the chat area that grows the
// window by its height, and the name as typed reaching the controller.
TEST(QtMainWindowView, TheInstantSupportFieldsAndTheChatAreaGrowTheWindow)
{
    EnsureApplication();
    std::vector<std::wstring> names, descriptions;
    rdgui::QtMainWindowView view(false);
    view.SetNameEditedHandler([&](const std::wstring& name) { names.push_back(name); });
    view.SetUpdateInfoHandler([&](const std::wstring& text) { descriptions.push_back(text); });
    const int plain = view.Widget()->height();
    view.ShowContentView(rdgui::IMainWindowView::ContentView::InstantSupportWithNameAndDescription);
    Shown(view);
    const int withFields = view.Widget()->height();
    EXPECT_GT(withFields, plain);
    auto* name = Child<QLineEdit>(view, "InstantSupportNameField");
    ASSERT_NE(name, nullptr);
    // The session code's row comes with the first code, beside the own ID, and grows the window.
    EXPECT_EQ(Child<QLabel>(view, "InstantSupportCodeLabel"), nullptr);
    view.SetInstantSupportCode(L"");
    EXPECT_EQ(Child<QLabel>(view, "InstantSupportCodeLabel"), nullptr);
    view.SetInstantSupportCode(L"s12-345-678");
    auto* code = Child<QLabel>(view, "InstantSupportCodeLabel");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->text(), QStringLiteral("s12-345-678"));
    EXPECT_EQ(code->textFormat(), Qt::PlainText);
    EXPECT_GT(view.Widget()->height(), withFields);
    const int withCode = view.Widget()->height();
    view.SetInstantSupportCode(L"");
    EXPECT_EQ(code->text(), QString());
    EXPECT_EQ(view.Widget()->height(), withCode);
    view.SetInstantSupportName(L"Ann");
    EXPECT_EQ(name->text(), QStringLiteral("Ann"));
    name->setText(QStringLiteral("Bob"));
    emit name->editingFinished();
    Child<QPlainTextEdit>(view, "InstantSupportDescriptionField")->setPlainText(QStringLiteral("No sound"));
    Child<QPushButton>(view, "UpdateInfoButton")->click();
    EXPECT_EQ(names, std::vector<std::wstring>{L"Bob"});
    EXPECT_EQ(descriptions, std::vector<std::wstring>{L"No sound"});

    // The area slides in over its time; turned back halfway, the window ends where it began.
    const auto settledAt = [&](int height) {
        return rdtest::Eventually([&] {
            QCoreApplication::processEvents();
            return view.Widget()->height() == height;
        });
    };
    EXPECT_FALSE(view.ChatViewShown());
    view.SetChatShown(true);
    EXPECT_TRUE(view.ChatViewShown());
    const int withChat = withCode + rdgui::QtMainWindowView::kChatHeight + view.Widget()->layout()->spacing();
    EXPECT_TRUE(settledAt(withChat)) << view.Widget()->height();
    EXPECT_TRUE(Child<QWidget>(view, "ChatView")->isVisible());
    view.SetChatShown(false);
    view.SetChatShown(true);
    view.SetChatShown(false);
    EXPECT_FALSE(view.ChatViewShown());
    EXPECT_TRUE(settledAt(withCode)) << view.Widget()->height();
    EXPECT_TRUE(rdtest::Eventually([&] {
        QCoreApplication::processEvents();
        return Child<QWidget>(view, "ChatView")->isHidden();
    }));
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

namespace qtmainwindowviewtest {
namespace {

int PixelsOf(const QImage& image, const QColor& color)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == color;
    return count;
}

// Pixels near the colour: an icon's antialiased strokes blend with the box they are drawn on.
int PixelsNear(const QImage& image, const QColor& color)
{
    constexpr int kNear = 96;
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
                         std::abs(c.blue() - color.blue()) <
                     kNear;
        }
    return count;
}

QImage Grab(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The quick-support header: each button reports itself; the preferences button is drawn in the
// box's colour until the mouse is over it or it is pushed; a customised header takes the customised
// images, draws its link in the configuration's text colour and the own ID in grey scale. The full
// edition's window has no header buttons.
TEST(QtMainWindowView, TheHeaderButtonsReportThemselvesAndFollowTheMouseAndTheEdition)
{
    EnsureApplication();
    using rdgui::QtMainWindowView;
    using Button = rdgui::IMainWindowView::HeaderButton;
    EXPECT_EQ(Child<QWidget>(QtMainWindowView(true), "RefreshButton"), nullptr);

    QtMainWindowView view(false);
    std::vector<Button> pressed;
    view.SetHeaderButtonHandler([&](Button button) { pressed.push_back(button); });
    Shown(view);
    EXPECT_EQ(view.Widget()->height(), QtMainWindowView::kHeightQuickSupport);
    auto* refresh = Child<QAbstractButton>(view, "RefreshButton");
    auto* preferences = Child<QAbstractButton>(view, "PreferencesButton");
    auto* link = Child<QAbstractButton>(view, "LinkButton");
    ASSERT_TRUE(refresh && preferences && link);
    refresh->click();
    preferences->click();
    link->click();
    EXPECT_EQ(pressed, (std::vector<Button>{Button::Refresh, Button::Preferences, Button::Link}));

    const rdgui::QtMainWindowViewAppearance standard = rdgui::QtMainWindowViewAppearance::Standard();
    const QColor mouseoverBorder = rdgui::RDColor::colorWithName(QStringLiteral("RDButtonMouseoverBorderColor"));
    const QColor pushBorder = rdgui::RDColor::colorWithName(QStringLiteral("RDButtonPushBorderColor"));
    EXPECT_EQ(Grab(preferences).pixelColor(0, 0), standard.headerBoxBackgroundColor);
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(preferences, &enter);
    EXPECT_EQ(Grab(preferences).pixelColor(0, 0), mouseoverBorder);
    preferences->setDown(true);
    EXPECT_EQ(Grab(preferences).pixelColor(0, 0), pushBorder);
    preferences->setDown(false);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(preferences, &leave);
    EXPECT_EQ(Grab(preferences).pixelColor(0, 0), standard.headerBoxBackgroundColor);
    // The standard images (the icon theme's shapes) are white on the blue box, and so is the link.
    EXPECT_GT(PixelsNear(Grab(preferences), Qt::white), 10);
    EXPECT_GT(PixelsNear(Grab(refresh), Qt::white), 10);
    EXPECT_GT(PixelsOf(Grab(link), Qt::white), 10);

    // The own ID and password of a customised window are shown in grey scale.
    auto* id = Child<QLabel>(view, "IdLabel");
    QPalette red = id->palette();
    red.setColor(QPalette::WindowText, QColor(0xff, 0, 0));
    id->setPalette(red);
    rdgui::QtMainWindowViewAppearance custom = rdgui::QtMainWindowViewAppearance::WithDefaultColors();
    custom.textColor = QColor(0xff, 0, 0);
    view.SetCustomAppearance(custom);
    const int gray = qGray(qRgb(0xff, 0, 0));
    EXPECT_EQ(id->palette().color(QPalette::WindowText), QColor(gray, gray, gray));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.Widget()->height(), QtMainWindowView::kHeightQuickSupport);
    EXPECT_EQ(Grab(preferences).pixelColor(0, 0), custom.headerBoxBackgroundColor);
    EXPECT_GT(PixelsNear(Grab(preferences), QColor(0x55, 0x55, 0x55)), 10);
    EXPECT_GT(PixelsOf(Grab(link), QColor(0xff, 0, 0)), 10);

    // Every state's image is drawn, and each differs from the plain one.
    for (const char* base : {"module_preferences", "refresh_icon"})
        for (const char* edition : {"", "_custom"}) {
            const QString plain = QString::fromLatin1(base) + QString::fromLatin1(edition);
            const QImage image = QtMainWindowView::HeaderImageNamed(plain).toImage();
            ASSERT_FALSE(image.isNull()) << plain.toStdString();
            for (const char* state : {"_mouseover", "_push"})
                EXPECT_NE(QtMainWindowView::HeaderImageNamed(plain + QString::fromLatin1(state)).toImage(), image)
                    << plain.toStdString() << state;
        }
    EXPECT_TRUE(QtMainWindowView::HeaderImageNamed(QStringLiteral("logo_orvatine")).isNull());
}

} // namespace
} // namespace qtmainwindowviewtest
