#include "ui/remote/ReconnectWindowController.h"

#include <mutex>

namespace rdgui {

namespace {

std::mutex g_reconnectViewFactoryLock;

IReconnectWindowView::Factory& RegisteredReconnectViewFactory()
{
    static IReconnectWindowView::Factory factory;
    return factory;
}

} // namespace

void IReconnectWindowView::RegisterFactory(Factory factory)
{
    std::lock_guard lock(g_reconnectViewFactoryLock);
    RegisteredReconnectViewFactory() = std::move(factory);
}

std::unique_ptr<IReconnectWindowView> IReconnectWindowView::Make(void* clientWindow,
                                                                 std::function<void()> closeConnection)
{
    Factory factory;
    {
        std::lock_guard lock(g_reconnectViewFactoryLock);
        factory = RegisteredReconnectViewFactory();
    }
    return factory ? factory(clientWindow, std::move(closeConnection)) : nullptr;
}

ReconnectWindowController::ReconnectWindowController(void* clientWindow)
    : m_clientWindow(clientWindow)
{
}

ReconnectWindowController::~ReconnectWindowController()
{
    if (m_view && IsSheet())
        m_view->Close(kReturnStop);
}

void ReconnectWindowController::BeginSheet(std::function<void(int)> didEnd)
{
    if (IsSheet())
        return;
    if (!m_view)
        m_view = IReconnectWindowView::Make(m_clientWindow, [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->CloseConnection();
        });
    m_didEnd = didEnd ? std::move(didEnd) : [](int) {};
    if (m_view)
        m_view->Show();
}

void ReconnectWindowController::EndSheet(int returnCode)
{
    if (!IsSheet())
        return;
    // The handler may drop the last reference to this controller.
    const auto keepAlive = weak_from_this().lock();
    const auto didEnd = std::move(m_didEnd);
    m_didEnd = nullptr;
    if (m_view)
        m_view->Close(returnCode);
    didEnd(returnCode);
}

} // namespace rdgui
