// Scheduling of CStreamManager: the choice of the own stream that sends next, the per-type rate
// limits and the congestion state exchanged with the router.
#include "network/CStreamManager.h"

#include "core/CCommand.h"
#include "core/PlatformWrappers.h"
#include "network/CDataStreamOut.h"

namespace rdnetwork {

std::shared_ptr<CDataStreamOut> CStreamManager::SelectStreamToSend(uint32_t& waitMs)
{
    waitMs = 0xFFFFFFFF;
    return nullptr;
}

bool CStreamManager::IsDrained(const CDataStreamOut& stream) { return stream.Queue.empty(); }

uint32_t CStreamManager::GetBlockedUntil(uint32_t) { return 0; }

void CStreamManager::AccountLimitedSend(uint32_t, uint16_t) {}

void CStreamManager::SendCongestionState() {}

void CStreamManager::RemoveFromSendSet(const std::shared_ptr<CDataStreamOut>& stream)
{
    std::lock_guard lock(m_SendSetLock);
    m_SendSet.erase(stream);
}

bool CStreamManager::HasStreamsToSend() const
{
    std::lock_guard lock(m_SendSetLock);
    return !m_SendSet.empty();
}

CStreamManager::LimiterStatistics CStreamManager::GetLimiterStatistics() const
{
    std::lock_guard lock(m_StatisticsLock);
    return m_Statistics;
}

void CStreamManager::NoteSendWait(uint32_t waitMs)
{
    std::lock_guard lock(m_StatisticsLock);
    m_Statistics.AccumulatedWaitMs += waitMs;
    ++m_Statistics.Waits;
}

uint32_t CStreamManager::NowMs() const
{
    return m_Clock ? m_Clock() : static_cast<uint32_t>(rdhelper::GetMonotonicMilliseconds());
}

void CStreamManager::SetClockForTesting(std::function<uint32_t()> clock) { m_Clock = std::move(clock); }

} // namespace rdnetwork
