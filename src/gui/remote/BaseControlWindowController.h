// The window of a control panel as its control drives it: name and header, a bar of buttons, a
// vertical stack of widget views, shown and closed. Main thread only. The interface registers the
// factory at start-up; tests give fakes, and without a factory a control has no panel.
#pragma once

#include "core/SharedInstance.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdgui {

class BaseControlMediator;
class IRDWidgetView;

// An entry of the panel's menu.
struct ControlMenuItem {
    int item = 0;
    // A string-table key; empty for a separator.
    std::wstring title;
    bool checked = false;
    bool operator==(const ControlMenuItem&) const = default;
};

class BaseControlWindowController {
public:
    using ViewPtr = std::shared_ptr<IRDWidgetView>;

    virtual ~BaseControlWindowController() = default;

    virtual void SetName(const std::string& utf8Name) = 0;
    virtual void ShowWindow() = 0;
    virtual void CloseWindow() = 0;
    virtual void UpdateControlHeader() = 0;
    virtual bool IsVisible() const = 0;
    virtual bool IsMinimized() const = 0;
    // The window number that screen capture knows (the X window ID); 0 without a native window.
    virtual int32_t GetWindowNumber() const = 0;
    // The buttons that CreateButtons puts on the bar, in this order.
    virtual void SetButtonTypes(const std::vector<int>& buttons) = 0;
    virtual void CreateButtons() = 0;
    // The panel shows a view through its view controller; a view without one is left alone.
    virtual void AddWidget(const ViewPtr& view) = 0;
    virtual void AddWidgetInFront(const ViewPtr& view) = 0;
    virtual void RemoveWidget(const ViewPtr& view) = 0;
    virtual void HideWidget(const ViewPtr& view) = 0;
    virtual void UnhideWidget(const ViewPtr& view) = 0;
    virtual void SortWidgetsWithOrder(const std::vector<ViewPtr>& order) = 0;
    // The panel's views in panel order.
    virtual std::vector<std::weak_ptr<IRDWidgetView>> WidgetViews() const = 0;
};

class IControlPanelFactory {
public:
    virtual ~IControlPanelFactory() = default;
    // The panel reports the user's actions to the mediator, which outlives it.
    virtual std::unique_ptr<BaseControlWindowController> CreateController(BaseControlMediator& mediator) = 0;
};

extern rdhelper::SharedInstance<IControlPanelFactory> ControlPanelFactoryInstance;

} // namespace rdgui
