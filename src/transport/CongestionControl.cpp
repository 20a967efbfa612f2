#include "transport/CongestionControl.h"

#include "core/Logging.h"
#include "platform/MonotonicClock.h"
#include "transport/Carrier.h"

#include <boost/format.hpp>

namespace rdasiolib {

CongestionControl::CongestionControl(uint64_t upperThreshold, uint64_t lowerThreshold, const Carrier& owner)
    : m_Upper(upperThreshold), m_Lower(lowerThreshold), m_Owner(owner)
{
}

void CongestionControl::BytesToSend(uint64_t count)
{
    m_Outstanding += count;
    if (m_Outstanding > kLogFactor * m_Upper) {
        const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
        if (!m_Logged || now - m_LastLog >= kLogIntervalMilliseconds) {
            m_Logged = true;
            m_LastLog = now;
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"CongestionControl::BytesToSend(): ClientID=%1% OutstandingBytesToSend=%2%") %
                       m_Owner.GetClientID() % m_Outstanding);
        }
    }
    Evaluate();
}

void CongestionControl::BytesWereSent(uint64_t count) { m_Outstanding = count < m_Outstanding ? m_Outstanding - count : 0; }

void CongestionControl::Evaluate()
{
    const bool congested = m_Congested ? m_Outstanding >= m_Lower : m_Outstanding > m_Upper;
    if (congested == m_Congested)
        return;
    m_Congested = congested;
    if (m_Notice)
        m_Notice(congested);
}

} // namespace rdasiolib
