// The video widget as the content of a video call's tab in the client window, offscreen: the
// session's widget frame fills the tab without its header, cannot be dragged out or docked there,
// shows the video call's arrangement, keeps drawing its partner's pictures, and goes back to the
// widget, as the panel's own, with the tab.
#include "gui/widgets/WidgetFixture.h"

#include "gui/client/CClient.h"
#include "gui/remote/ClientWindowBase.h"
#include "gui/widgets/VideoWidgetMediator.h"
#include "media/video/CVideoFrame.h"
#include "session/CConnectParam.h"
#include "support/TestUserSettings.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/remote/QtClientWindowRegistration.h"
#include "ui/qt/widgets/QtVideoSurface.h"
#include "ui/qt/widgets/QtVideoTiles.h"
#include "ui/qt/widgets/QtVideoWidget.h"
#include "ui/qt/widgets/QtVideoWidgetView.h"
#include "ui/qt/widgets/QtWidgetClientContent.h"
#include "ui/qt/widgets/QtWidgetFrame.h"
#include "ui/remote/ClientWindow.h"
#include "ui/remote/ClientWindowContentViewController.h"
#include "ui/remote/ClientWindowController.h"
#include "ui/remote/ClientWindowMediator.h"
#include "ui/remote/IClientView.h"
#include "ui/remote/CRemoteDesktopPanelView.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <vector>

