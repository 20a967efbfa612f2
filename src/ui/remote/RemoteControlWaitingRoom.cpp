#include "ui/remote/RemoteControlWaitingRoom.h"

#include "ui/kit/CMainThreadCall.h"

namespace rdgui {

RemoteControlWaitingRoom::RemoteControlWaitingRoom(uint32_t sessionId, std::wstring statusText)
    : m_sessionId(sessionId), m_status(std::move(statusText))
{
}

std::wstring RemoteControlWaitingRoom::StatusText() const
{
    return m_status;
}

std::wstring RemoteControlWaitingRoom::ProgressText() const
{
    std::lock_guard lock(m_lock);
    return m_progress;
}

void RemoteControlWaitingRoom::SetChanged(Changed changed)
{
    std::lock_guard lock(m_lock);
    m_changed = std::move(changed);
}

bool RemoteControlWaitingRoom::OnProgressText(uint32_t sessionId, const std::wstring& text)
{
    if (sessionId != m_sessionId)
        return false;
    // The text comes from the network side: cut to what a line of the room can show, and only the
    // newest waits for the main thread, however fast they come.
    {
        std::lock_guard lock(m_lock);
        m_pending = text.substr(0, kMaxProgressText);
        if (m_posted)
            return true;
        m_posted = true;
    }
    CMainThreadCall::RunOrPost([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self)
            return;
        Changed changed;
        {
            std::lock_guard lock(self->m_lock);
            self->m_progress = std::move(self->m_pending);
            self->m_pending.clear();
            self->m_posted = false;
            changed = self->m_changed;
        }
        if (changed)
            changed();
    });
    return true;
}

} // namespace rdgui
