#include "ui/remote/ClientWindowMediator.h"

#include "ui/kit/RDFoundation.h"
#include "ui/remote/ClientWindowController.h"

namespace rdgui {

constinit rdhelper::SharedInstance<IClientWindowViewFactory> ClientWindowViewFactoryInstance;

ClientWindowMediator::ClientWindowMediator()
{
    const auto factory = ClientWindowViewFactoryInstance.Get();
    m_controller = std::make_shared<ClientWindowController>(factory ? factory->CreateView() : nullptr);
}

ClientWindowMediator::~ClientWindowMediator()
{
    // The view belongs to the main thread; the block (and so the controller) goes there.
    if (m_controller)
        dispatch_async_mainthread([controller = std::move(m_controller)]() mutable { controller.reset(); });
}

void ClientWindowMediator::AddClientSession(const std::shared_ptr<ClientSession>& session)
{
    if (m_controller)
        m_controller->AddClientSession(session);
}

void ClientWindowMediator::RemoveClientSession(const std::shared_ptr<ClientSession>& session)
{
    if (m_controller)
        m_controller->RemoveClientSession(session);
}

void ClientWindowMediator::OrderWindowFront()
{
    if (!m_controller || !m_controller->GetClientViewBaseController())
        return;
    dispatch_async_mainthread([weak = std::weak_ptr<ClientWindowController>(m_controller)] {
        if (const auto controller = weak.lock())
            controller->BringToFront();
    });
}

void ClientWindowMediator::ResetMediator()
{
    if (!m_controller)
        return;
    m_controller->ResetClientWindowDelegates();
    dispatch_async_mainthread([controller = m_controller]() mutable {
        controller->Close();
        controller.reset();
    });
}

} // namespace rdgui
