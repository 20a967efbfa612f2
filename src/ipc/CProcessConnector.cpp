/*
 * Holds the event function that connectors report through and the defaults for those that know
 * nothing of their peer's user or of broken connections. Delivery works on a copy taken under the
 * lock, so clearing the function stops later events but not a call already under way.
 */
#include "ipc/CProcessConnector.h"

namespace rdhelper {

CProcessConnector::CProcessConnector(EventFunction eventFunction)
    : m_EventFunction(std::move(eventFunction)), m_IPCAuthHash(CreateMD5())
{
}

CProcessConnector::~CProcessConnector() = default;

bool CProcessConnector::IsConnectionBroken(const boost::system::error_code&) const
{
    return false;
}

std::optional<uint32_t> CProcessConnector::GetVerifiedUserID() const
{
    return std::nullopt;
}

std::optional<int32_t> CProcessConnector::GetVerifiedProcessID() const
{
    return std::nullopt;
}

bool CProcessConnector::CheckConnectionBroken(const boost::system::error_code& error) const
{
    // With reporting off, a reset connection reaches the TCP connector's owner as EventReadFailed
    // instead of EventConnectionBroken.
    return m_ReportBroken && IsConnectionBroken(error);
}

bool CProcessConnector::HasEventFunction() const
{
    std::lock_guard held(m_EventFunctionLock);
    return static_cast<bool>(m_EventFunction);
}

CProcessConnector::EventFunction CProcessConnector::GetEventFunction() const
{
    std::lock_guard held(m_EventFunctionLock);
    return m_EventFunction;
}

void CProcessConnector::ClearEventFunction()
{
    EventFunction released;
    std::lock_guard held(m_EventFunctionLock);
    // Destroyed outside the lock: what the callback holds may come back to this connector.
    released.swap(m_EventFunction);
}

void CProcessConnector::DeliverEvent(EventFuncError code) const
{
    // Called without the lock, so the function may close this connector.
    if (EventFunction function = GetEventFunction())
        function(m_Self, code);
}

} // namespace rdhelper
