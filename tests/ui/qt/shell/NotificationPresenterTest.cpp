// The notification pool on the screen: through the tests' notification service on a private
// session bus (reuse by number as replaces_id, dismissal as CloseNotification, clicks and closes
// from the service's signals), and through our own windows where nobody owns the service's name.
#include "ui/qt/TestApplication.h"
#include "gui/shell/CMainWindow.h"
#include "platform/MonotonicClock.h"
#include "support/Eventually.h"
#include "support/PrivateSessionBus.h"
#include "ui/shell/NotificationData.h"
#include "ui/shell/NotificationPool.h"
#include "ui/qt/shell/NotificationWindow.h"
#include "ui/qt/shell/NotificationWindowPresenter.h"
#include "ui/qt/shell/QtNotificationPresenter.h"

#include <QApplication>
#include <QPointer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace notificationpresentertest {
namespace {

using rdgui::NotificationPool;
using Lines = std::vector<std::string>;

using rdtest::EnsureApplication;

// Runs the Qt events until the condition holds; false when it never did.
template <class Condition>
bool Pumped(Condition condition)
{
    return rdtest::Eventually([&] {
        QCoreApplication::processEvents();
        return condition();
    });
}

// A connection of its own to the private bus, so that nothing of the process's session bus
// connection carries over between tests.
struct BusFixture : testing::Test {
    BusFixture() { EnsureApplication(); }
    ~BusFixture() override
    {
        pool.SetPresenter(nullptr);
        presenter.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDBusConnection::disconnectFromBus(kConnection);
    }

    void MakePresenter()
    {
        presenter = std::make_shared<rdgui::QtNotificationPresenter>(
            QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), kConnection));
        pool.SetPresenter(presenter);
    }

    void Show(const std::wstring& text, uint32_t number, double timeout = 5)
    {
        const std::string name(text.begin(), text.end());
        pool.showNotificationFromTrayNotification(
            text, L"T", number, timeout, false, [this, name] { ran.push_back("close " + name); },
            [this, name] {
                ran.push_back("click " + name);
                clickedOnMainThread = std::this_thread::get_id() == mainThread;
            },
            rdgui::NotificationData::kFlagReusable, 0, "", 0);
    }

    static inline const QString kConnection = QStringLiteral("notification-test");
    const std::thread::id mainThread = std::this_thread::get_id();
    rdtest::PrivateSessionBus bus;
    NotificationPool pool;
    std::shared_ptr<rdgui::QtNotificationPresenter> presenter;
    std::vector<std::string> ran;
    bool clickedOnMainThread = false;
};

struct ServiceFixture : BusFixture {
    ServiceFixture() { MakePresenter(); }

    bool CallsAre(const Lines& expected)
    {
        Pumped([&] { return service.Calls().size() >= expected.size(); });
        EXPECT_EQ(service.Calls(), expected);
        return service.Calls() == expected;
    }
    // Has the service send one of its signals, as a desktop does on a click or a close.
    void Control(const char* method, uint id, const QVariant& second)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("com.rondelmark.test.NotificationControl"), QString::fromLatin1(method));
        call << id << second;
        QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), kConnection).call(call);
    }

    rdtest::NotificationServiceProcess service{RD_NOTIFICATION_SERVICE_PATH};
};

std::string Notify(int replaces, const std::string& body, int timeout, int id)
{
    return "Notify app=Rondelmark replaces=" + std::to_string(replaces) + " summary=T body=" + body +
           " timeout=" + std::to_string(timeout) + " actions=default, id=" + std::to_string(id);
}

