#include "ui/remote/RemoteControlWaitingRoom.h"

#include "gui/client/CClient.h"
#include "gui/client/ClientTabTitleGenerator.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CConnectParam.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

namespace rdgui {

RemoteControlWaitingRoom::RemoteControlWaitingRoom(uint32_t sessionId, std::wstring statusText)
    : m_sessionId(sessionId), m_status(std::move(statusText))
{
}

std::shared_ptr<RemoteControlWaitingRoom> RemoteControlWaitingRoom::ForClient(const std::shared_ptr<CClient>& client)
{
    if (!client)
        return nullptr;
    return std::make_shared<RemoteControlWaitingRoom>(client->GetSessionID(), StatusTextFor(client));
}

std::wstring RemoteControlWaitingRoom::StatusTextFor(const std::shared_ptr<CClient>& client)
{
    // The title generator's remote-control name: cleaned, and "-" when there is none.
    std::wstring name = ClientTabTitleGenerator::Generate(ClientTabTitleGenerator::kRemoteControl, client, nullptr);
    if (name.empty() || name == ClientTabTitleGenerator::kNoTitle) {
        const auto& params = client ? client->GetConnectParam() : nullptr;
        name = params ? params->PartnerText : std::wstring();
    } else if (name.size() > kMaxPartnerName) {
        name.resize(kMaxPartnerName);
    }
    boost::wformat text(GetLocalizedWString(L"IDS_CONNECTING_TO"));
    // A translation without the placeholder must not throw.
    text.exceptions(boost::io::no_error_bits);
    return (text % name).str();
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
