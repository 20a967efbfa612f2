#include "ui/remote/ClientWindowMediator.h"

#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/RDFoundation.h"
#include "ui/remote/ClientWindowController.h"

#include <mutex>
#include <vector>

namespace rdgui {

constinit rdhelper::SharedInstance<IClientWindowViewFactory> ClientWindowViewFactoryInstance;

ClientWindowMediator::ClientWindowMediator()
{
    const auto factory = ClientWindowViewFactoryInstance.Get();
    m_controller = std::make_shared<ClientWindowController>(factory ? factory->CreateView() : nullptr);
}

ClientWindowMediator::~ClientWindowMediator()
{
    if (!m_controller)
        return;
    // The view belongs to the main thread; the block (and so the controller) goes there. Once the
    // main loop has ended nothing can take it: destroyed on this thread, the window would wait for
    // the main thread, which waits for this one at exit. It then goes with the process.
    auto held = std::make_shared<std::shared_ptr<ClientWindowController>>(std::move(m_controller));
    if (CMainThreadCall::Post([held] { held->reset(); }))
        return;
    if (CMainThreadCall::IsMainThread()) {
        held->reset();
        return;
    }
    static std::mutex lock;
    static auto* const kept = new std::vector<std::shared_ptr<ClientWindowController>>();
    std::lock_guard guard(lock);
    kept->push_back(std::move(*held));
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
