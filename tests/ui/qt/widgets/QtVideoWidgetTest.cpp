// The Qt video widget of a client session, offscreen. As the content of a video call's tab in the
// client window: the session's widget frame fills the tab without its header, cannot be dragged
// out or docked there, shows the video call's arrangement, keeps drawing its partner's pictures,
// and goes back to the widget, as the panel's own, with the tab. Its invitations: the invite
// tile's popover offers what the signed-in state allows, a contact chosen from the contacts list
// gets a pending tile that says whom it waits for, and the tile's end button withdraws it.
#include "gui/widgets/WidgetFixture.h"

#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/JoinRequestSending.h"
#include "gui/client/CClient.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/remote/ClientTabBase.h"
#include "gui/remote/ClientWindowBase.h"
#include "gui/widgets/VideoWidgetMediator.h"
#include "media/video/CVideoFrame.h"
#include "session/CConnectParam.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/remote/QtClientWindowRegistration.h"
#include "ui/qt/widgets/QtVideoInvitePopover.h"
#include "ui/qt/widgets/QtVideoSurface.h"
#include "ui/qt/widgets/QtVideoTiles.h"
#include "ui/qt/widgets/QtVideoWidget.h"
#include "ui/qt/widgets/QtVideoWidgetView.h"
#include "ui/qt/widgets/QtWidgetClientContent.h"
#include "ui/qt/widgets/QtWidgetFrame.h"
#include "ui/qt/widgets/QtWidgetStandaloneWindow.h"
#include "ui/remote/ClientWindow.h"
#include "ui/remote/ClientWindowContentViewController.h"
#include "ui/remote/ClientWindowController.h"
#include "ui/remote/ClientWindowMediator.h"
#include "ui/remote/IClientView.h"
#include "ui/remote/CRemoteDesktopPanelView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <cstdlib>
#include <memory>
#include <vector>

namespace qtvideowidgettest {
namespace {

using rdgui::ClientWindowBase;
using rdgui::QtWidgetFrame;

// The test gives this id both to the mediator, which makes the partner's tile, and to NewFrame, so
// that each picture finds that tile.
constexpr uint64_t kPartner = 0x0000001500000007ull;

// The client's control as the client window's: the session's widget, made when it has none.
class Control : public widgettest::TestControl {
public:
    // Looks for the session's widget before asking for a new one, so repeated calls hand the panel
    // and the tab the same object. Gives null once the client has gone or the fixture has taken
    // the manager away.
    std::shared_ptr<rdgui::IRDWidget> GetOrCreateWidget(uint32_t type, uint8_t a, uint8_t b, uint8_t c) override
    {
        const auto session = client.lock();
        if (!session || !manager)
            return nullptr;
        if (auto widget = manager->FindWidget(type, session))
            return widget;
        return manager->RequestClientWidget(type, session, a, b, c, 0);
    }
    // Weak, so that this pointer does not keep the session alive; GetOrCreateWidget locks it anew
    // on each call.
    std::weak_ptr<rdgui::CClient> client;
    std::shared_ptr<rdgui::CWidgetManager> manager;
};

// A YV12 key frame of 64 x 48 of one grey.
struct Picture {
    // The luma plane is 64 x 48 bytes of the given grey with a stride of 64. The two chroma planes
    // have half that size each way, 32 x 24 with a stride of 32, and hold 128, which is neutral,
    // so the picture has no colour.
    explicit Picture(uint8_t grey)
        : y(64 * 48, grey),
          frame(std::make_shared<rdmultimedia::CVideoFrame>(
              rdmultimedia::VideoFormat{64, 48, 12, rdmultimedia::RDC_YV12, 3, 1}, y.data(), 64 * 48, 64, u.data(),
              v.data(), 32 * 24, 32, true))
    {
    }
    // The planes must stay declared before frame. Members are initialised in the order of their
    // declaration, and the frame's constructor is handed pointers into all three vectors.
    std::vector<uint8_t> y, u = std::vector<uint8_t>(32 * 24, 128), v = std::vector<uint8_t>(32 * 24, 128);
    std::shared_ptr<rdmultimedia::CVideoFrame> frame;
};

// Most of what the constructor installs is shared by the whole process, such as the settings, the
// factories and the registered client window. The destructor therefore takes it back step by step,
// so that the next test starts from nothing.
class QtVideoWidgetTest : public testing::Test {
protected:
    // The order counts: a QApplication has to exist before the first QWidget, the settings must be
    // installed before SignIn writes to them, and the control gets its client and manager before
    // the client gets the control, so a widget request from then on finds both.
    QtVideoWidgetTest()
    {
        rdtest::QtTestApplication::Ensure();
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        rdgui::WidgetViewControllerFactoryInstance.Set(std::make_shared<rdgui::QtWidgetFrameFactory>());
        rdgui::RegisterQtClientWindow();
        rdgui::QtVideoWidget::Register();
        SignIn(false);
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = 9302;
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        client = rdgui::CClient::Create(params);
        control->SetKeepAlive(control);
        control->client = client;
        control->manager = env.manager;
        client->SetControl(control);
    }
    // Tears down from the outside in: first the tab while its window still stands, then the
    // windows, the session's widgets, the control and the client. The task queue runs twice, once
    // after the window has gone and once after the client has, so that posted work finishes while
    // the factories are still registered. Tests that opened no tab, or closed it themselves, leave
    // tab null and skip the removal.
    ~QtVideoWidgetTest() override
    {
        if (window && tab)
            window->RemoveTab(tab);
        tab.reset();
        window.reset();
        env.loop->RunPending();
        for (const auto& each : ClientWindowBase::GetAllWindows())
            ClientWindowBase::Unregister(each);
        env.manager->RemoveSessionFromWidgets(rdgui::CWidgetManager::kAllTypes, client);
        control->manager.reset();
        control->Release();
        client.reset();
        env.loop->RunPending();
        rdgui::QtVideoWidget::Unregister();
        ClientWindowBase::SetPlatformFactory({});
        rdgui::ClientWindowContentViewControllerAbstractFactory::ResetRegistry();
        rdgui::ClientWindowViewFactoryInstance.Reset();
        rdgui::IClientView::RegisterFactory({});
        rdgui::RemoteDesktopPanelFactoryInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // Writes to the settings instance now installed, so it may run only between the constructor's
    // Set and the destructor's Reset. The tests call it before they open the popover, whose offer
    // depends on this state.
    static void SignIn(bool signedIn)
    {
        rdshared::UserSettingsInstance.Get()->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, signedIn, false,
                                                          rdhelper::ChangedByLogic);
    }

