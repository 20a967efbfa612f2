// The Qt remote-control window: a session's remote screen shows in its window, in place of its
// waiting room, once the partner's display parameters arrive, a remote-control tab's page holds the
// view of its client view mediator, pages give their widgets back when they go, the tab bar follows the tab mode, and a
// close the controller refuses leaves the window open.
#include "ui/qt/remote/QtClientWindowView.h"

#include "core/BCommand.h"
#include "gui/client/CClient.h"
#include "gui/client/CRemoteDesktop.h"
#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "gui/remote/ClientWindowBase.h"
#include "screen/CBitmapBuffer.h"
#include "session/CConnectParam.h"
#include "session/DataStream.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/remote/QtClientViewToolbar.h"
#include "ui/qt/remote/QtClientWindowRegistration.h"
#include "ui/qt/remote/QtWaitingRoomContent.h"
#include "ui/qt/remote/QtWaitingRoomView.h"
#include "ui/qt/kit/WindowTitlebar.h"
#include "ui/remote/CRemoteDesktopPanelView.h"
#include "ui/remote/ClientViewMediator.h"
#include "ui/remote/ClientWindowContentViewController.h"
#include "ui/remote/ClientWindowController.h"
#include "ui/remote/ClientWindowMediator.h"
#include "ui/remote/ClientWindow.h"
#include "ui/remote/IClientView.h"
#include "ui/remote/ClientViewController.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QToolBar>
#include <QTabBar>
#include <QTabWidget>
#include <QWindow>

#include <cstring>
#include <thread>

namespace qtclientwindowviewtest {
namespace {

using rdgui::ClientWindowBase;
using rdgui::QtClientWindowView;

// Stands in for the controller behind a window view. It refuses to close until a test sets the
// flag, and records what the view reports: how often a close went through and the key of the last
// page selected. Zero means no selection yet, so tests number their pages from 1.
class RefusingDelegate : public rdgui::IClientWindowViewDelegate {
public:
    bool WindowShouldClose() override { return allow; }
    void WindowWillClose() override { ++willClose; }
    void WindowDidResize(bool) override {}
    void WindowDidEndLiveResize() override {}
    void WindowDidBecomeKey() override {}
    void WindowDidResignKey(bool) override {}
    void WindowDidChangeScreen() override {}
    void WindowDidSelectPage(uintptr_t key) override { selected = key; }
    bool allow = false;
    int willClose = 0;
    uintptr_t selected = 0;
};

class QtClientWindowViewTest : public testing::Test {
protected:
    QtClientWindowViewTest()
    {
        // Qt needs its application object before the first widget is constructed, so this comes
        // ahead of the factories that can make windows.
        rdtest::QtTestApplication::Ensure();
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::RegisterQtClientWindow();
    }
    ~QtClientWindowViewTest() override
    {
        // A test that stopped at a failed assertion can leave windows registered. They are taken
        // out first, and the loop then runs what is still pending while the factories, the loop
        // and the settings are in place. Only after that are the global registrations undone, so
        // that none carries over into the next test.
        for (const auto& window : ClientWindowBase::GetAllWindows())
            ClientWindowBase::Unregister(window);
        loop->RunPending();
        ClientWindowBase::SetPlatformFactory({});
        rdgui::ClientWindowContentViewControllerAbstractFactory::ResetRegistry();
        rdgui::ClientWindowViewFactoryInstance.Reset();
        rdgui::IClientView::RegisterFactory({});
        rdgui::RemoteDesktopPanelFactoryInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdshared::UserSettingsInstance.Reset();
    }

