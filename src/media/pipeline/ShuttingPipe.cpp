#include "media/pipeline/ShuttingPipe.h"

#include "core/Logging.h"
#include "media/pipeline/PipelineFactory.h"

#include <boost/format.hpp>

namespace MultimediaPipeline {

std::shared_ptr<ShuttingPipe> ShuttingPipe::Create(const PipelineFactory& factory)
{
    return Create(factory.GetThreadPool());
}

std::shared_ptr<ShuttingPipe> ShuttingPipe::Create(const std::shared_ptr<ThreadPool>& pool)
{
    return std::make_shared<ShuttingPipe>(pool);
}

ShuttingPipe::ShuttingPipe(const std::shared_ptr<ThreadPool>& pool)
    : m_Strand(std::make_shared<Strand>(*RequirePool(pool)->GetIOService())), m_Pool(pool)
{
}

std::shared_ptr<PipeInputPort> ShuttingPipe::CreateInputPort()
{
    return std::make_shared<PipeInputPort>([pipe = shared_from_this()](const DataPtr& item) {
        pipe->m_Strand->post([pipe, item] { pipe->Handle(item); });
    });
}

void ShuttingPipe::SetShut(bool shut)
{
    m_Strand->post([pipe = shared_from_this(), shut] { pipe->ApplyShut(shut); });
}

void ShuttingPipe::Handle(const DataPtr& item)
{
    if (!item)
        return;
    // The kind alone is not trusted to name the class.
    const auto* status = item->GetKind() == DataKind::SenderStatus
                             ? dynamic_cast<const ControlDataSenderStatus*>(item.get())
                             : nullptr;
    if (status) {
        m_SenderActive = status->GetStatus();
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"VoIP: Shutting Pipe change sender status to %1% while is shut = %2%") %
                   int(m_SenderActive) % int(m_Shut));
    }
    if (m_Shut || !m_Output)
        return;
    m_Output->Process(item);
}

void ShuttingPipe::ApplyShut(bool shut)
{
    m_Shut = shut;
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"VoIP: ShuttingPipe set to %1%") % int(shut));
    if (!m_SenderActive || !m_Output)
        return;
    m_Output->Process(std::make_shared<ControlDataSenderStatus>(!shut));
}

} // namespace MultimediaPipeline