    // The session's widget as its panel asks for it, with its view shown.
    std::shared_ptr<rdgui::QtVideoWidget> ShownWidget()
    {
        // Type 8 is the session's video widget, the same number the tests pass to FindWidget and
        // to the content factory. The cast gives null if something else was made.
        auto widget = std::dynamic_pointer_cast<rdgui::QtVideoWidget>(control->GetOrCreateWidget(8, 0, 1, 0));
        auto* frame = widget ? static_cast<QtWidgetFrame*>(widget->GetViewController()) : nullptr;
        // A widget without a frame or a view is returned as it is, not shown, so callers check
        // View() before they use it.
        if (frame && widget->View()) {
            frame->SetExpanded(true);
            frame->resize(600, 500);
            frame->show();
            // Two queues have to run: the loop carries the program's own posted tasks, while
            // processEvents delivers Qt's events, among them those that lay out and show the
            // frame.
            env.loop->RunPending();
            QApplication::processEvents();
        }
        return widget;
    }

    // Needs window to be set and to be a ClientWindow, since neither the pointer nor the cast is
    // checked. A test that gets its tab through the client has to store the window first.
    rdgui::ClientWindowController* Controller() const
    {
        return std::static_pointer_cast<rdgui::ClientWindow>(window)->GetMediator()->GetClientWindowController();
    }

