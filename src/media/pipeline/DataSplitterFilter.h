// Cuts each item its splitter accepts into N parts (a long codec frame into playback frames),
// numbering the parts within the item's sequence, and, because one upstream item feeds N
// downstream ticks, ticks its upstream clock once per N ticks of the downstream clock.
// Always owned by a shared pointer (Create).
#pragma once

#include "media/pipeline/FilterInterfaces.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

namespace MultimediaPipeline {

class Clock;

class DataSplitterFilter : public IFilter, public std::enable_shared_from_this<DataSplitterFilter> {
public:
    // `parts` of 0 is taken as 1: an item cannot be cut into no parts.
    static std::shared_ptr<DataSplitterFilter> Create(uint32_t parts);

    void Process(const std::shared_ptr<Data>& item) override;
    void SetOutput(const std::shared_ptr<PipeInputPort>& output) override { m_Output = output; }
    // Resets the upstream clock and starts a new group of ticks.
    void Reset() override;

    void SetClock(const std::shared_ptr<Clock>& upstream) { m_Clock = upstream; }
    const std::shared_ptr<Clock>& GetClock() const { return m_Clock; }
    void SetSplitter(const std::shared_ptr<IDataSplitter>& splitter) { m_Splitter = splitter; }
    // Listens to the downstream clock for as long as this filter lives.
    void ConnectClock(const std::shared_ptr<Clock>& downstream);
    void OnClockTick(uint32_t tickNumber, bool reset);

    uint32_t GetParts() const { return m_Parts; }

private:
    explicit DataSplitterFilter(uint32_t parts);

    std::shared_ptr<Clock> m_Clock;
    std::shared_ptr<IDataSplitter> m_Splitter;
    std::shared_ptr<PipeInputPort> m_Output;
    const uint32_t m_Parts;
    // Downstream ticks within the current group of N; the tick path and Reset may run on
    // different threads.
    std::atomic<uint32_t> m_Phase{0};
    boost::signals2::scoped_connection m_ClockConnection;
};

} // namespace MultimediaPipeline
