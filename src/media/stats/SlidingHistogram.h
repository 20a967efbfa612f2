// A histogram over the last N values only: a first-in-first-out window whose entries and
// evictions are announced to slots, one of them the histogram, so that the histogram counts each
// value of the window exactly once. The jitter estimator, the jitter buffer, the period
// measurements and the quality-of-service texts keep their windows of delays and periods in one.
#pragma once

#include "media/stats/Histogram.h"
#include "media/stats/OptionalValue.h"

#include <boost/circular_buffer.hpp>

#include <functional>
#include <vector>

namespace rdmultimedia {

template <class T>
class SlidingWindow {
public:
    using Value = OptionalValue<T>;
    using Slot = std::function<void(const Value&)>;

    // The histogram that counts this window: told first, directly, as every value passes by.
    void CountIn(Histogram<T>* histogram) { m_counted = histogram; }
    void ConnectAdded(Slot slot) { m_added.push_back(std::move(slot)); }
    void ConnectRemoved(Slot slot) { m_removed.push_back(std::move(slot)); }

    // Announces and drops the oldest values beyond n; a negative n counts as 0.
    void SetCapacity(int n)
    {
        const size_t capacity = n > 0 ? size_t(n) : 0;
        while (m_values.size() > capacity) {
            AnnounceRemoved(m_values.front());
            m_values.pop_front();
        }
        m_capacity = int(capacity);
        m_values.set_capacity(capacity);
    }
    int GetCapacity() const { return m_capacity; }
    size_t GetSize() const { return m_values.size(); }
    const boost::circular_buffer<Value>& GetValues() const { return m_values; }

    // A window of capacity 0 keeps nothing: the value enters and leaves at once.
    void Push(const Value& value)
    {
        if (m_capacity == 0) {
            AnnounceAdded(value);
            AnnounceRemoved(value);
            return;
        }
        if (m_values.full()) {
            AnnounceRemoved(m_values.front());
            m_values.pop_front();
        }
        AnnounceAdded(value);
        m_values.push_back(value);
    }

    void ReplaceNewest(const Value& value)
    {
        if (m_values.empty())
            return;
        AnnounceRemoved(m_values.back());
        m_values.back() = value;
        AnnounceAdded(value);
    }

    template <class F>
    void Transform(F&& f, bool announceNew, bool announceOld)
    {
        for (Value& value : m_values) {
            if (announceOld)
                AnnounceRemoved(value);
            value = f(value);
            if (announceNew)
                AnnounceAdded(value);
        }
    }

    // Capacity and values, not the histogram and slots.
    void CopyValuesFrom(const SlidingWindow& other)
    {
        m_capacity = other.m_capacity;
        m_values = other.m_values;
    }
    // Forgets the values without announcing them.
    void ClearSilently() { m_values.clear(); }

private:
    void AnnounceAdded(const Value& value)
    {
        if (m_counted)
            m_counted->AddSample(value);
        for (const Slot& slot : m_added)
            slot(value);
    }
    void AnnounceRemoved(const Value& value)
    {
        if (m_counted)
            m_counted->RemoveSample(value);
        for (const Slot& slot : m_removed)
            slot(value);
    }

    Histogram<T>* m_counted = nullptr;
    std::vector<Slot> m_added;
    std::vector<Slot> m_removed;
    int m_capacity = 0;
    boost::circular_buffer<Value> m_values;
};

template <class T>
class SlidingHistogram {
public:
    using Value = OptionalValue<T>;

    SlidingHistogram() { Connect(); }
    // A copy connects its own window to its own histogram.
    SlidingHistogram(const SlidingHistogram& other) : m_configured(other.m_configured), m_histogram(other.m_histogram)
    {
        m_window.CopyValuesFrom(other.m_window);
        Connect();
    }
    SlidingHistogram& operator=(const SlidingHistogram& other)
    {
        m_configured = other.m_configured;
        m_histogram = other.m_histogram;
        m_window.CopyValuesFrom(other.m_window);
        return *this;
    }

    void SetCapacity(int n)
    {
        m_window.SetCapacity(n);
        m_configured = true;
    }
    bool IsConfigured() const { return m_configured; }
    void Push(const Value& value) { m_window.Push(value); }
    void ReplaceNewest(const Value& value) { m_window.ReplaceNewest(value); }

    Histogram<T>& GetHistogram() { return m_histogram; }
    const Histogram<T>& GetHistogram() const { return m_histogram; }
    const SlidingWindow<T>& GetWindow() const { return m_window; }

    // The histogram is emptied (width, unit and bounds stay) rather than only reset, so that no
    // value is counted twice once the window fills again.
    void Clear()
    {
        m_histogram.Clear();
        m_window.ClearSilently();
    }

    void Shift(T delta)
        requires std::is_integral_v<T>
    {
        m_histogram.Clear();
        m_window.Transform(
            [delta](const Value& value) {
                if (!value.defined)
                    return value;
                // Wraps like the 32-bit stamps it shifts rather than overflowing.
                return Value(T(uint32_t(value.value) + uint32_t(delta)));
            },
            true, false);
    }

private:
    void Connect() { m_window.CountIn(&m_histogram); }

    bool m_configured = false;
    Histogram<T> m_histogram;
    SlidingWindow<T> m_window;
};

} // namespace rdmultimedia
