#include "media/ConnectionInfoWindowOpener.h"

#include "ui/kit/CMainThreadCall.h"

namespace rdgui {

rdhelper::SharedInstance<IConnectionInfoWindowFactory> ConnectionInfoWindowFactoryInstance;

namespace {

void CloseOnMainThread(std::unique_ptr<IConnectionInfoWindow> window)
{
    if (!window)
        return;
    std::shared_ptr<IConnectionInfoWindow> held(std::move(window));
    CMainThreadCall::RunOrPost([held] { held->Close(); });
}

} // namespace

ConnectionInfoWindowHolder MakeConnectionInfoWindowHolder()
{
    return ConnectionInfoWindowHolder(new ConnectionInfoWindowCell, [](ConnectionInfoWindowCell* cell) {
        CloseConnectionInfoWindow(cell);
        delete cell;
    });
}

void OpenConnectionInfoWindow(const ConnectionInfoWindowHolder& holder, std::weak_ptr<CServerClientBaseGUI> session,
                              std::weak_ptr<CRemoteDesktop> remoteDesktop, const std::wstring& partnerName)
{
    const auto factory = ConnectionInfoWindowFactoryInstance.Get();
    if (!holder || !factory)
        return;
    auto window = factory->Create(std::move(session), std::move(remoteDesktop), partnerName);
    CloseOnMainThread(std::exchange(holder->window, std::move(window)));
}

void ShowConnectionInfoWindow(const ConnectionInfoWindowHolder& holder)
{
    if (!holder || !holder->window)
        return;
    IConnectionInfoWindow* window = holder->window.get();
    // The holder outlives the call: its release closes the window on the main thread after this.
    CMainThreadCall::RunOrPost([weak = std::weak_ptr<ConnectionInfoWindowCell>(holder), window] {
        const auto cell = weak.lock();
        if (cell && cell->window.get() == window)
            window->Show();
    });
}

void CloseConnectionInfoWindow(ConnectionInfoWindowCell* cell)
{
    if (cell)
        CloseOnMainThread(std::move(cell->window));
}

} // namespace rdgui
