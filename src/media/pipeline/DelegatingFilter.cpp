/*
 * Process sorts items by kind, and only those that are neither a reset nor a sender status reach
 * the processor; without a processor or an output, everything is dropped, resets included.
 */
#include "media/pipeline/DelegatingFilter.h"

#include "media/pipeline/Data.h"
#include "media/pipeline/PipeInterfaces.h"

namespace MultimediaPipeline {

DelegatingFilter::DelegatingFilter(std::shared_ptr<IProcessor> processor) : m_Processor(std::move(processor)) {}

void DelegatingFilter::Process(const std::shared_ptr<Data>& item)
{
    if (!m_Processor || !m_Output || !item)
        return;
    switch (item->GetKind()) {
    case DataKind::Reset:
        // The processor is cleared before the reset travels on, so nothing it held from before can
        // follow the reset downstream.
        Reset();
        m_Output->Push(item);
        return;
    case DataKind::SenderStatus:
        m_Output->Push(item);
        return;
    default:
        if (std::shared_ptr<Data> result = m_Processor->Process(item))
            m_Output->Push(result);
    }
}

void DelegatingFilter::Reset()
{
    if (m_Processor)
        m_Processor->Reset();
}

} // namespace MultimediaPipeline