    // Declared first, so the environment with its loop and widget manager is built before the
    // other members and destroyed after them.
    widgettest::WidgetEnvironment env{std::vector<uint32_t>{}};
    std::shared_ptr<Control> control = std::make_shared<Control>();
    std::shared_ptr<rdgui::CClient> client;
    std::shared_ptr<ClientWindowBase> window;
    // Each test that opens a tab keeps it here rather than in a local, so that the destructor can
    // remove it from its window even when an assertion ends the test early.
    ClientWindowBase::TabPtr tab;
};

TEST_F(QtVideoWidgetTest, TheVideoCallsTabShowsTheSessionsVideoWidgetFillingItAndDrawing)
{
    window = ClientWindowBase::Create();
    ASSERT_TRUE(window);
    window->CreateVideoCallTab(client, tab);
    ASSERT_TRUE(tab);
    env.loop->RunPending();
    auto content = std::dynamic_pointer_cast<rdgui::QtWidgetClientContent>(Controller()->GetClientViewBaseController());
    ASSERT_TRUE(content) << "content type 8 is the session's video widget";
    QtWidgetFrame* frame = content->Frame();
    ASSERT_TRUE(frame);
    // Asked of the manager and not of the content: together with the ancestor check below, this
    // shows that the tab's frame holds the session's registered widget and not a second one made
    // for the tab.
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
    // depend on the window being on screen already.
    EXPECT_FALSE(frame->Header()->isVisibleTo(frame));
    EXPECT_FALSE(frame->IsDraggable());
    EXPECT_FALSE(frame->IsDocked());

    auto* page = static_cast<QWidget*>(content->NativeWidget());
    ASSERT_TRUE(page);
    QWidget* shown = page->window();
    ASSERT_TRUE(shown && shown->isVisible());
    // The new size reaches the page and the frame through layout events, so the sizes are compared
    // only after these have been processed.
    shown->resize(900, 700);
    QApplication::processEvents();
    EXPECT_EQ(frame->size(), page->size()) << "the frame fills the tab";
    EXPECT_GT(page->height(), 500);
    EXPECT_EQ(view->height(), frame->height()) << "without a header the view takes all of it";
    // In a window the content answers with the page's present size and ignores the 1920 x 1080 on
    // offer. Between entering and leaving fullscreen it takes all that is offered.
    EXPECT_EQ(content->ContentSizeForAvailableSize({1920, 1080}), (rdgui::WindowSize{double(page->width()), double(page->height())}));
    content->ViewWillEnterFullscreen();
    EXPECT_EQ(content->ContentSizeForAvailableSize({1920, 1080}), (rdgui::WindowSize{1920, 1080}));
    content->ViewWillExitFullscreen();

    // The partner's pictures keep reaching its large tile in the tab.
    const auto mediator = widget->GetVideoMediator();
    ASSERT_TRUE(mediator);
    // The participant has to be added before its first picture, as this is what gives it the
    // remote tile that the view then makes large.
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
        // grab() renders the widget at once, so the picture is painted here without waiting for a
        // paint event.
        const QImage shot = tile->surface()->widget()->grab().toImage();
        // The counter alone could rise from painting an old picture again, so the pixel check
        // below also has to find the new grey.
        EXPECT_GT(tile->surface()->drawnPictures(), drawn) << "picture " << int(grey) << " not drawn";
        drawn = tile->surface()->drawnPictures();
        const QRgb middle = shot.pixel(shot.width() / 2, shot.height() / 2);
        // Luma in video range runs from 16 to 235 and is stretched to 0 to 255. For 60 that is 44
        // * 255 / 219 = 51, for 120 it is 121 and for 180 it is 190, in whole numbers; the
        // tolerance of 3 allows for rounding in the conversion.
        EXPECT_NEAR(qGreen(middle), (grey - 16) * 255 / 219, 3) << int(grey);
    }
    // The large tile takes the whole middle of the tab, between the button bar and the grid,
    // at its picture's shape.
    QApplication::processEvents();
    const QWidget* middle = tile->parentWidget();
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->width(), view->width());
    // A tile that keeps its picture's shape can meet the space around it in one direction only, so
    // it is enough that the width or the height fits, give or take a pixel of rounding.
    EXPECT_TRUE(std::abs(tile->width() - middle->width()) <= 1 || std::abs(tile->height() - middle->height()) <= 1)
        << "tile " << tile->width() << "x" << tile->height() << " in " << middle->width() << "x" << middle->height();

    // Closing the tab gives the frame back as the panel's own, whole.
    const QPointer<QtWidgetFrame> alive(frame);
    // The test lets go of its own reference first, so that it does not keep the content alive past
    // the tab. The QPointer turns null if the frame is deleted along with them, which makes the
    // check on alive meaningful.
    content.reset();
    window->RemoveTab(tab);
    tab.reset();
    env.loop->RunPending();
    ASSERT_TRUE(alive);
    EXPECT_FALSE(alive->IsHeaderHidden());
    EXPECT_TRUE(alive->IsDraggable());
    EXPECT_TRUE(alive->IsDocked());
}