TEST_F(ServiceFixture, ReusesByNumberAsReplacesIdAndDismissesWithCloseNotification)
{
    ASSERT_TRUE(presenter->ServiceAvailable());
    Show(L"a", 7);
    Show(L"b", 7); // before Notify's reply: sent once the first id is known
    ASSERT_TRUE(CallsAre({Notify(0, "a", 5000, 1), Notify(1, "b", 5000, 1)}));
    Show(L"c", 0, 0);
    Show(L"d", 7, 1.5);
    ASSERT_TRUE(Pumped([&] { return service.Calls().size() == 4; }));
    pool.dismissNotificationWithId(7);
    ASSERT_TRUE(CallsAre({Notify(0, "a", 5000, 1), Notify(1, "b", 5000, 1), Notify(0, "c", 0, 2),
                          Notify(1, "d", 1500, 1), "CloseNotification id=1"}));
    EXPECT_EQ(ran, (std::vector<std::string>{"close d"}));
    EXPECT_EQ(pool.notificationWindows().size(), 1u);
    EXPECT_TRUE(presenter->Windows().WindowOf(1) == nullptr) << "no window of our own";
}

TEST_F(ServiceFixture, TheServicesSignalsRunTheHandlersOnTheMainThread)
{
    Show(L"clicked", 1);
    Show(L"closed", 2);
    Show(L"expired", 3);
    ASSERT_TRUE(CallsAre({Notify(0, "clicked", 5000, 1), Notify(0, "closed", 5000, 2), Notify(0, "expired", 5000, 3)}));
    Control("EmitActionInvoked", 1, QStringLiteral("other"));
    Control("EmitActionInvoked", 1, QStringLiteral("default"));
    Control("EmitNotificationClosed", 2, 2u);
    Control("EmitNotificationClosed", 3, 1u);
    ASSERT_TRUE(Pumped([&] { return pool.notificationWindows().empty(); }));
    EXPECT_EQ(ran, (std::vector<std::string>{"click clicked", "close closed"}));
    EXPECT_TRUE(clickedOnMainThread);
    EXPECT_TRUE(CallsAre({Notify(0, "clicked", 5000, 1), Notify(0, "closed", 5000, 2), Notify(0, "expired", 5000, 3),
                          "CloseNotification id=1"}))
        << "a clicked notification is closed";

    // Without the service the open ones are gone and our own windows take over.
    Show(L"open", 4);
    ASSERT_TRUE(Pumped([&] { return service.Calls().size() == 5; }));
    service.Stop();
    ASSERT_TRUE(Pumped([&] { return !presenter->ServiceAvailable(); }));
    EXPECT_TRUE(pool.notificationWindows().empty());
    Show(L"window", 5);
    EXPECT_NE(presenter->Windows().WindowOf(5), nullptr);
}

// A running transfer's notification offers the service a cancel action besides the click; the
// action runs the cancel handler and leaves the notification open.
TEST_F(ServiceFixture, ACancelableNotificationOffersTheCancelActionAndStaysWhenItRuns)
{
    pool.showNotificationFromTrayNotification(L"running", L"T", 1, 0, true, {}, {}, 1, 0, "", 0,
                                              [this] { ran.push_back("cancel"); });
    ASSERT_TRUE(CallsAre({"Notify app=Rondelmark replaces=0 summary=T body=running timeout=0 "
                          "actions=default,,cancel,Cancel id=1"}));
    Control("EmitActionInvoked", 1, QStringLiteral("cancel"));
    ASSERT_TRUE(Pumped([&] { return !ran.empty(); }));
    EXPECT_EQ(ran, (std::vector<std::string>{"cancel"}));
    EXPECT_EQ(pool.notificationWindows().size(), 1u);
}

// A partner's text goes to a service that reads markup escaped, so it makes no link or image
// there; to one that shows plain text it goes as it is.
struct MarkupServiceFixture : BusFixture {
    MarkupServiceFixture() { MakePresenter(); }
    rdtest::NotificationServiceProcess service{RD_NOTIFICATION_SERVICE_PATH, {"body-markup"}};
};

const std::wstring kMarkedUpText = L"<a href=\"file:///etc/passwd\">x</a> & <img src=\"http://h/\">";

