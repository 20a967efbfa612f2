// The back monitor's Qt content offscreen over a meeting session's screen copy: the miniature
// drawn from 32-bit and palettised pixels, the height at the picture's aspect, the sending
// buttons, the monitor menu built as it is about to show, and the widget menu's entries.
#include "gui/widgets/WidgetFixture.h"

#include "core/BCommand.h"
#include "gui/host/ILocalDesktop.h"
#include "gui/widgets/BackMonitorMediator.h"
#include "screen/CBitmapBuffer.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/Eventually.h"
#include "support/TestUserSettings.h"
#include "ui/qt/TestApplication.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/widgets/QtBackMonitorView.h"
#include "ui/qt/widgets/QtBackMonitorWidget.h"
#include "ui/qt/widgets/QtWidgetFrame.h"
#include "ui/remote/ImageBufferProcessor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qtbackmonitorviewtest {
namespace {

using rdgui::BackMonitorMediator;
using rdgui::IRDWidgetBackmonitor;
using widgettest::Events;

// Holds the screen copy that the miniature is drawn from and the mutex handed out with it, so a
// test can swap the picture behind the widget's back. A picture travels in two steps: a test puts
// a buffer into the session's desktop and tells the widget its size with OnDisplayParameters, then
// running the pending main thread calls brings that size to the view, and grabbing the picture
// paints it. Leaving out the second step gives a view that still has the old size over a new
// image.
class FakeDesktop : public rdgui::ILocalDesktop {
public:
    std::shared_ptr<rdshared::CBitmapBuffer> GetDesktopImage() override { return image; }
    void GetDesktopSize(int32_t&, int32_t&, int32_t&) override {}
    int32_t GetMonitorCount() override { return 1; }
    bool IsDesktopAvailable() override { return true; }
    bool IsDesktopShown() override { return true; }
    void UpdateRegion(const CRect&) override {}
    std::recursive_mutex& GetImageMutex() override { return mutex; }

