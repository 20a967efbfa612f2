/*
 * Each item first passes the sender-stop check, then the merge test: accepted items wait in the
 * collection, the rest go straight to the output. Waiting items leave through Fuse or are dropped
 * by Reset.
 */
#include "media/pipeline/DataFusionFilter.h"

#include "media/pipeline/Data.h"
#include "media/pipeline/PipeInterfaces.h"

#include <iterator>

namespace MultimediaPipeline {

DataFusionFilter::DataFusionFilter(std::unique_ptr<IDataMerger> merger, uint32_t count)
    : m_Count(count), m_Merger(std::move(merger))
{
    m_Collection.reserve(count);
}

void DataFusionFilter::Process(const std::shared_ptr<Data>& item)
{
    if (!item)
        return;
    if (item->GetKind() == DataKind::SenderStatus &&
        !static_cast<const ControlDataSenderStatus&>(*item).GetStatus())
        Fuse();
    if (m_Merger && m_Merger->CanMerge(item->GetKind())) {
        m_Collection.push_back(item);
        if (m_Collection.size() >= m_Count)
            Fuse();
        return;
    }
    Send(item);
}

void DataFusionFilter::Fuse()
{
    if (m_Collection.empty() || !m_Merger)
        return;
    auto fused = std::make_shared<FusionData>();
    fused->SetTimestamp(m_Collection.front()->GetTimestamp());
    // Moved, not copied; the collection keeps its capacity for the next group.
    fused->MutableItems().assign(std::make_move_iterator(m_Collection.begin()),
                                 std::make_move_iterator(m_Collection.end()));
    // The moved-from pointers are empty but still counted by size(), so without this the next
    // group would start out full of null entries.
    m_Collection.clear();
    // The merger is told the full count even for a partial group: with a count of 3 and two items
    // waiting, it gets two items and 3.
    if (std::shared_ptr<Data> merged = m_Merger->Merge(fused, int(m_Count)))
        Send(merged);
}

void DataFusionFilter::Send(const std::shared_ptr<Data>& item)
{
    if (m_Output)
        m_Output->Push(item);
}

} // namespace MultimediaPipeline