    // Work posted to the main thread waits here until a test calls RunPending, which lets a test
    // choose the moment at which deferred steps happen.
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
};

TEST_F(QtClientWindowViewTest, ARemoteControlTabShowsTheViewOfItsMediator)
{
    auto window = ClientWindowBase::Create();
    ASSERT_TRUE(window);
    auto link = std::make_shared<rdgui::ClientTabRemoteDesktopLink>(nullptr, false);
    ClientWindowBase::TabPtr tab;
    window->CreateRemoteControlTab({}, link, tab, true);
    ASSERT_TRUE(tab);

    auto* controller = std::static_pointer_cast<rdgui::ClientWindow>(window)->GetMediator()->GetClientWindowController();
    ASSERT_TRUE(controller);
    auto* view = dynamic_cast<QtClientWindowView*>(controller->GetView());
    ASSERT_TRUE(view);
    const auto content =
        std::dynamic_pointer_cast<rdgui::ClientViewController>(controller->GetClientViewBaseController());
    ASSERT_TRUE(content);
    auto* widget = static_cast<QWidget*>(content->GetMediator()->NativeWidget());
    ASSERT_TRUE(widget);
    // QWidget::window() climbs to the top-level ancestor, so equality shows that the mediator's
    // widget really sits inside this window and is not a window of its own.
    EXPECT_EQ(widget->window(), view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(link->GetPanel()) << "the mediator gave the link its panel";

    // A QPointer turns null when its object is destroyed, so the window's end can be checked
    // without touching a dangling pointer. The test gives up its own references to window and tab
    // before running the loop, because they could keep the window alive.
    const QPointer<QtClientWindowView> alive(view);
    window->RemoveTab(tab);
    window.reset();
    tab.reset();
    loop->RunPending();
    EXPECT_TRUE(alive.isNull()) << "the window goes once its last tab has";
}

TEST_F(QtClientWindowViewTest, ASessionsRemoteScreenShowsInItsWindowOnceTheDisplayParametersArrive)
{
    // The fixture does not register a panel factory, so this test does it before the session needs
    // a panel. The fixture's destructor resets it.
    rdgui::RemoteDesktopPanelMacFactory::Register();
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = 9301;
    params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
    const auto client = rdgui::CClient::Create(params);
    const rdhelper::ParticipantIdentifier partner{4321, 7};
    auto info = std::make_shared<rdhelper::BCommand>(rdgui::CClient::kTypeInfo, rdhelper::BCommand::ClassSession);
    info->SetParticipantId(partner);
    client->Received_Info(info);
    rdhelper::DataStream screen;
    screen.source = partner;
    // The same number finds the remote desktop further down with FindRemoteDesktop(3), and the
    // stream's source is the participant that sent the info.
    screen.streamId = 3;
    screen.type = 2;
    client->OnStreamRegistrationChanged(screen, true);

    const auto windows = ClientWindowBase::GetAllWindows();
    ASSERT_EQ(windows.size(), 1u) << "the remote desktop's tab made a window";
    auto* controller =
        std::static_pointer_cast<rdgui::ClientWindow>(windows[0])->GetMediator()->GetClientWindowController();
    // The waiting room until the screen comes, its frame holding the remote-control room.
    QPointer<QWidget> waitingFrame;
    {
        // The block ends the shared pointer to the waiting room's content. Held any longer, it
        // would keep the content alive and the later check that the frame is gone would fail. Only
        // the QPointer leaves the block.
        const auto waiting =
            std::dynamic_pointer_cast<rdgui::QtWaitingRoomContent>(controller->GetClientViewBaseController());
        ASSERT_TRUE(waiting && waiting->Frame());
        EXPECT_TRUE(dynamic_cast<rdgui::QtRemoteControlWaitingRoomView*>(waiting->Frame()->Content()));
        EXPECT_TRUE(waiting->Frame()->isVisible());
        waitingFrame = waiting->Frame();
    }

    const auto remoteDesktop = client->FindRemoteDesktop(3);
    ASSERT_TRUE(remoteDesktop);
    const auto panel = std::dynamic_pointer_cast<rdgui::CRemoteDesktopPanelView>(remoteDesktop->GetPanel());
    ASSERT_TRUE(panel);
    // As wide as the toolbar's items: the page is resized here, within the window's layout, which a
    // narrower toolbar would ask again as it shows its overflow button.
    constexpr uint32_t kWidth = 1200, kHeight = 30;
    // Colour depends on both coordinates, so a shifted or flipped picture shows up. At (20, 29),
    // 20 * 5 is 0x64 and 29 * 8 is 0xE8, giving 0x64E840. At x = 1199, 5995 wraps to 0x6B. With 30
    // rows y * 8 reaches 232 at most and stays within its byte.
    const auto Pixel = [](uint32_t x, uint32_t y) { return ((x * 5) & 0xFF) << 16 | (y * 8) << 8 | 0x40; };
    // The panel is filled and invalidated off the main thread. Joining at once makes all pixels
    // complete before the main thread goes on, and keeps the captured locals valid.
    std::thread([&] {
        panel->CreateBuffers(kWidth, kHeight, 32, 0, nullptr);
        const auto back = panel->GetBackBuffer();
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint32_t pixel = Pixel(x, y);
                // Rows are a stride apart, which may be more than width * 4, and each pixel takes
                // 4 bytes at 32 bits. Pixel (20, 29) therefore starts at 29 * stride + 80.
                std::memcpy(back->GetData() + size_t(y) * back->GetStride() + x * 4, &pixel, 4);
            }
        panel->InvalidateRect(CRect(0, 0, kWidth, kHeight), true, true);
    }).join();
    client->SetContentMode(0);
    QCoreApplication::processEvents();

    // The controller is asked again because its content has been replaced: the earlier cast found
    // a waiting room, this one must find the remote view.
    const auto content =
        std::dynamic_pointer_cast<rdgui::ClientViewController>(controller->GetClientViewBaseController());
    ASSERT_TRUE(content);
    EXPECT_TRUE(waitingFrame.isNull()) << "the waiting room went with its content";
    EXPECT_EQ(content->GetMediator()->GetRemoteDesktopPanelView(), panel) << "the mediator took the session's panel";
    auto* view = static_cast<QWidget*>(content->GetMediator()->NativeWidget());
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    // Scaled, the view fills the scroll view that holds it, below the remote-control toolbar.
    const auto* toolbar = dynamic_cast<rdgui::QtClientViewToolbar*>(content->GetToolbar());
    ASSERT_TRUE(toolbar);
    // Adding the toolbar's height leaves exactly 1200 by 30 for the view, the size of the image.
    // Scaling is then one to one and the grabbed pixels can be compared without tolerance.
    static_cast<QWidget*>(content->NativeWidget())->resize(kWidth, kHeight + toolbar->toolBar()->height());
    EXPECT_EQ(view->size(), QSize(kWidth, kHeight));
    const QImage picture = view->grab().toImage();
    ASSERT_GE(picture.width(), int(kWidth));
    // The points lie at or near the four corners, where an offset or a cut edge would show. The
    // mask drops the top byte, since only the colour is compared.
    for (const auto& [x, y] : {std::pair{0u, 0u}, {kWidth - 1, 0u}, {20u, kHeight - 1}, {kWidth - 1, kHeight - 1}})
        EXPECT_EQ(picture.pixel(int(x), int(y)) & 0xFFFFFF, Pixel(x, y)) << x << "," << y;

    // Stopping may leave work for the main thread, so the loop runs before the windows are
    // counted.
    client->Stop();
    loop->RunPending();
    EXPECT_TRUE(ClientWindowBase::GetAllWindows().empty()) << "the session's end closes its window";
}

TEST_F(QtClientWindowViewTest, PagesGiveTheirWidgetsBackAndTheTabBarFollowsTheTabMode)
{
    QtClientWindowView view;
    RefusingDelegate delegate;
    view.SetDelegate(&delegate);
    QWidget first, second;
    view.SetPage(1, &first, L"one");
    view.SetPage(2, &second, L"two");
    EXPECT_EQ(view.GetTabWidget()->count(), 2);
    EXPECT_EQ(view.GetPageContent(2), &second);
    EXPECT_EQ(first.window(), &view);
    EXPECT_EQ(delegate.selected, 0u) << "adding pages is not the user's choice";
    // Index 1 is the second tab, whose key is 2. The delegate is told the key, not the index.
    view.GetTabWidget()->setCurrentIndex(1);
    EXPECT_EQ(delegate.selected, 2u);

    // A null widget empties page 1 but keeps its tab, whereas RemovePage takes the tab away too.
    // That is why one tab is left after both calls.
    view.SetPage(1, nullptr, L"");
    EXPECT_EQ(first.parentWidget(), nullptr);
    view.RemovePage(2);
    EXPECT_EQ(second.parentWidget(), nullptr);
    EXPECT_EQ(view.GetTabWidget()->count(), 1);

    // A child of a window that is not shown is never visible, so without this the check for the
    // hidden tab bar would pass whatever the tab mode.
    view.show();
    QWidget frameless(nullptr, Qt::FramelessWindowHint);
    frameless.show();
    EXPECT_EQ(rdgui::titleBarHeight(frameless), 0) << "content as tall as the frame";
    EXPECT_FALSE(view.GetTabWidget()->tabBar()->isVisible());
    view.SetTabBarVisible(true);
    EXPECT_TRUE(view.GetTabWidget()->tabBar()->isVisible());

    // The view asks the delegate first. Refused, it stays visible and does not announce a close;
    // once allowed, the same call hides it and announces the close exactly once.
    view.close();
    EXPECT_TRUE(view.isVisible()) << "the controller refused";
    EXPECT_EQ(delegate.willClose, 0);
    delegate.allow = true;
    view.close();
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(delegate.willClose, 1);
    // Locals are destroyed in reverse order, so the delegate goes before the view. Detaching it
    // keeps the view's destructor from calling a dead object.
    view.SetDelegate(nullptr);
}

// A partner's name in the titles is shown as given: a new title reaches a page that keeps its
// widget, no ampersand becomes a shortcut and no "[*]" turns into the window's modified mark.
TEST_F(QtClientWindowViewTest, TheTitlesShowThePartnersNameAsGiven)
{
    QtClientWindowView view;
    QWidget page;
    view.SetPage(1, &page, L"-");
    // Same key and same widget, so only the title differs. In the tab's text a doubled ampersand
    // is Qt's way to show a single one.
    view.SetPage(1, &page, L"Erin [*] & Co");
    EXPECT_EQ(view.GetTabWidget()->tabBar()->tabText(0), QStringLiteral("Erin [*] && Co"));
    view.SetTitle(L"Erin [*] & Co - Rondelmark");
    view.show();
    // The native window exists only after show. Its title is checked because windowTitle() returns
    // the text as it was set, before Qt handles the "[*]" placeholder.
    ASSERT_TRUE(view.windowHandle());
    EXPECT_EQ(view.windowHandle()->title(), QStringLiteral("Erin [*] & Co - Rondelmark"));
}

} // namespace
} // namespace qtclientwindowviewtest
