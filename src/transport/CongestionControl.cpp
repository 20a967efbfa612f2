#include "transport/CongestionControl.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/Logging.h"
#include "platform/MonotonicClock.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>

namespace rdasiolib {

using namespace rdhelper::LogLevel;

CongestionControl::CongestionControl(uint64_t upperThreshold, uint64_t lowerThreshold, const Carrier& owner)
    : m_Upper(upperThreshold),
      m_Lower(lowerThreshold),
      m_Owner(owner),
      m_ChangeLog([&owner] { return L"CongestionControl[" + std::to_wstring(owner.GetClientID()) + L"]"; })
{
}

void CongestionControl::SetSession(const std::weak_ptr<RemoteSession>& session)
{
    std::lock_guard lock(m_SessionLock);
    m_Session = session;
}

void CongestionControl::BytesToSend(uint64_t count)
{
    m_Outstanding += count;
    if (m_Outstanding > kLogFactor * m_Upper) {
        const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
        if (!m_Logged || now - m_LastLog >= kLogIntervalMilliseconds) {
            m_Logged = true;
            m_LastLog = now;
            RD_LOG(Warning, boost::wformat(L"CongestionControl::BytesToSend(): ClientID=%1% OutstandingBytesToSend=%2%") %
                                m_Owner.GetClientID() % m_Outstanding);
        }
    }
    UpdateState();
}

void CongestionControl::BytesWereSent(uint64_t count)
{
    if (m_Outstanding < count) {
        RD_LOG(Error, boost::wformat(L"CongestionControl::BytesWereSent(): ClientID=%1% NumBytes=%2% "
                                     L"OutstandingBytesToSend=%3%") %
                          m_Owner.GetClientID() % count % m_Outstanding);
        m_Outstanding = 0;
    } else {
        m_Outstanding -= count;
    }
    UpdateState();
}

void CongestionControl::UpdateState()
{
    if (m_Congested && m_Outstanding < m_Lower) {
        m_Congested = false;
        SendCongestionState(kStateCongestionOver);
    } else if (!m_Congested && m_Outstanding > m_Upper) {
        m_Congested = true;
        SendCongestionState(kStateCongested);
    }
}

rdhelper::CCommand CongestionControl::MakeNotice(uint32_t state, uint64_t outstanding, uint32_t clientId)
{
    rdhelper::BCommand notice(kNoticeType, kNoticeClass);
    notice.SetParamU32(kParamState, state);
    notice.SetParamU32(kParamOutstanding,
                       uint32_t(std::min<uint64_t>(outstanding, std::numeric_limits<uint32_t>::max())));
    notice.SetParamU32(kParamClientId, clientId);
    const rdhelper::ByteArrayTuple bytes = notice.Serialize();
    return rdhelper::CCommand(rdhelper::CMD_CONGESTION_CONTROL, bytes.data.get(), bytes.length);
}

void CongestionControl::SendCongestionState(uint32_t state)
{
    if (m_Notice)
        m_Notice(state == kStateCongested);
    std::shared_ptr<RemoteSession> session;
    {
        std::lock_guard lock(m_SessionLock);
        session = m_Session.lock();
    }
    const uint32_t clientId = m_Owner.GetClientID();
    RD_LOG_LIMITED(m_ChangeLog, L"CongestionControl::SendCongestionState()", Info,
                   boost::wformat(L"CongestionControl::SendCongestionState(): ClientID=%1% State=%2% "
                                  L"OutstandingBytesToSend=%3%%4%") %
                       clientId % state % m_Outstanding % (session ? L"" : L", no session"));
    if (!session)
        return;
    // Posted: the count runs inside the carrier's own write, which the notice must not re-enter.
    session->PostCmd(MakeNotice(state, m_Outstanding, clientId), {}, {}, RemoteSession::kActiveCarrierSelector);
}

} // namespace rdasiolib
