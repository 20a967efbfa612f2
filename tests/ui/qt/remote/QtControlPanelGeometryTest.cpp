// The control panel's frame offscreen: docked at the top right and as high as its header, footer
// and widgets, its buttons in a row, one arrangement per pass of the event loop whatever the number
// of requests, the strip it minimises to, what it does when the screen is too short, where a
// dropped widget lands, and its window kept out of the capture while a meeting runs.
#include "ui/qt/remote/QtControlPanel.h"

#include "gui/host/ServerGUIInterface.h"
#include "gui/remote/BaseControlMediator.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/FakeControlPanel.h"
#include "support/TestUserSettings.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/sessionwidgets/QtPanelWidget.h"
#include "ui/qt/sessionwidgets/QtWidgetDragData.h"
#include "ui/remote/DontGrabThisWindow.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace qtcontrolpanelgeometrytest {
namespace {

using rdgui::QtControlPanel;
using Clock = rdgui::QtPanelWidget::Clock;

// A widget's view controller as the widget framework makes it: a height when expanded and a
// shorter one when collapsed, and the moment it was last expanded.
class PanelWidget : public QWidget, public rdgui::QtPanelWidget {
public:
    static constexpr int kCollapsedHeight = 20;
    PanelWidget(int height, int expandedAt) : m_height(height), m_expandedAt(expandedAt) {}
    QSize WidgetSize() const override { return {QtControlPanel::kWidgetContentWidth, expanded ? m_height : kCollapsedHeight}; }
    bool IsExpanded() const override { return expanded; }
    void SetExpanded(bool on) override { expanded = on; }
    Clock::time_point LastExpansionDate() const override { return Clock::time_point(std::chrono::seconds(m_expandedAt)); }
    bool HasDefaultBackgroundColor() const override { return defaultBackground; }
    void SetWidgetFrame(const QRect& frame) override { this->frame = frame; }
    void UpdateWidgetSize() override
    {
        ++sizeUpdates;
        if (onSizeUpdate)
            onSizeUpdate();
    }
    void ArrangeWidget() override { ++arrangements; }

    bool expanded = true;
    bool defaultBackground = true;
    QRect frame;
    int sizeUpdates = 0;
    int arrangements = 0;
    std::function<void()> onSizeUpdate;

private:
    const int m_height;
    const int m_expandedAt;
};

class QtControlPanelGeometryTest : public testing::Test {
protected:
    QtControlPanelGeometryTest()
    {
        rdtest::EnsureApplication();
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
        panel = std::make_unique<QtControlPanel>(mediator);
        Pass();
    }
    ~QtControlPanelGeometryTest() override
    {
        panel.reset();
        rdhelper::RDUserDefaults::resetRDUserDefaults();
    }

    static void Pass() { rdtest::OnePassOfTheLoop(); }
    static QRect Screen() { return QGuiApplication::primaryScreen()->geometry(); }
    static int Right() { return Screen().x() + Screen().width(); }