TEST_F(MarkupServiceFixture, TheBodyIsEscapedForAServiceThatReadsMarkup)
{
    Show(kMarkedUpText, 1);
    ASSERT_TRUE(Pumped([&] { return service.Calls().size() == 1; }));
    EXPECT_EQ(service.Calls().at(0), Notify(0, "&lt;a href=&quot;file:///etc/passwd&quot;&gt;x&lt;/a&gt; &amp; &lt;img "
                                              "src=&quot;http://h/&quot;&gt;",
                                           5000, 1));
}

TEST_F(ServiceFixture, TheBodyGoesAsItIsToAServiceOfPlainText)
{
    Show(L"a", 7);
    Show(L"b", 7); // sent after the first reply, so after the answer on the capabilities
    ASSERT_TRUE(Pumped([&] { return service.Calls().size() == 2; }));
    Show(kMarkedUpText, 7);
    ASSERT_TRUE(Pumped([&] { return service.Calls().size() == 3; }));
    EXPECT_EQ(service.Calls().at(2), Notify(1, "<a href=\"file:///etc/passwd\">x</a> & <img src=\"http://h/\">", 5000, 1));
}

struct WindowFixture : BusFixture {
    WindowFixture() { MakePresenter(); }

    rdgui::NotificationWindow* Window(NotificationPool::Key key) const { return presenter->Windows().WindowOf(key); }
    static QString Text(const QWidget* window, const char* label)
    {
        return window->findChild<QLabel*>(QString::fromLatin1(label))->text();
    }
    static void Click(QWidget* window, QPointF point = QPointF(10, 10))
    {
        // A device of the test's own: the default one that Qt makes on demand outlives the
        // application at exit. Owned by the application, so that it goes with it and not after it
        // (the program's application may end after the last test, before the static objects).
        static QPointer<QPointingDevice> mouse;
        if (!mouse)
            mouse = new QPointingDevice(QStringLiteral("test mouse"), 1, QInputDevice::DeviceType::Mouse,
                                        QPointingDevice::PointerType::Generic, QInputDevice::Capability::Position, 1,
                                        3, QString(), QPointingDeviceUniqueId(), QCoreApplication::instance());
        QMouseEvent press(QEvent::MouseButtonPress, point, window->mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier, mouse.data());
        QCoreApplication::sendEvent(window, &press);
    }

    rdplatform::ScopedManualClock clock;
};