    std::shared_ptr<rdshared::CBitmapBuffer> image;
    std::recursive_mutex mutex;
};

// Pixels that end where an unreadable page begins: a read past them stops the test at once, also
// inside the uninstrumented Qt code that draws them.
class GuardedPixels {
public:
    // The usable pages are rounded up and one more page is added as the guard. With 4096-byte
    // pages, 1600 bytes give a mapping of 8192: the guard starts at 4096 and the data at 2496, so
    // byte 1600 of the data is the first one in the guard.
    explicit GuardedPixels(size_t bytes) : m_page(size_t(sysconf(_SC_PAGESIZE)))
    {
        m_length = (bytes + m_page - 1) / m_page * m_page + m_page;
        void* map = mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // On failure both pointers stay null, so data() returns null and the destructor unmaps
        // nothing. The test checks data() before it writes.
        if (map == MAP_FAILED)
            return;
        m_map = static_cast<uint8_t*>(map);
        mprotect(m_map + m_length - m_page, m_page, PROT_NONE);
        // The data is pushed against the guard instead of starting at the mapping's beginning;
        // otherwise an overrun would first land in the readable rest of the last page and go
        // unnoticed.
        m_data = m_map + m_length - m_page - bytes;
    }
    ~GuardedPixels()
    {
        if (m_map)
            munmap(m_map, m_length);
    }
    // The mapping has one owner: a copy would unmap the same range a second time.
    GuardedPixels(const GuardedPixels&) = delete;
    GuardedPixels& operator=(const GuardedPixels&) = delete;
    uint8_t* data() const { return m_data; }

private:
    size_t m_page, m_length = 0;
    uint8_t* m_map = nullptr;
    uint8_t* m_data = nullptr;
};

// A session in the connection mode the back monitor defines for meetings, whose local desktop is
// the fake one. The desktop is a public member so that tests can replace its image directly.
class Session : public widgettest::TestSession {
public:
    Session() : TestSession(1, 51) { GetConnectParam()->SetConnectionMode(IRDWidgetBackmonitor::kMeetingConnectionMode); }
    std::shared_ptr<rdgui::ILocalDesktop> GetLocalDesktop() override { return desktop; }
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
};

// The real widget with its surroundings cut off: commands for the desktop are written down instead
// of sent, and the answers about sessions, connection and monitors are fixed. The inherited
// constructors let the factory in the fixture build it like the base class.
class Widget : public rdgui::QtBackMonitorWidget {
public:
    using QtBackMonitorWidget::QtBackMonitorWidget;
    Events sent;

protected:
    bool IsIncomingSession(const BaseSession&) const override { return true; }
    void SendToDesktop(rdhelper::BCommand& command) override
    {
        // Keeps the command's type and its sending state as text, in the order sent, so that a
        // whole sequence of clicks can be compared at once, as in "type 16 p6=2".
        sent.push_back("type " + std::to_string(command.GetType()) + " p6=" +
                       std::to_string(command.GetParamU32(kParamSendingState).value));
    }
    bool IsDesktopConnected() const override { return false; }
    void SendControlToIncomingSessions(uint32_t, uint64_t) override {}
    // Two monitors, whatever this machine has.
    BackMonitorMediator::Services MediatorServices() const override
    {
        BackMonitorMediator::Services services;
        services.monitorCount = [] { return 2; };
        return services;
    }
};

class BackMonitorViewTest : public ::testing::Test {
protected:
    // Builds the widget along the manager's own path: the factory for class 64 has to be
    // registered before the manager is asked for that class, and the pending calls run before the
    // content is created. If no widget comes back, the view stays null, which is why the tests
    // begin by asserting it.
    BackMonitorViewTest()
    {
        rdtest::QtTestApplication::Ensure();
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
        rdgui::WidgetClassRegistry::Instance().Register(64, [](const auto& control, const auto&, bool collapsed) {
            return std::make_shared<Widget>(control, collapsed);
        });
        session->SetControl(env.control);
        widget = std::dynamic_pointer_cast<Widget>(env.manager->RequestClientWidget(64, session, 0, 0, 0, 0));
        env.loop->RunPending();
        if (widget)
            view.reset(static_cast<rdgui::QtBackMonitorView*>(widget->CreateContentWidget()));
    }
    // The view goes first, while the widget that created it still exists. The registry and the
    // user defaults are reached through static functions and would otherwise carry this test's
    // factory and settings into the next one.
    ~BackMonitorViewTest() override
    {
        view.reset();
        rdgui::WidgetClassRegistry::Instance().Unregister(64);
        rdhelper::RDUserDefaults::resetRDUserDefaults();
    }

    // Shows a picture of the session's screen copy in a view 230 wide.
    void Show(uint32_t width, uint32_t height, uint32_t bits, std::vector<uint8_t> bytes, uint32_t stride)
    {
        // The bitmap buffer is given a bare pointer, so the bytes move into the fixture, where
        // they outlive this call and are still there when the picture is painted.
        pixels = std::move(bytes);
        session->desktop->image =
            std::make_shared<rdshared::CBitmapBuffer>(pixels.data(), width, height, bits, stride);
        widget->OnDisplayParameters(width, height, bits, session);
        view->resize(230, 200);
        view->show();
        env.loop->RunPending();
        // Must come after the pending calls, since the height depends on the size they deliver.
        // Fixing the picture at 230 by its own height makes the pixel positions in the tests
        // predictable.
        view->picture()->resize(230, view->picture()->heightForWidth(230));
    }
    // Grabbing paints the picture at once, without waiting for a paint event, so the caller
    // decides which state is painted.
    QImage Shot() const { return view->picture()->grab().toImage(); }

    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    widgettest::WidgetEnvironment env{std::vector<uint32_t>{}};
    std::shared_ptr<Session> session = std::make_shared<Session>();
    std::shared_ptr<Widget> widget;
    std::unique_ptr<rdgui::QtBackMonitorView> view;
    std::vector<uint8_t> pixels;
};

TEST_F(BackMonitorViewTest, TheMiniatureShowsTheScreenCopyAtItsAspect)
{
    ASSERT_TRUE(view);
    // 40 × 20 at 32 bits: the left half red, the right half blue.
    std::vector<uint8_t> bytes;
    // Bytes run blue, green, red, unused: 0, 0, 255, 0 is red. A row is 40 × 4 = 160 bytes, the
    // stride passed below.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            bytes.insert(bytes.end(), x < 20 ? std::initializer_list<uint8_t>{0, 0, 255, 0}
                                             : std::initializer_list<uint8_t>{255, 0, 0, 0});
    Show(40, 20, 32, bytes, 160);
    // 230 × 20 / 40 = 115.
    EXPECT_EQ(view->picture()->heightForWidth(230), 115);
    QImage shot = Shot();
    ASSERT_FALSE(shot.isNull());
    // The colours meet at x = 115. Points 20 and 210 come from about columns 3 and 36 of the copy,
    // far enough from the seam that smoothing while scaling can't mix the colours there.
    EXPECT_EQ(QColor(shot.pixel(20, 57)), QColor(Qt::red));
    EXPECT_EQ(QColor(shot.pixel(210, 57)), QColor(Qt::blue));