// The panel's widget of a controlling session offers its tab in its frame's menu; the entry gives
// the session one video-call tab that shows the widget, and is not offered again while it stands.
TEST_F(QtVideoWidgetTest, TheFramesMenuPutsTheWidgetIntoTheSessionsVideoCallTabOnce)
{
    const auto widget = ShownWidget();
    ASSERT_TRUE(widget);
    auto* frame = static_cast<QtWidgetFrame*>(widget->GetViewController());
    ASSERT_TRUE(frame);
    // Rebuilds the menu on each call, so the answer reflects the state at that moment: the entry
    // before the tab opens, null while it stands. The entry is known by its data and not by its
    // text, which is localized.
    const auto entry = [&]() -> QAction* {
        for (QAction* action : frame->RebuildMenu()->actions())
            if (action->data().toUInt() == rdgui::VideoWidget::kMenuShowInTab)
                return action;
        return nullptr;
    };
    QAction* show = entry();
    ASSERT_TRUE(show) << "no entry for the tab";
    EXPECT_EQ(show->text().toStdWString(), GetLocalizedWString(L"IDS_VIDEO_SHOW_IN_TAB"));
    show->trigger();
    env.loop->RunPending();
    QApplication::processEvents();

    std::vector<std::shared_ptr<rdgui::ClientTabBase>> videoTabs;
    // The client's list holds weak pointers, so each tab is locked first and one that has gone is
    // passed over.
    for (const auto& weak : client->GetClientTabs())
        if (const auto each = weak.lock(); each && each->GetTabType() == ClientWindowBase::kTabVideoCall)
            videoTabs.push_back(each);
    ASSERT_EQ(videoTabs.size(), 1u);
    // Stored in the fixture because Controller() reads window and the destructor closes the tab.
    tab = videoTabs[0];
    window = tab->GetWindow();
    ASSERT_TRUE(window);
    const auto content = std::dynamic_pointer_cast<rdgui::QtWidgetClientContent>(Controller()->GetClientViewBaseController());
    ASSERT_TRUE(content);
    // The same pointer as before the click means that the frame was moved into the tab and not
    // built again.
    EXPECT_EQ(content->Frame(), frame) << "the tab shows the panel's own widget";
    EXPECT_TRUE(frame->IsHeaderHidden());
    EXPECT_EQ(entry(), nullptr) << "the entry is offered while the tab stands";
    EXPECT_EQ(client->CreateClientTabVideoCall(), tab) << "a second call makes no second tab";
}

// Torn out of its panel, the widget's window leaves the video call its least room: three small
// videos each way below the header, however narrow its panel's column was.
TEST_F(QtVideoWidgetTest, ItsOwnWindowGivesTheVideoCallItsLeastRoom)
{
    const auto widget = ShownWidget();
    ASSERT_TRUE(widget && widget->View());
    auto* frame = static_cast<QtWidgetFrame*>(widget->GetViewController());
    // A column of 255 is far below the 515 expected further down, so a window that merely kept the
    // column's width would fail.
    frame->SetWidgetContentWidth(255);
    frame->OpenStandaloneWindow({0, 0});
    // One round may not be enough: a task can cause Qt events and an event can post a task, so the
    // two queues take turns until the window has settled.
    for (int pass = 0; pass < 3; ++pass) {
        env.loop->RunPending();
        QApplication::processEvents();
    }
    // This local hides the fixture's member of the same name, which stays null here, so the
    // destructor has no tab to remove.
    const QWidget* window = frame->StandaloneWindow();
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_EQ(widget->View()->arrangement(), rdgui::VideoWidgetViewState::Arrangement::VideoCall);
    EXPECT_GE(window->width(), 515);
    // The header sits above the view, so the window needs its height on top of the 515 left to the
    // videos.
    EXPECT_GE(window->height(), QtWidgetFrame::kHeaderHeight + 515);
    EXPECT_GE(widget->View()->height(), 515);
}

