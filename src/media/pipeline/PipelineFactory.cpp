#include "media/pipeline/PipelineFactory.h"

#include "core/Logging.h"
#include "media/pipeline/AsyncPipe.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/DistributionPipe.h"
#include "media/pipeline/FusionPipe.h"
#include "media/pipeline/ShuttingPipe.h"
#include "media/pipeline/SynchronousPipe.h"
#include "media/pipeline/ThreadPool.h"

#include <boost/format.hpp>

namespace MultimediaPipeline {

PipelineFactory::PipelineFactory(std::shared_ptr<ThreadPool> pool, bool synchronous)
    : m_Pool(std::move(pool)), m_Asynchronous(!synchronous)
{
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"VoIP: using pipeline factory async = %1%") % m_Asynchronous);
}

std::shared_ptr<IPipe> PipelineFactory::CreatePipe() const
{
    if (m_Asynchronous)
        return CreateAsynchronousPipe();
    return CreateSynchronousPipe();
}

std::shared_ptr<AsynchronousPipe> PipelineFactory::CreateAsynchronousPipe() const
{
    return AsynchronousPipe::Create(m_Pool);
}

std::shared_ptr<SynchronousPipe> PipelineFactory::CreateSynchronousPipe() const
{
    return SynchronousPipe::Create();
}

std::shared_ptr<DistributionPipe> PipelineFactory::CreateDistributionPipe() const
{
    return DistributionPipe::Create(*this);
}

std::shared_ptr<FusionPipe> PipelineFactory::CreateFusionPipe() const
{
    return FusionPipe::Create(*this);
}

std::shared_ptr<ShuttingPipe> PipelineFactory::CreateShuttingPipe() const
{
    return ShuttingPipe::Create(*this);
}

std::unique_ptr<PipelineFactory::Strand> PipelineFactory::CreateStrand() const
{
    if (!m_Pool)
        return nullptr;
    return std::make_unique<Strand>(*m_Pool->GetIOService());
}

std::shared_ptr<Clock> PipelineFactory::CreateClock() const
{
    return Clock::Create(*this, CreateStrand(), m_Asynchronous);
}

} // namespace MultimediaPipeline
