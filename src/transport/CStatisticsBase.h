// A fixed set of numbered statistics entries that any thread may update or read: totals (running
// sums that only grow) and gauges (values that go up and down, each optionally bumping a total
// whenever it moves up or down). Sizes are fixed at construction, so an update is one atomic
// operation on an existing entry and never allocates. The transport statistics derive from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace rdasiolib {

class CStatisticsBase : public std::enable_shared_from_this<CStatisticsBase> {
public:
    static constexpr int32_t kNoLink = -1;
    static constexpr uint32_t kPeriodValues = 4;

    CStatisticsBase(uint32_t totals, uint32_t gauges, uint32_t lists);
    virtual ~CStatisticsBase();
    CStatisticsBase(const CStatisticsBase&) = delete;
    CStatisticsBase& operator=(const CStatisticsBase&) = delete;

    // Indexes outside the set change nothing and read 0.
    void AddToTotal(uint32_t total, uint64_t amount);
    uint64_t GetTotal(uint32_t total) const;
    uint64_t GetTotalPeriodValue(uint32_t total, uint32_t period) const;

    // The linked total moves first; the gauge's new value is returned.
    int64_t IncrementGauge(uint32_t gauge);
    int64_t DecrementGauge(uint32_t gauge);
    // The up-link (adding) or down-link (subtracting) total grows by the amount.
    void AddToGauge(uint32_t gauge, int64_t amount);
    void SubtractFromGauge(uint32_t gauge, int64_t amount);
    int64_t GetGauge(uint32_t gauge) const;

    uint32_t GetTotalCount() const { return m_TotalCount; }
    uint32_t GetGaugeCount() const { return m_GaugeCount; }
    uint32_t GetListCount() const { return m_ListCount; }
    const std::wstring& GetTotalName(uint32_t total) const;
    const std::wstring& GetGaugeName(uint32_t gauge) const;

    // Adds the amount to a gauge for its lifetime.
    class ScopedGauge {
    public:
        ScopedGauge(CStatisticsBase& statistics, uint32_t gauge, int64_t amount);
        ~ScopedGauge();
        ScopedGauge(const ScopedGauge&) = delete;
        ScopedGauge& operator=(const ScopedGauge&) = delete;

    private:
        CStatisticsBase& m_Statistics;
        const uint32_t m_Gauge;
        const int64_t m_Amount;
    };

protected:
    void SetTotal(uint32_t total, std::wstring name);
    void SetGauge(uint32_t gauge, std::wstring name, int32_t upLink = kNoLink, int32_t downLink = kNoLink);

private:
    struct Total {
        std::atomic<uint64_t> sum{0};
        std::atomic<uint64_t> periods[kPeriodValues]{};
        std::wstring name;
        uint32_t identification = 0;
    };
    struct Gauge {
        std::atomic<int64_t> value{0};
        std::wstring name;
        int32_t upLink = kNoLink;
        int32_t downLink = kNoLink;
    };
    void BumpLink(int32_t link, uint64_t amount);

    const uint32_t m_TotalCount;
    const uint32_t m_GaugeCount;
    const uint32_t m_ListCount;
    std::unique_ptr<Total[]> m_Totals;
    std::unique_ptr<Gauge[]> m_Gauges;
};

} // namespace rdasiolib
