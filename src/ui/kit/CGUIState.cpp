#include "ui/kit/CGUIState.h"

#include "core/Logging.h"
#include "ipc/CIOService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace rdgui {

CGUIState::StateValue CGUIState::GetValue(int32_t stateId) const
{
    std::lock_guard lock(m_valueLock);
    const auto found = m_values.find(stateId);
    return found != m_values.end() ? found->second : StateValue{};
}

void CGUIState::SetValue(int32_t stateId, int32_t value, bool active)
{
    {
        std::lock_guard lock(m_valueLock);
        m_values[stateId] = {value, active};
    }
    Notify();
}

void CGUIState::Notify()
{
    const std::shared_ptr<CGUIState> self = weak_from_this().lock();
    if (!self) {
        RD_LOG(rdhelper::LogLevel::Error, L"CGUIState::Notify: the state object is gone, no update");
        return;
    }
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    if (!service)
        return;
    boost::asio::post(*service, [self] { self->Update(); });
}

} // namespace rdgui
