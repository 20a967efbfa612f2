#include "gui/widgets/RDWidgetMediator.h"

#include "gui/host/CServerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/widgets/RDWidgetViewBridge.h"

namespace rdgui {

rdhelper::SharedInstance<IWidgetViewControllerFactory> WidgetViewControllerFactoryInstance;

RDWidgetMediator::RDWidgetMediator(std::weak_ptr<RDWidgetViewBridge> view) : m_view(std::move(view)) {}

RDWidgetMediator::~RDWidgetMediator() = default;

bool RDWidgetMediator::CreateViewController(bool resizable, bool expanded)
{
    const auto factory = WidgetViewControllerFactoryInstance.Get();
    if (!factory)
        return false;
    m_controller = factory->CreateController(shared_from_this(), resizable, expanded);
    m_hasController.store(m_controller != nullptr);
    return m_controller != nullptr;
}

void RDWidgetMediator::ResetMediator()
{
    m_hasController.store(false);
    if (m_controller) {
        m_controller->ResetMediator();
        m_controller.reset();
    }
}

std::wstring RDWidgetMediator::Title() const
{
    const auto view = View();
    return view ? view->GetTitle() : std::wstring();
}

void RDWidgetMediator::WidgetExpansionStateChanged()
{
    if (const auto view = View())
        view->WidgetExpansionStateChanged();
}

std::vector<RDWidgetMenuItem> RDWidgetMediator::WidgetMenuItems() const
{
    const auto view = View();
    return view ? view->GetWidgetMenuItems() : std::vector<RDWidgetMenuItem>();
}

void RDWidgetMediator::WidgetMenuItemSelected(uint32_t identifier)
{
    if (const auto view = View())
        view->OnWidgetMenuItem(identifier);
}

void RDWidgetMediator::WidgetPopupMenuWillShow()
{
    if (const auto view = View())
        view->WidgetPopupMenuWillShow();
}

std::wstring RDWidgetMediator::CloseItemTitle() const
{
    const auto view = View();
    return view ? view->GetCloseItemTitle() : std::wstring();
}

void RDWidgetMediator::ShowControl()
{
    if (const auto view = View())
        view->ShowControl();
}

void RDWidgetMediator::CloseWidget()
{
    if (const auto view = View())
        view->HideAndSort();
}

void RDWidgetMediator::AddWindowNumberToBlackList(int64_t window)
{
    if (const auto server = ServerGUIInstance.Get())
        server->AddWindowToMeetingBlacklist(window);
}

void RDWidgetMediator::RemoveWindowNumberFromBlackList(int64_t window)
{
    if (const auto server = ServerGUIInstance.Get())
        server->RemoveWindowFromMeetingBlacklist(window);
}

} // namespace rdgui
