/*
 * Process lets Inspect look at the item before pushing it on, so an override acts ahead of
 * everything downstream, and status is tracked even without an output.
 */
#include "media/pipeline/ForwardingFilter.h"

#include "media/pipeline/Data.h"
#include "media/pipeline/PipeInterfaces.h"

namespace MultimediaPipeline {

void ForwardingFilter::Process(const std::shared_ptr<Data>& item)
{
    Inspect(item);
    if (m_Output)
        m_Output->Push(item);
}

void ForwardingFilter::Inspect(const std::shared_ptr<Data>& item)
{
    if (item && item->GetKind() == DataKind::SenderStatus)
        m_SenderActive = static_cast<const ControlDataSenderStatus&>(*item).GetStatus();
}

} // namespace MultimediaPipeline
