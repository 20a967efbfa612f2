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

bool CAudioVideoQoS::ReceivedMediaState(const SessionReference&, const rdhelper::ParticipantIdentifier& sender,
                                        std::optional<bool>, const MediaQuality& quality)
{
    std::lock_guard lock(m_lock);
    const auto found = m_quality.find(sender);
    if (found == m_quality.end()) {
        if (m_quality.size() >= kMaxQualityReports)
            return false;
        m_quality.emplace(sender, quality);
        return quality.video.has_value();
    }
    const bool changed = found->second.video != quality.video;
    found->second = quality;
    return changed;
}

void CAudioVideoQoS::ResetQualityState()
{
    std::lock_guard lock(m_lock);
    m_quality.clear();
}

std::size_t CAudioVideoQoS::GetQualityReportCount() const
{
    std::lock_guard lock(m_lock);
    return m_quality.size();
}

} // namespace rdmultimedia