    // 8 bits through the colour table: index 0 green, index 1 white; 16 × 16 with rows of 16 bytes.
    std::vector<uint8_t> indexes(16 * 16);
    for (size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = (i % 16) < 8 ? 0 : 1;
    auto& processor = widget->GetBackMonitorMediator()->Processor();
    // Four bytes an entry. Green and white look the same with red and blue exchanged, so these
    // checks say nothing about the byte order of the table.
    processor.SetPaletteData({0, 255, 0, 0, 255, 255, 255, 0});
    Show(16, 16, 8, indexes, 16);
    EXPECT_EQ(view->picture()->heightForWidth(230), 230);
    shot = Shot();
    // The columns change from index 0 to 1 at x = 115 again; 30 and 200 fall in about columns 2
    // and 13.
    EXPECT_EQ(QColor(shot.pixel(30, 100)), QColor(Qt::green));
    EXPECT_EQ(QColor(shot.pixel(200, 100)), QColor(Qt::white));
}

// The screen loses rows: the recorder has swapped the copy for a lower one whose new size still
// waits on the main thread when the miniature paints. That paint draws nothing rather than read
// the old size's rows out of the new image.
TEST_F(BackMonitorViewTest, APaintBeforeTheNewScreenSizeArrivesReadsNothingPastTheNewImage)
{
    ASSERT_TRUE(view);
    std::vector<uint8_t> red;
    for (int i = 0; i < 40 * 20; ++i)
        red.insert(red.end(), {0, 0, 255, 0});
    Show(40, 20, 32, red, 160);

    // Ten rows of 160 bytes, 1600 in all. Drawing the old 20 rows would need 3200 and run into the
    // guard page at the eleventh row.
    GuardedPixels blue(40 * 10 * 4);
    ASSERT_NE(blue.data(), nullptr);
    // The length is given as 4 because the pixel contains zero bytes, at which a string copy would
    // stop.
    for (int i = 0; i < 40 * 10; ++i)
        std::memcpy(blue.data() + 4 * i, "\xff\0\0\0", 4);
    {
        // The mutex is the one GetImageMutex hands out, so the swap can't fall into the middle of
        // a reader that holds it. The block releases it before the widget is told the new size.
        const std::lock_guard lock(session->desktop->mutex);
        session->desktop->image = std::make_shared<rdshared::CBitmapBuffer>(blue.data(), 40, 10, 32, 160);
    }
    // The pending calls are deliberately not run yet: the view now has 40 × 20 while the image has
    // 40 × 10.
    widget->OnDisplayParameters(40, 10, 32, session);
    const QImage before = Shot();
    ASSERT_FALSE(before.isNull());
    // Black here means that nothing was drawn: neither the old red nor the new blue may show. The
    // second point lies in the lower half, where the missing rows would be.
    EXPECT_EQ(QColor(before.pixel(20, 10)), QColor(Qt::black));
    EXPECT_EQ(QColor(before.pixel(210, 100)), QColor(Qt::black));

    env.loop->RunPending();
    // 230 × 10 / 40 = 57.5, rounded up to 58. The points checked below, at y = 10 and y = 50, lie
    // inside that height.
    EXPECT_EQ(view->picture()->heightForWidth(230), 58);
    const QImage after = Shot();
    EXPECT_EQ(QColor(after.pixel(20, 10)), QColor(Qt::blue));
    EXPECT_EQ(QColor(after.pixel(210, 50)), QColor(Qt::blue));
}

TEST_F(BackMonitorViewTest, TheHeightFollowsTheWidthAtThePicturesAspectAndIsAnnouncedOnce)
{
    ASSERT_TRUE(view);
    int announced = 0;
    QObject* announcedObject = nullptr;
    auto& center = rdgui::NamedNotificationCenter::defaultCenter();
    // The observer writes to locals of this test through references, so it has to be removed
    // before they go out of scope.
    const auto observer = center.addObserver(rdgui::QtWidgetFrame::kSizeChangedNotification,
                                             [&](const QString&, const QVariantMap& info) {
                                                 ++announced;
                                                 announcedObject = info.value("object").value<QObject*>();
                                             });
    view->resize(300, 400);
    view->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->widgetContentHeight(), 300.0) << "no picture yet: square";
    EXPECT_EQ(announcedObject, view.get()) << "outside a frame the view itself is named";

