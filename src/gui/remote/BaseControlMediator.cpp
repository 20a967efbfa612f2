#include "gui/remote/BaseControlMediator.h"

#include "gui/remote/CControlBase.h"

namespace rdgui {

rdhelper::SharedInstance<IControlPanelFactory> ControlPanelFactoryInstance;

BaseControlMediator::BaseControlMediator(const std::shared_ptr<CControlBase>& control)
    : m_control(control)
{
    if (const auto factory = ControlPanelFactoryInstance.Get())
        m_controller = factory->CreateController(*this);
}

// The panel goes first: it may still report to the mediator while it closes.
BaseControlMediator::~BaseControlMediator()
{
    m_controller.reset();
}

void BaseControlMediator::CloseAllConnections()
{
    if (const auto control = GetControl())
        control->CloseAllConnections();
}

void BaseControlMediator::ControlButtonSelected(int button)
{
    if (const auto control = GetControl())
        control->OnControlButton(button);
}

void BaseControlMediator::ControlMenuSelected(int item)
{
    if (const auto control = GetControl())
        control->OnControlMenuItem(item);
}

void BaseControlMediator::WidgetDropped(const std::shared_ptr<IRDWidgetView>& view)
{
    if (const auto control = GetControl())
        control->MoveWidget(view, 0);
}

std::vector<ControlMenuItem> BaseControlMediator::ControlMenuItems()
{
    const auto control = GetControl();
    return control ? control->GetControlMenuItems() : std::vector<ControlMenuItem>{};
}

} // namespace rdgui