    // A view whose controller is a panel widget of that height; the panel shows it in its column.
    std::shared_ptr<rdtest::FakeWidgetView> Add(int height, int expandedAt = 0)
    {
        return Show(std::make_unique<PanelWidget>(height, expandedAt));
    }
    // One that the panel knows only as a QWidget.
    std::shared_ptr<rdtest::FakeWidgetView> AddPlain(int height)
    {
        auto widget = std::make_unique<QWidget>();
        widget->setFixedHeight(height);
        return Show(std::move(widget));
    }
    std::shared_ptr<rdtest::FakeWidgetView> Show(std::unique_ptr<QWidget> widget)
    {
        auto view = std::make_shared<rdtest::FakeWidgetView>();
        view->viewController = widget.get();
        panel->AddWidget(view);
        widgets.push_back(std::move(widget));
        views.push_back(view);
        return view;
    }
    PanelWidget& Of(size_t index) const { return dynamic_cast<PanelWidget&>(*widgets.at(index)); }
    QWidget* Widget(size_t index) const { return widgets.at(index).get(); }
    // The panel's order as indexes into the views added.
    std::vector<size_t> Order() const
    {
        std::vector<size_t> order;
        for (const auto& weak : panel->WidgetViews())
            for (size_t i = 0; i < views.size(); ++i)
                if (weak.lock() == views[i])
                    order.push_back(i);
        return order;
    }
    std::vector<int64_t> Excluded() const
    {
        std::vector<int64_t> numbers;
        for (const auto& value : defaults->arrayForKey(rdgui::DontGrabThisWindow::kListKey)
                                     .value_or(rdplatform::UserDefaultsValue::Array()))
            numbers.push_back(value.IntValue());
        return numbers;
    }
    void Mouse(QEvent::Type type, const QPoint& global)
    {
        QMouseEvent event(type, QPointF(panel->mapFromGlobal(global)), QPointF(global), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel.get(), &event);
    }
    void Drag(const QPoint& from, const QPoint& to)
    {
        Mouse(QEvent::MouseButtonPress, from);
        Mouse(QEvent::MouseMove, to);
        Mouse(QEvent::MouseButtonRelease, to);
    }

    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    // No control: the panel's reports go nowhere.
    rdgui::BaseControlMediator mediator{nullptr};
    std::unique_ptr<QtControlPanel> panel;
    std::vector<std::unique_ptr<QWidget>> widgets;
    std::vector<std::shared_ptr<rdtest::FakeWidgetView>> views;
};

TEST_F(QtControlPanelGeometryTest, TheEmptyPanelIsAFramelessToolWindowAtTheTopRightAsHighAsItsHeader)
{
    const Qt::WindowFlags flags = panel->windowFlags();
    EXPECT_TRUE(flags & Qt::Tool);
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(panel->geometry(), QRect(Right() - 281, Screen().y(), 281, 121));
    EXPECT_EQ(panel->HeaderLayoutCount(), 1);
    EXPECT_TRUE(panel->IsFooterLineHidden());

    // Without the banner the header is 10 points taller, and so is the panel; its top stays.
    panel->SetHideTitleBanner(true);
    Pass();
    EXPECT_EQ(panel->geometry(), QRect(Right() - 281, Screen().y(), 281, 131));
    panel->SetHideTitleBanner(false);
    Pass();
    EXPECT_EQ(panel->geometry().height(), 121);
    EXPECT_EQ(panel->HeaderLayoutCount(), 3);

    // Showing puts a moved panel back in its corner.
    panel->move(100, 100);
    panel->ShowWindow();
    EXPECT_EQ(panel->geometry(), QRect(Right() - 281, Screen().y(), 281, 121));
}

TEST_F(QtControlPanelGeometryTest, TheBarsButtonsAre28PointsWideTwoApartFromX4)
{
    panel->SetButtonTypes({1, 3, 6});
    panel->CreateButtons();
    std::vector<QRect> frames;
    for (const int type : panel->BarButtonTypes())
        frames.push_back(panel->BarButton(type)->geometry());
    EXPECT_EQ(frames, (std::vector<QRect>{{4, 2, 28, 28}, {34, 2, 28, 28}, {64, 2, 28, 28}}));
    // Made again, the bar holds only the new buttons.
    panel->SetButtonTypes({5});
    panel->CreateButtons();
    EXPECT_EQ(panel->BarButtonTypes(), std::vector<int>{5});
    EXPECT_EQ(panel->BarButton(5)->geometry(), QRect(4, 2, 28, 28));

    panel->SetState(true, 5);
    panel->SetEnabled(false, 5);
    EXPECT_TRUE(panel->StateOfButton(5));
    EXPECT_FALSE(panel->BarButton(5)->isEnabled());
    panel->SetState(true, 3);
    EXPECT_FALSE(panel->StateOfButton(3));
}

// The pass is the loop's own, as it is about to wait: posted events alone do not arrange, a modal
// dialog's loop does not either, and a request from another thread wakes the waiting loop.
TEST_F(QtControlPanelGeometryTest, ArrangesAsTheApplicationsLoopIsAboutToWait)
{
    ASSERT_TRUE(panel->IsObservingRunLoop());
    const int before = panel->WidgetLayoutCount();
    Add(100);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->WidgetLayoutCount(), before);
    Pass();
    EXPECT_EQ(panel->WidgetLayoutCount(), before + 1);

