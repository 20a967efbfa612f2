// The widgets' common frame offscreen, on sample widgets that the widget manager makes into a host
// panel: its header and sizes, the notices of a toggle, the flashing on the manual clock, the menu
// with its reserved identifiers and the close entry, the standalone window at the drop point less
// the grab offset that stays out of the capture and gives the widget back, and the drops it refuses.
#include "ui/qt/widgets/QtWidgetFrame.h"

#include "gui/remote/CControlBase.h"
#include "gui/widgets/SidePanelWidgetManager.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/TestUserSettings.h"
#include "support/IncomingGuiSession.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/SamplePanelWidget.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/remote/QtControlPanel.h"
#include "ui/qt/remote/QtControlPanelRegistration.h"
#include "ui/qt/sessionwidgets/QtWidgetDragData.h"
#include "ui/qt/widgets/QtWidgetFrameRegistration.h"
#include "ui/qt/widgets/QtWidgetStandaloneWindow.h"
#include "ui/widgets/WidgetDragPayload.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QToolButton>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qtwidgetframetest {
namespace {

using rdgui::QtWidgetFrame;
using rdtest::SamplePanelWidget;

// A control whose overrides return empty values or do nothing. The widgets under test come from
// the manager's query in Make, so GetOrCreateWidget has nothing to supply.
class PanelControl : public rdgui::CControlBase {
public:
    std::wstring GetName() override { return L"Widget panel"; }
    void CloseSessions(bool) override {}
    std::shared_ptr<rdgui::IRDWidget> GetOrCreateWidget(uint32_t, uint8_t, uint8_t, uint8_t) override { return {}; }
    std::shared_ptr<rdgui::CServerClientBaseGUI> GetSession() override { return {}; }
    bool HasSessionId(uint32_t) override { return false; }
    std::vector<rdgui::ControlMenuItem> GetControlMenuItems() override { return {}; }
};

// Reads the list from the user defaults on each call, so a check made after a window opens or
// closes sees the current state. A missing key counts as an empty list, and an entry that is not a
// number is passed over before IntValue is asked for.
bool InExclusionList(int32_t window)
{
    const auto list = rdhelper::RDUserDefaults::rdUserDefaults()->arrayForKey(L"GrabExcludeWindowNrList");
    const auto values = list.value_or(rdplatform::UserDefaultsValue::Array());
    return std::any_of(values.begin(), values.end(),
                       [window](const auto& value) { return value.IsNumber() && value.IntValue() == window; });
}

// Builds the surroundings a frame needs: the application, test settings, a main-thread loop that
// runs only when told to, the Qt factories, two sample widget classes, and a control with its
// session. Much of this is registered in process-wide objects, so whatever the constructor
// registers the destructor has to take back, or the next test would start with it.
class QtWidgetFrameTest : public testing::Test {
protected:
    QtWidgetFrameTest()
    {
        rdtest::EnsureApplication();
        // The capture's exclusion list goes to the test's settings.
        rdhelper::RDUserDefaults::rdUserDefaults()->addSettingsResolver(
            rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
        // Calls handed to the main thread wait in this loop until RunPending, which is why the
        // tests run it by hand at the points where such work has to be finished.
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::RegisterQtControlPanel();
        rdgui::RegisterQtWidgetFrames();
        // 1 and 64 are the two types the tests pass to Make. A test that uses another type needs
        // it registered here and unregistered in the destructor.
        SamplePanelWidget::Register(1);
        SamplePanelWidget::Register(64);
        // The control is handed a shared pointer to itself, so dropping the fixture's pointer need
        // not be enough to end it; the destructor calls Release first.
        control->SetKeepAlive(control);
        control->Init("WidgetPanel");
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = 77;
        session = std::make_shared<rdtest::IncomingGuiSession>(params);
        session->SetControl(control);
        loop->RunPending();
    }
    // Takes things down from the users to what they use: observers, widgets, control, then the
    // pending work of both loops, and only then the registrations, the loop and the settings.
    ~QtWidgetFrameTest() override
    {
        // The observers go first because their callbacks capture this fixture and write to
        // notices, while the steps below may still change frames.
        for (const auto id : observers)
            rdgui::NamedNotificationCenter::defaultCenter().removeObserver(id);
        widgets.clear();
        manager->RemoveSessionFromWidgets(rdgui::WidgetTypeAll, session);
        control->Release();
        control.reset();
        // Work queued by the removal above has to run while the loop is still installed and the
        // factories are still registered.
        loop->RunPending();
        // Objects given to deleteLater are deleted only when this event is delivered, and no Qt
        // event loop is running here to do it. Without this line they would outlive the test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        rdgui::WidgetClassRegistry::Instance().Unregister(1);
        rdgui::WidgetClassRegistry::Instance().Unregister(64);
        rdgui::UnregisterQtWidgetFrames();
        rdgui::ControlPanelFactoryInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdhelper::RDUserDefaults::resetRDUserDefaults();
    }

    // Asks the manager for a widget and reaches its frame through the view bridge. Gives null when
    // the widget has no bridge or its view controller is not a QtWidgetFrame. Each call appends to
    // widgets, even when it gives null, so widgets.back() is the newest and the index for Sample
    // follows the order of the calls.
    QtWidgetFrame* Make(uint32_t type, bool collapsed = false)
    {
        widgets.push_back(manager->QueryServerWidget(type, control, session, false, collapsed, false, false, -1, false));
        const auto view = rdgui::ViewBridgeOf(widgets.back());
        return view ? dynamic_cast<QtWidgetFrame*>(static_cast<QWidget*>(view->GetViewController())) : nullptr;
    }
    // A wrong index or a widget of another class throws here, which fails the test instead of
    // reading through a bad reference.
    SamplePanelWidget& Sample(size_t index) const { return dynamic_cast<SamplePanelWidget&>(*widgets.at(index)); }
    // The notices posted about the frame, by name, in order.
    void Record(QtWidgetFrame* frame)
    {
        // Both names append to the one notices list, so the order between the two kinds of notice
        // is kept. The identifiers are stored for the destructor to remove.
        for (const char* name : {QtWidgetFrame::kSizeChangedNotification, QtWidgetFrame::kExpansionStateChangedNotification})
            observers.push_back(rdgui::NamedNotificationCenter::defaultCenter().addObserver(
                QString::fromLatin1(name), [this, frame](const QString& posted, const QVariantMap& info) {
                    // The notification centre is shared by all frames, so notices about others are
                    // dropped here. A notice without an object gives a null pointer and does not
                    // match either.
                    if (info.value(QStringLiteral("object")).value<QObject*>() == frame)
                        notices.push_back(posted.toStdString());
                }));
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdgui::SidePanelWidgetManager> manager = std::make_shared<rdgui::SidePanelWidgetManager>();
    std::shared_ptr<PanelControl> control = std::make_shared<PanelControl>();
    // Stays null until the constructor's body, because it is made from connection parameters that
    // are filled in there.
    std::shared_ptr<rdtest::IncomingGuiSession> session;
    std::vector<std::shared_ptr<rdgui::IRDWidget>> widgets;
    std::vector<uint64_t> observers;
    std::vector<std::string> notices;
};

TEST_F(QtWidgetFrameTest, TheHeaderTogglesBetweenTheExpandedAndTheCollapsedSizeAndPostsSizeThenExpansion)
{
    QtWidgetFrame* frame = Make(1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Header()->height(), QtWidgetFrame::kHeaderHeight);
    EXPECT_EQ(frame->Title(), QStringLiteral("First sample"));
    EXPECT_EQ(frame->WidgetSize().height(), QtWidgetFrame::kHeaderHeight + SamplePanelWidget::kContentHeight);
    EXPECT_FALSE(Sample(0).IsCollapsed());
    Record(frame);

    // A single click on the header toggles; the model follows the frame.
    const QPoint at(20, QtWidgetFrame::kHeaderHeight / 2);
    // Press and release fall on the same point, so this is a click and not the start of a drag.
    // sendEvent delivers at once, and the state can be checked without running a loop.
    QMouseEvent press(QEvent::MouseButtonPress, at, frame->Header()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, frame->Header()->mapToGlobal(at), Qt::LeftButton, {}, {});
    QCoreApplication::sendEvent(frame->Header(), &press);
    QCoreApplication::sendEvent(frame->Header(), &release);
    EXPECT_FALSE(frame->IsExpanded());
    EXPECT_TRUE(Sample(0).IsCollapsed());
    EXPECT_EQ(frame->WidgetSize().height(), QtWidgetFrame::kHeaderHeight);
    // A collapsed frame reports the largest time point as its expansion date; expanding replaces
    // it with another value.
    EXPECT_EQ(frame->LastExpansionDate(), QtWidgetFrame::Clock::time_point::max());
    // The other direction: here the model is changed and the frame has to follow.
    Sample(0).SetCollapsed(false);
    EXPECT_TRUE(frame->IsExpanded());
    EXPECT_NE(frame->LastExpansionDate(), QtWidgetFrame::Clock::time_point::max());
    // Two toggles give four notices, the size before the expansion each time. The comparison is
    // exact, so a notice posted twice would fail it too.
    EXPECT_EQ(notices, (std::vector<std::string>{"WidgetSizeChangedNotification", "WidgetExpansionStateChangedNotification",
                                                 "WidgetSizeChangedNotification", "WidgetExpansionStateChangedNotification"}));
    // Collapsed at creation: the content is hidden from the start.
    QtWidgetFrame* collapsed = Make(64, true);
    EXPECT_FALSE(collapsed->IsExpanded());
    EXPECT_EQ(collapsed->WidgetSize().height(), QtWidgetFrame::kHeaderHeight);
}

// A content that swaps its parts asks for another size: its frame in the panel takes the new height
// within the column's width, so that the new part and the menu button stay in the panel.
TEST_F(QtWidgetFrameTest, AnExpandedFrameInThePanelFollowsItsContentsNewSizeWithinTheColumn)
{
    QtWidgetFrame* frame = Make(1);
    ASSERT_NE(frame, nullptr);
    QWidget* column = frame->parentWidget();
    ASSERT_NE(column, nullptr);
    // The window is shown so that Qt lays out the column; the sizes checked below come from that
    // layout.
    column->window()->show();
    auto* content = qobject_cast<QLabel*>(frame->findChild<QScrollArea*>()->widget());
    ASSERT_NE(content, nullptr);
    // Each try runs Qt's events and then the queued main-thread calls, since a new size may need
    // several rounds of both. bottom() is the last row inside the frame, y + height - 1: a frame
    // 27 high at y 0 has bottom 26 and fits a column of 27.
    const auto settled = [&](QSize size) {
        return rdtest::Eventually([&] {
            rdtest::OnePassOfTheLoop();
            loop->RunPending();
            return frame->size() == size && frame->geometry().bottom() < column->height();
        });
    };
    ASSERT_TRUE(settled({rdgui::QtControlPanel::kWidgetContentWidth,
                         QtWidgetFrame::kHeaderHeight + SamplePanelWidget::kContentHeight}))
        << frame->width() << "x" << frame->height();
    // The part that takes over is narrower and taller.
    content->setMinimumWidth(150);
    // 80 more pixels of content must make the frame exactly 80 taller, while its width stays that
    // of the column despite the smaller minimum width.
    content->setFixedHeight(SamplePanelWidget::kContentHeight + 80);
    // The label's size hint holds until its text changes, as a swapped part's would.
    content->setText(QStringLiteral("The part that took over."));
    EXPECT_TRUE(settled({rdgui::QtControlPanel::kWidgetContentWidth,
                         QtWidgetFrame::kHeaderHeight + SamplePanelWidget::kContentHeight + 80}))
        << frame->width() << "x" << frame->height() << " in a column of " << column->height();
    EXPECT_LE(frame->MenuButton()->geometry().right(), column->width());

    // Collapsed, it keeps the header's height whatever the content asks for.
    frame->SetExpanded(false);
    content->setFixedHeight(SamplePanelWidget::kContentHeight);
    content->setText(QStringLiteral("The first part again."));
    EXPECT_TRUE(settled({rdgui::QtControlPanel::kWidgetContentWidth, QtWidgetFrame::kHeaderHeight}))
        << frame->width() << "x" << frame->height();
}

TEST_F(QtWidgetFrameTest, FlashingForFiveSecondsSwitchesTheTitleTwentyTimesAndStopsAtTenAndAHalf)
{
    // Installed before the frame is made. Time then moves only through Advance, so ten seconds of
    // flashing are checked without waiting.
    rdplatform::ScopedManualClock clock;
    QtWidgetFrame* frame = Make(1);
    manager->ActivateWidget(widgets.back(), rdgui::SidePanelWidgetManager::kActivateFlash);
    ASSERT_TRUE(frame->IsFlashing());
    // Twenty steps take 10 s, so one step is half a second. Odd steps show the flash colour and
    // even ones the default: step 1 at 0.5 s is flashing, step 20 at 10 s is back to the default.
    for (int step = 1; step <= 20; ++step) {
        clock.Advance(QtWidgetFrame::kFlashIntervalMilliseconds);
        frame->RunDueFlashSteps();
        EXPECT_EQ(frame->FlashToggles(), step);
        EXPECT_EQ(frame->TitleColor(), step % 2 ? QtWidgetFrame::FlashTitleColor() : QtWidgetFrame::DefaultTitleColor());
    }
    EXPECT_TRUE(frame->IsFlashing()); // at 10 s
    // The step at 10.5 s only ends the flashing. It does not switch the title again, so the count
    // stays at 20.
    clock.Advance(QtWidgetFrame::kFlashIntervalMilliseconds);
    frame->RunDueFlashSteps();
    EXPECT_FALSE(frame->IsFlashing());
    EXPECT_EQ(frame->FlashToggles(), 20);
    EXPECT_EQ(frame->TitleColor(), QtWidgetFrame::DefaultTitleColor());

    // A click into the frame stops a flashing title at once, in its default colour.
    frame->FlashTitle(5);
    // One step leaves the title in the flash colour, so that the click has a colour to put back.
    clock.Advance(QtWidgetFrame::kFlashIntervalMilliseconds);
    frame->RunDueFlashSteps();
    EXPECT_EQ(frame->TitleColor(), QtWidgetFrame::FlashTitleColor());
    // The point lies below the header, in the content, and the event goes to the frame itself. The
    // press alone is enough; no release follows.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 40), QPointF(5, 40), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(frame, &press);
    EXPECT_FALSE(frame->IsFlashing());
    EXPECT_EQ(frame->TitleColor(), QtWidgetFrame::DefaultTitleColor());
}

TEST_F(QtWidgetFrameTest, TheMenuHoldsTheWidgetsEntriesItsSubmenuAndTheCloseEntry)
{
    QtWidgetFrame* frame = Make(1);
    QMenu* menu = frame->RebuildMenu();
    std::vector<std::string> entries;
    for (QAction* action : menu->actions())
        entries.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"Show the greeting", "---", "More", "---", "Close First sample"}));
    // The reserved identifiers never become entries of their own.
    for (QAction* action : menu->actions())
        EXPECT_FALSE(rdgui::RDWidgetMenuItem::IsReserved(action->data().toUInt())) << action->text().toStdString();
    // Index 2 is "More": the greeting is 0, the first separator 1, the second separator 3 and the
    // close entry 4.
    QMenu* submenu = menu->actions().at(2)->menu();
    ASSERT_NE(submenu, nullptr);
    ASSERT_EQ(submenu->actions().size(), 1);
    EXPECT_TRUE(submenu->actions().front()->isChecked());
    // The nested entry is triggered before the greeting, so each check needs a new value and
    // cannot pass on the one left by the other.
    submenu->actions().front()->trigger();
    EXPECT_EQ(Sample(0).lastMenuEntry.load(), SamplePanelWidget::kNestedEntry);
    menu->actions().front()->trigger();
    EXPECT_EQ(Sample(0).lastMenuEntry.load(), SamplePanelWidget::kGreetingEntry);
    // Rebuilt each time it opens: no entries pile up.
    EXPECT_EQ(frame->RebuildMenu()->actions().size(), 5);
}

