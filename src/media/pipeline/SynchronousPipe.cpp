#include "media/pipeline/SynchronousPipe.h"

namespace MultimediaPipeline {

std::shared_ptr<SynchronousPipe> SynchronousPipe::Create()
{
    return std::shared_ptr<SynchronousPipe>(new SynchronousPipe);
}

std::shared_ptr<PipeInputPort> SynchronousPipe::CreateInputPort()
{
    // shared_from_this throws std::bad_weak_ptr for a pipe no shared pointer owns.
    return std::make_shared<PipeInputPort>(
        [pipe = shared_from_this()](const DataPtr& item) { pipe->Deliver(item); });
}

void SynchronousPipe::Deliver(const DataPtr& item) const
{
    // An item that arrives before the graph is wired has nowhere to go.
    if (m_Output)
        m_Output->Process(item);
}

} // namespace MultimediaPipeline
