// Between a control and its panel window: made for the control (held weakly), it makes the panel
// through the registered factory and passes the panel's actions (a button, a menu entry, a dropped
// widget, close all connections) back to the control. Lives on the main thread.
#pragma once

#include "gui/remote/BaseControlWindowController.h"

#include <memory>
#include <vector>

namespace rdgui {

class CControlBase;
class IRDWidgetView;

class BaseControlMediator {
public:
    explicit BaseControlMediator(const std::shared_ptr<CControlBase>& control);
    ~BaseControlMediator();
    BaseControlMediator(const BaseControlMediator&) = delete;
    BaseControlMediator& operator=(const BaseControlMediator&) = delete;

    // Null when no panel factory is registered.
    BaseControlWindowController* GetController() const { return m_controller.get(); }
    // Empty once the control has gone.
    std::shared_ptr<CControlBase> GetControl() const { return m_control.lock(); }

    // The panel's actions; each does nothing once the control has gone.
    void CloseAllConnections();
    void ControlButtonSelected(int button);
    void ControlMenuSelected(int item);
    void WidgetDropped(const std::shared_ptr<IRDWidgetView>& view);
    std::vector<ControlMenuItem> ControlMenuItems();

private:
    const std::weak_ptr<CControlBase> m_control;
    std::unique_ptr<BaseControlWindowController> m_controller;
};

} // namespace rdgui