    // Showing the view has already announced a size; counting starts afresh for the picture.
    announced = 0;
    pixels.assign(1600 * 1000 * 4, 0);
    session->desktop->image = std::make_shared<rdshared::CBitmapBuffer>(pixels.data(), 1600, 1000, 32, 6400);
    widget->OnDisplayParameters(1600, 1000, 32, session);
    env.loop->RunPending();
    // 300 × 1000 / 1600 = 187.5. The content height keeps the fraction, while the picture widget
    // gets whole pixels and becomes 188.
    EXPECT_EQ(view->widgetContentHeight(), 187.5);
    EXPECT_EQ(view->standaloneWidgetHeight(), 187.5);
    EXPECT_EQ(view->picture()->height(), 188);
    EXPECT_EQ(announced, 1);

    // The same numbers again: nothing to announce.
    view->updateWidgetSize();
    widget->OnDisplayParameters(1600, 1000, 32, session);
    env.loop->RunPending();
    EXPECT_EQ(announced, 1);
    // A narrower column: a lower miniature.
    view->resize(200, 400);
    QCoreApplication::processEvents();
    // 200 × 1000 / 1600 = 125. The change comes from the width alone, with no new display
    // parameters, and is announced once more.
    EXPECT_EQ(view->widgetContentHeight(), 125.0);
    EXPECT_EQ(announced, 2);
    center.removeObserver(observer);
}

