// Hands every pushed item to any number of filters, each on a strand of its own, while filters
// come and go. The first filter in map order gets the pushed item itself, every other one a Clone
// made before anything is posted, so no two filters share an item object.
#pragma once

#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/ThreadPool.h"

#include <map>
#include <memory>
#include <string>

namespace MultimediaPipeline {

class PipelineFactory;

class DistributionPipe : public IPipe, public std::enable_shared_from_this<DistributionPipe> {
public:
    static std::shared_ptr<DistributionPipe> Create(const PipelineFactory& factory);
    static std::shared_ptr<DistributionPipe> Create(const std::shared_ptr<ThreadPool>& pool);
    explicit DistributionPipe(const std::shared_ptr<ThreadPool>& pool);

    std::shared_ptr<PipeInputPort> CreateInputPort() override;
    // Filters are attached with AddFilter; this one is ignored.
    void SetOutput(const std::shared_ptr<IFilter>&) override {}
    void SetLogPrefix(const std::wstring& prefix, const std::wstring& label) override;

    // Both post the change to the pipe's strand and return: a filter receives exactly the items
    // pushed after its addition and before its removal.
    virtual void AddFilter(const std::shared_ptr<IFilter>& filter);
    // The same for a filter that joins a stream of talks: when the last sender status that went
    // through the pipe was active, the new filter alone first gets an active status of its own,
    // so that it hears of the talk and of its end. The filters already there get nothing extra.
    void AddFilterToldOfTalk(const std::shared_ptr<IFilter>& filter);
    void RemoveFilter(const std::shared_ptr<IFilter>& filter);

private:
    void Attach(const std::shared_ptr<IFilter>& filter, bool toldOfTalk);
    void Distribute(const DataPtr& item);

    std::shared_ptr<ThreadPool> m_Pool;
    // Ordered by the shared pointers, not by insertion.
    std::map<std::shared_ptr<IFilter>, std::shared_ptr<Strand>, std::owner_less<std::shared_ptr<IFilter>>> m_Filters;
    Strand m_Strand;
    // The last sender status distributed, on the strand; counted even while no filter is there.
    bool m_InTalk = false;
    std::wstring m_LogPrefix;
};

} // namespace MultimediaPipeline
