// The audio/video quality of service of one session's multimedia channels: which participants
// receive this side's camera stream, whether the video stream has a receiver at all, and the
// sessions registered with it. The encoder side reads it to choose its rates.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace rdshared {
class CServerClientBase;
}

namespace rdmultimedia {

class CAudioVideoQoS {
public:
    using SessionReference = std::weak_ptr<rdshared::CServerClientBase>;

    // A partner's media-quality report (its type-50 values, each when present).
    struct MediaQuality {
        std::optional<bool> video;
        std::optional<uint32_t> third, fourth, fifth, sixth;
        std::optional<bool> optimise;
        bool operator==(const MediaQuality&) const = default;
    };

    // Partners whose last report is kept; reports of further partners count as unchanged.
    static constexpr std::size_t kMaxQualityReports = 256;

    // Takes a partner's report; true when its video situation changed since its last one.
    bool ReceivedMediaState(const SessionReference& session, const rdhelper::ParticipantIdentifier& sender,
                            std::optional<bool> audioActive, const MediaQuality& quality);
    // Forgets the partners' reports.
    void ResetQualityState();
    std::size_t GetQualityReportCount() const;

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
    // The partners that reported, bounded by the session's participants (entries go with reset).
    std::map<rdhelper::ParticipantIdentifier, MediaQuality> m_quality;
};

} // namespace rdmultimedia
