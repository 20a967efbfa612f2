// The audio and video channels of one session: which channels this side has enabled and which the
// partner permits (the active ones are both), one entry per partner participant that carries that
// partner's video decoder once one is made, and the session's audio/video quality of service.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdmultimedia {

class CAudioVideoQoS;
class VideoFrameSink;

// One partner's channels: that partner's video decoder once one is made.
struct MultiMediaChannelEntry {
    std::shared_ptr<VideoFrameSink> videoDecoder;
};

class MultiMediaChannels {
public:
    static constexpr uint32_t kVideoChannel = 2;
    // The partner names the participants: the entries it can make are bounded.
    static constexpr std::size_t kMaxEntries = 256;

    MultiMediaChannels();
    ~MultiMediaChannels();
    MultiMediaChannels(const MultiMediaChannels&) = delete;
    MultiMediaChannels& operator=(const MultiMediaChannels&) = delete;

    // Empty (and a limited line) when the participant is new and kMaxEntries are held.
    std::shared_ptr<MultiMediaChannelEntry> GetOrCreateEntry(const rdhelper::ParticipantIdentifier& participant);
    // Empty when the participant has none.
    std::shared_ptr<MultiMediaChannelEntry> FindEntry(const rdhelper::ParticipantIdentifier& participant) const;
    void RemoveEntry(const rdhelper::ParticipantIdentifier& participant);
    void RemoveAllEntries();
    std::size_t GetEntryCount() const;

    uint32_t GetEnabledChannels() const { return m_enabled.load(); }
    // Returns the mask it replaced.
    uint32_t SetEnabledChannels(uint32_t channels) { return m_enabled.exchange(channels); }
    uint32_t GetPermittedChannels() const { return m_permitted.load(); }
    void SetPermittedChannels(uint32_t channels) { m_permitted.store(channels); }
    uint32_t GetActiveChannels() const { return m_enabled.load() & m_permitted.load(); }

    const std::shared_ptr<CAudioVideoQoS>& GetQoS() const { return m_qos; }

private:
    mutable std::mutex m_lock;
    std::map<rdhelper::ParticipantIdentifier, std::shared_ptr<MultiMediaChannelEntry>> m_entries;
    std::atomic<uint32_t> m_enabled{0};
    std::atomic<uint32_t> m_permitted{0};
    const std::shared_ptr<CAudioVideoQoS> m_qos;
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
};

} // namespace rdmultimedia
