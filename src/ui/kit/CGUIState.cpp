#include "ui/kit/CGUIState.h"

#include "core/Logging.h"
#include "ipc/CIOService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace rdgui {

bool CGUIState::GetStateValue(int32_t stateId, int32_t& value) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_states.find(stateId);
    if (found == m_states.end()) {
        value = 0;
        return false;
    }
    value = found->second.value;
    return found->second.active;
}

void CGUIState::SetState(int32_t stateId, int32_t value, bool active)
{
    {
        std::lock_guard lock(m_lock);
        m_states[stateId] = {value, active};
    }
    PostUpdate();
}

void CGUIState::PostUpdate()
{
    // Called from change callbacks that may outlive the object's owners: a throw here would end
    // the IPC or settings thread that called.
    const std::shared_ptr<CGUIState> self = weak_from_this().lock();
    if (!self) {
        RD_LOG(rdhelper::LogLevel::Error, L"CGUIState::PostUpdate: the state object is gone, no update");
        return;
    }
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    if (!service)
        return;
    boost::asio::post(*service, [self] { self->Update(); });
}

} // namespace rdgui
