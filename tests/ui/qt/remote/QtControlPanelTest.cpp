// The Qt control panel as a client control drives it: a named tool window whose bar shows the
// buttons of the session's widgets and always the functions menu, a column of widget views that
// follows the control's order and gives the views back, and the user's presses, menu choices and
// drops reaching the control.
#include "ui/qt/remote/QtControlPanel.h"

#include "gui/shell/LocalizedStrings.h"
#include "gui/client/CClient.h"
#include "gui/client/ClientControlPanel.h"
#include "gui/host/SessionWidgetSettings.h"
#include "session/CConnectParam.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeControlPanel.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/remote/QtControlPanelRegistration.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTextDocument>
#include <QToolButton>

#include <memory>
#include <vector>

namespace qtcontrolpaneltest {
namespace {

using rdgui::ClientControlPanel;
using rdgui::QtControlPanel;
using rdshared::CConnectParam;
using Types = rdgui::SessionWidgetSettings;

// Stands in for the target of the scaling choices and keeps the last value set, so a test can read
// whether a menu choice arrived. It starts unscaled, which decides the entry that is checked at
// first.
class Scaling : public rdgui::IClientControlScaling {
public:
    bool IsScaled() const override { return scaled; }
    void SetScaled(bool on) override { scaled = on; }
    bool scaled = false;
};

// Counts the requests to close everything without passing them to the base class, so a press on
// the close button can be checked while the client stays as it is.
class CountingControl : public ClientControlPanel {
public:
    using ClientControlPanel::ClientControlPanel;
    void CloseAllConnections() override { ++closeAll; }
    int closeAll = 0;
};

// Drives a real control and its Qt panel against a fake widget manager and a loop that the tests
// run by hand. Calls left in that loop take effect at RunPending, so a test runs it before it
// reads a result that depends on them.
class QtControlPanelTest : public testing::Test {
protected:
    // The application comes first, because Qt allows no QWidget without one. Loop, panel factory,
    // widget manager and settings are process-wide and are set before the control is made, so that
    // Init already finds them.
    QtControlPanelTest()
    {
        rdtest::EnsureApplication();
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::RegisterQtControlPanel();
        rdgui::CWidgetManager::SetInstance(manager);
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = 8501;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        client = rdgui::CClient::Create(params);
        control = std::make_shared<CountingControl>(client);
        control->SetKeepAlive(control);
        control->Init(ClientControlPanel::kName);
        loop->RunPending();
    }
    // The control goes first, while the loop and the manager are still installed, and the loop
    // then runs what its release left there. The process-wide instances are taken back last, so
    // the next test doesn't meet objects of this one.
    ~QtControlPanelTest() override
    {
        control->Release();
        control.reset();
        loop->RunPending();
        rdshared::UserSettingsInstance.Reset();
        rdgui::CWidgetManager::SetInstance(nullptr);
        rdgui::ControlPanelFactoryInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }
    // The cast to a reference throws std::bad_cast if the controller is no Qt handle. The panel
    // pointer is dereferenced as it is, so this is for use only while the panel exists; the test
    // that deletes the panel asks the handle instead.
    QtControlPanel& Panel() const { return *dynamic_cast<rdgui::QtControlPanelHandle&>(*control->GetController()).Panel(); }
    // The session offers the audio conference, the chat and the video.
    void ApplyAudioChatAndVideo()
    {
        Types settings;
        settings.audioConference[0] = 1;
        settings.chat[0] = 1;
        settings.video[0] = 1;
        control->ApplyWidgetSettings(settings);
    }
    std::vector<int> Bar()
    {
        // Runs the waiting calls first, so the types returned are those after the latest settings.
        // Some tests call Bar() for this effect alone.
        loop->RunPending();
        return Panel().BarButtonTypes();
    }
    // A widget whose view shows a QWidget of the test's.
    std::shared_ptr<rdtest::FakeWidget> Viewed(uint32_t type)
    {
        auto widget = rdtest::MakeViewedWidget(type);
        auto content = std::make_unique<QWidget>();
        // The widget's type, written as a decimal number, becomes the name Column() reports: a
        // chat view reads "1", a video view "8", a back monitor "64".
        content->setObjectName(QString::number(type));
        // The view gets a bare pointer; the widget stays owned by contents, whose indexes follow
        // the order of the Viewed() calls.
        rdtest::ViewOf(widget)->viewController = content.get();
        contents.push_back(std::move(content));
        widgets.push_back(widget);
        return widget;
    }
    // The object names of the panel's shown column widgets, top to bottom.
    QStringList Column() const
    {
        QStringList names;
        // The panel hands out weak pointers, and a view that is already gone is left out of the
        // names.
        for (const auto& weak : Panel().WidgetViews())
            if (const auto view = weak.lock())
                names << static_cast<QWidget*>(view->GetViewController())->objectName();
        return names;
    }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdtest::FakeWidgetManager> manager = std::make_shared<rdtest::FakeWidgetManager>();
    std::shared_ptr<rdgui::CClient> client;
    std::shared_ptr<CountingControl> control;
    // Owns the widgets the panel borrows. Qt deletes a parent's children with it, so the panel has
    // to unparent them before it goes; otherwise they would be deleted a second time here.
    std::vector<std::unique_ptr<QWidget>> contents;
    std::vector<std::shared_ptr<rdtest::FakeWidget>> widgets;
};

TEST_F(QtControlPanelTest, ThePanelIsANamedToolWindowWhoseBarAlwaysEndsWithTheFunctionsMenu)
{
    EXPECT_EQ(Panel().Name(), QStringLiteral("ClientControl"));
    EXPECT_TRUE(Panel().windowFlags() & Qt::Tool);
    // No settings have been applied yet, so button 6, the functions menu, stands alone.
    EXPECT_EQ(Bar(), std::vector<int>{6});
    ASSERT_TRUE(Panel().BarButton(6));
    EXPECT_TRUE(Panel().BarButton(6)->menu());

    ApplyAudioChatAndVideo();
    EXPECT_EQ(Bar(), (std::vector<int>{1, 2, 3, 6}));
    EXPECT_EQ(Panel().BarButton(3)->toolTip(),
              rdgui::stringWithWString(GetLocalizedWString(L"IDS_CTRLWIN_TOOLTIP_CHAT")));
}

// Where no widget can be made, the bar's widget buttons are greyed out and a click reaches nothing;
// the functions menu stays usable.
TEST_F(QtControlPanelTest, WidgetButtonsAreDisabledWhereNoWidgetCanBeMade)
{
    // Only the installed instance is cleared. The fixture still holds its fake manager, so its
    // request list can show at the end that no click got through.
    rdgui::CWidgetManager::SetInstance(nullptr);
    ApplyAudioChatAndVideo();
    // Stops the test here if a button is missing, since the loop below dereferences each one.
    ASSERT_EQ(Bar(), (std::vector<int>{1, 2, 3, 6}));
    for (const int type : {1, 2, 3}) {
        EXPECT_FALSE(Panel().BarButton(type)->isEnabled()) << type;
        Panel().BarButton(type)->click();
    }
    EXPECT_TRUE(Panel().BarButton(6)->isEnabled());
    EXPECT_TRUE(manager->requests.empty());
}

TEST_F(QtControlPanelTest, ShowingAnActiveControlShowsThePanelWithItsHeaderAndClosingHidesIt)
{
    control->Activate();
    control->ShowControl();
    EXPECT_TRUE(Panel().isVisible());
    EXPECT_TRUE(control->IsVisible());
    EXPECT_EQ(Panel().Header(), rdgui::stringWithWString(control->GetName()));
    control->CloseControl();
    EXPECT_FALSE(Panel().isVisible());
    EXPECT_TRUE(control->IsHidden());
}

// The header names the session's partner by the ID the session reached it at and the name it gave,
// that name as plain text, never as markup; every button of the panel shows its theme icon and
// says what it does.
TEST_F(QtControlPanelTest, TheHeaderNamesThePartnerAsPlainTextAndEveryButtonHasAnIconAndATooltip)
{
    control->Activate();
    control->ShowControl();
    EXPECT_TRUE(Panel().Partner().isEmpty()) << "nothing known of the partner yet";
    const auto& params = client->GetConnectParam();
    params->PartnerID = 300000001;
    params->PartnerName = L"<img src=x><a href=y>Erin</a>";
    // Changing the parameters alone doesn't announce the new partner; this call makes the control
    // pass them on to the panel's header. The ID is then shown in groups of three digits,
    // 300000001 as 300 000 001.
    control->UpdateControlHeader();
    loop->RunPending();
    EXPECT_EQ(Panel().Partner(), QStringLiteral("Session with <img src=x><a href=y>Erin</a> (300 000 001)"));
    const auto* line = Panel().findChild<QLabel*>(QStringLiteral("PartnerLine"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_TRUE(line->isVisibleTo(&Panel()));
    // The tooltip shows the whole line as it is, the way Qt reads a tooltip: markup if it looks so.
    QTextDocument tip;
    if (Qt::mightBeRichText(line->toolTip()))
        tip.setHtml(line->toolTip());
    else
        tip.setPlainText(line->toolTip());
    // If the tooltip held the raw name, Qt would take the tags for markup and they would be
    // missing from the plain text, so the comparison would fail.
    EXPECT_EQ(tip.toPlainText(), Panel().Partner());

    // Brings the widget buttons into the bar first, so that the loop covers them too and not just
    // the buttons that are there from the start.
    ApplyAudioChatAndVideo();
    ASSERT_EQ(Bar(), (std::vector<int>{1, 2, 3, 6}));
    for (const QToolButton* button : Panel().findChildren<QToolButton*>()) {
        EXPECT_FALSE(button->toolTip().isEmpty()) << button->text().toStdString();
        EXPECT_FALSE(button->icon().isNull()) << button->text().toStdString();
    }
}

TEST_F(QtControlPanelTest, ABarButtonOpensItsWidgetAndTheCloseButtonAsksToCloseEverything)
{
    control->ApplyWidgetSettings([] {
        Types settings;
        settings.chat[0] = 1;
        return settings;
    }());
    // Called to run the loop, so that the chat button exists before it is clicked.
    Bar();
    Panel().BarButton(3)->click();
    ASSERT_EQ(manager->requests.size(), 1u);
    // Bar buttons and widgets are numbered differently: the chat is button 3 in the bar, but its
    // widget type is 1.
    EXPECT_EQ(manager->requests[0].type, Types::kChat);
    // Nothing has shown the panel before in this test; opening a widget from the bar brings it up.
    EXPECT_TRUE(Panel().isVisible());
    Panel().CloseAllButton()->click();
    EXPECT_EQ(control->closeAll, 1);
}

TEST_F(QtControlPanelTest, TheColumnFollowsTheControlsOrderAndGivesTheViewsBack)
{
    const auto chat = Viewed(Types::kChat);
    const auto video = Viewed(Types::kVideo);
    const auto monitor = Viewed(Types::kBackMonitor);
    control->AddWidget(chat->view, false);
    control->AddWidget(video->view, false);
    // With true the view goes to the top: the monitor is added last, yet the column reads 64, 1,
    // 8.
    control->AddWidget(monitor->view, true);
    EXPECT_EQ(Column(), (QStringList{"64", "1", "8"}));
    EXPECT_EQ(contents[0]->parentWidget(), Panel().WidgetColumn());

    // The order names only the video. It moves ahead of the chat, which isn't listed, while the
    // monitor keeps the top: 64, 1, 8 becomes 64, 8, 1.
    control->SetWidgetOrder({video->view});
    EXPECT_EQ(Column(), (QStringList{"64", "8", "1"}));

    control->HideWidget(chat);
    EXPECT_TRUE(contents[0]->isHidden());
    control->UnhideWidget(chat);
    EXPECT_FALSE(contents[0]->isHidden());

    control->RemoveWidget(chat->view);
    EXPECT_EQ(Column(), (QStringList{"64", "8"}));
    // A QPointer turns null when its widget is deleted, so it can still be asked safely after the
    // panel has gone.
    const QPointer<QWidget> removed = contents[0].get();
    EXPECT_EQ(removed->parentWidget(), nullptr);

    // The panel goes without deleting the views it still shows.
    control->Release();
    control.reset();
    loop->RunPending();
    EXPECT_TRUE(removed);
    EXPECT_EQ(contents[1]->parentWidget(), nullptr);
    // The fixture's destructor calls Release() through this pointer, so a fresh control takes the
    // place of the one dropped above.
    control = std::make_shared<CountingControl>(client);
}

TEST_F(QtControlPanelTest, ADroppedViewTakesItsNewPlaceInTheControlsList)
{
    const auto chat = Viewed(Types::kChat);
    const auto video = Viewed(Types::kVideo);
    control->AddWidget(chat->view, false);
    control->AddWidget(video->view, false);
    // The index is the place in the resulting column: the chat goes from 0 to 1, and 1, 8 becomes
    // 8, 1. The control's own list has to change with it, not just the panel's layout.
    Panel().DropWidget(chat->view, 1);
    EXPECT_EQ(Column(), (QStringList{"8", "1"}));
    const auto listed = control->GetWidgets();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], video->view);
}

TEST_F(QtControlPanelTest, TheFunctionsMenuPlacesTheScalingChoicesInTheirSubmenu)
{
    const auto scaling = std::make_shared<Scaling>();
    // The target is set before the menu is prepared, so that the scaling submenu is there with its
    // check mark on the current state.
    control->SetScalingTarget(scaling);
    QMenu* const menu = Panel().PrepareFunctionsMenu();
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), rdgui::stringWithWString(GetLocalizedWString(L"IDS_WIDGET_SESSIONLIST_TITLE_RC")));
    EXPECT_TRUE(actions[1]->isSeparator());
    QMenu* const submenu = actions[2]->menu();
    ASSERT_TRUE(submenu);
    ASSERT_EQ(submenu->actions().size(), 2);
    EXPECT_TRUE(submenu->actions()[0]->isChecked());
    EXPECT_FALSE(submenu->actions()[1]->isChecked());
    // The second choice turns scaling on; the first, checked while the target is unscaled, stands
    // for off.
    submenu->actions()[1]->trigger();
    EXPECT_TRUE(scaling->scaled);
    actions[0]->trigger();
    // Calling back() on an empty vector is undefined, so the test stops here if no request came.
    ASSERT_FALSE(manager->requests.empty());
    EXPECT_EQ(manager->requests.back().type, Types::kSessionList);
}

TEST_F(QtControlPanelTest, APanelThatWentWithTheApplicationLeavesTheControlsRequestsWithoutEffect)
{
    auto& handle = dynamic_cast<rdgui::QtControlPanelHandle&>(*control->GetController());
    // Deletes the panel behind the control's back. The handle outlives it and must then return
    // null, which lets the control's later requests end there.
    delete handle.Panel();
    ASSERT_EQ(handle.Panel(), nullptr);
    const auto chat = Viewed(Types::kChat);
    control->AddWidget(chat->view, false);
    control->ApplyWidgetSettings(Types{});
    control->ShowControl();
    loop->RunPending();
    EXPECT_FALSE(control->IsVisible());
    // With no column left to take it, the added view's widget keeps no parent and stays with the
    // test.
    EXPECT_EQ(contents[0]->parentWidget(), nullptr);
}

} // namespace
} // namespace qtcontrolpaneltest
