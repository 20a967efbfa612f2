// Stand-ins for what a control panel works with: a panel window that records what its control asks
// of it (registered as the panel factory while it lives), side-panel widgets with views, and a
// widget manager that makes them on request.
#pragma once

#include "gui/remote/BaseControlMediator.h"
#include "gui/remote/BaseControlWindowController.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IRDWidget.h"
#include "gui/remote/IRDWidgetView.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rdtest {

class FakeWidgetView;

// Answers from public fields that the test sets directly, and notes the calls it wants to check.
// ShowView and Activate leave no trace.
class FakeWidget : public rdgui::IRDWidget {
public:
    explicit FakeWidget(uint32_t type) : m_type(type) {}
    uint32_t GetType() const override { return m_type; }
    void ShowView() override {}
    void Activate(uint32_t) override {}
    std::shared_ptr<rdgui::IRDWidgetView> GetView() const override { return view; }
    void BringWindowToFront() override { ++broughtToFront; }
    bool IsAttached() const override { return attached; }
    bool CanReattach() const override { return reattachable; }
    // Held weakly, so the fake does not keep a session alive; once the session is gone, this
    // returns null.
    std::shared_ptr<rdgui::CServerClientBaseGUI> GetFirstSession() const override { return firstSession.lock(); }
    void OnServerControlNotification(bool value) override { notices.push_back(value); }

    std::shared_ptr<rdgui::IRDWidgetView> view;
    std::vector<bool> notices;
    int broughtToFront = 0;
    bool attached = true;
    bool reattachable = false;
    std::weak_ptr<rdgui::CServerClientBaseGUI> firstSession;

private:
    const uint32_t m_type;
};

// A side-panel view whose docked and hidden state the test can preset. Hide and Unhide change the
// hidden state as well as recording their argument, so IsHidden follows what the code under test
// did.
class FakeWidgetView : public rdgui::IRDWidgetView {
public:
    // Without a widget, GetWidget returns null, as it does once the widget has been destroyed.
    explicit FakeWidgetView(std::weak_ptr<rdgui::IRDWidget> widget = {}) : m_widget(std::move(widget)) {}
    bool HasPanelController() const override { return panelController; }
    bool IsDocked() const override { return docked; }
    bool IsHidden() const override { return hidden; }
    rdgui::ControlRect GetRect() const override { return rect; }
    void Hide(bool remember) override
    {
        hidden = true;
        // One entry per call, so the size gives the number of calls and the values their
        // arguments, in order.
        hides.push_back(remember);
    }
    void Unhide(bool respect) override
    {
        hidden = false;
        unhides.push_back(respect);
    }
    std::shared_ptr<rdgui::IRDWidget> GetWidget() const override { return m_widget.lock(); }
    void* GetViewController() const override { return viewController; }
    void ShowSession() override { ++sessionShown; }
    void UpdateDockedState() override { ++dockedStateUpdates; }

    bool panelController = true;
    int sessionShown = 0;
    int dockedStateUpdates = 0;
    bool docked = true;
    bool hidden = false;
    rdgui::ControlRect rect;
    // The view's own address, which gives a non-null value that differs between living views. A
    // copied view would still carry the address of the one it was copied from.
    void* viewController = const_cast<FakeWidgetView*>(this);
    std::vector<bool> hides;
    std::vector<bool> unhides;

private:
    std::weak_ptr<rdgui::IRDWidget> m_widget;
};

// A widget of the type with its view; the widget holds the view, the view the widget weakly.
inline std::shared_ptr<FakeWidget> MakeViewedWidget(uint32_t type)
{
    auto widget = std::make_shared<FakeWidget>(type);
    // The widget must already be owned by a shared_ptr here, because the view takes its weak
    // reference from it.
    widget->view = std::make_shared<FakeWidgetView>(widget);
    return widget;
}

inline std::shared_ptr<FakeWidgetView> ViewOf(const std::shared_ptr<FakeWidget>& widget)
{
    // The cast is unchecked: the widget must not be null, and its view must be a FakeWidgetView or
    // null, which gives null back.
    return std::static_pointer_cast<FakeWidgetView>(widget->view);
}

// Keeps everything it is told in a Record shared with the test, which therefore outlives the
// panel. Widget calls are logged by name in one list, so a test can check their order across the
// different methods.
class FakeControlPanel : public rdgui::BaseControlWindowController {
public:
    struct Record {
        std::string name;
        int shows = 0;
        int closes = 0;
        int headers = 0;
        bool visible = false;
        // One list of buttons per SetButtonTypes call, not a merged set.
        std::vector<std::vector<int>> buttonTypes;
        int creates = 0;
        std::vector<std::string> calls;
        std::vector<std::weak_ptr<rdgui::IRDWidgetView>> views;
        std::vector<std::vector<ViewPtr>> sorts;
        // Not owned, and not cleared when the panel goes: use it only while the mediator lives.
        rdgui::BaseControlMediator* mediator = nullptr;
        bool destroyed = false;
    };

    FakeControlPanel(std::shared_ptr<Record> record, rdgui::BaseControlMediator& mediator) : m_record(std::move(record))
    {
        m_record->mediator = &mediator;
    }
    ~FakeControlPanel() override { m_record->destroyed = true; }