// In the side panel's frame: the frame is the one named, and it takes the miniature's new height.
TEST_F(BackMonitorViewTest, TheWidgetFrameFollowsTheMiniaturesHeight)
{
    // Checks the widget and not the fixture's view, because this test creates its own content for
    // the frame.
    ASSERT_TRUE(widget);
    std::vector<QObject*> named;
    auto& center = rdgui::NamedNotificationCenter::defaultCenter();
    const auto observer = center.addObserver(rdgui::QtWidgetFrame::kSizeChangedNotification,
                                             [&](const QString&, const QVariantMap& info) {
                                                 named.push_back(info.value("object").value<QObject*>());
                                             });
    auto* content = static_cast<rdgui::QtBackMonitorView*>(widget->CreateContentWidget());
    rdgui::QtWidgetFrame frame(widget->GetMediator(), true, true, content);
    frame.SetWidgetContentWidth(300);
    frame.resize(frame.WidgetSize());
    frame.show();
    QCoreApplication::processEvents();
    // Drops what the first showing announced, so that the list holds the picture's announcements
    // alone.
    named.clear();

    pixels.assign(1600 * 1000 * 4, 0);
    session->desktop->image = std::make_shared<rdshared::CBitmapBuffer>(pixels.data(), 1600, 1000, 32, 6400);
    widget->OnDisplayParameters(1600, 1000, 32, session);
    env.loop->RunPending();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Needed before the next check, which would hold for an empty list too.
    ASSERT_FALSE(named.empty());
    EXPECT_TRUE(std::all_of(named.begin(), named.end(), [&](QObject* o) { return o == &frame; }));
    // 1.6 is 1600 / 1000. The width is read from the content instead of assumed to be 300, so the
    // check stays right if the frame gives it less.
    EXPECT_EQ(content->picture()->height(), int(std::lround(content->width() / 1.6)));
    EXPECT_EQ(frame.height(), rdgui::QtWidgetFrame::kHeaderHeight + content->sizeHint().height());
    center.removeObserver(observer);
}

TEST_F(BackMonitorViewTest, SendingButtonsFollowTheSessionState)
{
    ASSERT_TRUE(view);
    // The settings' change reaches the view through the main thread's queue.
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    // The loop is installed process-wide. The guard object below takes it out again however the
    // test is left, and being declared after the loop it does so before this reference to the loop
    // is released.
    rdgui::CMainThreadCall::SetLoop(loop);
    struct LoopEnd {
        ~LoopEnd() { rdgui::CMainThreadCall::SetLoop(nullptr); }
    } loopEnd;
    widget->AttachSession(session);
    defaults->setInteger(1, BackMonitorMediator::kSessionState);
    // Called directly, so the first state is in place without waiting for the notification; the
    // change to 3 further down tests the queued way.
    view->updateSendingButtons();
    EXPECT_TRUE(view->stopButton()->isEnabled());
    view->playPauseButton()->click();
    view->stopButton()->click();
    // The buttons follow the state as it changes.
    defaults->setInteger(3, BackMonitorMediator::kSessionState);
    // The loop and Qt's events are run on every attempt, since the change arrives as a queued call
    // and nothing else here would execute it.
    EXPECT_TRUE(rdtest::Eventually([&] {
        loop->RunPending();
        QCoreApplication::processEvents();
        return !view->stopButton()->isEnabled();
    }));
    view->playPauseButton()->click();
    // In state 1 the first button asks for 2 and the stop button for 3; in state 3 the first
    // button asks for 1. The setting was changed by the test, not by the clicks.
    EXPECT_EQ(widget->sent, (Events{"type 16 p6=2", "type 16 p6=3", "type 16 p6=1"}));
    // A value that is no sending state leaves the buttons as they are.
    const QString tip = view->playPauseButton()->toolTip();
    defaults->setInteger(5, BackMonitorMediator::kSessionState);
    view->updateSendingButtons();
    EXPECT_FALSE(view->stopButton()->isEnabled());
    EXPECT_EQ(view->playPauseButton()->toolTip(), tip);
    // Keeps the comparison above from passing with two empty texts.
    EXPECT_FALSE(view->playPauseButton()->toolTip().isEmpty());
    EXPECT_FALSE(view->recordingMark()->isVisible()) << "no recorder, no recording";
}