TEST_F(QtWidgetFrameTest, ATornOutWidgetOpensAtTheDropPointLessTheGrabOffsetOutOfTheCaptureAndComesBackOnClose)
{
    QtWidgetFrame* frame = Make(1);
    // Kept to check at the end that the frame returns to this same parent.
    QWidget* panel = frame->parentWidget();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(frame->IsDocked());
    // Stands in for the end of a drag: the first point is the drop, the second the grab offset
    // within the frame. The window opens at 600 - 35 = 565 and 420 - 12 = 408.
    frame->DroppedOutside(QPoint(600, 420), QPoint(35, 12));
    rdgui::QtWidgetStandaloneWindow* window = frame->StandaloneWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->geometry().topLeft(), QPoint(565, 408));
    EXPECT_TRUE(window->windowFlags() & Qt::Tool);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint); // the sample cannot be resized
    EXPECT_EQ(frame->parentWidget(), window);
    EXPECT_FALSE(frame->IsDocked());
    const int32_t number = window->WindowNumber();
    EXPECT_NE(number, 0);
    EXPECT_TRUE(InExclusionList(number));

    // Torn out again: the first window goes before the second opens.
    QPointer<rdgui::QtWidgetStandaloneWindow> first = window;
    frame->DroppedOutside(QPoint(300, 300), QPoint(0, 0));
    // Delivers the first window's deferred deletion, after which the QPointer reads null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    window = frame->StandaloneWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->geometry().topLeft(), QPoint(300, 300));

    // Read before closing, because the window object is gone by the time the list is checked.
    const int32_t second = window->WindowNumber();
    // The three calls after this let the close take effect before the window is deleted. A QWidget
    // deletes its children, so the frame must have moved back to the panel by then.
    window->close();
    QCoreApplication::processEvents();
    loop->RunPending();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frame->StandaloneWindow(), nullptr);
    EXPECT_FALSE(InExclusionList(second));
    EXPECT_TRUE(frame->IsDocked());
    EXPECT_EQ(frame->parentWidget(), panel);
    // isVisibleTo asks whether the frame would show if the panel did. This test never shows the
    // panel itself, so isVisible would not do.
    EXPECT_TRUE(frame->isVisibleTo(panel));
}

