// Owns the event bridge for the life of the interface: made at start-up by the application
// shell, it registers the bridge with the event hub; destroying it (tests only: the shared
// instance lives until the process ends) removes the registrations.
#pragma once

#include "platform/RDSingleton.h"

#include <memory>

namespace rdgui {

class NamedNotificationCenter;
class RDEventHandler;

class RDNotificationCenter : public rdplatform::RDSingleton<RDNotificationCenter> {
public:
    // A bridge of its own that posts on the given centre (the default one when null).
    explicit RDNotificationCenter(NamedNotificationCenter* center);
    ~RDNotificationCenter();

    std::shared_ptr<RDEventHandler> eventHubHandler() const { return m_eventHubHandler; }
    void setEventHubHandler(std::shared_ptr<RDEventHandler> handler) { m_eventHubHandler = std::move(handler); }

private:
    friend class rdplatform::RDSingleton<RDNotificationCenter>;
    RDNotificationCenter() : RDNotificationCenter(nullptr) {}

    std::shared_ptr<RDEventHandler> m_eventHubHandler;
};

} // namespace rdgui
