// The control panel's model and its platform base: which buttons reach the panel's bar, the list of
// widget views in panel order (adding once, ordering, moving), the buttons and menu entries that
// open widgets, the hand-over to the main thread and the control's lifetime.
#include "gui/remote/CControlBase.h"

#include "core/BCommand.h"
#include "gui/host/CServerGUI.h"
#include "gui/host/SessionWidgetSettings.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "support/FakeControlPanel.h"
#include "support/FakeInterProcess.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace ccontrolmactest {
namespace {

using rdgui::CMainThreadCall;
using rdgui::IControl;
using rdgui::IRDWidget;
using rdgui::IRDWidgetView;
using rdtest::FakeWidget;
using rdtest::FakeWidgetView;
using Types = rdgui::SessionWidgetSettings;

// Makes the widget of a type on request and keeps it.
class TestControl : public rdgui::CControlBase {
public:
    std::wstring GetName() override { return L"Test control"; }
    void CloseSessions(bool) override {}
    std::shared_ptr<IRDWidget> GetOrCreateWidget(uint32_t type, uint8_t, uint8_t, uint8_t) override
    {
        // operator[] puts an empty pointer in the map for a type asked for the first time, so
        // filling the reference also stores the widget. A second request finds it and adds nothing
        // to made.
        auto& widget = widgets[type];
        if (!widget) {
            widget = rdtest::MakeViewedWidget(type);
            made.push_back(type);
        }
        return widget;
    }
    std::shared_ptr<rdgui::CServerClientBaseGUI> GetSession() override { return {}; }
    bool HasSessionId(uint32_t) override { return false; }
    std::vector<rdgui::ControlMenuItem> GetControlMenuItems() override { return {}; }
    // Lets a test choose the connection mode directly, without a session that would supply it.
    void SetMode(int mode) { StoreConnectionMode(mode); }

