// The audio and video channels of one session: the channels this side has requested and the ones
// allowed (the active ones are both), one slot per partner participant that holds that partner's
// video receive channel once its codec parameters came, and the session's quality of service.
// The session owns it; the camera reads the active channels when it picks its receivers.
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

namespace rdshared {
class CServerClientBase;
}

namespace rdmultimedia {

class CAudioVideoQoS;
class CVideoChannel;

// One partner participant's place for its video receive channel. The session's command threads
// fill and empty it while a packet may be decoding: the channel pointer has its own lock.
class VideoChannelSlot {
public:
    std::shared_ptr<CVideoChannel> GetChannel() const;
    void SetChannel(std::shared_ptr<CVideoChannel> channel);
    // The channel goes when its last holder (a decode under way) lets go.
    void Reset() { SetChannel(nullptr); }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<CVideoChannel> m_channel;
};

class MultiMediaChannels {
public:
    using SessionReference = std::weak_ptr<rdshared::CServerClientBase>;

    static constexpr uint32_t kVideoChannel = 2;
    static constexpr uint32_t kInitialAllowed = 3;
    // The partner names the participants: the slots it can make are bounded.
    static constexpr std::size_t kMaxSlots = 256;
    // And so are the decoders it can make us run.
    static constexpr std::size_t kMaxVideoChannels = 16;

    MultiMediaChannels();
    ~MultiMediaChannels();
    MultiMediaChannels(const MultiMediaChannels&) = delete;
    MultiMediaChannels& operator=(const MultiMediaChannels&) = delete;

    uint32_t GetRequestedChannels() const { return m_requested.load(); }
    // A video bit that rises resets the receivers of the camera stream and enables the session's.
    void SetRequestedChannels(uint32_t channels, const SessionReference& session);
    uint32_t GetAllowedChannels() const { return m_allowed.load(); }
    void SetAllowedChannels(uint32_t channels) { m_allowed.store(channels); }
    uint32_t GetActiveChannels() const { return m_requested.load() & m_allowed.load(); }

    const std::shared_ptr<CAudioVideoQoS>& GetQoS() const { return m_qos; }
    void ResetQoSReceivers();

    // Made when the participant has none; empty (and a limited line) only when kMaxSlots are held.
    std::shared_ptr<VideoChannelSlot> GetVideoChannelSlot(const rdhelper::ParticipantIdentifier& participant);
    // Empty when the participant has none.
    std::shared_ptr<VideoChannelSlot> FindVideoChannelSlot(const rdhelper::ParticipantIdentifier& participant) const;
    void Remove(const rdhelper::ParticipantIdentifier& participant);
    void RemoveAll();
    // Flags with the video bit empty the participant's channel.
    void ResetChannel(const rdhelper::ParticipantIdentifier& participant, uint32_t flags);
    std::size_t GetSlotCount() const;
    // Slots that hold a channel.
    std::size_t GetVideoChannelCount() const;

private:
    mutable std::mutex m_lock;
    std::map<rdhelper::ParticipantIdentifier, std::shared_ptr<VideoChannelSlot>> m_slots;
    std::atomic<uint32_t> m_requested{0};
    std::atomic<uint32_t> m_allowed{kInitialAllowed};
    const std::shared_ptr<CAudioVideoQoS> m_qos;
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
};

} // namespace rdmultimedia