    int duringModal = -1;
    QEventLoop outer;
    QTimer::singleShot(0, &outer, [&] {
        QDialog dialog;
        QTimer::singleShot(0, &dialog, [&] {
            panel->SetNeedsArrangeWithChangedWidget(nullptr);
            QTimer::singleShot(30, &dialog, [&] {
                duringModal = panel->WidgetLayoutCount();
                dialog.reject();
            });
        });
        dialog.exec();
        outer.quit();
    });
    outer.exec();
    EXPECT_EQ(duringModal, before + 1) << "arranged inside the modal dialog's loop";
    Pass();
    EXPECT_EQ(panel->WidgetLayoutCount(), before + 2) << "the request made in the dialog is lost";

    // Nothing but the request wakes the loop: without it the safety timer would end the wait.
    bool arranged = false;
    QEventLoop waiting;
    Of(0).onSizeUpdate = [&] {
        arranged = true;
        waiting.quit();
    };
    std::thread requester;
    QTimer::singleShot(0, &waiting, [&] {
        requester = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            panel->SetNeedsArrangeWithChangedWidget(nullptr);
        });
    });
    QTimer::singleShot(30000, &waiting, &QEventLoop::quit);
    waiting.exec();
    requester.join();
    Of(0).onSizeUpdate = nullptr;
    EXPECT_TRUE(arranged);
}

TEST_F(QtControlPanelGeometryTest, WidgetsStackInTheColumnAndEveryRequestBeforeAPassArrangesOnce)
{
    const int before = panel->WidgetLayoutCount();
    const auto first = Add(100);
    Add(50);
    EXPECT_EQ(panel->WidgetLayoutCount(), before);
    Pass();
    EXPECT_EQ(panel->WidgetLayoutCount(), before + 1);
    EXPECT_EQ(panel->geometry(), QRect(Right() - 281, Screen().y(), 281, 121 + 150));
    EXPECT_EQ(panel->WidgetColumn()->geometry(), QRect(26, 92, 255, 150));
    EXPECT_EQ(Widget(0)->geometry(), QRect(0, 0, 255, 100));
    EXPECT_EQ(Widget(1)->geometry(), QRect(0, 100, 255, 50));
    EXPECT_EQ(std::make_pair(Of(1).frame, Of(1).sizeUpdates), std::make_pair(QRect(0, 0, 255, 50), 1));
    EXPECT_FALSE(panel->IsFooterLineHidden());
    // The changed widget, the last added, is drawn beneath the others.
    EXPECT_EQ(panel->WidgetColumn()->children().first(), Widget(1));

    // Requests by call and by notification: one arrangement, for the last one's widget.
    panel->SetNeedsArrangeWithChangedWidget(Widget(1));
    rdgui::NamedNotificationCenter::defaultCenter().postNotification(
        QtControlPanel::kArrangeWidgetsNotification,
        {{QtControlPanel::kNotificationObjectKey, QVariant::fromValue<QObject*>(Widget(0))}});
    Pass();
    EXPECT_EQ(panel->WidgetLayoutCount(), before + 2);
    EXPECT_EQ(panel->WidgetColumn()->children().first(), Widget(0));

    // A shown panel that changes its size tells its widgets.
    panel->ShowWindow();
    const int arranged = Of(0).arrangements;
    panel->SetHideTitleBanner(true);
    Pass();
    EXPECT_GT(Of(0).arrangements, arranged);

    // A hidden widget takes no room; the last shown one decides the footer line.
    panel->HideWidget(first);
    Of(1).defaultBackground = false;
    Pass();
    EXPECT_TRUE(first->IsHidden());
    EXPECT_TRUE(Widget(0)->isHidden());
    EXPECT_EQ(panel->geometry().height(), 131 + 50);
    EXPECT_EQ(Widget(1)->geometry(), QRect(0, 0, 255, 50));
    EXPECT_TRUE(panel->IsFooterLineHidden());
}