namespace qtvideowidgettabtest {
namespace {

using rdgui::ClientWindowBase;
using rdgui::QtWidgetFrame;

constexpr uint64_t kPartner = 0x0000001500000007ull;

// The client's control as the client window's: the session's widget, made when it has none.
class Control : public widgettest::TestControl {
public:
    // Looks for an existing widget first, so asking again for the same type and session gives the
    // same one. Returns null once the client is gone or the manager has been dropped, as the
    // fixture's destructor does.
    std::shared_ptr<rdgui::IRDWidget> GetOrCreateWidget(uint32_t type, uint8_t a, uint8_t b, uint8_t c) override
    {
        const auto session = client.lock();
        if (!session || !manager)
            return nullptr;
        if (auto widget = manager->FindWidget(type, session))
            return widget;
        return manager->RequestClientWidget(type, session, a, b, c, 0);
    }
    // Weak, because the client is given this control in turn and two strong pointers could keep
    // each other alive.
    std::weak_ptr<rdgui::CClient> client;
    std::shared_ptr<rdgui::CWidgetManager> manager;
};

// A YV12 key frame of 64 x 48 of one grey.
struct Picture {
    // Members are initialised in the order they are declared, so y, u and v must stay before
    // frame, whose constructor takes pointers into them. Chroma of 128 is neutral and leaves a
    // pure grey; its planes are 32 x 24, half of 64 x 48 in both directions.
    explicit Picture(uint8_t grey)
        : y(64 * 48, grey),
          frame(std::make_shared<rdmultimedia::CVideoFrame>(
              rdmultimedia::VideoFormat{64, 48, 12, rdmultimedia::RDC_YV12, 3, 1}, y.data(), 64 * 48, 64, u.data(),
              v.data(), 32 * 24, 32, true))
    {
    }
    std::vector<uint8_t> y, u = std::vector<uint8_t>(32 * 24, 128), v = std::vector<uint8_t>(32 * 24, 128);
    std::shared_ptr<rdmultimedia::CVideoFrame> frame;
};

// Registers the Qt factories, the user settings and the video widget globally, then makes one
// client whose control can supply widgets. All of that is process-wide, so the destructor takes it
// back and the next test starts from nothing.
class QtVideoWidgetTabTest : public testing::Test {
protected:
    QtVideoWidgetTabTest()
    {
        rdtest::QtTestApplication::Ensure();
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        rdgui::WidgetViewControllerFactoryInstance.Set(std::make_shared<rdgui::QtWidgetFrameFactory>());
        rdgui::RegisterQtClientWindow();
        rdgui::QtVideoWidget::Register();
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = 9302;
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        client = rdgui::CClient::Create(params);
        control->SetKeepAlive(control);
        control->client = client;
        control->manager = env.manager;
        // The control knows its client and manager before the client gets to use it, so a widget
        // asked for from here on can be found or made.
        client->SetControl(control);
    }
    ~QtVideoWidgetTabTest() override
    {
        // A test that has already removed its tab leaves the pointer null, and this step is
        // skipped.
        if (window && tab)
            window->RemoveTab(tab);
        tab.reset();
        window.reset();
        // Work the closing has queued runs here, while the client, the manager and the factories
        // still exist.
        env.loop->RunPending();
        for (const auto& each : ClientWindowBase::GetAllWindows())
            ClientWindowBase::Unregister(each);
        // The widgets let go of the session before the fixture drops its own reference to the
        // client.
        env.manager->RemoveSessionFromWidgets(rdgui::CWidgetManager::kAllTypes, client);
        control->manager.reset();
        control->Release();
        client.reset();
        env.loop->RunPending();
        // The registrations go last, after the second run of pending work, which may still need
        // them.
        rdgui::QtVideoWidget::Unregister();
        ClientWindowBase::SetPlatformFactory({});
        rdgui::ClientWindowContentViewControllerAbstractFactory::ResetRegistry();
        rdgui::ClientWindowViewFactoryInstance.Reset();
        rdgui::IClientView::RegisterFactory({});
        rdgui::RemoteDesktopPanelFactoryInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // The cast is unchecked: it relies on the window having come from the factory that
    // RegisterQtClientWindow installs, and on a test having created it first.
    rdgui::ClientWindowController* Controller() const
    {
        return std::static_pointer_cast<rdgui::ClientWindow>(window)->GetMediator()->GetClientWindowController();
    }

    // Declared first and so destroyed last, after the client, the control and the window that work
    // with its manager and loop.
    widgettest::WidgetEnvironment env{std::vector<uint32_t>{}};
    std::shared_ptr<Control> control = std::make_shared<Control>();
    std::shared_ptr<rdgui::CClient> client;
    std::shared_ptr<ClientWindowBase> window;
    ClientWindowBase::TabPtr tab;
};

TEST_F(QtVideoWidgetTabTest, TheVideoCallsTabShowsTheSessionsVideoWidgetFillingItAndDrawing)
{
    window = ClientWindowBase::Create();
    ASSERT_TRUE(window);
    window->CreateVideoCallTab(client, tab);
    ASSERT_TRUE(tab);
    // The tab's content is looked up only after the queued work has run.
    env.loop->RunPending();
    auto content = std::dynamic_pointer_cast<rdgui::QtWidgetClientContent>(Controller()->GetClientViewBaseController());
    ASSERT_TRUE(content) << "content type 8 is the session's video widget";
    QtWidgetFrame* frame = content->Frame();
    ASSERT_TRUE(frame);
    const auto widget = std::dynamic_pointer_cast<rdgui::QtVideoWidget>(env.manager->FindWidget(8, client));
    ASSERT_TRUE(widget);
    rdgui::QtVideoWidgetView* view = widget->View();
    ASSERT_TRUE(view);
    EXPECT_TRUE(frame->isAncestorOf(view));

    // On its own in the tab: expanded, shown, no header, neither dragged out nor docked.
    EXPECT_TRUE(frame->IsExpanded());
    EXPECT_FALSE(frame->IsWidgetHidden());
    EXPECT_TRUE(frame->IsHeaderHidden());
    // isVisibleTo asks whether the header would show if the frame did, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(frame->Header()->isVisibleTo(frame));
    EXPECT_FALSE(frame->IsDraggable());
    EXPECT_FALSE(frame->IsDocked());

    auto* page = static_cast<QWidget*>(content->NativeWidget());
    ASSERT_TRUE(page);
    QWidget* shown = page->window();
    ASSERT_TRUE(shown && shown->isVisible());
    // The top window is resized, not the frame, so the checks below show that the size travels
    // down through the layouts. These need the events to run first.
    shown->resize(900, 700);
    QApplication::processEvents();
    EXPECT_EQ(frame->size(), page->size()) << "the frame fills the tab";
    // Of the 700 given, more than 500 must reach the page; without this, two equally small sizes
    // would satisfy the comparison above.
    EXPECT_GT(page->height(), 500);
    EXPECT_EQ(view->height(), frame->height()) << "without a header the view takes all of it";
    // In a window the content answers with the size it has and ignores the offer; in fullscreen it
    // takes all that is offered.
    EXPECT_EQ(content->ContentSizeForAvailableSize({1920, 1080}), (rdgui::WindowSize{double(page->width()), double(page->height())}));
    content->ViewWillEnterFullscreen();
    EXPECT_EQ(content->ContentSizeForAvailableSize({1920, 1080}), (rdgui::WindowSize{1920, 1080}));
    content->ViewWillExitFullscreen();

    // The partner's pictures keep reaching its large tile in the tab.
    const auto mediator = widget->GetVideoMediator();
    ASSERT_TRUE(mediator);
    // The large tile is looked up after the participant has been added and the pending work has
    // run; the frames below are meant for that tile.
    mediator->AddVideoOfParticipant(kPartner);
    env.loop->RunPending();
    QApplication::processEvents();
    EXPECT_EQ(view->arrangement(), rdgui::VideoWidgetViewState::Arrangement::VideoCall);
    auto* tile = dynamic_cast<rdgui::QtVideoRemoteTile*>(view->largeTile());
    ASSERT_TRUE(tile);
    uint64_t drawn = 0;
    for (const uint8_t grey : {60, 120, 180}) {
        Picture picture(grey);
        widget->NewFrame(picture.frame, nullptr, kPartner);
        env.loop->RunPending();
        // grab() paints at once, so the counter read after it covers this picture, and it must
        // have grown since the last round.
        const QImage shot = tile->surface()->widget()->grab().toImage();
        EXPECT_GT(tile->surface()->drawnPictures(), drawn) << "picture " << int(grey) << " not drawn";
        drawn = tile->surface()->drawnPictures();
        const QRgb middle = shot.pixel(shot.width() / 2, shot.height() / 2);
        // Video luma runs from 16 to 235, so 60 becomes 44 * 255 / 219 = 51, 120 becomes 121 and
        // 180 becomes 190. Green alone is enough for a grey, and 3 allows for rounding.
        EXPECT_NEAR(qGreen(middle), (grey - 16) * 255 / 219, 3) << int(grey);
    }
    // The large tile takes the whole middle of the tab, between the button bar and the grid,
    // at its picture's shape.
    QApplication::processEvents();
    const QWidget* middle = tile->parentWidget();
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->width(), view->width());
    // The tile keeps its picture's 4:3 shape, so in general only one side can reach the edge of
    // the middle area. The 1 allows for rounding.
    EXPECT_TRUE(std::abs(tile->width() - middle->width()) <= 1 || std::abs(tile->height() - middle->height()) <= 1)
        << "tile " << tile->width() << "x" << tile->height() << " in " << middle->width() << "x" << middle->height();

