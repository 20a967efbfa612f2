// The back-monitor widget over a meeting session of its own: attaching, the preview size, the
// sending state and quality it sends (through recorded seams), the changed rectangles' batches,
// the screen copy it reads and the recording's policy and menu.
#include "WidgetFixture.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "gui/host/ILocalDesktop.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/BackMonitorMediator.h"
#include "gui/widgets/BackMonitorWidget.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CSessionRecorder.h"
#include "screen/MonitorInfoHelper.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/TestUserSettings.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestSessionRecorder.h"
#include "ui/remote/ImageBufferProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace backmonitorwidgettest {
namespace {

using rdgui::BackMonitorMediator;
using rdgui::IRDWidgetBackmonitor;
using rdshared::TQualitySettingsStruct;
using widgettest::Events;

// Stands in for the local screen: a single monitor that reports itself available and shown, an
// image the test swaps at will, and a record of the rectangles it was asked to refresh.
class FakeDesktop : public rdgui::ILocalDesktop {
public:
    std::shared_ptr<rdshared::CBitmapBuffer> GetDesktopImage() override { return image; }
    // The three output references are left untouched, so a caller keeps whatever values it put in
    // before the call.
    void GetDesktopSize(int32_t&, int32_t&, int32_t&) override {}
    int32_t GetMonitorCount() override { return 1; }
    bool IsDesktopAvailable() override { return true; }
    bool IsDesktopShown() override { return true; }
    // The rectangle is recorded before the callback runs, and the callback runs with the mutex
    // still held. That lets a test act exactly while a refresh is under way.
    void UpdateRegion(const CRect& rect) override
    {
        std::lock_guard lock(mutex);
        updated.push_back(rect);
        if (onUpdate)
            onUpdate(rect);
    }
    std::recursive_mutex& GetImageMutex() override { return mutex; }