    void SetName(const std::string& name) override { m_record->name = name; }
    void ShowWindow() override
    {
        ++m_record->shows;
        m_record->visible = true;
    }
    void CloseWindow() override
    {
        ++m_record->closes;
        m_record->visible = false;
    }
    void UpdateControlHeader() override { ++m_record->headers; }
    bool IsVisible() const override { return m_record->visible; }
    bool IsMinimized() const override { return false; }
    int32_t GetWindowNumber() const override { return 77; }
    void SetButtonTypes(const std::vector<int>& buttons) override { m_record->buttonTypes.push_back(buttons); }
    void CreateButtons() override { ++m_record->creates; }
    void AddWidget(const ViewPtr& view) override
    {
        m_record->calls.push_back("add");
        m_record->views.push_back(view);
    }
    void AddWidgetInFront(const ViewPtr& view) override
    {
        m_record->calls.push_back("addInFront");
        // Adding A, then B, then C in front leaves C, A, B in `views`.
        m_record->views.insert(m_record->views.begin(), view);
    }
    // Removing, hiding and unhiding log the call only. `views` stays as it was, so WidgetViews
    // still lists a removed view.
    void RemoveWidget(const ViewPtr&) override { m_record->calls.push_back("remove"); }
    void HideWidget(const ViewPtr&) override { m_record->calls.push_back("hide"); }
    void UnhideWidget(const ViewPtr&) override { m_record->calls.push_back("unhide"); }
    // Kept apart from `calls`, and the order of `views` does not change.
    void SortWidgetsWithOrder(const std::vector<ViewPtr>& order) override { m_record->sorts.push_back(order); }
    std::vector<std::weak_ptr<rdgui::IRDWidgetView>> WidgetViews() const override { return m_record->views; }

private:
    std::shared_ptr<Record> m_record;
};

// Registered while it lives; the panels it makes share one record per panel, newest last.
class FakeControlPanelFactory : public rdgui::IControlPanelFactory {
public:
    std::unique_ptr<rdgui::BaseControlWindowController> CreateController(rdgui::BaseControlMediator& mediator) override
    {
        // The record is made first and stays in `records`, so the test can look at a panel after
        // its owner has destroyed it.
        records.push_back(std::make_shared<FakeControlPanel::Record>());
        return std::make_unique<FakeControlPanel>(records.back(), mediator);
    }
    // Null until a first panel has been made.
    std::shared_ptr<FakeControlPanel::Record> Last() const { return records.empty() ? nullptr : records.back(); }

    std::vector<std::shared_ptr<FakeControlPanel::Record>> records;
};

// Makes a viewed widget per request, remembered per session and type.
class FakeWidgetManager : public rdgui::CWidgetManager {
public:
    struct Request {
        uint32_t type;
        uint8_t a, b, c, d;
        // Lets a test compare a whole request, or the list of them, in one expression.
        bool operator==(const Request&) const = default;
    };

    WidgetPtr FindWidget(uint32_t type, const SessionPtr& session) override
    {
        // The key is the session's address, used for identity only; the map does not keep the
        // session alive.
        const auto found = widgets.find({session.get(), type});
        return found == widgets.end() ? nullptr : found->second;
    }
    WidgetPtr RequestClientWidget(uint32_t type, const SessionPtr& session, uint8_t a, uint8_t b, uint8_t c,
                                  uint8_t d) override
    {
        // Recorded before the check of makeWidgets, so a request that gets null still shows up.
        requests.push_back({type, a, b, c, d});
        if (!makeWidgets)
            return nullptr;
        auto widget = MakeViewedWidget(type);
        // A second request for the same session and type replaces the entry here, while `order`
        // keeps both widgets.
        widgets[{session.get(), type}] = widget;
        order.push_back(widget);
        return widget;
    }
    // Ignores both arguments: it returns the widgets of all sessions in the order they were made,
    // so tests with several sessions get them mixed.
    std::vector<WidgetPtr> GetSessionWidgets(const SessionPtr&, uint32_t) override { return order; }
    void ActivateWidget(const WidgetPtr& widget, uint32_t flags) override { activations.push_back({widget, flags}); }
    void MoveWidget(const WidgetPtr& widget, const SessionPtr& session, const SessionPtr& firstSession) override
    {
        // Only recorded: FindWidget still finds the widget under its old session.
        moves.push_back({widget, session, firstSession});
    }

    // Adds an existing widget of the session.
    std::shared_ptr<FakeWidget> Add(const SessionPtr& session, uint32_t type)
    {
        // Goes into the map and `order` like a requested widget, but not into `requests`, and
        // works even when makeWidgets is false.
        auto widget = MakeViewedWidget(type);
        widgets[{session.get(), type}] = widget;
        order.push_back(widget);
        return widget;
    }

    bool makeWidgets = true;
    std::map<std::pair<const void*, uint32_t>, WidgetPtr> widgets;
    std::vector<WidgetPtr> order;
    std::vector<Request> requests;
    std::vector<std::pair<WidgetPtr, uint32_t>> activations;
    struct Move {
        WidgetPtr widget;
        SessionPtr session;
        SessionPtr firstSession;
    };
    std::vector<Move> moves;
};

} // namespace rdtest
