/*
 * Keeps one process-wide handler, made on first request and replaceable, whose own trigger queries
 * find and offer nothing. Each handler stores callbacks and two variant flags under its m_lock;
 * SetExtraInfo writes the flags and IsVariant reads them.
 */
#include "gui/shell/CAdHandler.h"

#include "core/Logging.h"

#include <boost/format.hpp>

namespace rdgui {

namespace {

std::mutex& InstanceLock()
{
    static std::mutex lock;
    return lock;
}

// Callers hold InstanceLock while they use the returned reference, since the static protects only
// its own construction.
std::shared_ptr<CAdHandler>& InstanceSlot()
{
    static std::shared_ptr<CAdHandler> handler;
    return handler;
}

} // namespace

std::shared_ptr<CAdHandler> CAdHandler::GetInstance()
{
    std::lock_guard lock(InstanceLock());
    if (!InstanceSlot())
        InstanceSlot() = std::make_shared<CAdHandler>();
    return InstanceSlot();
}

void CAdHandler::SetInstance(std::shared_ptr<CAdHandler> handler)
{
    std::lock_guard lock(InstanceLock());
    // After an empty handler is set, the next GetInstance makes a new default one.
    InstanceSlot() = std::move(handler);
}

void CAdHandler::Stop(const std::shared_ptr<CAdHandler>& handler)
{
    if (handler)
        handler->StopRequests();
}

uint32_t CAdHandler::FindTriggerForType(int32_t, int32_t) { return 0; }

bool CAdHandler::OfferTrigger(uint32_t, bool, bool, Fallback, int32_t) { return false; }

void CAdHandler::PrepareTypeInfo(int32_t, int32_t) {}

void CAdHandler::SetTriggerCallback(uint32_t trigger, int32_t outcome, OutcomeCallback callback)
{
    std::lock_guard lock(m_lock);
    // A later callback for the same trigger and outcome replaces the earlier one.
    m_callbacks[{trigger, outcome}] = std::move(callback);
}

void CAdHandler::SetExtraInfo(int32_t triggerKind, int32_t value)
{
    std::lock_guard lock(m_lock);
    // Two kinds share each flag, so kind 7 with value 0 clears what kind 1 with value 1 set.
    switch (triggerKind) {
    case 1:
    case 7:
        m_sessionEndVariant = value != 0;
        return;
    case 5:
    case 6:
        m_startVariant = value != 0;
        return;
    case 0:
    case 11:
        RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"VAZ: extra info for type %1%") % triggerKind);
        return;
    default:
        return;
    }
}

bool CAdHandler::IsVariant(int32_t triggerKind) const
{
    std::lock_guard lock(m_lock);
    if (triggerKind == kTriggerKindSessionEnd)
        return m_sessionEndVariant;
    if (triggerKind == kTriggerKindStart)
        return m_startVariant;
    return false;
}

void CAdHandler::OnMessageReceived(int) {}

} // namespace rdgui
