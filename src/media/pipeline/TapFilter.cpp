#include "media/pipeline/TapFilter.h"

#include "media/pipeline/PipeInterfaces.h"

namespace MultimediaPipeline {

void TapFilter::Process(const std::shared_ptr<Data>& item)
{
    if (!item)
        return;
    // One copy for all receivers, none of which sees the item that goes on.
    const std::shared_ptr<Data> copy(item->Clone());
    m_Signal(copy);
    if (m_Output)
        m_Output->Push(item);
}

boost::signals2::connection TapFilter::Connect(const Receiver& receiver)
{
    return m_Signal.connect(receiver);
}

boost::signals2::connection TapFilter::ConnectSlot(const DataSignal::slot_type& receiver)
{
    return m_Signal.connect(receiver);
}

} // namespace MultimediaPipeline
