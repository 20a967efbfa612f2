// The client control that the program makes for a controlling session: activation (at most one
// client control is active), the panel's menu with the session list and the scaling entries, and
// a header update that hops to the main thread and takes over the session's widgets there.
#pragma once

#include "gui/client/CClientControl.h"

#include <memory>
#include <mutex>

namespace rdgui {

// What the panel's scaling entries switch: the session's remote view.
class IClientControlScaling {
public:
    virtual ~IClientControlScaling() = default;
    virtual bool IsScaled() const = 0;
    virtual void SetScaled(bool scaled) = 0;
};

class ClientControlPanel : public CClientControl {
public:
    // Menu entries beyond the session list and the back monitor.
    static constexpr int kMenuScaling = 3;
    static constexpr int kMenuScaleOriginal = 4;
    static constexpr int kMenuScaleScaled = 5;
    static constexpr int kMenuSeparator = 7;
    static constexpr const char* kName = "ClientControl";

    // Makes the control for the session, keeping itself alive, with its panel made and named.
    static std::shared_ptr<ClientControlPanel> Create(const std::shared_ptr<CClient>& session);

    explicit ClientControlPanel(std::weak_ptr<CClient> session);

    // Off the main thread it is posted there; on it, while the control is active and has its
    // session, it takes over the session's widgets and sets the buttons before the header.
    void UpdateControlHeader() override;
    std::vector<ControlMenuItem> GetControlMenuItems() override;
    void OnControlMenuItem(int item) override;
    void Activate() override;
    void Deactivate() override;
    // 1 for the first permission of the partner's session command 51, 2 for the second or the
    // fourth, 3 for the third; empty without a session.
    std::set<int> GetAvailableControlSections() override;

    // Empty takes the scaling entries off the menu.
    void SetScalingTarget(std::shared_ptr<IClientControlScaling> target);

private:
    std::shared_ptr<IClientControlScaling> ScalingTarget() const;

    mutable std::mutex m_scalingLock;
    std::shared_ptr<IClientControlScaling> m_scaling;
};

} // namespace rdgui
