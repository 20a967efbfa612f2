#include "ui/qt/kit/RDNotificationCenter.h"

#include "ui/qt/kit/RDEventHandler.h"

namespace rdgui {

RDNotificationCenter::RDNotificationCenter(NamedNotificationCenter* center)
    : m_eventHubHandler(std::make_shared<RDEventHandler>(center))
{
    m_eventHubHandler->RegisterEvents();
}

RDNotificationCenter::~RDNotificationCenter()
{
    if (m_eventHubHandler)
        m_eventHubHandler->UnregisterEvents();
}

} // namespace rdgui