// The widget's own close ends the tab's content through the window's callback.
TEST_F(QtVideoWidgetTest, ClosingTheWidgetInItsTabTellsTheWindow)
{
    window = ClientWindowBase::Create();
    window->CreateVideoCallTab(client, tab);
    env.loop->RunPending();
    const auto content = std::dynamic_pointer_cast<rdgui::QtWidgetClientContent>(Controller()->GetClientViewBaseController());
    ASSERT_TRUE(content && content->Frame());
    int closes = 0;
    content->SetViewWillCloseCallback([&closes] { ++closes; });
    content->Frame()->CloseWidget();
    // Compared without running either queue, so the callback has to come from within CloseWidget
    // itself, and exactly once.
    EXPECT_EQ(closes, 1);

    // A content without a session builds nothing.
    rdgui::QtWidgetClientContentFactory factory;
    EXPECT_TRUE(factory.CanCreateContentViewForContentType(8));
    EXPECT_FALSE(factory.CanCreateContentViewForContentType(3));
    EXPECT_EQ(factory.NewControllerWithData({8, nullptr, nullptr}, false), nullptr);
}

// The empty text is ruled out first because front() may not be called on it. "Invite a contact."
// passes; "Invite" fails for want of the full stop, and a text that begins with a digit fails too.
bool IsSentence(const QString& text) { return !text.isEmpty() && text.front().isUpper() && text.endsWith('.'); }

// Knows the button by its theme icon, as its text is localized, and skips those hidden in the
// present arrangement. Returns the first match, or null when the view offers no invitation, so
// call setDocked(false) beforehand.
QToolButton* InviteTileButton(rdgui::QtVideoWidgetView& view)
{
    for (QToolButton* button : view.findChildren<QToolButton*>())
        if (button->icon().name() == QStringLiteral("contact-new") && button->isVisibleTo(&view))
            return button;
    return nullptr;
}

TEST_F(QtVideoWidgetTest, TheInvitePopoverOffersWhatTheSignedInStateAllows)
{
    const auto widget = ShownWidget();
    ASSERT_TRUE(widget && widget->View());
    rdgui::QtVideoWidgetView& view = *widget->View();
    // Undocked, the invitation tile shows with its name.
    view.setDocked(false);
    ASSERT_EQ(view.tileAt(0)->name().toStdWString(), GetLocalizedWString(L"IDS_WIDGET_VIDEO_INVITE_PARTICIPANT"));
    QToolButton* invite = InviteTileButton(view);
    ASSERT_TRUE(invite) << int(view.arrangement()) << " visible " << view.isVisible() << " tile "
                        << view.tileAt(0)->isVisible() << " " << view.tileAt(0)->geometry().width();

    // The same button opens the popover in both rounds, signed out and then signed in. The state
    // is changed before the click, and the popover is fetched again each time.
    for (const bool signedIn : {false, true}) {
        SignIn(signedIn);
        invite->click();
        rdgui::QtVideoInvitePopover* popover = widget->InvitePopover();
        ASSERT_TRUE(popover) << signedIn;
        EXPECT_TRUE(popover->windowFlags() & Qt::Popup);
        EXPECT_TRUE(popover->isVisible());
        EXPECT_EQ(popover->isSignedIn(), signedIn);
        EXPECT_EQ(popover->contactButton() != nullptr, signedIn);
        for (const QToolButton* button : popover->findChildren<QToolButton*>()) {
            EXPECT_FALSE(button->icon().isNull()) << button->text().toStdString();
            EXPECT_TRUE(IsSentence(button->text())) << button->text().toStdString();
            EXPECT_TRUE(IsSentence(button->toolTip())) << button->toolTip().toStdString();
        }
        for (const QLabel* label : popover->findChildren<QLabel*>())
            EXPECT_TRUE(IsSentence(label->text())) << label->text().toStdString();
        // A choice closes the popover before it runs.
        bool closedFirst = false;
        // The slot runs during the click and notes whether the popover is still visible at that
        // moment, so it records the order of closing and signalling, which could not be told
        // afterwards.
        QObject::connect(popover, &rdgui::QtVideoInvitePopover::sendMail, [&] { closedFirst = !popover->isVisible(); });
        const QPointer<rdgui::QtVideoInvitePopover> alive(popover);
        popover->mailButton()->click();
        EXPECT_TRUE(closedFirst);
        QApplication::processEvents();
        // A popover that was deleted on closing passes as well as one that is merely hidden; the
        // QPointer covers the first case.
        EXPECT_FALSE(alive && alive->isVisible());
    }
}

