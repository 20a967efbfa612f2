#include "remotesupport/CSendFileModule_Base.h"

#include "ipc/CIOService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace rdremotesupport {

CSendFileModule_Base::CSendFileModule_Base(uint32_t supportedLow, uint32_t supportedHigh,
                                           std::weak_ptr<RSModuleManager_Base> manager)
    : RSModule(RSModuleType::SendFile, supportedLow, supportedHigh, std::move(manager))
{
}

void CSendFileModule_Base::SetUIReceiver(std::weak_ptr<ISendFileModuleUIReceiver> receiver)
{
    const std::lock_guard<std::mutex> lock(m_receiverLock);
    m_receiver = std::move(receiver);
}

std::shared_ptr<ISendFileModuleUIReceiver> CSendFileModule_Base::GetUIReceiver() const
{
    const std::lock_guard<std::mutex> lock(m_receiverLock);
    return m_receiver.lock();
}

void CSendFileModule_Base::SetExecutor(Executor executor)
{
    m_executor = std::move(executor);
}

void CSendFileModule_Base::Abort()
{
    auto self = std::static_pointer_cast<CSendFileModule_Base>(shared_from_this());
    std::function<void()> work = [self] { self->AbortInternal(); };
    if (m_executor) {
        m_executor(std::move(work));
        return;
    }
    if (boost::asio::io_context* io = rdhelper::CIOService::GetIOService())
        boost::asio::post(*io, std::move(work));
}

} // namespace rdremotesupport
