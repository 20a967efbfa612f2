// A histogram of the last N values entered: older values leave it as new ones come.
#pragma once

#include "media/stats/Histogram.h"

#include <cstddef>
#include <deque>

namespace rdmultimedia {

class SlidingWindowHistogram : public Histogram<int> {
public:
    void SetWindow(std::size_t window)
    {
        m_window = window;
        Trim();
    }
    std::size_t GetWindow() const { return m_window; }

    void Enter(int value)
    {
        m_values.push_back(value);
        Add(value);
        Trim();
    }

private:
    void Trim()
    {
        while (m_values.size() > m_window) {
            Remove(m_values.front());
            m_values.pop_front();
        }
    }

    std::size_t m_window = 0;
    std::deque<int> m_values;
};

} // namespace rdmultimedia