TEST_F(QtControlPanelGeometryTest, MinimisingLeavesAFixedStripAtTheEdgeAndRestoringKeepsTheDistance)
{
    panel->ShowWindow();
    const int top = panel->y();
    panel->move(Right() - 321, top);
    panel->MinimizeButton()->click();
    EXPECT_TRUE(panel->IsMinimized());
    EXPECT_EQ(panel->geometry(), QRect(Right() - 26, top, 26, 121));
    // The strip does not move by its background.
    Drag(panel->mapToGlobal(QPoint(10, 60)), panel->mapToGlobal(QPoint(10, 60)) - QPoint(200, 0));
    EXPECT_EQ(panel->x(), Right() - 26);
    panel->MinimizeButton()->click();
    EXPECT_FALSE(panel->IsMinimized());
    EXPECT_EQ(panel->geometry(), QRect(Right() - 321, top, 281, 121));
    // The panel does.
    Drag(panel->mapToGlobal(QPoint(10, 60)), panel->mapToGlobal(QPoint(10, 60)) - QPoint(40, 0));
    EXPECT_EQ(panel->x(), Right() - 361);

    // Minimising twice keeps the distance; new screen parameters reset it to the panel's width.
    panel->SetMinimized(true);
    panel->SetMinimized(true);
    panel->ScreenParametersChanged();
    EXPECT_EQ(panel->geometry(), QRect(Right() - 26, top, 26, 121));
    panel->SetMinimized(false);
    EXPECT_EQ(panel->geometry(), QRect(Right() - 281, top, 281, 121));
}

TEST_F(QtControlPanelGeometryTest, APanelTooTallMovesUpThenCollapsesTheWidgetExpandedLongestAgo)
{
    // Lower on the screen, the panel moves up until its foot is at the screen's.
    panel->move(panel->x(), Screen().y() + Screen().height() - 200);
    Add(250);
    Pass();
    EXPECT_EQ(panel->geometry(), QRect(Right() - 281, Screen().y() + Screen().height() - 371, 281, 371));
    panel->RemoveWidget(views[0]);
    panel->move(panel->x(), Screen().y());
    Pass();

    // Too tall for the screen at all: of the two expanded longest ago, the later in the list
    // collapses, and the frame waits for the next pass.
    const int tall = (Screen().height() - 121) / 3 + 10;
    Add(tall, 5);
    Add(tall, 1);
    Add(tall, 1);
    const QRect before = panel->geometry();
    Pass();
    EXPECT_EQ(panel->geometry(), before);
    EXPECT_EQ((std::vector<bool>{Of(1).expanded, Of(2).expanded, Of(3).expanded}),
              (std::vector<bool>{true, true, false}));
    Pass();
    EXPECT_EQ(panel->geometry(), QRect(Right() - 281, Screen().y(), 281, 121 + 2 * tall + PanelWidget::kCollapsedHeight));
    EXPECT_TRUE(panel->IsFooterLineHidden());

    // With nothing left to collapse the panel takes the screen's height and still shows its widgets.
    for (size_t i = 1; i < widgets.size(); ++i)
        Of(i).expanded = false;
    AddPlain(Screen().height());
    Pass();
    EXPECT_EQ(panel->geometry(), QRect(Right() - 281, Screen().y(), 281, Screen().height()));
    EXPECT_EQ(Widget(4)->geometry().top(), 3 * PanelWidget::kCollapsedHeight);
}

