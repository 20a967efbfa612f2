#include "transport/CStatisticsBase.h"

#include <utility>

namespace rdasiolib {

namespace {
const std::wstring kNoName;
}

CStatisticsBase::CStatisticsBase(uint32_t totals, uint32_t gauges, uint32_t lists)
    : m_TotalCount(totals), m_GaugeCount(gauges), m_ListCount(lists),
      m_Totals(std::make_unique<Total[]>(totals)), m_Gauges(std::make_unique<Gauge[]>(gauges))
{
    for (uint32_t i = 0; i < totals; ++i)
        m_Totals[i].identification = i;
}

CStatisticsBase::~CStatisticsBase() = default;

void CStatisticsBase::AddToTotal(uint32_t total, uint64_t amount)
{
    if (total < m_TotalCount && amount != 0)
        m_Totals[total].sum.fetch_add(amount, std::memory_order_relaxed);
}

uint64_t CStatisticsBase::GetTotal(uint32_t total) const
{
    return total < m_TotalCount ? m_Totals[total].sum.load(std::memory_order_relaxed) : 0;
}

uint64_t CStatisticsBase::GetTotalPeriodValue(uint32_t total, uint32_t period) const
{
    return total < m_TotalCount && period < kPeriodValues ? m_Totals[total].periods[period].load() : 0;
}

void CStatisticsBase::BumpLink(int32_t link, uint64_t amount)
{
    if (link >= 0 && static_cast<uint32_t>(link) < m_TotalCount)
        AddToTotal(static_cast<uint32_t>(link), amount);
}

int64_t CStatisticsBase::IncrementGauge(uint32_t gauge)
{
    if (gauge >= m_GaugeCount)
        return 0;
    Gauge& entry = m_Gauges[gauge];
    BumpLink(entry.upLink, 1);
    return entry.value.fetch_add(1, std::memory_order_relaxed) + 1;
}

int64_t CStatisticsBase::DecrementGauge(uint32_t gauge)
{
    if (gauge >= m_GaugeCount)
        return 0;
    Gauge& entry = m_Gauges[gauge];
    BumpLink(entry.downLink, 1);
    return entry.value.fetch_sub(1, std::memory_order_relaxed) - 1;
}

void CStatisticsBase::AddToGauge(uint32_t gauge, int64_t amount)
{
    if (gauge >= m_GaugeCount)
        return;
    BumpLink(m_Gauges[gauge].upLink, static_cast<uint64_t>(amount));
    m_Gauges[gauge].value.fetch_add(amount, std::memory_order_relaxed);
}

void CStatisticsBase::SubtractFromGauge(uint32_t gauge, int64_t amount)
{
    if (gauge >= m_GaugeCount)
        return;
    BumpLink(m_Gauges[gauge].downLink, static_cast<uint64_t>(amount));
    m_Gauges[gauge].value.fetch_sub(amount, std::memory_order_relaxed);
}

int64_t CStatisticsBase::GetGauge(uint32_t gauge) const
{
    return gauge < m_GaugeCount ? m_Gauges[gauge].value.load(std::memory_order_relaxed) : 0;
}

const std::wstring& CStatisticsBase::GetTotalName(uint32_t total) const
{
    return total < m_TotalCount ? m_Totals[total].name : kNoName;
}

const std::wstring& CStatisticsBase::GetGaugeName(uint32_t gauge) const
{
    return gauge < m_GaugeCount ? m_Gauges[gauge].name : kNoName;
}

void CStatisticsBase::SetTotal(uint32_t total, std::wstring name)
{
    if (total < m_TotalCount)
        m_Totals[total].name = std::move(name);
}

void CStatisticsBase::SetGauge(uint32_t gauge, std::wstring name, int32_t upLink, int32_t downLink)
{
    if (gauge >= m_GaugeCount)
        return;
    m_Gauges[gauge].name = std::move(name);
    m_Gauges[gauge].upLink = upLink;
    m_Gauges[gauge].downLink = downLink;
}

CStatisticsBase::ScopedGauge::ScopedGauge(CStatisticsBase& statistics, uint32_t gauge, int64_t amount)
    : m_Statistics(statistics), m_Gauge(gauge), m_Amount(amount)
{
    m_Statistics.AddToGauge(m_Gauge, m_Amount);
}

CStatisticsBase::ScopedGauge::~ScopedGauge() { m_Statistics.SubtractFromGauge(m_Gauge, m_Amount); }

} // namespace rdasiolib
