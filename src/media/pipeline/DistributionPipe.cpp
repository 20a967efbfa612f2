/*
 * Every change and every item is posted to the pipe's own strand, which alone touches the filter
 * map and the talk flag, so neither needs a lock. From there each filter's work is posted to that
 * filter's strand: a slow filter delays its own items, not the order of the others. Callers return
 * before their request has run. The pipe must be owned by a shared pointer, since its posted work
 * keeps it alive that way.
 */
#include "media/pipeline/DistributionPipe.h"

#include "core/Logging.h"
#include "media/pipeline/Data.h"
#include "media/pipeline/PipelineFactory.h"

#include <boost/format.hpp>

namespace MultimediaPipeline {

std::shared_ptr<DistributionPipe> DistributionPipe::Create(const PipelineFactory& factory)
{
    return Create(factory.GetThreadPool());
}

std::shared_ptr<DistributionPipe> DistributionPipe::Create(const std::shared_ptr<ThreadPool>& pool)
{
    return std::make_shared<DistributionPipe>(pool);
}

DistributionPipe::DistributionPipe(const std::shared_ptr<ThreadPool>& pool)
    : m_Pool(RequirePool(pool)), m_Strand(*pool->GetIOService())
{
    SetLogPrefix(std::wstring(), std::wstring());
}

void DistributionPipe::SetLogPrefix(const std::wstring& prefix, const std::wstring&)
{
    m_LogPrefix = (boost::wformat(L"%sDistribution pipe: ") % prefix).str();
}

std::shared_ptr<PipeInputPort> DistributionPipe::CreateInputPort()
{
    // The port holds the pipe, so the pipe lives at least as long as its input ports; it keeps no
    // pointer back to them, which would form a cycle.
    return std::make_shared<PipeInputPort>([pipe = shared_from_this()](const DataPtr& item) {
        pipe->m_Strand.post([pipe, item] { pipe->Distribute(item); });
    });
}

void DistributionPipe::AddFilter(const std::shared_ptr<IFilter>& filter)
{
    m_Strand.post([pipe = shared_from_this(), filter] { pipe->Attach(filter, false); });
}

void DistributionPipe::AddFilterToldOfTalk(const std::shared_ptr<IFilter>& filter)
{
    m_Strand.post([pipe = shared_from_this(), filter] { pipe->Attach(filter, true); });
}

void DistributionPipe::Attach(const std::shared_ptr<IFilter>& filter, bool toldOfTalk)
{
    // A filter attached twice keeps its one strand, so it still gets its items in order.
    const bool added = m_Filters.emplace(filter, nullptr).second;
    // The strand is made only for a new entry. Replacing the one of a filter already there could
    // let its queued items run alongside later ones.
    if (added)
        m_Filters[filter] = std::make_shared<Strand>(*m_Pool->GetIOService());
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"%1%Filter %2% added") % m_LogPrefix % static_cast<const void*>(filter.get()));
    // Posted before any later item reaches the filter's strand.
    if (added && toldOfTalk && m_InTalk)
        m_Filters[filter]->post([filter] { filter->Process(std::make_shared<ControlDataSenderStatus>(true)); });
}

void DistributionPipe::RemoveFilter(const std::shared_ptr<IFilter>& filter)
{
    m_Strand.post([pipe = shared_from_this(), filter] {
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"%1%Filter %2% removed") % pipe->m_LogPrefix % static_cast<const void*>(filter.get()));
        // Work already posted holds its own pointer to the filter, so the filter may still process
        // earlier items after this. An unknown filter erases nothing.
        pipe->m_Filters.erase(filter);
    });
}

void DistributionPipe::Distribute(const DataPtr& item)
{
    if (!item)
        return;
    // The kind alone is not trusted to name the class.
    if (item->GetKind() == DataKind::SenderStatus)
        if (const auto* status = dynamic_cast<const ControlDataSenderStatus*>(item.get()))
            m_InTalk = status->GetStatus();
    if (m_Filters.empty())
        return;
    // Clones first, all on this strand, so no filter ever sees the object another one has.
    auto first = m_Filters.begin();
    // With three filters this makes two clones, and the pushed item goes to the first filter last:
    // once that filter runs it may change the item, so it must not be cloned after that.
    for (auto next = std::next(first); next != m_Filters.end(); ++next) {
        DataPtr clone(item->Clone());
        next->second->post([filter = next->first, clone = std::move(clone)] { filter->Process(clone); });
    }
    first->second->post([filter = first->first, item] { filter->Process(item); });
}

} // namespace MultimediaPipeline