    std::shared_ptr<rdshared::CBitmapBuffer> image;
    std::vector<CRect> updated;
    // GetImageMutex hands out this same mutex, so a lock taken through the mediator also blocks
    // UpdateRegion on other threads. Being recursive, it lets a thread that already holds it enter
    // again.
    std::recursive_mutex mutex;
    std::function<void(const CRect&)> onUpdate;
};

// A test session whose connection mode is fixed on construction and whose desktop and recorder are
// public members, so a test can replace either between two calls on the widget.
class Session : public widgettest::TestSession {
public:
    Session(int side, uint32_t id, uint32_t mode) : TestSession(side, id)
    {
        GetConnectParam()->SetConnectionMode(mode);
    }
    std::shared_ptr<rdgui::ILocalDesktop> GetLocalDesktop() override { return desktop; }
    std::shared_ptr<rdgui::CSessionRecorder> GetSessionRecorder() override { return recorder; }
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    // Null unless a test assigns one, which is how the case "the session has no recorder" is
    // produced.
    std::shared_ptr<rdgui::CSessionRecorder> recorder;
};

// Type, class and the parameters the widget sends; one-byte values are marked "b".
std::string Describe(const rdhelper::BCommand& command)
{
    std::string text = "type " + std::to_string(command.GetType()) + " class " +
                       std::to_string(command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value);
    // The IDs are tried in this fixed order, so the text does not depend on the order in which the
    // widget added the parameters. A preview size reads "type 24 class 2 p1=230 p2=143 p3=b1
    // p252=31".
    for (uint8_t id : {1, 2, 3, 4, 5, 6, 7, 8, 252}) {
        // Presence is judged by the length, not the value: a parameter that is there but zero is
        // still printed, as in "p7=b0", while an absent one leaves no trace.
        if (const auto wide = command.GetParamU32(id); wide.length)
            text += " p" + std::to_string(id) + "=" + std::to_string(wide.value);
        else if (const auto byte = command.GetParamU8(id); byte.length)
            text += " p" + std::to_string(id) + "=b" + std::to_string(byte.value);
    }
    return text;
}

// The widget under test with its outward calls redirected. Commands, controls and presenter
// nominations all land in one list, so a test checks their order relative to each other as well as
// their content.
class TestBackMonitor : public rdgui::BackMonitorWidget {
public:
    using BackMonitorWidget::BackMonitorWidget;
    Events sent;
    bool desktopConnected = true;
    // Empty at first, so FindSession returns null for every ID until a test fills in the sessions
    // it wants found.
    std::map<uint32_t, BaseSession> sessions;

protected:
    // The side given to Fixture::Make picks the role: 1 makes an incoming session, 2 a controlling
    // one, and any other side is neither.
    bool IsIncomingSession(const BaseSession& session) const override { return session->GetSessionSide() == 1; }
    bool IsControllingSession(const BaseSession& session) const override { return session->GetSessionSide() == 2; }
    void SendToDesktop(rdhelper::BCommand& command) override { sent.push_back(Describe(command)); }
    bool IsDesktopConnected() const override { return desktopConnected; }
    BaseSession FindSession(uint32_t id) const override
    {
        const auto found = sessions.find(id);
        return found == sessions.end() ? nullptr : found->second;
    }
    void SendControlToIncomingSessions(uint32_t code, uint64_t value) override
    {
        sent.push_back("control " + std::to_string(code) + "/" + std::to_string(value));
    }
    void NominatePresenter(const BaseSession& session) override
    {
        sent.push_back("presenter " + std::to_string(session->GetSessionID()));
    }
};

class View : public rdgui::IBackMonitorView {
public:
    void SetNeedsDisplayInRect(const NSRect& r) override
    {
        // The view's floating-point rectangle is cut to whole numbers and stored as x, y, width,
        // height, not as two corners.
        redraws.push_back({int32_t(r.origin.x), int32_t(r.origin.y), int32_t(r.size.width), int32_t(r.size.height)});
    }
    void RecordingChanged() override { ++recordingChanges; }
    void NumberOfMonitorsChanged() override { ++monitorChanges; }
    std::vector<std::vector<int32_t>> redraws;
    int recordingChanges = 0;
    int monitorChanges = 0;
};

// Builds the whole setting for one test: settings, widget class, session, widget and view, in that
// order. The widget or mediator may come out null, so tests assert on them before use.
struct Fixture {
    explicit Fixture(uint32_t mode = IRDWidgetBackmonitor::kMeetingConnectionMode)
    {
        // The resolver goes in before the widget exists, so settings read while the widget is
        // being created already come from the test's own store.
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
        // The class must be registered before the request for widget 64 below, because that
        // request is what runs this factory and yields the recording subclass.
        rdgui::WidgetClassRegistry::Instance().Register(64, [](const auto& control, const auto&, bool collapsed) {
            return std::make_shared<TestBackMonitor>(control, collapsed);
        });
        session = Make(1, 31, mode);
        // The cast gives null both when the manager returns no widget and when it returns one of
        // another class; the mediator then stays null too.
        widget = std::dynamic_pointer_cast<TestBackMonitor>(env.manager->RequestClientWidget(64, session, 0, 0, 0, 0));
        mediator = widget ? widget->GetBackMonitorMediator() : nullptr;
        if (mediator)
            mediator->SetView(&view);
        // Work queued while the widget was created is run here, so that the tests start with an
        // empty loop and their counts of executed tasks hold.
        env.loop->RunPending();
    }
    ~Fixture()
    {
        // The view is the last member and so is destroyed first, while the mediator is still
        // alive. Taking the pointer back here keeps the mediator from holding the address of a
        // dead view.
        if (mediator)
            mediator->SetView(nullptr);
        // The registry and the user defaults are shared by the whole process, so both are put back
        // before the next test builds its own fixture.
        rdgui::WidgetClassRegistry::Instance().Unregister(64);
        rdhelper::RDUserDefaults::resetRDUserDefaults();
    }
    // The new session shares the environment's control but is not given to the widget; a test
    // attaches or registers it itself.
    std::shared_ptr<Session> Make(int side, uint32_t id, uint32_t mode) const
    {
        auto made = std::make_shared<Session>(side, id, mode);
        made->SetControl(env.control);
        return made;
    }
    // Runs the queued work first, then returns the list and leaves it empty, so each check sees
    // only what was sent since the previous call. Calls that ignore the result serve to discard
    // earlier messages.
    Events Sent()
    {
        env.loop->RunPending();
        return std::exchange(widget->sent, {});
    }

    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    widgettest::WidgetEnvironment env{std::vector<uint32_t>{}};
    std::shared_ptr<Session> session;
    std::shared_ptr<TestBackMonitor> widget;
    std::shared_ptr<BackMonitorMediator> mediator;
    View view;
};

// The width is rounded down until a row fills whole 32-bit words, and the height is then computed
// from that rounded width and cut to a whole number.
TEST(BackMonitorWidgetTest, PreviewSizeFillsWholeWordsAndKeepsTheAspect)
{
    Fixture f;
    ASSERT_TRUE(f.mediator);
    f.mediator->SetWidgetContentWidth(230);
    // With 230 available, 8 bits means four pixels to a word, so 57 words give 228, and 228 × 800
    // / 1280 = 142.5 becomes 142. At 4 bits, eight pixels to a word give 224 and 140. 16 and 32
    // bits divide 230 evenly, and 143.75 becomes 143. A picture with a zero side gives an empty
    // size instead of a division by zero.
    const struct {
        float width, height;
        uint32_t bits;
        float expectedWidth, expectedHeight;
    } cases[] = {
        {1280, 800, 32, 230, 143}, {1280, 800, 8, 228, 142}, {1280, 800, 16, 230, 143},
        {1280, 800, 4, 224, 140},  {0, 800, 32, 0, 0},       {1280, 0, 8, 0, 0},
    };
    for (const auto& c : cases) {
        const NSSize size = f.mediator->BestSizeForImageSize({c.width, c.height}, c.bits);
        EXPECT_EQ(size.width, c.expectedWidth) << c.width << "x" << c.height << "@" << c.bits;
        EXPECT_EQ(size.height, c.expectedHeight) << c.width << "x" << c.height << "@" << c.bits;
    }
    // The widget's height follows the picture: 300 wide at 1600 × 1000.
    EXPECT_DOUBLE_EQ(BackMonitorMediator::HeightForWidth(300, 1600.0 / 1000.0), 187.5);
}

TEST(BackMonitorWidgetTest, TheFormatWaitsForAWidthThenSendsThePreviewSize)
{
    Fixture f;
    ASSERT_TRUE(f.mediator);
    // No width yet: the update is kept, nothing goes out.
    f.widget->SetDesktopSize(1280, 800, 32, 0, 1);
    EXPECT_TRUE(f.mediator->HasDesktopUpdateCallback());
    EXPECT_TRUE(f.Sent().empty());
    // Setting the first width runs the stored update at once and drops it, which is why the
    // callback is gone on the next line.
    f.mediator->SetWidgetContentWidth(230);
    EXPECT_FALSE(f.mediator->HasDesktopUpdateCallback());
    EXPECT_EQ(f.Sent(), Events{"type 24 class 2 p1=230 p2=143 p3=b1 p252=31"});
    // The processor works with the full picture size; the reduced 230 × 143 appears only in the
    // command.
    EXPECT_EQ(f.mediator->Processor().Size().width, 1280);
    EXPECT_EQ(f.mediator->Processor().BitsPerPixel(), 32u);
    // With a width the update runs on the main thread; without the send flag no size goes out.
    f.widget->OnScreenParameters(1280, 800, 8, false, true);
    f.widget->OnScreenParameters(640, 400, 16, false, false);
    // One command for two reports: 228 × 142 is the preview of the 8-bit report, and the 640 × 400
    // one had its last flag off. It still reached the processor, as the next check shows.
    EXPECT_EQ(f.Sent(), Events{"type 24 class 2 p1=228 p2=142 p3=b1 p252=31"});
    EXPECT_EQ(f.mediator->Processor().Size().width, 640);

    // Only a positive width that moved by the single-precision epsilon runs a stored update.
    int runs = 0;
    // The stored callback has to survive the widths that do not run it, since the last step of the
    // test expects it to run once.
    f.mediator->SetDesktopUpdateCallback([&runs](BackMonitorMediator&) { ++runs; });
    for (const double width : {230.0 + 1e-7, 0.0, -5.0})
        f.mediator->SetWidgetContentWidth(width);
    EXPECT_EQ(runs, 0);
    // This is the same 230 as before the loop and counts as a move only because the zero and
    // negative widths were remembered, although they ran nothing.
    f.mediator->SetWidgetContentWidth(230.0);
    EXPECT_EQ(runs, 1);
}

TEST(BackMonitorWidgetTest, OnlyOneLivingMeetingSessionIsAttachedAndGetsTheSendingStates)
{
    Fixture f;
    ASSERT_TRUE(f.widget);
    const auto& defaults = f.defaults;
    // Not attached yet: the states go nowhere.
    f.mediator->StopSendingScreen();
    EXPECT_TRUE(f.Sent().empty());

    // Connection mode 1 is not the meeting mode, so the display report that attaches the fixture's
    // session below leaves this one unattached.
    const auto other = f.Make(1, 32, 1);
    f.widget->OnDisplayParameters(800, 600, 32, other);
    EXPECT_FALSE(f.widget->GetAttachedSession().lock()) << "not a meeting";
    f.widget->OnDisplayParameters(800, 600, 32, f.session);
    EXPECT_TRUE(f.widget->IsAttachedSession(f.session));
    auto second = f.Make(1, 33, IRDWidgetBackmonitor::kMeetingConnectionMode);
    EXPECT_FALSE(f.widget->CanAttachSession(second)) << "the first still lives";
    // Drops whatever attaching the session sent, so the next check sees the sending states alone.
    f.Sent();

    // The session state in the settings decides what the combined start-or-pause call sends in p6:
    // state 1 gives 2, states 2 and 3 both give 1. Stopping sends 3.
    defaults->setInteger(1, BackMonitorMediator::kSessionState);
    f.mediator->StartOrPauseSendingScreen();
    defaults->setInteger(2, BackMonitorMediator::kSessionState);
    f.mediator->StartOrPauseSendingScreen();
    defaults->setInteger(3, BackMonitorMediator::kSessionState);
    f.mediator->StartOrPauseSendingScreen();
    f.mediator->StopSendingScreen();
    EXPECT_EQ(f.Sent(), (Events{"type 16 class 1 p6=2", "type 16 class 1 p6=1", "type 16 class 1 p6=1",
                                "type 16 class 1 p6=3"}));

    // Once the first is gone, the next report attaches the new one.
    const std::weak_ptr<rdshared::CServerClientBase> first = f.session;
    // Both the manager and the fixture must let go of the session. The weak pointer then proves
    // that nothing else, the widget included, keeps it alive; otherwise the second session could
    // not be attached.
    f.env.manager->RemoveSessionFromWidgets(64, f.session);
    f.session.reset();
    ASSERT_FALSE(first.lock());
    f.widget->OnDisplayParameters(800, 600, 32, second);
    EXPECT_TRUE(f.widget->IsAttachedSession(second));
    // A controlling session's start nominates its own participant; its other states do nothing.
    auto controlling = f.Make(2, 34, IRDWidgetBackmonitor::kMeetingConnectionMode);
    // The second session is released before the next one is attached, because a living attached
    // session stands in the way of another.
    second.reset();
    f.widget->AttachSession(controlling);
    f.Sent();
    f.widget->SendScreenSendingState(IRDWidgetBackmonitor::kPaused);
    f.widget->SendScreenSendingState(IRDWidgetBackmonitor::kSending);
    EXPECT_EQ(f.Sent(), Events{"presenter 34"});
}

TEST(BackMonitorWidgetTest, QualityIsPulledFromTheFirstSessionAndPushedEverywhere)
{
    Fixture f;
    ASSERT_TRUE(f.widget);
    EXPECT_EQ(f.mediator->PullQualitySettings(), TQualitySettingsStruct{}) << "no session ID: the defaults";
    const auto later = f.Make(1, 40, 1);
    // The larger ID is added first on purpose, so that picking the smallest ID can be told apart
    // from picking the one added first.
    f.widget->AddRDSessionID(40);
    f.widget->AddRDSessionID(31);
    // The widget holds only IDs; this map is what lets FindSession turn them into sessions for
    // pulling and pushing.
    f.widget->sessions = {{31, f.session}, {40, later}};
    TQualitySettingsStruct first;
    first.QualityMode = 2;
    f.session->SetQualitySettings(first);
    EXPECT_EQ(f.mediator->PullQualitySettings().QualityMode, 2) << "the smallest ID";

    TQualitySettingsStruct pushed{3, 16, 55, false, true, true, true, false};
    f.mediator->PushQualitySettings(pushed);
    EXPECT_EQ(f.session->GetQualitySettings(), pushed);
    EXPECT_EQ(later->GetQualitySettings(), pushed);
    // The control carries just the quality mode, 3, under code 57. The desktop command carries the
    // full set: the three numbers as wide values p1 to p3 and the flags as single bytes.
    EXPECT_EQ(f.Sent(), (Events{"control 57/3", "type 16 class 1 p1=3 p2=16 p3=55 p4=b1 p5=b1 p7=b0 p8=b1"}));
    // Without a desktop connection the command is left out, but the control to the incoming
    // sessions still goes.
    f.widget->desktopConnected = false;
    f.mediator->PushQualitySettings(first);
    EXPECT_EQ(f.Sent(), Events{"control 57/2"});

    // The custom settings' dialog entry is open only in custom mode.
    const auto dialogEnabled = [&](int32_t mode) {
        TQualitySettingsStruct quality;
        quality.QualityMode = mode;
        f.session->SetQualitySettings(quality);
        // The menu is fetched anew for each mode, so the entry's state reflects the quality just
        // set on the session.
        for (const auto& item : f.widget->GetWidgetMenuItems())
            if (item.identifier == 6)
                return std::optional<bool>(item.enabled);
        // An empty result means the entry is missing. It equals neither true nor false, so a
        // vanished entry fails the check instead of passing as disabled.
        return std::optional<bool>();
    };
    // Naming std::pair once fixes the list's element type; the bare braces after it convert to
    // that type.
    for (const auto& [mode, enabled] : {std::pair{0, false}, {1, false}, {2, false}, {3, true}})
        EXPECT_EQ(dialogEnabled(mode), enabled) << "mode " << mode;
}

TEST(BackMonitorWidgetTest, RectanglesAreHandedOverInBatchesOnlyOnAFlush)
{
    Fixture f;
    ASSERT_TRUE(f.widget);
    // Attaches the session and sets the picture size; the traces this leaves on the desktop and
    // the view are cleared before the rectangles under test are reported.
    f.widget->OnDisplayParameters(100, 50, 32, f.session);
    f.env.loop->RunPending();
    f.session->desktop->updated.clear();
    f.view.redraws.clear();

    f.widget->InvalidateRect(CRect(0, 0, 10, 10), false);
    f.widget->UpdateRect(CRect(20, 5, 30, 8), true, false);
    f.widget->InvalidateRect(CRect(5, 5, 5, 9), false); // empty: not collected
    // RunPending returns how many tasks it ran, so zero proves that nothing was even queued.
    EXPECT_EQ(f.env.loop->RunPending(), 0u) << "no flush, no hand-over";
    EXPECT_EQ(f.widget->GetPendingRects().size(), 2u);
    // An empty rectangle with the flush flag still hands the collected ones over, in one batch.
    f.widget->InvalidateRect(CRect(), true);
    EXPECT_EQ(f.env.loop->RunPending(), 1u);
    EXPECT_EQ(f.session->desktop->updated, (std::vector<CRect>{CRect(0, 0, 10, 10), CRect(20, 5, 30, 8)}));
    // Each redraw is the rectangle widened by 2 on every side: (20, 5, 30, 8) is 10 × 3 and
    // becomes 14 × 7 starting at (18, 3). The first one starts at -2, so the margin is not clipped
    // at the edge.
    EXPECT_EQ(f.view.redraws, (std::vector<std::vector<int32_t>>{{-2, -2, 14, 14}, {18, 3, 14, 7}}));
    EXPECT_TRUE(f.widget->GetPendingRects().empty());

    // The recorder reports under the screen copy's lock, which the hand-over takes too: a
    // rectangle reported while the copy refreshes waits for the next hand-over.
    f.session->desktop->onUpdate = [&f](const CRect&) {
        f.session->desktop->onUpdate = nullptr;
        f.widget->InvalidateRect(CRect(1, 1, 2, 2), false);
    };
    f.widget->InvalidateRect(CRect(3, 3, 4, 4), true);
    // The batch is taken out of the pending list before the desktop is updated. The rectangle
    // reported during the update therefore neither joins the running batch nor gets lost, and
    // without a flush of its own it queues no second task.
    EXPECT_EQ(f.env.loop->RunPending(), 1u);
    EXPECT_EQ(f.widget->GetPendingRects(), std::vector<CRect>{CRect(1, 1, 2, 2)});
}

TEST(BackMonitorWidgetTest, TheScreenCopyIsReadThroughTheAttachedSession)
{
    Fixture f;
    ASSERT_TRUE(f.mediator);
    EXPECT_EQ(f.mediator->Buffer(), nullptr);
    EXPECT_FALSE(f.mediator->TryLock()) << "no attached session, no screen copy";
    f.widget->AttachSession(f.session);
    std::vector<uint8_t> pixels(100 * 4);
    // 200 pixels at 4 bits take 100 bytes a row, yet the mediator reports 200 bytes for this
    // picture. The 8-bit picture further down, 100 pixels wide, is reported with 100.
    f.session->desktop->image = std::make_shared<rdshared::CBitmapBuffer>(pixels.data(), 200, 4, 4, 100);
    EXPECT_EQ(f.mediator->BytesInBufferPerRow(), 200u);
    EXPECT_EQ(f.mediator->BufferSize().width, 200);
    // Swapping the image is enough for the mediator to report new values, so it reads the
    // session's current picture on each call and keeps no copy.
    f.session->desktop->image = std::make_shared<rdshared::CBitmapBuffer>(pixels.data(), 100, 4, 8, 100);
    EXPECT_EQ(f.mediator->BytesInBufferPerRow(), 100u);
    EXPECT_EQ(f.mediator->Buffer(), pixels.data());
    ASSERT_TRUE(f.mediator->TryLock());
    // The probe has to run on another thread, because the mutex is recursive and this thread could
    // lock it again even while holding it. A lock the probe does get is released at once, so it
    // does not disturb what follows.
    const auto otherThreadLocks = [&] {
        return std::async(std::launch::async, [&] {
                   const bool got = f.session->desktop->mutex.try_lock();
                   if (got)
                       f.session->desktop->mutex.unlock();
                   return got;
               }).get();
    };
    EXPECT_FALSE(otherThreadLocks());
    f.mediator->Unlock();
    EXPECT_TRUE(otherThreadLocks());
}

TEST(BackMonitorWidgetTest, MonitorNamesAndChanges)
{
    Fixture f;
    ASSERT_TRUE(f.mediator);
    // A refreshed monitor list reaches the view on the main thread.
    rdshared::MonitorInfoHelper::Instance()->updateMonitorInfos();
    // The refresh only queues the notice; the count rises once the loop has run.
    EXPECT_EQ(f.view.monitorChanges, 0);
    f.env.loop->RunPending();
    EXPECT_EQ(f.view.monitorChanges, 1);
    // Monitor numbers count from 0 while the names shown count from 1.
    EXPECT_EQ(rdhelper::WStringToUtf8(f.mediator->NameOfMonitorWithNumber(0)), "Screen 1");
    EXPECT_EQ(f.mediator->NameOfMonitorWithNumber(BackMonitorMediator::kApplicationSelection),
              GetLocalizedWString(L"IDS_APPLICATIONSELECTION_WIDGET_MENU_ITEM"));

    // A translated format that does not take exactly the one number falls back to the plain name.
    const std::wstring plain = GetLocalizedWString(L"IDS_PRESENTING_MONITOR");
    // The number passed below is 2, so a good format yields "Bildschirm 3". The bad ones have a
    // stray percent sign, a second placeholder, or no placeholder at all; each gives the plain
    // name and one log line.
    const struct {
        const wchar_t* format;
        std::wstring name;
        int logged;
    } formats[] = {
        {L"Bildschirm %1%", L"Bildschirm 3", 0},
        {L"Screen %", plain, 1},
        {L"Screen %1% of %2%", plain, 1},
        {L"Screen", plain, 1},
    };
    for (const auto& c : formats) {
        // A fresh capture for each format keeps one case's log line out of the next case's count.
        rdtest::LogCapture log{0};
        EXPECT_EQ(BackMonitorMediator::MonitorNameFromFormat(c.format, 2), c.name) << rdhelper::WStringToUtf8(c.format);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "-[BackMonitorMediator NameOfMonitorWithNumber]: Bad format in monitorFormat string"),
                  c.logged)
            << rdhelper::WStringToUtf8(c.format);
    }
}

