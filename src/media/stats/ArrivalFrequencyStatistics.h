// Watches, inside a jitter buffer, how many packets arrive between playback requests against how
// far their stamps advance: an arrival rate, a stamped arrival rate and the loss rate they give,
// and a histogram of the arrivals per 10 requests. Reported with the buffer's statistics block.
// No lock: the jitter buffer calls it under its own.
#pragma once

#include "media/stats/Histogram.h"
#include "media/stats/OptionalValue.h"
#include "media/stats/PeriodEventCounter.h"

#include <string>

namespace rdmultimedia {

class ArrivalFrequencyStatistics {
public:
    static constexpr uint32_t kGetsPerCount = 10;

    ArrivalFrequencyStatistics();
    ArrivalFrequencyStatistics(const ArrivalFrequencyStatistics&) = delete;
    ArrivalFrequencyStatistics& operator=(const ArrivalFrequencyStatistics&) = delete;

    void SetEnabled(bool enabled);
    void OnArrival(int stamp);
    void OnGet();
    // Writes the report lines, each beginning with prefix, and starts a new period.
    void Report(const std::wstring& prefix);
    void StartPeriod();

    double GetArrivalRate() const { return m_arrivalRate; }
    double GetStampedArrivalRate() const { return m_stampedArrivalRate; }
    double GetLossRate() const { return m_lossRate; }

private:
    void Compute();

    bool m_enabled = false;
    int m_gets = 0;
    int m_arrivals = 0;
    int m_arrivalsAtLastGet = 0;
    OptionalValue<int> m_periodStartStamp;
    OptionalValue<int> m_firstStamp;
    OptionalValue<int> m_lastStamp;
    OptionalValue<int> m_stampAtLastGet;
    Histogram<int> m_arrivalsPer10Gets;
    PeriodEventCounter m_arrivalCounter;
    double m_arrivalRate = 0;
    double m_stampedArrivalRate = 0;
    double m_lossRate = 0;
};

} // namespace rdmultimedia