TEST_F(BackMonitorViewTest, MenusAreBuiltWhenTheyShow)
{
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->monitorMenu()->actions().isEmpty());
    // Emitting the signal builds the entries without opening the menu on screen.
    emit view->monitorMenu()->aboutToShow();
    const auto actions = view->monitorMenu()->actions();
    // The two monitors from MediatorServices and the application entry, which comes last.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions.back()->data().toUInt(), BackMonitorMediator::kApplicationSelection);
    EXPECT_TRUE(actions.front()->isChecked()) << "the current monitor";
    EXPECT_FALSE(actions.back()->isChecked());
    // Every entry shows the monitor's picture, inverted while it is highlighted.
    for (const QAction* action : actions) {
        ASSERT_FALSE(action->icon().isNull()) << action->text().toStdString();
        // Both pictures are brought to the same format with separate alpha, so that inverting the
        // colours leaves the transparency alone and the pixels can be compared directly.
        const QImage plain = action->icon().pixmap(16, QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
        QImage highlighted = action->icon().pixmap(16, QIcon::Active).toImage().convertToFormat(QImage::Format_ARGB32);
        highlighted.invertPixels(QImage::InvertRgb);
        ASSERT_EQ(highlighted.size(), plain.size());
        int opaque = 0, differing = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x)
                if (qAlpha(plain.pixel(x, y)) == 255) {
                    ++opaque;
                    differing += highlighted.pixel(x, y) != plain.pixel(x, y);
                }
        EXPECT_GT(opaque, 0);
        EXPECT_EQ(differing, 0);
    }
    // The application entry starts the selection and brings the window forward; a monitor ends it.
    int shown = 0;
    auto& center = rdgui::NamedNotificationCenter::defaultCenter();
    const auto observer =
        center.addObserver("WidgetShowWindowNotification", [&](const QString&, const QVariantMap&) { ++shown; });
    actions.back()->trigger();
    // Removed right after the click, so the count covers that one click.
    center.removeObserver(observer);
    EXPECT_TRUE(view->isSelectingApplication());
    EXPECT_EQ(shown, 1);
    // The entries are built again on showing, so the check marks are read from the menu afresh and
    // not from the list taken earlier.
    emit view->monitorMenu()->aboutToShow();
    EXPECT_TRUE(view->monitorMenu()->actions().back()->isChecked());
    EXPECT_FALSE(view->monitorMenu()->actions().front()->isChecked());
    view->monitorMenu()->actions().front()->trigger();
    EXPECT_FALSE(view->isSelectingApplication());
    // Choosing the first monitor also stores its index, 0.
    EXPECT_EQ(defaults->integerForKey(L"Current_Monitor"), 0);

    // Fetches the menu anew on each call, so that a changed setting shows, and keeps entries 6 to
    // 9 with their enabled state.
    const auto states = [&] {
        std::vector<std::pair<uint32_t, bool>> entries;
        for (const auto& item : widget->GetWidgetMenuItems())
            if (item.identifier >= 6 && item.identifier <= 9)
                entries.emplace_back(item.identifier, item.enabled);
        return entries;
    };
    const auto items = widget->GetWidgetMenuItems();
    // Has to stop the test on a mismatch, because the lines below index into the list.
    ASSERT_EQ(items.size(), 14u);
    EXPECT_EQ(items[1].identifier, rdgui::RDWidgetMenuItem::kSubmenuBegin);
    EXPECT_TRUE(items[2].selected) << "automatic quality by default";
    EXPECT_TRUE(items[0].selected) << "the wallpaper is removed by default";
    EXPECT_EQ(states(), (std::vector<std::pair<uint32_t, bool>>{{6, false}, {7, true}, {8, false}, {9, false}}));
    defaults->setBool(true, BackMonitorMediator::kDeactivateRecording);
    // Entry 7 is the one that was enabled; deactivating recording turns it off and leaves the
    // others as they were.
    EXPECT_EQ(states(), (std::vector<std::pair<uint32_t, bool>>{{6, false}, {7, false}, {8, false}, {9, false}}));

    // The custom quality's entry opens its dialog as a window of its own.
    widget->OnWidgetMenuItem(6);
    // The dialog is not handed back by the call, so it is looked up by object name among the
    // application's windows; a hidden one doesn't count.
    const auto windows = QApplication::topLevelWidgets();
    const auto dialog = std::find_if(windows.begin(), windows.end(), [](QWidget* w) {
        return w->objectName() == QLatin1String("CustomSettings") && w->isVisible();
    });
    ASSERT_NE(dialog, windows.end());
    (*dialog)->close();
}

} // namespace
} // namespace qtbackmonitorviewtest
