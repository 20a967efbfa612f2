// Between a widget's view half and its frame: the frame reaches the widget only through it. It
// holds the view weakly and does nothing (or answers empty) once the view has gone; it owns the
// frame's controller, which it makes through the registered factory.
#pragma once

#include "gui/widgets/IWidgetViewController.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdgui {

class RDWidgetViewBridge;

// An entry of a widget's menu. Identifiers 3000 (separator), 1000 (begin of a submenu) and 2000
// (end of a submenu) are reserved.
struct RDWidgetMenuItem {
    static constexpr uint32_t kSeparator = 3000;
    static constexpr uint32_t kSubmenuBegin = 1000;
    static constexpr uint32_t kSubmenuEnd = 2000;
    // The frame's own close entry; no widget uses it.
    static constexpr uint32_t kClose = 3001;

    uint32_t identifier = 0;
    std::wstring title;
    bool enabled = false;
    bool selected = false;
    bool operator==(const RDWidgetMenuItem&) const = default;

    static RDWidgetMenuItem Separator() { return {kSeparator, L"", false, false}; }
    static bool IsReserved(uint32_t id) { return id == kSeparator || id == kSubmenuBegin || id == kSubmenuEnd; }
};

class RDWidgetMediator : public std::enable_shared_from_this<RDWidgetMediator> {
public:
    explicit RDWidgetMediator(std::weak_ptr<RDWidgetViewBridge> view);
    virtual ~RDWidgetMediator();

    // Main thread: makes the frame through the factory; false without one.
    bool CreateViewController(bool resizable, bool expanded);
    // Main thread.
    IWidgetViewController* Controller() const { return m_controller.get(); }
    // Any thread.
    bool HasController() const { return m_hasController.load(); }
    // Main thread: the frame drops its mediator and goes.
    void ResetMediator();

    std::shared_ptr<RDWidgetViewBridge> View() const { return m_view.lock(); }

    // The frame's calls.
    virtual std::wstring Title() const;
    void WidgetExpansionStateChanged();
    std::vector<RDWidgetMenuItem> WidgetMenuItems() const;
    void WidgetMenuItemSelected(uint32_t identifier);
    void WidgetPopupMenuWillShow();
    std::wstring CloseItemTitle() const;
    void ShowControl();
    // The frame asks to close the widget.
    void CloseWidget();
    // A torn-out window's X window ID stays out of the host's capture while it is shown.
    void AddWindowNumberToBlackList(int64_t window);
    void RemoveWindowNumberFromBlackList(int64_t window);

private:
    const std::weak_ptr<RDWidgetViewBridge> m_view;
    std::unique_ptr<IWidgetViewController> m_controller;
    std::atomic<bool> m_hasController{false};
};

} // namespace rdgui
