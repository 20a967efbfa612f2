// The view half of a side-panel widget: what the models, the manager and the panels ask of the view,
// carried to the main thread. Collapsed, hidden and first-shown states live here; the frame itself
// is the mediator's controller. A concrete widget derives from this and from its model.
//
// Hops to the main thread: the queries and the frame's changes wait for the main thread (at once
// when called there); the release of the mediator at the end does not, so that a view can go on any
// thread. The callers (the widget manager among them) call in without holding their own locks.
#pragma once

#include "gui/remote/IRDWidgetView.h"
#include "gui/widgets/RDWidgetMediator.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdshared {
class IMessageBox;
}

namespace rdgui {

class IControl;
class CControlBase;

class RDWidgetViewBridge : public IRDWidgetView {
public:
    RDWidgetViewBridge(const std::shared_ptr<IControl>& control, int resizable, bool collapsed);
    ~RDWidgetViewBridge() override;

    // The manager hands the view itself right after construction.
    void SetViewSelf(std::weak_ptr<RDWidgetViewBridge> self) { m_weakSelf = std::move(self); }
    std::shared_ptr<RDWidgetViewBridge> LockViewSelf() const { return m_weakSelf.lock(); }

    // Makes the mediator and the frame on the main thread; a widget made expanded is shown once.
    virtual void InitializeView();
    virtual std::shared_ptr<RDWidgetMediator> CreateMediator();
    std::shared_ptr<RDWidgetMediator> GetMediator() const;
    // The mediator without a share of it, for the main thread, where the bridge keeps it.
    RDWidgetMediator* PeekMediator() const;

    void SetControl(const std::shared_ptr<IControl>& control);
    std::shared_ptr<IControl> GetControl() const { return m_control.lock(); }

    bool IsCollapsed() const { return m_collapsed.load(); }
    bool IsAutoExpandSuppressed() const { return m_keepCollapsed.load(); }
    void SetAutoExpandSuppressed(bool keep) { m_keepCollapsed.store(keep); }
    bool IsInitialised() const { return m_initialised.load(); }
    bool IsResizable() const { return m_resizable != 0; }

    // Toggles the frame when the wanted state differs; the state follows the frame's notice.
    void SetCollapsed(bool collapsed);
    virtual void OnExpansionStateUnchanged(bool /*collapsed*/) {}
    virtual void ToggleWidgetState();
    virtual void FlashTitle(int seconds);
    // rememberState keeps the current hidden state; UnhideWidget with restoreState then leaves a
    // widget hidden that was hidden already.
    virtual void HideWidget(bool rememberState);
    virtual void UnhideWidget(bool restoreState);
    void HideAndSort();
    virtual void UpdateView(int) {}
    virtual void FocusWidget() {}
    // Shows the control's window when the widget is docked and the window is not visible.
    void ShowControl();

    void SetWidgetState(int state);
    int GetWidgetState() const { return m_widgetState.load(); }
    virtual void OnWidgetStateChanged() {}
    void SetWidgetText(const std::wstring& text);
    std::wstring GetWidgetText() const;
    // A box with an OK button, held while it is open; at most kMaxOpenMessageBoxes at once.
    void ShowMessageBox(const std::wstring& message, const std::wstring& title);
    static constexpr size_t kMaxOpenMessageBoxes = 16;

    // The mediator's calls.
    virtual void WidgetExpansionStateChanged();
    virtual std::wstring GetTitle() const { return {}; }
    virtual std::vector<RDWidgetMenuItem> GetWidgetMenuItems() { return {}; }
    virtual void OnWidgetMenuItem(uint32_t) {}
    virtual void WidgetPopupMenuWillShow();
    virtual void InitializeOnFirstShow() { m_initialised.store(true); }
    std::wstring GetCloseItemTitle() const;

    // IRDWidgetView
    bool HasPanelController() const override;
    bool IsDocked() const override;
    bool IsHidden() const override;
    ControlRect GetRect() const override { return {}; }
    // The panel's marks: they change the frame's state only; HideWidget and UnhideWidget ask the
    // panel, which then marks the view.
    void Hide(bool rememberState) override;
    void Unhide(bool respect) override;
    std::shared_ptr<IRDWidget> GetWidget() const override;
    void* GetViewController() const override;
    void FocusView() override { FocusWidget(); }
    // A widget opened into a panel nobody shows would not be seen: a docked one shows its control.
    void UpdateDockedState() override { ShowControl(); }

private:
    std::shared_ptr<CControlBase> LockControlBase() const;
    // Runs the function with the frame on the main thread and waits; false when it did not run.
    bool OnFrame(const std::function<void(IWidgetViewController&)>& function) const;

    std::weak_ptr<RDWidgetViewBridge> m_weakSelf;
    std::atomic<int> m_widgetState{0};
    const int m_resizable;
    std::atomic<bool> m_collapsed;
    std::atomic<bool> m_keepCollapsed{false};
    std::atomic<bool> m_initialised{false};
    std::atomic<bool> m_wasHidden{false};
    mutable std::mutex m_lock; // guards the text, the control, the mediator and the boxes
    std::wstring m_text;
    std::weak_ptr<IControl> m_control;
    std::shared_ptr<RDWidgetMediator> m_mediator;
    std::vector<std::shared_ptr<rdshared::IMessageBox>> m_messageBoxes;
};

} // namespace rdgui