TEST_F(QtWidgetFrameTest, DropsOfTheDragTypeAreTakenOnlyFromThisProcessNamingALivingFrame)
{
    rdtest::LogCapture log(200);
    QtWidgetFrame* frame = Make(1);
    const auto view = rdgui::ViewBridgeOf(widgets.back());
    const QString type = QString::fromLatin1(rdgui::QtWidgetDragData::kWidgetDragPasteboardType);

    // The accepted case, against which the refusals below each change one thing.
    rdgui::QtWidgetDragData own(view, frame->Number());
    EXPECT_EQ(rdgui::QtWidgetDragData::AcceptedView(&own), view);

    // Another process's data of the type reaches the panel as plain data.
    QMimeData foreign;
    // The bytes are valid, with this process's number and a living frame. Only the class differs:
    // a plain QMimeData is refused whatever it holds.
    const auto payload = rdgui::WidgetDragPayload::Encode(uint32_t(getpid()), frame->Number());
    foreign.setData(type, QByteArray(reinterpret_cast<const char*>(payload.data()), int(payload.size())));
    EXPECT_EQ(rdgui::QtWidgetDragData::AcceptedView(&foreign), nullptr);

    // Only one frame was made in this test, so a number 1000 higher names none.
    rdgui::QtWidgetDragData unknown(view, frame->Number() + 1000);
    EXPECT_EQ(rdgui::QtWidgetDragData::AcceptedView(&unknown), nullptr);
    rdgui::QtWidgetDragData shortened(view, frame->Number());
    // setData replaces the bytes but keeps the class, so this reaches the check of the payload's
    // length.
    shortened.setData(type, QByteArray(5, '\1'));
    EXPECT_EQ(rdgui::QtWidgetDragData::AcceptedView(&shortened), nullptr);
    // The frame's number is right here and only the process number is one off.
    const auto other = rdgui::WidgetDragPayload::Encode(uint32_t(getpid()) + 1, frame->Number());
    rdgui::QtWidgetDragData elsewhere(view, frame->Number());
    elsewhere.setData(type, QByteArray(reinterpret_cast<const char*>(other.data()), int(other.size())));
    EXPECT_EQ(rdgui::QtWidgetDragData::AcceptedView(&elsewhere), nullptr);

    const std::string text = log.Text();
    // Each reason must appear in the log at least once, in any order: the size from the five
    // bytes, the missing widget from the raised frame number.
    for (const char* why : {"of another process", "naming no widget of this program", "of a wrong size"})
        EXPECT_NE(text.find(std::string("A dropped widget was refused: its data is ") + why), std::string::npos) << why;
}

} // namespace
} // namespace qtwidgetframetest
