// An asynchronous pipe with a gate: shut, it drops every item; open, it passes them on; and when
// it switches while the sender behind it is active it tells the output with a sender-status item.
// It starts shut with the sender inactive. All its work, the output filter's too, runs on its
// strand, in the order pushes and SetShut calls posted it.
#pragma once

#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/ThreadPool.h"

#include <memory>

namespace MultimediaPipeline {

class PipelineFactory;

class ShuttingPipe final : public IPipe, public std::enable_shared_from_this<ShuttingPipe> {
public:
    static std::shared_ptr<ShuttingPipe> Create(const PipelineFactory& factory);
    static std::shared_ptr<ShuttingPipe> Create(const std::shared_ptr<ThreadPool>& pool);
    explicit ShuttingPipe(const std::shared_ptr<ThreadPool>& pool);

    std::shared_ptr<PipeInputPort> CreateInputPort() override;
    void SetOutput(const std::shared_ptr<IFilter>& filter) override { m_Output = filter; }

    // From any thread; takes effect on the strand.
    void SetShut(bool shut);

private:
    void Handle(const DataPtr& item);
    void ApplyShut(bool shut);

    std::shared_ptr<IFilter> m_Output;
    std::shared_ptr<Strand> m_Strand;
    std::shared_ptr<ThreadPool> m_Pool;
    bool m_Shut = true;
    bool m_SenderActive = false;
};

} // namespace MultimediaPipeline
