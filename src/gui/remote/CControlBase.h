// The platform base of the control objects (the client control of a controlling session, the host
// control of the incoming side): owns the panel's mediator and window, carries every request to the
// panel onto the main thread and keeps which buttons are on the panel's bar. Owned by a shared
// pointer; it keeps itself alive while its panel exists, until Release.
#pragma once

#include "gui/remote/BaseControlWindowController.h"
#include "gui/remote/IControl.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rdgui {

class BaseControlMediator;

class CControlBase : public IControl, public std::enable_shared_from_this<CControlBase> {
public:
    static constexpr int kFirstButton = 0;
    static constexpr int kLastWidgetButton = 5;
    // Menu entries of the panel that every control handles.
    static constexpr int kMenuSessionList = 1;
    static constexpr int kMenuBackMonitor = 2;

    CControlBase();
    // The mediator and its panel go on the main thread.
    ~CControlBase() override;

    void ApplyWidgetOrder() override;
    bool HasController() override;
    bool IsVisible() override;
    bool IsOpen() override { return IsVisible(); }
    bool IsMinimized() override;
    bool IsHidden() override { return !IsVisible(); }
    void ShowControl() override;
    void UpdateControlHeader() override;
    void RebuildButtons() override;
    void CloseControl() override;
    WidgetViewList GetWidgets() override;
    void SetWidgetOrder(const WidgetViewList& order) override;
    void AddWidget(std::weak_ptr<IRDWidgetView> view, bool inFront) override;
    void RemoveWidget(const WidgetViewPtr& view) override;
    // The panel has already placed the dropped view: the list follows the panel's order.
    void MoveWidget(const WidgetViewPtr& view, int position) override;
    void SetButtonState(int button, bool on) override;
    void Release() override;

    // Makes the panel on the main thread (waiting for it) and names it. Throws std::bad_weak_ptr,
    // before anything is made, when the control is not owned by a shared pointer.
    virtual void Init(const char* name);
    virtual std::vector<ControlMenuItem> GetControlMenuItems() = 0;
    virtual void HideWidget(const std::shared_ptr<IRDWidget>& widget);
    virtual void UnhideWidget(const std::shared_ptr<IRDWidget>& widget);
    // 1 opens the session list, 2 the back monitor; other entries do nothing.
    virtual void OnControlMenuItem(int item);
    // Buttons 1 to 5 open their widget; others do nothing.
    virtual void OnControlButton(int button);

    void SetKeepAlive(std::shared_ptr<CControlBase> self);
    // Null before Init or without a panel factory. Main thread.
    BaseControlWindowController* GetController() const;
    std::map<int, bool> GetButtonStates() const;
    int GetConnectionMode() const { return m_connectionMode.load(); }

protected:
    void StoreConnectionMode(int mode) { m_connectionMode.store(mode); }

private:
    // Runs the function with the panel's controller on the main thread, when both still exist.
    void OnController(bool wait, std::function<void(BaseControlWindowController&)> function);

    mutable std::mutex m_mediatorLock;
    std::unique_ptr<BaseControlMediator> m_mediator;
    mutable std::mutex m_buttonLock;
    std::map<int, bool> m_buttonStates;
    std::atomic<int> m_connectionMode{0};
    // A header update is queued for the main thread.
    std::atomic<bool> m_headerQueued{false};
    mutable std::mutex m_keepAliveLock;
    std::shared_ptr<CControlBase> m_keepAlive;
};

} // namespace rdgui
