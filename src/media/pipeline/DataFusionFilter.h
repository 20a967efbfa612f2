// Collects the items its merger accepts and merges every N of them into one item (the first
// voice version joins N mono frames before the encoder). When the sender stops, the partial
// group is merged and sent before the status item; other items pass unchanged.
#pragma once

#include "media/pipeline/FilterInterfaces.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace MultimediaPipeline {

class DataFusionFilter : public IFilter {
public:
    // Takes the merger over.
    DataFusionFilter(std::unique_ptr<IDataMerger> merger, uint32_t count);

    void Process(const std::shared_ptr<Data>& item) override;
    void SetOutput(const std::shared_ptr<PipeInputPort>& output) override { m_Output = output; }
    // Forgets the collected items without producing anything.
    void Reset() override { m_Collection.clear(); }

    // Merges what was collected (a group of N, or fewer when the sender stopped) and sends it.
    void Fuse();

private:
    void Send(const std::shared_ptr<Data>& item);

    const uint32_t m_Count;
    std::shared_ptr<PipeInputPort> m_Output;
    const std::unique_ptr<IDataMerger> m_Merger;
    std::vector<std::shared_ptr<Data>> m_Collection;
};

} // namespace MultimediaPipeline
