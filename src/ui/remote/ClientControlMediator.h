// What a remote-screen content holds to reach its session's client control panel: it activates,
// shows, deactivates and hides the control and hands it the content's scaling delegate. It holds
// the session weakly; every call does nothing once the session has gone. Activating and handing
// over a delegate make the session's control when it has none yet. Main thread.
#pragma once

#include <memory>

namespace rdgui {

class CClient;
class ClientControlPanel;
class ClientViewControllerScalingDelegate;

class ClientControlMediator {
public:
    explicit ClientControlMediator(const std::shared_ptr<CClient>& client);

    // Empty when the session or its control has gone.
    std::shared_ptr<ClientControlPanel> ClientControl() const;
    void SetClientViewControllerScalingDelegate(std::shared_ptr<ClientViewControllerScalingDelegate> delegate);
    void ActivateClientControl();
    // Activates, then shows the panel unless it is visible.
    void ActivateAndShowClientControl();
    void DeactivateAndHideClientControl();

private:
    // The session's control, made for it when it has none; empty once the session has finished.
    std::shared_ptr<ClientControlPanel> EnsureClientControl() const;

    const std::weak_ptr<CClient> m_client;
};

} // namespace rdgui
