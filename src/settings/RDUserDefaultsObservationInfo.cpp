#include "settings/RDUserDefaultsObservationInfo.h"

namespace rdhelper {

RDUserDefaultsObservationInfo::RDUserDefaultsObservationInfo(std::wstring propertyName,
                                                             RDUserDefaultsConnection callbackConnection,
                                                             uint32_t numberOfObservers)
    : m_propertyName(std::move(propertyName)),
      m_numberOfObservers(numberOfObservers),
      m_callbackConnection(std::move(callbackConnection))
{
}

uint32_t RDUserDefaultsObservationInfo::numberOfObservers() const
{
    std::lock_guard lock(m_mutex);
    return m_numberOfObservers;
}

RDUserDefaultsConnection RDUserDefaultsObservationInfo::callbackConnection() const
{
    std::lock_guard lock(m_mutex);
    return m_callbackConnection;
}

void RDUserDefaultsObservationInfo::incrementNumberOfObservers(uint32_t by)
{
    std::lock_guard lock(m_mutex);
    m_numberOfObservers += by;
}

void RDUserDefaultsObservationInfo::decrementNumberOfObservers()
{
    std::lock_guard lock(m_mutex);
    if (m_numberOfObservers == 0)
        return;
    if (--m_numberOfObservers == 0 && m_callbackConnection)
        m_callbackConnection->disconnect();
}

} // namespace rdhelper
