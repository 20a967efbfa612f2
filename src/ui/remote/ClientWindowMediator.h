// The interface-side partner of a platform remote-control window: it owns the window controller,
// hands it the window's session objects, and closes and releases it on the main thread when the
// window goes.
#pragma once

#include <memory>

namespace rdgui {

class ClientSession;
class ClientWindowController;

class ClientWindowMediator {
public:
    ClientWindowMediator();
    // The controller is released on the main thread.
    ~ClientWindowMediator();
    ClientWindowMediator(const ClientWindowMediator&) = delete;
    ClientWindowMediator& operator=(const ClientWindowMediator&) = delete;

    // Main thread only; empty after the reset.
    ClientWindowController* GetClientWindowController() const { return m_controller.get(); }
    void AddClientSession(const std::shared_ptr<ClientSession>& session);
    void RemoveClientSession(const std::shared_ptr<ClientSession>& session);
    // Brings the window to the front (on the main thread, without waiting) when it shows content.
    void OrderWindowFront();
    // Forgets the sessions, then closes the window on the main thread.
    void ResetMediator();

private:
    std::shared_ptr<ClientWindowController> m_controller;
};

} // namespace rdgui