    // Closing the tab gives the frame back as the panel's own, whole.
    const QPointer<QtWidgetFrame> alive(frame);
    // The test's own reference goes first, so that it does not keep the content alive beyond its
    // tab.
    content.reset();
    window->RemoveTab(tab);
    tab.reset();
    env.loop->RunPending();
    ASSERT_TRUE(alive);
    EXPECT_FALSE(alive->IsHeaderHidden());
    EXPECT_TRUE(alive->IsDraggable());
    EXPECT_TRUE(alive->IsDocked());
}

// The widget's own close ends the tab's content through the window's callback.
TEST_F(QtVideoWidgetTabTest, ClosingTheWidgetInItsTabTellsTheWindow)
{
    window = ClientWindowBase::Create();
    window->CreateVideoCallTab(client, tab);
    env.loop->RunPending();
    const auto content = std::dynamic_pointer_cast<rdgui::QtWidgetClientContent>(Controller()->GetClientViewBaseController());
    ASSERT_TRUE(content && content->Frame());
    int closes = 0;
    content->SetViewWillCloseCallback([&closes] { ++closes; });
    content->Frame()->CloseWidget();
    // No pending work is run in between, so the callback has to come from within CloseWidget, and
    // just once.
    EXPECT_EQ(closes, 1);

    // A content without a session builds nothing.
    rdgui::QtWidgetClientContentFactory factory;
    EXPECT_TRUE(factory.CanCreateContentViewForContentType(8));
    EXPECT_FALSE(factory.CanCreateContentViewForContentType(3));
    // The content type is one the factory accepts, so the null result comes from the missing
    // session.
    EXPECT_EQ(factory.NewControllerWithData({8, nullptr, nullptr}, false), nullptr);
}

} // namespace
} // namespace qtvideowidgettabtest