TEST(BackMonitorWidgetTest, TheMonitorMenuTicksTheSharedMonitorOrTheApplication)
{
    // The service below reads this variable by reference, so changing it changes the number of
    // monitors the mediator sees without building a new one.
    int32_t monitors = 0;
    BackMonitorMediator::Services services;
    services.monitorCount = [&monitors] { return monitors; };
    const auto mediator = std::make_shared<BackMonitorMediator>(std::weak_ptr<rdgui::RDWidgetViewBridge>{},
                                                                std::weak_ptr<rdgui::BackMonitorWidget>{}, services);
    // Tag and tick of each entry.
    const auto menu = [&](int32_t count, int64_t current, bool selecting) {
        monitors = count;
        std::vector<std::pair<uint32_t, bool>> entries;
        for (const auto& entry : mediator->MonitorMenu(current, selecting))
            entries.emplace_back(entry.tag, entry.on);
        return entries;
    };
    using Entries = std::vector<std::pair<uint32_t, bool>>;
    constexpr uint32_t kApp = BackMonitorMediator::kApplicationSelection;
    // The application entry closes the list whatever the number of monitors. While an application
    // is being selected it takes the tick, and the current monitor loses its own.
    EXPECT_EQ(menu(3, 1, false), (Entries{{0, false}, {1, true}, {2, false}, {kApp, false}}));
    EXPECT_EQ(menu(3, 1, true), (Entries{{0, false}, {1, false}, {2, false}, {kApp, true}}));
    // A single monitor is not ticked even though it is the current one; with no monitors, only the
    // application entry remains.
    EXPECT_EQ(menu(1, 0, false), (Entries{{0, false}, {kApp, false}}));
    EXPECT_EQ(menu(0, 0, false), (Entries{{kApp, false}}));
    monitors = 1;
    // With just one monitor the entry bears the plain name, without a number.
    EXPECT_EQ(mediator->MonitorMenu(0, false).front().title, GetLocalizedWString(L"IDS_PRESENTING_MONITOR"));
}

