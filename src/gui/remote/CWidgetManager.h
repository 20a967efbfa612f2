// The process-wide manager of the sessions' side-panel widgets, as the control panels reach it:
// find a session's widget, have one made on the main thread, list a session's widgets, activate
// one. The widget framework registers the manager; until it does there is none, and a panel
// creates no widget.
#pragma once

#include "core/SharedInstance.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rdgui {

class CServerClientBaseGUI;
class IControl;
class IRDWidget;

class CWidgetManager {
public:
    using WidgetPtr = std::shared_ptr<IRDWidget>;
    using SessionPtr = std::shared_ptr<CServerClientBaseGUI>;

    // A type mask that matches every widget type.
    static constexpr uint32_t kAllTypes = 2147483647;
    // Activation flags: expand, flash and show.
    static constexpr uint32_t kActivateShow = 25;

    virtual ~CWidgetManager() = default;

    // Empty while no manager is registered.
    static std::shared_ptr<CWidgetManager> GetInstance();
    static void SetInstance(std::shared_ptr<CWidgetManager> manager);

    // The session's widget of that type, or empty.
    virtual WidgetPtr FindWidget(uint32_t type, const SessionPtr& session) = 0;
    // Makes the session's widget of that type on the main thread and waits for it; empty when
    // none was made.
    virtual WidgetPtr RequestClientWidget(uint32_t type, const SessionPtr& session, uint8_t a, uint8_t b, uint8_t c,
                                          uint8_t d) = 0;
    // The session's widgets whose type matches the mask, in the manager's order.
    virtual std::vector<WidgetPtr> GetSessionWidgets(const SessionPtr& session, uint32_t typeMask) = 0;
    virtual void ActivateWidget(const WidgetPtr& widget, uint32_t flags) = 0;
    // A widget of the incoming side for the host control's panel; a manager that makes no server
    // widgets of its own makes it as a client widget of the session.
    virtual WidgetPtr QueryServerWidget(uint32_t type, const std::shared_ptr<IControl>& /*control*/,
                                        const SessionPtr& session, bool activate, bool collapsed, bool /*reuse*/,
                                        bool inFront, int32_t /*sessionMask*/, bool /*hidden*/)
    {
        return RequestClientWidget(type, session, inFront, !collapsed, activate, false);
    }
    // The session ended or moved on: its widgets of the type (every type for kAllTypes) let it go.
    virtual void RemoveSessionFromWidgets(uint32_t /*type*/, const SessionPtr& /*session*/) {}
    // The session has received its partner's information: the widgets may act on it.
    virtual void NotifySessionReady(const SessionPtr& /*session*/) {}
    // Whether widgets of the type can be made here at all.
    virtual bool MakesWidgets(uint32_t /*type*/) const { return true; }
    // Moves the widget to the session, keeping the one it was first made for.
    virtual void MoveWidget(const WidgetPtr&, const SessionPtr& /*session*/, const SessionPtr& /*firstSession*/) {}
};

} // namespace rdgui
