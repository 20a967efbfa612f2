#include "media/CAudioVideoQoS.h"

namespace rdmultimedia {

void CAudioVideoQoS::SubscriberChanged(const SessionReference&, const rdhelper::ParticipantIdentifier& participant,
                                       bool subscribed)
{
    std::lock_guard lock(m_lock);
    if (subscribed)
        m_subscribers.insert(participant);
    else
        m_subscribers.erase(participant);
}

void CAudioVideoQoS::VideoStreamHasReceiver()
{
    std::lock_guard lock(m_lock);
    m_videoReceiver = true;
}

void CAudioVideoQoS::Reset()
{
    std::lock_guard lock(m_lock);
    m_subscribers.clear();
    m_videoReceiver = false;
    m_session.reset();
    m_sessionFlag = false;
}

void CAudioVideoQoS::RegisterSession(const SessionReference& session, bool flag)
{
    std::lock_guard lock(m_lock);
    m_session = session;
    m_sessionFlag = flag;
}

std::size_t CAudioVideoQoS::GetSubscriberCount() const
{
    std::lock_guard lock(m_lock);
    return m_subscribers.size();
}

bool CAudioVideoQoS::HasVideoReceiver() const
{
    std::lock_guard lock(m_lock);
    return m_videoReceiver;
}

std::shared_ptr<rdshared::CServerClientBase> CAudioVideoQoS::GetRegisteredSession() const
{
    std::lock_guard lock(m_lock);
    return m_session.lock();
}

} // namespace rdmultimedia