TEST(BackMonitorWidgetTest, AnUnknownMenuEntryIsOnlyLogged)
{
    Fixture f;
    ASSERT_TRUE(f.widget);
    // A session is attached first, so the silence checked below comes from the unknown ID and not
    // from having nobody to send to.
    f.widget->OnDisplayParameters(800, 600, 32, f.session);
    f.Sent();
    rdtest::LogCapture log{0};
    f.widget->OnWidgetMenuItem(10);
    EXPECT_TRUE(f.Sent().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "-[BackMonitorWidget OnWidgetMenuItem] Unknown menu id: 10"), 1);
}

TEST(BackMonitorWidgetTest, RecordingFollowsThePolicyWhoeverAsks)
{
    // Deactivation switches all three flags off whatever the recorder is doing. Otherwise the
    // state decides: 0 counts like Stopped, and Starting offers nothing until the recorder has
    // settled.
    const struct {
        bool deactivated;
        uint32_t state;
        BackMonitorMediator::RecordingMenu menu;
    } cases[] = {
        {false, 0, {true, false, false}}, {false, rdgui::Stopped, {true, false, false}},
        {false, rdgui::Recording, {false, true, true}}, {false, rdgui::Paused, {true, false, true}},
        {false, rdgui::Starting, {false, false, false}}, {true, rdgui::Recording, {false, false, false}},
        {true, rdgui::Stopped, {false, false, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackMonitorMediator::RecordingMenuFor(c.deactivated, c.state), c.menu) << c.deactivated << c.state;

    Fixture f;
    ASSERT_TRUE(f.mediator);
    rdtest::LogCapture log{0};
    // No meeting session in this process: each request says so and does nothing else.
    f.mediator->StartRecording();
    f.mediator->PauseRecording();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "No meeting server thread is running for session recording!"), 2);
    const auto& defaults = f.defaults;
    // From here on the policy refuses each request before a meeting session is looked for, so the
    // count of "No meeting server thread" stays at the 2 logged earlier.
    defaults->setBool(true, BackMonitorMediator::kDeactivateRecording);
    f.mediator->StartRecording();
    f.mediator->PauseRecording();
    f.mediator->StopRecording();
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "refused: session recording is deactivated"), 3);
    EXPECT_EQ(rdtest::CountContaining(lines, "No meeting server thread"), 2) << "the policy comes first";
    EXPECT_EQ(f.mediator->RecordingMenuStates(), BackMonitorMediator::RecordingMenu{});
    defaults->setBool(false, BackMonitorMediator::kDeactivateRecording);
    // With the policy lifted and no meeting session to ask, the menu is the same as for a stopped
    // recorder.
    EXPECT_EQ(f.mediator->RecordingMenuStates(), (BackMonitorMediator::RecordingMenu{true, false, false}));
}

