#include "media/CRemoteAudioSender.h"

#include "core/BCommand.h"
#include "core/Logging.h"

#include <utility>
#include <vector>

namespace rdmultimedia {

CRemoteAudioSender::CRemoteAudioSender(std::weak_ptr<rdshared::CServerClientBase> session)
    : m_session(std::move(session))
{
}

void CRemoteAudioSender::Start()
{
    {
        std::lock_guard lock(m_lock);
        m_started = true;
    }
    RD_LOG(rdhelper::LogLevel::Info, L"RA: RemoteAudioSender get started");
}

void CRemoteAudioSender::Stop()
{
    {
        std::lock_guard lock(m_lock);
        m_started = false;
    }
    RD_LOG(rdhelper::LogLevel::Info, L"RA: RemoteAudioSender get stopped");
}

bool CRemoteAudioSender::IsStarted() const
{
    std::lock_guard lock(m_lock);
    return m_started;
}

void CRemoteAudioSender::SetRate(uint32_t rate)
{
    std::lock_guard lock(m_lock);
    m_rate = rate;
}

uint32_t CRemoteAudioSender::GetRate() const
{
    std::lock_guard lock(m_lock);
    return m_rate;
}

CRemoteAudioSender::ListenerHandle CRemoteAudioSender::AddListener(Listener listener)
{
    std::lock_guard lock(m_lock);
    const ListenerHandle handle = m_nextHandle++;
    m_listeners.emplace(handle, std::make_shared<const Listener>(std::move(listener)));
    return handle;
}

void CRemoteAudioSender::RemoveListener(ListenerHandle handle)
{
    std::lock_guard lock(m_lock);
    m_listeners.erase(handle);
}

void CRemoteAudioSender::Deliver(const rdhelper::BCommand& command) const
{
    std::vector<std::shared_ptr<const Listener>> listeners;
    {
        std::lock_guard lock(m_lock);
        for (const auto& [handle, listener] : m_listeners)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        if (*listener)
            (*listener)(command);
}

} // namespace rdmultimedia