TEST_F(WindowFixture, WithoutAServiceOurOwnWindowsShowReuseStackAndClose)
{
    ASSERT_FALSE(presenter->ServiceAvailable()) << "nobody owns the name on this bus";
    Show(L"first", 1);
    Show(L"again", 1, 0);
    Show(L"second", 2);
    Show(L"third", 3, 2);
    rdgui::NotificationWindow* first = Window(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(Window(2), nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(Text(first, "title"), QStringLiteral("T"));
    EXPECT_EQ(Text(first, "text"), QStringLiteral("again")) << "shown in place";
    EXPECT_EQ(Window(2)->y(), first->frameGeometry().bottom() + 1 + rdgui::NotificationWindow::kGap);
    EXPECT_EQ(Window(2)->x(), first->x());

    Click(first);
    Window(2)->findChild<QToolButton*>(QStringLiteral("close"))->click();
    EXPECT_EQ(Window(1), nullptr);
    EXPECT_EQ(Window(2), nullptr);
    EXPECT_EQ(ran, (std::vector<std::string>{"click again", "close second"}));
    EXPECT_TRUE(clickedOnMainThread);

    clock.Advance(1999);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_NE(Window(3), nullptr) << "not before its time-out";
    clock.Advance(1);
    ASSERT_TRUE(Pumped([&] { return Window(3) == nullptr; }));
    EXPECT_TRUE(pool.notificationWindows().empty());
    EXPECT_EQ(ran.size(), 2u) << "a time-out runs no handler";
}

// Left of the buttons' column a press is the notification's click; in the column, beside the
// buttons, it is nothing.
TEST_F(WindowFixture, APressInTheButtonsColumnIsNoClick)
{
    Show(L"first", 1, 0);
    rdgui::NotificationWindow* window = Window(1);
    ASSERT_NE(window, nullptr);
    const int edge = rdgui::NotificationWindow::kActionWidth;
    Click(window, QPointF(edge, window->height() - 2));
    Click(window, QPointF(rdgui::NotificationWindow::kWidth - 2, 2));
    EXPECT_TRUE(ran.empty());
    Click(window, QPointF(edge - 1, window->height() - 2));
    EXPECT_EQ(ran, (std::vector<std::string>{"click first"}));
}

TEST_F(WindowFixture, AtMostEightWindowsAreOpenAndTheOldestClosesFirstWithoutItsHandler)
{
    for (uint32_t key = 1; key <= 9; ++key)
        Show(L"n" + std::to_wstring(key), key, 0);
    EXPECT_EQ(Window(1), nullptr);
    EXPECT_EQ(pool.notificationWindows().size(), 8u);
    for (uint32_t key = 2; key <= 9; ++key)
        EXPECT_NE(Window(key), nullptr) << key;
    EXPECT_EQ(Window(9)->y(), Window(8)->frameGeometry().bottom() + 1 + rdgui::NotificationWindow::kGap)
        << "still below the newest";
    EXPECT_TRUE(ran.empty()) << "closing for room is no user's close";
}

// The main window's notification of a running transfer: its record's cancel action runs from the
// window's cancel button, at the place the buttons' fixed sizes give it, and the window stays; the
// record shown again without the action loses the button.
TEST(NotificationWindowCancelTest, TheRecordsCancelActionRunsFromTheCancelButton)
{
    EnsureApplication();
    NotificationPool& shared = NotificationPool::sharedInstance();
    const auto windows = std::make_shared<rdgui::NotificationWindowPresenter>();
    shared.SetPresenter(windows);
    const std::shared_ptr<rdgui::CMainWindow> mainWindow = rdgui::CMainWindow::Create();

    int cancels = 0;
    int closes = 0;
    auto record = std::make_shared<rdgui::TrayNotificationData>();
    record->title = L"Transfer under test";
    record->message = L"big.bin 10 %";
    record->flags = rdgui::NotificationData::kFlagReusable;
    record->state = 1;
    record->cancelAction = [&] { ++cancels; };
    record->closeCallback = [&] { ++closes; };
    mainWindow->ShowNotification(record);

    const auto shown = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("notificationWindow") && widget->isVisible() &&
                widget->windowTitle() == QStringLiteral("Transfer under test"))
                return widget;
        return static_cast<QWidget*>(nullptr);
    };
    ASSERT_TRUE(Pumped([&] { return shown() != nullptr; }));
    QWidget* window = shown();
    auto* cancel = window->findChild<QToolButton*>(QStringLiteral("cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_FALSE(cancel->toolTip().isEmpty());
    using rdgui::NotificationWindow;
    const QPoint place(NotificationWindow::kWidth - NotificationWindow::kMargin - NotificationWindow::kButtonSize / 2,
                       NotificationWindow::kMargin + NotificationWindow::kButtonSize + NotificationWindow::kSpacing +
                           NotificationWindow::kButtonSize / 2);
    EXPECT_EQ(window->childAt(place), cancel);

    cancel->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(shown(), window) << "the transfer may go on: the notification stays";

    // The transfer ended: the same notification, now without the action.
    auto ended = std::make_shared<rdgui::TrayNotificationData>(*record);
    ended->message = L"done";
    ended->state = 2;
    ended->cancelAction = nullptr;
    mainWindow->ShowNotification(ended);
    ASSERT_TRUE(Pumped([&] { return window->findChild<QLabel*>(QStringLiteral("text"))->text() == "done"; }));
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(cancels, 1);

    shared.SetPresenter(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace notificationpresentertest
