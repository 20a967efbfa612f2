// The pipe that runs its output filter on the pushing thread, before Push returns: no queue, no
// copy, no lock; an exception of the filter reaches the pusher.
#pragma once

#include "media/pipeline/PipeInterfaces.h"

namespace MultimediaPipeline {

class SynchronousPipe final : public IPipe, public std::enable_shared_from_this<SynchronousPipe> {
public:
    static std::shared_ptr<SynchronousPipe> Create();

    SynchronousPipe() = default;

    std::shared_ptr<PipeInputPort> CreateInputPort() override;
    void SetOutput(const std::shared_ptr<IFilter>& filter) override { m_Output = filter; }

private:
    void Deliver(const DataPtr& item) const;

    std::shared_ptr<IFilter> m_Output;
};

} // namespace MultimediaPipeline