    // Owns the widgets for as long as the control lives, so a test can compare them with what the
    // widget manager was given.
    std::map<uint32_t, std::shared_ptr<FakeWidget>> widgets;
    // Types in the order of their first request; a type that is opened again does not appear
    // twice.
    std::vector<uint32_t> made;
};

// Gives each test one initialised control on a loop that the test drives by hand. Posted work
// stays queued until RunPending or Run, so a test can look at the state before and after it.
class CControlBaseTest : public testing::Test {
protected:
    // The loop, the panel factory and the widget manager have to be in place before Init, because
    // Init makes the panel through the factory and posts work to the loop.
    CControlBaseTest()
    {
        CMainThreadCall::SetLoop(loop);
        rdgui::ControlPanelFactoryInstance.Set(factory);
        rdgui::CWidgetManager::SetInstance(manager);
        // Has to be undone by Release, otherwise the control could outlive the fixture's own
        // pointer. Controls made inside the tests skip this and go with their last outside owner.
        control->SetKeepAlive(control);
        control->Init("Panel");
        // Runs what Init posted, so a test starts with an empty queue and counts its own work
        // alone.
        loop->RunPending();
    }
    ~CControlBaseTest() override
    {
        // The release test has already let go of the control, so the pointer may be empty here.
        if (control)
            control->Release();
        // The last pointer goes while the loop is still installed. What the control posts on its
        // way out is then run by the next line, before the globals it may need are taken away.
        control.reset();
        loop->RunPending();
        rdgui::CWidgetManager::SetInstance(nullptr);
        rdgui::ControlPanelFactoryInstance.Reset();
        CMainThreadCall::SetLoop(nullptr);
    }
    // Refers to the record of the panel made last by this factory. Once a test initialises a
    // second control, this is that control's panel and no longer the fixture's.
    rdtest::FakeControlPanel::Record& Panel() const { return *factory->Last(); }
    // The buttons of the bar once the posted rebuilds have run.
    std::vector<int> Bar()
    {
        // Bar rebuilds are posted, so without this the last recorded bar could be older than the
        // state under test.
        loop->RunPending();
        // buttonTypes keeps one entry for each rebuild and the last one is the current bar.
        // Without any rebuild the result is an empty list, not a failure.
        return Panel().buttonTypes.empty() ? std::vector<int>{} : Panel().buttonTypes.back();
    }
    // Lists a new viewed widget and returns it. The position in kept follows the order of the
    // calls, which the order test uses as an index.
    std::shared_ptr<FakeWidget> Listed(uint32_t type, bool inFront = false)
    {
        auto widget = rdtest::MakeViewedWidget(type);
        // The control does not keep a view alive by listing it, so the fixture has to own the
        // widget even when a test ignores the return value.
        kept.push_back(widget);
        control->AddWidget(widget->view, inFront);
        return widget;
    }
    // The widget types of the listed views in panel order.
    std::vector<uint32_t> ListedTypes() const
    {
        // Reads through GetWidgets, which leaves out gone views and views without a panel
        // controller. The result can therefore be shorter than the list the control holds.
        std::vector<uint32_t> types;
        for (const auto& view : control->GetWidgets())
            types.push_back(view->GetWidget()->GetType());
        return types;
    }
    std::vector<uint32_t> SortedTypes() const
    {
        // Takes the order last sent to the panel, which can differ from GetWidgets. At least one
        // sort must have reached the panel before, since back() on an empty list is undefined.
        std::vector<uint32_t> types;
        for (const auto& view : Panel().sorts.back())
            types.push_back(view->GetWidget()->GetType());
        return types;
    }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdtest::FakeControlPanelFactory> factory = std::make_shared<rdtest::FakeControlPanelFactory>();
    std::shared_ptr<rdtest::FakeWidgetManager> manager = std::make_shared<rdtest::FakeWidgetManager>();
    std::shared_ptr<TestControl> control = std::make_shared<TestControl>();
    // Owners of the listed widgets; erasing an entry is one step in letting a view expire.
    std::vector<std::shared_ptr<FakeWidget>> kept;
};

TEST_F(CControlBaseTest, InitNamesThePanelAndPutsOnlyTheAlwaysShownButtonOnTheBar)
{
    EXPECT_EQ(Panel().name, "Panel");
    EXPECT_EQ(Bar(), std::vector<int>{6});
    // A lower bound, because the number of create calls is not part of what is promised, just that
    // the panel has been created.
    EXPECT_GE(Panel().creates, 1);
    // The state map has an entry for every button from 0 to 6, also for those that are off, so a
    // missing key would fail here as well as a wrong state.
    EXPECT_EQ(control->GetButtonStates(),
              (std::map<int, bool>{{0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, true}}));
    EXPECT_TRUE(control->HasController());
}

// Init needs a shared pointer to the control itself, and an object on the stack has none, hence
// std::bad_weak_ptr.
TEST_F(CControlBaseTest, InitOfAControlThatNoSharedPointerOwnsThrowsBeforeAnyPanelIsMade)
{
    TestControl unowned;
    EXPECT_THROW(unowned.Init("Panel"), std::bad_weak_ptr);
    // The one record belongs to the fixture's control; a second one would mean that a panel was
    // made before the ownership check failed.
    EXPECT_EQ(factory->records.size(), 1u);
    EXPECT_FALSE(unowned.HasController());
}

// Chat leads to button 3 and the whiteboard to button 5. The back monitor and the session list are
// set as well but add nothing to the bar, since they are opened from the menu.
TEST_F(CControlBaseTest, WidgetSettingsPutTheButtonsOfAvailableWidgetsOnTheBarButton6Always)
{
    rdgui::SessionWidgetSettings settings;
    settings.chat[0] = 1;
    settings.whiteboard[0] = 1;
    settings.backMonitor[0] = 1;
    settings.sessionList[0] = 1;
    // Only the entry at index 1 is set for video, and that does not put button 1 on the bar; the
    // entries at index 0 do so for chat and whiteboard.
    settings.video[1] = 1;
    control->ApplyWidgetSettings(settings);
    EXPECT_EQ(Bar(), (std::vector<int>{3, 5, 6}));
    // Single changes work on top of the applied settings: {3, 5, 6} loses 3 and gains 1, which
    // gives {1, 5, 6}.
    control->SetButtonStateForWidgetType(Types::kChat, false);
    control->SetButtonStateForWidgetType(Types::kVideo, true);
    EXPECT_EQ(Bar(), (std::vector<int>{1, 5, 6}));
    // Applying fresh settings replaces the earlier state, including the video button that was
    // switched on by hand.
    control->ApplyWidgetSettings(rdgui::SessionWidgetSettings{});
    EXPECT_EQ(Bar(), std::vector<int>{6});
}

TEST_F(CControlBaseTest, AViewIsListedOnceAndThePanelIsToldOnce)
{
    const auto chat = Listed(Types::kChat);
    control->AddWidget(chat->view, false);
    // Asking for the front does not move a view that is already listed: chat stays where it is and
    // the panel gets no second call. Video is new, so it goes to the front.
    control->AddWidget(chat->view, true);
    Listed(Types::kVideo, true);
    EXPECT_EQ(ListedTypes(), (std::vector<uint32_t>{Types::kVideo, Types::kChat}));
    EXPECT_EQ(Panel().calls, (std::vector<std::string>{"add", "addInFront"}));
}

TEST_F(CControlBaseTest, RemovingAViewThatIsNotListedChangesNothingButThePanelStillHearsOfIt)
{
    Listed(Types::kChat);
    const auto stranger = rdtest::MakeViewedWidget(Types::kVideo);
    // The list is left alone, yet the call is passed on, so the panel has to accept a view that
    // the control does not know.
    control->RemoveWidget(stranger->view);
    EXPECT_EQ(ListedTypes(), std::vector<uint32_t>{Types::kChat});
    EXPECT_EQ(Panel().calls.back(), "remove");
    control->RemoveWidget(kept[0]->view);
    EXPECT_TRUE(ListedTypes().empty());
}

TEST_F(CControlBaseTest, GoneViewsAndViewsWithoutAPanelControllerAreNotAmongTheWidgets)
{
    Listed(Types::kChat);
    const auto video = Listed(Types::kVideo);
    // The file box loses its panel controller but its view lives on. It is hidden from GetWidgets
    // while it stays in the control's own list.
    rdtest::ViewOf(Listed(Types::kFileBox))->panelController = false;
    // Index 1 is the video widget. The local pointer still holds it, so the view itself is dropped
    // separately on the next line.
    kept.erase(kept.begin() + 1);
    video->view.reset();
    EXPECT_EQ(ListedTypes(), std::vector<uint32_t>{Types::kChat});
    // Clears the expired video entry and sends the panel the rest. The file box is in that order
    // although GetWidgets skips it, which shows that the two lists filter differently.
    control->RemoveExpiredWidgets();
    EXPECT_EQ(SortedTypes(), (std::vector<uint32_t>{Types::kChat, Types::kFileBox}));
}

TEST_F(CControlBaseTest, ButtonsOneToFiveOpenTheirWidgetAndShowThePanelOthersDoNothing)
{
    // Covers both ends of the valid range and a negative number; none of them may make a widget or
    // show the panel.
    for (const int button : {0, 6, 7, -1})
        control->OnControlButton(button);
    EXPECT_TRUE(control->made.empty());
    EXPECT_EQ(Panel().shows, 0);
    for (const int button : {1, 2, 3, 4, 5})
        control->OnControlButton(button);
    // Pressed in ascending order, so the list reads as the mapping: 1 video, 2 audio conference, 3
    // chat, 4 file box, 5 whiteboard.
    EXPECT_EQ(control->made, (std::vector<uint32_t>{Types::kVideo, Types::kAudioConference, Types::kChat,
                                                    Types::kFileBox, Types::kWhiteboard}));
    // Has to stop the test on failure, as the next lines index into the list. Entry 2 belongs to
    // button 3, the third one pressed.
    ASSERT_EQ(manager->activations.size(), 5u);
    EXPECT_EQ(manager->activations[2].first, control->widgets[Types::kChat]);
    EXPECT_EQ(manager->activations[2].second, 25u);
    EXPECT_EQ(Panel().shows, 5);
}

TEST_F(CControlBaseTest, MenuEntriesOpenTheSessionListAndTheBackMonitorMadeWhenMissing)
{
    // Entry 3 has no widget behind it, so nothing is made.
    control->OnControlMenuItem(3);
    EXPECT_TRUE(control->made.empty());
    control->OnControlMenuItem(2);
    control->OnControlMenuItem(2);
    control->OnControlMenuItem(1);
    // Entry 2 was chosen twice but the back monitor was made once. The second choice still
    // activates it and shows the panel, hence three activations for two widgets.
    EXPECT_EQ(control->made, (std::vector<uint32_t>{Types::kBackMonitor, Types::kSessionList}));
    EXPECT_EQ(manager->activations.size(), 3u);
    EXPECT_EQ(Panel().shows, 3);
}

// The given views come first and the remaining ones keep their order. After that the back monitor
// is moved: directly behind the session list if there is one, otherwise to the front.
TEST_F(CControlBaseTest, SetWidgetOrderPutsTheGivenViewsFirstAndTheBackMonitorFrontOrBehindTheSessionList)
{
    struct Case {
        std::vector<uint32_t> listed;
        // Indices into listed, not widget types. {2, 0} for chat, video, file box asks for file
        // box and chat, and video follows as the remainder.
        std::vector<size_t> order;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {{Types::kChat, Types::kBackMonitor, Types::kVideo}, {}, {Types::kBackMonitor, Types::kChat, Types::kVideo}},
        {{Types::kChat, Types::kSessionList, Types::kBackMonitor},
         {1},
         {Types::kSessionList, Types::kBackMonitor, Types::kChat}},
        {{Types::kSessionList, Types::kChat, Types::kBackMonitor},
         {},
         {Types::kSessionList, Types::kBackMonitor, Types::kChat}},
        {{Types::kChat, Types::kVideo, Types::kFileBox}, {2, 0}, {Types::kFileBox, Types::kChat, Types::kVideo}},
    };
    for (const auto& c : cases) {
        // Empties the list before the widgets are let go, because GetWidgets no longer returns a
        // gone view and it could not be removed this way afterwards.
        for (const auto& view : control->GetWidgets())
            control->RemoveWidget(view);
        // Without this the indices in order would point at widgets of an earlier case.
        kept.clear();
        for (const uint32_t type : c.listed)
            Listed(type);
        IControl::WidgetViewList order;
        for (const size_t index : c.order)
            order.push_back(kept[index]->view);
        control->SetWidgetOrder(order);
        EXPECT_EQ(ListedTypes(), c.expected);
        // The panel must be given the same order that the control keeps, or the two would drift
        // apart.
        EXPECT_EQ(SortedTypes(), c.expected);
    }
}

TEST_F(CControlBaseTest, ShownWidgetsSetTheirButtonsHiddenOnesLeaveThemAlone)
{
    Listed(Types::kVideo);
    // The hidden chat view does not switch button 3 on, while the shown video view switches on
    // button 1. The back monitor is shown too but has no button.
    rdtest::ViewOf(Listed(Types::kChat))->hidden = true;
    Listed(Types::kBackMonitor);
    control->ApplyWidgetOrder();
    EXPECT_EQ(Bar(), (std::vector<int>{1, 6}));
    // A hidden view still counts as present.
    EXPECT_TRUE(control->HasWidgetOfType(Types::kChat));
    EXPECT_FALSE(control->HasWidgetOfType(Types::kWhiteboard));
}

TEST_F(CControlBaseTest, ADroppedViewLeavesTheListInThePanelsOrder)
{
    const auto chat = Listed(Types::kChat);
    const auto video = Listed(Types::kVideo);
    // The panel has the say after a drop: the control held chat, video and takes over video, chat
    // from here.
    Panel().views = {video->view, chat->view};
    Panel().mediator->WidgetDropped(chat->view);
    EXPECT_EQ(ListedTypes(), (std::vector<uint32_t>{Types::kVideo, Types::kChat}));
    EXPECT_EQ(SortedTypes(), (std::vector<uint32_t>{Types::kVideo, Types::kChat}));
}

TEST_F(CControlBaseTest, ThePanelsButtonAndMenuReportsReachTheControl)
{
    // Goes through the mediator that the panel was given, so button 3 opens chat and menu entry 1
    // the session list, as with a direct call.
    Panel().mediator->ControlButtonSelected(3);
    Panel().mediator->ControlMenuSelected(1);
    EXPECT_EQ(control->made, (std::vector<uint32_t>{Types::kChat, Types::kSessionList}));
    EXPECT_TRUE(Panel().mediator->ControlMenuItems().empty());
}

TEST_F(CControlBaseTest, HidingAWidgetTellsThePanelOnlyForAViewItShows)
{
    const auto chat = Listed(Types::kChat);
    control->HideWidget(chat);
    control->UnhideWidget(chat);
    // Without a view controller the view is not shown by the panel, so the second hide adds no
    // call. The null widget after it is ignored in the same way.
    rdtest::ViewOf(chat)->viewController = nullptr;
    control->HideWidget(chat);
    control->HideWidget(nullptr);
    EXPECT_EQ(Panel().calls, (std::vector<std::string>{"add", "hide", "unhide"}));
}

TEST_F(CControlBaseTest, ShowingFromAnotherThreadWaitsUntilTheMainThreadHasShownThePanel)
{
    // Taken before the call, because Init has already caused header updates.
    const int headers = Panel().headers;
    // Started from the running loop: before it runs, a waiting call is refused and a quit is lost.
    std::thread caller;
    loop->Post([&] {
        caller = std::thread([&] {
            // Blocks this thread until the loop has run the request, so the count can be checked
            // right on the next line.
            control->ShowControl();
            EXPECT_EQ(Panel().shows, 1);
            loop->Quit();
        });
    });
    loop->Run();
    // Joining after Run is essential: the main thread would otherwise wait for a caller that is
    // itself waiting for the loop.
    caller.join();
    EXPECT_GT(Panel().headers, headers);
    EXPECT_TRUE(control->IsVisible());
    EXPECT_FALSE(control->IsHidden());
}

TEST_F(CControlBaseTest, AFloodOfHeaderUpdatesFromAnotherThreadKeepsOneQueued)
{
    const int headers = Panel().headers;
    // Joins before running the loop, so all 1000 requests meet an idle loop and fold into one.
    // RunPending returns how many queued calls it ran.
    const auto flood = [&] {
        std::thread caller([&] {
            for (int i = 0; i < 1000; ++i)
                control->UpdateControlHeader();
        });
        caller.join();
        return loop->RunPending();
    };
    EXPECT_EQ(flood(), 1u);
    EXPECT_EQ(Panel().headers, headers + 1);
    // Once it has run, the next request queues again.
    EXPECT_EQ(flood(), 1u);
    EXPECT_EQ(Panel().headers, headers + 2);
}

TEST_F(CControlBaseTest, ReleaseClosesThePanelAndTheControlGoesWithItsLastOwner)
{
    const std::weak_ptr<TestControl> weak = control;
    // The record is shared and outlives the panel, which is why its flags can still be read after
    // the control has gone.
    const auto panel = factory->Last();
    control->Release();
    // Also tells the fixture's destructor that there is nothing left to release.
    control.reset();
    loop->RunPending();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(panel->closes, 1);
    EXPECT_TRUE(panel->destroyed);
}

TEST_F(CControlBaseTest, AControlThatGoesOnAnotherThreadLeavesItsPanelToTheMainThread)
{
    auto other = std::make_shared<TestControl>();
    other->Init("Other");
    const auto panel = factory->Last();
    // The pointer is moved into the thread, which makes it the last owner, and the lambda is
    // mutable so that it can reset it. After the join the control is gone, but its panel waits for
    // the loop.
    std::thread([moved = std::move(other)]() mutable { moved.reset(); }).join();
    EXPECT_FALSE(panel->destroyed);
    loop->RunPending();
    EXPECT_TRUE(panel->destroyed);
}

TEST_F(CControlBaseTest, AMeetingsPanelIsKeptOutOfTheSharedScreenWhileItShows)
{
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    rdshared::InterProcessSharedInstance.Set(link);
    rdgui::ServerGUIInstance.Set(rdgui::CServerGUI::Create(std::make_shared<rdtest::TestUserSettings>(), nullptr));
    // Outside a meeting, showing and closing send nothing over the link; the same two calls after
    // the mode change send one command each.
    control->ShowControl();
    control->CloseControl();
    EXPECT_TRUE(link->sent.empty());
    control->SetMode(rdshared::CConnectParam::ModeMeeting);
    control->ShowControl();
    control->CloseControl();
    // The globals are reset before the fatal check below, which would otherwise leave the fakes
    // installed for later tests when it fails.
    rdgui::ServerGUIInstance.Reset();
    rdshared::InterProcessSharedInstance.Reset();
    ASSERT_EQ(link->sent.size(), 2u);
    // The order matters: the window is added when the panel shows and removed when it closes.
    const uint32_t actions[] = {rdgui::CServerGUI::kBlacklistAdd, rdgui::CServerGUI::kBlacklistRemove};
    for (size_t i = 0; i < 2; ++i) {
        const auto& command = link->sent[i].command;
        EXPECT_EQ(command.GetType(), rdgui::CServerGUI::kTypeMeetingBlacklist);
        EXPECT_EQ(command.GetParamInt64(rdgui::CServerGUI::kParamBlacklistWindow).value, 77);
        EXPECT_EQ(command.GetParamU32(rdgui::CServerGUI::kParamBlacklistAction).value, actions[i]);
    }
    EXPECT_EQ(Panel().shows, 2);
    EXPECT_EQ(Panel().closes, 2);
}

// The platform-neutral form of a moved view: in front of the first docked view below the position.
class BaseFormControl : public IControl {
public:
    // Counts the calls instead of reaching a panel, so the base form of MoveWidget can be tested
    // on its own.
    void ApplyWidgetOrder() override { ++orders; }
    std::wstring GetName() override { return {}; }
    void CloseSessions(bool) override {}
    std::shared_ptr<IRDWidget> GetOrCreateWidget(uint32_t, uint8_t, uint8_t, uint8_t) override { return {}; }
    bool HasController() override { return true; }
    std::shared_ptr<rdgui::CServerClientBaseGUI> GetSession() override { return {}; }
    bool HasSessionId(uint32_t) override { return false; }
    int orders = 0;
};

// Tops are A 10, B 110, C 210. Moving C to 50 finds B as the first view below, which gives ACB; B
// to 500 finds none and goes to the end. The position -1 also means the end, not the place above
// all others.
TEST(IControlMoveWidget, MovesTheViewInFrontOfTheFirstDockedViewBelowThePosition)
{
    struct Case {
        char moved;
        int position;
        std::string expected;
    };
    const Case cases[] = {
        {'A', -1, "BCA"}, {'C', 50, "ACB"}, {'A', 50, "ABC"}, {'B', 500, "ACB"},
        {'C', 0, "CAB"},  {'B', 150, "ABC"}, {'A', 150, "BAC"}, {'X', -1, "ABC"},
    };
    for (const auto& c : cases) {
        BaseFormControl control;
        std::map<char, std::shared_ptr<FakeWidgetView>> views;
        int top = 10;
        for (const char name : std::string("ABCX")) {
            views[name] = std::make_shared<FakeWidgetView>();
            views[name]->rect.top = top;
            top += 100;
            // X gets a view and a top but is not listed, so moving it must change nothing and must
            // not apply an order.
            if (name != 'X')
                control.AddWidget(views[name], false);
        }
        control.MoveWidget(views[c.moved], c.position);
        std::string order;
        for (const auto& view : control.GetWidgets())
            for (const auto& [name, candidate] : views)
                if (candidate == view)
                    order += name;
        EXPECT_EQ(order, c.expected) << c.moved << " to " << c.position;
        // The order is applied once for a listed view even when nothing changes, as for A moved to
        // 50.
        EXPECT_EQ(control.orders, c.moved == 'X' ? 0 : 1);
    }
}

TEST(IControlMoveWidget, AnUndockedViewIsNoTarget)
{
    BaseFormControl control;
    auto a = std::make_shared<FakeWidgetView>();
    auto b = std::make_shared<FakeWidgetView>();
    auto c = std::make_shared<FakeWidgetView>();
    b->rect.top = 100;
    b->docked = false;
    c->rect.top = 200;
    for (const auto& view : {a, b, c})
        control.AddWidget(view, false);
    // From 50 the first view below is b at 100, but it is undocked, so c at 200 is the target and
    // a lands between them. Were b accepted, the order would stay a, b, c.
    control.MoveWidget(a, 50);
    EXPECT_EQ(control.GetWidgets(), (IControl::WidgetViewList{b, a, c}));
}

// Records on which thread the panel is reached.
class ThreadStampingPanel : public rdtest::FakeControlPanel {
public:
    ThreadStampingPanel(std::shared_ptr<Record> record, rdgui::BaseControlMediator& mediator,
                        std::vector<std::thread::id>& threads)
        : FakeControlPanel(std::move(record), mediator), m_threads(threads)
    {
    }
    // The overrides note the calling thread first and then pass the call on, so the fake panel's
    // record stays complete.
    void RemoveWidget(const ViewPtr& view) override
    {
        m_threads.push_back(std::this_thread::get_id());
        FakeControlPanel::RemoveWidget(view);
    }
    void SortWidgetsWithOrder(const std::vector<ViewPtr>& order) override
    {
        m_threads.push_back(std::this_thread::get_id());
        FakeControlPanel::SortWidgetsWithOrder(order);
    }
    void UpdateControlHeader() override
    {
        m_threads.push_back(std::this_thread::get_id());
        FakeControlPanel::UpdateControlHeader();
    }

private:
    // Belongs to the factory, which must therefore outlive the panels it makes.
    std::vector<std::thread::id>& m_threads;
};

class ThreadStampingFactory : public rdgui::IControlPanelFactory {
public:
    std::unique_ptr<rdgui::BaseControlWindowController> CreateController(rdgui::BaseControlMediator& mediator) override
    {
        return std::make_unique<ThreadStampingPanel>(std::make_shared<rdtest::FakeControlPanel::Record>(), mediator,
                                                     threads);
    }
    std::vector<std::thread::id> threads;
};

// The panel is a Qt window: the widget order, the removal of a view and the header update reach it
// on the main thread, also when the IPC thread (the header) or a session thread asks for them.
TEST_F(CControlBaseTest, TheWidgetOrderARemovalAndTheHeaderFromAnotherThreadReachThePanelOnTheMainThread)
{
    const auto stamping = std::make_shared<ThreadStampingFactory>();
    // The fixture's panel already exists, so the stamping panel goes to the control made next and
    // to nobody else.
    rdgui::ControlPanelFactoryInstance.Set(stamping);
    auto other = std::make_shared<TestControl>();
    other->Init("Other");
    loop->RunPending();
    auto first = rdtest::MakeViewedWidget(Types::kChat);
    auto second = rdtest::MakeViewedWidget(Types::kVideo);
    other->AddWidget(first->view, false);
    other->AddWidget(second->view, false);
    // Drops the entries of the setup, which ran on the main thread anyway. What is found later
    // comes from the caller's requests.
    stamping->threads.clear();
    std::thread caller;
    loop->Post([&] {
        caller = std::thread([&] {
            other->SetWidgetOrder({second->view});
            other->RemoveWidget(first->view);
            other->UpdateControlHeader();
            loop->Quit();
        });
    });
    loop->Run();
    caller.join();
    // Quit may end the loop while requests are still queued; they are run here so that their
    // threads are recorded too.
    loop->RunPending();
    // An empty list would let the loop below pass without having checked anything.
    ASSERT_FALSE(stamping->threads.empty());
    for (const auto& id : stamping->threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    // The control and its panel go while the local factory is still alive, since the panel holds a
    // reference to its thread list.
    other->Release();
    other.reset();
    loop->RunPending();
}

} // namespace
} // namespace ccontrolmactest