// With a meeting session the recorder's refusals show the error box; a start still asks the
// partners to record (control 39), and a pause is asked only of a recorder that records.
TEST(BackMonitorWidgetTest, RecordingRequestsOfAMeetingSessionShowTheRecordersRefusals)
{
    Fixture f;
    using Request = void (BackMonitorMediator::*)();
    const struct {
        const char* name;
        Request request;
        std::optional<rdgui::RecorderState> state; // none: the session has no recorder
        Events expected;
    } cases[] = {
        {"a start while recording is refused", &BackMonitorMediator::StartRecording, rdgui::Recording,
         {"box IDS_SESSIONREC_ERROR_TITLE IDS_SESSIONREC_ERROR_START", "control 32 39/1"}},
        {"a start without a recorder", &BackMonitorMediator::StartRecording, std::nullopt, {"control 32 39/1"}},
        {"a stop while stopped is refused", &BackMonitorMediator::StopRecording, rdgui::Stopped,
         {"box IDS_SESSIONREC_ERROR_TITLE IDS_SESSIONREC_ERROR_START"}},
        {"a pause while stopped", &BackMonitorMediator::PauseRecording, rdgui::Stopped, {}},
        {"a pause while paused", &BackMonitorMediator::PauseRecording, rdgui::Paused, {}},
    };
    // Each case has its own session, recorder and mediator, so a state left by one request cannot
    // influence the next.
    for (const auto& c : cases) {
        const auto session = f.Make(1, 32, IRDWidgetBackmonitor::kMeetingConnectionMode);
        if (c.state) {
            const auto recorder = rdtest::TestSessionRecorder::Create();
            // The recorder is put straight into the wanted state before the session gets it, so no
            // real recording has to be started.
            recorder->SetNewStateAndTriggerEvent(*c.state);
            session->recorder = recorder;
        }
        // Boxes and controls share one list, which also fixes their order: a refused start shows
        // the box first and then sends its control.
        Events seen;
        BackMonitorMediator::Services services;
        // Replaces the lookup that finds no meeting session in the test process. The lambdas
        // capture locals by reference, which holds because the mediator is declared after them and
        // is destroyed first.
        services.meetingSession = [&] { return session; };
        services.showMessage = [&](const std::wstring& title, const std::wstring& text) {
            seen.push_back("box " + rdhelper::WStringToUtf8(title) + " " + rdhelper::WStringToUtf8(text));
        };
        // The receiver's ID comes first here, so "control 32 39/1" means code 39 with value 1 sent
        // to session 32.
        services.sendControl = [&](const std::shared_ptr<rdgui::CServerClientBaseGUI>& to, uint32_t code, uint64_t value) {
            seen.push_back("control " + std::to_string(to->GetSessionID()) + " " + std::to_string(code) + "/" +
                           std::to_string(value));
        };
        const auto mediator = std::make_shared<BackMonitorMediator>(std::weak_ptr<rdgui::RDWidgetViewBridge>{},
                                                                    std::weak_ptr<rdgui::BackMonitorWidget>{}, services);
        rdtest::LogCapture log{0};
        ((*mediator).*c.request)();
        // Anything the request queued must run while the captured locals still exist, and before
        // the list is compared.
        f.env.loop->RunPending();
        EXPECT_EQ(seen, c.expected) << c.name;
        // The pause cases expect an empty list, so this check is what shows that the session was
        // found and the request was not dropped for lack of one.
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "No meeting server thread"), 0) << c.name;
        if (c.state)
            EXPECT_EQ(session->recorder->GetState(), *c.state) << c.name << ": the refusal changes nothing";
    }
}

} // namespace
} // namespace backmonitorwidgettest
