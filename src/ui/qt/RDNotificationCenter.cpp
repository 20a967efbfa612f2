/*
 * Ties the event handler's registration to this object's life: events are registered on
 * construction and unregistered on destruction.
 */
#include "ui/qt/RDNotificationCenter.h"

#include "ui/qt/RDMacEventHandler.h"

namespace rdgui {

RDNotificationCenter::RDNotificationCenter(NamedNotificationCenter* center)
    : m_eventHubHandler(std::make_shared<RDMacEventHandler>(center))
{
    m_eventHubHandler->RegisterEvents();
}

RDNotificationCenter::~RDNotificationCenter()
{
    if (m_eventHubHandler)
        m_eventHubHandler->UnregisterEvents();
}

} // namespace rdgui