TEST_F(QtVideoWidgetTest, AContactChosenFromTheListShowsItsPendingTileUntilItsCallIsEnded)
{
    // The pending requests are shared by the process, so they are emptied first; otherwise the
    // exact counts of 1 and 0 below could include another test's leftovers.
    rdgui::JoinRequestSending::Clear();
    auto root = std::make_shared<rdgui::CBListRoot>();
    rdgui::tGroupRecord group;
    group.groupId = 1;
    group.name = L"Friends";
    // The group goes in before the contact that names it through its GroupId of 1.
    ASSERT_TRUE(root->AddGroup(group));
    rdgui::tBuddyRecord office;
    office.BuddyId = 4;
    office.GroupId = 1;
    office.HalvornId = 600;
    office.BuddyAlias = L"Office";
    ASSERT_TRUE(root->AddBuddy(office));
    rdgui::ListRootInstance.Set(root);
    SignIn(true);

    const auto widget = ShownWidget();
    ASSERT_TRUE(widget && widget->View());
    rdgui::QtVideoWidgetView& view = *widget->View();
    view.setDocked(false);
    QToolButton* invite = InviteTileButton(view);
    ASSERT_TRUE(invite);
    invite->click();
    ASSERT_TRUE(widget->InvitePopover() && widget->InvitePopover()->contactButton());
    widget->InvitePopover()->contactButton()->click();
    QApplication::processEvents();
    // The menu is found by its object name among the view's children. The single contact in the
    // list must give exactly one menu with exactly one entry.
    const auto menus = view.findChildren<QMenu*>(QStringLiteral("VideoInviteContacts"));
    ASSERT_EQ(menus.size(), 1);
    const auto actions = menus[0]->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Office"));
    actions[0]->trigger();
    env.loop->RunPending();
    QApplication::processEvents();

    // The pending tile names whom it waits for, in a sentence, and its button withdraws the call.
    rdgui::QtVideoTile* pending = nullptr;
    // tileAt gives null past the last tile, which ends the loop.
    for (size_t i = 0; view.tileAt(i); ++i)
        if (view.tileAt(i)->look().kind == rdgui::VideoTileLook::Pending)
            pending = view.tileAt(i);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->name(), QStringLiteral("Office"));
    // The localized sentence has a place for the name, which arg fills. Comparing the whole text
    // shows that the name stands inside the sentence and not just somewhere on the tile.
    const QString waiting = QString::fromStdWString(GetLocalizedWString(L"IDS_VIDEO_PENDING_CALLING")).arg("Office");
    bool saysWhom = false;
    for (const QLabel* label : pending->findChildren<QLabel*>())
        saysWhom = saysWhom || (label->text() == waiting && IsSentence(label->text()));
    EXPECT_TRUE(saysWhom);
    EXPECT_EQ(rdgui::JoinRequestSending::PendingCount(), 1u) << "the office's join request waits";
    QToolButton* end = nullptr;
    for (QToolButton* button : pending->findChildren<QToolButton*>())
        if (button->icon().name() == QStringLiteral("call-stop"))
            end = button;
    ASSERT_TRUE(end);
    EXPECT_TRUE(IsSentence(end->toolTip()));
    end->click();
    env.loop->RunPending();
    QApplication::processEvents();
    EXPECT_EQ(rdgui::JoinRequestSending::PendingCount(), 0u) << "the join request still waits";
    // Walks the view's tiles afresh, since the tile and button pointers from before the click may
    // no longer be valid once the call is withdrawn.
    for (size_t i = 0; view.tileAt(i); ++i)
        EXPECT_NE(view.tileAt(i)->look().kind, rdgui::VideoTileLook::Pending) << "the withdrawn call's tile stays";
    // The fixture's destructor resets neither the contacts list nor the pending requests, so the
    // test that fills them also clears them.
    rdgui::ListRootInstance.Reset();
    rdgui::JoinRequestSending::Clear();
}

} // namespace
} // namespace qtvideowidgettest
