// The audio/video quality of service of one session's multimedia channels: which participants
// receive this side's camera stream, whether the video stream has a receiver at all, and the
// sessions registered with it. The encoder side reads it to choose its rates.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

namespace rdshared {
class CServerClientBase;
}

namespace rdmultimedia {

class CAudioVideoQoS {
public:
    using SessionReference = std::weak_ptr<rdshared::CServerClientBase>;

    void SubscriberChanged(const SessionReference& session, const rdhelper::ParticipantIdentifier& participant,
                           bool subscribed);
    void VideoStreamHasReceiver();
    // Forgets the subscribers, the receiver notice and the registered session.
    void Reset();
    void RegisterSession(const SessionReference& session, bool flag);

    std::size_t GetSubscriberCount() const;
    bool HasVideoReceiver() const;
    // The registered session, empty when none is (or it has gone).
    std::shared_ptr<rdshared::CServerClientBase> GetRegisteredSession() const;

private:
    mutable std::mutex m_lock;
    std::set<rdhelper::ParticipantIdentifier> m_subscribers;
    bool m_videoReceiver = false;
    SessionReference m_session;
    bool m_sessionFlag = false;
};

} // namespace rdmultimedia