TEST_F(QtControlPanelGeometryTest, ADroppedWidgetGoesAfterTheOneOnWhoseLowerHalfItLandsAndBeforeOnItsUpper)
{
    for (int i = 0; i < 3; ++i)
        Add(100);
    Pass();
    const auto inColumn = [this](int y) { return panel->WidgetColumn()->mapTo(panel.get(), QPoint(100, y)); };
    bool below = false;
    EXPECT_EQ(panel->WidgetAtPoint(inColumn(180), below), views[1]);
    EXPECT_TRUE(below);
    EXPECT_EQ(panel->WidgetAtPoint(inColumn(120), below), views[1]);
    EXPECT_FALSE(below);
    EXPECT_EQ(panel->WidgetAtPoint(inColumn(400), below), nullptr);
    EXPECT_TRUE(below);

    panel->DropWidgetAt(views[0], inColumn(180));
    Pass();
    EXPECT_EQ(Order(), (std::vector<size_t>{1, 0, 2}));
    // Now first in the column, 1 is dropped on by 2 on its upper half.
    panel->DropWidgetAt(views[2], inColumn(20));
    Pass();
    EXPECT_EQ(Order(), (std::vector<size_t>{2, 1, 0}));
    EXPECT_EQ(Widget(2)->geometry(), QRect(0, 0, 255, 100));

    // Dragged by a person: the panel takes only widget drags, offers a move anywhere but over the
    // dragged widget itself, and the drop places it.
    rdgui::QtWidgetDragData drag(views[0]);
    QMimeData text;
    text.setText(QStringLiteral("0"));
    const auto accepted = [this](auto&& event) {
        QCoreApplication::sendEvent(panel.get(), &event);
        return event.isAccepted() && event.dropAction() == Qt::MoveAction;
    };
    EXPECT_FALSE(accepted(QDragEnterEvent(inColumn(20), Qt::MoveAction, &text, Qt::LeftButton, Qt::NoModifier)));
    EXPECT_TRUE(accepted(QDragEnterEvent(inColumn(20), Qt::MoveAction, &drag, Qt::LeftButton, Qt::NoModifier)));
    EXPECT_FALSE(accepted(QDragMoveEvent(inColumn(250), Qt::MoveAction, &drag, Qt::LeftButton, Qt::NoModifier)));
    EXPECT_TRUE(accepted(QDragMoveEvent(inColumn(20), Qt::MoveAction, &drag, Qt::LeftButton, Qt::NoModifier)));
    EXPECT_TRUE(accepted(QDropEvent(inColumn(20), Qt::MoveAction, &drag, Qt::LeftButton, Qt::NoModifier)));
    Pass();
    EXPECT_EQ(Order(), (std::vector<size_t>{0, 2, 1}));
}

TEST_F(QtControlPanelGeometryTest, ATornOutWidgetsWindowClosesAsItComesBackOrLeaves)
{
    std::vector<QObject*> closed;
    auto& center = rdgui::NamedNotificationCenter::defaultCenter();
    const auto observer = center.addObserver(QtControlPanel::kStandaloneWindowCloseNotification,
                                             [&closed](const QString&, const QVariantMap& userInfo) {
                                                 closed.push_back(userInfo.value(QtControlPanel::kNotificationObjectKey).value<QObject*>());
                                             });
    const auto first = Add(100);
    const auto second = Add(100);
    Pass();
    // Torn out: undocked, in a window of its own.
    for (const auto& view : {first, second})
        view->docked = false;
    Widget(0)->setParent(nullptr);
    Widget(1)->setParent(nullptr);

    panel->HideWidget(first);
    EXPECT_EQ(Widget(0)->parentWidget(), panel->WidgetColumn());
    EXPECT_TRUE(first->IsHidden());
    panel->RemoveWidget(second);
    EXPECT_EQ(closed, (std::vector<QObject*>{Widget(0), Widget(1)}));
    // Back in the column, hidden, it has no window to close when shown again.
    panel->UnhideWidget(first);
    EXPECT_EQ(closed.size(), 2U);
    EXPECT_FALSE(first->IsHidden());
    center.removeObserver(observer);
}

class MeetingStarted : public rdgui::MeetingClient {
public:
    bool isMeetingStarted() override { return true; }
};

TEST_F(QtControlPanelGeometryTest, DuringAMeetingTheShownPanelIsLeftOutOfTheCaptureUnlessMinimised)
{
    panel->ShowWindow();
    EXPECT_TRUE(Excluded().empty());
    panel->CloseWindow();

    rdgui::ServerGUIInterface::sharedInstance().SetMeetingClient(std::make_shared<MeetingStarted>());
    panel->ShowWindow();
    const int64_t number = panel->GetWindowNumber();
    ASSERT_NE(number, 0);
    EXPECT_EQ(Excluded(), std::vector<int64_t>{number});
    panel->SetMinimized(true);
    EXPECT_TRUE(Excluded().empty());
    panel->SetMinimized(false);
    EXPECT_EQ(Excluded(), std::vector<int64_t>{number});
    panel->CloseWindow();
    EXPECT_TRUE(Excluded().empty());
    rdgui::ServerGUIInterface::sharedInstance().SetMeetingClient(nullptr);
}

} // namespace
} // namespace qtcontrolpanelgeometrytest
