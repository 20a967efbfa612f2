// The statistics a periodic stopwatch feeds: the last N published periods (a value or none) and
// a histogram of every period published since the histogram was last reset.
#pragma once

#include "media/stats/Histogram.h"
#include "media/stats/OptionalValue.h"

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <string>

namespace rdmultimedia {

class PeriodStatistics {
public:
    PeriodStatistics() : m_Window(1) {}

    void SetWindowSize(uint32_t size) { m_Window.set_capacity(std::max(size, 1u)); }
    uint32_t GetWindowSize() const { return uint32_t(m_Window.capacity()); }
    void Add(const OptionalValue<double>& value)
    {
        m_Window.push_back(value);
        m_Histogram.Add(value);
    }
    // Empties the window and the histogram's samples.
    void Reset()
    {
        m_Window.clear();
        m_Histogram.Clear();
    }
    void SetBinWidth(double width) { m_Histogram.SetBinWidth(width); }
    void ResetHistogram() { m_Histogram.Reset(); }
    const Histogram<double>& GetHistogram() const { return m_Histogram; }
    std::wstring HistogramText() const { return m_Histogram.ToString(); }
    const boost::circular_buffer<OptionalValue<double>>& GetWindow() const { return m_Window; }

private:
    boost::circular_buffer<OptionalValue<double>> m_Window;
    Histogram<double> m_Histogram;
};

} // namespace rdmultimedia
