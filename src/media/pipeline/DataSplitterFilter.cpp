/*
 * Two paths meet here: items flow downstream through Process, while ticks flow upstream from the
 * connected clock through OnClockTick. Both use the same part count, so one upstream tick stands
 * for one item's worth of parts. The output, splitter and upstream clock are optional, and each
 * path checks for what it needs before using it.
 */
#include "media/pipeline/DataSplitterFilter.h"

#include "core/Logging.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/Data.h"
#include "media/pipeline/PipeInterfaces.h"

#include <boost/format.hpp>

namespace MultimediaPipeline {

std::shared_ptr<DataSplitterFilter> DataSplitterFilter::Create(uint32_t parts)
{
    if (parts == 0)
        RD_LOG(rdhelper::LogLevel::Error, std::wstring(L"VoIP: DataSplitterFilter: 0 parts asked for, 1 used"));
    return std::shared_ptr<DataSplitterFilter>(new DataSplitterFilter(parts == 0 ? 1 : parts));
}

DataSplitterFilter::DataSplitterFilter(uint32_t parts) : m_Parts(parts) {}

void DataSplitterFilter::Process(const std::shared_ptr<Data>& item)
{
    if (!item || !m_Output)
        return;
    if (!m_Splitter || !m_Splitter->CanSplit(item->GetKind())) {
        m_Output->Push(item);
        return;
    }
    FusionData::ItemList parts;
    if (!m_Splitter->SplitInto(item, int(m_Parts), parts))
        return;
    // Unsigned arithmetic: a sequence number near the top wraps instead of overflowing.
    const uint32_t first = uint32_t(item->GetSequenceNumber()) * m_Parts;
    const int32_t state = item->GetFrameState();
    const int64_t timestamp = item->GetTimestamp();
    const PipeInputPort& output = *m_Output;
    // With 3 parts, item 5 yields 15, 16 and 17, and item 6 goes on at 18. A null part uses up no
    // number.
    uint32_t index = first;
    for (const std::shared_ptr<Data>& part : parts) {
        if (!part)
            continue;
        Data& header = *part;
        header.SetSequenceNumber(int32_t(index++));
        header.SetFrameState(state);
        header.SetTimestamp(timestamp);
        output.Push(part);
    }
}

void DataSplitterFilter::ConnectClock(const std::shared_ptr<Clock>& downstream)
{
    // Throws bad_weak_ptr before subscribing when no shared pointer owns the filter.
    const std::shared_ptr<DataSplitterFilter> self = shared_from_this();
    Clock::Receiver receiver([this](uint32_t number, bool reset) { OnClockTick(number, reset); });
    // The lambda holds only a raw this; tracking the weak pointer keeps the filter alive during a
    // call and ends the connection once it is gone.
    m_ClockConnection = downstream->Connect(receiver.track_foreign(std::weak_ptr<DataSplitterFilter>(self)));
}

void DataSplitterFilter::OnClockTick(uint32_t, bool reset)
{
    if (!m_Clock)
        return;
    // A reset counts as the first tick of a group. With 3 parts the phase becomes 1, the next two
    // ticks take it to 2 and back to 0, and the third ticks upstream again. With 1 part it wraps
    // at once, so every tick passes.
    if (reset) {
        m_Clock->Reset();
        m_Phase = 1;
        m_Clock->Tick(1);
    } else if (m_Phase++ == 0) {
        m_Clock->Tick(1);
    }
    if (m_Phase >= m_Parts)
        m_Phase = 0;
}

void DataSplitterFilter::Reset()
{
    if (!m_Clock)
        return;
    m_Clock->Reset();
    m_Phase = 0;
}

} // namespace MultimediaPipeline
